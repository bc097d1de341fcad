quarn_unit_tests(vexa vexa support)
# The slot test names the functions in the vectors from the exported symbols.
set_target_properties(vexa_tests PROPERTIES ENABLE_EXPORTS ON)
