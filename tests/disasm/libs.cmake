quarn_unit_tests(disasm disasm vexa vexa_riscv support)
# The opcode table is generated: the checked-in one must be what its generator writes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME disasm.OpcodeTableIsGenerated
         COMMAND ${CMAKE_COMMAND}
                 "-DGENERATOR_COMMAND=${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/disasm/riscv_opcode_table.py"
                 -DGENERATED=${CMAKE_CURRENT_BINARY_DIR}/riscv_opcode_table.generated.cc
                 -DCHECKED_IN=${CMAKE_SOURCE_DIR}/disasm/riscv_opcode_table.cc
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/common/check_generated.cmake)
