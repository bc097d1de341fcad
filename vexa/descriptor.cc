// Descriptors: library start-up, lock hooks, making, closing and freeing
// descriptors, and the small accessors.
#include "vexa/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/arena.h"
#include "support/demangle.h"
#include "support/hex_text.h"
#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/output_buffer.h"
#include "vexa/section.h"
#include "vexa/target.h"

// Makes, closes and frees descriptors, and answers small questions about them. The openers start
// from _vexa_new_descriptor, choose a target, attach a stream or callback record, and on failure
// undo their work through _vexa_free_descriptor. Names and the section table live in the
// descriptor's pool, so they go when it does. Closing writes the contents if the descriptor is
// writable, lets the target clean up, closes the stream, adjusts the file mode and then frees.
// ELF-only questions go through the service table stored here, and each accessor has an answer for
// when the table or an entry is absent.
void _vexa_install_elf_services(const vexa_elf_core_services *services) {
  _vexa_elf_services = services;
}

namespace {

// The two hooks are set together or not at all; while they are null, taking and dropping the lock
// simply succeed.
vexa_lock_fn lock_function = nullptr;
vexa_lock_fn unlock_function = nullptr;
void *lock_data = nullptr;
// Touched only under the global lock. A creation that fails after the increment leaves a gap, so
// ids are not a count of live descriptors.
unsigned descriptor_id_counter = 0;

bool is_elf(const vexa *abfd) {
  return abfd != nullptr && abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf;
}

// NULL covers both a descriptor that is not ELF and an uninstalled table, so callers test one
// pointer. They must still test the entry they want, since a table may leave entries NULL.
const vexa_elf_core_services *elf_services(const vexa *abfd) {
  return is_elf(abfd) ? _vexa_elf_services : nullptr;
}

// NULL comes back both for NULL text and for a failed allocation; callers that accept a NULL name
// tell the two apart by looking at the argument again.
char *pool_copy(vexa *abfd, const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

// The plus counts only as the second character: "r+" and "w+" give both directions, "r" gives
// read, "w" and "a" give write.
vexa_open_direction direction_of_mode(const char *mode) {
  if ((mode[0] == 'a' || mode[0] == 'r' || mode[0] == 'w') && mode[1] == '+') return vexa_direction_both;
  if (mode[0] == 'r') return vexa_direction_read;
  return vexa_direction_write;
}

// Keeps errno across the close, so the error of the call that failed earlier is still there for
// the caller to report. -1 means there is no number to close.
void close_fd(int fd) {
  if (fd != -1) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
}

}  // namespace

unsigned vexa_initialise_library() {
  vexa_clear_error();
  _vexa_install_default_handlers();
  return VEXA_INTERFACE_VALUE;
}

// Hooks can be installed once only; a second call fails even with the same functions. Both are
// required, so that a lock taken can be dropped.
bool vexa_set_lock_hooks(vexa_lock_fn lock, vexa_lock_fn unlock, void *user_data) {
  if (lock_function != nullptr || lock == nullptr || unlock == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  lock_function = lock;
  unlock_function = unlock;
  lock_data = user_data;
  return true;
}

bool vexa_take_global_lock() { return lock_function == nullptr || lock_function(lock_data); }
bool vexa_drop_global_lock() { return unlock_function == nullptr || unlock_function(lock_data); }
bool vexa_lock_hooks_installed() { return lock_function != nullptr; }

// ---- making descriptors ----

vexa *_vexa_new_descriptor() {
  // Zero filling matters: _vexa_free_descriptor and the openers read a null pool, name, section
  // list or iovec as "nothing there".
  vexa *abfd = static_cast<vexa *>(calloc(1, sizeof(vexa)));
  if (abfd == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  // Nothing but the record exists yet, so plain free is enough on this path and the next.
  if (!vexa_take_global_lock()) {
    free(abfd);
    return nullptr;
  }
  abfd->id = descriptor_id_counter++;
  if (!vexa_drop_global_lock()) {
    free(abfd);
    return nullptr;
  }
  abfd->pool = arena_create();
  if (abfd->pool == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    free(abfd);
    return nullptr;
  }
  abfd->arch_info = &vexa_unknown_arch;
  // The table is given the pool, which must therefore exist first. The entry size leaves room for
  // a section record along with the hash entry.
  if (!vexa_hash_table_init_borrowing(&abfd->section_htab, _vexa_section_hash_entry_new,
                                      sizeof(vexa_hash_entry) + sizeof(asection), 13, abfd->pool)) {
    arena_free_all(abfd->pool);
    free(abfd);
    return nullptr;
  }
  // 0 is a valid file number, so the zero fill would not mean "none" here.
  abfd->plugin_fd = -1;
  return abfd;
}

vexa *_vexa_new_member_descriptor(vexa *container) {
  // Members are not made from a container held in memory; that is reported as a damaged archive.
  if (container->flags & VEXA_MEMORY_BACKED) {
    vexa_set_error(vexa_err_archive_damaged);
    return nullptr;
  }
  vexa *member = _vexa_new_descriptor();
  if (member == nullptr) return nullptr;
  member->target = container->target;
  member->iovec = container->iovec;
  // The callback record is shared, not copied, and it lives in the container's pool, so the
  // container must outlive the member. With other operations the member's iostream stays null.
  if (container->iovec == &_vexa_callback_io_ops) member->iostream = container->iostream;
  member->container = container;
  member->direction = vexa_direction_read;
  member->target_defaulted = container->target_defaulted;
  member->lto_output = container->lto_output;
  member->no_export = container->no_export;
  return member;
}

// With fd -1 the path is opened; any other fd is taken over, and each failure below closes it,
// directly or through fclose. The caller must not close it again.
vexa *vexa_open_named_file(const char *path, const char *target, const char *mode, int fd) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) {
    close_fd(fd);
    return nullptr;
  }
  // The target is settled before the file is opened, so an unknown target name cannot cost the
  // caller an existing file through mode "w".
  if (vexa_lookup_target(target, abfd) == nullptr) {
    _vexa_free_descriptor(abfd);
    close_fd(fd);
    return nullptr;
  }
  FILE *stream = fd == -1 ? _vexa_fopen_close_on_exec(path, mode) : fdopen(fd, mode);
  // Some C libraries refuse "r+" on a write-only number; its stream can only write.
  if (stream == nullptr && fd != -1 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
    stream = fdopen(fd, "w");
  if (stream == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    close_fd(fd);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  abfd->iostream = stream;
  abfd->filename = pool_copy(abfd, path);
  // A NULL path is allowed; only a failed copy of a real one is an error.
  if (path != nullptr && abfd->filename == nullptr) {
    // The stream already owns the file number, so fclose closes both and close_fd must not follow.
    fclose(stream);
    abfd->iostream = nullptr;
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  // Follows the mode asked for, not the stream obtained: a write-only number that fell back to "w"
  // above still gets both directions from "r+".
  abfd->direction = direction_of_mode(mode);
  if (!vexa_cache_add(abfd)) {
    fclose(stream);
    abfd->iostream = nullptr;
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  // Closing makes an output file executable only when this is set, since otherwise the file was
  // never this descriptor's.
  abfd->opened_once = 1;
  // A caller's file number cannot be reopened by name.
  abfd->cacheable = fd == -1;
  return abfd;
}

vexa *vexa_open_for_read(const char *path, const char *target) {
  return vexa_open_named_file(path, target, "r", -1);
}

// Derives the mode from the number's own access flags and takes the number over, closing it on
// failure.
vexa *vexa_fdopenr(const char *path, const char *target, int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    close_fd(fd);
    vexa_set_error(vexa_err_syscall_failed);
    return nullptr;
  }
  const char *mode;
  switch (flags & O_ACCMODE) {
    case O_RDONLY: mode = "r"; break;
    // A write-only number also asks for "r+"; vexa_open_named_file retries with "w" where the C
    // library refuses that.
    case O_WRONLY:
    case O_RDWR: mode = "r+"; break;
    default: VEXA_ABORT();
  }
  return vexa_open_named_file(path, target, mode, fd);
}

vexa *vexa_open_fd_for_write(const char *path, const char *target, int fd) {
  vexa *abfd = vexa_fdopenr(path, target, fd);
  if (abfd == nullptr) return nullptr;
  // A read-only number was opened with "r" and fails here; write-only and read-write numbers both
  // have the write bit and pass.
  if (!vexa_writable(abfd)) {
    // Closing the stream closes the caller's file number too.
    vexa_cache_release(abfd);
    _vexa_free_descriptor(abfd);
    // Set last, so that an error raised while releasing and freeing does not replace it.
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  // Drops the read direction that "r+" gave. vexa_store_file_flags refuses a readable descriptor,
  // and the mode change at closing wants exactly the write direction.
  abfd->direction = vexa_direction_write;
  return abfd;
}

vexa *vexa_fdopen_for_write(const char *path, const char *target, int fd) {
  return vexa_open_fd_for_write(path, target, fd);
}

// The stream belongs to the descriptor only on success; after a failure the caller still has it
// open.
vexa *vexa_open_stream(const char *path, const char *target, FILE *stream) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) return nullptr;
  if (vexa_lookup_target(target, abfd) == nullptr) {
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  abfd->iostream = stream;
  abfd->filename = pool_copy(abfd, path);
  abfd->direction = vexa_direction_read;
  if ((path != nullptr && abfd->filename == nullptr) || !vexa_cache_add(abfd)) {
    // Detaches the caller's stream without closing it.
    abfd->iostream = nullptr;
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  return abfd;
}

vexa *vexa_open_with_io_ops(const char *path, const char *target, vexa_io_open_fn open_fn,
                            void *open_data, vexa_io_pread_fn pread_fn, vexa_io_close_fn close_fn,
                            vexa_io_stat_fn stat_fn) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) return nullptr;
  if (vexa_lookup_target(target, abfd) == nullptr) {
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  abfd->filename = pool_copy(abfd, path);
  abfd->direction = vexa_direction_read;
  // Called once target, name and direction are set, so the callback can consult them. A NULL
  // handle means failure, and close_fn is then not called.
  void *handle = open_fn(abfd, open_data);
  if (handle == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  // Allocated from the descriptor's pool, so it needs no free of its own and lasts as long as the
  // pool.
  vexa_callback_stream *record =
      static_cast<vexa_callback_stream *>(vexa_pool_alloc_zeroed(abfd, sizeof(vexa_callback_stream)));
  if (record == nullptr) {
    // The handle is already open, so it has to be given back before the descriptor goes.
    if (close_fn != nullptr) close_fn(abfd, handle);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  record->stream = handle;
  record->pread = pread_fn;
  record->close = close_fn;
  record->stat = stat_fn;
  abfd->iostream = record;
  abfd->iovec = &_vexa_callback_io_ops;
  return abfd;
}

namespace {

// A write descriptor of `target` named `path`, with no file open yet;
// NULL (nothing left allocated) when the target is unknown. The name may
// be NULL when its copy failed.
vexa *new_write_descriptor(const char *path, const char *target) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) return nullptr;
  if (vexa_lookup_target(target, abfd) == nullptr) {
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  abfd->filename = pool_copy(abfd, path);
  abfd->direction = vexa_direction_write;
  return abfd;
}

}  // namespace

vexa *vexa_open_for_write(const char *path, const char *target) {
  vexa *abfd = new_write_descriptor(path, target);
  if (abfd == nullptr) return nullptr;
  // A missing name fails here as well, because the cache has nothing else to open the file by.
  if (abfd->filename == nullptr || vexa_cache_open_stream(abfd) == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  return abfd;
}

vexa *vexa_open_for_deferred_write(const char *path, const char *target) {
  vexa *abfd = new_write_descriptor(path, target);
  if (abfd == nullptr) return nullptr;
  if (abfd->filename == nullptr) {
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  // The cache opens the file, as vexa_open_for_write does, at the first
  // write, seek or stat.
  abfd->iovec = &_vexa_cache_io_ops;
  abfd->cacheable = 1;
  return abfd;
}

vexa *vexa_new_from_template(const char *name, vexa *templat) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) return nullptr;
  abfd->filename = pool_copy(abfd, name);
  if (name != nullptr && abfd->filename == nullptr) {
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  // The target is shared with the template; without one, a NULL name asks the lookup for its
  // default.
  if (templat != nullptr)
    abfd->target = templat->target;
  else
    vexa_lookup_target(nullptr, abfd);
  // No file is attached. This is the only direction vexa_begin_memory_output accepts.
  abfd->direction = vexa_direction_none;
  vexa_set_file_kind(abfd, vexa_format_object);
  return abfd;
}

bool vexa_begin_memory_output(vexa *abfd) {
  if (abfd->direction != vexa_direction_none) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // Taken from the heap, so the bytes' record is not lost when the pool is released.
  vexa_in_memory *bim = static_cast<vexa_in_memory *>(vexa_heap_alloc(sizeof(vexa_in_memory)));
  if (bim == nullptr) return false;
  bim->size = 0;
  bim->buffer = nullptr;
  _vexa_attach_memory_output(abfd, bim, &_vexa_memory_io_ops);
  return true;
}

// Starts at position 0 and sets the two marks that vexa_reread_memory_output checks: the write
// direction and VEXA_MEMORY_BACKED.
void _vexa_attach_memory_output(vexa *abfd, void *stream, const vexa_io_ops *ops) {
  abfd->iostream = stream;
  abfd->iovec = ops;
  abfd->origin = 0;
  abfd->where = 0;
  abfd->flags |= VEXA_MEMORY_BACKED;
  abfd->direction = vexa_direction_write;
}

// Turns a finished memory output into an input over the same bytes: the target writes and cleans
// up, the output's state is wiped, and the format is recognised afresh. iostream and iovec are
// left alone, since they hold the bytes.
bool vexa_reread_memory_output(vexa *abfd) {
  if (abfd->direction != vexa_direction_write || (abfd->flags & VEXA_MEMORY_BACKED) == 0) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // Indexed by format, so the format must be set by now. A failure here returns with the
  // descriptor still in its write state.
  if (!abfd->target->write_contents[abfd->format](abfd)) return false;
  if (!abfd->target->close_and_cleanup(abfd)) return false;
  abfd->where = 0;
  abfd->last_io = vexa_io_seek;
  abfd->origin = 0;
  abfd->container = nullptr;
  abfd->section_count = 0;
  abfd->symcount = 0;
  abfd->outsymbols = nullptr;
  // Cleared only after close_and_cleanup, which receives the descriptor with its format data still
  // attached.
  abfd->format_data = nullptr;
  abfd->usrdata = nullptr;
  // A size learned while the output was growing would be stale, so it must be asked for again.
  abfd->size_state = vexa_size_not_asked;
  abfd->cached_size = 0;
  abfd->arch_info = &vexa_unknown_arch;
  abfd->format = vexa_format_unknown;
  abfd->direction = vexa_direction_read;
  abfd->target_defaulted = 1;
  abfd->cacheable = 0;
  abfd->opened_once = 0;
  abfd->mtime_set = 0;
  abfd->output_has_begun = 0;
  // Empties the output's section list before recognition, so old sections do not mix with those
  // read from the bytes.
  vexa_sections_reset(abfd);
  vexa_confirm_file_kind(abfd, vexa_format_object);
  return true;
}

vexa *vexa_from_memory_dispatch(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size,
                                vexa_vma *loadbase,
                                int (*target_read_memory)(vexa_vma, vexa_byte *, vexa_size_type)) {
  const vexa_elf_core_services *services = elf_services(templat);
  if (services == nullptr || services->object_from_memory == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return services->object_from_memory(templat, ehdr_vma, size, loadbase, target_read_memory);
}

const char *vexa_store_filename(vexa *abfd, const char *name) {
  if (abfd->filename != nullptr) {
    // The stream is closed and waiting to be reopened by its present name, so a rename now would
    // lose the file.
    if (abfd->iostream == nullptr && (abfd->flags & VEXA_REOPEN_NEEDED)) {
      vexa_set_error(vexa_err_unsupported_operation);
      return nullptr;
    }
    // The file can no longer be reopened under its old name.
    if (abfd->iostream != nullptr) abfd->cacheable = 0;
  }
  char *copy = pool_copy(abfd, name);
  if (copy == nullptr) return nullptr;
  // The earlier name is not freed here; a pooled one stays until the pool goes.
  abfd->filename = copy;
  return copy;
}

// ---- closing ----

bool vexa_close_file(vexa *abfd) {
  bool ok = true;
  // write_contents is chosen by format, as in vexa_reread_memory_output.
  if (vexa_writable(abfd)) ok = abfd->target->write_contents[abfd->format](abfd);
  if (ok) _vexa_sized_output_complete(abfd);
  // The close stands first in the expression so that it runs, and frees the descriptor, even when
  // writing failed.
  return vexa_close_without_writing(abfd) && ok;
}

// Steps after a failure still run: ok only gathers the results, so the stream is closed and the
// descriptor freed whatever the target reports. Only the mode change depends on success.
bool vexa_close_without_writing(vexa *abfd) {
  bool ok = abfd->target != nullptr ? abfd->target->close_and_cleanup(abfd) : true;
  // A member of an ordinary archive reads through its archive's stream,
  // which is not its to close.
  if (abfd->iovec != nullptr && !vexa_is_ordinary_member(abfd)) ok = abfd->iovec->close(abfd) == 0 && ok;
  // A file never opened is not this descriptor's: its mode stays.
  if (ok && abfd->direction == vexa_direction_write && (abfd->flags & (EXEC_P | DYNAMIC)) != 0 &&
      abfd->filename != nullptr && abfd->opened_once) {
    struct stat sb;
    if (stat(abfd->filename, &sb) == 0 && S_ISREG(sb.st_mode)) {
      // umask can be read only by setting it, so it is set to 0 and put back at once.
      mode_t mask = umask(0);
      umask(mask);
      // Adds the execute bits the umask allows. Mode 0644 with umask 022 becomes 0755; 0640 with
      // umask 027 gains 0110 and becomes 0750.
      chmod(abfd->filename, (sb.st_mode & 0777) | (0111 & ~mask));
    }
  }
  _vexa_free_descriptor(abfd);
  return ok;
}

// Does not close the stream; callers do that first. The order matters: mappings and cached data
// are let go while the section list in the pool can still be walked.
void _vexa_free_descriptor(vexa *abfd) {
  if (is_elf(abfd) && _vexa_elf_services != nullptr &&
      _vexa_elf_services->unmap_section_contents != nullptr)
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (s->mmapped_p && s->contents != nullptr) _vexa_elf_services->unmap_section_contents(abfd, s);
  // The target's cached data may be reached through the pool, so this comes before the pool is
  // released, and is skipped if the pool has already gone.
  if (abfd->pool != nullptr && abfd->target != nullptr) abfd->target->free_cached_info(abfd);
  // A null pool means _vexa_drop_cached_data ran and left the name as a heap copy; otherwise the
  // name goes with the pool.
  if (abfd->pool == nullptr) {
    free(const_cast<char *>(abfd->filename));
  } else {
    vexa_hash_table_release(&abfd->section_htab);
    arena_free_all(abfd->pool);
  }
  _vexa_unmap_persistent(abfd);
  // Section contents and tables can be views into this mapping, so it goes after the structures
  // that refer to it.
  _vexa_unmap_whole_file(abfd);
  free(abfd->member_data);
  free(abfd);
}

// Releases the pool but keeps the descriptor usable by name. A second call finds no pool and does
// nothing.
bool _vexa_drop_cached_data(vexa *abfd) {
  if (abfd->pool == nullptr) return true;
  char *name = nullptr;
  if (abfd->filename != nullptr) {
    // The name lives in the pool about to be freed, so it is copied to the heap first. If that
    // fails, nothing has been changed yet.
    name = strdup(abfd->filename);
    if (name == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
  }
  abfd->filename = name;
  vexa_hash_table_release(&abfd->section_htab);
  arena_free_all(abfd->pool);
  // Tells _vexa_free_descriptor that the name is now a heap block and that there is no table or
  // pool left to release.
  abfd->pool = nullptr;
  // With the list empty, the later free does not walk sections whose memory is gone.
  abfd->sections = nullptr;
  abfd->section_last = nullptr;
  abfd->outsymbols = nullptr;
  abfd->format_data = nullptr;
  abfd->usrdata = nullptr;
  return true;
}

// ---- accessors ----

long vexa_reloc_bound(vexa *abfd, asection *section) {
  if (abfd->format != vexa_format_object) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  return abfd->target->reloc_bound(abfd, section);
}

long vexa_read_relocs(vexa *abfd, asection *section, arelent **array, asymbol **symbols) {
  if (abfd->format != vexa_format_object) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  return abfd->target->read_relocs(abfd, section, array, symbols);
}

bool vexa_store_file_flags(vexa *abfd, flagword flags) {
  if (abfd->format != vexa_format_object) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  if (vexa_readable(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // Replaces the whole flag word, so the caller passes all the flags it wants, not just the new
  // ones.
  abfd->flags = flags;
  // Finds flags the target does not support: with object_flags 0x11, flags 0x13 leave 0x2 and the
  // call fails.
  if ((flags & ~abfd->target->object_flags) != 0) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  return true;
}

bool vexa_store_entry_address(vexa *abfd, vexa_vma address) {
  abfd->start_address = address;
  return true;
}

int vexa_address_size_bits(const vexa *abfd) {
  const vexa_elf_core_services *services = elf_services(abfd);
  // Null format_data means there is no ELF data to consult yet, so the architecture decides
  // instead.
  if (services != nullptr && services->address_bits != nullptr && abfd->format_data != nullptr)
    return services->address_bits(abfd);
  // Only two answers are possible here: 16 or 32 address bits give 32, and 33 or more give 64.
  return abfd->arch_info->bits_per_address > 32 ? 64 : 32;
}

int vexa_address_bits(const vexa *abfd) { return vexa_address_size_bits(abfd); }
int vexa_arch_size(const vexa *abfd) { return vexa_address_size_bits(abfd); }

// Has three outcomes, so the result is not a plain truth value: -1 means not known, with the error
// set.
int target_name_sign_extends(const vexa *abfd) {
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services != nullptr && services->sign_extend_vma != nullptr) return services->sign_extend_vma(abfd);
  if (abfd->target != nullptr && strcmp(abfd->target->name, "pei-riscv64-little") == 0) return 1;
  vexa_set_error(vexa_err_format_mismatch);
  return -1;
}

// 0 stands both for a limit of zero and for a descriptor that has none.
unsigned vexa_small_data_limit(const vexa *abfd) {
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services == nullptr || abfd->format != vexa_format_object || services->small_data_limit == nullptr)
    return 0;
  // The service returns a pointer to the stored value, which vexa_store_small_data_limit writes
  // through; here it is only read, so the cast changes nothing.
  unsigned *limit = services->small_data_limit(const_cast<vexa *>(abfd));
  return limit != nullptr ? *limit : 0;
}

// Does nothing, and sets no error, when the descriptor has nowhere to keep the limit.
void vexa_store_small_data_limit(vexa *abfd, unsigned limit) {
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services == nullptr || abfd->format != vexa_format_object || services->small_data_limit == nullptr)
    return;
  unsigned *slot = services->small_data_limit(abfd);
  if (slot != nullptr) *slot = limit;
}

vexa_vma vexa_get_gp_value(const vexa *abfd) {
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services == nullptr || abfd->format != vexa_format_object || services->gp_value == nullptr) return 0;
  vexa_vma *value = services->gp_value(const_cast<vexa *>(abfd));
  return value != nullptr ? *value : 0;
}

void _vexa_set_gp_value(vexa *abfd, vexa_vma value) {
  // Reading the value from a NULL descriptor gives 0, but setting it on one is treated as a
  // programming error.
  if (abfd == nullptr) VEXA_ABORT();
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services == nullptr || abfd->format != vexa_format_object || services->gp_value == nullptr) return;
  vexa_vma *slot = services->gp_value(abfd);
  if (slot != nullptr) *slot = value;
}

void vexa_set_gp_value(vexa *abfd, vexa_vma value) { _vexa_set_gp_value(abfd, value); }

// Follows strtoul: base 0 goes by the prefix, so "0x10" gives 16, and *end is left at the first
// character not used.
uint64_t vexa_parse_address(const char *text, char **end, int base) { return strtoul(text, end, base); }

bool vexa_record_phdr(vexa *abfd, unsigned long type, bool flags_valid, flagword flags,
                      bool at_valid, vexa_vma at, bool includes_filehdr, bool includes_phdrs,
                      unsigned count, asection **sections) {
  const vexa_elf_core_services *services = elf_services(abfd);
  // Having nowhere to record the request counts as success, so callers need not check for ELF
  // first.
  if (services == nullptr || services->record_phdr == nullptr) return true;
  // The service wants octets: with two octets to a target byte, address 0x100 is passed as 0x200.
  vexa_vma octets_at = at * vexa_octets_in_target_byte(abfd, nullptr);
  return services->record_phdr(abfd, type, flags_valid, flags, at_valid, octets_at, includes_filehdr,
                               includes_phdrs, count, sections);
}

namespace {

// Makes the same choice as vexa_address_size_bits, so printed widths agree with the reported size.
bool addresses_are_32_bits(const vexa *abfd) {
  if (is_elf(abfd) && _vexa_elf_services != nullptr && _vexa_elf_services->address_bits != nullptr &&
      abfd->format_data != nullptr)
    return _vexa_elf_services->address_bits(abfd) == 32;
  return abfd->arch_info->bits_per_address <= 32;
}

}  // namespace

// Writes 8 or 16 digits by address size, then the terminator, so the buffer needs 17 bytes.
void vexa_format_address(const vexa *abfd, char *buffer, vexa_vma value) {
  *put_hex_digits(buffer, value, addresses_are_32_bits(abfd) ? 8 : 16) = '\0';
}

void vexa_print_address_value(const vexa *abfd, FILE *stream, vexa_vma value) {
  char buffer[24];
  vexa_format_address(abfd, buffer, value);
  fputs(buffer, stream);
}

bool vexa_select_alternate_machine_code(vexa *abfd, int which) {
  const vexa_elf_core_services *services = elf_services(abfd);
  if (services == nullptr || services->select_alternate_machine_code == nullptr) return false;
  return services->select_alternate_machine_code(abfd, which);
}

// Works from a name with no descriptor, so it tests the target's flavour itself. 0 means no
// answer.
uint64_t vexa_target_max_page_size(const char *target_name) {
  const vexa_target_vector *target = _vexa_find_target_by_name(target_name);
  if (target == nullptr || target->flavour != vexa_flavour_elf || _vexa_elf_services == nullptr ||
      _vexa_elf_services->max_page_size == nullptr)
    return 0;
  return _vexa_elf_services->max_page_size(target);
}

uint64_t vexa_target_common_page_size(const char *target_name) {
  const vexa_target_vector *target = _vexa_find_target_by_name(target_name);
  if (target == nullptr || target->flavour != vexa_flavour_elf || _vexa_elf_services == nullptr ||
      _vexa_elf_services->common_page_size == nullptr)
    return 0;
  return _vexa_elf_services->common_page_size(target);
}

asymbol *vexa_group_name_symbol(const asection *group, asymbol **symbols) {
  // The flavour is taken from the group's owner; a section without an owner counts as not ELF.
  if (symbols == nullptr || group == nullptr || !is_elf(group->owner) || _vexa_elf_services == nullptr ||
      _vexa_elf_services->group_name_symbol == nullptr)
    return nullptr;
  return _vexa_elf_services->group_name_symbol(group, symbols);
}

asymbol *vexa_group_signature_symbol(const asection *group, asymbol **symbols) {
  return vexa_group_name_symbol(group, symbols);
}

// Splits the name into leading character, run of dots and dollars, core, and the part from the
// first '@'; only the core is demangled. If the core of "._Z3foov@plt" gives "foo()", the result
// is ".foo()@plt".
char *vexa_demangle_symbol_name(vexa *abfd, const char *name, int options) {
  const char *original = name;
  bool skipped_leading = false;
  if (abfd != nullptr && abfd->target != nullptr && abfd->target->symbol_leading_char != 0 &&
      name[0] == (char)abfd->target->symbol_leading_char) {
    // The target's leading character is dropped for good: the result is built from the advanced
    // name.
    ++name;
    skipped_leading = true;
  }
  size_t prefix_length = 0;
  while (name[prefix_length] == '.' || name[prefix_length] == '$') ++prefix_length;
  const char *core = name + prefix_length;
  const char *at = strchr(core, '@');
  size_t core_length = at != nullptr ? (size_t)(at - core) : strlen(core);
  // The core may end at an '@' inside the caller's text, so it is copied to get its own
  // terminator.
  char *core_copy = static_cast<char *>(malloc(core_length + 1));
  if (core_copy == nullptr) return nullptr;
  memcpy(core_copy, core, core_length);
  core_copy[core_length] = '\0';
  char *demangled = demangle_symbol(core_copy, (uint32_t)options);
  free(core_copy);
  // A name that does not demangle still comes back without its leading character: "_main" gives
  // "main" where that character is '_'. Without one, the answer is NULL.
  if (demangled == nullptr) return skipped_leading ? strdup(original + 1) : nullptr;
  const char *suffix = at != nullptr ? at : "";
  // Prefix, demangled text, suffix and terminator: 1 + 5 + 4 + 1 = 11 bytes for ".foo()@plt".
  size_t total = prefix_length + strlen(demangled) + strlen(suffix) + 1;
  char *result = static_cast<char *>(malloc(total));
  if (result != nullptr) {
    memcpy(result, name, prefix_length);
    strcpy(result + prefix_length, demangled);
    strcat(result, suffix);
  }
  free(demangled);
  return result;
}
