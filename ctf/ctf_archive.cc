// CTF archives: several named dictionaries in one buffer, and the handle
// through which an archive or a lone dictionary is used alike.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ctf/ctf_internal.h"

namespace {

// Reads and writes CTF archives and hides from callers whether they hold an archive or a lone
// dictionary. Opening by path maps the file, opening from memory inspects the leading magic word,
// and either kind ends up in a ctf_archive_handle made by ctf_arc_wrap. Lookups go through
// ctf_dict_open_internal, which searches the sorted entry table and hands the match to
// open_member; that may call back through the handle's cache to attach a parent. Dictionaries are
// reference counted, and the cache keeps a reference of its own beside the caller's. The writer
// lays out header, members and names in one pass, sorting the table by strcmp because lookup
// depends on that order.
constexpr size_t archive_header_size = 40, archive_entry_size = 16;

// Assembles the value byte by byte from the top down, so neither host byte order nor alignment
// matters: bytes 34 12 followed by six zeros give 0x1234. Eight bytes must be readable.
uint64_t le64(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Whether the entry table an archive header announces lies in the bytes.
bool header_fits(const uint8_t *bytes, uint64_t size) {
  if (size < archive_header_size) return false;
  // Dividing the room avoids the overflow that multiplying an untested count could cause. With 100
  // bytes, (100 - 40) / 16 is 3, so a count of 3 passes and 4 fails.
  return le64(bytes + 16) <= (size - archive_header_size) / archive_entry_size;
}

// A mapping from ctf_arc_open: its first word holds its length.
void unmap_archive(const void *archive) {
  if (archive == nullptr) return;
  munmap(const_cast<void *>(archive), (size_t)le64(static_cast<const uint8_t *>(archive)));
}

struct archive_entry {
  const char *name;  // null when it lies outside the name table
  uint64_t member_offset;
};

// The header is five 64-bit words: magic (or mapped length) at 0, data model code at 8, entry
// count at 16, name table offset at 24 and member area offset at 32. Both offsets are as stored,
// so users must check them against archive_size.
uint64_t name_table_offset(const ctf_archive_handle *h) { return le64(h->archive + 24); }
uint64_t member_area_offset(const ctf_archive_handle *h) { return le64(h->archive + 32); }

// Does not check index, so it must be below a count that fits the archive. The member offset is
// handed on unchecked for open_member to test.
archive_entry entry_at(const ctf_archive_handle *h, uint64_t index) {
  const uint8_t *at = h->archive + archive_header_size + index * archive_entry_size;
  uint64_t name_offset = le64(at), member_offset = le64(at + 8);
  uint64_t names = name_table_offset(h);
  archive_entry entry = {nullptr, member_offset};
  // Comparing against what remains after the table's start keeps the sum of the two offsets from
  // wrapping. The memchr then demands a terminator before the archive ends, so that strcmp on the
  // name cannot run past it.
  if (names <= h->archive_size && name_offset < h->archive_size - names) {
    const char *text = reinterpret_cast<const char *>(h->archive + names + name_offset);
    if (memchr(text, 0, h->archive_size - names - name_offset)) entry.name = text;
  }
  return entry;
}

ctf_dict *open_member(ctf_archive_handle *h, const archive_entry &entry, const ctf_section *symsect,
                      const ctf_section *strsect, int *error);

// Opens a fresh dictionary over one member and, for a child, tries to attach its parent from the
// same archive. Parent lookup recurses through ctf_arc_open_cached, so the parent gets the
// handle's own sections rather than the ones passed here.
ctf_dict *open_member(ctf_archive_handle *h, const archive_entry &entry, const ctf_section *symsect,
                      const ctf_section *strsect, int *error) {
  ctf_debug_print("ctf_dict_open_by_offset(%lu): opening\n", (unsigned long)entry.member_offset);
  uint64_t area = member_area_offset(h);
  // The member's stored length counts its own 8 bytes; both must lie
  // inside the archive.
  if (area > h->archive_size || entry.member_offset > h->archive_size - area ||
      h->archive_size - area - entry.member_offset < 8) {
    ctf_set_error_out(error, CTF_ERR_CORRUPT);
    return nullptr;
  }
  const uint8_t *member = h->archive + area + entry.member_offset;
  uint64_t length = le64(member);
  uint64_t room = h->archive_size - area - entry.member_offset;
  if (length < 8 || length > room) {
    ctf_set_error_out(error, CTF_ERR_CORRUPT);
    return nullptr;
  }
  // The section starts after the length word and excludes it: a stored length of 29 gives 21 bytes
  // of CTF.
  ctf_section ctf = {".ctf", member + 8, length - 8, 1};
  // ctf_arc_open_dict passes the addresses of the handle's sections, which are not null even when
  // no section was supplied. One without data is therefore turned into a null pointer here.
  ctf_dict *dict = ctf_bufopen(&ctf, symsect && symsect->cts_data ? symsect : nullptr,
                               strsect && strsect->cts_data ? strsect : nullptr, error);
  if (dict == nullptr) return nullptr;
  // A code with no known model leaves the dictionary with whatever model ctf_bufopen gave it.
  if (const ctf_data_model *model = ctf_model_for_code((int)h->model)) dict->ctf_model = model;
  // A negative value means no byte order was chosen; ctf_arc_symsect_order stores 0 or 1.
  if (h->symsect_little_endian >= 0) ctf_symsect_endianness(dict, h->symsect_little_endian != 0);
  dict->ctf_owner_archive = h;
  // A dictionary that names itself as parent must not be opened again from here, or the recursion
  // would not end.
  bool parent_being_opened = strcmp(dict->ctf_parent_dict_name ? dict->ctf_parent_dict_name : "",
                                    entry.name ? entry.name : "") == 0;
  // Catches longer cycles. If "a" has parent "b" and "b" has parent "a", opening "a" pushes "a";
  // opening "b" then finds it on the stack and leaves "b" without a parent.
  for (const std::string &opening : h->opening)
    if (dict->ctf_parent_dict_name && opening == dict->ctf_parent_dict_name) parent_being_opened = true;
  if (dict->is_child && dict->ctf_parent_dict_name && dict->ctf_parent_dict == nullptr && !parent_being_opened) {
    int parent_error = 0;
    // Must be on the stack just for the nested open, since a leftover name would stop later
    // children from getting that parent.
    h->opening.push_back(entry.name ? entry.name : "");
    ctf_dict *parent = ctf_arc_open_cached(h, dict->ctf_parent_dict_name, &parent_error);
    h->opening.pop_back();
    if (parent) {
      ctf_set_parent(dict, parent);
      // Gives back the reference ctf_arc_open_cached added for this call; the cache still holds
      // its own.
      ctf_dict_close(parent);
    } else if (parent_error == CTF_ERR_ARCHIVE_NAME_NOT_FOUND) {
      // A parent absent from the archive is not fatal: the child is still returned, with the error
      // code set, so a non-null result can come with an error.
      ctf_set_error_out(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
    } else {
      ctf_dict_close(dict);
      ctf_set_error_out(error, parent_error);
      return nullptr;
    }
  }
  return dict;
}

}  // namespace

// Starts an iteration when *iterator is null, otherwise checks that the caller is continuing the
// one it began. A different function or a different owner is refused with its own error, and the
// iterator is left in place.
ctf_iterator *ctf_iterator_for(ctf_iterator **iterator, const void *function, const void *owner, int *error) {
  if (*iterator == nullptr) {
    ctf_iterator *it = ctf_iterator_new();
    if (it == nullptr) {
      ctf_set_error_out(error, ENOMEM);
      return nullptr;
    }
    it->function = function;
    it->owner = owner;
    *iterator = it;
    return it;
  }
  if ((*iterator)->function != function) {
    ctf_set_error_out(error, CTF_ERR_WRONG_ITERATOR);
    return nullptr;
  }
  if ((*iterator)->owner != owner) {
    ctf_set_error_out(error, CTF_ERR_ITERATION_CHANGED);
    return nullptr;
  }
  return *iterator;
}

// Ends the nested iterations this one owns and closes the dictionary it stood on, so giving up
// halfway does not keep them alive.
ctf_iterator::~ctf_iterator() {
  ctf_iterator_free(&members);
  ctf_iterator_free(&search);
  ctf_dict_close(current);
}

// Chooses by content: more than 8 bytes starting with the archive magic make an archive, anything
// else is tried as a single dictionary. Archive bytes are used in place and not unmapped on close,
// so the caller must keep them for as long as the handle.
ctf_archive_handle *ctf_arc_bufopen(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab,
                                    int *error) {
  ctf_debug_init();
  const uint8_t *bytes = ctf ? static_cast<const uint8_t *>(ctf->cts_data) : nullptr;
  if (bytes && ctf->cts_size > 8 && le64(bytes) == CTF_ARCHIVE_MAGIC) {
    // Must come before wrapping, as ctf_arc_wrap reads header words and lookups trust the count
    // without testing it again.
    if (!header_fits(bytes, ctf->cts_size)) {
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "ctf_arc_bufopen(): cannot open CTF");
      ctf_set_error_out(error, CTF_ERR_CORRUPT);
      return nullptr;
    }
    return ctf_arc_wrap(true, false, bytes, nullptr, symtab, strtab, error, ctf->cts_size);
  }
  int open_error = 0;
  ctf_dict *dict = ctf_bufopen(ctf, symtab, strtab, &open_error);
  if (dict == nullptr) {
    ctf_queue_diagnostic(nullptr, false, open_error, "ctf_arc_bufopen(): cannot open CTF");
    ctf_set_error_out(error, open_error);
    return nullptr;
  }
  return ctf_arc_wrap(false, false, nullptr, dict, symtab, strtab, error);
}

// Takes over what it is given even on failure: without memory for the handle it unmaps the archive
// if told to own it, or closes the lone dictionary. Callers must not release either again.
ctf_archive_handle *ctf_arc_wrap(bool is_archive, bool unmap_on_close, const void *archive, ctf_dict *dict,
                                 const ctf_section *symsect, const ctf_section *strsect, int *error,
                                 size_t archive_size) {
  auto *h = new (std::nothrow) ctf_archive_handle();
  if (h == nullptr) {
    if (is_archive && unmap_on_close) unmap_archive(archive);
    else if (!is_archive) ctf_dict_close(dict);
    ctf_set_error_out(error, ENOMEM);
    return nullptr;
  }
  h->is_archive = is_archive;
  h->unmap_on_close = is_archive && unmap_on_close;
  if (symsect) h->symsect = *symsect;
  if (strsect) h->strsect = *strsect;
  if (is_archive) {
    h->archive = static_cast<const uint8_t *>(archive);
    // A mapping from ctf_arc_open carries its length in the first word, so archive_size is ignored
    // for it. For other archives that word is still the magic and the size has to come from the
    // caller.
    h->archive_size = h->unmap_on_close ? le64(h->archive) : archive_size;
    h->model = le64(h->archive + 8);
    h->count = le64(h->archive + 16);
  } else {
    h->dict = dict;
  }
  return h;
}

// Returns the raw mapping, not a handle; it still has to go to ctf_arc_wrap with unmap_on_close
// set.
void *ctf_arc_open(const char *path, int *error) {
  ctf_debug_init();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the diagnostic call may change errno.
    int code = errno;
    ctf_queue_diagnostic(nullptr, false, code, "ctf_arc_open(): cannot open %s", path);
    ctf_set_error_out(error, code);
    return nullptr;
  }
  void *archive = ctf_arc_open_descriptor(fd, path, error);
  // A mapping outlives the descriptor it was made from, so this can be closed at once.
  close(fd);
  return archive;
}

// Leaves fd open for the caller on success and failure alike; path is used for messages.
void *ctf_arc_open_descriptor(int fd, const char *path, int *error) {
  struct stat st;
  if (fstat(fd, &st) < 0) {
    int code = errno;
    ctf_queue_diagnostic(nullptr, false, code, "ctf_arc_open(): cannot stat %s", path);
    ctf_set_error_out(error, code);
    return nullptr;
  }
  size_t length = (size_t)st.st_size;
  // Private and writable: the magic word is overwritten with the length,
  // which is all that unmapping needs later.
  void *mapping = length ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (mapping == MAP_FAILED) {
    // An empty file skips mmap, so errno says nothing about it and EINVAL is reported instead.
    int code = length ? errno : EINVAL;
    ctf_queue_diagnostic(nullptr, false, code, "ctf_arc_open(): cannot read in %s", path);
    ctf_set_error_out(error, code);
    return nullptr;
  }
  auto *bytes = static_cast<uint8_t *>(mapping);
  // The length test comes first so that le64 has eight bytes to read.
  if (length < 8 || le64(bytes) != CTF_ARCHIVE_MAGIC) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "ctf_arc_open(): %s: invalid magic number", path);
    ctf_set_error_out(error, CTF_ERR_FORMAT);
    munmap(mapping, length);
    return nullptr;
  }
  if (!header_fits(bytes, length)) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "ctf_arc_open(): %s: archive header overruns the file",
                         path);
    ctf_set_error_out(error, CTF_ERR_CORRUPT);
    munmap(mapping, length);
    return nullptr;
  }
  // Length 4096 is stored as 00 10 and six zeros. From here on the magic is gone, so
  // ctf_arc_bufopen would no longer recognise these bytes as an archive.
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)((uint64_t)length >> (8 * i));
  return mapping;
}

void ctf_arc_free(ctf_archive_handle *handle) {
  if (handle == nullptr) return;
  ctf_dict_close(handle->dict);
  if (handle->unmap_on_close) unmap_archive(handle->archive);
  // The symbol maps are emptied without closing anything; the references given back belong to the
  // cache entries.
  handle->symbol_dicts.clear();
  handle->symbol_name_dicts.clear();
  for (auto &[name, dict] : handle->cache) ctf_dict_close(dict);
  handle->cache.clear();
  // Runs while the handle still exists, with its caches already empty.
  if (handle->close_hook) handle->close_hook(handle);
  delete handle;
}

void ctf_arc_release(ctf_archive_handle *handle) { ctf_arc_free(handle); }

// Finds a dictionary by name, null standing for ".ctf". A lone dictionary answers to that name
// alone and is shared by adding a reference; an archive member is opened anew on each call, which
// ctf_arc_open_cached avoids.
ctf_dict *ctf_dict_open_internal(ctf_archive_handle *h, const ctf_section *symsect, const ctf_section *strsect,
                                 const char *name, int *error) {
  if (!h->is_archive) {
    if (name == nullptr || strcmp(name, ".ctf") == 0) {
      ctf_dict_ref(h->dict);
      h->dict->ctf_owner_archive = h;
      return h->dict;
    }
    ctf_set_error_out(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (name == nullptr) name = ".ctf";
  ctf_debug_print("ctf_dict_open_internal(%s): opening\n", name);
  uint64_t low = 0, high = h->count;
  // Binary search, valid only while entries are in strcmp order. For ".ctf", "a", "b" and the name
  // "b": middle 1 is "a", so low becomes 2, and middle 2 matches.
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    archive_entry entry = entry_at(h, middle);
    // An unreadable name is treated as sorting after the one sought, so the search goes on in the
    // lower half.
    int order = entry.name ? strcmp(name, entry.name) : -1;
    if (order == 0) return open_member(h, entry, symsect, strsect, error);
    if (order < 0) high = middle;
    else low = middle + 1;
  }
  ctf_set_error_out(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
  return nullptr;
}

ctf_dict *ctf_arc_open_dict(ctf_archive_handle *h, const char *name, int *error) {
  return ctf_dict_open_internal(h, &h->symsect, &h->strsect, name, error);
}

ctf_dict *ctf_arc_open_dict_alias(ctf_archive_handle *h, const char *name, int *error) {
  return ctf_dict_open_internal(h, &h->symsect, &h->strsect, name, error);
}

ctf_dict *ctf_arc_open_dict_sections(ctf_archive_handle *h, const ctf_section *symsect, const ctf_section *strsect,
                                     const char *name, int *error) {
  return ctf_dict_open_internal(h, symsect, strsect, name, error);
}

// Returns the same dictionary for repeated requests. The reference from opening stays with the
// cache and a second is added for the caller, who must close it.
ctf_dict *ctf_arc_open_cached(ctf_archive_handle *h, const char *name, int *error) {
  if (name == nullptr) name = ".ctf";
  for (auto &[cached_name, dict] : h->cache) {
    if (cached_name == name) {
      ctf_dict_ref(dict);
      return dict;
    }
  }
  ctf_dict *dict = ctf_arc_open_dict(h, name, error);
  if (dict == nullptr) return nullptr;
  h->cache.emplace_back(name, dict);
  ctf_dict_ref(dict);
  // Borrowed, with no reference of its own. Opening a child caches its parent first, so this can
  // be the parent rather than the dictionary asked for.
  if (h->first_cached == nullptr) h->first_cached = dict;
  return dict;
}

uint64_t ctf_arc_dict_count(const ctf_archive_handle *h) { return h->is_archive ? h->count : 1; }

// Returns one dictionary per call, in table order, each with a reference for the caller to close.
// Null means either the end, marked by CTF_ERR_ITERATION_END with the iterator freed, or a member
// that failed, after which the iterator stays usable.
ctf_dict *ctf_arc_next_dict(ctf_archive_handle *h, ctf_iterator **iterator, const char **name, bool skip_parent,
                            int *error) {
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_arc_next_dict, h, error);
  if (it == nullptr) return nullptr;
  if (!h->is_archive) {
    // A lone dictionary counts as the parent, so skip_parent leaves nothing to return.
    if (it->position++ > 0 || skip_parent) {
      ctf_iterator_free(iterator);
      ctf_set_error_out(error, CTF_ERR_ITERATION_END);
      return nullptr;
    }
    if (name) *name = ".ctf";
    ctf_dict_ref(h->dict);
    h->dict->ctf_owner_archive = h;
    return h->dict;
  }
  for (;;) {
    if (it->position >= h->count) {
      ctf_iterator_free(iterator);
      ctf_set_error_out(error, CTF_ERR_ITERATION_END);
      return nullptr;
    }
    // The position moves on before anything can fail, so calling again after an error continues
    // with the next member.
    archive_entry entry = entry_at(h, it->position++);
    if (entry.name == nullptr) {
      ctf_set_error_out(error, CTF_ERR_CORRUPT);
      return nullptr;
    }
    if (skip_parent && strcmp(entry.name, ".ctf") == 0) continue;
    // Points into the archive's own bytes, so it is valid only as long as they are.
    if (name) *name = entry.name;
    int open_error = 0;
    ctf_dict *dict = ctf_arc_open_cached(h, entry.name, &open_error);
    if (dict == nullptr) ctf_set_error_out(error, open_error);
    else ctf_set_error_out(error, 0);
    return dict;
  }
}

// Gives back the cache's references; dictionaries that callers still hold stay open. first_cached
// must be reset too, since it borrows from the cache.
void ctf_arc_drop_caches(ctf_archive_handle *h) {
  for (auto &[name, dict] : h->cache) ctf_dict_close(dict);
  h->cache.clear();
  h->first_cached = nullptr;
  h->symbol_dicts.clear();
  h->symbol_name_dicts.clear();
}

// Reaches a lone dictionary at once, but archive members only as they are opened, so members
// already in the cache keep their earlier order.
void ctf_arc_symsect_order(ctf_archive_handle *h, bool little_endian) {
  h->symsect_little_endian = little_endian ? 1 : 0;
  if (!h->is_archive && h->dict) ctf_symsect_endianness(h->dict, little_endian);
}

// Finds the CTF header without opening anything. For an archive that is the member at the start of
// the member area, whatever its name: with the area at 72 it returns byte 80 and needs at least 84
// bytes.
const uint8_t *ctf_arc_first_header(const ctf_section *ctf) {
  const uint8_t *bytes = static_cast<const uint8_t *>(ctf->cts_data);
  if (bytes && ctf->cts_size > 8 && le64(bytes) == CTF_ARCHIVE_MAGIC) {
    if (ctf->cts_size < archive_header_size) return nullptr;
    uint64_t area = le64(bytes + 32);
    if (area > ctf->cts_size || ctf->cts_size - area < 8 + 4) return nullptr;
    return bytes + area + 8;
  }
  // The flags byte is the preamble's fourth: a shorter section has none.
  if (bytes && ctf->cts_size < 4) return nullptr;
  return bytes;
}

// ---- writing ----

namespace {

// Writes one archive to a descriptor it does not own. The header and entry table are filled in
// through a shared mapping while members and names go out by write(), so fd must be seekable and
// open for both reading and writing.
struct archive_writer {
  int fd;
  ctf_dict *report_to;  // the first dictionary, or null for the global queue
  const char *file_name;
  // Null whenever nothing is mapped, which is how fail() knows whether to unmap.
  void *header = nullptr;
  size_t header_size = 0;

  // Reports, unmaps the header and hands the code back so callers can return it directly.
  int fail(int code, const char *what) {
    ctf_queue_diagnostic(report_to, false, code, "%s", what);
    if (header) munmap(header, header_size);
    header = nullptr;
    return code;
  }
  // Falls back to EIO so that a failure cannot be returned as 0, which means success.
  static int system_error() { return errno ? errno : EIO; }

  // Repeats after short writes: if 6 of 10 bytes are taken, the next call asks for the other 4. A
  // write of zero bytes counts as an error, or the loop might not end.
  bool write_all(const void *data, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd, static_cast<const char *>(data) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      done += (size_t)n;
    }
    return true;
  }

  int run(ctf_dict **dicts, size_t count, const char **names, uint64_t threshold) {
    // Two dictionaries need 40 + 2 * 16 = 72 bytes. Writing the last of these bytes extends the
    // file to cover the mapping and leaves the position at 72, where the first member begins.
    header_size = archive_header_size + archive_entry_size * count;
    ctf_debug_print("Writing CTF archive with %lu files\n", (unsigned long)count);
    ctf_debug_print("headersz is %lu\n", (unsigned long)header_size);
    static const uint8_t zero[8] = {};
    if (lseek(fd, (off_t)header_size - 1, SEEK_SET) < 0 || !write_all(zero, 1))
      return fail(system_error(), "ctf_arc_write(): cannot extend file while writing");
    void *mapped = mmap(nullptr, header_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return fail(system_error(), "ctf_arc_write(): cannot mmap");
    header = mapped;
    auto *h = static_cast<uint8_t *>(header);
    auto put64 = [&](size_t at, uint64_t v) {
      for (int i = 0; i < 8; ++i) h[at + i] = (uint8_t)(v >> (8 * i));
    };
    put64(16, count);
    put64(32, header_size);
    put64(0, CTF_ARCHIVE_MAGIC);
    std::string name_table;
    if (count > 0) {
      // One model code serves the whole archive, taken from the first dictionary; open_member
      // applies it to each member.
      put64(8, dicts[0]->ctf_model ? (uint64_t)dicts[0]->ctf_model->code : 0);
      size_t names_size = 0;
      for (size_t k = 0; k < count; ++k) names_size += strlen(names[k]) + 1;
      try {
        // Reserving the full size up front means a shortage of memory for names shows before any
        // member is written, and the appends below need no further allocation.
        name_table.reserve(names_size);
      } catch (const std::bad_alloc &) {
        return fail(ENOMEM, "ctf_arc_write(): error writing named CTF to archive");
      }
    }
    std::vector<std::pair<const char *, std::pair<uint64_t, uint64_t>>> entries;  // name, {name offset, member offset}
    for (size_t k = 0; k < count; ++k) {
      // Names are stored in the caller's order: "b" then "a" get offsets 0 and 2. Sorting later
      // moves the entries, not the text.
      uint64_t name_offset = name_table.size();
      name_table += names[k];
      name_table.push_back('\0');
      off_t start = lseek(fd, 0, SEEK_CUR);
      // Holds the place of the length, which is unknown until the member has been written.
      if (start < 0 || !write_all(zero, 8))
        return fail(system_error(), "ctf_arc_write(): cannot determine file position while writing to archive");
      if (ctf_compress_write(dicts[k], fd, threshold) != 0)
        return fail(ctf_last_error(dicts[k]), "ctf_arc_write(): cannot write CTF file to archive");
      off_t end = lseek(fd, 0, SEEK_CUR);
      uint8_t length[8];
      for (int i = 0; i < 8; ++i) length[i] = (uint8_t)((uint64_t)(end - start) >> (8 * i));
      // Goes back to fill in the length, then on to the next multiple of 8. A member from 72 to
      // 101 stores 29 and the next starts at 104, giving it member offset 104 - 72 = 32.
      if (end < 0 || lseek(fd, start, SEEK_SET) < 0 || !write_all(length, 8) ||
          lseek(fd, (end + 7) & ~off_t(7), SEEK_SET) < 0)
        return fail(system_error(), "ctf_arc_write(): cannot determine file position while writing to archive");
      entries.push_back({names[k], {name_offset, (uint64_t)start - header_size}});
    }
    // Must use the same ordering as the search in ctf_dict_open_internal, or names would be
    // missed. Equal names keep the caller's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return strcmp(a.first, b.first) < 0; });
    for (size_t k = 0; k < entries.size(); ++k) {
      put64(archive_header_size + archive_entry_size * k, entries[k].second.first);
      put64(archive_header_size + archive_entry_size * k + 8, entries[k].second.second);
    }
    // The position is already past the last member's padding, or at the end of the header if there
    // were no members.
    off_t names_at = lseek(fd, 0, SEEK_CUR);
    if (names_at < 0) return fail(system_error(), "ctf_arc_write(): cannot get current file position in archive");
    put64(24, (uint64_t)names_at);
    // Gaps left by seeking past the end read as zeros.
    if (!write_all(name_table.data(), name_table.size()))
      return fail(system_error(), "ctf_arc_write(): cannot write name table to archive");
    if (msync(header, header_size, MS_ASYNC) < 0) {
      int code = system_error();
      ctf_queue_diagnostic(report_to, false, code, "arc_mmap_writeout(): cannot sync after writing to %s: %s",
                           file_name, strerror(code));
      munmap(header, header_size);
      header = nullptr;
      return code;
    }
    if (munmap(header, header_size) < 0) {
      int code = system_error();
      // Cleared without another attempt to unmap, since the call has just failed.
      header = nullptr;
      ctf_queue_diagnostic(report_to, false, code, "arc_mmap_munmap(): cannot unmap after writing to %s: %s",
                           file_name, strerror(code));
      return code;
    }
    header = nullptr;
    return 0;
  }
};

}  // namespace

// Leaves the descriptor open and removes nothing on failure, so cleaning up a partial archive
// falls to the caller.
int ctf_arc_write_to_fd(int fd, ctf_dict **dicts, size_t count, const char **names, uint64_t threshold) {
  archive_writer writer{fd, count ? dicts[0] : nullptr, "archive"};
  return writer.run(dicts, count, names, threshold);
}

int ctf_arc_write(const char *path, ctf_dict **dicts, size_t count, const char **names, uint64_t threshold) {
  ctf_dict *report_to = count ? dicts[0] : nullptr;
  // Write access alone would not do, because the header is mapped shared for reading and writing.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int code = errno;
    ctf_queue_diagnostic(report_to, false, code, "ctf_arc_write(): cannot create %s", path);
    return code;
  }
  archive_writer writer{fd, report_to, path};
  int status = writer.run(dicts, count, names, threshold);
  // A failed close is reported only if writing succeeded, so an earlier error code is kept. This
  // case returns -1, not an errno value.
  if (close(fd) < 0 && status == 0) {
    ctf_queue_diagnostic(report_to, false, errno, "ctf_arc_write(): cannot close after writing to archive");
    status = -1;
  }
  // Removes the incomplete archive; a file that was at this path before has already been
  // truncated.
  if (status != 0) unlink(path);
  return status;
}
