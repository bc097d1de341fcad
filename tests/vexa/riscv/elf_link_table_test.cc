// The ELF link symbol table through the RISC-V vectors: symbol resolution
// between objects, archive search, the Debian riscv64 C library and its
// shared library, and the as-needed roll-back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/common/message_capture.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/riscv/elf_riscv_link.h"

namespace {

using link_test::recorder;

// Files of Debian's riscv64 cross packages. Tests that need one skip when it cannot be read; only
// libm is optional inside a test, which then runs without it.
const char *const libc_a = "/usr/riscv64-linux-gnu/lib/libc.a";
const char *const libgcc_a = "/usr/lib/gcc-cross/riscv64-linux-gnu/12/libgcc.a";
const char *const libc_so = "/usr/riscv64-linux-gnu/lib/libc.so.6";
const char *const libm_so = "/usr/riscv64-linux-gnu/lib/libm.so.6";

std::string scratch_file(const std::vector<uint8_t> &bytes) {
  // This must be a writable array, because mkstemp replaces the X's in place with the unique name
  // that is then returned. Removing the file is left to the caller; the fixture does so in
  // TearDown.
  char pattern[] = "/tmp/elf-link-test-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
    }
    close(fd);
  }
  return pattern;
}

// One global symbol of a test object.
struct sym {
  std::string name;
  unsigned bind;
  unsigned type;
  uint16_t shndx;  // 0 undefined, 0xfff1 absolute, 0xfff2 common, else 1 .text 2 .data 3 .bss 4 .tbss
  uint64_t value = 0;
  uint64_t size = 0;
  // The ELF st_other byte, whose low bits carry the visibility such as STV_HIDDEN.
  unsigned char other = 0;
};

// A little-endian ELF64 RISC-V relocatable object with .text, .data, .bss
// and .tbss (each 16-aligned, 64 bytes) and the given global symbols;
// `locals_after` puts a local symbol after the first global one.
// With `group`, section 5 is ".text.<group>" in a COMDAT group of that
// name (section 6, its signature the first symbol), and the symbol table
// moves to 7; `linkonce` names section 5 ".gnu.linkonce.t.<linkonce>" instead.
std::vector<uint8_t> make_object(const std::vector<sym> &syms, bool local_after = false, const std::string &group = "",
                                 const std::string &linkonce = "") {
  // An ELF string table starts with a null byte so that offset 0 is the empty name. The 24 zero
  // bytes put into symtab below are likewise the null symbol at index 0, so the first symbol given
  // gets index 1.
  std::vector<uint8_t> strtab{0};
  ByteBuilder symtab(false);
  symtab.data.resize(24, 0);
  // Adds the name to the string table first, since the entry stores its offset. The fields then
  // make up one 24-byte ELF64 symbol: 4 + 1 + 1 + 2 + 8 + 8.
  auto put = [&](const sym &s) {
    uint32_t at = (uint32_t)strtab.size();
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
    symtab.put(at, 4);
    symtab.put((s.bind << 4) | s.type, 1);
    symtab.put(s.other, 1);
    symtab.put(s.shndx, 2);
    symtab.put(s.value, 8);
    symtab.put(s.size, 8);
  };
  for (size_t i = 0; i < syms.size(); ++i) {
    put(syms[i]);
    // This local symbol ends up at index 2, behind the null symbol and the first global one, while
    // the table's sh_info still says that locals end before 1. That breaks the ELF rule that
    // locals come first.
    if (i == 0 && local_after) put({"late_local", STB_LOCAL, STT_NOTYPE, 1, 0, 0});
  }
  struct sec {
    std::string name;
    uint32_t type;
    uint64_t flags;
    std::vector<uint8_t> data;
    uint32_t link, info;
    uint64_t align, entsize;
  };
  // The order fixes the section numbers that sym::shndx uses. The null section header is written
  // separately and takes 0, so an element's section number is its position in this vector plus
  // one.
  std::vector<sec> secs = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, std::vector<uint8_t>(64, 0), 0, 0, 16, 0},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::vector<uint8_t>(64, 0), 0, 0, 16, 0},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 0, 0, 16, 0},
      {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, {}, 0, 0, 16, 0},
  };
  if (!group.empty() || !linkonce.empty()) {
    secs.push_back({group.empty() ? ".gnu.linkonce.t." + linkonce : ".text." + group, SHT_PROGBITS,
                    (uint64_t)SHF_ALLOC | SHF_EXECINSTR | (group.empty() ? uint64_t(0) : uint64_t(SHF_GROUP)), std::vector<uint8_t>(16, 0), 0, 0, 4,
                    0});
    // GRP_COMDAT, then the member: section 5.
    std::vector<uint8_t> members = {1, 0, 0, 0, 5, 0, 0, 0};
    // The 7 is the symbol table's section number when a group is present, and the 1 is the symbol
    // whose name identifies the group. A link-once section has no such header, so the symbol table
    // then stays at 6.
    if (!group.empty()) secs.push_back({".group", SHT_GROUP, 0, members, 7, 1, 4, 4});
  }
  // Taken before .symtab is pushed, so it is that section's own number: four sections give 5, a
  // link-once section makes it 6, and a group makes it 7.
  uint32_t symtab_index = (uint32_t)secs.size() + 1;
  // The link names the string table, which is pushed next. The info value 1 is the index of the
  // first global symbol, as only the null symbol counts as local.
  secs.push_back({".symtab", SHT_SYMTAB, 0, symtab.data, symtab_index + 1, 1, 8, 24});
  secs.push_back({".strtab", SHT_STRTAB, 0, strtab, 0, 0, 1, 0});
  if (!group.empty()) secs[5].link = symtab_index;
  std::vector<uint8_t> shstr{0};
  std::vector<uint32_t> names;
  // Pushed with no data so that the loop below also records this section's own name. Its contents
  // are filled in once all names are known.
  secs.push_back({".shstrtab", SHT_STRTAB, 0, {}, 0, 0, 1, 0});
  for (const sec &s : secs) {
    names.push_back((uint32_t)shstr.size());
    shstr.insert(shstr.end(), s.name.begin(), s.name.end());
    shstr.push_back(0);
  }
  secs.back().data = shstr;
  ByteBuilder out(false);
  out.data.resize(64, 0);
  // Offsets are noted while the data is laid out, each section on an 8-byte boundary, because the
  // section headers come after the data and need them.
  std::vector<uint64_t> offsets;
  for (const sec &s : secs) {
    while (out.data.size() % 8) out.data.push_back(0);
    offsets.push_back(out.data.size());
    out.data.insert(out.data.end(), s.data.begin(), s.data.end());
  }
  while (out.data.size() % 8) out.data.push_back(0);
  uint64_t shoff = out.data.size();
  // Leaves room for the null section header; every real header that follows takes 64 bytes too.
  out.data.resize(out.data.size() + 64, 0);
  for (size_t i = 0; i < secs.size(); ++i) {
    const sec &s = secs[i];
    out.put(names[i], 4);
    out.put(s.type, 4);
    out.put(s.flags, 8);
    out.put(0, 8);
    out.put(offsets[i], 8);
    // A NOBITS section claims 64 bytes of memory but stores nothing in the file, so its size
    // cannot be taken from the data.
    out.put(s.type == SHT_NOBITS ? 64 : s.data.size(), 8);
    out.put(s.link, 4);
    out.put(s.info, 4);
    out.put(s.align, 8);
    out.put(s.entsize, 8);
  }
  std::vector<uint8_t> &b = out.data;
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  std::copy(ident, ident + 16, b.begin());
  // The header is filled in last, as the place of the section headers is known only now. The
  // offsets are those of the ELF64 header: 40 holds the section header offset, 60 their count and
  // 62 the number of the name table.
  auto field = [&](size_t at, uint64_t v, int n) { ByteBuilder::poke(b, at, v, n, false); };
  field(16, ET_REL, 2);
  field(18, EM_RISCV, 2);
  field(20, 1, 4);
  field(40, shoff, 8);
  field(52, 64, 2);
  field(58, 64, 2);
  // The count includes the null header. The last element's section number equals secs.size(),
  // which makes the next line point at .shstrtab.
  field(60, secs.size() + 1, 2);
  field(62, secs.size(), 2);
  return b;
}

// The archive members the link took, in order.
std::vector<vexa *> &members() {
  // A function-local static, because the link callback is a plain function with no access to the
  // fixture. It outlives each test, so SetUp has to clear it.
  static std::vector<vexa *> list;
  return list;
}
bool collect_member(vexa_link_info *info, vexa *member, const char *name, vexa **subst) {
  // Notes the member and then passes the call on, so the recorder still logs its include event and
  // decides the result.
  members().push_back(member);
  return link_test::on_include(info, member, name, subst);
}
// A copy of the recording callbacks with one entry exchanged; the other callbacks go straight to
// the recorder.
const vexa_link_callback_table collecting_callbacks = [] {
  vexa_link_callback_table t = link_test::recording_callbacks;
  t.include_archive_member = collect_member;
  return t;
}();

class ElfLink : public ::testing::Test {
 protected:
  // Prepares an output descriptor backed by a scratch file, the hash table of its own target, and
  // link information that ties both to the recording callbacks. The ASSERT macros return from this
  // function at the first failure, and TearDown still runs after that.
  void SetUp() override {
    vexa_initialise_library();
    // The callbacks find the recorder through this global pointer, so it must be set before any
    // input is added, and TearDown resets it before rec goes away.
    link_test::current() = &rec;
    output_path = scratch_file({});
    output = vexa_open_for_write(output_path.c_str(), "elf64-littleriscv");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    info.output = output;
    members().clear();
    info.callbacks = &collecting_callbacks;
    info.output_type = vexa_link_output_pde;
    // With the tail pointing at the empty head, open_path can append the first input in the same
    // way as later ones.
    info.inputs_tail = &info.inputs;
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    ASSERT_EQ(info.hash->type, (unsigned)vexa_link_elf_table);
  }
  void TearDown() override {
    // The checks cover a set-up that stopped before the table existed, as when the shared-library
    // fixture skips. The table is reached through the output, so a test that swaps tables must put
    // the original back before it ends.
    if (output != nullptr && output->link.hash != nullptr) output->link.hash->hash_table_free(output);
    for (vexa *in : opened) vexa_close_file(in);
    vexa_close_without_writing(output);
    unlink(output_path.c_str());
    for (const std::string &p : scratch) unlink(p.c_str());
    link_test::current() = nullptr;
  }

  // Tries the file as an object and then as an archive, and returns null when it is neither. An
  // accepted file joins the link's input list at once, before its symbols are added, and TearDown
  // closes it.
  vexa *open_path(const std::string &path) {
    vexa *in = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
    if (in == nullptr) return nullptr;
    if (!vexa_recognise_format(in, vexa_format_object, nullptr) &&
        !vexa_recognise_format(in, vexa_format_archive, nullptr)) {
      vexa_close_file(in);
      return nullptr;
    }
    opened.push_back(in);
    *info.inputs_tail = in;
    info.inputs_tail = &in->link.next;
    return in;
  }
  // The path stays in scratch for removal, and scratch.back() names the latest file, which several
  // tests use to build the messages they expect.
  vexa *open_bytes(const std::vector<uint8_t> &bytes) {
    scratch.push_back(scratch_file(bytes));
    return open_path(scratch.back());
  }
  // A null descriptor counts as a failed add, so tests may pass the result of opening a file
  // directly.
  bool add(vexa *in) { return in != nullptr && in->target->link_add_symbols(in, &info); }
  bool add_object(const std::vector<sym> &syms) { return add(open_bytes(make_object(syms))); }
  // Looks without creating, so null means that the table has no such name. With follow, an
  // indirect entry is replaced by the one it leads to; without it, the indirection itself can be
  // examined.
  elf_link_hash_entry *lookup(const char *name, bool follow = false) {
    return elf_entry(vexa_link_hash_lookup(info.hash, name, false, false, follow));
  }
  elf_link_symbol_table *htab() { return elf_link_table_of(&info); }

  recorder rec;
  vexa_link_info info{};
  vexa *output = nullptr;
  std::string output_path;
  std::vector<vexa *> opened;
  std::vector<std::string> scratch;
};

// Compares whole event texts, so an expected event has to include its trailing numbers.
bool has_event(const recorder &r, const std::string &event) {
  for (const std::string &e : r.events)
    if (e == event) return true;
  return false;
}

// ---- resolution between ordinary objects ----

TEST_F(ElfLink, NewEntriesStartAsTheTableSays) {
  // Offset 8 and size 4 are arbitrary; the checks below separate what comes from the symbol from
  // what the table's initial values supply.
  ASSERT_TRUE(add_object({{"foo", STB_GLOBAL, STT_FUNC, 1, 8, 4}}));
  elf_link_hash_entry *h = lookup("foo");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->base.kind, vexa_linksym_defined);
  // An index of -1 means no place in that symbol table yet. Adding the object defines the symbol,
  // but in this kind of output does not make it dynamic.
  EXPECT_EQ(h->output_index, -1);
  EXPECT_EQ(h->dynamic_index, -1);
  // RISC-V counts GOT and PLT references.
  EXPECT_EQ(h->got.refcount, 0);
  EXPECT_EQ(h->plt.refcount, 0);
  EXPECT_TRUE(h->def_by_regular);
  EXPECT_EQ(h->type, STT_FUNC);
  EXPECT_EQ(h->symbol_size, 4u);
  EXPECT_EQ(h->version_state, (unsigned)elf_version_none);
  // The cast relies on the RISC-V table allocating its own larger entries, which begin with the
  // generic ELF entry.
  EXPECT_EQ(reinterpret_cast<riscv_link_symbol_entry *>(h)->got_kinds, 0);
}

struct pairing {
  const char *what;
  sym first, second;
  vexa_link_symbol_kind kind;
  // For a definition this is the value and for a common symbol the size. It is not compared for an
  // undefined result.
  uint64_t value_or_size;
  const char *event;  // a callback the pairing must report, or null
};

// Adds the same name from two objects and checks which one wins. A strong definition beats a weak
// one in either order, the first of two equals stays, and a common symbol yields to a definition
// but keeps the larger of two sizes.
TEST_F(ElfLink, StrongWeakCommonUndefinedPairings) {
  const uint16_t text = 1, com = 0xfff2, und = 0;
  // In the multiple_common events the kind and size describe the second input: a second common of
  // 32 bytes gives kind 5 size 32, while a definition that arrives after the common gives kind 3
  // size 0. A null event means that events are not checked for that row.
  const std::vector<pairing> cases = {
      {"strong then strong", {"x", STB_GLOBAL, STT_OBJECT, text, 8}, {"x", STB_GLOBAL, STT_OBJECT, text, 16},
       vexa_linksym_defined, 8, "multiple_definition x 16"},
      {"weak then strong", {"x", STB_WEAK, STT_OBJECT, text, 8}, {"x", STB_GLOBAL, STT_OBJECT, text, 16},
       vexa_linksym_defined, 16, nullptr},
      {"strong then weak", {"x", STB_GLOBAL, STT_OBJECT, text, 8}, {"x", STB_WEAK, STT_OBJECT, text, 16},
       vexa_linksym_defined, 8, nullptr},
      {"weak then weak", {"x", STB_WEAK, STT_OBJECT, text, 8}, {"x", STB_WEAK, STT_OBJECT, text, 16},
       vexa_linksym_defined_weak, 8, nullptr},
      {"undefined then strong", {"x", STB_GLOBAL, STT_NOTYPE, und}, {"x", STB_GLOBAL, STT_OBJECT, text, 16},
       vexa_linksym_defined, 16, nullptr},
      {"strong then undefined", {"x", STB_GLOBAL, STT_OBJECT, text, 8}, {"x", STB_GLOBAL, STT_NOTYPE, und},
       vexa_linksym_defined, 8, nullptr},
      {"weak undefined then undefined", {"x", STB_WEAK, STT_NOTYPE, und}, {"x", STB_GLOBAL, STT_NOTYPE, und},
       vexa_linksym_undefined, 0, nullptr},
      // A common's ELF value is its alignment and its size the common size.
      {"common then common", {"x", STB_GLOBAL, STT_OBJECT, com, 8, 8}, {"x", STB_GLOBAL, STT_OBJECT, com, 8, 32},
       vexa_linksym_common, 32, "multiple_common x kind 5 size 32"},
      {"common then strong", {"x", STB_GLOBAL, STT_OBJECT, com, 8, 8}, {"x", STB_GLOBAL, STT_OBJECT, text, 16, 8},
       vexa_linksym_defined, 16, "multiple_common x kind 3 size 0"},
      {"strong then common", {"x", STB_GLOBAL, STT_OBJECT, text, 16, 8}, {"x", STB_GLOBAL, STT_OBJECT, com, 8, 8},
       vexa_linksym_defined, 16, "multiple_common x kind 5 size 8"},
      {"undefined then common", {"x", STB_GLOBAL, STT_NOTYPE, und}, {"x", STB_GLOBAL, STT_OBJECT, com, 8, 24},
       vexa_linksym_common, 24, nullptr},
  };
  for (const pairing &c : cases) {
    SCOPED_TRACE(c.what);
    rec.events.clear();
    // All cases use the name x, so each needs a fresh table; otherwise the winner of the last case
    // would take part in the next one.
    info.hash->hash_table_free(output);
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_TRUE(add_object({c.first}));
    ASSERT_TRUE(add_object({c.second}));
    elf_link_hash_entry *h = lookup("x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->base.kind, c.kind);
    // The size and the value live in different members of a union, so the kind has to be known
    // before either is read.
    if (c.kind == vexa_linksym_common) {
      EXPECT_EQ(h->base.u.c.size, c.value_or_size);
    } else if (c.kind == vexa_linksym_defined || c.kind == vexa_linksym_defined_weak) {
      EXPECT_EQ(h->base.u.def.value, c.value_or_size);
    }
    if (c.event != nullptr) {
      EXPECT_TRUE(has_event(rec, c.event)) << testing::PrintToString(rec.events);
    }
  }
}

TEST_F(ElfLink, WarningTextsOfDisagreeingInputs) {
  struct text_case {
    const char *what;
    sym first, second;
    std::vector<std::string> expected;
    bool fails;
  };
  const std::vector<text_case> cases = {
      // A common aligned to 16 after a definition aligned to 4 (value 4 in a 16-aligned section).
      {"alignment", {"a", STB_GLOBAL, STT_OBJECT, 2, 4, 8}, {"a", STB_GLOBAL, STT_OBJECT, 0xfff2, 16, 8},
       {"warning: alignment 4 of normal symbol `a' in ", " is smaller than 16 used by the common definition in ",
        "warning: NOTE: alignment discrepancies can cause real problems.  Investigation is advised."},
       false},
  };
  for (const text_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Collects messages while it is in scope; a new one for each case keeps the texts apart.
    MessageCapture messages;
    ASSERT_TRUE(add_object({c.first}));
    EXPECT_EQ(add_object({c.second}), !c.fails);
    // The real messages contain scratch file names in the middle, so only the fixed pieces around
    // them are searched for in the joined text.
    std::string all;
    for (const std::string &m : MessageCapture::list()) all += m + "\n";
    for (const std::string &piece : c.expected) EXPECT_NE(all.find(piece), std::string::npos) << all;
  }
}

TEST_F(ElfLink, SizeAndTypeChangeWarnings) {
  {
    // A weak definition lets size and type change without a word.
    MessageCapture messages;
    ASSERT_TRUE(add_object({{"sz", STB_WEAK, STT_OBJECT, 2, 0, 8}}));
    ASSERT_TRUE(add_object({{"sz", STB_GLOBAL, STT_FUNC, 1, 0, 16}}));
    EXPECT_TRUE(MessageCapture::list().empty()) << testing::PrintToString(MessageCapture::list());
    EXPECT_EQ(lookup("sz")->symbol_size, 16u);
    EXPECT_EQ(lookup("sz")->type, STT_FUNC);
  }
  // A common data symbol of 8 bytes, then a function of 16 defines it:
  // neither is weak nor an undefined reference, so both changes are told.
  MessageCapture messages;
  ASSERT_TRUE(add_object({{"cx", STB_GLOBAL, STT_OBJECT, 0xfff2, 8, 8}}));
  // Has to be saved now, since adding the second object makes scratch.back() name that one
  // instead.
  std::string common_file = scratch.back();
  ASSERT_TRUE(add_object({{"cx", STB_GLOBAL, STT_FUNC, 1, 0, 16}}));
  std::string function_file = scratch.back();
  const std::vector<std::string> expected = {
      "warning: size of symbol `cx' changed from 8 in " + common_file + " to 16 in " + function_file,
      "warning: NOTE: size discrepancies can cause real problems.  Investigation is advised.",
      "warning: type of symbol `cx' changed from 1 to 2 in " + function_file,
  };
  // An alignment warning may come with these inputs as well. It is dropped here so that the size
  // and type texts can be compared exactly and in order.
  std::vector<std::string> got;
  for (const std::string &m : MessageCapture::list())
    if (m.find("alignment") == std::string::npos) got.push_back(m);
  EXPECT_EQ(got, expected);
}

TEST_F(ElfLink, TlsMismatchTexts) {
  // TLS side first in every text: definition or reference on each side.
  struct tls_case {
    sym first, second;
    std::string text;  // %1 the first file, %2 the second
  };
  // The cases share one symbol table, so every case has a symbol name of its own. The placeholders
  // are replaced by the real file names, which exist only once the objects have been written.
  const std::vector<tls_case> cases = {
      {{"t1", STB_GLOBAL, STT_TLS, 4, 0, 4}, {"t1", STB_GLOBAL, STT_OBJECT, 2, 0, 4},
       "t1: TLS definition in %1 section .tbss mismatches non-TLS definition in %2 section .data"},
      {{"t2", STB_GLOBAL, STT_TLS, 0}, {"t2", STB_GLOBAL, STT_OBJECT, 0}, "t2: TLS reference in %1 mismatches non-TLS reference in %2"},
      {{"t3", STB_GLOBAL, STT_OBJECT, 0}, {"t3", STB_GLOBAL, STT_TLS, 4, 0, 4},
       "t3: TLS definition in %2 section .tbss mismatches non-TLS reference in %1"},
      {{"t4", STB_GLOBAL, STT_OBJECT, 2, 0, 4}, {"t4", STB_GLOBAL, STT_TLS, 0},
       "t4: TLS reference in %2 mismatches non-TLS definition in %1 section .data"},
  };
  for (const tls_case &c : cases) {
    SCOPED_TRACE(c.text);
    MessageCapture messages;
    ASSERT_TRUE(add_object({c.first}));
    std::string first = scratch.back();
    // A thread-local and an ordinary symbol cannot be reconciled, so unlike the size and type
    // changes this fails the add with an error.
    EXPECT_FALSE(add_object({c.second}));
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    std::string text = c.text;
    // Replaces a single occurrence of each placeholder, which is enough because each text names
    // each file once.
    text.replace(text.find("%1"), 2, first);
    text.replace(text.find("%2"), 2, scratch.back());
    ASSERT_EQ(MessageCapture::list().size(), 1u);
    EXPECT_EQ(MessageCapture::list()[0], text);
  }
}

TEST_F(ElfLink, LocalSymbolAmongGlobalsIsRefused) {
  // The object holds g at index 1 and the late local at index 2, against an sh_info of 1. The bad
  // index is reported and the whole object is refused.
  MessageCapture messages;
  EXPECT_FALSE(add(open_bytes(make_object({{"g", STB_GLOBAL, STT_FUNC, 1, 0, 4}}, true))));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  ASSERT_FALSE(MessageCapture::list().empty());
  EXPECT_NE(MessageCapture::list()[0].find(": .symtab local symbol at index 2 (>= sh_info of 1)"), std::string::npos)
      << MessageCapture::list()[0];
}

TEST_F(ElfLink, VisibilityMergesToTheMostConstraining) {
  // Hidden constrains more than protected, and default adds no constraint, so the final default
  // reference must not loosen the result. The references count as much as the definition in the
  // middle.
  ASSERT_TRUE(add_object({{"v", STB_GLOBAL, STT_OBJECT, 0, 0, 0, STV_PROTECTED}}));
  ASSERT_TRUE(add_object({{"v", STB_GLOBAL, STT_OBJECT, 2, 0, 4, STV_HIDDEN}}));
  ASSERT_TRUE(add_object({{"v", STB_GLOBAL, STT_OBJECT, 0, 0, 0, STV_DEFAULT}}));
  EXPECT_EQ(elf_visibility(lookup("v")->other), STV_HIDDEN);
}

// ---- archives ----

std::vector<uint8_t> archive_of(const std::vector<link_test::archive_member> &members, bool map) {
  // The map argument chooses whether the archive gets a symbol index, which the archive search
  // needs to find members.
  std::string a = link_test::build_archive(members, map);
  return std::vector<uint8_t>(a.begin(), a.end());
}

std::string as_string(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// Covers both the order of loading and the repeat of the search: d is first needed by m2, which
// lies behind the member that defines it, so one pass through the index is not enough.
TEST_F(ElfLink, ArchiveMembersLoadInPassOrderAndOnce) {
  // m1 defines a and b (both needed) and needs c; m2 defines c and needs d;
  // m0 defines d. The first pass loads m1 for a (b is then skipped), m2 for
  // c; the second pass comes back for d in m0.
  std::string m0 = as_string(make_object({{"d", STB_GLOBAL, STT_FUNC, 1}}));
  std::string m1 = as_string(make_object({{"a", STB_GLOBAL, STT_FUNC, 1}, {"b", STB_GLOBAL, STT_FUNC, 1, 4}, {"c", STB_GLOBAL, STT_NOTYPE, 0}}));
  std::string m2 = as_string(make_object({{"c", STB_GLOBAL, STT_FUNC, 1}, {"d", STB_GLOBAL, STT_NOTYPE, 0}}));
  // The third value of each member lists the names entered for it in the archive index. Undefined
  // names are left out, since the index is there to find definitions.
  std::vector<link_test::archive_member> members = {{"m0.o", m0, {"d"}}, {"m1.o", m1, {"a", "b"}}, {"m2.o", m2, {"c"}}};
  ASSERT_TRUE(add_object({{"a", STB_GLOBAL, STT_NOTYPE, 0}, {"b", STB_GLOBAL, STT_NOTYPE, 0}}));
  vexa *archive = open_bytes(archive_of(members, true));
  ASSERT_NE(archive, nullptr);
  rec.events.clear();
  ASSERT_TRUE(add(archive));
  std::vector<std::string> includes;
  // The start of the event varies with the member, so only the part from " for " on is kept, which
  // tells the symbol that caused the load.
  for (const std::string &e : rec.events)
    if (e.rfind("include ", 0) == 0) includes.push_back(e.substr(e.find(" for ")));
  EXPECT_EQ(includes, (std::vector<std::string>{" for a", " for c", " for d"}));
  for (const char *name : {"a", "b", "c", "d"}) EXPECT_EQ(lookup(name, true)->base.kind, vexa_linksym_defined) << name;
}

// A member that cannot be found through an index makes the archive an error, while an archive with
// no members has nothing to index and is accepted.
TEST_F(ElfLink, ArchiveWithoutIndex) {
  std::string m = as_string(make_object({{"d", STB_GLOBAL, STT_FUNC, 1}}));
  vexa *archive = open_bytes(archive_of({{"m.o", m, {"d"}}}, false));
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(add(archive));
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "archive has no index; run indrel to add one");
  vexa *empty = open_bytes(archive_of({}, false));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(add(empty));
}

// The index lists k as defined by the member, but the member holds only another common of it.
// Loading it would not give a real definition, so no include event may appear.
TEST_F(ElfLink, CommonDoesNotLoadAMemberWithAnotherCommon) {
  std::string m = as_string(make_object({{"k", STB_GLOBAL, STT_OBJECT, 0xfff2, 8, 8}}));
  ASSERT_TRUE(add_object({{"k", STB_GLOBAL, STT_OBJECT, 0xfff2, 8, 8}}));
  vexa *archive = open_bytes(archive_of({{"m.o", m, {"k"}}}, true));
  rec.events.clear();
  ASSERT_TRUE(add(archive));
  for (const std::string &e : rec.events) EXPECT_EQ(e.rfind("include ", 0), std::string::npos) << e;
}

// ---- the Debian riscv64 C library ----

std::string fixture(const char *name) { return std::string(QUARN_FIXTURES) + "/" + name; }

TEST_F(ElfLink, HelloWorldFromTheStaticCLibrary) {
  // Both libraries are needed: the C library refers to helper functions that the compiler's
  // library defines.
  if (access(libc_a, R_OK) != 0 || access(libgcc_a, R_OK) != 0) GTEST_SKIP() << "no riscv64 cross libc.a";
  MessageCapture messages;
  ASSERT_TRUE(add(open_path(fixture("link_hello.o"))));
  // Drops the events of the first object, so that those examined below come from the two archives.
  rec.events.clear();
  vexa *libc = open_path(libc_a);
  vexa *libgcc = open_path(libgcc_a);
  ASSERT_NE(libc, nullptr);
  ASSERT_NE(libgcc, nullptr);
  ASSERT_TRUE(add(libc)) << vexa_error_text(vexa_current_error());
  ASSERT_TRUE(add(libgcc)) << vexa_error_text(vexa_current_error());
  for (const char *name : {"puts", "gets", "main"}) {
    elf_link_hash_entry *h = lookup(name, true);
    ASSERT_NE(h, nullptr) << name;
    // glibc defines puts and gets as weak aliases of its _IO_ functions.
    EXPECT_TRUE(h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) << name;
  }
  // The reference to gets prints the text of .gnu.warning.gets once; glibc's
  // text calls the function dangerous.
  size_t warnings = 0;
  // Only warnings for gets are counted. Other symbols of the library may carry warning texts of
  // their own.
  for (const std::string &e : rec.events)
    if (e.rfind("warning ", 0) == 0 && e.find(" for gets") != std::string::npos) {
      ++warnings;
      EXPECT_NE(e.find("dangerous"), std::string::npos) << e;
    }
  EXPECT_EQ(warnings, 1u) << testing::PrintToString(rec.events);
  // Each member is loaded at most once.
  std::map<vexa *, int> loads;
  // Counts by descriptor, so a member that the search of either archive loaded twice would show up
  // as 2.
  for (vexa *member : members()) ++loads[member];
  EXPECT_FALSE(loads.empty());
  for (const auto &[member, n] : loads) EXPECT_EQ(n, 1) << member->filename;

  // The COMDAT groups of the loaded members are kept once each.
  std::map<std::string, int> kept;
  // A false result from the duplicate check means that this copy of the group stays, so each group
  // name should be counted once over all loaded members.
  for (vexa *in : members())
    for (asection *s = in->sections; s != nullptr; s = s->next)
      if ((s->flags & VEXA_SEC_GROUP) != 0 && !vexa_elf_dedup_comdat_section(in, s, &info)) {
        // The group section leads to its first member, which carries the group's name. The
        // section's own name serves only when there is no member or no name there.
        asection *first = elf_section_extra_of(s)->next_in_group;
        ++kept[first != nullptr && elf_section_extra_of(first)->group.name != nullptr ? elf_section_extra_of(first)->group.name : s->name];
      }
  for (const auto &[group, n] : kept) EXPECT_EQ(n, 1) << group;
}

}  // namespace

namespace {

// ---- the Debian riscv64 shared C library ----

// Every entry in bucket order with its bytes, the undefined list and the
// dynamic strings with their reference counts: what an unused as-needed
// library must leave as it found.
std::string table_image(vexa_link_info *info) {
  // Builds one string that differs if an entry is added, dropped, moved within its bucket or
  // changed in any byte. The raw bytes include pointers, so images can only be compared within one
  // run and for one table.
  std::string image;
  vexa_link_symbol_table *t = info->hash;
  for (unsigned b = 0; b < t->table.size; ++b)
    for (vexa_hash_entry *e = t->table.table[b]; e != nullptr; e = e->next) {
      image += e->string;
      // Takes the table's entry size and not that of the generic entry, so the fields added by the
      // ELF and RISC-V tables are covered too.
      image.append(reinterpret_cast<const char *>(e), t->table.entsize);
    }
  for (vexa_link_hash_entry *u = t->undefs; u != nullptr; u = u->u.undef.next) {
    image += u->root.string;
    image += '\n';
    // Stops at the recorded tail, so the walk does not depend on what the last entry's next field
    // holds.
    if (u == t->undefs_tail) break;
  }
  elf_strtab_pool *pool = elf_link_table_of(info)->dyn_string_pool;
  if (pool != nullptr)
    for (uint64_t i = 1; i < vexa_elf_strtab_count(pool); ++i) {
      // Together with the text, the reference count shows a string that was already there and
      // gained or lost a user.
      image += pool->entries[i]->root.string;
      image += std::to_string(vexa_elf_strtab_refcount(pool, i));
    }
  image += std::to_string(elf_link_table_of(info)->dyn_symbol_count);
  return image;
}

class ElfLinkShared : public ElfLink {
 protected:
  void SetUp() override {
    // The skip returns before the base set-up runs, so output is still null when TearDown follows.
    if (access(libc_so, R_OK) != 0) GTEST_SKIP() << "no riscv64 cross libc.so.6";
    ElfLink::SetUp();
  }
};

TEST_F(ElfLinkShared, SymbolsComeInWithTheirVersions) {
  // Adding the program first leaves puts undefined, and the checks on the dynamic index below
  // depend on that reference.
  ASSERT_TRUE(add(open_path(fixture("link_hello.o"))));
  vexa *libc = open_path(libc_so);
  ASSERT_NE(libc, nullptr);
  ASSERT_TRUE(add(libc)) << vexa_error_text(vexa_current_error());
  EXPECT_STREQ(vexa_elf_needed_name(libc), "libc.so.6");
  // The riscv64 port starts at GLIBC_2.27: puts is puts@@GLIBC_2.27, and the
  // plain name leads to it.
  elf_link_hash_entry *versioned = lookup("puts@@GLIBC_2.27");
  ASSERT_NE(versioned, nullptr);
  // glibc exports puts as a weak alias of _IO_puts.
  EXPECT_EQ(versioned->base.kind, vexa_linksym_defined_weak);
  EXPECT_TRUE(versioned->def_by_dynamic);
  // The plain name is an entry of its own, so this lookup has to follow the indirection to arrive
  // at the versioned one.
  EXPECT_EQ(lookup("puts", true), versioned);
  EXPECT_EQ(versioned->version_state, (unsigned)elf_version_default);
  // Referenced by an ordinary object and defined by the library: dynamic.
  EXPECT_NE(versioned->dynamic_index, -1);
  size_t default_versions = 0, hidden_versions = 0;
  // The callback is a lambda without captures, as a plain function pointer requires, so both
  // counters travel through the data pointer.
  std::pair<size_t *, size_t *> counts{&default_versions, &hidden_versions};
  vexa_link_for_each_symbol(
      info.hash,
      [](vexa_link_hash_entry *h, void *data) {
        auto *counts = static_cast<std::pair<size_t *, size_t *> *>(data);
        // Two at-signs mark the default version of a name and a single one a hidden version.
        // Reading at[1] stays within the string, because the terminating null is there at the
        // least.
        const char *at = strchr(h->root.string, '@');
        if (at != nullptr) ++*(at[1] == '@' ? counts->first : counts->second);
        return true;
      },
      &counts);
  EXPECT_GT(default_versions, 1000u);
  EXPECT_GT(hidden_versions, 0u);
  // The dynamic string of a versioned symbol is its plain name.
  elf_strtab_pool *pool = htab()->dyn_string_pool;
  EXPECT_STREQ(pool->entries[versioned->dynstr_entry]->root.string, "puts");
  EXPECT_TRUE(htab()->dyn_sections_made);
  // The library's own DT_NEEDED entries are collected here as it is added.
  EXPECT_NE(htab()->needed_list, nullptr);
}

TEST_F(ElfLinkShared, TheSameSonameTwiceAddsNothing) {
  ASSERT_TRUE(add(open_path(fixture("link_hello.o"))));
  ASSERT_TRUE(add(open_path(libc_so)));
  // Taken after the first copy of the library is in, so the comparison shows what the second copy
  // changes.
  std::string before = table_image(&info);
  unsigned count = info.hash->table.count;
  // This is a new descriptor for the same file, so the duplicate has to be recognised by its
  // soname and not by its descriptor. The add still succeeds.
  ASSERT_TRUE(add(open_path(libc_so)));
  EXPECT_EQ(info.hash->table.count, count);
  EXPECT_EQ(table_image(&info), before);
  unsigned loaded = 0;
  for (elf_loaded_library *l = htab()->loaded_libraries; l != nullptr; l = l->next) ++loaded;
  EXPECT_EQ(loaded, 1u);
}

TEST_F(ElfLinkShared, AnUnusedAsNeededLibraryLeavesNoTrace) {
  // References nothing libc defines.
  ASSERT_TRUE(add_object({{"main", STB_GLOBAL, STT_FUNC, 1}, {"no_such_function", STB_GLOBAL, STT_NOTYPE, 0}}));
  // A library added first made dynamic strings and symbols, and leaves
  // references that libc would define.
  if (access(libm_so, R_OK) == 0) {
    ASSERT_TRUE(add(open_path(libm_so)));
    ASSERT_NE(htab()->dyn_string_pool, nullptr);
  }
  std::string before = table_image(&info);
  unsigned count = info.hash->table.count;
  vexa *libc = open_path(libc_so);
  ASSERT_NE(libc, nullptr);
  // The class has to be set before the add, because the add decides there whether the library is
  // really needed.
  vexa_elf_set_library_class(libc, DYN_AS_NEEDED);
  rec.events.clear();
  ASSERT_TRUE(add(libc)) << vexa_error_text(vexa_current_error());
  EXPECT_EQ(info.hash->table.count, count);
  // Compares inside EXPECT_TRUE, so a failure does not print two long binary images.
  EXPECT_TRUE(table_image(&info) == before);
  EXPECT_EQ(vexa_elf_get_library_class(libc) & DYN_AS_NEEDED, (unsigned)DYN_AS_NEEDED);
  // The library must not stay in the list of loaded ones either, since later steps would take it
  // for part of the link.
  for (elf_loaded_library *l = htab()->loaded_libraries; l != nullptr; l = l->next) EXPECT_NE(l->abfd, libc);
  // The library is told about twice: before the tentative addition and after the roll-back.
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), std::string("notice (null)")), 2);
  // The library defines puts, so a leftover entry for it would mean that the table had not been
  // restored.
  EXPECT_EQ(lookup("puts"), nullptr);
}

// The reference to puts is answered by the library, so the add clears the as-needed mark and the
// library stays at the head of the loaded list.
TEST_F(ElfLinkShared, AUsedAsNeededLibraryStays) {
  ASSERT_TRUE(add(open_path(fixture("link_hello.o"))));
  vexa *libc = open_path(libc_so);
  vexa_elf_set_library_class(libc, DYN_AS_NEEDED);
  ASSERT_TRUE(add(libc));
  EXPECT_EQ(vexa_elf_get_library_class(libc) & DYN_AS_NEEDED, 0u);
  ASSERT_NE(htab()->loaded_libraries, nullptr);
  EXPECT_EQ(htab()->loaded_libraries->abfd, libc);
  ASSERT_NE(lookup("puts", true), nullptr);
  EXPECT_TRUE(lookup("puts", true)->def_by_dynamic);
}

// While an as-needed library is added on trial, changed entries are marked so that they can be
// restored. Once the library is kept, the marks must be gone, or a later trial could take an entry
// for already saved.
TEST_F(ElfLinkShared, AKeptAsNeededLibraryLeavesNoUndoMarks) {
  ASSERT_TRUE(add(open_path(fixture("link_hello.o"))));
  vexa *libc = open_path(libc_so);
  ASSERT_NE(libc, nullptr);
  vexa_elf_set_library_class(libc, DYN_AS_NEEDED);
  ASSERT_TRUE(add(libc));
  ASSERT_EQ(vexa_elf_get_library_class(libc) & DYN_AS_NEEDED, 0u);
  unsigned marked = 0;
  // Walks the underlying hash table directly, so that indirect entries are examined as they are.
  vexa_hash_for_each(
      &info.hash->table,
      [](vexa_hash_entry *e, void *data) {
        if (reinterpret_cast<elf_link_hash_entry *>(e)->journal_noted) ++*static_cast<unsigned *>(data);
        return true;
      },
      &marked);
  EXPECT_EQ(marked, 0u);
}

TEST_F(ElfLinkShared, ASharedLibraryInARelocatableLinkIsRefused) {
  // Must be set before the library is added. A relocatable output cannot carry dynamic linking
  // information, so the add is refused.
  info.output_type = vexa_link_output_relocatable;
  EXPECT_FALSE(add(open_path(libc_so)));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
}

}  // namespace

namespace {

// ---- versions, weak aliases and COMDAT groups ----

TEST_F(ElfLink, ADefaultVersionDefinitionAnswersThePlainName) {
  ASSERT_TRUE(add_object({{"foo", STB_GLOBAL, STT_NOTYPE, 0}}));
  // The reference to plain foo comes first on purpose, so the definition has to turn an existing
  // undefined entry into an indirection.
  ASSERT_TRUE(add_object({{"foo@@V1", STB_GLOBAL, STT_FUNC, 1, 8, 4}}));
  elf_link_hash_entry *versioned = lookup("foo@@V1");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->base.kind, vexa_linksym_defined);
  EXPECT_EQ(versioned->version_state, (unsigned)elf_version_default);
  // foo and foo@V1 are indirections to it; the earlier reference to foo is answered.
  elf_link_hash_entry *plain = lookup("foo");
  ASSERT_NE(plain, nullptr);
  // This lookup does not follow indirections, so the entry itself can be seen; the next one
  // follows and must arrive at the definition.
  EXPECT_EQ(plain->base.kind, vexa_linksym_indirect);
  EXPECT_EQ(lookup("foo", true), versioned);
  EXPECT_EQ(lookup("foo@V1", true), versioned);
  // The reference was recorded on foo before the versioned entry existed, and it has to move along
  // when foo becomes an indirection.
  EXPECT_TRUE(versioned->ref_by_regular);
}

TEST_F(ElfLink, AHiddenVersionStaysApart) {
  // A single at-sign marks a version that answers only to its full name, so no entry for plain bar
  // may be created.
  ASSERT_TRUE(add_object({{"bar@V1", STB_GLOBAL, STT_FUNC, 1, 0, 4}}));
  elf_link_hash_entry *h = lookup("bar@V1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->version_state, (unsigned)elf_version_hidden);
  EXPECT_EQ(lookup("bar"), nullptr);
}

// name@V1 and name defined at one place by one object: name becomes an
// indirection to the versioned one; defined elsewhere, it stays itself.
TEST_F(ElfLink, ANonDefaultVersionTakesThePlainNameDefinedWithIt) {
  // The pair baz shares offset 8, while qux@V1 is at 0 and qux at 12. Equal version marks with
  // different places show that the place decides.
  ASSERT_TRUE(add_object({{"baz@V1", STB_GLOBAL, STT_FUNC, 1, 8, 4},
                          {"baz", STB_GLOBAL, STT_FUNC, 1, 8, 4},
                          {"qux@V1", STB_GLOBAL, STT_FUNC, 1, 0, 4},
                          {"qux", STB_GLOBAL, STT_FUNC, 1, 12, 4}}));
  elf_link_hash_entry *versioned = lookup("baz@V1");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->base.kind, vexa_linksym_defined);
  elf_link_hash_entry *plain = lookup("baz");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->base.kind, vexa_linksym_indirect);
  EXPECT_EQ(lookup("baz", true), versioned);
  elf_link_hash_entry *apart = lookup("qux");
  ASSERT_NE(apart, nullptr);
  EXPECT_EQ(apart->base.kind, vexa_linksym_defined);
  EXPECT_EQ(apart->base.u.def.value, 12u);
}

// Names a damaged input may carry, where the version mark has no "@@" to
// drop: each is one entry, and the add reads no further than the name.
TEST_F(ElfLink, OddVersionMarksAreEntriesOfTheirOwn) {
  // All four names go into the same table, so each must also stay distinct from the ones before
  // it.
  for (const char *name : {"@", "a@", "@@", "a@b@@c"}) {
    ASSERT_TRUE(add_object({{name, STB_GLOBAL, STT_FUNC, 1, 0, 4}})) << name;
    elf_link_hash_entry *h = lookup(name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->base.kind, vexa_linksym_defined) << name;
  }
}

TEST_F(ElfLink, ComdatGroupsAndLinkOnceSectionsAreKeptOnce) {
  // Section 5 is the group's member .text.inline_fn, so the symbol is defined inside the group.
  vexa *first = open_bytes(make_object({{"inline_fn", STB_WEAK, STT_FUNC, 5, 0, 4}}, false, "inline_fn"));
  vexa *second = open_bytes(make_object({{"inline_fn", STB_WEAK, STT_FUNC, 5, 0, 4}}, false, "inline_fn"));
  ASSERT_TRUE(add(first));
  ASSERT_TRUE(add(second));
  auto group_of = [](vexa *abfd) {
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if ((s->flags & VEXA_SEC_GROUP) != 0) return s;
    return (asection *)nullptr;
  };
  asection *g1 = group_of(first), *g2 = group_of(second);
  ASSERT_NE(g1, nullptr);
  ASSERT_NE(g2, nullptr);
  // The first group seen under a name is remembered and kept. The second returns true, and its
  // member is sent to the absolute section with kept_section set to the first group.
  EXPECT_FALSE(vexa_elf_dedup_comdat_section(first, g1, &info));
  EXPECT_TRUE(vexa_elf_dedup_comdat_section(second, g2, &info));
  asection *member = vexa_find_section(second, ".text.inline_fn");
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(vexa_is_abs_section(member->output_section));
  EXPECT_EQ(member->kept_section, g1);
  // The first copy stays.
  EXPECT_FALSE(vexa_find_section(first, ".text.inline_fn")->output_section != nullptr &&
               vexa_is_abs_section(vexa_find_section(first, ".text.inline_fn")->output_section));

  // A link-once section of the same key with the same symbols goes in favour
  // of the single-member group; the key of .gnu.linkonce.t.inline_fn is inline_fn.
  vexa *third = open_bytes(make_object({{"inline_fn", STB_WEAK, STT_FUNC, 5, 0, 4}}, false, "", "inline_fn"));
  // The linkonce argument names section 5 .gnu.linkonce.t.inline_fn, and that prefix makes it a
  // link-once section without a group header.
  ASSERT_TRUE(add(third));
  asection *once = vexa_find_section(third, ".gnu.linkonce.t.inline_fn");
  ASSERT_NE(once, nullptr);
  ASSERT_NE(once->flags & VEXA_SEC_LINK_ONCE, 0u);
  EXPECT_TRUE(vexa_elf_dedup_comdat_section(third, once, &info));
  // Here the kept section is the group's single member and not the group section, because the
  // link-once section corresponds to the code itself.
  EXPECT_EQ(once->kept_section, vexa_find_section(first, ".text.inline_fn"));

  // A second table starts with nothing linked: the state is the link's own.
  vexa_link_symbol_table *saved = info.hash;
  // The old table is detached from the output so that a second one can be created for it. It is
  // put back at the end, where TearDown expects to find and free it.
  output->link.hash = nullptr;
  output->is_linker_output = 0;
  info.hash = output->target->link_hash_table_create(output);
  asection *g3 = group_of(open_bytes(make_object({{"inline_fn", STB_WEAK, STT_FUNC, 5, 0, 4}}, false, "inline_fn")));
  ASSERT_NE(g3, nullptr);
  // The same group name is already known to the first table, so a false result shows that the
  // record belongs to the table and not to the process.
  EXPECT_FALSE(vexa_elf_dedup_comdat_section(g3->owner, g3, &info));
  info.hash->hash_table_free(output);
  output->link.hash = saved;
  output->is_linker_output = 1;
  info.hash = saved;
}

TEST_F(ElfLink, WeakDefinitionOrder) {
  // Same value, section, size and type: _foo sorts before foo.
  elf_link_hash_entry a{}, b{};
  // The section is shared and the other fields are zero, so only the names can decide the first
  // two comparisons.
  asection sec{};
  a.base.u.def.section = b.base.u.def.section = &sec;
  a.base.root.string = "_foo";
  b.base.root.string = "foo";
  // The comparison takes pointers to entry pointers, the form needed to sort an array of entries.
  elf_link_hash_entry *pa = &a, *pb = &b;
  EXPECT_LT(vexa_elf_weakdef_order(&pa, &pb), 0);
  EXPECT_GT(vexa_elf_weakdef_order(&pb, &pa), 0);
  // The value counts before the name: a has value 0 and b has 4, so a comes first although "zz"
  // sorts after "_foo".
  b.base.u.def.value = 4;
  b.base.root.string = "_foo";
  a.base.root.string = "zz";
  EXPECT_LT(vexa_elf_weakdef_order(&pa, &pb), 0);
}

}  // namespace

#include "tests/vexa/elf/elf_builder.h"

namespace {

// ---- dynamic sections, script symbols and link helpers ----

TEST_F(ElfLink, DynamicSectionsAreMadeOnce) {
  vexa *in = open_bytes(make_object({{"main", STB_GLOBAL, STT_FUNC, 1}}));
  ASSERT_TRUE(add(in));
  ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
  // The sections are counted before and after the second call, because its true result alone would
  // not show duplicates.
  unsigned sections = 0;
  for (asection *s = in->sections; s != nullptr; s = s->next) ++sections;
  EXPECT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
  unsigned again = 0;
  for (asection *s = in->sections; s != nullptr; s = s->next) ++again;
  EXPECT_EQ(again, sections);
  // An executable gets its interpreter; the RISC-V hook adds PLT, GOT and copy sections.
  for (const char *name : {".interp", ".dynsym", ".dynstr", ".dynamic", ".got", ".got.plt", ".plt", ".rela.plt",
                           ".dynbss", ".rela.bss", ".tdata.dyn"})
    EXPECT_NE(vexa_find_section(in, name), nullptr) << name;
  // RISC-V reserves one GOT word and the two .got.plt words.
  EXPECT_EQ(vexa_find_section(in, ".got")->size, 8u);
  EXPECT_EQ(vexa_find_section(in, ".got.plt")->size, 16u);
  // Making the sections also defines this symbol. It is hidden and counts as defined by an
  // ordinary object, so a library cannot take its place.
  elf_link_hash_entry *got = lookup("_GLOBAL_OFFSET_TABLE_");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(elf_visibility(got->other), STV_HIDDEN);
  EXPECT_TRUE(got->def_by_regular);
  EXPECT_EQ(got->type, STT_OBJECT);
}

TEST_F(ElfLink, ASharedOutputHasNoInterpreter) {
  // Has to be set before the first object is added, since that add already makes the dynamic
  // sections for this output type.
  info.output_type = vexa_link_output_shared;
  // A shared output makes the dynamic sections as its first object comes in.
  vexa *in = open_bytes(make_object({{"f", STB_GLOBAL, STT_FUNC, 1}}));
  ASSERT_TRUE(add(in));
  EXPECT_TRUE(htab()->dyn_sections_made);
  EXPECT_EQ(vexa_find_section(in, ".interp"), nullptr);
  EXPECT_EQ(vexa_find_section(in, ".tdata.dyn"), nullptr);
  // Defined in an ordinary object of a shared output: dynamic.
  EXPECT_NE(lookup("f")->dynamic_index, -1);
}

// A hidden symbol that is defined becomes local and gets no dynamic index, while one still
// undefined does get an index for now.
TEST_F(ElfLink, DynamicSymbolsAndTheirNumbers) {
  ASSERT_TRUE(add_object({{"hidden_def", STB_GLOBAL, STT_OBJECT, 2, 0, 4, STV_HIDDEN},
                          {"hidden_ref", STB_GLOBAL, STT_NOTYPE, 0, 0, 0, STV_HIDDEN},
                          {"plain", STB_GLOBAL, STT_OBJECT, 2, 8, 4}}));
  elf_link_hash_entry *def = lookup("hidden_def"), *ref = lookup("hidden_ref"), *plain = lookup("plain");
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, def));
  EXPECT_EQ(def->dynamic_index, -1);
  EXPECT_TRUE(def->made_local);
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, ref));
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, plain));
  EXPECT_NE(ref->dynamic_index, -1);
  // A forced-local dynamic symbol is numbered before the others, from one counter.
  ref->made_local = 1;
  // Both walks share this counter. It is raised before use, so the first number is 1, index 0
  // stays with the null symbol, and the final count equals the last number given.
  uint64_t count = 0;
  vexa_link_for_each_symbol(
      info.hash, [](vexa_link_hash_entry *h, void *c) { return vexa_elf_number_local_dynamic_symbol(elf_entry(h), static_cast<uint64_t *>(c)); },
      &count);
  vexa_link_for_each_symbol(
      info.hash, [](vexa_link_hash_entry *h, void *c) { return vexa_elf_number_global_dynamic_symbol(elf_entry(h), static_cast<uint64_t *>(c)); },
      &count);
  EXPECT_EQ(ref->dynamic_index, 1);
  EXPECT_EQ(plain->dynamic_index, 2);
  EXPECT_EQ(count, 2u);
}

TEST_F(ElfLink, FlagFixUpHidesWhatMustNotBeExported) {
  ASSERT_TRUE(add_object({{"weak_hidden", STB_WEAK, STT_NOTYPE, 0, 0, 0, STV_HIDDEN}}));
  elf_link_hash_entry *h = lookup("weak_hidden");
  // The symbol is still undefined here, so it receives a dynamic index; the fix-up then takes it
  // away again, because a hidden weak reference must not be left to another module.
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, h));
  ASSERT_NE(h->dynamic_index, -1);
  elf_symbol_fix_info eif{&info, false};
  EXPECT_TRUE(vexa_elf_fix_symbol_flags(h, &eif));
  EXPECT_TRUE(h->made_local);
  EXPECT_EQ(h->dynamic_index, -1);
}

TEST_F(ElfLink, ScriptAssignmentsAndTheStackSize) {
  // PROVIDE of a name no input mentions creates nothing.
  EXPECT_TRUE(vexa_elf_note_script_assignment(output, &info, "nobody_wants_me", true, false));
  EXPECT_EQ(lookup("nobody_wants_me"), nullptr);
  // Gives wanted an undefined reference and defines __stack_size in .data, section 2, which is
  // what makes it unsuitable as a plain number below.
  ASSERT_TRUE(add_object({{"wanted", STB_GLOBAL, STT_NOTYPE, 0}, {"__stack_size", STB_GLOBAL, STT_NOTYPE, 2, 0, 0}}));
  // The name is assigned without PROVIDE and as hidden. The entry goes back to the new kind while
  // already counting as defined by an ordinary object.
  EXPECT_TRUE(vexa_elf_note_script_assignment(output, &info, "wanted", false, true));
  elf_link_hash_entry *w = lookup("wanted");
  EXPECT_EQ(w->base.kind, vexa_linksym_new);
  EXPECT_TRUE(w->def_by_regular);
  EXPECT_EQ(elf_visibility(w->other), STV_HIDDEN);
  MessageCapture messages;
  // The symbol is relative to a section, so its value cannot be used as a size. The message says
  // so, the call still succeeds, and the default 0x10000 is taken.
  EXPECT_TRUE(vexa_elf_set_stack_size(output, &info, "__stack_size", 0x10000));
  ASSERT_EQ(MessageCapture::list().size(), 1u);
  EXPECT_EQ(MessageCapture::list()[0], output_path + ": __stack_size not absolute");
  EXPECT_EQ(info.stacksize, 0x10000);
}

TEST_F(ElfLink, SectionBoundsSymbols) {
  ASSERT_TRUE(add_object({{"__start_data_set", STB_GLOBAL, STT_NOTYPE, 0}, {".startof.x", STB_GLOBAL, STT_NOTYPE, 0},
                          {"__stop_data_set", STB_GLOBAL, STT_NOTYPE, 2, 4}}));
  // The first section of the object just added; the symbols defined below are bound to it.
  asection *sec = opened.back()->sections;
  // A bounds symbol is defined only where something refers to it and nothing defines it. A null
  // result therefore means that there was nothing to do and not that the call failed.
  EXPECT_NE(vexa_elf_define_section_bounds_symbol(&info, "__start_data_set", sec), nullptr);
  EXPECT_TRUE(lookup("__start_data_set")->section_bound_symbol);
  EXPECT_EQ(lookup("__start_data_set")->u2.bounded_section, sec);
  // Already defined by an object: left alone.
  EXPECT_EQ(vexa_elf_define_section_bounds_symbol(&info, "__stop_data_set", sec), nullptr);
  ASSERT_NE(vexa_elf_define_section_bounds_symbol(&info, ".startof.x", sec), nullptr);
  EXPECT_TRUE(lookup(".startof.x")->made_local);
}

// The new name is the prefix chosen by the last argument followed by the section's name.
TEST_F(ElfLink, DynamicRelocationSectionNames) {
  vexa *in = open_bytes(make_object({}));
  ASSERT_TRUE(add(in));
  asection *data = vexa_find_section(in, ".data");
  asection *made = vexa_elf_new_dynamic_reloc_section(data, in, 3, in, true);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, ".rela.data");
  EXPECT_EQ(vexa_elf_find_dynamic_reloc_section(in, data, true), made);
  asection *user = vexa_add_section_with_flags(in, "auto", VEXA_SEC_ALLOC);
  asection *rel = vexa_elf_new_dynamic_reloc_section(user, in, 2, in, false);
  ASSERT_NE(rel, nullptr);
  EXPECT_STREQ(rel->name, ".relauto");
  // The type must be recorded in the header, because the name is ambiguous: .relauto also begins
  // with .rela. Reading the kind from the name would take it for the other format.
  EXPECT_EQ(elf_section_extra_of(rel)->own_header.sh_type, (uint32_t)SHT_REL);
}

TEST_F(ElfLink, CopyRelocationPlacement) {
  ASSERT_TRUE(add_object({{"var", STB_GLOBAL, STT_OBJECT, 2, 12, 8}}));
  elf_link_hash_entry *h = lookup("var");
  asection *dynbss = vexa_add_section_with_flags(opened.back(), ".dynbss", VEXA_SEC_ALLOC | VEXA_SEC_LINKER_CREATED);
  // An odd starting size makes the padding visible: 3 is rounded up to 4, the symbol goes there,
  // and its 8 bytes bring the section to 12.
  dynbss->size = 3;
  ASSERT_TRUE(vexa_elf_place_copy_reloc_symbol(&info, h, dynbss));
  // Offset 12 in a 16-aligned section: aligned to 4.
  EXPECT_EQ(dynbss->alignment_power, 2u);
  EXPECT_EQ(h->base.u.def.section, dynbss);
  EXPECT_EQ(h->base.u.def.value, 4u);
  EXPECT_EQ(dynbss->size, 12u);
}

// Builds one object per case with a single relocation on .text and reads it through the link's
// relocation reader.
TEST_F(ElfLink, InputRelocationsAreCheckedAndCached) {
  using elf_test::elf_builder;
  using elf_test::section_plan;
  struct reloc_case {
    uint64_t symbol;
    uint64_t entsize;
    const char *message;  // or null when the read succeeds
    vexa_error_type error;
  };
  const std::vector<reloc_case> cases = {
      {1, 24, nullptr, vexa_err_none},
      // Two symbol entries (null and f): index 2 is past the table.
      {2, 24, "bad reloc symbol index (0x2 >= 0x2) for offset 0 in section `.text'", vexa_err_value_invalid},
      // (A relocation entry size of neither kind is refused when the object is opened.)
  };
  for (const reloc_case &c : cases) {
    SCOPED_TRACE(c.symbol);
    elf_builder b(true, false);
    unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, elf_test::bytes(16)});
    unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"f"})});
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, strtab, 1, 8, 24, b.symbols({{1, 0, 4, STB_GLOBAL, STT_FUNC, (uint16_t)text}})});
    elf_test::bytes relocs = b.relocs({{0, c.symbol, 18, 0}}, true);
    // Cuts or extends the records to the entry size of the case, so that the section's size and
    // its entry size agree.
    relocs.resize(c.entsize);
    b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, text, 8, c.entsize, relocs});
    MessageCapture messages;
    vexa *in = open_bytes(b.build());
    ASSERT_NE(in, nullptr) << testing::PrintToString(MessageCapture::list()) << vexa_error_text(vexa_current_error());
    asection *sec = vexa_find_section(in, ".text");
    // Clears whatever recognising the file left behind, so that the error checked later comes from
    // the relocation read.
    vexa_set_error(vexa_err_none);
    Elf_Internal_Rela *r = vexa_elf_link_read_internal_relocs(in, &info, sec, nullptr, nullptr, true);
    if (c.error == vexa_err_none) {
      ASSERT_NE(r, nullptr);
      // An ELF64 r_info keeps the symbol index in the upper 32 bits and the type in the lower 32.
      EXPECT_EQ(r[0].r_info, (uint64_t(1) << 32) | 18);
      // Kept: the second read hands back the same records.
      EXPECT_EQ(vexa_elf_link_read_internal_relocs(in, &info, sec, nullptr, nullptr, true), r);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(vexa_current_error(), c.error);
    }
    if (c.message != nullptr) {
      ASSERT_EQ(MessageCapture::list().size(), 1u);
      EXPECT_NE(MessageCapture::list()[0].find(c.message), std::string::npos) << MessageCapture::list()[0];
    }
  }
}

}  // namespace

namespace {

// ---- small shared libraries made here ----

struct dyn_tag {
  // The value stored for each tag is the offset of its text in .dynstr, so only tags whose value
  // is a string can be made this way.
  uint64_t tag;
  std::string text;  // the string of the tag's value
};

// An ELF64 RISC-V shared library with .text, .data, .dynstr, .dynsym and
// .dynamic (the given tags, then DT_NULL); symbols' shndx 1 is .text, 2 .data.
std::vector<uint8_t> make_shared(const std::vector<sym> &syms, const std::vector<dyn_tag> &tags) {
  elf_test::elf_builder b(true, false);
  b.type = ET_DYN;
  std::vector<std::string> names;
  for (const sym &s : syms) names.push_back(s.name);
  for (const dyn_tag &t : tags) names.push_back(t.text);
  // Symbol names and tag texts share one string table, as .dynsym and .dynamic both refer to
  // .dynstr.
  elf_test::bytes dynstr = b.strings(names);
  auto offset_of = [&](const std::string &n) {
    std::string all(dynstr.begin(), dynstr.end());
    // Searching for the name with its terminator keeps "foo" from matching the start of "foobar".
    // It may match the end of a longer string, as "environ" does inside "__environ", and that
    // offset still reads as the right name.
    return (uint32_t)all.find(n + '\0', 1);
  };
  std::vector<elf_test::symbol_plan> plans;
  for (const sym &s : syms) plans.push_back({offset_of(s.name), s.value, s.size, s.bind, s.type, s.shndx});
  ByteBuilder dynamic(false);
  for (const dyn_tag &t : tags) {
    dynamic.put(t.tag, 8);
    dynamic.put(offset_of(t.text), 8);
  }
  // Two zero words form the DT_NULL entry that ends the dynamic table.
  dynamic.put(0, 8);
  dynamic.put(0, 8);
  // The order matters: .text is section 1, .data 2 and .dynstr 3, which is the link that .dynsym
  // and .dynamic use. The addresses 0x1000 and 0x2000 are the base for symbol values, which in a
  // shared library are addresses and not section offsets.
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0, 0, 4, 0, elf_test::bytes(64)});
  b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x2000, 0, 0, 8, 0, elf_test::bytes(64)});
  b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, 0, 0, 1, 0, dynstr});
  b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, 3, 1, 8, 24, b.symbols(plans)});
  b.add({".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 0, 3, 0, 8, 16, dynamic.data});
  return b.build();
}

TEST_F(ElfLink, RegularAndSharedDefinitionsMeet) {
  // Library first: the object's definition takes over.
  ASSERT_TRUE(add(open_bytes(make_shared({{"foo", STB_GLOBAL, STT_OBJECT, 2, 0x2000, 8}}, {{DT_SONAME, "liba.so"}}))));
  EXPECT_TRUE(lookup("foo")->def_by_dynamic);
  vexa *object = open_bytes(make_object({{"foo", STB_GLOBAL, STT_OBJECT, 2, 0, 8}}));
  ASSERT_TRUE(add(object));
  elf_link_hash_entry *h = lookup("foo");
  EXPECT_EQ(h->base.kind, vexa_linksym_defined);
  // The owner of the section tells which input's definition is in force, as both inputs define foo
  // with the same type and size.
  EXPECT_EQ(h->base.u.def.section->owner, object);
  EXPECT_TRUE(h->def_by_regular);
  EXPECT_FALSE(h->def_by_dynamic);
  // The library's former definition now counts as a reference, so the link still knows that a
  // library uses the name.
  EXPECT_TRUE(h->ref_by_dynamic);

  // Object first: the library's definition only refers to it, with no report.
  rec.events.clear();
  vexa *second = open_bytes(make_object({{"bar", STB_GLOBAL, STT_OBJECT, 2, 8, 8}}));
  ASSERT_TRUE(add(second));
  ASSERT_TRUE(add(open_bytes(make_shared({{"bar", STB_GLOBAL, STT_OBJECT, 2, 0x2008, 8}}, {{DT_SONAME, "libb.so"}}))));
  h = lookup("bar");
  EXPECT_EQ(h->base.u.def.section->owner, second);
  EXPECT_TRUE(h->ref_by_dynamic);
  EXPECT_FALSE(h->def_by_dynamic);
  for (const std::string &e : rec.events) EXPECT_EQ(e.find("multiple_definition"), std::string::npos) << e;
}

// A hidden definition cannot be seen from outside the output, so the library's earlier one is
// dropped and the symbol loses any dynamic index.
TEST_F(ElfLink, AHiddenRegularDefinitionRemovesTheSharedOne) {
  ASSERT_TRUE(add(open_bytes(make_shared({{"quiet", STB_GLOBAL, STT_OBJECT, 2, 0x2000, 8}}, {{DT_SONAME, "libq.so"}}))));
  ASSERT_TRUE(add_object({{"quiet", STB_GLOBAL, STT_OBJECT, 2, 0, 8, STV_HIDDEN}}));
  elf_link_hash_entry *h = lookup("quiet");
  EXPECT_EQ(h->base.kind, vexa_linksym_defined);
  EXPECT_TRUE(h->def_by_regular);
  EXPECT_FALSE(h->def_by_dynamic);
  EXPECT_EQ(elf_visibility(h->other), STV_HIDDEN);
  EXPECT_EQ(h->dynamic_index, -1);
}

TEST_F(ElfLink, WeakDataAliasesJoinTheirStrongDefinition) {
  // The object refers only to the weak name, and the checks below show that its strong partner is
  // made dynamic along with it.
  ASSERT_TRUE(add_object({{"environ", STB_GLOBAL, STT_NOTYPE, 0}}));
  ASSERT_TRUE(add(open_bytes(make_shared({{"__environ", STB_GLOBAL, STT_OBJECT, 2, 0x2010, 8},
                                          {"environ", STB_WEAK, STT_OBJECT, 2, 0x2010, 8},
                                          {"weak_fn", STB_WEAK, STT_FUNC, 1, 0x1000, 4},
                                          {"strong_fn", STB_GLOBAL, STT_FUNC, 1, 0x1000, 4}},
                                         {{DT_SONAME, "libc-like.so"}}))));
  elf_link_hash_entry *weak = lookup("environ"), *strong = lookup("__environ");
  // Both data symbols are at 0x2010 in the same section, so they are linked in a ring of two, each
  // leading to the other. The two functions also share an address but are left alone.
  EXPECT_TRUE(weak->in_alias_ring);
  EXPECT_EQ(weak->u.alias, strong);
  EXPECT_EQ(strong->u.alias, weak);
  // The weak one is referenced by the object, so both are dynamic.
  EXPECT_NE(weak->dynamic_index, -1);
  EXPECT_NE(strong->dynamic_index, -1);
  // Functions are not paired.
  EXPECT_FALSE(lookup("weak_fn")->in_alias_ring);
}

TEST_F(ElfLink, RunPathsAndLibraryNames) {
  // One DT_RUNPATH makes the library's DT_RPATH entries count for nothing, whether they come
  // before it or after it. Only /new may remain.
  vexa *both = open_bytes(make_shared({}, {{DT_RPATH, "/old"}, {DT_RUNPATH, "/new"}, {DT_RPATH, "/older"},
                                           {DT_NEEDED, "libdep.so"}}));
  ASSERT_TRUE(add(both));
  // No DT_SONAME: the library is known by its file name.
  EXPECT_EQ(std::string(vexa_elf_needed_name(both)), scratch.back());
  ASSERT_NE(htab()->runpath_list, nullptr);
  EXPECT_STREQ(htab()->runpath_list->name, "/new");
  EXPECT_EQ(htab()->runpath_list->next, nullptr);
  ASSERT_NE(htab()->needed_list, nullptr);
  EXPECT_STREQ(htab()->needed_list->name, "libdep.so");
  // With no DT_RUNPATH, the DT_RPATH entries are used in their order. They join the end of the
  // list, behind the path that the first library left there.
  vexa *rpath_only = open_bytes(make_shared({}, {{DT_RPATH, "/a"}, {DT_RPATH, "/b"}}));
  ASSERT_TRUE(add(rpath_only));
  std::vector<std::string> paths;
  for (vexa_needed_entry *n = htab()->runpath_list; n != nullptr; n = n->next) paths.push_back(n->name);
  EXPECT_EQ(paths, (std::vector<std::string>{"/new", "/a", "/b"}));
  // The DT_NEEDED list of a library, read on its own, runs backwards.
  vexa_needed_entry *list = nullptr;
  // This library is opened but not added, so its entries are read straight from its dynamic
  // section and not from the link's needed list.
  vexa *deps = open_bytes(make_shared({}, {{DT_NEEDED, "one.so"}, {DT_NEEDED, "two.so"}}));
  ASSERT_TRUE(vexa_elf_get_vexa_needed_list(deps, &list));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "two.so");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->name, "one.so");
}

}  // namespace
