// The symbol, relocation and small slots that every ELF target vector
// shares: buffer bounds guarded by what the file can hold, and thin
// forwarders to the class readers.
#include <cstring>

#include "vexa/arch.h"
#include "vexa/compress.h"
#include "vexa/dwarf2.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_write.h"

namespace {

// Implements the table slots shared by ELF targets: callers ask a bound method for an array size
// in bytes, allocate, then pass the array to the matching read method. Bounds are checked against
// the file's size before they are returned, so a corrupt header fails early instead of causing a
// huge allocation. Reading itself is left to the class operations of the descriptor, and the read
// methods store symbol counts that later lookups rely on. The second half wraps ELF private data
// in small accessors and publishes them as three constant service tables, for the core,
// compression and DWARF code.
constexpr uint64_t too_many_symbols = (uint64_t)1 << 60;

bool writable(const vexa *abfd) { return (abfd->direction & vexa_direction_write) != 0; }

// Whether a table's bytes can be in the file: a known size holds at least
// `needed` bytes; when the size cannot be told, the table's last byte must
// be readable, so that no count a header claims sizes an array unchecked.
bool table_can_be_read(vexa *abfd, const Elf_Internal_Shdr *table, uint64_t needed) {
  // The size test is skipped for descriptors open for writing, including those open for both
  // reading and writing.
  if (writable(abfd)) return true;
  vexa_file_bound bound = vexa_readable_bound(abfd);
  if (bound.known) return bound.size >= needed;
  return table == nullptr || vexa_bytes_are_there(abfd, table->sh_offset, table->sh_size);
}

// The array bound for `n` symbols of `table` (null: already in memory).
long bound_for(vexa *abfd, const Elf_Internal_Shdr *table, uint64_t n) {
  // Below 2^60 entries, the product with an 8-byte pointer stays below 2^63 and fits the signed
  // 64-bit result.
  if (n >= too_many_symbols) {
    vexa_set_error(vexa_err_file_oversized);
    return -1;
  }
  // An empty table still gets one slot, so success never yields a bound of 0.
  if (n == 0) return sizeof(asymbol *);
  uint64_t bytes = n * sizeof(asymbol *);
  if (!table_can_be_read(abfd, table, bytes)) {
    vexa_set_error(vexa_err_file_cut_short);
    return -1;
  }
  return (long)bytes;
}

// The relocation sections of the dynamic symbol table.
bool is_dynamic_reloc_section(const elf_file_data *data, const asection *section) {
  const elf_section_extra *extra = elf_section_extra_of(section);
  if (extra == nullptr) return false;
  const Elf_Internal_Shdr &hdr = extra->own_header;
  return (hdr.sh_type == SHT_REL || hdr.sh_type == SHT_RELA) && hdr.sh_link == data->dynsymtab_section &&
         (hdr.sh_flags & SHF_COMPRESSED) == 0;
}

}  // namespace

long vexa_elf_symtab_bound(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  // For a 64-bit file, a table of 96 bytes with 24-byte symbols has 4 entries and needs 32 bytes
  // of pointers.
  return bound_for(abfd, &data->symtab_hdr, data->symtab_hdr.sh_size / elf_class_ops_of(abfd)->sizeof_sym);
}

long vexa_elf_dynamic_symtab_bound(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  // Without a section for the dynamic symbols, the count kept in dt_symtab_count is used; with
  // neither, the request is unsupported.
  if (data->dynsymtab_section == 0) {
    if (data->dt_symtab_count == 0) {
      vexa_set_error(vexa_err_unsupported_operation);
      return -1;
    }
    return bound_for(abfd, nullptr, data->dt_symtab_count);
  }
  return bound_for(abfd, &data->dynsymtab_hdr, data->dynsymtab_hdr.sh_size / elf_class_ops_of(abfd)->sizeof_sym);
}

long vexa_elf_read_symtab(vexa *abfd, asymbol **array) {
  long count = elf_class_ops_of(abfd)->read_symbol_table(abfd, array, false);
  // A failed read returns a negative count and leaves the earlier symcount in place. The group
  // name lookup below checks its index against this field.
  if (count >= 0) abfd->symcount = (unsigned)count;
  return count;
}

long vexa_elf_read_dynamic_symtab(vexa *abfd, asymbol **array) {
  long count = elf_class_ops_of(abfd)->read_symbol_table(abfd, array, true);
  if (count >= 0) abfd->dynsymcount = (unsigned)count;
  return count;
}

long vexa_elf_reloc_bound(vexa *abfd, asection *section) {
  uint64_t count = section->reloc_count;
  elf_section_extra *extra = elf_section_extra_of(section);
  // A section can have both a REL and a RELA table, so the sum of their sizes is what the file has
  // to hold.
  if (count != 0 && extra != nullptr) {
    const Elf_Internal_Shdr *rel = extra->rel.hdr, *rela = extra->rela.hdr;
    uint64_t rel_size = rel != nullptr ? rel->sh_size : 0;
    uint64_t rela_size = rela != nullptr ? rela->sh_size : 0;
    uint64_t total;
    if (__builtin_add_overflow(rel_size, rela_size, &total) || !table_can_be_read(abfd, rel, total) ||
        !table_can_be_read(abfd, rela, total)) {
      vexa_set_error(vexa_err_file_cut_short);
      return -1;
    }
  }
  // The extra slot is for the null that ends the array: 3 relocations need 4 pointers, 32 bytes on
  // a 64-bit host.
  return (long)((count + 1) * sizeof(arelent *));
}

// Fills the array with pointers into section->relocation, so they are valid only as long as that
// table is. The array needs reloc_count + 1 slots; if no table was loaded, it gets just the
// closing null and the result is 0.
long vexa_elf_read_relocs(vexa *abfd, asection *section, arelent **array, asymbol **symbols) {
  if (!elf_class_ops_of(abfd)->read_reloc_table(abfd, section, symbols, false)) return -1;
  unsigned count = section->relocation != nullptr ? section->reloc_count : 0;
  for (unsigned i = 0; i < count; ++i) array[i] = &section->relocation[i];
  array[count] = nullptr;
  return count;
}

long vexa_elf_dynamic_reloc_bound(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  if (data->dynsymtab_section == 0) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  // The count starts at 1 for the closing null. Tables of 48 and 72 bytes with 24-byte entries
  // give 1 + 2 + 3 = 6 slots, and total becomes 120.
  uint64_t count = 1, total = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (!is_dynamic_reloc_section(data, section)) continue;
    const Elf_Internal_Shdr &hdr = elf_section_extra_of(section)->own_header;
    if (__builtin_add_overflow(total, hdr.sh_size, &total)) {
      vexa_set_error(vexa_err_file_cut_short);
      return -1;
    }
    if (hdr.sh_entsize != 0) count += hdr.sh_size / hdr.sh_entsize;
    if (count > too_many_symbols - 1) {
      vexa_set_error(vexa_err_file_oversized);
      return -1;
    }
  }
  // A second pass is needed because total is complete only now. Each table is still tested by
  // itself, since with an unknown file size the test probes that table's own last byte.
  if (count > 1) {
    for (asection *section = abfd->sections; section != nullptr; section = section->next) {
      if (!is_dynamic_reloc_section(data, section)) continue;
      if (!table_can_be_read(abfd, &elf_section_extra_of(section)->own_header, total)) {
        vexa_set_error(vexa_err_file_cut_short);
        return -1;
      }
    }
  }
  return (long)(count * sizeof(arelent *));
}

long vexa_elf_read_dynamic_relocs(vexa *abfd, arelent **array, asymbol **symbols) {
  elf_file_data *data = elf_data_of(abfd);
  if (data->dynsymtab_section == 0) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  long total = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (!is_dynamic_reloc_section(data, section)) continue;
    // On failure the array may be partly filled and has no closing null, so it must not be used
    // after -1.
    if (!ops->read_reloc_table(abfd, section, symbols, true)) return -1;
    const Elf_Internal_Shdr &hdr = elf_section_extra_of(section)->own_header;
    // Uses the same division as the bound, which keeps the writes within the slots it counted.
    uint64_t count = hdr.sh_entsize != 0 && section->relocation != nullptr ? hdr.sh_size / hdr.sh_entsize : 0;
    for (uint64_t i = 0; i < count; ++i) array[total++] = &section->relocation[i];
  }
  array[total] = nullptr;
  return total;
}

// Allocates the full ELF record and hands out the generic symbol inside it; code that holds such a
// symbol casts back to reach the ELF fields. The memory belongs to the descriptor's pool and isn't
// freed singly.
asymbol *vexa_elf_new_symbol(vexa *abfd) {
  elf_symbol_record *record = static_cast<elf_symbol_record *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_symbol_record)));
  if (record == nullptr) return nullptr;
  record->symbol.owner = abfd;
  return &record->symbol;
}

void vexa_elf_symbol_info(vexa *, asymbol *symbol, vexa_symbol_info *info) { vexa_symbol_summary(symbol, info); }

// Accepts ".L" and ".." prefixes, the "_.L_" prefix, and "L", one digit and a \001 byte. Each
// comparison stops at the first mismatch, so short names are never read past their null.
bool vexa_elf_is_local_label(vexa *, const char *name) {
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  if (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_') return true;
  return name[0] == 'L' && name[1] >= '0' && name[1] <= '9' && name[2] == '\001';
}

// A slot that must not be reached. There is no return statement, so the abort call must not come
// back; the same holds for the next method.
alent *_vexa_elf_get_lineno(vexa *, asymbol *) {
  _vexa_internal_abort("elf.c", __LINE__, "alent *_vexa_elf_get_lineno(vexa *, asymbol *)");
}

bool _vexa_elf_no_info_to_howto(vexa *, arelent *, Elf_Internal_Rela *) {
  _vexa_internal_abort("elf.c", __LINE__, "_Bool _vexa_elf_no_info_to_howto(vexa *, arelent *, Elf_Internal_Rela *)");
}

bool vexa_elf_accept_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  vexa_arch_kind own = (vexa_arch_kind)elf_backend_of(abfd)->arch_id;
  // An unknown architecture on either side is compatible; two different known ones are refused
  // before the descriptor is changed.
  if (arch != own && arch != vexa_arch_unknown && own != vexa_arch_unknown) return false;
  return vexa_arch_mach_set_default(abfd, arch, mach);
}

int vexa_elf_headers_size(vexa *abfd, vexa_link_info *info) {
  int size = elf_class_ops_of(abfd)->ehdr_bytes;
  elf_output_block *out = abfd->format_data != nullptr ? elf_output_of(abfd) : nullptr;
  // Without output data, or in a relocatable link, only the ELF header counts and no program
  // headers are reserved.
  if (out == nullptr || (info != nullptr && vexa_link_relocatable(info))) return size;
  // All ones marks a size not yet worked out. The first answer is kept, so later changes to the
  // segment plan don't alter it unless the field is reset. With a plan of 3 segments, a 64-bit
  // file gets 64 + 3 * 56 = 232 bytes.
  if (out->program_header_size == ~(uint64_t)0) {
    unsigned entries = 0;
    for (const elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next) ++entries;
    out->program_header_size = out->segment_plan != nullptr ? (uint64_t)entries * elf_class_ops_of(abfd)->phdr_bytes
                                                            : _vexa_get_program_header_size(abfd, info);
  }
  return size + (int)out->program_header_size;
}

bool vexa_elf_release_caches(vexa *abfd) {
  // Only object and core descriptors are treated as holding ELF data here; for other kinds
  // format_data must not be read as such.
  if ((vexa_kind(abfd) == vexa_format_object || vexa_kind(abfd) == vexa_format_core) && abfd->format_data != nullptr) {
    vexa_elf_release_line_lookup(abfd);
    elf_file_data *data = elf_data_of(abfd);
    if (data->output != nullptr && data->output->shstrtab != nullptr) {
      vexa_elf_strtab_free(data->output->shstrtab);
      // Cleared so that a second call doesn't free the string table again.
      data->output->shstrtab = nullptr;
    }
    // The symbol table's contents live in the descriptor's pool or mapping.
    data->symtab_hdr.contents = nullptr;
  }
  return _vexa_drop_cached_data(abfd);
}

// ---- the core's ELF accessors ----

namespace {

int services_address_bits(const vexa *abfd) {
  if (!vexa_is_elf(abfd)) return 0;
  return elf_class_ops_of(abfd)->address_bits;
}

// Has three answers: -1 for a file that isn't ELF, otherwise 0 or 1.
int services_sign_extend(const vexa *abfd) {
  if (!vexa_is_elf(abfd)) return -1;
  return (elf_backend_of(abfd)->flags & ELF_BACKEND_SIGN_EXTEND_VMA) != 0;
}

// Gives the address of the field, so the core can both read and set the limit; null means there is
// no ELF data to hold it.
unsigned *services_small_data_limit(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return nullptr;
  return &elf_data_of(abfd)->small_data_limit;
}

vexa_vma *services_gp_value(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return nullptr;
  return &elf_data_of(abfd)->gp;
}

// Does no format check: the caller must pass an ELF target, whose format_extra is a back-end
// record.
uint64_t services_max_page_size(const vexa_target_vector *target) {
  return static_cast<const elf_backend_data *>(target->format_extra)->max_page_size;
}

uint64_t services_common_page_size(const vexa_target_vector *target) {
  return static_cast<const elf_backend_data *>(target->format_extra)->common_page_size;
}

void services_record_mapping(asection *section, void *base, size_t length) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (extra == nullptr) return;
  extra->map_address = base;
  extra->map_length = length;
}


void services_set_header_alignment(asection *section, uint64_t alignment) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (extra != nullptr) extra->own_header.sh_addralign = alignment;
}

// Points at the live header flags, so a change through the pointer changes the section header
// itself.
uint64_t *services_section_flags(asection *section) {
  elf_section_extra *extra = elf_section_extra_of(section);
  return extra != nullptr ? &extra->own_header.sh_flags : nullptr;
}

// The symbol that names a group: the entry its header's sh_info gives,
// when the header links to the file's symbol table.
asymbol *services_group_name_symbol(const asection *group, asymbol **symbols) {
  vexa *abfd = group->owner;
  const elf_section_extra *extra = elf_section_extra_of(group);
  if (abfd == nullptr || abfd->format_data == nullptr || extra == nullptr) return nullptr;
  const elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Shdr &hdr = extra->own_header;
  // Index 0 is ELF's reserved null symbol, which the array leaves out. Hence sh_info 5 names
  // symbols[4], and needs a symcount of at least 5.
  if (data->symtab_section == 0 || hdr.sh_link != data->symtab_section || hdr.sh_info == 0 ||
      hdr.sh_info > abfd->symcount)
    return nullptr;
  return symbols[hdr.sh_info - 1];
}

// Built by assignment so that the record's field order does not matter here.
constexpr vexa_elf_core_services make_core_services() {
  // Value initialization leaves a slot that isn't assigned below null rather than indeterminate.
  vexa_elf_core_services s{};
  s.address_bits = services_address_bits;
  s.sign_extend_vma = services_sign_extend;
  s.small_data_limit = services_small_data_limit;
  s.gp_value = services_gp_value;
  s.max_page_size = services_max_page_size;
  s.common_page_size = services_common_page_size;
  s.record_section_mapping = services_record_mapping;
  s.group_name_symbol = services_group_name_symbol;
  s.object_from_memory = vexa_elf_object_from_memory_service;
  s.walk_section_relocs = vexa_elf_walk_section_relocs;
  s.apply_section_relocs = vexa_elf_apply_section_relocs;
  return s;
}

constexpr vexa_elf_compression_services make_compression_services() {
  vexa_elf_compression_services s{};
  s.section_flags = services_section_flags;
  s.set_header_alignment = services_set_header_alignment;
  return s;
}


vexa_size_type dwarf_function_extent(vexa *abfd, asymbol *symbol, asection *section, vexa_vma *code_offset) {
  if (!vexa_is_elf(abfd)) return 0;
  auto extent = elf_backend_of(abfd)->function_extent;
  // A back end may leave this hook empty, which reads as "not a function".
  return extent != nullptr ? extent(symbol, section, code_offset) : 0;
}

bool dwarf_symbol_is_untyped(const asymbol *symbol) {
  // Symbols without an ELF record have no type to read, so they count as untyped.
  if (symbol->owner == nullptr || !vexa_is_elf(symbol->owner) || (symbol->flags & VEXA_SYM_SYNTHETIC) != 0) return true;
  return elf_st_type(reinterpret_cast<const elf_symbol_record *>(symbol)->internal.st_info) == STT_NOTYPE;
}

// Hands out the address of the per-file cache pointer, so the DWARF code can keep its cache with
// the descriptor.
void **dwarf_function_cache_slot(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return nullptr;
  return &elf_data_of(abfd)->function_cache;
}

}  // namespace

// With constinit the tables are complete before any dynamic initialization runs, so other static
// constructors can use them.
constinit const vexa_elf_core_services vexa_elf_core_service_table = make_core_services();
constinit const vexa_elf_compression_services vexa_elf_compression_service_table = make_compression_services();
// Filled by position, unlike the two tables above, so the order here must follow the field order
// of the struct.
constinit const vexa_dwarf_elf_services vexa_elf_dwarf_service_table = {dwarf_function_extent, dwarf_symbol_is_untyped,
                                                                        dwarf_function_cache_slot};
