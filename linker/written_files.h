// The files a link writes (the output, the map, the dependency file, the
// import library) set against the files it reads: a written file that is an
// input would be truncated or replaced before, or while, it is read, and two
// written files that are one would leave one overwritten by the other.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

struct link_context;
struct stat;

// What makes two names one file: a regular file's device and inode (so a
// hard link or another spelling is the same file); a name that does not
// exist yet by its resolved directory and base name. Devices, directories
// and pipes are never the same as anything: writing one destroys nothing.
struct file_identity {
  enum kind_type : unsigned char { regular, absent, other } kind = other;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // absent files only
};

struct written_file {
  const char *what;  // "output file", "map file", ...
  std::string name;
  file_identity identity;
};

struct read_file {
  std::string name;
  dev_t device;
  ino_t inode;
};

struct link_file_set {
  std::vector<written_file> written;
  std::vector<read_file> read;  // regular files only
  // The map is kept in memory until every input is open; `pending_map`
  // is then copied into the map file.
  FILE *pending_map = nullptr;
  char *pending_text = nullptr;
  size_t pending_size = 0;
  bool refused = false;  // a written file was found to be an input
};

file_identity identify_file(const char *name);
bool same_file(const file_identity &a, const file_identity &b);

// Whether `name` can be opened for writing, tested without creating,
// truncating or removing anything; errno tells why not.
bool file_can_be_written(const char *name);

// `what` will be written to `name`: refused when it is a file read so far or
// one of the files registered before it.
void note_written_file(link_context &context, const char *what, const char *name);
// The written file that the file of `status` is, or none.
const written_file *written_file_of(const link_context &context, const struct stat &status);
// An input was opened from `name` (`status` its stat when known): refused
// when it is one of the written files.
void note_read_file(link_context &context, const char *name, const struct stat *status = nullptr);
