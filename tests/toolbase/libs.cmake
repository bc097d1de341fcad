quarn_unit_tests(toolbase toolbase vexa support)
