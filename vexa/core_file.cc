/*
 * Answers questions about a core dump by calling slots of the descriptor's target vector. The
 * public queries first check the descriptor's kind, so a NULL or non-core descriptor gets an error
 * and a neutral result and no slot is called. The generic matcher at the end obtains the command
 * through the failing-command slot and compares names only.
 */
#include "vexa/core_file.h"

#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/target.h"

namespace {

bool is_core(const vexa *abfd) { return abfd != nullptr && vexa_kind(abfd) == vexa_format_core; }

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

const char *vexa_core_file_command(vexa *abfd) {
  if (!is_core(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return abfd->target->core_failing_command(abfd);
}

int vexa_core_file_signal(vexa *abfd) {
  if (!is_core(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return 0;
  }
  return abfd->target->core_failing_signal(abfd);
}

int vexa_core_file_process_id(vexa *abfd) {
  if (!is_core(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return 0;
  }
  return abfd->target->core_pid(abfd);
}

bool vexa_core_file_matches_executable(vexa *core, vexa *executable) {
  if (!is_core(core) || executable == nullptr || vexa_kind(executable) != vexa_format_object) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  return core->target->core_matches_executable(core, executable);
}

bool _vexa_generic_core_matches_executable(vexa *core, vexa *executable) {
  if (core == nullptr || executable == nullptr) return true;
  // The error is set but the answer is still true, so the return value alone does not reveal a
  // wrong descriptor.
  if (!is_core(core)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return true;
  }
  const char *command = core->target->core_failing_command(core);
  const char *path = executable->filename;
  if (command == nullptr || path == nullptr) return true;
  // Directories are ignored: "/usr/bin/ls" matches "build/ls".
  return strcmp(base_name(command), base_name(path)) == 0;
}
