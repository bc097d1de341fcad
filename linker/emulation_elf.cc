// The ELF side of the emulations: option checks, the work after the inputs
// are opened and before sizing, the discard of sections linked to discarded
// ones, orphan placement and the hooks at the end of the link.
#include "linker/emulation_elf.h"
#include "linker/version_link.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linker/build_id.h"
#include "linker/emulation.h"
#include "linker/link_context.h"
#include "linker/needed_libs.h"
#include "linker/output_sections.h"
#include "linker/placement.h"
#include "linker/sizing.h"
#include "support/alloc.h"
#include "support/tempfile.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_write.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Covers the ELF flag bits reserved for the operating system (0x0ff00000) and the processor
// (0xf0000000). orphan_compatible masks a difference of flags with it, so ordinary bits such as
// SHF_WRITE do not count there.
constexpr uint64_t elf_os_and_processor_flags = 0xfff00000;

// Section-flag words the orphan rules compare.
constexpr flagword alloc_load = VEXA_SEC_ALLOC | VEXA_SEC_LOAD;

// A null name marks the row that has no fixed output section. Its statement is searched for with
// elf_output_rel_find when a relocation orphan first needs it.
struct orphan_template_row {
  const char *name;
  flagword flags;
};

// The orphan template, in row order (enum orphan_row).
constexpr orphan_template_row orphan_template[orphan_row_count] = {
    {".text", orphan_flags_text},     {".rodata", orphan_flags_rodata}, {".tdata", orphan_flags_tdata},
    {".data", orphan_flags_data},     {".bss", orphan_flags_bss},       {nullptr, orphan_flags_rel},
    {".interp", orphan_flags_interp}, {".sdata", orphan_flags_sdata},   {".comment", orphan_flags_nonalloc},
};

}  // namespace

elf_emulation_state &elf_state_of(link_context &context)
{
  // Made on first use. The context shares ownership, so the returned reference stays good only
  // while context.elf_emulation holds this object.
  if (!context.elf_emulation)
    context.elf_emulation = std::make_shared<elf_emulation_state>();
  return *context.elf_emulation;
}

namespace {

bool is_elf_file(const vexa *file) { return file != nullptr && vexa_is_elf(file); }

// A --just-symbols input: its sections are marked so when it is loaded.
bool is_just_symbols(const vexa *file)
{
  return file->sections != nullptr && file->sections->sec_info_type == VEXA_SEC_INFO_JUST_SYMS;
}

// Null when the section has no owner, the owner is not ELF, or no ELF data is attached to the
// section. Otherwise the pointer leads into the section's own data and is not a copy.
const Elf_Internal_Shdr *elf_header_of(const asection *section)
{
  if (section == nullptr || section->owner == nullptr || !is_elf_file(section->owner) ||
      section->used_by_format == nullptr)
    return nullptr;
  return &elf_section_extra_of(section)->own_header;
}

// A section without an ELF header yields 0, which is SHT_NULL, so callers can compare the result
// with SHT_REL, SHT_RELA or SHT_NOTE without a null check.
uint32_t elf_type_of(const asection *section)
{
  const Elf_Internal_Shdr *header = elf_header_of(section);
  return header ? header->sh_type : 0;
}

// Every input on the link's input list, in order.
template <class Visit>
void for_each_input(link_context &context, Visit visit)
{
  // The next pointer is read after the visit, so a visitor must leave the input's link intact. A
  // return inside a visitor skips only that input and does not end the walk.
  for (vexa *input = context.info.inputs; input != nullptr; input = input->link.next)
    visit(input);
}

// ---- after the inputs are opened ----

void open_import_library(link_context &context)
{
  const char *name = context.settings.out_implib;
  if (!name)
    return;
  // Needed libraries are still to be opened: the file is replaced (a regular
  // file removed first, as for the output) only when the library is written.
  if (!file_can_be_written(name)) {
    // Set first, because the %E in the report describes the current error.
    vexa_set_error(vexa_err_syscall_failed);
    report_message(context.messages, "%F%P: %s: can't open for writing: %E\n", name);
  }
  // Opened with the target name of the main output, so both files have the same format. The caller
  // has already made sure that info.output is set.
  context.info.implib_output = vexa_open_for_deferred_write(name, context.info.output->target->name);
  if (!context.info.implib_output)
    report_message(context.messages, "%F%P: %s: can't open for writing: %E\n", name);
}

// The build-id and package-metadata notes go into the first input that can
// hold sections; a style or text that cannot be set up is dropped.
void set_up_notes(link_context &context)
{
  emulation_option_state &options = context.emulation_options;
  if (!options.build_id_style && !options.package_metadata)
    return;
  // Both notes share this holder: the first ELF input that has sections and was not loaded for its
  // symbols only. It stays null when no input qualifies, and the tests below then drop both
  // options without calling the set-up functions.
  vexa *holder = nullptr;
  for_each_input(context, [&](vexa *input) {
    if (!holder && is_elf_file(input) && input->sections && !is_just_symbols(input))
      holder = input;
  });
  if (options.build_id_style && (!holder || !elf_setup_build_id(context, holder)))
    options.build_id_style = nullptr;
  if (options.package_metadata && (!holder || !elf_setup_package_note(context, holder))) {
    // The text is heap memory owned by the options. The pointer is cleared with the free so that
    // no later step reads or frees it again.
    free(options.package_metadata);
    options.package_metadata = nullptr;
  }
}

// The output target's property set-up: one merged ".note.gnu.property".
void merge_program_properties(link_context &context)
{
  vexa *output = context.info.output;
  if (!is_elf_file(output))
    return;
  const elf_backend_data *backend = elf_backend_of(output);
  // The hook is optional, and a backend that leaves it null gets no merging here.
  if (backend->merge_link_properties)
    backend->merge_link_properties(&context.info);
}

// Does two jobs in one pass: it excludes foreign build-id notes, then rejects executables. The
// exclusion comes before the input type is tested, so it also reaches non-ELF and symbols-only
// inputs.
void check_inputs_are_not_executables(link_context &context)
{
  // Only the output's own build-id note reaches the output.
  const elf_after_write_note &own = elf_output_of(context.info.output)->build_id;
  // The output's note is told apart by address, since its name is the same as that of the notes to
  // exclude. While after_write is unset own_note is null, and every section of that name is
  // excluded.
  const asection *own_note = own.after_write ? elf_build_id_section(context.info.output) : nullptr;
  for_each_input(context, [&](vexa *input) {
    for (asection *section = input->sections; section != nullptr; section = section->next)
      if (strcmp(section->name, ".note.gnu.build-id") == 0 && section != own_note)
        section->flags |= VEXA_SEC_EXCLUDE;
    if (!is_elf_file(input) || is_just_symbols(input))
      return;
    const elf_file_data *data = elf_data_of(input);
    unsigned type = data->ehdr.e_type;
    // ET_DYN alone proves nothing, because shared libraries and position-independent executables
    // both carry it. Only the is_pie mark separates a library that may be linked from a program
    // that may not.
    if (type == ET_EXEC || (type == ET_DYN && data->is_pie))
      report_message(context.messages, "%F%P: cannot use executable file '%pB' as input to a link\n", input);
  });
}

void make_stack_note_for_relocatable(link_context &context)
{
  // Equal settings mean that no single choice was made, so no note is added. With execstack 1 and
  // noexecstack 0 the note gets READONLY and CODE; with the values swapped it gets READONLY alone.
  const vexa_link_info &info = context.info;
  if (info.execstack == info.noexecstack || !info.inputs)
    return;
  flagword flags = VEXA_SEC_READONLY | (info.execstack ? flagword(VEXA_SEC_CODE) : 0);
  vexa_create_section_with_flags(info.inputs, ".note.GNU-stack", flags);
}

// The kind of frame information of one input: 0 none, 1 .eh_frame (DWARF),
// 2 .eh_frame_entry (compact).
int frame_kind_of(vexa *input)
{
  int kind = 0;
  for (asection *section = input->sections; section != nullptr; section = section->next) {
    // A section already sent to the absolute section is discarded and must not decide the kind of
    // the input.
    if (section->output_section && vexa_is_abs_section(section->output_section))
      continue;
    // The comparison covers the 15 characters of the prefix, so names with a suffix match too.
    // Returning at once lets compact information win over any .eh_frame in the same input.
    if (strncmp(section->name, ".eh_frame_entry", 15) == 0)
      return 2;
    // Eight bytes hold no more than the length and id fields of one entry, so a section of that
    // size or less describes no frame.
    if (strcmp(section->name, ".eh_frame") == 0 && section->size > 8)
      kind = 1;
  }
  return kind;
}

// Makes one pass over the inputs to find the common kind of frame information and the ELF input
// that will own the header section, then creates the header. The first input with frame
// information sets the kind, and a later one of the other kind is reported.
void check_frame_kinds(link_context &context)
{
  vexa_link_info &info = context.info;
  vexa *chosen = nullptr;
  bool header_wanted = false;
  int first_kind = 0;
  for_each_input(context, [&](vexa *input) {
    if (is_just_symbols(input))
      return;
    int kind = frame_kind_of(input);
    if (kind == 0)
      return;
    if (first_kind == 0) {
      first_kind = kind;
    } else if (kind != first_kind) {
      // The message should name the DWARF input. That is the current one when its kind is 1;
      // otherwise it is the earlier chosen one, if an input was chosen at all.
      report_message(context.messages,
                     "%F%P: compact frame descriptions incompatible with DWARF2 .eh_frame from %pB\n",
                     kind == 1 || !chosen ? input : chosen);
      return;
    }
    // A header is wanted for compact information, or when one was asked for. A non-ELF input can
    // raise the wish but cannot be chosen, so the wish may end without an owner and lead to the
    // warning below.
    if (!chosen && (kind == 2 || info.eh_frame_hdr_type != 0)) {
      header_wanted = true;
      if (is_elf_file(input))
        chosen = input;
    }
    if (kind == 2)
      info.eh_frame_hdr_type = 2;
  });
  // Clearing header_wanted records success. If it is still set afterwards, either no owner was
  // found, the type is not 1, or the creation failed.
  if (header_wanted && info.eh_frame_hdr_type == 1 && chosen && vexa_elf_create_eh_frame_hdr_section(&info, chosen))
    header_wanted = false;
  if (header_wanted)
    report_message(context.messages, "%P: warning: cannot create .eh_frame_hdr section, --eh-frame-hdr ignored\n");
  if (info.eh_frame_hdr_type == 2)
    report_message(context.messages, "%F%P: failed to parse EH frame entries\n");
}

// ---- before sizing ----

// Tells the ELF linker of every symbol a script statement assigns.
void note_script_assignments(link_context &context)
{
  // The statement walker passes only an untyped cookie, so the visitor cannot capture anything and
  // finds its context here. The vector serves as an explicit stack in place of recursion; it is
  // empty again after each statement and is reused for the next.
  struct walk {
    link_context *context;
    std::vector<const expr_node *> pending;
  } state{&context, {}};
  auto visit = [](void *cookie, lang_statement_union_type *statement) {
    if (statement->header.type != lang_assignment_statement_enum)
      return;
    walk &w = *static_cast<walk *>(cookie);
    w.pending.push_back(statement->assignment_statement.exp);
    while (!w.pending.empty()) {
      const expr_node *node = w.pending.back();
      w.pending.pop_back();
      // Operands are pushed without a test, so absent ones are dropped here.
      if (!node)
        continue;
      switch (node->kind) {
      case EXPR_BINARY:
        w.pending.push_back(node->binary.left);
        w.pending.push_back(node->binary.right);
        break;
      case EXPR_TERNARY:
        w.pending.push_back(node->ternary.condition);
        w.pending.push_back(node->ternary.if_true);
        w.pending.push_back(node->ternary.if_false);
        break;
      case EXPR_UNARY: w.pending.push_back(node->unary.operand); break;
      case EXPR_ASSIGN:
      case EXPR_PROVIDE:
      case EXPR_PROVIDED: {
        const char *name = node->assign.destination;
        link_context &c = *w.context;
        // "." is the location counter and not a symbol. The fourth argument is true for both
        // provide forms, which separates them from a plain assignment.
        if (strcmp(name, ".") != 0 &&
            !vexa_elf_note_script_assignment(c.info.output, &c.info, name, node->kind != EXPR_ASSIGN,
                                             node->assign.hidden))
          report_message(c.messages, "%F%P: failed to record assignment to %s: %E\n", name);
        // The source is searched as well, because an assignment can sit inside another. If a is
        // assigned the sum of an assignment to b and a constant, a is recorded first, then the sum
        // is split and b is recorded.
        w.pending.push_back(node->assign.source);
        break;
      }
      // Other node kinds are leaves for this walk: nothing below them is searched.
      default: break;
      }
    }
  };
  lang_walk_statements(context.script, visit, &state, context.script.lang.statement_list.head);
}

// "__ehdr_start" is defined at 0 in the absolute section while the dynamic
// sections are sized, so that it never becomes a dynamic symbol.
struct ehdr_start_save {
  // Null means that nothing was changed, and restore_ehdr_start then does nothing.
  vexa_link_hash_entry *entry = nullptr;
  vexa_link_symbol_kind kind = vexa_linksym_new;
  // The whole union is copied, so the value survives whichever member was in use for the saved
  // kind.
  decltype(vexa_link_hash_entry::u) value{};
};

// Returns what restore_ehdr_start needs to undo the change. The two calls must enclose the sizing
// steps, or the symbol would keep the temporary value 0.
ehdr_start_save define_ehdr_start_for_sizing(link_context &context)
{
  ehdr_start_save save;
  if (vexa_link_relocatable(&context.info))
    return save;
  vexa_link_hash_entry *entry = vexa_link_hash_lookup(context.info.hash, "__ehdr_start", false, false, true);
  if (!entry)
    return save;
  // Only a symbol without a real definition may be overridden. One that an input or the script has
  // defined takes the default branch and is left alone.
  switch (entry->kind) {
  case vexa_linksym_new:
  case vexa_linksym_undefined:
  case vexa_linksym_undefined_weak:
  case vexa_linksym_common: break;
  default: return save;
  }
  // Saved before the writes below, which overwrite the kind and the union.
  save.entry = entry;
  save.kind = entry->kind;
  save.value = entry->u;
  entry->kind = vexa_linksym_defined;
  entry->u.def.section = vexa_abs_section_ptr;
  entry->u.def.value = 0;
  return save;
}

void restore_ehdr_start(const ehdr_start_save &save)
{
  if (!save.entry)
    return;
  save.entry->kind = save.kind;
  save.entry->u = save.value;
}

// Appends the audit entries of the ELF inputs to the list at *depaudit. It is passed by address
// because appending may replace the string, and the caller frees whatever it finds there
// afterwards.
void collect_dependency_audits(link_context &context, char **depaudit)
{
  for_each_input(context, [&](vexa *input) {
    if (!is_elf_file(input))
      return;
    const char *audit = elf_data_of(input)->dt_audit;
    if (!audit || !*audit)
      return;
    // Splits at colons and skips empty elements. For "a.so::b.so" the lengths found are 4, 0 and
    // 4, so a.so and b.so are appended. The last element has no colon, and strlen gives its
    // length.
    for (const char *start = audit; *start;) {
      const char *end = strchr(start, ':');
      size_t length = end ? size_t(end - start) : strlen(start);
      if (length != 0) {
        // The element is copied to get a terminated string, since the audit text itself is not cut
        // up.
        std::string element(start, length);
        elf_append_to_list(depaudit, element.c_str());
      }
      start += length;
      if (*start == ':')
        ++start;
    }
  });
}

// Reports each .gnu.warning section's text once and empties the section.
void report_warning_sections(link_context &context)
{
  // Walks the script's file chain and not info.inputs, because the input_just_syms flag is kept on
  // the input statement. The cast is needed as the next pointer has a different type from the
  // union.
  for (lang_statement_union_type *statement = context.script.lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next)) {
    lang_input_statement_type &entry = statement->input_statement;
    vexa *input = entry.the_vexa;
    if (!input || (entry.flags & input_just_syms))
      continue;
    asection *section = vexa_find_section(input, ".gnu.warning");
    if (!section)
      continue;
    vexa_size_type size = section->size;
    // The reader refuses a size the file cannot hold before allocating.
    vexa_byte *contents = nullptr;
    if (!vexa_malloc_and_get_section(input, section, &contents))
      report_message(context.messages, "%F%P: %pB: can't read contents of section .gnu.warning: %E\n", input);
    // Built from the size, as the section need not end with a null byte; c_str supplies the
    // terminator. Missing contents give an empty text.
    std::string text(reinterpret_cast<const char *>(contents), contents ? size : 0);
    free(contents);
    if (context.info.callbacks && context.info.callbacks->report_symbol_warning)
      context.info.callbacks->report_symbol_warning(&context.info, text.c_str(), nullptr, input, nullptr, 0);
    // Takes the text out of the output section's raw size. For a raw size of 0x40 and a text of
    // 0x18 bytes, 0x28 remain. The test keeps the unsigned subtraction from wrapping.
    if (section->output_section && section->output_section->rawsize >= size)
      section->output_section->rawsize -= size;
    // With no size and the exclude flag the text takes no room in the output, which is why this
    // function runs before the default allocation step.
    section->size = 0;
    section->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  }
}

// ---- before orphans ----

asection *linked_to_of(const asection *section)
{
  // A section without ELF data ends the chain.
  return section->used_by_format ? elf_section_extra_of(section)->linked_to : nullptr;
}

// Whether a section along the SHF_LINK_ORDER chain from `start` is
// discarded. The marks end a chain that loops; only the marks set here are
// cleared again (`marked` is scratch space).
bool section_linked_to_discarded(asection *start, std::vector<asection *> &marked)
{
  marked.clear();
  bool discarded = false;
  // The start itself is not tested, only what it links to. For a loop A, B, C, A begun at A, the
  // walk marks B, C and A, meets the marked B and ends with false. A mark set elsewhere also ends
  // the walk, and it stays set because it is not in the list.
  for (asection *section = linked_to_of(start); section && !section->linker_mark; section = linked_to_of(section)) {
    if (elf_section_discarded(section)) {
      discarded = true;
      break;
    }
    section->linker_mark = 1;
    marked.push_back(section);
  }
  // Reached after the break as well, so both outcomes leave the marks as they were found.
  for (asection *section : marked)
    section->linker_mark = 0;
  return discarded;
}

// ---- orphans ----

bool is_relocation_section(const asection *section, const char *name, bool elf_input)
{
  // For an ELF input the section type decides and the name is ignored. Only other formats fall
  // back on the ".rel" prefix, which also covers ".rela".
  if (elf_input) {
    uint32_t type = elf_type_of(section);
    return type == SHT_RELA || type == SHT_REL;
  }
  return strncmp(name, ".rel", 4) == 0;
}

// Uses the same split as is_relocation_section: the type for ELF inputs, the name prefix for the
// rest.
bool is_note_section(const asection *section, const char *name, bool elf_input)
{
  return elf_input ? elf_type_of(section) == SHT_NOTE : strncmp(name, ".note", 5) == 0;
}

// Whether an orphan may join an existing output section of its name.
bool orphan_compatible(link_context &context, asection *input_section, asection *output_section)
{
  const Elf_Internal_Shdr *in = elf_header_of(input_section);
  const Elf_Internal_Shdr *out = output_section->used_by_format ? &elf_section_extra_of(output_section)->own_header
                                                                : nullptr;
  // Without two ELF headers there is nothing to compare, so the flags tested by the caller are
  // enough.
  if (!in || !out)
    return true;
  if (in->sh_info != out->sh_info)
    return false;
  if (vexa_link_relocatable(&context.info)) {
    // A relocatable output keeps section groups, so an output section that belongs to a group must
    // not take in an orphan from outside.
    if (elf_section_extra_of(output_section)->next_in_group)
      return false;
    // The exclusive or leaves the bits that differ. Flags 0x80000002 and 0x2 differ by 0x80000000,
    // which lies in the mask, so these two sections stay apart.
    if (((in->sh_flags ^ out->sh_flags) & elf_os_and_processor_flags) != 0)
      return false;
    if ((in->sh_flags & out->sh_flags & SHF_LINK_ORDER) != 0) {
      // The output section links to another output section, while the input links to an input
      // section. The input's link is therefore mapped to its output section before the comparison.
      // Two missing links count as equal.
      asection *in_link = elf_section_extra_of(input_section)->linked_to;
      asection *out_link = elf_section_extra_of(output_section)->linked_to;
      if ((in_link ? in_link->output_section : nullptr) != out_link)
        return false;
    }
  }
  return vexa_elf_match_section_types(input_section->owner, input_section, context.info.output, output_section);
}

// Adapts vexa_elf_match_section_types to the callback form used by
// lang_find_output_section_by_flags, which puts the output pair first and passes const sections.
bool match_by_section_type(vexa *output, const asection *output_section, vexa *input,
                           const asection *input_section)
{
  return vexa_elf_match_section_types(input, const_cast<asection *>(input_section), output,
                                      const_cast<asection *>(output_section));
}

// Returns the statement it was given, so that callers can add the section and return the result in
// one step.
lang_output_section_statement_type *add_to(link_context &context, lang_output_section_statement_type *os,
                                           asection *section)
{
  lang_add_input_section(context, &os->children, section, nullptr, nullptr, os);
  return os;
}

// The flags an orphan is placed by: its own, with READONLY kept only when
// every later input section of the name that will join it is read-only too.
// A writable orphan has nothing to drop, and needs no look at the others.
flagword orphan_placement_flags(link_context &context, asection *section)
{
  flagword flags = section->flags;
  if (vexa_link_relocatable(&context.info) || !(flags & VEXA_SEC_READONLY))
    return flags;
  // Starts after the section itself. If a read-only .foo is followed by a writable .foo that will
  // join it, READONLY is dropped and the orphan goes by the .data row instead of the .rodata row.
  for (asection *next = section; (next = lang_next_same_name_input_section(context, next)) != nullptr;) {
    // These sections will not join: they are placed already, excluded, or differ in ALLOC or LOAD,
    // which the placement by name also refuses to mix.
    if (next->output_section || (next->flags & VEXA_SEC_EXCLUDE) || ((next->flags ^ flags) & alloc_load) != 0)
      continue;
    // Shared libraries and symbols-only inputs add no contents to the output.
    if ((next->owner->flags & DYNAMIC) || is_just_symbols(next->owner))
      continue;
    if (!vexa_elf_match_section_types(next->owner, next, section->owner, section))
      continue;
    if (!(next->flags & VEXA_SEC_READONLY))
      flags &= ~flagword(VEXA_SEC_READONLY);
  }
  return flags;
}

// Either joins the section to a matching mbind output section and returns its statement, or
// returns null after changing *name, so that the caller goes on with the ordinary placement under
// the new name. The section must have an ELF header and the output must be ELF; the caller tests
// both.
lang_output_section_statement_type *place_mbind_section(link_context &context, asection *section,
                                                        const char **name)
{
  const flagword compared = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_CODE;
  uint32_t info = elf_header_of(section)->sh_info;
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os; os = os->next) {
    asection *out = os->output_section;
    if (!out || vexa_is_abs_section(out) || !out->used_by_format)
      continue;
    const Elf_Internal_Shdr &header = elf_section_extra_of(out)->own_header;
    // The match is by flags and sh_info and not by name, so sections with different sh_info values
    // stay in separate output sections.
    if ((header.sh_flags & SHF_GNU_MBIND) && ((out->flags ^ section->flags) & compared) == 0 &&
        header.sh_info == info)
      return add_to(context, os, section);
  }
  flagword flags = section->flags;
  // The order of the tests matters: a section with neither LOAD nor HAS_CONTENTS is settled before
  // its access flags are looked at. One that is loaded, read-only and has CODE reaches
  // .mbind.text; without CODE it becomes .mbind.rodata.
  if ((flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) == 0)
    *name = ".mbind.bss";
  else if (!(flags & VEXA_SEC_READONLY))
    *name = ".mbind.data";
  else if (flags & VEXA_SEC_CODE)
    *name = ".mbind.text";
  else
    *name = ".mbind.rodata";
  // Set only here, as a match above means that the output already holds an mbind section.
  elf_data_of(context.info.output)->bits |= ELF_FILE_HAS_GNU_MBIND;
  return nullptr;
}

}  // namespace

// The relocation statement after which a new relocation orphan goes.
lang_output_section_statement_type *elf_output_rel_find(link_context &context, bool dynamic, bool rela)
{
  // One pass collects candidates of falling preference, and the returns at the end pick the best:
  // an allocated relocation section, any relocation section, a read-only allocated one, any
  // allocated one, and finally the last statement seen.
  lang_output_section_statement_type *last = nullptr, *last_alloc = nullptr, *last_ro_alloc = nullptr,
                                     *last_rel = nullptr, *last_rel_alloc = nullptr;
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os; os = os->next) {
    if (os->constraint >= 0 && strncmp(os->name, ".rel", 4) == 0) {
      // The flag doubles as an offset of 0 or 1. ".rel.plt" from index 4 and ".rela.plt" from
      // index 5 both leave ".plt".
      bool os_rela = os->name[4] == 'a';
      // Dynamic relocations go before every other relocation section, and
      // nothing goes after the PLT's, whose tags would be wrong.
      if (dynamic || strcmp(os->name + 4 + os_rela, ".plt") == 0)
        break;
      // A section of the wanted kind replaces the candidate, while one of the other kind is taken
      // only when there is none yet. For a rela orphan, .rel.b followed by .rela.a ends at
      // .rela.a, and the reverse order does too.
      if (rela == os_rela || !last_rel)
        last_rel = os;
      if ((rela == os_rela || !last_rel_alloc) && os->output_section && (os->output_section->flags & VEXA_SEC_ALLOC))
        last_rel_alloc = os;
    }
    last = os;
    if (os->output_section && (os->output_section->flags & VEXA_SEC_ALLOC)) {
      last_alloc = os;
      if (os->output_section->flags & VEXA_SEC_READONLY)
        last_ro_alloc = os;
    }
  }
  // For a dynamic orphan the loop stops at the first relocation section, so both relocation
  // candidates are null and the choice falls to the sections before it.
  if (last_rel_alloc)
    return last_rel_alloc;
  if (last_rel)
    return last_rel;
  if (last_ro_alloc)
    return last_ro_alloc;
  return last_alloc ? last_alloc : last;
}

// The first test that fits decides, so the order of the tests is part of the rule. An allocated,
// loaded, read-only section without CODE passes the early tests and ends as .rodata, unless it is
// a note, small data, thread-local or a relocation section.
orphan_row elf_orphan_row_for(uint32_t flags, bool is_note, bool is_reloc, bool interp_exists, bool rodata_exists)
{
  if ((flags & (VEXA_SEC_ALLOC | VEXA_SEC_DEBUGGING)) == 0)
    return orphan_row_nonalloc;
  // What remains here without ALLOC is debugging information, which follows no template row.
  if ((flags & VEXA_SEC_ALLOC) == 0)
    return orphan_row_none;
  // Notes are kept near the front: beside .interp if the script has it, else .rodata, else .text.
  if ((flags & VEXA_SEC_LOAD) && is_note)
    return interp_exists ? orphan_row_interp : rodata_exists ? orphan_row_rodata : orphan_row_text;
  // Thread-local sections without contents must not land here; the THREAD_LOCAL bit in the mask
  // sends them on to the .tdata row.
  if ((flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_THREAD_LOCAL)) == 0)
    return orphan_row_bss;
  // Tested before READONLY, so read-only small data also stays with .sdata.
  if (flags & VEXA_SEC_SMALL_DATA)
    return orphan_row_sdata;
  if (flags & VEXA_SEC_THREAD_LOCAL)
    return orphan_row_tdata;
  if (!(flags & VEXA_SEC_READONLY))
    return orphan_row_data;
  // Only read-only relocation sections get this far; a writable one has already gone to .data.
  if ((flags & VEXA_SEC_LOAD) && is_reloc)
    return orphan_row_rel;
  if (!(flags & VEXA_SEC_CODE))
    return orphan_row_rodata;
  return orphan_row_text;
}

void elf_check_after_options(link_context &context)
{
  vexa_link_info &info = context.info;
  bool pie = info.output_type == vexa_link_output_pie;
  bool shared = info.output_type == vexa_link_output_shared;
  if (pie)
    info.flags_1 |= DF_1_PIE;
  // Without an interpreter no dynamic linker is there to resolve undefined weak symbols at run
  // time.
  if (vexa_link_executable(&info) && info.no_interpreter)
    info.dynamic_undefined_weak = 0;
  // Relative relocations in packed form are kept only for position-independent outputs. The spare
  // dynamic tags grow only if the feature is still on.
  if (!shared && !pie)
    info.enable_dt_relr = 0;
  else if (info.enable_dt_relr)
    info.spare_dynamic_tags += 3;
  emulation_after_options_default(context);
  // Brings the common page size down to the maximum or lifts the maximum to it; the value the user
  // set wins. A set common size of 0x10000 raises an unset maximum of 0x1000 to 0x10000. If
  // neither is set, the common size is lowered; if both are, the conflict is reported.
  if (info.commonpagesize > info.maxpagesize) {
    if (info.commonpagesize_is_set && info.maxpagesize_is_set)
      report_message(context.messages, "%F%P: common page size (0x%v) > maximum page size (0x%v)\n",
                     static_cast<vexa_vma>(info.commonpagesize), static_cast<vexa_vma>(info.maxpagesize));
    else if (info.commonpagesize_is_set)
      info.maxpagesize = info.commonpagesize;
    else
      info.commonpagesize = info.maxpagesize;
  }
}

void elf_after_inputs_opened(link_context &context, const elf_emulation_params &params)
{
  emulation_after_inputs_default(context);
  // The steps below use ELF link data and the output, so other links get only the default work.
  if (!elf_link_table_of(&context.info) || !context.info.output)
    return;
  open_import_library(context);
  // Must come before check_inputs_are_not_executables, which needs to know the output's own
  // build-id note to spare it from exclusion.
  set_up_notes(context);
  merge_program_properties(context);
  check_inputs_are_not_executables(context);
  // A relocatable link stops here: frame headers and needed libraries matter only to a final link.
  if (vexa_link_relocatable(&context.info)) {
    make_stack_note_for_relocatable(context);
    return;
  }
  if (!context.info.traditional_format)
    check_frame_kinds(context);
  elf_handle_needed_libs(context, params);
}

// Prepares the symbols first, then sizes the dynamic sections, fills in the interpreter, empties
// the warning sections, runs the default allocation step and sizes the dynamic symbol tables last.
// __ehdr_start keeps its temporary definition through all of this.
void elf_prepare_dynamic_sections(link_context &context, const char *audit, const char *depaudit,
                                  const char *default_interpreter)
{
  vexa_link_info &info = context.info;
  vexa *output = info.output;
  ehdr_start_save ehdr_start;
  if (elf_link_table_of(&info)) {
    vexa_elf_find_tls_sections(output, &info);
    ehdr_start = define_ehdr_start_for_sizing(context);
    note_script_assignments(context);
  }
  // Version information that is already present is kept.
  if (!info.version_info)
    info.version_info = link_version_nodes(context.script, output);
  // The command-line setting wins over the environment. Null means that neither gives a run path.
  const char *run_path = context.settings.rpath ? context.settings.rpath : getenv("TARNEL_RUN_PATH");
  // A private heap copy, since collect_dependency_audits appends to it and it is freed at the end.
  // It may remain null.
  char *dependency_audit = depaudit ? checked_strdup(depaudit) : nullptr;
  collect_dependency_audits(context, &dependency_audit);
  asection *interpreter = nullptr;
  if (elf_link_table_of(&info))
    vexa_elf_strip_eh_frame_hdr(&info);
  if (!vexa_elf_prepare_dynamic_sections(output, context.settings.soname, run_path, context.settings.filter_shlib,
                                         audit, dependency_audit,
                                         const_cast<const char *const *>(context.settings.auxiliary_filters), &info,
                                         &interpreter))
    report_message(context.messages, "%F%P: failed to set dynamic section sizes: %E\n");
  if (interpreter) {
    const char *name = context.settings.interpreter ? context.settings.interpreter : default_interpreter;
    if (name) {
      // The count includes the terminating null byte, which belongs to the section: "/lib/ld.so"
      // has 10 characters and gives 11 bytes.
      size_t size = strlen(name) + 1;
      // Taken from the output's pool because the section keeps the pointer after this function
      // returns. It must not be freed here.
      auto *contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, size));
      if (!contents)
        report_message(context.messages, "%F%P: failed to set dynamic section sizes: %E\n");
      memcpy(contents, name, size);
      interpreter->contents = contents;
      interpreter->size = size;
    }
  }
  report_warning_sections(context);
  emulation_before_allocation_default(context);
  if (!vexa_elf_size_dynsym_hash_dynstr(output, &info))
    report_message(context.messages, "%F%P: failed to set dynamic section sizes: %E\n");
  // Must follow the sizing of the dynamic symbols, which would otherwise see the symbol as
  // undefined again.
  restore_ehdr_start(ehdr_start);
  free(dependency_audit);
}

void elf_on_before_orphans(link_context &context)
{
  std::vector<asection *> marked;
  for_each_input(context, [&](vexa *input) {
    if (!is_elf_file(input) || !input->sections || is_just_symbols(input))
      return;
    for (asection *section = input->sections; section; section = section->next) {
      // The whole chain is walked for each section, so the result does not depend on list order.
      // If A links to B, B to C, and C is discarded, A is caught even before B has been handled.
      if (section_linked_to_discarded(section, marked)) {
        // The absolute section as output stands for a discard. Set before orphan placement, it
        // keeps the section from being treated as one without a home.
        section->output_section = vexa_abs_section_ptr;
        section->flags |= VEXA_SEC_EXCLUDE;
      }
    }
  });
}

void elf_choose_output_arch(link_context &context)
{
  emulation_set_output_arch_default(context);
  vexa *output = context.info.output;
  // Stores a pointer into the context, so the context must outlive any use of link_info through
  // the output.
  if (output && is_elf_file(output) && elf_data_of(output) && elf_output_of(output))
    elf_output_of(output)->link_info = &context.info;
}

void elf_on_link_done(link_context &context)
{
  // The rows cache pointers to output section statements. Clearing the flag makes the next orphan
  // look them up again. The state is tested directly, as elf_state_of would create it.
  if (context.config.object_only_present && context.elf_emulation)
    context.elf_emulation->rows_initialised = false;
  emulation_finish_default(context);
}

// Works in stages, each of which may finish the job: rename combined relocations, join an mbind
// section, join an output section of the same name, and at last place a new section by the
// template row for its flags. The name may change on the way, and the later stages use the new
// one.
lang_output_section_statement_type *elf_place_orphan_section(link_context &context, asection *section,
                                                             const char *name, int constraint)
{
  vexa_link_info &info = context.info;
  script_context &script = context.script;
  bool elf_input = is_elf_file(section->owner);
  bool elf_output = is_elf_file(info.output);
  bool final_link = !vexa_link_relocatable(&info);
  bool allocated = (section->flags & VEXA_SEC_ALLOC) != 0;
  bool dynamic = false;

  // Gathers allocated dynamic relocations under one name per kind. A relocation section called
  // .rela.data becomes .rela.dyn, and dynamic then keeps it ahead of the other relocation
  // sections.
  if (final_link && info.combreloc && allocated) {
    if (elf_input) {
      uint32_t type = elf_type_of(section);
      if (type == SHT_RELA || type == SHT_REL) {
        name = type == SHT_RELA ? ".rela.dyn" : ".rel.dyn";
        dynamic = true;
      }
    } else if (strncmp(name, ".rel", 4) == 0) {
      name = name[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
      dynamic = true;
    }
  }

  if (final_link && elf_input && elf_output && allocated &&
      (elf_data_of(section->owner)->bits & ELF_FILE_HAS_GNU_MBIND) && elf_header_of(section) &&
      (elf_header_of(section)->sh_flags & SHF_GNU_MBIND))
    if (lang_output_section_statement_type *os = place_mbind_section(context, section, &name))
      return os;

  if (constraint == 0) {
    lang_output_section_statement_type *unused_by_name = nullptr;
    uint64_t hash = lang_orphan_name_hash(section, name);
    for (lang_output_section_statement_type *os = lang_lookup_output_section_hashed(script, name, hash, 0, 0); os;
         os = lang_next_same_name_section(script, os, 0)) {
      asection *out = os->output_section;
      // A statement without an output section is only a fallback, since a later one of the same
      // name may already hold compatible sections. The last such statement wins.
      if (!out) {
        unused_by_name = os;
        continue;
      }
      // Flags of 0 mean that the output section has no attributes to conflict with. Otherwise
      // ALLOC and LOAD must agree, and for ELF on both sides the headers must fit too.
      if (out->flags == 0 ||
          (((section->flags ^ out->flags) & alloc_load) == 0 &&
           (!elf_input || !elf_output || orphan_compatible(context, section, out))))
        return add_to(context, os, section);
    }
    if (unused_by_name)
      return add_to(context, unused_by_name, section);
    // Reached when no statement has the name and also when all that do are incompatible. The
    // orphan then gets a separate statement of its own.
    constraint = SPECIAL;
  }

  elf_emulation_state &state = elf_state_of(context);
  orphan_placement *rows = state.rows;
  // The rows are filled once and kept in the state, so later orphans see the placement left by
  // earlier ones. A statement's flags are set from the template only while they are 0.
  if (!state.rows_initialised) {
    for (int row = 0; row < orphan_row_count; ++row) {
      rows[row] = orphan_placement{};
      rows[row].name = orphan_template[row].name;
      rows[row].flags = orphan_template[row].flags;
      if (rows[row].name) {
        rows[row].os = lang_lookup_output_section(script, rows[row].name, 0, 0);
        if (rows[row].os && rows[row].os->flags == 0)
          rows[row].os->flags = rows[row].flags;
      }
    }
    state.rows_initialised = true;
  }

  // The 13 characters include the final dot, so plain .gnu.warning, handled in
  // report_warning_sections, does not match.
  if (vexa_link_executable(&info) && final_link && strncmp(name, ".gnu.warning.", 13) == 0 &&
      rows[orphan_row_text].os)
    return add_to(context, rows[orphan_row_text].os, section);

  flagword flags = orphan_placement_flags(context, section);
  orphan_row row = elf_orphan_row_for(flags, is_note_section(section, name, elf_input),
                                      is_relocation_section(section, name, elf_input),
                                      rows[orphan_row_interp].os != nullptr, rows[orphan_row_rodata].os != nullptr);
  orphan_placement *place = row == orphan_row_none ? nullptr : &rows[row];
  lang_output_section_statement_type *after = nullptr;
  if (place) {
    // Looked up again while still null, because the section may have been created since the rows
    // were filled. Once found, the statement is reused for the whole row, including the relocation
    // row.
    if (!place->os) {
      if (place->name)
        place->os = lang_lookup_output_section(script, place->name, 0, 0);
      else
        place->os = elf_output_rel_find(context, dynamic,
                                        elf_input ? elf_type_of(section) == SHT_RELA : name[4] == 'a');
    }
    after = place->os;
    // With no statement for the row, a neighbour is chosen by comparing flags and section types.
    if (!after)
      after = lang_find_output_section_by_flags(context, section, flags, &place->os, match_by_section_type);
    if (!after)
      after = script.lang.os_first;  // the *ABS* statement
  }
  // For debugging sections both after and place are null, which leaves the position to the general
  // code.
  return lang_place_orphan_section(context, section, name, constraint, after, place, nullptr, nullptr);
}
