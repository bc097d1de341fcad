// Separate debug files: reading debug links and build ids, the search over
// the standard directories, checking candidates, creating debug links and
// extracting the object-only section.
#include "vexa/debuglink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/filenames.h"
#include "support/tempfile.h"
#include "vexa/byte_reader.h"
#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

constexpr flagword DEBUGLINK_FLAGS = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING;

// Table for the reflected CRC-32, built on the first call and then reused. Entry n is the result
// of running byte value n through eight single-bit steps, so the update loop needs one lookup per
// input byte.
const uint32_t *crc_table() {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  return table;
}

// The whole section, when it exists, has contents and at least `minimum` bytes.
vexa_byte *read_small_section(vexa *abfd, const char *name, vexa_size_type minimum,
                              vexa_size_type *size_out) {
  asection *sect = vexa_find_section(abfd, name);
  if (sect == nullptr || (sect->flags & VEXA_SEC_HAS_CONTENTS) == 0) return nullptr;
  vexa_size_type size = _vexa_section_read_limit(abfd, sect);
  // Checked before anything is read, so a caller may access `minimum` bytes without a further
  // test. The size is stored only on success, and the heap block then belongs to the caller.
  if (size < minimum) return nullptr;
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, sect, &contents)) return nullptr;
  *size_out = size;
  return contents;
}

// The getter and the checker of a pair share `data`: this one stores the link's CRC there, and
// check_crc later compares each candidate against it.
char *get_debug_link_name(vexa *abfd, void *data) {
  return _vexa_read_debuglink_section(abfd, data);
}

bool check_crc(const char *path, void *data) {
  return _vexa_debug_file_crc_matches(path, *static_cast<uint32_t *>(data));
}

char *get_alt_link_name(vexa *abfd, void *) {
  vexa_size_type length;
  vexa_byte *id = nullptr;
  char *name = vexa_read_debugaltlink(abfd, &length, &id);
  // The supplementary file is accepted on existence alone, so the id is dropped here. It is still
  // NULL when the read failed, which free accepts.
  free(id);
  return name;
}

bool check_exists(const char *path, void *) { return _vexa_debug_file_exists(path); }

// Here `data` points to a record pointer, which the getter fills and check_build_id reads back.
char *get_build_id_name(vexa *abfd, void *data) {
  return _vexa_build_id_debug_path(abfd, static_cast<const vexa_build_id **>(data));
}

bool check_build_id(const char *path, void *data) {
  return _vexa_build_id_file_matches(path, *static_cast<const vexa_build_id **>(data));
}

// The directory part of `path` up to and including its last "/".
char *directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  // Without a slash the result is an empty string, so a name appended to it is relative to the
  // current directory.
  size_t length = slash != nullptr ? (size_t)(slash - path) + 1 : 0;
  char *dir = static_cast<char *>(malloc(length + 1));
  if (dir == nullptr) return nullptr;
  memcpy(dir, path, length);
  dir[length] = '\0';
  return dir;
}

}  // namespace

uint32_t vexa_crc32_update(uint32_t crc, const vexa_byte *bytes, long length) {
  if (length <= 0) return crc;
  const uint32_t *table = crc_table();
  // Inverting on entry and again on return lets calls be chained: start with 0 and pass each
  // result in with the next block to get the CRC of the joined bytes.
  crc = ~crc;
  for (long i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

char *_vexa_read_debuglink_section(vexa *abfd, void *crc_out) {
  VEXA_ASSERT(abfd != nullptr && crc_out != nullptr);
  if (abfd == nullptr || crc_out == nullptr) return nullptr;
  vexa_size_type size;
  vexa_byte *contents = read_small_section(abfd, ".gnu_debuglink", 8, &size);
  if (contents == nullptr) return nullptr;
  size_t name_length = strnlen(reinterpret_cast<char *>(contents), size);
  // The CRC sits at the first multiple of four after the name's terminator. Lengths 8 to 11 all
  // give 12, which leaves one to four bytes for the NUL and padding.
  vexa_size_type crc_offset = (name_length & ~(size_t)3) + 4;
  // This also rejects a name with no terminator: its length equals `size`, so the offset falls
  // past the end. A returned name is therefore terminated inside the block.
  if (crc_offset + 4 > size) {
    free(contents);
    return nullptr;
  }
  byte_reader crc(contents, (size_t)size, abfd->target->byteorder);
  crc.seek((size_t)crc_offset);
  *static_cast<uint32_t *>(crc_out) = crc.u32();
  // The name starts the section, so the contents block itself is returned and the caller frees it
  // as the string.
  return reinterpret_cast<char *>(contents);
}

char *vexa_read_debuglink(vexa *abfd, uint32_t *crc_out) { return _vexa_read_debuglink_section(abfd, crc_out); }

char *vexa_read_debugaltlink(vexa *abfd, vexa_size_type *build_id_length_out,
                             vexa_byte **build_id_out) {
  vexa_size_type size;
  vexa_byte *contents = read_small_section(abfd, ".gnu_debugaltlink", 8, &size);
  if (contents == nullptr) return nullptr;
  size_t name_length = strnlen(reinterpret_cast<char *>(contents), size);
  // Requires a terminator and at least one id byte after it. With 30 bytes and a 9-character name,
  // the id is the last 20 bytes.
  if (name_length + 1 >= size) {
    free(contents);
    return nullptr;
  }
  vexa_size_type id_length = size - name_length - 1;
  auto *id = static_cast<vexa_byte *>(malloc(id_length ? id_length : 1));
  if (id == nullptr) {
    free(contents);
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  memcpy(id, contents + name_length + 1, id_length);
  *build_id_length_out = id_length;
  *build_id_out = id;
  return reinterpret_cast<char *>(contents);
}

const vexa_build_id *_vexa_read_build_id_note(vexa *abfd) {
  // An id found earlier is returned without reading the section again.
  if (abfd->build_id != nullptr && abfd->build_id->size != 0) return abfd->build_id;
  asection *sect = vexa_find_section(abfd, ".note.gnu.build-id");
  if (sect == nullptr || (sect->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
    vexa_set_error(vexa_err_debug_section_absent);
    return nullptr;
  }
  vexa_size_type size = _vexa_section_read_limit(abfd, sect);
  // Three 4-byte words and the 4-byte owner take 16 bytes, so at least 20 remain after them.
  if (size < 36) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, sect, &contents)) return nullptr;
  byte_reader note(contents, (size_t)size, abfd->target->header_byteorder);
  uint64_t namesz = note.u32();
  uint64_t descsz = note.u32();
  uint64_t type = note.u32();
  std::span<const vexa_byte> owner = note.bytes(4);
  vexa_build_id *result = nullptr;
  // Type 3 is the GNU build-id note, and the four owner bytes compared include the NUL. The
  // descriptor length comes from the file, so it is checked against the bytes left before it sizes
  // an allocation.
  if (descsz != 0 && type == 3 && namesz == 4 && owner.size() == 4 && memcmp(owner.data(), "GNU", 4) == 0 &&
      descsz <= 0x7ffffffe && note.has(descsz)) {
    // The record is copied into the descriptor's pool, so it outlives the heap buffer freed below.
    // Callers must not free it.
    result = static_cast<vexa_build_id *>(
        vexa_pool_alloc(abfd, sizeof(vexa_build_id) + descsz));
    if (result != nullptr) {
      result->size = descsz;
      note.copy_to(result->data, (size_t)descsz);
      abfd->build_id = result;
    }
  }
  free(contents);
  return result;
}

char *_vexa_search_debug_file(vexa *abfd, const char *debug_dir, bool with_dirs,
                        debug_name_getter get_name, debug_file_checker check, void *data) {
  if (abfd->filename == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  // Must run before any check, because the getter also stores in `data` the value that candidates
  // are compared with.
  char *name = get_name(abfd, data);
  if (name == nullptr) return nullptr;
  if (name[0] == '\0') {
    free(name);
    vexa_set_error(vexa_err_debug_section_absent);
    return nullptr;
  }
  char *dir = with_dirs ? directory_of(abfd->filename) : checked_strdup("");
  // The directories under the debug roots are built from the resolved path, so a symbolic link
  // leads to the place of the real file. The first two candidates use the path as given.
  char *real = real_path_copy(abfd->filename);
  char *canon = real != nullptr ? directory_of(real) : checked_strdup("");
  free(real);
  const char *global = debug_dir != nullptr ? debug_dir : ".";
  const char *canon_part = with_dirs ? canon : "/";
  // A separator is added only where neither side supplies one. "/opt/dbg" with canonical directory
  // "/usr/bin/" needs none, while "/opt/dbg" followed directly by a build-id path does.
  bool add_slash = strlen(global) > 1 && global[strlen(global) - 1] != '/' &&
                   !(with_dirs && canon[0] == '/');

  // Listed in order of preference. For "/usr/bin/ls" and "ls.debug" the first three are
  // "/usr/bin/ls.debug", "/usr/bin/.debug/ls.debug" and "/usr/lib/debug/usr/bin/ls.debug".
  char *candidates[5] = {
      checked_asprintf("%s%s", dir, name),
      checked_asprintf("%s.debug/%s", dir, name),
      checked_asprintf("/usr/lib/debug%s%s", canon_part, name),
      checked_asprintf("/usr/lib/debug/usr%s%s", canon_part, name),
      checked_asprintf("%s%s%s%s", global, add_slash ? "/" : "", with_dirs ? canon : "", name),
  };
  char *result = nullptr;
  for (char *&candidate : candidates) {
    // The first match wins and later candidates are not checked. Clearing its slot keeps the free
    // below from releasing the string that is returned; the others are freed as the loop goes on.
    if (result == nullptr && check(candidate, data)) {
      result = candidate;
      candidate = nullptr;
    }
    free(candidate);
  }
  free(name);
  free(dir);
  free(canon);
  return result;
}

char *vexa_find_debuglink_file(vexa *abfd, const char *debug_dir) {
  uint32_t crc = 0;
  return _vexa_search_debug_file(abfd, debug_dir, true, get_debug_link_name, check_crc, &crc);
}

char *vexa_find_supplementary_debug_file(vexa *abfd, const char *debug_dir) {
  return _vexa_search_debug_file(abfd, debug_dir, true, get_alt_link_name, check_exists, nullptr);
}

char *vexa_find_build_id_debug_file(vexa *abfd, const char *debug_dir) {
  const vexa_build_id *record = nullptr;
  // Directories are left out because a build-id path depends on the id, not on where the binary
  // lies.
  return _vexa_search_debug_file(abfd, debug_dir, false, get_build_id_name, check_build_id, &record);
}

bool _vexa_debug_file_crc_matches(const char *path, uint32_t crc) {
  FILE *f = fopen(path, "re");
  if (f == nullptr) return false;
  vexa_byte buffer[8192];
  uint32_t computed = 0;
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, f)) > 0)
    computed = vexa_crc32_update(computed, buffer, (long)count);
  fclose(f);
  return computed == crc;
}

bool _vexa_debug_file_exists(const char *path) {
  FILE *f = fopen(path, "re");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

char *_vexa_build_id_debug_path(vexa *abfd, const vexa_build_id **record_out) {
  if (abfd->filename == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  const vexa_build_id *id = _vexa_read_build_id_note(abfd);
  if (id == nullptr) return nullptr;
  // The fixed text takes 17 characters and each id byte two digits, so a 20-byte id needs 57
  // characters plus the NUL, within the 59 bytes allocated.
  size_t length = 2 * id->size + 18;
  char *path = static_cast<char *>(malloc(length + 1));
  if (path == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  // The first id byte names a subdirectory and the rest the file: bytes ab cd ef give
  // ".build-id/ab/cdef.debug". The note reader never returns an empty id, so data[0] exists.
  char *p = path + sprintf(path, ".build-id/%02x/", id->data[0]);
  for (vexa_size_type i = 1; i < id->size; ++i) p += sprintf(p, "%02x", id->data[i]);
  strcpy(p, ".debug");
  *record_out = id;
  return path;
}

bool _vexa_build_id_file_matches(const char *path, const vexa_build_id *record) {
  vexa *candidate = vexa_open_for_read(path, nullptr);
  if (candidate == nullptr) return false;
  bool match = false;
  if (vexa_recognise_format(candidate, vexa_format_object, nullptr)) {
    const vexa_build_id *id = _vexa_read_build_id_note(candidate);
    // Compared before the close below, since the candidate's id lives in the candidate's own pool.
    match = id != nullptr && record != nullptr && id->size == record->size &&
            memcmp(id->data, record->data, id->size) == 0;
  }
  vexa_close_file(candidate);
  return match;
}

asection *vexa_add_debuglink_section(vexa *abfd, const char *debug_file) {
  if (abfd == nullptr || debug_file == nullptr || vexa_find_section(abfd, ".gnu_debuglink") != nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  asection *sect = vexa_add_section_with_flags(abfd, ".gnu_debuglink", DEBUGLINK_FLAGS);
  if (sect == nullptr) return nullptr;
  sect->alignment_power = 2;
  size_t length = strlen(path_basename(debug_file));
  // Same layout as the reader expects: the padded name plus a 4-byte CRC. "ls.debug" has 8
  // characters, giving 16 bytes. The contents are written later by vexa_fill_debuglink_section,
  // which needs a base name that yields the same size.
  if (!vexa_section_store_size(sect, (length & ~(size_t)3) + 8)) return nullptr;
  return sect;
}

bool vexa_fill_debuglink_section(vexa *abfd, asection *section, const char *debug_file) {
  if (abfd == nullptr || section == nullptr || debug_file == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // The CRC covers the file's bytes as they are now, so the debug file must be finished before
  // this call; a later change makes check_crc reject it.
  FILE *f = fopen(debug_file, "re");
  if (f == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    return false;
  }
  vexa_byte buffer[8192];
  uint32_t crc = 0;
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, f)) > 0) crc = vexa_crc32_update(crc, buffer, (long)count);
  fclose(f);
  const char *name = path_basename(debug_file);
  size_t length = strlen(name);
  size_t crc_offset = (length & ~(size_t)3) + 4;
  // Zeroed memory supplies the name's terminator and the padding, as only the name and the CRC are
  // copied in.
  auto *contents = static_cast<vexa_byte *>(calloc(1, crc_offset + 4));
  if (contents == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  memcpy(contents, name, length);
  // Written in the target's data byte order, the one _vexa_read_debuglink_section uses to read it.
  abfd->target->data_put32(crc, contents + crc_offset);
  bool ok = vexa_section_store_bytes(abfd, section, contents, 0, crc_offset + 4);
  free(contents);
  return ok;
}

// Copies the section into a new temporary file and returns its name, a heap string for the caller
// to free. Failures after the name is created remove the file and free the name.
char *vexa_unpack_object_only_section(vexa *abfd) {
  char *name = temp_file_create(".obj-only.o");
  if (name == nullptr) return nullptr;
  FILE *out = fopen(name, "w");
  if (out == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    remove(name);
    free(name);
    return nullptr;
  }
  vexa_byte *contents = nullptr;
  asection *sect = abfd->object_only_section;
  if (sect == nullptr || !vexa_read_whole_section(abfd, sect, &contents)) {
    // Only a missing section sets an error here; after a failed read, the error state is left as
    // the reader left it.
    if (sect == nullptr) vexa_set_error(vexa_err_unsupported_operation);
    fclose(out);
    remove(name);
    free(name);
    return nullptr;
  }
  vexa_size_type size = _vexa_section_read_limit(abfd, sect);
  vexa_size_type written = 0;
  bool ok = true;
  // fwrite may accept fewer bytes than asked, so the loop continues from the count already
  // written. An empty section skips it and yields an empty file.
  while (written < size) {
    size_t n = fwrite(contents + written, 1, size - written, out);
    if (n == 0 || ferror(out)) {
      ok = false;
      break;
    }
    written += n;
  }
  free(contents);
  // Buffered data may reach the disk only at the close, so a failure here counts as a failed
  // write.
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    vexa_set_error(vexa_err_syscall_failed);
    remove(name);
    free(name);
    return nullptr;
  }
  return name;
}
