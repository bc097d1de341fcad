// The tables built at start-up: instruction templates from the opcode table
// and the .insn formats (each row checked for bits that no operand owns),
// register names, CSR names with their extension and version checks, and
// the opcode names.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "assembler/config/tc_riscv.h"

// Maps a mnemonic to the first of its rows in riscv_opcodes; the other rows of that name follow it
// directly in the array. The mapped pointers refer to the row arrays themselves, so those arrays
// must neither move nor grow once the tables are filled.
template_table op_templates;
template_table insn_type_templates;

// The index is the encoded rounding mode. Encodings 5 and 6 have no name, so a reader of this
// table has to expect null there.
const char *const riscv_rounding_modes[8] = {"rne", "rtz", "rdn", "rup", "rmm", nullptr, nullptr, "dyn"};
// The index is a four-bit set with i = 8, o = 4, r = 2 and w = 1, so "ow" stands at 4 + 1 = 5 and
// "iorw" at 15. The empty set has no name and is null.
const char *const riscv_fence_sets[16] = {nullptr, "w",  "r",  "rw",  "o",  "ow",  "or",  "orw",
                                          "i",     "iw", "ir", "irw", "io", "iow", "ior", "iorw"};

namespace {

// Mask of bits low to high, both included. For field(7, 11) the right shift by 52 leaves 0xfff and
// the left shift clears the low seven bits, giving 0xf80. Both bounds must lie in 0 to 63, since a
// larger shift count is undefined.
constexpr uint64_t field(int low, int high) { return ((~uint64_t(0)) >> (63 - high)) & (~uint64_t(0) << low); }

// The bits an operand letter owns; advances past the letter. False for a letter unknown here.
bool operand_letter_bits(const char *&p, uint64_t *bits) {
  // Tests for a prefix of any length, not just two letters; the table scan below relies on that
  // for names such as "Wcb" and "XsO1".
  auto two = [&](const char *name) { return strncmp(p, name, strlen(name)) == 0; };
  struct letter_bits {
    const char *letters;
    // Zero means the operand is accepted but claims no bits, so the row's mask or another operand
    // has to cover them.
    uint64_t bits;
  };
  // Longest names first where one is a prefix of another.
  static const letter_bits multi[] = {
      {"CF2", field(5, 6)},   {"CF3", field(13, 15)}, {"CF4", field(12, 15)}, {"CF6", field(10, 15)},
      {"Cs", field(7, 9)},    {"CS", field(7, 9)},    {"Ct", field(2, 4)},    {"CD", field(2, 4)},
      {"CV", field(2, 6)},    {"CT", field(2, 6)},    {"CU", 0},              {"Cc", 0},
      {"Cw", 0},              {"Cx", 0},              {"Cz", 0},              {"C5", field(5, 6) | field(10, 12)},
      {"Ck", field(5, 6) | field(10, 12)},            {"Cl", field(5, 6) | field(10, 12)},
      {"C6", field(7, 12)},   {"CM", field(7, 12)},   {"CN", field(7, 12)},   {"C8", field(5, 12)},
      {"CK", field(5, 12)},   {"C>", field(2, 6) | field(12, 12)},            {"CL", field(2, 6) | field(12, 12)},
      {"Cj", field(2, 6) | field(12, 12)},            {"Cm", field(2, 6) | field(12, 12)},
      {"Cn", field(2, 6) | field(12, 12)},            {"Co", field(2, 6) | field(12, 12)},
      {"Cu", field(2, 6) | field(12, 12)},            {"Cv", field(2, 6) | field(12, 12)},
      {"Ca", field(2, 12)},   {"Cp", field(2, 6) | field(10, 12)},
      {"Vd", field(7, 11)},   {"Vf", field(7, 11)},   {"Vs", field(15, 19)},  {"Vi", field(15, 19)},
      {"Vj", field(15, 19)},  {"Vk", field(15, 19)},  {"Vt", field(20, 24)},  {"Vu", field(15, 24)},
      {"Vv", field(7, 11) | field(15, 24)},           {"Vl", field(15, 19) | field(26, 26)},
      {"Ve", field(26, 26)},  {"Vm", field(25, 25)},  {"Vb", field(20, 29)},  {"Vc", field(20, 30)},
      {"V0", 0},              {"VM", 0},              {"VT", 0},
      {"Wc1", field(7, 9)},   {"Wc2", field(2, 4)},   {"WcI", field(2, 9)},   {"Wci", field(2, 9)},
      {"Wcb", field(5, 6)},   {"Wch", field(5, 5)},   {"Wcp", field(2, 3)},   {"Wcr", field(4, 7)},
      {"Wcf", 0},             {"Wfv", field(15, 19)}, {"Wif", field(7, 11) | field(25, 31)},
      {"Xc2", field(20, 24)}, {"Xc4", field(20, 24)}, {"Xc3", field(25, 29)}, {"Xc6", field(25, 29)},
      {"Xc5", field(20, 25)}, {"Xc7", field(25, 26)}, {"XsO1", field(26, 26)}, {"XsO2", field(26, 27)},
      {"Xsd", field(7, 11)},  {"Xst", field(20, 24)}, {"XtVc", field(20, 30)},
      {"F2", field(25, 26)},  {"F3", field(12, 14)},  {"F7", field(25, 31)},  {"O2", field(0, 1)},
      {"O4", field(0, 6)},
  };
  // "Xc8" is valid only with a digit after it. The digit is consumed as part of the name, hence
  // four characters, and whichever digit it is, the same bits are claimed.
  if (two("Xc8") && p[3] >= '0' && p[3] <= '9') {
    p += 4;
    *bits |= field(20, 25);
    return true;
  }
  // Everything after "Xtl" up to the next comma or the end is literal text and claims no bits. The
  // comma is left for the next call, which accepts it as punctuation.
  if (two("Xtl")) {
    p += 3;
    while (*p && *p != ',') ++p;
    return true;
  }
  // The form is a width, '@' and a position: "Xtu2@25" claims two bits from bit 25, that is
  // field(25, 26).
  if (two("Xts") || two("Xtu")) {
    char *end;
    unsigned long n = strtoul(p + 3, &end, 10);
    if (*end != '@') return false;
    unsigned long position = strtoul(end + 1, &end, 10);
    // A width of 0 would describe an empty range, and a sum above 64 would reach past bit 63.
    // Width 4 at position 60 gives exactly 64 and is still accepted as field(60, 63).
    if (n == 0 || position + n > 64) return false;
    *bits |= field(int(position), int(position + n - 1));
    p = end;
    return true;
  }
  // C, V, W and X always start a longer name, while F and O do so only before a digit. These
  // letters have to be taken here, because the switch below looks at one character alone.
  if (*p == 'C' || *p == 'V' || *p == 'W' || *p == 'X' || ((*p == 'F' || *p == 'O') && p[1] >= '0' && p[1] <= '9')) {
    for (const letter_bits &m : multi)
      if (two(m.letters)) {
        p += strlen(m.letters);
        *bits |= m.bits;
        return true;
      }
    // A name of these families that is not in the table is unknown; it must not be read as a
    // single letter followed by others.
    return false;
  }
  uint64_t b;
  switch (*p) {
    case 'd': case 'D': b = field(7, 11); break;
    case 's': case 'S': b = field(15, 19); break;
    case 't': case 'T': b = field(20, 24); break;
    // One letter owning two neighbouring five-bit register fields, those of 's' and 't' together.
    case 'U': b = field(15, 24); break;
    case 'r': case 'R': b = field(27, 31); break;
    case 'E': b = field(20, 31); break;
    case 'Z': b = field(15, 19); break;
    case '<': b = field(20, 24); break;
    case '>': b = field(20, 25); break;
    case 'j': case 'o': b = field(20, 31); break;
    // Split immediates: the low part sits where 'd' would be and the rest in the top seven bits,
    // so the source register fields between them stay free.
    case 'q': case 'p': b = field(7, 11) | field(25, 31); break;
    case 'a': case 'u': b = field(12, 31); break;
    case 'm': b = field(12, 14); break;
    case 'P': b = field(24, 27); break;
    case 'Q': case 'Y': b = field(20, 23); break;
    case 'y': b = field(30, 31); break;
    // Punctuation and letters that take no bits of their own. They must still be listed, or the
    // row using them would be reported as having an unknown operand type.
    case '0': case '1': case 'A': case 'B': case 'I': case 'c': case 'z':
    case ',': case '(': case ')': case '[': case ']': case '{': case '}': b = 0; break;
    default: return false;
  }
  // Advancing only once the letter is known leaves p on the offending text when the result is
  // false.
  ++p;
  *bits |= b;
  return true;
}

// Checks that the fixed bits and the operand bits together fill the instruction exactly. For
// "O4,F3,d,s,j" the operands own 0-6, 12-14, 7-11, 15-19 and 20-31, which is all 32 bits. Operands
// may overlap, because their bits are merely or-ed together. Reports the problem and returns false
// on the first failure in a row.
bool validate_template(const riscv_opcode *row, bool insn_table) {
  // The .insn rows have a match value of 0, which says nothing about their length, so the name
  // decides: formats starting with 'c' are two bytes long, the others four. A new format name must
  // keep to this.
  unsigned width = insn_table ? (row->name[0] == 'c' ? 2 : 4) : unsigned(riscv_insn_length(row->match_value));
  // Masks are 64 bits wide, so longer instructions are checked in their first eight bytes only.
  if (width > 8) width = 8;
  // Eight bytes need a case of their own because shifting a 64-bit value by 64 is undefined. A
  // width of 2 gives 0xffff.
  uint64_t required = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
  // Each one bit of the match value must also be set in the mask, otherwise the row would demand a
  // bit that it does not declare as fixed.
  if ((row->match_value & row->mask_value & required) != (row->match_value & required)) {
    quisk_error("internal: bad RISC-V opcode (mask error): %s %s", row->name, row->operand_spec);
    return false;
  }
  // Bits fixed by the mask count as owned, so operands only have to supply the remaining ones.
  uint64_t used = row->mask_value;
  // The loop has no step of its own: operand_letter_bits moves p past each operand, or fails and
  // ends the check.
  for (const char *p = row->operand_spec; *p;) {
    const char *at = p;
    if (!operand_letter_bits(p, &used)) {
      quisk_error("internal: bad RISC-V opcode (unknown operand type `%s'): %s %s", at, row->name,
                  row->operand_spec);
      return false;
    }
  }
  // The first test finds bits inside the width that nobody owns, the second finds operands
  // reaching beyond the width. The exclusive or in the message shows both kinds at once.
  if ((used & required) != required || (used & ~required) != 0) {
    quisk_error("internal: bad RISC-V opcode (bits %#llx undefined or invalid): %s %s",
                (unsigned long long)((used ^ required)), row->name, row->operand_spec);
    return false;
  }
  return true;
}

// Walks rows up to the null name and enters each run of equal names once, under its first row.
// Rows of one name must be adjacent: if a name comes back after another one, emplace fails and
// start-up ends with the duplicate error.
void init_opcode_hash(template_table &table, const riscv_opcode *rows, bool insn_table) {
  // Bad rows are only noted here, so that one run reports all of them before the fatal error at
  // the end.
  bool broken = false;
  for (size_t i = 0; rows[i].name != nullptr;) {
    const char *name = rows[i].name;
    if (!table.emplace(name, &rows[i]).second) quisk_fatal_error("internal: duplicate %s", name);
    do {
      // Macro rows are not checked for bit coverage. The .insn table must not contain any, so one
      // found there is an internal error.
      if (riscv_opcode_is_macro(&rows[i])) {
        if (insn_table) QUISK_INTERNAL();
      } else if (!validate_template(&rows[i], insn_table)) {
        broken = true;
      }
      ++i;
    } while (rows[i].name != nullptr && strcmp(rows[i].name, name) == 0);
  }
  if (broken) quisk_fatal_error("internal: broken assembler.  No assembly attempted");
}

// ---------------------------------------------------------------- .insn formats

std::deque<std::string> insn_operand_strings;
// The rows hold c_str() pointers into the deque above. Appending to a deque leaves its existing
// strings in place, whereas a growing vector of strings would move them and leave the pointers of
// short ones dangling.
std::vector<riscv_opcode> insn_type_rows;

// Sets only name, operands and class; match and mask stay 0, so the operands of an .insn row must
// own every bit. The name pointer is stored as it is and must outlive the table, as the string
// literals passed here do.
void add_insn_row(const char *name, const std::string &operands, riscv_instruction_class insn_class) {
  insn_operand_strings.push_back(operands);
  insn_type_rows.push_back({name, 0, insn_class, insn_operand_strings.back().c_str(), 0, 0, nullptr, 0});
}

// Every combination of integer/floating-point register letters, the first
// letter changing fastest; the all-integer one first with the integer class.
void add_register_combinations(const char *name, const char *prefix, const char *letters, const char *suffix,
                               bool integer_first) {
  size_t count = strlen(letters);
  // Bit i of combination turns letter i into its upper-case, floating-point form. With "dst",
  // combination 5 is binary 101 and gives "D,s,T"; three letters give eight rows.
  for (unsigned combination = 0; combination < (1u << count); ++combination) {
    if (combination == 0 && !integer_first) continue;
    std::string operands = prefix;
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) operands += ',';
      char letter = letters[i];
      operands += (combination >> i) & 1 ? char(letter - 'a' + 'A') : letter;
    }
    operands += suffix;
    // A single floating-point register is enough to require the F class; only combination 0 has
    // none.
    add_insn_row(name, operands, combination == 0 ? INSN_CLASS_I : INSN_CLASS_F);
  }
}

// Rebuilds the .insn rows from nothing. All rows of one format name have to be added in one
// stretch, since init_opcode_hash takes a returning name for a duplicate; hence the three groups
// for "r" come before "r4".
void build_insn_type_rows() {
  insn_type_rows.clear();
  insn_operand_strings.clear();
  const riscv_instruction_class I = INSN_CLASS_I, F = INSN_CLASS_F, C = INSN_CLASS_ZCA, FC = INSN_CLASS_F_AND_C;
  add_register_combinations("r", "O4,F3,F7,", "dst", "", true);
  // Bits 25 to 31, which F7 fills in the rows above, are here divided between F2 (25-26) and the
  // fourth register 'r' (27-31).
  add_register_combinations("r", "O4,F3,F2,", "dst", ",r", true);
  // The same combinations with the fourth letter a floating-point register.
  for (unsigned combination = 0; combination < 8; ++combination) {
    std::string operands = "O4,F3,F2,";
    const char letters[] = "dst";
    for (int i = 0; i < 3; ++i) {
      if (i != 0) operands += ',';
      operands += (combination >> i) & 1 ? char(letters[i] - 'a' + 'A') : letters[i];
    }
    // Even combination 0 is class F here, because R is a floating-point register. Passing ",R" as
    // a suffix to add_register_combinations would give that row the integer class.
    add_insn_row("r", operands + ",R", F);
  }
  // With the fourth register among the letters there are sixteen rows: eight with 'r', then eight
  // with 'R'. They have the same operand strings as the two four-register groups of "r".
  add_register_combinations("r4", "O4,F3,F2,", "dstr", "", true);
  struct fixed_row {
    const char *name;
    const char *operands;
    riscv_instruction_class insn_class;
  };
  // Each list must cover its width exactly. "O2,CF3,d,Co", for instance, owns 0-1, 13-15, 7-11 and
  // 2-6 with 12, which makes 16 bits. Keep rows of one name together when adding to the table.
  static const fixed_row rows[] = {
      {"i", "O4,F3,d,s,j", I},          {"i", "O4,F3,D,s,j", F},         {"i", "O4,F3,d,S,j", F},
      {"i", "O4,F3,D,S,j", F},          {"i", "O4,F3,d,o(s)", I},        {"i", "O4,F3,D,o(s)", F},
      {"s", "O4,F3,t,q(s)", I},         {"s", "O4,F3,T,q(s)", F},
      {"sb", "O4,F3,s,t,p", I},         {"sb", "O4,F3,S,t,p", F},        {"sb", "O4,F3,s,T,p", F},
      {"sb", "O4,F3,S,T,p", F},         {"b", "O4,F3,s,t,p", I},         {"b", "O4,F3,S,t,p", F},
      {"b", "O4,F3,s,T,p", F},          {"b", "O4,F3,S,T,p", F},
      {"u", "O4,d,u", I},               {"u", "O4,D,u", F},
      {"uj", "O4,d,a", I},              {"uj", "O4,D,a", F},             {"j", "O4,d,a", I},
      {"j", "O4,D,a", F},
      {"cr", "O2,CF4,d,CV", C},         {"cr", "O2,CF4,D,CV", FC},       {"cr", "O2,CF4,d,CT", FC},
      {"cr", "O2,CF4,D,CT", FC},        {"ci", "O2,CF3,d,Co", C},        {"ci", "O2,CF3,D,Co", FC},
      {"ciw", "O2,CF3,Ct,C8", C},       {"ciw", "O2,CF3,CD,C8", FC},     {"css", "O2,CF3,CV,C6", C},
      {"css", "O2,CF3,CT,C6", FC},      {"cl", "O2,CF3,Ct,C5(Cs)", C},   {"cl", "O2,CF3,CD,C5(Cs)", FC},
      {"cl", "O2,CF3,Ct,C5(CS)", FC},   {"cl", "O2,CF3,CD,C5(CS)", FC},  {"cs", "O2,CF3,Ct,C5(Cs)", C},
      {"cs", "O2,CF3,CD,C5(Cs)", FC},   {"cs", "O2,CF3,Ct,C5(CS)", FC},  {"cs", "O2,CF3,CD,C5(CS)", FC},
      {"ca", "O2,CF6,CF2,Cs,Ct", C},    {"ca", "O2,CF6,CF2,CS,Ct", FC},  {"ca", "O2,CF6,CF2,Cs,CD", FC},
      {"ca", "O2,CF6,CF2,CS,CD", FC},   {"cb", "O2,CF3,Cs,Cp", C},       {"cb", "O2,CF3,CS,Cp", FC},
      {"cj", "O2,CF3,Ca", C},
  };
  for (const fixed_row &row : rows) add_insn_row(row.name, row.operands, row.insn_class);
  // The null name ends the loop in init_opcode_hash, which receives a bare pointer and no count.
  insn_type_rows.push_back({nullptr, 0, INSN_CLASS_NONE, nullptr, 0, 0, nullptr, 0});
}

// ---------------------------------------------------------------- registers

struct register_entry {
  register_class rclass;
  int number;
};
// Holds every register name whatever its length, which lets add_register detect duplicates. It
// also serves lookups of names too long for the slot table.
std::unordered_map<std::string, register_entry> register_names;

// Names of up to eight characters, as one little-endian word, in an open
// table: every operand is looked up, most of them registers.
constexpr size_t short_name_bytes = 8;
// Must be a power of two, because probing wraps with a mask. The 162 names added below leave most
// slots empty, and the search for an absent name depends on reaching an empty one.
constexpr size_t register_slot_count = 1024;
struct register_slot {
  uint64_t key;  // 0: empty
  register_entry entry;
};
register_slot register_slots[register_slot_count];

// Puts the first character in the lowest byte: "ra" becomes 0x6172. The length must not exceed
// eight, or the shift would pass 63 bits. The cast to unsigned char keeps bytes above 0x7f from
// sign-extending over the rest of the key.
uint64_t short_name_key(const char *name, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < length; ++i) key |= uint64_t((unsigned char)name[i]) << (8 * i);
  return key;
}

// Multiplicative hash. The shift by 54 keeps the top ten bits of the product, 0 to 1023, so the
// shift and register_slot_count have to be changed together.
size_t register_slot_of(uint64_t key) { return size_t((key * 0x9e3779b97f4a7c15ull) >> 54) & (register_slot_count - 1); }

// Linear probing, starting at the hashed slot and stopping at the first empty one. Key 0 would
// compare equal to an empty slot and return its blank entry, so callers must keep empty names out.
const register_entry *find_short_register(uint64_t key) {
  for (size_t slot = register_slot_of(key);; slot = (slot + 1) & (register_slot_count - 1)) {
    if (register_slots[slot].key == key) return &register_slots[slot].entry;
    if (register_slots[slot].key == 0) return nullptr;
  }
}

void add_register(const std::string &name, register_class rclass, int number) {
  if (!register_names.emplace(name, register_entry{rclass, number}).second)
    quisk_fatal_error("internal: duplicate %s", name.c_str());
  // Longer names stay in the map alone, where register_lookup goes for them by the same length
  // limit.
  if (name.empty() || name.size() > short_name_bytes) return;
  uint64_t key = short_name_key(name.data(), name.size());
  // Follows the same probe order as find_short_register, so the name is found before any empty
  // slot. Duplicates were already refused by the map.
  size_t slot = register_slot_of(key);
  while (register_slots[slot].key != 0) slot = (slot + 1) & (register_slot_count - 1);
  register_slots[slot] = {key, register_entry{rclass, number}};
}

void build_register_names() {
  register_names.clear();
  // The slots must be emptied along with the map; otherwise a second build would store every name
  // again in a further slot.
  for (register_slot &slot : register_slots) slot = {};
  // The position is the register number, which is why the s registers are split: s0 and s1 are 8
  // and 9, while s2 starts at 18.
  static const char *const integer_abi[32] = {"zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0",
                                              "a1",   "a2", "a3", "a4", "a5", "a6", "a7", "s2", "s3", "s4", "s5",
                                              "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};
  static const char *const float_abi[32] = {"ft0", "ft1", "ft2",  "ft3",  "ft4", "ft5", "ft6",  "ft7",
                                            "fs0", "fs1", "fa0",  "fa1",  "fa2", "fa3", "fa4",  "fa5",
                                            "fa6", "fa7", "fs2",  "fs3",  "fs4", "fs5", "fs6",  "fs7",
                                            "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11"};
  // Appended rather than "x" + number: g++ 12 warns falsely (-Wrestrict)
  // about the insertion that form makes.
  auto numbered = [](char letter, int i) {
    std::string name(1, letter);
    name += std::to_string(i);
    return name;
  };
  for (int i = 0; i < 32; ++i) add_register(numbered('x', i), RCLASS_GPR, i);
  for (int i = 0; i < 32; ++i) add_register(integer_abi[i], RCLASS_GPR, i);
  for (int i = 0; i < 32; ++i) add_register(numbered('f', i), RCLASS_FPR, i);
  for (int i = 0; i < 32; ++i) add_register(float_abi[i], RCLASS_FPR, i);
  for (int i = 0; i < 32; ++i) add_register(numbered('v', i), RCLASS_VECR, i);
  // Has a class of its own, so a lookup for a plain vector register refuses "v0.t" and a mask
  // lookup refuses "v0".
  add_register("v0.t", RCLASS_VECM, 0);
  // A further name for x8, which is also entered as "s0".
  add_register("fp", RCLASS_GPR, 8);
}

// ---------------------------------------------------------------- CSRs

struct csr_entry {
  // Index into csr_class_checks.
  int csr_class;
  unsigned number;
  // The versions form a half-open range: valid from first_version up to, but not including,
  // end_version. Both are PRIV_SPEC_CLASS_NONE when the CSR is not tied to a version.
  int first_version;
  int end_version;
};
// A name leads to a chain of entries so that its number can differ between privileged specs. The
// first entry supplies the class for the extension checks and the fallback number.
std::unordered_map<std::string, std::vector<csr_entry>> csr_names;

// A run of names: `name` alone, or with "%d" for first..last at consecutive numbers.
struct csr_row {
  const char *name;
  int first;
  int last;
  unsigned number;
  int csr_class;
};

// Marks a row whose name is used as it stands; `last` is then not read. Real indexes start at 0,
// so -1 cannot be mistaken for one.
constexpr int ALL = -1;

// A run must be split where its numbers are interrupted: mireg2 and mireg3 take 0x352 and 0x353,
// miph has 0x354, and mireg4 goes on at 0x355. Several names may share a number, as tdata1 and
// mcontrol do with 0x7a1.
const csr_row csr_rows[] = {
    {"cycle", ALL, 0, 0xc00, 1}, {"time", ALL, 0, 0xc01, 1}, {"instret", ALL, 0, 0xc02, 1},
    {"hpmcounter%d", 3, 31, 0xc03, 1}, {"cycleh", ALL, 0, 0xc80, 2}, {"timeh", ALL, 0, 0xc81, 2},
    {"instreth", ALL, 0, 0xc82, 2}, {"hpmcounter%dh", 3, 31, 0xc83, 2}, {"sstatus", ALL, 0, 0x100, 1},
    {"sie", ALL, 0, 0x104, 1}, {"stvec", ALL, 0, 0x105, 1}, {"scounteren", ALL, 0, 0x106, 1},
    {"senvcfg", ALL, 0, 0x10a, 1}, {"sscratch", ALL, 0, 0x140, 1}, {"sepc", ALL, 0, 0x141, 1},
    {"scause", ALL, 0, 0x142, 1}, {"stval", ALL, 0, 0x143, 1}, {"sip", ALL, 0, 0x144, 1},
    {"satp", ALL, 0, 0x180, 1}, {"mvendorid", ALL, 0, 0xf11, 1}, {"marchid", ALL, 0, 0xf12, 1},
    {"mimpid", ALL, 0, 0xf13, 1}, {"mhartid", ALL, 0, 0xf14, 1}, {"mconfigptr", ALL, 0, 0xf15, 1},
    {"mstatus", ALL, 0, 0x300, 1}, {"misa", ALL, 0, 0x301, 1}, {"medeleg", ALL, 0, 0x302, 1},
    {"mideleg", ALL, 0, 0x303, 1}, {"mie", ALL, 0, 0x304, 1}, {"mtvec", ALL, 0, 0x305, 1},
    {"mcounteren", ALL, 0, 0x306, 1}, {"mstatush", ALL, 0, 0x310, 2}, {"mscratch", ALL, 0, 0x340, 1},
    {"mepc", ALL, 0, 0x341, 1}, {"mcause", ALL, 0, 0x342, 1}, {"mtval", ALL, 0, 0x343, 1},
    {"mip", ALL, 0, 0x344, 1}, {"mtinst", ALL, 0, 0x34a, 1}, {"mtval2", ALL, 0, 0x34b, 1},
    {"menvcfg", ALL, 0, 0x30a, 1}, {"menvcfgh", ALL, 0, 0x31a, 2}, {"mseccfg", ALL, 0, 0x747, 1},
    {"mseccfgh", ALL, 0, 0x757, 2}, {"pmpcfg%d", 0, 15, 0x3a0, 1}, {"pmpaddr%d", 0, 63, 0x3b0, 1},
    {"mcycle", ALL, 0, 0xb00, 1}, {"minstret", ALL, 0, 0xb02, 1}, {"mhpmcounter%d", 3, 31, 0xb03, 1},
    {"mcycleh", ALL, 0, 0xb80, 2}, {"minstreth", ALL, 0, 0xb82, 2}, {"mhpmcounter%dh", 3, 31, 0xb83, 2},
    {"mcountinhibit", ALL, 0, 0x320, 1}, {"mhpmevent%d", 3, 31, 0x323, 1}, {"hstatus", ALL, 0, 0x600, 9},
    {"hedeleg", ALL, 0, 0x602, 9}, {"hideleg", ALL, 0, 0x603, 9}, {"hie", ALL, 0, 0x604, 9},
    {"hcounteren", ALL, 0, 0x606, 9}, {"hgeie", ALL, 0, 0x607, 9}, {"htval", ALL, 0, 0x643, 9},
    {"hip", ALL, 0, 0x644, 9}, {"hvip", ALL, 0, 0x645, 9}, {"htinst", ALL, 0, 0x64a, 9},
    {"hgeip", ALL, 0, 0xe12, 9}, {"henvcfg", ALL, 0, 0x60a, 9}, {"henvcfgh", ALL, 0, 0x61a, 10},
    {"hgatp", ALL, 0, 0x680, 9}, {"htimedelta", ALL, 0, 0x605, 9}, {"htimedeltah", ALL, 0, 0x615, 10},
    {"vsstatus", ALL, 0, 0x200, 9}, {"vsie", ALL, 0, 0x204, 9}, {"vstvec", ALL, 0, 0x205, 9},
    {"vsscratch", ALL, 0, 0x240, 9}, {"vsepc", ALL, 0, 0x241, 9}, {"vscause", ALL, 0, 0x242, 9},
    {"vstval", ALL, 0, 0x243, 9}, {"vsip", ALL, 0, 0x244, 9}, {"vsatp", ALL, 0, 0x280, 9},
    {"miselect", ALL, 0, 0x350, 13}, {"mireg", ALL, 0, 0x351, 13}, {"mtopei", ALL, 0, 0x35c, 11},
    {"mtopi", ALL, 0, 0xfb0, 11}, {"mvien", ALL, 0, 0x308, 11}, {"mvip", ALL, 0, 0x309, 11},
    {"midelegh", ALL, 0, 0x313, 12}, {"mieh", ALL, 0, 0x314, 12}, {"mvienh", ALL, 0, 0x318, 12},
    {"mviph", ALL, 0, 0x319, 12}, {"miph", ALL, 0, 0x354, 12}, {"mireg%d", 2, 3, 0x352, 14},
    {"mireg%d", 4, 6, 0x355, 14}, {"mcyclecfg", ALL, 0, 0x321, 15}, {"minstretcfg", ALL, 0, 0x322, 15},
    {"mcyclecfgh", ALL, 0, 0x721, 16}, {"minstretcfgh", ALL, 0, 0x722, 16}, {"mnepc", ALL, 0, 0x741, 18},
    {"mncause", ALL, 0, 0x742, 18}, {"mnscratch", ALL, 0, 0x740, 18}, {"mnstatus", ALL, 0, 0x744, 18},
    {"mstateen%d", 0, 3, 0x30c, 19}, {"sstateen%d", 0, 3, 0x10c, 29}, {"hstateen%d", 0, 3, 0x60c, 30},
    {"mstateen%dh", 0, 3, 0x31c, 20}, {"hstateen%dh", 0, 3, 0x61c, 31}, {"siselect", ALL, 0, 0x150, 25},
    {"sireg", ALL, 0, 0x151, 25}, {"stopei", ALL, 0, 0x15c, 21}, {"stopi", ALL, 0, 0xdb0, 21},
    {"sieh", ALL, 0, 0x114, 23}, {"siph", ALL, 0, 0x154, 23}, {"hvien", ALL, 0, 0x608, 22},
    {"hvictl", ALL, 0, 0x609, 22}, {"hviprio%d", 1, 2, 0x646, 22}, {"vsiselect", ALL, 0, 0x250, 26},
    {"vsireg", ALL, 0, 0x251, 26}, {"vstopei", ALL, 0, 0x25c, 22}, {"vstopi", ALL, 0, 0xeb0, 22},
    {"hidelegh", ALL, 0, 0x613, 24}, {"hvienh", ALL, 0, 0x618, 24}, {"hviph", ALL, 0, 0x655, 24},
    {"hviprio%dh", 1, 2, 0x656, 24}, {"vsieh", ALL, 0, 0x214, 24}, {"vsiph", ALL, 0, 0x254, 24},
    {"sireg%d", 2, 3, 0x152, 27}, {"sireg%d", 4, 6, 0x155, 27}, {"vsireg%d", 2, 3, 0x252, 28},
    {"vsireg%d", 4, 6, 0x255, 28}, {"scountovf", ALL, 0, 0xda0, 32}, {"mhpmevent%dh", 3, 31, 0x723, 33},
    {"stimecmp", ALL, 0, 0x14d, 34}, {"stimecmph", ALL, 0, 0x15d, 36}, {"vstimecmp", ALL, 0, 0x24d, 35},
    {"vstimecmph", ALL, 0, 0x25d, 37}, {"sctrctl", ALL, 0, 0x14e, 38}, {"sctrstatus", ALL, 0, 0x14f, 38},
    {"sctrdepth", ALL, 0, 0x15f, 38}, {"vsctrctl", ALL, 0, 0x24e, 38}, {"mctrctl", ALL, 0, 0x34e, 17},
    {"ssp", ALL, 0, 0x11, 6}, {"ustatus", ALL, 0, 0x0, 1}, {"uie", ALL, 0, 0x4, 1}, {"utvec", ALL, 0, 0x5, 1},
    {"uscratch", ALL, 0, 0x40, 1}, {"uepc", ALL, 0, 0x41, 1}, {"ucause", ALL, 0, 0x42, 1},
    {"utval", ALL, 0, 0x43, 1}, {"uip", ALL, 0, 0x44, 1}, {"sedeleg", ALL, 0, 0x102, 1},
    {"sideleg", ALL, 0, 0x103, 1}, {"fflags", ALL, 0, 0x1, 3}, {"frm", ALL, 0, 0x2, 3}, {"fcsr", ALL, 0, 0x3, 3},
    {"dcsr", ALL, 0, 0x7b0, 8}, {"dpc", ALL, 0, 0x7b1, 8}, {"dscratch%d", 0, 1, 0x7b2, 8},
    {"tselect", ALL, 0, 0x7a0, 8}, {"tdata%d", 1, 3, 0x7a1, 8}, {"tinfo", ALL, 0, 0x7a4, 8},
    {"tcontrol", ALL, 0, 0x7a5, 8}, {"hcontext", ALL, 0, 0x6a8, 8}, {"scontext", ALL, 0, 0x5a8, 8},
    {"mcontext", ALL, 0, 0x7a8, 8}, {"mscontext", ALL, 0, 0x7aa, 8}, {"seed", ALL, 0, 0x15, 4},
    {"jvt", ALL, 0, 0x17, 5}, {"vstart", ALL, 0, 0x8, 7}, {"vxsat", ALL, 0, 0x9, 7}, {"vxrm", ALL, 0, 0xa, 7},
    {"vcsr", ALL, 0, 0xf, 7}, {"vl", ALL, 0, 0xc20, 7}, {"vtype", ALL, 0, 0xc21, 7}, {"vlenb", ALL, 0, 0xc22, 7},
    {"dscratch", ALL, 0, 0x7b2, 8}, {"mcontrol", ALL, 0, 0x7a1, 8}, {"mcontrol6", ALL, 0, 0x7a1, 8},
    {"icount", ALL, 0, 0x7a1, 8}, {"itrigger", ALL, 0, 0x7a1, 8}, {"etrigger", ALL, 0, 0x7a1, 8},
    {"tmexttrigger", ALL, 0, 0x7a1, 8}, {"textra32", ALL, 0, 0x7a3, 8}, {"textra64", ALL, 0, 0x7a3, 8},
    {"th.vstart", ALL, 0, 0x8, 39}, {"th.vxsat", ALL, 0, 0x9, 39}, {"th.vxrm", ALL, 0, 0xa, 39},
    {"th.vl", ALL, 0, 0xc20, 39}, {"th.vtype", ALL, 0, 0xc21, 39}, {"th.vlenb", ALL, 0, 0xc22, 39},
};

// The privileged-spec range of a versioned CSR.
void csr_versions(const std::string &name, int csr_class, int *first, int *end) {
  // Only classes 1, 2, 15 and 16 depend on the privileged spec. The others get NONE, which makes
  // csr_lookup skip its version test.
  if (csr_class != 1 && csr_class != 2 && csr_class != 15 && csr_class != 16) {
    *first = *end = PRIV_SPEC_CLASS_NONE;
    return;
  }
  static const char *const from_1p12[] = {"senvcfg", "mconfigptr", "mstatush", "mtinst", "mtval2",
                                          "menvcfg", "menvcfgh",   "mseccfg",  "mseccfgh"};
  static const char *const old_only[] = {"ustatus", "uie", "utvec", "uscratch", "uepc",
                                         "ucause",  "utval", "uip", "sedeleg",  "sideleg"};
  *first = PRIV_SPEC_CLASS_1P10;
  *end = PRIV_SPEC_CLASS_DRAFT;
  for (const char *n : from_1p12)
    if (name == n) *first = PRIV_SPEC_CLASS_1P12;
  int index;
  // The name arrives with its number filled in, so the index is read back from it: pmpcfg0 to
  // pmpcfg3 keep the 1P10 start, and pmpcfg4 upwards starts at 1P12. For pmpaddr the boundary is
  // 16.
  if (sscanf(name.c_str(), "pmpcfg%d", &index) == 1 && index >= 4) *first = PRIV_SPEC_CLASS_1P12;
  if (sscanf(name.c_str(), "pmpaddr%d", &index) == 1 && index >= 16) *first = PRIV_SPEC_CLASS_1P12;
  if (name == "mcountinhibit") *first = PRIV_SPEC_CLASS_1P11;
  // The end is exclusive, so these names are last valid in 1P11.
  for (const char *n : old_only)
    if (name == n) *end = PRIV_SPEC_CLASS_1P12;
}

void add_csr(const std::string &name, unsigned number, int csr_class) {
  csr_entry entry{csr_class, number, 0, 0};
  csr_versions(name, csr_class, &entry.first_version, &entry.end_version);
  std::vector<csr_entry> &chain = csr_names[name];
  // An entry equal in class, number and range adds nothing and is dropped; one that differs in any
  // of them extends the chain.
  for (const csr_entry &e : chain)
    if (e.csr_class == entry.csr_class && e.number == entry.number && e.first_version == entry.first_version &&
        e.end_version == entry.end_version)
      return;
  chain.push_back(entry);
}

void build_csr_names() {
  csr_names.clear();
  for (const csr_row &row : csr_rows) {
    if (row.first == ALL) {
      add_csr(row.name, row.number, row.csr_class);
      continue;
    }
    for (int i = row.first; i <= row.last; ++i) {
      char name[32];
      // The row name serves as the format string, so a ranged row must contain exactly one %d.
      snprintf(name, sizeof name, row.name, i);
      // The odd configuration registers exist only on RV32.
      int csr_class = strcmp(row.name, "pmpcfg%d") == 0 && (i & 1) ? 2 : row.csr_class;
      // Numbers rise by one per index whatever the class: pmpcfg3 becomes 0x3a0 + 3 = 0x3a3 with
      // the RV32-only class 2.
      add_csr(name, row.number + unsigned(i - row.first), csr_class);
    }
  }
}

// Conditions for one CSR class. They add up: a class may need RV32, "h" and an extension all at
// once.
struct csr_class_check {
  const char *extension;
  const char *alternative;  // either extension satisfies the class
  bool rv32_only;
  bool needs_h;
};

// Indexed by the class numbers written in csr_rows and tested in csr_versions, so a row inserted
// in the middle would shift the meaning of all later ones. Class 8 has no conditions, and row 0 is
// a filler that csr_lookup never uses.
const csr_class_check csr_class_checks[40] = {
    {nullptr, nullptr, false, false},        {"i", nullptr, false, false},
    {"i", nullptr, true, false},             {"f", nullptr, false, false},
    {"zkr", nullptr, false, false},          {"zcmt", nullptr, false, false},
    {"zicfiss", nullptr, false, false},      {"zve32x", nullptr, false, false},
    {nullptr, nullptr, false, false},        {"h", nullptr, false, false},
    {"h", nullptr, true, false},             {"smaia", nullptr, false, false},
    {"smaia", nullptr, true, false},         {"smaia", "smcsrind", false, false},
    {"smcsrind", nullptr, false, false},     {"smcntrpmf", nullptr, false, false},
    {"smcntrpmf", nullptr, true, false},     {"smctr", nullptr, false, false},
    {"smrnmi", nullptr, false, false},       {"smstateen", nullptr, false, false},
    {"smstateen", nullptr, true, false},     {"ssaia", nullptr, false, false},
    {"ssaia", nullptr, false, true},         {"ssaia", nullptr, true, false},
    {"ssaia", nullptr, true, true},          {"ssaia", "sscsrind", false, false},
    {"ssaia", "sscsrind", false, true},      {"sscsrind", nullptr, false, false},
    {"sscsrind", nullptr, false, true},      {"ssstateen", nullptr, false, false},
    {"ssstateen", nullptr, false, true},     {"ssstateen", nullptr, true, true},
    {"sscofpmf", nullptr, false, false},     {"sscofpmf", nullptr, true, false},
    {"sstc", nullptr, false, false},         {"sstc", nullptr, false, true},
    {"sstc", nullptr, true, false},          {"sstc", nullptr, true, true},
    {"ssctr", nullptr, false, false},        {"xtheadvector", nullptr, false, false},
};

// ---------------------------------------------------------------- opcode names

struct opcode_name {
  const char *name;
  int value;
};
// C0 to C2 fit the two-bit O2 field. The others are seven-bit values for O4, each with its two
// lowest bits set, which marks an instruction that is not compressed.
const opcode_name opcode_names[] = {
    {"C0", 0x0},         {"C1", 0x1},        {"C2", 0x2},        {"LOAD", 0x3},      {"LOAD_FP", 0x7},
    {"CUSTOM_0", 0xb},   {"MISC_MEM", 0xf},  {"OP_IMM", 0x13},   {"AUIPC", 0x17},    {"OP_IMM_32", 0x1b},
    {"STORE", 0x23},     {"STORE_FP", 0x27}, {"CUSTOM_1", 0x2b}, {"AMO", 0x2f},      {"OP", 0x33},
    {"LUI", 0x37},       {"OP_32", 0x3b},    {"MADD", 0x43},     {"MSUB", 0x47},     {"NMADD", 0x4f},
    {"NMSUB", 0x4b},     {"OP_FP", 0x53},    {"OP_V", 0x57},     {"CUSTOM_2", 0x5b}, {"BRANCH", 0x63},
    {"JALR", 0x67},      {"JAL", 0x6f},      {"SYSTEM", 0x73},   {"CUSTOM_3", 0x7b},
};

}  // namespace

// Fills all tables and can be called again. The templates are cleared first because they point
// into the rows about to be rebuilt, and the .insn rows must be complete before they are entered,
// since appending could move them.
void riscv_tables_init() {
  op_templates.clear();
  insn_type_templates.clear();
  init_opcode_hash(op_templates, riscv_opcodes, false);
  build_insn_type_rows();
  init_opcode_hash(insn_type_templates, insn_type_rows.data(), true);
  build_register_names();
  build_csr_names();
}

// Returns the register number, or -1 if the name is unknown, belongs to another class or is an
// integer register that the "e" extension removes. The name needs no terminator, as only `length`
// bytes are read.
int register_lookup(const char *name, size_t length, register_class rclass) {
  const register_entry *entry;
  if (length <= short_name_bytes) {
    // An empty name would have key 0, the mark of a free slot, so it is turned away before the
    // search.
    entry = length != 0 ? find_short_register(short_name_key(name, length)) : nullptr;
  } else {
    auto found = register_names.find(std::string(name, length));
    entry = found != register_names.end() ? &found->second : nullptr;
  }
  if (entry == nullptr || entry->rclass != rclass) return -1;
  // RV32E and RV64E have only x0 to x15. The test uses the number, so ABI names such as "s2" (18)
  // are refused as well.
  if (rclass == RCLASS_GPR && entry->number >= 16) {
    // The upper integer registers are asked for often; "e" changes rarely.
    static unsigned e_known_in;
    static bool e_present;
    // The remembered answer is renewed only when isa_generation differs from the value last seen,
    // so a change of the extension set has to change isa_generation too.
    if (e_known_in != isa_generation) {
      e_present = isa_has("e");
      e_known_in = isa_generation;
    }
    if (e_present) return -1;
  }
  return entry->number;
}

int register_lookup(const char *name, register_class rclass) { return register_lookup(name, strlen(name), rclass); }

// Returns -1 only for an unknown name. Failed extension or version checks give warnings, and the
// number is returned all the same.
long csr_lookup(const char *name) {
  auto found = csr_names.find(name);
  if (found == csr_names.end()) return -1;
  const std::vector<csr_entry> &chain = found->second;
  int csr_class = chain.front().csr_class;
  // Guards the index into csr_class_checks; the bounds must follow that table if classes are
  // added.
  if (csr_class < 1 || csr_class > 39) {
    quisk_error("internal: bad RISC-V CSR class (0x%x)", unsigned(csr_class));
    return chain.front().number;
  }
  const csr_class_check &check = csr_class_checks[csr_class];
  if (opt_csr_check) {
    // The conditions are tested separately, so one name can draw several warnings: vstimecmph,
    // class 37, can miss RV32, "h" and "sstc" together.
    if (check.rv32_only && isa_xlen != 32) quisk_warning("invalid CSR `%s', needs rv32i extension", name);
    if (check.needs_h && !isa_has("h")) quisk_warning("invalid CSR `%s', needs `h' extension", name);
    if (check.extension != nullptr) {
      bool present = isa_has(check.extension) || (check.alternative != nullptr && isa_has(check.alternative));
      if (!present) {
        if (check.alternative != nullptr) {
          char both[48];
          snprintf(both, sizeof both, "%s or %s", check.extension, check.alternative);
          quisk_warning("invalid CSR `%s', needs `%s' extension", name, both);
        } else {
          quisk_warning("invalid CSR `%s', needs `%s' extension", name, check.extension);
        }
      }
    }
  }
  if (chain.front().first_version != PRIV_SPEC_CLASS_NONE) {
    // Runs even with opt_csr_check off, because it also selects the number that fits the current
    // privileged spec; only the warning depends on the option.
    for (const csr_entry &e : chain)
      if (e.first_version <= priv_spec_class && priv_spec_class < e.end_version) return e.number;
    if (opt_csr_check)
      quisk_warning("invalid CSR `%s' for the privileged spec `%s'", name, priv_spec_name(priv_spec_class));
  }
  // Reached by CSRs without versions and by those outside their range. Under 1P11, pmpcfg4 draws
  // the warning if checks are on and still yields 0x3a4.
  return chain.front().number;
}

// The lengths are compared first, so "OP" does not match "OP_IMM" and the name needs no
// terminator. Case matters. Failure is -1 because 0 is a real value, that of C0.
int opcode_name_lookup(const char *name, size_t length) {
  for (const opcode_name &o : opcode_names)
    if (strlen(o.name) == length && strncmp(o.name, name, length) == 0) return o.value;
  return -1;
}
