// The sections of indirect functions and the space one takes in them: a
// table of reference counts and output kinds against the PLT, GOT and
// relocation space that must come out.  Sizes: one 16-byte PLT entry, one
// 8-byte GOT word, one 24-byte RELA record per unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/elf/elf_link.h"
#include "vexa/section.h"

namespace {

std::vector<uint8_t> one_text_object() {
  elf_test::elf_builder b(true, false);
  elf_test::section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(4, 0);
  b.add(text);
  return b.build();
}

class ElfIfunc : public elf_test::link_session {
 protected:
  // A link of that kind with the IFUNC sections on one input and the
  // indirect function "f" defined by it.
  void start(vexa_link_output_type kind) {
    open_link("elf64-littleriscv", kind);
    owner = add_input(one_text_object());
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(_vexa_elf_make_ifunc_sections(owner, &info));
    h = elf_entry(vexa_link_hash_lookup(info.hash, "f", true, false, false));
    ASSERT_NE(h, nullptr);
    h->base.kind = vexa_linksym_defined;
    h->base.u.def.section = vexa_find_section(owner, ".text");
    h->base.u.def.value = 0;
    h->type = STT_GNU_IFUNC;
    h->def_by_regular = 1;
    h->ref_by_regular = 1;
  }
  uint64_t size_of(const char *name) {
    asection *s = vexa_find_section(owner, name);
    return s != nullptr ? s->size : ~uint64_t(0);
  }
  vexa *owner = nullptr;
  elf_link_hash_entry *h = nullptr;
};

TEST_F(ElfIfunc, SectionsFollowTheOutputKind) {
  start(vexa_link_output_pde);
  elf_link_symbol_table *htab = elf_link_table_of(&info);
  EXPECT_NE(htab->ifunc_plt, nullptr);
  EXPECT_NE(htab->ifunc_rel_plt, nullptr);
  EXPECT_NE(htab->ifunc_got_plt, nullptr);
  EXPECT_STREQ(htab->ifunc_got_plt->name, ".igot.plt");
  EXPECT_EQ(htab->ifunc_rel, nullptr);
  // A second call makes nothing more.
  unsigned count = owner->section_count;
  ASSERT_TRUE(_vexa_elf_make_ifunc_sections(owner, &info));
  EXPECT_EQ(owner->section_count, count);

  start(vexa_link_output_shared);
  htab = elf_link_table_of(&info);
  ASSERT_NE(htab->ifunc_rel, nullptr);
  EXPECT_STREQ(htab->ifunc_rel->name, ".rela.ifunc");
  EXPECT_EQ(htab->ifunc_plt, nullptr);
}

struct allocation_case {
  const char *what;
  vexa_link_output_type kind;
  int64_t plt_refs, got_refs;
  uint64_t pointer_words;  // absolute dynamic-relocation count in .data
  bool address_taken;
  uint64_t iplt, igot_plt, rela_iplt, rela_ifunc;
  bool has_plt;
};

TEST_F(ElfIfunc, AllocationByReferences) {
  const allocation_case cases[] = {
      // Called only, in a static program: an .iplt entry, its .igot.plt
      // slot and one IRELATIVE record, and no GOT word.
      {"called", vexa_link_output_pde, 1, 0, 0, false, 16, 8, 24, 0, true},
      // Never referenced: back to the initial offsets, nothing reserved.
      {"unreferenced", vexa_link_output_pde, 0, 0, 0, false, 0, 0, 0, 0, false},
      // Two absolute pointers in a shared library: two .rela.ifunc records.
      {"pointers in a library", vexa_link_output_shared, 0, 0, 2, false, ~0ull, ~0ull, ~0ull, 48, false},
  };
  for (const allocation_case &c : cases) {
    SCOPED_TRACE(c.what);
    start(c.kind);
    h->plt.refcount = c.plt_refs;
    h->got.refcount = c.got_refs;
    h->address_identity_needed = c.address_taken;
    elf_dyn_relocs record{nullptr, vexa_find_section(owner, ".text"), c.pointer_words, 0};
    if (c.pointer_words != 0) h->dynamic_relocs = &record;
    ASSERT_TRUE(_vexa_elf_allocate_ifunc_dyn_relocs(&info, h, &h->dynamic_relocs, 16, 32, 8, true));
    EXPECT_EQ(size_of(".iplt"), c.iplt);
    EXPECT_EQ(size_of(".igot.plt"), c.igot_plt);
    EXPECT_EQ(size_of(".rela.iplt"), c.rela_iplt);
    EXPECT_EQ(size_of(".rela.ifunc"), c.kind == vexa_link_output_shared ? c.rela_ifunc : ~0ull);
    EXPECT_EQ(h->plt.offset != ~uint64_t(0), c.has_plt);
    EXPECT_EQ(h->got.offset, ~uint64_t(0));
    if (c.plt_refs == 0 && c.pointer_words == 0) {
      EXPECT_EQ(h->dynamic_relocs, nullptr);
    }
  }
}

// An indirect function that a position-dependent program does not define
// itself, whose address must be the same everywhere, has no PLT entry that
// could stand for it.
TEST_F(ElfIfunc, PointerEqualityWithoutDefinitionIsRefused) {
  start(vexa_link_output_pde);
  h->def_by_regular = 0;
  h->dynamic_index = 1;
  h->plt.refcount = 1;
  h->address_identity_needed = 1;
  recorder.events.clear();
  EXPECT_FALSE(_vexa_elf_allocate_ifunc_dyn_relocs(&info, h, &h->dynamic_relocs, 16, 32, 8, true));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_EQ(recorder.events,
            std::vector<std::string>{
                "message %F%P: dynamic STT_GNU_IFUNC symbol `%s' with pointer equality in `%pB' can not be used when "
                "making an executable; recompile with -fPIE and relink with -pie\n"});
}

}  // namespace
