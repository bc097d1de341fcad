// ELF relocation services that need the relocation records.
#pragma once

#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"

// The special function of howtos that need no special action.
vexa_reloc_status_type vexa_elf_howto_default_special(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                                      asection *input_section, vexa *output,
                                                      const char **error_message);
