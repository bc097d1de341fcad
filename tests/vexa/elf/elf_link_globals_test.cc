// Global symbol output of the ELF final link: which link-table entries the
// two walks write to .symtab, in which pass, and with what value, section
// index, type and binding; the errors the walk reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_output_fixture.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/elf/elf_strtab.h"

namespace {

using elf_link_output_test::LinkOutput;

struct written {
  std::string name;
  Elf_Internal_Sym sym;
};

class GlobalSymbols : public LinkOutput {
 protected:
  void start(const char *target, vexa_link_output_type kind) {
    open(target, kind);
    names_final = false;
    flinfo.info = &info;
    flinfo.output = output;
    flinfo.symbol_strings = vexa_elf_strtab_init();
    ASSERT_NE(flinfo.symbol_strings, nullptr);
    // Symbols go to .symtab, which has an index once the layout is done.
    elf_data_of(output)->symtab_section = 9;
    // The null symbol the driver writes first.
    Elf_Internal_Sym null{};
    ASSERT_EQ(elf_link_output_symbol(&flinfo, nullptr, &null, vexa_und_section_ptr, nullptr), 1);
    text = section(".text", 1, 0x10000);
    data = section(".data", 2, 0x11000, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA);
    tbss = section(".tbss", 3, 0x12000, VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL);
    text_in = input_section(".text.in", text, 0x20);
  }
  void TearDown() override {
    free(flinfo.symbol_records);
    free(flinfo.pending_names);
    if (flinfo.symbol_strings != nullptr) vexa_elf_strtab_free(flinfo.symbol_strings);
    if (keep.table != nullptr) vexa_hash_table_release(&keep);
    LinkOutput::TearDown();
  }

  asection *input_section(const char *name, asection *placed_in, vexa_vma offset) {
    asection *s = vexa_add_section_with_flags(output, name, VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
    s->output_section = placed_in;
    s->output_offset = offset;
    return s;
  }

  elf_link_hash_entry *defined(const char *name, asection *section, vexa_vma value, unsigned type = STT_FUNC,
                               bool weak = false) {
    elf_link_hash_entry *h = entry(name);
    h->base.kind = weak ? vexa_linksym_defined_weak : vexa_linksym_defined;
    h->base.u.def.section = section;
    h->base.u.def.value = value;
    h->type = type;
    h->def_by_regular = 1;
    h->ref_by_regular = 1;
    return h;
  }
  elf_link_hash_entry *undefined(const char *name, bool weak = false) {
    elf_link_hash_entry *h = entry(name);
    h->base.kind = weak ? vexa_linksym_undefined_weak : vexa_linksym_undefined;
    h->ref_by_regular = 1;
    h->strong_ref_by_regular = !weak;
    return h;
  }

  // A hidden symbol of the executable, so forced local, that a shared
  // library references non-weakly.
  elf_link_hash_entry *hidden_callback_needed_by_library() {
    elf_link_hash_entry *h = defined("callback", text_in, 0);
    h->other = STV_HIDDEN;
    h->made_local = 1;
    h->ref_by_dynamic = 1;
    h->strong_ref_by_dynamic = 1;
    return h;
  }

  // Both walks, as the driver runs them; false when one failed.
  bool walk() {
    elf_output_walk_info pass{false, true, false, &flinfo};
    vexa_link_for_each_symbol(info.hash, elf_link_output_extsym, &pass);
    if (pass.failed) return false;
    locals_end = output->symcount;
    pass.local_pass = false;
    vexa_link_for_each_symbol(info.hash, elf_link_output_extsym, &pass);
    return !pass.failed;
  }

  // The written symbols after the null symbol, in .symtab order.
  std::vector<written> symbols() {
    if (!names_final) vexa_elf_strtab_finalize(flinfo.symbol_strings);
    names_final = true;
    // Nothing is flushed: record i holds symbol i, in its file form, and
    // each named one has a note of its pool index.
    const elf_class_ops *ops = elf_class_ops_of(output);
    std::vector<written> out;
    uint64_t note = 0;
    for (unsigned i = 1; i < output->symcount; ++i) {
      Elf_Internal_Sym sym{};
      EXPECT_TRUE(ops->swap_symbol_in(output, flinfo.symbol_records + i * ops->sizeof_sym, nullptr, &sym));
      const char *name = "";
      if (note < flinfo.pending_name_count && flinfo.pending_names[note].index == i) {
        uint64_t offset = 0;
        name = vexa_elf_strtab_string(flinfo.symbol_strings, flinfo.pending_names[note++].name, &offset);
      }
      out.push_back({name != nullptr ? name : "?", sym});
    }
    return out;
  }
  std::map<std::string, Elf_Internal_Sym> by_name() {
    std::map<std::string, Elf_Internal_Sym> out;
    for (const written &w : symbols()) out[w.name] = w.sym;
    return out;
  }

  elf_final_link_info flinfo{};
  vexa_hash_table keep{};
  asection *text = nullptr, *data = nullptr, *tbss = nullptr, *text_in = nullptr;
  unsigned locals_end = 0;
  bool names_final = false;
};

// A static executable: values are addresses, forced-local symbols come
// first behind a nameless STT_FILE, and what ELF leaves out is left out.
TEST_F(GlobalSymbols, StaticExecutableSymbolTable) {
  start("elf64-little", vexa_link_output_pde);
  flinfo.file_symbol_count = 1;  // an input wrote its STT_FILE symbol
  elf_link_hash_entry *main_symbol = defined("main", text_in, 4);
  main_symbol->symbol_size = 8;
  defined("data_weak", input_section(".data.in", data, 0x10), 0, STT_OBJECT, true)->symbol_size = 4;
  elf_link_hash_entry *hidden = defined("hidden_helper", text_in, 0x40);
  hidden->other = STV_HIDDEN;
  hidden->made_local = 1;
  elf_link_hash_entry *hidden_data = defined("hidden_data", input_section(".data.h", data, 0x30), 0, STT_OBJECT);
  hidden_data->other = STV_INTERNAL;
  hidden_data->made_local = 1;
  defined("absolute", vexa_abs_section_ptr, 0x1234, STT_NOTYPE);
  defined("tls_var", input_section(".tbss.in", tbss, 0x10), 8, STT_TLS);
  elf_link_table_of(&info)->tls_section.section = tbss;
  defined("common_made", data, 0x20, STT_COMMON);
  defined("unique_object", data, 0x28, STT_OBJECT)->unique_binding = 1;
  undefined("undefined_weak", true);
  elf_link_hash_entry *shared_only = entry("shared_only");
  shared_only->base.kind = vexa_linksym_defined;
  shared_only->base.u.def.section = text_in;
  shared_only->def_by_dynamic = 1;
  defined("in_discarded_section", text_in, 0)->output_index = -3;
  entry("never_assigned")->made_local = 1;  // a hidden script name left new

  ASSERT_TRUE(walk());
  std::vector<written> all = symbols();
  // The forced-local pass: one separator, then the hidden symbols as locals
  // (in walk order), visibility cleared.
  ASSERT_EQ(locals_end, 4u);
  EXPECT_EQ(all[0].name, "");
  EXPECT_EQ(all[0].sym.st_info, elf_st_info(STB_LOCAL, STT_FILE));
  EXPECT_EQ(all[0].sym.st_shndx, SHN_ABS);
  std::map<std::string, Elf_Internal_Sym> forced{{all[1].name, all[1].sym}, {all[2].name, all[2].sym}};
  ASSERT_EQ(forced.count("hidden_helper") + forced.count("hidden_data"), 2u);
  EXPECT_EQ(forced["hidden_helper"].st_info, elf_st_info(STB_LOCAL, STT_FUNC));
  EXPECT_EQ(forced["hidden_helper"].st_other, 0);
  EXPECT_EQ(forced["hidden_helper"].st_value, 0x10000u + 0x20 + 0x40);
  EXPECT_EQ(forced["hidden_data"].st_info, elf_st_info(STB_LOCAL, STT_OBJECT));
  EXPECT_EQ(forced["hidden_data"].st_other, 0);
  EXPECT_EQ(forced["hidden_data"].st_value, 0x11030u);
  EXPECT_EQ(forced["hidden_data"].st_shndx, 2u);

  std::map<std::string, Elf_Internal_Sym> got = by_name();
  EXPECT_EQ(got.size(), 9u);
  struct want {
    const char *name;
    uint64_t value;
    uint32_t shndx;
    unsigned bind, type;
    uint64_t size;
  } table[] = {
      {"main", 0x10024, 1, STB_GLOBAL, STT_FUNC, 8},
      {"data_weak", 0x11010, 2, STB_WEAK, STT_OBJECT, 4},
      {"absolute", 0x1234, SHN_ABS, STB_GLOBAL, STT_NOTYPE, 0},
      // Relative to the TLS segment that starts at .tbss.
      {"tls_var", 0x18, 3, STB_GLOBAL, STT_TLS, 0},
      // A common symbol the link allocated is an object in an executable.
      {"common_made", 0x11020, 2, STB_GLOBAL, STT_OBJECT, 0},
      {"unique_object", 0x11028, 2, STB_GNU_UNIQUE, STT_OBJECT, 0},
  };
  for (const want &w : table) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(got.count(w.name), 1u);
    const Elf_Internal_Sym &s = got[w.name];
    EXPECT_EQ(s.st_value, w.value);
    EXPECT_EQ(s.st_shndx, w.shndx);
    EXPECT_EQ(s.st_info, elf_st_info(w.bind, w.type));
    EXPECT_EQ(s.st_size, w.size);
  }
  // Undefined weak without relocations, shared-only and discarded symbols
  // are not written; written globals got their .symtab index.
  for (const char *absent : {"undefined_weak", "shared_only", "in_discarded_section", "never_assigned"}) EXPECT_EQ(got.count(absent), 0u) << absent;
  EXPECT_GE(main_symbol->output_index, 4);
  EXPECT_EQ(symbols()[main_symbol->output_index - 1].name, "main");
  EXPECT_EQ(entry("undefined_weak")->output_index, -1);
}

// The globals follow the order of the link table's walk.
TEST_F(GlobalSymbols, GlobalsInTableWalkOrder) {
  start("elf64-little", vexa_link_output_pde);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("symbol_" + std::to_string(i));
  for (const std::string &n : names) defined(n.c_str(), text_in, 0);
  std::vector<std::string> walk_order;
  vexa_link_for_each_symbol(
      info.hash,
      [](vexa_link_hash_entry *h, void *out) {
        static_cast<std::vector<std::string> *>(out)->push_back(h->root.string);
        return true;
      },
      &walk_order);
  ASSERT_TRUE(walk());
  std::vector<std::string> written_order;
  for (const written &w : symbols()) written_order.push_back(w.name);
  EXPECT_EQ(written_order, walk_order);
  // No input wrote an STT_FILE symbol, and there are no forced locals.
  EXPECT_EQ(locals_end, 1u);
}

// A relocatable link: values are section offsets, undefined symbols stay,
// an undefined weak one is kept when an output relocation needs it, and
// common symbols keep SHN_COMMON with their alignment as value.
TEST_F(GlobalSymbols, RelocatableLinkKeepsUndefinedAndCommonSymbols) {
  struct {
    int stt_common;
    unsigned type_in, type_out;
  } choices[] = {{0, STT_OBJECT, STT_OBJECT}, {1, STT_OBJECT, STT_COMMON}, {2, STT_COMMON, STT_OBJECT}, {0, STT_COMMON, STT_COMMON}};
  for (const auto &choice : choices) {
    SCOPED_TRACE("elf_stt_common " + std::to_string(choice.stt_common) + " type " + std::to_string(choice.type_in));
    start("elf32-little", vexa_link_output_relocatable);
    info.elf_stt_common = choice.stt_common;
    defined("function", text_in, 4);
    undefined("needed");
    undefined("ifunc_needed")->type = STT_GNU_IFUNC;
    undefined("weak_unused", true);
    elf_link_hash_entry *weak_used = undefined("weak_used", true);
    weak_used->has_reloc = 1;
    weak_used->output_index = -2;
    elf_link_hash_entry *common = entry("buffer");
    common->base.kind = vexa_linksym_common;
    vexa_link_common_record record{3, vexa_com_section_ptr};
    common->base.u.c.p = &record;
    common->base.u.c.size = 64;
    common->symbol_size = 64;
    common->type = choice.type_in;
    common->ref_by_regular = 1;

    ASSERT_TRUE(walk());
    std::map<std::string, Elf_Internal_Sym> got = by_name();
    EXPECT_EQ(got.size(), 5u);
    // An undefined reference is to a function, not to its resolver.
    EXPECT_EQ(got["ifunc_needed"].st_info, elf_st_info(STB_GLOBAL, STT_FUNC));
    EXPECT_EQ(got["function"].st_value, 0x24u);
    EXPECT_EQ(got["function"].st_shndx, 1u);
    EXPECT_EQ(got["needed"].st_shndx, SHN_UNDEF);
    EXPECT_EQ(got["needed"].st_info, elf_st_info(STB_GLOBAL, STT_NOTYPE));
    EXPECT_EQ(got["weak_used"].st_info, elf_st_info(STB_WEAK, STT_NOTYPE));
    EXPECT_GT(weak_used->output_index, 0);
    EXPECT_EQ(got["buffer"].st_shndx, SHN_COMMON);
    EXPECT_EQ(got["buffer"].st_value, 8u);
    EXPECT_EQ(got["buffer"].st_size, 64u);
    EXPECT_EQ(got["buffer"].st_info, elf_st_info(STB_GLOBAL, choice.type_out));
    TearDown();
    flinfo = {};
    keep = {};
  }
}

TEST_F(GlobalSymbols, StripRules) {
  // Keep list: only listed names, but a symbol a relocation needs stays.
  start("elf64-little", vexa_link_output_relocatable);
  ASSERT_TRUE(vexa_hash_table_init(&keep, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
  vexa_hash_lookup(&keep, "kept", true, true);
  info.keep_set = &keep;
  info.strip_mode = vexa_strip_some;
  defined("kept", text_in, 0);
  defined("dropped", text_in, 0);
  defined("relocated", text_in, 0)->output_index = -2;
  ASSERT_TRUE(walk());
  std::map<std::string, Elf_Internal_Sym> got = by_name();
  EXPECT_EQ(got.count("kept"), 1u);
  EXPECT_EQ(got.count("dropped"), 0u);
  EXPECT_EQ(got.count("relocated"), 1u);
  TearDown();
  flinfo = {};
  keep = {};

  // Strip all, and symbols of discarded sections.
  start("elf64-little", vexa_link_output_pde);
  info.strip_mode = vexa_strip_all;
  defined("any", text_in, 0);
  ASSERT_TRUE(walk());
  EXPECT_TRUE(symbols().empty());
  TearDown();
  flinfo = {};

  start("elf64-little", vexa_link_output_pde);
  info.strip_discarded = 1;
  asection *gone = input_section(".text.gone", vexa_abs_section_ptr, 0);
  defined("in_gone", gone, 0);
  defined("kept", text_in, 0);
  ASSERT_TRUE(walk());
  std::vector<written> all = symbols();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "kept");
}

// An undefined symbol with non-default visibility in a final link.
TEST_F(GlobalSymbols, UndefinedNonDefaultVisibilityIsAnError) {
  struct {
    unsigned visibility;
    const char *text;
  } cases[] = {{STV_HIDDEN, ": hidden symbol `x' isn't defined"},
               {STV_PROTECTED, ": protected symbol `x' isn't defined"},
               {STV_INTERNAL, ": internal symbol `x' isn't defined"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    start("elf64-little", vexa_link_output_pde);
    undefined("x")->other = (unsigned char)c.visibility;
    MessageCapture messages;
    vexa_clear_error();
    EXPECT_FALSE(walk());
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    ASSERT_EQ(messages.list().size(), 1u);
    EXPECT_NE(messages.list()[0].find(c.text), std::string::npos) << messages.list()[0];
    TearDown();
    flinfo = {};
  }
}

// A forced-local symbol of an executable that a shared library needs.
TEST_F(GlobalSymbols, ForcedLocalReferencedBySharedLibrary) {
  start("elf64-little", vexa_link_output_pde);
  elf_link_hash_entry *h = hidden_callback_needed_by_library();
  MessageCapture messages;
  vexa_clear_error();
  EXPECT_FALSE(walk());
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find(": hidden symbol `callback' in "), std::string::npos);
  EXPECT_NE(messages.list()[0].find(" is referenced by DSO"), std::string::npos);

  // A weak reference from the library is no error.
  h->strong_ref_by_dynamic = 0;
  EXPECT_TRUE(walk());
}

// Undefined symbols that only shared libraries need, by report mode.
TEST_F(GlobalSymbols, UndefinedInSharedLibrariesReported) {
  struct {
    vexa_link_report_mode mode;
    bool warn;
    std::vector<std::string> events;
  } cases[] = {{vexa_report_diagnose, false, {"undefined from_library at 0 error"}},
               {vexa_report_diagnose, true, {"undefined from_library at 0"}},
               {vexa_report_unset, false, {"undefined from_library at 0"}},
               {vexa_report_ignore, false, {}}};
  for (const auto &c : cases) {
    start("elf64-little", vexa_link_output_pde);
    info.unresolved_in_shared_libs = c.mode;
    info.warn_unresolved = c.warn;
    elf_link_hash_entry *h = entry("from_library");
    h->base.kind = vexa_linksym_undefined;
    h->ref_by_dynamic = 1;
    h->strong_ref_by_dynamic = 1;
    EXPECT_TRUE(walk());
    EXPECT_EQ(rec.events, c.events);
    // Not in .symtab of a final link.
    EXPECT_TRUE(symbols().empty());
    TearDown();
    flinfo = {};
    rec.events.clear();
  }
}

// A dynamic link's entries: .dynsym at the dynamic index with the .dynstr
// name, the .hash bucket headed by the later-walked symbol chaining to the
// earlier one, and the .gnu.version words.
TEST_F(GlobalSymbols, DynamicSymbolsHashChainsAndVersions) {
  start("elf64-little", vexa_link_output_pde);
  elf_link_symbol_table *table = elf_link_table_of(&info);
  std::vector<vexa_byte> dynsym_bytes(3 * 24), hash_bytes((2 + 1 + 3) * 4), version_bytes(3 * 2);
  asection *dynsym = section(".dynsym", 5, 0x400);
  dynsym->contents = dynsym_bytes.data();
  dynsym->size = dynsym_bytes.size();
  asection *hash = section(".hash", 6, 0x500);
  hash->contents = hash_bytes.data();
  hash->size = hash_bytes.size();
  elf_section_extra_of(hash)->own_header.sh_entsize = 4;
  asection *versions = section(".gnu.version", 7, 0x600);
  versions->contents = version_bytes.data();
  versions->size = version_bytes.size();
  table->dyn_sections_made = true;
  table->dynsym = dynsym;
  table->hash_bucket_count = 1;
  flinfo.hash_section = hash;
  flinfo.version_section = versions;

  elf_link_hash_entry *first = defined("first", text_in, 0);
  first->dynamic_index = 1;
  first->dynstr_entry = 11;
  first->u.hash_value = 5;
  vexa_version_node node{};
  node.vernum = 2;
  elf_link_hash_entry *second = defined("second", text_in, 8);
  second->dynamic_index = 2;
  second->dynstr_entry = 22;
  second->u.hash_value = 7;
  second->version_info.vertree = &node;
  second->version_state = elf_version_hidden;
  ASSERT_TRUE(walk());
  // Both are in .symtab too.
  EXPECT_EQ(by_name().size(), 2u);

  for (elf_link_hash_entry *h : {first, second}) {
    Elf_Internal_Sym sym{};
    ASSERT_TRUE(ops()->swap_symbol_in(output, dynsym_bytes.data() + h->dynamic_index * 24, nullptr, &sym));
    EXPECT_EQ(sym.st_name, h->dynstr_entry);
    EXPECT_EQ(sym.st_value, 0x10020 + h->base.u.def.value);
    EXPECT_EQ(sym.st_shndx, 1u);
  }
  auto word = [&](unsigned i) { return vexa_load_le32(hash_bytes.data() + 4 * i); };
  std::vector<elf_link_hash_entry *> order = first->output_index < second->output_index
                                                 ? std::vector<elf_link_hash_entry *>{first, second}
                                                 : std::vector<elf_link_hash_entry *>{second, first};
  // Words: nbucket, nchain (left to the sizing), bucket 0, chain[0..2].
  EXPECT_EQ(word(2), (uint64_t)order[1]->dynamic_index);
  EXPECT_EQ(word(3 + order[1]->dynamic_index), (uint64_t)order[0]->dynamic_index);
  EXPECT_EQ(word(3 + order[0]->dynamic_index), 0u);
  // No version node: 1; node 2: 3, with the hidden bit.
  EXPECT_EQ(vexa_load_le16(version_bytes.data() + 2), 1u);
  EXPECT_EQ(vexa_load_le16(version_bytes.data() + 4), 0x8003u);
}

// A versioned name that a library references needs version sections.
TEST_F(GlobalSymbols, VersionedDynamicNameWithoutVersionsFails) {
  start("elf64-little", vexa_link_output_pde);
  elf_link_table_of(&info)->dyn_sections_made = true;
  std::vector<vexa_byte> dynsym_bytes(2 * 24);
  asection *dynsym = section(".dynsym", 5, 0x400);
  dynsym->contents = dynsym_bytes.data();
  dynsym->size = dynsym_bytes.size();
  elf_link_table_of(&info)->dynsym = dynsym;
  elf_link_hash_entry *versioned = defined("name@V1", text_in, 0);
  versioned->dynamic_index = 1;
  versioned->ref_by_dynamic = 1;
  MessageCapture messages;
  EXPECT_FALSE(walk());
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find(": no symbol version section for versioned symbol `name@V1'"), std::string::npos);
}

// A shared library defining `callback` in .text with the .gnu.version word
// `version`.
elf_test::bytes shared_library_defining_callback(uint16_t version) {
  elf_test::elf_builder b(true, false);
  b.type = ET_DYN;
  elf_test::section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000};
  text.data.assign(16, 0);
  unsigned text_index = b.add(text);
  elf_test::section_plan dynstr{".dynstr", SHT_STRTAB, SHF_ALLOC};
  dynstr.data = b.strings({"callback"});
  unsigned dynstr_index = b.add(dynstr);
  elf_test::section_plan dynsym{".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, dynstr_index, 1, 8, 24};
  dynsym.data = b.symbols({{1, 0x1000, 4, STB_GLOBAL, STT_FUNC, (uint16_t)text_index}});
  unsigned dynsym_index = b.add(dynsym);
  elf_test::section_plan versym{".gnu.version", SHT_GNU_versym, SHF_ALLOC, 0, dynsym_index, 0, 2, 2};
  versym.data = {0, 0, (uint8_t)version, (uint8_t)(version >> 8)};
  b.add(versym);
  return b.build();
}

// A library of the link that has its own hidden or base-version definition
// of the name is not the one that needs the executable's.
TEST_F(GlobalSymbols, ForcedLocalProvidedByAnotherLibraryVersion) {
  struct {
    uint16_t version;
    bool error;
  } cases[] = {{0x8002, false}, {0x8001, false}, {2, false}, {0x8003, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE("version word " + std::to_string(c.version));
    start("elf64-little", vexa_link_output_pde);
    elf_test::opened library(shared_library_defining_callback(c.version), "elf64-little");
    ASSERT_TRUE(library.recognise());
    ASSERT_TRUE(elf_is_shared_library(library.get()));
    elf_loaded_library loaded{nullptr, library.get()};
    elf_link_table_of(&info)->loaded_libraries = &loaded;
    hidden_callback_needed_by_library();
    MessageCapture messages;
    EXPECT_EQ(walk(), !c.error);
    EXPECT_EQ(messages.list().size(), c.error ? 1u : 0u);
    elf_link_table_of(&info)->loaded_libraries = nullptr;
    TearDown();
    flinfo = {};
  }
}

// An undefined reference of a library (added through DT_NEEDED) that
// another library defines at a version that is not hidden: that library
// cannot be what the link chose, so the reference stays undefined and is
// reported, and the odd library does not stop the link.
TEST_F(GlobalSymbols, OtherLibraryWithVisibleVersionDoesNotSatisfyReference) {
  start("elf64-little", vexa_link_output_pde);
  info.unresolved_in_shared_libs = vexa_report_diagnose;
  elf_test::opened needing(shared_library_defining_callback(0x8002), "elf64-little");
  elf_test::opened odd(shared_library_defining_callback(3), "elf64-little");
  ASSERT_TRUE(needing.recognise());
  ASSERT_TRUE(odd.recognise());
  vexa_elf_set_library_class(needing.get(), DYN_DT_NEEDED);
  elf_loaded_library second{nullptr, odd.get()};
  elf_loaded_library first{&second, needing.get()};
  elf_link_table_of(&info)->loaded_libraries = &first;
  elf_link_hash_entry *h = entry("callback");
  h->base.kind = vexa_linksym_undefined;
  h->base.u.undef.owner = needing.get();
  h->ref_by_dynamic = 1;
  h->strong_ref_by_dynamic = 1;
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info, elf_backend_of(output), h));
  EXPECT_TRUE(walk());
  EXPECT_EQ(rec.events, std::vector<std::string>{"undefined callback at 0 error"});
  elf_link_table_of(&info)->loaded_libraries = nullptr;
}

// A back end that finishes dynamic symbols: the hook runs for a weak
// undefined symbol with a dynamic index in a dynamic link, and that brings
// the symbol (otherwise left out for want of relocations) back.
TEST_F(GlobalSymbols, DynamicHookKeepsWeakUndefinedSymbol) {
  start("elf64-little", vexa_link_output_relocatable);
  static std::vector<std::string> finished;
  finished.clear();
  elf_backend_data backend = *elf_backend_of(output);
  backend.write_dynamic_symbol = [](vexa *, vexa_link_info *, elf_link_hash_entry *h, Elf_Internal_Sym *) {
    finished.push_back(h->base.root.string);
    return true;
  };
  vexa_target_vector vector = *output->target;
  vector.format_extra = &backend;
  const vexa_target_vector *own = output->target;
  output->target = &vector;
  elf_link_table_of(&info)->dyn_sections_made = true;
  undefined("weak_dynamic", true)->dynamic_index = 3;
  undefined("weak_plain", true);
  EXPECT_TRUE(walk());
  output->target = own;
  EXPECT_EQ(finished, std::vector<std::string>{"weak_dynamic"});
  std::map<std::string, Elf_Internal_Sym> got = by_name();
  EXPECT_EQ(got.count("weak_dynamic"), 1u);
  EXPECT_EQ(got.count("weak_plain"), 0u);
  EXPECT_EQ(got["weak_dynamic"].st_info, elf_st_info(STB_WEAK, STT_NOTYPE));
}

// A common symbol the link did not allocate stays common in a final link
// too, with its own type.
TEST_F(GlobalSymbols, UnallocatedCommonInFinalLink) {
  start("elf64-little", vexa_link_output_shared);
  info.inhibit_common_definition = 1;
  info.elf_stt_common = 1;
  elf_link_hash_entry *common = entry("shared_buffer");
  common->base.kind = vexa_linksym_common;
  vexa_link_common_record record{4, vexa_com_section_ptr};
  common->base.u.c.p = &record;
  common->type = STT_OBJECT;
  common->ref_by_regular = 1;
  ASSERT_TRUE(walk());
  std::map<std::string, Elf_Internal_Sym> got = by_name();
  ASSERT_EQ(got.count("shared_buffer"), 1u);
  EXPECT_EQ(got["shared_buffer"].st_shndx, SHN_COMMON);
  EXPECT_EQ(got["shared_buffer"].st_value, 16u);
  EXPECT_EQ(got["shared_buffer"].st_info, elf_st_info(STB_GLOBAL, STT_OBJECT));
}

}  // namespace
