// The plug-in format: loading plug-ins, offering them files, turning the
// symbols they hand over into the descriptor's symbol table, and sharing
// file descriptors of archive members with the plug-ins.
#include "vexa/plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/filenames.h"
#include "vexa/archive.h"
#include "vexa/debuglink.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"

// Recognises files by offering them to shared-library plug-ins and presents the symbols a plug-in
// reports as an ordinary symbol table. The recogniser picks an explicit plug-in or walks a list of
// candidates found by scanning directories; each is loaded, given a table of callbacks, asked
// about the file and unloaded again. Callbacks take no plug-in argument, so they store their
// results in the candidate that `current` points to, which must be set before a plug-in runs.
// Reported symbols pass through the descriptor's format_data and are copied to its pool before the
// library closes. This state is process-wide and has no locking.
struct plugin_candidate {
  plugin_claim_file_handler claim_file;
  plugin_claim_file_handler_v2 claim_file_v2;
  void *unused_handlers[2];  // slots this format never fills
  bool has_symbol_types;
  plugin_candidate *next;
  char *path;
};

namespace {

// Kept in the descriptor's plugin_format. While it is plugin_untried the recogniser may ask
// plug-ins; either other value makes it answer from the earlier result.
enum plugin_state : unsigned { plugin_untried = 0, plugin_claimed = 1, plugin_not_claimed = 3 };
// built_empty is distinct from not_built so that a scan which found nothing is not repeated for
// each file.
enum class list_state { not_built, built_empty, built_non_empty };

char *program_path;
char *explicit_plugin;
plugin_candidate *candidates;  // newest first
// Gives `current` a target before the first plug-in is loaded, so the hooks and the resets never
// meet a NULL pointer.
plugin_candidate scratch_candidate;
plugin_candidate *current = &scratch_candidate;
list_state candidate_list = list_state::not_built;
linker_plugin_hook linker_hook;
// Claims in progress on members that share their archive's descriptor.
std::unordered_map<vexa *, int> shared_descriptor_users;

// These sections are shared by the symbols of all plug-in descriptors. They only classify a symbol
// as code, data, bss or common, and carry neither contents nor an owner.
asection make_plug_section(const char *name, flagword flags) {
  asection section{};
  section.name = name;
  section.flags = flags;
  section.output_section = nullptr;
  return section;
}

asection plug_text = make_plug_section("plug", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS);
asection plug_data = make_plug_section("plug", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
asection plug_bss = make_plug_section("plug", VEXA_SEC_ALLOC);
asection plug_common = make_plug_section("COMMON", VEXA_SEC_IS_COMMON);

// The plug-in receives just a pointer to this table, without a count, so the PLUGIN_TAG_NULL entry
// has to stay last.
const plugin_tv_entry transfer_vector[] = {
    {PLUGIN_TAG_MESSAGE, {.message = vexa_plugin_message}},
    {PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK, {.register_claim_file = vexa_plugin_set_claim_hook}},
    {PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2, {.register_claim_file_v2 = vexa_plugin_set_claim_hook_v2}},
    {PLUGIN_TAG_ADD_SYMBOLS, {.add_symbols = vexa_plugin_add_symbols}},
    {PLUGIN_TAG_ADD_SYMBOLS_V2, {.add_symbols = vexa_plugin_add_symbols_v2}},
    {PLUGIN_TAG_NULL, {.value = 0}},
};

// The descriptor that owns the file: up through ordinary archives.
vexa *file_owner(vexa *abfd) {
  // A member of an ordinary archive has its bytes inside the archive's file, so the climb goes on
  // through nested archives. A thin archive merely refers to separate files, so its member is the
  // owner.
  vexa *owner = abfd;
  while (owner->container != nullptr && !owner->container->is_thin_archive) owner = owner->container;
  return owner;
}

int open_read_only(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  // EMFILE alone, the per-process limit on open files, is worth a second attempt; other errors go
  // back to the caller without a message.
  if (fd >= 0 || errno != EMFILE) return fd;
  struct rlimit limits;
  if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
    // Raises the soft limit to the hard one, which needs no privilege. The change applies to the
    // whole process and stays in force.
    limits.rlim_cur = limits.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limits) == 0) fd = open(name, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0)
    _vexa_emit_error_message("plugin framework: out of file descriptors. Try using fewer objects/archives\n");
  return fd;
}

bool plugins_present() { return plugins_loaded(); }
// The variable exists for its initialiser: the comma expression installs the callback during
// static initialisation and then yields true.
const bool plugins_query_installed = (_vexa_plugins_loaded = plugins_present, true);

// One entry per path. A plug-in loaded again, as the explicit one is for each new file, gets its
// old entry back instead of growing the list.
plugin_candidate *new_candidate(const char *path) {
  for (plugin_candidate *c = candidates; c != nullptr; c = c->next)
    if (strcmp(c->path, path) == 0) return c;
  auto candidate = static_cast<plugin_candidate *>(calloc(1, sizeof(plugin_candidate)));
  if (candidate == nullptr) return nullptr;
  candidate->path = strdup(path);
  if (candidate->path == nullptr) {
    free(candidate);
    return nullptr;
  }
  candidate->next = candidates;
  candidates = candidate;
  return candidate;
}

void scan_plugin_directory(const char *directory, vexa *abfd) {
  DIR *dir = opendir(directory);
  if (dir == nullptr) return;
  while (struct dirent *entry = readdir(dir)) {
    char *path = concat_strings(directory, "/", entry->d_name, nullptr);
    struct stat status;
    // stat follows symbolic links, so a link to a library counts, while subdirectories, "." and
    // ".." are skipped. The result is ignored because a load that builds the list returns false
    // even when it records a candidate.
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode)) vexa_plugin_load(path, nullptr, abfd, true);
    free(path);
  }
  closedir(dir);
}

bool is_directory(const char *path, struct stat *status) {
  return path != nullptr && stat(path, status) == 0 && S_ISDIR(status->st_mode);
}

void build_candidate_list(vexa *abfd) {
  char *first = relative_prefix(program_path, "/usr/local/bin", "/usr/local/lib/vexa-plugins");
  char *second = relative_prefix(program_path, "/usr/local/bin", "/usr/local/bin/../lib/vexa-plugins");
  struct stat first_status, second_status;
  // first_status is filled in only when the directory exists, so the comparison below must test
  // first_exists first.
  bool first_exists = is_directory(first, &first_status);
  if (first_exists) scan_plugin_directory(first, abfd);
  // The two paths can lead to one directory by different spellings, for example through "bin/..".
  // Device and inode numbers reveal that, where comparing the text would not.
  if (is_directory(second, &second_status) &&
      !(first_exists && first_status.st_dev == second_status.st_dev &&
        first_status.st_ino == second_status.st_ino))
    scan_plugin_directory(second, abfd);
  free(first);
  free(second);
  candidate_list = candidates != nullptr ? list_state::built_non_empty : list_state::built_empty;
}

// A symbol of the object-only section, as the claimed descriptor's.
asymbol *object_only_symbol(vexa *abfd, const asymbol *from) {
  asymbol *symbol = static_cast<asymbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(asymbol)));
  if (symbol == nullptr) return nullptr;
  symbol->owner = abfd;
  // The name is copied because the descriptor it comes from is closed as soon as the symbols have
  // been taken over.
  symbol->name = checked_strdup(from->name);
  symbol->value = 0;
  symbol->flags = from->flags;
  // The order of the tests matters. Code sections are normally loaded as well, so CODE is tested
  // before LOAD: CODE with LOAD gives plug_text, LOAD alone plug_data, neither plug_bss. Common
  // and undefined are recognised by the section itself, before its flags are looked at.
  if (vexa_is_com_section(from->section))
    symbol->section = &plug_common;
  else if (vexa_is_und_section(from->section))
    symbol->section = vexa_und_section_ptr;
  else if (from->section->flags & VEXA_SEC_CODE)
    symbol->section = &plug_text;
  else if (from->section->flags & VEXA_SEC_LOAD)
    symbol->section = &plug_data;
  else
    symbol->section = &plug_bss;
  return symbol;
}

// The real symbols of an object that carries both intermediate code and an
// object-only section.
void add_object_only_symbols(vexa *abfd, plugin_object_data *data) {
  // A member or a descriptor with sections is itself the object; it is
  // being recognised right now, so it cannot be read as one here.
  if (abfd->sections != nullptr || abfd->container != nullptr) return;
  vexa *real = vexa_open_for_read(abfd->filename, nullptr);
  if (real == nullptr) {
    _vexa_emit_error_message("%s: failed to open to extract object only section: %s", abfd->filename,
                             vexa_error_text(vexa_current_error()));
    return;
  }
  if (!vexa_confirm_file_kind(real, vexa_format_object)) {
    vexa_close_file(real);
    return;
  }
  // Just an object of the mixed kind that has symbols is worth unpacking; for others the plug-in's
  // own list stands alone.
  if (real->lto_type != lto_mixed_object || !(real->flags & HAS_SYMS)) {
    vexa_close_file(real);
    return;
  }
  // The extracted section lives in a temporary file, so `real` can be closed at once. From here on
  // the file must be unlinked and its name freed.
  char *temp = vexa_unpack_object_only_section(real);
  vexa_close_file(real);
  if (temp == nullptr) {
    _vexa_emit_error_message("%pB: failed to extract object only section: %s", abfd,
                             vexa_error_text(vexa_current_error()));
    return;
  }
  vexa *object_only = vexa_open_for_read(temp, nullptr);
  if (object_only == nullptr || !vexa_confirm_file_kind(object_only, vexa_format_object)) {
    _vexa_emit_error_message("%pB: failed to open object only section: %s", abfd,
                             vexa_error_text(vexa_current_error()));
  } else {
    long bound = object_only->target->symtab_bound(object_only);
    if (bound < 0) {
      _vexa_emit_error_message("%pB: failed to get symbol table in object only section: %s", abfd,
                               vexa_error_text(vexa_current_error()));
    } else {
      // One slot more than the bound asks for, so the allocation is never empty, even for a bound
      // of 0.
      size_t slots = (size_t)bound / sizeof(asymbol *) + 1;
      auto table = static_cast<asymbol **>(calloc(slots, sizeof(asymbol *)));
      // A failed table allocation counts as -1, which the loop below treats like an empty table.
      long count = table != nullptr ? object_only->target->read_symtab(object_only, table) : -1;
      auto kept = static_cast<asymbol **>(vexa_pool_alloc(abfd, (count > 0 ? (size_t)count : 1) * sizeof(asymbol *)));
      int taken = 0;
      for (long i = 0; kept != nullptr && i < count; ++i) {
        const asymbol *s = table[i];
        // Local symbols are left out: only common, undefined, global, weak and unique ones matter
        // for resolving names between files.
        bool wanted = vexa_is_com_section(s->section) || vexa_is_und_section(s->section) ||
                      (s->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_GNU_UNIQUE)) != 0;
        if (!wanted) continue;
        // A symbol that can't be copied is dropped, and `taken` counts the stored ones, so the
        // array has no gaps.
        if (asymbol *copy = object_only_symbol(abfd, s)) kept[taken++] = copy;
      }
      // Frees the array of pointers alone. The symbols themselves belong to object_only, which is
      // why the loop made copies before it is closed.
      free(table);
      data->object_only_symbols = kept;
      data->object_only_count = taken;
    }
  }
  if (object_only != nullptr) vexa_close_file(object_only);
  unlink(temp);
  free(temp);
}

}  // namespace

// ---- process-wide settings ----

void remember_program_path(const char *path) {
  free(program_path);
  program_path = path != nullptr ? checked_strdup(path) : nullptr;
}

void remember_plugin_file(const char *path) {
  free(explicit_plugin);
  explicit_plugin = path != nullptr ? checked_strdup(path) : nullptr;
}

// True as soon as one candidate is recorded, including those merely found by a scan; it does not
// mean that a plug-in has claimed a file.
bool plugins_loaded() { return candidates != nullptr; }

bool is_plugin_target_vector(const vexa_target_vector *vector) { return vector == &plugin_vec; }

void set_linker_plugin_hook(linker_plugin_hook hook) { linker_hook = hook; }

bool call_linker_plugin_hook(vexa *abfd) { return linker_hook != nullptr && linker_hook(abfd, false) != nullptr; }

// ---- the interface offered to plug-ins ----

int vexa_plugin_message(int level, const char *format, ...) {
  (void)level;
  va_list args;
  va_start(args, format);
  fputs("vexa plugin: ", stdout);
  vprintf(format, args);
  putchar('\n');
  va_end(args);
  return plugin_status_ok;
}

// Called by the plug-in from inside its onload function. The handler lands in whatever `current`
// points to, so vexa_plugin_load sets that first.
int vexa_plugin_set_claim_hook(plugin_claim_file_handler handler) {
  current->claim_file = handler;
  return plugin_status_ok;
}

int vexa_plugin_set_claim_hook_v2(plugin_claim_file_handler_v2 handler) {
  current->claim_file_v2 = handler;
  return plugin_status_ok;
}

int vexa_plugin_add_symbols(void *handle, int count, const plugin_symbol_record *symbols) {
  // The handle is the descriptor that plugin_open_input_file put into the record, handed back by
  // the plug-in.
  vexa *abfd = static_cast<vexa *>(handle);
  auto data = static_cast<plugin_object_data *>(vexa_pool_alloc(abfd, sizeof(plugin_object_data)));
  if (data == nullptr) return plugin_status_error;
  data->symbol_count = count;
  // Only the pointer is kept here; the records are still the plug-in's memory. vexa_plugin_load
  // replaces them with pool copies before it closes the library.
  data->symbols = symbols;
  data->object_only_count = 0;
  data->object_only_symbols = nullptr;
  abfd->format_data = data;
  add_object_only_symbols(abfd, data);
  // Both sources count, so a file whose plug-in reports no symbols still gets HAS_SYMS when its
  // object-only section has some. The sum is formed as long so that two large int counts do not
  // overflow on 64-bit Linux.
  if ((long)data->symbol_count + data->object_only_count != 0) abfd->flags |= HAS_SYMS;
  return plugin_status_ok;
}

int vexa_plugin_add_symbols_v2(void *handle, int count, const plugin_symbol_record *symbols) {
  // Marks the symbol_type and section_kind fields as meaningful; plugin_symbols ignores them
  // otherwise.
  current->has_symbol_types = true;
  return vexa_plugin_add_symbols(handle, count, symbols);
}

// ---- files for plug-ins ----

bool plugin_open_input_file(vexa *abfd, plugin_input_file_record *record) {
  vexa *owner = file_owner(abfd);
  record->name = owner->filename;
  if (owner->iostream == nullptr && vexa_cache_open_stream(owner) == nullptr) return false;
  int fd;
  // A whole file gets a descriptor of its own. Members of one archive share the owner's plugin_fd,
  // opened by the first of them, so a large archive does not use up one descriptor per member.
  if (abfd == owner || owner->plugin_fd < 0) {
    fd = open_read_only(record->name);
    if (fd < 0) return false;
  } else {
    fd = owner->plugin_fd;
  }
  if (abfd == owner) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
      close(fd);
      return false;
    }
    record->offset = 0;
    record->filesize = status.st_size;
  } else {
    owner->plugin_fd = fd;
    // Counts the claims now using the shared descriptor, so that ending one claim does not close
    // it under another.
    ++shared_descriptor_users[owner];
    // For a member the plug-in gets the archive's name and descriptor, and finds the contents by
    // this offset and size.
    record->offset = (int64_t)abfd->origin;
    record->filesize = abfd->member_data != nullptr ? (int64_t)abfd->member_data->data_size : 0;
  }
  record->fd = fd;
  record->handle = abfd;
  return true;
}

// Counterpart of plugin_open_input_file. Pass NULL for a file that is not a member of an ordinary
// archive: its descriptor is private and is simply closed.
void plugin_close_input_file(vexa *member, int fd) {
  if (member == nullptr) {
    close(fd);
    return;
  }
  vexa *owner = file_owner(member);
  if (owner->plugin_fd == -1) {
    close(fd);
    return;
  }
  auto users = shared_descriptor_users.find(owner);
  // Other claims still read through this descriptor, so it stays open until the last one ends.
  if (users != shared_descriptor_users.end() && --users->second > 0) return;
  // Dropping the entry makes the next claim start counting from zero. If dup fails below,
  // plugin_fd becomes -1 and the next member opens the archive anew.
  if (users != shared_descriptor_users.end()) shared_descriptor_users.erase(users);
  // The archive keeps a descriptor for its next member until it is released.
  owner->plugin_fd = dup(fd);
  close(fd);
}

// ---- loading and claiming ----

bool vexa_plugin_load(const char *path, plugin_candidate *candidate, vexa *abfd, bool build_list) {
  // Handlers from an earlier load point into a library that has been closed since, so they are
  // cleared before anything can call them.
  current->claim_file = nullptr;
  current->claim_file_v2 = nullptr;
  current->has_symbol_types = false;
  const char *name = candidate != nullptr ? candidate->path : path;
  // RTLD_NOW resolves all symbols here, so a library with missing ones fails to load instead of
  // failing in the middle of a claim.
  void *library = dlopen(name, RTLD_NOW);
  if (library == nullptr) {
    // Quiet during a scan, since a plug-in directory may contain files that are not libraries.
    if (!build_list) _vexa_emit_error_message("Failed to load plugin '%s', reason: %s\n", name, dlerror());
    return false;
  }
  if (candidate == nullptr) {
    candidate = new_candidate(name);
    if (candidate == nullptr) {
      dlclose(library);
      return false;
    }
  }
  // Must come before onload, whose callbacks write to `current`. The fields are cleared again
  // because the candidate may hold handlers from its previous load.
  current = candidate;
  current->claim_file = nullptr;
  current->claim_file_v2 = nullptr;
  current->has_symbol_types = false;
  // For the list it is enough that the library loads. onload is not run, and false tells the
  // caller that nothing was claimed.
  if (build_list) {
    dlclose(library);
    return false;
  }
  auto onload = reinterpret_cast<plugin_onload_fn>(dlsym(library, "onload"));
  if (onload == nullptr || onload(const_cast<plugin_tv_entry *>(transfer_vector)) != plugin_status_ok) {
    dlclose(library);
    return false;
  }
  // Set before the file is offered, so a refusal is remembered and the recogniser does not ask
  // again for this descriptor. It is replaced by plugin_claimed at the end.
  abfd->plugin_format = plugin_not_claimed;
  // The first version of the hook is required even from a plug-in that registers the second, which
  // is then the one called.
  if (current->claim_file == nullptr) {
    dlclose(library);
    return false;
  }
  plugin_input_file_record record{};
  int claimed = 0;
  if (plugin_open_input_file(abfd, &record)) {
    if (current->claim_file_v2 != nullptr)
      current->claim_file_v2(&record, &claimed, 0);
    else
      current->claim_file(&record, &claimed);
    // A member of a thin archive is passed as NULL too, because it was opened as a file of its
    // own.
    plugin_close_input_file(abfd->container != nullptr && !abfd->container->is_thin_archive ? abfd : nullptr,
                            record.fd);
  }
  // The plug-in's symbol records stay valid only while it is loaded; the
  // names and the records are copied before it is closed.
  if (claimed && abfd->format_data != nullptr) {
    auto data = static_cast<plugin_object_data *>(abfd->format_data);
    auto copies = static_cast<plugin_symbol_record *>(
        vexa_pool_alloc(abfd, (data->symbol_count > 0 ? (size_t)data->symbol_count : 1) * sizeof(plugin_symbol_record)));
    if (copies == nullptr) {
      // Without copies the descriptor would point into an unloaded library, so running out of
      // memory here turns the claim into a refusal.
      claimed = 0;
    } else {
      for (int i = 0; i < data->symbol_count; ++i) {
        copies[i] = data->symbols[i];
        const char *symbol_name = data->symbols[i].name != nullptr ? data->symbols[i].name : "";
        size_t length = strlen(symbol_name) + 1;
        char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length));
        if (copy == nullptr) {
          claimed = 0;
          break;
        }
        memcpy(copy, symbol_name, length);
        copies[i].name = copy;
        // These strings are not copied, so the pointers are cleared; they would dangle after
        // dlclose.
        copies[i].version = nullptr;
        copies[i].comdat_key = nullptr;
      }
      data->symbols = copies;
    }
  }
  dlclose(library);
  if (!claimed) return false;
  abfd->plugin_format = plugin_claimed;
  return true;
}

// A linker's hook replaces the whole search. Otherwise an explicit plug-in is the only one tried,
// and the directories are used only if a program path is known. With neither, the file stays
// untried and is reported as a mismatch.
vexa_cleanup plugin_object_recognizer(vexa *abfd) {
  if (linker_hook != nullptr) return linker_hook(abfd, true);
  if (abfd->plugin_format == plugin_untried) {
    bool claimed = false;
    if (explicit_plugin != nullptr) {
      claimed = vexa_plugin_load(explicit_plugin, nullptr, abfd, false);
    } else if (program_path != nullptr) {
      if (candidate_list == list_state::not_built) build_candidate_list(abfd);
      // Stops at the first plug-in that claims the file. The list runs newest first, so the
      // candidate recorded last is asked first.
      for (plugin_candidate *c = candidates; c != nullptr && !claimed; c = c->next)
        claimed = vexa_plugin_load(nullptr, c, abfd, false);
    }
    (void)claimed;
  }
  if (abfd->plugin_format == plugin_claimed) return _vexa_no_cleanup;
  vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}

// ---- symbols ----

long _vexa_plugin_symtab_bound(vexa *abfd) {
  auto data = static_cast<const plugin_object_data *>(abfd->format_data);
  long total = data != nullptr ? (long)data->symbol_count + data->object_only_count : 0;
  VEXA_ASSERT(total >= 0);
  if (total < 0) total = 0;
  // One pointer more than there are symbols, for the NULL that ends the table: 3 plug-in and 2
  // object-only symbols need 6 pointers, or 48 bytes with 8-byte pointers.
  return (total + 1) * (long)sizeof(asymbol *);
}

// The table needs the room _vexa_plugin_symtab_bound reports. The plug-in's symbols come first,
// then the object-only ones, then NULL, which the returned count leaves out. New asymbol objects
// come from the pool on each call, while object-only symbols are shared between calls.
long plugin_symbols(vexa *abfd, asymbol **table) {
  auto data = static_cast<const plugin_object_data *>(abfd->format_data);
  if (data == nullptr) {
    table[0] = nullptr;
    return 0;
  }
  long n = 0;
  for (int i = 0; i < data->symbol_count; ++i) {
    const plugin_symbol_record &record = data->symbols[i];
    asymbol *symbol = static_cast<asymbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(asymbol)));
    if (symbol == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return -1;
    }
    symbol->owner = abfd;
    // Shares the text instead of copying it, since vexa_plugin_load has already moved the name to
    // the descriptor's pool.
    symbol->name = record.name;
    symbol->value = 0;
    switch (record.def) {
    case plugin_symbol_defined:
    case plugin_symbol_undefined: symbol->flags = VEXA_SYM_GLOBAL; break;
    case plugin_symbol_weak_defined:
    case plugin_symbol_weak_undefined: symbol->flags = VEXA_SYM_GLOBAL | VEXA_SYM_WEAK; break;
    case plugin_symbol_common: symbol->flags = VEXA_SYM_GLOBAL; break;
    default:
      VEXA_ASSERT(false);
      symbol->flags = 0;
      break;
    }
    switch (record.def) {
    case plugin_symbol_defined:
    case plugin_symbol_weak_defined: {
      // With symbol types, a variable goes to plug_bss or plug_data according to its section kind,
      // and other definitions go to plug_text. Without them, each definition counts as code,
      // because the type fields can't be relied on.
      bool typed = current->has_symbol_types && record.symbol_type == plugin_type_variable;
      symbol->section = typed && record.section_kind == plugin_section_bss ? &plug_bss
                        : record.symbol_type == plugin_type_variable && current->has_symbol_types ? &plug_data
                                                                                                  : &plug_text;
      break;
    }
    case plugin_symbol_undefined:
    case plugin_symbol_weak_undefined: symbol->section = vexa_und_section_ptr; break;
    case plugin_symbol_common: symbol->section = &plug_common; break;
    default: symbol->section = vexa_und_section_ptr; break;
    }
    table[n++] = symbol;
  }
  for (int i = 0; i < data->object_only_count; ++i) table[n++] = data->object_only_symbols[i];
  table[n] = nullptr;
  return n;
}

void _vexa_plugin_symbol_info(vexa *, asymbol *symbol, vexa_symbol_info *info) { vexa_symbol_summary(symbol, info); }

// Slots of the plug-in vector that nothing may reach.
namespace {
void unreachable() { VEXA_ASSERT(false); }
}  // namespace
// The comma operator runs the assertion first and then supplies a value of the slot's return type,
// so the slot still returns something if the assertion lets execution continue.
bool _vexa_plugin_unreachable_copy_file(vexa *, vexa *) { return unreachable(), true; }
bool _vexa_plugin_unreachable_copy_section(vexa *, asection *, vexa *, asection *, vexa_link_info *) {
  return unreachable(), true;
}
bool _vexa_plugin_unreachable_copy_symbol(vexa *, asymbol *, vexa *, asymbol *) { return unreachable(), true; }
bool _vexa_plugin_unreachable_print_private(vexa *, FILE *) { return unreachable(), true; }
const char *_vexa_plugin_unreachable_core_command(vexa *) { return unreachable(), nullptr; }
int _vexa_plugin_unreachable_core_number(vexa *) { return unreachable(), 0; }
void _vexa_plugin_unreachable_print_symbol(vexa *, FILE *, asymbol *, vexa_print_symbol_type) { unreachable(); }
int _vexa_plugin_unreachable_headers_size(vexa *, vexa_link_info *) { return unreachable(), 0; }
