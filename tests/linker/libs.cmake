quarn_unit_tests(linker linker vexa support)
