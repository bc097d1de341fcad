// Sizing the dynamic sections of a static ELF link: the stack permissions
// from options and notes, the back end's late sizing, the thread-local
// sections, the dynamic-tag entry points without dynamic sections, and the
// hash bucket counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/elf/elf_write.h"

namespace {

using elf_test::section_plan;

// Sizes the dynamic sections of small RISC-V links and checks what the library leaves behind in
// section sizes, flags, contents and messages. A fixture opens an output, chains in objects built
// in memory, sets options in `info`, calls one or more sizing entry points, and reads the results
// back through the link table. The link table and `info` are shared by the steps of a link, so
// tests that loop over cases reopen the link for each one. Dynamic links need their sections made
// before sizing; the static cases show the same calls without them. The .gnu.hash contents are
// also compared byte for byte with a separate model.
enum class note { none, plain, executable };

// A relocatable object with one .text and, when asked, a .note.GNU-stack.
std::vector<uint8_t> object_with(note n) {
  elf_test::elf_builder b(true, false);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(4, 0);
  b.add(text);
  // The section has no data, so the two kinds of note differ in SHF_EXECINSTR alone. Leaving the
  // section out is a third case: the table below expects no segment for it, but flags of 6 for a
  // plain note.
  if (n != note::none) b.add({".note.GNU-stack", SHT_PROGBITS, n == note::executable ? uint64_t(SHF_EXECINSTR) : 0});
  return b.build();
}

// SetUp opens a position-dependent executable. The `open_link` without arguments hides the base
// class's version, so tests that want a shared library must call `link_session::open_link` by its
// qualified name.
class ElfSizeDynamic : public elf_test::link_session {
 protected:
  void SetUp() override { open_link(); }
  void open_link() { link_session::open_link("elf64-littleriscv", vexa_link_output_pde); }
  bool prepare() {
    // A non-null marker that is not dereferenced here: finding null afterwards proves that the
    // call wrote to `interp`. The check runs whether the call succeeded or failed, so callers
    // expecting failure test this too.
    asection *interp = reinterpret_cast<asection *>(1);
    bool ok = vexa_elf_prepare_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info,
                                                &interp);
    EXPECT_EQ(interp, nullptr);
    return ok;
  }
  // Segment permission bits: 4 is read, 2 is write and 1 is execute, so 6 is an ordinary stack and
  // 7 an executable one. Zero means that no stack segment was asked for.
  uint32_t stack_flags() { return elf_output_of(output)->stack_flags; }
};

// One row of inputs, options and results. `notes` gives one input object per element, in link
// order, and `flags` is compared for rows with `ok` set, so a failing row's zero is just a filler.
struct stack_case {
  const char *what;
  std::vector<note> notes;
  bool execstack, noexecstack, warn, error;
  int64_t stacksize;
  bool ok;
  uint32_t flags;
  const char *message;  // the one message expected, or null
};

TEST_F(ElfSizeDynamic, StackPermissionsFollowOptionsThenNotes) {
  // One executable note among several inputs is enough to give 7, and options win over notes: with
  // noexecstack the executable note yields 6 and no message, even though both the warning and the
  // error are switched on.
  const stack_case cases[] = {
      {"no note, no option: no segment", {note::none}, false, false, false, false, 0, true, 0, nullptr},
      {"a plain note", {note::none, note::plain}, false, false, false, false, 0, true, 6, nullptr},
      {"a stack size alone", {note::none}, false, false, false, false, 0x10000, true, 6, nullptr},
      {"an executable note, quietly", {note::plain, note::executable}, false, false, false, false, 0, true, 7,
       nullptr},
      {"an executable note, warned", {note::executable}, false, false, true, false, 0, true, 7,
       "requires executable stack (because the .note.GNU-stack section is executable)"},
      {"an executable note as an error", {note::plain, note::executable}, false, false, true, true, 0, false, 0,
       "is triggering the generation of an executable stack (because it has an executable .note.GNU-stack section)"},
      {"-z noexecstack looks at no note", {note::executable}, false, true, true, true, 0, true, 6, nullptr},
      {"-z execstack, warned", {note::plain}, true, false, true, false, 0, true, 7,
       "warning: enabling an executable stack because of -z execstack command line option"},
      {"-z execstack as an error", {note::plain}, true, false, true, true, 0, false, 0,
       "error: creating an executable stack because of -z execstack command line option"},
  };
  for (const stack_case &c : cases) {
    SCOPED_TRACE(c.what);
    close_link();
    // Opening resets `info` and the input chain, so one row's options, notes and stack flags
    // cannot carry over into the next.
    open_link();
    // The capture belongs to the fixture and outlives each link, so old messages must go before
    // this row's are counted.
    messages.list().clear();
    for (note n : c.notes) ASSERT_NE(add_input(object_with(n)), nullptr);
    info.execstack = c.execstack;
    info.noexecstack = c.noexecstack;
    info.warn_execstack = c.warn;
    info.error_execstack = c.error;
    info.stacksize = c.stacksize;
    EXPECT_EQ(prepare(), c.ok);
    if (c.ok) {
      EXPECT_EQ(stack_flags(), c.flags);
    }
    if (c.message == nullptr) {
      EXPECT_EQ(messages.list(), std::vector<std::string>{});
    } else {
      // Exactly one message may appear. Its text is searched for the expected part, which leaves
      // open what the library prints around it, such as a file name.
      ASSERT_EQ(messages.list().size(), 1u);
      EXPECT_NE(messages.list()[0].find(c.message), std::string::npos) << messages.list()[0];
    }
  }
}

TEST_F(ElfSizeDynamic, StaticLinkSwitchesToOffsetsAndRunsTheLateHook) {
  vexa *in = add_input(object_with(note::plain));
  ASSERT_NE(in, nullptr);
  // `add_input` recognises and chains an object but does not enter its symbols, so that is done
  // here.
  ASSERT_TRUE(in->target->link_add_symbols(in, &info));
  elf_link_symbol_table *htab = elf_link_table_of(&info);
  // The RISC-V late hook gives the GOT the scan made its contents.
  htab->dyn_owner = in;
  // No relocation scan runs in this test, so the GOT sections are made by hand, with the input set
  // as their owner first.
  ASSERT_TRUE(vexa_elf_make_got_sections(in, &info));
  // Gives the GOT a size to allocate, while `relgot` is left alone. The checks below therefore
  // cover both outcomes: contents for the section in use, and exclusion for the empty one.
  htab->got->size = 16;
  ASSERT_TRUE(prepare());
  // Before sizing these starting values serve as reference counts; afterwards they serve as
  // offsets, where -1 means that none is assigned.
  EXPECT_EQ(htab->initial_got_refcount, -1);
  EXPECT_EQ(htab->initial_plt_refcount, -1);
  ASSERT_NE(htab->got->contents, nullptr);
  EXPECT_TRUE((htab->relgot->flags & VEXA_SEC_EXCLUDE) != 0);
  // Without dynamic sections the second sizing call has nothing to size.
  EXPECT_TRUE(vexa_elf_size_dynsym_hash_dynstr(output, &info));
  EXPECT_TRUE(vexa_elf_strip_empty_dynamic_sections(&info));
  // Nor is there a .dynamic to take tags.
  EXPECT_FALSE(vexa_elf_append_dynamic_tag(&info, 1, 0));
}

TEST_F(ElfSizeDynamic, TlsSectionsTakeTheLargestAlignmentOfTheRun) {
  // Alignments are powers of two. The run is .tdata and .tbss, so the answer is the larger of 2
  // and 4, or 16 bytes. .data has a higher power but is not thread-local and ends the run, which
  // keeps the 6 of .tlater out.
  const struct {
    const char *name;
    flagword flags;
    unsigned power;
  } sections[] = {
      {".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE, 2},
      {".tdata", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL, 2},
      {".tbss", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL, 4},
      {".data", VEXA_SEC_ALLOC, 5},
      {".tlater", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL, 6},
  };
  // Creation order matters: it makes .tdata and .tbss neighbours and puts .data between them and
  // .tlater.
  for (const auto &s : sections) vexa_add_section_with_flags(output, s.name, s.flags)->alignment_power = s.power;
  asection *tls = vexa_elf_find_tls_sections(output, &info);
  ASSERT_NE(tls, nullptr);
  EXPECT_STREQ(tls->name, ".tdata");
  // .tlater is not in the run that starts at .tdata.
  EXPECT_EQ(tls->alignment_power, 4u);
  // The result is also stored in the link table, and .tdata itself has been raised from 2 to 4, so
  // the section and the table must agree.
  EXPECT_EQ(elf_link_table_of(&info)->tls_section.section, tls);
  EXPECT_EQ(elf_link_table_of(&info)->tls_section.alignment_power, 4u);
}

TEST_F(ElfSizeDynamic, BucketCountsFollowThePrimeList) {
  // The count is the largest listed prime not above the number of names: 36 gives 17 and 37 gives
  // 37, while 40000 stays at the last entry, 32771. For .gnu.hash the minimum is 2, even for zero
  // names; the one-bucket empty table checked further down is not this function's answer.
  const struct {
    uint64_t names;
    bool gnu;
    uint64_t buckets;
  } cases[] = {
      {0, false, 1}, {0, true, 2}, {2, false, 1}, {2, true, 2}, {3, false, 3},
      {36, false, 17}, {37, false, 37}, {40000, false, 32771}, {32771, true, 32771},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.names) + (c.gnu ? " .gnu.hash" : " .hash"));
    std::vector<uint32_t> hashes(c.names);
    // Multiplying by an odd constant modulo 2^32 keeps the hashes distinct.
    for (uint64_t i = 0; i < c.names; ++i) hashes[i] = uint32_t(i * 2654435761u);
    EXPECT_EQ(vexa_elf_bucket_count(&info, hashes.data(), c.names, c.gnu), c.buckets);
  }
}

}  // namespace

namespace {

TEST_F(ElfSizeDynamic, NeededTagsAreAddedOncePerLibrary) {
  vexa *library = add_input(object_with(note::none));
  ASSERT_NE(library, nullptr);
  vexa_elf_set_needed_name(library, "libone.so.1");
  // Returns 0 when the tag was added and 1 when the library already had one, so 1 is not a
  // failure.
  EXPECT_EQ(vexa_elf_add_needed_tag(library, &info), 0);
  EXPECT_EQ(vexa_elf_add_needed_tag(library, &info), 1);
  elf_link_symbol_table *htab = elf_link_table_of(&info);
  // The test makes no dynamic sections itself, so adding the needed tag must have created
  // .dynamic.
  ASSERT_NE(htab->dynamic, nullptr);
  // One 16-byte entry: DT_NEEDED with the name's index in .dynstr.
  ASSERT_EQ(htab->dynamic->size, 16u);
  Elf_Internal_Dyn dyn;
  elf_class_ops_of(htab->dyn_owner)->swap_dyn_in(htab->dyn_owner, htab->dynamic->contents, &dyn);
  EXPECT_EQ(dyn.d_tag, 1u);
  // The second, refused request must give back its reference to the name; a count of 2 would mean
  // that it was kept.
  EXPECT_EQ(vexa_elf_strtab_refcount(htab->dyn_string_pool, dyn.d_val), 1u);
  // A relocation-table tag marks the link as having dynamic relocations.
  EXPECT_FALSE(htab->dynamic_relocs_present);
  ASSERT_TRUE(vexa_elf_append_dynamic_tag(&info, 7, 0));
  EXPECT_TRUE(htab->dynamic_relocs_present);
  EXPECT_EQ(htab->dynamic->size, 32u);
}

}  // namespace

namespace {

// The (tag, value) pairs of .dynamic.
std::vector<std::pair<uint64_t, uint64_t>> dynamic_entries(elf_link_symbol_table *htab) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const elf_class_ops *ops = elf_class_ops_of(htab->dyn_owner);
  // Stops at the section size, not at the first DT_NULL, so spare null tags are returned too.
  // Entries are decoded with the owner's class operations, so `dyn_owner` and `dynamic` must both
  // be set.
  for (uint64_t at = 0; at + ops->dyn_bytes <= htab->dynamic->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(htab->dyn_owner, htab->dynamic->contents + at, &dyn);
    out.emplace_back(dyn.d_tag, dyn.d_val);
  }
  return out;
}

TEST_F(ElfSizeDynamic, DynamicLinksGetTheirTagsInOrder) {
  for (bool new_dtags : {false, true}) {
    SCOPED_TRACE(new_dtags ? "new tags" : "old tags");
    close_link();
    open_link();
    vexa *in = add_input(object_with(note::plain));
    ASSERT_NE(in, nullptr);
    // Must come before sizing: as the static test shows, sizing alone leaves no .dynamic to take
    // tags.
    ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
    elf_link_symbol_table *htab = elf_link_table_of(&info);
    info.no_interpreter = 1;
    info.new_dtags = new_dtags;
    info.emit_hash = 1;
    info.flags = 4;           // DF_TEXTREL, as a back end sets it
    info.flags_1 = 0x68 | 1;  // NODELETE, INITFIRST, NOOPEN and NOW
    asection *interp = nullptr;
    ASSERT_TRUE(vexa_elf_prepare_dynamic_sections(output, "libx.so.1", "/opt/lib", nullptr, "audit.so", nullptr,
                                                  nullptr, &info, &interp));
    // Adding a string that is already in the pool returns its existing index, which is the value
    // that the tag must hold.
    uint64_t soname = vexa_elf_strtab_add(htab->dyn_string_pool, "libx.so.1", false);
    uint64_t rpath = vexa_elf_strtab_add(htab->dyn_string_pool, "/opt/lib", false);
    uint64_t audit = vexa_elf_strtab_add(htab->dyn_string_pool, "audit.so", false);
    // Adding the strings again only counts references: the size stays.
    uint64_t strsz = vexa_elf_strtab_size(htab->dyn_string_pool);
    // Order matters as well as content, since the whole list is compared. The library path is tag
    // 15 in the old style and 29 in the new. Address tags are still 0 because nothing has been
    // placed yet, whereas entry sizes such as 24 are already known.
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {14, soname}, {new_dtags ? 29u : 15u, rpath}, {0x6ffffefc, audit}, {4, 0}, {5, 0}, {6, 0}, {10, strsz},
        {11, 24},
        // The back end's standard tags: DT_DEBUG of an executable, the RELA
        // tags, and DT_TEXTREL (22) for the DF_TEXTREL already set.
        {21, 0}, {7, 0}, {8, 0}, {9, 24}, {22, 0},
    };
    // Without new tags DF_TEXTREL alone is the old DT_TEXTREL, given once;
    // an executable keeps only DF_1_NOW of DT_FLAGS_1.
    if (new_dtags) expected.push_back({30, 4});
    // Of the 0x69 set above, the three bits in 0x68 are dropped, leaving 1.
    expected.push_back({0x6ffffffb, 1});
    EXPECT_EQ(dynamic_entries(htab), expected);
    // Without version definitions or requirements .gnu.version is left out.
    asection *versym = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.version");
    ASSERT_NE(versym, nullptr);
    // The section is still found in its owner; it is flagged for exclusion and not removed.
    EXPECT_TRUE((versym->flags & VEXA_SEC_EXCLUDE) != 0);
  }
}

}  // namespace

namespace {

TEST_F(ElfSizeDynamic, ASharedLibraryRefusesPreinitArrays) {
  close_link();
  link_session::open_link("elf64-littleriscv", vexa_link_output_shared);
  elf_test::elf_builder b(true, false);
  b.add({".preinit_array", SHT_PREINIT_ARRAY, SHF_ALLOC | SHF_WRITE});
  // Index 1 is the section just added, since index 0 is the null section. Eight bytes hold one
  // 64-bit pointer.
  b.at(1).data.assign(8, 0);
  vexa *with_array = add_input(b.build());
  vexa *without = add_input(object_with(note::none));
  ASSERT_TRUE(with_array != nullptr && without != nullptr);
  // The dynamic sections belong to the other input, so the message can name the right file only if
  // the library looks for the input that has the array.
  ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(without, &info));
  // No layout step maps inputs to outputs here, so the output section is made by hand and marked
  // as having input.
  vexa_add_section_with_flags(output, ".preinit_array", VEXA_SEC_ALLOC)->linker_has_input = 1;
  messages.list().clear();
  EXPECT_FALSE(prepare());
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find(std::string(with_array->filename) + ": .preinit_array section is not allowed in DSO"),
            std::string::npos)
      << messages.list()[0];
  EXPECT_EQ(vexa_current_error(), vexa_err_section_not_representable);
}

}  // namespace

namespace {

// Reads a little-endian word, matching the target. The casts come before the shifts so that the
// top byte is not shifted into a sign bit.
uint32_t word32(const vexa_byte *at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

// An object defining `count` global functions g0, g1, ... in .text.
std::vector<uint8_t> object_defining(unsigned count) {
  elf_test::elf_builder b(true, false);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(64, 0);
  b.add(text);
  std::vector<std::string> names;
  std::vector<elf_test::symbol_plan> syms;
  // Offset into .strtab, where 0 is the empty name. Each name takes its length plus a terminating
  // zero: g0 is at 1, g1 at 4, and g10 at 31. The names must be passed to `strings` in this same
  // order.
  uint32_t at = 1;
  for (unsigned i = 0; i < count; ++i) {
    names.push_back("g" + std::to_string(i));
    syms.push_back({at, 4 * i, 4, STB_GLOBAL, STT_FUNC, 1});
    at += uint32_t(names.back().size() + 1);
  }
  section_plan symtab{".symtab", SHT_SYMTAB, 0};
  symtab.data = b.symbols(syms);
  // Sections are numbered in the order added: .text 1, .symtab 2, .strtab 3. So this link holds
  // only while .strtab is added right after .symtab.
  symtab.link = 3;
  // The index of the first global symbol: only the null entry comes before it.
  symtab.info = 1;
  symtab.entsize = b.sym_size();
  symtab.align = 8;
  b.add(symtab);
  section_plan strtab{".strtab", SHT_STRTAB, 0};
  strtab.data = b.strings(names);
  b.add(strtab);
  return b.build();
}

TEST_F(ElfSizeDynamic, HashSectionsFollowTheHashedSymbolCount) {
  // Two names would give one bucket, which is raised to 2; 6 and 12 both give 3, as the next prime
  // is 17. Twelve names need 128 bloom bits, hence two 64-bit words.
  const struct {
    unsigned hashed;
    uint32_t gnu_buckets;
    uint32_t maskwords;
  } cases[] = {{0, 1, 1}, {2, 2, 1}, {6, 3, 1}, {12, 3, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.hashed) + " hashed symbols");
    close_link();
    link_session::open_link("elf64-littleriscv", vexa_link_output_shared);
    info.emit_hash = info.emit_gnu_hash = 1;
    info.spare_dynamic_tags = 2;
    vexa *in = add_input(object_defining(c.hashed));
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->target->link_add_symbols(in, &info));
    ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
    // Without a layout step each input section stands as its own output section, so the symbols
    // defined in it have a place in the output.
    for (asection *s = in->sections; s != nullptr; s = s->next) s->output_section = s;
    for (unsigned i = 0; i < c.hashed; ++i) {
      std::string name = "g" + std::to_string(i);
      auto *h = elf_entry(vexa_link_hash_lookup(info.hash, name.c_str(), false, false, false));
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, h));
    }
    elf_link_symbol_table *htab = elf_link_table_of(&info);
    // Taken before sizing so that the tags which sizing itself appends can be counted at the end.
    uint64_t dynamic_before = htab->dynamic->size;
    ASSERT_TRUE(vexa_elf_size_dynsym_hash_dynstr(output, &info));

    uint64_t symbols = htab->dyn_symbol_count;
    EXPECT_EQ(htab->dynsym->size, symbols * 24);
    // The hashed symbols are the last ones, each its own index.
    std::vector<int64_t> indices;
    for (unsigned i = 0; i < c.hashed; ++i) {
      std::string name = "g" + std::to_string(i);
      indices.push_back(elf_entry(vexa_link_hash_lookup(info.hash, name.c_str(), false, false, false))->dynamic_index);
    }
    std::sort(indices.begin(), indices.end());
    // After sorting, the indices must fill the end of the table without gaps: with 15 symbols of
    // which 12 are hashed, they are 3 to 14.
    for (unsigned i = 0; i < c.hashed; ++i) EXPECT_EQ(indices[i], int64_t(symbols - c.hashed + i));

    asection *gnu = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.hash");
    ASSERT_NE(gnu, nullptr);
    EXPECT_EQ(word32(gnu->contents), c.gnu_buckets);
    EXPECT_EQ(word32(gnu->contents + 4), c.hashed == 0 ? 1 : symbols - c.hashed);
    EXPECT_EQ(word32(gnu->contents + 8), c.maskwords);
    // A 16-byte header, 8 bytes for each bloom word, and 4 for each bucket and chain entry. Twelve
    // names give 16 + 16 + 4 * 15 = 92.
    EXPECT_EQ(gnu->size, 16 + 8 * c.maskwords + 4 * (c.gnu_buckets + c.hashed));
    if (c.hashed == 0) {
      // 28 bytes: the header, one all-zero bloom word, one empty bucket.
      EXPECT_EQ(gnu->size, 28u);
      EXPECT_EQ(word32(gnu->contents + 12), 0u);
    } else {
      // Every chain ends with bit 0 set: as many ends as non-empty buckets.
      unsigned ends = 0, nonempty = 0;
      const vexa_byte *buckets = gnu->contents + 16 + 8 * c.maskwords;
      // A bucket holds the index of its first symbol, or 0 when empty. The two cannot be confused,
      // because index 0 is the null symbol.
      for (uint32_t b = 0; b < c.gnu_buckets; ++b) nonempty += word32(buckets + 4 * b) != 0;
      for (unsigned i = 0; i < c.hashed; ++i) ends += word32(buckets + 4 * c.gnu_buckets + 4 * i) & 1;
      EXPECT_EQ(ends, nonempty);
      // Each symbol sits in its bucket's run, its chain value its hash
      // (h * 33 + c from 5381) but for bit 0, and its bloom word has both bits.
      uint32_t symindx = word32(gnu->contents + 4);
      for (unsigned i = 0; i < c.hashed; ++i) {
        std::string name = "g" + std::to_string(i);
        uint32_t hash = 5381;
        for (char ch : name) hash = hash * 33 + uint8_t(ch);
        int64_t index = elf_entry(vexa_link_hash_lookup(info.hash, name.c_str(), false, false, false))->dynamic_index;
        EXPECT_LE(word32(buckets + 4 * (hash % c.gnu_buckets)), uint32_t(index));
        // Chain entries start at the first hashed symbol, so `symindx` is subtracted. Bit 0 marks
        // the end of a run and replaces the hash's own bit, so it is set on both sides before
        // comparing.
        EXPECT_EQ(word32(buckets + 4 * c.gnu_buckets + 4 * (uint32_t(index) - symindx)) | 1, hash | 1);
        uint32_t shift2 = word32(gnu->contents + 12);
        // The number of bloom words is a power of two, so the mask works as a remainder. The
        // 64-bit word is read as two halves, the upper one 4 bytes further on.
        uint64_t bloom = uint64_t(word32(gnu->contents + 16 + 8 * ((hash >> 6) & (c.maskwords - 1)))) |
                         uint64_t(word32(gnu->contents + 20 + 8 * ((hash >> 6) & (c.maskwords - 1)))) << 32;
        EXPECT_EQ(bloom >> (hash & 63) & 1, 1u);
        EXPECT_EQ(bloom >> ((hash >> shift2) & 63) & 1, 1u);
      }
    }
    // .hash: nbucket from the prime list for the dynamic names, nchain.
    asection *sysv = vexa_find_linker_made_section(htab->dyn_owner, ".hash");
    ASSERT_NE(sysv, nullptr);
    // The null symbol is counted in `symbols` but has no name to hash.
    uint64_t names = symbols - 1;
    // Covers the steps 1, 3 and 17 of the prime list, and so holds for fewer than 37 names.
    uint32_t expected_buckets = names < 3 ? 1 : names < 17 ? 3 : 17;
    EXPECT_EQ(word32(sysv->contents), expected_buckets);
    EXPECT_EQ(word32(sysv->contents + 4), symbols);
    // All fields are 4 bytes: the two counts, the buckets, then one chain entry per symbol,
    // including the null one.
    EXPECT_EQ(sysv->size, (2 + expected_buckets + symbols) * 4);
    // DT_VERSYM, then one DT_NULL more than the spare tags.
    std::vector<std::pair<uint64_t, uint64_t>> entries = dynamic_entries(htab);
    // One entry for DT_VERSYM and three null tags: the two spare ones requested above and the
    // terminator.
    ASSERT_EQ(entries.size(), dynamic_before / 16 + 1 + 3);
    EXPECT_EQ(entries[dynamic_before / 16].first, 0x6ffffff0u);
    for (size_t i = entries.size() - 3; i < entries.size(); ++i) EXPECT_EQ(entries[i].first, 0u);
  }
}

// An independent model of .gnu.hash for ELF64: given each hashed name's
// final index, the bytes the section must hold.  Buckets come from the
// prime list (a 1 becomes 2 but for the empty table), the bloom size from the count's top bits, and
// the names of one bucket must hold consecutive indices, buckets in order.
std::vector<uint8_t> gnu_hash_model(const std::vector<std::pair<std::string, uint32_t>> &named, uint32_t symbols) {
  static const uint32_t primes[] = {1, 3, 17, 37, 67, 97, 131, 197, 263, 521, 1031, 2053, 4099, 8209, 16411, 32771};
  uint32_t count = uint32_t(named.size());
  uint32_t buckets = 1;
  for (uint32_t p : primes)
    if (p <= count) buckets = p;
  // One or two names get two buckets, while an empty table keeps one.
  if (buckets == 1 && count != 0) buckets = 2;
  unsigned log2 = 5;
  // `f` becomes the position of the highest set bit, and the bit below it decides the rounding.
  // For 40, `f` is 5 and the next bit is clear, so log2 is 8 and there are four words; for 12, `f`
  // is 3 and the next bit is set, giving 7 and two words.
  if (count >= 4) {
    unsigned f = 0;
    while ((count >> (f + 1)) != 0) ++f;
    log2 = ((count >> (f - 1)) & 1) != 0 ? f + 4 : f + 3;
  }
  // A bloom word has 64 bits, so 6 is the minimum; it also keeps the shift on the next line from
  // going negative.
  if (log2 < 6) log2 = 6;
  uint32_t maskwords = 1u << (log2 - 6), symindx = symbols - count;
  std::vector<uint64_t> bloom(maskwords);
  std::vector<uint32_t> bucket(buckets), chain(count);
  std::vector<std::pair<uint32_t, uint32_t>> by_index;  // index, hash
  for (const auto &[name, index] : named) {
    uint32_t h = 5381;
    for (char c : name) h = h * 33 + uint8_t(c);
    by_index.emplace_back(index, h);
    // Each name sets two bits in one word, the second taken from the hash shifted by log2, the
    // same value that is written to the header.
    bloom[(h >> 6) & (maskwords - 1)] |= uint64_t(1) << (h & 63) | uint64_t(1) << ((h >> log2) & 63);
  }
  std::sort(by_index.begin(), by_index.end());
  for (size_t i = 0; i < by_index.size(); ++i) {
    auto [index, h] = by_index[i];
    uint32_t b = h % buckets;
    if (bucket[b] == 0) bucket[b] = index;
    // A run ends at the last name or where the next name falls in another bucket. If the library
    // split a bucket's names, the model would mark two ends for it and the comparison would fail.
    bool last = i + 1 == by_index.size() || by_index[i + 1].second % buckets != b;
    // Relies on the names holding the last `count` indices, so that the subtraction stays inside
    // `chain`.
    chain[index - symindx] = (h & ~1u) | (last ? 1 : 0);
  }
  std::vector<uint8_t> out;
  auto put = [&out](uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  // An empty table is written with a first index of 1 and a shift of 0, not with the values
  // computed above.
  put(buckets, 4), put(count == 0 ? 1 : symindx, 4), put(maskwords, 4), put(count == 0 ? 0 : log2, 4);
  for (uint64_t w : bloom) put(w, 8);
  for (uint32_t b : bucket) put(b, 4);
  for (uint32_t c : chain) put(c, 4);
  return out;
}

TEST_F(ElfSizeDynamic, GnuHashEqualsTheModel) {
  // Covers the empty table, the raised minimum of two buckets, the first real prime, and larger
  // tables: 40 names give 37 buckets and 4 bloom words, 300 give 263 and 32.
  for (unsigned hashed : {0u, 1u, 3u, 7u, 40u, 300u}) {
    SCOPED_TRACE(std::to_string(hashed) + " hashed symbols");
    close_link();
    link_session::open_link("elf64-littleriscv", vexa_link_output_shared);
    info.emit_gnu_hash = 1;
    vexa *in = add_input(object_defining(hashed));
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->target->link_add_symbols(in, &info));
    ASSERT_TRUE(vexa_elf_make_dynamic_link_sections(in, &info));
    for (asection *s = in->sections; s != nullptr; s = s->next) s->output_section = s;
    for (unsigned i = 0; i < hashed; ++i) {
      std::string name = "g" + std::to_string(i);
      ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&info, elf_entry(vexa_link_hash_lookup(info.hash, name.c_str(), false,
                                                                                     false, false))));
    }
    ASSERT_TRUE(vexa_elf_size_dynsym_hash_dynstr(output, &info));
    elf_link_symbol_table *htab = elf_link_table_of(&info);
    std::vector<std::pair<std::string, uint32_t>> named;
    for (unsigned i = 0; i < hashed; ++i) {
      std::string name = "g" + std::to_string(i);
      auto *h = elf_entry(vexa_link_hash_lookup(info.hash, name.c_str(), false, false, false));
      // The indices are read after sizing, because the model needs the final numbering, grouped by
      // bucket.
      named.emplace_back(name, uint32_t(h->dynamic_index));
    }
    // The library's numbering must group each bucket's names: the model
    // checks that by giving each bucket one run.
    asection *gnu = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.hash");
    ASSERT_NE(gnu, nullptr);
    std::vector<uint8_t> model = gnu_hash_model(named, uint32_t(htab->dyn_symbol_count));
    if (hashed == 0) model.resize(28);  // header, one zero bloom word, one empty bucket
    ASSERT_EQ(gnu->size, model.size());
    EXPECT_EQ(std::vector<uint8_t>(gnu->contents, gnu->contents + gnu->size), model);
  }
}

}  // namespace
