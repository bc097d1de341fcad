// What a link of PE inputs asks of the format: the final-link postscript
// (import, import-address and TLS directory entries, the sorted function
// table, one resource tree from the inputs' trees), removal of unreferenced
// sections and the link-once keys.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "vexa/error.h"
#include "vexa/formats/pe_write.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// Only the first four bytes of a record matter here: pdata_compare_begin uses them as the sort
// key, and the rest travels with them unchanged.
constexpr unsigned pdata_entry_size = 12;
// Set in the name field of a directory entry, it marks an offset to a string counted from the tree
// start; set in the value field, it marks an offset to a subdirectory. The low 31 bits hold the
// offset in both cases.
constexpr uint32_t high_bit = 0x80000000u;
constexpr unsigned manifest_type = 24;
constexpr unsigned string_type = 6;
// String IDs are not stored. They follow from the block's name ID and the slot: block 7, slot 3 is
// string (7 - 1) * 16 + 3 = 99.
constexpr unsigned strings_per_block = 16;
// Resource trees have three levels; a deeper one is taken as corrupt (it may loop).
constexpr unsigned deepest_resource_level = 32;

uint32_t le16(const vexa_byte *p) { return (uint32_t)vexa_load_le16(p); }
uint32_t le32(const vexa_byte *p) { return (uint32_t)vexa_load_le32(p); }

// ---- directory entries ----

struct linker_symbol {
  bool has_entry = false;
  bool present = false;
  vexa_vma address = 0;
};

linker_symbol find_linker_symbol(vexa_link_info *info, const char *name) {
  linker_symbol result;
  vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, name, false, false, true);
  if (entry == nullptr) return result;
  result.has_entry = true;
  if ((entry->kind == vexa_linksym_defined || entry->kind == vexa_linksym_defined_weak) &&
      entry->u.def.section != nullptr && entry->u.def.section->output_section != nullptr) {
    asection *section = entry->u.def.section;
    result.present = true;
    // An absolute address, not an RVA: output section base, plus the input section's place in it,
    // plus the symbol's offset in the input section. Callers subtract the image base where a
    // directory needs an RVA.
    result.address = section->output_section->vma + section->output_offset + entry->u.def.value;
  }
  return result;
}

// Derives directory ranges from the addresses of marker symbols. With an image base of 0x400000,
// .idata$2 at 0x405000 and .idata$4 at 0x40503c, entry 1 gets address 0x5000 and size 0x3c. A
// missing marker makes the result false.
bool fill_directory_entries(vexa *abfd, vexa_link_info *info) {
  pe_opthdr &pe = pe_data(abfd)->opthdr;
  vexa_vma base = pe.image_base;
  bool ok = true;
  // Reports and carries on instead of returning, so one run names each marker that cannot be
  // resolved.
  auto missing = [&](const char *format) {
    _vexa_emit_error_message(format, abfd);
    ok = false;
  };
  linker_symbol import_start = find_linker_symbol(info, ".idata$2");
  // An entry for .idata$2 decides which scheme applies. Once it exists, the other .idata markers
  // are required; without it, the __IAT_start__ and __IAT_end__ pair is tried, and a missing start
  // is no error.
  if (import_start.has_entry) {
    if (import_start.present)
      pe.directory[1].virtual_address = (uint32_t)(import_start.address - base);
    else
      missing("%pB: unable to fill in DataDictionary[1] because .idata$2 is missing");
    linker_symbol lookup_table = find_linker_symbol(info, ".idata$4");
    if (lookup_table.present)
      pe.directory[1].size = (uint32_t)(lookup_table.address - import_start.address);
    else
      missing("%pB: unable to fill in DataDictionary[1] because .idata$4 is missing");
    linker_symbol address_table = find_linker_symbol(info, ".idata$5");
    if (address_table.present)
      pe.directory[12].virtual_address = (uint32_t)(address_table.address - base);
    else
      missing("%pB: unable to fill in DataDictionary[12] because .idata$5 is missing");
    linker_symbol names = find_linker_symbol(info, ".idata$6");
    if (names.present)
      pe.directory[12].size = (uint32_t)(names.address - address_table.address);
    else
      missing("%pB: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] because .idata$6 is missing");
  } else {
    linker_symbol start = find_linker_symbol(info, "__IAT_start__");
    if (start.present) {
      linker_symbol end = find_linker_symbol(info, "__IAT_end__");
      if (end.present) {
        pe.directory[12].size = (uint32_t)(end.address - start.address);
        // The address is set only for a non-empty table, so an empty one leaves the entry's
        // address as it was.
        if (pe.directory[12].size != 0) pe.directory[12].virtual_address = (uint32_t)(start.address - base);
      } else {
        missing("%pB: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] because .idata$6 is missing");
      }
    }
  }
  // On targets that prefix symbols with a leading character, the C name _tls_used appears in the
  // symbol table with one more underscore.
  linker_symbol tls = find_linker_symbol(info, abfd->target->symbol_leading_char ? "__tls_used" : "_tls_used");
  if (tls.has_entry) {
    if (tls.present)
      pe.directory[9].virtual_address = (uint32_t)(tls.address - base);
    else
      missing("%pB: unable to fill in DataDictionary[9] because __tls_used is missing");
    pe.directory[9].size = 40;
  }
  return ok;
}

// Prefers rawsize when it is set, since size may then differ from the number of bytes the contents
// were laid out with.
vexa_size_type raw_size_of(const asection *section) { return section->rawsize != 0 ? section->rawsize : section->size; }

// Reads .pdata back from the output, sorts it by begin address and stores it again, so the section
// contents must be written before this runs. An image without the section, or with an empty one,
// succeeds without any change.
bool sort_function_table(vexa *abfd) {
  asection *section = vexa_find_section(abfd, ".pdata");
  if (section == nullptr) return true;
  vexa_size_type size = raw_size_of(section);
  std::vector<vexa_byte> contents(size);
  if (size != 0 && !vexa_section_load_bytes(abfd, section, contents.data(), 0, size)) return false;
  // The division rounds down: 40 bytes give three records, and the last four bytes are written
  // back where they were.
  size_t count = size / pdata_entry_size;
  std::vector<std::array<vexa_byte, pdata_entry_size>> entries(count);
  for (size_t i = 0; i < count; ++i) memcpy(entries[i].data(), contents.data() + i * pdata_entry_size, pdata_entry_size);
  // The records are fixed-size arrays so that the sort moves whole entries. Being stable, it
  // leaves records with equal begin addresses in their input order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
    return pdata_compare_begin(a.data(), b.data()) < 0;
  });
  for (size_t i = 0; i < count; ++i) memcpy(contents.data() + i * pdata_entry_size, entries[i].data(), pdata_entry_size);
  return size == 0 || vexa_section_store_bytes(abfd, section, contents.data(), 0, size);
}

// ---- the resource tree ----

struct rsrc_directory;

// data holds exactly size bytes after parsing and after a string merge. The size pass counts by
// size while the writer copies by data.size(), so a change to one must update the other.
struct rsrc_leaf {
  uint32_t size = 0;
  uint32_t codepage = 0;
  std::vector<vexa_byte> data;
};

// Either dir or leaf is set, as is_dir tells, and either name or id is meaningful, as named tells.
// parent is the directory that lists the entry and must be updated whenever the entry moves to
// another one, because the type and name of a leaf are found by climbing through it.
struct rsrc_entry {
  bool named = false;
  uint32_t id = 0;
  std::u16string name;
  bool is_dir = false;
  rsrc_directory *dir = nullptr;
  rsrc_leaf *leaf = nullptr;
  rsrc_directory *parent = nullptr;
};

// Named entries and ID entries stay in separate lists because the written table puts the named
// ones first and counts the two kinds separately. owner is the entry that points to this
// directory, null for a root.
struct rsrc_directory {
  uint32_t characteristics = 0, time = 0, major = 0, minor = 0;
  std::vector<rsrc_entry *> named, ids;
  rsrc_entry *owner = nullptr;
};

// Owns every record of one merge.
struct rsrc_pool {
  std::vector<std::unique_ptr<rsrc_directory>> dirs;
  std::vector<std::unique_ptr<rsrc_entry>> entries;
  std::vector<std::unique_ptr<rsrc_leaf>> leaves;
  rsrc_directory *new_dir() { return dirs.emplace_back(std::make_unique<rsrc_directory>()).get(); }
  rsrc_entry *new_entry() { return entries.emplace_back(std::make_unique<rsrc_entry>()).get(); }
  rsrc_leaf *new_leaf() { return leaves.emplace_back(std::make_unique<rsrc_leaf>()).get(); }
};

// Subdirectory, leaf and flagged string offsets count from tree, while data addresses and
// unflagged name fields are RVAs. An RVA becomes a section offset as tree + rva - bias: with tree
// 0x200 and bias 0x5200, RVA 0x5240 is offset 0x240.
struct rsrc_input {
  const vexa_byte *data;  // the whole section
  uint64_t size;
  uint64_t tree;          // where this tree starts
  uint64_t bias;          // RVA of the tree start
};

// Offsets inside a tree, checked against the end of the section data.
bool fits(const rsrc_input &in, uint64_t offset, uint64_t length) {
  // Written as a subtraction so that a huge offset or length cannot wrap. The first test
  // guarantees that in.size - offset does not go below zero.
  return offset <= in.size && length <= in.size - offset;
}

// The highest end of anything the tree holds; false at the first problem.
bool measure_directory(const rsrc_input &in, uint64_t at, unsigned depth, uint64_t *highest) {
  // The depth limit ends the recursion when subdirectory offsets form a loop. The directory header
  // is 16 bytes, with the two entry counts in its last four.
  if (depth > deepest_resource_level || !fits(in, at, 16)) return false;
  unsigned named = le16(in.data + at + 12), ids = le16(in.data + at + 14);
  uint64_t entries = at + 16;
  if (!fits(in, entries, 8ull * (named + ids))) return false;
  *highest = std::max<uint64_t>(*highest, entries + 8ull * (named + ids));
  for (unsigned i = 0; i < named + ids; ++i) {
    const vexa_byte *entry = in.data + entries + 8ull * i;
    uint32_t name = le32(entry), value = le32(entry + 4);
    if (i < named) {
      // The string offset has two forms, told apart by the high bit: relative to the tree start
      // when it is set, an RVA when it is clear.
      uint64_t where = (name & high_bit) ? in.tree + (name & ~high_bit) : in.tree + name - in.bias;
      if (!fits(in, where, 2)) return false;
      unsigned length = le16(in.data + where);
      // A name is a 16-bit length followed by that many 16-bit units, so a length of 5 takes 2 +
      // 10 = 12 bytes. Empty names and those above 256 units count as corrupt.
      if (length < 1 || length > 256 || !fits(in, where, 2 + 2ull * length)) return false;
      *highest = std::max<uint64_t>(*highest, where + 2 + 2ull * length);
    }
    if (value & high_bit) {
      uint32_t offset = value & ~high_bit;
      // Offset zero would lead back to the root directory of the same tree.
      if (offset == 0) return false;
      if (!measure_directory(in, in.tree + offset, depth + 1, highest)) return false;
      continue;
    }
    uint64_t leaf = in.tree + value;
    if (!fits(in, leaf, 16)) return false;
    *highest = std::max<uint64_t>(*highest, leaf + 16);
    // The data range is not checked against the section here. It only raises the highest end,
    // which merge_resources compares with the section size and with the input's own share.
    uint64_t data = in.tree + le32(in.data + leaf) - in.bias;
    *highest = std::max<uint64_t>(*highest, data + le32(in.data + leaf + 4));
  }
  return true;
}

rsrc_directory *parse_directory(rsrc_pool &pool, const rsrc_input &in, uint64_t at, unsigned depth, rsrc_entry *owner);

// Fills an entry already taken from the pool and, for a subdirectory, recurses through
// parse_directory. On false the entry may be half filled, so the caller must abandon the tree.
bool parse_entry(rsrc_pool &pool, const rsrc_input &in, const vexa_byte *raw, bool named, unsigned depth,
                 rsrc_directory *parent, rsrc_entry *entry) {
  uint32_t name = le32(raw), value = le32(raw + 4);
  entry->named = named;
  entry->parent = parent;
  if (named) {
    uint64_t where = (name & high_bit) ? in.tree + (name & ~high_bit) : in.tree + name - in.bias;
    if (!fits(in, where, 3)) return false;
    unsigned length = le16(in.data + where);
    if (!fits(in, where + 2, 2ull * length)) return false;
    for (unsigned i = 0; i < length; ++i) entry->name.push_back((char16_t)le16(in.data + where + 2 + 2 * i));
  } else {
    entry->id = name;
  }
  if (value & high_bit) {
    entry->is_dir = true;
    // The entry is passed down as the owner of the new directory, which is the link that later
    // lets a leaf find its name and type.
    entry->dir = parse_directory(pool, in, in.tree + (value & ~high_bit), depth + 1, entry);
    return entry->dir != nullptr;
  }
  uint64_t leaf_at = in.tree + value;
  if (!fits(in, leaf_at, 12)) return false;
  rsrc_leaf *leaf = pool.new_leaf();
  leaf->size = le32(in.data + leaf_at + 4);
  leaf->codepage = le32(in.data + leaf_at + 8);
  uint64_t data = in.tree + le32(in.data + leaf_at) - in.bias;
  // Either branch leaves exactly leaf->size bytes in data; a range outside the section is replaced
  // by zeros.
  if (fits(in, data, leaf->size)) leaf->data.assign(in.data + data, in.data + data + leaf->size);
  else leaf->data.assign(leaf->size, 0);
  entry->leaf = leaf;
  return true;
}

// Builds the in-memory form of one directory and what lies below it. Null means that some part did
// not fit or was too deep; records made up to then stay in the pool and are freed with it.
rsrc_directory *parse_directory(rsrc_pool &pool, const rsrc_input &in, uint64_t at, unsigned depth, rsrc_entry *owner) {
  if (depth > deepest_resource_level || !fits(in, at, 16)) return nullptr;
  rsrc_directory *dir = pool.new_dir();
  dir->owner = owner;
  dir->characteristics = le32(in.data + at);
  dir->time = le32(in.data + at + 4);
  dir->major = le16(in.data + at + 8);
  dir->minor = le16(in.data + at + 10);
  unsigned named = le16(in.data + at + 12), ids = le16(in.data + at + 14);
  if (!fits(in, at + 16, 8ull * (named + ids))) return nullptr;
  for (unsigned i = 0; i < named + ids; ++i) {
    rsrc_entry *entry = pool.new_entry();
    // Position alone tells the kind: the first named entries of the table carry strings and the
    // rest carry IDs.
    if (!parse_entry(pool, in, in.data + at + 16 + 8ull * i, i < named, depth, dir, entry)) return nullptr;
    (i < named ? dir->named : dir->ids).push_back(entry);
  }
  return dir;
}

// ---- merging ----

std::vector<uint32_t> code_points(const std::u16string &name, std::vector<unsigned> *widths) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t unit = name[i];
    if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < name.size() && name[i + 1] >= 0xdc00 && name[i + 1] < 0xe000) {
      points.push_back(0x10000 + ((unit - 0xd800) << 10) + (name[i + 1] - 0xdc00u));
      widths->push_back(2);
      ++i;
      continue;
    }
    points.push_back(unit >= 0xd800 && unit < 0xe000 ? 0xfffd : unit);
    widths->push_back(1);
  }
  return points;
}

uint32_t lower(uint32_t point) {
  // tolower accepts only values that fit an unsigned char, so larger code points go to towlower.
  // Both follow the current C locale.
  if (point < 256) return (uint32_t)tolower((int)point);
  return (uint32_t)towlower((wint_t)point);
}

// Orders names without regard to case, so "Icon" and "ICON" are the same key and get merged. At
// each position the unit width is compared before the character, and when one name is the start of
// the other, the shorter comes first.
int compare_names(const std::u16string &a, const std::u16string &b) {
  std::vector<unsigned> wa, wb;
  std::vector<uint32_t> pa = code_points(a, &wa), pb = code_points(b, &wb);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (wa[i] != wb[i]) return wa[i] < wb[i] ? -1 : 1;
    uint32_t x = lower(pa[i]), y = lower(pb[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

int compare_entries(const rsrc_entry *a, const rsrc_entry *b, bool named) {
  if (named) return compare_names(a->name, b->name);
  // Compares instead of subtracting, because the difference of two 32-bit unsigned IDs need not
  // fit an int.
  return a->id < b->id ? -1 : a->id > b->id ? 1 : 0;
}

// An owner with a string name never matches, even if its unused id field happens to equal the
// number.
bool owned_by_id(const rsrc_directory *dir, uint32_t id) {
  return dir != nullptr && dir->owner != nullptr && !dir->owner->named && dir->owner->id == id;
}

// Whether a directory's owning entry lies under the type of that ID.
const rsrc_entry *type_entry_of(const rsrc_entry *leaf) {
  // Climbs from a leaf to its type: the language directory that lists it, the name entry owning
  // that directory, the directory listing the name, and the type entry owning that one. Null comes
  // back when the leaf sits too close to the root for one of these steps.
  const rsrc_directory *lang = leaf->parent;
  const rsrc_entry *name = lang != nullptr ? lang->owner : nullptr;
  const rsrc_directory *names = name != nullptr ? name->parent : nullptr;
  return names != nullptr ? names->owner : nullptr;
}

// A manifest counts as default when its sole language entry has ID 0. Another language, or a
// second one, makes it a manifest that must not be dropped.
bool is_default_manifest(const rsrc_directory *dir) {
  return dir->named.empty() && dir->ids.size() == 1 && dir->ids[0]->id == 0;
}

void append_text(std::string &text, const rsrc_entry *entry, bool type) {
  static const struct {
    unsigned id;
    const char *name;
  } types[] = {{1, "CURSOR"},       {2, "BITMAP"},  {3, "ICON"},        {4, "MENU"},        {5, "DIALOG"},
               {6, "STRING"},       {7, "FONTDIR"}, {8, "FONT"},        {9, "ACCELERATOR"}, {10, "RCDATA"},
               {11, "MESSAGETABLE"}, {12, "GROUP_CURSOR"}, {14, "GROUP_ICON"}, {16, "VERSION"}, {17, "DLGINCLUDE"},
               {19, "PLUGPLAY"},    {20, "VXD"},    {21, "ANICURSOR"},  {22, "ANIICON"},    {23, "HTML"},
               {24, "MANIFEST"},    {240, "DLGINIT"}, {241, "TOOLBAR"}};
  if (entry == nullptr) return;
  if (entry->named) {
    // Messages are plain char text, so each UTF-16 unit is cut to its low byte.
    for (char16_t unit : entry->name) text.push_back((char)(unit & 0xff));
    return;
  }
  char buffer[64];
  // IDs are printed in hexadecimal, so type 16 shows as "10 (VERSION)".
  snprintf(buffer, sizeof buffer, "%x", entry->id);
  text += buffer;
  if (!type) return;
  for (const auto &row : types)
    if (row.id == entry->id) {
      text += " (";
      text += row.name;
      text += ")";
    }
}

void report_duplicate_leaf(const rsrc_entry *leaf) {
  const rsrc_entry *name = leaf->parent != nullptr ? leaf->parent->owner : nullptr;
  const rsrc_entry *type = type_entry_of(leaf);
  std::string text = "type: ";
  append_text(text, type, true);
  text += " name: ";
  append_text(text, name, false);
  if (type != nullptr && !type->named && type->id == string_type && name != nullptr && !name->named) {
    char range[80];
    // A string block is better known by the string IDs it holds than by its own name: block 7 is
    // reported as 96 - 111.
    snprintf(range, sizeof range, " (resource id range: %d - %d)", (int)(name->id * 16 - 16), (int)(name->id * 16 - 1));
    text += range;
  }
  text += " lang: ";
  append_text(text, leaf, false);
  _vexa_emit_error_message(".rsrc merge failure: duplicate leaf: %s", text.c_str());
}

// Returns false in each case so that callers can report, set the error and leave in a single
// return statement.
bool merge_failure(const char *text) {
  _vexa_emit_error_message("%s", text);
  vexa_set_error(vexa_err_file_cut_short);
  return false;
}

// The 16 strings of a string-table block; false when the block is malformed.
bool split_strings(const rsrc_leaf *leaf, std::vector<std::u16string> *strings) {
  size_t at = 0;
  const std::vector<vexa_byte> &data = leaf->data;
  for (unsigned i = 0; i < strings_per_block; ++i) {
    if (at + 2 > data.size()) return false;
    unsigned length = le16(data.data() + at);
    at += 2;
    if (at + 2ull * length > data.size()) return false;
    std::u16string text;
    for (unsigned u = 0; u < length; ++u) text.push_back((char16_t)le16(data.data() + at + 2 * u));
    at += 2ull * length;
    strings->push_back(std::move(text));
  }
  return true;
}

// Two inputs may each fill part of the same block. Slots empty in a are taken from b, and equal
// strings are accepted as they are. Different strings in one slot are an error, and a's leaf is
// then unchanged because it is rewritten only after the loop.
bool merge_string_leaves(rsrc_entry *a, rsrc_entry *b) {
  std::vector<std::u16string> mine, theirs;
  const rsrc_entry *name = a->parent != nullptr ? a->parent->owner : nullptr;
  if (!split_strings(a->leaf, &mine) || !split_strings(b->leaf, &theirs)) {
    report_duplicate_leaf(a);
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  bool taken = false;
  uint32_t grown = 0;
  for (unsigned i = 0; i < strings_per_block; ++i) {
    if (mine[i].empty()) {
      if (!theirs[i].empty()) {
        mine[i] = theirs[i];
        // An empty slot already has its two-byte length, so only the units add to the block: a
        // string of 5 units grows it by 10 bytes.
        grown += 2 * (uint32_t)theirs[i].size();
        taken = true;
      }
    } else if (!theirs[i].empty() && mine[i] != theirs[i]) {
      _vexa_emit_error_message(".rsrc merge failure: duplicate string resource: %d",
                               (int)(((name != nullptr ? name->id : 0) - 1) * 16 + i));
      vexa_set_error(vexa_err_file_cut_short);
      return false;
    }
  }
  if (taken) {
    std::vector<vexa_byte> block;
    // Rebuilds the block in the layout split_strings reads, low byte first. Lengths came from
    // 16-bit fields, so they fit in two bytes again.
    for (const std::u16string &text : mine) {
      block.push_back((vexa_byte)(text.size() & 0xff));
      block.push_back((vexa_byte)(text.size() >> 8));
      for (char16_t unit : text) {
        block.push_back((vexa_byte)(unit & 0xff));
        block.push_back((vexa_byte)(unit >> 8));
      }
    }
    VEXA_ASSERT(block.size() == (size_t)a->leaf->size + grown);
    a->leaf->data = std::move(block);
    a->leaf->size = (uint32_t)a->leaf->data.size();
  }
  return true;
}

bool merge_list(std::vector<rsrc_entry *> &list, bool named, rsrc_directory *parent);

// Merges b into a (equal keys); false abandons the list. *drop_a asks to
// remove a instead of b.
bool merge_pair(rsrc_entry *a, rsrc_entry *b, bool named, rsrc_directory *parent, bool *drop_a) {
  *drop_a = false;
  if (a->is_dir && b->is_dir) {
    // The manifest with name ID 1 is chosen as a whole, not merged. A default one gives way to a
    // non-default one, two defaults keep the first, and two non-default ones are a failure.
    if (!named && a->id == 1 && owned_by_id(parent, manifest_type)) {
      bool a_default = is_default_manifest(a->dir), b_default = is_default_manifest(b->dir);
      if (!a_default && !b_default) return merge_failure(".rsrc merge failure: multiple non-default manifests");
      *drop_a = a_default && !b_default;
      return true;
    }
    // The merged directory has a single header, so these fields must agree. The time field is not
    // compared.
    if (a->dir->characteristics != b->dir->characteristics)
      return merge_failure(".rsrc merge failure: dirs with differing characteristics");
    if (a->dir->major != b->dir->major || a->dir->minor != b->dir->minor)
      return merge_failure(".rsrc merge failure: differing directory versions");
    // b's children move under a, and their parent links must change with them before the merged
    // lists are processed, since type_entry_of climbs through these links.
    for (rsrc_entry *entry : b->dir->named) entry->parent = a->dir;
    for (rsrc_entry *entry : b->dir->ids) entry->parent = a->dir;
    a->dir->named.insert(a->dir->named.end(), b->dir->named.begin(), b->dir->named.end());
    a->dir->ids.insert(a->dir->ids.end(), b->dir->ids.begin(), b->dir->ids.end());
    // Emptied so that each child is listed in one directory only; b itself is then dropped by the
    // caller.
    b->dir->named.clear();
    b->dir->ids.clear();
    merge_list(a->dir->named, true, a->dir);
    merge_list(a->dir->ids, false, a->dir);
    return true;
  }
  if (a->is_dir != b->is_dir) return merge_failure(".rsrc merge failure: a directory matches a leaf");
  const rsrc_entry *type = type_entry_of(a);
  const rsrc_entry *name = parent != nullptr ? parent->owner : nullptr;
  bool type_id = type != nullptr && !type->named;
  if (!named && a->id == 0 && type_id && type->id == manifest_type && name != nullptr && !name->named && name->id == 1)
    return true;
  // Under the string type, equal leaf keys mean that two inputs share a block, which can be
  // combined slot by slot. Most other duplicate leaves have no common form and end in the report
  // below.
  if (type_id && type->id == string_type) return merge_string_leaves(a, b);
  report_duplicate_leaf(a);
  vexa_set_error(vexa_err_file_cut_short);
  return false;
}

// Sorts the list so that equal keys become neighbours, then folds each run into its first entry
// through merge_pair. IDs 3, 1, 3 become 1, 3, 3, and the second 3 is merged into the first.
bool merge_list(std::vector<rsrc_entry *> &list, bool named, rsrc_directory *parent) {
  if (list.size() < 2) return true;
  // Adjacent swaps until nothing moves keep equal keys in order: a stable sort.
  std::stable_sort(list.begin(), list.end(),
                   [named](const rsrc_entry *a, const rsrc_entry *b) { return compare_entries(a, b, named) < 0; });
  std::vector<rsrc_entry *> merged;
  merged.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    rsrc_entry *entry = list[i];
    if (!merged.empty() && compare_entries(merged.back(), entry, named) == 0) {
      bool drop_a = false;
      if (!merge_pair(merged.back(), entry, named, parent, &drop_a)) {
        // The entry that failed and those after it are put back, so the list loses nothing that
        // was not already merged.
        merged.insert(merged.end(), list.begin() + (long)i, list.end());
        list = std::move(merged);
        return false;
      }
      // The surviving entry takes the place of the dropped one. Its key is equal, so the order of
      // merged still holds.
      if (drop_a) merged.back() = entry;
      continue;
    }
    merged.push_back(entry);
  }
  list = std::move(merged);
  return true;
}

// ---- writing ----

struct rsrc_sizes {
  uint64_t tables = 0, strings = 0, data_entries = 0, data = 0;
};

// Must count exactly what write_directory emits: 16 bytes per directory plus 8 per entry, 2 plus 2
// per unit for a name, 16 per leaf record, and leaf data rounded up to 8. A 13-byte resource
// therefore takes 16.
void compute_sizes(const rsrc_directory *dir, rsrc_sizes *sizes) {
  sizes->tables += 16 + 8 * (dir->named.size() + dir->ids.size());
  for (const auto *list : {&dir->named, &dir->ids})
    for (const rsrc_entry *entry : *list) {
      if (entry->named) sizes->strings += 2 * entry->name.size() + 2;
      if (entry->is_dir) {
        compute_sizes(entry->dir, sizes);
      } else {
        sizes->data_entries += 16;
        sizes->data += (entry->leaf->size + 7ull) & ~7ull;
      }
    }
}

// Four cursors into one buffer, each moving forward through its own area, while bias is the RVA of
// the buffer's start. The writer is passed by reference because the recursion shares the cursors.
struct rsrc_writer {
  vexa_byte *out;
  uint64_t table, data_entry, string, data;
  uint64_t bias;
};


void write_directory(rsrc_writer &w, const rsrc_directory *dir) {
  uint64_t at = w.table;
  put32(w.out + at, dir->characteristics);
  put32(w.out + at + 4, 0);
  put16(w.out + at + 8, dir->major);
  put16(w.out + at + 10, dir->minor);
  put16(w.out + at + 12, dir->named.size());
  put16(w.out + at + 14, dir->ids.size());
  uint64_t entry_at = at + 16;
  // Reserves this directory's whole entry table before any child is written, so that
  // subdirectories land after it and not on top of it.
  w.table = entry_at + 8 * (dir->named.size() + dir->ids.size());
  for (const auto *list : {&dir->named, &dir->ids})
    for (const rsrc_entry *entry : *list) {
      VEXA_ASSERT(entry->named == (list == &dir->named));
      if (entry->named) {
        // The tree now starts at offset 0 of the section, so the cursor value is already the
        // tree-relative offset the field needs.
        put32(w.out + entry_at, w.string | high_bit);
        put16(w.out + w.string, entry->name.size());
        for (size_t u = 0; u < entry->name.size(); ++u) put16(w.out + w.string + 2 + 2 * u, entry->name[u]);
        w.string += 2 * entry->name.size() + 2;
      } else {
        put32(w.out + entry_at, entry->id);
      }
      if (entry->is_dir) {
        // w.table is stored before the call because the child begins exactly there and moves the
        // cursor on.
        put32(w.out + entry_at + 4, w.table | high_bit);
        write_directory(w, entry->dir);
      } else {
        put32(w.out + entry_at + 4, w.data_entry);
        // Unlike the other links in the tree, the data address is an RVA, hence the added bias.
        put32(w.out + w.data_entry, w.bias + w.data);
        put32(w.out + w.data_entry + 4, entry->leaf->size);
        put32(w.out + w.data_entry + 8, entry->leaf->codepage);
        put32(w.out + w.data_entry + 12, 0);
        w.data_entry += 16;
        if (!entry->leaf->data.empty()) memcpy(w.out + w.data, entry->leaf->data.data(), entry->leaf->data.size());
        // The cursor skips the padding without writing it; the bytes stay zero because the buffer
        // was allocated zeroed.
        w.data += (entry->leaf->size + 7ull) & ~7ull;
      }
      entry_at += 8;
    }
}

// Picks the inputs whose .rsrc is expected in the output. Those with no output section, or with
// the absolute one, are left out, since counting them would shift the computed start of each later
// tree.
bool counts_in_link(const asection *section) {
  if (section->sec_info_type == VEXA_SEC_INFO_MERGE || section->sec_info_type == VEXA_SEC_INFO_JUST_SYMS) return true;
  return section->output_section != nullptr && !vexa_is_abs_section(section->output_section);
}

// The output .rsrc holds the inputs' trees one after another. They are located by input size,
// checked, parsed, joined under one root and written back as a single tree. Any early return
// leaves the stored section as it was.
void merge_resources(vexa *abfd, vexa_link_info *info) {
  asection *section = vexa_find_section(abfd, ".rsrc");
  if (section == nullptr || raw_size_of(section) == 0 || abfd->format_data == nullptr) return;
  vexa_size_type raw = raw_size_of(section);
  std::vector<vexa_byte> contents(raw);
  if (!vexa_section_load_bytes(abfd, section, contents.data(), 0, raw)) return;
  std::vector<uint64_t> sizes;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    asection *input_rsrc = vexa_find_section(input, ".rsrc");
    if (input_rsrc == nullptr || !counts_in_link(input_rsrc)) continue;
    VEXA_ASSERT(input_rsrc->size != 0);
    sizes.push_back(input_rsrc->size);
  }
  // A single tree is already in its final form.
  if (sizes.size() < 2) return;

  uint64_t section_rva = section->vma - pe_data(abfd)->opthdr.image_base;
  std::vector<rsrc_input> trees;
  uint64_t position = 0;
  for (uint64_t size : sizes) {
    if (position >= raw) break;
    // The bounds are those of the whole section, while tree and bias move with the input. For
    // sizes 0x400 and 0x300, the second tree starts at 0x400 and its RVA is section_rva + 0x400.
    rsrc_input in{contents.data(), raw, position, section_rva + position};
    uint64_t highest = position;
    if (!measure_directory(in, position, 0, &highest) || highest > raw) {
      _vexa_emit_error_message("%pB: .rsrc merge failure: corrupt .rsrc section", abfd);
      vexa_set_error(vexa_err_file_cut_short);
      return;
    }
    // A tree that reaches beyond its input's size would overlap the next one, which means the
    // computed start offsets do not match the contents.
    if (highest - position > size) {
      _vexa_emit_error_message("%pB: .rsrc merge failure: unexpected .rsrc size", abfd);
      vexa_set_error(vexa_err_file_cut_short);
      return;
    }
    trees.push_back(in);
    position += size;
  }
  VEXA_ASSERT(trees.size() == sizes.size());

  rsrc_pool pool;
  rsrc_directory *root = pool.new_dir();
  bool first = true;
  for (const rsrc_input &in : trees) {
    rsrc_directory *tree = parse_directory(pool, in, in.tree, 0, nullptr);
    if (tree == nullptr) return;
    // The merged root can carry only one header, and it comes from the first input.
    if (first) {
      root->characteristics = tree->characteristics;
      root->time = tree->time;
      root->major = tree->major;
      root->minor = tree->minor;
      first = false;
    }
    for (rsrc_entry *entry : tree->named) entry->parent = root;
    for (rsrc_entry *entry : tree->ids) entry->parent = root;
    root->named.insert(root->named.end(), tree->named.begin(), tree->named.end());
    root->ids.insert(root->ids.end(), tree->ids.begin(), tree->ids.end());
  }
  // Merging starts after the trees are joined, so a key shared by three inputs is folded in one
  // pass: the second into the first, then the third.
  merge_list(root->named, true, root);
  merge_list(root->ids, false, root);

  rsrc_sizes measured;
  compute_sizes(root, &measured);
  // Tables and leaf records are multiples of 8 already; rounding the strings as well, say 22 to
  // 24, makes the data area start on a multiple of 8.
  uint64_t strings = (measured.strings + 7) & ~7ull;
  // The tree must fit the space the section already has. If it would need more, the section is
  // left unmerged.
  if (measured.tables + measured.data_entries + strings + measured.data > raw) return;
  auto *out = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(abfd, raw));
  if (out == nullptr) return;
  // Area order in the section: directory tables, leaf records, name strings, resource data.
  rsrc_writer writer{out, 0, measured.tables, measured.tables + measured.data_entries,
                     measured.tables + measured.data_entries + strings, section_rva};
  write_directory(writer, root);
  // Checks that the size pass and the writer agree; a difference would mean that the tables ran
  // into the leaf records.
  VEXA_ASSERT(writer.table == measured.tables);
  // The section keeps its old size, and the space saved by merging remains as zeros at the end.
  if (vexa_section_store_bytes(abfd, section, out, 0, raw)) section->size = section->rawsize = raw;
}

}  // namespace

// Compares rather than subtracts: 0x90000000 - 0x10000000 does not fit a signed int and could
// reverse the order.
int pdata_compare_begin(const void *a, const void *b) {
  uint32_t x = le32(static_cast<const vexa_byte *>(a)), y = le32(static_cast<const vexa_byte *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// Each step runs even if an earlier one failed, so their messages appear together. The directory
// entries and the function table decide the result; merge_resources reports through its own
// messages and the error code.
bool pe_finish_linked_image(vexa *output, vexa_link_info *info) {
  bool ok = fill_directory_entries(output, info);
  if (!sort_function_table(output)) ok = false;
  merge_resources(output, info);
  return ok;
}

// ---- garbage collection ----

namespace {

// Guards the use of pe_data and the COFF backend: a link may mix formats, and format_data has the
// expected type only for a COFF descriptor.
bool is_coff_descriptor(const vexa *abfd) {
  return abfd != nullptr && abfd->target->flavour == vexa_flavour_coff && abfd->format_data != nullptr;
}

bool starts_with_any(const char *name, std::initializer_list<const char *> prefixes) {
  for (const char *prefix : prefixes)
    if (name_has_prefix(name, prefix)) return true;
  return false;
}

// The section a relocation's symbol stands for, or NULL.
asection *section_of_relocation_symbol(vexa *abfd, const coff_internal_reloc &relocation) {
  // Needs the symbol table of abfd loaded, which coff_gc_mark_section does first. conversion_table
  // maps the symbol index stored in the relocation to a position in pe->symbols.
  pe_object_data *pe = pe_data(abfd);
  if (relocation.symbol_index < 0 || (uint64_t)relocation.symbol_index >= pe->conversion_size) return nullptr;
  coff_symbol *symbol = &pe->symbols[pe->conversion_table[relocation.symbol_index]];
  vexa_link_info *info = pe->link_info;
  bool global = (symbol->symbol.flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)) != 0 ||
                vexa_is_und_section(symbol->symbol.section) || vexa_is_com_section(symbol->symbol.section);
  // A global name may be defined in another input, so the link's hash table is asked before the
  // file's own symbol. link_info is set by coff_collect_unused_sections; without it the file's own
  // section number is used.
  if (global && info != nullptr && info->hash != nullptr) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, symbol->symbol.name, false, false, false);
    if (entry != nullptr) {
      entry = vexa_link_follow(info->hash, entry);
      if (entry == nullptr) return nullptr;
      switch (entry->kind) {
        case vexa_linksym_defined:
        case vexa_linksym_defined_weak:
          return entry->u.def.section;
        case vexa_linksym_common:
          return entry->u.c.p != nullptr ? entry->u.c.p->section : nullptr;
        // A PE weak external names a fallback symbol in its auxiliary record. If nothing defined
        // the weak name, the fallback is what the reference reaches, so the fallback's section is
        // the one to keep.
        case vexa_linksym_undefined_weak: {
          combined_entry_type *native = symbol->native;
          if (native == nullptr || native->u.sym.storage_class != C_NT_WEAK || native->u.sym.aux_count != 1) return nullptr;
          uint64_t alias = native[1].u.aux.tag_index;
          if (alias >= pe->conversion_size) return nullptr;
          asection *section = pe->symbols[pe->conversion_table[alias]].symbol.section;
          return vexa_is_und_section(section) ? nullptr : section;
        }
        default:
          return nullptr;
      }
    }
  }
  if (symbol->native == nullptr) return nullptr;
  asection *section = coff_section_by_target_index(abfd, symbol->native->u.sym.section_number);
  // Standard sections such as the absolute one stand for no input contents, so there is nothing to
  // mark.
  return vexa_is_std_section(section) ? nullptr : section;
}

// Converts the on-disk records to the internal form. The raw table belongs to this function and is
// released here; if reading fails, out is left untouched.
bool read_internal_relocations(vexa *abfd, asection *section, std::vector<coff_internal_reloc> *out) {
  const coff_backend_table *table = backend(abfd);
  auto *raw = static_cast<vexa_byte *>(
      coff_read_table(abfd, section->rel_filepos, section->reloc_count, table->reloc_size));
  if (raw == nullptr) return false;
  out->resize(section->reloc_count);
  for (unsigned i = 0; i < section->reloc_count; ++i)
    table->swap_reloc_in(abfd, raw + (uint64_t)i * table->reloc_size, &(*out)[i]);
  free(raw);
  return true;
}

// Run for each symbol after marking. A definition in an unmarked section is moved to the undefined
// section so that it no longer refers to removed contents. Symbols from dynamic objects and
// standard sections are left alone, as their sections are not subject to this marking.
bool sweep_symbol(vexa_link_hash_entry *entry, void *) {
  if (entry->kind == vexa_linksym_warning && entry->u.i.link != nullptr) entry = entry->u.i.link;
  if (entry->kind != vexa_linksym_defined && entry->kind != vexa_linksym_defined_weak) return true;
  asection *section = entry->u.def.section;
  if (section == nullptr || section->gc_mark || vexa_is_std_section(section)) return true;
  if (section->owner != nullptr && (section->owner->flags & DYNAMIC)) return true;
  entry->u.def.section = vexa_und_section_ptr;
  return true;
}

}  // namespace

// Marks a section and what it reaches through relocations. False means that symbols or relocations
// could not be read; marks set up to then remain, so the result must not be used for removing
// sections.
bool coff_gc_mark_section(asection *section) {
  // Sections to visit: marking follows relocations without recursion.
  std::vector<asection *> pending{section};
  section->gc_mark = 1;
  while (!pending.empty()) {
    asection *current = pending.back();
    pending.pop_back();
    vexa *abfd = current->owner;
    if (!(current->flags & VEXA_SEC_RELOC) || current->reloc_count == 0) continue;
    if (!backend(abfd)->slurp_symbol_table(abfd)) return false;
    if (current->reloc_count == 0) continue;
    std::vector<coff_internal_reloc> relocations;
    if (!read_internal_relocations(abfd, current, &relocations)) return false;
    for (const coff_internal_reloc &relocation : relocations) {
      asection *target = section_of_relocation_symbol(abfd, relocation);
      if (target == nullptr || target->gc_mark) continue;
      // Marked when queued, not when visited, so a section enters the list at most once and
      // reference cycles come to an end.
      target->gc_mark = 1;
      // Sections of other formats are kept, but their relocations cannot be read with the COFF
      // backend, so marking stops there.
      if (is_coff_descriptor(target->owner)) pending.push_back(target);
    }
  }
  return true;
}

bool coff_collect_unused_sections(vexa *, vexa_link_info *info) {
  // Must come before any marking: section_of_relocation_symbol finds the hash table through this
  // pointer, and without it references to other inputs would not be followed.
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next)
    if (is_coff_descriptor(input)) pe_data(input)->link_info = info;
  // Symbols the user wants kept become roots by flagging their sections, which the marking loop
  // below then picks up.
  for (uint64_t i = 0; info->gc_keep_symbols != nullptr && i < info->gc_keep_symbol_count; ++i) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, info->gc_keep_symbols[i], false, false, false);
    if (entry != nullptr && (entry->kind == vexa_linksym_defined || entry->kind == vexa_linksym_defined_weak) &&
        !vexa_is_abs_section(entry->u.def.section))
      entry->u.def.section->flags |= VEXA_SEC_KEEP;
  }
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_coff_descriptor(input)) continue;
    for (asection *section = input->sections; section != nullptr; section = section->next) {
      if (section->gc_mark) continue;
      // An exclude flag cancels the keep flag. The name prefixes below count as roots on their
      // own, because startup code or hardware may use such sections without a relocation to them.
      bool kept = (section->flags & VEXA_SEC_KEEP) && !(section->flags & VEXA_SEC_EXCLUDE);
      if ((kept || starts_with_any(section->name, {".vectors", ".ctors", ".dtors"})) && !coff_gc_mark_section(section))
        return false;
    }
  }
  constexpr flagword placed = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_coff_descriptor(input)) continue;
    bool any_marked = false;
    for (asection *section = input->sections; section != nullptr; section = section->next) {
      if (section->flags & VEXA_SEC_LINKER_CREATED) section->gc_mark = 1;
      else if (section->gc_mark) any_marked = true;
    }
    if (!any_marked) continue;
    for (asection *section = input->sections; section != nullptr; section = section->next)
      if ((section->flags & VEXA_SEC_DEBUGGING) || !(section->flags & placed)) section->gc_mark = 1;
  }
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_coff_descriptor(input)) continue;
    for (asection *section = input->sections; section != nullptr; section = section->next) {
      // These sections are kept without being referenced: function and unwind records point at
      // code, for instance, but code does not point back. The mark is set directly, not through
      // coff_gc_mark_section, so it does not keep alive what they refer to.
      if ((section->flags & (VEXA_SEC_LINKER_CREATED | VEXA_SEC_DEBUGGING)) || !(section->flags & placed) ||
          starts_with_any(section->name, {".idata", ".pdata", ".xdata", ".rsrc"}))
        section->gc_mark = 1;
      if (section->gc_mark || (section->flags & VEXA_SEC_EXCLUDE)) continue;
      // Nothing is freed or unlinked here; the flag is what takes the section out of the link.
      section->flags |= VEXA_SEC_EXCLUDE;
      if (info->print_gc_sections && section->size != 0)
        _vexa_emit_error_message("removing unused section '%pA' in file '%pB'", section, input);
    }
  }
  // Goes last because it relies on the final marks, including those set directly in the loop
  // above.
  vexa_link_for_each_symbol(info->hash, sweep_symbol, nullptr);
  return true;
}

// ---- link-once sections ----

namespace {

// Null both for a section without COMDAT data and for one whose owner is not COFF, so callers need
// no check of their own.
const comdat_info *comdat_of(const asection *section) {
  if (!is_coff_descriptor(section->owner)) return nullptr;
  const coff_section_data *coff = coff_section(section);
  return coff != nullptr ? coff->comdat : nullptr;
}

}  // namespace

// Looks for an earlier section with the same key. On a match, the result of the duplicate handling
// is passed on; otherwise the section is recorded as the first of its kind and false is returned.
// Sections already sent to the absolute section, group members and those not link-once are
// ignored.
bool coff_check_already_linked(vexa *, asection *section, vexa_link_info *info) {
  if ((section->output_section != nullptr && vexa_is_abs_section(section->output_section)) ||
      !(section->flags & VEXA_SEC_LINK_ONCE) || (section->flags & VEXA_SEC_GROUP))
    return false;
  const comdat_info *comdat = comdat_of(section);
  // The table keeps the key text: it points into names that live as long as the link.
  const char *key = section->name;
  if (comdat != nullptr) {
    key = comdat->name;
  } else {
    static const char linkonce[] = ".gnu.linkonce.";
    if (name_has_prefix(section->name, linkonce)) {
      // Skips the prefix and the kind that follows it: .gnu.linkonce.t.foo gives the key foo.
      // sizeof counts the closing null, hence the minus one. With no further dot, the full section
      // name stays the key.
      const char *dot = strchr(section->name + sizeof linkonce - 1, '.');
      if (dot != nullptr) key = dot + 1;
    }
  }
  vexa_comdat_entry *entry = vexa_comdat_table_lookup(info->hash, key);
  if (entry != nullptr) {
    for (vexa_comdat_record *record = entry->entry; record != nullptr; record = record->next) {
      asection *kept = record->sec;
      // The key alone is not enough, since .gnu.linkonce.t.foo and .gnu.linkonce.d.foo share foo.
      // The full names must match too, and both sections must have COMDAT data or both lack it.
      bool same_kind = (comdat_of(kept) != nullptr) == (comdat != nullptr);
      // Sections from a plugin's dummy object match on the key alone, whichever of the two sides
      // they are on.
      bool placeholder = (kept->owner != nullptr && (kept->owner->flags & VEXA_PLUGIN_DUMMY)) ||
                         (section->owner != nullptr && (section->owner->flags & VEXA_PLUGIN_DUMMY));
      if ((same_kind && strcmp(kept->name, section->name) == 0) || placeholder)
        return _vexa_resolve_duplicate_section(section, record, info);
    }
  }
  if (entry == nullptr || !vexa_comdat_table_insert(info->hash, entry, section))
    info->callbacks->print_message("%F%P: already_linked_table: %E\n");
  return false;
}

// Both the descriptor passed in and the section's own owner must be COFF. The returned text
// belongs to the section's COMDAT data and must not be freed by the caller.
const char *coff_group_name(vexa *abfd, const asection *section) {
  if (!is_coff_descriptor(abfd)) return nullptr;
  const comdat_info *comdat = comdat_of(section);
  return comdat != nullptr ? comdat->name : nullptr;
}

}  // namespace vexa_coff
