SECTIONS {
  .text : { *(.text) }
  .picked : { INPUT_SECTION_FLAGS (SHF_ALOC) *(.sec.*) }
  .rest : { *(.sec.*) }
}
