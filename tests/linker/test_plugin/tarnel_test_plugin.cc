// The linker's test plug-in, written against the published plug-in
// interface. It claims files (or archive members) that hold a line
// "TARNEL-IR" (at the start, or inside an object up to a NUL byte); each
// further line is one of
//   sym KIND VISIBILITY NAME [size=N] [comdat=KEY] [version=V]
//   object PATH      (added as an input once all symbols are read)
//   library NAME     (added as an -l input then)
//   libpath DIR      (added to the library search path then)
// KIND is DEF, WEAKDEF, UNDEF, WEAKUNDEF, COMMON or a number; VISIBILITY
// DEFAULT, PROTECTED, INTERNAL, HIDDEN or a number.
//
// Options (-plugin-opt): get-symbols=1|2 (the query used after all symbols
// are read, default 2), claim=v1|v2|both (the claim handlers registered,
// default v1), onload=N, claim=fail, all-symbols-read=N and cleanup=N (the
// status those calls return), message=L:TEXT (printed at level L from the
// entry point), show-options (each option printed from the entry point),
// temp=PATH (a file made when all symbols are read and removed at clean-up),
// show-vector (the vector's version, output kind and name printed),
// query-absent (names no input has asked about, too), show-claims (each
// offer printed), no-view (read through the descriptor),
// truncate=N (the archive of an offered member cut to N bytes before the
// member is read).
//
// The object-file library's own plug-in format loads it too (for archive
// symbol maps); that vector has no view hook, so the descriptor is read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/plugin.h"

namespace {

using tag = tarnel_plugin_tag;

tarnel_message_hook message;
tarnel_register_claim_hook register_claim;
tarnel_register_claim_v2_hook register_claim_v2;
tarnel_register_all_symbols_read_hook register_all_symbols_read;
tarnel_register_cleanup_hook register_cleanup;
tarnel_add_symbols_hook add_symbols;
tarnel_get_view_hook get_view;
tarnel_get_symbols_hook get_symbols_v1, get_symbols_v2;
tarnel_add_input_file_hook add_input_file;
tarnel_add_input_library_hook add_input_library;
tarnel_set_extra_library_path_hook set_extra_library_path;

std::vector<std::string> options;
int get_symbols_version = 2;
std::string claim_forms = "v1";
int claim_status = 0, all_symbols_read_status = 0, cleanup_status = 0;
bool show_claims = false, use_view = true, query_absent = false;
long truncate_to = -1;
std::string temp_path;

// One claimed file: its symbols (the strings they point at live here too)
// and what it asks for after all symbols are read.
struct claimed_file {
  void *handle;
  std::string key;  // name and offset
  std::vector<std::string> strings;
  std::vector<tarnel_plugin_symbol> symbols;
  std::vector<std::pair<std::string, std::string>> requests;
};
std::vector<claimed_file *> claimed_files;

std::string option_value(const std::string &option, const char *name)
{
  size_t length = strlen(name);
  return option.compare(0, length, name) == 0 ? option.substr(length) : std::string();
}

int number_or(const std::string &word, const char *const names[], int count)
{
  for (int index = 0; index < count; ++index)
    if (word == names[index])
      return index;
  return atoi(word.c_str());
}

std::vector<std::string> words_of(const std::string &line)
{
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos)
      end = line.size();
    if (end > at)
      words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Reads the file's bytes; false when they cannot be had.
bool read_file(const tarnel_plugin_input_file *file, std::string *text)
{
  if (use_view && get_view) {
    const void *view = nullptr;
    if (get_view(file->handle, &view) != tarnel_plugin_ok)
      return false;
    text->assign(static_cast<const char *>(view), size_t(file->filesize));
    return true;
  }
  text->assign(size_t(file->filesize), '\0');
  return pread(file->fd, text->data(), text->size(), file->offset) == ssize_t(text->size());
}

void parse_symbols(claimed_file &file, const std::string &text)
{
  static const char *const kinds[] = {"DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON"};
  static const char *const visibilities[] = {"DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN"};
  struct pending {
    int kind, visibility;
    uint64_t size;
    size_t name, comdat, version;  // indices into strings, 0 for none
  };
  std::vector<pending> found;
  file.strings.push_back("");
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::vector<std::string> words = words_of(text.substr(at, end - at));
    at = end + 1;
    if (words.size() >= 2 && words[0] != "sym") {
      file.requests.emplace_back(words[0], words[1]);
      continue;
    }
    if (words.size() < 4)
      continue;
    pending symbol{number_or(words[1], kinds, 5), number_or(words[2], visibilities, 4), 0, 0, 0, 0};
    file.strings.push_back(words[3]);
    symbol.name = file.strings.size() - 1;
    for (size_t index = 4; index < words.size(); ++index) {
      std::string value;
      if (!(value = option_value(words[index], "size=")).empty()) {
        symbol.size = strtoull(value.c_str(), nullptr, 0);
      } else if (!(value = option_value(words[index], "comdat=")).empty()) {
        file.strings.push_back(value);
        symbol.comdat = file.strings.size() - 1;
      } else if (!(value = option_value(words[index], "version=")).empty()) {
        file.strings.push_back(value);
        symbol.version = file.strings.size() - 1;
      }
    }
    found.push_back(symbol);
  }
  // The strings are all in place now: their addresses stay.
  for (const pending &symbol : found) {
    tarnel_plugin_symbol record{};
    record.name = file.strings[symbol.name].data();
    record.version = symbol.version ? file.strings[symbol.version].data() : nullptr;
    record.def = char(symbol.kind);
    record.visibility = symbol.visibility;
    record.size = symbol.size;
    record.comdat_key = symbol.comdat ? file.strings[symbol.comdat].data() : nullptr;
    file.symbols.push_back(record);
  }
}

int claim(const tarnel_plugin_input_file *file, int *claimed, int known_used, bool second_form)
{
  *claimed = 0;
  if (show_claims && message)
  {
    if (second_form)
      message(plugin_level_info, "claim (second form) %s offset %ld known-used %d", file->name, long(file->offset),
              known_used);
    else
      message(plugin_level_info, "claim %s offset %ld", file->name, long(file->offset));
  }
  // The archive shrinks under the linker: the member's recorded size now
  // runs past its end.
  if (truncate_to >= 0 && file->offset != 0)
    truncate(file->name, truncate_to);
  std::string text;
  if (!read_file(file, &text))
    return tarnel_plugin_error;
  // The text may also sit inside an object (a section's bytes), up to a NUL.
  size_t start = text.find("TARNEL-IR\n");
  if (start == std::string::npos)
    return 0;
  text = text.substr(start, text.find('\0', start) - start);
  // A file offered again (its use was still open the first time) replaces
  // what the first claim recorded.
  std::string key = std::string(file->name) + "@" + std::to_string(file->offset);
  auto *claimed_one = new claimed_file{file->handle, key, {}, {}, {}};
  claimed_one->strings.reserve(text.size());
  parse_symbols(*claimed_one, text);
  bool replaced = false;
  for (claimed_file *&earlier : claimed_files)
    if (earlier->key == key) {
      delete earlier;
      earlier = claimed_one;
      replaced = true;
    }
  if (!replaced)
    claimed_files.push_back(claimed_one);
  *claimed = 1;
  if (add_symbols && add_symbols(file->handle, int(claimed_one->symbols.size()), claimed_one->symbols.data()) != 0)
    return tarnel_plugin_error;
  return claim_status;
}

int claim_first_form(const tarnel_plugin_input_file *file, int *claimed) { return claim(file, claimed, 1, false); }
int claim_second_form(const tarnel_plugin_input_file *file, int *claimed, int known_used)
{
  return claim(file, claimed, known_used, true);
}

int all_symbols_read()
{
  for (claimed_file *file : claimed_files) {
    tarnel_get_symbols_hook query = get_symbols_version == 1 ? get_symbols_v1 : get_symbols_v2;
    if (query && !file->symbols.empty())
      query(file->handle, int(file->symbols.size()), file->symbols.data());
    if (query && query_absent) {
      // Names the link has never seen.
      char definition[] = "absent_definition", reference[] = "absent_reference";
      tarnel_plugin_symbol absent[2] = {};
      absent[0].name = definition;
      absent[0].def = plugin_kind_def;
      absent[1].name = reference;
      absent[1].def = plugin_kind_undef;
      query(file->handle, 2, absent);
    }
    for (const auto &[what, name] : file->requests) {
      if (what == "object" && add_input_file)
        add_input_file(name.c_str());
      else if (what == "library" && add_input_library)
        add_input_library(name.c_str());
      else if (what == "libpath" && set_extra_library_path)
        set_extra_library_path(name.c_str());
    }
  }
  if (!temp_path.empty()) {
    int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
      close(fd);
  }
  return all_symbols_read_status;
}

int cleanup()
{
  if (!temp_path.empty())
    unlink(temp_path.c_str());
  for (claimed_file *file : claimed_files)
    delete file;
  claimed_files.clear();
  return cleanup_status;
}

}  // namespace

// The entry point's name: "onload", or "_onload" for the build that
// exports only that one; a build for the error test exports neither.
#if defined(TARNEL_TEST_PLUGIN_UNDERSCORE_ENTRY)
#define TARNEL_TEST_PLUGIN_ENTRY _onload
#elif defined(TARNEL_TEST_PLUGIN_NO_ENTRY)
#define TARNEL_TEST_PLUGIN_ENTRY start_without_entry
#else
#define TARNEL_TEST_PLUGIN_ENTRY onload
#endif

extern "C" int TARNEL_TEST_PLUGIN_ENTRY(plugin_tv_entry *vector)
{
  int onload_status = 0;
  std::vector<std::pair<int, std::string>> messages;
  bool show_options = false, show_vector = false;
  int api_version = -1, linker_version = -1, output_kind = -1;
  const char *output_name = "";
  for (plugin_tv_entry *entry = vector; entry->tag != int(tag::PLUGIN_TAG_NULL); ++entry) {
    switch (tag(entry->tag)) {
    case tag::PLUGIN_TAG_API_VERSION: api_version = entry->u.value; break;
    case tag::PLUGIN_TAG_LINKER_VERSION: linker_version = entry->u.value; break;
    case tag::PLUGIN_TAG_LINKER_OUTPUT: output_kind = entry->u.value; break;
    case tag::PLUGIN_TAG_OUTPUT_NAME: output_name = entry->u.string; break;
    case tag::PLUGIN_TAG_MESSAGE: message = reinterpret_cast<tarnel_message_hook>(entry->u.pointer); break;
    case tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK:
      register_claim = reinterpret_cast<tarnel_register_claim_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2:
      register_claim_v2 = reinterpret_cast<tarnel_register_claim_v2_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_REGISTER_ALL_SYMBOLS_READ_HOOK:
      register_all_symbols_read = reinterpret_cast<tarnel_register_all_symbols_read_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_REGISTER_CLEANUP_HOOK:
      register_cleanup = reinterpret_cast<tarnel_register_cleanup_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_ADD_SYMBOLS: add_symbols = reinterpret_cast<tarnel_add_symbols_hook>(entry->u.pointer); break;
    case tag::PLUGIN_TAG_GET_VIEW: get_view = reinterpret_cast<tarnel_get_view_hook>(entry->u.pointer); break;
    case tag::PLUGIN_TAG_GET_SYMBOLS:
      get_symbols_v1 = reinterpret_cast<tarnel_get_symbols_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_GET_SYMBOLS_V2:
      get_symbols_v2 = reinterpret_cast<tarnel_get_symbols_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_ADD_INPUT_FILE:
      add_input_file = reinterpret_cast<tarnel_add_input_file_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_ADD_INPUT_LIBRARY:
      add_input_library = reinterpret_cast<tarnel_add_input_library_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_SET_EXTRA_LIBRARY_PATH:
      set_extra_library_path = reinterpret_cast<tarnel_set_extra_library_path_hook>(entry->u.pointer);
      break;
    case tag::PLUGIN_TAG_OPTION: {
      std::string option = entry->u.string;
      options.push_back(option);
      std::string value;
      if (!(value = option_value(option, "get-symbols=")).empty())
        get_symbols_version = atoi(value.c_str());
      else if (option == "claim=fail")
        claim_status = tarnel_plugin_error;
      else if (!(value = option_value(option, "claim=")).empty())
        claim_forms = value;
      else if (!(value = option_value(option, "onload=")).empty())
        onload_status = atoi(value.c_str());
      else if (!(value = option_value(option, "all-symbols-read=")).empty())
        all_symbols_read_status = atoi(value.c_str());
      else if (!(value = option_value(option, "cleanup=")).empty())
        cleanup_status = atoi(value.c_str());
      else if (!(value = option_value(option, "message=")).empty() && value.size() > 2)
        messages.emplace_back(value[0] - '0', value.substr(2));
      else if (!(value = option_value(option, "temp=")).empty())
        temp_path = value;
      else if (option == "show-options")
        show_options = true;
      else if (option == "show-vector")
        show_vector = true;
      else if (option == "query-absent")
        query_absent = true;
      else if (option == "show-claims")
        show_claims = true;
      else if (!(value = option_value(option, "truncate=")).empty())
        truncate_to = atol(value.c_str());
      else if (option == "no-view")
        use_view = false;
      break;
    }
    default: break;
    }
  }
  if (show_vector && message)
    message(plugin_level_info, "api %d linker %d output %d name %s", api_version, linker_version, output_kind,
            output_name);
  if (show_options && message)
    for (const std::string &option : options)
      message(plugin_level_info, "option %s", option.c_str());
  if (register_claim && (claim_forms == "v1" || claim_forms == "both"))
    register_claim(claim_first_form);
  if (register_claim_v2 && (claim_forms == "v2" || claim_forms == "both"))
    register_claim_v2(claim_second_form);
  if (register_all_symbols_read)
    register_all_symbols_read(all_symbols_read);
  if (register_cleanup)
    register_cleanup(cleanup);
  for (const auto &[level, text] : messages)
    if (message)
      message(level, text.c_str());
  return onload_status;
}
