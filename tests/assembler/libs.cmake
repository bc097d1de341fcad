quarn_unit_tests(assembler assembler assembler_config vexa support)
# Line and call-frame tables of clang -S -g sources (fixed-size instructions),
# decoded by the test and held against the sources' .loc and .cfi_ directives.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(debug_tables ${CMAKE_CURRENT_SOURCE_DIR}/assembler/debug_tables.py)
file(GLOB frame_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/assembler/frames_*.s
                                          ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/assembler/lines_rv64g.s)
foreach(source IN LISTS frame_sources)
  get_filename_component(name ${source} NAME_WE)
  if(name MATCHES "rv32")
    set(options -march=rv32g -mabi=ilp32d)
  else()
    set(options -march=rv64g -mabi=lp64d)
  endif()
  foreach(mode IN ITEMS lines frames)
    add_test(NAME assembler.debug_tables.${mode}.${name}
             COMMAND ${Python3_EXECUTABLE} ${debug_tables} ${CMAKE_BINARY_DIR}/bin
                     ${CMAKE_CURRENT_BINARY_DIR}/debug_tables/${mode}_${name} ${mode} ${source} ${options})
  endforeach()
endforeach()
add_test(NAME assembler.debug_tables.cases
         COMMAND ${Python3_EXECUTABLE} ${debug_tables} ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_CURRENT_BINARY_DIR}/debug_tables/cases cases)
