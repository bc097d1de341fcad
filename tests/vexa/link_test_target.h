// A small test-only object format for the link tests: a text file of
// sections, symbols and relocations, read into ordinary descriptors, with
// the generic link slots; archives of such objects; recording callbacks.
#pragma once

#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"
#include "vexa/archive.h"
#include "vexa/link.h"
#include "vexa/reloc.h"

namespace link_test {

// ---- howtos ----

inline const reloc_howto_type howtos[] = {
    {.type = 0, .size = 4, .bitsize = 32, .rightshift = 0, .bitpos = 0,
     .complain_on_overflow = complain_overflow_bitfield, .negate = 0, .pc_relative = 0,
     .partial_inplace = 0, .pcrel_offset = 0, .install_addend = 0, .src_mask = 0,
     .dst_mask = 0xffffffff, .special_function = nullptr, .name = "T_ABS32"},
    {.type = 1, .size = 4, .bitsize = 32, .rightshift = 0, .bitpos = 0,
     .complain_on_overflow = complain_overflow_signed, .negate = 0, .pc_relative = 1,
     .partial_inplace = 0, .pcrel_offset = 1, .install_addend = 0, .src_mask = 0,
     .dst_mask = 0xffffffff, .special_function = nullptr, .name = "T_PC32"},
    {.type = 2, .size = 1, .bitsize = 8, .rightshift = 0, .bitpos = 0,
     .complain_on_overflow = complain_overflow_unsigned, .negate = 0, .pc_relative = 0,
     .partial_inplace = 0, .pcrel_offset = 0, .install_addend = 0, .src_mask = 0,
     .dst_mask = 0xff, .special_function = nullptr, .name = "T_ABS8"},
    {.type = 3, .size = 2, .bitsize = 16, .rightshift = 0, .bitpos = 0,
     .complain_on_overflow = complain_overflow_bitfield, .negate = 0, .pc_relative = 0,
     .partial_inplace = 1, .pcrel_offset = 0, .install_addend = 0, .src_mask = 0xffff,
     .dst_mask = 0xffff, .special_function = nullptr, .name = "T_INPLACE16"},
};
// These are positions in howtos, equal to the type fields, and the numbers that rel lines use;
// read_relocs indexes the array with them, so the order must match. The first three ignore the
// bytes already in the section (src_mask 0), while INPLACE16 adds the 16 bits found there.
enum : unsigned { ABS32 = 0, PC32 = 1, ABS8 = 2, INPLACE16 = 3 };

// ---- the object format ----

struct rel_template {
  // One rel line as parsed. The index counts sym lines from 0, and a negative one stands for a
  // relocation without a symbol.
  vexa_vma offset;
  long symbol_index;
  unsigned howto;
  vexa_vma addend;
};

// Hangs on a section's used_by_format. It lives in the descriptor's pool, so nothing frees it
// separately. Sections not made by a sec line may lack it, which the readers below allow for.
struct section_data {
  vexa_byte *bytes;
  unsigned reloc_count;
  rel_template *relocs;
};

struct object_data {
  asymbol **symbols;
  unsigned symbol_count;
};

// Copies a parsed name, with its terminating NUL, into the descriptor's pool, because the parser's
// strings die when check_object returns.
inline char *pool_string(vexa *abfd, const std::string &s) {
  char *p = static_cast<char *>(vexa_pool_alloc(abfd, s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Maps the four starred names to the library's special sections. Other names are searched in the
// object, so a sec line must come before the sym and rel lines that use it.
inline asection *section_named(vexa *abfd, const std::string &name) {
  if (name == "*UND*") return vexa_und_section_ptr;
  if (name == "*COM*") return vexa_com_section_ptr;
  if (name == "*ABS*") return vexa_abs_section_ptr;
  if (name == "*IND*") return vexa_ind_section_ptr;
  return vexa_find_section(abfd, name.c_str());
}

// Line forms are "flags F", "sec NAME SIZE FLAGS BYTES [VMA]", "sym NAME SECTION VALUE FLAGS" and
// "rel SECTION OFFSET SYMBOL HOWTO ADDEND". SIZE, SYMBOL and HOWTO are decimal, the other numbers
// hex. BYTES is a run of hex digits, or "-" for zeros. Lines of another kind are skipped.
inline vexa_cleanup check_object(vexa *abfd) {
  std::string text;
  char chunk[512];
  file_ptr got;
  // The search covers the whole text read so far, so an END split between two chunks is still
  // found. End of file or a read error also ends the loop, and the test below then rejects the
  // file.
  while (text.find("\nEND") == std::string::npos && (got = vexa_file_read(chunk, sizeof chunk, abfd)) > 0)
    text.append(chunk, (size_t)got);
  if (text.compare(0, 5, "TLNK\n") != 0 || text.find("\nEND") == std::string::npos) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  text.resize(text.find("\nEND"));
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  // Defaults for a file without a flags line; such a line assigns the value and does not add to
  // it, so "flags 41" leaves exactly 0x41.
  abfd->flags = HAS_RELOC | HAS_SYMS;
  std::vector<asymbol *> symbols;
  // Relocations are gathered per section first, since rel lines of different sections may be mixed
  // and the array sizes are known only at the end. Order within a section is kept.
  std::map<asection *, std::vector<rel_template>> relocs;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "flags") {
      words >> std::hex >> abfd->flags;
    } else if (kind == "sec") {
      std::string name, hex;
      vexa_size_type size;
      flagword flags;
      words >> name >> std::dec >> size >> std::hex >> flags >> hex;
      asection *s = vexa_create_section_with_flags(abfd, pool_string(abfd, name), flags);
      s->size = size;
      vexa_vma vma;
      // The vma is optional: when it is missing the extraction fails and the section keeps the
      // address it was created with.
      if (words >> std::hex >> vma) s->vma = vma;
      auto *data = static_cast<section_data *>(vexa_pool_alloc_zeroed(abfd, sizeof(section_data)));
      // The extra byte gives an empty section a real block too. Zeroing covers "-" and digit
      // strings shorter than the section.
      data->bytes = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(abfd, size + 1));
      // Two digits make one byte, so "01020304" gives 1, 2, 3, 4 for i = 0, 2, 4, 6. The loop ends
      // when the digits or the section's bytes run out, so surplus digits are ignored.
      for (size_t i = 0; hex != "-" && i + 1 < hex.size() + 1 && i / 2 < size; i += 2)
        data->bytes[i / 2] = (vexa_byte)std::stoul(hex.substr(i, 2), nullptr, 16);
      s->used_by_format = data;
    } else if (kind == "sym") {
      std::string name, section;
      vexa_vma value;
      flagword flags;
      words >> name >> section >> std::hex >> value >> flags;
      asymbol *sym = _vexa_default_new_symbol(abfd);
      sym->name = pool_string(abfd, name);
      sym->section = section_named(abfd, section);
      sym->value = value;
      sym->flags = flags;
      symbols.push_back(sym);
    } else if (kind == "rel") {
      std::string section;
      rel_template r;
      // The switch to decimal lets the symbol index be -1; the addend is hex again, so "100" means
      // 256.
      words >> section >> std::hex >> r.offset >> std::dec >> r.symbol_index >> r.howto >> std::hex >> r.addend;
      relocs[section_named(abfd, section)].push_back(r);
    }
  }
  auto *object = static_cast<object_data *>(vexa_pool_alloc_zeroed(abfd, sizeof(object_data)));
  object->symbol_count = (unsigned)symbols.size();
  object->symbols = static_cast<asymbol **>(vexa_pool_alloc(abfd, (symbols.size() + 1) * sizeof(asymbol *)));
  for (size_t i = 0; i < symbols.size(); ++i) object->symbols[i] = symbols[i];
  for (auto &[section, list] : relocs) {
    // A section named by a rel line needs its section_data here, so it must come from a sec line
    // and not be one of the special sections.
    auto *data = static_cast<section_data *>(section->used_by_format);
    data->reloc_count = (unsigned)list.size();
    data->relocs = static_cast<rel_template *>(vexa_pool_alloc(abfd, list.size() * sizeof(rel_template)));
    memcpy(data->relocs, list.data(), list.size() * sizeof(rel_template));
    // The count and VEXA_SEC_RELOC follow from the rel lines, so the flags in a sec line need not
    // mention relocations.
    section->reloc_count = data->reloc_count;
    section->flags |= VEXA_SEC_RELOC;
  }
  abfd->format_data = object;
  // A non-null result means the format was recognised. Everything kept is in the descriptor's
  // pool, so there is nothing to undo.
  return _vexa_no_cleanup;
}

// The bound is in bytes and has room for the closing null: 3 symbols need 4 pointers.
inline long symtab_bound(vexa *abfd) {
  auto *object = static_cast<object_data *>(abfd->format_data);
  return (long)((object->symbol_count + 1) * sizeof(asymbol *));
}
// Hands out the same symbol records on each read, so changes made to them by a link stay visible.
// The returned count leaves out the closing null.
inline long read_symtab(vexa *abfd, asymbol **out) {
  auto *object = static_cast<object_data *>(abfd->format_data);
  for (unsigned i = 0; i < object->symbol_count; ++i) out[i] = object->symbols[i];
  out[object->symbol_count] = nullptr;
  return object->symbol_count;
}
// A section without private data counts as having no relocations and still needs room for the
// closing null.
inline long reloc_bound(vexa *, asection *section) {
  auto *data = static_cast<section_data *>(section->used_by_format);
  return (long)(((data != nullptr ? data->reloc_count : 0) + 1) * sizeof(arelent *));
}
// Fresh records on every read, as the generic link mutates them.
inline long read_relocs(vexa *abfd, asection *section, arelent **out, asymbol **symbols) {
  auto *data = static_cast<section_data *>(section->used_by_format);
  unsigned count = data != nullptr ? data->reloc_count : 0;
  auto *records = static_cast<arelent *>(vexa_pool_alloc_zeroed(abfd, (count + 1) * sizeof(arelent)));
  for (unsigned i = 0; i < count; ++i) {
    const rel_template &t = data->relocs[i];
    records[i].address = t.offset;
    records[i].addend = t.addend;
    records[i].howto = &howtos[t.howto];
    // The record points at a slot of the caller's symbol array, not at the symbol itself, so that
    // array must outlive the records.
    records[i].symbol = t.symbol_index < 0 ? nullptr : &symbols[t.symbol_index];
    out[i] = &records[i];
  }
  out[count] = nullptr;
  return count;
}
inline bool get_contents(vexa *, asection *section, void *buffer, file_ptr offset, vexa_size_type count) {
  auto *data = static_cast<section_data *>(section->used_by_format);
  // The offset is checked first so that the subtraction cannot wrap. With size 12 and offset 8, a
  // count of 4 passes and 5 fails; offset 12 with count 0 is allowed.
  if (data == nullptr || offset < 0 || (vexa_size_type)offset > section->size ||
      count > section->size - (vexa_size_type)offset) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  memcpy(buffer, data->bytes + offset, count);
  return true;
}

// What the outputs received, by section.
inline std::map<const asection *, std::vector<vexa_byte>> &written() {
  // One map shared by the test files that include this header. Its keys are section addresses,
  // which a later output may reuse, so the fixture clears it before and after each test.
  static std::map<const asection *, std::vector<vexa_byte>> bytes;
  return bytes;
}
inline bool set_contents(vexa *, asection *section, const void *data, file_ptr offset,
                         vexa_size_type count) {
  std::vector<vexa_byte> &bytes = written()[section];
  // The first write brings the record to the full section size, so parts not written read as 0. A
  // write that would pass the end is refused. Even an empty write leaves an entry for the section.
  if (bytes.size() < section->size) bytes.resize(section->size);
  if ((vexa_size_type)offset + count > bytes.size()) return false;
  if (count != 0) memcpy(bytes.data() + offset, data, count);
  return true;
}
// Two generic codes are supported; others give null, which lets a test reach the path for an
// unsupported relocation.
inline const reloc_howto_type *howto_for_code(vexa *, vexa_reloc_code_real_type code) {
  if (code == VEXA_RELOC_32) return &howtos[ABS32];
  if (code == VEXA_RELOC_16) return &howtos[INPLACE16];
  return nullptr;
}
// An output needs no private record, because its contents go to written().
inline bool accept_format(vexa *) { return true; }

// Starts from a complete vector and replaces the slots that would expect ELF data or that the link
// tests exercise. What is not assigned here keeps the base's value, so the base should already
// have the byte order passed in, as it does in the calls below.
inline vexa_target_vector make_vector(const vexa_target_vector &base, const char *name,
                                      vexa_endian order) {
  vexa_target_vector v = base;
  v.name = name;
  // Its descriptors carry this target's own data, not ELF data, so the
  // library must not take it for ELF.
  v.flavour = vexa_flavour_unknown;
  v.byteorder = order;
  v.header_byteorder = order;
  v.data_get32 = order == vexa_endian_big ? vexa_load_be32 : vexa_load_le32;
  v.data_put32 = order == vexa_endian_big ? vexa_store_be32 : vexa_store_le32;
  v.data_get16 = order == vexa_endian_big ? vexa_load_be16 : vexa_load_le16;
  v.data_put16 = order == vexa_endian_big ? vexa_store_be16 : vexa_store_le16;
  v.match_priority = 1;
  v.object_flags = HAS_RELOC | EXEC_P | HAS_SYMS | DYNAMIC;
  // Refuses each kind first; the object and archive entries are filled in afterwards and would be
  // lost if this loop came later.
  for (unsigned k = 0; k < vexa_format_kind_count; ++k) v.check_format[k] = _vexa_stub_wrong_format;
  v.check_format[vexa_format_object] = check_object;
  v.check_format[vexa_format_archive] = _vexa_generic_archive_check_format;
  v.set_format[vexa_format_object] = accept_format;
  v.set_format[vexa_format_archive] = vexa_archive_new_data;
  v.read_symbol_map = vexa_read_archive_symtab;
  v.read_long_name_table = _vexa_generic_read_long_name_table;
  v.read_member_header = _vexa_generic_read_member_header;
  v.open_next_member = _vexa_generic_open_next_member;
  v.member_at_index = _vexa_generic_member_at_index;
  v.close_and_cleanup = _vexa_archive_release_members;
  // The format data is this target's own record, not ELF data.
  v.free_cached_info = _vexa_drop_cached_data;
  v.new_section_hook = _vexa_default_section_created;
  v.find_nearest_line = _vexa_nosyms_find_nearest_line;
  v.find_line = _vexa_nosyms_find_line;
  v.find_inliner_info = _vexa_nosyms_find_inliner_info;
  v.symtab_bound = symtab_bound;
  v.read_symtab = read_symtab;
  v.make_empty_symbol = _vexa_default_new_symbol;
  v.reloc_bound = reloc_bound;
  v.read_relocs = read_relocs;
  v.get_section_contents = get_contents;
  v.set_section_contents = set_contents;
  v.howto_for_code = howto_for_code;
  v.relocated_section_contents = _vexa_generic_relocated_section_contents;
  v.relax_section = _vexa_generic_relax_section;
  v.link_hash_table_create = _vexa_default_link_table_create;
  v.link_add_symbols = _vexa_default_link_add_input_symbols;
  v.final_link = _vexa_default_link_output;
  v.link_split_section = _vexa_stub_link_split_section;
  v.link_check_relocs = _vexa_stub_link_check_relocs;
  v.dedup_section = _vexa_default_dedup_section;
  v.define_common_symbol = _vexa_default_allocate_common;
  v.define_start_stop = _vexa_default_section_bound_symbol;
  return v;
}

inline const vexa_target_vector tlnk_vec = make_vector(riscv_elf64_little_vec, "test-link", vexa_endian_little);
inline const vexa_target_vector tlnk_big_vec = make_vector(riscv_elf64_big_vec, "test-link-big", vexa_endian_big);
// The same format without HAS_SYMS among its object flags, for an output that cannot hold symbols.
// The lambda allows the change before the vector becomes const.
inline const vexa_target_vector tlnk_nosyms_vec = [] {
  vexa_target_vector v = make_vector(riscv_elf64_little_vec, "test-link-nosyms", vexa_endian_little);
  v.object_flags = HAS_RELOC | EXEC_P;
  return v;
}();

// ---- archives ----

inline std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}
// The fields add up to the fixed 60 bytes of an ar header: 16 + 12 + 6 + 6 + 8 + 10 and the two
// closing characters. resize also cuts, so a name with its slash has to fit in 16.
inline std::string member_header(const std::string &name, size_t size) {
  auto pad = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  return pad(name, 16) + pad("0", 12) + pad("0", 6) + pad("0", 6) + pad("644", 8) +
         pad(std::to_string(size), 10) + "`\n";
}
// Members start at even offsets, so odd data gets a newline that the size in the header does not
// count.
inline std::string padded(const std::string &data) { return data.size() % 2 ? data + "\n" : data; }

struct archive_member {
  std::string name;
  std::string text;                  // the object
  std::vector<std::string> symbols;  // names in the map
};

// An archive with a SysV map (or none), members in the given order.
inline std::string build_archive(const std::vector<archive_member> &members, bool with_map = true) {
  // The map comes first but holds offsets that depend on its own length. It is therefore built
  // once with zeros to learn its size, and again when the positions are known. For one symbol
  // "foo" its data takes 4 + 4 + 4 = 12 bytes, so with the 60-byte header the first member starts
  // at 8 + 72 = 80.
  std::vector<std::pair<std::string, size_t>> entries;
  auto map_for = [&](const std::vector<std::pair<std::string, size_t>> &list) {
    std::string data = be32(list.size());
    std::string names;
    for (auto &e : list) {
      data += be32(e.second);
      names += e.first + std::string(1, '\0');
    }
    data += names;
    return member_header("/", data.size()) + padded(data);
  };
  for (auto &m : members)
    for (auto &s : m.symbols) entries.push_back({s, 0});
  std::string map = with_map ? map_for(entries) : "";
  size_t position = 8 + map.size();
  size_t k = 0;
  std::string body;
  for (auto &m : members) {
    // The offset in the map is that of the member's header, so it is noted before the header is
    // appended. k runs through the entries in the order in which they were collected above.
    for (size_t j = 0; j < m.symbols.size(); ++j) entries[k++].second = position;
    body += member_header(m.name + "/", m.text.size()) + padded(m.text);
    position = 8 + map.size() + body.size();
  }
  // The second map has the same length as the first, since just the fixed-width offsets differ,
  // and so the positions still hold.
  if (with_map) map = map_for(entries);
  return "!<arch>\n" + map + body;
}

// ---- callbacks that record what the library reports ----

struct recorder {
  std::vector<std::string> events;
  // The two switches are what on_include and on_notice return to the library, so a test can turn a
  // member down or make a notice fail.
  bool include_members = true;
  bool notice_result = true;
};
// The callbacks are plain functions, so they reach the running fixture's recorder through this
// pointer. It is null between tests, and events are then dropped.
inline recorder *&current() {
  static recorder *r = nullptr;
  return r;
}
inline void note(const std::string &event) {
  if (current() != nullptr) current()->events.push_back(event);
}
inline std::string name_of(vexa_link_hash_entry *h) { return h != nullptr ? h->root.string : "(null)"; }

// The last argument, through which a substitute for the member could be given, is left untouched.
inline bool on_include(vexa_link_info *, vexa *member, const char *name, vexa **) {
  note(std::string("include ") + (member->filename != nullptr ? member->filename : "?") + " for " + name);
  return current() == nullptr || current()->include_members;
}
inline void on_multiple_definition(vexa_link_info *, vexa_link_hash_entry *h, vexa *, asection *,
                                   vexa_vma value) {
  note("multiple_definition " + name_of(h) + " " + std::to_string(value));
}
inline void on_multiple_common(vexa_link_info *, vexa_link_hash_entry *h, vexa *,
                               vexa_link_symbol_kind kind, vexa_size_type size) {
  note("multiple_common " + name_of(h) + " kind " + std::to_string((int)kind) + " size " + std::to_string(size));
}
inline void on_set_element(vexa_link_info *, vexa_link_hash_entry *h, vexa_reloc_code_real_type code,
                           vexa *, asection *, vexa_vma value) {
  note("set_element " + name_of(h) + (code == VEXA_RELOC_CTOR ? " ctor " : " ? ") + std::to_string(value));
}
inline void on_constructor(vexa_link_info *, bool constructor, const char *name, vexa *, asection *,
                           vexa_vma) {
  note(std::string(constructor ? "constructor " : "destructor ") + name);
}
inline void on_warning(vexa_link_info *, const char *warning, const char *symbol, vexa *, asection *,
                       vexa_vma) {
  note(std::string("warning ") + (warning ? warning : "(null)") + " for " + (symbol ? symbol : "(null)"));
}
inline void on_undefined(vexa_link_info *, const char *name, vexa *, asection *, vexa_vma address,
                         bool is_error) {
  note(std::string("undefined ") + name + " at " + std::to_string(address) + (is_error ? " error" : ""));
}
// The addend and address are recorded in decimal, so a rel line's hex 100 shows as "addend 256".
inline void on_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *name, const char *reloc,
                        vexa_vma addend, vexa *, asection *, vexa_vma address) {
  note(std::string("overflow ") + name + " " + reloc + " addend " + std::to_string(addend) + " at " +
       std::to_string(address));
}
inline void on_dangerous(vexa_link_info *, const char *message, vexa *, asection *, vexa_vma) {
  note(std::string("dangerous ") + message);
}
inline void on_not_output(vexa_link_info *, const char *name, vexa *, asection *, vexa_vma) {
  note(std::string("not_output ") + name);
}
inline bool on_notice(vexa_link_info *, vexa_link_hash_entry *h, vexa_link_hash_entry *, vexa *,
                      asection *, vexa_vma, flagword) {
  note("notice " + name_of(h));
  return current() == nullptr || current()->notice_result;
}
// Records the format string alone and ignores the arguments, so expected events contain unexpanded
// directives such as %pB.
inline void on_message(const char *format, ...) { note(std::string("message ") + format); }
inline void on_info(const char *format, ...) { note(std::string("info ") + format); }

// Designated initialisers must follow the order in which the table declares its members, so a new
// entry has to go in its proper place.
inline const vexa_link_callback_table recording_callbacks = {
    .include_archive_member = on_include,
    .report_multiple_definition = on_multiple_definition,
    .report_multiple_common = on_multiple_common,
    .add_set_element = on_set_element,
    .add_constructor = on_constructor,
    .report_symbol_warning = on_warning,
    .report_undefined_symbol = on_undefined,
    .report_reloc_overflow = on_overflow,
    .report_dangerous_reloc = on_dangerous,
    .report_reloc_symbol_not_output = on_not_output,
    .report_symbol_notice = on_notice,
    .print_message = on_message,
    .print_info = on_info,
    .print_map_info = on_info,
    .override_new_segment = nullptr,
    .examine_dynamic_strtab = nullptr,
    .note_output_symbol = nullptr,
    .note_dynamic_symbol = nullptr,
    .emit_late_ctf = nullptr,
};

// Counts the library's internal consistency reports while alive.
class AssertCount {
 public:
  // The handler has no context argument, hence the static counter. Construction resets it, so a
  // second counter made while one is alive wipes the first one's count. The handler found here is
  // put back on destruction.
  AssertCount() {
    count() = 0;
    previous_ = vexa_install_assert_handler(&AssertCount::handler);
  }
  ~AssertCount() { vexa_install_assert_handler(previous_); }
  static int &count() {
    static int n = 0;
    return n;
  }

 private:
  static void handler(const char *, ...) { ++count(); }
  vexa_assert_handler_type previous_;
};

// A link in progress: an output of the test format with its table, the
// recording callbacks and inputs opened from texts.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_initialise_library();
    written().clear();
    current() = &rec;
  }
  void TearDown() override {
    // The recorder is detached first, so closing files adds no events to it. Inputs are closed
    // before the output, whose close also frees the link table; info is then reset because its
    // pointers to them are stale.
    current() = nullptr;
    for (vexa *input : opened) vexa_close_without_writing(input);
    opened.clear();
    if (output != nullptr) vexa_close_without_writing(output);
    output = nullptr;
    info = vexa_link_info{};
    rec.events.clear();
    written().clear();
  }

  // Makes the output and its link table; `vector` chooses its format.
  void start(const vexa_target_vector *vector = &tlnk_vec) {
    // The file is opened under an existing target name, and the test vector is put in before the
    // kind is set, so that the vector's own set_format slot runs. The table comes last because it
    // attaches itself to the output. A failed ASSERT leaves start() but not the test that called
    // it.
    output = vexa_open_for_write(dir.file("out" + std::to_string(++count)).c_str(), "binary");
    ASSERT_NE(output, nullptr);
    output->target = vector;
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    output->arch_info = vexa_find_arch(vexa_arch_riscv, vexa_mach_riscv64);
    info.output = output;
    info.callbacks = &recording_callbacks;
    info.hash = vector->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    // With no inputs yet the tail points at the list head, so the first add() stores there.
    info.inputs_tail = &info.inputs;
  }

  // Opens a file of the test format (object or archive).
  vexa *open(const std::string &text, vexa_file_kind kind = vexa_format_object,
             const vexa_target_vector *vector = &tlnk_vec) {
    // The counter is shared with start(), so file names within a test do not collide.
    std::string name = "in" + std::to_string(++count) + (kind == vexa_format_archive ? ".a" : ".o");
    vexa *abfd = vexa_open_for_read(dir.write(name, text).c_str(), "default");
    EXPECT_NE(abfd, nullptr);
    if (abfd == nullptr) return nullptr;
    // The test format is imposed before the kind check, and the target is marked as chosen rather
    // than defaulted.
    abfd->target = vector;
    abfd->target_defaulted = 0;
    if (!vexa_confirm_file_kind(abfd, kind)) {
      ADD_FAILURE() << "not recognised: " << name;
      // The file is not in `opened` yet, so it has to be closed here; after the push_back below,
      // closing is left to TearDown.
      vexa_close_without_writing(abfd);
      return nullptr;
    }
    abfd->arch_info = vexa_find_arch(vexa_arch_riscv, vexa_mach_riscv64);
    opened.push_back(abfd);
    return abfd;
  }

  // Opens and adds an input through its vector, chaining it as the linker does.
  vexa *add(const std::string &text, vexa_file_kind kind = vexa_format_object) {
    vexa *abfd = open(text, kind);
    if (abfd == nullptr) return nullptr;
    // Objects are put on the input list before their symbols are added; archives are not. After
    // objects A and B the list runs A, B, and the tail points at B's link.next.
    if (kind == vexa_format_object) {
      *info.inputs_tail = abfd;
      info.inputs_tail = &abfd->link.next;
    }
    // A failure is recorded with the library's error text, but the descriptor is still returned
    // and stays open until TearDown.
    EXPECT_TRUE(abfd->target->link_add_symbols(abfd, &info)) << vexa_error_text(vexa_current_error());
    return abfd;
  }

  // Does not create, so null means the name is not in the table. By default an indirect or warning
  // entry is returned itself and not its target.
  vexa_link_hash_entry *lookup(const char *name, bool follow = false) {
    return vexa_link_hash_lookup(info.hash, name, false, false, follow);
  }

  ScratchDir dir;
  recorder rec;
  vexa_link_info info{};
  vexa *output = nullptr;
  std::vector<vexa *> opened;
  int count = 0;
};

}  // namespace link_test
