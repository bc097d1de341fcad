SECTIONS {
  .text : { *(.text) }
  .picked : { INPUT_SECTION_FLAGS (SHF_ALLOC & !SHF_WRITE) *(.sec.*) }
  .rest : { *(.sec.*) }
}
