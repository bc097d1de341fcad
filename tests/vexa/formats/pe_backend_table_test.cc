// The COFF back-end table of the PE vector: its sizes and switches, the
// record conversions it hands out (sizes and round trips), the symbol
// classifier, and the writer and reader reaching the format only through
// it (a table whose slots count their calls, one that keeps every name in
// the string table, one that keeps long names in ".debug", one with its
// own function-table printer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/formats/pe_fixture.h"
#include "tests/vexa/formats/pe_test_image.h"
#include "vexa/formats/pe_write.h"
#include "vexa/link.h"
#include "vexa/vexa.h"

namespace {

using namespace vexa_coff;

// Pins down the COFF back-end table behind the PE vector and shows that the writer, the reader and
// the header printer go through its slots. Some tests call the slots directly on records filled by
// hand. Others copy pe_backend_table, change a slot or switch, hang the copy on a copy of the
// vector through format_extra and put that vector on a descriptor. Written files are checked as
// raw little-endian bytes at offsets worked out from the header sizes. Descriptors reach vector
// and table by pointer, so both copies must live as long as the descriptor uses them.
uint32_t u16_at(const std::string &b, size_t at) { return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8; }
// Four bytes from `at` on must lie inside the string, as the index is not checked. The halves are
// unsigned 32-bit values, so the shift cannot run into a sign bit.
uint32_t u32_at(const std::string &b, size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }

// Offset of the COFF file header in a written file: DOS header 64, stub 64 and signature 4 make
// 132. From here the section count is at 2, the symbol table position at 8 and the number of
// symbol entries at 12.
constexpr size_t file_header = 0x84;
constexpr flagword code = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS;

const coff_backend_table &pe_table() {
  // format_extra carries no type, so the cast holds only for a vector whose extra data is a COFF
  // table.
  return *static_cast<const coff_backend_table *>(riscv64_pei_little_vec.format_extra);
}

TEST(CoffBackendTable, TheVectorsTableHoldsTheFormatsSizesAndSwitches) {
  const coff_backend_table &t = pe_table();
  // Same object, not just equal contents: the tests below start their altered tables from
  // pe_backend_table and rely on its being the one the vector uses.
  EXPECT_EQ(&t, &pe_backend_table);
  // DOS header 64, stub 64, signature 4 and the 20-byte file header.
  EXPECT_EQ(t.filehdr_size, 64u + 64 + 4 + 20);
  // The PE32+ optional header: 112 fixed bytes and 16 data directories of 8 bytes.
  EXPECT_EQ(t.aouthdr_size, 240u);
  EXPECT_EQ(t.scnhdr_size, 40u);
  EXPECT_EQ(t.syment_size, 18u);
  EXPECT_EQ(t.auxent_size, 18u);
  EXPECT_EQ(t.reloc_size, 14u);
  EXPECT_EQ(t.lineno_size, 6u);
  EXPECT_EQ(t.filename_length, 18u);
  EXPECT_FALSE(t.long_filenames);
  EXPECT_FALSE(t.long_section_names);
  EXPECT_EQ(t.default_section_alignment_power, 2u);
  EXPECT_FALSE(t.force_symnames_in_strings);
  EXPECT_EQ(t.debug_string_prefix_length, 2u);
  EXPECT_EQ(t.max_sections, 32768u);
  // Optional slots this format leaves out, and the link slots.
  EXPECT_EQ(t.aux_pointer_hook, nullptr);
  EXPECT_EQ(t.print_pdata, nullptr);
  EXPECT_EQ(t.start_final_link, nullptr);
  EXPECT_EQ(t.relocate_section, nullptr);
  EXPECT_EQ(t.adjust_symbol_index, nullptr);
  ASSERT_NE(t.relocation_type_howto, nullptr);
  coff_internal_reloc relocation{};
  // These two slots are filled but find nothing, and they must say so without following the null
  // arguments.
  EXPECT_EQ(t.relocation_type_howto(nullptr, nullptr, &relocation, nullptr, nullptr, nullptr), nullptr);
  ASSERT_NE(t.relocation_extra_cases, nullptr);
  EXPECT_EQ(t.relocation_extra_cases(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(t.link_add_one_symbol, &_vexa_generic_link_add_one_symbol);
  EXPECT_EQ(t.final_link_postscript, &pe_finish_linked_image);
  EXPECT_EQ(t.compute_section_file_positions, &coff_assign_file_positions);
  EXPECT_EQ(t.classify_symbol, &coff_classify_symbol);
  EXPECT_EQ(t.slurp_symbol_table, &coff_read_symbol_table);
}

class PeTableDescriptorTest : public pe_test::PeOutputTest {
 protected:
  // A symbol with its own entries: one symbol entry of the class and `aux` aux entries.
  asymbol *native_symbol(vexa *abfd, const char *name, asection *section, flagword flags, uint8_t storage_class,
                         unsigned aux = 0) {
    asymbol *s = symbol(abfd, name, section, flags);
    // The run comes from the descriptor's pool and needs no free of its own. It has room for the
    // symbol entry and three aux entries, so `aux` must not exceed 3; zeroing leaves the unused
    // fields and the aux entries blank.
    auto *run = static_cast<combined_entry_type *>(vexa_pool_alloc_zeroed(abfd, sizeof(combined_entry_type) * 4));
    run[0].is_symbol = true;
    run[0].u.sym.storage_class = storage_class;
    run[0].u.sym.aux_count = (uint8_t)aux;
    // The writer takes class, type and aux count from this run. A symbol without one counts as
    // foreign and does not go through the classifier.
    coff_symbol_of(s)->native = run;
    return s;
  }
};

TEST_F(PeTableDescriptorTest, OutputConversionsWriteRecordsOfTheTablesSizesAndReadBack) {
  const coff_backend_table &t = pe_table();
  vexa *abfd = new_output("records.o");
  vexa_byte raw[256];

  coff_internal_symbol sym{};
  memcpy(sym.inline_name, "main", 4);
  sym.name_inline = true;
  sym.value = 0x1234;
  sym.section_number = -2;
  sym.type = 0x20;
  sym.storage_class = C_EXT;
  sym.aux_count = 1;
  // The filler shows how far a conversion writes: byte 18, just past the entry, must still be 0xee
  // afterwards.
  memset(raw, 0xee, sizeof raw);
  ASSERT_EQ(t.swap_sym_out(abfd, &sym, raw), t.syment_size);
  // Eight bytes of name padded with NULs, the value 0x1234 low byte first, section -2 as fe ff,
  // the type in two bytes, then one byte each for class and aux count.
  const vexa_byte sym_bytes[18] = {'m', 'a', 'i', 'n', 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0xfe, 0xff, 0x20, 0, 2, 1};
  EXPECT_EQ(memcmp(raw, sym_bytes, 18), 0);
  EXPECT_EQ(raw[18], 0xee);
  coff_internal_symbol back{};
  t.swap_sym_in(abfd, raw, &back);
  EXPECT_TRUE(back.name_inline);
  EXPECT_EQ(std::string(back.inline_name, 4), "main");
  EXPECT_EQ(back.value, 0x1234u);
  EXPECT_EQ(back.section_number, -2);
  EXPECT_EQ(back.type, 0x20);
  EXPECT_EQ(back.storage_class, C_EXT);
  EXPECT_EQ(back.aux_count, 1);

  // The aux forms: a function's, a section definition's and a file's.
  struct {
    // An aux entry does not say what it holds; type and class choose the layout of its 18 bytes.
    // Both conversions must therefore get the same pair, or the fields would be read from the
    // wrong places.
    int type, storage_class;
    coff_internal_aux aux;
  } forms[3] = {};
  forms[0] = {0x20, C_EXT, {}};
  forms[0].aux.tag_index = 7;
  forms[0].aux.total_size = 0x40;
  forms[0].aux.lineno_pointer = 0x300;
  forms[0].aux.end_index = 9;
  forms[1] = {0, C_STAT, {}};
  forms[1].aux.section_length = 0x10;
  forms[1].aux.section_relocs = 2;
  forms[1].aux.section_linenos = 3;
  forms[1].aux.section_checksum = 0xdeadbeef;
  forms[1].aux.section_associated = 4;
  forms[1].aux.section_selection = 2;
  forms[2] = {0, C_FILE, {}};
  // The name fills all 18 bytes and leaves no room for a NUL, so it is copied and compared by
  // length and not as a C string.
  memcpy(forms[2].aux.file_name, "eighteen_chars.cxx", 18);
  forms[2].aux.file_name_inline = true;
  for (auto &form : forms) {
    SCOPED_TRACE(form.storage_class);
    ASSERT_EQ(t.swap_aux_out(abfd, &form.aux, form.type, form.storage_class, 0, 1, raw), t.auxent_size);
    coff_internal_aux in{};
    t.swap_aux_in(abfd, raw, form.type, form.storage_class, 0, 1, &in);
    if (form.storage_class == C_FILE) {
      EXPECT_EQ(std::string(in.file_name, 18), "eighteen_chars.cxx");
    } else if (form.storage_class == C_STAT) {
      EXPECT_EQ(in.section_length, 0x10u);
      EXPECT_EQ(in.section_relocs, 2);
      EXPECT_EQ(in.section_linenos, 3);
      EXPECT_EQ(in.section_checksum, 0xdeadbeefu);
      EXPECT_EQ(in.section_associated, 4);
      EXPECT_EQ(in.section_selection, 2);
    } else {
      EXPECT_EQ(in.tag_index, 7u);
      EXPECT_EQ(in.total_size, 0x40u);
      EXPECT_EQ(in.lineno_pointer, 0x300u);
      EXPECT_EQ(in.end_index, 9u);
    }
  }

  ASSERT_EQ(t.swap_lineno_out(abfd, 0x1010, 12, raw), t.lineno_size);
  const vexa_byte line_bytes[6] = {0x10, 0x10, 0, 0, 12, 0};
  EXPECT_EQ(memcmp(raw, line_bytes, 6), 0);
  alent line{};
  uint32_t field = 0;
  // The first field comes back apart from the line because its meaning depends on the line number:
  // with number 0 it is the index of the function's symbol, otherwise an address.
  t.swap_lineno_in(abfd, raw, &line, &field);
  EXPECT_EQ(field, 0x1010u);
  EXPECT_EQ(line.line_number, 12u);

  // VirtualAddress, SymbolTableIndex, Type, and the signed addend.
  coff_internal_reloc relocation{0x10, 3, 5, -4};
  // Two 4-byte fields, a 2-byte type and a 4-byte addend make the 14 bytes; -4 is stored as fc ff
  // ff ff.
  ASSERT_EQ(t.swap_reloc_out(abfd, &relocation, raw), t.reloc_size);
  const vexa_byte reloc_bytes[14] = {0x10, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0xfc, 0xff, 0xff, 0xff};
  EXPECT_EQ(memcmp(raw, reloc_bytes, 14), 0);
  coff_internal_reloc reloc_back{};
  t.swap_reloc_in(abfd, raw, &reloc_back);
  EXPECT_EQ(reloc_back.address, 0x10u);
  EXPECT_EQ(reloc_back.symbol_index, 3);
  EXPECT_EQ(reloc_back.type, 5);
  EXPECT_EQ(reloc_back.addend, -4);

  internal_scnhdr header{};
  memcpy(header.name, ".text", 5);
  header.vma = 0x1000;
  // For this format the physical address field carries VirtualSize: 0xc bytes in use out of 0x200
  // in the file.
  header.physical_address = 0xc;
  header.size = 0x200;
  header.raw_data_position = 0x200;
  header.flags = 0x60000020;
  ASSERT_EQ(t.swap_scnhdr_out(abfd, &header, raw), t.scnhdr_size);
  internal_scnhdr header_back{};
  t.swap_scnhdr_in(abfd, raw, &header_back);
  EXPECT_EQ(header_back.vma, 0x1000u);
  EXPECT_EQ(header_back.physical_address, 0xcu);
  // VirtualSize below SizeOfRawData reads as the section's size.
  EXPECT_EQ(header_back.size, 0xcu);
  EXPECT_EQ(header_back.raw_data_position, 0x200u);

  // The file header comes out with the DOS header and stub in front; its
  // conversion in starts at the signature.
  internal_filehdr file{};
  file.machine = pe_machine_riscv64;
  file.section_count = 2;
  file.symbol_table_position = 0x400;
  file.symbol_count = 5;
  file.characteristics = 0x2;
  ASSERT_EQ(t.swap_filehdr_out(abfd, &file, raw), t.filehdr_size);
  EXPECT_EQ(raw[0], 'M');
  EXPECT_EQ(raw[1], 'Z');
  // The word at offset 60 of the DOS header gives the position of the signature, 64 + 64 = 0x80,
  // which is where the conversion in has to start.
  EXPECT_EQ(vexa_load_le32(raw + 60), 0x80u);
  internal_filehdr file_back{};
  t.swap_filehdr_in(abfd, raw + 0x80, &file_back);
  EXPECT_EQ(file_back.signature, 0x00004550u);
  EXPECT_EQ(file_back.machine, pe_machine_riscv64);
  EXPECT_EQ(file_back.section_count, 2);
  EXPECT_EQ(file_back.symbol_table_position, 0x400u);
  EXPECT_EQ(file_back.symbol_count, 5u);
  EXPECT_EQ(file_back.characteristics, 0x2);
  EXPECT_TRUE(t.bad_format_hook(abfd, &file_back));
  // Only the machine changes between the two calls, so the hook's refusal rests on that field.
  file_back.machine = 0x14c;
  EXPECT_FALSE(t.bad_format_hook(abfd, &file_back));

  internal_aouthdr optional{};
  optional.magic = 0x20b;
  // The output conversion takes the image base from the descriptor and not from `optional`, whose
  // own copy stays 0. The entry is a full address on both sides, while PE stores it relative to
  // the base: 0x140001000 - 0x140000000 = 0x1000.
  pe_data(abfd)->opthdr.image_base = 0x140000000;
  pe_data(abfd)->opthdr.section_alignment = 0x1000;
  optional.entry = 0x140001000;
  ASSERT_EQ(t.swap_aouthdr_out(abfd, &optional, raw), t.aouthdr_size);
  internal_aouthdr optional_back{};
  t.swap_aouthdr_in(abfd, raw, &optional_back);
  EXPECT_EQ(optional_back.magic, 0x20bu);
  EXPECT_EQ(optional_back.pe.image_base, 0x140000000u);
  EXPECT_EQ(optional_back.entry, 0x140001000u);
  EXPECT_EQ(optional_back.pe.number_of_rva_and_sizes, 16u);
  // Both linker version bytes 0 are written as 2.44.
  EXPECT_EQ(optional_back.pe.major_linker_version, 2);
  EXPECT_EQ(optional_back.pe.minor_linker_version, 44);

  EXPECT_FALSE(t.name_in_debug_section(abfd, &sym));
  // Output counts as begun once file positions are assigned, so the same question is asked again
  // after compute_section_file_positions.
  EXPECT_FALSE(t.link_output_has_begun(abfd));
  // Any non-zero value turns long names on. The result says that the request was accepted, not
  // what the setting now is, so turning them off returns true as well.
  EXPECT_TRUE(t.set_long_section_names(abfd, 5));
  EXPECT_TRUE(pe_data(abfd)->long_section_names);
  EXPECT_TRUE(t.set_long_section_names(abfd, 0));
  EXPECT_FALSE(pe_data(abfd)->long_section_names);
  add(abfd, ".text", 4, code);
  ASSERT_TRUE(t.compute_section_file_positions(abfd));
  EXPECT_TRUE(t.link_output_has_begun(abfd));
  vexa_close_without_writing(abfd);
}

TEST(CoffBackendTableDeathTest, TheShrinkEstimateIsNeverCalled) {
  // The call ends the process, so it runs in a child that must exit with code 1. The pattern
  // leaves the line number open, so that edits to the source do not break it.
  EXPECT_EXIT(pe_table().reloc16_estimate(nullptr, nullptr, nullptr, 0, nullptr), testing::ExitedWithCode(1),
              "internal error, aborting at coffcode:[0-9]+ in dummy_reloc16_estimate");
}

TEST_F(PeTableDescriptorTest, SymbolsAreClassifiedByStorageClassAndSection) {
  vexa *abfd = new_output("classes.o");
  // An external symbol with a section is global. Without one its value decides: non-zero is the
  // size of a common symbol, 0 means undefined. Weak symbols and the classes 127 and 23 follow the
  // same rule. A section symbol needs a section to count as one, and C_STAT without a section is
  // local and draws no warning.
  const struct {
    uint8_t storage_class;
    int32_t section_number;
    uint64_t value;
    coff_symbol_class expected;
  } cases[] = {
      {C_EXT, 1, 8, coff_symbol_global},      {C_EXT, 0, 16, coff_symbol_common},
      {C_EXT, 0, 0, coff_symbol_undefined},   {C_NT_WEAK, 2, 0, coff_symbol_global},
      {127, 0, 4, coff_symbol_common},        {23, 0, 0, coff_symbol_undefined},
      {C_STAT, 0, 0, coff_symbol_local},      {C_SECTION, 1, 9, coff_symbol_pe_section},
      {C_SECTION, 0, 9, coff_symbol_undefined}, {6, 1, 0, coff_symbol_local},
  };
  MessageCapture messages;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.storage_class << " " << c.section_number);
    coff_internal_symbol sym{};
    sym.storage_class = c.storage_class;
    sym.section_number = c.section_number;
    sym.value = c.value;
    EXPECT_EQ(pe_table().classify_symbol(abfd, &sym), c.expected);
    // A section symbol's value is dropped.
    if (c.storage_class == C_SECTION) EXPECT_EQ(sym.value, 0u);
  }
  EXPECT_TRUE(MessageCapture::list().empty());
  // Another local class without a section is warned about.
  coff_internal_symbol label{};
  memcpy(label.inline_name, "lab", 3);
  label.name_inline = true;
  label.storage_class = 6;
  // The warning does not change the answer: the symbol is still classified as local.
  EXPECT_EQ(pe_table().classify_symbol(abfd, &label), coff_symbol_local);
  ASSERT_EQ(MessageCapture::list().size(), 1u);
  EXPECT_EQ(MessageCapture::list()[0],
            "warning: " + scratch_.file("classes.o") + ": local symbol `lab' has no section");
  vexa_close_without_writing(abfd);
}

// A table whose every conversion and hook the writer uses counts its calls.
struct counts {
  unsigned sym_out, aux_out, lineno_out, scnhdr_out, filehdr_out, aouthdr_out, layout, classify;
};
// The slots are plain function pointers, so the lambdas below can capture nothing and have to
// count in a global.
counts calls;
coff_backend_table counting_table() {
  // Each replaced slot counts and then hands its arguments to the format's own function, so the
  // output must not change. Slots left alone keep working but go uncounted.
  coff_backend_table t = pe_backend_table;
  t.swap_sym_out = [](vexa *a, const coff_internal_symbol *h, void *e) {
    ++calls.sym_out;
    return pe_swap_sym_out(a, h, e);
  };
  t.swap_aux_out = [](vexa *a, const coff_internal_aux *h, int type, int cl, int i, int n, void *e) {
    ++calls.aux_out;
    return pe_swap_aux_out(a, h, type, cl, i, n, e);
  };
  t.swap_lineno_out = [](vexa *a, uint32_t f, unsigned l, void *e) {
    ++calls.lineno_out;
    return pe_swap_lineno_out(a, f, l, e);
  };
  t.swap_scnhdr_out = [](vexa *a, internal_scnhdr *h, void *e) {
    ++calls.scnhdr_out;
    return pe_swap_scnhdr_out(a, h, e);
  };
  t.swap_filehdr_out = [](vexa *a, const internal_filehdr *h, void *e) {
    ++calls.filehdr_out;
    return pe_swap_filehdr_out(a, h, e);
  };
  t.swap_aouthdr_out = [](vexa *a, internal_aouthdr *h, void *e) {
    ++calls.aouthdr_out;
    return pe_swap_aouthdr_out(a, h, e);
  };
  t.compute_section_file_positions = [](vexa *a) { ++calls.layout; return coff_assign_file_positions(a); };
  t.classify_symbol = [](vexa *a, coff_internal_symbol *s) {
    ++calls.classify;
    // Says what it finds, as the format's own does; the writer must not pass it on.
    _vexa_emit_error_message("classified");
    return coff_classify_symbol(a, s);
  };
  return t;
}

TEST_F(PeTableDescriptorTest, TheWriterGoesThroughTheTableAndWritesTheSameBytes) {
  // Static, so the table is built once and outlives every descriptor that points at it.
  static const coff_backend_table table = counting_table();
  vexa_target_vector vector = riscv64_pei_little_vec;
  vector.format_extra = &table;
  std::string written[2];
  for (int round = 0; round < 2; ++round) {
    // Reset in each round, so the counts checked after the loop come from the second round, the
    // one with the counting table.
    calls = {};
    std::string name = round == 0 ? "plain.exe" : "counted.exe";
    vexa *out = new_output(name, round == 0 ? nullptr : &vector);
    out->start_address = 0x1000;
    asection *text = add(out, ".text", 8, code, 0x1000);
    add(out, ".data", 4, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS, 0x2000);
    asymbol *function = native_symbol(out, "function", text, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, C_EXT, 1);
    coff_symbol_of(function)->native[0].u.sym.type = 0x20;
    // Lines: the function start and two lines.
    auto *lines = static_cast<alent *>(vexa_pool_alloc_zeroed(out, sizeof(alent) * 4));
    // The list opens with the function's symbol under line number 0, followed by line and offset
    // pairs. The fourth entry stays zero and ends the list, so three entries are written.
    lines[0].u.sym = function;
    lines[1] = {1, {.offset = 0}};
    lines[2] = {2, {.offset = 4}};
    coff_symbol_of(function)->lineno = lines;
    // `lab` has class 6 and no section, which makes the classifier warn, and `foreign` has no
    // native entries. The count passed on leaves out the closing null.
    asymbol *list[] = {function, native_symbol(out, "lab", vexa_und_section_ptr, VEXA_SYM_LOCAL, 6),
                       symbol(out, "foreign", text, VEXA_SYM_GLOBAL, 4), nullptr};
    ASSERT_TRUE(vexa_store_symbol_list(out, list, 3));
    MessageCapture messages;
    ASSERT_TRUE(vexa_close_file(out));
    // In the second round each classification emits a message, so an empty list shows that the
    // writer holds them back. The text after << is evaluated only on failure, when a first message
    // exists.
    EXPECT_TRUE(MessageCapture::list().empty()) << MessageCapture::list()[0];
    written[round] = bytes(name);
  }
  EXPECT_EQ(written[0], written[1]);
  // Two section headers, one file and one optional header, three symbol
  // entries and the function's aux entry, the function start and its two
  // lines, one layout, and the classifier for the two native symbols.
  EXPECT_EQ(calls.scnhdr_out, 2u);
  EXPECT_EQ(calls.filehdr_out, 1u);
  EXPECT_EQ(calls.aouthdr_out, 1u);
  EXPECT_EQ(calls.sym_out, 3u);
  EXPECT_EQ(calls.aux_out, 1u);
  EXPECT_EQ(calls.lineno_out, 3u);
  EXPECT_EQ(calls.layout, 1u);
  EXPECT_EQ(calls.classify, 2u);
  const std::string &b = written[0];
  EXPECT_EQ(u16_at(b, file_header + 2), 2u);
  // The header counts entries and not symbols: three symbols and one aux entry.
  EXPECT_EQ(u32_at(b, file_header + 12), 4u);
  // The lines follow the (absent) relocations: the function's index 0, then offset + VMA.
  size_t text_header = 152 + 240;
  size_t lines_at = u32_at(b, text_header + 28);
  EXPECT_EQ(u16_at(b, text_header + 34), 3u);
  EXPECT_EQ(u32_at(b, lines_at), 0u);
  EXPECT_EQ(u16_at(b, lines_at + 4), 0u);
  EXPECT_EQ(u32_at(b, lines_at + 6), 0x1000u);
  EXPECT_EQ(u16_at(b, lines_at + 10), 1u);
  EXPECT_EQ(u32_at(b, lines_at + 12), 0x1004u);
  EXPECT_EQ(u16_at(b, lines_at + 16), 2u);
}

TEST_F(PeTableDescriptorTest, NamesGoToTheStringTableWhenTheTableSaysSo) {
  static const coff_backend_table forced = [] {
    coff_backend_table t = pe_backend_table;
    // Together the switches send every symbol name to the string table, however short, and keep a
    // long file name whole there instead of cutting it to its aux entry.
    t.force_symnames_in_strings = true;
    t.long_filenames = true;
    return t;
  }();
  vexa_target_vector vector = riscv64_pei_little_vec;
  vector.format_extra = &forced;
  const char *file_name = "a_rather_long_file_name.c";  // 25 characters
  for (bool use_forced : {false, true}) {
    SCOPED_TRACE(use_forced);
    std::string name = use_forced ? "forced.o" : "plain.o";
    vexa *out = new_output(name, use_forced ? &vector : nullptr);
    asection *text = add(out, ".text", 4, code);
    asymbol *file =
        native_symbol(out, file_name, vexa_abs_section_ptr, VEXA_SYM_DEBUGGING | VEXA_SYM_FILE, C_FILE, 1);
    asymbol *list[] = {file, native_symbol(out, "abc", text, VEXA_SYM_GLOBAL, C_EXT), nullptr};
    ASSERT_TRUE(vexa_store_symbol_list(out, list, 2));
    ASSERT_TRUE(vexa_close_file(out));
    std::string b = bytes(name);
    size_t table = u32_at(b, file_header + 8);
    ASSERT_EQ(u32_at(b, file_header + 12), 3u);
    // The three entries are ".file", its aux entry and "abc". The string table follows them
    // directly, 3 * 18 = 54 bytes on.
    size_t strings = table + 3 * 18;
    if (!use_forced) {
      // ".file" and "abc" inline, the file name cut to the 18 bytes of its aux entry.
      EXPECT_EQ(b.substr(table, 8), std::string(".file\0\0\0", 8));
      EXPECT_EQ(b.substr(table + 18, 18), std::string(file_name, 18));
      EXPECT_EQ(b.substr(table + 36, 8), std::string("abc\0\0\0\0\0", 8));
      // The length word of the string table counts itself, so a table without strings holds 4.
      EXPECT_EQ(u32_at(b, strings), 4u);
      continue;
    }
    // In writing order: ".file" at 4, the whole file name at 10, "abc" at 36.
    EXPECT_EQ(u32_at(b, table), 0u);
    EXPECT_EQ(u32_at(b, table + 4), 4u);
    EXPECT_EQ(u32_at(b, table + 18), 0u);
    EXPECT_EQ(u32_at(b, table + 18 + 4), 10u);
    EXPECT_EQ(u32_at(b, table + 36), 0u);
    EXPECT_EQ(u32_at(b, table + 36 + 4), 36u);
    EXPECT_EQ(u32_at(b, strings), 4u + 6 + 26 + 4);
    EXPECT_EQ(b.substr(strings + 4, 36), std::string(".file\0a_rather_long_file_name.c\0abc\0", 36));
  }
}

// A back end that keeps names in ".debug".
const coff_backend_table &debug_names_table() {
  static const coff_backend_table t = [] {
    coff_backend_table table = pe_backend_table;
    // The slot says yes to every symbol, but a name of up to 8 characters still goes inline, as
    // "short" shows below.
    table.name_in_debug_section = [](vexa *, const coff_internal_symbol *) { return true; };
    return table;
  }();
  return t;
}

TEST_F(PeTableDescriptorTest, NamesKeptInTheDebugSectionReadBackThroughTheTable) {
  vexa_target_vector vector = riscv64_pei_little_vec;
  vector.format_extra = &debug_names_table();
  vexa *out = new_output("debug_names.o", &vector);
  asection *text = add(out, ".text", 4, code);
  // The caller has to provide the room for the names. The long one takes 19 of these 32 bytes: 2
  // for the length, 16 letters and the NUL.
  add(out, ".debug", 32, VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING);
  asymbol *list[] = {native_symbol(out, "long_symbol_name", text, VEXA_SYM_GLOBAL, C_EXT),
                     native_symbol(out, "short", text, VEXA_SYM_GLOBAL, C_EXT), nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(out, list, 2));
  ASSERT_TRUE(vexa_close_file(out));
  std::string b = bytes("debug_names.o");
  // Sections in VMA order (both 0, kept in order): .text then .debug.
  size_t debug_header = 152 + 40;
  ASSERT_EQ(b.substr(debug_header, 8), std::string(".debug\0\0", 8));
  size_t debug_data = u32_at(b, debug_header + 20);
  // A 2-byte length counting the NUL, then the name; the entry points past the length.
  EXPECT_EQ(b.substr(debug_data, 19), std::string("\x11\0long_symbol_name\0", 19));
  size_t table = u32_at(b, file_header + 8);
  // A zero word and an offset look just like a reference to the string table; nothing in the entry
  // says that the name is in .debug.
  EXPECT_EQ(u32_at(b, table), 0u);
  EXPECT_EQ(u32_at(b, table + 4), 2u);
  EXPECT_EQ(b.substr(table + 18, 8), std::string("short\0\0\0", 8));
  // An empty string table.
  EXPECT_EQ(u32_at(b, table + 36), 4u);

  vexa *in = vexa_open_for_read(scratch_.file("debug_names.o").c_str(), "pei-riscv64-little");
  ASSERT_NE(in, nullptr);
  // The name given to the open selects the standard vector, so the copy has to go in before
  // recognition. Its table then sends the reader to .debug for offset 2, which would otherwise
  // point into the length word of the empty string table.
  in->target = &vector;
  ASSERT_TRUE(vexa_recognise_format(in, vexa_format_object, nullptr));
  std::vector<asymbol *> symbols(in->target->symtab_bound(in) / sizeof(asymbol *));
  ASSERT_EQ(in->target->read_symtab(in, symbols.data()), 2);
  EXPECT_STREQ(symbols[0]->name, "long_symbol_name");
  EXPECT_STREQ(symbols[1]->name, "short");
  vexa_close_file(in);

  // Without a ".debug" section there is nowhere to put the name.
  vexa *bare = new_output("no_debug.o", &vector);
  asection *bare_text = add(bare, ".text", 4, code);
  asymbol *bare_list[] = {native_symbol(bare, "long_symbol_name", bare_text, VEXA_SYM_GLOBAL, C_EXT), nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(bare, bare_list, 1));
  // Storing the symbol list succeeds; the missing section shows only when the close writes the
  // file.
  EXPECT_FALSE(vexa_close_file(bare));
  EXPECT_EQ(vexa_current_error(), vexa_err_debug_section_absent);
}

class PeTablePrinterTest : public pe_test::PeTest {};

TEST_F(PeTablePrinterTest, ABackEndsOwnFunctionTablePrinterReplacesTheBuiltInOne) {
  pe_test::image pe = pe_test::text_image();
  // One .pdata entry: begin 0x1000, end 0x1010.
  std::vector<uint8_t> entry = {0x00, 0x10, 0, 0, 0x10, 0x10, 0, 0};
  // Section and directory both give 20 bytes, so zeros fill the entry after its begin and end
  // addresses.
  entry.resize(20, 0);
  pe.sections.push_back({".pdata", 20, 0x2000, entry, 0x40000040});
  // Data directory 3 is the exception directory; its address and size must match the .pdata
  // section for the printer to find the table.
  pe.directory[3] = {0x2000, 20};
  static const coff_backend_table own = [] {
    coff_backend_table t = pe_backend_table;
    t.print_pdata = [](vexa *, FILE *stream) {
      fputs("own function table\n", stream);
      return true;
    };
    return t;
  }();
  static vexa_target_vector vector = riscv64_pei_little_vec;
  vector.format_extra = &own;
  ASSERT_NE(open(pe), nullptr);
  std::string built_in = pe_test::private_headers(abfd_);
  EXPECT_NE(built_in.find("The Function Table"), std::string::npos);
  EXPECT_EQ(built_in.find("own function table"), std::string::npos);
  // The vector is swapped on the open descriptor, so both printouts come from the same image and
  // differ only through the print_pdata slot.
  abfd_->target = &vector;
  std::string replaced = pe_test::private_headers(abfd_);
  EXPECT_EQ(replaced.find("The Function Table"), std::string::npos);
  EXPECT_NE(replaced.find("own function table"), std::string::npos);
  // The descriptor belongs to the fixture and outlasts this body, so it gets its own vector back.
  abfd_->target = &riscv64_pei_little_vec;
}

}  // namespace
