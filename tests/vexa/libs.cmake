quarn_unit_tests(vexa vexa support)
