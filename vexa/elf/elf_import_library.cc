// --out-implib: a relocatable object holding nothing but the output's
// exported symbols, each absolute at its final address.
#include <algorithm>
#include <vector>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"

namespace {


// Gathers the symbols to export. It returns true even for those it rejects, because false would
// end the walk over the link table early.
bool collect_exported(vexa_link_hash_entry *base, void *data) {
  auto *out = static_cast<std::vector<elf_link_hash_entry *> *>(data);
  elf_link_hash_entry *h = elf_entry(base);
  if (h->base.kind == vexa_linksym_warning || h->base.kind == vexa_linksym_indirect) return true;
  // What the output's symbol table holds as a global that the link's
  // objects define (not the linker, not a script).
  bool defined = h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
  // A positive output_index means the symbol was written to the output's symbol table; the
  // negative values mark symbols that were not written or were discarded.
  if (!defined || h->output_index <= 0 || h->made_local || h->base.linker_def || h->base.ldscript_def) return true;
  asection *section = h->base.u.def.section;
  // The address computed later goes through both section pointers, so a symbol without either is
  // left out here.
  if (section == nullptr || section->output_section == nullptr) return true;
  out->push_back(h);
  return true;
}

}  // namespace

// Must run once output addresses and symbol indices are final. On success the import library is
// closed here; on a failure before that, info->implib_output stays set and the file stays open.
bool elf_link_write_import_library(vexa *output, vexa_link_info *info) {
  vexa *implib = info->implib_output;
  if (implib == nullptr || !vexa_set_file_kind(implib, vexa_format_object)) return false;
  implib->start_address = 0;
  if (!vexa_store_file_flags(implib, output->flags & ~(flagword)(HAS_RELOC | EXEC_P))) return false;
  const vexa_arch_record *arch = output->arch_info;
  // A refused machine number is accepted as long as the file already has the right architecture.
  if (arch != nullptr && !implib->target->set_arch_mach(implib, arch->arch, arch->mach) &&
      !(implib->arch_info != nullptr && implib->arch_info->arch == arch->arch))
    return false;
  if (!implib->target->copy_private_header_data(output, implib)) return false;

  // The output's globals in their symbol-table order.
  std::vector<elf_link_hash_entry *> kept;
  vexa_link_for_each_symbol(info->hash, collect_exported, &kept);
  // The walk follows the hash table's order, which says nothing about the symbol table, so the
  // entries are sorted by output index.
  std::sort(kept.begin(), kept.end(),
            [](const elf_link_hash_entry *a, const elf_link_hash_entry *b) { return a->output_index < b->output_index; });
  if (kept.empty()) {
    vexa_set_error(vexa_err_symbols_absent);
    _vexa_emit_error_message("%pB: no symbol found for import library", implib);
    return false;
  }
  // The records and the list come from the import library's pool because the file keeps using them
  // after they are stored, until it is closed. The extra zeroed pointer ends the list with a null.
  auto *records = static_cast<elf_symbol_record *>(vexa_pool_alloc_zeroed(implib, kept.size() * sizeof(elf_symbol_record)));
  auto **list = static_cast<asymbol **>(vexa_pool_alloc_zeroed(implib, (kept.size() + 1) * sizeof(asymbol *)));
  if (records == nullptr || list == nullptr) return false;
  for (size_t i = 0; i < kept.size(); ++i) {
    elf_link_hash_entry *h = kept[i];
    asection *section = h->base.u.def.section;
    elf_symbol_record &r = records[i];
    r.symbol.owner = implib;
    r.symbol.name = h->base.root.string;
    r.symbol.section = vexa_abs_section_ptr;
    // The value is relative to its input section. With value 0x10, output_offset 0x200 and an
    // output section at 0x401000, the symbol gets 0x401210, which needs no section and so goes
    // with the absolute one.
    r.symbol.value = h->base.u.def.value + section->output_offset + section->output_section->vma;
    r.symbol.flags = h->base.kind == vexa_linksym_defined_weak ? VEXA_SYM_WEAK : VEXA_SYM_GLOBAL;
    if (h->type == STT_FUNC) r.symbol.flags |= VEXA_SYM_FUNCTION;
    else if (h->type == STT_OBJECT) r.symbol.flags |= VEXA_SYM_OBJECT;
    r.internal.st_value = r.symbol.value;
    r.internal.st_size = h->symbol_size;
    // The binding takes the high four bits and the type the low four: a weak function gives 0x22,
    // a global object 0x11.
    r.internal.st_info = (unsigned char)(((h->base.kind == vexa_linksym_defined_weak ? STB_WEAK : STB_GLOBAL) << 4) |
                                         (h->type & 0xf));
    r.internal.st_other = (unsigned char)h->other;
    r.internal.st_shndx = SHN_ABS;
    list[i] = &r.symbol;
  }
  if (!vexa_store_symbol_list(implib, list, (unsigned)kept.size())) return false;
  if (!implib->target->copy_private_file_data(output, implib)) return false;
  // Cleared before the close, which ends the file's life, so that the link state keeps no pointer
  // to it even if closing fails.
  info->implib_output = nullptr;
  return vexa_close_file(implib);
}
