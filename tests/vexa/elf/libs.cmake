quarn_unit_tests(vexa/elf vexa_elf vexa support)
# The fuzzer's entry point, driven by the mutation tests over small inputs.
target_sources(vexa_elf_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/elf_fuzz.cc)
