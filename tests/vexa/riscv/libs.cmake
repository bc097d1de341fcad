quarn_unit_tests(vexa/riscv vexa_riscv vexa_elf vexa support)
# The link fuzzer's entry point, driven by the mutation tests over its stored corpus.
target_sources(vexa_riscv_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/link_fuzz.cc)
