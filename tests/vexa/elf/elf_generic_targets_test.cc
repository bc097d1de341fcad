// The generic ELF vectors link through the generic link table: they refuse
// inputs with relocations (which they cannot read), add the symbols of the
// others, define section bounds generically, and only warn about section
// garbage collection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/section.h"

namespace {

class GenericElfLink : public elf_test::link_session {
 protected:
  // An object of another machine (e_machine 183) defining the global "g"
  // in .data; with `relocated`, .text and .data each carry one relocation
  // and .rodata none.
  static elf_test::bytes object(bool is64, bool big, bool relocated) {
    elf_test::elf_builder b(is64, big);
    b.machine = 183;
    elf_test::bytes word(8, 0);
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, word});
    b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, word});
    b.add({".rodata", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, word});
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, b.sym_size(),
                             b.symbols({{1, 0, 8, STB_GLOBAL, STT_OBJECT, 2}})});
    b.at(symtab).link = symtab + 1;
    b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"g"})});
    if (relocated)
      for (unsigned target : {1u, 2u})
        b.add({target == 1 ? ".rela.text" : ".rela.data", SHT_RELA, SHF_INFO_LINK, 0, symtab, target, 8,
               b.rela_size(), b.relocs({{0, 1, 2, 0}}, true)});
    return b.build();
  }
};

TEST_F(GenericElfLink, EveryVectorMakesAGenericTableDefinesBoundsAndOnlyWarnsAboutCollection) {
  for (const char *name : {"elf64-little", "elf64-big", "elf32-little", "elf32-big"}) {
    SCOPED_TRACE(name);
    open_link(name, vexa_link_output_pde);
    EXPECT_EQ(info.hash->type, vexa_link_generic_table);
    EXPECT_TRUE(output->target->merge_sections(output, &info));
    asection *data = vexa_add_section_with_flags(output, "data", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
    ASSERT_NE(data, nullptr);
    // A referenced __start_ name becomes defined at the section's start.
    vexa_link_hash_entry *wanted = vexa_link_hash_lookup(info.hash, "__start_data", true, false, false);
    ASSERT_NE(wanted, nullptr);
    wanted->kind = vexa_linksym_undefined;
    vexa_link_hash_entry *bound = output->target->define_start_stop(&info, "__start_data", data);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->u.def.section, data);
    EXPECT_EQ(bound->u.def.value, 0u);
    // No ELF table, so nothing is collected: the input keeps its sections.
    bool is64 = strstr(name, "64") != nullptr, big = strstr(name, "big") != nullptr;
    vexa *in = add_input(object(is64, big, false));
    ASSERT_NE(in, nullptr);
    messages.list().clear();
    EXPECT_TRUE(output->target->gc_sections(output, &info));
    EXPECT_EQ(messages.joined(), "warning: gc-sections option ignored\n");
    for (asection *s = in->sections; s != nullptr; s = s->next) EXPECT_EQ(s->flags & VEXA_SEC_EXCLUDE, 0u) << s->name;
  }
}

// Each relocated section is named once, in the form of its class, with the
// input's own machine; the input adds nothing.
TEST_F(GenericElfLink, InputsWithRelocationsAreRefusedOnceARelocatedSection) {
  struct {
    const char *vector;
    bool is64, big;
    const char *form;
  } cases[] = {
      {"elf64-little", true, false, "Relocations in generic ELF (EM: 183)"},
      {"elf64-big", true, true, "Relocations in generic ELF (EM: 183)"},
      {"elf32-little", false, false, "relocations in generic ELF (EM: 183)"},
      {"elf32-big", false, true, "relocations in generic ELF (EM: 183)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vector);
    open_link(c.vector, vexa_link_output_pde);
    vexa *in = add_input(object(c.is64, c.big, true));
    ASSERT_NE(in, nullptr);
    messages.list().clear();
    vexa_clear_error();
    EXPECT_FALSE(in->target->link_add_symbols(in, &info));
    EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
    std::string line = std::string(in->filename) + ": " + c.form + "\n";
    EXPECT_EQ(messages.joined(), line + line);
    EXPECT_EQ(vexa_link_hash_lookup(info.hash, "g", false, false, false), nullptr);
  }
}

TEST_F(GenericElfLink, InputsWithoutRelocationsAddTheirSymbols) {
  for (bool is64 : {true, false}) {
    open_link(is64 ? "elf64-little" : "elf32-little", vexa_link_output_pde);
    vexa *in = add_input(object(is64, false, false));
    ASSERT_NE(in, nullptr);
    messages.list().clear();
    ASSERT_TRUE(in->target->link_add_symbols(in, &info)) << vexa_error_text(vexa_current_error());
    EXPECT_TRUE(messages.list().empty()) << messages.joined();
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, "g", false, false, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, vexa_linksym_defined);
    EXPECT_STREQ(h->u.def.section->name, ".data");
  }
  // A file that is no object is refused as before.
  scratch.push_back(elf_test::scratch_file({'n', 'o', 't', ' ', 'e', 'l', 'f'}));
  vexa *text = vexa_open_for_read(scratch.back().c_str(), "elf32-little");
  ASSERT_NE(text, nullptr);
  inputs.push_back(text);
  EXPECT_FALSE(text->target->link_add_symbols(text, &info));
}

// Both translations of both records give every relocation the class's
// dummy howto: type 0, no field, no special function.
TEST(GenericElfRecords, EveryRelocationTranslatesToTheUnknownHowto) {
  using translate = bool (*)(vexa *, arelent *, Elf_Internal_Rela *);
  struct {
    const elf_backend_data *record;
    translate rela, rel;
    unsigned elf_class;
  } rows[] = {
      {&elf64_generic_backend, elf64_generic_info_to_howto, elf64_generic_info_to_howto_rel, ELFCLASS64},
      {&elf32_generic_backend, elf32_generic_info_to_howto, elf32_generic_info_to_howto_rel, ELFCLASS32},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(row.record->rela_to_howto, row.rela);
    EXPECT_EQ(row.record->rel_to_howto, row.rel);
    const reloc_howto_type *dummy = vexa_elf_generic_howto(row.elf_class);
    EXPECT_STREQ(dummy->name, "UNKNOWN");
    EXPECT_EQ(dummy->type | dummy->size | dummy->bitsize | dummy->rightshift | dummy->bitpos, 0u);
    EXPECT_EQ(dummy->src_mask | dummy->dst_mask, 0u);
    EXPECT_EQ(dummy->special_function, nullptr);
    for (translate t : {row.rela, row.rel}) {
      arelent entry{};
      Elf_Internal_Rela raw{16, (uint64_t(3) << 32) | 19, 8};
      EXPECT_TRUE(t(nullptr, &entry, &raw));
      EXPECT_EQ(entry.howto, dummy);
    }
  }
  EXPECT_NE(vexa_elf_generic_howto(ELFCLASS64), vexa_elf_generic_howto(ELFCLASS32));
}

}  // namespace
