// Stabs line lookup: a sorted index of the entries that open functions and
// source files, built on the first lookup, and a scan of the line entries
// between two index entries; and the stab type names.
#include "vexa/stabs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/byte_reader.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Answers address-to-line questions from the 12-byte records of a stab section and its strings.
// The first lookup loads both sections, relocates the records and builds an index sorted by
// address; later lookups find that state behind *pinfo. A lookup picks the index entry whose range
// holds the address, then scans the records after it for the nearest line. Relocation has to come
// before indexing, because the index copies its addresses out of the records. Names handed out can
// point into the loaded strings, so they end when the cache is released.
constexpr unsigned STABSIZE = 12;
constexpr unsigned STRDXOFF = 0, TYPEOFF = 4, DESCOFF = 6, VALOFF = 8;
constexpr vexa_byte N_UNDF = 0x00, N_FUN = 0x24, N_SLINE = 0x44, N_DSLINE = 0x46,
                    N_BSLINE = 0x48, N_SO = 0x64, N_SOL = 0x84;

// A field of a stab record; every record read lies wholly inside the
// section's bytes, which the walks below bound.
uint32_t stab_field(const vexa_target_vector *t, const vexa_byte *stab, unsigned at, unsigned width) {
  return (uint32_t)byte_reader::decode(stab + at, width, t->byteorder);
}

// One address range: it starts at val and runs up to the val of the next entry in the sorted
// table. function_name is null when a source file opened the entry or the name's offset lies
// outside the strings.
struct index_entry {
  vexa_vma val;
  const vexa_byte *stab;
  const char *str;  // string-segment base
  const char *directory_name;
  const char *file_name;
  char *function_name;
  int idx;
};

// The struct is pool memory and outlives a release; stabs, strs and indextable are heap buffers
// that the release frees. A null stabsec means there is nothing to search, so later lookups return
// without loading again.
struct stab_cache {
  asection *stabsec;
  asection *strsec;
  vexa_byte *stabs;
  vexa_byte *strs;
  vexa_size_type stabsize;
  vexa_size_type strsize;
  index_entry *indextable;
  int indextablesize;
  // The cached_ fields describe the last line record taken, so that a lookup at or beyond its
  // address in the same entry can resume there. They count only while cached_indexentry is
  // non-null.
  index_entry *cached_indexentry;
  vexa_vma cached_offset;
  const vexa_byte *cached_stab;
  const char *cached_file_name;
  char *filename;
};

int stab_index_compare(const void *a, const void *b) {
  const auto *x = static_cast<const index_entry *>(a);
  const auto *y = static_cast<const index_entry *>(b);
  if (x->val != y->val) return x->val < y->val ? -1 : 1;
  // qsort may reorder equal elements, so creation order settles ties. The end marker is created
  // last and would sort last even against an equal address.
  return x->idx < y->idx ? -1 : x->idx > y->idx ? 1 : 0;
}

struct stab_name_row {
  int type;
  const char *name;
};

constexpr stab_name_row stab_name_rows[] = {
    {0x0a, "INDR"},
    {0x14, "SETA"},
    {0x16, "SETT"},
    {0x18, "SETD"},
    {0x1a, "SETB"},
    {0x1c, "SETV"},
    {0x1e, "WARNING"},
    {0x20, "GSYM"},
    {0x22, "FNAME"},
    {0x24, "FUN"},
    {0x26, "STSYM"},
    {0x28, "LCSYM"},
    {0x2a, "MAIN"},
    {0x2c, "ROSYM"},
    {0x2e, "BNSYM"},
    {0x30, "PC"},
    {0x32, "NSYMS"},
    {0x34, "NOMAP"},
    {0x38, "OBJ"},
    {0x3c, "OPT"},
    {0x40, "RSYM"},
    {0x42, "M2C"},
    {0x44, "SLINE"},
    {0x46, "DSLINE"},
    {0x48, "BSLINE"},
    {0x4a, "DEFD"},
    {0x4c, "FLINE"},
    {0x4e, "ENSYM"},
    {0x50, "EHDECL"},
    {0x54, "CATCH"},
    {0x60, "SSYM"},
    {0x62, "ENDM"},
    {0x64, "SO"},
    {0x66, "OSO"},
    {0x6c, "ALIAS"},
    {0x80, "LSYM"},
    {0x82, "BINCL"},
    {0x84, "SOL"},
    {0xa0, "PSYM"},
    {0xa2, "EINCL"},
    {0xa4, "ENTRY"},
    {0xc0, "LBRAC"},
    {0xc2, "EXCL"},
    {0xc4, "SCOPE"},
    {0xd0, "PATCH"},
    {0xe0, "RBRAC"},
    {0xe2, "BCOMM"},
    {0xe4, "ECOMM"},
    {0xe8, "ECOML"},
    {0xea, "WITH"},
    {0xf0, "NBTEXT"},
    {0xf2, "NBDATA"},
    {0xf4, "NBBSS"},
    {0xf6, "NBSTS"},
    {0xf8, "NBLCS"},
    {0xfe, "LENG"},
};

// Indexed by (type - 10) / 2 over the even types 10 to 254.
struct stab_name_table {
  const char *names[(0xfe - 0x0a) / 2 + 1] = {};
  constexpr stab_name_table() {
    // Runs at compile time, so a row outside the array would not compile. Type 0x24 lands in slot
    // (36 - 10) / 2 = 13; slots without a row stay null.
    for (const stab_name_row &row : stab_name_rows) names[(row.type - 0x0a) / 2] = row.name;
  }
};
constexpr stab_name_table stab_names;

// Accepts just an absolute, unshifted relocation that replaces all four bytes, the one form
// relocate_stabs computes.
bool plain_32bit(const reloc_howto_type *h) {
  return h->size == 4 && h->bitsize == 32 && h->rightshift == 0 && h->bitpos == 0 &&
         !h->pc_relative && h->dst_mask == 0xffffffff;
}

// Patches the loaded copy of the records, not the section. Each field becomes symbol value plus
// section address plus addend, which makes the record addresses comparable with the section-based
// address of a lookup.
bool relocate_stabs(vexa *abfd, stab_cache *info, asymbol **symbols) {
  long bound = vexa_reloc_bound(abfd, info->stabsec);
  if (bound < 0) return false;
  if (bound == 0) return true;
  std::vector<arelent *> relocs(bound / sizeof(arelent *) + 1, nullptr);
  long count = vexa_read_relocs(abfd, info->stabsec, relocs.data(), symbols);
  if (count < 0) return false;
  // Drops a partial record at the end: 26 bytes give 24, so the last offset a four-byte relocation
  // may have is 20.
  vexa_size_type whole = info->stabsize - info->stabsize % STABSIZE;
  for (long i = 0; i < count; ++i) {
    arelent *r = relocs[i];
    if (r == nullptr || r->howto == nullptr || r->howto->dst_mask == 0) continue;
    vexa_size_type octets = r->address;
    if (!plain_32bit(r->howto) || octets > whole || whole - octets < 4) {
      _vexa_emit_error_message("unsupported .stab relocation");
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
    asymbol *sym = r->symbol != nullptr ? *r->symbol : nullptr;
    vexa_vma value = r->addend;
    if (sym != nullptr) {
      value += sym->value;
      if (sym->section != nullptr) value += sym->section->vma;
    }
    vexa_byte *field = info->stabs + octets;
    uint64_t old = stab_field(abfd->target, field, 0, 4);
    // src_mask selects the part of the old field that serves as an addend; with a mask of 0 only
    // the relocation's own addend counts.
    abfd->target->data_put32((old & r->howto->src_mask) + value, field);
  }
  return true;
}

// Null when the offset falls outside the strings. With 10 bytes left after base, offset 9 is the
// last accepted. The result is always terminated, since the loader zeroes the last byte of the
// buffer.
const char *string_at(const stab_cache *info, const char *base, uint32_t strx) {
  const char *end = reinterpret_cast<const char *>(info->strs + info->strsize);
  if (base < reinterpret_cast<const char *>(info->strs) || base >= end ||
      (vexa_size_type)(end - base) <= strx)
    return nullptr;
  return base + strx;
}

// Builds the index; false on a hard failure.
bool build_index(vexa *abfd, stab_cache *info) {
  const vexa_target_vector *t = abfd->target;
  const vexa_byte *stabs = info->stabs;
  const vexa_byte *end = stabs + (info->stabsize - info->stabsize % STABSIZE);

  // The first pass only counts, and must follow the same rules as the filling pass below. A source
  // file gets an entry of its own only if no named function turns up before the next N_SO or the
  // end.
  int count = 0;
  bool pending = false;
  for (const vexa_byte *stab = stabs; stab < end; stab += STABSIZE) {
    uint32_t strx = stab_field(t, stab, STRDXOFF, 4);
    if (stab[TYPEOFF] == N_FUN && strx != 0) {
      ++count;
      pending = false;
    } else if (stab[TYPEOFF] == N_SO) {
      if (pending) ++count;
      pending = strx != 0;
      if (pending && stab + STABSIZE < end && stab[STABSIZE + TYPEOFF] == N_SO) stab += STABSIZE;
    }
  }
  if (pending) ++count;
  if (count == 0) return true;

  // One slot more than the count, for the end marker.
  auto *table = static_cast<index_entry *>(calloc(count + 1, sizeof(index_entry)));
  if (table == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  const char *strs = reinterpret_cast<const char *>(info->strs);
  const char *str_base = strs;
  vexa_size_type seg_size = 0;
  const char *directory = nullptr, *file = nullptr;
  const vexa_byte *pending_stab = nullptr;
  const char *pending_base = nullptr;
  int i = 0, seq = 0;
  auto add_entry = [&](vexa_vma val, const vexa_byte *stab, const char *base, char *function) {
    table[i] = {val, stab, base, directory, file, function, seq++};
    ++i;
  };
  for (const vexa_byte *stab = stabs; stab < end && i < count; stab += STABSIZE) {
    uint32_t strx = stab_field(t, stab, STRDXOFF, 4);
    vexa_vma value = stab_field(t, stab, VALOFF, 4);
    switch (stab[TYPEOFF]) {
      case N_UNDF:
        // An N_UNDF record opens a new string segment and its value is that segment's size. With
        // sizes 100 and 60, the first base is 0 and the second 100. A size that would pass the end
        // of the strings leaves the base where it is.
        if (seg_size <= (vexa_size_type)(strs + info->strsize - str_base)) {
          str_base += seg_size;
          seg_size = value;
        }
        break;
      case N_FUN:
        if (strx == 0) break;
        add_entry(value, stab, str_base, const_cast<char *>(string_at(info, str_base, strx)));
        pending_stab = nullptr;
        break;
      case N_SO:
        // The waiting source file is entered before directory and file change, because add_entry
        // takes their current values.
        if (pending_stab != nullptr) {
          add_entry(stab_field(t, pending_stab, VALOFF, 4), pending_stab, pending_base, nullptr);
          pending_stab = nullptr;
          if (i >= count) break;
        }
        if (strx != 0) {
          directory = string_at(info, str_base, strx);
          pending_stab = stab;
          pending_base = str_base;
          // Two N_SO records in a row give directory, then file; a single one gives the file
          // alone. An empty name closes the source file.
          if (stab + STABSIZE < end && stab[STABSIZE + TYPEOFF] == N_SO) {
            stab += STABSIZE;
            file = string_at(info, str_base, stab_field(t, stab, STRDXOFF, 4));
          } else {
            file = directory;
            directory = nullptr;
          }
        } else {
          directory = file = nullptr;
        }
        break;
      case N_SOL:
        file = string_at(info, str_base, strx);
        break;
      default:
        break;
    }
  }
  if (pending_stab != nullptr && i < count)
    add_entry(stab_field(t, pending_stab, VALOFF, 4), pending_stab, pending_base, nullptr);
  directory = file = nullptr;
  // The end marker gives the last real entry an upper address and a scan limit, so lookups may
  // read entry + 1 without a check. indextablesize leaves it out.
  table[i] = {~(vexa_vma)0, end, str_base, nullptr, nullptr, nullptr, seq++};
  qsort(table, i + 1, sizeof(index_entry), stab_index_compare);
  info->indextable = table;
  info->indextablesize = i;
  return true;
}

// Returns a heap buffer the cache must free, or null on failure; *size is set in both cases.
vexa_byte *read_section(vexa *abfd, asection *section, vexa_size_type *size) {
  *size = _vexa_section_read_limit(abfd, section);
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &contents)) return nullptr;
  return contents;
}

}  // namespace

const char *vexa_stab_type_name(int type) {
  // Odd types must be refused here: the division would put 0x25 in the slot of 0x24.
  if (type < 0x0a || type > 0xfe || (type & 1) != 0) return nullptr;
  return stab_names.names[(type - 0x0a) / 2];
}

// Keeps *pinfo set, with its pointers cleared, so a later lookup finds nothing and does not
// reload, and a second release has nothing left to free.
void _vexa_stab_lookup_release(void **pinfo) {
  if (pinfo == nullptr || *pinfo == nullptr) return;
  auto *info = static_cast<stab_cache *>(*pinfo);
  free(info->indextable);
  free(info->stabs);
  free(info->strs);
  info->indextable = nullptr;
  info->stabs = info->strs = nullptr;
  info->indextablesize = 0;
  info->cached_indexentry = nullptr;
  info->stabsec = nullptr;
}

bool _vexa_stab_find_nearest_line(vexa *abfd, asymbol **symbols, asection *section,
                                  vexa_vma offset, bool *found_out, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  void **pinfo) {
  *found_out = false;
  *filename_out = abfd->filename;
  *functionname_out = nullptr;
  *line_out = 0;

  auto *info = static_cast<stab_cache *>(*pinfo);
  if (info == nullptr) {
    info = static_cast<stab_cache *>(vexa_pool_alloc_zeroed(abfd, sizeof(stab_cache)));
    if (info == nullptr) return false;
    *pinfo = info;
    asection *stabsec = vexa_find_section(abfd, ".stab");
    asection *strsec = vexa_find_section(abfd, ".stabstr");
    if (stabsec == nullptr || strsec == nullptr) {
      stabsec = vexa_find_section(abfd, "$SARVO_SYMBOLS$");
      strsec = vexa_find_section(abfd, "$SARVO_STRINGS$");
    }
    // *pinfo is already set with a null stabsec, so the search for the sections is not repeated on
    // later calls.
    if (stabsec == nullptr || strsec == nullptr) return true;
    if ((stabsec->flags & VEXA_SEC_HAS_CONTENTS) == 0 || (strsec->flags & VEXA_SEC_HAS_CONTENTS) == 0)
      return true;
    vexa_size_type stabsize = _vexa_section_read_limit(abfd, stabsec);
    vexa_size_type strsize = _vexa_section_read_limit(abfd, strsec);
    if (stabsize < STABSIZE || strsize == 0) return true;
    info->stabs = read_section(abfd, stabsec, &info->stabsize);
    info->strs = info->stabs != nullptr ? read_section(abfd, strsec, &info->strsize) : nullptr;
    if (info->stabs == nullptr || info->strs == nullptr || info->strsize == 0) {
      _vexa_stab_lookup_release(pinfo);
      return false;
    }
    // Ends the last string inside the buffer; strlen, strchr and strcmp below depend on it.
    info->strs[info->strsize - 1] = 0;
    info->stabsec = stabsec;
    info->strsec = strsec;
    if (!relocate_stabs(abfd, info, symbols) || !build_index(abfd, info)) {
      _vexa_stab_lookup_release(pinfo);
      return false;
    }
    if (info->indextable == nullptr) {
      _vexa_stab_lookup_release(pinfo);
      return true;
    }
  }
  if (info->stabsec == nullptr || info->indextable == nullptr) return true;

  const vexa_target_vector *t = abfd->target;
  vexa_vma address = offset + section->vma;
  index_entry *entry;
  const vexa_byte *stab;
  const char *file_name;
  if (info->cached_indexentry != nullptr && address >= info->cached_offset &&
      address < (info->cached_indexentry + 1)->val) {
    entry = info->cached_indexentry;
    stab = info->cached_stab;
    file_name = info->cached_file_name;
  } else {
    // Finds the entry with val <= address < next val. Equal addresses leave the earlier ones an
    // empty range, so the last wins: with 0x100, 0x100, 0x140, address 0x100 gives the second. An
    // address below the first entry finds none.
    int low = 0, high = info->indextablesize;
    entry = nullptr;
    while (low < high) {
      int mid = (low + high) / 2;
      if (address < info->indextable[mid].val) high = mid;
      else if (address >= info->indextable[mid + 1].val) low = mid + 1;
      else {
        entry = &info->indextable[mid];
        break;
      }
    }
    if (entry == nullptr) return true;
    stab = entry->stab + STABSIZE;
    file_name = entry->file_name;
  }

  const char *directory = entry->directory_name;
  bool saw_line = false, saw_func = false;
  const vexa_byte *limit = (entry + 1)->stab;
  for (; stab < limit; stab += STABSIZE) {
    bool done = false;
    vexa_vma value = stab_field(t, stab, VALOFF, 4);
    switch (stab[TYPEOFF]) {
      case N_SOL:
        // A change of include file counts only if it starts at or before the address; the line
        // found so far belonged to the previous file and is dropped.
        if (value <= address) {
          file_name = string_at(info, entry->str, stab_field(t, stab, STRDXOFF, 4));
          *line_out = 0;
        }
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        // Line values are offsets from the start of a named function, otherwise full addresses:
        // function 0x1000 with value 0x10 gives 0x1010.
        vexa_vma line_address = (entry->function_name != nullptr ? entry->val : 0) + value;
        // The first line is taken even if it lies beyond the address, so there is some answer.
        // After that, lines at 0x1000 and 0x1008 resolve 0x1004 to the first, and the second ends
        // the scan.
        if (line_address <= address || !saw_line) {
          *line_out = stab_field(t, stab, DESCOFF, 2);
          info->cached_stab = stab;
          info->cached_offset = line_address;
          info->cached_file_name = file_name;
          info->cached_indexentry = entry;
        }
        if (line_address > address) done = true;
        saw_line = true;
        break;
      }
      case N_FUN:
      case N_SO:
        // One such record may pass before any line is seen, such as the file half of an N_SO pair;
        // the next one, or one after a line, ends the scan.
        if (saw_func || saw_line) done = true;
        saw_func = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *found_out = true;
  // A null name is passed on as it is, so found can be true with a null file name.
  if (file_name == nullptr || file_name[0] == '/' || directory == nullptr) {
    *filename_out = file_name;
  } else {
    size_t dir_length = strlen(directory);
    size_t length = dir_length + strlen(file_name) + 1;
    // The parts are joined without a separator, so "/src/" and "a.c" take 5 + 3 + 1 bytes. A
    // matching earlier result is reused to keep the pool from growing with each lookup.
    if (info->filename == nullptr || strncmp(info->filename, directory, dir_length) != 0 ||
        strcmp(info->filename + dir_length, file_name) != 0) {
      info->filename = static_cast<char *>(vexa_pool_alloc(abfd, length));
      if (info->filename == nullptr) return false;
      memcpy(info->filename, directory, dir_length);
      strcpy(info->filename + dir_length, file_name);
    }
    *filename_out = info->filename;
  }
  if (entry->function_name != nullptr) {
    // Cuts the type description off in the loaded strings themselves: "main:F1" becomes "main".
    // Later lookups then find no colon.
    char *colon = strchr(entry->function_name, ':');
    if (colon != nullptr) *colon = '\0';
    *functionname_out = entry->function_name;
  }
  return true;
}
