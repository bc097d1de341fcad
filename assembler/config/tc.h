// The hooks through which the assembler core reaches its target back end.
// The core calls nothing else of the target; a back end defines every hook.
#pragma once

#include <cstdio>

#include "assembler/as.h"

struct option;

// Target character sets and sizes that the core's tables are built from.
extern const char md_comment_chars[];
extern const char md_line_comment_chars[];
extern const char md_line_separator_chars[];
extern const char md_exponent_chars[];
extern const char md_float_type_chars[];
extern const char md_short_options[];
extern const option md_long_options[];
extern const unsigned md_long_option_count;
extern bool target_is_big_endian;

// Options and start-up.
bool md_take_option(int code, const char *argument);
void md_print_option_help(FILE *stream);
void md_options_done();
const char *riscv_output_format_name();
void md_target_init();
void riscv_pseudo_table_add();

// Statements and operands.
void md_encode_line(char *statement);
bool riscv_parse_name(const char *name, expressionS *e, expr_mode mode);
const char *md_float_literal(int type_letter, char *buffer, int *size_out);
void md_store_number(char *buffer, valueT value, int size);

// Mapping symbols, alignment and frags.
enum riscv_mapping_state { MAP_NONE = 0, MAP_DATA = 1, MAP_INSN = 2 };
void riscv_switch_mapping_state(riscv_mapping_state state, valueT bytes_back, bool from_code_alignment);
void riscv_frag_start(fragS *frag, size_t bytes);
bool riscv_align_code_frag(int power);
void riscv_fill_align_frag(fragS *frag);
int md_initial_frag_size(fragS *frag, segT section);
long md_frag_relax_step(segT section, fragS *frag, long stretch);
void md_convert_frag(segT section, fragS *frag);

// Fix-ups and the object.
void riscv_before_output();
long md_pcrel_base(fixS *fix);
void md_apply_fix(fixS *fix, valueT *value, segT section);
arelent *md_gen_reloc(segT section, fixS *fix);
void riscv_symtab_fixup();
void riscv_symbol_copy_attributes(symbolS *to, symbolS *from);
void riscv_after_section_switch();
void riscv_elf_last_header_fixup();
void md_after_assembly();
void md_release_tables();

// Call-frame information: the CFA rule every FDE starts with, and DWARF
// register numbers of register and CSR names (-1 after an error).
void riscv_cfi_initial_rules(int *cfa_register, offsetT *cfa_offset);
int riscv_regname_to_dw2regnum(const char *name);
// The tag of an .attribute name, or -1.
int riscv_attribute_tag_from_name(const char *name);
