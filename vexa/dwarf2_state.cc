// The DWARF lookup state of a descriptor: finding the debugging data (in
// the object, in linked-once pieces or in a separate debug file), loading
// whole sections, placing the sections of relocatable objects at distinct
// addresses for the time of a lookup, and releasing everything.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/debuglink.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/link.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

// Builds, reuses and releases the state that DWARF lookups on a descriptor share. A state that
// still fits is kept; otherwise one is built by picking the file with the info data, placing
// sections at distinct addresses and loading the info into one buffer. Other sections are loaded
// when first asked for, and bytes of relocatable files are relocated on the way in, by a symbol
// table or a symbol source. The state lies in the descriptor's pool, while cleanup releases its
// buffers and tables. This table is indexed by the debug_ enumerators, so its rows must keep their
// order.
const debug_section_names dwarf_debug_sections[debug_max + 1] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_rnglists", ".zdebug_rnglists"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_str_offsets", ".zdebug_str_offsets"},
    {".debug_addr", ".zdebug_addr"},
    {".debug_line_str", ".zdebug_line_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

namespace {

constexpr const char *GNU_LINKONCE_INFO = ".gnu.linkonce.wi.";
// Must equal the prefix's length without its terminator, 17 characters, so that strncmp accepts
// names with a suffix after it.
constexpr size_t GNU_LINKONCE_INFO_LENGTH = 17;

bool is_linkonce_info(const char *name) {
  return strncmp(name, GNU_LINKONCE_INFO, GNU_LINKONCE_INFO_LENGTH) == 0;
}

// The next section after `after` (or the first) that may hold the info data.
asection *find_debug_info(vexa *abfd, const debug_section_names *names, asection *after) {
  // Passing the last hit as `after` walks the pieces in section order. slurp_anew does so twice,
  // once to add up the sizes and once to copy, and both walks must meet the same pieces.
  asection *msec = after != nullptr ? after->next : abfd->sections;
  for (; msec != nullptr; msec = msec->next) {
    if ((msec->flags & VEXA_SEC_HAS_CONTENTS) == 0) continue;
    const char *name = msec->name;
    if (strcmp(name, names[debug_info].uncompressed_name) == 0 ||
        strcmp(name, names[debug_info].compressed_name) == 0 || is_linkonce_info(name))
      return msec;
  }
  return nullptr;
}

// Goes by name before position: the plain section wins over the compressed one, and a linked-once
// piece is taken when neither has contents. A named section without contents does not end the
// search.
asection *find_debug_info_first(vexa *abfd, const debug_section_names *names) {
  asection *s = vexa_find_section(abfd, names[debug_info].uncompressed_name);
  if (s != nullptr && (s->flags & VEXA_SEC_HAS_CONTENTS) != 0) return s;
  s = vexa_find_section(abfd, names[debug_info].compressed_name);
  if (s != nullptr && (s->flags & VEXA_SEC_HAS_CONTENTS) != 0) return s;
  for (s = abfd->sections; s != nullptr; s = s->next)
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) != 0 && is_linkonce_info(s->name)) return s;
  return nullptr;
}

// A section already assigned to a different output section keeps its address, unless it is a
// debugging section.
bool place_candidate(const asection *s) {
  return !(s->output_section != nullptr && s->output_section != s &&
           (s->flags & VEXA_SEC_DEBUGGING) == 0);
}

// Info sections count in both files. Allocated ones count in the original file alone, as a
// separate debug file's copies take over its addresses after the placing.
bool place_counts(vexa *abfd, vexa *orig, const asection *s, const debug_section_names *names) {
  bool info = strcmp(s->name, names[debug_info].uncompressed_name) == 0 || is_linkonce_info(s->name);
  return info || ((s->flags & VEXA_SEC_ALLOC) != 0 && abfd == orig);
}

}  // namespace

// Gives the sections of a relocatable object, which may all start at 0, addresses of their own,
// and records the old ones so that they can be put back. Sections are counted first and placed
// second; both passes must apply the same tests, as the count sizes the array. A stored count of
// -1 means that nothing has to move.
bool _vexa_place_sections_first(vexa *original_file, dwarf2_debug *stash) {
  const debug_section_names *names = stash->debug_sections;
  vexa *files[2] = {original_file, stash->f.abfd != original_file ? stash->f.abfd : nullptr};
  int count = 0;
  for (vexa *abfd : files) {
    if (abfd == nullptr) continue;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (place_candidate(s) && place_counts(abfd, original_file, s, names)) ++count;
  }
  // A single section has no other to be confused with, so it keeps its address and no array is
  // made.
  if (count <= 1) {
    stash->adjusted_section_count = -1;
    return true;
  }
  auto *placed = static_cast<placed_section *>(malloc(sizeof(placed_section) * count));
  if (placed == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  stash->adjusted_sections = placed;
  stash->adjusted_section_count = count;
  uint64_t last_vma = 0, last_dwarf = 0;
  int n = 0;
  for (vexa *abfd : files) {
    if (abfd == nullptr) continue;
    for (asection *s = abfd->sections; s != nullptr && n < count; s = s->next) {
      if (!place_candidate(s) || !place_counts(abfd, original_file, s, names)) continue;
      bool info = strcmp(s->name, names[debug_info].uncompressed_name) == 0 ||
                  is_linkonce_info(s->name);
      // Info sections and loaded ones advance separate counters, so the amount of debugging data
      // does not shift the addresses of code and data. The two groups may therefore overlap each
      // other.
      uint64_t *running = info ? &last_dwarf : &last_vma;
      uint64_t align = s->alignment_power < 64 ? (uint64_t)1 << s->alignment_power : 1;
      // Rounds up to the alignment: after a section of 0x13 bytes at 0, one aligned to 16 gets
      // (0x13 + 0xf) & ~0xf = 0x20. A power of 64 or more cannot be shifted by and is treated as
      // alignment 1.
      uint64_t address = (*running + align - 1) & ~(align - 1);
      placed[n].section = s;
      placed[n].saved_vma = s->vma;
      placed[n].adj_vma = address;
      s->vma = address;
      *running = address + (s->rawsize != 0 ? s->rawsize : s->size);
      ++n;
    }
  }
  // Later lookups place and restore only the sections that move.
  int moved = 0;
  // Compacts the array in place: moved cannot pass i, so no entry is overwritten before it is
  // read. If none moved, the count becomes -1 while the array stays with the stash until cleanup.
  for (int i = 0; i < n; ++i)
    if (placed[i].adj_vma != placed[i].saved_vma) placed[moved++] = placed[i];
  stash->adjusted_section_count = moved != 0 ? moved : -1;

  // A separate debug file's sections mirror the object's up to its first
  // debugging section.
  if (stash->f.abfd != original_file) {
    // The two lists are walked in step, and a pair with different names is passed over without
    // lining them up again. As this follows the placing, the debug file's sections receive the
    // placed addresses and not the saved ones.
    asection *d = stash->f.abfd->sections;
    asection *s = original_file->sections;
    for (; d != nullptr && s != nullptr && (d->flags & VEXA_SEC_DEBUGGING) == 0;
         d = d->next, s = s->next) {
      if (strcmp(d->name, s->name) != 0) continue;
      d->output_section = s->output_section;
      d->output_offset = s->output_offset;
      d->vma = s->vma;
    }
  }
  return true;
}

namespace {

// The object's symbols, read once into its arena; null when it has none.
asymbol **read_own_symbols(vexa *abfd) {
  if ((abfd->flags & HAS_SYMS) == 0 || abfd->target->symtab_bound == nullptr) return nullptr;
  // The bound is the size in bytes of the pointer array. Zero or less stands for no symbols or an
  // error, and both are answered with null.
  long bound = abfd->target->symtab_bound(abfd);
  if (bound <= 0) return nullptr;
  auto **symbols = static_cast<asymbol **>(vexa_pool_alloc(abfd, bound));
  if (symbols == nullptr) return nullptr;
  long count = abfd->target->read_symtab(abfd, symbols);
  if (count < 0) return nullptr;
  return symbols;
}

// Returns the file if it is an object and, with need_info, has info data; otherwise it is closed
// again and null comes back. The caller owns the result and has to close it.
vexa *open_debug_file(const char *path, const debug_section_names *names, bool need_info) {
  vexa *debug = vexa_open_for_read(path, nullptr);
  if (debug == nullptr) return nullptr;
  debug->flags |= VEXA_WANT_DECOMPRESSED;
  if (!vexa_recognise_format(debug, vexa_format_object, nullptr) ||
      (need_info && find_debug_info_first(debug, names) == nullptr)) {
    vexa_close_file(debug);
    return nullptr;
  }
  return debug;
}

// Releases what the file's state took from the heap. The units and their function and variable
// entries are not freed here; their pointers to file names are cleared instead. The closing memset
// also clears abfd, so a caller that wants to close the file must take that pointer beforehand.
void free_file_data(dwarf2_debug_file *file) {
  for (comp_unit *each = file->all_comp_units; each != nullptr; each = each->next_unit) {
    // A unit may share the file's own line table, which is released once after the loop. Without
    // the comparison its arrays would be freed twice.
    if (each->line_table != nullptr && each->line_table != file->line_table)
      _vexa_free_line_table_arrays(each->line_table);
    free(each->lookup_funcinfo_table);
    each->lookup_funcinfo_table = nullptr;
    free(each->function_spans);
    each->function_spans = nullptr;
    each->function_span_count = 0;
    for (dwarf_function_entry *f = each->function_table; f != nullptr; f = f->prev_func) {
      f->file = f->caller_file = nullptr;
    }
    for (dwarf_variable_entry *v = each->variable_table; v != nullptr; v = v->prev_var) {
      v->file = nullptr;
    }
  }
  _vexa_free_line_table_arrays(file->line_table);
  if (file->abbrev_offsets != nullptr) htab_destroy(file->abbrev_offsets);
  if (file->comp_unit_tree != nullptr) splay_tree_destroy(file->comp_unit_tree);
  free(file->dwarf_line_str_buffer);
  free(file->dwarf_str_buffer);
  free(file->dwarf_ranges_buffer);
  free(file->dwarf_rnglists_buffer);
  free(file->dwarf_line_buffer);
  free(file->dwarf_abbrev_buffer);
  free(file->dwarf_info_buffer);
  free(file->dwarf_str_offsets_buffer);
  free(file->dwarf_addr_buffer);
  memset(file, 0, sizeof *file);
}

// Sets up the abbreviation cache, keyed by offset, and an empty trie. What was made before a
// failure stays in the stash for cleanup to release.
bool init_file(dwarf2_debug *stash, dwarf2_debug_file *file) {
  file->abbrev_offsets =
      htab_new_with_allocator(10, [](const void *e) -> hashval_t {
        uint64_t offset = static_cast<const abbrev_cache_entry *>(e)->offset;
        // Where pointers are 32 bits wide the cast drops the upper half of the offset. That costs
        // a collision at worst, as the equality test compares full offsets.
        return htab_pointer_hash(reinterpret_cast<const void *>(static_cast<uintptr_t>(offset)));
      }, [](const void *a, const void *b) -> int {
        return static_cast<const abbrev_cache_entry *>(a)->offset ==
               static_cast<const abbrev_cache_entry *>(b)->offset;
      }, _vexa_free_abbrev_cache_entry, calloc, free);
  file->trie_root = _vexa_alloc_trie_leaf(stash->owner);
  return file->abbrev_offsets != nullptr && file->trie_root != nullptr;
}

// Records the sections with their addresses. slurp_anew calls this before placing, so the snapshot
// shows the addresses from before the move.
bool take_snapshot(dwarf2_debug *stash, vexa *abfd) {
  unsigned count = abfd->section_count;
  // malloc(0) may return null, which would look like lack of memory, so an object without sections
  // still asks for one entry.
  stash->sections =
      static_cast<section_snapshot *>(malloc(sizeof(section_snapshot) * (count ? count : 1)));
  if (stash->sections == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  unsigned i = 0;
  for (asection *s = abfd->sections; s != nullptr && i < count; s = s->next)
    stash->sections[i++] = {s, section_address(s)};
  stash->section_count = i;
  return true;
}

}  // namespace

// Returns the section's bytes in a malloc'd buffer that the caller must free, with one zero byte
// after them, so a string running to the section's end is still terminated. They are relocated if
// symbols are given and the file is relocatable. Null means failure.
vexa_byte *_vexa_dwarf_section_contents(vexa *abfd, asection *section, asymbol **symbols) {
  vexa_size_type size = _vexa_section_read_limit(abfd, section);
  // All ones cannot serve as a size: adding one for the closing byte would wrap to 0.
  if (size == ~(vexa_size_type)0) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  vexa_byte *buffer;
  if (section->compress_status == VEXA_COMPRESS_NONE && !section->mmapped_p &&
      !_vexa_section_size_exceeds_file(abfd, section)) {
    // Plain bytes are read straight into the buffer kept.
    buffer = static_cast<vexa_byte *>(malloc(size + 1));
    if (buffer == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return nullptr;
    }
    vexa_byte *into = buffer;
    if (!vexa_read_whole_section(abfd, section, &into)) {
      free(buffer);
      return nullptr;
    }
  } else {
    // Starting from null, the reader supplies the memory itself. The bytes are then copied into a
    // buffer with space for the closing byte, and the reader's memory is freed here.
    vexa_byte *whole = nullptr;
    if (!vexa_read_whole_section(abfd, section, &whole)) return nullptr;
    // Decompression may change the size; the loader asks again afterwards.
    size = _vexa_section_read_limit(abfd, section);
    buffer = static_cast<vexa_byte *>(malloc(size + 1));
    if (buffer == nullptr) {
      free(whole);
      vexa_set_error(vexa_err_out_of_memory);
      return nullptr;
    }
    if (whole != nullptr) memcpy(buffer, whole, size);
    free(whole);
  }
  buffer[size] = 0;
  // HAS_RELOC without EXEC_P and DYNAMIC marks a file that is not linked yet. The bytes of a
  // linked file already hold final addresses and must not be relocated again.
  bool relocatable = (abfd->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) == HAS_RELOC;
  if (symbols != nullptr && relocatable && (section->flags & VEXA_SEC_RELOC) != 0)
    if (vexa_simple_relocated_contents(abfd, section, buffer, symbols) == nullptr) {
      free(buffer);
      return nullptr;
    }
  return buffer;
}

// Puts off reading the symbol table for as long as it can. A table at hand is used directly;
// otherwise the source is asked to relocate the bytes itself. A positive answer means done, 0
// falls back to the full table, and a negative one is a failure.
vexa_byte *_vexa_dwarf_file_section_contents(dwarf2_debug_file *file, asection *section) {
  vexa *abfd = file->abfd;
  if (file->syms != nullptr || !file->syms_in_place || file->symbol_source == nullptr)
    return _vexa_dwarf_section_contents(abfd, section, file->syms);
  vexa_byte *buffer = _vexa_dwarf_section_contents(abfd, section, nullptr);
  if (buffer == nullptr) return nullptr;
  if ((abfd->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) != HAS_RELOC || (section->flags & VEXA_SEC_RELOC) == 0)
    return buffer;
  int applied = file->symbol_source->relocate(abfd, section, buffer);
  if (applied > 0) return buffer;
  asymbol **symbols = applied == 0 ? _vexa_dwarf_file_symbols(file) : nullptr;
  // Relocating by the table reads the bytes again first; without a table
  // they are read again as they are.
  if (applied == 0 && symbols == nullptr) {
    free(buffer);
    return _vexa_dwarf_section_contents(abfd, section, nullptr);
  }
  // The negative answer is tested first, because symbols is null then and must not reach the
  // relocation.
  if (applied < 0 || vexa_simple_relocated_contents(abfd, section, buffer, symbols) == nullptr) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// True while the main file has no symbol table but a source may still be asked for one. pinfo
// itself must not be null; an empty slot gives false.
bool _vexa_dwarf_waits_for_symbols(void *const *pinfo) {
  auto *stash = static_cast<const dwarf2_debug *>(*pinfo);
  return stash != nullptr && stash->f.syms == nullptr && stash->f.syms_in_place;
}

// Clearing syms_in_place limits this to one request: if the source answers with null, later calls
// return null without asking again.
asymbol **_vexa_dwarf_file_symbols(dwarf2_debug_file *file) {
  if (file->syms == nullptr && file->syms_in_place && file->symbol_source != nullptr) {
    file->syms = file->symbol_source->symbols(file->symbol_source->context);
    file->syms_in_place = false;
  }
  return file->syms;
}

// Loads the section if the buffer is still null, and checks offset on later calls too. Offset 0
// passes even for an empty section; others must lie inside, so with a size of 0x40, 0x3f is
// accepted and 0x40 refused. The buffer comes from malloc and is released with the file's state.
bool _vexa_load_debug_section_bytes(dwarf2_debug_file *file, const debug_section_names *row,
                                    uint64_t offset, vexa_byte **buffer, vexa_size_type *size) {
  vexa *abfd = file->abfd;
  if (*buffer == nullptr) {
    const char *name = row->uncompressed_name;
    asection *msec = vexa_find_section(abfd, name);
    if (msec == nullptr) {
      name = row->compressed_name;
      msec = vexa_find_section(abfd, name);
    }
    if (msec == nullptr) {
      _vexa_emit_error_message("DWARF error: can't find %s section.", row->uncompressed_name);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    if ((msec->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
      _vexa_emit_error_message("DWARF error: section %s has no contents", name);
      vexa_set_error(vexa_err_section_without_contents);
      return false;
    }
    if (_vexa_section_size_exceeds_file(abfd, msec)) {
      _vexa_emit_error_message("DWARF error: section %s is too big", name);
      return false;
    }
    vexa_byte *contents = _vexa_dwarf_file_section_contents(file, msec);
    // Buffer and size are set after a successful read, so a failed load can be tried again. The
    // size is asked for at that point because decompression may have changed it.
    if (contents == nullptr) return false;
    *size = _vexa_section_read_limit(abfd, msec);
    *buffer = contents;
  }
  if (offset != 0 && offset >= *size) {
    _vexa_emit_error_message("DWARF error: offset (%lu) greater than or equal to %s size (%lu)",
                             (unsigned long)offset, row->uncompressed_name, (unsigned long)*size);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  return true;
}

// Opens the alternate file once; later calls return true whatever name they give. Without a name
// the file is searched for from the main one, so stash->f.abfd must be set by then. Cleanup closes
// it.
bool _vexa_dwarf_open_alt_file(dwarf2_debug *stash, const char *name) {
  if (stash->alt.abfd != nullptr) return true;
  char *found = nullptr;
  if (name == nullptr) {
    found = vexa_find_supplementary_debug_file(stash->f.abfd, VEXA_GLOBAL_DEBUG_DIR);
    if (found == nullptr) return false;
    name = found;
  }
  vexa *alt = vexa_open_for_read(name, nullptr);
  // name may point to the same string as found, so this must wait until the file has been opened.
  free(found);
  if (alt == nullptr) return false;
  if (!vexa_recognise_format(alt, vexa_format_object, nullptr)) {
    vexa_set_error(vexa_err_format_mismatch);
    vexa_close_file(alt);
    return false;
  }
  stash->alt.abfd = alt;
  return true;
}

namespace {

// Builds the state anew; `*pinfo` holds none or one that no longer fits.
// Out of line, as the reuse check runs on every lookup.
[[gnu::noinline]] bool slurp_anew(vexa *abfd, vexa *debug_file,
                                  const debug_section_names *debug_sections, asymbol **symbols,
                                  void **pinfo, bool do_place, const dwarf_symbol_source *source) {
  auto *stash = static_cast<dwarf2_debug *>(*pinfo);
  // An old state's memory is used again, as it lies in the descriptor's pool. Cleanup releases
  // what hangs on it, and the memset then clears the fields that cleanup leaves alone.
  if (stash != nullptr) {
    vexa_dwarf2_cleanup_debug_info(abfd, pinfo);
    memset(stash, 0, sizeof *stash);
  } else {
    stash = static_cast<dwarf2_debug *>(vexa_pool_alloc_zeroed(abfd, sizeof(dwarf2_debug)));
    if (stash == nullptr) return false;
    *pinfo = stash;
  }
  stash->owner = abfd;
  stash->original_file_id = abfd->id;
  stash->debug_sections = debug_sections;
  stash->f.syms = symbols;
  stash->f.syms_in_place = symbols == nullptr && source != nullptr;
  stash->f.symbol_source = source;
  // The stash is in *pinfo by now, so a failure from here on leaves it there with what it holds,
  // for cleanup to release.
  if (!take_snapshot(stash, abfd) || !init_file(stash, &stash->f) || !init_file(stash, &stash->alt))
    return false;

  if (debug_file == nullptr) debug_file = abfd;
  asection *msec = find_debug_info_first(debug_file, debug_sections);
  // The object has no info data and the caller named no other file, so a separate one is looked
  // for, by build ID first and by debug link second.
  if (msec == nullptr && debug_file == abfd) {
    char *path = vexa_find_build_id_debug_file(abfd, VEXA_GLOBAL_DEBUG_DIR);
    if (path == nullptr) path = vexa_find_debuglink_file(abfd, VEXA_GLOBAL_DEBUG_DIR);
    if (path == nullptr) return false;
    debug_file = open_debug_file(path, debug_sections, true);
    free(path);
    if (debug_file == nullptr) return false;
    // The separate file's own symbols take the place of the caller's table, and the source is no
    // longer asked. A file whose symbols cannot be read is closed and refused.
    asymbol **debug_symbols = read_own_symbols(debug_file);
    if (debug_symbols == nullptr) {
      vexa_close_file(debug_file);
      return false;
    }
    symbols = debug_symbols;
    stash->f.syms = symbols;
    stash->f.syms_in_place = false;
    // Marks the file as opened here. One passed in by the caller remains the caller's to close.
    stash->close_on_cleanup = true;
    msec = find_debug_info_first(debug_file, debug_sections);
  }
  if (msec == nullptr) return false;
  stash->f.abfd = debug_file;
  // Placing comes before loading, because the info bytes are relocated against the sections'
  // addresses.
  if (do_place && !place_sections(abfd, stash)) return false;

  // A second piece decides how the info is loaded: a single section goes through the common
  // loader, several are joined below.
  asection *second = find_debug_info(debug_file, debug_sections, msec);
  bool ok;
  if (second == nullptr) {
    ok = _vexa_load_debug_section_bytes(&stash->f, &debug_sections[debug_info], 0,
                                  &stash->f.dwarf_info_buffer, &stash->f.dwarf_info_size);
  } else {
    // Several pieces: one buffer holding them all in section order.
    vexa_size_type total = 0;
    ok = true;
    for (asection *s = msec; s != nullptr && ok; s = find_debug_info(debug_file, debug_sections, s)) {
      // The size is compared with the file before it is added, so an impossible one does not lead
      // to a huge allocation. The sum is checked for wrapping as well.
      if (_vexa_section_size_exceeds_file(debug_file, s)) ok = false;
      else if (__builtin_add_overflow(total, s->size, &total)) {
        vexa_set_error(vexa_err_out_of_memory);
        ok = false;
      }
    }
    vexa_byte *buffer = ok ? static_cast<vexa_byte *>(malloc(total + 1)) : nullptr;
    if (ok && buffer == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      ok = false;
    }
    vexa_size_type filled = 0;
    for (asection *s = msec; s != nullptr && ok; s = find_debug_info(debug_file, debug_sections, s)) {
      if (s->size == 0) continue;
      vexa_byte *piece = _vexa_dwarf_file_section_contents(&stash->f, s);
      if (piece == nullptr) {
        ok = false;
        break;
      }
      // The size is read again after loading, when it may have changed, and cut to the space left:
      // with a total of 0x50 and 0x30 filled, a piece of 0x28 gives 0x20 bytes.
      vexa_size_type size = s->size;
      if (size > total - filled) size = total - filled;
      memcpy(buffer + filled, piece, size);
      free(piece);
      filled += size;
    }
    if (ok) {
      buffer[filled] = 0;
      stash->f.dwarf_info_buffer = buffer;
      stash->f.dwarf_info_size = filled;
    } else {
      free(buffer);
    }
  }
  // Undoes the placing, so that failed loading does not leave the sections moved. After success
  // they stay placed for the lookup that follows.
  if (!ok) {
    unset_sections(stash);
    return false;
  }
  stash->f.info_ptr = stash->f.dwarf_info_buffer;
  return true;
}

}  // namespace

// Keeps the state in *pinfo if it still fits the descriptor and builds a new one otherwise. *pinfo
// must be null or hold a state from an earlier call. False means that no info data was found or
// that a step failed.
bool vexa_dwarf2_slurp_debug_info(vexa *abfd, vexa *debug_file,
                                  const debug_section_names *debug_sections, asymbol **symbols,
                                  void **pinfo, bool do_place, const dwarf_symbol_source *source) {
  auto *stash = static_cast<dwarf2_debug *>(*pinfo);
  if (stash != nullptr && debug_info_fits(stash, abfd)) {
    // A table given now serves the sections read from here on, as the
    // source's would have.
    if (symbols != nullptr && stash->f.syms == nullptr && stash->f.syms_in_place) {
      stash->f.syms = symbols;
      stash->f.syms_in_place = false;
    }
    // The source goes with the call: the one given now replaces the kept one, even if it is null.
    stash->f.symbol_source = source;
    return reuse_debug_info(stash, abfd, do_place);
  }
  return slurp_anew(abfd, debug_file, debug_sections, symbols, pinfo, do_place, source);
}

// Releases the state's heap data and the files it opened. The stash itself stays in *pinfo,
// emptied, and slurp_anew relies on that to use it again. A null argument or an empty slot is
// accepted and does nothing.
void vexa_dwarf2_cleanup_debug_info(vexa *abfd, void **pinfo) {
  if (abfd == nullptr || pinfo == nullptr) return;
  auto *stash = static_cast<dwarf2_debug *>(*pinfo);
  if (stash == nullptr) return;
  _vexa_free_name_index(stash->varinfo_hash_table);
  _vexa_free_name_index(stash->funcinfo_hash_table);
  stash->varinfo_hash_table = stash->funcinfo_hash_table = nullptr;
  // Taken now because free_file_data clears both structures, while the files are closed after
  // their data is released.
  vexa *main_file = stash->f.abfd;
  vexa *alt_file = stash->alt.abfd;
  free_file_data(&stash->f);
  free_file_data(&stash->alt);
  free(stash->sections);
  stash->sections = nullptr;
  stash->section_count = 0;
  // The kept answer was found in the data just released and must not outlive it.
  stash->answer = {};
  free(stash->adjusted_sections);
  stash->adjusted_sections = nullptr;
  stash->adjusted_section_count = 0;
  // The main file is closed if slurp_anew opened it. The alternate file was opened by
  // _vexa_dwarf_open_alt_file for this state, so it needs no such test.
  if (stash->close_on_cleanup && main_file != nullptr && main_file != abfd)
    vexa_close_file(main_file);
  if (alt_file != nullptr) vexa_close_file(alt_file);
  stash->close_on_cleanup = false;
  stash->inliner_chain = nullptr;
  stash->hash_units_head = nullptr;
  stash->info_hash_status = 0;
  stash->info_hash_count = 0;
}

// Returns how far the debugging data's addresses lie from the symbol table's, judged by the first
// function found in both. A low of 0x1040 against a value of 0x40 in a section at 0x401000 gives
// 0x1040 - 0x401040 = -0x400000. A result of 0 also stands for no match, no state or no memory.
// The symbol array must end with a null pointer.
vexa_signed_vma vexa_dwarf2_symbol_bias(asymbol **symbols, void **pinfo) {
  auto *stash = static_cast<dwarf2_debug *>(pinfo != nullptr ? *pinfo : nullptr);
  if (stash == nullptr || symbols == nullptr) return 0;
  // Entries are symbols while lookups pass a bare name, so the hash given here and the one
  // computed at each lookup must both be the string hash of the name.
  htab_t table = htab_new_with_allocator(
      10, [](const void *e) { return htab_string_hash(static_cast<const asymbol *>(e)->name); },
      [](const void *e, const void *key) {
        return strcmp(static_cast<const asymbol *>(e)->name, static_cast<const char *>(key)) == 0 ? 1 : 0;
      },
      nullptr, calloc, free);
  if (table == nullptr) return 0;
  for (asymbol **p = symbols; *p != nullptr; ++p) {
    asymbol *sym = *p;
    if ((sym->flags & VEXA_SYM_FUNCTION) == 0 || sym->section == nullptr || sym->name == nullptr)
      continue;
    void **slot = htab_slot_hashed(table, sym->name, htab_string_hash(sym->name), HTAB_INSERT);
    // The first symbol of a name is kept and later ones are ignored. If no slot can be had, that
    // symbol is left out and the rest are still tried.
    if (slot != nullptr && *slot == nullptr) *slot = sym;
  }
  vexa_signed_vma result = 0;
  bool done = false;
  for (comp_unit *unit = stash->f.all_comp_units; unit != nullptr && !done; unit = unit->next_unit) {
    // Must come before the unit's function table is walked, as the table may not have been filled
    // yet.
    comp_unit_prepare_lookup(unit);
    for (dwarf_function_entry *f = unit->function_table; f != nullptr && !done; f = f->prev_func) {
      // A low of 0 is taken as no address; comparing it with a symbol would give a false bias.
      if (f->name == nullptr || f->arange.low == 0) continue;
      auto *sym = static_cast<asymbol *>(htab_lookup_hashed(table, f->name, htab_string_hash(f->name)));
      if (sym == nullptr) continue;
      result = (vexa_signed_vma)(f->arange.low - (sym->value + sym->section->vma));
      done = true;
    }
  }
  htab_destroy(table);
  return result;
}
