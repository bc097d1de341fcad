// Section collection with vtable records: the slots of a vtable that no
// VTENTRY names, in it or in a vtable it inherits from, lose their
// relocations, so the functions only they name go.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/section.h"

namespace {

using elf_test::bytes;

constexpr uint64_t R_RISCV_64_ = 2;

// Three vtables of 8-byte slots; each slot names one function section:
//   vt_base    (no parent):          b0 b1 b2
//   vt_derived (inherits vt_base):   b0 d1 d2 d3
//   vt_more    (inherits vt_derived): b0 m1 m2 m3
// .text is the root; it refers to all three vtables and calls slot 1
// through vt_base (VTENTRY vt_base+8) and slot 3 through vt_derived
// (VTENTRY vt_derived+24).
//
// Expected, from the propagation rules: vt_base uses {1}. vt_derived has
// its own {3} and merges its parent's slots in: {1, 3}. vt_more names no
// slot of its own and so takes vt_derived's flags over: {1, 3}. Every other
// slot's relocation becomes empty. So vt_base keeps b1, vt_derived d1 and
// d3, vt_more m1 and m3; b0 (slot 0 everywhere), b2, d2 and m2 are named
// only by unused slots and are excluded.
const char *const function_sections[] = {".text.b0", ".text.b1", ".text.b2", ".text.d1", ".text.d2",
                                         ".text.d3", ".text.m1", ".text.m2", ".text.m3"};
struct vtable_plan {
  const char *symbol;
  const char *section;
  std::vector<const char *> slots;  // function section of each slot
};
const vtable_plan vtables[] = {
    {"vt_base", ".data.vt_base", {".text.b0", ".text.b1", ".text.b2"}},
    {"vt_derived", ".data.vt_derived", {".text.b0", ".text.d1", ".text.d2", ".text.d3"}},
    {"vt_more", ".data.vt_more", {".text.b0", ".text.m1", ".text.m2", ".text.m3"}},
};

class ElfGcVtables : public elf_test::link_session {
 protected:
  // The object above: section symbols first (one a function section),
  // then the three vtable globals.
  static bytes object() {
    elf_test::elf_builder b(true, false);
    bytes word(8, 0);
    std::map<std::string, unsigned> index;
    index[".text"] = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(24, 0)});
    for (const char *name : function_sections)
      index[name] = b.add({name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, word});
    for (const vtable_plan &v : vtables)
      index[v.section] =
          b.add({v.section, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, bytes(8 * v.slots.size(), 0)});
    std::vector<elf_test::symbol_plan> symbols;
    std::map<std::string, uint64_t> symbol;
    for (const char *name : function_sections) {
      symbols.push_back({0, 0, 0, STB_LOCAL, STT_SECTION, uint16_t(index[name])});
      symbol[name] = symbols.size();
    }
    unsigned locals = unsigned(symbols.size()) + 1;
    uint32_t name_offset = 1;
    std::vector<std::string> names;
    for (const vtable_plan &v : vtables) {
      symbols.push_back({name_offset, 0, 8 * v.slots.size(), STB_GLOBAL, STT_OBJECT, uint16_t(index[v.section])});
      symbol[v.symbol] = symbols.size();
      names.push_back(v.symbol);
      name_offset += uint32_t(names.back().size()) + 1;
    }
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, locals, 8, b.sym_size(), b.symbols(symbols)});
    b.at(symtab).link = symtab + 1;
    b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings(names)});
    std::vector<elf_test::reloc_plan> text;
    for (const vtable_plan &v : vtables) text.push_back({8 * text.size(), symbol[v.symbol], R_RISCV_64_, 0});
    b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, index[".text"], 8, b.rela_size(), b.relocs(text, true)});
    for (const vtable_plan &v : vtables) {
      std::vector<elf_test::reloc_plan> slots;
      for (const char *target : v.slots) slots.push_back({8 * slots.size(), symbol[target], R_RISCV_64_, 0});
      b.add({std::string(".rela") + v.section, SHT_RELA, SHF_INFO_LINK, 0, symtab, index[v.section], 8,
             b.rela_size(), b.relocs(slots, true)});
    }
    return b.build();
  }

  vexa *open_object() {
    open_link("elf64-littleriscv", vexa_link_output_pde);
    vexa *in = add_input(object());
    if (in == nullptr || !in->target->link_add_symbols(in, &info)) return nullptr;
    vexa_find_section(in, ".text")->flags |= VEXA_SEC_KEEP;
    return in;
  }
  elf_link_hash_entry *entry(const char *name) {
    return elf_entry(vexa_link_hash_lookup(info.hash, name, false, false, false));
  }
  static std::vector<std::string> excluded(vexa *in) {
    std::vector<std::string> names;
    for (asection *s = in->sections; s != nullptr; s = s->next)
      if ((s->flags & VEXA_SEC_EXCLUDE) != 0) names.push_back(s->name);
    return names;
  }
};

TEST_F(ElfGcVtables, OnlyTheSlotsCallsUseKeepTheirFunctions) {
  vexa *in = open_object();
  ASSERT_NE(in, nullptr);
  asection *text = vexa_find_section(in, ".text");
  // What a back end's relocation scan records: parents first or not, the
  // order does not matter.
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_more"), entry("vt_derived"), 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_derived"), entry("vt_base"), 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_base"), nullptr, 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtentry(in, text, entry("vt_base"), 8));
  ASSERT_TRUE(vexa_elf_gc_record_vtentry(in, text, entry("vt_derived"), 24));

  ASSERT_TRUE(vexa_elf_collect_unused_sections(output, &info)) << messages.joined();
  EXPECT_EQ(excluded(in), (std::vector<std::string>{".text.b0", ".text.b2", ".text.d2", ".text.m2"}));

  // The unused slots' relocations are empty in the records the final link
  // takes; the used ones are as they were.
  for (const vtable_plan &v : vtables) {
    SCOPED_TRACE(v.symbol);
    asection *s = vexa_find_section(in, v.section);
    const Elf_Internal_Rela *relocs = elf_section_extra_of(s)->cached_relocs;
    ASSERT_NE(relocs, nullptr);
    for (unsigned k = 0; k < v.slots.size(); ++k) {
      bool used = k == 1 || (k == 3 && v.symbol != std::string("vt_base"));
      EXPECT_EQ(relocs[k].r_info == 0, !used) << "slot " << k;
      EXPECT_EQ(relocs[k].r_offset, used ? 8u * k : 0u) << "slot " << k;
    }
  }
}

// The same link without the records keeps every function a slot names.
TEST_F(ElfGcVtables, WithoutRecordsEverySlotKeepsItsFunction) {
  vexa *in = open_object();
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_elf_collect_unused_sections(output, &info));
  EXPECT_EQ(excluded(in), std::vector<std::string>{});
}

// vt_base and vt_derived inherit from each other: the walk ends, and the
// slot named through either is kept in both.
TEST_F(ElfGcVtables, AnInheritanceCycleEnds) {
  vexa *in = open_object();
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_derived"), entry("vt_base"), 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_base"), entry("vt_derived"), 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtentry(in, vexa_find_section(in, ".text"), entry("vt_derived"), 16));
  ASSERT_TRUE(vexa_elf_collect_unused_sections(output, &info));
  // vt_more has no record and keeps all; slot 2 is used in both others.
  EXPECT_EQ(excluded(in), (std::vector<std::string>{".text.b1", ".text.d1", ".text.d3"}));
}

// A call names vt_base's slot 5, past its symbol (6 slots recorded), while
// vt_derived records only its 4: the merge covers all 6 of the parent's
// slots, and vt_derived keeps slot 0 (b0) and drops d1, d2 and d3; vt_base
// drops all three of its own. vt_more has no record and keeps all.
TEST_F(ElfGcVtables, AParentLongerThanItsChildIsMergedWhole) {
  vexa *in = open_object();
  ASSERT_NE(in, nullptr);
  asection *text = vexa_find_section(in, ".text");
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_derived"), entry("vt_base"), 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtinherit(in, vexa_find_section(in, ".data.vt_base"), nullptr, 0));
  ASSERT_TRUE(vexa_elf_gc_record_vtentry(in, text, entry("vt_base"), 40));
  ASSERT_TRUE(vexa_elf_gc_record_vtentry(in, text, entry("vt_derived"), 0));
  EXPECT_EQ(static_cast<elf_vtable_info *>(entry("vt_base")->u2.vtable_record)->size, 48u);
  ASSERT_TRUE(vexa_elf_collect_unused_sections(output, &info));
  EXPECT_EQ(excluded(in), (std::vector<std::string>{".text.b1", ".text.b2", ".text.d1", ".text.d2", ".text.d3"}));
  const elf_vtable_info *derived = static_cast<elf_vtable_info *>(entry("vt_derived")->u2.vtable_record);
  ASSERT_EQ(derived->size, 48u);
  for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(derived->used[k], k == 0 || k == 5) << "slot " << k;
}

TEST_F(ElfGcVtables, BadRecordsAreRefused) {
  vexa *in = open_object();
  ASSERT_NE(in, nullptr);
  asection *text = vexa_find_section(in, ".text");
  asection *vt = vexa_find_section(in, ".data.vt_base");
  std::string file = in->filename;
  struct {
    bool ok;
    vexa_error_type error;
    std::string message;
  } results[3];
  // No global of the input is defined at .data.vt_base+8.
  messages.list().clear();
  results[0] = {vexa_elf_gc_record_vtinherit(in, vt, nullptr, 8), vexa_current_error(), messages.joined()};
  messages.list().clear();
  results[1] = {vexa_elf_gc_record_vtentry(in, text, nullptr, 0), vexa_current_error(), messages.joined()};
  // A slot beyond any table this file could hold.
  messages.list().clear();
  results[2] = {vexa_elf_gc_record_vtentry(in, text, entry("vt_base"), uint64_t(1) << 62), vexa_current_error(),
                messages.joined()};
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, vexa_err_unsupported_operation);
  EXPECT_EQ(results[0].message, file + ": .data.vt_base+0x8: no symbol found for INHERIT\n");
  for (int i : {1, 2}) {
    EXPECT_FALSE(results[i].ok);
    EXPECT_EQ(results[i].error, vexa_err_value_invalid);
    EXPECT_EQ(results[i].message, file + ": section '.text': corrupt VTENTRY entry\n");
  }
}

}  // namespace
