quarn_unit_tests(disasm disasm vexa_riscv support)
