// The RISC-V ELF header flag and attribute merge: each input added to a
// RISC-V output brings its float ABI, RVE, RVC and TSO flags and its
// ".riscv.attributes" (stack alignment, ISA string, unaligned access,
// privileged-spec version) into the output's.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_write.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relax.h"
#include "vexa/riscv/isa.h"

namespace {

// Decides whether a RISC-V input may join the output and folds its properties into the output's.
// vexa_riscv_merge_private_data drives it: it checks the target, merges the attributes, then
// compares or combines the ELF header flags. The attribute merge walks the known tags, and its ISA
// string step parses both strings into lists, joins them at the greater versions and builds a new
// string. The first input to contribute attributes or flags has them taken as they are, and later
// ones are checked against that result. Two function-level statics remember the last ISA merge and
// the last privileged-spec lookup.
enum : uint64_t {
  EF_RISCV_RVC = 0x1,
  EF_RISCV_FLOAT_ABI = 0x6,
  EF_RISCV_RVE = 0x8,
  EF_RISCV_TSO = 0x10,
};

// By the float-ABI bits of e_flags.
const char *const float_abi_names[] = {"soft-float", "", "single-float", "", "double-float", "", "quad-float"};

// These number the slots of the processor attribute arrays. The arch slot is read through its
// string member, the others here through their integer member.
enum : unsigned {
  Tag_RISCV_stack_align = 4,
  Tag_RISCV_arch = 5,
  Tag_RISCV_unaligned_access = 6,
  Tag_RISCV_priv_spec = 8,
  Tag_RISCV_priv_spec_minor = 10,
  Tag_RISCV_priv_spec_revision = 12,
};

// The format data is tested for null before elf_data_of is read, and only the target id bits of
// the file's flags are compared.
bool is_riscv_elf(const vexa *abfd) {
  return abfd != nullptr && vexa_is_elf(abfd) && abfd->format_data != nullptr &&
         (elf_data_of(abfd)->bits & ELF_FILE_TARGET_ID_MASK) == (riscv_elf_target_id & ELF_FILE_TARGET_ID_MASK);
}

// The output's ISA string as parsed lists; freed together.
struct subset_lists {
  riscv_isa_subsets input{};
  riscv_isa_subsets output{};
  riscv_isa_subsets merged{};
  // Runs on every return from merge_arch_strings, so its error paths need no cleanup of their own.
  ~subset_lists() {
    riscv_free_subset_list(&input);
    riscv_free_subset_list(&output);
    riscv_free_subset_list(&merged);
  }
};

// Messages the ISA parser gave, so that a merge that warned is not kept.
unsigned parser_messages = 0;

// Handed to the ISA parser as its message callback. merged_arch_string compares the counter before
// and after a merge to learn whether anything was reported.
void count_and_emit(const char *format, ...) {
  ++parser_messages;
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
}

// The parser fills the list and writes the string's register width through xlen.
bool parse(riscv_isa_subsets *list, const char *arch, int32_t *xlen) {
  riscv_parse_context context{list, count_and_emit, xlen, nullptr, 1};
  return riscv_parse_arch_string(&context, arch);
}

bool newer(const riscv_isa_entry *a, const riscv_isa_entry *b) {
  return a->major_version > b->major_version ||
         (a->major_version == b->major_version && a->minor_version > b->minor_version);
}

// Adds `in` and/or `out` (one may be null) once, at the greater version;
// the output's entry takes that version too.
void add_merged(riscv_isa_subsets *merged, riscv_isa_entry *in, riscv_isa_entry *out) {
  // The output's entry wins ties. If the input has a at 2.1 and the output a at 2.0, the output's
  // entry is raised to 2.1 and a 2.1 goes into the merged list. At least one argument must be
  // non-null, which the callers ensure.
  const riscv_isa_entry *winner = out != nullptr ? out : in;
  if (in != nullptr && out != nullptr && newer(in, out)) {
    out->major_version = in->major_version;
    out->minor_version = in->minor_version;
    winner = in;
  }
  riscv_insert_subset(merged, winner->name, winner->major_version, winner->minor_version);
}

// A lone "s" or "x" is counted here too, because the single-letter loop of the merge does not look
// for those letters.
bool is_multi_letter(const riscv_isa_entry *e) {
  return strlen(e->name) > 1 || strcmp(e->name, "s") == 0 || strcmp(e->name, "x") == 0;
}

bool valid_base(vexa *input, const char *arch, const riscv_isa_entry *base) {
  // An empty list has no base entry; the empty name then fails both comparisons and reaches the
  // message without a null pointer.
  const char *name = base != nullptr ? base->name : "";
  if (strcasecmp(name, "e") == 0 || strcasecmp(name, "i") == 0) return true;
  _vexa_emit_error_message("error: %pB: corrupted ISA string '%s'.  First letter should be 'i' or 'e' but got '%s'",
                           input, arch, name);
  return false;
}

// The merged ISA string (heap, the caller frees), or null after its message.
char *merge_arch_strings(vexa *input, const char *in_arch, const char *out_arch) {
  subset_lists lists;
  int32_t in_xlen = 0, out_xlen = 0;
  if (!parse(&lists.input, in_arch, &in_xlen) || !parse(&lists.output, out_arch, &out_xlen)) return nullptr;
  // Both widths come from the strings themselves, so an rv32 input is refused against an rv64
  // output before any extension is looked at.
  if (in_xlen != out_xlen) {
    _vexa_emit_error_message("error: %pB: ISA string of input (%s) doesn't match output (%s)", input, in_arch,
                             out_arch);
    return nullptr;
  }
  riscv_isa_entry *in_base = lists.input.head, *out_base = lists.output.head;
  if (!valid_base(input, in_arch, in_base) || !valid_base(input, out_arch, out_base)) return nullptr;
  // The base must be the same on both sides: "i" and "e" do not merge, though case is ignored.
  if (strcasecmp(in_base->name, out_base->name) != 0) {
    _vexa_emit_error_message("error: %pB: mis-matched ISA string to merge '%s' and '%s'", input, in_base->name,
                             out_base->name);
    return nullptr;
  }
  // The base goes in first, so the loops below start from the entries after it.
  add_merged(&lists.merged, in_base, out_base);

  // Takes the union of the single-letter extensions. With m and c in the input and m and a in the
  // output, it adds m, a and c, m once at the greater version.
  for (const char *letter = "mafdqlcbjtpvnh"; *letter != '\0'; ++letter) {
    const char name[2] = {*letter, '\0'};
    riscv_isa_entry *in = _vexa_riscv_lookup_subset(&lists.input, name);
    riscv_isa_entry *out = _vexa_riscv_lookup_subset(&lists.output, name);
    if (in != nullptr || out != nullptr) add_merged(&lists.merged, in, out);
  }

  // This pass covers each multi-letter entry of the input, matched or not. The next one adds just
  // those the input lacks, so an extension on both sides is not added twice.
  for (riscv_isa_entry *in = in_base->next; in != nullptr; in = in->next)
    if (is_multi_letter(in)) add_merged(&lists.merged, in, _vexa_riscv_lookup_subset(&lists.output, in->name));
  for (riscv_isa_entry *out = out_base->next; out != nullptr; out = out->next)
    if (is_multi_letter(out) && _vexa_riscv_lookup_subset(&lists.input, out->name) == nullptr)
      add_merged(&lists.merged, nullptr, out);

  // The strings agree with each other by now; this checks them against the input's ELF class. An
  // rv32 string in an ELFCLASS64 file is refused here.
  const int32_t xlen = elf_class_ops_of(input)->elf_class == ELFCLASS64 ? 64 : 32;
  if (in_xlen != xlen) {
    _vexa_emit_error_message("error: %pB: unsupported XLEN (%u), you might be using wrong emulation", input,
                             unsigned(in_xlen));
    return nullptr;
  }
  return riscv_build_arch_string(xlen, &lists.merged);
}

// The merge depends on the two strings and the input's class alone, and
// most inputs of a link carry the string the output already has: the last
// merge that succeeded is kept, and a repeat of it is answered without
// parsing. Null after the messages of a failed merge.
const char *merged_arch_string(vexa *input, const char *in_arch, const char *out_arch) {
  struct last_merge {
    std::string in, out, merged;
    // No input has class -1, so an empty or dropped record cannot match.
    int elf_class = -1;
  };
  static last_merge last;
  int elf_class = elf_class_ops_of(input)->elf_class;
  // The result points into the static record and lasts until a later merge replaces it; the caller
  // has to copy what it wants to keep.
  if (last.elf_class == elf_class && last.in == in_arch && last.out == out_arch) return last.merged.c_str();
  unsigned messages_before = parser_messages;
  char *merged = merge_arch_strings(input, in_arch, out_arch);
  // A failed merge leaves the record alone, so the last good answer can still be reused.
  if (merged == nullptr) return nullptr;
  if (parser_messages != messages_before) {
    // Kept for this call only: a repeat must warn again.
    last.elf_class = -1;
    // The text is still stored in the record, since the returned pointer must outlive the heap
    // string freed next.
    last.merged = merged;
    free(merged);
    return last.merged.c_str();
  }
  last.in = in_arch;
  last.out = out_arch;
  last.merged = merged;
  last.elf_class = elf_class;
  free(merged);
  return last.merged.c_str();
}

// Maps the three version attributes to one spec class, which can be compared as a single value.
riscv_priv_spec_class priv_spec_class(const elf_obj_attr *attrs) {
  // The class is a function of the version alone, and every input of a
  // link names the same few: the last answer is kept.
  struct last_class {
    unsigned version[3];
    riscv_priv_spec_class klass;
    bool known = false;
  };
  static last_class last;
  const unsigned version[3] = {attrs[Tag_RISCV_priv_spec].i, attrs[Tag_RISCV_priv_spec_minor].i,
                               attrs[Tag_RISCV_priv_spec_revision].i};
  if (last.known && memcmp(last.version, version, sizeof version) == 0) return last.klass;
  // The lookup's return value is not used, so NONE stands whenever the call sets no class.
  riscv_priv_spec_class klass = PRIV_SPEC_CLASS_NONE;
  riscv_priv_spec_class_from_version(version[0], version[1], version[2], &klass);
  memcpy(last.version, version, sizeof version);
  last.klass = klass;
  last.known = true;
  return klass;
}

void merge_priv_spec(const elf_obj_attr *in, elf_obj_attr *out) {
  riscv_priv_spec_class in_class = priv_spec_class(in), out_class = priv_spec_class(out);
  // Major, minor and revision form one version and are copied together; mixing parts of two inputs
  // would name a version that neither has.
  auto copy = [&] {
    for (unsigned tag : {Tag_RISCV_priv_spec, Tag_RISCV_priv_spec_minor, Tag_RISCV_priv_spec_revision})
      out[tag].i = in[tag].i;
  };
  // An output with no recognised version takes whatever the input has.
  if (out_class == PRIV_SPEC_CLASS_NONE) {
    copy();
    return;
  }
  if (in_class == PRIV_SPEC_CLASS_NONE || in_class == out_class) return;
  // This is a warning only. The merge goes on, and the version with the greater class is kept.
  if (in_class == PRIV_SPEC_CLASS_1P9P1 || out_class == PRIV_SPEC_CLASS_1P9P1)
    _vexa_emit_error_message("warning: privileged spec version 1.9.1 can not be linked with other spec versions");
  // Relies on the class values being ordered so that a later spec has a greater one.
  if (in_class > out_class) copy();
}

// One section must have all three flags at once; a code section without contents does not count,
// and an input with no sections gives false.
bool has_loaded_code(vexa *input) {
  const flagword wanted = VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS;
  for (const asection *s = input->sections; s != nullptr; s = s->next)
    if ((s->flags & wanted) == wanted) return true;
  return false;
}

}  // namespace

bool vexa_riscv_merge_object_attributes(vexa *input, vexa_link_info *info) {
  vexa *output = info->output;
  // Inputs that the linker made, or that have no attribute section, place no demands on the
  // output.
  if ((input->flags & VEXA_MADE_BY_LINKER) != 0 || vexa_find_section(input, ".riscv.attributes") == nullptr)
    return true;
  const elf_obj_attr *in = vexa_elf_known_attributes(input, ELF_OBJ_ATTR_PROC);
  elf_obj_attr *out = _vexa_elf_known_attributes_to_write(output, ELF_OBJ_ATTR_PROC);
  if (out == nullptr) return false;
  // Slot 0 of the output's processor attributes marks them initialised.
  if (out[0].i == 0) {
    // The first input's attributes are copied whole, without parsing or checks; comparison starts
    // with the next input.
    _vexa_elf_copy_obj_attributes(input, output);
    out[0].i = 1;
    return true;
  }
  // A mismatch clears this but does not end the loop, so one pass can report several conflicts.
  bool result = true;
  // Starts at 2 because slot 0 is the initialised mark and tag 1 marks file scope in ELF
  // attributes, not a value to merge.
  for (unsigned tag = 2; tag < ELF_OBJ_ATTR_KNOWN_TAGS; ++tag) {
    switch (tag) {
      case Tag_RISCV_stack_align:
        // Zero means not stated. Input 16 with output 0 gives 16, input 0 with output 16 leaves
        // 16, and 8 against 16 is an error.
        if (out[tag].i == 0) {
          out[tag].i = in[tag].i;
        } else if (in[tag].i != 0 && in[tag].i != out[tag].i) {
          _vexa_emit_error_message("error: %pB use %u-byte stack aligned but the output use %u-byte stack aligned",
                                   input, in[tag].i, out[tag].i);
          result = false;
        }
        break;
      case Tag_RISCV_arch:
        if (out[tag].s == nullptr) {
          out[tag].s = in[tag].s != nullptr ? _vexa_attr_copy_string_bounded(output, in[tag].s) : nullptr;
        } else if (in[tag].s != nullptr) {
          // The returned string belongs to the merge record, so a changed result is copied into
          // the output's own memory below.
          const char *merged = merged_arch_string(input, in[tag].s, out[tag].s);
          // Most merges give back the string the output has.
          if (merged == nullptr || strcmp(merged, out[tag].s) != 0)
            out[tag].s = _vexa_attr_copy_string_bounded(output, merged != nullptr ? merged : "");
          if (merged == nullptr) result = false;
        }
        break;
      case Tag_RISCV_unaligned_access:
        // One input that uses unaligned access is enough to mark the whole output.
        out[tag].i |= in[tag].i;
        break;
      case Tag_RISCV_priv_spec:
        merge_priv_spec(in, out);
        break;
      // Nothing to do here: merge_priv_spec has already handled these two along with the major
      // version.
      case Tag_RISCV_priv_spec_minor:
      case Tag_RISCV_priv_spec_revision:
        break;
      default:
        // Nothing to merge when neither side has a value.
        if (in[tag].i != 0 || in[tag].s != nullptr || out[tag].i != 0 || out[tag].s != nullptr)
          result &= vexa_elf_merge_unknown_low_attr(input, output, tag);
        break;
    }
    // A value that only the input had also needs its type, which an unset output slot lacks.
    if (out[tag].type == 0) out[tag].type = in[tag].type;
  }
  if (!vexa_elf_merge_input_attributes(input, info)) return false;
  // The list of unknown attributes is merged only if no known tag conflicted.
  return result && vexa_elf_merge_unknown_attr_list(input, output);
}

bool vexa_riscv_merge_private_data(vexa *input, vexa_link_info *info) {
  vexa *output = info->output;
  // A file that is not RISC-V ELF has nothing to merge here, so this counts as success, not as an
  // error.
  if (!is_riscv_elf(input) || !is_riscv_elf(output)) return true;
  if (strcmp(input->target->name, output->target->name) != 0) {
    _vexa_emit_error_message(
        "%pB: ABI is incompatible with that of the selected emulation:\n  target emulation `%s' does not match `%s'",
        input, input->target->name, output->target->name);
    return false;
  }
  if (!vexa_elf_merge_input_attributes(input, info) || !vexa_riscv_merge_object_attributes(input, info)) return false;
  // An input with data alone sets no ABI demands. It returns before the flags are read, so it
  // cannot become the one that sets the output's flags either. Dynamic objects are checked
  // regardless.
  if ((input->flags & DYNAMIC) == 0 && !has_loaded_code(input)) return true;

  uint64_t in_flags = elf_data_of(input)->ehdr.e_flags;
  // A reference, so the assignments below write straight into the output's header.
  uint64_t &out_flags = elf_data_of(output)->ehdr.e_flags;
  elf_output_block *block = elf_output_of(output);
  // The first input to get this far gives the output all its flags; flags_set makes later ones go
  // through the checks.
  if (block != nullptr && !block->flags_set) {
    out_flags = in_flags;
    block->flags_set = true;
    return true;
  }
  // The field is masked but not shifted, so its values are 0, 2, 4 and 6 and index the name table
  // directly, whose odd slots are fillers. Input 4 with output 0 reports double-float against
  // soft-float.
  if ((in_flags & EF_RISCV_FLOAT_ABI) != (out_flags & EF_RISCV_FLOAT_ABI)) {
    _vexa_emit_error_message("%pB: can't link %s modules with %s modules", input,
                             float_abi_names[in_flags & EF_RISCV_FLOAT_ABI],
                             float_abi_names[out_flags & EF_RISCV_FLOAT_ABI]);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if ((in_flags & EF_RISCV_RVE) != (out_flags & EF_RISCV_RVE)) {
    _vexa_emit_error_message("%pB: can't link RVE with other target", input);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // These two flags accumulate, since one input that needs them makes the output need them. Output
  // flags 0x5 with input flags 0x14 give 0x15, the float ABI being 4 on both sides.
  out_flags |= in_flags & (EF_RISCV_RVC | EF_RISCV_TSO);
  return true;
}
