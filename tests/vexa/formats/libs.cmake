quarn_unit_tests(vexa/formats vexa_formats vexa support)
# Inputs the fuzzer once failed on run through its own entry point.
target_sources(vexa_formats_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/formats_fuzz.cc)
