// Running child programs for the linker: a pipeline of programs, each
// reading the previous one's output through a pipe or a temporary file,
// their exit statuses and processor times, and the removal of the
// temporary files. Nothing here prints: every failure is a constant text
// naming the failing step, with the system error number in the caller's
// variable (0 when no system call failed).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

struct link_context;

enum : int {
  PEX_HANDLE_RECORD_TIMES = 0x1,
  PEX_HANDLE_USE_PIPES = 0x2,
  PEX_HANDLE_KEEP_TEMPS = 0x4,
};

enum : int {
  PEX_RUN_LAST = 0x1,
  PEX_RUN_PATH_SEARCH = 0x2,
  PEX_RUN_NAME_SUFFIX = 0x4,
  PEX_RUN_MERGE_STDERR = 0x8,
  PEX_RUN_BINARY_INPUT = 0x10,
  PEX_RUN_BINARY_OUTPUT = 0x20,
  PEX_STDERR_TO_PIPE = 0x40,
  PEX_RUN_BINARY_ERROR = 0x80,
  PEX_RUN_APPEND_OUTPUT = 0x100,
  PEX_RUN_APPEND_ERROR = 0x200,
};

struct pex_child_time {
  int64_t user_seconds, user_microseconds, system_seconds, system_microseconds;
};

struct pex_handle;

// The operating-system work of a handle, in this order.
struct pex_backend_ops {
  int (*open_read)(pex_handle *, const char *name, bool binary);
  int (*open_write)(pex_handle *, const char *name, bool binary, bool append);
  pid_t (*start_child)(pex_handle *, int flags, const char *program, char *const *argv, char *const *env, int in,
                       int out, int err, int to_close, const char **error_text, int *error_number);
  int (*close)(pex_handle *, int descriptor);
  int (*wait)(pex_handle *, pid_t, int *status, pex_child_time *times, bool done, const char **error_text,
              int *error_number);
  int (*make_pipe)(pex_handle *, int descriptors[2], bool binary);
  FILE *(*read_stream)(pex_handle *, int descriptor, bool binary);
  FILE *(*write_stream)(pex_handle *, int descriptor, bool binary);
  void (*cleanup)(pex_handle *);
};

extern const pex_backend_ops pex_posix_ops;

struct pex_handle {
  int flags = 0;
  const char *program_name = nullptr;
  const char *temp_base = nullptr;
  int next_input = 0;  // -1 once the last program has started
  char *next_input_name = nullptr;
  bool next_input_name_owned = false;
  int error_pipe = -1;
  int children = 0;
  pid_t *child_ids = nullptr;
  int *statuses = nullptr;
  pex_child_time *times = nullptr;
  int waited = 0;
  FILE *input_file = nullptr, *output_reader = nullptr, *error_reader = nullptr;
  int temp_count = 0;
  char **temp_names = nullptr;
  const pex_backend_ops *ops = nullptr;
  void *backend_data = nullptr;
  // How long one wait may take before the child is killed; 0 is no limit.
  int wait_limit_ms = 0;
  bool wait_timed_out = false;
};

// A handle on any operation table; `pex_handle_create` uses the POSIX one.
// The caller frees it with `pex_handle_free`.
pex_handle *pex_handle_setup(int flags, const char *program_name, const char *temp_base,
                             const pex_backend_ops *ops);
pex_handle *pex_handle_create(int flags, const char *program_name, const char *temp_base);

const char *pex_start_program_env(pex_handle *, int flags, const char *program, char *const *argv,
                                  char *const *env, const char *out_name, const char *err_name, int *error_number);
const char *pex_start_program(pex_handle *, int flags, const char *program, char *const *argv, const char *out_name,
                              const char *err_name, int *error_number);

FILE *pex_open_input_file(pex_handle *, int flags, const char *name);
FILE *pex_open_input_pipe(pex_handle *, bool binary);
FILE *pex_output_reader(pex_handle *, bool binary);
FILE *pex_error_reader(pex_handle *, bool binary);

// 1 on success, the entries beyond the children started set to 0.
int pex_get_status(pex_handle *, int count, int *statuses);
int pex_child_times(pex_handle *, int count, pex_child_time *times);

// Reaps children never waited for (after SIGTERM), removes the temporary
// files and frees the handle.
void pex_handle_free(pex_handle *);

// One program, waited for; `wait_limit_ms` bounds the wait (0: none) and a
// child still running then is killed, with `*timed_out` set.
const char *pex_run_and_wait(int flags, const char *program, char *const *argv, const char *program_name,
                             const char *out_name, const char *err_name, int *status, int *error_number,
                             int wait_limit_ms = 0, bool *timed_out = nullptr);

// --error-handling-script for one event ("undefined-symbol" or
// "missing-lib") and name. False when it could not be run (the reason is
// printed). Past the link's bound on runs nothing runs and the result is
// true, so that the caller goes on as after a run.
bool run_error_handling_script(link_context &context, const char *event, const char *name);
