// A target without instructions: the RISC-V options, data byte order and
// output format, with generic data relocations. It lets the core assemble
// data, symbols and sections until the instruction back end takes its place.
#include <cstring>

#include "assembler/config/tc.h"
#include "support/options.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

// Two pieces of option state, the byte order and the address width, steer the rest of this code.
// md_take_option records them, md_options_done then fills in what was left unset, and the number
// writers and the output format name read the result. Fixups pass through two steps in a fixed
// order: md_apply_fix either stores the final bytes or saves the addend in the fixup, and
// md_gen_reloc later copies that addend into a relocation. The hooks for relaxation, code
// alignment and mapping state do nothing, because no instruction bytes are produced.
const char md_comment_chars[] = "#";
const char md_line_comment_chars[] = "#";
const char md_line_separator_chars[] = ";";
const char md_exponent_chars[] = "eE";
const char md_float_type_chars[] = "rRsSfFdDxXpPhH";
// In getopt notation a double colon makes the argument optional and a single one makes it
// required, so -O and -g may stand alone but -G may not.
const char md_short_options[] = "O::g::G:";
bool target_is_big_endian = false;

namespace {

// Codes count up from 290, beyond the range of a single character, so a long option cannot collide
// with a short option letter.
enum riscv_option_code : int {
  OPTION_MARCH = 290, OPTION_PIC, OPTION_NO_PIC, OPTION_MABI, OPTION_RELAX, OPTION_NO_RELAX,
  OPTION_ARCH_ATTR, OPTION_NO_ARCH_ATTR, OPTION_CSR_CHECK, OPTION_NO_CSR_CHECK, OPTION_MISA_SPEC,
  OPTION_MPRIV_SPEC, OPTION_BIG_ENDIAN, OPTION_LITTLE_ENDIAN,
};

// Zero means that no -march has chosen a width yet; md_options_done turns that into 64.
unsigned isa_xlen;
const char *march_text;

const char *const abi_names[] = {"ilp32", "ilp32e", "ilp32f", "ilp32d", "ilp32q",
                                 "lp64",  "lp64e",  "lp64f",  "lp64d",  "lp64q"};
const char *const isa_spec_names[] = {"2.2", "20190608", "20191213"};
const char *const priv_spec_names[] = {"1.10", "1.11", "1.12"};

bool name_in(const char *name, const char *const *names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(name, names[i]) == 0) return true;
  return false;
}

}  // namespace

const option md_long_options[] = {
    {"march", 1, nullptr, OPTION_MARCH},
    {"fPIC", 0, nullptr, OPTION_PIC},
    {"fpic", 0, nullptr, OPTION_PIC},
    {"fno-pic", 0, nullptr, OPTION_NO_PIC},
    {"mabi", 1, nullptr, OPTION_MABI},
    {"mrelax", 0, nullptr, OPTION_RELAX},
    {"mno-relax", 0, nullptr, OPTION_NO_RELAX},
    {"march-attr", 0, nullptr, OPTION_ARCH_ATTR},
    {"mno-arch-attr", 0, nullptr, OPTION_NO_ARCH_ATTR},
    {"mcsr-check", 0, nullptr, OPTION_CSR_CHECK},
    {"mno-csr-check", 0, nullptr, OPTION_NO_CSR_CHECK},
    {"misa-spec", 1, nullptr, OPTION_MISA_SPEC},
    {"mpriv-spec", 1, nullptr, OPTION_MPRIV_SPEC},
    {"mbig-endian", 0, nullptr, OPTION_BIG_ENDIAN},
    {"mlittle-endian", 0, nullptr, OPTION_LITTLE_ENDIAN},
};
// The table has no terminating null entry, so readers must rely on this count.
const unsigned md_long_option_count = sizeof md_long_options / sizeof md_long_options[0];

bool md_take_option(int code, const char *argument) {
  switch (code) {
    case OPTION_MARCH:
      // Only the first four characters are compared: "rv32imac" gives 32 and "rv64gc" gives 64.
      // With another prefix the width keeps its earlier value.
      march_text = argument;
      // Only the address width matters without instructions.
      if (strncmp(argument, "rv32", 4) == 0) isa_xlen = 32;
      else if (strncmp(argument, "rv64", 4) == 0) isa_xlen = 64;
      return true;
    // These switches are accepted so that existing command lines work, but they change no state
    // here.
    case OPTION_PIC: case OPTION_NO_PIC: case OPTION_RELAX: case OPTION_NO_RELAX:
    case OPTION_ARCH_ATTR: case OPTION_NO_ARCH_ATTR: case OPTION_CSR_CHECK: case OPTION_NO_CSR_CHECK:
      return true;
    case OPTION_MABI:
      // An unknown ABI is refused without a message of its own, unlike the two spec options below.
      return name_in(argument, abi_names, sizeof abi_names / sizeof abi_names[0]);
    case OPTION_MISA_SPEC:
      // The 3 is the length of isa_spec_names and must grow with it; the same holds for
      // priv_spec_names below.
      if (name_in(argument, isa_spec_names, 3)) return true;
      quisk_error("unknown default ISA spec `%s' set by -misa-spec or --with-isa-spec", argument);
      return false;
    case OPTION_MPRIV_SPEC:
      if (name_in(argument, priv_spec_names, 3)) return true;
      quisk_error("unknown default privileged spec `%s' set by -mpriv-spec or --with-priv-spec",
                  argument);
      return false;
    // The last endian option on the command line wins, since each one simply overwrites the flag.
    case OPTION_BIG_ENDIAN: target_is_big_endian = true; return true;
    case OPTION_LITTLE_ENDIAN: target_is_big_endian = false; return true;
    default: return false;
  }
}

void md_print_option_help(FILE *stream) {
  fputs("RISC-V options:\n"
        "  -fpic or -fPIC              generate position-independent code\n"
        "  -fno-pic                    don't generate position-independent code (default)\n"
        "  -march=ISA                  set the RISC-V architecture\n"
        "  -misa-spec=ISAspec          set the RISC-V ISA spec (2.2, 20190608, 20191213)\n"
        "  -mpriv-spec=PRIVspec        set the RISC-V privilege spec (1.10, 1.11, 1.12)\n"
        "  -mabi=ABI                   set the RISC-V ABI\n"
        "  -mrelax                     enable relax (default)\n"
        "  -mno-relax                  disable relax\n"
        "  -march-attr                 generate RISC-V arch attribute\n"
        "  -mno-arch-attr              don't generate RISC-V arch attribute\n"
        "  -mcsr-check                 enable the csr ISA and privilege spec version checks\n"
        "  -mno-csr-check              disable the csr ISA and privilege spec version checks (default)\n"
        "  -mbig-endian                assemble for big-endian\n"
        "  -mlittle-endian             assemble for little-endian\n",
        stream);
}

void md_options_done() {
  // Must run after the last option has been taken, or the default would hide the fact that no
  // width was given.
  if (isa_xlen == 0) isa_xlen = 64;
  // -1 marks a version nobody chose; an explicit choice is kept.
  if (dwarf_cie_version == -1) dwarf_cie_version = 3;
}

const char *riscv_output_format_name() {
  if (target_is_big_endian) return isa_xlen == 32 ? "elf32-bigriscv" : "elf64-bigriscv";
  return isa_xlen == 32 ? "elf32-littleriscv" : "elf64-littleriscv";
}

void md_target_init() {
  if (!output_object->target->set_arch_mach(output_object, vexa_arch_riscv, 0))
    quisk_warning("could not set architecture and machine");
}

void riscv_pseudo_table_add() {
  // The third field is the argument for the handler: a width in bytes for s_cons, 1 for the signed
  // form of s_leb128. The null entry ends the table.
  static const pseudo_opS table[] = {
      {"half", s_cons, 2},
      {"word", s_cons, 4},
      {"dword", s_cons, 8},
      {"uleb128", s_leb128, 0},
      {"sleb128", s_leb128, 1},
      {"float16", s_float_data, 'h'},
      {nullptr, nullptr, 0},
  };
  pseudo_table_add(table);
}

void md_encode_line(char *statement) {
  quisk_error("unrecognized opcode `%s'", statement);
}

bool riscv_parse_name(const char *, expressionS *, expr_mode) { return false; }

const char *md_float_literal(int type_letter, char *buffer, int *size_out) {
  return ieee_float_to_chars(type_letter, buffer, size_out, target_is_big_endian);
}

void md_store_number(char *buffer, valueT value, int size) {
  if (target_is_big_endian) number_to_chars_bigendian(buffer, value, size);
  else number_to_chars_littleendian(buffer, value, size);
}

void riscv_switch_mapping_state(riscv_mapping_state, valueT, bool) {}
void riscv_frag_start(fragS *, size_t) {}
bool riscv_align_code_frag(int) { return false; }
void riscv_fill_align_frag(fragS *) {}
// Zero here and in md_frag_relax_step means that fragments neither start with nor gain extra size
// through relaxation.
int md_initial_frag_size(fragS *, segT) { return 0; }
long md_frag_relax_step(segT, fragS *, long) { return 0; }
void md_convert_frag(segT, fragS *) {}
void riscv_before_output() {}

// The base is the address of the fixed-up field itself: a fragment at 0x100 with the field at
// offset 8 gives 0x108.
long md_pcrel_base(fixS *fix) { return long(fix->fx_frag->address + fix->fx_where); }

// Values with no symbol left are stored; everything else stays a relocation
// whose addend the RELA entry carries.
void md_apply_fix(fixS *fix, valueT *value, segT) {
  if (fix->fx_add_symbol == nullptr && fix->fx_sub_symbol == nullptr) {
    // The bytes follow the chosen order: 0x1234 in a two-byte field becomes 34 12 in little-endian
    // and 12 34 in big-endian output. Marking the fixup done records that it needs no relocation.
    md_store_number(fix->fx_frag->bytes + fix->fx_where, *value, fix->fx_size);
    fix->fx_done = 1;
    return;
  }
  // md_gen_reloc takes the addend from fx_offset, so the value must be saved here; the section
  // bytes are not written on this path.
  fix->fx_offset = offsetT(*value);
  // A relocation built below names one symbol, fx_add_symbol, so a subtracted symbol that is still
  // present cannot be expressed and is reported.
  if (fix->fx_sub_symbol != nullptr) report_bad_subtraction(fix);
}

arelent *md_gen_reloc(segT, fixS *fix) {
  // Without a matching howto the error points at the source line of the fixup, and the caller
  // receives null instead of a relocation.
  const reloc_howto_type *howto = vexa_howto_for_code(output_object, fix->fx_reloc_code);
  if (howto == nullptr) {
    quisk_error_where(fix->fx_file, fix->fx_line, "cannot represent %s relocation in object file",
                      vexa_reloc_code_to_name(fix->fx_reloc_code));
    return nullptr;
  }
  auto *reloc = static_cast<arelent *>(notes_calloc(1, sizeof(arelent)));
  // The relocation refers to its symbol through a pointer to a pointer, so that pointer needs a
  // cell that outlives this call.
  auto **symbol = static_cast<asymbol **>(notes_alloc(sizeof(asymbol *)));
  *symbol = symbol_get_asymbol(fix->fx_add_symbol);
  reloc->symbol = symbol;
  reloc->address = fix->fx_frag->address + fix->fx_where;
  reloc->addend = valueT(fix->fx_offset);
  reloc->howto = howto;
  return reloc;
}

void riscv_symtab_fixup() {}
void riscv_symbol_copy_attributes(symbolS *to, symbolS *from) { to->elf_size = from->elf_size; }
void riscv_after_section_switch() {}
void riscv_elf_last_header_fixup() {}
void md_after_assembly() {}
void md_release_tables() {}
