// MRI command files: the commands collect section names in lists, and the
// end of the script turns the lists into output-section statements.
#include <cstdio>
#include <cstring>

#include "linker/script.h"

namespace {

// Removes every entry of that name, then appends a new one at the end.
mri_section_entry *add_entry(script_context &ctx, mri_section_entry **list, const char *name) {
  // p points at the link, not the entry, so the head needs no special case. It stays put after a
  // removal, so neighbouring duplicates are dropped too. With A, B in the list, adding A again
  // gives B, A: the later command wins and moves the name to the end.
  for (mri_section_entry **p = list; *p != nullptr;) {
    if (strcmp((*p)->name, name) == 0) *p = (*p)->next;
    else p = &(*p)->next;
  }
  auto *entry = static_cast<mri_section_entry *>(lang_obstack_alloc(ctx, sizeof(mri_section_entry)));
  // Zeroing matters: the build step reads a null address or alignment as "not given" and a clear
  // load flag as "do not load".
  memset(entry, 0, sizeof *entry);
  // The pointer is kept, not the text, so the name must live until the statements are built.
  entry->name = name;
  mri_section_entry **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return entry;
}

// Returns null when the list is empty or has no such name.
mri_section_entry *last_named(mri_section_entry *list, const char *name) {
  mri_section_entry *found = nullptr;
  for (; list != nullptr; list = list->next)
    if (strcmp(list->name, name) == 0) found = list;
  return found;
}

}  // namespace

void mri_add_section(script_context &ctx, const char *name, expr_node *address) {
  add_entry(ctx, &ctx.mri.address, name)->vma = address;
}
void mri_add_only_load(script_context &ctx, const char *name) { add_entry(ctx, &ctx.mri.only_load, name); }
void mri_add_order(script_context &ctx, const char *name) { add_entry(ctx, &ctx.mri.order, name); }
void mri_add_align(script_context &ctx, const char *name, expr_node *align) {
  add_entry(ctx, &ctx.mri.align, name)->align = align;
}
// Kept in a list of its own, so a section can have both an alignment and a subalignment without
// one command removing the other.
void mri_add_alignmod(script_context &ctx, const char *name, expr_node *align) {
  add_entry(ctx, &ctx.mri.subalign, name)->subalign = align;
}

// The entry is keyed by the input section, with the output section in its alias field: want
// ".text" and is ".code" makes the output .text take .code as well. An input name therefore has
// one target, the last given. With a null name the number is used in decimal, so 5 means section
// "5".
void mri_alias(script_context &ctx, const char *want, const char *is, int isn) {
  if (is == nullptr) {
    // The longest int, "-2147483648", needs 12 bytes with its NUL. The text is then copied because
    // the list entry outlives this buffer.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%d", isn);
    is = lang_strdup(ctx, buffer);
  }
  add_entry(ctx, &ctx.mri.alias, is)->alias = want;
}

void mri_set_base(script_context &ctx, expr_node *base) { ctx.mri.base = base; }

void mri_add_load_file(script_context &ctx, const char *name) {
  // A load command drops a base given earlier, so just a base set after the last load reaches the
  // build step.
  ctx.mri.base = nullptr;
  lang_add_input_file_entry(ctx, name, lang_input_file_is_file_enum, nullptr);
}

void mri_add_public(script_context &ctx, const char *name, expr_node *value) {
  lang_new_assignment_statement(ctx, expr_new_assign(ctx, name, value, false));
}

void mri_set_output_name(script_context &ctx, const char *name) { lang_set_output_file_name(ctx, name, true); }

// "S" is the one name accepted; any other ends the link through %F.
void mri_set_format(script_context &ctx, const char *name) {
  if (strcmp(name, "S") == 0) lang_set_output_format(ctx, "srec", nullptr, nullptr, true);
  else report_message(ctx.messages, "%F%P: unknown format type %s\n", name);
}

// The command is accepted and has no effect.
void mri_truncate_command(script_context &, uint64_t) {}

// Settles the order list first, then marks addresses and load flags on its entries, and last emits
// one output section for each. The done flag makes a second call do nothing.
void mri_build_statements(script_context &ctx) {
  mri_state &mri = ctx.mri;
  if (mri.done) return;
  if (mri.address != nullptr) {
    // An order given by the script wins; the address list supplies one only when there is none.
    if (mri.order == nullptr) {
      for (mri_section_entry *e = mri.address; e != nullptr; e = e->next) add_entry(ctx, &mri.order, e->name);
    }
    for (mri_section_entry *e = mri.address; e != nullptr; e = e->next) {
      mri_section_entry *o = last_named(mri.order, e->name);
      // A section with an address but no place in the given order goes to the end instead of being
      // lost.
      if (o == nullptr) o = add_entry(ctx, &mri.order, e->name);
      o->vma = e->vma;
    }
  }
  if (mri.only_load != nullptr) {
    if (mri.order == nullptr)
      for (mri_section_entry *e = mri.only_load; e != nullptr; e = e->next) add_entry(ctx, &mri.order, e->name);
    // Sections of the order that are not in the load list keep a clear flag and are emitted as
    // noload_section.
    for (mri_section_entry *o = mri.order; o != nullptr; o = o->next)
      if (last_named(mri.only_load, o->name) != nullptr) o->load = true;
  } else {
    if (mri.order == nullptr) {
      mri.done = true;
      return;
    }
    for (mri_section_entry *o = mri.order; o != nullptr; o = o->next) o->load = true;
  }
  for (mri_section_entry *o = mri.order; o != nullptr; o = o->next) {
    mri_section_entry *align = last_named(mri.align, o->name);
    mri_section_entry *subalign = last_named(mri.subalign, o->name);
    // The base beats the section's own address, and "." is the last resort. With base 0x1000,
    // .text at 0x4000 and .data at 0x8000, .text starts at 0x1000 and .data at 0x8000.
    expr_node *address = mri.base != nullptr ? mri.base : o->vma != nullptr ? o->vma : expr_new_name(ctx, NAME, ".");
    // Cleared so that the base places the first section alone.
    mri.base = nullptr;
    lang_begin_output_section(ctx, o->name, address, o->load ? normal_section : noload_section, nullptr,
                              align != nullptr ? align->align : nullptr,
                              subalign != nullptr ? subalign->subalign : nullptr, nullptr, 0, 0);
    auto take = [&](const char *input_name) {
      auto *spec = static_cast<section_spec_type *>(lang_obstack_alloc(ctx, sizeof(section_spec_type)));
      memset(spec, 0, sizeof *spec);
      spec->name = input_name;
      lang_new_wild_statement(ctx, nullptr, spec, false);
    };
    take(o->name);
    // Aliased inputs follow the section's own name, in the order of the alias list.
    for (mri_section_entry *a = mri.alias; a != nullptr; a = a->next)
      if (strcmp(a->alias, o->name) == 0) take(a->name);
    lang_end_output_section(ctx, nullptr, "*default*", nullptr, nullptr);
  }
  mri.done = true;
}
