// RISC-V ISA strings: parsing into ordered subset lists, the tables of known
// extensions and implied extensions, list editing, and the instruction-class
// tests that the opcode table, the disassembler and the assembler ask.
#pragma once

#include <cstdint>
#include <cstdio>

// One extension of a parsed ISA string.
struct riscv_isa_entry {
  char *name;             // lower case, no version; owned
  int32_t major_version;  // -1 when unknown
  int32_t minor_version;  // -1 when unknown
  riscv_isa_entry *next;  // next in canonical order
};

// The entries of a list as an array in the same order, so that lookups and
// inserts search instead of walking; private to the list operations.
struct riscv_isa_order;

// A parsed ISA string: the entries in canonical order.
struct riscv_isa_subsets {
  riscv_isa_entry *head;
  riscv_isa_entry *tail;
  char *arch_string;       // kept by the owner, freed with the list; may be null
  riscv_isa_order *order;  // built on the first search, kept by the list operations; may be null
};

enum riscv_isa_spec_class : int32_t {
  ISA_SPEC_CLASS_NONE = 0,
  ISA_SPEC_CLASS_2P2 = 1,
  ISA_SPEC_CLASS_20190608 = 2,
  ISA_SPEC_CLASS_20191213 = 3,
  ISA_SPEC_CLASS_DRAFT = 4,  // a table entry of this class applies to every class
};

typedef void (*riscv_isa_error_handler)(const char *format, ...);

// The arguments of a parse.
struct riscv_parse_context {
  riscv_isa_subsets *subsets;
  riscv_isa_error_handler error_handler;
  int32_t *xlen;                  // receives 32 or 64
  riscv_isa_spec_class *isa_spec; // default versions come from this class; may be null
  uint8_t check_unknown_prefixed; // 1: an unknown multi-letter extension is an error
};

// One entry of a version table.
struct riscv_extension_version {
  const char *name;  // null ends a table
  int32_t isa_spec_class;
  int32_t major_version;
  int32_t minor_version;
  uint64_t flags;
};

inline constexpr uint64_t EXT_DEFAULT_ENABLED = 1;

// The five version tables in canonical category order: standard letters,
// z, s, zxm, x.  Each ends with a null name.
extern const riscv_extension_version riscv_std_ext_versions[];
extern const riscv_extension_version riscv_z_ext_versions[];
extern const riscv_extension_version riscv_s_ext_versions[];
extern const riscv_extension_version riscv_zxm_ext_versions[];
extern const riscv_extension_version riscv_x_ext_versions[];

enum riscv_implied_condition : int32_t {
  implied_always = 0,
  implied_for_old_i = 1,  // the implying entry's version is 2.0 or older, or unknown
};

struct riscv_implicit_subset {
  const char *ext;
  const char *implied;  // "+name,+name..." in the editing syntax
  riscv_implied_condition condition;
};

extern const riscv_implicit_subset riscv_implicit_subsets[];
extern const size_t riscv_implicit_subset_count;

// Canonical ordering.
int riscv_extension_rank(char letter);
int riscv_extension_order_compare(const char *a, const char *b);

// Parse an ISA string (or, with null, the default "g" set) into the context's
// list, which the caller normally empties first.  Sets *xlen from the prefix.
// Every message goes to the context's handler; false on a parse error or a
// conflict, and the entries added before the error stay in the list.
bool riscv_parse_arch_string(const riscv_parse_context *context, const char *arch);

// True with the matching entry, or false with the entry after which the name
// belongs (null: at the head).
bool riscv_subset_position(const riscv_isa_subsets *list, const char *name,
                           riscv_isa_entry **entry);
// Inserts a copy of the name at its canonical place; a present name is kept.
void riscv_insert_subset(riscv_isa_subsets *list, const char *name, int32_t major,
                         int32_t minor);
void riscv_add_subset_default_version(const riscv_parse_context *context, const char *name,
                                      int32_t major, int32_t minor, bool force);
bool riscv_find_subset(const riscv_parse_context *context, const char *name);
// Finds the entry of a name, or null.
riscv_isa_entry *_vexa_riscv_lookup_subset(const riscv_isa_subsets *list, const char *name);
void riscv_free_subset_list(riscv_isa_subsets *list);
// A new list (checked_malloc) with copies of every entry and of arch_string;
// the caller frees it with riscv_free_subset_list and free.
riscv_isa_subsets *riscv_copy_subsets(const riscv_isa_subsets *list);
// The canonical ISA string of a list; a new string that the caller frees.
char *riscv_build_arch_string(int xlen, const riscv_isa_subsets *list);
size_t riscv_arch_string_size(const riscv_isa_entry *first);
int riscv_decimal_digits(int32_t n);
bool riscv_check_subset_conflicts(const riscv_parse_context *context);
// Prints every known extension with its versions on standard output.
void riscv_list_extensions();
void _vexa_riscv_list_extensions_to(FILE *stream);

// Extension tables and editing.
bool riscv_known_prefixed_extension(const char *name);
// The first version of a name that applies to a class, or null.
const riscv_extension_version *_vexa_riscv_find_default_version(const char *name,
                                                         riscv_isa_spec_class spec);
// ".option arch" editing: "+ext,-ext..." or a whole ISA string.
bool riscv_edit_subsets(const riscv_parse_context *context, const char *edit);
bool riscv_edit_subsets_for(const riscv_parse_context *context, const riscv_isa_entry *implying,
                            const char *edit);
void _vexa_riscv_apply_implicit_subsets(const riscv_parse_context *context);

// Instruction classes named by the opcode table rows.
enum riscv_instruction_class : int32_t {
  INSN_CLASS_NONE = 0,
  INSN_CLASS_I = 1,
  INSN_CLASS_ZCA = 2,
  INSN_CLASS_M = 3,
  INSN_CLASS_F = 4,
  INSN_CLASS_D = 5,
  INSN_CLASS_Q = 6,
  INSN_CLASS_F_AND_C = 7,
  INSN_CLASS_D_AND_C = 8,
  INSN_CLASS_ZICOND = 9,
  INSN_CLASS_ZICSR = 10,
  INSN_CLASS_ZIFENCEI = 11,
  INSN_CLASS_ZIHINTNTL = 12,
  INSN_CLASS_ZIHINTNTL_AND_C = 13,
  INSN_CLASS_ZIHINTPAUSE = 14,
  INSN_CLASS_ZIMOP = 15,
  INSN_CLASS_ZMMUL = 16,
  INSN_CLASS_ZAAMO = 17,
  INSN_CLASS_ZALRSC = 18,
  INSN_CLASS_ZAWRS = 19,
  INSN_CLASS_F_INX = 20,
  INSN_CLASS_D_INX = 21,
  INSN_CLASS_Q_INX = 22,
  INSN_CLASS_ZFH_INX = 23,
  INSN_CLASS_ZFHMIN = 24,
  INSN_CLASS_ZFHMIN_INX = 25,
  INSN_CLASS_ZFHMIN_AND_D_INX = 26,
  INSN_CLASS_ZFHMIN_AND_Q_INX = 27,
  INSN_CLASS_ZFBFMIN = 28,
  INSN_CLASS_ZFA = 29,
  INSN_CLASS_D_AND_ZFA = 30,
  INSN_CLASS_Q_AND_ZFA = 31,
  INSN_CLASS_ZFH_AND_ZFA = 32,
  INSN_CLASS_ZFH_OR_ZVFH_AND_ZFA = 33,
  INSN_CLASS_ZBA = 34,
  INSN_CLASS_ZBB = 35,
  INSN_CLASS_ZBC = 36,
  INSN_CLASS_ZBS = 37,
  INSN_CLASS_ZBKB = 38,
  INSN_CLASS_ZBKC = 39,
  INSN_CLASS_ZBKX = 40,
  INSN_CLASS_ZKND = 41,
  INSN_CLASS_ZKNE = 42,
  INSN_CLASS_ZKNH = 43,
  INSN_CLASS_ZKSED = 44,
  INSN_CLASS_ZKSH = 45,
  INSN_CLASS_ZBB_OR_ZBKB = 46,
  INSN_CLASS_ZBC_OR_ZBKC = 47,
  INSN_CLASS_ZKND_OR_ZKNE = 48,
  INSN_CLASS_V = 49,
  INSN_CLASS_ZVEF = 50,
  INSN_CLASS_ZVBB = 51,
  INSN_CLASS_ZVBC = 52,
  INSN_CLASS_ZVFBFMIN = 53,
  INSN_CLASS_ZVFBFWMA = 54,
  INSN_CLASS_ZVKB = 55,
  INSN_CLASS_ZVKG = 56,
  INSN_CLASS_ZVKNED = 57,
  INSN_CLASS_ZVKNHA_OR_ZVKNHB = 58,
  INSN_CLASS_ZVKSED = 59,
  INSN_CLASS_ZVKSH = 60,
  INSN_CLASS_ZICFISS = 61,
  INSN_CLASS_ZICFISS_AND_ZCMOP = 62,
  INSN_CLASS_ZICFILP = 63,
  INSN_CLASS_ZCB = 64,
  INSN_CLASS_ZCB_AND_ZBA = 65,
  INSN_CLASS_ZCB_AND_ZBB = 66,
  INSN_CLASS_ZCB_AND_ZMMUL = 67,
  INSN_CLASS_ZCMOP = 68,
  INSN_CLASS_ZCMP = 69,
  INSN_CLASS_ZCMT = 70,
  INSN_CLASS_SMCTR_OR_SSCTR = 71,
  INSN_CLASS_SVINVAL = 72,
  INSN_CLASS_ZICBOM = 73,
  INSN_CLASS_ZICBOP = 74,
  INSN_CLASS_ZICBOZ = 75,
  INSN_CLASS_ZABHA = 76,
  INSN_CLASS_ZACAS = 77,
  INSN_CLASS_ZABHA_AND_ZACAS = 78,
  INSN_CLASS_H = 79,
  INSN_CLASS_XCVALU = 80,
  INSN_CLASS_XCVBI = 81,
  INSN_CLASS_XCVBITMANIP = 82,
  INSN_CLASS_XCVELW = 83,
  INSN_CLASS_XCVMAC = 84,
  INSN_CLASS_XCVMEM = 85,
  INSN_CLASS_XCVSIMD = 86,
  INSN_CLASS_XTHEADBA = 87,
  INSN_CLASS_XTHEADBB = 88,
  INSN_CLASS_XTHEADBS = 89,
  INSN_CLASS_XTHEADCMO = 90,
  INSN_CLASS_XTHEADCONDMOV = 91,
  INSN_CLASS_XTHEADFMEMIDX = 92,
  INSN_CLASS_XTHEADFMV = 93,
  INSN_CLASS_XTHEADINT = 94,
  INSN_CLASS_XTHEADMAC = 95,
  INSN_CLASS_XTHEADMEMIDX = 96,
  INSN_CLASS_XTHEADMEMPAIR = 97,
  INSN_CLASS_XTHEADSYNC = 98,
  INSN_CLASS_XTHEADVECTOR = 99,
  INSN_CLASS_XTHEADZVAMO = 100,
  INSN_CLASS_XVENTANACONDOPS = 101,
  INSN_CLASS_XSFVCP = 102,
  INSN_CLASS_XSFCEASE = 103,
  INSN_CLASS_XSFVQMACCQOQ = 104,
  INSN_CLASS_XSFVQMACCDOD = 105,
  INSN_CLASS_XSFVFNRCLIPXFQF = 106,
};

inline constexpr int32_t INSN_CLASS_LAST = 106;

// Whether the context's list enables the class; only the list is consulted.
bool riscv_insn_class_supported(const riscv_parse_context *context,
                                riscv_instruction_class insn_class);
// The extension text for a "extension `%s' required" message; a constant
// string, or null for a class out of range.
const char *riscv_insn_class_required_extensions(const riscv_parse_context *context,
                                                 riscv_instruction_class insn_class);
