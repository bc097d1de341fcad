// The RISC-V instruction printer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disasm/disasm_info.h"
#include "vexa/arch.h"  // riscv_priv_spec_class
#include "vexa/riscv/isa.h"

enum riscv_disasm_map_state { RISCV_MAP_DATA = 1, RISCV_MAP_INSN = 2 };


// Per disasm_info record; freed by free_disassembler_for_target.
struct riscv_disasm_private {
  uint64_t gp_value;
  uint64_t comment_address;
  uint64_t high_parts[32];
  uint8_t comment_pending;
  uint8_t gp_known;
  // Set when an operand gave the instruction's jump or branch target.
  uint8_t target_known;
};

struct riscv_option_arg {
  const char *name;
  const char *const *values;
  int value_count;
};

struct riscv_option_entry {
  const char *name;
  const char *description;
  const riscv_option_arg *arg;  // null when the option takes no value
};

struct riscv_option_table {
  const riscv_option_entry *options;
  int option_count;
  const riscv_option_arg *args;
  int arg_count;
};

// Prepares the process-wide printer state for one file (null: rv64gc).
print_insn_function riscv_disassembler_for(const vexa *file);
// The same for a given ISA string and privileged spec class.
print_insn_function riscv_disassembler_for_isa(const char *isa, riscv_priv_spec_class priv);
int32_t riscv_print_insn(uint64_t address, disasm_info *info);
int riscv_decode_one_insn(uint64_t address, uint64_t word, const vexa_byte *bytes, int length,
                          disasm_info *info);
int riscv_print_data(uint64_t address, uint64_t value, const vexa_byte *bytes, disasm_info *info);
void riscv_update_mapping_state(int symbol_index, riscv_disasm_map_state *state, disasm_info *info);
bool riscv_symbol_filter(asymbol *symbol, disasm_info *info);
const riscv_option_table *riscv_disassembler_option_table();
void riscv_print_option_help(FILE *stream);
void riscv_free_disassembler_state();

// Operand printing (the operand letters of a matched row).
void riscv_print_operands(const char *operands, uint64_t word, uint64_t address, disasm_info *info);

// Process-wide state shared by the printer and the operand printer.
struct riscv_disasm_state {
  riscv_isa_subsets subsets;
  riscv_isa_spec_class isa_spec;
  riscv_parse_context context;
  int32_t xlen;
  riscv_priv_spec_class priv_spec;
  const char *const *int_names;  // null until chosen
  const char *const *fp_names;
  bool no_aliases;
  bool max;
  // Answers of the subset list asked for every instruction, kept until the
  // list changes (riscv_disasm_subsets_changed): 0 not asked, 1 no, 2 yes.
  uint8_t zfinx_answer;
  uint8_t class_answers[INSN_CLASS_LAST + 1];
};
riscv_disasm_state *riscv_disasm_state_get();
// To be called whenever the state's subset list is rebuilt.
void riscv_disasm_subsets_changed(riscv_disasm_state *state);
// "1.9.1" ... "1.12" for a class, or null.
const char *riscv_priv_spec_name(riscv_priv_spec_class c);
// The name of a CSR under a privileged spec class, or null.
const char *riscv_csr_name(unsigned csr, riscv_priv_spec_class priv);
extern const char *const riscv_gpr_abi_names[32];
extern const char *const riscv_gpr_numeric_names[32];
extern const char *const riscv_fpr_abi_names[32];
extern const char *const riscv_fpr_numeric_names[32];
