quarn_unit_tests(vexa/riscv vexa_riscv support)
