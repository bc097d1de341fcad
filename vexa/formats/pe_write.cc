// Writing a PE image: the layout of sections and relocation data, section
// headers with long names, the file and optional headers with the values
// computed from the sections, relocation records and the checksum.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/pe_write.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// 64 bytes of DOS header, 64 of stub, 4 of signature and 20 of file header.
constexpr uint64_t header_area = 152;  // DOS header, stub, signature, file header
constexpr uint32_t default_file_alignment = 0x200;
// Above this count a section gets one extra leading record holding the real count. It must agree
// with the 0xffff test in pe_swap_scnhdr_out.
constexpr uint64_t relocation_overflow = 0xfffe;
// An even size, so that a full chunk does not split a 16-bit checksum word.
constexpr uint64_t checksum_chunk = 0x800000;
// Seven digits and the leading slash fill the eight-byte name field exactly.
constexpr uint64_t largest_decimal_offset = 9999999;


// Uses division, so the alignment need not be a power of two; zero means no rounding. For example,
// 0x601 with 0x200 gives 0x800.
uint64_t round_up(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}
// Works on the low 32 bits of the value, the width of the header fields it feeds.
uint32_t round_up32(uint64_t value, uint32_t alignment) {
  return alignment == 0 ? (uint32_t)value : (uint32_t)(((uint32_t)value + alignment - 1) / alignment * alignment);
}

bool write_at(vexa *abfd, uint64_t position, const void *data, uint64_t count) {
  return vexa_file_seek(abfd, (file_ptr)position, SEEK_SET) == 0 &&
         vexa_file_write(data, count, abfd) == (file_ptr)count;
}

// Layout and optional header both take the alignment from here, so the header states the value the
// raw data was really placed by.
uint32_t file_alignment_of(vexa *abfd) {
  uint32_t alignment = pe_data(abfd)->opthdr.file_alignment;
  return alignment != 0 ? alignment : default_file_alignment;
}

// A new record is zeroed, and the layout reads a zero virtual size as "not set yet". Returns null
// when allocation fails.
pe_section_data *pe_section_or_new(vexa *abfd, asection *section) {
  coff_section_data *coff = coff_section_or_new(abfd, section);
  if (coff == nullptr) return nullptr;
  if (coff->pe == nullptr)
    coff->pe = static_cast<pe_section_data *>(vexa_pool_alloc_zeroed(abfd, sizeof(pe_section_data)));
  return coff->pe;
}

pe_section_data *pe_section_of(const asection *section) {
  const coff_section_data *coff = coff_section(section);
  return coff != nullptr ? coff->pe : nullptr;
}

// Rebuilds the descriptor's doubly linked list in the given order. The vector must hold every
// section, since one left out would drop off the list.
void relink_sections(vexa *abfd, std::vector<asection *> &order) {
  asection *previous = nullptr;
  for (asection *section : order) {
    section->prev = previous;
    if (previous != nullptr)
      previous->next = section;
    else
      abfd->sections = section;
    previous = section;
  }
  if (previous != nullptr) previous->next = nullptr;
  abfd->section_last = previous;
}

bool is_debugging_section_name(const char *name) {
  static const char *const prefixes[] = {".debug", ".zdebug", ".gnu.linkonce.wi.", ".gnu.linkonce.wt.", ".stab"};
  for (const char *prefix : prefixes)
    if (name_has_prefix(name, prefix)) return true;
  return false;
}

// Characteristics from the section flags (the alignment field apart).
uint32_t characteristics_from_flags(const asection *section) {
  flagword flags = section->flags;
  bool debugging_name = is_debugging_section_name(section->name);
  // A debugging name replaces the section's real flags outright. With the bits below, .debug_info
  // comes out as 0x42000040 whatever flags it was given.
  if (debugging_name) flags = VEXA_SEC_DEBUGGING | VEXA_SEC_READONLY;
  uint32_t result = 0;
  if (flags & VEXA_SEC_CODE) result |= 0x20;
  if (flags & (VEXA_SEC_DATA | VEXA_SEC_DEBUGGING)) result |= 0x40;
  // Allocated but not loaded means no bytes in the file. pe_swap_scnhdr_out tests this bit to
  // decide which size field gets the section's size.
  if ((flags & VEXA_SEC_ALLOC) && !(flags & VEXA_SEC_LOAD)) result |= 0x80;
  if ((flags & VEXA_SEC_DEBUGGING) || (!debugging_name && (flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_NEVER_LOAD))))
    result |= 0x2000000;
  if (!(flags & VEXA_SEC_FORMAT_FLAG_2)) result |= 0x40000000;
  if (!(flags & VEXA_SEC_READONLY)) result |= 0x80000000u;
  if (flags & VEXA_SEC_CODE) result |= 0x20000000;
  if (flags & VEXA_SEC_FORMAT_FLAG_1) result |= 0x10000000;
  return result;
}

// Maps the duplicate-handling flags to the COMDAT selection byte; a setting not listed here
// becomes 2, which lets the linker pick any copy.
uint8_t comdat_selection(flagword flags) {
  switch (flags & VEXA_SEC_LINK_DUPLICATES) {
    case VEXA_SEC_LINK_DUPLICATES_ONE_ONLY: return 1;
    case VEXA_SEC_LINK_DUPLICATES_SAME_SIZE: return 3;
    case VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS: return 4;
    default: return 2;
  }
}

// The order matters: is_coff_symbol guards the cast behind coff_symbol_of. The auxiliary count
// must be nonzero because the caller writes into the entry after the symbol.
bool is_comdat_symbol_of(asymbol *symbol, const asection *section) {
  if (strcmp(symbol->name, section->name) != 0 || !is_coff_symbol(symbol->owner, symbol)) return false;
  combined_entry_type *native = coff_symbol_of(symbol)->native;
  return native != nullptr && native->is_symbol && native->u.sym.aux_count != 0 &&
         native->u.sym.storage_class == C_STAT && native->u.sym.type == 0;
}

// Each written link-once section's own symbol carries its selection and
// moves to the front of the section's symbols: one pass finds the first
// symbol and that symbol of every such section, a second rebuilds the list.
void mark_comdat_symbols(vexa *abfd) {
  asymbol **symbols = abfd->outsymbols;
  if (symbols == nullptr) return;
  struct placement {
    asymbol *first = nullptr, *own = nullptr;
  };
  std::unordered_map<const asection *, placement> sections;
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (section->size != 0 && (section->flags & VEXA_SEC_LINK_ONCE)) sections.emplace(section, placement{});
  if (sections.empty()) return;
  for (unsigned i = 0; i < abfd->symcount; ++i) {
    asymbol *symbol = symbols[i];
    asection *home = symbol->section;
    if (home == nullptr) continue;
    auto found = sections.find(home);
    // A symbol may still name its input section, in which case the output section it maps to is
    // the one in the table.
    if (found == sections.end() && home->output_section != nullptr) found = sections.find(home->output_section);
    if (found == sections.end()) continue;
    placement &p = found->second;
    if (p.first == nullptr) p.first = symbol;
    if (p.own == nullptr && is_comdat_symbol_of(symbol, found->first)) {
      combined_entry_type *native = coff_symbol_of(symbol)->native;
      VEXA_ASSERT(!native->fix_value);
      // native[1] is the symbol's first auxiliary entry, which is_comdat_symbol_of has just shown
      // to exist.
      native[1].u.aux.section_selection = comdat_selection(found->first->flags);
      p.own = symbol;
    }
  }
  std::unordered_map<const asymbol *, asymbol *> before;  // first symbol -> the one to put ahead of it
  std::unordered_set<const asymbol *> moved;
  for (const auto &[section, p] : sections)
    if (p.own != nullptr && p.own != p.first) {
      before.emplace(p.first, p.own);
      moved.insert(p.own);
    }
  if (moved.empty()) return;
  // Symbols A1, B1, A become A, A1, B1 when A is the section symbol of A1's section. A section's
  // first symbol is itself not moved, so each moved one is put back exactly once.
  std::vector<asymbol *> order;
  order.reserve(abfd->symcount);
  for (unsigned i = 0; i < abfd->symcount; ++i) {
    asymbol *symbol = symbols[i];
    if (moved.count(symbol)) continue;
    auto ahead = before.find(symbol);
    if (ahead != before.end()) order.push_back(ahead->second);
    order.push_back(symbol);
  }
  std::copy(order.begin(), order.end(), symbols);
}

// What the walk over the section headers learns for the file and optional headers, which are
// written after it.
struct header_walk {
  bool reloc_section = false;
  bool line_numbers = false;
  bool debugging = false;
  bool long_name = false;
  asection *text = nullptr, *data = nullptr, *bss = nullptr;
  unsigned written = 0;
};

// One section's host header and its write; false fails the image.
bool write_section_header(vexa *abfd, asection *section, uint64_t *string_offset, header_walk *walk) {
  pe_object_data *pe = pe_data(abfd);
  size_t name_length = strlen(section->name);
  // A name of exactly eight characters still fits the field, which then has no terminating zero.
  bool long_form = pe->long_section_names && name_length > 8;
  uint64_t offset = *string_offset;
  if (long_form) {
    // Keeps the offset after this name and its terminator within 32 bits.
    if (offset > 0xfffffffeull - name_length) {
      vexa_set_error(vexa_err_file_oversized);
      _vexa_emit_error_message("%pB: section %pA: string table overflow at offset %ld", abfd, section, (long)offset);
      return false;
    }
    *string_offset += name_length + 1;
  }
  // An empty section gets no header, but a long name has already advanced the string offset above.
  if (section->size == 0) return true;
  internal_scnhdr header{};
  if (long_form) {
    coff_long_name_field(offset, header.name);
    walk->long_name = true;
  } else {
    memcpy(header.name, section->name, std::min<size_t>(name_length, 8));
  }
  bool lib = strcmp(section->name, ".lib") == 0;
  header.vma = lib ? 0 : section->vma;
  pe_section_data *pe_section = pe_section_of(section);
  // This field carries the virtual size, which the layout recorded before it rounded the section's
  // size up to file alignment.
  header.physical_address = pe_section != nullptr ? pe_section->virtual_size : 0;
  header.size = section->size;
  header.raw_data_position =
      section->size != 0 && (section->flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) ? (uint64_t)section->filepos : 0;
  header.reloc_position = (uint64_t)section->rel_filepos;
  header.lineno_position = (uint64_t)section->line_filepos;
  header.reloc_count = section->reloc_count;
  header.lineno_count = section->lineno_count;
  header.flags = characteristics_from_flags(section);
  // Only object files carry an alignment in the section flags; images and dynamic files skip this.
  if (!(abfd->flags & (EXEC_P | DYNAMIC))) {
    unsigned power = section->alignment_power;
    // The field holds the power plus one, starting at bit 20. A power of 4 gives 5, or 0x500000. A
    // power of 14 is capped to 13, no longer matches, and fails the write.
    unsigned field = std::min(power, 13u) + 1;
    if (field - 1 != power) {
      _vexa_emit_error_message("%pB:%s section %s: alignment 2**%u not representable", abfd, "", section->name, power);
      vexa_set_error(vexa_err_section_not_representable);
      return false;
    }
    header.flags |= (uint64_t)field << 20;
  }

  const coff_backend_table *table = backend(abfd);
  std::vector<vexa_byte> external(table->scnhdr_size);
  // The header goes to the current file position, so the caller must seek to the section table
  // first and write nothing in between. A swap that returns 0, as on line number overflow, fails
  // here too.
  if (table->swap_scnhdr_out(abfd, &header, external.data()) != table->scnhdr_size ||
      vexa_file_write(external.data(), external.size(), abfd) != (file_ptr)external.size())
    return false;
  ++walk->written;
  if (strcmp(section->name, ".reloc") == 0) walk->reloc_section = true;
  else if (section->flags & VEXA_SEC_DEBUGGING) walk->debugging = true;
  if (section->lineno_count != 0) walk->line_numbers = true;
  if (strcmp(section->name, ".text") == 0) walk->text = section;
  if (strcmp(section->name, ".data") == 0) walk->data = section;
  if (strcmp(section->name, ".bss") == 0) walk->bss = section;
  return true;
}

// Bits that a section with this exact name receives in pe_swap_scnhdr_out, whatever its own flags
// say.
struct forced_characteristics_row {
  const char *name;
  uint32_t bits;
};

constexpr forced_characteristics_row forced_characteristics[] = {
    {".CRT", 0x40000040},   {".arch", 0x42400040},  {".bss", 0xc0000080},  {".data", 0xc0000040},
    {".edata", 0x40000040}, {".idata", 0x40000040}, {".pdata", 0x40000040}, {".rdata", 0x40000040},
    {".reloc", 0x42000040}, {".rsrc", 0x40000040},  {".text", 0x60000020}, {".tls", 0xc0000040},
    {".xdata", 0x40000040},
};

// The stub's sixteen words fill bytes 64 to 127, so the signature lands at 0x80, the offset stored
// at byte 60.
void write_dos_header(const pe_object_data *pe, vexa_byte *p) {
  memset(p, 0, 64);
  put16(p, 0x5a4d);
  put16(p + 2, 0x90);
  put16(p + 4, 3);
  put16(p + 8, 4);
  put16(p + 12, 0xffff);
  put16(p + 16, 0xb8);
  put16(p + 24, 0x40);
  put32(p + 60, 0x80);
  for (unsigned i = 0; i < 16; ++i) put32(p + 64 + 4 * i, pe->dos_stub[i]);
}

// Relocations against section symbols the list lacks (an ELF input hands
// out none) get those symbols appended, so that every relocation has an entry.
bool add_relocation_section_symbols(vexa *abfd) {
  std::unordered_set<const asymbol *> listed;
  for (unsigned i = 0; abfd->outsymbols != nullptr && i < abfd->symcount; ++i) listed.insert(abfd->outsymbols[i]);
  std::vector<asymbol *> added;
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    for (unsigned i = 0; i < section->reloc_count; ++i) {
      asymbol **symbol = section->orelocation[i]->symbol;
      // A relocation against the absolute section needs no table entry; coff_write_relocations
      // gives it an index of all ones.
      if (symbol == nullptr || *symbol == nullptr || *symbol == vexa_abs_section_ptr->symbol) continue;
      if (!((*symbol)->flags & VEXA_SYM_SECTION_SYM) || vexa_is_std_section((*symbol)->section)) continue;
      // insert reports whether the symbol was new, so one used by many relocations is appended
      // once.
      if (listed.insert(*symbol).second) added.push_back(*symbol);
    }
  if (added.empty()) return true;
  size_t count = abfd->symcount + added.size();
  // The list is copied to a new pool block with room for a closing null, which
  // coff_write_relocations also takes as the end of the list.
  auto *list = static_cast<asymbol **>(vexa_pool_alloc(abfd, sizeof(asymbol *) * (count + 1)));
  if (list == nullptr) return false;
  if (abfd->symcount != 0) memcpy(list, abfd->outsymbols, sizeof(asymbol *) * abfd->symcount);
  memcpy(list + abfd->symcount, added.data(), sizeof(asymbol *) * added.size());
  list[count] = nullptr;
  abfd->outsymbols = list;
  abfd->symcount = (unsigned)count;
  return true;
}

}  // namespace

int coff_compare_section_vma(const asection *a, const asection *b) {
  if (a->vma < b->vma) return -1;
  return a->vma > b->vma ? 1 : 0;
}

// Writes "/" and a decimal offset when it fits in seven digits, otherwise "//" and six base-64
// digits, highest first. Offset 10000000 becomes "//AAmJaA". Returns false with a zeroed field
// from 2**36 on, which six digits cannot hold.
bool coff_long_name_field(uint64_t offset, char field[8]) {
  memset(field, 0, 8);
  if (offset <= largest_decimal_offset) {
    char text[16];
    int length = snprintf(text, sizeof text, "/%lu", (unsigned long)offset);
    memcpy(field, text, (size_t)length);
    return true;
  }
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (offset >= (1ull << 36)) return false;
  field[0] = field[1] = '/';
  for (int i = 0; i < 6; ++i) field[2 + i] = digits[(offset >> (30 - 6 * i)) & 0x3f];
  return true;
}

// Sorts and numbers the sections, then gives those with contents their file position and rounded
// size. Section sizes must be final before this runs, since it replaces them.
bool coff_assign_file_positions(vexa *abfd) {
  pe_object_data *pe = pe_data(abfd);
  const coff_backend_table *table = backend(abfd);
  uint32_t alignment = file_alignment_of(abfd);
  uint64_t position = table->filehdr_size;
  // An entry address makes the output an image. This must be settled before the header space is
  // computed, because an image also has an optional header.
  if (abfd->start_address != 0) abfd->flags |= EXEC_P;
  bool image = (abfd->flags & EXEC_P) != 0;
  if (image) position += table->aouthdr_size;
  // Drops the lookup by section number, which the renumbering below would leave stale.
  pe->sections_by_number = nullptr;
  pe->sections_by_number_count = 0;

  std::vector<asection *> order;
  order.reserve(abfd->section_count);
  for (asection *section = abfd->sections; section != nullptr; section = section->next) order.push_back(section);
  // A stable sort, so sections with equal addresses, common in object files, keep their order. The
  // optional header's image size also relies on this address order.
  std::stable_sort(order.begin(), order.end(),
                   [](const asection *a, const asection *b) { return coff_compare_section_vma(a, b) < 0; });
  relink_sections(abfd, order);
  unsigned next_number = 1;
  for (asection *section : order) {
    // Empty sections get no header, so they use up no number.
    if (section->size == 0) {
      section->target_index = 1;
      continue;
    }
    section->target_index = (int)next_number++;
    if (next_number >= table->max_sections) {
      vexa_set_error(vexa_err_file_oversized);
      _vexa_emit_error_message("%pB: too many sections (%d)", abfd, (int)next_number);
      return false;
    }
  }
  // Reserves a header for each section, the empty ones included, though those are not written.
  position += (uint64_t)table->scnhdr_size * order.size();

  asection *previous = nullptr;
  bool pad_last = false;
  for (asection *section : order) {
    pe_section_data *pe_section = pe_section_or_new(abfd, section);
    if (pe_section == nullptr) return false;
    // Must come before the size is rounded below, so that the header reports the true size in
    // memory. A value copied from an input section is kept.
    if (pe_section->virtual_size == 0) pe_section->virtual_size = section->size;
    bool has_contents = (section->flags & VEXA_SEC_HAS_CONTENTS) != 0;
    vexa_size_type unrounded = section->size;
    if (has_contents && section->size != 0) {
      if (image) {
        // Moves the raw data to a file alignment boundary: headers ending at 0x250 put the first
        // section at 0x400 when the alignment is 0x200.
        uint64_t aligned = round_up(position, alignment);
        if (previous != nullptr && (previous->flags & VEXA_SEC_LOAD)) previous->size += aligned - position;
        position = aligned;
      }
      section->filepos = (file_ptr)position;
      // The file size becomes a multiple of the file alignment, so 0x234 bytes occupy 0x400.
      section->size = round_up32(section->size, alignment);
      bool rounding_changed;
      if (image) {
        uint64_t end = round_up(position + section->size, alignment);
        rounding_changed = end - position != section->size;
        position = end;
        section->size = (vexa_size_type)(position - (uint64_t)section->filepos);
      } else {
        // In an object file the position advances by the size rounded to the section's own
        // alignment, while the size itself stays as it is. The power is capped at 63 to keep the
        // shift defined.
        uint64_t step = round_up(section->size, 1ull << std::min(section->alignment_power, 63u));
        rounding_changed = step != section->size;
        position += step;
      }
      if (strcmp(section->name, ".lib") == 0) section->vma = section->lma = 0;
      // Overwritten for each section with contents, so after the loop it describes the last one.
      pad_last = pe_section->virtual_size < section->size || rounding_changed;
      previous = section;
    }
    // Keeps the size from before rounding, since size now includes the padding.
    if (has_contents) section->rawsize = unrounded;
  }
  if (pad_last) {
    // One zero at the last reserved byte stretches the file to its full length; without it the
    // file could end before the raw size its header claims.
    vexa_byte zero = 0;
    if (!write_at(abfd, position - 1, &zero, 1)) return false;
  }
  // Relocation records start here, on a four-byte boundary after the raw data.
  pe->reloc_base = round_up(position, 4);
  // Tells coff_store_section_contents and pe_write_image_contents that the layout is done; a
  // second pass would start from sizes that are already rounded.
  abfd->output_has_begun = 1;
  return true;
}

// The first store triggers the layout, so sizes and alignments cannot be changed once contents
// start to arrive.
bool coff_store_section_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                                 vexa_size_type count) {
  if (!abfd->output_has_begun && !backend(abfd)->compute_section_file_positions(abfd)) return false;
  if (strcmp(section->name, ".lib") == 0) {
    // Each record is a library: its first word is its length in words.
    const vexa_byte *bytes = static_cast<const vexa_byte *>(data);
    vexa_size_type at = 0;
    while (at + 4 <= count) {
      uint64_t length = 4ull * vexa_load_le32(bytes + at);
      // A zero length would loop forever, and one beyond the remaining bytes would run past the
      // data.
      if (length == 0 || length > count - at) break;
      at += length;
      // The layout set this address to zero, and here it serves as the count of library records.
      ++section->lma;
    }
    VEXA_ASSERT(at == count);
  }
  // Position zero belongs to the headers, so it marks a section without a place in the file; the
  // store succeeds and writes nothing.
  if (section->filepos == 0) return true;
  if (count == 0) return true;
  return write_at(abfd, (uint64_t)section->filepos + (uint64_t)offset, data, count);
}

// Turns the host header into its file form with addresses relative to the image base. It also
// changes host->flags, and returns 0 to report failure. The two address checks below only print a
// message.
unsigned pe_swap_scnhdr_out(vexa *abfd, internal_scnhdr *host, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  const pe_object_data *pe = pe_data(abfd);
  memcpy(p, host->name, 8);
  uint64_t base = pe->opthdr.image_base;
  if (host->vma < base) _vexa_emit_error_message("%pB:%.8s: section below image base", abfd, host->name);
  uint32_t section_alignment = pe->opthdr.section_alignment;
  if ((abfd->flags & EXEC_P) != 0 && section_alignment != 0 && (host->vma - base) % section_alignment != 0)
    _vexa_emit_error_message("%pB:%.8s: warning: virtual address %#lx is not a multiple of SectionAlignment (%#lx)",
                             abfd, host->name, (unsigned long)(host->vma - base), (unsigned long)section_alignment);
  put32(p + 12, host->vma - base);
  // Uninitialised data has a size in memory and none in the file, so its size moves to the virtual
  // size field.
  if (host->flags & 0x80) {
    put32(p + 8, host->size);
    put32(p + 16, 0);
  } else {
    put32(p + 8, host->physical_address);
    put32(p + 16, host->size);
  }
  put32(p + 20, host->raw_data_position);
  put32(p + 24, host->reloc_position);
  put32(p + 28, host->lineno_position);
  // The ninth byte ends a name that fills the whole field, so strcmp can be used on it.
  char name[9] = {};
  memcpy(name, host->name, 8);
  for (const forced_characteristics_row &row : forced_characteristics) {
    if (strcmp(name, row.name) != 0) continue;
    // The writable bit is cleared first so that the table decides it: .rdata loses it, while .data
    // gets it back from its row. A .text section keeps it unless WP_TEXT is set.
    if (strcmp(name, ".text") != 0 || (abfd->flags & WP_TEXT)) host->flags &= ~(uint64_t)0x80000000u;
    host->flags |= row.bits;
    break;
  }
  unsigned result = section_header_size;
  if (host->lineno_count >= 0x10000) {
    _vexa_emit_error_message("%pB: line number overflow: 0x%lx > 0xffff", abfd, (unsigned long)host->lineno_count);
    vexa_set_error(vexa_err_file_cut_short);
    put16(p + 34, 0xffff);
    result = 0;
  } else {
    put16(p + 34, host->lineno_count);
  }
  // Up to 0xfffe the count is stored directly. From 0xffff on, the field holds 0xffff, a flag is
  // set, and the first relocation record gives the real count.
  if (host->reloc_count < 0xffff) {
    put16(p + 32, host->reloc_count);
  } else {
    put16(p + 32, 0xffff);
    host->flags |= 0x1000000;
  }
  put32(p + 36, host->flags);
  return result;
}

unsigned pe_swap_filehdr_out(vexa *abfd, const internal_filehdr *host, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  const pe_object_data *pe = pe_data(abfd);
  uint16_t characteristics = host->characteristics;
  // Overrides the bit the caller set for a missing .reloc section, when the output is known to
  // have one or the copied input lacked the bit too.
  if (pe->has_reloc_section || pe->keep_relocs_flag) characteristics &= ~0x1;
  if (pe->dll) characteristics |= 0x2000;
  write_dos_header(pe, p);
  put32(p + 128, 0x00004550);
  vexa_byte *header = p + 132;
  put16(header, host->machine);
  put16(header + 2, host->section_count);
  // -1 asks for the current time; other values are written as their low 32 bits.
  int64_t stamp = pe->time_stamp_to_write == -1 ? vexa_timestamp_now(0) : (int64_t)(uint32_t)pe->time_stamp_to_write;
  put32(header + 4, (uint64_t)stamp);
  put32(header + 8, host->symbol_table_position);
  put32(header + 12, host->symbol_count);
  put16(header + 16, host->optional_header_size);
  put16(header + 18, characteristics);
  // The caller places the optional header at this offset.
  return header_area;
}

// Fills the optional header from the sections as laid out. It also changes its inputs: host
// addresses become relative to the image base, and the directory entries found are stored back in
// the descriptor.
unsigned pe_swap_aouthdr_out(vexa *abfd, internal_aouthdr *host, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  pe_object_data *data = pe_data(abfd);
  pe_opthdr &pe = data->opthdr;
  uint64_t base = pe.image_base;
  // The alignment the layout placed the raw data by, which a stored 0 (an
  // image made from another format) leaves at its default.
  uint32_t section_alignment = pe.section_alignment, file_alignment = file_alignment_of(abfd);
  // Zero means absent and stays zero. Otherwise an entry of 0x140001000 with base 0x140000000
  // becomes 0x1000.
  if (host->entry != 0) host->entry -= base;
  if (host->text_size != 0) host->text_start -= base;
  if (host->data_size != 0) host->data_start -= base;
  host->bss_size = round_up32(host->bss_size, file_alignment);
  pe.number_of_rva_and_sizes = pe_directory_entries;

  auto fill_from = [&](unsigned entry, const char *name) {
    asection *section = vexa_find_section(abfd, name);
    pe_section_data *pe_section = section != nullptr ? pe_section_of(section) : nullptr;
    if (pe_section == nullptr || pe_section->virtual_size == 0) return;
    pe.directory[entry].virtual_address = (uint32_t)(section->vma - base);
    pe.directory[entry].size = (uint32_t)pe_section->virtual_size;
    // Makes the section count as initialised data in the loop below, so these calls must come
    // before it.
    section->flags |= VEXA_SEC_DATA;
  };
  fill_from(0, ".edata");
  fill_from(2, ".rsrc");
  fill_from(3, ".pdata");
  if (data->has_reloc_section) fill_from(5, ".reloc");
  // An import directory that was already set takes precedence over the .idata section.
  if (pe.directory[1].virtual_address == 0) fill_from(1, ".idata");

  bool first = true;
  uint32_t headers = 0, code = 0, initialised = 0, image = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    uint32_t rounded = round_up32(section->size, file_alignment);
    if (rounded == 0) continue;
    // The headers extend up to the raw data of the first section that is not empty.
    if (first) {
      headers = (uint32_t)section->filepos;
      first = false;
    }
    if (section->flags & VEXA_SEC_CODE) code += rounded;
    if (section->flags & VEXA_SEC_DATA) initialised += rounded;
    // Each section replaces the value, so the last one in address order sets the image size. At
    // 0x5000 with virtual size 0x34, alignments 0x200 and 0x1000 give 0x5200 and then 0x6000.
    if (pe_section_data *pe_section = pe_section_of(section))
      image = round_up32((uint32_t)(section->vma - base) + round_up32(pe_section->virtual_size, file_alignment),
                         section_alignment);
  }

  memset(p, 0, pe_optional_header_size);
  put16(p, host->magic);
  bool default_version = pe.major_linker_version == 0 && pe.minor_linker_version == 0;
  p[2] = default_version ? 2 : pe.major_linker_version;
  p[3] = default_version ? 44 : pe.minor_linker_version;
  put32(p + 4, code);
  put32(p + 8, initialised);
  put32(p + 12, host->bss_size);
  put32(p + 16, host->entry);
  put32(p + 20, host->text_start);
  put64(p + 24, base);
  put32(p + 32, section_alignment);
  put32(p + 36, file_alignment);
  put16(p + 40, pe.major_os_version);
  put16(p + 42, pe.minor_os_version);
  put16(p + 44, pe.major_image_version);
  put16(p + 46, pe.minor_image_version);
  put16(p + 48, pe.major_subsystem_version);
  put16(p + 50, pe.minor_subsystem_version);
  put32(p + 52, pe.win32_version_value);
  put32(p + 56, image);
  put32(p + 60, headers);
  // For an image, pe_write_checksum later overwrites this field with the computed sum.
  put32(p + 64, pe.checksum);
  put16(p + 68, pe.subsystem);
  put16(p + 70, pe.dll_characteristics);
  put64(p + 72, pe.size_of_stack_reserve);
  put64(p + 80, pe.size_of_stack_commit);
  put64(p + 88, pe.size_of_heap_reserve);
  put64(p + 96, pe.size_of_heap_commit);
  put32(p + 104, pe.loader_flags);
  put32(p + 108, pe.number_of_rva_and_sizes);
  for (unsigned i = 0; i < pe_directory_entries; ++i) {
    put32(p + 112 + 8 * i, pe.directory[i].virtual_address);
    put32(p + 116 + 8 * i, pe.directory[i].size);
  }
  return pe_optional_header_size;
}

// Packs the fields without padding, so the addend starts at byte 10; only its low 32 bits are
// kept.
unsigned pe_swap_reloc_out(vexa *, const coff_internal_reloc *host, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  put32(p, host->address);
  put32(p + 4, (uint64_t)host->symbol_index);
  put16(p + 8, host->type);
  put32(p + 10, (uint64_t)(int64_t)host->addend);
  return reloc_entry_size;
}

// Needs the file positions set by pe_write_image_contents and, when there are symbols, the indexes
// given by coff_renumber_symbols. It may also redirect relocations to symbols of the output list.
bool coff_write_relocations(vexa *abfd, unsigned first_undefined) {
  asymbol **symbols = abfd->outsymbols;
  uint64_t entries = pe_data(abfd)->raw_symbol_count;  // the entries written
  // Relocations against another descriptor's symbols find the output symbol of that name.
  std::unordered_map<std::string_view, unsigned> by_name;  // the first of each name
  bool names_built = false;
  // Only symbols of this list carry an output index (all ones when left out);
  // others hold whatever their own format left in the word.
  std::unordered_set<const asymbol *> written;
  for (unsigned s = 0; symbols != nullptr && s < abfd->symcount && symbols[s] != nullptr; ++s)
    written.insert(symbols[s]);
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (section->reloc_count == 0) continue;
    if (vexa_file_seek(abfd, section->rel_filepos, SEEK_SET) != 0) return false;
    vexa_byte record[reloc_entry_size];
    if (section->reloc_count > relocation_overflow) {
      memset(record, 0, sizeof record);
      // The count includes this record itself, so 70000 relocations are stored as 70001.
      put32(record, section->reloc_count + 1ull);
      if (vexa_file_write(record, sizeof record, abfd) != (file_ptr)sizeof record) return false;
    }
    for (unsigned i = 0; i < section->reloc_count; ++i) {
      arelent *relocation = section->orelocation[i];
      asymbol **symbol = relocation->symbol;
      if (symbol != nullptr && *symbol != nullptr && (*symbol)->owner != abfd && symbols != nullptr) {
        if (!names_built) {
          // Built on first need, and from the undefined symbols onwards, so a name is not matched
          // against symbols earlier in the list.
          for (unsigned s = first_undefined; s < abfd->symcount && symbols[s] != nullptr; ++s)
            by_name.emplace(symbols[s]->name, s);
          names_built = true;
        }
        auto found = by_name.find((*symbol)->name);
        if (found != by_name.end()) {
          relocation->symbol = &symbols[found->second];
          symbol = relocation->symbol;
        }
      }
      uint64_t index = 0;
      if (symbol != nullptr && *symbol != nullptr) {
        if (*symbol == vexa_abs_section_ptr->symbol) {
          index = 0xffffffff;
        } else {
          // A symbol outside the list gets the entry count, which is one past the last valid
          // index, so the check below rejects it rather than trusting its stale word.
          index = written.count(*symbol) != 0 ? (*symbol)->udata.i : entries;
          if (index >= entries) {
            vexa_set_error(vexa_err_value_invalid);
            _vexa_emit_error_message("%pB: reloc against a non-existent symbol index: %ld", abfd, (long)index);
            return false;
          }
        }
      }
      // The record holds an address, not an offset within the section, so the section's address is
      // added.
      put32(record, relocation->address + section->vma);
      put32(record + 4, index);
      put16(record + 8, relocation->howto != nullptr ? relocation->howto->type : 0);
      put32(record + 10, relocation->addend);
      if (vexa_file_write(record, sizeof record, abfd) != (file_ptr)sizeof record) return false;
    }
  }
  return true;
}

// Adds the file up as little-endian 16-bit words, folding each carry back in: 0xffff plus 2 is
// 0x10001, which folds to 2. If the seek or the allocation fails, both the sum and the byte count
// are zero.
uint32_t pe_compute_checksum(vexa *abfd, uint64_t *byte_count) {
  *byte_count = 0;
  if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) return 0;
  vexa_byte *buffer = static_cast<vexa_byte *>(malloc(checksum_chunk));
  if (buffer == nullptr) return 0;
  uint32_t sum = 0;
  uint64_t total = 0;
  for (;;) {
    file_ptr got = vexa_file_read(buffer, checksum_chunk, abfd);
    if (got <= 0) break;
    for (file_ptr i = 0; i < got; i += 2) {
      uint32_t word = buffer[i];
      // An odd last byte counts as a word with a zero high byte.
      if (i + 1 < got) word |= (uint32_t)buffer[i + 1] << 8;
      sum += word;
      sum = (sum + (sum >> 16)) & 0xffff;
    }
    total += (uint64_t)got;
    // A short read is taken as the end of the file.
    if ((uint64_t)got < checksum_chunk) break;
  }
  free(buffer);
  *byte_count = total;
  return sum;
}

// Runs after everything else is written, because it sums the finished file.
bool pe_write_checksum(vexa *abfd) {
  vexa_byte offset_bytes[2] = {};
  if (vexa_file_seek(abfd, 0x3c, SEEK_SET) != 0) return false;
  file_ptr got = vexa_file_read(offset_bytes, 2, abfd);
  uint64_t header = got == 1 ? offset_bytes[0] : vexa_load_le16(offset_bytes);
  vexa_byte zero[4] = {};
  // 4 bytes of signature, 20 of file header and 64 into the optional header. The field is zeroed
  // first so that an old value does not enter the sum.
  if (!write_at(abfd, header + 88, zero, 4)) return false;
  uint64_t count = 0;
  uint32_t sum = pe_compute_checksum(abfd, &count);
  vexa_byte field[4];
  // The stored checksum is the folded sum plus the file length in bytes.
  put32(field, (uint32_t)(sum + count));
  return write_at(abfd, header + 88, field, 4);
}

// Writes the section headers, then symbols, line numbers and relocations, and finally the front
// headers, which depend on what the earlier steps found. Raw section data is stored separately
// through coff_store_section_contents.
bool pe_write_image_contents(vexa *abfd) {
  // Set in advance so that a plain false from a failed seek or write still leaves a meaningful
  // error.
  vexa_set_error(vexa_err_syscall_failed);
  pe_object_data *pe = pe_data(abfd);
  const coff_backend_table *table = backend(abfd);
  // Comes before the symbols are reordered and numbered, so that the added ones get an index too.
  if (!add_relocation_section_symbols(abfd)) return false;
  unsigned line_total = coff_count_line_numbers(abfd);
  if (!abfd->output_has_begun && !table->compute_section_file_positions(abfd)) return false;
  bool image = (abfd->flags & EXEC_P) != 0;

  uint64_t relocation_total = 0;
  // Counts the extra record of overflowing sections. The line numbers start right after this
  // total, so it must match what coff_write_relocations writes.
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    relocation_total += section->reloc_count + (section->reloc_count > relocation_overflow ? 1 : 0);
  uint64_t relocation_position = pe->reloc_base;
  uint64_t line_position = pe->reloc_base + relocation_total * table->reloc_size;
  uint64_t line_base = line_position;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (section->lineno_count != 0) {
      section->line_filepos = (file_ptr)line_position;
      section->moving_line_filepos = section->line_filepos;
      line_position += (uint64_t)section->lineno_count * table->lineno_size;
    } else {
      section->line_filepos = 0;
    }
    if (section->reloc_count != 0) {
      section->rel_filepos = (file_ptr)relocation_position;
      relocation_position += ((uint64_t)section->reloc_count + (section->reloc_count > relocation_overflow ? 1 : 0)) *
                             table->reloc_size;
    } else {
      section->rel_filepos = 0;
    }
  }

  // Skips the room for the file header, and for an image the optional header, both of which are
  // filled in at the end.
  if (vexa_file_seek(abfd, (file_ptr)(table->filehdr_size + (image ? table->aouthdr_size : 0)), SEEK_SET) != 0)
    return false;
  // Must come before coff_renumber_symbols, since it changes the order of the list.
  mark_comdat_symbols(abfd);
  header_walk walk;
  // The string table begins with its own four-byte length, so the first name is at offset 4.
  uint64_t string_offset = 4;
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (!write_section_header(abfd, section, &string_offset, &walk)) return false;
  // Set before the front headers are built: they use it to clear bit 0x1 and to fill the base
  // relocation directory.
  if (walk.reloc_section) pe->has_reloc_section = true;

  internal_filehdr file_header{};
  file_header.machine = vexa_arch_of(abfd) == vexa_arch_riscv ? pe_machine_riscv64 : 0;
  file_header.section_count = (uint16_t)walk.written;
  file_header.optional_header_size = image ? (uint16_t)table->aouthdr_size : 0;
  uint16_t characteristics = 0;
  if (!walk.reloc_section) characteristics |= 0x1;
  if (!walk.line_numbers) characteristics |= 0x4;
  if (image) characteristics |= 0x2;
  if (!walk.debugging) characteristics |= 0x200;
  if (pe->characteristics & 0x20) characteristics |= 0x20;

  pe->symbol_table_position = line_base + (uint64_t)line_total * table->lineno_size;
  if (abfd->outsymbols != nullptr && abfd->symcount != 0) {
    unsigned first_undefined = 0;
    if (!coff_renumber_symbols(abfd, &first_undefined)) return false;
    coff_resolve_symbol_links(abfd);
    // The symbol table goes first among these because the relocations are checked against the
    // number of entries it wrote.
    if (!coff_write_symbol_table(abfd) || !coff_write_line_numbers(abfd) ||
        !coff_write_relocations(abfd, first_undefined))
      return false;
  } else {
    pe->raw_symbol_count = 0;
    pe->output_entry_count = 0;
    // Long section names live in the string table behind the symbols, so it is needed even when
    // there are no symbols.
    if (walk.long_name && !coff_write_symbol_table(abfd)) return false;
    if (!coff_write_relocations(abfd, 0)) return false;
  }
  if (pe->raw_symbol_count == 0) {
    // The position is kept for long names, since readers find the string table through it; without
    // them it is zero.
    file_header.symbol_table_position = walk.long_name ? pe->symbol_table_position : 0;
    characteristics |= 0x8;
  } else {
    file_header.symbol_table_position = pe->symbol_table_position;
  }
  file_header.symbol_count = pe->raw_symbol_count;
  file_header.characteristics = characteristics;

  internal_aouthdr optional{};
  if (walk.text != nullptr) {
    optional.text_size = walk.text->size;
    if (optional.text_size != 0) optional.text_start = walk.text->vma;
  }
  if (walk.data != nullptr) {
    optional.data_size = walk.data->size;
    if (optional.data_size != 0) optional.data_start = walk.data->vma;
  }
  if (walk.bss != nullptr && walk.bss->size != 0) {
    optional.bss_size = walk.bss->size;
    // The data start moves down to .bss when that lies lower. Without a .data section the start is
    // zero and stays so.
    if (walk.bss->vma < optional.data_start) optional.data_start = walk.bss->vma;
  }
  optional.entry = abfd->start_address;
  optional.magic = 0x20b;

  std::vector<vexa_byte> header_bytes(table->filehdr_size + table->aouthdr_size);
  uint64_t length = table->swap_filehdr_out(abfd, &file_header, header_bytes.data());
  if (image) length += table->swap_aouthdr_out(abfd, &optional, header_bytes.data() + length);
  if (length > header_bytes.size() || !write_at(abfd, 0, header_bytes.data(), length)) return false;
  // An object file has no optional header and so no checksum field.
  return !image || pe_write_checksum(abfd);
}

}  // namespace vexa_coff
