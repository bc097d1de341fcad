quarn_unit_tests(vexa/riscv vexa_riscv vexa_elf vexa support)
