// Relocations against STT_RELC / STT_SRELC symbols, whose names are
// expressions in prefix notation over symbols, sections, constants and the
// relocated place; a final link evaluates each once.
#pragma once

#include <cstdint>

#include "vexa/elf/elf_data.h"
#include "vexa/link.h"

// Evaluates the expression at `*text` (its length at most 4096 bytes) for
// the place `place`, signed for STT_SRELC. True with the value and `*text`
// moved behind the expression; false after reporting the error (with the
// library error set). Works on an explicit stack, so nesting depth is
// bounded by the text only.
bool elf_eval_complex_symbol(vexa_vma *result, const char **text, vexa *input, vexa_link_info *info,
                             vexa_vma place, Elf_Internal_Sym *locals, uint64_t local_count, bool is_signed);

// The address of the output section called `name`, or the end of the one
// whose name followed by ".end" it is; false when none is.
bool elf_complex_section_value(const char *name, asection *sections, vexa_vma *result, vexa *input);

// The output address of the input's local symbol `name`, else of the
// defined global of that name; false when neither exists.
bool elf_complex_symbol_value(const char *name, vexa *input, vexa_link_info *info, vexa_vma *result,
                              Elf_Internal_Sym *locals, uint64_t local_count);
