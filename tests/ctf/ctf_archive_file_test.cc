// Archives written to files and opened by mapping them, the handle's own
// operations, and the lookups of symbols and variables by their own names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ctf/ctf_builder.h"
#include "tests/ctf/ctf_write_helpers.h"

namespace {

std::string temp_path(const char *name) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/ctf_archive_file_test." + std::to_string(getpid()) + "." + name;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t le64(const std::vector<uint8_t> &bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

std::string global_messages() { return ctf_test_drain(nullptr); }

TEST(CtfArchiveFile, WrittenByPathAndOpenedByMapping) {
  // Written as b, .ctf, a: the entries sort by name, the members and the
  // name table stay in written order.
  ctf_dict_ptr b = ctf_test_create(), parent = ctf_test_create(), a = ctf_test_create();
  ASSERT_GT(ctf_test_add_int(b.get(), "b_int", 16), 0);
  ASSERT_GT(ctf_test_add_int(parent.get(), "parent_int", 32), 0);
  ASSERT_GT(ctf_test_add_int(a.get(), "a_int", 8), 0);
  ctf_dict *dicts[] = {b.get(), parent.get(), a.get()};
  const char *names[] = {"b", ".ctf", "a"};
  std::string path = temp_path("three");
  ASSERT_EQ(ctf_arc_write(path.c_str(), dicts, 3, names, ~uint64_t(0)), 0);
  std::vector<uint8_t> file = read_file(path);
  ASSERT_GE(file.size(), 88u);
  EXPECT_EQ(le64(file, 0), CTF_ARCHIVE_MAGIC);
  EXPECT_EQ(le64(file, 8), 2u);  // LP64, the created dictionaries' model
  EXPECT_EQ(le64(file, 16), 3u);
  EXPECT_EQ(le64(file, 32), 40u + 16 * 3);
  uint64_t area = 88, names_at = le64(file, 24);
  // The name table: "b\0.ctf\0a\0" at offsets 0, 2 and 7.
  ASSERT_EQ(names_at % 8, 0u);
  ASSERT_EQ(file.size(), names_at + 9);
  EXPECT_EQ(std::string(file.begin() + names_at, file.end()), std::string("b\0.ctf\0a\0", 9));
  EXPECT_EQ(le64(file, 40), 2u);  // ".ctf"
  EXPECT_EQ(le64(file, 56), 7u);  // "a"
  EXPECT_EQ(le64(file, 72), 0u);  // "b"
  // b is the first member; each starts at a multiple of 8 after the one
  // before, its stored length counting its own 8 bytes; zeros between.
  EXPECT_EQ(le64(file, 80), 0u);
  uint64_t b_length = le64(file, area), parent_at = le64(file, 48), a_at = le64(file, 64);
  EXPECT_EQ(parent_at, (b_length + 7) / 8 * 8);
  uint64_t parent_length = le64(file, area + parent_at);
  EXPECT_EQ(a_at, (parent_at + parent_length + 7) / 8 * 8);
  EXPECT_EQ(names_at, (area + a_at + le64(file, area + a_at) + 7) / 8 * 8);
  for (uint64_t at = area + b_length; at < area + parent_at; ++at) EXPECT_EQ(file[at], 0) << at;
  // The member bytes are the dictionary (its magic first).
  EXPECT_EQ(file[area + parent_at + 8], 0xf2);
  EXPECT_EQ(file[area + parent_at + 9], 0xdf);

  int error = 0;
  void *mapped = ctf_arc_open(path.c_str(), &error);
  ASSERT_NE(mapped, nullptr);
  // The magic word of the private mapping now holds its length.
  uint64_t first_word;
  memcpy(&first_word, mapped, 8);
  EXPECT_EQ(first_word, file.size());
  ctf_archive_handle *handle = ctf_arc_wrap(true, true, mapped, nullptr, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ctf_arc_dict_count(handle), 3u);
  ctf_dict *by_alias = ctf_arc_open_dict_alias(handle, "a", &error);
  ASSERT_NE(by_alias, nullptr);
  EXPECT_GT(ctf_find_type_by_name(by_alias, "a_int"), 0);
  ctf_dict *by_default = ctf_arc_open_dict(handle, nullptr, &error);
  ASSERT_NE(by_default, nullptr);
  EXPECT_GT(ctf_find_type_by_name(by_default, "parent_int"), 0);
  // Other symbol and string sections for one member.
  std::vector<uint8_t> symbols(24, 0);
  char strings[] = "";
  ctf_section symsect = {".symtab", symbols.data(), symbols.size(), 24}, strsect = {".strtab", strings, 1, 1};
  ctf_dict *with_sections = ctf_arc_open_dict_sections(handle, &symsect, &strsect, "b", &error);
  ASSERT_NE(with_sections, nullptr);
  EXPECT_EQ(ctf_get_symtab_section(with_sections).cts_size, 24u);
  EXPECT_EQ(ctf_arc_open_dict(handle, "c", &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
  // Through the cache: one dictionary, one reference for each caller and
  // one for the cache.
  ctf_dict *cached = ctf_arc_open_cached(handle, "b", &error);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(ctf_arc_open_cached(handle, "b", &error), cached);
  EXPECT_EQ(cached->ctf_refs, 3u);
  EXPECT_EQ(handle->first_cached, cached);
  ctf_dict_close(cached);
  ctf_dict_close(cached);
  for (ctf_dict *d : {by_alias, by_default, with_sections}) ctf_dict_close(d);
  ctf_arc_drop_caches(handle);
  EXPECT_EQ(handle->first_cached, nullptr);
  ctf_arc_free(handle);
  ctf_arc_free(nullptr);

  // Through the file opener: the same archive, unmapped at release.
  handle = ctf_open_file(path.c_str(), nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->is_archive && handle->unmap_on_close);
  ctf_arc_release(handle);
  unlink(path.c_str());

  // No dictionaries: a 40-byte header, model 0, names at 40.
  std::string empty_path = temp_path("empty");
  ASSERT_EQ(ctf_arc_write(empty_path.c_str(), nullptr, 0, nullptr, 0), 0);
  file = read_file(empty_path);
  ASSERT_EQ(file.size(), 40u);
  EXPECT_EQ(le64(file, 8), 0u);
  EXPECT_EQ(le64(file, 16), 0u);
  EXPECT_EQ(le64(file, 24), 40u);
  EXPECT_EQ(le64(file, 32), 40u);
  unlink(empty_path.c_str());
  EXPECT_EQ(global_messages(), "");
}

TEST(CtfArchiveFile, FailuresGiveTheirErrorsAndMessages) {
  global_messages();
  int error = 0;
  std::string missing = temp_path("no-such-dir") + "/archive";
  ctf_dict_ptr d = ctf_test_create();
  ctf_dict *dicts[] = {d.get()};
  const char *names[] = {".ctf"};
  EXPECT_EQ(ctf_arc_write(missing.c_str(), dicts, 1, names, 0), ENOENT);
  EXPECT_EQ(ctf_test_drain(d.get()), "ctf_arc_write(): cannot create " + missing + "\n");
  // With no dictionaries the message goes to the global queue.
  EXPECT_EQ(ctf_arc_write(missing.c_str(), nullptr, 0, nullptr, 0), ENOENT);
  EXPECT_EQ(global_messages(), "ctf_arc_write(): cannot create " + missing + "\n");
  // A descriptor open for reading only cannot be extended.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ctf_arc_write_to_fd(fd, dicts, 1, names, 0), EBADF);
  close(fd);
  EXPECT_EQ(ctf_test_drain(d.get()), "ctf_arc_write(): cannot extend file while writing\n");

  EXPECT_EQ(ctf_arc_open(missing.c_str(), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(global_messages(), "ctf_arc_open(): cannot open " + missing + "\n");
  // An empty file cannot be mapped; a lone dictionary is no archive.
  std::string empty = temp_path("empty-file"), lone = temp_path("lone");
  fclose(fopen(empty.c_str(), "w"));
  EXPECT_EQ(ctf_arc_open(empty.c_str(), &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(global_messages(), "ctf_arc_open(): cannot read in " + empty + "\n");
  std::vector<uint8_t> dictionary = CtfBuilder().build();
  std::ofstream(lone, std::ios::binary).write(reinterpret_cast<const char *>(dictionary.data()), dictionary.size());
  EXPECT_EQ(ctf_arc_open(lone.c_str(), &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_FORMAT);
  EXPECT_EQ(global_messages(), "ctf_arc_open(): " + lone + ": invalid magic number\n");
  // The magic and a header whose entries overrun the file.
  std::vector<uint8_t> cut = CtfBuilder::archive({{".ctf", dictionary}});
  cut.resize(48);
  std::ofstream(lone, std::ios::binary).write(reinterpret_cast<const char *>(cut.data()), cut.size());
  EXPECT_EQ(ctf_arc_open(lone.c_str(), &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_CORRUPT);
  EXPECT_EQ(global_messages(), "ctf_arc_open(): " + lone + ": archive header overruns the file\n");
  unlink(empty.c_str());
  unlink(lone.c_str());
}

TEST(CtfArchiveFile, SingleDictionaryHandles) {
  int error = 0;
  ctf_dict *dict = ctf_dict_create(&error);
  ASSERT_NE(dict, nullptr);
  ctf_archive_handle *handle = ctf_arc_wrap(false, false, nullptr, dict, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ctf_arc_dict_count(handle), 1u);
  for (const char *name : {(const char *)nullptr, ".ctf"}) {
    ctf_dict *opened = ctf_arc_open_dict(handle, name, &error);
    EXPECT_EQ(opened, dict);
    EXPECT_EQ(ctf_get_owner_archive(opened), handle);
    ctf_dict_close(opened);
  }
  EXPECT_EQ(ctf_arc_open_dict_alias(handle, "a", &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
  ctf_iterator *iterator = nullptr;
  EXPECT_EQ(ctf_arc_next_dict(handle, &iterator, nullptr, true, &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_ITERATION_END);
  EXPECT_EQ(iterator, nullptr);
  EXPECT_EQ(ctf_arc_raw_iterate(handle, nullptr, nullptr), -EINVAL);
  // Freeing the handle closes the dictionary it took over (the sanitizer
  // sees a leak otherwise).
  ctf_arc_free(handle);
}

// ELF64 little-endian symbols: null, counter (object), main (function),
// table (object), all in section 1.
std::vector<uint8_t> symbol_table(const std::vector<std::pair<uint32_t, uint8_t>> &symbols) {
  ByteBuilder out(false);
  for (auto [name, type] : symbols) out.u32(name).u8(type).u8(0).u16(name ? 1 : 0).u64(0x100).u64(4);
  return out.data;
}

TEST(CtfSymbolLookup, ByIndexByNameAndSymbolIndex) {
  // No index sections: data objects and functions follow the symbol table.
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t char_t = c.integer("char", 8, 3);
  uint32_t array_t = c.array(int_t, int_t, 4);
  uint32_t fn = c.function(int_t, {int_t, char_t});
  c.objects = {int_t, array_t};
  c.functions = {fn};
  std::vector<uint8_t> ctf = c.build();
  const char strings[] = "\0counter\0main\0table";
  std::vector<uint8_t> symbols = symbol_table({{0, 0}, {1, 1}, {9, 2}, {14, 1}});
  ctf_section ctf_sect = {".ctf", ctf.data(), ctf.size(), 1};
  ctf_section sym_sect = {".symtab", symbols.data(), symbols.size(), 24};
  ctf_section str_sect = {".strtab", strings, sizeof strings, 1};
  int error = 0;
  ctf_dict *d = ctf_bufopen(&ctf_sect, &sym_sect, &str_sect, &error);
  ASSERT_NE(d, nullptr) << error;
  EXPECT_EQ(ctf_symbol_type(d, 1), int_t);
  EXPECT_EQ(ctf_symbol_type(d, 2), fn);
  EXPECT_EQ(ctf_symbol_type(d, 3), array_t);
  EXPECT_EQ(ctf_symbol_type(d, 0), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_SYMBOL_TYPE);
  EXPECT_EQ(ctf_symbol_type(d, 4), -1);
  EXPECT_EQ(ctf_last_error(d), EINVAL);
  EXPECT_EQ(ctf_symbol_type_by_name(d, "table"), array_t);

  // The scan stops at the symbol found; names passed on the way are cached.
  EXPECT_EQ(ctf_symbol_index_of(d, "main", false, CTF_SYMBOL_OBJECTS), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_SYMBOL_TYPE);
  EXPECT_EQ(d->ctf_sym_scan_pos, 4u);
  EXPECT_EQ(ctf_symbol_index_of(d, "main", false, CTF_SYMBOL_FUNCTIONS), 2);
  EXPECT_EQ(ctf_symbol_index_of(d, "counter", false, CTF_SYMBOL_EITHER), 1);
  EXPECT_EQ(ctf_symbol_index_of(d, "missing", false, CTF_SYMBOL_EITHER), -1);

  ctf_id_t args[3] = {-1, -1, -1};
  EXPECT_EQ(ctf_symbol_function_args(d, 2, 3, args), 0);
  EXPECT_EQ(args[0], int_t);
  EXPECT_EQ(args[1], char_t);
  ctf_func_info info{};
  EXPECT_EQ(ctf_symbol_function_details(d, 2, &info), 0);
  EXPECT_EQ(info.ctc_argc, 2u);
  EXPECT_EQ(ctf_symbol_function_args(d, 3, 1, args), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_FUNCTION);
  ctf_dict_close(d);

  // Without a symbol table: by index, an index section of the asked kind
  // must exist, and then the index is past the (empty) symbol table.
  CtfBuilder plain;
  plain.objects = {plain.integer("int", 32)};
  std::vector<uint8_t> plain_bytes = plain.build();
  ctf_section plain_sect = {".ctf", plain_bytes.data(), plain_bytes.size(), 1};
  d = ctf_bufopen(&plain_sect, nullptr, nullptr, &error);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ctf_symbol_type(d, 0), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_SYMTAB);
  EXPECT_EQ(ctf_symbol_index_of(d, "x", true, CTF_SYMBOL_EITHER), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_SYMTAB);
  ctf_dict_close(d);
}

TEST(CtfSymbolLookup, UnsortedIndexesSortOnFirstUse) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t long_t = c.integer("long", 64);
  uint32_t fn = c.function(int_t, {});
  // zeta before alpha: the flags leave CTF_F_IDXSORTED clear.
  c.objects = {int_t, long_t};
  c.object_index = {c.str("zeta"), c.str("alpha")};
  c.functions = {fn};
  c.function_index = {c.str("beta")};
  std::vector<uint8_t> bytes = c.build();
  ctf_section sect = {".ctf", bytes.data(), bytes.size(), 1};
  int error = 0;
  ctf_dict *d = ctf_bufopen(&sect, nullptr, nullptr, &error);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ctf_symbol_type_by_name(d, "alpha"), long_t);
  EXPECT_TRUE(d->ctf_objtidx_ordered);
  EXPECT_EQ(d->ctf_objtidx_order, (std::vector<uint32_t>{1, 0}));
  EXPECT_FALSE(d->ctf_funcidx_ordered);
  EXPECT_EQ(ctf_symbol_type_by_name(d, "zeta"), int_t);
  EXPECT_EQ(ctf_symbol_type_by_name(d, "beta"), fn);
  EXPECT_TRUE(d->ctf_funcidx_ordered);
  EXPECT_EQ(ctf_symbol_type_by_name(d, "gamma"), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_SYMBOL_TYPE);
  // Both index sections present: an index lookup without a symbol table
  // is past the symbol count, 0.
  EXPECT_EQ(ctf_symbol_type(d, 0), -1);
  EXPECT_EQ(ctf_last_error(d), EINVAL);
  ctf_dict_close(d);
}

TEST(CtfVariableLookup, HereAndThroughTheParent) {
  ctf_dict_ptr parent = ctf_test_create(), child = ctf_test_create();
  ctf_id_t int_t = ctf_test_add_int(parent.get(), "int", 32);
  ASSERT_EQ(ctf_add_global_var(parent.get(), "in_parent", int_t), 0);
  ASSERT_EQ(ctf_set_parent(child.get(), parent.get()), 0);
  ASSERT_EQ(ctf_add_global_var(child.get(), "in_child", int_t), 0);
  EXPECT_EQ(ctf_find_variable_here(child.get(), "in_child"), int_t);
  EXPECT_EQ(ctf_find_variable_here(child.get(), "in_parent"), -1);
  EXPECT_EQ(ctf_last_error(child.get()), CTF_ERR_NO_SYMBOL_TYPE);
  EXPECT_EQ(ctf_find_variable(child.get(), "in_parent"), int_t);
  EXPECT_EQ(ctf_find_variable(child.get(), "nowhere"), -1);
  EXPECT_EQ(ctf_last_error(child.get()), CTF_ERR_NO_SYMBOL_TYPE);
}

}  // namespace
