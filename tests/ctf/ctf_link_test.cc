// Linking dictionaries: shared and conflicting types, per-unit children in
// the written archive, variables and symbols that clash, the linker's
// strings and symbol reports, and deep reference chains.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf_dedup.h"
#include "tests/ctf/ctf_write_helpers.h"

namespace {

using dict_ptr = ctf_dict_ptr;
dict_ptr create(const char *unit = nullptr) { return ctf_test_create(unit); }
ctf_id_t add_int(ctf_dict *d, const char *name, uint32_t bits) { return ctf_test_add_int(d, name, bits); }
std::string dump(ctf_dict *dict, int section) { return ctf_test_dump(dict, section); }
std::string drain(ctf_dict *d) { return ctf_test_drain(d); }

// struct point { int x; <second> y; } with the second member's type.
ctf_id_t add_point(ctf_dict *d, const char *second, uint32_t bits) {
  ctf_id_t i = add_int(d, "int", 32);
  ctf_id_t y = strcmp(second, "int") == 0 ? i : add_int(d, second, bits);
  ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, "point");
  ctf_add_member_auto(d, s, "x", i);
  ctf_add_member_auto(d, s, "y", y);
  return s;
}

// The linker's view: inputs are archives made from serialised dictionaries.
struct link_fixture {
  dict_ptr link = create();
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes;

  void add(ctf_dict *input, const char *name) {
    size_t size = 0;
    unsigned char *data = ctf_serialize(input, &size);
    ASSERT_NE(data, nullptr);
    bytes.push_back(std::make_unique<std::vector<uint8_t>>(data, data + size));
    free(data);
    ctf_section section = {".ctf", bytes.back()->data(), size, 1};
    int error = 0;
    ctf_archive_handle *handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
    ASSERT_NE(handle, nullptr) << error;
    ASSERT_EQ(ctf_link_add_input(link.get(), handle, name), 0);
  }
};

struct opened_archive {
  std::vector<uint8_t> bytes;
  ctf_archive_handle *handle = nullptr;
  ~opened_archive() { ctf_arc_release(handle); }
};

TEST(CtfLink, IdenticalTypesAreSharedConflictsGoToChildren) {
  // Identical structs: one shared type and no per-unit output.
  {
    link_fixture f;
    dict_ptr a = create("a.c"), b = create("b.c");
    add_point(a.get(), "int", 32);
    add_point(b.get(), "int", 32);
    f.add(a.get(), "a.o");
    f.add(b.get(), "b.o");
    ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
    EXPECT_EQ(ctf_link_output_count(f.link.get()), 0u);
    std::string types = dump(f.link.get(), CTF_SECT_TYPE);
    EXPECT_EQ(types.find("struct point"), types.rfind("struct point")) << types;
    EXPECT_NE(types.find("struct point"), std::string::npos) << types;
    size_t size = 0;
    unsigned char *out = ctf_link_write_output(f.link.get(), &size, ~uint64_t(0));
    ASSERT_NE(out, nullptr);
    uint16_t magic;
    memcpy(&magic, out, 2);
    EXPECT_EQ(magic, CTF_MAGIC);  // a lone dictionary, not an archive
    free(out);
  }
  // Conflicting definitions: each in its unit's child, under the shared
  // parent ".ctf".
  link_fixture f;
  dict_ptr a = create("a.c"), b = create("b.c");
  add_point(a.get(), "int", 32);
  add_point(b.get(), "long", 64);
  f.add(a.get(), "a.o");
  f.add(b.get(), "b.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
  ASSERT_EQ(ctf_link_output_count(f.link.get()), 2u);
  EXPECT_EQ(ctf_lookup_in_kind_table(f.link.get(), CTF_K_STRUCT, "point"), 0);
  EXPECT_GT(ctf_lookup_in_kind_table(f.link.get(), CTF_K_INTEGER, "long"), 0);
  opened_archive arc;
  size_t size = 0;
  unsigned char *out = ctf_link_write_output(f.link.get(), &size, ~uint64_t(0));
  ASSERT_NE(out, nullptr);
  arc.bytes.assign(out, out + size);
  free(out);
  EXPECT_FALSE(ctf_writable_of(f.link.get())->link_active);
  ctf_section section = {".ctf", arc.bytes.data(), arc.bytes.size(), 1};
  int error = 0;
  arc.handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(arc.handle, nullptr);
  EXPECT_EQ(ctf_arc_dict_count(arc.handle), 3u);
  struct {
    const char *member;
    const char *second_member_type;
  } children[] = {{"a.c", "int"}, {"b.c", "long"}};
  for (const auto &c : children) {
    ctf_dict *child = ctf_arc_open_dict(arc.handle, c.member, &error);
    ASSERT_NE(child, nullptr) << c.member;
    EXPECT_STREQ(ctf_get_parent_name(child), ".ctf");
    EXPECT_STREQ(ctf_get_unit_name(child), c.member);
    ctf_id_t point = ctf_lookup_in_kind_table(child, CTF_K_STRUCT, "point");
    ASSERT_GT(point, 0) << c.member;
    ctf_member_info y{};
    ASSERT_EQ(ctf_find_member(child, point, "y", &y), 0);
    char *name = ctf_type_name_alloc(child, y.ctm_type);
    EXPECT_STREQ(name, c.second_member_type) << c.member;
    free(name);
    ctf_dict_close(child);
  }
  ctf_dict *parent = ctf_arc_open_dict(arc.handle, ".ctf", &error);
  ASSERT_NE(parent, nullptr);
  EXPECT_GT(ctf_lookup_in_kind_table(parent, CTF_K_INTEGER, "int"), 0);
  ctf_dict_close(parent);

  // A name changer renames the parent member and every child's parent name.
  ctf_link_set_name_changer(
      f.link.get(),
      [](ctf_dict *, const char *name, void *) -> char * { return strcmp(name, ".ctf") ? nullptr : strdup("shared"); },
      nullptr);
  out = ctf_link_write_output(f.link.get(), &size, ~uint64_t(0));
  ASSERT_NE(out, nullptr);
  opened_archive renamed;
  renamed.bytes.assign(out, out + size);
  free(out);
  ctf_section again = {".ctf", renamed.bytes.data(), renamed.bytes.size(), 1};
  renamed.handle = ctf_arc_bufopen(&again, nullptr, nullptr, &error);
  ASSERT_NE(renamed.handle, nullptr);
  ctf_dict *child = ctf_arc_open_dict(renamed.handle, "a.c", &error);
  ASSERT_NE(child, nullptr);
  EXPECT_STREQ(ctf_get_parent_name(child), "shared");
  EXPECT_NE(ctf_get_parent_dict(child), nullptr);  // found under its new name
  ctf_dict_close(child);
}

// The written archive, placed in an object's .ctf section by quisk, shows
// every member through lorvex --ctf: the parent first without a heading,
// then each unit's child under "CTF archive member: NAME:", naming ".ctf"
// as its parent.
TEST(CtfLink, DumperShowsEveryMember) {
  std::string tools = QUARN_TOOL_DIR;
  if (access((tools + "/quisk").c_str(), X_OK) != 0 || access((tools + "/lorvex").c_str(), X_OK) != 0)
    GTEST_SKIP() << "quisk and lorvex are not built";
  link_fixture f;
  dict_ptr a = create("a.c"), b = create("b.c");
  add_point(a.get(), "int", 32);
  add_point(b.get(), "long", 64);
  f.add(a.get(), "a.o");
  f.add(b.get(), "b.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0);
  size_t size = 0;
  unsigned char *out = ctf_link_write_output(f.link.get(), &size, 0);
  ASSERT_NE(out, nullptr);
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ctf-link-XXXXXX";
  std::vector<char> directory(pattern.begin(), pattern.end());
  directory.push_back('\0');
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  std::string dir = directory.data(), archive = dir + "/archive.ctf", source = dir + "/ctf.s", object = dir + "/ctf.o";
  FILE *file = fopen(archive.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(out, 1, size, file);
  fclose(file);
  free(out);
  file = fopen(source.c_str(), "w");
  fprintf(file, "\t.section .ctf,\"\",@progbits\n\t.incbin \"%s\"\n", archive.c_str());
  fclose(file);
  std::string command = tools + "/quisk -o " + object + " " + source + " && " + tools + "/lorvex --ctf " + object;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << shown;
  for (const std::string &path : {archive, source, object, dir}) remove(path.c_str());
  size_t parent = shown.find("Contents of CTF section .ctf:"), first = shown.find("CTF archive member: a.c:"),
         second = shown.find("CTF archive member: b.c:");
  ASSERT_NE(parent, std::string::npos) << shown;
  ASSERT_NE(first, std::string::npos) << shown;
  ASSERT_NE(second, std::string::npos) << shown;
  EXPECT_LT(parent, first);
  EXPECT_LT(first, second);
  EXPECT_NE(shown.find("Parent name: .ctf", first), std::string::npos) << shown;
  EXPECT_NE(shown.find("struct point", second), std::string::npos) << shown;
}

TEST(CtfLink, VariablesAndSymbolsThatClash) {
  link_fixture f;
  dict_ptr a = create("a.c"), b = create("b.c");
  ctf_id_t ai = add_int(a.get(), "int", 32);
  ctf_add_global_var(a.get(), "shared", ai);
  ctf_add_global_var(a.get(), "clash", ai);
  ctf_add_object_symbol(a.get(), "sym", ai);
  ctf_id_t bl = add_int(b.get(), "long", 64);
  ctf_add_global_var(b.get(), "clash", bl);
  ctf_func_info fi = {bl, 0, 0};
  ctf_id_t fn = ctf_add_function_type(b.get(), CTF_VIS_ROOT, &fi, nullptr);
  ctf_add_function_symbol(b.get(), "sym", fn);
  f.add(a.get(), "a.o");
  f.add(b.get(), "b.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get()) << ctf_last_error(f.link.get());
  EXPECT_GE(ctf_find_variable(f.link.get(), "shared"), 0);
  // The second "clash" and the function "sym" go to b.c's own output.
  ctf_dict *unit = ctf_link_output(f.link.get(), "b.c");
  ASSERT_NE(unit, nullptr);
  ctf_id_t clash = ctf_find_variable(unit, "clash");
  ASSERT_GE(clash, 0);
  EXPECT_EQ(ctf_type_kind_of(unit, clash), CTF_K_INTEGER);
  EXPECT_EQ(ctf_size_of_type(unit, clash), 8);
  EXPECT_GE(ctf_symbol_type_by_name(unit, "sym"), 0);

  // A symbol clashing in the unit's own output too fails the link: e's
  // data object "twice" differs from d's, and e's function of that name
  // then meets it in e's own output.
  link_fixture g;
  dict_ptr d = create("d.c"), e = create("e.c");
  ctf_add_object_symbol(d.get(), "twice", add_int(d.get(), "int", 32));
  ctf_id_t el = add_int(e.get(), "long", 64);
  ctf_add_object_symbol(e.get(), "twice", el);
  ctf_func_info efi = {el, 0, 0};
  ctf_add_function_symbol(e.get(), "twice", ctf_add_function_type(e.get(), CTF_VIS_ROOT, &efi, nullptr));
  g.add(d.get(), "d.o");
  g.add(e.get(), "e.o");
  EXPECT_EQ(ctf_link_inputs(g.link.get(), 0), -1);
  EXPECT_EQ(ctf_last_error(g.link.get()), CTF_ERR_DUPLICATE_NAME);
  EXPECT_NE(drain(g.link.get()).find("symbol twice in input file e.c found conflicting even when trying in per-CU dict."),
            std::string::npos);
}

// Strings of the linker's table, offered one after another.
const char *next_string(uint32_t *offset, void *argument) {
  auto *state = static_cast<std::pair<const std::vector<std::pair<const char *, uint32_t>> *, size_t> *>(argument);
  if (state->second >= state->first->size()) return nullptr;
  const auto &entry = (*state->first)[state->second++];
  *offset = entry.second;
  return entry.first;
}

TEST(CtfLink, ExternalStringsAndSymbolSectionForms) {
  link_fixture f;
  dict_ptr a = create("a.c");
  ctf_id_t i = add_int(a.get(), "int", 32);
  for (int k = 0; k < 10; ++k) {
    std::string name = "v" + std::to_string(k);
    if (k != 3) ctf_add_object_symbol(a.get(), name.c_str(), i);
  }
  f.add(a.get(), "a.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
  // The linker's string table holds "int" at 7.
  std::vector<std::pair<const char *, uint32_t>> strings = {{"int", 7}};
  std::pair<const std::vector<std::pair<const char *, uint32_t>> *, size_t> source = {&strings, 0};
  ASSERT_EQ(ctf_link_set_string_source(f.link.get(), next_string, &source), 0);
  // Ten reported data objects at symbol indexes 1 to 10; v3 has no type.
  std::vector<std::string> names;
  for (int k = 0; k < 10; ++k) names.push_back("v" + std::to_string(k));
  for (int k = 0; k < 10; ++k) {
    ctf_link_symbol sym = {names[k].c_str(), 0, 0, (uint32_t)k + 1, 5, 1, 0x100};
    ASSERT_EQ(ctf_link_note_symbol(f.link.get(), &sym), 0);
  }
  ASSERT_EQ(ctf_link_bind_symbols(f.link.get()), 0);
  size_t size = 0;
  unsigned char *out = ctf_link_write_output(f.link.get(), &size, ~uint64_t(0));
  ASSERT_NE(out, nullptr);
  uint32_t h[12];
  memcpy(h, out + 4, sizeof h);
  // Nine typed and one pad: 40 bytes, padded (0.75 x 40 exceeds 4), no index.
  EXPECT_EQ(out[3], 0xe);
  EXPECT_EQ(h[5] - h[4], 40u);   // data objects
  EXPECT_EQ(h[7] - h[6], 0u);    // their index
  // The type's name is the linker's string: an external reference.
  uint32_t type_name;
  memcpy(&type_name, out + 52 + h[9], 4);
  EXPECT_EQ(type_name, 0x80000007u);
  free(out);

  // Only the last two of ten typed: 32 bytes of pads would be needed, so
  // the section is indexed.
  link_fixture g;
  dict_ptr b = create("b.c");
  ctf_id_t bi = add_int(b.get(), "int", 32);
  ctf_add_object_symbol(b.get(), "v8", bi);
  ctf_add_object_symbol(b.get(), "v9", bi);
  g.add(b.get(), "b.o");
  ASSERT_EQ(ctf_link_inputs(g.link.get(), 0), 0);
  for (int k = 0; k < 10; ++k) {
    ctf_link_symbol sym = {names[k].c_str(), 0, 0, (uint32_t)k + 1, 5, 1, 0x100};
    ctf_link_note_symbol(g.link.get(), &sym);
  }
  ASSERT_EQ(ctf_link_bind_symbols(g.link.get()), 0);
  out = ctf_link_write_output(g.link.get(), &size, ~uint64_t(0));
  ASSERT_NE(out, nullptr);
  memcpy(h, out + 4, sizeof h);
  EXPECT_EQ(h[5] - h[4], 8u);
  EXPECT_EQ(h[7] - h[6], 8u);
  free(out);
}

// The index of a sparse section lists the bound names in name order, not
// in the order the linker reported them; a name reported twice binds to
// its last report.
TEST(CtfLink, BoundSymbolsAreIndexedInNameOrder) {
  link_fixture f;
  dict_ptr a = create("a.c");
  ctf_id_t i = add_int(a.get(), "int", 32);
  ctf_id_t c = add_int(a.get(), "char", 8);
  ctf_add_object_symbol(a.get(), "zeta", i);
  ctf_add_object_symbol(a.get(), "alpha", c);
  ctf_add_object_symbol(a.get(), "mid", i);
  f.add(a.get(), "a.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
  // Seventeen untyped data objects first: 68 bytes of pads against 12 of
  // entries (0.75 x 80 is below 68), so the section is indexed.
  std::vector<std::string> names;
  for (int k = 0; k < 17; ++k) names.push_back("u" + std::to_string(k));
  names.insert(names.end(), {"zeta", "alpha", "mid", "zeta"});
  for (size_t k = 0; k < names.size(); ++k) {
    uint32_t index = k == 20 ? 21 : (uint32_t)k + 1;
    ctf_link_symbol sym = {names[k].c_str(), 0, 0, index, 5, 1, 0x100};
    ASSERT_EQ(ctf_link_note_symbol(f.link.get(), &sym), 0);
  }
  ASSERT_EQ(ctf_link_bind_symbols(f.link.get()), 0);
  EXPECT_EQ(ctf_symbol_index_of(f.link.get(), "zeta", false, CTF_SYMBOL_OBJECTS), 21);
  EXPECT_EQ(ctf_symbol_index_of(f.link.get(), "alpha", false, CTF_SYMBOL_OBJECTS), 19);
  size_t size = 0;
  unsigned char *out = ctf_link_write_output(f.link.get(), &size, ~uint64_t(0));
  ASSERT_NE(out, nullptr);
  auto kept = std::make_shared<std::vector<uint8_t>>(out, out + size);
  free(out);
  ctf_section section = {".ctf", kept->data(), kept->size(), 1};
  int error = 0;
  dict_ptr written(ctf_bufopen(&section, nullptr, nullptr, &error), ctf_dict_closer{kept});
  ASSERT_NE(written, nullptr) << error;
  uint32_t h[12];
  memcpy(h, kept->data() + 4, sizeof h);
  ASSERT_EQ(h[5] - h[4], 12u);  // three entries
  ASSERT_EQ(h[7] - h[6], 12u);  // and their index
  std::vector<std::string> indexed;
  std::vector<std::string> typed;
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t name, type;
    memcpy(&name, kept->data() + 52 + h[6] + 4 * k, 4);
    memcpy(&type, kept->data() + 52 + h[4] + 4 * k, 4);
    const char *text = ctf_str_lookup(written.get(), name);
    indexed.push_back(text ? text : "?");
    char *type_name = ctf_type_name_alloc(written.get(), type);
    typed.push_back(type_name ? type_name : "?");
    free(type_name);
  }
  EXPECT_EQ(indexed, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(typed, (std::vector<std::string>{"char", "int", "int"}));
}

TEST(CtfLink, UnitMappings) {
  // a.c and b.c become one unit "all": their conflicting structs are
  // deduplicated into one dictionary first, which the link then treats as
  // its only input, taking its unit name.
  link_fixture f;
  dict_ptr a = create("a.c"), b = create("b.c"), c = create("c.c");
  add_point(a.get(), "int", 32);
  add_point(b.get(), "long", 64);
  add_int(c.get(), "short", 16);
  f.add(a.get(), "a.c");
  f.add(b.get(), "b.c");
  ASSERT_EQ(ctf_link_add_unit_mapping(f.link.get(), "a.c", "all"), 0);
  ASSERT_EQ(ctf_link_add_unit_mapping(f.link.get(), "b.c", "all"), 0);
  // A unit that maps alone onto "lone" is registered again, not linked.
  f.add(c.get(), "c.c");
  ASSERT_EQ(ctf_link_add_unit_mapping(f.link.get(), "c.c", "lone"), 0);
  ASSERT_EQ(ctf_link_inputs(f.link.get(), CTF_LINK_EMPTY_UNIT_OUTPUTS), 0) << drain(f.link.get());
  EXPECT_GT(ctf_lookup_in_kind_table(f.link.get(), CTF_K_INTEGER, "short"), 0);
  ctf_dict *all = ctf_link_output(f.link.get(), "all");
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(ctf_get_unit_name(all), "all");
  // Both variants of point live in "all", neither in the shared dictionary.
  EXPECT_EQ(ctf_lookup_in_kind_table(f.link.get(), CTF_K_STRUCT, "point"), 0);
  int points = 0;
  for (uint64_t k = 1; k <= all->ctf_typemax; ++k) {
    const char *name = ctf_type_own_name(all, ctf_index_to_type(all, k));
    if (name && strcmp(name, "point") == 0) ++points;
  }
  EXPECT_EQ(points, 2);
  // An output unit that received nothing still has its dictionary.
  EXPECT_NE(ctf_link_output(f.link.get(), "lone"), nullptr);
}

TEST(CtfLink, RegistrationRules) {
  link_fixture f;
  EXPECT_EQ(ctf_link_add_input(f.link.get(), nullptr, nullptr), -1);
  EXPECT_EQ(ctf_last_error(f.link.get()), EINVAL);
  dict_ptr a = create("a.c");
  add_int(a.get(), "int", 32);
  f.add(a.get(), "a.o");
  f.add(a.get(), "a.o");  // another archive under a taken name
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
  EXPECT_EQ(ctf_link_add_input(f.link.get(), nullptr, "late.o"), -1);
  EXPECT_EQ(ctf_last_error(f.link.get()), CTF_ERR_LINK_ADD_LATE);
  EXPECT_STREQ(ctf_get_unit_name(f.link.get()), nullptr);
}

// Links the dictionaries (units u0, u1, ...) and checks the call worked.
void link_all(link_fixture &f, std::vector<dict_ptr> &inputs) {
  for (size_t k = 0; k < inputs.size(); ++k) f.add(inputs[k].get(), ("in" + std::to_string(k)).c_str());
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
}

std::vector<dict_ptr> units(size_t n) {
  std::vector<dict_ptr> out;
  for (size_t k = 0; k < n; ++k) out.push_back(create(("u" + std::to_string(k)).c_str()));
  return out;
}

TEST(CtfDedup, ForwardsCommonestNamesAndEnumerators) {
  {
    // A forward meets its definition: one complete struct, nothing per unit.
    link_fixture f;
    std::vector<dict_ptr> in = units(2);
    ctf_add_forward_decl(in[0].get(), CTF_VIS_ROOT, "point", CTF_K_STRUCT);
    add_point(in[1].get(), "int", 32);
    link_all(f, in);
    EXPECT_EQ(ctf_link_output_count(f.link.get()), 0u);
    ctf_id_t point = ctf_lookup_in_kind_table(f.link.get(), CTF_K_STRUCT, "point");
    EXPECT_EQ(ctf_type_kind_of(f.link.get(), point), CTF_K_STRUCT);
    EXPECT_EQ(ctf_size_of_type(f.link.get(), point), 8);
  }
  {
    // "word" is int in two units and long in the third: the long one and
    // the variable typed by it live in the third unit's child.
    link_fixture f;
    std::vector<dict_ptr> in = units(3);
    for (size_t k = 0; k < 3; ++k) {
      ctf_id_t base = k == 2 ? add_int(in[k].get(), "long", 64) : add_int(in[k].get(), "int", 32);
      ctf_id_t word = ctf_add_typedef_type(in[k].get(), CTF_VIS_ROOT, "word", base);
      ctf_add_global_var(in[k].get(), ("w" + std::to_string(k)).c_str(), word);
    }
    link_all(f, in);
    ASSERT_EQ(ctf_link_output_count(f.link.get()), 1u);
    ctf_dict *child = ctf_link_output(f.link.get(), "u2");
    ASSERT_NE(child, nullptr);
    ctf_id_t shared_word = ctf_lookup_in_kind_table(f.link.get(), CTF_K_TYPEDEF, "word");
    EXPECT_EQ(ctf_size_of_type(f.link.get(), shared_word), 4);
    EXPECT_EQ(ctf_find_variable(f.link.get(), "w1"), shared_word);
    ctf_id_t w2 = ctf_find_variable(child, "w2");
    ASSERT_GT(w2, 0);
    EXPECT_EQ(ctf_size_of_type(child, w2), 8);
    EXPECT_TRUE(ctf_type_is_child(child, w2));
  }
  {
    // Two enums defining RED: the later of two equally common enums moves
    // to its unit's child.
    link_fixture f;
    std::vector<dict_ptr> in = units(2);
    ctf_id_t a = ctf_add_enum_type(in[0].get(), CTF_VIS_ROOT, "a");
    ctf_add_enum_value(in[0].get(), a, "RED", 0);
    ctf_id_t b = ctf_add_enum_type(in[1].get(), CTF_VIS_ROOT, "b");
    ctf_add_enum_value(in[1].get(), b, "RED", 1);
    link_all(f, in);
    EXPECT_GT(ctf_lookup_in_kind_table(f.link.get(), CTF_K_ENUM, "a"), 0);
    EXPECT_EQ(ctf_lookup_in_kind_table(f.link.get(), CTF_K_ENUM, "b"), 0);
    ctf_dict *child = ctf_link_output(f.link.get(), "u1");
    ASSERT_NE(child, nullptr);
    EXPECT_GT(ctf_lookup_in_kind_table(child, CTF_K_ENUM, "b"), 0);
  }
}

TEST(CtfDedup, ShareOnlyDuplicated) {
  // Only what two units have is shared: u0's own typedef goes to its child,
  // while struct point, defined in u0 alone but named in both (u1 points to
  // it), stays.
  link_fixture f;
  std::vector<dict_ptr> in = units(2);
  ctf_id_t i0 = add_int(in[0].get(), "int", 32);
  ctf_add_typedef_type(in[0].get(), CTF_VIS_ROOT, "mine", i0);
  ctf_id_t point = ctf_add_struct_type(in[0].get(), CTF_VIS_ROOT, "point");
  ctf_add_member_auto(in[0].get(), point, "x", i0);
  add_int(in[1].get(), "int", 32);
  ctf_add_pointer_type(in[1].get(), CTF_VIS_ROOT,
                       ctf_add_forward_decl(in[1].get(), CTF_VIS_ROOT, "point", CTF_K_STRUCT));
  for (size_t k = 0; k < in.size(); ++k) f.add(in[k].get(), ("in" + std::to_string(k)).c_str());
  ASSERT_EQ(ctf_link_inputs(f.link.get(), CTF_LINK_SHARE_ONLY_DUPLICATED), 0) << drain(f.link.get());
  EXPECT_GT(ctf_lookup_in_kind_table(f.link.get(), CTF_K_INTEGER, "int"), 0);
  EXPECT_EQ(ctf_lookup_in_kind_table(f.link.get(), CTF_K_TYPEDEF, "mine"), 0);
  ctf_id_t shared_point = ctf_lookup_in_kind_table(f.link.get(), CTF_K_STRUCT, "point");
  EXPECT_EQ(ctf_type_kind_of(f.link.get(), shared_point), CTF_K_STRUCT);
  ctf_dict *child = ctf_link_output(f.link.get(), "u0");
  ASSERT_NE(child, nullptr);
  EXPECT_GT(ctf_lookup_in_kind_table(child, CTF_K_TYPEDEF, "mine"), 0);
}

TEST(CtfDedup, SelfReferenceAndForwardsForConflictedStructs) {
  {
    // struct list { struct list *next; } twice: one struct, one pointer.
    link_fixture f;
    std::vector<dict_ptr> in = units(2);
    for (auto &d : in) {
      ctf_id_t list = ctf_add_struct_type(d.get(), CTF_VIS_ROOT, "list");
      ctf_id_t next = ctf_add_pointer_type(d.get(), CTF_VIS_ROOT, list);
      ctf_add_member_auto(d.get(), list, "next", next);
    }
    link_all(f, in);
    EXPECT_EQ(f.link->ctf_typemax, 2u);
    ctf_id_t list = ctf_lookup_in_kind_table(f.link.get(), CTF_K_STRUCT, "list");
    ctf_member_info next{};
    ASSERT_EQ(ctf_find_member(f.link.get(), list, "next", &next), 0);
    EXPECT_EQ(ctf_referenced_type(f.link.get(), next.ctm_type), list);
  }
  // struct s differs between the units, but a pointer to it is the same in
  // both: the shared pointer refers to a forward of s.
  link_fixture f;
  std::vector<dict_ptr> in = units(2);
  for (size_t k = 0; k < 2; ++k) {
    ctf_id_t base = add_int(in[k].get(), k ? "long" : "int", k ? 64 : 32);
    ctf_id_t st = ctf_add_struct_type(in[k].get(), CTF_VIS_ROOT, "s");
    ctf_add_member_auto(in[k].get(), st, "m", base);
    ctf_id_t p = ctf_add_pointer_type(in[k].get(), CTF_VIS_ROOT, st);
    ctf_add_global_var(in[k].get(), "sp", p);
  }
  link_all(f, in);
  EXPECT_EQ(ctf_link_output_count(f.link.get()), 2u);
  ctf_id_t sp = ctf_find_variable(f.link.get(), "sp");
  ASSERT_GT(sp, 0);
  ctf_id_t target = ctf_referenced_type(f.link.get(), sp);
  EXPECT_EQ(ctf_type_kind_raw(f.link.get(), target), CTF_K_FORWARD);
  EXPECT_STREQ(ctf_type_own_name(f.link.get(), target), "s");
  for (const char *unit : {"u0", "u1"}) {
    ctf_dict *child = ctf_link_output(f.link.get(), unit);
    ASSERT_NE(child, nullptr) << unit;
    EXPECT_EQ(ctf_type_kind_of(child, ctf_lookup_in_kind_table(child, CTF_K_STRUCT, "s")), CTF_K_STRUCT) << unit;
  }
}

TEST(CtfLink, DeepChainsHashAndEmit) {
  link_fixture f;
  dict_ptr a = create("a.c");
  ctf_id_t top = add_int(a.get(), "int", 32);
  for (int k = 0; k < 100000; ++k) top = ctf_add_pointer_type(a.get(), CTF_VIS_ROOT, top);
  ctf_add_global_var(a.get(), "deep", top);
  f.add(a.get(), "a.o");
  ASSERT_EQ(ctf_link_inputs(f.link.get(), 0), 0) << drain(f.link.get());
  EXPECT_EQ(f.link->ctf_typemax, 100001u);
  ctf_id_t deep = ctf_find_variable(f.link.get(), "deep");
  ASSERT_GT(deep, 0);
  // Naming walks the whole chain too.
  char *name = ctf_type_name_alloc(f.link.get(), deep);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(strlen(name), strlen("int ") + 100000);
  free(name);
}

}  // namespace
