// The output file and the loading of inputs: the output target and its
// byte-order twin, the output descriptor and its link table, the walk that
// opens inputs and adds their symbols, inputs read as scripts, registration
// with the library, and the inputs' fit with the output.
#include "linker/output_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/emulation.h"
#include "linker/link_context.h"
#include "linker/phases.h"
#include "linker/sizing.h"
#include "linker/written_files.h"
#include "support/filenames.h"
#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

lang_statement_union_type *as_statement(lang_input_statement_type *entry)
{
  // The cast relies on the input statement being a member of the statement union, so both pointers
  // hold the same address.
  return reinterpret_cast<lang_statement_union_type *>(entry);
}

// The input statement whose next_real_file field `tail` is.
lang_input_statement_type *input_of_chain_tail(lang_statement_union_type **tail)
{
  // Steps back from the address of the field to the start of the statement that holds it, so the
  // tail must point into an input statement.
  return reinterpret_cast<lang_input_statement_type *>(reinterpret_cast<char *>(tail) -
                                                       offsetof(lang_input_statement_type, next_real_file));
}

// Likeness of two target names: lower-cased, the first "big" and then the
// first "little" removed, the equal leading characters counted; equal names
// score ten times their length.
std::string name_for_likeness(const char *name)
{
  std::string text = name;
  for (char &c : text)
    c = char(tolower((unsigned char)c));
  // "elf32-bigarm" and "elf32-littlearm" both become "elf32-arm", so twins that differ only in the
  // byte-order word compare as equal.
  for (const char *word : {"big", "little"}) {
    size_t at = text.find(word);
    if (at != std::string::npos)
      text.erase(at, strlen(word));
  }
  return text;
}

int name_likeness(const char *a, const char *b)
{
  std::string left = name_for_likeness(a), right = name_for_likeness(b);
  // The factor ten lets a full match beat a shared beginning: "elf32-arm" against itself scores
  // 90, while against "elf32-armx" it scores 9, the length of the common part.
  if (left == right)
    return int(left.size()) * 10;
  size_t count = 0;
  while (count < left.size() && count < right.size() && left[count] == right[count])
    ++count;
  return int(count);
}

// Carries the request into the target walk and the best candidate out of it; `winner` stays null
// when no target qualifies.
struct closest_target_search {
  const vexa_target_vector *named;
  vexa_endian wanted;
  const vexa_target_vector *winner = nullptr;
  int winner_likeness = -1;
};

// Filters by byte order and object flavour, then keeps the likeliest name. The answer travels back
// through `data`; the return value is 0 on every path.
int consider_target(const vexa_target_vector *candidate, void *data)
{
  auto &search = *static_cast<closest_target_search *>(data);
  if (candidate->byteorder != search.wanted || candidate->flavour != search.named->flavour)
    return 0;
  // The generic targets are left out because their shortened names are bare beginnings:
  // "elf32-big" becomes "elf32-" and would share six characters with every elf32 name, tying with
  // real targets.
  for (const char *generic : {"elf32-big", "elf64-big", "elf32-little", "elf64-little"})
    if (strcmp(candidate->name, generic) == 0)
      return 0;
  int likeness = name_likeness(candidate->name, search.named->name);
  // The comparison is strict, so among equally likely candidates the one visited first stays.
  if (!search.winner || likeness > search.winner_likeness) {
    search.winner = candidate;
    search.winner_likeness = likeness;
  }
  return 0;
}

// The output target's name after -EB/-EL: the twin of the other byte order,
// or the closest target of the wanted order.
const char *target_for_byte_order(link_context &context, const char *name)
{
  uint8_t choice = context.settings.endian_choice;
  if (choice == 0)
    return name;
  const vexa_target_vector *named = vexa_lookup_target(name, nullptr);
  vexa_endian wanted = choice == 1 ? vexa_endian_big : vexa_endian_little;
  // An unknown name goes back unchanged; open_output looks it up again and reports it as not
  // found.
  if (!named || named->byteorder == wanted)
    return name;
  // The twin's byte order is checked too, so a twin of some other order falls through to the
  // search by name.
  if (named->other_endian_twin && named->other_endian_twin->byteorder == wanted)
    return named->other_endian_twin->name;
  closest_target_search search{named, wanted};
  vexa_for_each_target(consider_target, &search);
  if (search.winner)
    return search.winner->name;
  // Only a warning: the link goes on with the named target in its own byte order.
  report_message(context.messages, "%P: warning: could not find any targets that match endianness requirement\n");
  return name;
}

// Runs once per link, since a second output is an internal error. The steps build on each other:
// the target name is settled first, the descriptor is opened with it, and the link table comes
// from that descriptor's target. Reports with %F end the program, so the code below each one may
// rely on the tested value.
void open_output(link_context &context, const char *name)
{
  vexa_link_info &info = context.info;
  if (info.output)
    report_internal_error(context.messages, __FILE__, __LINE__);
  lang_statement_list_type &chain = context.script.lang.input_file_chain;
  // One file by device and inode (a hard link or another spelling too), or,
  // for names not made yet, one name once their directories are resolved.
  file_identity output_identity = identify_file(name);
  for (lang_statement_union_type *statement = chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next_real_file)) {
    lang_input_statement_type &entry = statement->input_statement;
    if (!(entry.flags & input_real) || !entry.local_sym_name)
      continue;
    if (same_file(output_identity, identify_file(entry.local_sym_name))) {
      // Set before the report, because the %F message does not come back.
      context.files.refused = true;
      report_message(context.messages, "%F%P: input file '%s' is the same as output file\n", entry.filename);
    }
  }

  // The file itself is made when the output is first written, after every
  // input has been opened and found not to be it.
  const char *target = target_for_byte_order(context, lang_output_target_name(context));
  if (!vexa_lookup_target(target, nullptr))
    report_message(context.messages, "%F%P: target %s not found\n", target);
  // Tested now because opening for deferred write makes no file yet; otherwise an unwritable path
  // would come to light only after the inputs had been processed. The library error is set by hand
  // so that %E has a system error to print.
  if (!file_can_be_written(name)) {
    vexa_set_error(vexa_err_syscall_failed);
    report_message(context.messages, "%F%P: cannot open output file %s: %E\n", name);
  }
  vexa *output = vexa_open_for_deferred_write(name, target);
  if (!output) {
    if (vexa_current_error() == vexa_err_unknown_target_name)
      report_message(context.messages, "%F%P: target %s not found\n", target);
    report_message(context.messages, "%F%P: cannot open output file %s: %E\n", name);
  }
  info.output = output;
  context.messages.output = output;
  context.output_name = name;

  if (!vexa_set_file_kind(output, vexa_format_object))
    report_message(context.messages, "%F%P: %s: can not make object file: %E\n", name);
  const vexa_arch_record *arch = context.search.output_arch;
  if (arch && !output->target->set_arch_mach(output, arch->arch, arch->mach))
    report_message(context.messages, "%F%P: %s: can not set architecture: %E\n", name);
  // The table is created by the output target's own function, so the target must be settled by
  // now; symbols of the inputs are added to this table later.
  info.hash = output->target->link_hash_table_create(output);
  if (!info.hash)
    report_message(context.messages, "%F%P: can not create hash table: %E\n");
  vexa_store_small_data_limit(output, unsigned(context.config.small_data_size));

  emul_choose_output_arch(context);
  // Clears as well as sets, so a flag the descriptor already carried does not survive when the
  // setting is off.
  auto set_flag = [output](flagword flag, bool on) {
    if (on)
      output->flags |= flag;
    else
      output->flags &= ~flag;
  };
  // Relocatable output is not demand paged, even when the configuration asks for it.
  set_flag(D_PAGED, context.config.magic_demand_paged && !vexa_link_relocatable(&info));
  set_flag(WP_TEXT, context.config.text_read_only);
  set_flag(VEXA_CLASSIC_FORMAT, info.traditional_format);
  set_flag(VEXA_NO_SECTION_HEADER, context.config.no_section_header);
}

// --exclude-libs: "ALL" or the archive's base name, with or without ".a".
bool archive_excluded(link_context &context, vexa *archive)
{
  const char *base = path_basename(archive->filename ? archive->filename : "");
  size_t base_length = strlen(base);
  // Each option text may hold several names parted by commas or colons. For "libc.a:libm" the
  // pieces are "libc.a" and "libm", and the second also matches an archive called "libm.a".
  for (const std::string &text : context.excluded_libraries) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find_first_of(",:", start);
      if (end == std::string::npos)
        end = text.size();
      std::string name = text.substr(start, end - start);
      if (name == "ALL")
        return true;
      if (filename_compare(name.c_str(), base) == 0)
        return true;
      // The length test comes first: "libm" has 4 characters and "libm.a" has 6, so exactly two
      // are left over, and these must be ".a".
      if (base_length == name.size() + 2 && filename_compare_n(name.c_str(), base, name.size()) == 0 &&
          strcmp(base + name.size(), ".a") == 0)
        return true;
      if (end == text.size())
        break;
      start = end + 1;
    }
  }
  return false;
}

// Calls through the input's own target, so its format must have been recognised before; a failure
// ends the link.
void add_symbols_or_fail(link_context &context, vexa *input)
{
  if (!input->target->link_add_symbols(input, &context.info))
    report_message(context.messages, "%F%P: %pB: error adding symbols: %E\n", input);
}

bool load_whole_archive(link_context &context, lang_input_statement_type *entry)
{
  vexa *archive = entry->the_vexa;
  // Takes in the members one after another without asking whether a symbol needs them. A member
  // that is not an object ends the link.
  for (vexa *member = vexa_next_archive_member(archive, nullptr); member;
       member = vexa_next_archive_member(archive, member)) {
    if (!vexa_recognise_format(member, vexa_format_object, nullptr))
      report_message(context.messages, "%F%P: %pB: member %pB in archive is not an object\n", archive, member);
    // The callback may put another descriptor in the member's place. Symbols come from the
    // substitute, but the walk goes on from `member`, which is the one that belongs to this
    // archive.
    vexa *substitute = member;
    if (!context.info.callbacks->include_archive_member(&context.info, member, "--whole-archive", &substitute))
      report_internal_error(context.messages, __FILE__, __LINE__);
    add_symbols_or_fail(context, substitute);
  }
  return true;
}

// Records `parent` as the script input that named every input statement
// of `list` (groups included).
void note_script_inputs(link_context &context, lang_statement_union_type *list,
                        const lang_input_statement_type *parent)
{
  // Entries are keyed by statement address. This has to happen before the named inputs are opened,
  // because refuse_script_reading_itself climbs these links when one of them turns out to be a
  // script.
  for (lang_statement_union_type *s = list; s; s = s->header.next) {
    if (s->header.type == lang_input_statement_enum)
      context.script_input_parents[&s->input_statement] = parent;
    else if (s->header.type == lang_group_statement_enum)
      note_script_inputs(context, s->group_statement.children.head, parent);
  }
}

// A script input that some script naming it, or naming that one, came from
// the same file would be read again and again without end.
void refuse_script_reading_itself(link_context &context, const lang_input_statement_type *entry, FILE *stream)
{
  struct stat status;
  if (fstat(fileno(stream), &status) != 0)
    return;
  // Device and inode identify the file, so another spelling or a hard link is still noticed. The
  // pair is recorded for this entry first, so scripts named further down can find it while
  // climbing.
  std::pair<uint64_t, uint64_t> file{(uint64_t)status.st_dev, (uint64_t)status.st_ino};
  context.script_input_files[entry] = file;
  auto parent = context.script_input_parents.find(entry);
  // If a.ld names b.ld and b.ld names a.ld, the inner a.ld climbs to b.ld, which differs, then to
  // the outer a.ld, which has the same pair, and the link ends. An input that no script named has
  // no parent and stops the climb. The step limit bounds the loop.
  for (unsigned steps = 0; parent != context.script_input_parents.end() && parent->second && steps < 1000000; ++steps) {
    auto known = context.script_input_files.find(parent->second);
    if (known != context.script_input_files.end() && known->second == file)
      report_message(context.messages, "%F%P: error: linker script file '%s' takes itself as input\n",
                     entry->filename);
    parent = context.script_input_parents.find(parent->second);
  }
}

// An input that no format recognises is read as a linker script; its
// statements go to `script_list`.
void read_input_as_script(link_context &context, lang_input_statement_type *entry, lang_statement_list_type *script_list)
{
  script_context &script = context.script;
  // No format took the file, so the descriptor is given up and the text is read through a plain
  // stream. The null pointer matters later: open_real_input tests it before asking for the
  // descriptor's kind.
  vexa_close_file(entry->the_vexa);
  entry->the_vexa = nullptr;
  FILE *stream = fopen(entry->filename, "r");
  if (!stream)
    report_message(context.messages, "%F%P: cannot open linker script file %s: %E\n", entry->filename);
  refuse_script_reading_itself(context, entry, stream);
  // Remembers the link field the first new statement will be hung on; after parsing it leads to
  // just the statements this script added.
  lang_statement_union_type **first_new = script_list->tail;
  uint16_t saved_flags = script.lang.input_flags;
  push_stat_ptr(script, script_list);
  // Inputs named inside the script take over these four properties from the script's own entry,
  // not from whatever the parser holds now. A script given as whole-archive thus makes its
  // archives whole-archive too.
  constexpr uint16_t copied = input_dynamic | input_needed_for_dynamic | input_as_needed | input_whole_archive;
  script.lang.input_flags = uint16_t((script.lang.input_flags & ~copied) | (entry->flags & copied));
  script.lex.input_treated_as_script = true;
  parse_script_file(script, stream, entry->filename, parser_mode_script);
  script.lex.input_treated_as_script = false;
  // The earlier flags come back, but a file found missing during parsing stays on record, so that
  // lang_open_input_files can still end the link.
  script.lang.input_flags = uint16_t(saved_flags | (script.lang.input_flags & input_missing));
  pop_stat_ptr(script);
  fclose(stream);
  note_script_inputs(context, *first_new, entry);
  // Marks the script as done, so a repeated pass over a group does not parse it again.
  entry->flags |= input_loaded;
  if (script.lang.notice_all)  // NOCROSSREFS needs the references of the inputs that follow
    context.info.notice_all = 1;
  // EXTERN in the script: the output is open, so the names enter the table now.
  lang_enter_undefined_symbols(context);
}

// A wild statement naming a plain file: the input statement of that name,
// made and linked in after the last input when there is none yet.
void open_wild_file(link_context &context, const char *name)
{
  lang_state &lang = context.script.lang;
  for (lang_statement_union_type *statement = lang.input_file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next_real_file)) {
    lang_input_statement_type *entry = &statement->input_statement;
    if (entry->local_sym_name && filename_compare(entry->local_sym_name, name) == 0) {
      // No script list is passed, so a file that no format recognises is an error here instead of
      // being read as a script.
      if ((entry->flags & input_real) && !(entry->flags & input_loaded))
        load_symbols(context, entry, nullptr);
      return;
    }
  }
  // The parser's tail is moved for a moment to just behind the last input, so the new statement is
  // hung there, and the cut-off rest is joined on again. With A, the last input, followed by B,
  // the list becomes A, new, B.
  lang_input_statement_type *last = input_of_chain_tail(lang.input_file_chain.tail);
  lang_statement_union_type **tail = lang.stat_ptr->tail;
  lang_statement_union_type **after = &last->header.next;
  lang_statement_union_type *rest = *after;
  lang.stat_ptr->tail = after;
  lang_input_statement_type *made = lang_make_input_statement(context.script, name, lang_input_file_is_search_file_enum,
                                                              context.settings.default_target, nullptr);
  *lang.stat_ptr->tail = rest;
  // The old tail is still the end of the list if nothing was hung on it, as with B above. If the
  // last input was itself the end, the new statement now follows it and the tail stays behind the
  // new one.
  if (*tail == nullptr)
    lang.stat_ptr->tail = tail;
  if (made && (made->flags & input_real) && !(made->flags & input_loaded))
    load_symbols(context, made, nullptr);
}

bool wild_names_plain_file(const char *name)
{
  // A null name, a wildcard pattern or a name with a colon does not stand for one file to open.
  return name && !strpbrk(name, "*?[") && !strchr(name, ':');
}

void open_real_input(link_context &context, lang_statement_union_type *statement, int mode)
{
  lang_input_statement_type *entry = &statement->input_statement;
  lang_state &lang = context.script.lang;
  entry->target = context.current_target;
  // On a repeated pass an archive must be searched again, since newer undefined symbols may need
  // other members. Dropping the loaded flag keeps load_symbols from returning at once. Whole
  // archives are left alone because all their members went in the first time.
  if (mode != open_mode_normal && (entry->flags & input_loaded) && entry->the_vexa &&
      vexa_kind(entry->the_vexa) == vexa_format_archive && !(entry->flags & input_whole_archive)) {
    entry->flags &= ~input_loaded;
    entry->flags |= input_reload;
  }
  // Statements from an input that turns out to be a script are gathered here first, so their place
  // can be chosen once their content is known.
  lang_statement_list_type added;
  lang_statement_list_reset(&added);
  lang_output_section_statement_type *os_last_before = lang.os_last;
  if (!load_symbols(context, entry, &added))
    context.messages.make_executable = false;
  if (!added.head)
    return;
  // A changed last output section means the script laid out sections, so its statements go to the
  // end of the current list. Otherwise they are spliced in directly behind this input, where the
  // running walk meets them next and opens the files they name.
  if (lang.os_last != os_last_before) {
    report_message(context.messages, "%P: warning: %s contains output sections; did you forget -T?\n", entry->filename);
    *lang.stat_ptr->tail = added.head;
    lang.stat_ptr->tail = added.tail;
  } else {
    *added.tail = statement->header.next;
    statement->header.next = added.head;
  }
}

}  // namespace

const char *lang_output_target_name(link_context &context)
{
  lang_state &lang = context.script.lang;
  if (lang.output_target)
    return lang.output_target;
  const char *default_target = context.settings.default_target;
  // A current target equal to the default does not count as a choice, so the inputs may still
  // decide.
  if (context.current_target && (!default_target || strcmp(context.current_target, default_target) != 0))
    return context.current_target;
  for (lang_statement_union_type *statement = lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next)) {
    lang_input_statement_type *entry = &statement->input_statement;
    if (!(entry->flags & input_real))
      continue;
    if (!entry->the_vexa)
      library_search_open(context, entry);
    // Only the object format counts, so archives are passed over. When nothing matches, the
    // default is returned, which may be null.
    if (entry->the_vexa && vexa_recognise_format(entry->the_vexa, vexa_format_object, nullptr))
      return entry->the_vexa->target->name;
  }
  return default_target;
}

void lang_create_output_file(link_context &context, lang_statement_union_type *statement)
{
  // Order matters: a TARGET handled before the output statement sets the current target that
  // open_output consults through lang_output_target_name.
  switch (statement->header.type) {
  case lang_target_statement_enum:
    context.current_target = statement->target_statement.target;
    break;
  case lang_output_statement_enum:
    open_output(context, statement->output_statement.name);
    break;
  default:
    break;
  }
}

void lang_open_input_files(link_context &context, lang_statement_union_type *list,
                           lang_output_section_statement_type *enclosing, int mode)
{
  for (lang_statement_union_type *statement = list; statement; statement = statement->header.next) {
    switch (statement->header.type) {
    case lang_constructors_statement_enum:
      break;
    case lang_output_section_statement_enum:
      lang_open_input_files(context, statement->output_section_statement.children.head,
                            &statement->output_section_statement, mode);
      break;
    case lang_wild_statement_enum:
      // A rescan skips this, as it is not meant to create input statements for plain names again;
      // the children are walked either way.
      if (!(mode & open_mode_rescan) && wild_names_plain_file(statement->wild_statement.filename))
        open_wild_file(context, statement->wild_statement.filename);
      lang_open_input_files(context, statement->wild_statement.children.head, enclosing, mode);
      break;
    case lang_group_statement_enum: {
      vexa_link_symbol_table *table = context.info.hash;
      vexa_link_hash_entry *undefs_tail;
      // Repeats the group until a pass leaves the end of the undefined-symbol list where it was.
      // If one pass loads a member that refers to a new symbol, the end moves and the archives are
      // searched once more. Without a link table there is just one pass.
      do {
        undefs_tail = table ? table->undefs_tail : nullptr;
        lang_open_input_files(context, statement->group_statement.children.head, enclosing,
                              mode | open_mode_forced);
      } while (table && undefs_tail != table->undefs_tail);
      break;
    }
    case lang_target_statement_enum:
      context.current_target = statement->target_statement.target;
      break;
    case lang_input_statement_enum:
      if (statement->input_statement.flags & input_real)
        open_real_input(context, statement, mode);
      break;
    // Evaluated at its place in the walk, so the symbols it refers to are in the table before
    // later archives are searched.
    case lang_assignment_statement_enum: {
      const expr_node *tree = statement->assignment_statement.exp;
      // A PROVIDE nothing needs is not evaluated: its source would enter
      // the table as referenced, and PROVIDEs naming each other would all
      // be carried out.
      if (tree && tree->kind != EXPR_ASSERT && lang_provide_needed(context, tree))
        expr_fold_no_dot(context.script, tree, enclosing);
      break;
    }
    default:
      break;
    }
  }
  // A missing file only raised a flag, which lets several be reported in one run. Nested lists
  // make this test at their own end as well.
  if (context.script.lang.input_flags & input_missing)
    report_message(context.messages, "%F");
}

bool load_symbols(link_context &context, lang_input_statement_type *entry, lang_statement_list_type *script_list)
{
  if (entry->flags & input_loaded)
    return true;
  library_search_open(context, entry);
  // Returns true because the missing file is already on record; false would mean that adding
  // symbols failed.
  if (entry->flags & input_missing)
    return true;
  if (context.settings.trace_files || context.settings.verbose)
    report_info(context.messages, "%pI\n", entry);

  vexa *input = entry->the_vexa;
  bool is_archive = vexa_recognise_format(input, vexa_format_archive, nullptr);
  char **matching = nullptr;
  if (!is_archive && !vexa_recognise_format(input, vexa_format_object, &matching)) {
    // Saved before the emulation tries the file, since its attempts may replace the library's
    // current error.
    vexa_error_type error = vexa_current_error();
    if (emul_try_unknown_input(context, entry)) {
      free(matching);
      return true;
    }
    if (error == vexa_err_format_ambiguous) {
      report_message(context.messages, "%P: %pB: file not recognized: %E; matching formats:", input);
      for (char **name = matching; name && *name; ++name)
        report_message(context.messages, " %s", *name);
      free(matching);
      report_message(context.messages, "%F\n");
    }
    free(matching);
    // Reading as a script is the last resort: the file must be unrecognised rather than broken in
    // some other way, and the caller must have supplied a list for the statements.
    if (error != vexa_err_format_unrecognised || !script_list)
      report_message(context.messages, "%F%P: %pB: file not recognized: %E\n", input);
    read_input_as_script(context, entry, script_list);
    return true;
  }
  free(matching);
  if (emul_note_known_input(context, entry))
    return true;

  if (!is_archive) {
    // An entry being reloaded is not registered again, because lang_register_input_file treats an
    // input already on the list as an internal error.
    if (!(entry->flags & input_reload))
      lang_register_input_file(context, entry);
  } else {
    if (archive_excluded(context, input))
      input->no_export = 1;
    // Archives are not registered, so their link back to the input statement is set here.
    input->usrdata = entry;
    if (entry->flags & input_whole_archive) {
      bool loaded = load_whole_archive(context, entry);
      if (loaded)
        entry->flags |= input_loaded;
      return loaded;
    }
  }
  add_symbols_or_fail(context, input);
  entry->flags |= input_loaded;
  return true;
}

void lang_register_input_file(link_context &context, lang_input_statement_type *entry)
{
  lang_state &lang = context.script.lang;
  vexa_link_info &info = context.info;
  entry->next = nullptr;
  *lang.file_chain.tail = as_statement(entry);
  // The file chain runs through `next`, not the statement list's `header.next`; its tail is kept
  // as a union pointer, and walkers cast back the same way.
  lang.file_chain.tail = reinterpret_cast<lang_statement_union_type **>(&entry->next);

  vexa *input = entry->the_vexa;
  // A set `link.next` shows an input already on the list, but the last one has a null there, so
  // the tail is compared as well. The output itself must not become an input.
  if (input->link.next || info.inputs_tail == &input->link.next || input == info.output)
    report_internal_error(context.messages, __FILE__, __LINE__);
  *info.inputs_tail = input;
  info.inputs_tail = &input->link.next;
  input->usrdata = entry;
  vexa_store_small_data_limit(input, unsigned(context.config.small_data_size));

  bool relocatable = vexa_link_relocatable(&info);
  for (asection *section = input->sections; section; section = section->next) {
    // Of such an input only the symbols are wanted, so its sections skip the exclusion and
    // duplicate handling below.
    if (entry->flags & input_just_syms) {
      input->target->link_just_symbols(section, &info);
      continue;
    }
    // In a final link an excluded section is assigned to the absolute section, so it counts as
    // placed and gets no space in the output. Group and kept sections are spared, and a
    // relocatable link leaves them all for later.
    if (!relocatable && !(input->flags & VEXA_PLUGIN_DUMMY) && (section->flags & VEXA_SEC_EXCLUDE) &&
        !(section->flags & (VEXA_SEC_GROUP | VEXA_SEC_KEEP)))
      section->output_section = vexa_abs_section_ptr;
    if (!(input->flags & DYNAMIC))
      input->target->dedup_section(input, section, &info);
  }
}

lang_statement_list_type *lang_nested_statements(lang_statement_union_type *statement)
{
  switch (statement->header.type) {
  case lang_group_statement_enum:
    return &statement->group_statement.children;
  case lang_output_section_statement_enum:
    return &statement->output_section_statement.children;
  case lang_wild_statement_enum:
    return &statement->wild_statement.children;
  default:
    return nullptr;
  }
}

lang_statement_union_type **lang_next_input_statement_link(lang_statement_union_type **link)
{
  // Returns the link rather than the statement, so a caller can insert or replace at that point.
  // The result is not null itself; when nothing is found, it is the null link that ends this list.
  // Started inside a nested list, the search covers only the rest of that list.
  for (; *link; link = &(*link)->header.next) {
    lang_statement_union_type *statement = *link;
    if (statement->header.type == lang_input_statement_enum)
      return link;
    lang_statement_list_type *children = lang_nested_statements(statement);
    if (children && children->head) {
      lang_statement_union_type **inner = lang_next_input_statement_link(&children->head);
      if (*inner)
        return inner;
    }
  }
  return link;
}

namespace {

// Stands in for the library's message handler while mismatch warnings are off.
void ignore_library_message(const char *, va_list) {}

}  // namespace

void lang_check_input_compatibility(link_context &context)
{
  vexa_link_info &info = context.info;
  vexa *output = info.output;
  bool relocatable = vexa_link_relocatable(&info);
  for (lang_statement_union_type *statement = context.script.lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next)) {
    lang_input_statement_type *entry = &statement->input_statement;
    vexa *input = entry->the_vexa;
    if (!input || (entry->flags & input_claimed))
      continue;
    const vexa_arch_record *common =
        vexa_arch_common_of(input, output, context.settings.accept_unknown_input_arch);
    bool just_symbols = entry->flags & input_just_syms;
    // Relocations cannot be carried over to another object flavour or an unrelated architecture,
    // so keeping them in the output ends the link. Inputs without relocations, or used just for
    // symbols, pass.
    if (!just_symbols && (relocatable || info.emit_relocations) &&
        (!common || input->target->flavour != output->target->flavour) && (input->flags & HAS_RELOC))
      report_message(context.messages,
                     "%F%P: relocatable linking with relocations from format %s (%pB) to format %s (%pB) is not "
                     "supported\n",
                     input->target->name, input, output->target->name, output);
    if (!common) {
      if (context.settings.warn_mismatch)
        report_message(context.messages, "%X%P: %s architecture of input file `%pB' is incompatible with %s output\n",
                       vexa_arch_display_name(input), input, vexa_arch_display_name(output));
      continue;
    }
    // A regular object without sections has nothing to merge; a shared one is still merged.
    if (just_symbols || (!(input->flags & DYNAMIC) && !input->sections))
      continue;
    // The merge also updates the output's private data, so it runs even with warnings off; just
    // its messages and its result are dropped. The earlier handler must be put back before the
    // next input.
    if (!context.settings.warn_mismatch) {
      vexa_error_handler_type saved = vexa_install_message_handler(ignore_library_message);
      output->target->merge_private_file_data(input, &info);
      vexa_install_message_handler(saved);
    } else if (!output->target->merge_private_file_data(input, &info)) {
      report_message(context.messages, "%X%P: failed to merge target specific data of file %pB\n", input);
    }
  }
}
