// The copier's stabs writer on small models: the records it writes, their
// strings and values.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debuginfo/debug_model.h"
#include "tools/copier_stabs.h"
#include "vexa/descriptor.h"

namespace {

struct stab_record {
  std::string string;
  int type;
  int description;
  uint32_t value;
  bool operator==(const stab_record &) const = default;
};

std::ostream &operator<<(std::ostream &out, const stab_record &r)
{
  return out << "{\"" << r.string << "\", " << r.type << ", " << r.description << ", " << r.value << "}";
}

constexpr int N_FUN = 36, N_GSYM = 32, N_SLINE = 68, N_SO = 100, N_LSYM = 128, N_SOL = 132, N_PSYM = 160,
              N_LBRAC = 192, N_RBRAC = 224;

class StabWriter : public ::testing::Test {
 protected:
  void SetUp() override
  {
    descriptor = _vexa_new_descriptor();
    vexa_store_filename(descriptor, "out.o");
    model = debug_model_create(descriptor);
  }
  void TearDown() override { _vexa_free_descriptor(descriptor); }

  // The records after the first, decoded little-endian; the first record's
  // value must be the string size.
  std::vector<stab_record> written()
  {
    vexa_byte *symbols = nullptr, *strings = nullptr;
    size_t symbol_size = 0, string_size = 0;
    EXPECT_TRUE(stab_write_sections(descriptor, model, &symbols, &symbol_size, &strings, &string_size));
    std::vector<stab_record> records;
    auto u32 = [](const vexa_byte *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    EXPECT_EQ(u32(symbols + 8), string_size);
    EXPECT_EQ(strings[0], 0);
    string_table.assign(reinterpret_cast<char *>(strings), string_size);
    for (size_t offset = 12; offset + 12 <= symbol_size; offset += 12) {
      const vexa_byte *p = symbols + offset;
      uint32_t strx = u32(p);
      records.push_back({strx ? std::string(string_table.c_str() + strx) : "", p[4], p[6] | p[7] << 8, u32(p + 8)});
    }
    free(symbols);
    free(strings);
    return records;
  }

  vexa *descriptor = nullptr;
  debug_model *model = nullptr;
  std::string string_table;
};

TEST_F(StabWriter, EmptyModel)
{
  EXPECT_EQ(written(), (std::vector<stab_record>{{"out.o", N_SO, 0, 0}, {"", N_SO, 0, 0}}));
  EXPECT_EQ(string_table, std::string("\0out.o\0", 7));
}

TEST_F(StabWriter, TypesNumbersAndSharedStrings)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_type *uint64 = debug_make_int_type(model, 8, true);
  debug_type *named = debug_name_type(model, "word", int32);
  debug_record_variable(model, "w", named, DEBUG_VARIABLE_GLOBAL, 0x10);
  debug_record_variable(model, "p", debug_make_pointer_type(model, named), DEBUG_VARIABLE_GLOBAL, 0x20);
  debug_record_variable(model, "q", debug_make_pointer_type(model, named), DEBUG_VARIABLE_GLOBAL, 0x30);
  debug_record_variable(model, "u", uint64, DEBUG_VARIABLE_GLOBAL, 0x40);
  debug_record_variable(model, "v", uint64, DEBUG_VARIABLE_GLOBAL, 0x40);
  // The typedef defines int32 as type 1; both pointers share type 2.
  EXPECT_EQ(written(), (std::vector<stab_record>{
                           {"out.o", N_SO, 0, 0},
                           {"a.c", N_SOL, 0, 0},
                           {"word:t1=r1;-2147483648;2147483647;", N_LSYM, 0, 0},
                           {"w:G1", N_GSYM, 0, 0x10},
                           {"p:G2=*1", N_GSYM, 0, 0x20},
                           {"q:G2", N_GSYM, 0, 0x30},
                           {"u:G3=r3;0;-1;", N_GSYM, 0, 0x40},
                           {"v:G3", N_GSYM, 0, 0x40},
                           {"", N_SO, 0, 0},
                       }));
  // "a.c" and each record string once; "v:G3" and "q:G2" are new strings.
  EXPECT_EQ(string_table.size(), 1 + strlen("out.o") + 1 + strlen("a.c") + 1 +
                                     strlen("word:t1=r1;-2147483648;2147483647;") + 1 + strlen("w:G1") + 1 +
                                     strlen("p:G2=*1") + 1 + strlen("q:G2") + 1 + strlen("u:G3=r3;0;-1;") + 1 +
                                     strlen("v:G3") + 1);
}

TEST_F(StabWriter, FunctionBlocksAndLines)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_type *arg_types[] = {debug_make_pointer_type(model, int32), nullptr};
  debug_record_function(model, "f", int32, true, 0x100);
  debug_record_parameter(model, "cb", debug_make_function_type(model, int32, arg_types, false),
                         DEBUG_PARAMETER_STACK, 8);
  debug_record_line(model, 1, 0x100);
  debug_start_block(model, 0x104);
  debug_record_variable(model, "x", int32, DEBUG_VARIABLE_LOCAL, 4);
  debug_start_source(model, "b.h");
  debug_record_line(model, 2, 0x108);
  debug_end_block(model, 0x110);
  debug_end_function(model, 0x120);
  // The return type defines int32 as type 1 in the N_FUN; the argument's
  // pointer type is a definition, written unnamed before the parameter.
  // Records wait for the first block's address; the nested block's N_LBRAC
  // comes after its locals and lines; b.h is named once more as the unit's
  // second file.
  std::vector<stab_record> expected = {
      {"out.o", N_SO, 0, 0x100},
      {"a.c", N_SOL, 0, 0},
      {"f:F1=r1;-2147483648;2147483647;", N_FUN, 0, 0x100},
      {":t2=*1", N_LSYM, 0, 0},
      {"cb:p3=f1", N_PSYM, 0, 8},
      {"", N_SLINE, 1, 0},
      {"x:1", N_LSYM, 0, 4},
      {"b.h", N_SOL, 0, 0x108},
      {"", N_SLINE, 2, 8},
      {"", N_LBRAC, 0, 4},
      {"", N_RBRAC, 0, 0x10},
      {"b.h", N_SOL, 0, 0},
      {"", N_SO, 0, 0x120},
  };
  EXPECT_EQ(written(), expected);
}

}  // namespace
