# The RISC-V back end and the ELF layer through the quisk and lorvex programs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(back_end_tests ${CMAKE_CURRENT_SOURCE_DIR}/assembler/config)
# Compiler output (clang -S, checked in with the commands that made it): it
# assembles cleanly, disassembles to its own instructions and relocations, and
# the disassembly assembles to the same code bytes.
file(GLOB compiler_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/assembler/*.s)
foreach(source IN LISTS compiler_sources)
  get_filename_component(name ${source} NAME_WE)
  if(name MATCHES "rv32imac")
    set(options -march=rv32imac -mabi=ilp32)
  elseif(name MATCHES "rv32g")
    set(options -march=rv32g -mabi=ilp32d)
  elseif(name MATCHES "rv64g(_|$)")
    set(options -march=rv64g -mabi=lp64d)
  else()
    set(options -march=rv64gc -mabi=lp64d)
  endif()
  if(name MATCHES "fPIC")
    list(APPEND options -fPIC)
  endif()
  if(name MATCHES "mno_relax")
    list(APPEND options -mno-relax)
  endif()
  add_test(NAME assembler.config.${name}
           COMMAND ${Python3_EXECUTABLE} ${back_end_tests}/compiler_output.py ${CMAKE_BINARY_DIR}/bin
                   ${CMAKE_CURRENT_BINARY_DIR}/assembler_config/${name} ${source} ${options})
endforeach()
# Cases of the back end and the ELF directives, the li model among them, by group.
foreach(group IN ITEMS options operands macros branches relocations mapping elf hostile)
  add_test(NAME assembler.config.cases.${group}
           COMMAND ${Python3_EXECUTABLE} ${back_end_tests}/back_end_cases.py ${CMAKE_BINARY_DIR}/bin
                   ${CMAKE_CURRENT_BINARY_DIR}/assembler_config/cases_${group} ${group})
endforeach()
# One generated instruction per row of the opcode table, and back.
add_test(NAME assembler.config.opcode_rows
         COMMAND ${Python3_EXECUTABLE} ${back_end_tests}/opcode_rows.py ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_CURRENT_BINARY_DIR}/assembler_config/opcode_rows ${CMAKE_SOURCE_DIR}/disasm/riscv_opcode_table.cc)
# quisk as clang's external assembler (-fno-integrated-as -B), its object
# held against the assembly text clang gave it.
add_test(NAME assembler.config.external_assembler
         COMMAND ${Python3_EXECUTABLE} ${back_end_tests}/external_assembler.py ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_CURRENT_BINARY_DIR}/assembler_config/external_assembler
                 ${CMAKE_SOURCE_DIR}/tests/fixtures/compiler_output.c)
