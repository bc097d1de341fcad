// PE32+ images for 64-bit RISC-V: recognition, the file and optional
// headers, section headers with their flags and COMDAT selection, and the
// conversions of symbol-table records into host form.
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/formats/pe_write.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// The loaded value is widened to 32 bits, so callers that store it in a 16-bit field cast it back
// down, and the line count in pe_swap_scnhdr_in can combine two halves without a further load.
uint32_t le16(const vexa_byte *p) { return (uint32_t)vexa_load_le16(p); }
uint32_t le32(const vexa_byte *p) { return (uint32_t)vexa_load_le32(p); }
uint64_t le64(const vexa_byte *p) { return vexa_load_le64(p); }

// Sixteen 32-bit words, 64 bytes in all. pe_new_object_data installs them as the default stub of a
// new object; when an image is read, pe_mkobject_hook then overwrites them with the words found in
// the file.
constexpr uint32_t standard_dos_stub_bytes[16] = {
    0x0eba1f0e, 0xcd09b400, 0x4c01b821, 0x685421cd, 0x70207369, 0x72676f72, 0x63206d61, 0x6f6e6e61,
    0x65622074, 0x6e757220, 0x206e6920, 0x20534f44, 0x65646f6d, 0x0a0d0d2e, 0x00000024, 0x00000000,
};

// A failed seek or read keeps "system call error"; anything else reads as a mismatch.
vexa_cleanup io_failure() {
  if (vexa_current_error() != vexa_err_syscall_failed) vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}

// A short read counts as failure. On success the file position is left just past the bytes read,
// which pe_image_object_p relies on when it goes on to the optional header.
bool read_at(vexa *abfd, file_ptr position, void *buffer, vexa_size_type count) {
  return vexa_file_seek(abfd, position, SEEK_SET) == 0 && vexa_file_read(buffer, count, abfd) == (file_ptr)count;
}

}  // namespace

// The input starts at the four-byte signature, so the header fields are read relative to offset 4
// and 24 bytes must be available. dos_stub is not touched here; pe_image_object_p fills it
// afterwards.
void pe_swap_filehdr_in(vexa *, const void *raw, internal_filehdr *host) {
  const vexa_byte *external = static_cast<const vexa_byte *>(raw);
  host->signature = le32(external);
  const vexa_byte *header = external + 4;
  host->machine = (uint16_t)le16(header);
  host->section_count = (uint16_t)le16(header + 2);
  host->time_stamp = le32(header + 4);
  host->symbol_table_position = le32(header + 8);
  host->symbol_count = le32(header + 12);
  host->optional_header_size = (uint16_t)le16(header + 16);
  host->characteristics = (uint16_t)le16(header + 18);
  // A symbol count without a table means no symbols.
  if (host->symbol_count != 0 && host->symbol_table_position == 0) {
    host->symbol_count = 0;
    host->characteristics |= 0x8;
  }
}

// Reads fixed offsets without knowing how long the header really was. The caller must supply a
// full-size buffer with the unread tail zeroed, as pe_image_object_p does.
void pe_swap_aouthdr_in(vexa *, const void *external, internal_aouthdr *host) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  pe_opthdr &pe = host->pe;
  pe.magic = (uint16_t)le16(p);
  pe.major_linker_version = p[2];
  pe.minor_linker_version = p[3];
  pe.size_of_code = le32(p + 4);
  pe.size_of_initialized_data = le32(p + 8);
  pe.size_of_uninitialized_data = le32(p + 12);
  pe.address_of_entry_point = le32(p + 16);
  pe.base_of_code = le32(p + 20);
  pe.image_base = le64(p + 24);
  pe.section_alignment = le32(p + 32);
  pe.file_alignment = le32(p + 36);
  pe.major_os_version = (uint16_t)le16(p + 40);
  pe.minor_os_version = (uint16_t)le16(p + 42);
  pe.major_image_version = (uint16_t)le16(p + 44);
  pe.minor_image_version = (uint16_t)le16(p + 46);
  pe.major_subsystem_version = (uint16_t)le16(p + 48);
  pe.minor_subsystem_version = (uint16_t)le16(p + 50);
  pe.win32_version_value = le32(p + 52);
  pe.size_of_image = le32(p + 56);
  pe.size_of_headers = le32(p + 60);
  pe.checksum = le32(p + 64);
  pe.subsystem = (uint16_t)le16(p + 68);
  pe.dll_characteristics = (uint16_t)le16(p + 70);
  pe.size_of_stack_reserve = le64(p + 72);
  pe.size_of_stack_commit = le64(p + 80);
  pe.size_of_heap_reserve = le64(p + 88);
  pe.size_of_heap_commit = le64(p + 96);
  pe.loader_flags = le32(p + 104);
  pe.number_of_rva_and_sizes = le32(p + 108);
  // The loop is bounded by the host array and not by the count in the file, so an oversized count
  // reads nothing extra. Entries at or beyond the count are cleared: with a count of 6,
  // directory[6] has size 0 and pe_read_build_id stops at once.
  for (unsigned i = 0; i < pe_directory_entries; ++i) {
    data_directory_entry &entry = pe.directory[i];
    entry = {0, 0};
    if (i >= pe.number_of_rva_and_sizes) continue;
    entry.size = le32(p + 112 + 8 * i + 4);
    // An entry of size 0 also loses its address, so empty directories look the same whatever
    // address was stored.
    entry.virtual_address = entry.size != 0 ? le32(p + 112 + 8 * i) : 0;
  }
  host->magic = pe.magic;
  host->version_stamp = le16(p + 2);
  host->text_size = pe.size_of_code;
  host->data_size = pe.size_of_initialized_data;
  host->bss_size = pe.size_of_uninitialized_data;
  // From here the generic fields are filled, while pe keeps the raw offsets. With image base
  // 0x140000000 and entry 0x1000, host->entry ends as 0x140001000 and pe.address_of_entry_point
  // stays 0x1000. An entry of 0 is left at 0 so that it still reads as absent.
  host->entry = pe.address_of_entry_point;
  host->text_start = pe.base_of_code;
  // PE32+ has no base-of-data field; the image base takes up that space.
  host->data_start = 0;
  // The host form holds addresses, the file holds offsets from the image base.
  if (host->entry != 0) host->entry += pe.image_base;
  if (host->text_size != 0) host->text_start += pe.image_base;
}

namespace {

// ANDs the value with its two's complement negation: 0x1800 gives 0x800. Zero gives zero.
uint32_t lowest_set_bit(uint32_t value) { return value & (~value + 1); }

// Replaces alignments that are not usable powers of two and reports each change. SectionAlignment
// has to be settled first, because FileAlignment is then checked against the repaired value. Zero
// passes the section test unchanged.
void repair_alignments(vexa *abfd, pe_opthdr *pe) {
  uint32_t section = pe->section_alignment;
  if ((section & 0x80000000u) != 0 || (section & (section - 1)) != 0) {
    _vexa_emit_error_message("%pB: adjusting invalid SectionAlignment", abfd);
    // 0x3000 becomes 0x1000. 0x80000000 is a power of two but has the top bit set, so its lowest
    // bit would give the same rejected value back; it is halved instead.
    pe->section_alignment = section == 0x80000000u ? 0x40000000u : lowest_set_bit(section);
  }
  uint32_t file = pe->file_alignment;
  if ((file != 0 && (file & (file - 1)) != 0) || file > pe->section_alignment) {
    _vexa_emit_error_message("%pB: adjusting invalid FileAlignment", abfd);
    uint32_t low = lowest_set_bit(file);
    // Takes the smaller of the lowest set bit and the section alignment. With section alignment
    // 0x1000, a file alignment of 0x300 becomes 0x100 and one of 0x2000 becomes 0x1000.
    pe->file_alignment = low < pe->section_alignment ? low : pe->section_alignment;
  }
  // Only reported: the count keeps its value from the file, and pe_swap_aouthdr_in has already
  // limited the directory entries it read.
  if (pe->number_of_rva_and_sizes > pe_directory_entries)
    _vexa_emit_error_message("%pB: invalid NumberOfRvaAndSizes", abfd);
}

}  // namespace

// Despite the name, true means the header is acceptable; pe_image_object_p rejects the file on
// false.
bool pe_bad_format_hook(vexa *, internal_filehdr *header) { return header->machine == pe_machine_riscv64; }

bool pe_set_arch_mach_hook(vexa *abfd, internal_filehdr *header) {
  if (header->machine == pe_machine_riscv64) vexa_arch_mach_set_default(abfd, vexa_arch_riscv, vexa_mach_riscv64);
  return true;
}

// Builds the per-object data and copies in what later steps need from the headers. The section
// header reader takes image_base from opthdr, so this has to run before any section header is
// converted. Without an optional header, opthdr keeps its initial value.
void *pe_mkobject_hook(vexa *abfd, internal_filehdr *header, internal_aouthdr *optional) {
  if (!pe_new_object_data(abfd)) return nullptr;
  pe_object_data *data = pe_data(abfd);
  data->symbol_table_position = header->symbol_table_position;
  data->raw_symbol_count = header->symbol_count;
  data->time_stamp = header->time_stamp;
  data->characteristics = header->characteristics;
  data->dll = (header->characteristics & 0x2000) != 0;
  // The test is inverted: a clear 0x200 bit is what sets HAS_DEBUG.
  if ((header->characteristics & 0x200) == 0) abfd->flags |= HAS_DEBUG;
  if (optional != nullptr) data->opthdr = optional->pe;
  memcpy(data->dos_stub, header->dos_stub, sizeof data->dos_stub);
  return data;
}

// Changes this object only. The starting value comes from the backend table through
// pe_new_object_data, which must have run first.
bool pe_set_long_section_names(vexa *abfd, int enable) {
  pe_data(abfd)->long_section_names = enable != 0;
  return true;
}

bool pe_print_aux(vexa *, FILE *, combined_entry_type *symbol, combined_entry_type *aux, unsigned) {
  VEXA_ASSERT(symbol->is_symbol);
  VEXA_ASSERT(!aux->is_symbol);
  return false;
}

bool pe_name_in_debug_section(vexa *, const coff_internal_symbol *) { return false; }

// Fills a slot in the backend table; reaching it at run time is an internal error.
int dummy_reloc16_estimate(vexa *, asection *, arelent *, unsigned, vexa_link_info *) {
  _vexa_internal_abort("./coffcode", 0, "dummy_reloc16_estimate");
}

bool pe_link_output_has_begun(vexa *abfd) { return abfd->output_has_begun; }

namespace {

int no_relocation_extra_cases(vexa_link_info *, asection *, arelent *, vexa_byte *, unsigned *, unsigned *) {
  return 0;
}

// No howto is offered for any relocation type, in keeping with the null relocate_section slot in
// the backend table.
reloc_howto_type *no_relocation_type_howto(vexa *, asection *, coff_internal_reloc *, void *, void *, vexa_vma *) {
  return nullptr;
}

}  // namespace

// In COFF the first word is a symbol index when the line number is 0 and an address otherwise. It
// is handed back undecided, and the caller tells the two apart by host->line_number.
void pe_swap_lineno_in(vexa *, const void *external, alent *host, uint32_t *index_or_address) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  *index_or_address = le32(p);
  host->line_number = le16(p + 4);
}

namespace {

// Matches prefixes, so .debug_info counts through .debug. The answer makes
// pe_section_flags_from_header treat the section as debugging data and not as loadable data.
bool is_debugging_name(const char *name) {
  static const char *const prefixes[] = {".debug", ".zdebug", ".gnu.linkonce.wi.", ".gnu.linkonce.wt.",
                                         ".gnu_debuglink", ".gnu_debugaltlink", ".stab"};
  for (const char *prefix : prefixes)
    if (name_has_prefix(name, prefix)) return true;
  return false;
}

void report_ignored_flag(vexa *abfd, const char *section_name, const char *flag, unsigned long bit) {
  _vexa_emit_error_message("%pB (%s): section flag %s (%#lx) ignored", abfd, section_name, flag, bit);
}

// Maps the selection byte of a section's auxiliary record to link flags. 1 and 5 give no link-once
// handling at all, 3 and 4 add a comparison of size or contents, and any other value, 2 included,
// falls back to plain link-once.
flagword selection_flags(unsigned selection) {
  switch (selection) {
    case 1:
    case 5:
      return 0;
    case 3:
      return VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES_SAME_SIZE;
    case 4:
      return VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS;
    default:
      return VEXA_SEC_LINK_ONCE;
  }
}

// The copy comes from the heap and not from the object's pool, so it needs an explicit free. The
// COMDAT table needs its own copies because the name lookup is given a buffer that is local to one
// loop pass.
char *heap_copy(const char *text) {
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(vexa_heap_alloc(length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

// Fills the COMDAT entries from the whole external symbol table.
bool fill_comdat_table(vexa *abfd, pe_object_data *data) {
  // Set before the scan, so the symbol table is walked at most once per object however many COMDAT
  // sections it has.
  data->comdat_filled = true;
  // An object without symbols is not an error: the table stays empty and handle_comdat gives its
  // sections plain link-once.
  if (!coff_load_raw_symbols(abfd)) return data->raw_symbol_count == 0;
  const coff_backend_table *table = backend(abfd);
  const vexa_byte *raw = data->raw_symbols;
  uint64_t count = data->raw_symbol_count;
  for (uint64_t i = 0; i < count; ++i) {
    const vexa_byte *external = raw + i * table->syment_size;
    coff_internal_symbol symbol;
    // This conversion can have side effects: for a C_SECTION symbol with section number 0,
    // pe_swap_sym_in may add a section to abfd.
    table->swap_sym_in(abfd, external, &symbol);
    // Keeps the symbol's own index before i skips its auxiliary records. A symbol at 4 with one
    // auxiliary record leaves i at 5, and the loop increment moves on to 6.
    uint64_t position = i;
    i += symbol.aux_count;
    char buffer[9];
    const char *name = coff_symbol_entry_name(abfd, &symbol, buffer);
    if (name == nullptr) {
      _vexa_emit_error_message("%pB: unable to load COMDAT section name", abfd);
      continue;
    }
    // Zero and negative numbers name no real section, and numbers beyond the table have no slot.
    if (symbol.section_number <= 0 || (unsigned)symbol.section_number >= data->comdat_capacity) continue;
    comdat_entry &entry = data->comdat_entries[symbol.section_number];
    // The first symbol seen for a section is taken as its section symbol and supplies the flags. A
    // later symbol of the same section can then become the COMDAT symbol that names the group.
    if (!entry.present) {
      flagword flags = VEXA_SEC_LINK_ONCE;
      if (symbol.aux_count == 1) {
        // The auxiliary record must lie inside the table before it is read. On this path the entry
        // stays absent, so handle_comdat falls back to plain link-once.
        if (position + 1 >= count) {
          _vexa_emit_error_message("%pB: warning: no symbol for section '%s' found", abfd, name);
          continue;
        }
        coff_internal_aux aux;
        table->swap_aux_in(abfd, external + table->syment_size, symbol.type, symbol.storage_class, 0, 1, &aux);
        flags = selection_flags(aux.section_selection);
      }
      entry.name = heap_copy(name);
      if (entry.name == nullptr) return false;
      // Set only once the name has been copied, so a present entry has a usable name.
      entry.present = true;
      entry.section_number = symbol.section_number;
      entry.symbol = symbol;
      entry.link_once_flags = flags;
      // -1 means no COMDAT symbol has been found yet; 0 cannot serve, being a valid symbol index.
      entry.comdat_symbol = -1;
    } else if (entry.comdat_symbol == -1) {
      const char *dollar = strchr(entry.name, '$');
      // For a section named .text$foo only a symbol called foo is accepted. A name without a
      // dollar sign accepts the next symbol of that section. The first match wins, since
      // comdat_symbol is then no longer -1.
      if (dollar == nullptr || strcmp(dollar + 1, name) == 0) {
        entry.comdat_name = heap_copy(name);
        if (entry.comdat_name == nullptr) return false;
        entry.comdat_symbol = (long)position;
      }
    }
  }
  return true;
}

// Adds the link-once flags for one COMDAT section and attaches the group's name and symbol index.
// section->target_index and the object's header_section_count must already be set. A section with
// no entry in the table still gets plain link-once.
bool handle_comdat(vexa *abfd, asection *section, const char *name, flagword *flags) {
  pe_object_data *data = pe_data(abfd);
  if (data->comdat_entries == nullptr) {
    // Section numbers start at 1, so one extra slot lets them index the array directly; slot 0
    // stays unused.
    data->comdat_capacity = data->header_section_count + 1;
    data->comdat_entries =
        static_cast<comdat_entry *>(vexa_heap_alloc_zeroed(sizeof(comdat_entry) * data->comdat_capacity));
    if (data->comdat_entries == nullptr) return false;
  }
  if (!data->comdat_filled && !fill_comdat_table(abfd, data)) return false;
  int number = section->target_index;
  if (number <= 0 || (unsigned)number >= data->comdat_capacity || !data->comdat_entries[number].present) {
    *flags |= VEXA_SEC_LINK_ONCE;
    return true;
  }
  comdat_entry &entry = data->comdat_entries[number];
  const coff_internal_symbol &symbol = entry.symbol;
  // A section symbol must be external or static, have no base type in its low four type bits and
  // sit at offset 0. Anything else fails the section.
  if ((symbol.storage_class != C_EXT && symbol.storage_class != C_STAT) || (symbol.type & 0xf) != 0 ||
      symbol.value != 0) {
    _vexa_emit_error_message("%pB: error: unexpected symbol '%s' in COMDAT section", abfd, entry.name);
    return false;
  }
  // A mismatch on a static symbol is only a warning, and the entry is used all the same. External
  // symbols are not compared.
  if (symbol.storage_class == C_STAT && strcmp(entry.name, name) != 0)
    _vexa_emit_error_message("%pB: warning: COMDAT symbol '%s' does not match section name '%s'", abfd, entry.name,
                             name);
  if (entry.comdat_symbol != -1) {
    coff_section_data *coff = coff_section_or_new(abfd, section);
    // Each allocation is attempted only if the one before succeeded, so the single test of copy
    // below covers all three. The results live in abfd's pool, unlike the heap strings in the
    // table.
    comdat_info *info = coff != nullptr ? static_cast<comdat_info *>(vexa_pool_alloc(abfd, sizeof(comdat_info))) : nullptr;
    char *copy = info != nullptr ? _vexa_formats_pool_strndup(abfd, entry.comdat_name, strlen(entry.comdat_name)) : nullptr;
    if (copy == nullptr) return false;
    info->name = copy;
    info->symbol_index = entry.comdat_symbol;
    coff->comdat = info;
  }
  *flags |= entry.link_once_flags;
  return true;
}

}  // namespace

// Reads one CodeView record in either of two layouts and moves the file position without restoring
// it. pdb_name may be null; otherwise it must have room for codeview_pdb_name_capacity less 24 or
// 16 bytes, depending on the layout, since that fixed amount is copied whatever the name's length.
bool pe_read_codeview_record(vexa *abfd, file_ptr position, uint32_t length, codeview_record *record,
                             char *pdb_name) {
  if (length <= 16 || vexa_file_seek(abfd, position, SEEK_SET) != 0) return false;
  vexa_byte buffer[codeview_pdb_name_capacity] = {};
  // At most 256 bytes are read. The buffer starts zeroed, so whatever follows a shorter record is
  // zero.
  uint32_t wanted = length < 256 ? length : 256;
  if (vexa_file_read(buffer, wanted, abfd) != (file_ptr)wanted) return false;
  record->format = le32(buffer);
  // The fixed part of this layout is 24 bytes, so a record must be longer than that to qualify.
  if (record->format == 0x53445352 && length > 24) {
    // The GUID's first three groups are stored little-endian.
    const vexa_byte *g = buffer + 4;
    const vexa_byte order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    // Stored bytes 78 56 34 12 become 12 34 56 78, and the two 16-bit groups are reversed
    // likewise. The last eight bytes are copied in order below.
    for (int i = 0; i < 8; ++i) record->signature[i] = g[order[i]];
    memcpy(record->signature + 8, g + 8, 8);
    record->signature_length = 16;
    record->age = le32(buffer + 20);
    if (pdb_name != nullptr) memcpy(pdb_name, buffer + 24, codeview_pdb_name_capacity - 24);
    return true;
  }
  if (record->format == 0x3031424e) {
    // Here the signature is four bytes, kept in file order. Only those bytes of record->signature
    // are written, so readers must go by signature_length.
    memcpy(record->signature, buffer + 8, 4);
    record->signature_length = 4;
    record->age = le32(buffer + 12);
    if (pdb_name != nullptr) memcpy(pdb_name, buffer + 16, codeview_pdb_name_capacity - 16);
    return true;
  }
  return false;
}

namespace {

// Takes the build id from the first CodeView entry of the debug directory. This is best effort:
// nothing is returned, and on any failure abfd->build_id is left alone while the image stays
// recognised.
void pe_read_build_id(vexa *abfd) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  const data_directory_entry &directory = pe.directory[6];
  if (directory.size == 0) return;
  // The directory holds an offset from the image base, while section addresses already include the
  // base, so it is added before the lookup.
  vexa_vma address = pe.image_base + directory.virtual_address;
  asection *section = pe_section_holding(abfd, address);
  if (section == nullptr || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0) return;
  vexa_size_type offset = address - section->vma;
  // Compared by subtraction so that large values cannot wrap. With size 0x200 and offset 0x1f0
  // only 0x10 bytes remain, too few for even one 28-byte entry.
  if (offset >= section->size || section->size - offset < directory.size) {
    _vexa_emit_error_message("%pB: error: debug data ends beyond end of debug directory", abfd);
    return;
  }
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &contents)) return;
  // Entries are 28 bytes each; the division drops a partial one at the end.
  for (unsigned i = 0; i < directory.size / 28; ++i) {
    const vexa_byte *entry = contents + offset + 28ull * i;
    if (le32(entry + 12) != 2) continue;
    codeview_record record;
    // The word at 24 is a file position, so the record is read straight from the file and not from
    // contents.
    if (pe_read_codeview_record(abfd, le32(entry + 24), le32(entry + 16), &record, nullptr)) {
      // The signature bytes follow the structure in one pool block, so the id lasts as long as
      // abfd's pool.
      auto *id = static_cast<vexa_build_id *>(vexa_pool_alloc(abfd, sizeof(vexa_build_id) + record.signature_length));
      if (id != nullptr) {
        id->size = record.signature_length;
        memcpy(id->data, record.signature, record.signature_length);
        abfd->build_id = id;
      }
    }
    // Only the first entry of type 2 is tried, even if its record could not be read.
    break;
  }
  free(contents);
}

}  // namespace

// The range is half open, and subtracting vma avoids overflow at the top of the address space. A
// section of size 0 never matches, and the first match in list order wins.
asection *pe_section_holding(vexa *abfd, vexa_vma address) {
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (address >= section->vma && address - section->vma < section->size) return section;
  return nullptr;
}

bool name_has_prefix(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// Constructs the object in pool memory and attaches it to abfd only once its fields are set, so a
// failed allocation leaves format_data as it was.
bool pe_new_object_data(vexa *abfd) {
  void *block = vexa_pool_alloc_zeroed(abfd, sizeof(pe_object_data));
  if (block == nullptr) return false;
  pe_object_data *data = new (block) pe_object_data{};
  data->type_shift = 4;
  // Derived type bits sit above the four base type bits. For type 0x20, (0x20 & 0x30) >> 4 is 2,
  // the pattern pe_swap_aux_in treats as a function.
  data->type_mask = 0x30;
  data->is_pe = true;
  data->long_section_names = backend(abfd)->long_section_names;
  memcpy(data->dos_stub, standard_dos_stub_bytes, sizeof data->dos_stub);
  abfd->format_data = data;
  return true;
}

bool pe_set_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  if (!_vexa_formats_set_arch_accepting_unknown(abfd, arch, mach)) return false;
  // An unknown architecture is accepted as it is; otherwise the architecture now recorded in abfd
  // must be RISC-V.
  return arch == vexa_arch_unknown || vexa_arch_of(abfd) == vexa_arch_riscv;
}

// Recognises a file step by step, from DOS header to PE signature, file header and optional
// header, then passes the converted headers to coff_object_from_headers. A null result means not
// recognised, with the reason left in the current error.
vexa_cleanup pe_image_object_p(vexa *abfd) {
  vexa_byte head[128];
  // Only six bytes are needed to spot an import object, which goes to its own reader. Asking for
  // the full 128 bytes first would turn away short ones.
  if (!read_at(abfd, 0, head, 6)) return io_failure();
  if (le32(head) == 0xffff0000u && le16(head + 4) == 0) return pe_ILF_object_p(abfd);
  if (!read_at(abfd, 0, head, sizeof head)) return io_failure();
  if (le16(head) != 0x5a4d) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  vexa_byte external[24];
  // The word at offset 60 gives the file position of the PE signature. The 24 bytes are that
  // signature and the file header together.
  if (!read_at(abfd, le32(head + 60), external, sizeof external)) return io_failure();
  if (le32(external) != 0x00004550) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  const coff_backend_table *table = backend(abfd);
  internal_filehdr file_header;
  table->swap_filehdr_in(abfd, external, &file_header);
  // The stub words are taken from bytes 64 to 127 wherever the PE header lies.
  for (unsigned i = 0; i < 16; ++i) file_header.dos_stub[i] = le32(head + 64 + 4 * i);
  // Besides refusing other machines, this caps the optional header at the size of the raw buffer
  // used below. aouthdr_size in the table and that buffer both come from pe_optional_header_size
  // and must stay equal.
  if (!table->bad_format_hook(abfd, &file_header) || file_header.optional_header_size > table->aouthdr_size) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  internal_aouthdr optional_header;
  bool has_optional = file_header.optional_header_size != 0;
  if (has_optional) {
    // If the amount of readable data is known and smaller than the claimed header, the file is
    // reported as cut short and not as a mismatch.
    vexa_file_bound bound = vexa_readable_bound(abfd);
    if (bound.known && bound.size < file_header.optional_header_size) {
      vexa_set_error(vexa_err_file_cut_short);
      return nullptr;
    }
    vexa_byte raw[pe_optional_header_size] = {};
    // There is no seek here: the read continues from where read_at stopped, just past the file
    // header. The zeroed buffer makes fields missing from a short header read as 0.
    if (vexa_file_read(raw, file_header.optional_header_size, abfd) != file_header.optional_header_size)
      return io_failure();
    table->swap_aouthdr_in(abfd, raw, &optional_header);
    // Has to come before the object is built, because pe_mkobject_hook copies this structure into
    // the object.
    repair_alignments(abfd, &optional_header.pe);
  }
  vexa_cleanup cleanup = coff_object_from_headers(abfd, file_header.section_count, &file_header,
                                                  has_optional ? &optional_header : nullptr);
  // Runs only on an accepted object, since it needs both the stored optional header and the
  // section list.
  if (cleanup != nullptr) pe_read_build_id(abfd);
  return cleanup;
}

// ---- section headers ----

void pe_swap_scnhdr_in(vexa *abfd, const void *external, internal_scnhdr *host) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  // All eight bytes may be used by the name, so it need not end in a zero.
  memcpy(host->name, p, 8);
  uint32_t virtual_size = le32(p + 8);
  uint32_t virtual_address = le32(p + 12);
  uint32_t raw_size = le32(p + 16);
  // physical_address carries the virtual size; coff_set_alignment_hook later stores it as
  // virtual_size.
  host->physical_address = virtual_size;
  host->vma = virtual_address;
  // An address of 0 stays 0 and is not moved to the image base. The optional header must already
  // be stored in the object.
  if (virtual_address != 0) host->vma += pe_data(abfd)->opthdr.image_base;
  host->size = raw_size;
  host->raw_data_position = le32(p + 20);
  host->reloc_position = le32(p + 24);
  host->lineno_position = le32(p + 28);
  // In an image the relocation field extends the line count.
  host->reloc_count = 0;
  // A line field of 2 with a relocation field of 1 gives 65538 lines.
  host->lineno_count = le16(p + 34) + 65536ull * le16(p + 32);
  host->flags = le32(p + 36);
  // Picks the size that really has data. Raw 0x200 with virtual 0x1a4 gives 0x1a4, dropping file
  // padding; raw 0x200 with virtual 0x3000 stays 0x200. Only an uninitialised section without raw
  // data takes its virtual size. A virtual size of 0 leaves the raw size.
  if (virtual_size != 0) {
    bool uninitialised = (host->flags & 0x80) != 0;
    if (!uninitialised || raw_size != 0) {
      if (virtual_size < raw_size) host->size = virtual_size;
    } else {
      host->size = virtual_size;
    }
  }
}

bool pe_section_flags_from_header(vexa *abfd, internal_scnhdr *header, const char *name, asection *section,
                                  flagword *flags_out) {
  bool debugging = is_debugging_name(name);
  uint64_t characteristics = header->flags;
  // Sections start out read-only, and the 0x80000000 case removes that when the write bit is
  // present.
  flagword flags = VEXA_SEC_READONLY;
  if ((characteristics & 0x40000000) == 0) flags |= VEXA_SEC_FORMAT_FLAG_2;
  bool ok = true;
  // Visits the set bits from lowest to highest, so higher bits have the last word: 0x80000000
  // clears READONLY even after the 0x2000000 case has set it. 0x60000020 visits 0x20, 0x20000000
  // and 0x40000000, and ends as READONLY, CODE, LOAD and ALLOC.
  for (uint64_t rest = characteristics & 0xffffffffu; rest != 0; rest &= rest - 1) {
    uint64_t bit = rest & (~rest + 1);
    switch (bit) {
      case 0x1: report_ignored_flag(abfd, name, "STYP_DSECT", bit); break;
      case 0x2: flags |= VEXA_SEC_NEVER_LOAD; break;
      case 0x4: report_ignored_flag(abfd, name, "STYP_GROUP", bit); break;
      case 0x10: report_ignored_flag(abfd, name, "STYP_COPY", bit); break;
      case 0x20: flags |= VEXA_SEC_CODE | VEXA_SEC_LOAD | VEXA_SEC_ALLOC; break;
      case 0x40:
        // Debugging sections get neither LOAD nor ALLOC, so they take no space in memory.
        flags |= debugging ? VEXA_SEC_DEBUGGING : VEXA_SEC_DATA | VEXA_SEC_LOAD | VEXA_SEC_ALLOC;
        break;
      // Space is reserved but nothing is loaded for this bit alone.
      case 0x80: flags |= VEXA_SEC_ALLOC; break;
      case 0x100: report_ignored_flag(abfd, name, "IMAGE_SCN_LNK_OTHER", bit); break;
      case 0x400: report_ignored_flag(abfd, name, "STYP_OVER", bit); break;
      case 0x800:
        // Debugging sections are kept even when marked for removal.
        if (!debugging) flags |= VEXA_SEC_EXCLUDE;
        break;
      case 0x1000:
        // A failure is remembered but does not end the loop, so the remaining bits are still
        // handled and flags_out is written either way.
        if (!handle_comdat(abfd, section, name, &flags)) ok = false;
        break;
      case 0x2000000:
        // The bit alone does not make a section debugging data; its name has to agree.
        if (debugging || strcmp(name, ".comment") == 0) flags |= VEXA_SEC_DEBUGGING | VEXA_SEC_READONLY;
        break;
      case 0x4000000: report_ignored_flag(abfd, name, "IMAGE_SCN_MEM_NOT_CACHED", bit); break;
      case 0x8000000:
        _vexa_emit_error_message("%pB: warning: ignoring section flag %s in section %s", abfd,
                                 "IMAGE_SCN_MEM_NOT_PAGED", name);
        break;
      case 0x10000000: flags |= VEXA_SEC_FORMAT_FLAG_1; break;
      case 0x20000000: flags |= VEXA_SEC_CODE; break;
      case 0x40000000: flags &= ~(flagword)VEXA_SEC_FORMAT_FLAG_2; break;
      case 0x80000000: flags &= ~(flagword)VEXA_SEC_READONLY; break;
      // Bits without a case pass silently, among them the alignment field in bits 20 to 23 and bit
      // 0x1000000, both of which coff_set_alignment_hook reads.
      default: break;
    }
  }
  *flags_out = flags;
  return ok;
}

// Creates the zeroed per-section data on first use and returns the same block afterwards. Callers
// must check for null: handle_comdat fails, coff_set_alignment_hook aborts.
coff_section_data *coff_section_or_new(vexa *abfd, asection *section) {
  if (section->used_by_format == nullptr)
    section->used_by_format = vexa_pool_alloc_zeroed(abfd, sizeof(coff_section_data));
  return coff_section(section);
}

void coff_set_alignment_hook(vexa *abfd, asection *section, internal_scnhdr *header) {
  unsigned field = (unsigned)((header->flags >> 20) & 0xf);
  // The field holds the power plus one: 5 gives power 4, or 16 bytes. 0 and 15 leave the alignment
  // as it was.
  if (field >= 1 && field <= 14) section->alignment_power = field - 1;
  coff_section_data *coff = coff_section_or_new(abfd, section);
  if (coff == nullptr) VEXA_ABORT();
  if (coff->pe == nullptr) coff->pe = static_cast<pe_section_data *>(vexa_pool_alloc_zeroed(abfd, sizeof(pe_section_data)));
  if (coff->pe == nullptr) VEXA_ABORT();
  coff->pe->virtual_size = header->physical_address;
  coff->pe->characteristics = (uint32_t)header->flags;
  section->lma = header->vma;
  if ((header->flags & 0x1000000) != 0) {
    // This hook reads elsewhere in the file, so the position is saved and put back before the
    // count is used.
    file_ptr saved = vexa_file_tell(abfd);
    const coff_backend_table *table = backend(abfd);
    vexa_byte raw[reloc_entry_size];
    if (table->reloc_size > sizeof raw || !read_at(abfd, (file_ptr)header->reloc_position, raw, table->reloc_size))
      return;
    coff_internal_reloc overflow;
    backend(abfd)->swap_reloc_in(abfd, raw, &overflow);
    if (vexa_file_seek(abfd, saved, SEEK_SET) != 0) return;
    if (overflow.address < 0x10000) {
      _vexa_emit_error_message("%pB: overflow reloc count too small", abfd);
      return;
    }
    // The address field of the first relocation holds the true count, including that entry itself.
    // 0x10001 therefore means 0x10000 relocations.
    header->reloc_count = overflow.address - 1;
    section->reloc_count = (unsigned)header->reloc_count;
    // Steps over the entry that only carried the count, so reading starts at the first real
    // relocation.
    section->rel_filepos += table->reloc_size;
  } else if (header->reloc_count == 0xffff) {
    _vexa_emit_error_message("%pB: warning: claims to have 0xffff relocs, without overflow", abfd);
  }
}

namespace {

// One naming rule. compared gives the number of leading characters to match, and applies_from the
// smallest default alignment power at which the rule takes effect.
struct alignment_row {
  const char *name;
  size_t compared;  // 0: the whole name
  int applies_from;  // -1: always
  unsigned power;
};

// The first matching row wins, so .stabstr must stay ahead of .stab, whose five characters it also
// matches. With this backend's default power of 2, .stabstr gets power 0, while the rows that
// apply from 3 change nothing.
constexpr alignment_row alignment_table[] = {
    {".bss", 0, -1, 2},     {".data", 0, -1, 2},    {".rdata", 0, -1, 2}, {".text", 0, -1, 2},
    {".idata", 6, -1, 2},   {".pdata", 0, -1, 2},   {".debug", 6, -1, 0}, {".gnu.linkonce.wi.", 17, -1, 0},
    {".stabstr", 8, 1, 0},  {".stab", 5, 3, 2},     {".ctors", 0, 3, 2},  {".dtors", 0, 3, 2},
};

}  // namespace

bool coff_new_section_setup(vexa *abfd, asection *section) {
  const coff_backend_table *table = backend(abfd);
  section->alignment_power = table->default_section_alignment_power;
  if (!_vexa_default_section_created(abfd, section)) return false;
  // Ten zeroed entries: the section symbol first, with the other nine left as room after it.
  auto *native = static_cast<combined_entry_type *>(vexa_pool_alloc_zeroed(abfd, sizeof(combined_entry_type) * 10));
  if (native == nullptr) return false;
  native->is_symbol = true;
  native->u.sym.storage_class = C_STAT;
  coff_symbol_of(section->symbol)->native = native;
  for (const alignment_row &row : alignment_table) {
    bool match = row.compared == 0 ? strcmp(section->name, row.name) == 0
                                   : strncmp(section->name, row.name, row.compared) == 0;
    if (!match) continue;
    if (row.applies_from < 0 || table->default_section_alignment_power >= (unsigned)row.applies_from)
      section->alignment_power = row.power;
    // A matching name ends the search even if its row did not apply.
    break;
  }
  return true;
}

// ---- symbol-table records ----

void pe_swap_sym_in(vexa *abfd, const void *external, coff_internal_symbol *host) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  memset(host, 0, sizeof *host);
  // A first byte of 0 means the name is in the string table, at the offset in the second word.
  // Otherwise up to eight characters are stored inline, with no terminator when all eight are
  // used.
  if (p[0] != 0) {
    memcpy(host->inline_name, p, 8);
    host->name_inline = true;
  } else {
    host->name_offset = le32(p + 4);
  }
  host->value = le32(p + 8);
  // Read as signed: 0xffff becomes -1, which fill_comdat_table skips along with 0.
  host->section_number = (int16_t)le16(p + 12);
  host->type = (uint16_t)le16(p + 14);
  host->storage_class = p[16];
  host->aux_count = p[17];
  if (host->storage_class != C_SECTION) return;
  // A section symbol becomes a static symbol of its section.
  host->value = 0;
  // A section symbol without a section number is matched to a section by name, and one is created
  // if there is none. The error paths return early and leave the storage class as C_SECTION.
  if (host->section_number == 0) {
    char buffer[9];
    const char *name = coff_symbol_entry_name(abfd, host, buffer);
    if (name == nullptr) {
      _vexa_emit_error_message("%pB: unable to find name for empty section", abfd);
      vexa_set_error(vexa_err_format_unrecognised);
      return;
    }
    asection *existing = vexa_find_section(abfd, name);
    if (existing != nullptr) {
      host->section_number = existing->target_index;
    } else {
      int highest = 0;
      for (asection *s = abfd->sections; s != nullptr; s = s->next)
        if (s->target_index > highest) highest = s->target_index;
      // The name was looked up with a local buffer, so the new section gets a copy from the pool.
      char *copy = _vexa_formats_pool_strndup(abfd, name, strlen(name));
      if (copy == nullptr) {
        _vexa_emit_error_message("%pB: out of memory creating name for empty section", abfd);
        return;
      }
      asection *made = vexa_add_section_with_flags(abfd, copy, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA |
                                                                  VEXA_SEC_HAS_CONTENTS | VEXA_SEC_LINKER_CREATED);
      if (made == nullptr) {
        _vexa_emit_error_message("%pB: unable to create fake empty section", abfd);
        return;
      }
      // One above the highest number in use keeps it unique: with sections 1 to 3 the new one
      // becomes 4.
      made->target_index = highest + 1;
      made->alignment_power = 2;
      host->section_number = highest + 1;
    }
  }
  host->storage_class = C_STAT;
}

// The same 18 bytes have several layouts, chosen by the storage class and type of the symbol they
// follow. Fields outside the chosen layout stay 0.
void pe_swap_aux_in(vexa *, const void *external, int type, int storage_class, int, int, coff_internal_aux *host) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  memset(host, 0, sizeof *host);
  if (storage_class == C_FILE) {
    if (p[0] != 0) {
      memcpy(host->file_name, p, 18);
      host->file_name_inline = true;
    } else {
      host->file_name_offset = le32(p + 4);
    }
    return;
  }
  // The section definition layout. fill_comdat_table uses its selection byte to choose the
  // link-once flags.
  if ((storage_class == C_STAT || storage_class == 106 || storage_class == 113) && type == 0) {
    host->section_length = le32(p);
    host->section_relocs = (uint16_t)le16(p + 4);
    host->section_linenos = (uint16_t)le16(p + 6);
    host->section_checksum = le32(p + 8);
    host->section_associated = (uint16_t)le16(p + 12);
    host->section_selection = p[14];
    return;
  }
  bool function = (type & 0x30) == 0x20;
  host->tag_index = le32(p);
  if (function) {
    host->total_size = le32(p + 4);
  } else {
    host->line_number = (uint16_t)le16(p + 4);
    host->size = (uint16_t)le16(p + 6);
  }
  // Functions, blocks and tags use these eight bytes for a line number pointer and an end index;
  // other symbols hold four 16-bit array dimensions there.
  if (storage_class == C_BLOCK || storage_class == C_FCN || function || storage_class == C_STRTAG ||
      storage_class == C_UNTAG || storage_class == C_ENTAG) {
    host->lineno_pointer = le32(p + 8);
    host->end_index = le32(p + 12);
  } else {
    for (int i = 0; i < 4; ++i) host->dimensions[i] = (uint16_t)le16(p + 8 + 2 * i);
  }
  host->tv_index = (uint16_t)le16(p + 16);
}

void pe_swap_reloc_in(vexa *, const void *external, coff_internal_reloc *host) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  host->address = le32(p);
  host->symbol_index = le32(p + 4);
  host->type = (uint16_t)le16(p + 8);
  // The addend is signed: stored 0xfffffffc becomes -4.
  host->addend = (int32_t)le32(p + 10);
}

// The set of conversions and hooks the shared COFF code calls through backend(). Designated
// initialisers must follow the declaration order of coff_backend_table, so a new slot has to go in
// at its matching place.
const coff_backend_table pe_backend_table = {
    .swap_aux_in = pe_swap_aux_in,
    .swap_sym_in = pe_swap_sym_in,
    .swap_lineno_in = pe_swap_lineno_in,
    .swap_aux_out = pe_swap_aux_out,
    .swap_sym_out = pe_swap_sym_out,
    .swap_lineno_out = pe_swap_lineno_out,
    .swap_reloc_out = pe_swap_reloc_out,
    .swap_filehdr_out = pe_swap_filehdr_out,
    .swap_aouthdr_out = pe_swap_aouthdr_out,
    .swap_scnhdr_out = pe_swap_scnhdr_out,
    .filehdr_size = 152,
    .aouthdr_size = pe_optional_header_size,
    .scnhdr_size = section_header_size,
    .syment_size = symbol_entry_size,
    .auxent_size = symbol_entry_size,
    .reloc_size = reloc_entry_size,
    .lineno_size = lineno_entry_size,
    .filename_length = 18,
    .long_filenames = false,
    .long_section_names = false,
    .set_long_section_names = pe_set_long_section_names,
    .default_section_alignment_power = 2,
    .force_symnames_in_strings = false,
    .debug_string_prefix_length = 2,
    .max_sections = 32768,
    .swap_filehdr_in = pe_swap_filehdr_in,
    .swap_aouthdr_in = pe_swap_aouthdr_in,
    .swap_scnhdr_in = pe_swap_scnhdr_in,
    .swap_reloc_in = pe_swap_reloc_in,
    .bad_format_hook = pe_bad_format_hook,
    .set_arch_mach_hook = pe_set_arch_mach_hook,
    .mkobject_hook = pe_mkobject_hook,
    .section_flags_hook = pe_section_flags_from_header,
    .set_alignment_hook = coff_set_alignment_hook,
    .slurp_symbol_table = coff_read_symbol_table,
    .name_in_debug_section = pe_name_in_debug_section,
    .aux_pointer_hook = nullptr,
    .print_aux = pe_print_aux,
    .relocation_extra_cases = no_relocation_extra_cases,
    .reloc16_estimate = dummy_reloc16_estimate,
    .classify_symbol = coff_classify_symbol,
    .compute_section_file_positions = coff_assign_file_positions,
    .start_final_link = nullptr,
    .relocate_section = nullptr,
    .relocation_type_howto = no_relocation_type_howto,
    .adjust_symbol_index = nullptr,
    .link_add_one_symbol = _vexa_generic_link_add_one_symbol,
    .link_output_has_begun = pe_link_output_has_begun,
    .final_link_postscript = pe_finish_linked_image,
    .print_pdata = nullptr,
};

// The cast is unchecked: the target's format_extra must point to a coff_backend_table.
const coff_backend_table *backend(const vexa *abfd) {
  return static_cast<const coff_backend_table *>(abfd->target->format_extra);
}

}  // namespace vexa_coff
