quarn_unit_tests(debuginfo debuginfo toolbase vexa support)
