// The canonical symbol record, its flags, the generic symbol operations of
// the target vectors, class letters and the operations of formats that
// have no symbols or no line information.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/types.h"

enum : flagword {
  VEXA_SYM_NO_FLAGS = 0,
  VEXA_SYM_LOCAL = 0x1,
  VEXA_SYM_GLOBAL = 0x2,
  VEXA_SYM_DEBUGGING = 0x4,
  VEXA_SYM_FUNCTION = 0x8,
  VEXA_SYM_KEEP = 0x20,  // named in a relocation; the copier keeps it
  VEXA_SYM_ELF_COMMON = 0x40,  // an ELF STT_COMMON symbol
  VEXA_SYM_WEAK = 0x80,
  VEXA_SYM_SECTION_SYM = 0x100,
  VEXA_SYM_OLD_COMMON = 0x200,
  VEXA_SYM_CONSTRUCTOR = 0x800,
  VEXA_SYM_WARNING = 0x1000,
  VEXA_SYM_INDIRECT = 0x2000,
  VEXA_SYM_FILE = 0x4000,
  VEXA_SYM_DYNAMIC = 0x8000,
  VEXA_SYM_OBJECT = 0x10000,
  VEXA_SYM_THREAD_LOCAL = 0x40000,
  VEXA_SYM_RELC = 0x80000,        // its value is a relocatable expression
  VEXA_SYM_SRELC = 0x100000,      // ... a signed one
  VEXA_SYM_SYNTHETIC = 0x200000,  // made for listings, not read from a table
  VEXA_SYM_INDIRECT_FUNCTION = 0x400000,
  VEXA_SYM_GNU_UNIQUE = 0x800000,
  VEXA_SYM_SECTION_SYM_USED = 0x1000000,
};

struct asymbol {
  vexa *owner;
  const char *name;
  vexa_vma value;
  flagword flags;
  asection *section;
  union {
    void *p;
    vexa_vma i;
  } udata;
};

// A function's line-number record: line 0 starts a function and names its
// symbol; later entries hold an offset from the section address.
struct alent {
  unsigned line_number;
  union {
    asymbol *sym;
    vexa_vma offset;
  } u;
};

// Shared marker for names a format could not read; listings show "<corrupt>".
extern const char vexa_unreadable_name[];

// Filled by vexa_symbol_summary and the symbol_info slot.
struct vexa_symbol_info {
  vexa_vma value;
  char type;
  const char *name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char *stab_name;
};

// Styles of the print_symbol slot.
enum vexa_print_symbol_type : int {
  vexa_print_symbol_name = 0,
  vexa_print_symbol_more = 1,
  vexa_print_symbol_all = 2,
};

asymbol *_vexa_default_new_symbol(vexa *abfd);
bool vexa_store_symbol_list(vexa *abfd, asymbol **symbols, unsigned count);
bool vexa_symbol_is_local_label(vexa *abfd, const asymbol *symbol);
bool _vexa_generic_is_local_label_name(vexa *abfd, const char *name);
void vexa_print_symbol_value_and_flags(vexa *abfd, FILE *stream, const asymbol *symbol);
int vexa_symbol_class_letter(const asymbol *symbol);
bool vexa_is_undefined_class_letter(int letter);
void vexa_symbol_summary(const asymbol *symbol, vexa_symbol_info *info);
long _vexa_generic_read_compact_symbols(vexa *abfd, bool dynamic, void **array_out,
                                        unsigned *element_size_out);
asymbol *_vexa_generic_compact_to_symbol(vexa *abfd, bool dynamic, const void *compact,
                                         const void *element, asymbol *symbol);

// Operations of formats without symbols or line information.
long _vexa_nosyms_read_symtab(vexa *abfd, asymbol **array);
void _vexa_nosyms_print_symbol(vexa *abfd, FILE *stream, asymbol *symbol,
                               vexa_print_symbol_type style);
void _vexa_nosyms_symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
const char *_vexa_nosyms_symbol_version_string(vexa *abfd, asymbol *symbol, bool base_p,
                                               bool *hidden);
bool _vexa_nosyms_is_local_label_name(vexa *abfd, const char *name);
alent *_vexa_nosyms_get_lineno(vexa *abfd, asymbol *symbol);
bool _vexa_nosyms_find_nearest_line(vexa *abfd, asymbol **symbols, asection *section,
                                    vexa_vma offset, const char **file, const char **function,
                                    unsigned *line, unsigned *discriminator);
bool _vexa_nosyms_find_nearest_line_with_alt(vexa *abfd, const char *alt_filename,
                                             asymbol **symbols, asection *section,
                                             vexa_vma offset, const char **file,
                                             const char **function, unsigned *line,
                                             unsigned *discriminator);
bool _vexa_nosyms_find_line(vexa *abfd, asymbol **symbols, asymbol *symbol, const char **file,
                            unsigned *line);
bool _vexa_nosyms_find_inliner_info(vexa *abfd, const char **file, const char **function,
                                    unsigned *line);
asymbol *_vexa_nosyms_make_debug_symbol(vexa *abfd);
long _vexa_nosyms_read_compact_symbols(vexa *abfd, bool dynamic, void **array_out,
                                       unsigned *element_size_out);
asymbol *_vexa_nosyms_compact_to_symbol(vexa *abfd, bool dynamic, const void *compact,
                                        const void *element, asymbol *symbol);
long _vexa_nosyms_read_synthetic_symtab(vexa *abfd, long symcount, asymbol **symbols,
                                        long dynamic_count, asymbol **dynamic_symbols,
                                        asymbol **result);
