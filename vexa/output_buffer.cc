// Sized output: the I/O operations over one buffer of a known size, in
// memory or a file mapped shared, and the file's replacement of its target
// at a successful close.
#include "vexa/output_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// The stream of a sized output. The first two fields are those of
// vexa_in_memory, which readers of memory output look at.
struct sized_output {
  vexa_size_type size;
  vexa_byte *buffer;
  bool mapped;     // a file mapped shared, not heap memory
  bool complete;   // the contents were written whole
  bool failed;     // a write did not fit
  int fd;          // the new file, while it is open
  char *new_path;  // its name until it takes the target's (heap)
};

sized_output *output_of(vexa *abfd) { return static_cast<sized_output *>(abfd->iostream); }

file_ptr sized_read(vexa *abfd, void *buffer, file_ptr count) {
  sized_output *out = output_of(abfd);
  uint64_t position = abfd->where;
  uint64_t left = position < out->size ? out->size - position : 0;
  if ((uint64_t)count > left) {
    vexa_set_error(vexa_err_file_cut_short);
    count = (file_ptr)left;
  }
  if (count > 0) memcpy(buffer, out->buffer + position, (size_t)count);
  return count;
}

// A write that does not fit is refused whole: the size was fixed by the
// layout, and bytes past it mean the layout and the writer disagree.
file_ptr sized_write(vexa *abfd, const void *buffer, file_ptr count) {
  sized_output *out = output_of(abfd);
  uint64_t position = abfd->where;
  if (position > out->size || (uint64_t)count > out->size - position) {
    out->failed = true;
    return 0;
  }
  if (count > 0) memcpy(out->buffer + position, buffer, (size_t)count);
  return count;
}

file_ptr sized_tell(vexa *abfd) { return (file_ptr)abfd->where; }

int sized_seek(vexa *abfd, file_ptr offset, int whence) {
  file_ptr target = offset;
  if (whence == SEEK_CUR && __builtin_add_overflow((file_ptr)abfd->where, offset, &target)) target = -1;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// The new file takes the target's name only after a complete write; it is
// removed otherwise. A close without a write is no failure.
bool finish_file(sized_output *out, const char *path) {
  bool released = true;
  if (out->buffer != nullptr && munmap(out->buffer, (size_t)out->size) != 0) released = false;
  if (close(out->fd) != 0) released = false;
  bool kept = released && out->complete && !out->failed && rename(out->new_path, path) == 0;
  if (!kept) unlink(out->new_path);
  free(out->new_path);
  return kept || (released && !out->complete);
}

int sized_close(vexa *abfd) {
  sized_output *out = output_of(abfd);
  if (out == nullptr) return 0;
  bool ok = true;
  if (out->mapped) {
    ok = finish_file(out, abfd->filename);
    if (!ok) vexa_set_error(vexa_err_syscall_failed);
  } else {
    free(out->buffer);
  }
  free(out);
  abfd->iostream = nullptr;
  return ok ? 0 : -1;
}

int sized_flush(vexa *) { return 0; }

int sized_stat(vexa *abfd, struct stat *sb) {
  memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t)output_of(abfd)->size;
  sb->st_mode = S_IFREG;
  return 0;
}

void *sized_mmap(vexa *, void *, size_t, int, int, file_ptr, void **, size_t *) { return VEXA_MAP_FAILED; }

const vexa_io_ops sized_io_ops = {sized_read,  sized_write, sized_tell, sized_seek,
                                  sized_close, sized_flush, sized_stat, sized_mmap};

sized_output *new_record(uint64_t size) {
  if (size > SIZE_MAX) {
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  auto *out = static_cast<sized_output *>(vexa_heap_alloc_zeroed(sizeof(sized_output)));
  if (out != nullptr) {
    out->size = size;
    out->fd = -1;
  }
  return out;
}

// A new file beside `path`, with the mode a created file gets; its name is
// heap text.
int create_file_beside(const char *path, char **name_out) {
  std::string name = std::string(path) + ".XXXXXX";
  char *copy = strdup(name.c_str());
  if (copy == nullptr) return -1;
  int fd = mkstemp(copy);
  if (fd < 0) {
    free(copy);
    return -1;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  *name_out = copy;
  return fd;
}

}  // namespace

bool vexa_begin_sized_memory_output(vexa *abfd, uint64_t size) {
  if (abfd->direction != vexa_direction_none) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  sized_output *out = new_record(size);
  if (out == nullptr) return false;
  out->buffer = static_cast<vexa_byte *>(vexa_heap_alloc_zeroed(size != 0 ? (size_t)size : 1));
  if (out->buffer == nullptr) {
    free(out);
    return false;
  }
  _vexa_attach_memory_output(abfd, out, &sized_io_ops);
  return true;
}

vexa *vexa_open_sized_output(const char *path, const char *target, uint64_t size) {
  vexa *abfd = _vexa_new_descriptor();
  if (abfd == nullptr) return nullptr;
  size_t length = strlen(path) + 1;
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length));
  sized_output *out = new_record(size);
  if (name == nullptr || out == nullptr || vexa_lookup_target(target, abfd) == nullptr) {
    free(out);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  memcpy(name, path, length);
  abfd->filename = name;
  out->mapped = true;
  out->fd = create_file_beside(path, &out->new_path);
  bool made = out->fd >= 0 && ftruncate(out->fd, (off_t)size) == 0;
  if (made && size != 0) {
    void *base = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, out->fd, 0);
    made = base != MAP_FAILED;
    if (made) out->buffer = static_cast<vexa_byte *>(base);
  }
  if (!made) {
    if (out->fd >= 0) {
      close(out->fd);
      unlink(out->new_path);
      free(out->new_path);
    }
    free(out);
    vexa_set_error(vexa_err_syscall_failed);
    _vexa_free_descriptor(abfd);
    return nullptr;
  }
  abfd->iostream = out;
  abfd->iovec = &sized_io_ops;
  abfd->direction = vexa_direction_write;
  return abfd;
}

vexa_byte *vexa_output_buffer(vexa *abfd, uint64_t *size_out) {
  if (abfd->iovec != &sized_io_ops || abfd->iostream == nullptr) return nullptr;
  if (size_out != nullptr) *size_out = output_of(abfd)->size;
  return output_of(abfd)->buffer;
}

void _vexa_sized_output_complete(vexa *abfd) {
  if (abfd->iovec == &sized_io_ops && abfd->iostream != nullptr) output_of(abfd)->complete = true;
}
