// Copying types between dictionaries: reuse, completion of forwards,
// conflicts and their warnings, roll-back of a failed enum, deep chains.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/ctf/ctf_builder.h"
#include "ctf/ctf_dedup.h"
#include "tests/ctf/ctf_write_helpers.h"

namespace {

using dict_ptr = ctf_dict_ptr;
dict_ptr create() { return ctf_test_create(); }
ctf_id_t add_int(ctf_dict *d, const char *name, uint32_t bits, int flag = CTF_VIS_ROOT) {
  return ctf_test_add_int(d, name, bits, flag);
}
std::string drain(ctf_dict *d) { return ctf_test_drain(d); }

TEST(CtfCopy, SelfReferenceReuseAndForwards) {
  dict_ptr src = create(), dst = create();
  // The cycle has to be built in this order: the pointer needs the ID of s, and the member needs
  // the ID of the pointer.
  ctf_id_t s = ctf_add_struct_type(src.get(), CTF_VIS_ROOT, "s");
  ctf_id_t p = ctf_add_pointer_type(src.get(), CTF_VIS_ROOT, s);
  ASSERT_EQ(ctf_add_member_auto(src.get(), s, "next", p), 0);
  ctf_id_t copied = ctf_copy_type(dst.get(), src.get(), s);
  ASSERT_GT(copied, 0) << ctf_last_error(dst.get());
  // Struct and pointer each arrive once, so the highest ID is 2. Following next leads back to the
  // copy already made instead of starting another, as the check of the referenced type confirms.
  EXPECT_EQ(dst->ctf_typemax, 2u);
  ctf_member_info next{};
  ASSERT_EQ(ctf_find_member(dst.get(), copied, "next", &next), 0);
  EXPECT_EQ(ctf_referenced_type(dst.get(), next.ctm_type), copied);
  // A second copy adds nothing.
  EXPECT_EQ(ctf_copy_type(dst.get(), src.get(), s), copied);
  EXPECT_EQ(dst->ctf_typemax, 2u);

  // A forward meets the struct it stands for, in either direction.
  dict_ptr forward_src = create();
  ctf_id_t fwd = ctf_add_forward_decl(forward_src.get(), CTF_VIS_ROOT, "s", CTF_K_STRUCT);
  // The forward adds no type of its own: the result is the ID of the full struct already in dst.
  EXPECT_EQ(ctf_copy_type(dst.get(), forward_src.get(), fwd), copied);
  dict_ptr has_forward = create();
  ctf_id_t waiting = ctf_add_forward_decl(has_forward.get(), CTF_VIS_ROOT, "s", CTF_K_STRUCT);
  // Here the forward came first and becomes the struct in place. It keeps its ID, so a type that
  // already refers to it reaches the complete definition.
  EXPECT_EQ(ctf_copy_type(has_forward.get(), src.get(), s), waiting);
  EXPECT_EQ(ctf_type_kind_of(has_forward.get(), waiting), CTF_K_STRUCT);

  // Functions come over without their arguments; void stays void.
  ctf_id_t i = add_int(src.get(), "int", 32);
  ctf_id_t args[] = {i, p};
  // Return type 0 is void, and 2 is the number of entries taken from args.
  ctf_func_info fi = {0, 2, 0};
  ctf_id_t fn = ctf_add_function_type(src.get(), CTF_VIS_ROOT, &fi, args);
  ctf_id_t fn_copy = ctf_copy_type(dst.get(), src.get(), fn);
  ASSERT_GT(fn_copy, 0) << ctf_last_error(dst.get());
  ctf_func_info back{};
  ASSERT_EQ(ctf_function_details(dst.get(), fn_copy, &back), 0);
  EXPECT_EQ(back.ctc_argc, 0u);
  EXPECT_EQ(back.ctc_return, 0);
}

TEST(CtfCopy, ConflictsAndTheirWarnings) {
  struct {
    const char *what;
    void (*build_src)(ctf_dict *);
    void (*build_dst)(ctf_dict *);
    int error;
    const char *warning;  // null: none expected
  } cases[] = {
      {"wider root int", [](ctf_dict *d) { add_int(d, "int", 32); }, [](ctf_dict *d) { add_int(d, "int", 16); },
       CTF_ERR_CONFLICT, nullptr},
      {"hidden int is no obstacle", [](ctf_dict *d) { add_int(d, "int", 32); },
       [](ctf_dict *d) { add_int(d, "int", 16, CTF_VIS_HIDDEN); }, 0, nullptr},
      {"union sizes",
       [](ctf_dict *d) { ctf_add_union_of_size(d, CTF_VIS_ROOT, "u", 4); },
       [](ctf_dict *d) { ctf_add_union_of_size(d, CTF_VIS_ROOT, "u", 8); }, CTF_ERR_CONFLICT,
       "conflict for type u against ID 1: union size differs, old 8, new 4"},
      {"kinds",
       [](ctf_dict *d) { ctf_add_typedef_type(d, CTF_VIS_ROOT, "t", add_int(d, "int", 32)); },
       [](ctf_dict *d) { add_int(d, "t", 32); }, CTF_ERR_CONFLICT,
       "ctf_add_type: conflict for type t: kinds differ, new: 10; old (ID 1): 1"},
      {"enumerator missing",
       [](ctf_dict *d) {
         ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "e");
         ctf_add_enum_value(d, e, "A", 1);
         ctf_add_enum_value(d, e, "B", 2);
       },
       [](ctf_dict *d) {
         // A agrees on both sides, so the conflict rests on B, which only the source defines.
         ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "e");
         ctf_add_enum_value(d, e, "A", 1);
       },
       CTF_ERR_CONFLICT, "conflict for enum e against ID 1: members differ, see above"},
      {"member moved",
       [](ctf_dict *d) {
         ctf_id_t i = add_int(d, "int", 32);
         ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, "m");
         ctf_add_member_offset(d, s, "a", i, 0);
         ctf_add_member_offset(d, s, "b", i, 32);
       },
       [](ctf_dict *d) {
         ctf_id_t i = add_int(d, "int", 32);
         // Two 32-bit members at bit offsets 0 and 32 give the source struct 8 bytes. The explicit
         // 8 here keeps the sizes equal, so that the conflict comes from b's offset. The warning
         // prints offsets in hexadecimal, old first: 20 is bit 32.
         ctf_id_t s = ctf_add_struct_of_size(d, CTF_VIS_ROOT, "m", 8);
         ctf_add_member_offset(d, s, "a", i, 0);
         ctf_add_member_offset(d, s, "b", i, 0);
       },
       CTF_ERR_CONFLICT, "conflict due to struct member b offset change: 0 versus 20"},
  };
  for (const auto &c : cases) {
    dict_ptr src = create(), dst = create();
    c.build_src(src.get());
    c.build_dst(dst.get());
    // Discards whatever building the types reported, so that the later drain holds the messages of
    // the copy alone.
    drain(dst.get());
    // The type with the highest ID is the one copied, so each build_src must add the type under
    // test last. In the "kinds" case int is 1 and the typedef t is 2.
    ctf_id_t last = src->ctf_typemax;
    ctf_id_t result = ctf_copy_type(dst.get(), src.get(), last);
    if (c.error) {
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(ctf_last_error(dst.get()), c.error) << c.what;
    } else {
      EXPECT_GT(result, 0) << c.what << " " << ctf_last_error(dst.get());
    }
    std::string warnings = drain(dst.get());
    if (c.warning) {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.what << ": " << warnings;
    }
  }
}

TEST(CtfCopy, FailedEnumLeavesNothingAndDeepChainsCopy) {
  dict_ptr src = create(), dst = create();
  ASSERT_EQ(ctf_set_dict_flag(dst.get(), 1, 1), 0);
  ctf_id_t held = ctf_add_enum_type(dst.get(), CTF_VIS_ROOT, "held");
  ctf_add_enum_value(dst.get(), held, "RED", 0);
  ctf_id_t e = ctf_add_enum_type(src.get(), CTF_VIS_ROOT, "paint");
  ctf_add_enum_value(src.get(), e, "BLUE", 0);
  // RED already belongs to held, while BLUE is new to dst. With RED second, the clash follows an
  // enumerator that is acceptable by itself, so a partly copied enum may have to be undone.
  ctf_add_enum_value(src.get(), e, "RED", 1);
  uint64_t before = dst->ctf_typemax;
  EXPECT_EQ(ctf_copy_type(dst.get(), src.get(), e), -1);
  EXPECT_EQ(ctf_last_error(dst.get()), CTF_ERR_DUPLICATE_NAME);
  // Both traces must be gone: the highest ID is 1 again, for held alone, and the name paint finds
  // no enum.
  EXPECT_EQ(dst->ctf_typemax, before);
  EXPECT_EQ(ctf_lookup_in_kind_table(dst.get(), CTF_K_ENUM, "paint"), 0);

  // A chain of pointers deeper than any call stack would bear.
  dict_ptr chain = create(), copy = create();
  ctf_id_t top = add_int(chain.get(), "int", 32);
  // The pointers get IDs 2 to 100001, each referring to the one before, so copying top brings the
  // whole chain down to int.
  for (int k = 0; k < 100000; ++k) top = ctf_add_pointer_type(chain.get(), CTF_VIS_ROOT, top);
  ctf_id_t copied = ctf_copy_type(copy.get(), chain.get(), top);
  ASSERT_GT(copied, 0) << ctf_last_error(copy.get());
  EXPECT_EQ(copy->ctf_typemax, 100001u);
}

TEST(CtfCopy, ReferenceCyclesAreRefused) {
  // A pointer to itself and a typedef/const loop, as a hostile file may
  // hold them: copying and deduplicating end with an error.
  CtfBuilder b;
  // IDs follow the order of these calls: 1 points to itself, 2 refers to 3, and 3 refers back to
  // 2.
  b.pointer(1);
  b.typedef_of("loop", 3);
  b.reference(12, 2);
  std::vector<uint8_t> bytes = b.build();
  ctf_section section = {".ctf", bytes.data(), bytes.size(), 1};
  int error = 0;
  ctf_dict_ptr src(ctf_bufopen(&section, nullptr, nullptr, &error));
  // Opening succeeds despite the loops; the errors expected below come from the calls that follow
  // the references.
  ASSERT_NE(src, nullptr) << error;
  for (ctf_id_t type : {1, 2}) {
    // A new destination for each type keeps the first failure's error from passing for the
    // second's.
    dict_ptr dst = create();
    EXPECT_EQ(ctf_copy_type(dst.get(), src.get(), type), -1) << type;
    EXPECT_EQ(ctf_last_error(dst.get()), CTF_ERR_CORRUPT) << type;
  }
  dict_ptr link = create();
  ctf_dict *inputs[] = {src.get()};
  EXPECT_EQ(ctf_dedup(link.get(), inputs, 1, false), -1);
  EXPECT_EQ(ctf_last_error(link.get()), CTF_ERR_CORRUPT);
}

}  // namespace
