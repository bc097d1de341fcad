/*
 * Turns what the script parser and the command line ask for into statements, output sections,
 * memory regions and request lists, with the memory taken from the context's pool. New statements
 * go to the end of the list that `stat_ptr` names; opening a group or an output section pushes its
 * child list there, and the matching end call pops it. Output section statements are also kept in
 * a list of their own and found by name through a hash table that holds the first statement of a
 * name, with the later ones chained behind it. `lang_setup_tables` has to run before the builders,
 * since it gives `stat_ptr` its first list. Output sections and overlays also leave state in the
 * context between their begin and end calls (`current_section`, the overlay trees and list), so
 * these calls must come in pairs and in order.
 */
#include "linker/statements.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "linker/script.h"
#include "vexa/hash.h"

namespace {

// T must start with the statement header, because the result is linked in through a cast to the
// union. The statement is already in the current list when it is returned; the caller fills in the
// rest afterwards.
template <typename T>
T *new_statement(script_context &ctx, lang_statement_kind kind) {
  auto *statement = static_cast<T *>(lang_obstack_alloc(ctx, sizeof(T)));
  // Builders set only the fields they need and rely on the others being null, zero or false.
  memset(static_cast<void *>(statement), 0, sizeof(T));
  statement->header.type = kind;
  lang_append_statement(ctx, reinterpret_cast<lang_statement_union_type *>(statement));
  return statement;
}

bool has_wildcard(const char *name) { return strpbrk(name, "*?[") != nullptr; }

script_location here(script_context &ctx) { return script_location{lex_current_file_name(ctx), (unsigned)lex_current_line(ctx)}; }

// Clears the memory and links the statement into two lists: the current statement list, by its
// header, and the list of output sections, by `prev` and `next`. The name, the constraint and the
// entry in the name table or the same-name chain are left to the caller.
void init_output_section(script_context &ctx, lang_output_section_statement_type *os) {
  memset(static_cast<void *>(os), 0, sizeof *os);
  os->header.type = lang_output_section_statement_enum;
  os->block_value = 1;
  lang_statement_list_reset(&os->children);
  lang_statement_list_reset(&os->sort_children);
  lang_append_statement(ctx, reinterpret_cast<lang_statement_union_type *>(os));
  // `prev` has to be taken before `os_last` moves on to this statement.
  os->prev = ctx.lang.os_last;
  if (ctx.lang.os_last != nullptr) ctx.lang.os_last->next = os;
  else ctx.lang.os_first = os;
  ctx.lang.os_last = os;
}

}  // namespace

// An empty list's tail points at its own head, so appending needs no special case for the first
// statement. It also means that a list must not be copied or moved once it is reset: the tail of
// the copy would still point into the old one.
void lang_statement_list_reset(lang_statement_list_type *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

// Memory from the pool is not given back piece by piece, so statements and strings can be linked
// and shared without an owner.
void *lang_obstack_alloc(script_context &ctx, size_t size) { return chunk_pool_alloc(&ctx.pool, size); }

// The text need not end in a null byte, but `length` bytes of it must be readable; the copy is
// terminated here.
const char *lang_strndup(script_context &ctx, const char *text, size_t length) {
  char *copy = static_cast<char *>(lang_obstack_alloc(ctx, length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

const char *lang_strdup(script_context &ctx, const char *text) { return lang_strndup(ctx, text, strlen(text)); }

// The statement's `next` is overwritten, so a statement that still stands in another list would
// cut off what follows it there.
void lang_append_statement(script_context &ctx, lang_statement_union_type *statement) {
  statement->header.next = nullptr;
  *ctx.lang.stat_ptr->tail = statement;
  ctx.lang.stat_ptr->tail = &statement->header.next;
}

// Builds the root list with two statements at its start: the marker input statement, then "*ABS*".
// `stat_ptr` must be set first, because both are appended through it.
void lang_setup_tables(script_context &ctx) {
  lang_state &lang = ctx.lang;
  lang.stat_ptr = &lang.statement_list;
  lang_statement_list_reset(&lang.statement_list);
  lang_statement_list_reset(&lang.constructor_list);
  lang_statement_list_reset(&lang.input_file_chain);
  lang_statement_list_reset(&lang.file_chain);
  // Set up again (the driver does after the context was made): the
  // output-section table and list start empty too, so that "*ABS*" is made
  // anew in the new root list.
  lang.os_table.clear();
  lang.os_first = lang.os_last = nullptr;
  // The marker has no name yet; `lang_set_startup_file` may give it one later. Being made first,
  // it also heads the chain of input files.
  lang.first_file = lang_make_input_statement(ctx, nullptr, lang_input_file_is_marker_enum, nullptr, nullptr);
  lang.abs_output_section = lang_lookup_output_section(ctx, "*ABS*", 0, 1);
}

// Saves only the pointer to the list. The list keeps its own tail, so after the pop new statements
// go on exactly where the outer list stopped. Ten levels can be saved; an eleventh push is an
// internal error.
void push_stat_ptr(script_context &ctx, lang_statement_list_type *list) {
  if (ctx.lang.stat_save_depth >= 10)
    internal_error_abort(ctx.messages, __FILE__, __LINE__, "void push_stat_ptr(lang_statement_list_type *)");
  ctx.lang.stat_save[ctx.lang.stat_save_depth++] = ctx.lang.stat_ptr;
  ctx.lang.stat_ptr = list;
}

void pop_stat_ptr(script_context &ctx) {
  if (ctx.lang.stat_save_depth <= 0) internal_error_abort(ctx.messages, __FILE__, __LINE__, "void pop_stat_ptr(void)");
  ctx.lang.stat_ptr = ctx.lang.stat_save[--ctx.lang.stat_save_depth];
}

// Visits each statement before the ones inside it. For a list of a group holding B and C, followed
// by D, the order is group, B, C, D. `next` and the child list are read only after the callback
// returns, so a change it makes to them is followed by the walk.
void lang_walk_statements(script_context &ctx, void (*function)(void *, lang_statement_union_type *), void *cookie,
                          lang_statement_union_type *list) {
  // An explicit stack of where to go on in each enclosing list.
  std::vector<lang_statement_union_type *> pending;
  lang_statement_union_type *s = list;
  for (;;) {
    // The end of a list goes back to the enclosing one. What was saved there may itself be null,
    // when the enclosing statement was the last of its list; the loop then simply pops once more.
    if (s == nullptr) {
      if (pending.empty()) return;
      s = pending.back();
      pending.pop_back();
      continue;
    }
    function(cookie, s);
    lang_statement_union_type *inner = nullptr;
    switch (s->header.type) {
      case lang_group_statement_enum: inner = s->group_statement.children.head; break;
      case lang_wild_statement_enum: inner = s->wild_statement.children.head; break;
      // A section whose constraint is -1 is still shown to the callback, but its contents are
      // skipped.
      case lang_output_section_statement_enum:
        if (s->output_section_statement.constraint != -1) inner = s->output_section_statement.children.head;
        break;
      // The contents come from the one list in the context, so that list is walked again for each
      // such statement met.
      case lang_constructors_statement_enum: inner = ctx.lang.constructor_list.head; break;
      case lang_input_matcher_enum: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
      default: break;
    }
    if (inner != nullptr) {
      pending.push_back(s->header.next);
      s = inner;
    } else {
      s = s->header.next;
    }
  }
}

// A name that starts with "=" or "$SYSROOT" has that prefix replaced by the sysroot: with sysroot
// "/sr", "=/lib/a.o" becomes "/sr/lib/a.o". Other names are passed on unchanged, together with the
// name of the current script when one is being included, so that its directory can be searched.
lang_input_statement_type *lang_add_input_file_entry(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target) {
  if (name != nullptr && (name[0] == '=' || strncmp(name, "$SYSROOT", 8) == 0)) {
    const char *rest = name + (name[0] == '=' ? 1 : 8);
    std::string full = std::string(ctx.lang.sysroot) + rest;
    // The new statement copies its flags from the context, so the sysrooted bit is taken out there
    // for this one call and the old flags are put back afterwards.
    uint16_t saved = ctx.lang.input_flags;
    ctx.lang.input_flags &= (uint16_t)~input_sysrooted;
    lang_input_statement_type *made =
        lang_make_input_statement(ctx, lang_strdup(ctx, full.c_str()), kind, target, nullptr);
    ctx.lang.input_flags = saved;
    return made;
  }
  return lang_make_input_statement(ctx, name, kind, target,
                                   ctx.lex.include_depth > 0 ? lex_current_file_name(ctx) : nullptr);
}

// Returns null, with no statement made, when the remapping hook drops the name. Otherwise the
// statement joins both the current statement list and the chain of input files. The name and
// target pointers are stored as they are, so they must live as long as the statement.
lang_input_statement_type *lang_make_input_statement(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target,
                                                     const char *naming_script) {
  ctx.lang.has_input = true;
  if (name != nullptr && ctx.driver.remap_input != nullptr) {
    name = ctx.driver.remap_input(ctx.driver.context, name);
    if (name == nullptr) return nullptr;
  }
  auto *p = new_statement<lang_input_statement_type>(ctx, lang_input_statement_enum);
  p->target = target;
  // Only the bits in `input_copied_flags` carry over from the current settings; the cases below
  // add those that belong to the kind.
  p->flags = ctx.lang.input_flags & input_copied_flags;
  p->filename = name;
  p->local_sym_name = name;
  switch (kind) {
    case lang_input_file_is_l_enum:
      // A leading colon asks for the exact file name: ":libx.a" is looked for as "libx.a" and
      // shown as "-l:libx.a". A lone ":" is left as an ordinary name. This kind needs a non-null
      // name.
      if (name[0] == ':' && name[1] != '\0') {
        p->filename = name + 1;
        p->flags |= input_exact_name;
      }
      p->local_sym_name = lang_strdup(ctx, (std::string("-l") + name).c_str());
      p->flags |= input_is_library | input_search_dirs | input_real;
      break;
    case lang_input_file_is_symbols_only_enum: p->flags |= input_just_syms | input_real; break;
    case lang_input_file_is_marker_enum: p->flags |= input_search_dirs; break;
    case lang_input_file_is_fake_enum: break;
    case lang_input_file_is_search_file_enum:
      p->flags |= input_search_dirs | input_real;
      // A relative name found in a script is also looked for beside that script. For
      // "dir/sub/x.ld" the extra path is "dir/sub", trailing slashes are trimmed, and a script
      // name without a slash gives ".".
      if (naming_script != nullptr && name[0] != '/') {
        const char *slash = strrchr(naming_script, '/');
        size_t length = slash != nullptr ? (size_t)(slash - naming_script) : 0;
        while (length > 0 && naming_script[length - 1] == '/') --length;
        p->extra_search_path = length > 0 ? lang_strndup(ctx, naming_script, length) : ".";
      }
      break;
    case lang_input_file_is_file_enum: p->flags |= input_real; break;
    default: internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
  }
  *ctx.lang.input_file_chain.tail = reinterpret_cast<lang_statement_union_type *>(p);
  // The chain runs through `next_real_file`, not the header's `next`, so a statement can stand in
  // both lists at once.
  ctx.lang.input_file_chain.tail = reinterpret_cast<lang_statement_union_type **>(&p->next_real_file);
  return p;
}

// Forgets the entries only; the statements belong to the pool.
void lang_output_section_table::clear() {
  slots.clear();
  count = 0;
}

// Makes room for `entries` names with at most half of the slots in use. The size is a power of
// two, so that a mask can replace the division: 20 entries need 40 slots and get 64. The table
// never shrinks here.
void lang_output_section_table::reserve(size_t entries) {
  size_t room = 16;
  while (room < 2 * entries) room *= 2;
  if (room <= slots.size()) return;
  std::vector<slot> old(room, slot{0, nullptr});
  // After the swap `old` holds the earlier entries and `slots` the larger empty table. The entries
  // are then placed again by their stored hash, since the wider mask can give them another slot.
  old.swap(slots);
  const size_t mask = room - 1;
  for (const slot &entry : old) {
    if (entry.os == nullptr) continue;
    size_t at = entry.hash & mask;
    while (slots[at].os != nullptr) at = (at + 1) & mask;
    slots[at] = entry;
  }
}

// Gives the first statement made under the name; others are reached through `same_name_next`. The
// probe ends at the first empty slot, and there is one because `insert` keeps at least half of
// them free.
lang_output_section_statement_type *lang_output_section_table::find(const char *name, uint64_t hash) const {
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t at = hash & mask; slots[at].os != nullptr; at = (at + 1) & mask)
    if (slots[at].hash == hash && strcmp(slots[at].os->name, name) == 0) return slots[at].os;
  return nullptr;
}

// The name must not be in the table yet, as no check is made for it.
void lang_output_section_table::insert(uint64_t hash, lang_output_section_statement_type *os) {
  // Grows before more than half of the slots would be used. An empty table gets 16 slots; the
  // ninth name makes 2 * 9 = 18 exceed 16, and the table doubles to 32.
  if (2 * (count + 1) > slots.size()) reserve(count + 1 > slots.size() ? count + 1 : slots.size());
  const size_t mask = slots.size() - 1;
  size_t at = hash & mask;
  while (slots[at].os != nullptr) at = (at + 1) & mask;
  slots[at] = {hash, os};
  ++count;
}

lang_output_section_statement_type *lang_lookup_output_section(script_context &ctx, const char *name,
                                                               int constraint, int create) {
  return lang_lookup_output_section_hashed(ctx, name, vexa_hash_string(name), constraint, create);
}

// `create` 0 only looks, 1 makes a statement when none fits, and 2 makes a new one even if the
// name exists. A SPECIAL constraint acts like 2 whenever `create` is not 0. `hash` must be what
// `vexa_hash_string` gives for the name, or equal names will not meet in the table.
lang_output_section_statement_type *lang_lookup_output_section_hashed(script_context &ctx, const char *name,
                                                                      uint64_t hash, int constraint, int create) {
  lang_output_section_statement_type *first = ctx.lang.os_table.find(name, hash);
  if (first == nullptr) {
    if (create == 0) return nullptr;
    auto *os = static_cast<lang_output_section_statement_type *>(lang_obstack_alloc(ctx, sizeof(lang_output_section_statement_type)));
    init_output_section(ctx, os);
    // The name is copied, so the caller's string may go away; later statements of the same name
    // share this copy.
    os->name = lang_strdup(ctx, name);
    os->constraint = constraint;
    os->dup_output = create == 2 || constraint == SPECIAL;
    ctx.lang.os_table.insert(hash, os);
    return os;
  }
  lang_output_section_statement_type *last = first;
  if (!(create == 2 || (create != 0 && constraint == SPECIAL))) {
    for (lang_output_section_statement_type *os = first; os != nullptr; os = os->same_name_next) {
      // Constraint 0 accepts a statement with any constraint that is not negative, while another
      // value must match exactly. So a name whose only statement has -1 counts as not found for 0,
      // and with `create` 1 a second statement is chained behind it.
      if (constraint == 0 ? os->constraint >= 0 : os->constraint == constraint) return os;
      last = os;
    }
    if (create == 0) return nullptr;
  }
  // Statements of a name are only ever added at the end of its chain.
  last = first->same_name_last != nullptr ? first->same_name_last : first;
  auto *os = static_cast<lang_output_section_statement_type *>(lang_obstack_alloc(ctx, sizeof(lang_output_section_statement_type)));
  init_output_section(ctx, os);
  os->name = first->name;
  os->name_taken = true;
  os->constraint = constraint;
  os->dup_output = create == 2 || constraint == SPECIAL;
  last->same_name_next = os;
  // Only the first statement of a name keeps `same_name_last` current. It lets the next one be
  // added without walking the chain.
  first->same_name_last = os;
  return os;
}

// Continues a lookup from `os`, with the same constraint rule as
// `lang_lookup_output_section_hashed`; `os` itself is not considered.
lang_output_section_statement_type *lang_next_same_name_section(script_context &ctx,
                                                                lang_output_section_statement_type *os,
                                                                int constraint) {
  for (os = os->same_name_next; os != nullptr; os = os->same_name_next)
    if (constraint == 0 ? os->constraint >= 0 : os->constraint == constraint) return os;
  return nullptr;
}

// Finds a region by its own name or by an alias. A null name gives null without a message;
// otherwise a region is returned even when the name is unknown, so callers need no failure path.
lang_memory_region_type *lang_find_memory_region(script_context &ctx, const char *name, bool create) {
  if (name == nullptr) return nullptr;
  for (lang_memory_region_type *r = ctx.lang.region_first; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next)
      if (strcmp(n->name, name) == 0) {
        if (create) {
          script_location where = here(ctx);
          report_message(ctx.messages, "%P:%pS: warning: redeclaration of memory region `%s'\n", &where, name);
        }
        return r;
      }
  // The unknown region is warned about and then made all the same, so the next use of the name
  // finds it and does not warn again. "*default*" is made on first use without a warning.
  if (!create && strcmp(name, "*default*") != 0) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%P:%pS: warning: memory region `%s' not declared\n", &where, name);
  }
  auto *r = static_cast<lang_memory_region_type *>(lang_obstack_alloc(ctx, sizeof(lang_memory_region_type)));
  memset(static_cast<void *>(r), 0, sizeof *r);
  r->name_list.name = lang_strdup(ctx, name);
  // The largest 64-bit value, so the region sets no practical limit unless a caller stores a real
  // length.
  r->length = ~(uint64_t)0;
  *ctx.lang.region_tail = r;
  ctx.lang.region_tail = &r->next;
  return r;
}

// An alias is one more entry in the region's list of names, which `lang_find_memory_region`
// searches, so both names lead to the same region and the same use counts.
void lang_add_region_alias(script_context &ctx, const char *alias, const char *region_name) {
  script_location where = here(ctx);
  if (strcmp(alias, "*default*") == 0 || strcmp(region_name, "*default*") == 0)
    report_message(ctx.messages, "%F%P:%pS: error: alias for default memory region\n", &where);
  lang_memory_region_type *target = nullptr;
  // The search does not stop at the target: the alias has to be compared with the names of all
  // regions to find a clash.
  for (lang_memory_region_type *r = ctx.lang.region_first; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next) {
      if (strcmp(n->name, alias) == 0)
        report_message(ctx.messages, "%F%P:%pS: error: redefinition of memory region alias `%s'\n", &where, alias);
      if (strcmp(n->name, region_name) == 0 && target == nullptr) target = r;
    }
  // `target` is used below without another test, so this report must not return.
  if (target == nullptr)
    report_message(ctx.messages, "%F%P:%pS: error: memory region `%s' for alias `%s' does not exist\n", &where,
                   region_name, alias);
  auto *n = static_cast<lang_memory_region_name *>(lang_obstack_alloc(ctx, sizeof(lang_memory_region_name)));
  n->name = lang_strdup(ctx, alias);
  // The alias goes in behind the first entry, which is part of the region itself and stays its
  // main name.
  n->next = target->name_list.next;
  target->name_list.next = n;
}

// Adds to the bits already in the region, so it can be called several times for one region. Each
// "!" switches between the wanted and the unwanted set for the letters after it: "rw!x", started
// with `negated` false, puts read-only and data in `flags` and code in `not_flags`.
void lang_parse_region_attributes(script_context &ctx, lang_memory_region_type *region, const char *text,
                                  bool negated) {
  for (const char *p = text; *p != '\0'; ++p) {
    uint32_t bit = 0;
    switch (*p) {
      case 'A': case 'a': bit = region_alloc; break;
      case 'I': case 'i': case 'L': case 'l': bit = region_load; break;
      case 'R': case 'r': bit = region_readonly; break;
      case 'W': case 'w': bit = region_data; break;
      case 'X': case 'x': bit = region_code; break;
      case '!': negated = !negated; continue;
      default: report_message(ctx.messages, "%F%P: invalid character %c (%d) in flags\n", *p, *p);
    }
    (negated ? region->not_flags : region->flags) |= bit;
  }
}

// A name from the script counts only while none is set, whereas any other caller replaces what is
// there. The pointer is stored, not copied.
void lang_set_output_file_name(script_context &ctx, const char *name, bool from_script) {
  if (from_script && ctx.lang.output_filename_set) return;
  ctx.lang.output_filename = name;
  ctx.lang.output_filename_set = true;
}

// Takes the output name as it stands now; a name set later does not reach this statement.
void lang_add_output_statement(script_context &ctx) {
  auto *s = new_statement<lang_output_statement_type>(ctx, lang_output_statement_enum);
  s->name = ctx.lang.output_filename != nullptr ? ctx.lang.output_filename : "a.out";
}

namespace {
// `tail` is a reference to the list's tail in the context, so moving it here keeps the names in
// the order they were given. The name is not copied.
void append_name(script_context &ctx, name_list_type **&tail, const char *name) {
  auto *n = static_cast<name_list_type *>(lang_obstack_alloc(ctx, sizeof(name_list_type)));
  n->name = name;
  n->next = nullptr;
  *tail = n;
  tail = &n->next;
}
}  // namespace

void lang_add_undefined_symbol(script_context &ctx, const char *name) { append_name(ctx, ctx.lang.undef_tail, name); }
void lang_add_required_symbol(script_context &ctx, const char *name) {
  append_name(ctx, ctx.lang.required_tail, name);
}

// Builders.

void lang_new_data_statement(script_context &ctx, int kind, expr_node *exp) {
  auto *s = new_statement<lang_data_statement_type>(ctx, lang_data_statement_enum);
  s->type = kind;
  s->exp = exp;
}

// Makes one BYTE statement for each resulting character and one for the closing zero: "ab" gives
// 97, 98 and 0. After a backslash, t, r and n give control characters, up to three octal digits
// give their value, and another character stands for itself.
void lang_new_string_data(script_context &ctx, const char *text) {
  for (const char *p = text; *p != '\0';) {
    unsigned c = (unsigned char)*p++;
    if (c == '\\') {
      if (*p == '\0') break;  // a backslash at the very end gives nothing
      char e = *p++;
      if (e == 't') c = 9;
      else if (e == 'r') c = 13;
      else if (e == 'n') c = 10;
      else if (e >= '0' && e <= '7') {
        c = (unsigned)(e - '0');
        // Reads at most two more digits, as long as the value fits a byte. "\101" goes 1, 8, 65;
        // "\777" goes 7, 63 and stops, since 63 * 8 + 7 = 511, so it gives byte 63 followed by the
        // character "7".
        for (int digits = 1; digits < 3 && *p >= '0' && *p <= '7'; ++digits) {
          unsigned wider = c * 8 + (unsigned)(*p - '0');
          if (wider > 255) break;  // the third digit is then an ordinary character
          c = wider;
          ++p;
        }
      } else {
        c = (unsigned char)e;
      }
    }
    lang_new_data_statement(ctx, BYTE, expr_new_int(ctx, c));
  }
  lang_new_data_statement(ctx, BYTE, expr_new_int(ctx, 0));
}

// Unlike `lang_new_string_data`, the text is taken byte for byte, so a backslash in it is no
// escape.
void lang_linker_version_string(script_context &ctx) {
  if (!ctx.lang.linker_version_enabled) return;
  for (const char *p = ctx.linker_version_text; *p != '\0'; ++p)
    lang_new_data_statement(ctx, BYTE, expr_new_int(ctx, (unsigned char)*p));
  lang_new_data_statement(ctx, BYTE, expr_new_int(ctx, 0));
}

void lang_new_fill_statement(script_context &ctx, fill_type *fill) {
  new_statement<lang_fill_statement_type>(ctx, lang_fill_statement_enum)->fill = fill;
}

lang_assignment_statement_type *lang_new_assignment_statement(script_context &ctx, expr_node *exp) {
  auto *s = new_statement<lang_assignment_statement_type>(ctx, lang_assignment_statement_enum);
  s->exp = exp;
  return s;
}

// Only a header is allocated, so code that meets such a statement may read nothing but its kind
// and its link.
void lang_new_marker_statement(script_context &ctx, lang_statement_kind kind) {
  struct marker {
    lang_statement_header_type header;
  };
  new_statement<marker>(ctx, kind);
}

void lang_new_reloc_statement(script_context &ctx, int reloc, const reloc_howto_type *howto, asection *section,
                              const char *name, expr_node *addend) {
  auto *s = new_statement<lang_reloc_statement_type>(ctx, lang_reloc_statement_enum);
  s->reloc = reloc;
  s->howto = howto;
  s->section = section;
  s->name = name;
  s->addend_exp = addend;
}

void lang_new_address_statement(script_context &ctx, const char *section_name, expr_node *address,
                                segment_type *segment) {
  auto *s = new_statement<lang_address_statement_type>(ctx, lang_address_statement_enum);
  s->section_name = section_name;
  s->address = address;
  s->segment = segment;
}

void lang_new_target_statement(script_context &ctx, const char *target) {
  new_statement<lang_target_statement_type>(ctx, lang_target_statement_enum)->target = target;
}

void lang_new_insert_statement(script_context &ctx, const char *where, bool is_before) {
  auto *s = new_statement<lang_insert_statement_type>(ctx, lang_insert_statement_enum);
  s->where = where;
  s->is_before = is_before;
  // The hook is optional and runs once the statement is in the list.
  if (ctx.driver.insert_seen != nullptr) ctx.driver.insert_seen(ctx.driver.context);
}

void lang_begin_group(script_context &ctx) {
  // Groups nest as deep as the user writes them (--start-group): say so
  // plainly rather than through the stack's internal error.
  if (ctx.lang.stat_save_depth >= 10) report_message(ctx.messages, "%F%P: groups nested too deeply\n");
  // The group must be appended while the outer list is still current; the push then sends what
  // follows into the group until `lang_end_group`.
  auto *g = new_statement<lang_group_statement_type>(ctx, lang_group_statement_enum);
  // Zeroed memory is not a valid empty list, as its tail would be null, so the list has to be
  // reset before anything is appended.
  lang_statement_list_reset(&g->children);
  push_stat_ptr(ctx, &g->children);
}

void lang_end_group(script_context &ctx) { pop_stat_ptr(ctx); }

// Takes over the list of section patterns and reverses it in place: c, b, a becomes a, b, c. The
// caller's old head is the last element afterwards. The file pattern may be null, which leaves the
// file fields cleared.
lang_wild_statement_type *lang_new_wild_statement(script_context &ctx, wildcard_spec *file_spec,
                                                  section_spec_type *section_list, bool keep) {
  section_spec_type *ordered = nullptr;
  while (section_list != nullptr) {
    section_spec_type *next = section_list->next;
    section_list->next = ordered;
    ordered = section_list;
    section_list = next;
  }
  auto *w = new_statement<lang_wild_statement_type>(ctx, lang_wild_statement_enum);
  for (section_spec_type *spec = ordered; spec != nullptr; spec = spec->next) {
    // Stands before the test for a name, so that sorting is also noticed on a spec without one.
    if (spec->sorted != none_sort && spec->sorted != by_none) w->any_specs_sorted = true;
    if (spec->name == nullptr) continue;
    size_t length = strlen(spec->name);
    // Measures the literal text before the first wildcard and after the last one. ".text.*" has
    // prefix 6 and suffix 0, "*.text" has prefix 0 and suffix 5, and "a[bc]d" has 1 and 1. A name
    // without wildcards is all prefix, with suffix 0.
    size_t prefix = strcspn(spec->name, "*?[");
    size_t suffix = 0;
    if (prefix < length) {
      while (suffix < length - prefix && strchr("*?]", spec->name[length - 1 - suffix]) == nullptr) ++suffix;
    }
    spec->namelen = (uint32_t)length;
    spec->prefix_length = (uint32_t)prefix;
    spec->suffix_length = (uint32_t)suffix;
  }
  if (file_spec != nullptr) {
    const char *name = file_spec->name;
    // The pattern "*" is stored as null, the same as no file pattern, so there is one form for
    // both.
    if (name != nullptr && strcmp(name, "*") == 0) name = nullptr;
    // A file named outright counts as input to the link; a pattern does not.
    if (name != nullptr && !has_wildcard(name)) ctx.lang.has_input = true;
    w->filename = name;
    // Reversing implies sorting, even if no sort by name was asked for.
    w->filenames_sorted = file_spec->sorted == by_name || file_spec->reversed;
    w->filenames_reversed = file_spec->reversed;
    w->exclude_name_list = file_spec->exclude_name_list;
    w->section_flag_list = file_spec->section_flag_list;
  }
  w->section_list = ordered;
  w->keep_sections = keep;
  lang_statement_list_reset(&w->children);
  lang_statement_list_reset(&w->matching_sections);
  return w;
}

// The last entry symbol given wins, except that a script cannot replace one from the command line.
void lang_set_entry_symbol(script_context &ctx, const char *name, bool from_cmdline) {
  if (ctx.lang.entry_symbol == nullptr || from_cmdline || !ctx.lang.entry_from_cmdline) {
    ctx.lang.entry_symbol = name;
    ctx.lang.entry_from_cmdline = from_cmdline;
  }
}

void lang_set_default_entry(script_context &ctx, const char *name) { ctx.lang.default_entry_symbol = name; }

// Names the marker statement made by `lang_setup_tables` instead of adding a new one. That
// statement heads the input chain, so the startup file comes before the other inputs; `input_real`
// turns it from a marker into a file to be read.
void lang_set_startup_file(script_context &ctx, const char *name) {
  if (ctx.lang.startup_file_set) report_message(ctx.messages, "%F%P: multiple STARTUP files\n");
  ctx.lang.startup_file_set = true;
  ctx.lang.first_file->filename = name;
  ctx.lang.first_file->local_sym_name = name;
  ctx.lang.first_file->flags |= input_real;
}

// This command and the next are accepted and have no effect.
void lang_set_float_support(script_context &, bool) {}
void lang_map_command(script_context &, const char *) {}

// An endian choice of 1 picks the big name and 2 the little one; if that name is null, the default
// stays. A format from the script is ignored once a target is set, whichever source set it.
void lang_set_output_format(script_context &ctx, const char *default_name, const char *big, const char *little,
                            bool from_script) {
  if (from_script && ctx.lang.output_target != nullptr) return;
  const char *chosen = default_name;
  if (ctx.lang.endian_choice == 1 && big != nullptr) chosen = big;
  else if (ctx.lang.endian_choice == 2 && little != nullptr) chosen = little;
  ctx.lang.output_target = chosen;
}

// The type is evaluated at once, so it must be computable while the script is read; `at` and
// `flags` are stored as trees.
void lang_new_program_header(script_context &ctx, const char *name, expr_node *type, bool filehdr, bool phdrs,
                             expr_node *at, expr_node *flags) {
  uint64_t value = expr_eval_int(ctx, type, nullptr, 0, "program header type");
  program_header_request **tail = &ctx.lang.phdr_list;
  bool reported = false;
  // One walk serves two ends: it compares the new header with the earlier ones and leaves `tail`
  // at the end, where the header is linked in to keep script order.
  for (; *tail != nullptr; tail = &(*tail)->next) {
    // Type 1 is PT_LOAD. A loadable segment may carry the file or program headers only if no
    // earlier loadable segment lacks both; however many such segments there are, the message
    // appears once.
    if (value == 1 && (filehdr || phdrs) && (*tail)->type == 1 && !(*tail)->filehdr && !(*tail)->phdrs &&
        !reported) {
      script_location where = here(ctx);
      report_message(ctx.messages, "%X%P:%pS: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n",
                     &where);
      reported = true;
    }
  }
  auto *r = static_cast<program_header_request *>(lang_obstack_alloc(ctx, sizeof(program_header_request)));
  *r = program_header_request{nullptr, name, value, filehdr, phdrs, at, flags};
  *tail = r;
}

namespace {
// The newest list goes in front. `notice_all` is set as well, as soon as there is one such list.
void push_nocrossrefs(script_context &ctx, nocrossref_name *names, bool onlyfirst) {
  auto *n = static_cast<nocrossref_list *>(lang_obstack_alloc(ctx, sizeof(nocrossref_list)));
  n->list = names;
  n->onlyfirst = onlyfirst;
  n->next = ctx.lang.nocrossrefs;
  ctx.lang.nocrossrefs = n;
  ctx.lang.notice_all = true;
}
}  // namespace

void lang_add_nocrossrefs_list(script_context &ctx, nocrossref_name *names) { push_nocrossrefs(ctx, names, false); }
void lang_add_nocrossrefs_to_list(script_context &ctx, nocrossref_name *names) { push_nocrossrefs(ctx, names, true); }

// Words are separated by commas or white space and compared without regard to case. An unknown
// word is reported and reading goes on with the next.
void lang_set_script_features(script_context &ctx, const char *text) {
  const char *p = text;
  while (*p != '\0') {
    while (*p == ',' || isspace((unsigned char)*p)) ++p;
    size_t length = strcspn(p, ", \t\n\r\f\v");
    // The length is zero only when separators ended the text.
    if (length == 0) break;
    std::string word(p, length);
    if (strcasecmp(word.c_str(), "SANE_EXPR") == 0)
      ctx.lang.sane_expr = true;
    else
      report_message(ctx.messages, "%X%P: unknown feature `%s'\n", word.c_str());
    p += length;
  }
}

// A name already known is dropped, and a new one goes to the front, so the latest comes first.
void lang_add_unique_section_name(script_context &ctx, const char *name) {
  for (const std::string &known : ctx.lang.unique_section_names)
    if (known == name) return;
  ctx.lang.unique_section_names.insert(ctx.lang.unique_section_names.begin(), name);
}

// Output sections.

lang_output_section_statement_type *lang_begin_output_section(script_context &ctx, const char *name,
                                                              expr_node *address, section_type type,
                                                              expr_node *type_exp, expr_node *align,
                                                              expr_node *subalign, expr_node *at,
                                                              int constraint, int align_with_input) {
  return lang_begin_output_section_hashed(ctx, name, vexa_hash_string(name), address, type, type_exp, align,
                                          subalign, at, constraint, align_with_input);
}

// Opens an output section: statements built from here on go into it until
// `lang_end_output_section`. `hash` must belong to `name`, as for the lookup.
lang_output_section_statement_type *lang_begin_output_section_hashed(script_context &ctx, const char *name,
                                                                     uint64_t hash, expr_node *address,
                                                                     section_type type, expr_node *type_exp,
                                                                     expr_node *align, expr_node *subalign,
                                                                     expr_node *at, int constraint,
                                                                     int align_with_input) {
  lang_output_section_statement_type *os =
      lang_lookup_output_section_hashed(ctx, name, hash, constraint, ctx.lang.section_ordering_script ? 0 : 2);
  if (os == nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%F%P:%pS: error: output section '%s' must already exist\n", &where, name);
  }
  ctx.lang.current_section = os;
  // In an ordering script the statements are collected in `sort_children`, and the address, type,
  // alignment and the other attributes of the section stay as the main script set them.
  if (ctx.lang.section_ordering_script) {
    push_stat_ptr(ctx, &os->sort_children);
    return os;
  }
  push_stat_ptr(ctx, &os->children);
  if (os->addr_tree == nullptr) os->addr_tree = address;
  os->sectype = type;
  if (type == type_section || type == typed_readonly_section) os->sectype_value = type_exp;
  os->flags = type == noload_section ? 0x200 : 0;
  os->block_value = 1;
  os->align_lma_with_input = align_with_input == ALIGN_WITH_INPUT;
  if (os->align_lma_with_input && align != nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%F%P:%pS: error: align with input and explicit align specified\n", &where);
  }
  os->subsection_alignment = subalign;
  os->section_alignment = align;
  os->load_base = at;
  return os;
}

// Closes the section last opened. `region` must not be null when a load region is given without an
// address, because it is compared with "*default*".
void lang_end_output_section(script_context &ctx, fill_type *fill, const char *region,
                             lang_output_section_phdr_list *phdrs, const char *lma_region) {
  // The pop comes before the test for an ordering script, since the begin call pushed a list in
  // that case too.
  pop_stat_ptr(ctx);
  if (ctx.lang.section_ordering_script) return;
  lang_output_section_statement_type *os = ctx.lang.current_section;
  os->lma_region = lang_find_memory_region(ctx, lma_region, false);
  // With a load region but neither an address nor a region of its own, the section also runs from
  // the load region: ".data : { } AT> ROM" is placed in ROM for both addresses.
  if (lma_region != nullptr && os->addr_tree == nullptr && strcmp(region, "*default*") == 0)
    os->region = os->lma_region;
  else
    os->region = lang_find_memory_region(ctx, region, false);
  if (lma_region != nullptr && os->load_base != nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%X%P:%pS: section has both a load address and a load region\n", &where);
  }
  os->fill = fill;
  os->phdrs = phdrs;
}

// Overlays do not nest. The three trees must be null here, which `lang_end_overlay` restores for
// the next one.
void lang_begin_overlay(script_context &ctx, expr_node *address, expr_node *subalign) {
  if (ctx.lang.overlay_vma != nullptr || ctx.lang.overlay_max != nullptr || ctx.lang.overlay_subalign != nullptr)
    internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
  ctx.lang.overlay_vma = address;
  ctx.lang.overlay_subalign = subalign;
}

// Opens one section of the overlay. Besides the section itself, it keeps up the overlay's common
// start address, the expression for its largest size and the list of its sections.
void lang_begin_overlay_section(script_context &ctx, const char *name) {
  lang_state &lang = ctx.lang;
  lang_output_section_statement_type *os =
      lang_lookup_output_section(ctx, name, 0, lang.section_ordering_script ? 0 : 2);
  if (os == nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%F%P:%pS: error: output section '%s' must already exist\n", &where, name);
  }
  lang.current_section = os;
  if (lang.section_ordering_script) {
    push_stat_ptr(ctx, &os->sort_children);
  } else {
    push_stat_ptr(ctx, &os->children);
    if (os->addr_tree == nullptr) os->addr_tree = lang.overlay_vma;
    os->section_alignment = nullptr;
    os->load_base = nullptr;
    os->subsection_alignment = lang.overlay_subalign;
    os->block_value = 1;
    os->flags = 0;
    os->sectype = overlay_section;
    os->align_lma_with_input = false;
  }
  // An empty list means that this is the first section. It has just taken the overlay's own
  // address tree; from now on the start is ADDR of this section, so the later ones begin where it
  // was really placed. Doing this earlier would make the first section's address refer to itself.
  if (lang.overlay_list == nullptr) lang.overlay_vma = expr_new_name(ctx, ADDR, os->name);
  auto *entry = static_cast<lang_state::overlay_entry *>(lang_obstack_alloc(ctx, sizeof(lang_state::overlay_entry)));
  entry->os = os;
  // Newest first, so the first section of the overlay ends up last in the list; `lang_end_overlay`
  // relies on that.
  entry->next = lang.overlay_list;
  lang.overlay_list = entry;
  expr_node *size = expr_new_name(ctx, SIZEOF, os->name);
  // Grows by one MAX for each section: after a, b and c it is MAX(MAX(SIZEOF(a), SIZEOF(b)),
  // SIZEOF(c)).
  lang.overlay_max = lang.overlay_max == nullptr ? size : expr_new_binary(ctx, MAX_K, lang.overlay_max, size);
}

void lang_end_overlay_section(script_context &ctx, fill_type *fill, lang_output_section_phdr_list *phdrs) {
  // Popping first puts the two symbol assignments below after the section in the outer list, not
  // among its contents.
  pop_stat_ptr(ctx);
  lang_output_section_statement_type *os = ctx.lang.current_section;
  if (!ctx.lang.section_ordering_script) {
    os->lma_region = nullptr;
    // Holds only until `lang_end_overlay`, which gives the sections the region of the whole
    // overlay.
    os->region = lang_find_memory_region(ctx, "*default*", false);
    os->fill = fill;
    os->phdrs = phdrs;
  }
  // Characters that are not letters, digits or underscores are left out, so section ".ov-1" gives
  // `__load_start_ov1` and `__load_stop_ov1`.
  std::string clean;
  for (const char *p = os->name; *p != '\0'; ++p)
    if (isalnum((unsigned char)*p) || *p == '_') clean += *p;
  std::string start = "__load_start_" + clean, stop = "__load_stop_" + clean;
  lang_new_assignment_statement(
      ctx, expr_new_provide(ctx, lang_strdup(ctx, start.c_str()), expr_new_name(ctx, LOADADDR, os->name), false));
  expr_node *end = expr_new_binary(ctx, '+', expr_new_name(ctx, LOADADDR, os->name), expr_new_name(ctx, SIZEOF, os->name));
  lang_new_assignment_statement(ctx, expr_new_provide(ctx, lang_strdup(ctx, stop.c_str()), end, false));
}

// Applies what is written after the closing brace to the sections collected so far, then clears
// the overlay state.
void lang_end_overlay(script_context &ctx, expr_node *at, bool nocrossrefs, fill_type *fill, const char *region,
                      lang_output_section_phdr_list *phdrs, const char *lma_region) {
  lang_state &lang = ctx.lang;
  lang_memory_region_type *lma = lang_find_memory_region(ctx, lma_region, false);
  lang_memory_region_type *run =
      lma_region != nullptr && strcmp(region, "*default*") == 0 ? lma : lang_find_memory_region(ctx, region, false);
  if (at != nullptr && lma_region != nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%X%P:%pS: section has both a load address and a load region\n", &where);
  }
  // An overlay with no sections has no section to carry the new ".".
  if (lang.overlay_list == nullptr) {
    script_location where = here(ctx);
    report_message(ctx.messages, "%P:%pS: warning: OVERLAY without sections is ignored\n", &where);
  } else {
    // `current_section` is still the last section of the overlay. It moves "." to the common start
    // plus the largest size: sections of 0x100, 0x300 and 0x200 bytes at 0x1000 leave it at
    // 0x1300.
    lang.current_section->update_dot = true;
    lang.current_section->update_dot_tree =
        expr_new_assign(ctx, ".", expr_new_binary(ctx, '+', lang.overlay_vma, lang.overlay_max), false);
  }
  nocrossref_name *names = nullptr;
  for (lang_state::overlay_entry *e = lang.overlay_list; e != nullptr; e = e->next) {
    lang_output_section_statement_type *os = e->os;
    // A fill or program header list given for the section itself takes precedence over the
    // overlay's.
    if (os->fill == nullptr) os->fill = fill;
    os->region = run;
    os->lma_region = lma;
    if (os->phdrs == nullptr) os->phdrs = phdrs;
    // The end of the list is the section opened first. Only it gets the load address and the type
    // that marks the start of an overlay; the others keep `overlay_section` from their begin call.
    if (e->next == nullptr) {
      os->load_base = at;
      os->sectype = first_overlay_section;
    }
    if (nocrossrefs) {
      auto *n = static_cast<nocrossref_name *>(lang_obstack_alloc(ctx, sizeof(nocrossref_name)));
      n->name = os->name;
      // The walk runs from the last section to the first, so adding at the front brings the names
      // back into script order.
      n->next = names;
      names = n;
    }
  }
  if (names != nullptr) lang_add_nocrossrefs_list(ctx, names);
  lang.overlay_list = nullptr;
  lang.overlay_vma = lang.overlay_subalign = lang.overlay_max = nullptr;
}
