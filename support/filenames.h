// File names on a POSIX host: base names, comparison and hashing, shell
// patterns, the current directory, canonical paths and the relocation of an
// installation prefix to where the running program actually lives.
#pragma once

#include <cstddef>
#include <cstdint>

// Pointer just after the last "/" of the path, or the path itself.
const char *path_basename(const char *path);
inline char *path_basename(char *path) { return const_cast<char *>(path_basename(static_cast<const char *>(path))); }
const char *path_basename_posix(const char *path);
// Also skips a leading drive prefix ("c:") and treats "\" as a separator.
const char *path_basename_dos(const char *path);

// Names are compared byte for byte: the host is case-sensitive.
int filename_compare(const char *a, const char *b);
int filename_compare_n(const char *a, const char *b, size_t n);
// Equality and hash functions for htab_t tables of file names.
int filename_identical(const void *a, const void *b);
uint32_t filename_hash_folded(const void *name);
// Non-zero when both paths resolve to the same canonical text.
int filename_same_file(const char *a, const char *b);

// Flag bits of fnmatch.
enum : int {
  FNMATCH_PATHNAME = 0x1,    // "/" in the string only matches a literal "/"
  FNMATCH_NOESCAPE = 0x2,    // backslash is an ordinary character
  FNMATCH_PERIOD = 0x4,      // a leading "." only matches a literal "."
  FNMATCH_LEADING_DIR = 0x8, // the pattern may stop at a "/" of the string
  FNMATCH_CASEFOLD = 0x10,   // compare through char_lower_table
};
constexpr int FNMATCH_NOMATCH = 1;

// Shell-style wildcard match: 0 on a match, FNMATCH_NOMATCH otherwise.
// Malformed patterns (an unclosed set, a trailing backslash) match nothing.
// Defined under the platform's name so that it replaces the platform's.
extern "C" int fnmatch(const char *pattern, const char *string, int flags) noexcept;

// The current directory, computed once and cached for the process: PWD when
// it is absolute and names the same directory as ".", else getcwd. Null with
// errno set on failure, and the same on every later call.
const char *current_working_dir();

// A malloc copy of the canonical path, or of the path itself when it cannot
// be resolved. Null only when memory runs out. The caller frees it.
char *real_path_copy(const char *path);

// The directory matching prefix for an installation built to run from
// bin_dir but running from where program_name (searched in PATH when it has
// no "/") is found. A new malloc string, or null when any argument is null,
// the program runs from bin_dir itself or from no known directory, bin_dir
// and prefix share no leading component, or memory runs out. Components are
// compared without their closing slashes, so "bin" and "bin/" agree. relative_prefix resolves symbolic links in
// the program's path; relative_prefix_unresolved does not.
char *relative_prefix(const char *program_name, const char *bin_dir, const char *prefix);
char *relative_prefix_unresolved(const char *program_name, const char *bin_dir, const char *prefix);
char *relative_prefix_core(const char *program_name, const char *bin_dir, const char *prefix, bool resolve_links);

// The path's components as a new null-terminated malloc vector of malloc
// strings (argv_free releases it), each with the run of "/" that ends it:
// "/usr//lib/x" gives "/", "usr//", "lib/", "x". Stores the count through
// count when given. Null for an empty path or when memory runs out.
char **split_path_components(const char *path, int *count);
