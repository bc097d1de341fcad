/*
 * Keeps the written and the read files in `context.files` and checks each new entry against the
 * earlier ones, so a clash between an input and a written file is found whichever is noted first.
 * Names are compared through the identity `identify_file` gives them, not by spelling. That
 * identity is a snapshot: a file absent when noted stays known by its path even if it is created
 * later, and `written_file_of` matches regular files only. A clash sets `files.refused` and is
 * reported.
 */
#include "linker/written_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linker/link_context.h"
#include "linker/messages.h"
#include "support/filenames.h"

namespace {

file_identity identity_of_status(const struct stat &status)
{
  // The kind starts as `other`, so a directory, pipe or device leaves here with no device or inode
  // to match.
  file_identity identity;
  if (S_ISREG(status.st_mode)) {
    identity.kind = file_identity::regular;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
  }
  return identity;
}

// "dir/name" is the directory's real path, a "/" and the name: two spellings
// of a file not made yet come out alike when their directories are one.
std::string resolved_absent_path(const char *name)
{
  const char *slash = strrchr(name, '/');
  std::string directory = slash ? std::string(name, size_t(slash - name)) : std::string(".");
  // "/a.map" has its only slash at offset 0, which leaves an empty directory part; the root is
  // meant, not the current directory.
  if (directory.empty())
    directory = "/";
  char *real = real_path_copy(directory.c_str());
  // A directory that can't be resolved keeps its spelling as given, so the result is then only as
  // good as that spelling.
  std::string text = real ? std::string(real) : directory;
  free(real);
  if (text.empty() || text.back() != '/')
    text += '/';
  return text + (slash ? slash + 1 : name);
}

void refuse_input(link_context &context, const char *input, const written_file &file)
{
  // Set ahead of the report, so whatever runs from the report already sees the refusal.
  context.files.refused = true;
  if (strcmp(file.what, "output file") == 0)
    report_message(context.messages, "%F%P: input file '%s' is the same as output file\n", input);
  else
    report_message(context.messages, "%F%P: input file '%s' is the same as %s\n", input, file.what);
}

}  // namespace

file_identity identify_file(const char *name)
{
  struct stat status;
  if (stat(name, &status) == 0)
    return identity_of_status(status);
  file_identity identity;
  // Any other error, such as a directory that can't be searched, leaves the kind `other`, which
  // matches nothing.
  if (errno == ENOENT) {
    identity.kind = file_identity::absent;
    identity.path = resolved_absent_path(name);
  }
  return identity;
}

bool same_file(const file_identity &a, const file_identity &b)
{
  if (a.kind != b.kind)
    return false;
  if (a.kind == file_identity::regular)
    return a.device == b.device && a.inode == b.inode;
  if (a.kind == file_identity::absent)
    return filename_compare(a.path.c_str(), b.path.c_str()) == 0;
  return false;
}

bool file_can_be_written(const char *name)
{
  struct stat status;
  if (stat(name, &status) == 0) {
    // access() would accept a writable directory, though it can't be opened for writing, so errno
    // is set by hand.
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return access(name, W_OK) == 0;
  }
  if (errno != ENOENT)
    return false;
  // A dangling symbolic link is written through; its target's directory
  // is not looked at here.
  const char *slash = strrchr(name, '/');
  std::string directory = slash ? std::string(name, size_t(slash - name)) : std::string(".");
  if (directory.empty())
    directory = "/";
  // Creating an entry needs both write and search permission on the directory.
  return access(directory.c_str(), W_OK | X_OK) == 0;
}

void note_written_file(link_context &context, const char *what, const char *name)
{
  link_file_set &files = context.files;
  written_file file{what, name, identify_file(name)};
  for (const written_file &other : files.written)
    if (same_file(file.identity, other.identity)) {
      files.refused = true;
      report_message(context.messages, "%F%P: %s '%s' is the same as %s\n", what, name, other.what);
    }
  // Inputs are recorded by device and inode, so an absent file can't match one.
  if (file.identity.kind == file_identity::regular)
    for (const read_file &input : files.read)
      if (input.device == file.identity.device && input.inode == file.identity.inode)
        refuse_input(context, input.name.c_str(), file);
  files.written.push_back(std::move(file));
}

const written_file *written_file_of(const link_context &context, const struct stat &status)
{
  if (!S_ISREG(status.st_mode))
    return nullptr;
  for (const written_file &file : context.files.written)
    if (file.identity.kind == file_identity::regular && file.identity.device == status.st_dev &&
        file.identity.inode == status.st_ino)
      return &file;
  return nullptr;
}

void note_read_file(link_context &context, const char *name, const struct stat *status)
{
  struct stat own;
  // Without a status the name is looked up here; if that fails, the input is silently left
  // unrecorded.
  if (!status) {
    if (stat(name, &own) != 0)
      return;
    status = &own;
  }
  if (!S_ISREG(status->st_mode))
    return;
  if (const written_file *file = written_file_of(context, *status))
    refuse_input(context, name, *file);
  context.files.read.push_back(read_file{name, status->st_dev, status->st_ino});
}
