// Copying one named input file: an object or core file through the object
// copy, an archive member by member into a new archive built from
// temporary member files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/alloc.h"
#include "support/filenames.h"
#include "support/tempfile.h"
#include "toolbase/output_file.h"
#include "toolbase/toolbase.h"
#include "tools/copier.h"
#include "vexa/archive.h"
#include "vexa/vexa.h"

namespace {

// Upper bound on one read and write in copy_member_bytes, which also sizes its buffer to this.
constexpr size_t member_copy_piece = 8192;
constexpr mode_t owner_read = 0400;

// Input flags the compression and common-symbol requests set.
constexpr flagword compress_with_gabi_header = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER;
constexpr flagword convert_common_symbols = 0x40000;
constexpr flagword common_as_stt_common = 0x80000;

// One path that copy_archive must remove at the end. The record owns the string, and a null path
// means the file is already gone and there is nothing left to free.
struct cleanup_record {
  char *path;
  vexa *reopened;  // the member file opened again for the archive, or null
  // Directories are removed with rmdir in a second pass, after the files inside them.
  bool is_directory;
};

// A negative descriptor means there is none and the file is opened by path; otherwise the output
// is built on the descriptor the caller already holds.
vexa *open_output(const char *path, const char *target, int fd)
{
  return fd < 0 ? vexa_open_for_write(path, target) : vexa_fdopen_for_write(path, target, fd);
}

// Takes over both input and output_fd: each path through here closes the input, and the descriptor
// passes to the output once that has opened. Failures are not returned but left in
// copier_config.exit_status.
void copy_object_file(vexa *input, const char *input_path, const char *output_path, int output_fd,
                      const char *output_target, const vexa_arch_record *input_arch)
{
  if (!output_target)
    output_target = input->target->name;
  vexa *output = open_output(output_path, output_target, output_fd);
  if (!output) {
    // The output never came into being, so the descriptor is still ours to close.
    if (output_fd >= 0)
      close(output_fd);
    report_library_error_in(output_path, nullptr, nullptr, nullptr);
    vexa_close_without_writing(input);
    copier_config.exit_status = 1;
    return;
  }
  // The output is completed with vexa_close_file only if the copy succeeded and exit_status is
  // still zero. An error recorded earlier, even for another input, makes this output close without
  // writing too.
  if (!copy_one_object(input, output, input_arch)) {
    copier_config.exit_status = 1;
    vexa_close_without_writing(output);
  } else if (copier_config.exit_status ? !vexa_close_without_writing(output) : !vexa_close_file(output)) {
    report_library_error_in(output_path, nullptr, nullptr, nullptr);
    copier_config.exit_status = 1;
  }
  if (!vexa_close_without_writing(input)) {
    report_library_error_in(input_path, nullptr, nullptr, nullptr);
    copier_config.exit_status = 1;
  }
}

// The member's bytes as they stand, for members that are no objects.
bool copy_member_bytes(vexa *member, vexa *member_output, const char *member_path)
{
  // The size in the member's stat result decides how many bytes are copied, and its mode is
  // applied to the new file at the end.
  struct stat status;
  if (member->container->target->stat_member(member, &status) != 0) {
    report_library_error_in(nullptr, member, nullptr, nullptr);
    return false;
  }
  if (status.st_size < 0) {
    nonfatal_message("stat returns negative size for `%s'", vexa_get_archive_filename(member));
    return false;
  }
  // The copy must begin at the member's first byte, wherever earlier attempts to recognise it left
  // the read position.
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) {
    report_library_error_in(nullptr, member, nullptr, nullptr);
    return false;
  }
  if (copier_config.verbose)
    printf("copy from `%s' [unknown] to `%s' [unknown]\n", vexa_get_archive_filename(member), member_path);
  std::vector<vexa_byte> buffer(member_copy_piece);
  // A member of 20000 bytes goes in pieces of 8192, 8192 and 3616. A short read or write counts as
  // failure, and an empty member skips the loop and yields an empty file.
  for (off_t left = status.st_size; left > 0;) {
    size_t piece = size_t(left) < member_copy_piece ? size_t(left) : member_copy_piece;
    if (vexa_file_read(buffer.data(), piece, member) != file_ptr(piece)) {
      report_library_error_in(nullptr, member, nullptr, nullptr);
      return false;
    }
    if (vexa_file_write(buffer.data(), piece, member_output) != file_ptr(piece)) {
      report_library_error_in(member_path, nullptr, nullptr, nullptr);
      return false;
    }
    left -= off_t(piece);
  }
  // Only the permission and set-id/sticky bits are kept. Owner read is added because copy_archive
  // opens this file again for reading: a member with mode 0200 becomes 0600.
  chmod(member_path, (status.st_mode & 07777) | owner_read);
  return true;
}

// Frees the string in the matching record, which in copy_archive is member_path itself, so the
// caller must not use that path afterwards. The record has to be the last one in the list, since a
// further turn of the loop would compare against the freed string.
void discard_member_output(vexa *member_output, const char *member_path, std::vector<cleanup_record> &cleanup)
{
  if (!vexa_close_without_writing(member_output))
    report_library_error_in(member_path, nullptr, nullptr, nullptr);
  unlink(member_path);
  for (cleanup_record &record : cleanup)
    if (record.path && strcmp(record.path, member_path) == 0) {
      free(record.path);
      record.path = nullptr;
    }
}

// The path a member is written to, below the archive's temporary directory.
// The member after `previous` (the first for none). Only the end of the
// archive ends the walk quietly: a member that cannot be opened (a damaged
// header, a truncated archive) fails the copy, so that a damaged archive is
// never rewritten as a shorter one.
vexa *next_member(vexa *input, vexa *previous, const char *input_path, bool *ok)
{
  // A null result is judged by the error code alone, so a code left over from an earlier call must
  // not be taken for the end of the archive, or for a failure.
  vexa_clear_error();
  vexa *member = vexa_next_archive_member(input, previous);
  if (!member && vexa_current_error() != vexa_err_members_exhausted) {
    report_library_error_in(input_path, nullptr, nullptr, nullptr);
    *ok = false;
  }
  return member;
}

// Returns an allocated path, or null after reporting. It relies on earlier member files still
// being on disk: with two members named a.o, the first gets directory/a.o, the access check finds
// it, and the second gets a.o inside a new directory.
char *member_output_path(const char *directory, const char *name, std::vector<cleanup_record> &cleanup)
{
  char *path = checked_asprintf("%s/%s", directory, name);
  if (access(path, F_OK) != 0)
    return path;
  // A second member of the same name goes to a directory of its own.
  char *extra = make_temp_dir_near(path);
  free(path);
  if (!extra) {
    nonfatal_message("cannot create tempdir for archive copying (error: %s)", error_text(errno));
    return nullptr;
  }
  // The list now owns the directory name. This record goes in before the member's own, which
  // copy_archive needs to be the last.
  cleanup.push_back({extra, nullptr, true});
  return checked_asprintf("%s/%s", extra, name);
}

// Each member is written to a temporary file, reopened and linked into the output's member chain;
// closing the output then builds the archive. Input and output_fd are taken over as in
// copy_object_file.
void copy_archive(vexa *input, const char *input_path, const char *output_path, int output_fd,
                  const char *output_target)
{
  // Remembered before the default is filled in: a target the caller asked for applies to each
  // object member, while without one each keeps its own.
  bool force_target = output_target != nullptr;
  if (!output_target)
    output_target = input->target->name;
  vexa *output = open_output(output_path, output_target, output_fd);
  if (!output) {
    if (output_fd >= 0)
      close(output_fd);
    report_library_error_in(output_path, nullptr, nullptr, nullptr);
    vexa_close_without_writing(input);
    copier_config.exit_status = 1;
    return;
  }
  // The setting is cleared in the shared configuration and not merely skipped here, so the member
  // copies below do not see it either.
  if (copier_config.debug_link_file) {
    nonfatal_message("--add-quarn-debuglink ignored for archive %s", input_path);
    copier_config.debug_link_file = nullptr;
  }
  if (input->is_thin_archive) {
    vexa_set_error(vexa_err_unsupported_operation);
    report_library_error_in(input_path, nullptr, nullptr, "sorry: copying thin archives is not currently supported");
    vexa_close_without_writing(output);
    vexa_close_without_writing(input);
    copier_config.exit_status = 1;
    return;
  }
  char *directory = make_temp_dir_near(output_path);
  if (!directory)
    fatal_message("cannot create tempdir for archive copying (error: %s)", error_text(errno));

  // The symbol map is asked for only if the input had one and the symbols are not all being
  // stripped.
  output->has_armap = input->has_armap && copier_config.strip_mode != strip_mode_all;
  output->is_thin_archive = input->is_thin_archive;
  if (copier_config.deterministic)
    output->flags |= VEXA_REPRODUCIBLE_OUTPUT;

  std::vector<cleanup_record> cleanup;
  bool ok = true;
  vexa *member = next_member(input, nullptr, input_path, &ok);
  if (!vexa_set_file_kind(output, vexa_format_archive)) {
    report_library_error_in(output_path, nullptr, nullptr, nullptr);
    ok = false;
  }
  // Points at the link to fill next: first the output's head, then the next_member field of the
  // file just added. This keeps the input's order without a special case for the first member.
  vexa **chain = &output->first_member;
  while (ok && member) {
    const char *name = member->filename;
    // The name becomes part of a path below the temporary directory, so one that is refused is cut
    // to its last component, such as x.o for ../lib/x.o.
    if (!is_safe_relative_path(name)) {
      nonfatal_message("warning: illegal pathname found in archive member: %s", name);
      name = path_basename(name);
      nonfatal_message("warning: using the basename of the member instead: %s", name);
    }
    char *member_path = member_output_path(directory, name, cleanup);
    if (!member_path) {
      ok = false;
      break;
    }
    struct stat member_status;
    // A failed stat does not stop the copy; the member merely keeps the times of its new file.
    bool have_status = false;
    if (copier_config.preserve_dates) {
      have_status = input->target->stat_member(member, &member_status) == 0;
      if (!have_status)
        nonfatal_message("internal stat error on %s", member->filename);
    }
    // Recorded before the file is created, so that each later break still leaves it to the cleanup
    // at the end.
    cleanup.push_back({member_path, nullptr, false});

    bool copied = false;
    // A recognised object goes through the object copy. If that fails and the architecture is
    // known, the whole archive fails; if it is unknown, the member's bytes are copied unchanged
    // into the output already open.
    if (vexa_confirm_file_kind(member, vexa_format_object)) {
      vexa *member_output = vexa_open_for_write(member_path, force_target ? output_target : member->target->name);
      if (!member_output) {
        report_library_error_in(member_path, nullptr, nullptr, nullptr);
        ok = false;
        break;
      }
      if (copy_one_object(member, member_output, nullptr)) {
        if (!vexa_close_file(member_output)) {
          report_library_error_in(member_path, nullptr, nullptr, nullptr);
          unlink(member_path);
          ok = false;
          break;
        }
        copied = true;
      } else if (vexa_arch_of(member) != vexa_arch_unknown) {
        discard_member_output(member_output, member_path, cleanup);
        ok = false;
        break;
      } else if (copy_member_bytes(member, member_output, member_path)) {
        // The bytes went straight to the file, so it is closed without having the library write
        // out an object.
        copied = vexa_close_without_writing(member_output);
        if (!copied) {
          report_library_error_in(member_path, nullptr, nullptr, nullptr);
          unlink(member_path);
        }
      } else {
        discard_member_output(member_output, member_path, cleanup);
      }
    } else {
      // The report does not end the copy: a member of unknown format is carried over byte for
      // byte.
      report_library_error_in(nullptr, member, nullptr, "Unable to recognise the format of file");
      vexa *member_output = vexa_open_for_write(member_path, output_target);
      if (!member_output) {
        report_library_error_in(member_path, nullptr, nullptr, nullptr);
        ok = false;
        break;
      }
      if (copy_member_bytes(member, member_output, member_path)) {
        copied = vexa_close_without_writing(member_output);
        if (!copied) {
          report_library_error_in(member_path, nullptr, nullptr, nullptr);
          unlink(member_path);
        }
      } else {
        discard_member_output(member_output, member_path, cleanup);
      }
    }
    if (!copied) {
      ok = false;
      break;
    }
    // The times are set after the file is closed, since later writes would change them again.
    if (copier_config.preserve_dates && have_status)
      set_file_times(member_path, &member_status);
    vexa *reopened = vexa_open_for_read(member_path, output_target);
    if (!reopened) {
      // The archive is made of these files; one that cannot be read fails it.
      report_library_error_in(member_path, nullptr, nullptr, nullptr);
      ok = false;
      break;
    }
    // The last record is this member's, because nothing has been added to the list since it was
    // pushed.
    cleanup.back().reopened = reopened;
    *chain = reopened;
    chain = &reopened->next_member;
    // The next member is looked up from the current one, so the current one may be closed only
    // afterwards. A damaged successor clears ok and ends the loop with a null member.
    vexa *next = next_member(input, member, input_path, &ok);
    vexa_close_file(member);
    member = next;
  }
  *chain = nullptr;

  // The output must be closed before the temporary files are removed, as its members are read from
  // them. After any failure the archive is closed without writing.
  if (ok) {
    if (!vexa_close_file(output)) {
      report_library_error_in(output_path, nullptr, nullptr, nullptr);
      ok = false;
    }
  } else {
    vexa_close_without_writing(output);
  }
  if (!vexa_close_without_writing(input) && ok) {
    report_library_error_in(input_path, nullptr, nullptr, nullptr);
    ok = false;
  }
  // The member files first: the extra directories hold some of them.
  for (cleanup_record &record : cleanup)
    if (record.path && !record.is_directory && unlink(record.path) != 0 && record.reopened)
      ok = false;
  // A failed unlink above counts only for files that were reopened, as others may never have been
  // created. Here each path is freed, including the null ones left by discarded members.
  for (cleanup_record &record : cleanup) {
    if (record.path && record.is_directory && rmdir(record.path) != 0)
      ok = false;
    free(record.path);
  }
  // rmdir takes only an empty directory, so this must follow the removal of the files and the
  // extra directories.
  if (rmdir(directory) != 0)
    ok = false;
  free(directory);
  if (!ok)
    copier_config.exit_status = 1;
}

} // namespace

// Adds to the input's flags, and copy_input_file calls it before any format is recognised.
void set_input_request_flags(vexa *input)
{
  switch (copier_config.compression) {
  case compression_default: case compression_zlib: case compression_zlib_gabi:
    input->flags |= compress_with_gabi_header;
    break;
  case compression_zlib_quarn: input->flags |= VEXA_WANT_COMPRESSED; break;
  case compression_zstd: input->flags |= compress_with_gabi_header | VEXA_WANT_ZSTD; break;
  case compression_decompress: input->flags |= VEXA_WANT_DECOMPRESSED; break;
  default: break;
  }
  // A value of 1 sets both flags, 2 sets only the conversion flag, and other values leave the
  // input's flags alone.
  if (copier_config.elf_common_symbols == 1)
    input->flags |= convert_common_symbols | common_as_stt_common;
  else if (copier_config.elf_common_symbols == 2)
    input->flags |= convert_common_symbols;
}

// Tries the input as an archive, then an object, then a core file. The first match takes over the
// input and the descriptor; if nothing matches, both are closed here. The input's stat result is
// left in status for the caller.
void copy_input_file(const char *input_path, const char *output_path, int output_fd, struct stat *status,
                     const char *input_target, const char *output_target, const vexa_arch_record *input_arch)
{
  off_t size = get_regular_file_size(input_path);
  // Only an empty file gets its message here; a negative size just sets the exit status. Nothing
  // has been opened yet, so the descriptor is all there is to close.
  if (size < 1) {
    if (size == 0)
      nonfatal_message("error: the input file '%s' is empty", input_path);
    if (output_fd >= 0)
      close(output_fd);
    copier_config.exit_status = 1;
    return;
  }
  vexa *input = vexa_open_for_read(input_path, input_target);
  if (!input || vexa_stat(input, status) != 0) {
    report_library_error_in(input_path, nullptr, nullptr, nullptr);
    if (input)
      vexa_close_without_writing(input);
    if (output_fd >= 0)
      close(output_fd);
    copier_config.exit_status = 1;
    return;
  }
  set_input_request_flags(input);

  if (vexa_confirm_file_kind(input, vexa_format_archive)) {
    copy_archive(input, input_path, output_path, output_fd, output_target);
    return;
  }
  char **object_matches = nullptr;
  if (vexa_recognise_format(input, vexa_format_object, &object_matches)) {
    copy_object_file(input, input_path, output_path, output_fd, output_target, input_arch);
    return;
  }
  // Saved now because the core attempt below can replace the current error.
  vexa_error_type object_error = vexa_current_error();
  char **core_matches = nullptr;
  if (vexa_recognise_format(input, vexa_format_core, &core_matches)) {
    free(object_matches);
    copy_object_file(input, input_path, output_path, output_fd, output_target, input_arch);
    return;
  }
  vexa_error_type core_error = vexa_current_error();
  // When the two attempts failed differently, the object error is put back, so the report tells
  // why the file is not an object.
  if (object_error != core_error)
    vexa_set_error(object_error);
  report_library_error_in(input_path, nullptr, nullptr, nullptr);
  // At most one list of candidate formats is printed, the object one first. A printed list has its
  // pointer cleared, so the calls to free below release only lists that were not handed over.
  if (object_error == vexa_err_format_ambiguous && object_matches)
    print_matching_formats(object_matches), object_matches = nullptr;
  else if (core_error == vexa_err_format_ambiguous && core_matches)
    print_matching_formats(core_matches), core_matches = nullptr;
  free(object_matches);
  free(core_matches);
  vexa_close_without_writing(input);
  if (output_fd >= 0)
    close(output_fd);
  copier_config.exit_status = 1;
}
