// Opening whatever a file holds: a raw dictionary, a CTF archive or an
// object file with a ".ctf" section; and the small file helpers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ctf/ctf_internal.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"

namespace {

// Opens a file by looking at its first bytes and gives back an archive handle whatever was found.
// A raw dictionary is recognised by a two-byte magic in either byte order and mapped whole, an
// archive by an eight-byte little-endian magic, and the rest is tried as an object file through
// the VEXA library. Failures return null, with the code passed out through the error pointer. The
// caller's descriptor is left open by ctf_open_descriptor, so ctf_open_file closes the one it
// opened itself.
uint64_t le64(const uint8_t *at) {
  uint64_t value = 0;
  // Starts at the highest byte, so the result is the same on any host: bytes 02 01 followed by six
  // zeros give 0x0102.
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}


}  // namespace

void *ctf_map_file(size_t length, long offset, int fd) {
  // The offset must be a multiple of the page size, and a length of 0 makes mmap fail. The errno
  // it sets is still there for the caller to report.
  void *address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
  return address == MAP_FAILED ? nullptr : address;
}

void ctf_unmap_file(void *address, size_t length) {
  if (address) munmap(address, length);
}

// Returns fewer bytes than asked when the file ends early: asking for 8 from a 5-byte file reads
// 5, then 0, and returns 5. Since pread is used, the descriptor's own file position does not move.
long ctf_pread_all(int fd, void *buffer, long size, long offset) {
  if (size < 1) return 0;
  long done = 0;
  while (done < size) {
    ssize_t got = pread(fd, static_cast<char *>(buffer) + done, (size_t)(size - done), offset + done);
    if (got < 0) {
      // A signal arrived before any byte was read; the same range is simply asked for again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Runs as the handle's close hook. Clearing object_file makes a second call do nothing, and a
// close failure goes to the global queue because no dictionary is at hand.
void ctf_close_object_file(ctf_archive_handle *handle) {
  if (handle->object_file == nullptr) return;
  if (!vexa_close_file(handle->object_file))
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "cannot close VEXA: %s",
                         vexa_error_text(vexa_current_error()));
  handle->object_file = nullptr;
}

ctf_archive_handle *ctf_open_descriptor(int fd, const char *filename, const char *target, int *error) {
  ctf_debug_init();
  struct stat st;
  if (fstat(fd, &st) < 0) {
    ctf_set_error_out(error, errno);
    return nullptr;
  }
  uint8_t start[8];
  long got = ctf_pread_all(fd, start, 8, 0);
  if (got < 0) {
    ctf_set_error_out(error, errno);
    return nullptr;
  }
  if (got == 0) {
    ctf_set_error_out(error, CTF_ERR_FORMAT);
    return nullptr;
  }
  uint16_t magic = 0;
  // A file of one to three bytes leaves magic at 0 and falls through to the object file attempt.
  if (got >= 4) memcpy(&magic, start, 2);
  if (got >= 4 && (magic == CTF_MAGIC || magic == __builtin_bswap16(CTF_MAGIC))) {
    size_t length = (size_t)st.st_size;
    void *mapping = ctf_map_file(length, 0, fd);
    if (mapping == nullptr) {
      ctf_set_error_out(error, errno);
      return nullptr;
    }
    ctf_dict *dict = ctf_open_buffers(mapping, length, nullptr, 0, 0, nullptr, 0, error);
    if (dict == nullptr) {
      // No dictionary took over the mapping, so it is released here.
      ctf_unmap_file(mapping, length);
      return nullptr;
    }
    // The dictionary unmaps the file when its last reference goes.
    dict->ctf_map_base = mapping;
    dict->ctf_map_len = length;
    return ctf_arc_wrap(false, false, nullptr, dict, nullptr, nullptr, error);
  }
  // All eight bytes must have been read; after a shorter read the tail of start is uninitialised.
  if (got == 8 && le64(start) == CTF_ARCHIVE_MAGIC) {
    void *archive = ctf_arc_open_descriptor(fd, filename ? filename : "(unknown file)", error);
    if (archive == nullptr) return nullptr;
    return ctf_arc_wrap(true, true, archive, nullptr, nullptr, nullptr, error);
  }
  // The object file gets its own descriptor because it stays open with the handle, while the
  // caller is free to close fd on return.
  int copy = dup(fd);
  if (copy < 0) {
    ctf_set_error_out(error, errno);
    return nullptr;
  }
  vexa *abfd = vexa_fdopenr(filename ? filename : "(unknown file)", target, copy);
  if (abfd == nullptr) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "cannot open VEXA from %s: %s",
                         filename ? filename : "(unknown file)", vexa_error_text(vexa_current_error()));
    ctf_set_error_out(error, CTF_ERR_FORMAT);
    return nullptr;
  }
  if (!vexa_confirm_file_kind(abfd, vexa_format_object)) {
    // Taken before the calls below, since closing the file may replace the library's current
    // error.
    bool ambiguous = vexa_current_error() == vexa_err_format_ambiguous;
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "VEXA format problem in %s: %s",
                         filename ? filename : "(unknown file)", vexa_error_text(vexa_current_error()));
    vexa_close_file(abfd);
    ctf_set_error_out(error, ambiguous ? CTF_ERR_AMBIGUOUS_TARGET : CTF_ERR_FORMAT);
    return nullptr;
  }
  ctf_archive_handle *handle = ctf_vexaopen(abfd, error);
  if (handle == nullptr) {
    if (!vexa_close_file(abfd))
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "cannot close VEXA: %s",
                           vexa_error_text(vexa_current_error()));
    return nullptr;
  }
  // Set after success alone: from here the handle owns the object file and the hook closes it.
  handle->object_file = abfd;
  handle->close_hook = ctf_close_object_file;
  return handle;
}

ctf_archive_handle *ctf_open_file(const char *filename, const char *target, int *error) {
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ctf_set_error_out(error, errno);
    return nullptr;
  }
  ctf_archive_handle *handle = ctf_open_descriptor(fd, filename, target, error);
  // Closing here does not disturb a mapped dictionary, as a mapping outlives its descriptor, nor
  // an object file, which works on the duplicate.
  close(fd);
  return handle;
}

ctf_archive_handle *ctf_open_file_any(const char *filename, int *error) {
  return ctf_open_file(filename, nullptr, error);
}
