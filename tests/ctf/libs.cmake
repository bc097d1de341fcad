quarn_unit_tests(ctf ctf vexa support)
# The fuzzer's entry point, driven by the mutation tests over the stored corpus.
target_sources(ctf_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/ctf_fuzz.cc)
target_compile_definitions(ctf_tests PRIVATE QUARN_CTF_CORPUS="${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/ctf_fuzz")
target_compile_definitions(ctf_tests PRIVATE QUARN_TOOL_DIR="${CMAKE_BINARY_DIR}/bin")
