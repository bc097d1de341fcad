// The relocate_section hook of a static RISC-V link: what the section
// relocator needs, taken from the input's symbols and the link table.
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"

namespace vexa_riscv_link {
namespace {

constexpr unsigned STT_SECTION_TYPE = 3;

struct symbol_source {
  vexa_link_info *info;
  vexa *input;
  asection *section;
  Elf_Internal_Sym *local_syms;
  asection **local_sections;
  uint64_t local_count;
  uint64_t global_count;
};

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
  if (rdata->local_got != nullptr && rdata->local_got[index] != -1) {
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

const riscv_relocation_link_values &link_values(vexa_link_info *info, riscv_link_symbol_table *htab) {
  riscv_relocation_link_values &link = htab->relocation_values;
  if (link.ready) return link;
  link.ready = true;
  if (htab->link_options != nullptr) link.check_uleb128 = htab->link_options->check_uleb128;
  if (asection *tls = htab->elf.tls_section.section) {
    link.has_tls = true;
    link.tls_address = tls->vma;
  }
  if (asection *got = htab->elf.got) {
    link.got_address = output_address(got);
    link.got_contents = got->contents;
    link.got_size = got->size;
  }
  vexa_link_hash_entry *gp = vexa_link_hash_lookup(info->hash, "__global_pointer$", false, false, true);
  if (gp != nullptr && (gp->kind == vexa_linksym_defined || gp->kind == vexa_linksym_defined_weak) &&
      gp->u.def.section != nullptr) {
    link.has_gp = true;
    link.gp = gp->u.def.value + output_address(gp->u.def.section);
  }
  for (unsigned variant = 0; variant < 4; ++variant)
    link.field_rules[variant] = local_field_rules((variant & 1) != 0, (variant & 2) != 0);
  return link;
}

// Relocates from `relocs`, rewriting `writable` (the same records, or none).
int relocate(vexa *output, vexa_link_info *info, vexa *input, asection *input_section, vexa_byte *contents,
             const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, Elf_Internal_Sym *local_syms,
             asection **local_sections) {
  elf_file_data *elf = elf_data_of(input);
  Elf_Internal_Shdr &symtab = elf->symtab_hdr;
  uint64_t symbol_count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  uint64_t local_count = symtab.sh_info < symbol_count ? symtab.sh_info : symbol_count;
  symbol_source src{info, input, input_section, local_syms, local_sections, local_count,
                    elf->symbol_entries != nullptr ? symbol_count - local_count : 0};

  // Without a RISC-V table only the input is there to relocate against.
  static constexpr riscv_relocation_link_values no_link{};
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  const riscv_relocation_link_values &link = htab != nullptr ? link_values(info, htab) : no_link;
  // Each member once, rather than zeroed and then set.
  const static_relocation_context context{
      .info = info,
      .relocatable = info->output_type == vexa_link_output_relocatable,
      .check_uleb128 = link.check_uleb128,
      .has_tls = link.has_tls,
      .tls_address = link.tls_address,
      .has_gp = link.has_gp,
      .gp = link.gp,
      .got_address = link.got_address,
      .got_contents = link.got_contents,
      .got_size = link.got_size,
      .resolve = resolve_symbol,
      .resolve_data = &src,
      .name_of = local_name,
      .local_syms = local_syms,
      .local_sections = local_sections,
      .local_count = local_syms != nullptr ? local_count : 0,
      .global_entries = elf->symbol_entries,
      .global_count = src.global_count,
      .htab = htab,
      .output = htab != nullptr ? output : nullptr,
      .field_rules = htab != nullptr ? link.field_rules : nullptr,
  };

  section_bytes bytes{contents,
                      input_section->size,
                      output_address(input_section),
                      input->target->byteorder == vexa_endian_big,
                      elf_backend_of(input) == &elf64_riscv_backend,
                      input,
                      input_section};
  bool ok = writable != nullptr ? relocate_static_section(context, bytes, writable, input_section->reloc_count)
                                : relocate_static_section_records(context, bytes, relocs, input_section->reloc_count);
  return ok ? 1 : 0;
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
