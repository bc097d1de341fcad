quarn_unit_tests(assembler assembler assembler_config vexa support)
