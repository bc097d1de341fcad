// Child programs of the linker on POSIX process spawning.
#include "linker/process_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "linker/link_context.h"
#include "linker/messages.h"
#include "support/alloc.h"
#include "support/tempfile.h"

// Runs child programs as a pipeline whose state lives in one `pex_handle`: each start takes its
// input from `next_input` or `next_input_name` and leaves there what the next one reads. With
// pipes the programs run side by side; with temporary files a start first waits for the programs
// before it. System work goes through the handle's operation table, of which the POSIX one is
// defined here. Call order matters: input is opened before the first start, output is read and
// statuses are asked for after the starts, and `pex_handle_free` comes last. `pex_run_and_wait`
// wraps that sequence for a single program, and the error handling script is run through it.
extern char **environ;

namespace {

// ---- the POSIX back end ----

int posix_open_read(pex_handle *, const char *name, bool) { return open(name, O_RDONLY | O_CLOEXEC); }

int posix_open_write(pex_handle *, const char *name, bool, bool append)
{
  // Mode 0666 is narrowed by the process's umask. Without `append` an existing file is emptied,
  // which also suits a temporary file that was created beforehand just to reserve its name.
  return open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
}

// Builds a list of descriptor actions for the child, spawns it, then closes the parent's copies of
// the descriptors handed over. Returns the process id, or -1 with the failing step in
// `*error_text`. The posix_spawn family returns its error number instead of setting errno, so
// `code` carries it throughout.
pid_t posix_start_child(pex_handle *, int flags, const char *program, char *const *argv, char *const *env, int in,
                        int out, int err, int to_close, const char **error_text, int *error_number)
{
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  int code = posix_spawnattr_init(&attributes);
  if (code != 0) {
    *error_text = "posix_spawnattr_init";
    *error_number = code;
    return -1;
  }
  code = posix_spawn_file_actions_init(&actions);
  if (code != 0) {
    posix_spawnattr_destroy(&attributes);
    *error_text = "posix_spawn_file_actions_init";
    *error_number = code;
    return -1;
  }
  // The linker ignores SIGXFSZ to report EFBIG itself; a program it starts
  // gets the default back, as an ignored signal would survive the exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  if ((code = posix_spawnattr_setsigdefault(&attributes, &defaults)) != 0 ||
      (code = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    *error_text = "posix_spawnattr_setsigdefault";
    *error_number = code;
    return -1;
  }
  pid_t child = -1;
  // Both helpers do nothing once `code` is set, so the first failure skips the later steps and the
  // text keeps naming the step that failed.
  auto add_dup2 = [&](int from, int to) {
    if (code == 0 && (code = posix_spawn_file_actions_adddup2(&actions, from, to)) != 0)
      *error_text = "posix_spawn_file_actions_adddup2";
  };
  auto add_close = [&](int descriptor) {
    if (code == 0 && (code = posix_spawn_file_actions_addclose(&actions, descriptor)) != 0)
      *error_text = "posix_spawn_file_actions_addclose";
  };
  // The descriptors were opened close-on-exec, but dup2 gives a copy without that flag, so 0, 1
  // and 2 survive the exec. A descriptor already in its standard place needs no action, and
  // closing it would take the stream from the child.
  if (in != 0) {
    add_dup2(in, 0);
    add_close(in);
  }
  if (out != 1) {
    add_dup2(out, 1);
    add_close(out);
  }
  if (err != 2) {
    add_dup2(err, 2);
    add_close(err);
  }
  // This is the read end of the pipe the child writes to. A writer that held it itself would not
  // be told by SIGPIPE or EPIPE that the next program has gone.
  if (to_close >= 0)
    add_close(to_close);
  // Has to follow the redirection of 1: dup2 copies what 1 refers to at that moment, so earlier it
  // would copy the linker's own standard output.
  if (flags & PEX_RUN_MERGE_STDERR)
    add_dup2(1, 2);
  if (code == 0) {
    // A null `env` hands down the linker's own environment.
    char *const *environment = env ? env : environ;
    if (flags & PEX_RUN_PATH_SEARCH) {
      if ((code = posix_spawnp(&child, program, &actions, &attributes, argv, environment)) != 0)
        *error_text = "posix_spawnp";
    } else if ((code = posix_spawn(&child, program, &actions, &attributes, argv, environment)) != 0) {
      *error_text = "posix_spawn";
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) {
    *error_number = code;
    return -1;
  }
  // The child has its own copies now. A write end left open here would keep the next program from
  // seeing end of file on its input. Descriptors 0, 1 and 2 in their own places are the linker's
  // and stay open.
  for (auto [descriptor, standard] : {std::pair{in, 0}, std::pair{out, 1}, std::pair{err, 2}})
    if (descriptor != standard && close(descriptor) < 0) {
      *error_text = "close";
      *error_number = errno;
      return -1;
    }
  return child;
}

int posix_close(pex_handle *, int descriptor) { return close(descriptor); }

void copy_times(const rusage &usage, pex_child_time *times)
{
  times->user_seconds = usage.ru_utime.tv_sec;
  times->user_microseconds = usage.ru_utime.tv_usec;
  times->system_seconds = usage.ru_stime.tv_sec;
  times->system_microseconds = usage.ru_stime.tv_usec;
}

int64_t now_ms()
{
  // The monotonic clock is not moved by changes to the system time, so a deadline built on it
  // holds. 2 s and 500000000 ns give 2500.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A bounded wait polls, with pauses growing to 20 ms: no signal handler is
// installed, so a child that outlives the bound is killed and then reaped.
pid_t wait_bounded(pex_handle *handle, pid_t child, int *status, rusage *usage)
{
  int64_t deadline = now_ms() + handle->wait_limit_ms;
  long pause_us = 200;
  for (;;) {
    // With WNOHANG the result is 0 while the child still runs; its process id or -1 ends the
    // polling, and the caller sorts out the error.
    pid_t result = wait4(child, status, WNOHANG, usage);
    if (result != 0)
      return result;
    if (now_ms() >= deadline) {
      // SIGKILL can't be caught or ignored, so the wait after it needs no bound. It also reaps the
      // child, which would otherwise stay as a zombie, and the status then shows the signal.
      kill(child, SIGKILL);
      handle->wait_timed_out = true;
      return wait4(child, status, 0, usage);
    }
    timespec pause{0, pause_us * 1000};
    nanosleep(&pause, nullptr);
    // The pauses run 200, 400, 800 and so on to 12800 and 25600 microseconds, then stay at 20000:
    // a short child is noticed quickly and a long one costs few wake-ups.
    pause_us = pause_us < 20000 ? pause_us * 2 : 20000;
  }
}

int posix_wait(pex_handle *handle, pid_t child, int *status, pex_child_time *times, bool done,
               const char **error_text, int *error_number)
{
  // `done` means that nobody wants the result any more: the child is asked to end, and the wait
  // that follows ignores the handle's limit.
  if (done)
    kill(child, SIGTERM);
  rusage usage{};
  pid_t result;
  // A signal delivered to the linker can interrupt the wait with EINTR, which says nothing about
  // the child, so the wait is taken up again.
  do {
    result = handle->wait_limit_ms > 0 && !done ? wait_bounded(handle, child, status, &usage)
                                                : wait4(child, status, 0, &usage);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    *error_text = "wait";
    *error_number = errno;
    return -1;
  }
  if (times)
    copy_times(usage, times);
  return 0;
}

int posix_make_pipe(pex_handle *, int descriptors[2], bool) { return pipe2(descriptors, O_CLOEXEC); }

FILE *posix_read_stream(pex_handle *, int descriptor, bool) { return fdopen(descriptor, "r"); }

FILE *posix_write_stream(pex_handle *, int descriptor, bool)
{
  // A child that inherited this write end would hold its own input pipe open and never read end of
  // file.
  if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen(descriptor, "w");
}

void posix_cleanup(pex_handle *) {}

// ---- the pipeline ----

void register_temp(pex_handle *handle, char *name)
{
  // The list takes over `name`: `pex_handle_free` removes the file and frees the string, so it
  // must come from the heap and have no other owner.
  handle->temp_names =
      static_cast<char **>(checked_realloc(handle->temp_names, sizeof(char *) * size_t(handle->temp_count + 1)));
  handle->temp_names[handle->temp_count++] = name;
}

// The name of an output that feeds the next program; `*owned` says whether
// the caller must free it. Null when no file could be made.
char *output_temp_name(pex_handle *handle, int flags, const char *name, bool *owned)
{
  *owned = true;
  if (name) {
    // A name without PEX_RUN_NAME_SUFFIX is used as given and stays the caller's. With the flag it
    // is a suffix: base "/tmp/ab" and name ".s" give "/tmp/ab.s".
    if (!(flags & PEX_RUN_NAME_SUFFIX)) {
      *owned = false;
      return const_cast<char *>(name);
    }
    if (handle->temp_base)
      return checked_asprintf("%s%s", handle->temp_base, name);
    return temp_file_create(name);
  }
  if (!handle->temp_base)
    return temp_file_create(nullptr);
  size_t length = strlen(handle->temp_base);
  // mkstemps needs six X characters to replace, so they are added unless the base already ends in
  // them: "out" becomes "outXXXXXX", while "outXXXXXX" stays. It writes into its argument, hence
  // the copy of the base.
  bool has_x = length >= 6 && strcmp(handle->temp_base + length - 6, "XXXXXX") == 0;
  char *unique = checked_asprintf("%s%s", handle->temp_base, has_x ? "" : "XXXXXX");
  int descriptor = mkstemps(unique, 0);
  if (descriptor < 0) {
    free(unique);
    return nullptr;
  }
  // Only the name is wanted. The file stays in place to reserve it, and is opened again by name
  // when a program is to write to it.
  close(descriptor);
  return unique;
}

bool collect_children(pex_handle *handle, bool done, const char **error_text, int *error_number)
{
  // Also covers a handle without children, so the arrays below are never resized to zero entries.
  if (handle->waited == handle->children)
    return true;
  handle->statuses = static_cast<int *>(checked_realloc(handle->statuses, sizeof(int) * size_t(handle->children)));
  if (handle->flags & PEX_HANDLE_RECORD_TIMES)
    handle->times = static_cast<pex_child_time *>(
        checked_realloc(handle->times, sizeof(pex_child_time) * size_t(handle->children)));
  bool all = true;
  // Goes through the children in the order they were started and carries on past a failed wait, so
  // the later ones are still reaped. The error text and number are then those of the last failure.
  for (int index = handle->waited; index < handle->children; ++index) {
    pex_child_time *times = (handle->flags & PEX_HANDLE_RECORD_TIMES) ? &handle->times[index] : nullptr;
    // A defined value for a child whose wait fails.
    handle->statuses[index] = 0;
    if (handle->ops->wait(handle, handle->child_ids[index], &handle->statuses[index], times, done, error_text,
                          error_number) < 0)
      all = false;
  }
  // Failed waits count as waited too. No process id is waited for twice, which matters because the
  // system may give a reaped id to another process.
  handle->waited = handle->children;
  return all;
}

}  // namespace

const pex_backend_ops pex_posix_ops = {
    .open_read = posix_open_read,
    .open_write = posix_open_write,
    .start_child = posix_start_child,
    .close = posix_close,
    .wait = posix_wait,
    .make_pipe = posix_make_pipe,
    .read_stream = posix_read_stream,
    .write_stream = posix_write_stream,
    .cleanup = posix_cleanup,
};

pex_handle *pex_handle_setup(int flags, const char *program_name, const char *temp_base,
                             const pex_backend_ops *ops)
{
  // The handle keeps the pointers, not copies: `program_name`, `temp_base` and `ops` must stay
  // valid as long as it is used.
  auto *handle = new pex_handle;
  handle->flags = flags;
  handle->program_name = program_name;
  handle->temp_base = temp_base;
  handle->ops = ops;
  return handle;
}

pex_handle *pex_handle_create(int flags, const char *program_name, const char *temp_base)
{
  return pex_handle_setup(flags, program_name, temp_base, &pex_posix_ops);
}

// Settles the child's input, then its output, then its error stream, and starts it. Returns null
// on success, else the text of the failing step. What the next program will read is stored in the
// handle on the way.
const char *pex_start_program_env(pex_handle *handle, int flags, const char *program, char *const *argv,
                                  char *const *env, const char *out_name, const char *err_name, int *error_number)
{
  *error_number = 0;
  // Closing writes out what stdio still buffers, so the program finds the whole file. The field is
  // cleared first, so that `pex_handle_free` doesn't close the stream again.
  if (handle->input_file) {
    FILE *stream = handle->input_file;
    handle->input_file = nullptr;
    if (fclose(stream) != 0) {
      *error_number = errno;
      return "closing pipeline input file";
    }
  }
  const char *error_text = nullptr;
  int in;
  if (handle->next_input_name) {
    // A temporary file is complete only when the program writing it has ended, so the earlier
    // children are waited for before it is opened.
    if (!collect_children(handle, false, &error_text, error_number))
      return error_text;
    in = handle->ops->open_read(handle, handle->next_input_name, flags & PEX_RUN_BINARY_INPUT);
    if (in < 0) {
      *error_number = errno;
      return "open temporary file";
    }
    if (handle->next_input_name_owned)
      free(handle->next_input_name);
    handle->next_input_name = nullptr;
    handle->next_input_name_owned = false;
  } else {
    in = handle->next_input;
    // Zero, the initial value, lets the first program read the linker's standard input; -1 was
    // left by a program started with PEX_RUN_LAST.
    if (in < 0)
      return "pipeline already complete";
  }

  int out = -1, err = -1, to_close = -1;
  char *owned_out_name = nullptr;
  // Callers pass errno as an argument, so it is read before the closes here can change it. The
  // comparisons spare the linker's own standard streams.
  auto fail = [&](const char *text, int number) {
    if (in > 0)
      handle->ops->close(handle, in);
    if (out > 1)
      handle->ops->close(handle, out);
    if (err > 2)
      handle->ops->close(handle, err);
    free(owned_out_name);
    *error_number = number;
    return text;
  };

  if (flags & PEX_RUN_LAST) {
    if (out_name) {
      if ((flags & PEX_RUN_NAME_SUFFIX) && handle->temp_base)
        out_name = owned_out_name = checked_asprintf("%s%s", handle->temp_base, out_name);
      out = handle->ops->open_write(handle, out_name, flags & PEX_RUN_BINARY_OUTPUT, flags & PEX_RUN_APPEND_OUTPUT);
      if (out < 0)
        return fail("open temporary output file", errno);
      // The name is done with once the file is open; the null keeps `fail` from freeing it a
      // second time.
      free(owned_out_name);
      owned_out_name = nullptr;
    } else {
      out = 1;
    }
    handle->next_input = -1;
  } else if (handle->flags & PEX_HANDLE_USE_PIPES) {
    int ends[2];
    if (handle->ops->make_pipe(handle, ends, flags & PEX_RUN_BINARY_OUTPUT) < 0)
      return fail("pipe", errno);
    out = ends[1];
    // The next start takes this end as its `in`; if none follows, `pex_output_reader` or
    // `pex_handle_free` takes it.
    handle->next_input = ends[0];
    to_close = ends[0];
  } else {
    bool owned = false;
    char *name = output_temp_name(handle, flags, out_name, &owned);
    if (!name)
      return fail("could not create temporary file", 0);
    // The temporary list owns the strings it holds, so a name belonging to the caller is copied
    // first, and the handle's `next_input_name` then merely borrows. Unless PEX_HANDLE_KEEP_TEMPS
    // is set, a file the caller named is therefore removed with the handle as well.
    if (!(handle->flags & PEX_HANDLE_KEEP_TEMPS)) {
      register_temp(handle, owned ? name : checked_strdup(name));
      owned = false;
    }
    handle->next_input_name = name;
    handle->next_input_name_owned = owned;
    out = handle->ops->open_write(handle, name, flags & PEX_RUN_BINARY_OUTPUT, flags & PEX_RUN_APPEND_OUTPUT);
    if (out < 0)
      return fail("open temporary output file", errno);
  }

  if ((flags & PEX_STDERR_TO_PIPE) && err_name)
    return fail("both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0);
  // There is one slot for an error pipe. While it is filled no further program starts;
  // `pex_error_reader` empties it.
  if (handle->error_pipe >= 0)
    return fail("PEX_STDERR_TO_PIPE used in the middle of pipeline", 0);
  if (err_name) {
    err = handle->ops->open_write(handle, err_name, flags & PEX_RUN_BINARY_ERROR, flags & PEX_RUN_APPEND_ERROR);
    if (err < 0)
      return fail("open error file", errno);
  } else if (flags & PEX_STDERR_TO_PIPE) {
    int ends[2];
    if (handle->ops->make_pipe(handle, ends, flags & PEX_RUN_BINARY_ERROR) < 0)
      return fail("pipe", errno);
    err = ends[1];
    handle->error_pipe = ends[0];
  } else {
    err = 2;
  }

  pid_t child = handle->ops->start_child(handle, flags, program, argv, env, in, out, err, to_close, &error_text,
                                         error_number);
  if (child < 0)
    return fail(error_text, *error_number);
  // From here on the child is the handle's to reap, through a status request, a later start or
  // `pex_handle_free`.
  handle->child_ids =
      static_cast<pid_t *>(checked_realloc(handle->child_ids, sizeof(pid_t) * size_t(handle->children + 1)));
  handle->child_ids[handle->children++] = child;
  return nullptr;
}

const char *pex_start_program(pex_handle *handle, int flags, const char *program, char *const *argv,
                              const char *out_name, const char *err_name, int *error_number)
{
  return pex_start_program_env(handle, flags, program, argv, nullptr, out_name, err_name, error_number);
}

FILE *pex_open_input_file(pex_handle *handle, int flags, const char *name)
{
  // Input can be supplied only before the first program and only once; a second call finds
  // `next_input_name` set.
  if (handle->children > 0 || handle->next_input != 0 || handle->next_input_name) {
    errno = EINVAL;
    return nullptr;
  }
  bool owned = false;
  char *file_name = output_temp_name(handle, flags, name, &owned);
  if (!file_name)
    return nullptr;
  FILE *stream = fopen(file_name, (flags & PEX_RUN_BINARY_OUTPUT) ? "wb" : "w");
  if (!stream) {
    // free may change errno, and the caller should see why fopen failed.
    int saved = errno;
    if (owned)
      free(file_name);
    errno = saved;
    return nullptr;
  }
  // The stream stays the handle's, which closes it at the next start or when freed. The caller
  // writes to it but must not close it.
  handle->input_file = stream;
  handle->next_input_name = file_name;
  handle->next_input_name_owned = owned;
  return stream;
}

FILE *pex_open_input_pipe(pex_handle *handle, bool binary)
{
  if (handle->children > 0 || !(handle->flags & PEX_HANDLE_USE_PIPES) || handle->next_input != 0 ||
      handle->next_input_name) {
    errno = EINVAL;
    return nullptr;
  }
  int ends[2];
  if (handle->ops->make_pipe(handle, ends, binary) < 0)
    return nullptr;
  FILE *stream = handle->ops->write_stream(handle, ends[1], binary);
  if (!stream) {
    int saved = errno;
    handle->ops->close(handle, ends[0]);
    handle->ops->close(handle, ends[1]);
    errno = saved;
    return nullptr;
  }
  // Unlike the stream of `pex_open_input_file`, the write stream is not recorded in the handle.
  // The caller closes it, and the first program sees end of file only then.
  handle->next_input = ends[0];
  return stream;
}

FILE *pex_output_reader(pex_handle *handle, bool binary)
{
  // With a temporary file the programs must have ended before reading starts; with a pipe, below,
  // they may still be running and nothing is waited for.
  if (handle->next_input_name) {
    const char *error_text = nullptr;
    int error_number = 0;
    if (!collect_children(handle, false, &error_text, &error_number)) {
      errno = error_number;
      return nullptr;
    }
    handle->output_reader = fopen(handle->next_input_name, binary ? "rb" : "r");
    if (handle->next_input_name_owned)
      free(handle->next_input_name);
    handle->next_input_name = nullptr;
    handle->next_input_name_owned = false;
    return handle->output_reader;
  }
  int descriptor = handle->next_input;
  // Zero means that no program has left a pipe, and -1 that the last one wrote elsewhere or the
  // pipe was already taken.
  if (descriptor <= 0)
    return nullptr;
  handle->output_reader = handle->ops->read_stream(handle, descriptor, binary);
  // The stream owns the descriptor now; -1 keeps `pex_handle_free` from closing it again.
  handle->next_input = -1;
  return handle->output_reader;
}

FILE *pex_error_reader(pex_handle *handle, bool binary)
{
  if (handle->error_pipe < 0)
    return nullptr;
  handle->error_reader = handle->ops->read_stream(handle, handle->error_pipe, binary);
  handle->error_pipe = -1;
  return handle->error_reader;
}

namespace {

// Waits for the children when not yet done, then copies `count` records of
// `collected` into `out`, the ones beyond the children started cleared.
template <class Record>
int copy_collected(pex_handle *handle, int count, Record *out, Record *const pex_handle::*collected)
{
  const char *error_text = nullptr;
  int error_number = 0;
  if (handle->waited < handle->children && !collect_children(handle, false, &error_text, &error_number))
    return 0;
  // With `count` 3 and two children, two records are copied and the third is cleared; with `count`
  // 1 just the first is copied.
  int copied = count < handle->children ? count : handle->children;
  for (int index = 0; index < count; ++index)
    out[index] = index < copied ? (handle->*collected)[index] : Record{};
  return 1;
}

}  // namespace

int pex_get_status(pex_handle *handle, int count, int *statuses)
{
  return copy_collected(handle, count, statuses, &pex_handle::statuses);
}

int pex_child_times(pex_handle *handle, int count, pex_child_time *times)
{
  // Without the flag no times were collected and the array was not allocated.
  if (!(handle->flags & PEX_HANDLE_RECORD_TIMES))
    return 0;
  return copy_collected(handle, count, times, &pex_handle::times);
}

void pex_handle_free(pex_handle *handle)
{
  // Pipe ends and streams are closed before the children are waited for. A child blocked on a full
  // pipe then gets SIGPIPE or a write error, and one waiting for input sees end of file, where it
  // could otherwise hold up the wait.
  if (handle->next_input > 0)
    handle->ops->close(handle, handle->next_input);
  if (handle->error_pipe > 0)
    handle->ops->close(handle, handle->error_pipe);
  if (handle->input_file)
    fclose(handle->input_file);
  if (handle->output_reader)
    fclose(handle->output_reader);
  if (handle->error_reader)
    fclose(handle->error_reader);
  if (handle->waited < handle->children) {
    // The times could not be read any more, so none are gathered.
    handle->flags &= ~PEX_HANDLE_RECORD_TIMES;
    const char *error_text = nullptr;
    int error_number = 0;
    collect_children(handle, true, &error_text, &error_number);
  }
  if (handle->next_input_name_owned)
    free(handle->next_input_name);
  free(handle->child_ids);
  free(handle->statuses);
  free(handle->times);
  // Comes after the wait, as a child still running could be using these files.
  for (int index = 0; index < handle->temp_count; ++index) {
    unlink_regular_file(handle->temp_names[index]);
    free(handle->temp_names[index]);
  }
  free(handle->temp_names);
  // The back end gets the handle once more, so this has to precede the delete.
  handle->ops->cleanup(handle);
  delete handle;
}

const char *pex_run_and_wait(int flags, const char *program, char *const *argv, const char *program_name,
                             const char *out_name, const char *err_name, int *status, int *error_number,
                             int wait_limit_ms, bool *timed_out)
{
  pex_handle *handle = pex_handle_create(0, program_name, nullptr);
  handle->wait_limit_ms = wait_limit_ms;
  const char *error_text = pex_start_program(handle, flags, program, argv, out_name, err_name, error_number);
  if (!error_text && !pex_get_status(handle, 1, status)) {
    error_text = "pex_get_status failed";
    *error_number = 0;
  }
  // The flag lives in the handle and must be read before that is freed.
  if (timed_out)
    *timed_out = handle->wait_timed_out;
  pex_handle_free(handle);
  return error_text;
}

// The script is looked up on PATH and started without a shell, so a symbol
// or library name cannot change what runs. A link runs it at most
// `error_script_run_bound` times and each run at most
// `error_script_time_limit_ms`; reaching either is said once.
bool run_error_handling_script(link_context &context, const char *event, const char *name)
{
  const char *script = context.settings.error_handling_script;
  if (context.error_script_runs >= context.error_script_run_bound) {
    if (!context.error_script_bound_reported) {
      report_message(context.messages, "%P: warning: error handling script '%s' has run %d times; not run again\n",
                     script, context.error_script_run_bound);
      context.error_script_bound_reported = true;
    }
    return true;
  }
  // Counted before the attempt, so a run that fails to start uses up the bound as well.
  ++context.error_script_runs;
  if (context.settings.verbose)
    report_message(context.messages, "%P: About to run error handling script '%s' with arguments: '%s' '%s'\n",
                   script, event, name);
  char *arguments[] = {const_cast<char *>(script), const_cast<char *>(event), const_cast<char *>(name), nullptr};
  // Writes out the linker's buffered output first, so that it appears ahead of what the script
  // prints.
  fflush(nullptr);
  int status = 0, error_number = 0;
  bool timed_out = false;
  // Without PEX_RUN_LAST and an output name, the script's standard output goes to a temporary file
  // that is removed with the handle. Its error stream is the linker's.
  const char *failure = pex_run_and_wait(PEX_RUN_PATH_SEARCH, script, arguments, "error handling script", nullptr,
                                         nullptr, &status, &error_number, context.error_script_time_limit_ms,
                                         &timed_out);
  // A killed script counts as run, so the caller goes on. The division drops fractions: a limit of
  // 1500 ms is reported as 1 second.
  if (timed_out) {
    report_message(context.messages, "%P: warning: error handling script '%s' stopped after %d seconds\n", script,
                   context.error_script_time_limit_ms / 1000);
    return true;
  }
  // Having started and been waited for is enough; the script's exit status doesn't affect the
  // result.
  if (!failure)
    return true;
  report_message(context.messages, "%P: Failed to run error handling script '%s', reason: ", script);
  fprintf(stderr, "%s: %s\n", failure, strerror(error_number));
  return false;
}
