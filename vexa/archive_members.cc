// Opening archive members: the member cache, ordinary and thin members,
// nested archives, the symbol-map walk, member status and the release of
// members when an archive or a member is closed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/archive.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// Thin archives may name nested archives that name further ones; beyond
// this depth the chain is treated as damage, not followed.
constexpr int max_archive_depth = 32;

// member_at ORs these bits of the archive's flags into a member it opens, so a request made on the
// archive also holds for the member.
constexpr flagword compression_requests =
    VEXA_WANT_COMPRESSED | VEXA_WANT_DECOMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER;

// One open member under the position of its header. Entries lie in the archive's pool, so the
// table is made without a delete callback, and dropping a slot frees neither entry nor member.
struct member_cache_entry {
  file_ptr position;
  vexa *member;
};

// The position is its own hash. Positions that differ only in bits lost by the cast share a hash,
// and member_cache_equal then tells them apart by the full value.
hashval_t member_cache_hash(const void *entry) {
  return (hashval_t)static_cast<const member_cache_entry *>(entry)->position;
}

int member_cache_equal(const void *entry, const void *key) {
  return static_cast<const member_cache_entry *>(entry)->position ==
         static_cast<const member_cache_entry *>(key)->position;
}

void *member_cache_calloc(size_t count, size_t size) { return calloc(count, size); }

// Every cached member, with the links back to the cache cut so that
// closing the members does not touch the table.
std::vector<vexa *> detach_cached_members(htab_t cache) {
  std::vector<vexa *> members;
  htab_for_each_no_shrink(
      cache,
      [](void **slot, void *data) {
        auto *entry = static_cast<member_cache_entry *>(*slot);
        if (entry->member != nullptr) {
          // With the link cut, _vexa_archive_forget_member returns early for this member instead
          // of looking in a table that is already destroyed.
          if (entry->member->member_data != nullptr) entry->member->member_data->cache = nullptr;
          static_cast<std::vector<vexa *> *>(data)->push_back(entry->member);
        }
        return 1;
      },
      &members);
  return members;
}

// The directory part of the archive's name, "" when it has none.
std::string directory_of(const char *path) {
  if (path == nullptr) return std::string();
  const char *slash = strrchr(path, '/');
  // The slash stays in the result so that a name can be appended directly: "out/lib/x.a" gives
  // "out/lib/".
  return slash == nullptr ? std::string() : std::string(path, (size_t)(slash - path + 1));
}

// The member name of a thin archive as a path next to the archive.
std::string thin_member_path_near_archive(const vexa *archive, const char *name) {
  if (name[0] == '/') return std::string(name);
  return directory_of(archive->filename) + name;
}

// True when `path` is the archive itself or one of the archives that hold
// it, by name or by file identity: following such a member would loop.
bool names_an_enclosing_archive(vexa *archive, const char *path) {
  struct stat target;
  bool have_target = stat(path, &target) == 0;
  int depth = 0;
  for (vexa *a = archive; a != nullptr; a = a->container) {
    if (++depth > max_archive_depth) return true;
    if (a->filename != nullptr && strcmp(a->filename, path) == 0) return true;
    if (!have_target) continue;
    // An in-memory or caller-driven stream has no identity to compare.
    if (a->iovec != &_vexa_cache_io_ops) continue;
    struct stat held;
    // vexa_stat may leave an error behind when it fails. The earlier state is put back so that
    // this test does not change which error member_at sees after a failed open.
    vexa_error_type saved = vexa_current_error();
    if (vexa_stat(a, &held) == 0) {
      // Device and inode together identify a file, so a link or another spelling of the same path
      // is also caught.
      if (held.st_dev == target.st_dev && held.st_ino == target.st_ino) return true;
    } else if (saved == vexa_err_none) {
      vexa_clear_error();
    } else {
      vexa_set_error(saved);
    }
  }
  return false;
}

// Opens a file named by a thin archive with the archive's target rules
// and inherited bits; NULL with the error of the open.
vexa *open_thin_file(vexa *archive, const char *path) {
  // A member is read like a file named on a command line: only an ordinary
  // file, since opening a FIFO would wait for a writer forever.
  struct stat status;
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    _vexa_emit_error_message(S_ISDIR(status.st_mode) ? "Warning: '%s' is a directory"
                                                     : "Warning: '%s' is not an ordinary file",
                             path);
    vexa_set_error(vexa_err_format_unrecognised);
    return nullptr;
  }
  vexa *file;
  // With a defaulted target the open is given no name. Otherwise the vector is assigned by
  // pointer, and target_defaulted is cleared so that a nested archive passes the same vector on to
  // the files it names.
  if (archive->target_defaulted) {
    file = vexa_open_for_read(path, nullptr);
  } else {
    // The archive's own vector, which need not be on the target list.
    file = vexa_open_for_read(path, "default");
    if (file != nullptr) {
      file->target = archive->target;
      file->target_defaulted = 0;
    }
  }
  if (file == nullptr) return nullptr;
  file->lto_output = archive->lto_output;
  file->no_export = archive->no_export;
  file->container = archive;
  return file;
}

vexa *member_at(vexa *archive, file_ptr position, vexa_link_info *info, int depth);

// The member of a nested archive that a thin archive's header points to.
vexa *nested_member(vexa *archive, const std::string &path, file_ptr nested_position,
                    vexa_link_info *info, int depth) {
  if ((archive->filename != nullptr && path == archive->filename) || depth >= max_archive_depth ||
      names_an_enclosing_archive(archive, path.c_str())) {
    vexa_set_error(vexa_err_archive_damaged);
    return nullptr;
  }
  // Nested archives stay open in a list chained through next_member, so members that name the same
  // path share one open archive and its cache.
  vexa *nested = nullptr;
  for (vexa *n = archive->nested_archives; n != nullptr; n = n->next_member)
    if (n->filename != nullptr && path == n->filename) {
      nested = n;
      break;
    }
  if (nested == nullptr) {
    nested = open_thin_file(archive, path.c_str());
    if (nested == nullptr) return nullptr;
    // Linked in before the format check: a file that proves not to be an archive is still owned by
    // the list and is closed with the outer archive.
    nested->next_member = archive->nested_archives;
    archive->nested_archives = nested;
  }
  if (!vexa_confirm_file_kind(nested, vexa_format_archive)) return nullptr;
  return member_at(nested, nested_position, info, depth + 1);
}

// Gives the member whose header is at position, from the cache or newly opened. In an ordinary
// archive the member reads from the archive at its data offset; in a thin one the header names
// another file, or a position inside a nested archive, which leads back here with depth raised by
// one.
vexa *member_at(vexa *archive, file_ptr position, vexa_link_info *info, int depth) {
  if (vexa *cached = vexa_archive_cache_lookup(archive, position)) {
    // The archive's setting may have changed since the member was opened, so it is copied again on
    // a hit.
    cached->no_export = archive->no_export;
    return cached;
  }
  if (vexa_file_seek(archive, position, SEEK_SET) != 0) return nullptr;
  vexa_member_data *md = archive->target->read_member_header(archive);
  if (md == nullptr) return nullptr;
  // Where the data start; the next header is found from here.
  uint64_t after_header = (uint64_t)position + VEXA_MEMBER_HEADER_SIZE + md->extra_size;

  vexa *member;
  if (archive->is_thin_archive) {
    std::string path = thin_member_path_near_archive(archive, md->name);
    if (md->nested_position > 0) {
      member = nested_member(archive, path, md->nested_position, info, depth);
      free(md);
      if (member == nullptr) return nullptr;
      // The walk over the thin archive resumes from map_origin, so it must hold the position after
      // the thin header, not the one inside the nested archive.
      member->map_origin = after_header;
      member->flags |= archive->flags & compression_requests;
      return member;
    }
    // After a failed open the error is read to choose the response, so one left from earlier must
    // not be mistaken for it.
    vexa_clear_error();
    if (names_an_enclosing_archive(archive, path.c_str())) {
      free(md);
      vexa_set_error(vexa_err_archive_damaged);
      return nullptr;
    }
    member = open_thin_file(archive, path.c_str());
    if (member == nullptr) {
      vexa_error_type error = vexa_current_error();
      if (error == vexa_err_syscall_failed && info != nullptr && _vexa_archive_link_hooks != nullptr &&
          _vexa_archive_link_hooks->thin_member_open_failed != nullptr)
        _vexa_archive_link_hooks->thin_member_open_failed(info, archive, path.c_str());
      else if (error == vexa_err_none)
        vexa_set_error(vexa_err_archive_damaged);
      free(md);
      return nullptr;
    }
    member->origin = 0;
  } else {
    // Data that would run past the end of the archive cannot be a member.
    if (!vexa_bytes_are_there(archive, after_header, md->data_size)) {
      free(md);
      vexa_set_error(vexa_err_archive_damaged);
      return nullptr;
    }
    member = _vexa_new_member_descriptor(archive);
    if (member == nullptr) {
      free(md);
      return nullptr;
    }
    member->origin = after_header;
    if (vexa_store_filename(member, md->name) == nullptr) {
      free(md);
      vexa_close_without_writing(member);
      return nullptr;
    }
  }
  member->map_origin = after_header;
  // From here md belongs to the member, and the failure path below closes the member without
  // freeing md.
  member->member_data = md;
  member->flags |= archive->flags & compression_requests;
  member->is_linker_input = archive->is_linker_input;

  if (!archive->no_element_cache && !vexa_archive_cache_add(archive, position, member)) {
    vexa_close_without_writing(member);
    return nullptr;
  }
  return member;
}

}  // namespace

// ---- the member cache ----

vexa *vexa_archive_cache_lookup(vexa *archive, file_ptr position) {
  vexa_archive_data *ad = vexa_archive_of(archive);
  if (ad == nullptr || ad->member_cache == nullptr) return nullptr;
  member_cache_entry key{position, nullptr};
  auto *entry = static_cast<member_cache_entry *>(htab_lookup(ad->member_cache, &key));
  return entry != nullptr ? entry->member : nullptr;
}

// The table is created at the first add, and the member gets a link back to it with its key, which
// _vexa_archive_forget_member needs to find the slot. On failure the member stays the caller's to
// close.
bool vexa_archive_cache_add(vexa *archive, file_ptr position, vexa *member) {
  vexa_archive_data *ad = vexa_archive_of(archive);
  if (ad == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (ad->member_cache == nullptr) {
    ad->member_cache = htab_new_with_allocator(16, member_cache_hash, member_cache_equal, nullptr,
                                               member_cache_calloc, free);
    if (ad->member_cache == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
  }
  auto *entry = static_cast<member_cache_entry *>(vexa_pool_alloc_zeroed(archive, sizeof(member_cache_entry)));
  if (entry == nullptr) return false;
  entry->position = position;
  entry->member = member;
  void **slot = htab_slot(ad->member_cache, entry, HTAB_INSERT);
  if (slot == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  if (*slot != nullptr) {
    // The replaced member no longer belongs to the cache.
    vexa *old = static_cast<member_cache_entry *>(*slot)->member;
    // Left linked, the old member would later find another member in its slot and trip the
    // assertion in _vexa_archive_forget_member.
    if (old != nullptr && old != member && old->member_data != nullptr) old->member_data->cache = nullptr;
  }
  *slot = entry;
  if (member->member_data != nullptr) {
    member->member_data->cache = ad->member_cache;
    member->member_data->key = position;
  }
  return true;
}

vexa *_vexa_new_member_shell(vexa *archive) { return _vexa_new_member_descriptor(archive); }

void _vexa_archive_forget_member(vexa *member) {
  vexa_member_data *md = member->member_data;
  if (md == nullptr || md->cache == nullptr) return;
  htab_t cache = static_cast<htab_t>(md->cache);
  md->cache = nullptr;
  member_cache_entry key{md->key, nullptr};
  void **slot = htab_slot(cache, &key, HTAB_LOOKUP);
  if (slot == nullptr) return;
  if (static_cast<member_cache_entry *>(*slot)->member != member) {
    VEXA_ASSERT(false);
    return;
  }
  htab_discard_slot(cache, slot);
}

// The list head and the cache pointer are each cleared before what they held is closed, so a close
// that comes back to this archive does not find the same objects again.
void _vexa_archive_close_nested_and_cached(vexa *abfd) {
  vexa *nested = abfd->nested_archives;
  abfd->nested_archives = nullptr;
  while (nested != nullptr) {
    vexa *next = nested->next_member;
    nested->next_member = nullptr;
    vexa_close_without_writing(nested);
    nested = next;
  }
  vexa_archive_data *ad = abfd->format == vexa_format_archive ? vexa_archive_of(abfd) : nullptr;
  if (ad == nullptr || ad->member_cache == nullptr) return;
  htab_t cache = ad->member_cache;
  ad->member_cache = nullptr;
  // The members are gathered into a vector and the table destroyed before the first close, as
  // closing during the traversal would discard slots under it.
  std::vector<vexa *> members = detach_cached_members(cache);
  htab_destroy(cache);
  for (vexa *member : members) vexa_close_without_writing(member);
}

// ---- walking members ----

vexa *vexa_archive_member_at(vexa *archive, file_ptr position, vexa_link_info *info) {
  return member_at(archive, position, info, 0);
}

// Steps from one header to the next. map_origin is where the previous member's data start in this
// archive; an ordinary archive then skips the data, a thin one holds none. A null previous starts
// at first_member_position.
vexa *_vexa_generic_open_next_member(vexa *archive, vexa *previous) {
  vexa_archive_data *ad = vexa_archive_of(archive);
  if (ad == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  file_ptr position;
  if (previous == nullptr) {
    position = ad->first_member_position;
  } else {
    uint64_t start = previous->map_origin;
    uint64_t next = start;
    if (!archive->is_thin_archive) {
      if (previous->member_data == nullptr) {
        vexa_set_error(vexa_err_unsupported_operation);
        return nullptr;
      }
      next += previous->member_data->data_size;
    }
    // Headers start at even positions: data from 68 with 5 bytes end at 73, so the next header is
    // at 74.
    next += next & 1;
    // A huge size can wrap the unsigned sum below start, and a result above INT64_MAX would turn
    // negative as a file_ptr; both count as damage.
    if (next < start || next > (uint64_t)INT64_MAX) {
      vexa_set_error(vexa_err_archive_damaged);
      return nullptr;
    }
    position = (file_ptr)next;
  }
  return vexa_archive_member_at(archive, position, nullptr);
}

vexa *vexa_next_archive_member(vexa *archive, vexa *previous) {
  if (archive->format != vexa_format_archive || archive->direction == vexa_direction_write) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return archive->target->open_next_member(archive, previous);
}

vexa *_vexa_generic_member_at_index(vexa *archive, uint64_t index) {
  vexa_archive_data *ad = vexa_archive_of(archive);
  // The index counts symbols, not members: several symbols of one member carry the same position
  // and, through the cache, give the same object.
  if (ad == nullptr || index >= ad->symbol_count) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  uint64_t position = ad->symbol_map[index].file_position;
  if (position > (uint64_t)INT64_MAX) {
    vexa_set_error(vexa_err_archive_damaged);
    return nullptr;
  }
  return vexa_archive_member_at(archive, (file_ptr)position, nullptr);
}

vexa *vexa_archive_map_member(vexa *archive, vexa_symindex index) {
  return archive->target->member_at_index(archive, index);
}

vexa_symindex vexa_archive_map_next(vexa *archive, vexa_symindex previous,
                                    vexa_symbol_map_entry **entry) {
  vexa_archive_data *ad = vexa_archive_of(archive);
  // The same end value is returned at the end of the map and for an archive without one. Only the
  // latter sets an error, and *entry is left untouched in both cases.
  if (!archive->has_armap || ad == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return VEXA_NO_MORE_SYMBOLS;
  }
  vexa_symindex next = previous + 1;
  if (next >= ad->symbol_count) return VEXA_NO_MORE_SYMBOLS;
  *entry = &ad->symbol_map[next];
  return next;
}

// ---- member status ----

namespace {

// One header field as a number; false when it holds no digits.
bool header_number(const char *header, size_t offset, size_t width, int base, long *value) {
  // Header fields are padded with blanks and run into one another without a terminator, so strtol
  // gets a terminated copy. The buffer is sized by the name field, and width must not exceed that.
  char text[VEXA_AR_NAME_WIDTH + 1];
  memcpy(text, header + offset, width);
  text[width] = '\0';
  char *end = nullptr;
  *value = strtol(text, &end, base);
  return end != text;
}

}  // namespace

int _vexa_generic_stat_member(vexa *member, struct stat *status) {
  vexa_member_data *md = member->member_data;
  if (md == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  const char *header = md->raw_header;
  long date, uid, gid, mode;
  if (!header_number(header, VEXA_AR_DATE, VEXA_AR_DATE_WIDTH, 10, &date) ||
      !header_number(header, VEXA_AR_UID, VEXA_AR_UID_WIDTH, 10, &uid) ||
      !header_number(header, VEXA_AR_GID, VEXA_AR_GID_WIDTH, 10, &gid) ||
      !header_number(header, VEXA_AR_MODE, VEXA_AR_MODE_WIDTH, 8, &mode))
    return -1;
  memset(status, 0, sizeof *status);
  status->st_mtime = (time_t)date;
  status->st_uid = (uid_t)uid;
  status->st_gid = (gid_t)gid;
  status->st_mode = (mode_t)mode;
  // The size comes from data_size rather than the header text, whose size field may also count a
  // BSD 4.4 name.
  status->st_size = (off_t)md->data_size;
  return 0;
}

// ---- close ----

bool _vexa_archive_release_members(vexa *abfd) {
  if (abfd->format == vexa_format_archive && vexa_writable(abfd)) {
    while (vexa *member = abfd->first_member) {
      abfd->first_member = member->next_member;
      vexa_close_without_writing(member);
    }
  }
  if (abfd->format == vexa_format_archive && vexa_readable(abfd)) {
    _vexa_archive_close_nested_and_cached(abfd);
    if (abfd->plugin_fd > 0) {
      close(abfd->plugin_fd);
      // Reset so that a second call does not close a descriptor number that may since belong to
      // another file.
      abfd->plugin_fd = -1;
    }
  }
  // abfd may itself be a cached member; leaving its entry in place would let the archive that
  // holds it hand it out or close it again.
  _vexa_archive_forget_member(abfd);
  if (abfd->is_linker_output && _vexa_archive_link_hooks != nullptr &&
      _vexa_archive_link_hooks->free_link_hash_table != nullptr)
    _vexa_archive_link_hooks->free_link_hash_table(abfd);
  return true;
}
