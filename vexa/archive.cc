// Recognising archives, reading their symbol maps and long-name tables,
// and decoding member headers.
#include "vexa/archive.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// An I/O failure keeps its own code; everything else becomes `code`.
void set_error_unless_syscall(vexa_error_type code) {
  if (vexa_current_error() != vexa_err_syscall_failed) vexa_set_error(code);
}

// A short read counts as failure just like an I/O error, so callers that need a particular error
// code set it themselves afterwards.
bool read_exact(vexa *abfd, void *buffer, vexa_size_type count) {
  return vexa_file_read(buffer, count, abfd) == (file_ptr)count;
}

// Member headers start at even offsets: a map that ends at 131 is followed by a header at 132,
// while an end at 132 stays as it is.
uint64_t round_up_even(uint64_t value) { return value + (value & 1); }

// Decimal like "%lu": leading blanks, digits, anything after them ignored.
// A sign, no digits or overflow all fail, so that a size can never wrap.
bool parse_size_field(const char *field, size_t width, uint64_t *value) {
  size_t i = 0;
  while (i < width && isspace((unsigned char)field[i])) ++i;
  // One plus sign after the blanks is skipped; a minus sign fails the digit test that follows.
  if (i < width && field[i] == '+') ++i;
  if (i == width || !isdigit((unsigned char)field[i])) return false;
  uint64_t result = 0;
  for (; i < width && isdigit((unsigned char)field[i]); ++i) {
    unsigned digit = (unsigned)(field[i] - '0');
    // Tested before multiplying, so the product and sum cannot wrap. With 1844674407370955161
    // collected so far, a next digit of 5 gives exactly UINT64_MAX and passes, while a 6 is
    // rejected.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// The name field as a C string; numbers parsed from it cannot run on
// into the date field.
void copy_name_field(const char *header, char out[VEXA_AR_NAME_WIDTH + 1]) {
  memcpy(out, header + VEXA_AR_NAME, VEXA_AR_NAME_WIDTH);
  out[VEXA_AR_NAME_WIDTH] = '\0';
}

size_t name_search_width(const vexa *abfd) {
  // The result bounds the memchr calls on the name field, so a target's limit above 16 is cut to
  // the field width. Without a target the limit is 15.
  size_t width = abfd->target != nullptr ? abfd->target->ar_max_namelen : 15;
  return width > VEXA_AR_NAME_WIDTH ? VEXA_AR_NAME_WIDTH : width;
}

// Undoes what a recognised candidate may have opened.
void archive_check_cleanup(vexa *abfd) { _vexa_archive_close_nested_and_cached(abfd); }

}  // namespace

// ---- member headers ----

vexa_member_data *_vexa_read_member_header_named(vexa *abfd, const char *magic) {
  char header[VEXA_MEMBER_HEADER_SIZE];
  if (!read_exact(abfd, header, sizeof header)) {
    // Running out of bytes here is how a walk over the members ends, so it gets a code distinct
    // from that of a damaged header.
    set_error_unless_syscall(vexa_err_members_exhausted);
    return nullptr;
  }
  const char *fmag = header + VEXA_AR_FMAG;
  bool magic_ok = fmag[0] == VEXA_MEMBER_HEADER_MAGIC[0] && fmag[1] == VEXA_MEMBER_HEADER_MAGIC[1];
  if (!magic_ok && magic != nullptr) magic_ok = strncmp(fmag, magic, 2) == 0;
  uint64_t parsed_size = 0;
  if (!magic_ok || !parse_size_field(header + VEXA_AR_SIZE, VEXA_AR_SIZE_WIDTH, &parsed_size)) {
    vexa_set_error(vexa_err_archive_damaged);
    return nullptr;
  }

  // The header field has no terminator of its own, and strtol below needs one to stop at.
  char field[VEXA_AR_NAME_WIDTH + 1];
  copy_name_field(header, field);
  size_t search = name_search_width(abfd);
  const vexa_archive_data *ad = vexa_archive_of(abfd);
  bool has_table = ad != nullptr && ad->long_names != nullptr;

  const char *table_name = nullptr;
  size_t own_name_length = 0;  // bytes of the name kept in the block
  bool bsd_name = false;
  uint64_t extra_size = 0;
  file_ptr nested_position = 0;

  // A reference into the long-name table, such as "/123" for offset 123. The form with a leading
  // blank counts only if the field holds no slash, and without a loaded table both forms fall
  // through to the plain-name branch.
  if ((field[0] == '/' || (field[0] == ' ' && memchr(field, '/', search) == nullptr)) && has_table) {
    char *end = nullptr;
    errno = 0;
    long offset = strtol(field + 1, &end, 10);
    // The offset must lie strictly inside the table. The table has a NUL just past its last byte,
    // so a name starting at any accepted offset is terminated.
    if (errno != 0 || offset < 0 || (uint64_t)offset >= ad->long_names_size) {
      vexa_set_error(vexa_err_archive_damaged);
      return nullptr;
    }
    // In a thin archive "/15:4096" means the name at table offset 15 and nested position 4096;
    // without the colon the nested position stays 0.
    if (abfd->is_thin_archive && *end == ':') {
      errno = 0;
      long nested = strtol(end + 1, nullptr, 10);
      if (errno != 0 || nested < 0) {
        vexa_set_error(vexa_err_archive_damaged);
        return nullptr;
      }
      nested_position = nested;
    }
    table_name = ad->long_names + offset;
  } else if (field[0] == '#' && field[1] == '1' && field[2] == '/' && isdigit((unsigned char)field[3])) {
    errno = 0;
    long length = strtol(field + 3, nullptr, 10);
    // The name is counted in the member's size, so a length above that size would make the
    // subtraction for data_size wrap. The file-size test stops a false length before it is used
    // for an allocation.
    if (errno != 0 || length < 0 || (uint64_t)length > parsed_size ||
        !vexa_table_fits_file(abfd, (uint64_t)length)) {
      vexa_set_error(vexa_err_archive_damaged);
      return nullptr;
    }
    bsd_name = true;
    own_name_length = (size_t)length;
    extra_size = (uint64_t)length;
  } else {
    // The order of the searches matters: a slash is looked for before a blank, so "my file.o/"
    // keeps its blank, and a blank ends the name only if there is no slash. With no terminator the
    // whole search width is the name.
    const char *end = static_cast<const char *>(memchr(field, '\0', search));
    if (end == nullptr) end = static_cast<const char *>(memchr(field, '/', search));
    if (end == nullptr) end = static_cast<const char *>(memchr(field, ' ', search));
    own_name_length = end != nullptr ? (size_t)(end - field) : search;
  }

  bool keeps_name = table_name == nullptr;
  // Record, raw header and any name of its own share one heap block, so a single free() releases
  // them all. A name from the long-name table is not copied; it points into the archive's table
  // and must not outlive it.
  size_t block_size = sizeof(vexa_member_data) + VEXA_MEMBER_HEADER_SIZE +
                      (keeps_name ? own_name_length + 1 : 0);
  vexa_member_data *md = static_cast<vexa_member_data *>(vexa_heap_alloc(block_size));
  if (md == nullptr) return nullptr;
  char *raw = reinterpret_cast<char *>(md + 1);
  memcpy(raw, header, VEXA_MEMBER_HEADER_SIZE);
  md->raw_header = raw;
  // For "#1/20" with a size field of 120, data_size is 100 and extra_size is 20. For the other
  // name forms extra_size is 0.
  md->data_size = parsed_size - extra_size;
  md->extra_size = extra_size;
  md->nested_position = nested_position;
  md->cache = nullptr;
  md->key = 0;
  if (keeps_name) {
    char *name = raw + VEXA_MEMBER_HEADER_SIZE;
    if (bsd_name) {
      // A BSD name follows the header in the file, so reading it also leaves the stream at the
      // first byte of the member's data.
      if (!read_exact(abfd, name, own_name_length)) {
        free(md);
        set_error_unless_syscall(vexa_err_members_exhausted);
        return nullptr;
      }
    } else {
      memcpy(name, field, own_name_length);
    }
    name[own_name_length] = '\0';
    md->name = name;
  } else {
    md->name = table_name;
  }
  return md;
}

vexa_member_data *_vexa_generic_read_member_header(vexa *abfd) {
  return _vexa_read_member_header_named(abfd, nullptr);
}

// ---- bounded reads ----

void *_vexa_read_into_new_buffer(vexa *abfd, size_t alloc_size, size_t read_size) {
  // Checked before allocating, so that a damaged size field fails here and does not cause a huge
  // allocation.
  if (!vexa_table_fits_file(abfd, read_size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  void *buffer = vexa_heap_alloc(alloc_size > read_size ? alloc_size : read_size);
  if (buffer == nullptr) return nullptr;
  if (!read_exact(abfd, buffer, read_size)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

void *_vexa_pool_read_within_file(vexa *abfd, size_t alloc_size, size_t read_size) {
  return _vexa_pool_read(abfd, alloc_size, read_size);
}

// ---- symbol maps ----

namespace {

void reset_map(vexa_archive_data *ad) {
  ad->symbol_map = nullptr;
  ad->symbol_count = 0;
}

// Names follow one another; a map whose text runs out gives the
// remaining entries the empty name at the end of the text.
void assign_names(vexa_symbol_map_entry *entries, uint64_t count, char *text, size_t text_size) {
  // The caller must have stored a NUL at text[text_size]; without it strlen could run past the
  // block. With three entries and the text "a", NUL, "b", the names are "a", "b" and the empty
  // string, because the cursor stops at end.
  char *end = text + text_size;  // holds the terminating NUL
  char *cursor = text;
  for (uint64_t i = 0; i < count; ++i) {
    entries[i].name = cursor;
    cursor += strlen(cursor);
    if (cursor != end) ++cursor;
  }
}

// Reads the header of the map member; its data size, or false.
bool map_member_size(vexa *abfd, uint64_t *size) {
  // Going through the target's reader leaves the stream after the header and after any BSD name,
  // with that name already taken off the size. The callers can therefore read the map's contents
  // at once.
  vexa_member_data *md = abfd->target->read_member_header(abfd);
  if (md == nullptr) return false;
  *size = md->data_size;
  free(md);
  return true;
}

bool current_position(vexa *abfd, uint64_t *position) {
  file_ptr where = vexa_file_tell(abfd);
  if (where < 0) return false;
  *position = (uint64_t)where;
  return true;
}

}  // namespace

bool _vexa_read_bsd_symbol_map(vexa *abfd) {
  vexa_archive_data *ad = vexa_archive_of(abfd);
  uint64_t size;
  if (!map_member_size(abfd, &size)) return false;
  // The smallest map is two 32-bit words: the byte length of the entry array and that of the
  // strings. This also keeps size - 8 below from wrapping.
  if (size < 8) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  if (!vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  if (size >= SIZE_MAX) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  // One byte more than the map so that an unterminated last name ends.
  vexa_byte *raw = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, (size_t)size + 1));
  if (raw == nullptr) return false;
  // Undoes a partial load; the error code must be set before the call, since this does not set
  // one.
  auto fail = [&]() {
    reset_map(ad);
    vexa_pool_release_to(abfd, raw);
    return false;
  };
  if (!read_exact(abfd, raw, size)) return fail();
  raw[size] = 0;

  byte_reader map(raw, (size_t)size, abfd->target->header_byteorder);
  uint64_t array_bytes = map.u32();
  // Each entry is two 32-bit words, hence the multiple of 8. The length is read in the target's
  // header byte order: a true 16 read the other way round becomes 0x10000000, which is too large
  // for a small map and is reported as a format mismatch, not as damage.
  if (array_bytes > size - 8 || array_bytes % 8 != 0) {
    vexa_set_error(vexa_err_format_mismatch);
    return fail();
  }
  uint64_t count = array_bytes / 8;
  if (count > SIZE_MAX / sizeof(vexa_symbol_map_entry)) {
    vexa_set_error(vexa_err_out_of_memory);
    return fail();
  }
  vexa_symbol_map_entry *entries = static_cast<vexa_symbol_map_entry *>(
      vexa_pool_alloc(abfd, (size_t)count * sizeof(vexa_symbol_map_entry)));
  if (entries == nullptr) return fail();
  // The string area is sized from the member, not from its stored length word, which is skipped.
  // With size 40 and array_bytes 16 there are 2 entries, and 16 bytes of strings start at raw +
  // 24.
  uint64_t string_size = size - 8 - array_bytes;
  char *strings = reinterpret_cast<char *>(raw + 8 + array_bytes);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t name_offset = map.u32();
    // Together with the NUL stored at raw[size], this bound guarantees that each name ends inside
    // the buffer.
    if (name_offset >= string_size) {
      vexa_set_error(vexa_err_archive_damaged);
      return fail();
    }
    entries[i].name = strings + name_offset;
    entries[i].file_position = map.u32();
  }
  uint64_t position;
  if (!current_position(abfd, &position)) return fail();
  // The archive data is filled in only once everything has been read, so a failed load leaves no
  // pointer to released memory.
  ad->symbol_map = entries;
  ad->symbol_count = count;
  ad->first_member_position = (file_ptr)round_up_even(position);
  abfd->has_armap = 1;
  return true;
}

bool _vexa_read_sysv_symbol_map(vexa *abfd) {
  vexa_archive_data *ad = vexa_archive_of(abfd);
  uint64_t size;
  if (!map_member_size(abfd, &size)) return false;
  // Noted here but acted on after the count is read, so a failed read of the count word returns
  // first with its own error.
  bool fits = vexa_table_fits_file(abfd, size);
  vexa_byte count_bytes[4];
  if (!read_exact(abfd, count_bytes, sizeof count_bytes)) return false;
  uint64_t count = vexa_load_be32(count_bytes);
  if (count > ((uint64_t)1 << 60) - 1) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  // The tests run left to right: size < 4 has to come before size - 4, which would otherwise wrap.
  // A size of 30 with 3 symbols passes and leaves 14 bytes of names.
  if (!fits || size < 4 || size - 4 < 4 * count) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  uint64_t text_size = size - 4 - 4 * count;
  uint64_t entry_bytes = count * sizeof(vexa_symbol_map_entry);
  // Keeps entry_bytes + text_size + 1 within size_t for the allocation below.
  if (text_size >= SIZE_MAX - entry_bytes) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  // The big-endian positions are needed only until they are converted, so they live on the heap
  // and each later exit must free them. Entries and names share one pool block that stays with the
  // archive.
  vexa_byte *positions =
      static_cast<vexa_byte *>(_vexa_read_into_new_buffer(abfd, (size_t)(4 * count), (size_t)(4 * count)));
  if (positions == nullptr) return false;
  void *block = vexa_pool_alloc(abfd, (size_t)(entry_bytes + text_size + 1));
  if (block == nullptr) {
    free(positions);
    return false;
  }
  vexa_symbol_map_entry *entries = static_cast<vexa_symbol_map_entry *>(block);
  char *text = static_cast<char *>(block) + entry_bytes;
  uint64_t position;
  // The file holds the positions first and the names after them, so these reads must stay in this
  // order. The position taken afterwards is the end of the map.
  if (!read_exact(abfd, text, text_size) || !current_position(abfd, &position)) {
    set_error_unless_syscall(vexa_err_archive_damaged);
    free(positions);
    vexa_pool_release_to(abfd, block);
    return false;
  }
  text[text_size] = '\0';
  for (uint64_t i = 0; i < count; ++i) entries[i].file_position = vexa_load_be32(positions + 4 * i);
  assign_names(entries, count, text, (size_t)text_size);
  free(positions);

  ad->symbol_map = entries;
  ad->symbol_count = count;
  ad->first_member_position = (file_ptr)round_up_even(position);
  abfd->has_armap = 1;
  // The map is already recorded, so failing to look for a second one is not an error.
  if (vexa_file_seek(abfd, ad->first_member_position, SEEK_SET) != 0) return true;

  // Some PE tools write a second SysV map right after the first.
  vexa_member_data *next = abfd->target->read_member_header(abfd);
  if (next != nullptr) {
    // Slash then blank matches a second "/" map but neither "//" nor "/SYM64/". With 101 bytes of
    // data the first member moves on by 162: 60 for the header plus 101, rounded up to even.
    if (next->raw_header[0] == '/' && next->raw_header[1] == ' ')
      ad->first_member_position += (file_ptr)round_up_even(VEXA_MEMBER_HEADER_SIZE + next->data_size);
    free(next);
  }
  return true;
}

bool _vexa_read_64bit_symbol_map(vexa *abfd) {
  vexa_archive_data *ad = vexa_archive_of(abfd);
  uint64_t size;
  if (!map_member_size(abfd, &size)) return false;
  if (!vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  vexa_byte count_bytes[8];
  if (!read_exact(abfd, count_bytes, sizeof count_bytes)) {
    set_error_unless_syscall(vexa_err_archive_damaged);
    return false;
  }
  uint64_t count = vexa_load_be64(count_bytes);
  // The limit on count is tested first so that 8 * count + 8 cannot wrap. Passing both tests also
  // proves that size is at least 8, which the subtraction below relies on.
  if (count >= ((uint64_t)1 << 60) || 8 * count + 8 > size) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  uint64_t text_size = size - 8 - 8 * count;
  uint64_t entry_bytes = count * sizeof(vexa_symbol_map_entry);
  if (text_size >= SIZE_MAX - entry_bytes) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  // Unlike in the SysV reader these bytes come from the pool, so they must not be passed to
  // free().
  vexa_byte *positions =
      static_cast<vexa_byte *>(_vexa_pool_read_within_file(abfd, (size_t)(8 * count), (size_t)(8 * count)));
  if (positions == nullptr) return false;
  void *block = vexa_pool_alloc(abfd, (size_t)(entry_bytes + text_size + 1));
  if (block == nullptr) {
    vexa_pool_release_to(abfd, positions);
    return false;
  }
  vexa_symbol_map_entry *entries = static_cast<vexa_symbol_map_entry *>(block);
  char *text = static_cast<char *>(block) + entry_bytes;
  uint64_t position;
  if (!read_exact(abfd, text, text_size) || !current_position(abfd, &position)) {
    set_error_unless_syscall(vexa_err_archive_damaged);
    vexa_pool_release_to(abfd, positions);
    return false;
  }
  text[text_size] = '\0';
  for (uint64_t i = 0; i < count; ++i) entries[i].file_position = vexa_load_be64(positions + 8 * i);
  assign_names(entries, count, text, (size_t)text_size);

  ad->symbol_map = entries;
  ad->symbol_count = count;
  ad->first_member_position = (file_ptr)round_up_even(position);
  abfd->has_armap = 1;
  return true;
}

bool vexa_read_archive_symtab(vexa *abfd) {
  // Holds the raw field without a terminator, so names are compared over all 16 bytes. The padding
  // blanks are significant: they keep "/" from matching "//" or "/123".
  char name[VEXA_AR_NAME_WIDTH];
  file_ptr got = vexa_file_read(name, sizeof name, abfd);
  // An archive that is itself a member reports its end as an invalid read.
  if (got == 0 || (got < 0 && vexa_current_error() == vexa_err_unsupported_operation)) return true;
  if (got != (file_ptr)sizeof name) return false;
  // The bytes were only peeked at; the map readers expect the stream at the start of the header.
  if (vexa_file_seek(abfd, -(file_ptr)sizeof name, SEEK_CUR) != 0) return false;

  if (memcmp(name, "__.SYMDEF       ", 16) == 0 || memcmp(name, "__.SYMDEF/      ", 16) == 0)
    return _vexa_read_bsd_symbol_map(abfd);
  if (memcmp(name, "/               ", 16) == 0) return _vexa_read_sysv_symbol_map(abfd);
  if (memcmp(name, "/SYM64/         ", 16) == 0) return _vexa_read_64bit_symbol_map(abfd);
  // A BSD map may keep its name behind the header. Header and name are read together and the
  // stream is moved back, so the reader parses them again. Comparing 9 characters also accepts
  // longer names that begin with "__.SYMDEF".
  if (memcmp(name, "#1/20           ", 16) == 0) {
    char header_and_name[VEXA_MEMBER_HEADER_SIZE + 20];
    if (!read_exact(abfd, header_and_name, sizeof header_and_name)) return false;
    if (vexa_file_seek(abfd, -(file_ptr)sizeof header_and_name, SEEK_CUR) != 0) return false;
    const char *long_name = header_and_name + VEXA_MEMBER_HEADER_SIZE;
    if (memcmp(long_name, "__.SYMDEF", 9) == 0) return _vexa_read_bsd_symbol_map(abfd);
  }
  // No map is a success, and first_member_position keeps the value it had.
  abfd->has_armap = 0;
  return true;
}

// ---- long-name table ----

bool _vexa_generic_read_long_name_table(vexa *abfd) {
  vexa_archive_data *ad = vexa_archive_of(abfd);
  // The map reader may have moved first_member_position past the map, so this has to run after it.
  if (vexa_file_seek(abfd, ad->first_member_position, SEEK_SET) != 0) return false;
  char name[VEXA_AR_NAME_WIDTH];
  // An archive that ends here has no name table, which is not an error.
  if (vexa_file_read(name, sizeof name, abfd) != (file_ptr)sizeof name) return true;
  if (vexa_file_seek(abfd, ad->first_member_position, SEEK_SET) != 0) return false;
  if (memcmp(name, "ARFILENAMES/    ", 16) != 0 && memcmp(name, "//              ", 16) != 0) {
    ad->long_names = nullptr;
    ad->long_names_size = 0;
    return true;
  }

  uint64_t size;
  if (!map_member_size(abfd, &size)) return false;
  if (size >= SIZE_MAX || !vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_archive_damaged);
    return false;
  }
  char *table = static_cast<char *>(vexa_pool_alloc(abfd, (size_t)size + 1));
  if (table == nullptr) return false;
  uint64_t position;
  if (!read_exact(abfd, table, size) || !current_position(abfd, &position)) {
    set_error_unless_syscall(vexa_err_archive_damaged);
    vexa_pool_release_to(abfd, table);
    ad->long_names = nullptr;
    ad->long_names_size = 0;
    return false;
  }
  table[size] = '\0';
  // Names end in "\n" or "/\n"; DOS-style separators become "/".
  for (uint64_t i = 0; i < size; ++i) {
    // No bytes are moved, so the offsets in member headers stay valid. In "foo.o/\n" the slash
    // becomes the NUL and the newline stays; in "foo.o\n" the newline itself is replaced. The test
    // on i protects a table that starts with a newline.
    if (table[i] == '\n') table[i > 0 && table[i - 1] == '/' ? i - 1 : i] = '\0';
    if (table[i] == '\\') table[i] = '/';
  }
  ad->long_names = table;
  ad->long_names_size = size;
  // Moves the start past the name table, so that iteration begins with the first ordinary member.
  ad->first_member_position = (file_ptr)round_up_even(position);
  return true;
}

// ---- recognition ----

bool vexa_archive_new_data(vexa *abfd) {
  // Zeroing matters: a NULL long_names or symbol_map is what marks the table or map as absent.
  void *data = vexa_pool_alloc_zeroed(abfd, sizeof(vexa_archive_data));
  if (data == nullptr) return false;
  abfd->format_data = data;
  return true;
}

vexa_cleanup _vexa_generic_archive_check_format(vexa *abfd) {
  char magic[VEXA_ARCHIVE_MAGIC_SIZE];
  // A file shorter than the magic is simply not an archive, so it is reported as a mismatch unless
  // the read itself failed.
  if (!read_exact(abfd, magic, sizeof magic)) {
    set_error_unless_syscall(vexa_err_format_mismatch);
    return nullptr;
  }
  abfd->is_thin_archive = memcmp(magic, VEXA_THIN_ARCHIVE_MAGIC, sizeof magic) == 0;
  if (!abfd->is_thin_archive && memcmp(magic, VEXA_ARCHIVE_MAGIC, sizeof magic) != 0) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  if (!vexa_archive_new_data(abfd)) return nullptr;
  vexa_archive_data *ad = vexa_archive_of(abfd);
  ad->first_member_position = VEXA_ARCHIVE_MAGIC_SIZE;

  // The map has to be read first, because the name-table reader seeks to the position that the map
  // reader leaves behind.
  if (!abfd->target->read_symbol_map(abfd) || !abfd->target->read_long_name_table(abfd)) {
    set_error_unless_syscall(vexa_err_format_mismatch);
    // The data is about to go back to the pool, so the descriptor must not keep pointing at it.
    abfd->format_data = nullptr;
    vexa_pool_release_to(abfd, ad);
    return nullptr;
  }

  // With a map, make sure the members are of this target, so that
  // recognition can prefer a vector that reads them.
  if (abfd->target_defaulted && abfd->has_armap) {
    // Recognition reads the code after each candidate: one left by an
    // earlier candidate must not count against this one.
    if (vexa_current_error() == vexa_err_member_format_mismatch) vexa_clear_error();
    // Caching is switched off while the first member is opened, because that member is closed
    // again below and must not stay in the archive's cache. The former setting is restored whether
    // or not the open succeeds.
    unsigned saved_no_cache = abfd->no_element_cache;
    abfd->no_element_cache = 1;
    vexa *first = vexa_next_archive_member(abfd, nullptr);
    abfd->no_element_cache = saved_no_cache;
    if (first != nullptr) {
      first->target_defaulted = 0;
      // A first member that is not an object file says nothing about the target, so it does not
      // count as a mismatch.
      bool mismatch = vexa_confirm_file_kind(first, vexa_format_object) && first->target != abfd->target;
      vexa_close_without_writing(first);
      // The archive is still recognised and the clean-up handle still returned; the error code is
      // only a hint that another vector may suit its members better.
      if (mismatch) vexa_set_error(vexa_err_member_format_mismatch);
    }
  }
  return archive_check_cleanup;
}
