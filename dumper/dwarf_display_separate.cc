// Separate debugging files: split-DWARF objects named by the units, files
// named by .gnu_debuglink (checked by CRC-32), .gnu_debugaltlink and
// .debug_sup, and files found by the build id. The files found are kept in
// first_separate_info, newest first, until the main file is done.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/filenames.h"
#include "vexa/debuglink.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"

// Finds the separate debugging files that belong to a main file, opens them and serves alternate
// strings from them. open_linked_debug_file drives the work: after the unit walk,
// follow_dwo_references consumes the references note_dwo_info stored in dwo_info_list, and then
// check_for_and_load_links tries the link sections. Accepted files are opened by
// open_separate_file and put at the head of this list, which alt_debug_str_at searches.
// free_separate_files has to run before the next main file, because a list that is not empty
// counts as a successful search.
separate_file_entry *first_separate_info;

namespace {

struct dwo_info_entry {
  dwo_info_kind kind;
  std::string text;
  uint64_t id_position;  // for dwo_id: the 8 id bytes in .debug_info
  uint64_t unit_offset;
};

// In the order found; the newest entry is the list's head.
std::vector<dwo_info_entry> dwo_info_list;

// Set once a main file had no separate debugging file.
bool links_search_off;

constexpr uint64_t minimum_alt_build_id = 20;
constexpr uint64_t minimum_debug_sup_size = 4;
constexpr uint64_t minimum_build_id_note = 24;
constexpr uint64_t minimum_build_id_length = 8;
// Three 4-byte words and the 4-byte owner name come before the id.
constexpr uint64_t build_id_note_desc = 16;
constexpr size_t crc_read_size = 8192;

// Only regular files are opened: a link naming a device or a pipe would
// otherwise block the open or feed the CRC without end.
bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares canonical paths, so the same file reached by another spelling or a symbolic link is
// recognised. A path that cannot be resolved counts as not open.
bool already_open(const std::string &path) {
  char *canonical = real_path_copy(path.c_str());
  bool found = false;
  for (separate_file_entry *entry = first_separate_info; entry && canonical && !found; entry = entry->next) {
    char *other = real_path_copy(entry->filename);
    found = other && strcmp(other, canonical) == 0;
    free(other);
  }
  free(canonical);
  return found;
}

// The new entry takes over the handle and owns a copy of the path; free_separate_files releases
// both. check_for_and_load_links relies on the newest entry being the head.
void push_separate_file(vexa *handle, const std::string &path) {
  auto *entry = new separate_file_entry;
  entry->filename = strdup(path.c_str());
  entry->handle = handle;
  entry->next = first_separate_info;
  first_separate_info = entry;
}

// Keeps the final slash so that a file name can be appended directly: /usr/bin/ls gives /usr/bin/.
std::string directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? std::string(path, slash + 1) : std::string();
}

// ---- link parsers and checks ----

struct link_target {
  std::string name;
  uint32_t crc;
};

bool parse_debuglink(const debug_section *section, link_target *target) {
  const char *name = reinterpret_cast<const char *>(section->contents);
  size_t length = strnlen(name, section->contents_size);
  if (length == 0 || length == section->contents_size)
    return false;
  // The checksum sits at the first multiple of 4 after the name and its NUL: a name of 7 bytes
  // gives 4 + 4 = 8, one of 8 bytes gives 8 + 4 = 12.
  uint64_t crc_offset = (length & ~size_t{3}) + 4;
  if (crc_offset + 4 > section->contents_size)
    return false;
  byte_reader reader = section_reader(section);
  reader.seek(crc_offset);
  target->name.assign(name, length);
  target->crc = (uint32_t)read_field(reader, 4);
  return true;
}

bool parse_debugaltlink(const debug_section *section, link_target *target) {
  const char *name = reinterpret_cast<const char *>(section->contents);
  size_t length = strnlen(name, section->contents_size);
  // The order of the tests matters: only once a NUL is known to lie inside the section can size -
  // length - 1 not wrap.
  if (length == 0 || length == section->contents_size || section->contents_size - length - 1 < minimum_alt_build_id)
    return false;
  target->name.assign(name, length);
  return true;
}

// For links parsed without a checksum, opening as an object file is the whole test. The second
// parameter is there to fit link_check.
bool file_opens(const std::string &path, const link_target &) {
  vexa *file = open_separate_file(path.c_str());
  if (!file)
    return false;
  close_separate_file(file);
  return true;
}

bool crc_matches(const std::string &path, const link_target &target) {
  vexa *file = open_separate_file(path.c_str());
  if (!file)
    return false;
  FILE *stream = fopen(path.c_str(), "rb");
  if (!stream) {
    warn("Unable to reopen separate debug info file: %s\n", path.c_str());
    close_separate_file(file);
    return false;
  }
  uint32_t crc = 0;
  std::vector<vexa_byte> buffer(crc_read_size);
  size_t count;
  // The running value goes into each call, so the checksum covers the whole file although it is
  // read in blocks.
  while ((count = fread(buffer.data(), 1, buffer.size(), stream)) > 0)
    crc = vexa_crc32_update(crc, buffer.data(), (long)count);
  fclose(stream);
  close_separate_file(file);
  if (crc == target.crc)
    return true;
  // A mismatch does not end the search: the caller goes on to the next path.
  warn("Separate debug info file %s found, but CRC does not match - ignoring\n", path.c_str());
  return false;
}

using link_parser = bool (*)(const debug_section *, link_target *);
using link_check = bool (*)(const std::string &, const link_target &);

// Returns a handle that is already in the list and owned by it, or null. `parse` and `check` carry
// what differs between the two kinds of link.
vexa *search_separate_debug_file(const char *main_name, unsigned row, link_parser parse, link_check check) {
  const debug_section *section = debug_row_section(row);
  link_target target{"", 0};
  if (!parse(section, &target)) {
    warn("Corrupt debuglink section: %s\n", section->loaded_name ? section->loaded_name : section->plain_name);
    return nullptr;
  }
  char *canonical = real_path_copy(main_name);
  if (!canonical) {
    warn("Out of memory\n");
    return nullptr;
  }
  std::string directory = directory_of(canonical);
  const std::string &name = target.name;
  // Tried in this order, and the first match wins. For /usr/bin/ls and ls.debug the third path is
  // /usr/bin/ls.debug and the fourth /usr/bin/.debug/ls.debug. `directory` ends in a slash, so the
  // sixth path has doubled slashes, which resolve as one.
  const std::string tries[] = {
      name,
      ".debug/" + name,
      directory + name,
      directory + ".debug/" + name,
      "/usr/lib/debug/" + name,
      "/usr/lib/debug/" + directory + "/" + name,
      "/usr/lib/debug/usr/" + name,
      "/lib/debug/" + name,
  };
  const std::string *found = nullptr;
  for (const std::string &path : tries)
    if (is_regular_file(path) && check(path, target)) {
      found = &path;
      break;
    }
  if (!found) {
    free(canonical);
    if (dwarf_show_links) {
      warn("could not find separate debug file '%s'\n", name.c_str());
      for (size_t i = sizeof tries / sizeof tries[0]; i-- > 0;)
        warn("tried: %s\n", tries[i].c_str());
    }
    return nullptr;
  }
  char *found_canonical = real_path_copy(found->c_str());
  bool is_main = found_canonical && strcmp(found_canonical, canonical) == 0;
  free(found_canonical);
  free(canonical);
  // A link back to the main file, or to a file already found, would be
  // followed round and round.
  if (is_main || already_open(*found))
    return nullptr;
  vexa *handle = open_separate_file(found->c_str());
  if (!handle) {
    warn("failed to open separate debug file: %s\n", found->c_str());
    return nullptr;
  }
  if (dwarf_show_links)
    printf("\n%s: Found separate debug info file: %s\n", main_name, found->c_str());
  push_separate_file(handle, *found);
  return handle;
}

void load_debug_sup_file(vexa *file, const char *main_name) {
  const debug_section *section = debug_row_section(row_debug_sup);
  if (!section->contents || section->contents_size <= minimum_debug_sup_size) {
    warn(".debug_sup section is corrupt/empty\n");
    return;
  }
  // Byte 2 tells whether this file is itself the supplementary one; if so, there is no other file
  // to open. The name starts at byte 3, after the 2-byte version and this flag.
  if (section->contents[2] != 0)
    return;
  const char *name = reinterpret_cast<const char *>(section->contents + 3);
  if (!memchr(name, 0, section->contents_size - 3)) {
    warn("filename in .debug_sup section is corrupt\n");
    return;
  }
  const char *slash = strrchr(main_name, '/');
  std::string path = name[0] == '/' || !slash ? std::string(name)
                                              : std::string(main_name, slash) + "/" + name;
  vexa *handle = is_regular_file(path) && !already_open(path) ? open_separate_file(path.c_str()) : nullptr;
  if (!handle) {
    warn("unable to open file '%s' referenced from .debug_sup section\n", path.c_str());
    return;
  }
  printf("%s: Found supplementary debug file: %s\n\n", main_name, path.c_str());
  push_separate_file(handle, path);
  (void)file;
}

void load_build_id_file() {
  const debug_section *section = debug_row_section(row_build_id);
  if (!section->contents || section->contents_size < minimum_build_id_note) {
    warn(".note.gnu.build-id section is corrupt/empty\n");
    return;
  }
  byte_reader reader = section_reader(section);
  reader.seek(4);
  uint64_t length = read_field(reader, 4);
  if (length < minimum_build_id_length) {
    warn(".note.gnu.build-id data size is too small\n");
    return;
  }
  // Written as a subtraction from a size already known to be at least 24, so it cannot wrap.
  if (length > section->contents_size - build_id_note_desc) {
    warn(".note.gnu.build-id data size is too big\n");
    return;
  }
  const vexa_byte *id = section->contents + build_id_note_desc;
  std::string hex;
  char byte[3];
  // Starts at 1 because the first byte names the directory: an id beginning ab cd ef is looked up
  // in .build-id/ab/ under a file name beginning cdef.
  for (uint64_t i = 1; i < length; ++i) {
    snprintf(byte, sizeof byte, "%02x", id[i]);
    hex += byte;
  }
  // `byte` was scratch space in the loop, so it can take the first id byte only now.
  snprintf(byte, sizeof byte, "%02x", id[0]);
  for (const char *directory : {"", ".debug/", "/usr/lib/debug/", "/usr/lib/debug/usr/", "/usr/lib64/debug/",
                                "/usr/lib64/debug/usr/"}) {
    std::string path = std::string(directory) + ".build-id/" + byte + "/" + hex + ".debug";
    if (!is_regular_file(path) || already_open(path))
      continue;
    if (vexa *handle = open_separate_file(path.c_str())) {
      push_separate_file(handle, path);
      return;
    }
  }
}

}  // namespace

// Only the alternate file is searched for links of its own. That recursion ends because
// search_separate_debug_file returns null for a file already in the list.
void check_for_and_load_links(vexa *file, const char *name) {
  if (load_debug_section_by_index(row_debugaltlink, file) &&
      search_separate_debug_file(name, row_debugaltlink, parse_debugaltlink, file_opens))
    check_for_and_load_links(first_separate_info->handle, first_separate_info->filename);
  if (load_debug_section_by_index(row_debuglink, file))
    search_separate_debug_file(name, row_debuglink, parse_debuglink, crc_matches);
  if (load_debug_section_by_index(row_debug_sup, file))
    load_debug_sup_file(file, name);
  if (load_debug_section_by_index(row_build_id, file))
    load_build_id_file();
}

namespace {

// The split-DWARF references the unit walk collected, one per unit.
void follow_dwo_references(const char *main_name) {
  const debug_section *info = debug_row_section(row_info);
  // These point into dwo_info_list, which must not change while this function runs.
  const char *name = nullptr;
  const char *directory = nullptr;
  const dwo_info_entry *id = nullptr;
  bool heading_printed = false;
  for (size_t i = dwo_info_list.size(); i-- > 0;) {
    const dwo_info_entry &entry = dwo_info_list[i];
    switch (entry.kind) {
    case dwo_id:
      if (id)
        warn("multiple DWO_IDs encountered for the same CU\n");
      id = &entry;
      break;
    case dwo_directory:
      directory = entry.text.c_str();
      break;
    case dwo_name:
      if (name)
        warn("Multiple DWO_NAMEs encountered for the same CU\n");
      name = entry.text.c_str();
      break;
    default:
      print_error_message("Unexpected DWO INFO type");
      break;
    }
    // Acts only when the next entry to visit belongs to another unit. With unit offsets 0, 0,
    // 0x40, 0x40 it gathers entries 3 and 2, acts on them, then gathers 1 and 0.
    if (!name || (i > 0 && dwo_info_list[i - 1].unit_offset == entry.unit_offset))
      continue;
    if (dwarf_show_links) {
      if (!heading_printed) {
        printf("The %s section contains link(s) to dwo file(s):\n\n", info->plain_name);
        heading_printed = true;
      }
      printf("  Name:      %s\n", name);
      printf("  Directory: %s\n", directory ? directory : "<not-found>");
      if (id && id->id_position <= info->contents_size && info->contents_size - id->id_position >= 8) {
        int printed = printf("  ID:       ");
        print_byte_run((unsigned)printed, info->contents + id->id_position, 8);
        putchar('\n');
      } else if (!id && (unit_records.empty() || unit_records[0].dwarf_version != 5)) {
        printf("  ID:        <not specified>\n");
      }
      putchar('\n');
    }
    id = nullptr;
    if (dwarf_follow_links) {
      // An absolute name is used alone; otherwise /build and obj/a.dwo give /build/obj/a.dwo.
      std::string path = name[0] == '/' ? std::string(name)
                         : directory   ? std::string(directory) + "/" + name
                                       : std::string();
      vexa *handle = is_regular_file(path) ? open_separate_file(path.c_str()) : nullptr;
      if (handle) {
        printf("%s: Found separate debug object file: %s\n\n", main_name, path.c_str());
        push_separate_file(handle, path);
      } else {
        warn("Unable to load dwo file: %s\n", path.c_str());
      }
    }
    name = nullptr;
    directory = nullptr;
  }
}

}  // namespace

// The text is copied, so the caller's need not outlive the call. Null is replaced because a
// std::string cannot be built from it.
void note_dwo_info(dwo_info_kind kind, const char *text, uint64_t id_position, uint64_t unit_offset) {
  dwo_info_list.push_back({kind, text ? text : "", id_position, unit_offset});
}

// The caller owns the handle returned and must close it with close_separate_file or hand it to
// push_separate_file. Null means the file could not be opened or is not an object.
vexa *open_separate_file(const char *path) {
  vexa *file = vexa_open_for_read(path, nullptr);
  if (!file)
    return nullptr;
  if (!show_full_contents || decompress_contents)
    file->flags |= VEXA_WANT_DECOMPRESSED;
  if (!vexa_confirm_file_kind(file, vexa_format_object)) {
    vexa_close_file(file);
    return nullptr;
  }
  return file;
}

void close_separate_file(vexa *file) { vexa_close_file(file); }

// Links can be shown without being followed: the split-DWARF part runs in both cases, the search
// for linked files only when following. True means at least one separate file is in the list.
bool open_linked_debug_file(vexa *file, const char *name) {
  if ((!dwarf_follow_links || links_search_off) && !dwarf_show_links)
    return false;
  if (load_debug_section_by_index(row_str, file) && load_debug_section_by_index(row_abbrev, file) &&
      load_debug_section_by_index(row_info, file)) {
    for (unsigned row : {row_addr, row_str_offsets, row_loclists, row_rnglists})
      load_debug_section_by_index(row, file);
    // Otherwise the references of an earlier file would be mixed with those of this one.
    dwo_info_list.clear();
    if (process_debug_info(debug_row_section(row_info), file, row_abbrev, true, false))
      follow_dwo_references(name);
  }
  if (!dwarf_follow_links || links_search_off)
    return false;
  check_for_and_load_links(file, name);
  if (first_separate_info)
    return true;
  // No more searches for the rest of the run; the headings still name the
  // file each section came from.
  links_search_off = true;
  return false;
}

// Problems are reported in the returned text itself, so a caller can print the result as it is. It
// points into a loaded section or at a literal and must not be freed.
const char *alt_debug_str_at(uint64_t offset) {
  if (!dwarf_follow_links)
    return "";
  if (!first_separate_info)
    return "<no links available>";
  for (separate_file_entry *entry = first_separate_info; entry; entry = entry->next) {
    if (!load_debug_section_by_index(row_alt_str, entry->handle))
      continue;
    const debug_section *strings = debug_row_section(row_alt_str);
    if (offset >= strings->contents_size)
      continue;
    const char *text = reinterpret_cast<const char *>(strings->contents) + offset;
    return memchr(text, 0, strings->contents_size - offset) ? text : "<no NUL byte at end of alt .debug_str section>";
  }
  warn("DW_FORM_GNU_strp_alt offset (%#lx) too big or no string sections available\n", (unsigned long)offset);
  return "<offset is too big>";
}

void free_separate_files() {
  while (separate_file_entry *entry = first_separate_info) {
    // Unlinked before it is released, so the head never points at freed memory.
    first_separate_info = entry->next;
    close_separate_file(entry->handle);
    // The name came from strdup and needs free, while the entry came from new and needs delete.
    free(const_cast<char *>(entry->filename));
    delete entry;
  }
  dwo_info_list.clear();
}
