quarn_unit_tests(dumper dumper disasm toolbase vexa support)
