// The output write driver: the statement tree becomes the library's link
// orders (pieces of input sections, literal data, padding, relocations) per
// output section; --split-by-reloc and --split-by-file cut output sections
// into numbered clones; the output target's final link writes everything.
#include "linker/write_output.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "linker/link_context.h"
#include "linker/output_sections.h"
#include "linker/placement.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_write.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// A statement must be placed in a section that the output itself owns; a null section or one of
// another owner is an internal error.
void check_own_section(link_context &context, const asection *section)
{
  if (!section || section->owner != context.info.output)
    report_internal_error(context.messages, __FILE__, __LINE__);
}

// Only sections with contents, or loaded thread-local ones, get pieces.
bool takes_link_orders(const asection *section)
{
  return (section->flags & VEXA_SEC_HAS_CONTENTS) ||
         ((section->flags & VEXA_SEC_LOAD) && (section->flags & VEXA_SEC_THREAD_LOCAL));
}

vexa_link_order *new_link_order(link_context &context, asection *section)
{
  vexa_link_order *order = vexa_new_link_order(context.info.output, section);
  if (!order)
    report_message(context.messages, "%F%P: vexa_new_link_order failed: %E\n");
  return order;
}

// The link order of a statement placed in `section`, or null when the
// section takes none.
vexa_link_order *statement_link_order(link_context &context, asection *section)
{
  // The check comes first because takes_link_orders reads the section's flags.
  check_own_section(context, section);
  return takes_link_orders(section) ? new_link_order(context, section) : nullptr;
}

// Reverses the lowest `width` bytes and drops those above: with width 4, 0x12345678 becomes
// 0x78563412.
uint64_t swap_bytes(uint64_t value, int width)
{
  uint64_t swapped = 0;
  for (int index = 0; index < width; ++index)
    swapped |= ((value >> (8 * index)) & 0xff) << (8 * (width - 1 - index));
  return swapped;
}

// Stores the statement's value as 1, 2, 4 or 8 bytes in the output's byte order and hangs them on
// a data link order.
void build_data_order(link_context &context, lang_data_statement_type &data)
{
  vexa_link_order *order = statement_link_order(context, data.output_section);
  if (!order)
    return;
  vexa *output = context.info.output;
  order->type = vexa_data_link_order;
  order->offset = data.output_offset;
  // Eight bytes fit the widest type. They come from the output's pool because the order keeps the
  // pointer after this function returns.
  auto *buffer = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, 8));
  if (!buffer)
    report_message(context.messages, "%F%P: vexa_new_link_order failed: %E\n");
  order->u.data.contents = buffer;
  uint64_t value = data.value;
  int width;
  switch (data.type) {
  case QUAD:
  case SQUAD:
    width = 8;
    break;
  case LONG:
    width = 4;
    break;
  case SHORT:
    width = 2;
    break;
  case BYTE:
    width = 1;
    break;
  // The width has no default value, so a type outside these five must stop here.
  default:
    internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
  }
  // Without a byte order of its own the output is written with the
  // big-endian store; a little-endian link swaps first.
  bool swap = output->target->byteorder == vexa_endian_unknown && !context.info.big_endian_link;
  // A single byte has no order to change. For a little-endian SHORT of 0x1234 the value becomes
  // 0x3412, which the big-endian store writes as the bytes 34 12.
  if (swap && width > 1)
    value = swap_bytes(value, width);
  switch (width) {
  case 8:
    output->target->data_put64(value, buffer);
    break;
  case 4:
    output->target->data_put32(value, buffer);
    break;
  case 2:
    output->target->data_put16(value, buffer);
    break;
  default:
    // Only the low eight bits are kept: 0x1ff is written as 0xff.
    buffer[0] = vexa_byte(value);
    break;
  }
  order->size = width == 8 ? 8 : unsigned(width);
  order->u.data.size = order->size;
}

void build_input_section_order(link_context &context, asection *section)
{
  // Sections read only for their symbols and excluded ones add nothing to the output.
  if (section->sec_info_type == VEXA_SEC_INFO_JUST_SYMS || (section->flags & VEXA_SEC_EXCLUDE))
    return;
  // A section with no output section, or one assigned to the absolute section, has no place to be
  // written to.
  asection *output_section = section->output_section;
  if (!output_section || vexa_is_abs_section(output_section))
    return;
  vexa_link_order *order = statement_link_order(context, output_section);
  if (!order)
    return;
  // Debugging sections are copied even when they carry the never-load flag.
  if ((section->flags & VEXA_SEC_NEVER_LOAD) && !(section->flags & VEXA_SEC_DEBUGGING)) {
    // Space only: an empty one-byte fill.
    static vexa_byte empty_fill[1] = {0};
    order->type = vexa_data_link_order;
    order->u.data.contents = empty_fill;
    order->u.data.size = 1;
  } else {
    order->type = vexa_input_section_link_order;
    order->u.indirect.section = section;
  }
  // Set for both kinds: the order covers the section's full size even where the fill data is a
  // single byte.
  order->offset = section->output_offset;
  order->size = section->size;
}

void build_padding_order(link_context &context, lang_padding_statement_type &padding)
{
  vexa_link_order *order = statement_link_order(context, padding.output_section);
  if (!order)
    return;
  order->type = vexa_data_link_order;
  // This is the length of the gap, while u.data.size below is the length of the fill pattern.
  // Without a pattern the contents are null and that length is 0.
  order->size = padding.size;
  order->offset = padding.output_offset;
  order->u.data.contents = padding.fill ? padding.fill->data : nullptr;
  order->u.data.size = padding.fill ? unsigned(padding.fill->size) : 0;
}

void build_reloc_order(link_context &context, lang_reloc_statement_type &reloc)
{
  vexa_link_order *order = statement_link_order(context, reloc.output_section);
  if (!order)
    return;
  vexa *output = context.info.output;
  // A named relocation refers to a symbol; without a name it refers to a section.
  order->type = reloc.name ? vexa_symbol_reloc_link_order : vexa_section_reloc_link_order;
  order->offset = reloc.output_offset;
  // Without a howto the order takes up no bytes.
  order->size = reloc.howto ? (reloc.howto->size & 0xf) : 0;
  auto *record = static_cast<vexa_link_order_reloc *>(vexa_pool_alloc_zeroed(output, sizeof(vexa_link_order_reloc)));
  if (!record)
    report_message(context.messages, "%F%P: vexa_new_link_order failed: %E\n");
  order->u.reloc.p = record;
  record->reloc = vexa_reloc_code_real_type(reloc.reloc);
  record->addend = reloc.addend_value;
  // The name wins over a section. An output section is used directly. An input section is replaced
  // by its output section, with its offset there moved into the addend: offset 0x40 and addend 8
  // give 0x48.
  if (reloc.name) {
    record->u.name = reloc.name;
  } else if (reloc.section && reloc.section->owner == output) {
    record->u.section = reloc.section;
  } else if (reloc.section) {
    record->u.section = reloc.section->output_section;
    record->addend += reloc.section->output_offset;
  }
}

// Names that must not be split: stab string tables and the like.
bool unsplittable_name(const char *name)
{
  size_t length = strlen(name);
  // ".stabstr" and ".stab.indexstr" match, ".stab" does not. The length test keeps the pointer to
  // the last three characters inside the name.
  if (strncmp(name, ".stab", 5) == 0 && length >= 3 && strcmp(name + length - 3, "str") == 0)
    return true;
  return strcmp(name, "$SARVO_STRINGS$") == 0;
}

// The name of the split section without a trailing ".digits".
std::string split_template(link_context &context, const char *name)
{
  std::string text = name;
  size_t end = text.size();
  size_t digits = end;
  // Steps back over the trailing digits, so `digits` ends at the first of them, or at the end when
  // there are none.
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
    --digits;
  // ".text.12" becomes ".text", while ".text12" stays whole. Requiring digits > 1 keeps a name
  // such as ".5" from becoming empty. Dropping the number also means that a clone of a clone is
  // named from the same base.
  if (digits < end && digits > 1 && text[digits - 1] == '.')
    text.erase(digits - 1);
  vexa_flavour flavour = context.info.output->target->flavour;
  // COFF section names have eight bytes, so five characters leave three for the suffix: ".rodata"
  // is cut to ".roda".
  if ((flavour == vexa_flavour_coff || flavour == vexa_flavour_xcoff) && text.size() > 5) {
    if (strncmp(name, ".stab", 5) == 0 || strcmp(name, "$SARVO_SYMBOLS$") == 0)
      report_message(context.messages, "%F%P: cannot create split section name for %s\n", name);
    text.erase(5);
  }
  return text;
}

// Moves the link orders from `split_at` on into a new section cloned from
// `section`; returns the clone.
asection *clone_section_at(link_context &context, asection *section, vexa_link_order *split_at,
                           vexa_link_order *before, int *counter)
{
  vexa *output = context.info.output;
  std::string templat = split_template(context, section->name);
  // The caller's counter is passed on from split to split, so the search for a free number carries
  // on from the last clone.
  char *name = vexa_get_unique_section_name(output, templat.c_str(), counter);
  asection *clone = name ? vexa_create_section(output, name) : nullptr;
  // The clone's name also becomes a defined symbol at its start. The lookup creates the entry, so
  // null is a failure.
  vexa_link_hash_entry *entry =
      clone ? vexa_link_hash_lookup(context.info.hash, name, true, true, false) : nullptr;
  if (!entry)
    report_message(context.messages, "%F%P: clone section failed: %E\n");
  entry->kind = vexa_linksym_defined;
  entry->u.def.section = clone;
  entry->u.def.value = 0;

  // The offset of the first moved order is where the section is cut. With address 0x1000, size
  // 0x500 and a cut at 0x300, the clone starts at 0x1300 with size 0x200 and the original keeps
  // 0x300. The clone's size must be worked out before the original's is overwritten.
  vexa_vma offset = split_at->offset;
  clone->flags = section->flags;
  clone->vma = section->vma + offset;
  clone->lma = section->lma + offset;
  clone->alignment_power = section->alignment_power;
  clone->output_offset = section->output_offset;
  clone->user_set_vma = section->user_set_vma;
  clone->size = section->size - offset;
  // The relocation fields start empty instead of being taken from the original.
  clone->orelocation = nullptr;
  clone->reloc_count = 0;
  clone->output_section = clone;
  section->size = offset;
  output->target->copy_private_section_data(output, section, output, clone, &context.info);
  // In the list next to its original, the clone is laid out and given to
  // segments where the original's remaining bytes would have gone.
  lang_move_section_after(output, section, clone);

  // Cuts the chain in two: the clone takes split_at up to the old tail, and `before` ends the
  // original. The old tail has to be read before it is replaced.
  clone->map_head.link_order = split_at;
  clone->map_tail.link_order = section->map_tail.link_order;
  before->next = nullptr;
  section->map_tail.link_order = before;
  // The moved orders are still measured from the original's start, so the cut is subtracted from
  // each. Input sections follow, because their output section and offset are what other code uses
  // to find their final place.
  for (vexa_link_order *order = split_at; order; order = order->next) {
    order->offset -= offset;
    if (order->type == vexa_input_section_link_order) {
      asection *input = order->u.indirect.section;
      input->output_section = clone;
      input->output_offset = order->offset;
    }
  }
  return clone;
}

// Returns the last section the split made, or `section` itself.
asection *split_one_section(link_context &context, asection *section)
{
  uint32_t reloc_limit = context.config.split_by_reloc;
  uint64_t size_limit = context.config.split_by_file;
  bool relocatable = vexa_link_relocatable(&context.info);
  unsigned strip = context.info.strip_mode;
  int counter = 1;
  uint64_t relocs = 0, lines = 0, bytes = 0;
  vexa_link_order *previous = nullptr;
  for (vexa_link_order *order = section->map_head.link_order; order; previous = order, order = order->next) {
    uint64_t order_relocs = 0, order_lines = 0, order_bytes = 0;
    if (order->type == vexa_input_section_link_order) {
      asection *input = order->u.indirect.section;
      // Relocations are counted only when the output is relocatable.
      if (relocatable)
        order_relocs = input->reloc_count;
      // Line numbers count only in the strip modes none and some.
      if (strip == vexa_strip_none || strip == vexa_strip_some)
        order_lines = input->lineno_count;
      order_bytes = input->size;
    } else if ((order->type == vexa_section_reloc_link_order || order->type == vexa_symbol_reloc_link_order) &&
               relocatable) {
      order_relocs = 1;
    }
    // The test comes before the order is added, and reaching a limit is enough. With a size limit
    // of 1000 and pieces of 400, 500 and 300, the first two stay together at 900; the third would
    // make 1200, so it opens a clone and counting restarts with 300.
    bool reached = relocs + order_relocs >= reloc_limit || lines + order_lines >= reloc_limit ||
                   bytes + order_bytes >= size_limit;
    // The first order never splits, so no empty section is left behind and a piece larger than the
    // limit still gets a place.
    if (previous && reached && !unsplittable_name(section->name)) {
      section = clone_section_at(context, section, order, previous, &counter);
      relocs = lines = bytes = 0;
    }
    relocs += order_relocs;
    lines += order_lines;
    bytes += order_bytes;
  }
  return section;
}

}  // namespace

namespace {

// The segments of an executable were planned before the split: each clone
// joins every segment that holds its original, right after it.
void place_clones_in_segments(vexa *output, const std::unordered_map<asection *, asection *> &last_clone_of)
{
  // Only an ELF output with its own output data has a segment plan to adjust.
  if (!vexa_is_elf(output) || elf_output_of(output) == nullptr)
    return;
  for (elf_segment_plan **link = &elf_output_of(output)->segment_plan; *link;) {
    elf_segment_plan *plan = *link;
    std::vector<asection *> sections;
    for (uint32_t i = 0; i < plan->count; ++i) {
      asection *section = plan->sections[i];
      sections.push_back(section);
      auto found = last_clone_of.find(section);
      if (found == last_clone_of.end())
        continue;
      // The clones follow their original without a gap, because clone_section_at moves each one
      // right behind the section it was cut from. The walk relies on this to stop at the last
      // clone.
      for (asection *clone = section->next;; clone = clone->next) {
        sections.push_back(clone);
        if (clone == found->second)
          break;
      }
    }
    // The section array is the tail of the plan, so a longer list needs a new plan. Copying
    // everything before the array also carries over the `next` link, which keeps the chain whole;
    // the count copied with it is then corrected.
    if (sections.size() != plan->count) {
      elf_segment_plan *grown = vexa_elf_new_segment(output, unsigned(sections.size()));
      memcpy(grown, plan, offsetof(elf_segment_plan, sections));
      grown->count = uint32_t(sections.size());
      memcpy(grown->sections, sections.data(), sections.size() * sizeof(asection *));
      *link = grown;
      plan = grown;
    }
    link = &plan->next;
  }
}

}  // namespace

void lang_split_output_sections(link_context &context)
{
  vexa *output = context.info.output;
  // The list is copied first because splitting adds sections to it. Clones need no visit of their
  // own, as split_one_section has already walked through them.
  std::vector<asection *> existing;
  for (asection *section = output->sections; section; section = section->next)
    existing.push_back(section);
  // Each split original and the last of its clones, which follow it in the list.
  std::unordered_map<asection *, asection *> last_clone_of;
  for (asection *section : existing) {
    asection *last = split_one_section(context, section);
    if (last != section)
      last_clone_of[section] = last;
  }
  // A relocatable output is left out, as the plan is made for executables.
  if (!last_clone_of.empty() && !vexa_link_relocatable(&context.info))
    place_clones_in_segments(output, last_clone_of);
}

namespace {

// Fits build_link_order to the statement walker, which passes the context as an untyped pointer.
void build_one(void *cookie, lang_statement_union_type *statement)
{
  build_link_order(*static_cast<link_context *>(cookie), statement);
}

}  // namespace

void build_link_order(link_context &context, lang_statement_union_type *statement)
{
  switch (statement->header.type) {
  case lang_data_statement_enum:
    build_data_order(context, statement->data_statement);
    break;
  case lang_input_section_enum:
    build_input_section_order(context, statement->input_section.section);
    break;
  case lang_padding_statement_enum:
    build_padding_order(context, statement->padding_statement);
    break;
  case lang_reloc_statement_enum:
    build_reloc_order(context, statement->reloc_statement);
    break;
  // Other statement kinds put no bytes of their own in the output, so they get no order.
  default:
    break;
  }
}

// Runs the steps in a fixed order: link orders are built from the statements, then sections are
// split by walking those orders, and only then does the target write the file.
void write_output_file(link_context &context)
{
  // Cleared so that an error found after a failed final link comes from this function's own steps.
  vexa_set_error(vexa_err_none);
  // Has to precede the walk, which fills the chains that split_one_section reads from map_head.
  lang_clear_output_section_maps(context);
  lang_walk_statements(context.script, build_one, &context, context.script.lang.statement_list.head);
  // The largest value of each type stands for no limit, so splitting runs only when an option
  // lowered one of them.
  if (context.config.split_by_reloc != UINT32_MAX || context.config.split_by_file != UINT64_MAX)
    lang_split_output_sections(context);
  vexa *output = context.info.output;
  if (!output->target->final_link(output, &context.info)) {
    // The error text is added only if a step recorded an error; otherwise the plain message is
    // used.
    if (vexa_current_error() != vexa_err_none)
      report_message(context.messages, "%F%P: final link failed: %E\n");
    report_message(context.messages, "%F%P: final link failed\n");
  }
}
