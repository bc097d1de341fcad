// Deduplicating link of generated CTF units, for scripts/bench: builds the
// given number of units (each a serialised dictionary of some twenty
// types, most shared, some conflicting between units, one unit's own),
// links them and prints the seconds the link and its write took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace {

// Builds one unit's dictionary, which the caller must close. The basic types, the common structs
// and the enum are the same in every unit and can be merged; the index decides what differs.
ctf_dict *make_unit(int index) {
  int error = 0;
  ctf_dict *d = ctf_dict_create(&error);
  std::string unit = "unit" + std::to_string(index) + ".c";
  ctf_cuname_set(d, unit.c_str());
  ctf_encoding i32 = {1, 0, 32}, i64 = {1, 0, 64}, c8 = {3, 0, 8};
  ctf_id_t i = ctf_add_int_type(d, CTF_VIS_ROOT, "int", &i32);
  ctf_id_t l = ctf_add_int_type(d, CTF_VIS_ROOT, "long", &i64);
  ctf_id_t c = ctf_add_int_type(d, CTF_VIS_ROOT, "char", &c8);
  ctf_id_t size = ctf_add_typedef_type(d, CTF_VIS_ROOT, "size_t", l);
  ctf_id_t text = ctf_add_pointer_type(d, CTF_VIS_ROOT, ctf_add_const_type(d, CTF_VIS_ROOT, c));
  for (int k = 0; k < 4; ++k) {
    std::string name = "common" + std::to_string(k);
    ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, name.c_str());
    ctf_add_member_auto(d, s, "count", size);
    ctf_add_member_auto(d, s, "name", text);
    // The struct points to itself, so the type graph has a cycle that the deduplication has to
    // cope with. The id is usable before the members are complete.
    ctf_add_member_auto(d, s, "next", ctf_add_pointer_type(d, CTF_VIS_ROOT, s));
  }
  // Two variants of one struct: conflicted, so each unit gets a child.
  ctf_id_t clash = ctf_add_struct_type(d, CTF_VIS_ROOT, "clash");
  // Odd units give the member type long and even units int, so a conflict needs at least two
  // units.
  ctf_add_member_auto(d, clash, "value", index % 2 ? l : i);
  // The index in the name makes this struct unique to its unit, so it has no duplicate to merge
  // with.
  ctf_id_t own = ctf_add_struct_type(d, CTF_VIS_ROOT, ("own" + std::to_string(index)).c_str());
  ctf_add_member_auto(d, own, "x", i);
  ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "mode");
  ctf_add_enum_value(d, e, "MODE_A", 0);
  ctf_add_enum_value(d, e, "MODE_B", 1);
  ctf_id_t args[] = {text, size};
  // The 2 is the argument count and must match the length of `args`.
  ctf_func_info fi = {i, 2, 0};
  ctf_id_t fn = ctf_add_function_type(d, CTF_VIS_ROOT, &fi, args);
  ctf_add_function_symbol(d, ("function" + std::to_string(index)).c_str(), fn);
  ctf_add_global_var(d, ("variable" + std::to_string(index)).c_str(), own);
  ctf_add_global_var(d, "shared_clash", clash);
  return d;
}

}  // namespace

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 100;
  // Every unit is serialised before the first section is made, so this vector no longer grows
  // while sections point into its buffers.
  std::vector<std::vector<uint8_t>> bytes;
  for (int k = 0; k < count; ++k) {
    ctf_dict *unit = make_unit(k);
    size_t size = 0;
    unsigned char *data = ctf_serialize(unit, &size);
    bytes.emplace_back(data, data + size);
    // The serialised data comes as a malloc'd block that the caller owns; it has been copied into
    // `bytes` by now.
    free(data);
    ctf_dict_close(unit);
  }
  int error = 0;
  ctf_dict *link = ctf_dict_create(&error);
  for (int k = 0; k < count; ++k) {
    ctf_section section = {".ctf", bytes[k].data(), bytes[k].size(), 1};
    ctf_link_add_input(link, ctf_arc_bufopen(&section, nullptr, nullptr, &error), ("unit" + std::to_string(k)).c_str());
  }
  // The clock starts after the units are generated and added, so that work isn't counted.
  auto start = std::chrono::steady_clock::now();
  if (ctf_link_inputs(link, 0) != 0) {
    fprintf(stderr, "ctf_dedup_bench: link failed: %s\n", ctf_error_message(ctf_last_error(link)));
    return 1;
  }
  double linked = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The link-only time goes to stderr, which leaves stdout with just the one result line.
  if (getenv("CTF_BENCH_PHASES")) fprintf(stderr, "link %.3f\n", linked);
  size_t size = 0;
  unsigned char *out = ctf_link_write_output(link, &size, ~uint64_t(0));
  if (out == nullptr) return 1;
  // Measured from the same start, so this covers the link and the write together. The size printed
  // beside it is the output's length in bytes.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%.3f %zu\n", seconds, size);
  free(out);
  ctf_dict_close(link);
  return 0;
}
