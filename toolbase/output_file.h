// Replacing a tool's output file: the new contents are written to a
// temporary file beside the target first and then copied over it, so the
// target keeps its inode, hard links, owner and group.
#pragma once

struct stat;

// Gives path the access and modification times of status (nanoseconds
// included); a failure is reported and otherwise ignored.
void set_file_times(const char *path, const struct stat *status);

// Copies the temporary file `from` (open as from_descriptor, which this call
// closes) over `to` and removes `from`. With a status record the target gets
// its mode back, and with preserve_dates its times. from == to (the same
// pointer) means the tool wrote the target itself: only the dates are set.
// 0 on success, -1 after a failed copy (reported). A copy that fails for
// want of space, or under the file-size limit, leaves `to` as it was; only
// a failure after old bytes were overwritten (a read or device error) keeps
// `from`, the one complete copy, and says so.
int replace_output_file(const char *from, const char *to, int from_descriptor,
                        const struct stat *status, bool preserve_dates);
