quarn_unit_tests(dumper dumper disasm toolbase vexa support)
# g++ 12 sees a maybe-uninitialized std::function inside <regex> at -O1 with
# the sanitizers (a false alarm in the library's own code); it would stop the
# warnings-as-errors build.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/dumper/dwarf_display_decoder_test.cc
                            PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
