// The RISC-V back end's shared state and the calls between its files: the
// options and ISA, the template and name tables, the operand parser, the
// statement and macro layer, emission, fix-ups and mapping symbols.
#pragma once

#include <cstdint>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "disasm/riscv_opcodes.h"
#include "vexa/arch.h"
#include "vexa/riscv/isa.h"

#include <string_view>
#include <unordered_map>

// ---------------------------------------------------------------- run-wide state
extern int opt_pic;
extern int opt_rvc;
extern int opt_relax;
extern int opt_arch_attribute;
extern int opt_csr_check;
extern int32_t isa_xlen;
extern unsigned abi_width;
extern int abi_float_kind;  // -1 unset, 0 soft, 1 single, 2 double, 3 quad
extern bool abi_is_rve;
extern bool abi_given;
extern riscv_isa_spec_class isa_spec_class;
extern int priv_spec_class;
extern riscv_isa_subsets *isa_subsets;
extern char *file_isa_string;
extern uint32_t header_flags;
extern bool insn_seen;
extern bool attribute_seen;
extern bool priv_insn_seen;
extern int current_macro;
extern riscv_parse_context isa_context;

// The open upper bound of CSR version ranges, after the privileged-spec classes.
inline constexpr int PRIV_SPEC_CLASS_DRAFT = 10;
const char *priv_spec_name(int priv_class);

inline constexpr uint32_t EF_RISCV_RVC = 0x1;
inline constexpr uint32_t EF_RISCV_FLOAT_ABI = 0x6;
inline constexpr uint32_t EF_RISCV_RVE = 0x8;
inline constexpr uint32_t EF_RISCV_TSO = 0x10;

bool isa_has(const char *extension);
// Changes whenever the extensions in force may have changed.
extern unsigned isa_generation;
// Whether the extensions in force allow instructions of the class.
bool isa_allows_class(riscv_instruction_class insn_class);
void riscv_set_compressed(bool on);
void riscv_set_abi_by_arch();
bool riscv_select_priv_spec_from_attributes();
void riscv_select_isa(const char *text);

// ---------------------------------------------------------------- tables
// Mnemonic (or .insn format name) to the first of its consecutive templates.
using template_table = std::unordered_map<std::string_view, const riscv_opcode *>;
extern template_table op_templates;
extern template_table insn_type_templates;
void riscv_tables_init();
enum register_class { RCLASS_GPR = 0, RCLASS_FPR = 1, RCLASS_VECR = 2, RCLASS_VECM = 3 };
int register_lookup(const char *name, register_class rclass);
// The same for the name's first `length` characters.
int register_lookup(const char *name, size_t length, register_class rclass);
long csr_lookup(const char *name);
int opcode_name_lookup(const char *name, size_t length);
extern const char *const riscv_rounding_modes[8];
extern const char *const riscv_fence_sets[16];

// ---------------------------------------------------------------- instructions
struct riscv_cl_insn {
  const riscv_opcode *insn_mo;
  uint64_t insn_opcode;
  char insn_long_opcode[22];
  fragS *frag;
  long where;
  fixS *fixp;
};

struct riscv_parse_error {
  const char *msg;
  const char *statement;
  const char *missing_ext;
};

riscv_parse_error riscv_parse_insn(char *str, riscv_cl_insn *ip, expressionS *imm_expr,
                                   vexa_reloc_code_real_type *imm_reloc, const template_table &hash);
void append_insn(riscv_cl_insn *ip, expressionS *address_expr, vexa_reloc_code_real_type reloc_type);
void s_riscv_insn(int);
void report_parse_error(const riscv_parse_error &error);
inline unsigned insn_length(const riscv_cl_insn *ip) { return unsigned(riscv_insn_length(ip->insn_opcode)); }

// The frag subtype of a relaxable branch.
inline constexpr uint32_t RELAX_BRANCH_MARK = 0xc0000000u;
inline uint32_t relax_branch_encode(bool uncond, bool rvc, unsigned length) {
  return RELAX_BRANCH_MARK | (length << 2) | (rvc ? 2u : 0u) | (uncond ? 1u : 0u);
}
inline bool relax_branch_p(uint32_t subtype) { return (subtype & 0xf0000000u) == RELAX_BRANCH_MARK; }
inline unsigned relax_branch_length(uint32_t subtype) { return (subtype >> 2) & 0xf; }
inline bool relax_branch_rvc(uint32_t subtype) { return (subtype & 2) != 0; }
inline bool relax_branch_uncond(uint32_t subtype) { return (subtype & 1) != 0; }

// ---------------------------------------------------------------- fix-ups and directives
void pcrel_hi_table_init();
void s_dtprel(int bytes);
void s_riscv_leb128(int is_signed);
void riscv_insert_uleb128_fixes(segT section);

// ---------------------------------------------------------------- mapping symbols and sections
struct riscv_segment_info {
  riscv_mapping_state map_state;
  bool rvc;
  bool ends_halfword;
  symbolS *arch_map_symbol;
};
riscv_segment_info *riscv_segment_data(segT section);
void s_variant_cc(int);
void riscv_write_attributes_section();
