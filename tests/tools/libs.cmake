quarn_unit_tests(tools tools toolbase vexa support)
