// The RISC-V back end's run-wide state: its options and their defaults, the
// ISA, ABI and specification versions, the ELF header flags and the output
// format, start-up and the directive table with .option and .attribute.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "assembler/config/tc_riscv.h"
#include "support/alloc.h"
#include "support/options.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_data.h"
#include "vexa/target.h"

// Keeps the globals that decide which instructions are accepted, how they are encoded and what the
// ELF header says. md_take_option records the command line, md_options_done fills the gaps and
// parses the ISA string through riscv_select_isa, and md_target_init depends on the width and
// compression that result. While statements are read, .option and .attribute edit the same state;
// isa_generation has to move with each edit of the extension list, because isa_allows_class caches
// its answers under it. riscv_elf_last_header_fixup settles the ABI, frees the lists and writes
// the header flags.
const char md_comment_chars[] = "#";
const char md_line_comment_chars[] = "#";
const char md_line_separator_chars[] = ";";
const char md_exponent_chars[] = "eE";
const char md_float_type_chars[] = "rRsSfFdDxXpPhH";
const char md_short_options[] = "O::g::G:";
bool target_is_big_endian = false;

int opt_pic;
int opt_rvc;
int opt_relax = 1;
int opt_arch_attribute = 1;
int opt_csr_check;
int32_t isa_xlen;
unsigned abi_width;
int abi_float_kind = -1;
bool abi_is_rve;
bool abi_given;
riscv_isa_spec_class isa_spec_class = ISA_SPEC_CLASS_NONE;
int priv_spec_class = PRIV_SPEC_CLASS_NONE;
riscv_isa_subsets *isa_subsets;
char *file_isa_string;
// The RVC and TSO bits are added when the extension is enabled, and nothing here takes them away
// again: .option norvc or pop leaves them set, as code using them may already have been assembled.
uint32_t header_flags;
bool insn_seen;
bool attribute_seen;
bool priv_insn_seen;
int current_macro = -1;
riscv_parse_context isa_context;

namespace {

enum riscv_option_code : int {
  OPTION_MARCH = 290, OPTION_PIC, OPTION_NO_PIC, OPTION_MABI, OPTION_RELAX, OPTION_NO_RELAX,
  OPTION_ARCH_ATTR, OPTION_NO_ARCH_ATTR, OPTION_CSR_CHECK, OPTION_NO_CSR_CHECK, OPTION_MISA_SPEC,
  OPTION_MPRIV_SPEC, OPTION_BIG_ENDIAN, OPTION_LITTLE_ENDIAN,
};

// Kept unparsed until md_options_done, so that -misa-spec counts whether it comes before or after
// -march; a later -march replaces an earlier one.
const char *march_text;

struct abi_row {
  const char *name;
  unsigned width;
  int float_kind;
  bool rve;
};
const abi_row abi_rows[] = {
    {"ilp32", 32, 0, false}, {"ilp32e", 32, 0, true}, {"ilp32f", 32, 1, false}, {"ilp32d", 32, 2, false},
    {"ilp32q", 32, 3, false}, {"lp64", 64, 0, false}, {"lp64e", 64, 0, true},  {"lp64f", 64, 1, false},
    {"lp64d", 64, 2, false},  {"lp64q", 64, 3, false},
};

struct spec_row {
  const char *name;
  int value;
};
const spec_row isa_spec_rows[] = {
    {"2.2", ISA_SPEC_CLASS_2P2}, {"20190608", ISA_SPEC_CLASS_20190608}, {"20191213", ISA_SPEC_CLASS_20191213}};
const spec_row priv_spec_rows[] = {
    {"1.10", PRIV_SPEC_CLASS_1P10}, {"1.11", PRIV_SPEC_CLASS_1P11}, {"1.12", PRIV_SPEC_CLASS_1P12}};

bool select_isa_spec(const char *text) {
  for (const spec_row &r : isa_spec_rows)
    if (strcmp(text, r.name) == 0) {
      isa_spec_class = riscv_isa_spec_class(r.value);
      return true;
    }
  quisk_error("unknown default ISA spec `%s' set by -misa-spec or --with-isa-spec", text);
  return false;
}

bool select_priv_spec(const char *text) {
  for (const spec_row &r : priv_spec_rows)
    if (strcmp(text, r.name) == 0) {
      priv_spec_class = r.value;
      return true;
    }
  quisk_error("unknown default privileged spec `%s' set by -mpriv-spec or --with-priv-spec", text);
  return false;
}

// Installed in isa_context for the ISA parser. The message is formatted here first and passed on
// through "%s", so a percent sign in the user's text is not read as a format; text beyond 511
// characters is cut.
void isa_error_reporter(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  quisk_error("%s", text);
}

// Has to follow each edit of isa_subsets: it drops the answers cached by isa_allows_class and
// replaces the string made from the old list. file_isa_string is left alone and keeps the ISA that
// riscv_select_isa last parsed.
void rebuild_isa_string() {
  ++isa_generation;
  free(isa_subsets->arch_string);
  isa_subsets->arch_string = riscv_build_arch_string(isa_xlen, isa_subsets);
}

// The compression a code section recorded before it is turned off.
void note_compression_off() {
  // opt_rvc must still hold its old value here, so callers clear it only after this call;
  // otherwise the section would not be marked.
  if (insn_seen && current_section != nullptr && section_is_code_p(current_section) && opt_rvc)
    riscv_segment_data(current_section)->ends_halfword = true;
}

void set_architecture() {
  unsigned long machine = isa_xlen == 64 ? vexa_mach_riscv64 : vexa_mach_riscv32;
  if (!output_object->target->set_arch_mach(output_object, vexa_arch_riscv, machine))
    quisk_warning("could not set architecture and machine");
}

// One .option push. The entry owns the list that was in force at the push, while the statements
// after it work on a copy.
struct option_stack_entry {
  option_stack_entry *next;
  int pic, rvc, relax, arch_attribute, csr_check;
  riscv_isa_subsets *subsets;
};
option_stack_entry *option_stack;

void release_subsets(riscv_isa_subsets *list) {
  if (list == nullptr) return;
  riscv_free_subset_list(list);
  free(list);
}

void s_riscv_option(int) {
  char *start = line_scan_cursor;
  char *end = find_statement_end(start, false);
  // Blanks at the end do not belong to the operand.
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // The operand is ended in place inside the line buffer. The saved character goes back after the
  // comparisons and before expect_line_end looks at the rest of the line, so a branch added here
  // must not return early.
  char saved = *end;
  *end = '\0';
  const char *name = start;
  if (strcmp(name, "rvc") == 0) {
    riscv_edit_subsets(&isa_context, "+c");
    rebuild_isa_string();
    header_flags |= EF_RISCV_RVC;
    opt_rvc = 1;
  } else if (strcmp(name, "norvc") == 0) {
    riscv_edit_subsets(&isa_context, "-c");
    rebuild_isa_string();
    note_compression_off();
    opt_rvc = 0;
  } else if (strcmp(name, "pic") == 0) {
    opt_pic = 1;
  } else if (strcmp(name, "nopic") == 0) {
    opt_pic = 0;
  } else if (strcmp(name, "relax") == 0) {
    opt_relax = 1;
  } else if (strcmp(name, "norelax") == 0) {
    opt_relax = 0;
  } else if (strcmp(name, "csr-check") == 0) {
    opt_csr_check = 1;
  } else if (strcmp(name, "no-csr-check") == 0) {
    opt_csr_check = 0;
  } else if (strncmp(name, "arch,", 5) == 0) {
    const char *edit = name + 5;
    if (*edit == ' ' || *edit == '\t') ++edit;
    riscv_edit_subsets(&isa_context, edit);
    rebuild_isa_string();
    riscv_set_compressed(isa_has("c") || isa_has("zca"));
    if (isa_has("ztso")) header_flags |= EF_RISCV_TSO;
  } else if (strcmp(name, "push") == 0) {
    auto *entry = static_cast<option_stack_entry *>(checked_malloc(sizeof(option_stack_entry)));
    *entry = {option_stack, opt_pic, opt_rvc, opt_relax, opt_arch_attribute, opt_csr_check, isa_subsets};
    option_stack = entry;
    // The saved entry keeps the original list, so edits up to the matching pop touch only the
    // copy. isa_context must move along with isa_subsets, since edits and lookups go through it.
    isa_subsets = riscv_copy_subsets(isa_subsets);
    isa_context.subsets = isa_subsets;
    ++isa_generation;
  } else if (strcmp(name, "pop") == 0) {
    if (option_stack == nullptr) {
      quisk_error(".option pop with no .option push");
    } else {
      option_stack_entry *top = option_stack;
      option_stack = top->next;
      opt_pic = top->pic;
      opt_rvc = top->rvc;
      opt_relax = top->relax;
      opt_arch_attribute = top->arch_attribute;
      opt_csr_check = top->csr_check;
      // The inner copy is freed before its pointer is overwritten; the saved list then passes from
      // the entry back to isa_subsets, so freeing the entry must not free the list.
      release_subsets(isa_subsets);
      isa_subsets = top->subsets;
      isa_context.subsets = isa_subsets;
      ++isa_generation;
      free(top);
    }
  } else {
    quisk_warning("unrecognized .option directive: %s", name);
  }
  *end = saved;
  line_scan_cursor = end;
  expect_line_end();
}

void s_riscv_attribute(int) {
  int tag = obj_elf_vendor_attribute(ELF_OBJ_ATTR_PROC);
  if (tag == 0) return;
  attribute_seen = true;
  switch (tag) {
    case 5: {
      if (insn_seen) quisk_fatal_error("architecture elf attributes must set before any instructions");
      int32_t old_xlen = isa_xlen;
      const elf_obj_attr *attr = vexa_elf_attr_lookup(output_object, ELF_OBJ_ATTR_PROC, 5);
      riscv_select_isa(attr != nullptr ? attr->s : nullptr);
      // The parser writes isa_xlen through isa_context. If "rv32i" arrives in a 64-bit run, the
      // width goes from 64 to 32, and the object must change to the elf32 target before its
      // machine is set through that target's vector.
      if (old_xlen != isa_xlen) {
        const vexa_target_vector *target = vexa_lookup_target(riscv_output_format_name(), nullptr);
        if (target != nullptr) output_object->target = target;
        set_architecture();
      }
      break;
    }
    // Only the order is checked here; riscv_select_priv_spec_from_attributes reads the three
    // numbers back from the object as major, minor and revision.
    case 8: case 10: case 12:
      if (insn_seen) quisk_fatal_error("privileged elf attributes must set before any instructions");
      break;
    default:
      break;
  }
}

}  // namespace

const char *priv_spec_name(int priv_class) {
  for (const spec_row &r : priv_spec_rows)
    if (r.value == priv_class) return r.name;
  return "";
}

bool isa_has(const char *extension) { return isa_subsets != nullptr && riscv_find_subset(&isa_context, extension); }

// Starts at 1 because the stamps in isa_allows_class start at 0; from 0, classes not yet asked
// about would read as cached refusals.
unsigned isa_generation = 1;

bool isa_allows_class(riscv_instruction_class insn_class) {
  // Each instruction asks; the answer changes only with the extensions.
  static unsigned answered_in[INSN_CLASS_LAST + 1];
  static bool answers[INSN_CLASS_LAST + 1];
  if (insn_class < 1 || insn_class > INSN_CLASS_LAST) return riscv_insn_class_supported(&isa_context, insn_class);
  // A stamp from another generation means the list may have changed. If a class was answered in
  // generation 3 and .option rvc makes it 4, the next query computes the answer once and stamps it
  // 4.
  if (answered_in[insn_class] != isa_generation) {
    answers[insn_class] = riscv_insn_class_supported(&isa_context, insn_class);
    answered_in[insn_class] = isa_generation;
  }
  return answers[insn_class];
}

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
// The table has no closing null entry, so its length has to come from this count.
const unsigned md_long_option_count = sizeof md_long_options / sizeof md_long_options[0];

bool md_take_option(int code, const char *argument) {
  switch (code) {
    case OPTION_MARCH:
      if (strcmp(argument, "help") == 0) {
        riscv_list_extensions();
        exit(0);
      }
      march_text = argument;
      // The width is known before the string is parsed, for --dump-config.
      if (strncmp(argument, "rv32", 4) == 0) isa_xlen = 32;
      else if (strncmp(argument, "rv64", 4) == 0) isa_xlen = 64;
      return true;
    case OPTION_PIC: opt_pic = 1; return true;
    case OPTION_NO_PIC: opt_pic = 0; return true;
    // Only recorded here. Whether the ABI fits the ISA is checked in riscv_set_abi_by_arch, since
    // an architecture attribute may still change the ISA.
    case OPTION_MABI:
      for (const abi_row &r : abi_rows)
        if (strcmp(argument, r.name) == 0) {
          abi_width = r.width;
          abi_float_kind = r.float_kind;
          abi_is_rve = r.rve;
          abi_given = true;
          return true;
        }
      return false;
    case OPTION_RELAX: opt_relax = 1; return true;
    case OPTION_NO_RELAX: opt_relax = 0; return true;
    case OPTION_ARCH_ATTR: opt_arch_attribute = 1; return true;
    case OPTION_NO_ARCH_ATTR: opt_arch_attribute = 0; return true;
    case OPTION_CSR_CHECK: opt_csr_check = 1; return true;
    case OPTION_NO_CSR_CHECK: opt_csr_check = 0; return true;
    case OPTION_MISA_SPEC: return select_isa_spec(argument);
    case OPTION_MPRIV_SPEC: return select_priv_spec(argument);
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

void riscv_set_compressed(bool on) {
  if (on) header_flags |= EF_RISCV_RVC;
  else note_compression_off();
  opt_rvc = on ? 1 : 0;
}

// Serves -march and the architecture attribute alike; null asks for the default ISA. The list
// object is emptied and refilled rather than replaced, so pointers to it stay valid.
void riscv_select_isa(const char *text) {
  if (text != nullptr && *text == '\0') {
    quisk_error("the architecture string of -march and elf architecture attributes cannot be empty");
    // An empty -march leaves no ISA at all; the default one stands in so
    // that the statements can still be checked.
    if (isa_subsets != nullptr) return;
    text = nullptr;
  }
  if (isa_subsets == nullptr) isa_subsets = static_cast<riscv_isa_subsets *>(checked_calloc(1, sizeof(riscv_isa_subsets)));
  riscv_free_subset_list(isa_subsets);
  isa_context = {isa_subsets, isa_error_reporter, &isa_xlen, &isa_spec_class, 1};
  riscv_parse_arch_string(&isa_context, text);
  free(file_isa_string);
  file_isa_string = riscv_build_arch_string(isa_xlen, isa_subsets);
  rebuild_isa_string();
  riscv_set_compressed(isa_has("c") || isa_has("zca"));
  if (isa_has("ztso")) header_flags |= EF_RISCV_TSO;
}

// The ISA string is parsed after the width and specification defaults it may draw on. Only values
// still unset are replaced, so options win.
void md_options_done() {
  if (isa_xlen == 0) isa_xlen = 64;
  if (isa_spec_class == ISA_SPEC_CLASS_NONE) select_isa_spec("20191213");
  if (priv_spec_class == PRIV_SPEC_CLASS_NONE) select_priv_spec("1.11");
  riscv_select_isa(march_text);
  if (dwarf_cie_version == -1) dwarf_cie_version = 3;
}

// Without -mabi the ABI follows the ISA: q gives 3, d gives 2, and f alone still gives 0, soft
// float; the e ABI is chosen only with soft float. With -mabi the choice is kept and checked
// against the ISA. It needs the extension list, so it must run before the lists are freed.
void riscv_set_abi_by_arch() {
  if (!abi_given) {
    if (isa_has("q")) abi_float_kind = 3;
    else if (isa_has("d")) abi_float_kind = 2;
    else abi_float_kind = 0;
    abi_width = unsigned(isa_xlen);
    abi_is_rve = abi_float_kind == 0 && isa_has("e");
  } else {
    if (abi_width == 0 || isa_xlen == 0 || abi_float_kind < 0) QUISK_INTERNAL();
    if (abi_width > unsigned(isa_xlen)) quisk_error("can't have %d-bit ABI on %d-bit ISA", int(abi_width), int(isa_xlen));
    else if (abi_width < unsigned(isa_xlen))
      quisk_error("%d-bit ABI not yet supported on %d-bit ISA", int(abi_width), int(isa_xlen));
    if (isa_has("e") && !abi_is_rve) quisk_error("only ilp32e/lp64e ABI are supported for e extension");
    if (abi_float_kind == 1 && !isa_has("f")) quisk_error("ilp32f/lp64f ABI can't be used when f extension isn't supported");
    else if (abi_float_kind == 2 && !isa_has("d"))
      quisk_error("ilp32d/lp64d ABI can't be used when d extension isn't supported");
    else if (abi_float_kind == 3 && !isa_has("q"))
      quisk_error("ilp32q/lp64q ABI can't be used when q extension isn't supported");
  }
  // The field is cleared first so that a second call cannot mix two kinds. Kind 2 gives 2 << 1 = 4
  // and kind 3 gives 6, both within the mask 0x6.
  header_flags = (header_flags & ~EF_RISCV_FLOAT_ABI) | (uint32_t(abi_float_kind) << 1);
  if (abi_is_rve) header_flags |= EF_RISCV_RVE;
}

bool riscv_select_priv_spec_from_attributes() {
  unsigned major = unsigned(vexa_elf_attr_int_value(output_object, ELF_OBJ_ATTR_PROC, 8));
  unsigned minor = unsigned(vexa_elf_attr_int_value(output_object, ELF_OBJ_ATTR_PROC, 10));
  unsigned revision = unsigned(vexa_elf_attr_int_value(output_object, ELF_OBJ_ATTR_PROC, 12));
  // Three zeros mean that no version was given, which leaves priv_spec_class as the options set it
  // and counts as success.
  if (major == 0 && minor == 0 && revision == 0) return true;
  riscv_priv_spec_class found = riscv_priv_spec_class(PRIV_SPEC_CLASS_NONE);
  riscv_priv_spec_class_from_version(major, minor, revision, &found);
  if (found == PRIV_SPEC_CLASS_NONE) {
    quisk_error("unknown default privileged spec `%d.%d.%d' set by privileged elf attributes", int(major), int(minor),
                int(revision));
    return false;
  }
  priv_spec_class = found;
  return true;
}

const char *riscv_output_format_name() {
  if (target_is_big_endian) return isa_xlen == 32 ? "elf32-bigriscv" : "elf64-bigriscv";
  return isa_xlen == 32 ? "elf32-littleriscv" : "elf64-littleriscv";
}

void md_target_init() {
  set_architecture();
  riscv_tables_init();
  pcrel_hi_table_init();
  // The alignment is a power of two: 1 gives 2 bytes, enough for compressed instructions, and 2
  // gives 4 bytes.
  section_raise_alignment(text_section, opt_rvc ? 1 : 2);
}

// The third field is the argument passed to the handler: a size in bytes for s_cons and s_dtprel,
// the signedness for s_riscv_leb128, the type letter for s_float_data.
void riscv_pseudo_table_add() {
  static const pseudo_opS table[] = {
      {"option", s_riscv_option, 0},
      {"half", s_cons, 2},
      {"word", s_cons, 4},
      {"dword", s_cons, 8},
      {"dtprelword", s_dtprel, 4},
      {"dtpreldword", s_dtprel, 8},
      {"uleb128", s_riscv_leb128, 0},
      {"sleb128", s_riscv_leb128, 1},
      {"insn", s_riscv_insn, 0},
      {"attribute", s_riscv_attribute, 0},
      {"variant_cc", s_variant_cc, 0},
      {"float16", s_float_data, 'h'},
      {nullptr, nullptr, 0},
  };
  pseudo_table_add(table);
}

const char *md_float_literal(int type_letter, char *buffer, int *size_out) {
  return ieee_float_to_chars(type_letter, buffer, size_out, target_is_big_endian);
}

// For data, which follows the target's byte order: 0x1234 in two bytes is stored as 12 34 on
// big-endian and 34 12 on little-endian. Fix-ups patch instruction words through or_insn instead,
// which stays little-endian.
void md_store_number(char *buffer, valueT value, int size) {
  if (target_is_big_endian) number_to_chars_bigendian(buffer, value, size);
  else number_to_chars_littleendian(buffer, value, size);
}

void riscv_elf_last_header_fixup() {
  // Has to come first, as it reads the extension list that the next lines free.
  riscv_set_abi_by_arch();
  release_subsets(isa_subsets);
  isa_subsets = nullptr;
  isa_context.subsets = nullptr;
  ++isa_generation;
  // Each .option push left without a pop still owns a list.
  while (option_stack != nullptr) {
    option_stack_entry *next = option_stack->next;
    release_subsets(option_stack->subsets);
    free(option_stack);
    option_stack = next;
  }
  elf_data_of(output_object)->ehdr.e_flags |= header_flags;
}
