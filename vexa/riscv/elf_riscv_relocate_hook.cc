// The relocate_section hook of a static RISC-V link: what the section
// relocator needs, taken from the input's symbols and the link table.
#include <new>

#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"

namespace vexa_riscv_link {

// What `resolve` reads of the link, the input and the section.
struct symbol_source {
  vexa_link_info *info;
  vexa *input;
  asection *section;
  Elf_Internal_Sym *local_syms;
  asection **local_sections;
  uint64_t local_count;
  uint64_t global_count;
};

// What relocating a section reads of the link and of its input, kept from
// one section to the next so that each sets only its own.
struct relocation_state {
  // The input the values were taken from, with the symbol arrays the link
  // gave with it.
  vexa *input = nullptr;
  unsigned input_id = 0;
  bool big_endian = false;
  bool elf64 = false;
  symbol_source src{};
  // The tight path's rules by (ELF64 input) | (link-filled address words) << 1.
  const local_field_rule *rules[4]{};
  local_symbol_view views[2]{};
  static_relocation_context context{};
  std::unordered_map<uint64_t, int64_t> tls_got_addends;
};

namespace {

constexpr unsigned STT_SECTION_TYPE = 3;

uint64_t output_address(const asection *s) {
  return s->output_section != nullptr ? s->output_section->vma + s->output_offset : 0;
}

// A symbol of a discarded input section: its output is the absolute section.
bool in_discarded_section(const asection *s) {
  return s != nullptr && !vexa_is_abs_section(s) && (s->flags & VEXA_SEC_MERGE) == 0 &&
         s->output_section != nullptr && vexa_is_abs_section(s->output_section);
}

bool resolve_local(symbol_source &src, uint64_t index, Elf_Internal_Rela *rela, reloc_symbol *out) {
  Elf_Internal_Sym &sym = src.local_syms[index];
  asection *sec = src.local_sections != nullptr ? src.local_sections[index] : nullptr;
  elf_file_data *elf = elf_data_of(src.input);
  // The name is looked up only for a message (local_name).
  out->section_symbol = (sym.st_info & 0xf) == STT_SECTION_TYPE;
  out->discarded = in_discarded_section(sec);
  // A section symbol into merged contents gets its addend mapped.
  if (sec == nullptr)
    out->value = sym.st_value;
  else if ((sec->flags & VEXA_SEC_MERGE) == 0)
    out->value = output_address(sec) + sym.st_value;
  else
    out->value = vexa_elf_local_symbol_reloc_value(src.input, &sym, &sec, rela);
  // The GOT entry that sizing gave the symbol, when the scan counted one.
  auto *rdata = reinterpret_cast<riscv_file_data *>(elf);
  if (rdata->local_got != nullptr && index < rdata->local_got_count && rdata->local_got[index] != -1) {
    out->got_offset = reinterpret_cast<uint64_t *>(&rdata->local_got[index]);
    out->got_kinds = rdata->local_got_kinds[index];
  }
  return true;
}

bool resolve_global(symbol_source &src, uint64_t index, uint64_t offset, reloc_symbol *out) {
  elf_link_hash_entry **entries = elf_data_of(src.input)->symbol_entries;
  if (entries == nullptr) return false;
  elf_link_hash_entry *h = elf_follow_links(entries[index - src.local_count]);
  if (h == nullptr) return false;
  auto *riscv = reinterpret_cast<riscv_link_symbol_entry *>(h);
  out->entry = h;
  out->name = h->base.root.string;
  out->got_offset = h->got.offset != uint64_t(-1) ? &h->got.offset : nullptr;
  out->got_kinds = riscv->got_kinds;
  switch (h->base.kind) {
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak: {
      asection *sec = h->base.u.def.section;
      out->discarded = in_discarded_section(sec);
      if (sec != nullptr && sec->output_section != nullptr)
        out->value = h->base.u.def.value + output_address(sec);
      else
        out->unresolved = true;
      return true;
    }
    case vexa_linksym_undefined_weak:
      out->undefined_weak = true;
      return true;
    default:
      break;
  }
  if (src.info->output_type == vexa_link_output_relocatable) return true;
  bool default_visibility = elf_visibility(h->other) == STV_DEFAULT;
  if (src.info->unresolved_in_objects == vexa_report_ignore && default_visibility) return true;
  src.info->callbacks->report_undefined_symbol(src.info, out->name, src.input, src.section, offset,
                                               !src.info->warn_unresolved || !default_visibility);
  out->value = src.section->output_section != nullptr ? src.section->output_section->vma : 0;
  return true;
}

const char *local_name(void *data, uint64_t index) {
  auto &src = *static_cast<symbol_source *>(data);
  if (index >= src.local_count || src.local_syms == nullptr) return nullptr;
  asection *sec = src.local_sections != nullptr ? src.local_sections[index] : nullptr;
  const char *name = vexa_elf_symbol_name(src.input, &elf_data_of(src.input)->symtab_hdr, &src.local_syms[index], sec);
  if ((name == nullptr || *name == '\0') && sec != nullptr) name = sec->name;
  return name;
}

bool resolve_symbol(void *data, uint64_t index, Elf_Internal_Rela *rela, reloc_symbol *out) {
  auto &src = *static_cast<symbol_source *>(data);
  if (index < src.local_count) return src.local_syms != nullptr && resolve_local(src, index, rela, out);
  if (index - src.local_count >= src.global_count) return false;
  return resolve_global(src, index, rela->r_offset, out);
}

// The link's values, taken when its first section is relocated: the final
// link has laid out every section and placed the GOT by then.
void take_link(relocation_state &state, vexa *output, vexa_link_info *info, riscv_link_symbol_table *htab) {
  static_relocation_context &cx = state.context;
  cx.info = info;
  cx.relocatable = info->output_type == vexa_link_output_relocatable;
  cx.resolve = resolve_symbol;
  cx.resolve_data = &state.src;
  cx.name_of = local_name;
  cx.tls_got_addends = &state.tls_got_addends;
  state.src.info = info;
  for (unsigned variant = 0; variant < 4; ++variant)
    state.rules[variant] = local_field_rules((variant & 1) != 0, (variant & 2) != 0);
  // Without a RISC-V table only the input is there to relocate against.
  if (htab == nullptr) return;
  cx.htab = htab;
  cx.output = output;
  if (htab->link_options != nullptr) cx.check_uleb128 = htab->link_options->check_uleb128;
  if (asection *tls = htab->elf.tls_section.section) {
    cx.has_tls = true;
    cx.tls_address = tls->vma;
  }
  if (asection *got = htab->elf.got) {
    cx.got_address = output_address(got);
    cx.got_contents = got->contents;
    cx.got_size = got->size;
  }
  vexa_link_hash_entry *gp = vexa_link_hash_lookup(info->hash, "__global_pointer$", false, false, true);
  if (gp != nullptr && (gp->kind == vexa_linksym_defined || gp->kind == vexa_linksym_defined_weak) &&
      gp->u.def.section != nullptr) {
    cx.has_gp = true;
    cx.gp = gp->u.def.value + output_address(gp->u.def.section);
  }
}

// The input's values, taken when its first section is relocated.
[[gnu::noinline]] void take_input(relocation_state &state, vexa *input, Elf_Internal_Sym *local_syms,
                                  asection **local_sections) {
  elf_file_data *elf = elf_data_of(input);
  Elf_Internal_Shdr &symtab = elf->symtab_hdr;
  uint64_t symbol_count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  uint64_t local_count = symtab.sh_info < symbol_count ? symtab.sh_info : symbol_count;
  state.input = input;
  state.input_id = input->id;
  state.big_endian = input->target->byteorder == vexa_endian_big;
  state.elf64 = elf_backend_of(input) == &elf64_riscv_backend;
  symbol_source &src = state.src;
  src.input = input;
  src.local_syms = local_syms;
  src.local_sections = local_sections;
  src.local_count = local_count;
  src.global_count = elf->symbol_entries != nullptr ? symbol_count - local_count : 0;
  static_relocation_context &cx = state.context;
  cx.local_views = nullptr;
  if (local_syms == nullptr || local_sections == nullptr || local_count <= 1) return;
  bool direct_jumps = !(cx.htab != nullptr && vexa_link_pic(cx.info));
  for (unsigned link_words = 0; link_words < 2; ++link_words)
    state.views[link_words] = {state.rules[(state.elf64 ? 1 : 0) | link_words << 1], local_syms, local_sections,
                               local_count, state.elf64, elf->symbol_entries, src.global_count, direct_jumps};
  cx.local_views = state.views;
}

// Relocates from `relocs`, rewriting `writable` (the same records, or none).
int relocate_in(relocation_state &state, vexa *input, asection *input_section, vexa_byte *contents,
                const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, Elf_Internal_Sym *local_syms,
                asection **local_sections) {
  if (state.input != input || state.input_id != input->id || state.src.local_syms != local_syms ||
      state.src.local_sections != local_sections)
    take_input(state, input, local_syms, local_sections);
  state.src.section = input_section;
  section_bytes bytes{contents,    input_section->size, output_address(input_section), state.big_endian,
                      state.elf64, input,               input_section};
  bool ok = writable != nullptr
                ? relocate_static_section(state.context, bytes, writable, input_section->reloc_count)
                : relocate_static_section_records(state.context, bytes, relocs, input_section->reloc_count);
  return ok ? 1 : 0;
}

// With no table to keep it in (or no memory for it), the state serves one
// section alone.
[[gnu::cold]] int relocate_alone(vexa *output, vexa_link_info *info, riscv_link_symbol_table *htab, vexa *input,
                                 asection *input_section, vexa_byte *contents, const Elf_Internal_Rela *relocs,
                                 Elf_Internal_Rela *writable, Elf_Internal_Sym *local_syms,
                                 asection **local_sections) {
  relocation_state alone;
  take_link(alone, output, info, htab);
  return relocate_in(alone, input, input_section, contents, relocs, writable, local_syms, local_sections);
}

int relocate(vexa *output, vexa_link_info *info, vexa *input, asection *input_section, vexa_byte *contents,
             const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, Elf_Internal_Sym *local_syms,
             asection **local_sections) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  // The scan's message already failed the link; relocating on counts it
  // did not finish would only add messages about our own tables.
  if (htab != nullptr && htab->scan_failed) return 1;
  relocation_state *state = htab != nullptr ? htab->relocation_state : nullptr;
  if (state == nullptr && htab != nullptr) {
    state = htab->relocation_state = new (std::nothrow) relocation_state;
    if (state != nullptr) take_link(*state, output, info, htab);
  }
  if (state == nullptr)
    return relocate_alone(output, info, htab, input, input_section, contents, relocs, writable, local_syms,
                          local_sections);
  return relocate_in(*state, input, input_section, contents, relocs, writable, local_syms, local_sections);
}

}  // namespace

int riscv_elf_relocate_section(vexa *output, vexa_link_info *info, vexa *input, asection *input_section,
                               vexa_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_syms,
                               asection **local_sections) {
  return relocate(output, info, input, input_section, contents, relocs, relocs, local_syms, local_sections);
}

int riscv_elf_relocate_section_records(vexa *output, vexa_link_info *info, vexa *input, asection *input_section,
                                       vexa_byte *contents, const Elf_Internal_Rela *relocs,
                                       Elf_Internal_Sym *local_syms, asection **local_sections) {
  return relocate(output, info, input, input_section, contents, relocs, nullptr, local_syms, local_sections);
}

}  // namespace vexa_riscv_link

void vexa_riscv_relocation_state_free(riscv_link_symbol_table *htab) {
  delete htab->relocation_state;
  htab->relocation_state = nullptr;
}
