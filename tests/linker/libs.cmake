quarn_unit_tests(linker linker ctf vexa support)
# The CTF link test runs quisk and tarnel.
target_compile_definitions(linker_tests PRIVATE QUARN_TOOL_DIR="${CMAKE_BINARY_DIR}/bin")
