// The RISC-V relocation scan and GOT sizing through a RISC-V link table:
// what each relocation type counts, which are refused for the kind of
// output, the .got a static link gets from global, local and TLS
// references, and the GOT words the section relocator then fills.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_link.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/riscv/insn_fields.h"

namespace {

using elf_test::reloc_plan;
using elf_test::section_plan;
using elf_test::symbol_plan;

// Section indices of every test object.
enum : uint16_t { TEXT = 1, DATA = 2, TBSS = 3, SYMTAB = 4, STRTAB = 5 };

// Symbol indices: the locals, then the globals.
enum : uint64_t {
  L_VAR = 1,   // .data + 8
  L_TLS = 2,   // .tbss + 4
  L_ABS = 3,   // absolute 0x40
  L_AT0 = 4,   // .text + 0, the %pcrel_hi labels
  L_AT8 = 5,   // .text + 8
  G_VAR = 6,   // .data + 16
  G_TLS = 7,   // .tbss + 8
  G_TLS2 = 8,  // .tbss + 12
  G_FUN = 9,   // .text + 32
  G_EXT = 10,  // undefined
  G_WEAK = 11, // undefined weak
  G_ABS = 12,  // absolute 0x80
  G_IFUNC = 13, // an IFUNC at .text + 40
};
constexpr unsigned first_global = G_VAR;
const char *const names[] = {"", "lvar", "ltls", "labs", ".L0", ".L8", "gvar", "gtls", "gtls2", "gfun", "ext", "wext", "gabs", "gifunc"};

// A RELA section of `relocs` for section `target`, against the symbols of
// section `symtab`.
void add_rela(elf_test::elf_builder &b, const char *name, unsigned target, unsigned symtab,
              const std::vector<reloc_plan> &relocs) {
  b.add({name, SHT_RELA, SHF_INFO_LINK, 0, symtab, target, 8, b.rela_size(), b.relocs(relocs, true)});
}

// An object with .text (64 bytes of `text` or zeros), .data (32), .tbss
// (16), the symbols above (wext with the given visibility) and the
// relocations of .text and .data.
std::vector<uint8_t> make_object(bool is64, const std::vector<reloc_plan> &text_relocs,
                                 const std::vector<reloc_plan> &data_relocs, std::vector<uint8_t> text = {},
                                 unsigned char weak_visibility = STV_DEFAULT) {
  elf_test::elf_builder b(is64, false);
  text.resize(64, 0);
  section_plan t{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  t.data = text;
  t.align = 4;
  b.add(t);
  section_plan d{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE};
  d.data.assign(32, 0);
  d.align = 8;
  b.add(d);
  section_plan tb{".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS};
  tb.nobits_size = 16;
  tb.align = 8;
  b.add(tb);

  std::vector<std::string> all(std::begin(names) + 1, std::end(names));
  std::vector<uint8_t> strtab = b.strings(all);
  std::vector<uint32_t> at{0};
  uint32_t pos = 1;
  for (const std::string &n : all) {
    at.push_back(pos);
    pos += uint32_t(n.size() + 1);
  }
  std::vector<symbol_plan> syms = {
      {at[L_VAR], 8, 8, STB_LOCAL, STT_OBJECT, DATA},       {at[L_TLS], 4, 4, STB_LOCAL, STT_TLS, TBSS},
      {at[L_ABS], 0x40, 0, STB_LOCAL, STT_NOTYPE, 0xfff1},  {at[L_AT0], 0, 0, STB_LOCAL, STT_NOTYPE, TEXT},
      {at[L_AT8], 8, 0, STB_LOCAL, STT_NOTYPE, TEXT},       {at[G_VAR], 16, 8, STB_GLOBAL, STT_OBJECT, DATA},
      {at[G_TLS], 8, 4, STB_GLOBAL, STT_TLS, TBSS},         {at[G_TLS2], 12, 4, STB_GLOBAL, STT_TLS, TBSS},
      {at[G_FUN], 32, 8, STB_GLOBAL, STT_FUNC, TEXT},       {at[G_EXT], 0, 0, STB_GLOBAL, STT_NOTYPE, 0},
      {at[G_WEAK], 0, 0, STB_WEAK, STT_NOTYPE, 0},          {at[G_ABS], 0x80, 0, STB_GLOBAL, STT_NOTYPE, 0xfff1},
      {at[G_IFUNC], 40, 4, STB_GLOBAL, STT_GNU_IFUNC, TEXT},
  };
  section_plan st{".symtab", SHT_SYMTAB, 0};
  st.data = b.symbols(syms);
  st.data[G_WEAK * b.sym_size() + (is64 ? 5 : 13)] = weak_visibility;  // st_other
  st.link = STRTAB;
  st.info = first_global;
  st.align = 8;
  st.entsize = b.sym_size();
  b.add(st);
  section_plan str{".strtab", SHT_STRTAB, 0};
  str.data = strtab;
  b.add(str);
  if (!text_relocs.empty()) add_rela(b, ".rela.text", TEXT, SYMTAB, text_relocs);
  if (!data_relocs.empty()) add_rela(b, ".rela.data", DATA, SYMTAB, data_relocs);
  return b.build();
}

class RiscvScan : public elf_test::link_session {
 protected:
  void open_link(bool is64, vexa_link_output_type kind) {
    link_session::open_link(is64 ? "elf64-littleriscv" : "elf32-littleriscv", kind);
  }
  // Opens and adds one object; null when its symbols were refused.
  vexa *add_object(const std::vector<uint8_t> &bytes) {
    vexa *in = add_input(bytes);
    return in != nullptr && in->target->link_add_symbols(in, &info) ? in : nullptr;
  }
  // One object with these relocations, added and scanned.
  bool scan(const std::vector<reloc_plan> &text_relocs, const std::vector<reloc_plan> &data_relocs = {}) {
    vexa *in = add_object(make_object(output_is64(), text_relocs, data_relocs));
    last = in;
    return in != nullptr && in->target->link_check_relocs(in, &info);
  }
  bool output_is64() const { return std::string(target) == "elf64-littleriscv"; }

  riscv_link_symbol_table *htab() { return vexa_riscv_link_table_of(&info); }
  elf_link_hash_entry *entry(uint64_t index) {
    return elf_entry(vexa_link_hash_lookup(info.hash, names[index], false, false, true));
  }
  riscv_link_symbol_entry *rentry(uint64_t index) { return reinterpret_cast<riscv_link_symbol_entry *>(entry(index)); }
  riscv_file_data *rdata(vexa *in) { return reinterpret_cast<riscv_file_data *>(elf_data_of(in)); }
  uint64_t dynrel_count(uint64_t index) {
    uint64_t n = 0;
    for (elf_dyn_relocs *p = entry(index)->dynamic_relocs; p != nullptr; p = p->next) n += p->count;
    return n;
  }

  // Every section of `in` is its own output section, 0x1000 apart from `base`.
  static void lay_out(vexa *in, uint64_t base) {
    for (asection *s = in->sections; s != nullptr; s = s->next) {
      s->output_section = s;
      s->output_offset = 0;
      s->vma = base;
      base += 0x1000;
    }
  }
  // Relocates the .text of `in`, held in `bytes`, as the final link does.
  bool relocate_text(vexa *in, std::vector<uint8_t> &bytes) {
    elf_file_data *elf = elf_data_of(in);
    uint64_t locals = elf->symtab_hdr.sh_info;
    Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(in, &elf->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
    if (syms == nullptr) return false;
    std::vector<asection *> sections;
    for (uint64_t i = 0; i < locals; ++i) sections.push_back(vexa_elf_section_from_index(in, syms[i].st_shndx));
    asection *text_section = vexa_find_section(in, ".text");
    Elf_Internal_Rela *read = vexa_elf_link_read_internal_relocs(in, &info, text_section, nullptr, nullptr, false);
    bool ok = read != nullptr && vexa_riscv_link::riscv_elf_relocate_section(output, &info, in, text_section,
                                                                              bytes.data(), read, syms,
                                                                              sections.data()) == 1;
    free(read);
    free(syms);
    return ok;
  }

  vexa *last = nullptr;
};

// ---- what one relocation counts ----

struct count_case {
  const char *what;
  unsigned type;
  uint64_t symbol;
  bool in_data;  // the relocation is in .data, not .text
  int64_t got;
  uint8_t kinds;
  int64_t plt;
  bool wants_plt;
  bool non_got_ref;
  uint64_t dynrels;
};

TEST_F(RiscvScan, EachTypeCountsItsReferencesInAStaticExecutable) {
  const count_case cases[] = {
      {"GOT_HI20", R_RISCV_GOT_HI20, G_VAR, false, 1, GOT_KIND_NORMAL, 0, false, false, 0},
      {"TLS_GOT_HI20", R_RISCV_TLS_GOT_HI20, G_TLS, false, 1, GOT_KIND_TLS_IE, 0, false, false, 0},
      {"TLS_GD_HI20", R_RISCV_TLS_GD_HI20, G_TLS, false, 1, GOT_KIND_TLS_GD, 0, false, false, 0},
      {"TLSDESC_HI20", R_RISCV_TLSDESC_HI20, G_TLS, false, 1, GOT_KIND_TLSDESC, 0, false, false, 0},
      {"TPREL_HI20 takes no GOT word", R_RISCV_TPREL_HI20, G_TLS, false, 0, GOT_KIND_TLS_LE, 0, false, false, 0},
      {"CALL_PLT", R_RISCV_CALL_PLT, G_FUN, false, 0, 0, 1, true, false, 0},
      {"CALL to an undefined function", R_RISCV_CALL, G_EXT, false, 0, 0, 1, true, false, 0},
      // An address taken in code counts a PLT reference for pointer equality.
      {"HI20 in code", R_RISCV_HI20, G_VAR, false, 0, 0, 1, false, true, 0},
      {"PCREL_HI20 in code", R_RISCV_PCREL_HI20, G_VAR, false, 0, 0, 1, false, true, 0},
      {"BRANCH", R_RISCV_BRANCH, G_FUN, false, 0, 0, 1, false, true, 0},
      // Not defined here: a dynamic relocation would be needed, were it dynamic.
      {"JAL to an undefined function", R_RISCV_JAL, G_EXT, false, 0, 0, 1, false, true, 1},
      {"64 in data, defined here", R_RISCV_64, G_VAR, true, 0, 0, 0, false, true, 0},
      {"32 in data, defined here", R_RISCV_32, G_VAR, true, 0, 0, 0, false, true, 0},
      {"64 in data, undefined weak", R_RISCV_64, G_WEAK, true, 0, 0, 1, false, true, 1},
      {"LO12_I counts nothing", R_RISCV_LO12_I, G_VAR, false, 0, 0, 0, false, false, 0},
      {"ADD32 counts nothing", R_RISCV_ADD32, G_VAR, true, 0, 0, 0, false, false, 0},
  };
  for (const count_case &c : cases) {
    SCOPED_TRACE(c.what);
    open_link(true, vexa_link_output_pde);
    reloc_plan r{0, c.symbol, c.type, 0};
    ASSERT_TRUE(c.in_data ? scan({}, {r}) : scan({r}));
    elf_link_hash_entry *h = entry(c.symbol);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->got.refcount, c.got);
    EXPECT_EQ(rentry(c.symbol)->got_kinds, c.kinds);
    EXPECT_EQ(h->plt.refcount, c.plt);
    EXPECT_EQ(bool(h->wants_plt_entry), c.wants_plt);
    EXPECT_EQ(rentry(c.symbol)->non_got_ref, c.non_got_ref);
    EXPECT_EQ(dynrel_count(c.symbol), c.dynrels);
    EXPECT_TRUE(h->ref_by_regular);
    // The GOT sections exist once a GOT word is asked for.
    EXPECT_EQ(htab()->elf.got != nullptr, c.got != 0);
    EXPECT_EQ(htab()->elf.dyn_owner, last);
    if (c.dynrels != 0) {
      asection *section = vexa_find_section(last, c.in_data ? ".data" : ".text");
      asection *sreloc = elf_section_extra_of(section)->dynamic_reloc_section;
      ASSERT_NE(sreloc, nullptr);
      EXPECT_STREQ(sreloc->name, c.in_data ? ".rela.data" : ".rela.text");
    }
    EXPECT_EQ(messages.list(), std::vector<std::string>{});
  }
}

TEST_F(RiscvScan, LocalSymbolsCountInTheirInputsArrays) {
  open_link(true, vexa_link_output_pde);
  ASSERT_TRUE(scan({{0, L_VAR, R_RISCV_GOT_HI20, 0},
                    {8, L_VAR, R_RISCV_GOT_HI20, 0},
                    {16, L_TLS, R_RISCV_TLS_GD_HI20, 0},
                    {24, L_TLS, R_RISCV_TLS_GOT_HI20, 0}}));
  riscv_file_data *r = rdata(last);
  ASSERT_NE(r->local_got, nullptr);
  EXPECT_EQ(r->local_got[L_VAR], 2);
  EXPECT_EQ(r->local_got_kinds[L_VAR], GOT_KIND_NORMAL);
  EXPECT_EQ(r->local_got[L_TLS], 2);
  EXPECT_EQ(r->local_got_kinds[L_TLS], GOT_KIND_TLS_GD | GOT_KIND_TLS_IE);
  EXPECT_EQ(r->local_got[L_ABS], 0);
}

struct refusal_case {
  const char *what;
  vexa_link_output_type kind;
  unsigned type;
  uint64_t symbol;
  bool in_data;
  const char *message;  // null: accepted
};

TEST_F(RiscvScan, OutputKindsRefuseWhatCannotWork) {
  const refusal_case cases[] = {
      {"HI20 in a PIE", vexa_link_output_pie, R_RISCV_HI20, G_VAR, false,
       "relocation R_RISCV_HI20 against `gvar' can not be used when making a shared object; recompile with -fPIC"},
      {"HI20 of a local in a PIE", vexa_link_output_pie, R_RISCV_HI20, L_VAR, false,
       "relocation R_RISCV_HI20 against `a local symbol' can not be used when making a shared object; recompile "
       "with -fPIC"},
      {"TPREL_HI20 in a PIE", vexa_link_output_pie, R_RISCV_TPREL_HI20, G_TLS, false, nullptr},
      {"TPREL_HI20 in a shared library", vexa_link_output_shared, R_RISCV_TPREL_HI20, G_TLS, false,
       "relocation R_RISCV_TPREL_HI20 against `gtls' can not be used when making a shared object; recompile with "
       "-fPIC"},
      {"32 against an absolute symbol, shared", vexa_link_output_shared, R_RISCV_32, G_ABS, true, nullptr},
      {"32 against a variable, shared", vexa_link_output_shared, R_RISCV_32, G_VAR, true,
       "relocation R_RISCV_32 against non-absolute symbol `gvar' can not be used in RV64 when making a shared "
       "object"},
      {"PCREL_HI20 against an absolute local, PIE", vexa_link_output_pie, R_RISCV_PCREL_HI20, L_ABS, false,
       "relocation R_RISCV_PCREL_HI20 against absolute symbol `a local symbol' can not be used when making a "
       "shared object"},
      {"PCREL_HI20 against a variable, PIE", vexa_link_output_pie, R_RISCV_PCREL_HI20, G_VAR, false, nullptr},
      // A call to an IFUNC is taken: it makes the IFUNC sections.
      {"CALL_PLT to an IFUNC", vexa_link_output_pde, R_RISCV_CALL_PLT, G_IFUNC, false, nullptr},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.what);
    open_link(true, c.kind);
    messages.list().clear();
    reloc_plan r{0, c.symbol, c.type, 0};
    bool ok = c.in_data ? scan({}, {r}) : scan({r});
    EXPECT_EQ(ok, c.message == nullptr);
    if (c.message != nullptr) {
      ASSERT_EQ(messages.list().size(), 1u);
      EXPECT_NE(messages.list()[0].find(c.message), std::string::npos) << messages.list()[0];
      EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    } else {
      EXPECT_EQ(messages.list(), std::vector<std::string>{});
    }
    if (c.symbol == G_IFUNC) {
      EXPECT_NE(vexa_find_section(last, ".iplt"), nullptr);
      EXPECT_NE(vexa_find_section(last, ".rela.iplt"), nullptr);
      EXPECT_NE(vexa_find_section(last, ".igot.plt"), nullptr);
    }
  }
  // An absolute symbol needs no dynamic relocation, even in a shared library.
  open_link(true, vexa_link_output_shared);
  ASSERT_TRUE(scan({}, {{0, G_ABS, R_RISCV_32, 0}}));
  EXPECT_EQ(dynrel_count(G_ABS), 0u);
  EXPECT_EQ(elf_section_extra_of(vexa_find_section(last, ".data"))->dynamic_reloc_section, nullptr);
}

// A record no file may hold fails the scan, whatever the output: a type
// that names no relocation (an empty slot of the table, one of the link's
// own types, a number past the table), or a field that is not inside its
// section.  The scan's failure is kept in the link table, so that the
// relocation of the sections and the dynamic output stay away from counts
// it never finished.  .text is 64 bytes and .data 32.
TEST_F(RiscvScan, RecordsNoFileMayHoldAreRefused) {
  struct record_case {
    const char *what;
    reloc_plan record;
    bool in_data;
    std::string message;  // empty: accepted
  };
  const std::string in = "(.text): relocation \"";
  const record_case cases[] = {
      {"type past the table", {0, G_VAR, 200, 0}, false, "unsupported relocation type 0xc8"},
      {"type 0xff in data", {0, G_VAR, 0xff, 0}, true, "unsupported relocation type 0xff"},
      {"an empty slot", {0, G_VAR, 13, 0}, false, "unsupported relocation type 0xd"},
      {"the last empty slot", {0, G_VAR, 59, 0}, false, "unsupported relocation type 0x3b"},
      {"the byte-deletion marker", {0, G_VAR, R_RISCV_DELETE_BYTES, 0}, false, "unsupported relocation type 0x42"},
      {"a relaxed gp access", {0, G_VAR, R_RISCV_GPREL_I, 0}, false, "unsupported relocation type 0x44"},
      {"a word ending at the end of .data", {24, G_VAR, R_RISCV_64, 0}, true, ""},
      {"a word one byte past .data", {25, G_VAR, R_RISCV_64, 8}, true,
       "(.data): relocation \"gvar+0x8 (type R_RISCV_64)\" goes out of range"},
      {"a high part past .text", {0x5b0014, G_TLS, R_RISCV_TLS_GD_HI20, 0}, false,
       in + "gtls+0x0 (type R_RISCV_TLS_GD_HI20)\" goes out of range"},
      {"a local's field across the end of .text", {62, L_VAR, R_RISCV_HI20, 0}, false,
       in + "lvar+0x0 (type R_RISCV_HI20)\" goes out of range"},
      // A type without a field may stand at the very end.
      {"a RELAX at the end of .text", {64, 0, R_RISCV_RELAX, 0}, false, ""},
      {"padding that fits", {60, 0, R_RISCV_ALIGN, 4}, false, ""},
      {"padding past .text", {60, 0, R_RISCV_ALIGN, 6}, false, in + "+0x6 (type R_RISCV_ALIGN)\" goes out of range"},
      {"padding of a negative size", {0, 0, R_RISCV_ALIGN, -8}, false,
       in + "+0xfffffffffffffff8 (type R_RISCV_ALIGN)\" goes out of range"},
  };
  for (const record_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (vexa_link_output_type kind : {vexa_link_output_pde, vexa_link_output_shared}) {
      open_link(true, kind);
      messages.list().clear();
      bool ok = c.in_data ? scan({}, {c.record}) : scan({c.record});
      EXPECT_EQ(ok, c.message.empty());
      EXPECT_EQ(htab()->scan_failed, !c.message.empty());
      if (c.message.empty()) {
        EXPECT_EQ(messages.list(), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(messages.list().size(), 1u);
      EXPECT_EQ(messages.list()[0], std::string(last->filename) + (c.message[0] == '(' ? "" : ": ") +
                                        c.message);
      EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    }
  }
}

TEST_F(RiscvScan, NormalAndThreadLocalUseOfOneSymbolIsRefused) {
  struct mix {
    uint64_t symbol;
    unsigned first, second;
    bool stops;
    const char *name;
  } mixes[] = {
      {G_VAR, R_RISCV_GOT_HI20, R_RISCV_TLS_GD_HI20, true, "`gvar'"},
      {G_TLS, R_RISCV_TLS_GOT_HI20, R_RISCV_GOT_HI20, true, "`gtls'"},
      {L_VAR, R_RISCV_TLS_GOT_HI20, R_RISCV_GOT_HI20, true, "`<local>'"},
      // TPREL after a GOT use is reported, but the scan goes on.
      {G_VAR, R_RISCV_GOT_HI20, R_RISCV_TPREL_HI20, false, "`gvar'"},
  };
  for (const mix &m : mixes) {
    SCOPED_TRACE(m.name);
    open_link(true, vexa_link_output_pde);
    messages.list().clear();
    EXPECT_EQ(scan({{0, m.symbol, m.first, 0}, {8, m.symbol, m.second, 0}}), !m.stops);
    ASSERT_EQ(messages.list().size(), 1u);
    EXPECT_NE(messages.list()[0].find(std::string(m.name) + " accessed both as normal and thread local symbol"),
              std::string::npos)
        << messages.list()[0];
  }
}

TEST_F(RiscvScan, ASymbolIndexOutsideTheTableIsRefused) {
  open_link(true, vexa_link_output_pde);
  ASSERT_NE(add_object(make_object(true, {{0, G_VAR, R_RISCV_GOT_HI20, 0}}, {})), nullptr);
  vexa *in = inputs.back();
  asection *text = vexa_find_section(in, ".text");
  Elf_Internal_Rela bad{0, vexa_elf64_r_info(99, R_RISCV_GOT_HI20), 0};
  EXPECT_FALSE(vexa_riscv_scan_relocs(in, &info, text, &bad));
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find("bad symbol index: 99"), std::string::npos) << messages.list()[0];
  // A relocatable link scans nothing.
  info.output_type = vexa_link_output_relocatable;
  EXPECT_TRUE(vexa_riscv_scan_relocs(in, &info, text, &bad));
}

// A symbol table whose header claims four billion locals, all of them
// local (no global to read, so its symbols are taken), in far more bytes
// than the file holds: the local GOT counts get one entry per record the
// file can hold (the fuzzer once made the scan ask for 36 GB).
TEST_F(RiscvScan, LocalGotCountsAreBoundByTheRecordsTheFileHolds) {
  open_link(true, vexa_link_output_pde);
  std::vector<uint8_t> bytes = make_object(true, {{0, L_VAR, R_RISCV_GOT_HI20, 0}}, {});
  uint64_t shoff = 0;
  memcpy(&shoff, &bytes[0x28], 8);
  uint8_t *symtab = &bytes[shoff + SYMTAB * 64];
  const uint32_t huge_info = 0xffffffffu;
  const uint64_t huge_size = uint64_t(huge_info) * 24;
  memcpy(symtab + 32, &huge_size, 8);  // sh_size
  memcpy(symtab + 44, &huge_info, 4);  // sh_info
  vexa *in = add_object(bytes);
  ASSERT_NE(in, nullptr);
  uint64_t offset = 0;
  memcpy(&offset, symtab + 24, 8);  // sh_offset
  in->target->link_check_relocs(in, &info);
  riscv_file_data *r = rdata(in);
  ASSERT_NE(r->local_got, nullptr);
  EXPECT_EQ(r->local_got_count, (bytes.size() - offset) / 24);
  EXPECT_EQ(r->local_got[L_VAR], 1);
}

// ---- the GOT of a static executable ----

struct got_word {
  uint64_t offset;
  uint64_t words;
};

TEST_F(RiscvScan, StaticGotHasAWordPerReferenceKindForGlobalsAndLocals) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "RV64" : "RV32");
    open_link(is64, vexa_link_output_pde);
    const uint64_t w = is64 ? 8 : 4;
    ASSERT_TRUE(scan({{0, G_VAR, R_RISCV_GOT_HI20, 0},
                      {4, G_VAR, R_RISCV_GOT_HI20, 0},
                      {8, L_VAR, R_RISCV_GOT_HI20, 0},
                      {12, G_TLS, R_RISCV_TLS_GOT_HI20, 0},
                      {16, G_TLS2, R_RISCV_TLS_GD_HI20, 0},
                      {20, L_TLS, R_RISCV_TLS_GD_HI20, 0},
                      {24, L_TLS, R_RISCV_TLS_GOT_HI20, 0},
                      {28, G_FUN, R_RISCV_CALL_PLT, 0}}));
    ASSERT_TRUE(vexa_riscv_size_dynamic_sections(output, &info));
    asection *got = htab()->elf.got;
    ASSERT_NE(got, nullptr);
    // The reserved word, then lvar 1, ltls GD 2 + IE 1, gvar 1, gtls IE 1, gtls2 GD 2.
    EXPECT_EQ(got->size, 9 * w);
    ASSERT_NE(got->contents, nullptr);
    EXPECT_TRUE(std::all_of(got->contents, got->contents + got->size, [](vexa_byte b) { return b == 0; }));
    // Locals come first, in symbol order.
    riscv_file_data *r = rdata(last);
    EXPECT_EQ(r->local_got[L_VAR], int64_t(w));
    EXPECT_EQ(r->local_got[L_TLS], int64_t(2 * w));
    EXPECT_EQ(r->local_got[L_ABS], -1);
    // Globals share the rest, each its own words, in table order.
    std::vector<got_word> globals = {{entry(G_VAR)->got.offset, 1},
                                     {entry(G_TLS)->got.offset, 1},
                                     {entry(G_TLS2)->got.offset, 2}};
    std::sort(globals.begin(), globals.end(), [](const got_word &a, const got_word &b) { return a.offset < b.offset; });
    uint64_t next = 5 * w;
    for (const got_word &g : globals) {
      EXPECT_EQ(g.offset, next);
      next += g.words * w;
    }
    EXPECT_EQ(next, got->size);
    // Nothing needs a relocation in a static executable, nor a PLT entry.
    EXPECT_EQ(htab()->elf.relgot->size, 0u);
    EXPECT_TRUE((htab()->elf.relgot->flags & VEXA_SEC_EXCLUDE) != 0);
    EXPECT_EQ(entry(G_FUN)->plt.offset, ~uint64_t(0));
    EXPECT_FALSE(entry(G_FUN)->wants_plt_entry);
    EXPECT_EQ(entry(G_FUN)->got.offset, ~uint64_t(0));
    // The GOT is in use, so .got.plt keeps its two reserved words.
    ASSERT_NE(htab()->elf.gotplt, nullptr);
    EXPECT_EQ(htab()->elf.gotplt->size, 2 * w);
  }
}

TEST_F(RiscvScan, NoGotReferenceMakesNoGot) {
  open_link(true, vexa_link_output_pde);
  ASSERT_TRUE(scan({{0, G_FUN, R_RISCV_CALL_PLT, 0}, {8, G_TLS, R_RISCV_TPREL_HI20, 0}}));
  ASSERT_TRUE(vexa_riscv_size_dynamic_sections(output, &info));
  EXPECT_EQ(htab()->elf.got, nullptr);
  EXPECT_EQ(entry(G_TLS)->got.offset, ~uint64_t(0));
  // Without any input scanned there is nothing to size.
  open_link(true, vexa_link_output_pde);
  EXPECT_TRUE(vexa_riscv_size_dynamic_sections(output, &info));
  EXPECT_EQ(htab()->elf.dyn_owner, nullptr);
}

// ---- the relocator fills what sizing reserved ----

uint32_t word_at(const vexa_byte *bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
uint64_t dword_at(const vexa_byte *bytes) { return uint64_t(word_at(bytes)) | uint64_t(word_at(bytes + 4)) << 32; }
void put_word(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(RiscvScan, LocalGotWordsAreFilledByTheRelocator) {
  open_link(true, vexa_link_output_pde);
  // auipc a0,0; ld a0,0(a0) against lvar's GOT word, then the same for
  // ltls's TLS GOT word, and gvar through the GOT at 16.
  std::vector<uint8_t> text(64, 0);
  for (size_t at : {0, 8, 16}) {
    put_word(text, at, 0x00000517);      // auipc a0, 0
    put_word(text, at + 4, 0x00053503);  // ld a0, 0(a0)
  }
  const std::vector<reloc_plan> relocs = {
      {0, L_VAR, R_RISCV_GOT_HI20, 0},     {4, L_AT0, R_RISCV_PCREL_LO12_I, 0},
      {8, L_TLS, R_RISCV_TLS_GOT_HI20, 0}, {12, L_AT8, R_RISCV_PCREL_LO12_I, 0},
      {16, G_VAR, R_RISCV_GOT_HI20, 0},
  };
  vexa *in = add_object(make_object(true, relocs, {}, text));
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(in->target->link_check_relocs(in, &info));
  ASSERT_TRUE(vexa_riscv_size_dynamic_sections(output, &info));

  // Every section is its own output section; .tbss is the TLS segment.
  lay_out(in, 0x10000);
  asection *text_section = vexa_find_section(in, ".text");
  asection *data = vexa_find_section(in, ".data");
  asection *tbss = vexa_find_section(in, ".tbss");
  asection *got = htab()->elf.got;
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->owner, in);
  htab()->elf.tls_section = {tbss, 3};

  std::vector<uint8_t> bytes = text;
  ASSERT_TRUE(relocate_text(in, bytes));
  EXPECT_EQ(recorder.events, std::vector<std::string>{});

  riscv_file_data *r = rdata(in);
  uint64_t lvar_word = uint64_t(r->local_got[L_VAR]) & ~uint64_t(1);
  uint64_t ltls_word = uint64_t(r->local_got[L_TLS]) & ~uint64_t(1);
  uint64_t gvar_word = entry(G_VAR)->got.offset & ~uint64_t(1);
  // The words: lvar's address, ltls's offset in the TLS block, gvar's address.
  EXPECT_EQ(dword_at(got->contents + lvar_word), data->vma + 8);
  EXPECT_EQ(dword_at(got->contents + ltls_word), 4u);
  EXPECT_EQ(dword_at(got->contents + gvar_word), data->vma + 16);
  // Each auipc/ld pair reaches its word.
  namespace fields = vexa_riscv_fields;
  auto reach = [&](size_t at) {
    return int64_t(text_section->vma + at) + fields::decode_u_imm(word_at(bytes.data() + at)) +
           fields::decode_i_imm(word_at(bytes.data() + at + 4));
  };
  EXPECT_EQ(reach(0), int64_t(got->vma + lvar_word));
  EXPECT_EQ(reach(8), int64_t(got->vma + ltls_word));
  EXPECT_EQ(fields::decode_u_imm(word_at(bytes.data() + 16)),
            int64_t(vexa_riscv_link::high_part(got->vma + gvar_word - (text_section->vma + 16))));
}

// What relocation takes of the link once belongs to that link: a second
// link in the same process, laid out elsewhere, reaches its own GOT.
TEST_F(RiscvScan, EachLinkRelocatesAgainstItsOwnGot) {
  for (uint64_t base : {0x10000, 0x480000}) {
    SCOPED_TRACE(base);
    open_link(true, vexa_link_output_pde);
    std::vector<uint8_t> text(8, 0);
    put_word(text, 0, 0x00000517);  // auipc a0, 0
    put_word(text, 4, 0x00053503);  // ld a0, 0(a0)
    vexa *in = add_object(make_object(true, {{0, G_VAR, R_RISCV_GOT_HI20, 0}, {4, L_AT0, R_RISCV_PCREL_LO12_I, 0}},
                                      {}, text));
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->target->link_check_relocs(in, &info));
    ASSERT_TRUE(vexa_riscv_size_dynamic_sections(output, &info));
    lay_out(in, base);
    asection *text_section = vexa_find_section(in, ".text");
    asection *data = vexa_find_section(in, ".data");
    asection *got = htab()->elf.got;
    ASSERT_NE(got, nullptr);

    std::vector<uint8_t> bytes = text;
    ASSERT_TRUE(relocate_text(in, bytes));
    EXPECT_EQ(recorder.events, std::vector<std::string>{});

    uint64_t gvar_word = entry(G_VAR)->got.offset & ~uint64_t(1);
    EXPECT_EQ(dword_at(got->contents + gvar_word), data->vma + 16);
    namespace fields = vexa_riscv_fields;
    EXPECT_EQ(int64_t(text_section->vma) + fields::decode_u_imm(word_at(bytes.data())) +
                  fields::decode_i_imm(word_at(bytes.data() + 4)),
              int64_t(got->vma + gvar_word));
  }
}


// An object whose .data (16 bytes) holds an R_RISCV_64 word against the
// last of its `locals` local symbols, each at .data + 2 * its index.
std::vector<uint8_t> make_locals_object(unsigned locals) {
  elf_test::elf_builder b(true, false);
  section_plan d{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE};
  d.data.assign(16, 0);
  d.align = 8;
  b.add(d);
  std::vector<symbol_plan> syms;
  for (unsigned i = 1; i <= locals; ++i) syms.push_back({0, 2 * i, 0, STB_LOCAL, STT_NOTYPE, 1});
  section_plan st{".symtab", SHT_SYMTAB, 0};
  st.data = b.symbols(syms);
  st.link = 3;
  st.info = locals + 1;
  st.align = 8;
  st.entsize = b.sym_size();
  b.add(st);
  section_plan str{".strtab", SHT_STRTAB, 0};
  str.data = b.strings({});
  b.add(str);
  add_rela(b, ".rela.data", 1, 2, {{0, locals, R_RISCV_64, 0}});
  return b.build();
}

// What relocation takes of an input belongs to that input, even when the
// link hands every input its locals in the same buffers: inputs of 2 and 6
// locals in turn, each word reaching its own last local.
TEST_F(RiscvScan, EachInputRelocatesAgainstItsOwnLocals) {
  open_link(true, vexa_link_output_pde);
  std::vector<vexa *> objects;
  for (unsigned locals : {2u, 6u}) {
    vexa *in = add_input(make_locals_object(locals));
    ASSERT_NE(in, nullptr);
    asection *data = vexa_find_section(in, ".data");
    ASSERT_NE(data, nullptr);
    data->output_section = data;
    data->vma = 0x10000 * (objects.size() + 1);
    objects.push_back(in);
  }
  Elf_Internal_Sym syms[7];
  asection *sections[7];
  for (vexa *in : {objects[0], objects[1], objects[0]}) {
    SCOPED_TRACE(elf_data_of(in)->symtab_hdr.sh_info);
    elf_file_data *elf = elf_data_of(in);
    uint64_t locals = elf->symtab_hdr.sh_info;
    ASSERT_NE(vexa_elf_get_elf_syms(in, &elf->symtab_hdr, locals, 0, syms, nullptr, nullptr), nullptr);
    for (uint64_t i = 0; i < locals; ++i) sections[i] = vexa_elf_section_from_index(in, syms[i].st_shndx);
    asection *data = vexa_find_section(in, ".data");
    std::vector<uint8_t> bytes(16, 0);
    Elf_Internal_Rela *read = vexa_elf_link_read_internal_relocs(in, &info, data, nullptr, nullptr, false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(vexa_riscv_link::riscv_elf_relocate_section(output, &info, in, data, bytes.data(), read, syms,
                                                          sections),
              1);
    free(read);
    EXPECT_EQ(recorder.events, std::vector<std::string>{});
    EXPECT_EQ(dword_at(bytes.data()), data->vma + 2 * (locals - 1));
  }
}

}  // namespace

namespace {

// With dynamic sections the counts become PLT entries and GOT relocations.
TEST_F(RiscvScan, APositionIndependentProgramGetsPltEntriesAndGotRelocations) {
  open_link(true, vexa_link_output_pie);
  vexa *in = add_object(make_object(true, {{0, G_EXT, R_RISCV_CALL_PLT, 0}, {8, G_VAR, R_RISCV_GOT_HI20, 0}}, {}));
  ASSERT_NE(in, nullptr);
  info.no_interpreter = 1;
  ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
  ASSERT_TRUE(in->target->link_check_relocs(in, &info));
  asection *interp = nullptr;
  ASSERT_TRUE(vexa_elf_prepare_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info,
                                                &interp));
  elf_link_symbol_table *elf = &htab()->elf;
  // The 32-byte header and ext's 16-byte entry, its .got.plt word and
  // JUMP_SLOT record.
  EXPECT_EQ(entry(G_EXT)->plt.offset, 32u);
  EXPECT_EQ(elf->plt->size, 48u);
  EXPECT_EQ(elf->gotplt->size, 24u);
  EXPECT_EQ(elf->relplt->size, 24u);
  EXPECT_NE(entry(G_EXT)->dynamic_index, -1);
  // gvar's GOT word needs a relocation in a PIE.
  EXPECT_EQ(entry(G_VAR)->got.offset, 8u);
  EXPECT_EQ(elf->got->size, 16u);
  EXPECT_EQ(elf->relgot->size, 24u);
}

}  // namespace

namespace {

TEST_F(RiscvScan, AHiddenUndefinedWeakNeedsNoPltEntryNorDynamicRelocation) {
  open_link(true, vexa_link_output_shared);
  vexa *in = add_object(
      make_object(true, {{0, G_WEAK, R_RISCV_CALL_PLT, 0}}, {{0, G_WEAK, R_RISCV_64, 0}}, {}, STV_HIDDEN));
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
  ASSERT_TRUE(in->target->link_check_relocs(in, &info));
  // The scan counted both: a PLT reference and a dynamic relocation in .data.
  EXPECT_EQ(entry(G_WEAK)->plt.refcount, 1);
  EXPECT_EQ(dynrel_count(G_WEAK), 1u);
  asection *interp = nullptr;
  ASSERT_TRUE(vexa_elf_prepare_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info,
                                                &interp));
  // It resolves to zero here: no PLT entry, and .rela.data stays empty.
  EXPECT_EQ(entry(G_WEAK)->plt.offset, ~uint64_t(0));
  EXPECT_EQ(htab()->elf.plt->size, 0u);
  asection *rela_data = elf_section_extra_of(vexa_find_section(in, ".data"))->dynamic_reloc_section;
  ASSERT_NE(rela_data, nullptr);
  EXPECT_EQ(rela_data->size, 0u);
  EXPECT_TRUE((rela_data->flags & VEXA_SEC_EXCLUDE) != 0);
}

}  // namespace

namespace {

// An object whose .text takes `symbol`'s absolute address (HI20): code
// that a non-PIC program cannot leave to a dynamic relocation.
std::vector<uint8_t> object_reading(const char *symbol) {
  elf_test::elf_builder b(true, false);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(8, 0);
  text.align = 4;
  b.add(text);
  section_plan st{".symtab", SHT_SYMTAB, 0};
  st.data = b.symbols({{1, 0, 0, STB_GLOBAL, STT_NOTYPE, 0}});
  st.link = 3;
  st.info = 1;
  st.align = 8;
  st.entsize = b.sym_size();
  b.add(st);
  section_plan str{".strtab", SHT_STRTAB, 0};
  str.data = b.strings({symbol});
  b.add(str);
  add_rela(b, ".rela.text", 1, 2, {{0, 1, R_RISCV_HI20, 0}});
  return b.build();
}

TEST_F(RiscvScan, AVariableOfASharedLibraryReadFromCodeIsCopied) {
  const char *const libc_so = "/usr/riscv64-linux-gnu/lib/libc.so.6";
  if (access(libc_so, R_OK) != 0) GTEST_SKIP() << "no " << libc_so;
  open_link(true, vexa_link_output_pde);
  vexa *in = add_object(object_reading("stdout"));
  ASSERT_NE(in, nullptr);
  vexa *libc = vexa_open_for_read(libc_so, target);
  ASSERT_NE(libc, nullptr);
  inputs.push_back(libc);
  ASSERT_TRUE(vexa_recognise_format(libc, vexa_format_object, nullptr));
  *info.inputs_tail = libc;
  info.inputs_tail = &libc->link.next;
  ASSERT_TRUE(libc->target->link_add_symbols(libc, &info));
  elf_link_hash_entry *h = elf_entry(vexa_link_hash_lookup(info.hash, "stdout", false, false, true));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->def_by_dynamic);
  ASSERT_TRUE(htab()->elf.dyn_sections_made);
  ASSERT_TRUE(in->target->link_check_relocs(in, &info));
  // .text stands for a read-only output section.
  asection *text = vexa_find_section(in, ".text");
  text->output_section = text;
  text->flags |= VEXA_SEC_READONLY;
  info.no_interpreter = 1;
  asection *interp = nullptr;
  ASSERT_TRUE(vexa_elf_prepare_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info,
                                                &interp));
  // stdout (8 bytes) moves into .dynbss with one COPY record in .rela.bss;
  // the code's own dynamic relocation is not needed any more.
  EXPECT_TRUE(h->wants_copy_reloc);
  EXPECT_EQ(h->base.u.def.section, htab()->elf.dynbss);
  EXPECT_EQ(htab()->elf.dynbss->size, 8u);
  EXPECT_EQ(htab()->elf.relbss->size, 24u);
  EXPECT_EQ(elf_section_extra_of(text)->dynamic_reloc_section->size, 0u);
}

}  // namespace

namespace {

// An object whose one local symbol (of `symbol_type`, at .data + 8 or, for
// an IFUNC, .text + 0) is the target of one relocation of `type` in .text
// or .data.
std::vector<uint8_t> object_with_local(unsigned symbol_type, unsigned type, bool in_data) {
  enum : uint16_t { text_index = 1, data_index = 2, symtab_index = 3 };
  elf_test::elf_builder b(true, false);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(16, 0);
  text.align = 4;
  b.add(text);
  section_plan data{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE};
  data.data.assign(16, 0);
  data.align = 8;
  b.add(data);
  bool ifunc = symbol_type == STT_GNU_IFUNC;
  section_plan st{".symtab", SHT_SYMTAB, 0};
  st.data = b.symbols({{1, ifunc ? 0u : 8u, 4, STB_LOCAL, symbol_type, ifunc ? text_index : data_index}});
  st.link = symtab_index + 1;
  st.info = 2;
  st.align = 8;
  st.entsize = b.sym_size();
  b.add(st);
  section_plan str{".strtab", SHT_STRTAB, 0};
  str.data = b.strings({"local"});
  b.add(str);
  section_plan r{in_data ? ".rela.data" : ".rela.text", SHT_RELA, SHF_INFO_LINK};
  r.data = b.relocs({{0, 1, type, 0}}, true);
  r.link = symtab_index;
  r.info = in_data ? data_index : text_index;
  r.align = 8;
  r.entsize = b.rela_size();
  b.add(r);
  return b.build();
}

struct local_case {
  const char *what;
  vexa_link_output_type kind;
  unsigned symbol_type;
  unsigned type;
  bool in_data;
  uint64_t dynrels;  // the records kept with .data for the local
  bool ifunc_entry;  // the local got an IFUNC entry
  int64_t plt;       // that entry's PLT references
};

TEST_F(RiscvScan, WhatARelocationOfALocalSymbolCountsByOutputKind) {
  const local_case cases[] = {
      {"64 in data, PDE", vexa_link_output_pde, STT_OBJECT, R_RISCV_64, true, 0, false, 0},
      {"64 in data, PIE", vexa_link_output_pie, STT_OBJECT, R_RISCV_64, true, 1, false, 0},
      {"PCREL_HI20 in code, PDE", vexa_link_output_pde, STT_OBJECT, R_RISCV_PCREL_HI20, false, 0, false, 0},
      {"CALL, PIE", vexa_link_output_pie, STT_OBJECT, R_RISCV_CALL, false, 0, false, 0},
      {"LO12_I of an IFUNC, PDE", vexa_link_output_pde, STT_GNU_IFUNC, R_RISCV_LO12_I, false, 0, true, 0},
      {"PCREL_HI20 of an IFUNC, PDE", vexa_link_output_pde, STT_GNU_IFUNC, R_RISCV_PCREL_HI20, false, 0, true, 2},
  };
  for (const local_case &c : cases) {
    SCOPED_TRACE(c.what);
    open_link(true, c.kind);
    vexa *in = add_object(object_with_local(c.symbol_type, c.type, c.in_data));
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->target->link_check_relocs(in, &info));
    uint64_t dynrels = 0;
    elf_dyn_relocs **head = vexa_riscv_local_dynrelocs(htab(), vexa_find_section(in, ".data"), false);
    for (elf_dyn_relocs *p = head != nullptr ? *head : nullptr; p != nullptr; p = p->next) dynrels += p->count;
    EXPECT_EQ(dynrels, c.dynrels);
    riscv_link_symbol_entry *e = vexa_riscv_local_ifunc_entry(&info, in, 1, false);
    ASSERT_EQ(e != nullptr, c.ifunc_entry);
    if (e != nullptr) {
      EXPECT_TRUE(e->elf.ref_by_regular);
      EXPECT_EQ(e->elf.plt.refcount, c.plt);
    }
    EXPECT_EQ(rdata(in)->local_got, nullptr);
    EXPECT_EQ(messages.list(), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

struct kept_case {
  const char *what;
  std::vector<reloc_plan> relocs;  // of .text
  const char *message;             // null: scanned, the records kept
};

// The scan's walk keeps each section's relocations for the passes after
// it, or refuses a table the reader would refuse, with the reader's words.
TEST_F(RiscvScan, TheScanKeepsTheRelocationsItReads) {
  const kept_case cases[] = {
      {"records as in the file",
       {{4, G_VAR, R_RISCV_PCREL_HI20, 0x10}, {8, L_AT0, R_RISCV_PCREL_LO12_I, -3}, {12, G_FUN, R_RISCV_CALL, 0}},
       nullptr},
      {"an index past the table", {{0, G_VAR, R_RISCV_64, 0}, {8, 99, R_RISCV_64, 0}},
       "bad reloc symbol index (0x63 >= 0xe) for offset 0x8 in section `.text'"},
  };
  for (const kept_case &c : cases) {
    SCOPED_TRACE(c.what);
    open_link(true, vexa_link_output_pde);
    info.keep_memory = 1;
    info.max_cache_size = ~uint64_t(0);
    messages.list().clear();
    vexa *in = add_object(make_object(true, c.relocs, {}));
    ASSERT_NE(in, nullptr);
    uint64_t cached_before = info.cache_size;
    EXPECT_EQ(in->target->link_check_relocs(in, &info), c.message == nullptr);
    const Elf_Internal_Rela *kept = elf_section_extra_of(vexa_find_section(in, ".text"))->cached_relocs;
    if (c.message != nullptr) {
      EXPECT_EQ(kept, nullptr);
      ASSERT_EQ(messages.list().size(), 1u);
      EXPECT_NE(messages.list()[0].find(c.message), std::string::npos) << messages.list()[0];
      continue;
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(info.cache_size - cached_before, c.relocs.size() * sizeof(Elf_Internal_Rela));
    for (size_t i = 0; i < c.relocs.size(); ++i) {
      EXPECT_EQ(kept[i].r_offset, c.relocs[i].offset);
      EXPECT_EQ(kept[i].r_info, vexa_elf64_r_info(c.relocs[i].symbol, c.relocs[i].type));
      EXPECT_EQ(kept[i].r_addend, c.relocs[i].addend);
    }
    EXPECT_EQ(messages.list(), std::vector<std::string>{});
  }
}

}  // namespace
