// Temporary: the least of the script language that the command line needs
// until the script language's own files land (then this file goes).
#include <cstdlib>
#include <cstring>

#include "linker/script.h"
#include "support/alloc.h"

// Only a reference to the messages is kept, so that object must outlive the context.
script_context::script_context(link_messages &messages_in) : messages(messages_in)
{
  chunk_pool_begin(&pool, 1000, 0, checked_malloc, free);
}

// Statements and names taken from the pool go with it, so pointers to them must not be used after
// the context.
script_context::~script_context() { chunk_pool_free(&pool, nullptr); }

// Callers count on the zeroing: lang_make_input_statement leaves the link fields of a new entry
// unset, and null there ends a list.
void *lang_obstack_alloc(script_context &ctx, size_t size) { return chunk_pool_alloc_zeroed(&ctx.pool, size); }

const char *lang_strdup(script_context &ctx, const char *text)
{
  return chunk_pool_copy0(&ctx.pool, text, strlen(text));
}

// An empty list has its tail pointing at its own head, so the first append needs no special case.
void lang_statement_list_reset(lang_statement_list_type *list)
{
  list->head = nullptr;
  list->tail = &list->head;
}

// Must run before the first append, which goes through stat_ptr.
void lang_setup_tables(script_context &ctx)
{
  lang_statement_list_reset(&ctx.lang.statement_list);
  lang_statement_list_reset(&ctx.lang.input_file_chain);
  lang_statement_list_reset(&ctx.lang.file_chain);
  ctx.lang.stat_ptr = &ctx.lang.statement_list;
}

// Appending A then B to an empty list writes A into head, moves tail to A's next field, then
// writes B there. The new statement's own next is not cleared here, so it must arrive null.
void lang_append_statement(script_context &ctx, lang_statement_union_type *statement)
{
  *ctx.lang.stat_ptr->tail = statement;
  ctx.lang.stat_ptr->tail = &statement->header.next;
}

// Builds the entry in the pool and links it into two lists at once: the current statement list
// through header.next and the input file chain through next_real_file. The target pointer is
// stored as given, not copied. A library name must not be null.
lang_input_statement_type *lang_make_input_statement(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target,
                                                     const char *)
{
  // Set before remapping, so an input that the hook drops still counts as one; the function then
  // returns null and appends nothing.
  ctx.lang.has_input = true;
  if (name && ctx.driver.remap_input) {
    name = ctx.driver.remap_input(ctx.driver.context, name);
    if (!name)
      return nullptr;
  }
  auto *entry = static_cast<lang_input_statement_type *>(lang_obstack_alloc(ctx, sizeof(lang_input_statement_type)));
  entry->header.type = lang_input_statement_enum;
  entry->target = target;
  entry->flags = ctx.lang.input_flags & input_copied_flags;
  const char *local = name;
  switch (kind) {
  case lang_input_file_is_l_enum:
    // ":libx.a" gives the filename "libx.a" with input_exact_name, while local still holds the
    // colon and becomes "-l:libx.a". Plain "m" gives "m" and "-lm". A lone ":" is kept as an
    // ordinary name.
    if (name[0] == ':' && name[1] != '\0') {
      name = name + 1;
      entry->flags |= input_exact_name;
    }
    // The joined string is a temporary, so the entry needs a copy in the pool.
    local = lang_strdup(ctx, (std::string("-l") + local).c_str());
    entry->flags |= input_is_library | input_search_dirs | input_real;
    break;
  case lang_input_file_is_symbols_only_enum: entry->flags |= input_just_syms | input_real; break;
  // Unlike the library, search and plain file kinds, a marker does not get input_real.
  case lang_input_file_is_marker_enum: entry->flags |= input_search_dirs; break;
  case lang_input_file_is_fake_enum: break;
  case lang_input_file_is_search_file_enum: entry->flags |= input_search_dirs | input_real; break;
  case lang_input_file_is_file_enum: entry->flags |= input_real; break;
  }
  entry->filename = name;
  entry->local_sym_name = local;
  lang_append_statement(ctx, reinterpret_cast<lang_statement_union_type *>(entry));
  *ctx.lang.input_file_chain.tail = reinterpret_cast<lang_statement_union_type *>(entry);
  ctx.lang.input_file_chain.tail = reinterpret_cast<lang_statement_union_type **>(&entry->next_real_file);
  return entry;
}

lang_input_statement_type *lang_add_input_file_entry(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target)
{
  if (name[0] == '=' || strncmp(name, "$SYSROOT", 8) == 0) {
    // With the sysroot "/sr", both "=/lib/x.o" and "$SYSROOT/lib/x.o" become "/sr/lib/x.o"; the
    // prefix dropped is 1 or 8 characters long.
    std::string full = std::string(ctx.lang.sysroot) + (name[0] == '=' ? name + 1 : name + 8);
    uint16_t saved = ctx.lang.input_flags;
    // lang_make_input_statement takes its flags from the context, so the bit is cleared there for
    // this one call and restored after it for later inputs.
    ctx.lang.input_flags &= ~input_sysrooted;
    lang_input_statement_type *entry = lang_make_input_statement(ctx, lang_strdup(ctx, full.c_str()), kind, target, nullptr);
    ctx.lang.input_flags = saved;
    return entry;
  }
  // The pool copy lets the caller reuse or free its own string.
  return lang_make_input_statement(ctx, lang_strdup(ctx, name), kind, target, nullptr);
}

void lang_new_address_statement(script_context &, const char *, expr_node *, segment_type *) {}
expr_node *expr_new_int(script_context &, uint64_t) { return nullptr; }
void lang_new_target_statement(script_context &, const char *) {}
// The name is kept by pointer, so it must stay valid while the context uses it.
void lang_set_entry_symbol(script_context &ctx, const char *name, bool from_cmdline)
{
  ctx.lang.entry_symbol = name;
  ctx.lang.entry_from_cmdline = from_cmdline;
}
void lang_set_output_file_name(script_context &ctx, const char *name, bool from_script)
{
  // A name from a script counts only while none is set: after "x" from the command line, a
  // script's "y" is ignored. A command-line name replaces either kind.
  if (from_script && ctx.lang.output_filename_set)
    return;
  ctx.lang.output_filename = name;
  ctx.lang.output_filename_set = true;
}
void lang_add_output_statement(script_context &) {}
void lang_add_undefined_symbol(script_context &, const char *) {}
void lang_add_required_symbol(script_context &, const char *) {}
void lang_add_unique_section_name(script_context &, const char *) {}
void lang_begin_group(script_context &ctx)
{
  // Ten groups may be open at once; an eleventh finds the depth at 10 and is reported.
  if (ctx.lang.stat_save_depth >= 10)
    report_message(ctx.messages, "%F%P: internal error: aborting at %s:%d in %s\n", "statements.cc", 1,
                   "void push_stat_ptr(lang_statement_list_type *)");
  ++ctx.lang.stat_save_depth;
}
// Call once for each lang_begin_group, so that the depth returns to what it was before the group.
void lang_end_group(script_context &ctx) { --ctx.lang.stat_save_depth; }
void lang_set_output_format(script_context &ctx, const char *name, const char *, const char *, bool)
{
  ctx.lang.output_target = name;
}
int parse_script_file(script_context &, FILE *, const char *, parser_mode_type) { return 0; }
int parse_script_text(script_context &, const char *, const char *, parser_mode_type) { return 0; }
int parse_defsym(script_context &, const char *) { return 0; }
version_pattern *version_new_pattern(script_context &, version_pattern *, const char *, const char *, bool)
{
  return nullptr;
}
void dynamic_list_append(script_context &, version_node **, version_pattern *) {}
void dynamic_list_add_cpp_typeinfo(script_context &) {}
void dynamic_list_add_cpp_new(script_context &) {}
int yylex(script_context &) { return 0; }
void lex_push_input_file(script_context &, FILE *, const char *, bool) {}
void lex_enter_script(script_context &) {}
void lex_pop_state(script_context &) {}
