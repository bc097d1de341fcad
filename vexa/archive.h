// Archives: the common ("!<arch>\n") and thin ("!<thin>\n") layouts, their
// symbol maps (SysV, 64-bit and BSD) and long-name tables, member headers,
// opening members through the per-archive member cache, nested archives of
// thin archives, member status and the release of members at close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/htab.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"
#include "vexa/types.h"

struct stat;

// Layout constants of the archive file.
inline constexpr size_t VEXA_ARCHIVE_MAGIC_SIZE = 8;
inline constexpr const char VEXA_ARCHIVE_MAGIC[] = "!<arch>\n";
inline constexpr const char VEXA_THIN_ARCHIVE_MAGIC[] = "!<thin>\n";
inline constexpr size_t VEXA_MEMBER_HEADER_SIZE = 60;
inline constexpr const char VEXA_MEMBER_HEADER_MAGIC[] = "`\n";

// Field offsets and widths of the 60-byte member header.
enum : size_t {
  VEXA_AR_NAME = 0, VEXA_AR_NAME_WIDTH = 16,
  VEXA_AR_DATE = 16, VEXA_AR_DATE_WIDTH = 12,
  VEXA_AR_UID = 28, VEXA_AR_UID_WIDTH = 6,
  VEXA_AR_GID = 34, VEXA_AR_GID_WIDTH = 6,
  VEXA_AR_MODE = 40, VEXA_AR_MODE_WIDTH = 8,
  VEXA_AR_SIZE = 48, VEXA_AR_SIZE_WIDTH = 10,
  VEXA_AR_FMAG = 58, VEXA_AR_FMAG_WIDTH = 2,
};

// One symbol-map entry: the name points into the map text in the archive's
// pool; the position is that of the defining member's header.
struct vexa_symbol_map_entry {
  const char *name;
  uint64_t file_position;
};

// Format data of an archive descriptor, zeroed from its pool.
struct vexa_archive_data {
  file_ptr first_member_position;     // 8 until the map and name table are read
  htab_t member_cache;                // header position -> member, or NULL
  vexa_symbol_map_entry *symbol_map;  // NULL when there is none
  uint64_t symbol_count;
  char *long_names;                   // NUL-separated names, or NULL
  vexa_size_type long_names_size;
  int64_t map_timestamp;              // for writing a BSD map
  file_ptr map_date_position;         // ditto
  void *format_extension;             // unused by the vectors of this library
};

inline vexa_archive_data *vexa_archive_of(const vexa *abfd) {
  return static_cast<vexa_archive_data *>(abfd->format_data);
}

// One symbol collected for a map being written: the name (in the archive's
// pool), the member that defines it, and the offset of the name in the
// map's string area.
struct vexa_map_writer_entry {
  const char *name;
  vexa *member;
  uint32_t name_offset;
};

// Index into the symbol map; all bits set ends an iteration.
typedef uint64_t vexa_symindex;
inline constexpr vexa_symindex VEXA_NO_MORE_SYMBOLS = ~(vexa_symindex)0;

// ---- target-vector slots of the archive-handling vectors ----

// check_format[archive]: a clean-up handle when the file is an archive
// (its map and name table then read into the pool), NULL otherwise.
vexa_cleanup _vexa_generic_archive_check_format(vexa *abfd);
// set_format[archive]: zeroed archive data from the pool; false on failure.
bool vexa_archive_new_data(vexa *abfd);
// read_symbol_map: reads any map at the current position; true when there is none.
bool vexa_read_archive_symtab(vexa *abfd);
// read_long_name_table: true on success or when there is none.
bool _vexa_generic_read_long_name_table(vexa *abfd);
// read_member_header: a new heap record (the member descriptor frees it), or NULL.
vexa_member_data *_vexa_generic_read_member_header(vexa *abfd);
// The same, also accepting a header magic of the first two characters of `magic`.
vexa_member_data *_vexa_read_member_header_named(vexa *abfd, const char *magic);
// open_next_member.
vexa *_vexa_generic_open_next_member(vexa *archive, vexa *previous);
// member_at_index: the member that defines map entry `index`.
vexa *_vexa_generic_member_at_index(vexa *archive, uint64_t index);
// stat_member: 0, or -1 (without an error code for a field that holds no number).
int _vexa_generic_stat_member(vexa *member, struct stat *status);
// close_and_cleanup of every vector: closes members, nested archives and
// the cache of an archive, and takes a member out of its archive's cache.
bool _vexa_archive_release_members(vexa *abfd);

// The symbol-map readers behind vexa_read_archive_symtab.
bool _vexa_read_bsd_symbol_map(vexa *abfd);
bool _vexa_read_sysv_symbol_map(vexa *abfd);
bool _vexa_read_64bit_symbol_map(vexa *abfd);

// ---- writing (closing an archive opened for writing) ----

bool vexa_set_first_member(vexa *archive, vexa *member);
// write_contents[archive].
bool _vexa_write_archive(vexa *archive);
bool _vexa_build_symbol_map(vexa *archive, unsigned long_name_length);
// write_symbol_map slot and its alternatives.
bool _vexa_write_sysv_symbol_map(vexa *archive, unsigned long_name_length,
                                 vexa_map_writer_entry *entries, unsigned entry_count,
                                 int string_length);
bool _vexa_write_64bit_symbol_map(vexa *archive, unsigned long_name_length,
                                  vexa_map_writer_entry *entries, unsigned entry_count,
                                  int string_length);
bool _vexa_write_bsd_symbol_map(vexa *archive, unsigned long_name_length,
                                vexa_map_writer_entry *entries, unsigned entry_count,
                                int string_length);
bool _vexa_update_bsd_map_timestamp(vexa *archive);
// build_long_name_table slot ("//") and its "ARFILENAMES/" alternative.
bool _vexa_generic_build_long_name_table(vexa *archive, char **table, vexa_size_type *length,
                                         const char **name);
bool _vexa_build_long_name_table_arfilenames(vexa *archive, char **table,
                                             vexa_size_type *length, const char **name);
bool _vexa_build_long_name_table(vexa *archive, bool trailing_slash, char **table,
                                 vexa_size_type *length);
// BSD 4.4 names: "#1/<length>" in the header and the name in front of the data.
bool _vexa_build_bsd44_long_names(vexa *archive, char **table, vexa_size_type *length,
                                  const char **name);
bool _vexa_write_bsd44_member_header(vexa *archive, vexa *member);
// truncate_arname slot and its alternatives.
void vexa_dont_truncate_arname(vexa *archive, const char *path, char *header);
void vexa_truncate_member_name_bsd(vexa *archive, const char *path, char *header);
void vexa_truncate_member_name_slash(vexa *archive, const char *path, char *header);
// write_member_header slot.
bool _vexa_generic_write_member_header(vexa *archive, vexa *member);
// Header fields: `format` applied to value, cut or space-padded to width.
void vexa_ar_field_pad(char *field, size_t width, const char *format, long value);
// "%-10lu"; false with "file too big" when it does not fit.
bool vexa_ar_size_field(char *field, uint64_t size);
// member_path relative to the directory of archive_path, in a buffer that
// the next call reuses.
const char *_vexa_thin_member_relative_path(const char *member_path, const char *archive_path);

// ---- members ----

// The member after `previous` (the first for NULL); NULL at the end
// ("no more archived files") or on error. The archive keeps the member.
vexa *vexa_next_archive_member(vexa *archive, vexa *previous);
// The member whose header is at `position`; `info` (or NULL) receives
// reports of thin members that cannot be opened.
vexa *vexa_archive_member_at(vexa *archive, file_ptr position, vexa_link_info *info);
// Next symbol-map index after `previous` (VEXA_NO_MORE_SYMBOLS starts),
// storing the entry; VEXA_NO_MORE_SYMBOLS at the end.
vexa_symindex vexa_archive_map_next(vexa *archive, vexa_symindex previous,
                                    vexa_symbol_map_entry **entry);
// The member that defines map entry `index`, through the archive's vector.
vexa *vexa_archive_map_member(vexa *archive, vexa_symindex index);

vexa *vexa_archive_cache_lookup(vexa *archive, file_ptr position);
// Replaces any member cached at `position`; false when the cache cannot be made.
bool vexa_archive_cache_add(vexa *archive, file_ptr position, vexa *member);
vexa *_vexa_new_member_shell(vexa *archive);
void _vexa_archive_forget_member(vexa *member);
// Closes the nested archives and every cached member of an archive, and
// drops its cache (also the clean-up handle of recognition).
void _vexa_archive_close_nested_and_cached(vexa *abfd);

// Reads `read_size` bytes at the current position into a new heap block of
// `alloc_size` (at least `read_size`) bytes, which the caller frees. NULL
// with "file truncated" when the file cannot hold that much.
void *_vexa_read_into_new_buffer(vexa *abfd, size_t alloc_size, size_t read_size);
// The same into pool memory.
void *_vexa_pool_read_within_file(vexa *abfd, size_t alloc_size, size_t read_size);

// Services of the link layer that the archive code calls: a constant table
// of the link code (vexa/link_table.cc).
struct vexa_archive_link_hooks {
  // A thin member that could not be opened, with "system call error" set.
  void (*thin_member_open_failed)(vexa_link_info *info, vexa *archive, const char *name);
  // Frees the link hash table of a link's output descriptor.
  void (*free_link_hash_table)(vexa *output);
};
extern const vexa_archive_link_hooks *const _vexa_archive_link_hooks;
