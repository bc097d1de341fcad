quarn_unit_tests(vexa vexa support)
# The slot test names the functions in the vectors from the exported symbols.
set_target_properties(vexa_tests PROPERTIES ENABLE_EXPORTS ON)
# Every external function of the library carries its prefix, sits in a named
# namespace or is one of the names kept on purpose.
add_test(NAME vexa.LibraryNamesCarryThePrefix
         COMMAND ${CMAKE_COMMAND} -DTALVO=$<TARGET_FILE:talvo>
                 "-DARCHIVES=$<TARGET_FILE:vexa_core>;$<TARGET_FILE:vexa_elf>;$<TARGET_FILE:vexa_formats>;$<TARGET_FILE:vexa_riscv>;$<TARGET_OBJECTS:vexa_target_list>"
                 -DKEPT=${CMAKE_CURRENT_SOURCE_DIR}/vexa/names/kept_names.txt
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/vexa/names/check_library_names.cmake)
# The headers of the libraries one program links declare each name once.
include(${CMAKE_CURRENT_SOURCE_DIR}/vexa/names/headers_of_programs.cmake)
quarn_program_header_tests(lorvex tarnel quisk quillon size strings talvo pevrin kestle indrel strip mirrin)
