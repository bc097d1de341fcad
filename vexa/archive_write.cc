// Writing archives: member headers built from the file system, the
// long-name table, the SysV, 64-bit and BSD symbol maps, thin archives and
// the copy of every member's bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/filenames.h"
#include "vexa/archive.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

constexpr size_t member_copy_buffer_size = 8 * 1024 * 1024;
constexpr unsigned default_member_mode = 0644;
// The archive magic takes 8 bytes and the name field 16, so the date of the first header starts at
// 24. This holds because the map is the first member written.
constexpr int bsd_map_date_position = 24;
constexpr int bsd_map_time_slack = 60;  // the map must look newer than the file

uint64_t round_up_even(uint64_t value) { return value + (value & 1); }

bool write_exact(vexa *archive, const void *data, size_t size) {
  return vexa_file_write(data, size, archive) == (file_ptr)size;
}

size_t name_length_limit(const vexa *archive) { return archive->target->ar_max_namelen; }

char pad_character(const vexa *archive) { return (char)archive->target->ar_pad_char; }

// Fields are blank-padded text with no terminator, so a field that is not filled later must read
// as blanks.
void start_header(char *header) {
  memset(header, ' ', VEXA_MEMBER_HEADER_SIZE);
  memcpy(header + VEXA_AR_FMAG, VEXA_MEMBER_HEADER_MAGIC, VEXA_AR_FMAG_WIDTH);
}

// The header of a map or name table: name, then the given fields.
void map_header(char *header, const char *name, long date, uint64_t size) {
  start_header(header);
  memcpy(header, name, strlen(name));
  vexa_ar_field_pad(header + VEXA_AR_DATE, VEXA_AR_DATE_WIDTH, "%ld", date);
  vexa_ar_field_pad(header + VEXA_AR_UID, VEXA_AR_UID_WIDTH, "%ld", 0);
  vexa_ar_field_pad(header + VEXA_AR_GID, VEXA_AR_GID_WIDTH, "%ld", 0);
  vexa_ar_field_pad(header + VEXA_AR_MODE, VEXA_AR_MODE_WIDTH, "%-7lo", 0);
  // vexa_ar_field_pad cuts a size too wide for the field without an error. The 64-bit map
  // therefore passes 0 here and writes its size through vexa_ar_size_field, which fails instead.
  vexa_ar_field_pad(header + VEXA_AR_SIZE, VEXA_AR_SIZE_WIDTH, "%-10lu", (long)size);
}

uint64_t member_data_size(const vexa *member) {
  return member->member_data != nullptr ? member->member_data->data_size : 0;
}

// Header data for a member that was not read from an archive.
bool build_member_header(vexa *archive, vexa *member) {
  int64_t date;
  long owner, group;
  unsigned long mode;
  uint64_t size;
  if (member->flags & VEXA_MEMORY_BACKED) {
    date = vexa_timestamp_now(0);
    owner = (long)getuid();
    group = (long)getgid();
    mode = default_member_mode;
    size = static_cast<vexa_in_memory *>(member->iostream)->size;
  } else {
    struct stat status;
    if (member->filename == nullptr || stat(member->filename, &status) != 0) {
      vexa_set_error(vexa_err_syscall_failed);
      return false;
    }
    date = vexa_timestamp_now(status.st_mtime);
    owner = (long)status.st_uid;
    group = (long)status.st_gid;
    mode = status.st_mode;
    size = (uint64_t)status.st_size;
  }
  // Date, owner, group and mode are fixed so that the same contents give the same header whoever
  // builds it; the size is left as measured.
  if (archive->flags & VEXA_REPRODUCIBLE_OUTPUT) {
    date = 0;
    owner = group = 0;
    mode = default_member_mode;
  }
  // One block holds the structure and, right behind it, the raw header, so freeing md frees both.
  vexa_member_data *md = static_cast<vexa_member_data *>(
      vexa_heap_alloc_zeroed(sizeof(vexa_member_data) + VEXA_MEMBER_HEADER_SIZE));
  if (md == nullptr) return false;
  char *header = reinterpret_cast<char *>(md + 1);
  start_header(header);
  vexa_ar_field_pad(header + VEXA_AR_DATE, VEXA_AR_DATE_WIDTH, "%-12ld", (long)date);
  vexa_ar_field_pad(header + VEXA_AR_UID, VEXA_AR_UID_WIDTH, "%ld", owner);
  vexa_ar_field_pad(header + VEXA_AR_GID, VEXA_AR_GID_WIDTH, "%ld", group);
  vexa_ar_field_pad(header + VEXA_AR_MODE, VEXA_AR_MODE_WIDTH, "%-8lo", (long)mode);
  if (!vexa_ar_size_field(header + VEXA_AR_SIZE, size)) {
    free(md);
    return false;
  }
  md->raw_header = header;
  md->data_size = size;
  md->name = member->filename;
  member->member_data = md;
  // A name too long for the field may be left blank here; the long-name table, built after the
  // headers, then fills the field.
  archive->target->truncate_arname(archive, member->filename, header);
  return true;
}

// A member read with a BSD 4.4 name carries the name's length in its size
// field; the copy written here holds the data alone.
bool drop_bsd44_name_size(vexa_member_data *md) {
  // With 100 bytes of data and a 20-byte name the field says 120 as read and 100 afterwards.
  // extra_size goes to 0 as well; the step that builds BSD 4.4 names sets it anew where needed.
  if (md->extra_size == 0) return true;
  md->extra_size = 0;
  return vexa_ar_size_field(md->raw_header + VEXA_AR_SIZE, md->data_size);
}

// The message of a failure to read a member is the member's: "error
// reading NAME: CAUSE". A failed write keeps the archive's own error (the
// system's reason), since the member was read.
bool member_failed(vexa *member) {
  vexa_error_type cause = vexa_current_error();
  vexa_set_input_error(member, cause == vexa_err_none ? vexa_err_syscall_failed : cause);
  return false;
}

// Copies as many bytes as data_size says, the same count member_positions uses, so a member that
// comes up short must fail rather than leave the positions in the map wrong.
bool copy_member_bytes(vexa *archive, vexa *member, char *buffer) {
  uint64_t remaining = member_data_size(member);
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) return member_failed(member);
  while (remaining != 0) {
    size_t chunk = remaining < member_copy_buffer_size ? (size_t)remaining : member_copy_buffer_size;
    if (vexa_file_read(buffer, chunk, member) != (file_ptr)chunk) {
      if (vexa_current_error() != vexa_err_syscall_failed) vexa_set_error(vexa_err_file_cut_short);
      return member_failed(member);
    }
    if (!write_exact(archive, buffer, chunk)) return false;
    remaining -= chunk;
  }
  // Headers start at even positions. The pad byte is not counted in the member's size field.
  if (member_data_size(member) & 1) return write_exact(archive, "\n", 1);
  return true;
}

// The position of every member's header, for the map entries.
std::vector<uint64_t> member_positions(vexa *archive, vexa_map_writer_entry *entries,
                                       unsigned count, uint64_t first, bool add_extra) {
  // Entries must be grouped by member in chain order, as _vexa_build_symbol_map makes them,
  // because one index runs through them beside the chain. An entry out of order would stop the
  // index and leave the rest at 0.
  std::vector<uint64_t> positions(count);
  uint64_t position = first;
  unsigned i = 0;
  for (vexa *member = archive->first_member; member != nullptr && i < count;
       member = member->next_member) {
    while (i < count && entries[i].member == member) positions[i++] = position;
    // The steps must match what the writer emits. In an ordinary archive with 60-byte headers, a
    // member at 110 with 5 bytes of data ends at 175, so the next header is at 176.
    position += VEXA_MEMBER_HEADER_SIZE;
    if (!archive->is_thin_archive || add_extra) position += member_data_size(member);
    if (add_extra && member->member_data != nullptr) position += member->member_data->extra_size;
    position = round_up_even(position);
  }
  return positions;
}

// SysV and BSD maps store positions in 32 bits; their writers turn to the 64-bit map when one is
// larger.
bool fits_32_bits(const std::vector<uint64_t> &positions) {
  for (uint64_t position : positions)
    if (position > UINT32_MAX) return false;
  return true;
}

void append_names(std::vector<char> &body, vexa_map_writer_entry *entries, unsigned count) {
  for (unsigned i = 0; i < count; ++i) body.insert(body.end(), entries[i].name, entries[i].name + strlen(entries[i].name) + 1);
}

bool write_map(vexa *archive, const char *header, const std::vector<char> &body) {
  return write_exact(archive, header, VEXA_MEMBER_HEADER_SIZE) &&
         write_exact(archive, body.data(), body.size());
}

// The marker symbol that compilers put in objects holding intermediate code only.
bool names_lto_marker(const char *name) {
  if (name[0] != '_' || name[1] != '_') return false;
  return strcmp(name, "__quarn_lto_slim") == 0 || strcmp(name, "___quarn_lto_slim") == 0;
}

// Cleared at the first report and not set again, so the message appears once per process, not once
// per archive.
bool lto_report_pending = true;

void report_lto_member(vexa *member) {
  if (!lto_report_pending) return;
  lto_report_pending = false;
  _vexa_emit_error_message("%pB: plugin needed to handle lto object", member);
}

// Holds the last result of _vexa_thin_member_relative_path. The next call overwrites it, so a
// caller that needs the text for longer must copy it.
std::string relative_path_buffer;

// A name goes to the long-name table when it is too long for the header, or
// when it holds a "/", which would end it early in the header.
bool needs_long_name(const vexa *archive, const char *name, size_t length) {
  return length > name_length_limit(archive) || memchr(name, '/', length) != nullptr;
}

}  // namespace

// ---- fields ----

void vexa_ar_field_pad(char *field, size_t width, const char *format, long value) {
  // snprintf writes a terminator, which in the header could fall on the next field, so the text is
  // built aside. 42 in a field of 6 gives "42" and four blanks; a value wider than the field is
  // cut without an error.
  char scratch[20];
  int length = snprintf(scratch, sizeof scratch, format, value);
  size_t used = length < 0 ? 0 : (size_t)length;
  if (used > width) used = width;
  if (used > sizeof scratch - 1) used = sizeof scratch - 1;
  memcpy(field, scratch, used);
  memset(field + used, ' ', width - used);
}

// Unlike vexa_ar_field_pad this fails when the number does not fit, since a cut size would
// misplace the members after it. In the 10-character field the largest size is 9999999999. The
// scratch buffer has room for the 20 digits of the largest uint64_t and a terminator.
bool vexa_ar_size_field(char *field, uint64_t size) {
  char scratch[21];
  int length = snprintf(scratch, sizeof scratch, "%-10" PRIu64, size);
  if (length < 0 || (size_t)length > VEXA_AR_SIZE_WIDTH) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  memcpy(field, scratch, (size_t)length);
  memset(field + length, ' ', VEXA_AR_SIZE_WIDTH - (size_t)length);
  return true;
}

// ---- names ----

void vexa_dont_truncate_arname(vexa *archive, const char *path, char *header) {
  if (archive->flags & VEXA_CLASSIC_FORMAT) {
    vexa_truncate_member_name_bsd(archive, path, header);
    return;
  }
  const char *name = (archive->flags & VEXA_ARCHIVE_KEEP_PATHS) ? path : path_basename(path);
  size_t length = strlen(name);
  if (needs_long_name(archive, name, length)) return;  // the long-name table holds it
  memcpy(header + VEXA_AR_NAME, name, length);
  if (length < VEXA_AR_NAME_WIDTH) header[VEXA_AR_NAME + length] = pad_character(archive);
}

void vexa_truncate_member_name_bsd(vexa *archive, const char *path, char *header) {
  const char *name = path_basename(path);
  size_t limit = name_length_limit(archive);
  size_t length = strlen(name);
  if (length > limit) length = limit;
  memcpy(header + VEXA_AR_NAME, name, length);
  if (length < limit) header[VEXA_AR_NAME + length] = pad_character(archive);
}

void vexa_truncate_member_name_slash(vexa *archive, const char *path, char *header) {
  const char *name = path_basename(path);
  size_t limit = name_length_limit(archive);
  size_t full = strlen(name);
  size_t length = full > limit ? limit : full;
  memcpy(header + VEXA_AR_NAME, name, length);
  // A cut name still ends in ".o": with a limit of 15, "averyveryverylongname.o" becomes
  // "averyveryvery.o".
  if (full > limit && full >= 2 && strcmp(name + full - 2, ".o") == 0 && length >= 2) {
    header[VEXA_AR_NAME + length - 2] = '.';
    header[VEXA_AR_NAME + length - 1] = 'o';
  }
  if (length < VEXA_AR_NAME_WIDTH) header[VEXA_AR_NAME + length] = pad_character(archive);
}

// Finds the way to the member from the archive's directory. Shared leading directories are dropped
// from both resolved paths, and each directory left on the archive's side becomes a "../". For
// /w/obj/a.o and /w/lib/x.a the rests are obj/a.o and lib/x.a, giving ../obj/a.o. The returned
// text lasts until the next call.
const char *_vexa_thin_member_relative_path(const char *member_path, const char *archive_path) {
  char *member_real = real_path_copy(member_path);
  char *archive_real = real_path_copy(archive_path);
  const char *member_rest = member_real;
  const char *archive_rest = archive_real;
  for (;;) {
    const char *member_slash = strchr(member_rest, '/');
    const char *archive_slash = strchr(archive_rest, '/');
    if (member_slash == nullptr || archive_slash == nullptr) break;
    size_t length = (size_t)(member_slash - member_rest);
    if (length != (size_t)(archive_slash - archive_rest) ||
        filename_compare_n(member_rest, archive_rest, length) != 0)
      break;
    member_rest = member_slash + 1;
    archive_rest = archive_slash + 1;
  }
  unsigned up = 0, down = 0;
  for (const char *p = archive_rest; *p != '\0'; ++p) {
    if (*p != '/') continue;
    // A ".." left in the archive's path hides the name of the directory to climb back into, so no
    // run of "../" can undo it.
    if (p - archive_rest >= 2 && p[-1] == '.' && p[-2] == '.')
      ++down;
    else
      ++up;
  }
  relative_path_buffer.clear();
  if (down != 0) {
    // The archive's directory could not be resolved: name the member by
    // its resolved path, which serves from anywhere.
    relative_path_buffer = member_real;
  } else {
    for (unsigned i = 0; i < up; ++i) relative_path_buffer += "../";
    relative_path_buffer += member_rest;
  }
  free(member_real);
  free(archive_real);
  return relative_path_buffer.c_str();
}

// Two passes over the chain: the first adds up the bytes and corrects short names in their
// headers, the second fills the table and points headers into it. Both must pick and cut names by
// the same tests, or the text would not match the space measured. Members need their member_data
// already. With no long names the result is true, a null table and length 0.
bool _vexa_build_long_name_table(vexa *archive, bool trailing_slash, char **table,
                                 vexa_size_type *length) {
  *table = nullptr;
  *length = 0;
  size_t limit = name_length_limit(archive);
  char pad = pad_character(archive);
  bool archive_relative = archive->filename != nullptr && archive->filename[0] != '/';
  size_t slash = trailing_slash ? 1 : 0;

  // Thin archives name every member in the table; members of one flattened
  // archive share its entry.
  std::vector<std::string> thin_sources, thin_paths;
  uint64_t total = 0;
  if (archive->is_thin_archive) {
    for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
      const char *path = member->filename;
      if (vexa_is_ordinary_member(member)) path = member->container->filename;
      if (path == nullptr) path = "";
      // Only the entry just before is compared, so members of one nested archive share an entry
      // when they follow each other in the chain.
      bool repeated = !thin_sources.empty() && thin_sources.back() == path;
      thin_sources.push_back(path);
      if (repeated) {
        thin_paths.push_back(thin_paths.back());
        continue;
      }
      std::string stored = path[0] != '/' && archive_relative
                               ? _vexa_thin_member_relative_path(path, archive->filename)
                               : path;
      total += stored.size() + 1 + slash;
      thin_paths.push_back(stored);
    }
  } else {
    for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
      const char *name = member->filename != nullptr ? member->filename : "";
      if (!(archive->flags & VEXA_ARCHIVE_KEEP_PATHS)) name = path_basename(name);
      size_t name_length = strlen(name);
      if ((archive->flags & VEXA_CLASSIC_FORMAT) && name_length > limit) name_length = limit;
      if (needs_long_name(archive, name, name_length)) {
        total += name_length + 1 + slash;
        continue;
      }
      char *field = member->member_data->raw_header + VEXA_AR_NAME;
      // A header read from another archive may hold another spelling or pad character, so it is
      // compared and rewritten when different.
      if (strncmp(name, field, name_length) != 0 || field[name_length] != pad) {
        memcpy(field, name, name_length);
        if (name_length < VEXA_AR_NAME_WIDTH) field[name_length] = pad;
      }
    }
  }
  if (total == 0) return true;

  char *text = static_cast<char *>(vexa_pool_alloc(archive, total));
  if (text == nullptr) return false;
  char *next = text;
  size_t index = 0;
  long previous_offset = -1;
  for (vexa *member = archive->first_member; member != nullptr; member = member->next_member, ++index) {
    long offset = next - text;
    bool shared = false;
    if (archive->is_thin_archive) {
      // Entries of a member of the flattened archive before it share its offset.
      shared = index != 0 && thin_sources[index] == thin_sources[index - 1];
      if (shared) {
        offset = previous_offset;
      } else {
        const std::string &stored = thin_paths[index];
        memcpy(next, stored.data(), stored.size());
        next += stored.size();
      }
    } else {
      const char *name = member->filename != nullptr ? member->filename : "";
      if (!(archive->flags & VEXA_ARCHIVE_KEEP_PATHS)) name = path_basename(name);
      size_t name_length = strlen(name);
      if ((archive->flags & VEXA_CLASSIC_FORMAT) && name_length > limit) name_length = limit;
      if (!needs_long_name(archive, name, name_length)) continue;
      memcpy(next, name, name_length);
      next += name_length;
    }
    if (!shared) {
      if (trailing_slash) *next++ = '/';
      *next++ = '\n';
    }
    previous_offset = offset;
    char *field = member->member_data->raw_header + VEXA_AR_NAME;
    memset(field, ' ', VEXA_AR_NAME_WIDTH);
    // The field becomes the pad character and the offset into the table. With "/" as pad and
    // trailing slashes, a first name of 22 characters takes 24 bytes, so the first two headers
    // read /0 and /24.
    field[0] = pad;
    // For a member inside a nested archive the field also holds the position of its header there:
    // with a 60-byte header, offset 24 and an origin of 68 give /24:8. A member that is a whole
    // file has origin 0 and takes the other branch.
    if (archive->is_thin_archive && member->origin > 0) {
      char scratch[40];
      int used = snprintf(scratch, sizeof scratch, "%ld:", offset);
      size_t room = limit - 1;
      size_t first = (size_t)used > room ? room : (size_t)used;
      memcpy(field + 1, scratch, first);
      vexa_ar_field_pad(field + 1 + first, room - first, "%-ld",
                        (long)(member->origin - VEXA_MEMBER_HEADER_SIZE));
    } else {
      vexa_ar_field_pad(field + 1, limit - 1, "%-ld", offset);
    }
  }
  *table = text;
  *length = (vexa_size_type)(next - text);
  return true;
}

bool _vexa_generic_build_long_name_table(vexa *archive, char **table, vexa_size_type *length,
                                         const char **name) {
  *name = "//";
  return _vexa_build_long_name_table(archive, true, table, length);
}

bool _vexa_build_long_name_table_arfilenames(vexa *archive, char **table,
                                             vexa_size_type *length, const char **name) {
  *name = "ARFILENAMES/";
  return _vexa_build_long_name_table(archive, false, table, length);
}

// ---- BSD 4.4 names ----

namespace {
constexpr const char bsd44_name_marker[] = "#1/";
size_t round_up_4(size_t value) { return (value + 3) & ~(size_t)3; }
}  // namespace

// No table is made for BSD 4.4 names: a long name is written right after its own header. This step
// sets the marker, the rounded length and extra_size, and _vexa_write_bsd44_member_header later
// writes the name itself.
bool _vexa_build_bsd44_long_names(vexa *archive, char **table, vexa_size_type *length,
                                  const char **name) {
  *table = nullptr;
  *length = 0;
  *name = "";
  size_t limit = name_length_limit(archive);
  for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
    const char *base = path_basename(member->filename != nullptr ? member->filename : "");
    size_t base_length = strlen(base);
    // A name with a space also goes this way, since a blank in the field would look like padding.
    if (base_length <= limit && strchr(base, ' ') == nullptr) continue;
    vexa_member_data *md = member->member_data;
    size_t rounded = round_up_4(base_length);
    char *field = md->raw_header + VEXA_AR_NAME;
    memset(field, ' ', VEXA_AR_NAME_WIDTH);
    memcpy(field, bsd44_name_marker, sizeof bsd44_name_marker - 1);
    // A name of 17 characters is rounded to 20, and the field reads #1/20.
    vexa_ar_field_pad(field + 3, VEXA_AR_NAME_WIDTH - 3, "%-ld", (long)rounded);
    md->extra_size = rounded;
  }
  return true;
}

bool _vexa_write_bsd44_member_header(vexa *archive, vexa *member) {
  vexa_member_data *md = member->member_data;
  const char *field = md->raw_header + VEXA_AR_NAME;
  if (strncmp(field, bsd44_name_marker, 3) != 0) return _vexa_generic_write_member_header(archive, member);
  const char *base = path_basename(member->filename);
  size_t base_length = strlen(base);
  size_t rounded = round_up_4(base_length);
  // The name is measured again here; a change of filename since the table step would break the
  // positions in the map.
  VEXA_ASSERT(rounded == md->extra_size);
  char header[VEXA_MEMBER_HEADER_SIZE];
  // The size written counts the name, so a copy is changed and raw_header keeps the size of the
  // data.
  memcpy(header, md->raw_header, sizeof header);
  if (!vexa_ar_size_field(header + VEXA_AR_SIZE, md->data_size + rounded)) return false;
  std::vector<char> name(rounded, '\0');
  memcpy(name.data(), base, base_length);
  return write_exact(archive, header, sizeof header) && write_exact(archive, name.data(), rounded);
}

// ---- headers ----

bool _vexa_generic_write_member_header(vexa *archive, vexa *member) {
  return write_exact(archive, member->member_data->raw_header, VEXA_MEMBER_HEADER_SIZE);
}

bool vexa_set_first_member(vexa *archive, vexa *member) {
  archive->first_member = member;
  return true;
}

// ---- symbol maps ----

bool _vexa_write_sysv_symbol_map(vexa *archive, unsigned long_name_length,
                                 vexa_map_writer_entry *entries, unsigned entry_count,
                                 int string_length) {
  uint64_t strings = (uint64_t)string_length;
  // A count, one position per entry, the names and a pad byte to an even size: 3 entries with 25
  // bytes of names take 4 + 12 + 25 + 1 = 42.
  uint64_t map_size = strings + 4 * (uint64_t)entry_count + 4 + (strings & 1);
  // The first member follows the magic, the map's header, the map and the long-name table, whose
  // length arrives with its header and padding included. With 8 and 60 bytes for the first two and
  // no table, a map of 42 puts it at 110.
  uint64_t first = map_size + long_name_length + VEXA_MEMBER_HEADER_SIZE + VEXA_ARCHIVE_MAGIC_SIZE;
  std::vector<uint64_t> positions = member_positions(archive, entries, entry_count, first, false);
  // Nothing of the map has been written yet, so the whole job can still pass to the 64-bit writer,
  // which works out the positions anew for its larger map.
  if (!fits_32_bits(positions))
    return _vexa_write_64bit_symbol_map(archive, long_name_length, entries, entry_count, string_length);

  char header[VEXA_MEMBER_HEADER_SIZE];
  long date = (archive->flags & VEXA_REPRODUCIBLE_OUTPUT) ? 0 : (long)time(nullptr);
  map_header(header, "/", date, map_size);
  std::vector<char> body(4 + 4 * (size_t)entry_count);
  // The numbers of this map are big-endian whatever the target's byte order.
  vexa_store_be32(entry_count, body.data());
  for (unsigned i = 0; i < entry_count; ++i) vexa_store_be32(positions[i], body.data() + 4 + 4 * i);
  append_names(body, entries, entry_count);
  if (strings & 1) body.push_back('\0');
  return write_map(archive, header, body);
}

bool _vexa_write_64bit_symbol_map(vexa *archive, unsigned long_name_length,
                                  vexa_map_writer_entry *entries, unsigned entry_count,
                                  int string_length) {
  // The SysV layout with 8-byte words, rounded up to a multiple of 8: for 3 entries and 25 bytes
  // of names, 8 + 24 + 25 = 57 becomes 64.
  uint64_t map_size = ((uint64_t)string_length + 8 * (uint64_t)entry_count + 8 + 7) & ~(uint64_t)7;
  uint64_t first = map_size + long_name_length + VEXA_MEMBER_HEADER_SIZE + VEXA_ARCHIVE_MAGIC_SIZE;
  std::vector<uint64_t> positions = member_positions(archive, entries, entry_count, first, false);

  char header[VEXA_MEMBER_HEADER_SIZE];
  long date = (archive->flags & VEXA_REPRODUCIBLE_OUTPUT) ? 0 : (long)vexa_timestamp_now(0);
  map_header(header, "/SYM64/", date, 0);
  if (!vexa_ar_size_field(header + VEXA_AR_SIZE, map_size)) return false;
  std::vector<char> body(8 + 8 * (size_t)entry_count);
  vexa_store_be64(entry_count, body.data());
  for (unsigned i = 0; i < entry_count; ++i) vexa_store_be64(positions[i], body.data() + 8 + 8 * i);
  append_names(body, entries, entry_count);
  body.resize(map_size, '\0');
  return write_map(archive, header, body);
}

bool _vexa_write_bsd_symbol_map(vexa *archive, unsigned long_name_length,
                                vexa_map_writer_entry *entries, unsigned entry_count,
                                int string_length) {
  uint64_t strings = round_up_even((uint64_t)string_length);
  // Two length words and 8 bytes per entry: 3 entries and 25 bytes of names, rounded to 26, take
  // 24 + 26 + 8 = 58.
  uint64_t map_size = 8 * (uint64_t)entry_count + strings + 8;
  uint64_t first = map_size + long_name_length + VEXA_MEMBER_HEADER_SIZE + VEXA_ARCHIVE_MAGIC_SIZE;
  std::vector<uint64_t> positions = member_positions(archive, entries, entry_count, first, true);
  if (!fits_32_bits(positions))
    return _vexa_write_64bit_symbol_map(archive, long_name_length, entries, entry_count, string_length);

  vexa_archive_data *ad = vexa_archive_of(archive);
  int64_t timestamp = 0;
  long owner = 0, group = 0;
  if (!(archive->flags & VEXA_REPRODUCIBLE_OUTPUT)) {
    owner = (long)getuid();
    group = (long)getgid();
    struct stat status;
    if (archive->filename != nullptr && stat(archive->filename, &status) == 0)
      timestamp = vexa_timestamp_now(status.st_mtime) + bsd_map_time_slack;
  }
  // Kept for _vexa_update_bsd_map_timestamp, which compares the date with the file's once the
  // members are written and rewrites the field in place.
  ad->map_timestamp = timestamp;
  ad->map_date_position = bsd_map_date_position;

  char header[VEXA_MEMBER_HEADER_SIZE];
  start_header(header);
  memcpy(header, "__.SYMDEF", 9);
  vexa_ar_field_pad(header + VEXA_AR_DATE, VEXA_AR_DATE_WIDTH, "%ld", (long)timestamp);
  vexa_ar_field_pad(header + VEXA_AR_UID, VEXA_AR_UID_WIDTH, "%ld", owner);
  vexa_ar_field_pad(header + VEXA_AR_GID, VEXA_AR_GID_WIDTH, "%ld", group);
  vexa_ar_field_pad(header + VEXA_AR_SIZE, VEXA_AR_SIZE_WIDTH, "%-10lu", (long)map_size);

  void (*put32)(uint64_t, void *) = archive->target->header_put32;
  std::vector<char> body(4 + 8 * (size_t)entry_count);
  // The first word is the length of the entry table in bytes, not the number of entries: 24 for 3
  // entries.
  put32(8 * (uint64_t)entry_count, body.data());
  for (unsigned i = 0; i < entry_count; ++i) {
    put32(entries[i].name_offset, body.data() + 4 + 8 * i);
    put32(positions[i], body.data() + 8 + 8 * i);
  }
  char length_field[4];
  put32(strings, length_field);
  body.insert(body.end(), length_field, length_field + 4);
  append_names(body, entries, entry_count);
  if ((uint64_t)string_length & 1) body.push_back('\0');
  return write_map(archive, header, body);
}

// Returns true when no further pass is wanted, which includes failures, as these are just printed.
// False means the date was rewritten; writing touches the file again, so the caller must compare
// once more.
bool _vexa_update_bsd_map_timestamp(vexa *archive) {
  if (archive->flags & VEXA_REPRODUCIBLE_OUTPUT) return true;
  vexa_archive_data *ad = vexa_archive_of(archive);
  // Buffered bytes written later would move the file's time past the one read here.
  vexa_file_flush(archive);
  struct stat status;
  if (vexa_stat(archive, &status) < 0) {
    vexa_print_error("Reading archive file mod timestamp");
    return true;
  }
  if ((int64_t)status.st_mtime <= ad->map_timestamp) return true;
  // A date already taken from vexa_timestamp_now is kept when SOURCE_DATE_EPOCH is set; following
  // the file's clock would make the output depend on when it was built.
  if (getenv("SOURCE_DATE_EPOCH") != nullptr &&
      ad->map_timestamp == vexa_timestamp_now(0) + bsd_map_time_slack)
    return true;
  // A file time of 1000 gives a map date of 1060, so the next comparison still passes if the
  // rewrite moves the file's time by up to a minute.
  ad->map_timestamp = (int64_t)status.st_mtime + bsd_map_time_slack;
  char field[VEXA_AR_DATE_WIDTH];
  vexa_ar_field_pad(field, sizeof field, "%ld", (long)ad->map_timestamp);
  if (vexa_file_seek(archive, ad->map_date_position, SEEK_SET) != 0 ||
      !write_exact(archive, field, sizeof field)) {
    vexa_print_error("Writing updated armap timestamp");
    return true;
  }
  return false;
}

bool _vexa_build_symbol_map(vexa *archive, unsigned long_name_length) {
  // The map needs the space of the long-name table as written: 25 bytes of names and a 60-byte
  // header make 85, rounded to 86. Without a table there is no header either.
  uint64_t names_length = long_name_length != 0 ? long_name_length + VEXA_MEMBER_HEADER_SIZE : 0;
  names_length = round_up_even(names_length);

  // An old BSD map at the head of the chain is replaced by the new map.
  while (archive->first_member != nullptr && archive->first_member->filename != nullptr &&
         strcmp(archive->first_member->filename, "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;

  // Marks a place in the pool: the names copied below come after it and are released together at
  // the end, while the long-name table, allocated earlier, stays.
  void *mark = vexa_pool_alloc(archive, 1);
  if (mark == nullptr) return false;
  std::vector<vexa_map_writer_entry> entries;
  entries.reserve(1024);
  std::vector<asymbol *> symbols;
  uint64_t string_offset = 0;
  bool ok = true;
  for (vexa *member = archive->first_member; ok && member != nullptr; member = member->next_member) {
    // A member that is no object adds nothing to the map; the error of the failed test is cleared
    // so that it does not count as a failure of the write.
    if (!vexa_confirm_file_kind(member, vexa_format_object)) {
      vexa_clear_error();
      continue;
    }
    if (!(member->flags & HAS_SYMS)) continue;
    if (member->lto_type == lto_slim_ir_object) report_lto_member(member);
    long bound = member->target->symtab_bound(member);
    if (bound < 0) {
      ok = false;
      break;
    }
    if (bound != 0) {
      size_t slots = (size_t)bound / sizeof(asymbol *) + 1;
      if (symbols.size() < slots) symbols.resize(slots);
      long count = member->target->read_symtab(member, symbols.data());
      if (count < 0) {
        ok = false;
        break;
      }
      for (long i = 0; i < count; ++i) {
        asymbol *symbol = symbols[(size_t)i];
        // The map lists what a member defines for others: visible symbols and commons, but not
        // undefined ones, even when weak.
        bool wanted = (symbol->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_INDIRECT |
                                        VEXA_SYM_GNU_UNIQUE)) != 0 ||
                      vexa_is_com_section(symbol->section);
        if (!wanted || vexa_is_und_section(symbol->section)) continue;
        size_t name_length = strlen(symbol->name);
        // Copied because free_cached_info, called once the member is done, may release the symbol
        // names.
        char *name = static_cast<char *>(vexa_pool_alloc(archive, name_length + 1));
        if (name == nullptr) {
          ok = false;
          break;
        }
        memcpy(name, symbol->name, name_length + 1);
        if (names_lto_marker(name)) report_lto_member(member);
        // The cast may cut the offset here; a total above INT32_MAX is refused before the entries
        // are used.
        entries.push_back({name, member, (uint32_t)string_offset});
        string_offset += name_length + 1;
      }
    }
    if (ok && !member->target->free_cached_info(member)) ok = false;
  }
  if (ok && string_offset > INT32_MAX) {
    vexa_set_error(vexa_err_file_oversized);
    ok = false;
  }
  if (ok)
    ok = archive->target->write_symbol_map(archive, (unsigned)names_length, entries.data(),
                                           (unsigned)entries.size(), (int)string_offset);
  vexa_pool_release_to(archive, mark);
  return ok;
}

// ---- the archive ----

bool _vexa_write_archive(vexa *archive) {
  // What decides positions is worked out before output starts: headers first, then the long-name
  // table, which writes into those headers and whose length the map needs. The file then gets
  // magic, map, long-name table and members, in that order.
  bool make_map = archive->has_armap;
  bool has_objects = false;
  for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
    if (vexa_writable(member)) {
      vexa_set_error(vexa_err_unsupported_operation);
      return member_failed(member);
    }
    if (member->member_data == nullptr) {
      if (!build_member_header(archive, member)) return member_failed(member);
    } else if (!drop_bsd44_name_size(member->member_data)) {
      return member_failed(member);
    }
    if (make_map && !has_objects) {
      has_objects = vexa_confirm_file_kind(member, vexa_format_object);
      if (!has_objects) vexa_clear_error();
    }
  }

  char *table = nullptr;
  vexa_size_type table_length = 0;
  const char *table_name = nullptr;
  if (!archive->target->build_long_name_table(archive, &table, &table_length, &table_name)) return false;

  if (vexa_file_seek(archive, 0, SEEK_SET) != 0) return false;
  const char *magic = archive->is_thin_archive ? VEXA_THIN_ARCHIVE_MAGIC : VEXA_ARCHIVE_MAGIC;
  if (!write_exact(archive, magic, VEXA_ARCHIVE_MAGIC_SIZE)) return false;

  if (make_map && has_objects && !_vexa_build_symbol_map(archive, (unsigned)table_length)) return false;

  if (table_length != 0) {
    char header[VEXA_MEMBER_HEADER_SIZE];
    start_header(header);
    memcpy(header, table_name, strlen(table_name));
    // The size here counts the pad byte, unlike a member's: a table of 25 bytes is recorded as 26
    // and followed by a newline.
    if (!vexa_ar_size_field(header + VEXA_AR_SIZE, round_up_even(table_length))) return false;
    if (!write_exact(archive, header, sizeof header) || !write_exact(archive, table, table_length))
      return false;
    if ((table_length & 1) && !write_exact(archive, "\n", 1)) return false;
  }

  char *buffer = static_cast<char *>(malloc(member_copy_buffer_size));
  if (buffer == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
    if (!archive->target->write_member_header(archive, member)) {
      free(buffer);
      // A header fails in its write, or in a size field the member cannot fill.
      return vexa_current_error() == vexa_err_syscall_failed ? false : member_failed(member);
    }
    // A thin archive holds headers alone; the data stay in the files it names.
    if (archive->is_thin_archive) continue;
    if (!copy_member_bytes(archive, member, buffer)) {
      free(buffer);
      return false;
    }
  }
  free(buffer);

  if (make_map && has_objects) {
    // A false result means the date was just rewritten and must be compared again. After five
    // tries the archive is still accepted, with a warning printed for each.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (archive->target->update_map_timestamp(archive)) break;
      _vexa_emit_error_message("warning: writing archive was slow: rewriting timestamp");
    }
  }
  return true;
}
