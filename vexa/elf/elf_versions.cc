// Symbol versions: the version-definition and version-requirement tables
// of dynamic objects, read on demand into arena records, and the version
// names handed to listings.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"

using namespace vexa_elf_detail;

namespace {

// The bytes of one version table and where its names come from.
struct version_source {
  // Points either into held or at segment bytes that the ELF data owns, so it must not be used
  // after release() in the section case.
  const vexa_byte *data = nullptr;
  size_t size = 0;
  // An upper limit rather than an exact count: the walks also stop at a zero vn_next or vd_next.
  uint64_t entries = 0;   // sh_info, or the bound from the segment
  unsigned strtab = 0;    // section index of the names, 0 for the dynamic strings
  temporary_bytes held{};
  // Decides two things at once: whether release() has bytes to give back, and which string table
  // version_name() uses.
  bool from_segment = false;
};

// Segment bytes are left alone, as they were only borrowed. The caller runs this whether or not
// loading worked, which is why held starts out value-initialised. Releasing before the tables are
// used is fine because the parsed records take their names from the string tables, not from these
// bytes.
void release(version_source *source) {
  if (!source->from_segment) release_temporary(&source->held);
}

// Loads a version section; false on a read failure.
bool load_section(vexa *abfd, const Elf_Internal_Shdr *hdr, version_source *source) {
  // Keeps the later cast to size_t lossless. On a 32-bit host a 64-bit sh_size of 0x100000000
  // would otherwise be cut to 0.
  if (hdr->sh_size > SIZE_MAX / 2) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  if (!read_temporary(abfd, hdr->sh_offset, hdr->sh_size, &source->held)) return false;
  source->data = source->held.data;
  source->size = (size_t)hdr->sh_size;
  // In ELF version sections sh_info holds the number of records and sh_link the section index of
  // their string table.
  source->entries = hdr->sh_info;
  source->strtab = hdr->sh_link;
  return true;
}

// Returns null for an offset outside the string table. The callers differ on that:
// read_requirements() rejects the whole table, while read_definitions() stores the null name.
const char *version_name(vexa *abfd, const version_source &source, uint64_t offset) {
  if (source.from_segment) {
    const elf_file_data *data = elf_data_of(abfd);
    if (data->dt_strtab == nullptr || offset >= data->dt_strsz) return nullptr;
    return data->dt_strtab + offset;
  }
  // Guards the narrowing below: offset 0x100000001 would turn into 1 and fetch an unrelated
  // string.
  if (offset > 0xffffffffu) return nullptr;
  return vexa_elf_section_string(abfd, source.strtab, (unsigned)offset);
}

// The record of `length` bytes at `at`; a failed reader when it is not all there.
byte_reader record_at(vexa *abfd, const version_source &source, uint64_t at, size_t length) {
  return header_reader(abfd, source.data, source.size).sub_reader_at(at, length);
}

// Reads the requirements; the highest vna_other seen goes to `max_other`.
bool read_requirements(vexa *abfd, const version_source &source, unsigned *max_other) {
  elf_file_data *data = elf_data_of(abfd);
  uint64_t count = source.entries;
  // Every record needs its 16 bytes in the data, which bounds the allocation.
  if (count > source.size / elf_verneed_bytes) return false;
  // An empty requirement table is valid and leaves a null list, unlike an empty definition table,
  // which can make read_definitions() fail.
  if (count == 0) {
    data->verref = nullptr;
    data->verref_count = 0;
    return true;
  }
  // Pool memory belongs to the descriptor, so the failure returns below free nothing. Zeroing
  // makes the links null until they are set.
  auto *records = static_cast<Elf_Internal_Verneed *>(
      vexa_pool_alloc_zeroed(abfd, (size_t)count * sizeof(Elf_Internal_Verneed)));
  if (records == nullptr) return false;
  // Entries may overlap, so each one fitting is no bound on their sum: the
  // whole table claims no more auxiliary entries than its bytes could hold.
  uint64_t aux_budget = source.size / elf_vernaux_bytes;
  // Byte offset of the current record from the start of the table. vn_next and vn_aux count from
  // the record itself: at pos 32, a vn_aux of 16 puts the first auxiliary entry at 48.
  uint64_t pos = 0;
  uint64_t read = 0;
  for (uint64_t i = 0; i < count; ++i) {
    byte_reader record = record_at(abfd, source, pos, elf_verneed_bytes);
    if (record.failed()) return false;
    Elf_Internal_Verneed *need = &records[i];
    read_verneed(record, need);
    need->vn_owner = abfd;
    need->vn_filename = version_name(abfd, source, need->vn_file);
    if (need->vn_filename == nullptr) return false;
    // Tracks the records really reached. With a count of 5 and a zero vn_next in the second
    // record, verref_count ends as 2.
    read = i + 1;
    if (need->vn_cnt != 0) {
      uint64_t aux_at;
      if (!add_fits(pos, need->vn_aux, &aux_at)) return false;
      // The claimed vn_cnt is charged before anything is allocated. With 64 bytes of table and
      // 16-byte entries the budget is 4: a first record claiming 3 leaves 1, and a second claiming
      // 3 is refused.
      if (need->vn_cnt > aux_budget) return false;
      aux_budget -= need->vn_cnt;
      auto *aux = static_cast<Elf_Internal_Vernaux *>(
          vexa_pool_alloc_zeroed(abfd, (size_t)need->vn_cnt * sizeof(Elf_Internal_Vernaux)));
      if (aux == nullptr) return false;
      need->vn_auxptr = aux;
      for (unsigned j = 0; j < need->vn_cnt; ++j) {
        byte_reader aux_record = record_at(abfd, source, aux_at, elf_vernaux_bytes);
        if (aux_record.failed()) return false;
        Elf_Internal_Vernaux *entry = &aux[j];
        read_vernaux(aux_record, entry);
        entry->vna_nodename = version_name(abfd, source, entry->vna_name);
        if (entry->vna_nodename == nullptr) return false;
        // read_definitions() and the default-version path use this maximum to place the added
        // version above every index required here.
        if (entry->vna_other > *max_other) *max_other = entry->vna_other;
        // A zero vna_next ends the chain early, and vn_cnt is cut to match: a claimed 4 with the
        // zero in the second entry becomes 2.
        if (entry->vna_next == 0) {
          need->vn_cnt = (uint16_t)(j + 1);
          break;
        }
        // The last counted entry gets a null link even when its vna_next is not zero, so following
        // the links cannot leave the array.
        entry->vna_nextptr = j + 1 < need->vn_cnt ? &aux[j + 1] : nullptr;
        if (!add_fits(aux_at, entry->vna_next, &aux_at)) return false;
      }
    }
    if (need->vn_next == 0) break;
    need->vn_nextref = i + 1 < count ? &records[i + 1] : nullptr;
    if (!add_fits(pos, need->vn_next, &pos)) return false;
  }
  // Published only once the whole table has parsed, so no half-read list becomes visible.
  data->verref = records;
  data->verref_count = (unsigned)read;
  return true;
}

// Two passes: the first finds the highest index, the second files every
// definition at its index.
bool read_definitions(vexa *abfd, const version_source &source, bool make_default, unsigned max_other,
                      bool *empty) {
  elf_file_data *data = elf_data_of(abfd);
  *empty = false;
  // Fails even for a count of 0; a longer table with a count of 0 goes on to the empty test below.
  if (source.size < elf_verdef_bytes) return false;
  uint64_t count = source.entries;
  unsigned highest = 0;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    byte_reader record = record_at(abfd, source, pos, elf_verdef_bytes);
    if (record.failed()) return false;
    Elf_Internal_Verdef def{};
    read_verdef(record, &def);
    // The mask drops the top bit and caps the index at 0x7fff. Index 0 is refused because
    // definitions are filed at index - 1.
    unsigned index = def.vd_ndx & 0x7fff;
    if (index == 0) return false;
    if (index > highest) highest = index;
    if (def.vd_next == 0) break;
    // Written as a subtraction so that it cannot overflow; pos is within the table because the
    // record there was just read.
    if (def.vd_next > source.size - pos) return false;
    pos += def.vd_next;
  }
  // The array is sized by index, not by record count: two definitions with indexes 2 and 7 need 7
  // slots. With make_default one more slot is kept past every known index, so highest 4 and
  // max_other 6 give 7 slots, the last of them free for add_default_version().
  unsigned length = highest;
  if (make_default) length = (highest > max_other ? highest : max_other) + 1;
  // Since index 0 is refused above, highest is 0 only when no record was read.
  if (!make_default && highest == 0) {
    *empty = true;
    return false;
  }
  auto *defs = static_cast<Elf_Internal_Verdef *>(vexa_pool_alloc_zeroed(abfd, (size_t)length * sizeof(Elf_Internal_Verdef)));
  if (defs == nullptr) return false;
  // As for requirements, a budget for the auxiliary entries of all definitions.
  uint64_t aux_budget = source.size / elf_verdaux_bytes;
  pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    byte_reader record = record_at(abfd, source, pos, elf_verdef_bytes);
    if (record.failed()) return false;
    // Only the file's seven fields are read: the links start empty.
    Elf_Internal_Verdef read_def{};
    read_verdef(record, &read_def);
    // Unsigned arithmetic turns an index of 0 into a huge slot, which the length test rejects.
    unsigned slot = (read_def.vd_ndx & 0x7fffu) - 1;
    if (slot >= length) return false;
    Elf_Internal_Verdef *def = &defs[slot];
    // A second definition of one index would leave records pointing at the first.
    if (def->vd_owner != nullptr) return false;
    *def = read_def;
    // Doubles as the mark of a filled slot, which the duplicate test above relies on. Slots for
    // unused indexes keep a null owner and a null name.
    def->vd_owner = abfd;
    if (def->vd_cnt != 0) {
      uint64_t aux_at;
      if (!add_fits(pos, def->vd_aux, &aux_at)) return false;
      if (def->vd_cnt > aux_budget) return false;
      aux_budget -= def->vd_cnt;
      auto *aux = static_cast<Elf_Internal_Verdaux *>(
          vexa_pool_alloc_zeroed(abfd, (size_t)def->vd_cnt * sizeof(Elf_Internal_Verdaux)));
      if (aux == nullptr) return false;
      def->vd_auxptr = aux;
      for (unsigned j = 0; j < def->vd_cnt; ++j) {
        byte_reader aux_record = record_at(abfd, source, aux_at, elf_verdaux_bytes);
        if (aux_record.failed()) return false;
        Elf_Internal_Verdaux *entry = &aux[j];
        read_verdaux(aux_record, entry);
        entry->vda_nodename = version_name(abfd, source, entry->vda_name);
        if (entry->vda_next == 0) {
          def->vd_cnt = (uint16_t)(j + 1);
          break;
        }
        entry->vda_nextptr = j + 1 < def->vd_cnt ? &aux[j + 1] : nullptr;
        if (!add_fits(aux_at, entry->vda_next, &aux_at)) return false;
      }
      // The first auxiliary entry names the version itself; later ones name its parents. A
      // definition without auxiliary entries keeps a null name.
      def->vd_nodename = aux[0].vda_nodename;
    }
    if (def->vd_next == 0) break;
    // Links to the next index, not to the next record in the file, and the record that ends the
    // file's chain keeps a null link.
    def->vd_nextdef = slot + 1 < length ? &defs[slot + 1] : nullptr;
    if (def->vd_next > source.size - pos) return false;
    pos += def->vd_next;
  }
  data->verdef = defs;
  // Counts slots, gaps included, so verdef[index - 1] is in range for any index from 1 to
  // verdef_count.
  data->verdef_count = length;
  return true;
}

// Fills the last slot, which both make_default paths of vexa_elf_read_version_tables() have left
// free. The name must have been set with vexa_elf_set_needed_name() beforehand; without one this
// fails, and the tables already read stay in place.
bool add_default_version(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  const char *name = vexa_elf_needed_name(abfd);
  if (name == nullptr) return false;
  Elf_Internal_Verdef *def = &data->verdef[data->verdef_count - 1];
  auto *aux = static_cast<Elf_Internal_Verdaux *>(vexa_pool_alloc_zeroed(abfd, sizeof(Elf_Internal_Verdaux)));
  if (aux == nullptr) return false;
  def->vd_version = 1;
  def->vd_flags = 0;
  // Indexes are one-based: with 3 slots the record sits in slot 2 and has index 3.
  def->vd_ndx = (uint16_t)data->verdef_count;
  def->vd_cnt = 1;
  def->vd_owner = abfd;
  def->vd_nodename = name;
  def->vd_auxptr = aux;
  aux->vda_nodename = name;
  return true;
}

}  // namespace

// Requirements are read first because their highest index decides how many definition slots are
// needed. Either table may be absent, and with neither present and make_default false this
// succeeds without doing anything. When the definitions fail, the requirements already read are
// kept.
bool vexa_elf_read_version_tables(vexa *abfd, bool make_default) {
  elf_file_data *data = elf_data_of(abfd);
  unsigned max_other = 0;

  if (data->dynverref_section != 0 || data->dt_verref != nullptr) {
    version_source source;
    bool ok;
    // A section is preferred; the segment's copy is used only when there is no section.
    if (data->dynverref_section == 0) {
      source.from_segment = true;
      source.data = data->dt_verref;
      source.size = data->dt_verref_size;
      source.entries = data->dt_verref_count;
      ok = true;
    } else {
      const Elf_Internal_Shdr &hdr = data->dynverref_hdr;
      // Tests the count before touching the file: 40 bytes hold two 16-byte records, so an sh_info
      // of 3 fails without a read.
      ok = hdr.sh_size / elf_verneed_bytes >= hdr.sh_info && load_section(abfd, &hdr, &source);
    }
    if (ok) ok = read_requirements(abfd, source, &max_other);
    release(&source);
    if (!ok) {
      _vexa_emit_error_message("%pB: .gnu.version_r invalid entry", abfd);
      // Replaces any more specific error set while loading, such as vexa_err_file_oversized.
      vexa_set_error(vexa_err_value_invalid);
      data->verref = nullptr;
      data->verref_count = 0;
      return false;
    }
  }

  if (data->dynverdef_section != 0 || data->dt_verdef != nullptr) {
    version_source source;
    bool ok;
    if (data->dynverdef_section == 0) {
      source.from_segment = true;
      source.data = data->dt_verdef;
      source.size = data->dt_verdef_size;
      source.entries = data->dt_verdef_count;
      ok = true;
    } else {
      ok = load_section(abfd, &data->dynverdef_hdr, &source);
    }
    bool empty = false;
    if (ok) ok = read_definitions(abfd, source, make_default, max_other, &empty);
    release(&source);
    if (!ok) {
      data->verdef = nullptr;
      data->verdef_count = 0;
      // An empty table returns false without a message and without setting an error here.
      if (empty) return false;
      _vexa_emit_error_message("%pB: .gnu.version_d invalid entry", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
  } else if (make_default) {
    // Keeps the added version at index 3 or above: max_other 0 gives 3 slots and index 3,
    // max_other 5 gives 6 slots and index 6.
    unsigned length = max_other < 3 ? 3 : max_other + 1;
    data->verdef = static_cast<Elf_Internal_Verdef *>(vexa_pool_alloc_zeroed(abfd, length * sizeof(Elf_Internal_Verdef)));
    if (data->verdef == nullptr) return false;
    data->verdef_count = length;
  }

  if (make_default && !add_default_version(abfd)) return false;
  return true;
}

// Null means that there is no version information or that the symbol is not this descriptor's own;
// an empty string means there is no version to show. The ownership test has to come before the
// cast to elf_symbol_record. hidden may be null, and is otherwise set to false before any early
// return.
const char *vexa_elf_symbol_version_string(vexa *abfd, asymbol *symbol, bool base_name, bool *hidden) {
  if (hidden != nullptr) *hidden = false;
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr || symbol == nullptr || symbol->owner != abfd)
    return nullptr;
  elf_file_data *data = elf_data_of(abfd);
  // Symbol indexes alone are not enough: at least one name table must come from the same source,
  // sections or segment.
  bool from_sections = data->dynversym_section != 0 && (data->dynverdef_section != 0 || data->dynverref_section != 0);
  bool from_segment = data->dt_versym != nullptr && (data->dt_verdef != nullptr || data->dt_verref != nullptr);
  if (!from_sections && !from_segment) return nullptr;
  if (((data->dynverdef_section != 0 || data->dt_verdef != nullptr) && data->verdef == nullptr) ||
      ((data->dynverref_section != 0 || data->dt_verref != nullptr) && data->verref == nullptr))
    vexa_elf_read_version_tables(abfd, false);

  // Every symbol an ELF descriptor hands out is an elf_symbol_record.
  const elf_symbol_record *record = reinterpret_cast<const elf_symbol_record *>(symbol);
  // The top bit is the hidden flag and the low 15 bits the index, so 0x8003 is index 3, hidden. A
  // failed table read is not checked above; the null tests below cover it, and with both tables
  // null index 2 yields "<corrupt>".
  bool is_hidden = (record->version & 0x8000) != 0;
  unsigned index = record->version & 0x7fff;
  const char *result;
  if (index == 0) {
    result = "";
  } else if (index == 1 && (data->verdef_count == 0 || data->verdef == nullptr || data->verdef[0].vd_flags == 1)) {
    // Index 1 is the base version when there are no definitions or the first one's flags equal 1;
    // otherwise it is looked up like any other index.
    result = base_name ? "Base" : "";
  } else if (index > data->verdef_count || data->verdef == nullptr) {
    result = nullptr;
    // Indexes beyond the definitions are matched against vna_other of the requirements. The break
    // leaves only the inner loop, so if two files carry the same index the later one wins.
    for (unsigned i = 0; i < data->verref_count && data->verref != nullptr; ++i) {
      const Elf_Internal_Verneed &need = data->verref[i];
      for (const Elf_Internal_Vernaux *aux = need.vn_auxptr; aux != nullptr; aux = aux->vna_nextptr)
        if (aux->vna_other == index) {
          result = aux->vna_nodename;
          // A version required from another object is reported as hidden whatever the symbol's own
          // bit says.
          is_hidden = true;
          break;
        }
    }
    if (result == nullptr) result = "<corrupt>";
  } else {
    // An unused slot has a null name and becomes "<corrupt>". A symbol named like its own version,
    // such as VERS_1 in version VERS_1, gets an empty string unless base_name is set.
    result = data->verdef[index - 1].vd_nodename;
    if (result == nullptr)
      result = "<corrupt>";
    else if (!base_name && symbol->name != nullptr && strcmp(result, symbol->name) == 0)
      result = "";
  }
  if (hidden != nullptr) *hidden = is_hidden;
  return result;
}

const char *vexa_elf_needed_name(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return nullptr;
  return elf_data_of(abfd)->dt_name;
}

// Keeps the pointer, not a copy, so the string must stay valid as long as the descriptor may use
// it. For a descriptor that is not ELF or has no format data the call does nothing.
void vexa_elf_set_needed_name(vexa *abfd, const char *name) {
  if (vexa_is_elf(abfd) && abfd->format_data != nullptr) elf_data_of(abfd)->dt_name = name;
}
