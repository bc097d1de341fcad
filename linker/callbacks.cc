// The link callbacks: what the linker prints and decides when the library
// reports an event during a link. The library calls them synchronously on
// the linker's thread; they reach the run through the binding that
// link_callbacks_attach makes.
#include "linker/callbacks.h"


#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/cross_refs.h"
#include "linker/link_context.h"
#include "linker/link_ctf.h"
#include "linker/link_sets.h"
#include "linker/object_only.h"
#include "linker/output_file.h"
#include "linker/phases.h"
#include "linker/plugin.h"
#include "linker/process_exec.h"
#include "linker/sizing.h"
#include "linker/symbol_lists.h"
#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/error.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"


namespace {

// Null until link_callbacks_attach runs. The helpers below dereference it without a test, so a
// context must be attached before the library can call back. One pointer serves the whole process,
// which means one run at a time.
link_context *callback_link = nullptr;

link_context &run() { return *callback_link; }
link_messages &messages() { return callback_link->messages; }

// The library's message slots carry no context argument, so the three forward functions fetch the
// attached run's messages and pass the arguments on as a va_list. The conversions in `format` are
// the linker's own (%pB, %pT, %H and the like), not just those of printf.
void forward_message(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vreport_message(messages(), format, args);
  va_end(args);
}

void forward_info(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vreport_info(messages(), format, args);
  va_end(args);
}

void forward_map_info(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vreport_map_info(messages(), format, args);
  va_end(args);
}

// Adds the run, which the slot's signature has no room for, and leaves the decision to
// lang_segment_break_check.
bool segment_break_check(vexa *output, asection *section, asection *previous, bool new_segment)
{
  return lang_segment_break_check(run(), output, section, previous, new_segment);
}

bool is_thin_member(const vexa *member) { return member->container && member->container->is_thin_archive; }

// The input that made `entry` what it is: the referrer of an undefined
// entry, the owner of a defining or common section.
vexa *entry_descriptor(const vexa_link_hash_entry *entry)
{
  // The kind decides which part of `u` holds valid data, so it has to be tested before an owner is
  // read. Kinds without an input of their own, such as new or indirect entries, give null, and the
  // caller then prints no referrer.
  switch (entry->kind) {
  case vexa_linksym_undefined:
  case vexa_linksym_undefined_weak:
    return entry->u.undef.owner;
  case vexa_linksym_defined:
  case vexa_linksym_defined_weak:
    return entry->u.def.section ? entry->u.def.section->owner : nullptr;
  case vexa_linksym_common:
    return entry->u.c.p && entry->u.c.p->section ? entry->u.c.p->section->owner : nullptr;
  default:
    return nullptr;
  }
}

// "Archive member included ..." line of the map for a loaded member.
void map_archive_member_line(link_context &context, vexa_link_info *info, vexa *member, const char *name)
{
  const char *shown = name;
  vexa_link_hash_entry *entry = info->hash ? vexa_link_hash_lookup(info->hash, name, false, false, true) : nullptr;
  // With auto-import on, a name that is not in the table is tried again without its six-character
  // prefix: `__imp_foo` is looked up as `foo` and, if found, shown as `foo`. If that fails too,
  // the name is printed as it came.
  if (!entry && info->auto_import != 0 && strncmp(name, "__imp_", 6) == 0) {
    entry = info->hash ? vexa_link_hash_lookup(info->hash, name + 6, false, false, true) : nullptr;
    if (entry)
      shown = name + 6;
  }
  link_messages &out = context.messages;
  // The flag lives in the context, so the heading comes out once per run, before the first member,
  // and not at all when no member is loaded.
  if (!context.archive_map_header_printed) {
    report_map_info(out, "Archive member included to satisfy reference by file (symbol)\n\n");
    context.archive_map_header_printed = true;
  }
  std::string text;
  // A thin archive's member is a file of its own and is named alone. Any other member is shown
  // inside its archive, as in `libm.a(sin.o)`.
  if (is_thin_member(member) || !member->container)
    text = member->filename ? member->filename : "";
  else
    text = std::string(member->container->filename ? member->container->filename : "") + "(" +
           (member->filename ? member->filename : "") + ")";
  report_map_info(out, "%s", text.c_str());
  size_t column = text.size();
  // The second column starts at position 30. A text of 12 characters gets 18 spaces; one of 29 or
  // more goes on a line by itself and the next line is padded by the full 30. At least two spaces
  // therefore separate the columns.
  if (column >= 29) {
    map_newline(out);
    column = 0;
  }
  map_pad_spaces(out, int(30 - column));
  vexa *referrer = entry ? entry_descriptor(entry) : nullptr;
  if (referrer)
    report_map_info(out, "%pB ", referrer);
  if (entry)
    report_map_info(out, "(%pT)\n", shown);
  else
    report_map_info(out, "(%s)\n", name);
}

// Prints the warning at the first relocation in `section` whose symbol has
// the warned name; true once printed.
bool warning_reloc_scan(link_context &context, vexa *input, asection *section, const char *symbol,
                        const char *warning)
{
  // The bound is the byte size needed for the pointer array: negative means failure, zero means
  // there is nothing to search. The code after the %F reports has no path for the failed value, so
  // it counts on such a report ending the link.
  long bound = vexa_reloc_bound(input, section);
  if (bound < 0)
    report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
  if (bound == 0)
    return false;
  auto *relocs = static_cast<arelent **>(malloc(size_t(bound)));
  if (!relocs)
    report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
  // The records refer to symbols through input->outsymbols, so the symbols must be loaded first;
  // warning_scan_records does that before it calls this function.
  long count = vexa_read_relocs(input, section, relocs, input->outsymbols);
  if (count < 0) {
    free(relocs);
    report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
  }
  bool found = false;
  // Ends at the first match, so a section with many references to the symbol yields one warning.
  for (long index = 0; index < count && !found; ++index) {
    arelent *reloc = relocs[index];
    // A relocation reaches its symbol through two pointers, and either of them or the name may be
    // null; such relocations are passed over.
    if (reloc->symbol && *reloc->symbol && (*reloc->symbol)->name && strcmp((*reloc->symbol)->name, symbol) == 0) {
      report_message(context.messages, "%P: %H: %s%s\n", input, section, reloc->address, "warning: ", warning);
      found = true;
    }
  }
  free(relocs);
  return found;
}

// Loads the input's symbols, then tries its sections in list order and stops at the first one that
// printed the warning.
bool warning_scan_records(link_context &context, vexa *input, const char *symbol, const char *warning)
{
  if (!vexa_default_link_load_symbols(input))
    report_message(context.messages, "%F%P: %pB: could not read symbols: %E\n", input);
  for (asection *section = input->sections; section; section = section->next)
    if (warning_reloc_scan(context, input, section, symbol, warning))
      return true;
  return false;
}

// The search of warning_scan_records, made on the file's relocation and
// symbol tables where they allow it: an object's whole symbol table in
// records costs more than the rest of the search. Whatever the tables
// cannot answer alone is searched again from the records.
bool warning_scan_input(link_context &context, vexa *input, const char *symbol, const char *warning)
{
  // Once the symbol records are loaded their cost is already paid, so the table search would save
  // nothing.
  if (input->outsymbols)
    return warning_scan_records(context, input, symbol, warning);
  asection *section = nullptr;
  vexa_vma address = 0;
  // The result has four meanings: positive is a match, with section and address filled in; zero is
  // no match; -1 means the tables cannot tell and the records must be searched; anything lower is
  // a read failure.
  int found = vexa_elf_find_reloc_naming(input, symbol, &section, &address);
  if (found < -1)
    report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
  if (found < 0)
    return warning_scan_records(context, input, symbol, warning);
  if (found > 0)
    report_message(context.messages, "%P: %H: %s%s\n", input, section, address, "warning: ", warning);
  return found > 0;
}

}  // namespace

// Wraps an archive member in an input statement, offers it to the plugins, and registers it with
// the script's inputs. True accepts the member; false refuses it, either because a late claim
// brought nothing new or because the member is already linked in. `substitute` is written only
// when a plugin claimed the member.
bool on_add_archive_element(vexa_link_info *info, vexa *member, const char *name, vexa **substitute)
{
  link_context &context = run();
  // The statement comes from the script's obstack and is not freed here. That memory is cleared by
  // hand because the flags and the next pointer are read later and must start at zero.
  auto *entry = static_cast<lang_input_statement_type *>(lang_obstack_alloc(context.script, sizeof(lang_input_statement_type)));
  memset(entry, 0, sizeof *entry);
  entry->header.type = lang_input_statement_enum;
  entry->filename = member->filename;
  entry->local_sym_name = member->filename;
  entry->the_vexa = member;
  // After the plugins have finished claiming, a fat object, which holds machine code beside its
  // IR, is no longer offered to them. It takes the other branch and is linked as an ordinary
  // object.
  if (info->plugins_active && !(plugins_claiming_done() && member->lto_type == lto_fat_ir_object)) {
    plugin_try_claim_input(context, entry);
    if (entry->flags & input_claimed) {
      // A claim made after claiming has ended adds no IR to the link. The flag is taken back and
      // the member refused before it is registered anywhere.
      if (plugins_claiming_done()) {
        if (context.settings.verbose)
          report_info(context.messages, "%pI: no new IR symbols to claim\n", entry);
        entry->flags &= ~input_claimed;
        return false;
      }
      entry->flags |= input_claimed_from_archive;
      *substitute = entry->the_vexa;
    }
  } else {
    cmdline_check_object_only_section(context, member, false);
  }

  // Detects a member that is already on the input list. The last input has a null next pointer, so
  // it is recognised by the list's tail pointing at that very field; any other listed input has a
  // next one.
  if (info->inputs_tail == &member->link.next || member->link.next) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  vexa *archive = member->container;
  // The usrdata of an archive holds its input statement, whose next pointer is set to the member
  // just accepted. A statement marked input_reload keeps the pointer it has.
  if (archive && archive->usrdata) {
    auto *parent = static_cast<lang_input_statement_type *>(archive->usrdata);
    if (!(parent->flags & input_reload))
      parent->next = entry;
  }
  lang_register_input_file(context, entry);
  if (info->has_map_file)
    map_archive_member_line(context, info, member, name);
  // At trace level 1 only members of thin archives are listed, since they are separate files on
  // disk. Level 2 or verbose lists every accepted member.
  unsigned trace = context.settings.trace_files;
  if (context.settings.verbose || trace >= 2 || (trace == 1 && is_thin_member(member)))
    report_info(context.messages, "%pI\n", entry);
  return true;
}

// Stays silent where the clash is permitted: when the option allows it, when two absolute
// definitions agree, or when either side lies in a section mapped to the absolute one and that is
// not prohibited. Otherwise it prints an error, or a warning if warn_multiple_definition is set,
// and may turn relaxation off.
void multiple_definition(vexa_link_info *info, vexa_link_hash_entry *entry, vexa *new_input, asection *new_section,
                         vexa_vma new_value)
{
  link_context &context = run();
  if (info->allow_multiple_definition)
    return;
  asection *old_section;
  vexa *old_input;
  vexa_vma old_value;
  // A clash is expected only against a strong definition or an indirect symbol; any other old kind
  // is an internal error. An indirect symbol has no input or place to show, so the "first defined
  // here" part is left out for it.
  switch (entry->kind) {
  case vexa_linksym_defined:
    old_section = entry->u.def.section;
    old_value = entry->u.def.value;
    old_input = old_section ? old_section->owner : nullptr;
    // Two absolute definitions of one value do not conflict.
    if (vexa_is_abs_section(old_section) && vexa_is_abs_section(new_section) && old_value == new_value)
      return;
    break;
  case vexa_linksym_indirect:
    old_section = vexa_ind_section_ptr;
    old_value = 0;
    old_input = nullptr;
    break;
  default:
    internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
  }
  // Symbols of just-symbols inputs sit in sections whose output is absolute.
  if (!info->prohibit_absolute_redefinition &&
      ((!vexa_is_abs_section(old_section) && old_section->output_section &&
        vexa_is_abs_section(old_section->output_section)) ||
       (new_section && !vexa_is_abs_section(new_section) && new_section->output_section &&
        vexa_is_abs_section(new_section->output_section))))
    return;
  const char *name = entry->root.string;
  bool warn = info->warn_multiple_definition;
  // Without a new input the place of the old definition is the only one known, so the message
  // points there.
  if (!new_input) {
    report_message(context.messages,
                   warn ? "%P: %C: warning: multiple definition of `%pT'" : "%X%P: %C: multiple definition of `%pT'",
                   old_input, old_section, old_value, name);
  } else {
    report_message(context.messages,
                   warn ? "%P: %C: warning: multiple definition of `%pT'" : "%X%P: %C: multiple definition of `%pT'",
                   new_input, new_section, new_value, name);
    if (old_input)
      report_message(context.messages, "; %D: first defined here", old_input, old_section, old_value);
  }
  // Closes the line, which the reports above leave open so that both places appear on one line.
  report_message(context.messages, "\n");
  // Only a setting of 0 is changed. Moving it to 2 also keeps the notice from being printed again
  // for the next duplicate symbol.
  if (info->relaxation_setting == 0) {
    report_message(context.messages, "%P: disabling relaxation; it will not work with multiple definitions\n");
    info->relaxation_setting = 2;
  }
}

// Prints nothing unless warn_common is set, and never alters the entry: it describes how the old
// and new kinds meet. Each message names the new input first, then the old one where it is known.
void on_multiple_common(vexa_link_info *, vexa_link_hash_entry *entry, vexa *new_input,
                        vexa_link_symbol_kind new_kind, vexa_size_type new_size)
{
  link_context &context = run();
  if (!context.config.warn_common)
    return;
  const char *name = entry->root.string;
  vexa_link_symbol_kind old_kind = entry->kind;
  vexa *old_input = nullptr;
  vexa_size_type old_size = 0;
  // Only a common has a size to compare. For an indirect symbol the old input stays null, which
  // selects the shorter message form.
  if (old_kind == vexa_linksym_common) {
    old_input = entry->u.c.p && entry->u.c.p->section ? entry->u.c.p->section->owner : nullptr;
    old_size = entry->u.c.size;
  } else if (old_kind == vexa_linksym_defined || old_kind == vexa_linksym_defined_weak) {
    old_input = entry->u.def.section ? entry->u.def.section->owner : nullptr;
  }
  auto is_definition = [](vexa_link_symbol_kind kind) {
    return kind == vexa_linksym_defined || kind == vexa_linksym_defined_weak || kind == vexa_linksym_indirect;
  };
  link_messages &out = context.messages;
  // Each case has a form naming the old input and one without it.
  const char *with_old, *without_old;
  // At least one side must be a common. A definition meeting a definition belongs to
  // multiple_definition, so that pair, like any other unexpected one, is treated as an internal
  // error.
  if (is_definition(new_kind)) {
    if (old_kind != vexa_linksym_common)
      internal_error_abort(out, __FILE__, __LINE__, __func__);
    with_old = "%P: %pB: warning: definition of `%pT' overriding common from %pB\n";
    without_old = "%P: %pB: warning: definition of `%pT' overriding common\n";
  } else if (is_definition(old_kind)) {
    if (new_kind != vexa_linksym_common)
      internal_error_abort(out, __FILE__, __LINE__, __func__);
    with_old = "%P: %pB: warning: common of `%pT' overridden by definition from %pB\n";
    without_old = "%P: %pB: warning: common of `%pT' overridden by definition\n";
  } else {
    if (old_kind != vexa_linksym_common || new_kind != vexa_linksym_common)
      internal_error_abort(out, __FILE__, __LINE__, __func__);
    // With an old size of 16 and a new size of 8 the new common is reported as overridden by the
    // larger one; with 8 and 16 it is reported as overriding the smaller one.
    if (old_size > new_size) {
      with_old = "%P: %pB: warning: common of `%pT' overridden by larger common from %pB\n";
      without_old = "%P: %pB: warning: common of `%pT' overridden by larger common\n";
    } else if (old_size < new_size) {
      with_old = "%P: %pB: warning: common of `%pT' overriding smaller common from %pB\n";
      without_old = "%P: %pB: warning: common of `%pT' overriding smaller common\n";
    } else {
      // Equal sizes name both inputs before the symbol.
      if (old_input)
        report_message(out, "%P: %pB and %pB: warning: multiple common of `%pT'\n", new_input, old_input, name);
      else
        report_message(out, "%P: %pB: warning: multiple common of `%pT'\n", new_input, name);
      return;
    }
  }
  if (old_input)
    report_message(out, with_old, new_input, name, old_input);
  else
    report_message(out, without_old, new_input, name);
}

// Constructor sets are not built by this linker yet: the set callbacks give
// the warnings and keep the set symbols referenced.
void on_add_to_set(vexa_link_info *, vexa_link_hash_entry *entry, vexa_reloc_code_real_type reloc, vexa *input,
                   asection *section, vexa_vma value)
{
  link_context &context = run();
  if (context.config.warn_constructors)
    report_message(context.messages, "%P: warning: global constructor %s used\n", entry->root.string);
  // The warning above does not depend on this setting; without it, nothing is recorded and the set
  // symbol is left as it was.
  if (!context.config.build_constructors)
    return;
  ctor_set_add_entry(context, entry, reloc, nullptr, section, value);
  // An entry seen for the first time becomes an undefined reference charged to this input. Entries
  // that already have another kind are left alone.
  if (entry->kind == vexa_linksym_new) {
    entry->kind = vexa_linksym_undefined;
    entry->u.undef.owner = input;
  }
}

void on_constructor(vexa_link_info *info, bool constructor, const char *name, vexa *input, asection *section,
                    vexa_vma value)
{
  link_context &context = run();
  if (context.config.warn_constructors)
    report_message(context.messages, "%P: warning: global constructor %s used\n", name);
  if (!context.config.build_constructors)
    return;
  vexa *output = info->output;
  // The output's target is asked first for the constructor relocation. The input's target may
  // stand in for it, but not in a relocatable link. If neither knows the relocation, the set
  // cannot be built and the link fails.
  bool known = output && output->target->howto_for_code(output, VEXA_RELOC_CTOR);
  if (!known && !vexa_link_relocatable(info) && input)
    known = input->target->howto_for_code(input, VEXA_RELOC_CTOR) != nullptr;
  if (!known)
    report_message(context.messages, "%F%P: VEXA backend error: VEXA_RELOC_CTOR unsupported\n");
  // The set's name follows the input's symbol convention: with a leading character of `_`, a
  // constructor goes to `___CTOR_LIST__`, with three underscores.
  std::string set_name;
  if (input && input->target->symbol_leading_char)
    set_name += char(input->target->symbol_leading_char);
  set_name += constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, set_name.c_str(), true, true, true);
  if (!entry)
    report_message(context.messages, "%F%P: vexa_link_hash_lookup failed: %E\n");
  // As in on_add_to_set, a fresh set symbol is made an undefined reference from this input before
  // the element is added.
  if (entry->kind == vexa_linksym_new) {
    entry->kind = vexa_linksym_undefined;
    entry->u.undef.owner = input;
  }
  ctor_set_add_entry(context, entry, VEXA_RELOC_CTOR, name, section, value);
}

// Prints the warning with the most precise place available: the given section and address, else
// the first relocation found that names the symbol, else the input alone, else no place at all.
// Each branch returns once it has printed, so one call gives one warning.
void on_warning(vexa_link_info *info, const char *warning, const char *symbol, vexa *input, asection *section,
                vexa_vma address)
{
  link_context &context = run();
  if (!context.config.warn_multiple_gp && strcmp(warning, "using multiple gp values") == 0)
    return;
  if (section) {
    report_message(context.messages, "%P: %C: %s%s\n", input, section, address, "warning: ", warning);
    return;
  }
  if (!input) {
    report_message(context.messages, "%P: %s%s\n", "warning: ", warning);
    return;
  }
  if (!symbol) {
    report_message(context.messages, "%P: %pB: %s%s\n", input, "warning: ", warning);
    return;
  }
  // The input that raised the warning is searched first, then the others in link order. The loop
  // skips that input because a second search of it would find nothing new.
  if (warning_scan_input(context, input, symbol, warning))
    return;
  for (vexa *other = info->inputs; other; other = other->link.next)
    if (other != input && warning_scan_input(context, other, symbol, warning))
      return;
  report_message(context.messages, "%P: %pB: %s%s\n", input, "warning: ", warning);
}

// Reports an undefined reference and thins out runs of the same name. The repeat count in the
// context is what ties successive calls together.
void on_undefined_symbol(vexa_link_info *info, const char *name, vexa *input, asection *section, vexa_vma offset,
                         bool is_error)
{
  link_context &context = run();
  if (info->ignore_set && vexa_hash_lookup(info->ignore_set, name, false, false))
    return;
  // Recorded during the first report, so this call still prints and later ones for the name are
  // stopped by the ignore test.
  if (context.config.warn_once)
    add_ignored_unresolved_symbol(context, name);
  // Only consecutive repeats are counted. References to `a`, `a`, `b`, `a` give counts of 0, 1, 0
  // and 0, so the last `a` is reported in full again.
  if (!context.have_last_undefined || context.last_undefined_name != name) {
    context.undefined_repeat_count = 0;
    context.last_undefined_name = name;
    context.have_last_undefined = true;
  } else {
    ++context.undefined_repeat_count;
  }
  // Counts 0 to 4 print a full message, 5 prints the "more ... follow" line, and higher ones print
  // nothing. Eight references in a row thus give five messages, one notice and two silent calls.
  // The script runs for the first five.
  int count = context.undefined_repeat_count;
  if (context.settings.error_handling_script && count <= 4)
    run_error_handling_script(context, "undefined-symbol", name);

  link_messages &out = context.messages;
  // A suppressed error must still make the link fail, so %X is sent without any text.
  if (count > 5) {
    if (is_error)
      report_message(out, "%X");
    return;
  }
  bool more = count == 5;
  if (section) {
    if (more)
      report_message(out,
                     is_error ? "%X%P: %D: more undefined references to `%pT' follow\n"
                              : "%P: %D: warning: more undefined references to `%pT' follow\n",
                     input, section, offset, name);
    else
      report_message(out,
                     is_error ? "%X%P: %H: undefined reference to `%pT'\n"
                              : "%P: %H: warning: undefined reference to `%pT'\n",
                     input, section, offset, name);
  } else if (more) {
    report_message(out,
                   is_error ? "%X%P: %pB: more undefined references to `%pT' follow\n"
                            : "%P: %pB: warning: more undefined references to `%pT' follow\n",
                   input, name);
  } else {
    report_message(out,
                   is_error ? "%X%P: %pB: undefined reference to `%pT'\n"
                            : "%P: %pB: warning: undefined reference to `%pT'\n",
                   input, name);
  }
}

void reloc_overflow(vexa_link_info *info, vexa_link_hash_entry *entry, const char *name, const char *reloc_name,
                    vexa_vma addend, vexa *input, asection *section, vexa_vma address)
{
  link_context &context = run();
  // A reference, so that the countdown below is kept from one overflow to the next.
  int &limit = context.config.overflow_report_limit;
  if (limit == -1)
    return;
  link_messages &out = context.messages;
  report_message(out, "%X%H:", input, section, address);
  // A limit of 2 lets two overflows through while it falls to 0. The third prints the "omitted"
  // line and takes it to -1, after which the test above silences the rest. A limit below -1 never
  // counts down, so nothing is omitted.
  if (limit >= 0 && limit-- == 0) {
    report_message(out, " additional relocation overflows omitted from the output\n");
    return;
  }
  // Indirect and warning entries merely lead to another symbol; the message should describe the
  // one at the end of the chain.
  if (entry && (entry->kind == vexa_linksym_indirect || entry->kind == vexa_linksym_warning)) {
    // A cycle of links ends nowhere: an internal error like any other kind.
    entry = info->hash ? vexa_link_follow(info->hash, entry) : nullptr;
    if (!entry)
      internal_error_abort(out, __FILE__, __LINE__, __func__);
  }
  if (entry) {
    switch (entry->kind) {
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak: {
      // The absolute section belongs to no input, so the output is named as the place of such a
      // definition.
      asection *defined_in = entry->u.def.section;
      vexa *owner = vexa_is_abs_section(defined_in) ? info->output : defined_in->owner;
      report_message(out, " relocation truncated to fit: %s against symbol `%pT' defined in %pA section in %pB",
                     reloc_name, entry->root.string, defined_in, owner);
      break;
    }
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      report_message(out, " relocation truncated to fit: %s against undefined symbol `%pT'", reloc_name,
                     entry->root.string);
      break;
    default:
      internal_error_abort(out, __FILE__, __LINE__, __func__);
    }
  } else {
    report_message(out, " relocation truncated to fit: %s against `%pT'", reloc_name, name);
  }
  // The addend is shown only when it is not zero, and the newline ends the line begun with the
  // location above.
  if (addend != 0)
    report_message(out, "+%v", addend);
  report_message(out, "\n");
}

void on_reloc_dangerous(vexa_link_info *, const char *message, vexa *input, asection *section, vexa_vma address)
{
  report_message(messages(), "%X%H: dangerous relocation: %s\n", input, section, address, message);
}

void on_unattached_reloc(vexa_link_info *, const char *name, vexa *input, asection *section, vexa_vma address)
{
  report_message(messages(), "%X%H: reloc refers to symbol `%pT' which is not being output\n", input, section,
                 address, name);
}

// The -y trace lines and the references of --cref and NOCROSSREFS; a call
// without an entry carries an as-needed snapshot action in `value`.
bool on_symbol_notice(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *, vexa *input,
                      asection *section, vexa_vma value, flagword)
{
  link_context &context = run();
  // The --cref table and the NOCROSSREFS check both draw on the recorded references, so either one
  // turns recording on.
  bool cref = context.settings.cref_requested || context.script.lang.nocrossrefs;
  if (!entry)
    return cref ? cref_as_needed_snapshot(context, input, int(value)) : true;
  const char *name = entry->root.string;
  // Tracing covers names in the notice set. The undefined section marks a reference; any other
  // section, the common one included, is reported as a definition.
  if (info->notice_set && name && vexa_hash_lookup(info->notice_set, name, false, false)) {
    if (vexa_is_und_section(section))
      report_message(messages(), "%P: %pB: reference to %s\n", input, name);
    else
      report_message(messages(), "%P: %pB: definition of %s\n", input, name);
  }
  if (cref && name)
    cref_add_reference(context, name, input, section, value);
  return true;
}

// Designated initializers must follow the order of the table's members, so a new slot has to be
// added at its place in that order. The note_output_symbol slot is deliberately given as null.
const vexa_link_callback_table link_callback_record = {
    .include_archive_member = on_add_archive_element,
    .report_multiple_definition = multiple_definition,
    .report_multiple_common = on_multiple_common,
    .add_set_element = on_add_to_set,
    .add_constructor = on_constructor,
    .report_symbol_warning = on_warning,
    .report_undefined_symbol = on_undefined_symbol,
    .report_reloc_overflow = reloc_overflow,
    .report_dangerous_reloc = on_reloc_dangerous,
    .report_reloc_symbol_not_output = on_unattached_reloc,
    .report_symbol_notice = on_symbol_notice,
    .print_message = forward_message,
    .print_info = forward_info,
    .print_map_info = forward_map_info,
    .override_new_segment = segment_break_check,
    .examine_dynamic_strtab = lang_ctf_pass_strtab,
    .note_output_symbol = nullptr,
    .note_dynamic_symbol = lang_ctf_pass_dynsym,
    .emit_late_ctf = lang_ctf_write_late_section,
};

// Keeps a pointer, not a copy, so the context must outlive every callback of the link. Attaching
// another context redirects all later callbacks to it.
void link_callbacks_attach(link_context &context)
{
  callback_link = &context;
  context.info.callbacks = &link_callback_record;
}

// Returns the pointer itself instead of going through run(), so it may be called before anything
// is attached.
link_context *link_callbacks_run() { return callback_link; }
