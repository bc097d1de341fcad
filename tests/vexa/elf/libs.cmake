quarn_unit_tests(vexa/elf vexa_elf vexa support)
