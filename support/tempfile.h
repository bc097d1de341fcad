// Temporary files: the directory chosen once per process, uniquely named
// empty files in it, and removal limited to ordinary files and links.
#pragma once

// The temporary directory with a "/" appended: the first of TMPDIR, TMP,
// TEMP, "/tmp/", "/var/tmp" and "/tmp" that is a searchable, writable
// directory, else ".". Chosen on the first call; the same pointer after.
const char *temp_directory();

// Creates a new empty file named directory + prefix + six unique characters
// + suffix and returns the name as a checked_malloc string that the caller
// frees (the file stays for the caller to remove). A null prefix means "cc",
// a null suffix none. When no file can be made it prints "Cannot create
// temporary file in %s: %s\n" and aborts; it never returns null.
char *temp_file_create_prefixed(const char *prefix, const char *suffix);
char *temp_file_create(const char *suffix);

// unlink's result (0, or -1 with errno) when lstat shows a regular file or a
// symbolic link (the link itself goes); otherwise 1 and nothing is removed.
int unlink_regular_file(const char *path);

// Makes a write past the file-size limit fail with EFBIG instead of ending
// the program with SIGXFSZ, so that a writer can report it and remove what
// it left half written. Every program that writes files calls it first.
void ignore_file_size_signal();
