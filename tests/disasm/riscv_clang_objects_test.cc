// Whole objects compiled by clang for several ISA configurations decode as
// real instructions from the first byte of each code section to its end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disasm/vexa_object_queries.h"
#include "tests/disasm/dis_test_util.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_data.h"
#include "vexa/format.h"

namespace {

constexpr unsigned tag_arch = 5, tag_priv_major = 8, tag_priv_minor = 10, tag_priv_revision = 12;

// The file's ISA string and privileged spec version from the attributes the
// ELF reader has already parsed.
bool parsed_attributes(const vexa *file, char **arch, unsigned *major, unsigned *minor, unsigned *revision) {
  // The attribute lookups take a non-const pointer, whereas the query signature supplies a const
  // one.
  vexa *abfd = const_cast<vexa *>(file);
  // Without an ISA string the query fails and leaves the outputs unwritten. On success arch
  // receives a strdup copy, so the receiver owns it and must release it with free.
  const elf_obj_attr *a = vexa_elf_attr_lookup(abfd, ELF_OBJ_ATTR_PROC, tag_arch);
  if (!a || !a->s)
    return false;
  *arch = strdup(a->s);
  *major = (unsigned)vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, tag_priv_major);
  *minor = (unsigned)vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, tag_priv_minor);
  *revision = (unsigned)vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, tag_priv_revision);
  return true;
}

// Fixtures appear both with an explicit ISA and with a null one, so the same code is decoded from
// a given string and from its own attributes.
struct object_case {
  const char *fixture;
  const char *isa;  // null: taken from the file's attributes
  // Mnemonics the compiler must have produced for this configuration, so
  // that a walk over the wrong kind of code cannot pass; "c:" marks one seen
  // in its two-byte form.
  std::vector<std::string> expected;
};

const object_case object_cases[] = {
    {"disasm_rv64gc.o", "rv64gc",
     {"c:ld", "c:sd", "c:fld", "amoadd.d.aqrl", "lr.d.aqrl", "sc.d.aqrl", "fmadd.d", "fsqrt.d", "mulhu", "ret"}},
    {"disasm_rv64gc.o", nullptr, {"amoadd.d.aqrl", "fmadd.d", "fcvt.l.d", "fmin.d", "fsgnj.s", "feq.d", "rdcycle"}},
    {"disasm_rv32imac.o", "rv32imac", {"c:lw", "c:j", "c:beqz", "amoadd.w.aqrl", "lr.w.aqrl", "div", "rem", "ret"}},
    {"disasm_rv32imac.o", nullptr, {"amoadd.w.aqrl", "mul"}},
    {"disasm_rv32gc.o", "rv32gc", {"c:flw", "c:fld", "fsw", "fcvt.wu.d", "rdcycleh", "lr.w.aqrl"}},
    {"disasm_rv32gc.o", nullptr, {"flw", "fmadd.s", "fsqrt.d", "amoswap.w.aqrl"}},
    {"disasm_rv64gc_b.o", "rv64gc_zba_zbb_zbs",
     {"sh3add", "cpop", "clz", "ctz", "rev8", "bset", "bclr", "binv", "max"}},
    {"disasm_rv64gc_b.o", nullptr, {"sh2add", "cpopw", "zext.h", "sext.b", "bext"}},
    {"disasm_rv64gcv.o", "rv64gcv", {"vsetvli", "vle32.v", "vse32.v", "vadd.vv", "vredsum.vs"}},
    {"disasm_rv64gcv.o", nullptr,
     {"vsetivli", "vle8.v", "vse16.v", "vfmadd.vv", "vluxei64.v", "vmsgt.vi", "vzext.vf8"}},
};

// The directive must be the whole text or be followed by a tab, so a longer name that merely
// begins with one of these is not counted. ".insn\t4, 0x02c5d557" matches because the character at
// index 5 is a tab.
bool is_undecoded(const std::string &text) {
  for (const char *form : {".insn", ".word", ".short", ".byte", ".dword"}) {
    size_t n = strlen(form);
    if (text.compare(0, n, form) == 0 && (text.size() == n || text[n] == '\t'))
      return true;
  }
  return false;
}

// Closes the file and takes the queries back out, on every way out of a case.
struct open_object {
  vexa *abfd;
  ~open_object() {
    // The queries are unhooked before the file is closed. The privileged spec is reset too,
    // because decoding by attributes can leave the file's value in the shared state.
    disasm_set_object_queries(nullptr);
    riscv_disasm_state_get()->priv_spec = PRIV_SPEC_CLASS_NONE;
    if (abfd)
      vexa_close_file(abfd);
  }
};

// Text without a tab, such as "ret", comes back whole, because find then returns npos.
std::string mnemonic_of(const std::string &text) { return text.substr(0, text.find('\t')); }

TEST(RiscvClangObjects, EveryInstructionDecodes) {
  // Works on a copy of the stock query table, so only the attribute lookup is replaced and the
  // original stays unchanged.
  disasm_object_queries queries = vexa_disasm_object_queries;
  queries.file_riscv_attributes = parsed_attributes;
  for (const object_case &c : object_cases) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + c.fixture;
    std::string label = std::string(c.fixture) + " with " + (c.isa ? c.isa : "its attributes");
    SCOPED_TRACE(label);
    // Declared before the session so that it is destroyed after it: the session goes first, then
    // the queries are removed and the file is closed, even when an ASSERT leaves the function
    // early.
    open_object file{vexa_open_for_read(path.c_str(), nullptr)};
    vexa *abfd = file.abfd;
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));

    uint64_t machine = vexa_machine_of(abfd) == vexa_mach_riscv32 ? DISASM_MACH_RISCV32 : DISASM_MACH_RISCV64;
    disasm_set_object_queries(&queries);
    // With no ISA given, rv64gc is only a starting point that riscv_disassembler_for replaces from
    // the file. It has neither v nor zbs, so the checks for those below cannot pass on the
    // starting value.
    dis_session d(c.isa ? c.isa : "rv64gc", machine);
    riscv_disasm_state *state = riscv_disasm_state_get();
    if (!c.isa) {
      riscv_disassembler_for(abfd);
      // The attributes name the extension each configuration is about.
      EXPECT_TRUE(riscv_find_subset(&state->context, "c"));
      if (strstr(c.fixture, "gcv")) {
        EXPECT_TRUE(riscv_find_subset(&state->context, "v"));
      }
      if (strstr(c.fixture, "_b")) {
        EXPECT_TRUE(riscv_find_subset(&state->context, "zbs"));
      }
    }

    std::vector<std::string> faults, seen;
    int sections = 0;
    for (asection *section = abfd->sections; section; section = section->next) {
      if (!(section->flags & VEXA_SEC_CODE) || section->size == 0)
        continue;
      ++sections;
      vexa_byte *contents = nullptr;
      ASSERT_TRUE(vexa_malloc_and_get_section(abfd, section, &contents)) << section->name;
      // Frees the section contents at the end of this iteration. info.buffer borrows the same
      // memory, so decoding has to finish before then.
      std::unique_ptr<vexa_byte, decltype(&free)> owned(contents, free);
      d.info.section = section;
      d.info.buffer = contents;
      d.info.buffer_address = section->vma;
      d.info.buffer_length = section->size;
      uint64_t address = section->vma, end = section->vma + section->size;
      while (address < end) {
        int length = 0;
        std::string text = d.one(address, &length);
        uint64_t offset = address - section->vma;
        uint32_t word = 0;
        // Gathers up to four bytes, lowest first, for the fault report only. The second bound
        // keeps a two-byte instruction at the end of a section from reading past the contents.
        for (uint64_t i = 0; i < 4 && offset + i < section->size; ++i)
          word |= (uint32_t)contents[offset + i] << (8 * i);
        // A failed read returns -1, and adding that or 0 would never carry the address to the end,
        // so any length other than 2 or 4 is recorded and ends the walk of this section.
        if (length != 2 && length != 4) {
          faults.push_back("length " + std::to_string(length) + " at " + std::to_string(offset));
          break;
        }
        // Stops collecting undecoded words at 30 faults to keep the report readable; the walk
        // itself goes on.
        if (is_undecoded(text) && faults.size() < 30) {
          char where[64];
          // Prints two hex digits per byte. For a two-byte instruction the upper half of word
          // belongs to what follows and is masked off.
          snprintf(where, sizeof where, "%s+0x%llx word 0x%0*x: ", section->name, (unsigned long long)offset,
                   length * 2, length == 2 ? word & 0xffff : word);
          faults.push_back(where + text);
        }
        seen.push_back(mnemonic_of(text));
        // A compressed instruction is listed twice, for example as "ld" and "c:ld", so an expected
        // entry can ask for either the mnemonic or its short form.
        if (length == 2)
          seen.push_back("c:" + seen.back());
        address += (uint64_t)length;
      }
      // Landing exactly on the end shows that the last instruction did not run over the section
      // boundary.
      EXPECT_EQ(address, end) << section->name;
    }

    // An object with no code sections would produce no faults, so these two checks stop it from
    // passing on an empty walk.
    EXPECT_GT(sections, 0);
    EXPECT_GT(seen.size(), 100u);
    std::string report;
    for (const std::string &f : faults)
      report += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << report;
    for (const std::string &m : c.expected)
      EXPECT_TRUE(std::find(seen.begin(), seen.end(), m) != seen.end()) << "no " << m;
  }
}

}  // namespace
