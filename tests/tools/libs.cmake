quarn_unit_tests(tools tools dumper disasm toolbase vexa support)
# The checked-in objects clang made, without the corrupt ones the build derives from them.
target_compile_definitions(tools_tests PRIVATE QUARN_CLANG_OBJECTS="${CMAKE_SOURCE_DIR}/tests/fixtures/objects")
