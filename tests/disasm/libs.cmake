quarn_unit_tests(disasm disasm vexa vexa_riscv support)
