// The ELF final link on two small RISC-V objects: the link table, output
// sections and link orders are set up by hand as the linker would, the
// output is linked to a file and read back with our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/output_buffer.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_write.h"
#include "vexa/riscv/elf_riscv.h"

namespace {

using elf_test::bytes;

constexpr uint64_t text_vma = 0x11000, data_vma = 0x12000;

bytes words(std::initializer_list<uint32_t> list) {
  bytes out;
  for (uint32_t w : list)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

struct object_plan {
  bytes text, data;
  std::vector<std::string> names;
  std::vector<elf_test::symbol_plan> symbols;
  unsigned first_global;
  std::vector<elf_test::reloc_plan> text_relocs, data_relocs;
  uint64_t text_size_claim = 0;  // a .text size other than its bytes, for damaged objects
  uint64_t text_relocs_size_claim = 0;  // likewise for .rela.text
  unsigned group_signature = 0;  // with a symbol index: a COMDAT group of one ".text.g" section
  std::vector<uint32_t> extended_indices;  // when given, a SHT_SYMTAB_SHNDX section, the last
};

// The class and byte order of a link's output and inputs.
struct link_flavour {
  const char *target;
  bool is64, big;
};
constexpr link_flavour rv64_little{"elf64-littleriscv", true, false};

// .text, .data, .symtab, .strtab, then .rela.text and .rela.data when given.
bytes build_object(const object_plan &plan, const link_flavour &flavour = rv64_little) {
  elf_test::elf_builder b(flavour.is64, flavour.big);
  unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, plan.text});
  unsigned data = b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, plan.data});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 4, plan.first_global, 8, b.sym_size(), b.symbols(plan.symbols)});
  b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings(plan.names)});
  unsigned rela_text = 0;
  if (!plan.text_relocs.empty())
    rela_text =
        b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, text, 8, b.rela_size(), b.relocs(plan.text_relocs, true)});
  if (!plan.data_relocs.empty())
    b.add({".rela.data", SHT_RELA, SHF_INFO_LINK, 0, symtab, data, 8, b.rela_size(), b.relocs(plan.data_relocs, true)});
  if (plan.group_signature != 0) {
    unsigned member = b.add({".text.g", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, 0, 0, 0, 4, 0, words({0x00008067})});
    b.add({".group", SHT_GROUP, 0, 0, symtab, plan.group_signature, 4, 4, words({1, member})});
  }
  if (!plan.extended_indices.empty()) {
    bytes indices;
    for (uint32_t w : plan.extended_indices)
      for (int i = 0; i < 4; ++i) indices.push_back(uint8_t(w >> (8 * i)));
    b.add({".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, symtab, 0, 4, 4, indices});
  }
  bytes file = b.build();
  if (plan.text_size_claim != 0) elf_test::poke(file, b.shdr_field(text, 5), plan.text_size_claim, 8, false);
  if (plan.text_relocs_size_claim != 0)
    elf_test::poke(file, b.shdr_field(rela_text, 5), plan.text_relocs_size_claim, 8, false);
  return file;
}

// a.o: _start loads the address of `value` (%pcrel_hi/%pcrel_lo through the
// local label .L0) and calls `helper`; .data holds local_a + 4.
object_plan object_a() {
  object_plan a;
  a.text = words({0x00000517, 0x00050513, 0x000000ef});  // auipc a0,0; addi a0,a0,0; jal ra,0
  a.data = bytes(8, 0);
  a.names = {"local_a", ".L0", "_start", "value", "helper"};  // at 1, 9, 13, 20, 26
  a.symbols = {{1, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {9, 0, 0, STB_LOCAL, STT_NOTYPE, 1},
               {13, 0, 12, STB_GLOBAL, STT_FUNC, 1},
               {20, 0, 0, STB_GLOBAL, STT_NOTYPE, 0},
               {26, 0, 0, STB_GLOBAL, STT_NOTYPE, 0}};
  a.first_global = 3;
  a.text_relocs = {{0, 4, R_RISCV_PCREL_HI20, 0}, {4, 2, R_RISCV_PCREL_LO12_I, 0}, {8, 5, R_RISCV_JAL, 0}};
  a.data_relocs = {{0, 1, R_RISCV_64, 4}};
  return a;
}

// b.o: helper (a ret) and the 8-byte `value`, with a local in .data.
object_plan object_b() {
  object_plan b;
  b.text = words({0x00008067});
  b.data = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  b.names = {"b_local", "helper", "value"};  // at 1, 9, 16
  b.symbols = {{1, 4, 0, STB_LOCAL, STT_OBJECT, 2}, {9, 0, 4, STB_GLOBAL, STT_FUNC, 1}, {16, 0, 8, STB_GLOBAL, STT_OBJECT, 2}};
  b.first_global = 2;
  return b;
}

class ElfFinalLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vexa_initialise_library(); }
  void SetUp() override { start(rv64_little, "a.out"); }
  void start(const link_flavour &kind, const std::string &out_name) {
    flavour = kind;
    MessageCapture::list().clear();
    link_test::current() = &rec;
    out_path = dir.file(out_name);
    output = vexa_open_for_write(out_path.c_str(), flavour.target);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    ASSERT_TRUE(vexa_arch_mach_set_default(output, vexa_arch_riscv, flavour.is64 ? vexa_mach_riscv64 : vexa_mach_riscv32));
    info.output = output;
    info.callbacks = &link_test::recording_callbacks;
    info.output_type = vexa_link_output_pde;
    info.discard_mode = vexa_discard_none;
    info.no_warn_rwx_segments = 1;
    info.resolve_section_groups = 1;  // as the linker sets it for a final link
    info.inputs_tail = &info.inputs;
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    text = output_section(".text", VEXA_SEC_CODE | VEXA_SEC_READONLY, text_vma);
    data = output_section(".data", VEXA_SEC_DATA, data_vma);
  }
  void TearDown() override {
    release_output();
    for (vexa *in : inputs) vexa_close_file(in);
    link_test::current() = nullptr;
  }
  // The link begun again, its output and inputs of another class or byte
  // order; what the link before opened is closed.
  void restart(const link_flavour &kind) {
    release_output();
    for (vexa *in : inputs) vexa_close_file(in);
    inputs.clear();
    info = vexa_link_info{};
    start(kind, std::string(kind.target) + ".out");
  }
  void release_output() {
    if (output == nullptr) return;
    if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
    vexa_close_without_writing(output);
    output = nullptr;
  }

  asection *output_section(const char *name, flagword kind, uint64_t vma) {
    asection *o = vexa_add_section_with_flags(output, name, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | kind);
    o->vma = o->lma = vma;
    o->alignment_power = 3;
    return o;
  }
  vexa *add_input(const std::string &name, const bytes &file) {
    std::string path = dir.write(name, std::string(file.begin(), file.end()));
    vexa *in = vexa_open_for_read(path.c_str(), flavour.target);
    if (in == nullptr || !vexa_recognise_format(in, vexa_format_object, nullptr)) return nullptr;
    inputs.push_back(in);
    *info.inputs_tail = in;
    info.inputs_tail = &in->link.next;
    return in->target->link_add_symbols(in, &info) ? in : nullptr;
  }
  // Places an input section at `offset` of its output section, as the
  // linker's placement and sizing leave it.
  void place(vexa *in, const char *name, asection *o, uint64_t offset) {
    asection *s = vexa_find_section(in, name);
    ASSERT_NE(s, nullptr);
    s->output_section = o;
    s->output_offset = offset;
    vexa_link_order *order = vexa_new_link_order(output, o);
    ASSERT_NE(order, nullptr);
    order->type = vexa_input_section_link_order;
    order->offset = offset;
    order->size = s->size;
    order->u.indirect.section = s;
    if (offset + s->size > o->size) o->size = offset + s->size;
  }
  // A relocatable link: its output sections start at 0, as -r lays them out.
  void make_relocatable() {
    info.output_type = vexa_link_output_relocatable;
    text->vma = text->lma = 0;
    data->vma = data->lma = 0;
  }
  // a.o's sections first, then b.o's, each section 8-aligned.
  void place_both(vexa *a, vexa *b) {
    place(a, ".text", text, 0);
    place(b, ".text", text, 12);
    place(a, ".data", data, 0);
    place(b, ".data", data, 8);
  }
  bool link() {
    output->start_address = text_vma;
    return vexa_elf_build_segment_map(output, &info, nullptr) && vexa_elf_final_link(output, &info);
  }
  // Links a.o and b.o as place_both lays them out and opens what was written.
  vexa *link_both(const object_plan &plan_a = object_a(), const object_plan &plan_b = object_b()) {
    vexa *a = add_input("a.o", build_object(plan_a));
    vexa *b = add_input("b.o", build_object(plan_b));
    if (a == nullptr || b == nullptr) return nullptr;
    place_both(a, b);
    return link() ? written() : nullptr;
  }
  // Closes the output (the writer adds the headers) and opens what it wrote.
  vexa *written() {
    if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
    EXPECT_TRUE(vexa_close_file(output));
    output = nullptr;
    vexa *back = vexa_open_for_read(out_path.c_str(), flavour.target);
    if (back == nullptr || !vexa_recognise_format(back, vexa_format_object, nullptr)) return nullptr;
    inputs.push_back(back);
    return back;
  }

  void labels_among_unnamed_locals();

  // Links one object with its .text 8 bytes into the output's and its .data
  // discarded (its output section the absolute one); the output read back.
  vexa *link_with_data_discarded(const object_plan &plan) {
    vexa *in = add_input("c.o", build_object(plan, flavour));
    if (in == nullptr) return nullptr;
    place(in, ".text", text, 8);
    vexa_find_section(in, ".data")->output_section = vexa_abs_section_ptr;
    return link() ? written() : nullptr;
  }

  link_flavour flavour = rv64_little;
  ScratchDir dir;
  MessageCapture messages;
  link_test::recorder rec;
  vexa_link_info info{};
  std::string out_path;
  vexa *output = nullptr;
  asection *text = nullptr, *data = nullptr;
  std::vector<vexa *> inputs;
};

bytes section_bytes(vexa *abfd, const char *name) {
  asection *s = vexa_find_section(abfd, name);
  if (s == nullptr) return {};
  bytes out(s->size);
  if (!vexa_section_load_bytes(abfd, s, out.data(), 0, s->size)) return {};
  return out;
}

struct written_symbol {
  std::string name;
  uint64_t value;
  unsigned bind, type;
  uint32_t shndx;
};

std::vector<written_symbol> symbol_table(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  size_t count = symtab->sh_entsize != 0 ? symtab->sh_size / symtab->sh_entsize : 0;
  Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(abfd, symtab, count, 0, nullptr, nullptr, nullptr);
  std::vector<written_symbol> out;
  for (size_t i = 0; syms != nullptr && i < count; ++i) {
    const char *name = vexa_elf_section_string(abfd, symtab->sh_link, (unsigned)syms[i].st_name);
    out.push_back({name != nullptr ? name : "?", syms[i].st_value, unsigned(syms[i].st_info >> 4),
                   unsigned(syms[i].st_info & 0xf), syms[i].st_shndx});
  }
  free(syms);
  return out;
}

// Name and value of each local of the output that is not a section or file
// symbol, checked to be in the output's .text.
std::vector<std::pair<std::string, uint64_t>> locals_in_text(vexa *back) {
  unsigned text_index = elf_section_extra_of(vexa_find_section(back, ".text"))->own_index;
  std::vector<std::pair<std::string, uint64_t>> locals;
  for (const written_symbol &sym : symbol_table(back)) {
    if (sym.bind != STB_LOCAL || sym.type == STT_SECTION || sym.type == STT_FILE || sym.shndx == SHN_UNDEF) continue;
    EXPECT_EQ(sym.shndx, text_index) << sym.name;
    locals.emplace_back(sym.name, sym.value);
  }
  return locals;
}

// The names of the local symbols other than section symbols, in order.
std::vector<std::string> named_locals(vexa *abfd) {
  std::vector<std::string> names;
  for (const written_symbol &s : symbol_table(abfd))
    if (s.bind == STB_LOCAL && s.type != STT_SECTION && !s.name.empty()) names.push_back(s.name);
  return names;
}

TEST_F(ElfFinalLink, TwoObjectsMakeARelocatedExecutable) {
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rec.events, std::vector<std::string>{});
  EXPECT_EQ(MessageCapture::joined(), "");
  EXPECT_EQ(elf_data_of(back)->ehdr.e_type, ET_EXEC);
  EXPECT_EQ(elf_data_of(back)->ehdr.e_entry, text_vma);

  // value is b.o's .data at 0x12008, 0x1008 past the auipc: %hi 1, %lo 8.
  // helper is b.o's .text at 0x1100c, 4 past the jal (imm[10:1] = 2).
  EXPECT_EQ(section_bytes(back, ".text"), words({0x00001517, 0x00850513, 0x004000ef, 0x00008067}));
  // a.o's word is local_a + 4 = 0x11004 + 4; b.o's bytes follow unchanged.
  bytes expected_data = {0x08, 0x10, 0x01, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(section_bytes(back, ".data"), expected_data);

  std::vector<written_symbol> syms = symbol_table(back);
  ASSERT_GE(syms.size(), 9u);
  unsigned text_index = elf_section_extra_of(vexa_find_section(back, ".text"))->own_index;
  unsigned data_index = elf_section_extra_of(vexa_find_section(back, ".data"))->own_index;
  // The null symbol, the section symbols, then per input its file symbol and
  // locals, in the order the inputs were met.
  EXPECT_EQ(syms[0].name, "");
  EXPECT_EQ(syms[1].type, (unsigned)STT_SECTION);
  EXPECT_EQ(syms[1].value, text_vma);
  EXPECT_EQ(syms[2].type, (unsigned)STT_SECTION);
  EXPECT_EQ(syms[2].value, data_vma);
  std::vector<std::string> locals;
  for (size_t i = 3; i < syms.size() && syms[i].bind == STB_LOCAL; ++i) locals.push_back(syms[i].name);
  EXPECT_EQ(locals, (std::vector<std::string>{"a.o", "local_a", ".L0", "b.o", "b_local"}));
  EXPECT_EQ(elf_data_of(back)->symtab_hdr.sh_info, 3 + locals.size());

  std::map<std::string, written_symbol> by_name;
  for (const written_symbol &s : syms) by_name[s.name] = s;
  EXPECT_EQ(by_name["a.o"].type, (unsigned)STT_FILE);
  EXPECT_EQ(by_name["a.o"].shndx, (uint32_t)SHN_ABS);
  EXPECT_EQ(by_name["local_a"].value, text_vma + 4);
  EXPECT_EQ(by_name["local_a"].shndx, text_index);
  EXPECT_EQ(by_name["b_local"].value, data_vma + 8 + 4);
  EXPECT_EQ(by_name["b_local"].shndx, data_index);
  EXPECT_EQ(by_name["_start"].value, text_vma);
  EXPECT_EQ(by_name["_start"].bind, (unsigned)STB_GLOBAL);
  EXPECT_EQ(by_name["helper"].value, text_vma + 12);
  EXPECT_EQ(by_name["value"].value, data_vma + 8);
  EXPECT_EQ(by_name["value"].shndx, data_index);
}

// The sized output of the link holds the image itself: the same bytes come
// out without the copy.
TEST_F(ElfFinalLink, SizedMemoryOutputIsFilledInPlace) {
  release_output();
  output = vexa_new_from_template("memory.out", nullptr);
  ASSERT_NE(vexa_lookup_target("elf64-littleriscv", output), nullptr);
  ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
  ASSERT_TRUE(vexa_arch_mach_set_default(output, vexa_arch_riscv, vexa_mach_riscv64));
  ASSERT_TRUE(vexa_begin_sized_memory_output(output, 0x10000));
  info.output = output;
  info.hash = output->target->link_hash_table_create(output);
  text = output_section(".text", VEXA_SEC_CODE | VEXA_SEC_READONLY, text_vma);
  data = output_section(".data", VEXA_SEC_DATA, data_vma);
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_both(a, b);
  ASSERT_TRUE(link());
  uint64_t size = 0;
  vexa_byte *buffer = vexa_output_buffer(output, &size);
  ASSERT_NE(buffer, nullptr);
  uint64_t text_offset = elf_section_extra_of(text)->own_header.sh_offset;
  EXPECT_EQ(bytes(buffer + text_offset, buffer + text_offset + 16),
            words({0x00001517, 0x00850513, 0x004000ef, 0x00008067}));
}

// Padding between input sections is zero in the output: the image is
// zeroed only where no input section's bytes go.
TEST_F(ElfFinalLink, PaddingBetweenInputSectionsIsZero) {
  // .text near the start of the file: a sanitizer build fills the first
  // bytes of a fresh heap block.
  text->vma = text->lma = 0x10100;
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place(a, ".text", text, 0);
  place(b, ".text", text, 16);
  place(a, ".data", data, 0);
  place(b, ".data", data, 8);
  ASSERT_TRUE(link());
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  bytes code = section_bytes(back, ".text");
  ASSERT_EQ(code.size(), 20u);
  EXPECT_EQ(bytes(code.begin() + 12, code.begin() + 16), bytes(4, 0));
}

TEST_F(ElfFinalLink, StrippingAllWritesNoSymbolTable) {
  info.strip_mode = vexa_strip_all;
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(vexa_find_section(back, ".symtab"), nullptr);
  EXPECT_EQ(elf_data_of(back)->symtab_hdr.sh_size, 0u);
  EXPECT_EQ(section_bytes(back, ".text"), words({0x00001517, 0x00850513, 0x004000ef, 0x00008067}));
}

TEST_F(ElfFinalLink, DiscardingLocalsKeepsFileSymbolsOut) {
  info.discard_mode = vexa_discard_all;
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(named_locals(back), std::vector<std::string>{});
}

TEST_F(ElfFinalLink, LocalLabelsGoWithDashX) {
  info.discard_mode = vexa_discard_l;
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  std::vector<std::string> locals = named_locals(back);
  EXPECT_EQ(locals, (std::vector<std::string>{"a.o", "local_a", "b.o", "b_local"}));
}

TEST_F(ElfFinalLink, UniqueLocalNamesNumberTheirUses) {
  info.unique_local_names = 1;
  object_plan a = object_a(), b = object_b();
  b.names[0] = "local_a";  // the same local name in both inputs
  vexa *back = link_both(a, b);
  ASSERT_NE(back, nullptr);
  std::vector<std::string> locals = named_locals(back);
  // File symbols keep their names.
  EXPECT_EQ(locals, (std::vector<std::string>{"a.o", "local_a.0", ".L0.0", "b.o", "local_a.1"}));
}

// Damaged inputs: each fails the link with its message, and no input bytes
// reach the output file.
TEST_F(ElfFinalLink, DamagedInputsFailWithTheirMessage) {
  struct damage {
    const char *what;
    void (*apply)(object_plan &);
    const char *message;
  };
  const damage cases[] = {
      {"a section larger than the file", [](object_plan &a) { a.text_size_claim = 0x100000; },
       "extends past the end of the file"},
      {"a relocation's symbol index past the table",
       [](object_plan &a) { a.text_relocs[2].symbol = 40; },
       "bad reloc symbol index (0x28 >= 0x6)"},
  };
  for (const damage &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    inputs.clear();
    SetUp();
    object_plan a = object_a();
    c.apply(a);
    vexa *ia = add_input("a.o", build_object(a));
    vexa *ib = add_input("b.o", build_object(object_b()));
    ASSERT_TRUE(ia != nullptr && ib != nullptr);
    place_both(ia, ib);
    EXPECT_FALSE(link());
    EXPECT_EQ(MessageCapture::count_containing(c.message), 1u) << MessageCapture::joined();
    uint64_t text_offset = elf_section_extra_of(text)->own_header.sh_offset;
    release_output();
    std::string file = ScratchDir::slurp(out_path);
    EXPECT_LE(file.size(), text_offset) << "input bytes were written";
  }
}

// A relocation whose field lies outside its section is the relocator's to
// report; the link goes on and the field's bytes are left alone.
TEST_F(ElfFinalLink, RelocationOutsideItsSectionIsReported) {
  object_plan a = object_a();
  a.text_relocs[2].offset = 0x40;
  vexa *ia = add_input("a.o", build_object(a));
  vexa *ib = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(ia != nullptr && ib != nullptr);
  place_both(ia, ib);
  link();
  EXPECT_EQ(rec.events, std::vector<std::string>{"message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n"});
}

}  // namespace

namespace {

struct written_reloc {
  uint64_t offset;
  std::string symbol;
  unsigned type;
  int64_t addend;
  bool operator==(const written_reloc &) const = default;
};

std::vector<written_reloc> relocations_of(vexa *abfd, const char *name) {
  asection *s = vexa_find_section(abfd, name);
  if (s == nullptr) return {};
  std::vector<written_symbol> syms = symbol_table(abfd);
  vexa_link_info none{};
  Elf_Internal_Rela *relocs = vexa_elf_link_read_internal_relocs(abfd, &none, s, nullptr, nullptr, false);
  std::vector<written_reloc> out;
  for (unsigned i = 0; relocs != nullptr && i < s->reloc_count; ++i) {
    uint64_t index = vexa_elf64_r_sym(relocs[i].r_info);
    std::string name = index < syms.size() ? syms[index].name : "?";
    if (index != 0 && index < syms.size() && syms[index].type == STT_SECTION) {
      elf_file_data *data = elf_data_of(abfd);
      const char *section = syms[index].shndx < data->section_count
                                ? vexa_elf_section_string(abfd, data->ehdr.e_shstrndx,
                                                          data->section_headers[syms[index].shndx]->sh_name)
                                : nullptr;
      name = std::string("[") + (section != nullptr ? section : "?") + "]";
    }
    out.push_back({relocs[i].r_offset, name,
                   unsigned(vexa_elf64_r_type(relocs[i].r_info)), relocs[i].r_addend});
  }
  free(relocs);
  return out;
}

// The contents a pass before the final link kept on the section's header
// (relaxation edits them there) are the ones relocated.
TEST_F(ElfFinalLink, ContentsKeptOnTheHeaderAreRelocated) {
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  bytes edited = words({0x00000597, 0x00058593, 0x000000ef});  // auipc a1,0; addi a1,a1,0; jal ra,0
  asection *a_text = vexa_find_section(a, ".text");
  elf_section_extra_of(a_text)->own_header.contents = static_cast<vexa_byte *>(vexa_pool_alloc(a, edited.size()));
  memcpy(elf_section_extra_of(a_text)->own_header.contents, edited.data(), edited.size());
  place_both(a, b);
  ASSERT_TRUE(link());
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(section_bytes(back, ".text"), words({0x00001597, 0x00858593, 0x004000ef, 0x00008067}));
}

// A relocatable link keeps every relocation, against the output's symbols:
// globals by name, a local label as its own symbol, offsets moved by the
// input section's place.
TEST_F(ElfFinalLink, RelocatableLinkRewritesRelocations) {
  make_relocatable();
  info.resolve_section_groups = 0;
  object_plan second = object_a();
  // A second copy of a.o's code, calling helper from 12 bytes further on;
  // its data word points 8 bytes into its .text through the section symbol.
  second.names = {"local_c", ".L1", "start2", "value", "helper"};  // the same name offsets
  second.symbols.insert(second.symbols.begin(), {0, 0, 0, STB_LOCAL, STT_SECTION, 1});
  second.first_global = 4;
  for (elf_test::reloc_plan &r : second.text_relocs) ++r.symbol;
  second.data_relocs = {{0, 1, R_RISCV_64, 8}};
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  vexa *c = add_input("c.o", build_object(second));
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  place_both(a, b);
  place(c, ".text", text, 16);
  place(c, ".data", data, 16);
  ASSERT_TRUE(vexa_elf_final_link(output, &info));
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(elf_data_of(back)->ehdr.e_type, ET_REL);
  const std::vector<written_reloc> text_relocs = {
      {0, "value", R_RISCV_PCREL_HI20, 0},   {4, ".L0", R_RISCV_PCREL_LO12_I, 0},  {8, "helper", R_RISCV_JAL, 0},
      {16, "value", R_RISCV_PCREL_HI20, 0},  {20, ".L1", R_RISCV_PCREL_LO12_I, 0}, {24, "helper", R_RISCV_JAL, 0}};
  EXPECT_EQ(relocations_of(back, ".text"), text_relocs) << MessageCapture::joined();
  // Against the output's .text section symbol the addend grows by c.o's
  // place in it: 8 + 16.
  const std::vector<written_reloc> data_relocs = {{0, "local_a", R_RISCV_64, 4}, {16, "[.text]", R_RISCV_64, 24}};
  EXPECT_EQ(relocations_of(back, ".data"), data_relocs);
}

// A relocation table that claims far more than its file holds (800 MB here)
// fails the relocatable link when it is read, and sizes none of the
// output's relocations first: they would take a gigabyte, zeroed.
TEST_F(ElfFinalLink, RelocationTablePastTheFileSizesNoOutputRelocations) {
  make_relocatable();
  info.resolve_section_groups = 0;
  object_plan a = object_a();
  a.text_relocs_size_claim = 0x30000000;
  vexa *ia = add_input("a.o", build_object(a));
  vexa *ib = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(ia != nullptr && ib != nullptr);
  place_both(ia, ib);
  EXPECT_FALSE(vexa_elf_final_link(output, &info));
  const Elf_Internal_Shdr *relocs = elf_section_extra_of(text)->rela.hdr;
  // b.o's .text has no relocations: nothing else counts.
  EXPECT_TRUE(relocs == nullptr || relocs->sh_size == 0) << relocs->sh_size;
}

// In a relocatable link a relocation against an unnamed local names that
// local's own output symbol, however many unnamed locals share its section.
TEST_F(ElfFinalLink, RelocationsAgainstUnnamedLocalsNameTheirOwnSymbols) {
  make_relocatable();
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(16, 0);
  c.names = {"t1", "_start"};  // at 1, 4
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}, {0, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {0, 0, 0, STB_LOCAL, STT_OBJECT, 1}, {0, 0, 0, STB_LOCAL, STT_SECTION, 1},
               {4, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 5;
  c.data_relocs = {{0, 2, R_RISCV_64, 0}, {8, 3, R_RISCV_64, 0}};
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 8);
  place(in, ".data", data, 0);
  ASSERT_TRUE(vexa_elf_final_link(output, &info)) << MessageCapture::joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  std::vector<written_symbol> syms = symbol_table(back);
  asection *out_data = vexa_find_section(back, ".data");
  ASSERT_NE(out_data, nullptr);
  vexa_link_info none{};
  Elf_Internal_Rela *relocs = vexa_elf_link_read_internal_relocs(back, &none, out_data, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  ASSERT_EQ(out_data->reloc_count, 2u);
  // c.o's .text sits 8 bytes into the output's: its locals at 4 and 0 are
  // 12 and 8 there.
  std::vector<std::pair<uint64_t, uint64_t>> targets;  // r_offset, value of the named symbol
  for (unsigned i = 0; i < out_data->reloc_count; ++i) {
    uint64_t index = vexa_elf64_r_sym(relocs[i].r_info);
    ASSERT_LT(index, syms.size());
    EXPECT_EQ(syms[index].name, "");
    EXPECT_EQ(syms[index].bind, STB_LOCAL);
    EXPECT_NE(syms[index].type, STT_SECTION);
    targets.emplace_back(relocs[i].r_offset, syms[index].value);
  }
  free(relocs);
  EXPECT_EQ(targets, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 12}, {8, 8}}));
}

}  // namespace

namespace {

// Past 65,280 sections the section symbols of the high sections carry their
// index in .symtab_shndx, one word per symbol.
// Output sections .n0 to .n65295 after .text and .data: more than a
// symbol's record can name.
void add_many_sections(vexa *output) {
  for (unsigned i = 0; i < 0xff10; ++i) {
    std::string name = ".n" + std::to_string(i);
    char *kept = static_cast<char *>(vexa_pool_alloc(output, name.size() + 1));
    memcpy(kept, name.c_str(), name.size() + 1);
    ASSERT_NE(vexa_add_section_with_flags(output, kept, VEXA_SEC_HAS_CONTENTS), nullptr);
  }
}

TEST_F(ElfFinalLink, ManySectionsGetAnExtendedIndexTable) {
  add_many_sections(output);
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  elf_file_data *data = elf_data_of(back);
  ASSERT_GT(data->section_count, (uint32_t)SHN_LORESERVE_EXTERNAL);
  const Elf_Internal_Shdr *shndx = nullptr;
  for (unsigned i = 1; i < data->section_count; ++i)
    if (data->section_headers[i]->sh_type == SHT_SYMTAB_SHNDX) shndx = data->section_headers[i];
  ASSERT_NE(shndx, nullptr);
  EXPECT_EQ(shndx->sh_link, data->symtab_section);
  std::vector<written_symbol> syms = symbol_table(back);
  EXPECT_EQ(shndx->sh_size, 4 * syms.size());
  // Section symbol i stands for section i, the high ones included.
  unsigned checked = 0;
  for (size_t i = 1; i < syms.size() && syms[i].type == STT_SECTION; ++i, ++checked)
    ASSERT_EQ(syms[i].shndx, i) << i;
  EXPECT_GT(checked, (unsigned)SHN_LORESERVE_EXTERNAL);
  EXPECT_EQ(section_bytes(back, ".text"), words({0x00001517, 0x00850513, 0x004000ef, 0x00008067}));
}

// Among as many sections: the unnamed locals after the first local of a
// section take its index, in their records for .text and in the extended
// table for a section past what a record holds.
TEST_F(ElfFinalLink, UnnamedLocalsOfManySectionsTakeTheirIndex) {
  add_many_sections(output);
  object_plan c;
  c.text = words({0x00000013, 0x00000013});
  c.data = bytes(8, 0);
  c.names = {"t", "d", "_start"};  // at 1, 3, 5
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}, {0, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {0, 8, 0, STB_LOCAL, STT_NOTYPE, 1}, {3, 0, 0, STB_LOCAL, STT_NOTYPE, 2},
               {0, 2, 0, STB_LOCAL, STT_NOTYPE, 2}, {0, 6, 0, STB_LOCAL, STT_NOTYPE, 2},
               {5, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 7;
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 0);
  place(in, ".data", vexa_find_section(output, ".n65295"), 0);
  ASSERT_TRUE(link()) << MessageCapture::joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  uint32_t text_index = elf_section_extra_of(vexa_find_section(back, ".text"))->own_index;
  uint32_t high_index = elf_section_extra_of(vexa_find_section(back, ".n65295"))->own_index;
  ASSERT_GT(high_index, (uint32_t)SHN_LORESERVE_EXTERNAL);
  std::vector<std::pair<uint64_t, uint32_t>> locals;
  for (const written_symbol &sym : symbol_table(back))
    if (sym.bind == STB_LOCAL && sym.type == STT_NOTYPE && sym.shndx != SHN_UNDEF) locals.emplace_back(sym.value, sym.shndx);
  uint64_t high_vma = vexa_find_section(back, ".n65295")->vma;
  EXPECT_EQ(locals, (std::vector<std::pair<uint64_t, uint32_t>>{{text_vma, text_index},
                                                                {text_vma + 4, text_index},
                                                                {text_vma + 8, text_index},
                                                                {high_vma, high_index},
                                                                {high_vma + 2, high_index},
                                                                {high_vma + 6, high_index}}));
}

}  // namespace

namespace {

// A complex global that a relocation names is worked out before its word
// is relocated, though no other global of its input needs a look.
TEST_F(ElfFinalLink, ComplexGlobalsAreWorkedOutWhereTheyAreNamed) {
  object_plan c;
  c.text = words({0x00008067});
  c.data = bytes(8, 0);
  c.names = {"_start", "+:#30:#12"};  // at 1, 8
  c.symbols = {{1, 0, 4, STB_GLOBAL, STT_FUNC, 1}, {8, 0, 0, STB_GLOBAL, STT_RELC, SHN_ABS_EXTERNAL}};
  c.first_global = 1;
  c.data_relocs = {{0, 2, R_RISCV_64, 1}};
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 0);
  place(in, ".data", data, 0);
  ASSERT_TRUE(link()) << MessageCapture::joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(section_bytes(back, ".data"), bytes({0x43, 0, 0, 0, 0, 0, 0, 0}));
}

// b.o's .data is discarded: its local is not written, and a.o's reference
// to `value`, defined there, is reported; the field is cleared.
TEST_F(ElfFinalLink, ReferencesIntoADiscardedSectionAreReported) {
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place(a, ".text", text, 0);
  place(b, ".text", text, 12);
  place(a, ".data", data, 0);
  vexa_find_section(b, ".data")->output_section = vexa_abs_section_ptr;
  ASSERT_TRUE(link());
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(),
                       "message %X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n"),
            1);  // the %pcrel_hi; a.o's data word points into a.o's own .text
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  for (const written_symbol &s : symbol_table(back)) EXPECT_NE(s.name, "b_local");
}

// As for a global, a reference to a local defined in a discarded section
// is reported, the second local of that section as well as the first.
TEST_F(ElfFinalLink, ReferencesToALocalOfADiscardedSectionAreReported) {
  object_plan c;
  c.text = words({0x00000517, 0x00000013});  // auipc a0,0; nop
  c.data = bytes(8, 0);
  c.names = {"t1", "d1", "d2", "_start"};  // at 1, 4, 7, 10
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}, {4, 0, 0, STB_LOCAL, STT_OBJECT, 2},
               {7, 4, 0, STB_LOCAL, STT_OBJECT, 2}, {10, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 4;
  c.text_relocs = {{0, 3, R_RISCV_PCREL_HI20, 0}};  // against d2
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 0);
  vexa_find_section(in, ".data")->output_section = vexa_abs_section_ptr;
  ASSERT_TRUE(link());
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(),
                       "message %X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n"),
            1);
}

// Relocations kept in memory before the final link, as the scan keeps
// them, still have their locals checked: .text's table names only locals,
// one of them in the discarded .data.
TEST_F(ElfFinalLink, KeptRelocationsToALocalOfADiscardedSectionAreReported) {
  object_plan c;
  c.text = words({0x00000517, 0x00000013});  // auipc a0,0; nop
  c.data = bytes(8, 0);
  c.names = {"t1", "d1", "_start"};  // at 1, 4, 7
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}, {4, 4, 0, STB_LOCAL, STT_OBJECT, 2},
               {7, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 3;
  c.text_relocs = {{0, 2, R_RISCV_PCREL_HI20, 0}, {4, 1, R_RISCV_NONE, 0}};
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 0);
  asection *code = vexa_find_section(in, ".text");
  ASSERT_NE(vexa_elf_link_read_internal_relocs(in, nullptr, code, nullptr, nullptr, true), nullptr);
  vexa_find_section(in, ".data")->output_section = vexa_abs_section_ptr;
  ASSERT_TRUE(link());
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(),
                       "message %X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n"),
            1);
}

// An attributes section that merges to nothing and an empty group section
// leave the output, and its section count with them.
TEST_F(ElfFinalLink, EmptyAttributesAndGroupSectionsLeaveTheOutput) {
  asection *attributes = vexa_add_section_with_flags(output, ".riscv.attributes", VEXA_SEC_HAS_CONTENTS);
  asection *group = vexa_add_section_with_flags(output, ".group", VEXA_SEC_GROUP | VEXA_SEC_HAS_CONTENTS);
  ASSERT_TRUE(attributes != nullptr && group != nullptr);
  unsigned before = output->section_count;
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_both(a, b);
  ASSERT_TRUE(link());
  EXPECT_EQ(output->section_count, before - 2);
  EXPECT_NE(attributes->flags & VEXA_SEC_EXCLUDE, 0u);
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(vexa_find_section(back, ".riscv.attributes"), nullptr);
  EXPECT_EQ(vexa_find_section(back, ".group"), nullptr);
  EXPECT_NE(vexa_find_section(back, ".text"), nullptr);
}

}  // namespace

namespace {

uint64_t quad_at(const bytes &b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// The standard .dynamic entries get their values from the layout: the
// array's address and size, DT_FINI's function; DT_INIT of a function
// that is not defined keeps its value, and DT_NULL stays.
TEST_F(ElfFinalLink, DynamicEntriesTakeTheirValuesFromTheLayout) {
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_both(a, b);
  asection *init_array = output_section(".init_array", VEXA_SEC_DATA, data_vma + 0x100);
  init_array->size = 16;
  asection *dynamic_out = output_section(".dynamic", VEXA_SEC_DATA, data_vma + 0x200);
  asection *dynamic = vexa_add_section_with_flags(
      a, ".dynamic", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA | VEXA_SEC_LINKER_CREATED);
  ASSERT_NE(dynamic, nullptr);
  const uint64_t entries[][2] = {{25, 0}, {27, 0}, {12, 0x77}, {13, 0}, {0, 0}, {0, 0}};
  dynamic->size = sizeof entries;
  dynamic->contents = static_cast<vexa_byte *>(malloc(sizeof entries));
  for (size_t i = 0; i < 6; ++i)
    for (int half = 0; half < 2; ++half)
      for (int k = 0; k < 8; ++k) dynamic->contents[i * 16 + half * 8 + k] = uint8_t(entries[i][half] >> (8 * k));
  place(a, ".dynamic", dynamic_out, 0);
  elf_link_symbol_table *htab = elf_link_table_of(&info);
  htab->dyn_sections_made = true;
  htab->dyn_owner = a;
  htab->dynamic = dynamic;
  info.init_function = "not_defined";
  info.fini_function = "helper";
  ASSERT_TRUE(link()) << MessageCapture::joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  bytes written_entries = section_bytes(back, ".dynamic");
  ASSERT_EQ(written_entries.size(), sizeof entries);
  const uint64_t expected[][2] = {{25, data_vma + 0x100}, {27, 16}, {12, 0x77}, {13, text_vma + 12}, {0, 0}, {0, 0}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(quad_at(written_entries, i * 16), expected[i][0]) << i;
    EXPECT_EQ(quad_at(written_entries, i * 16 + 8), expected[i][1]) << i;
  }
}

}  // namespace

namespace {

// A relocatable link that keeps its groups: the output group's signature is
// the global's .symtab index, its words the flags and the member's index.
TEST_F(ElfFinalLink, RelocatableLinkKeepsItsGroups) {
  make_relocatable();
  info.resolve_section_groups = 0;
  object_plan plan = object_a();
  plan.names.push_back("g_sig");  // at 33
  plan.symbols.push_back({33, 0, 4, STB_WEAK, STT_FUNC, 7});  // in .text.g, the 7th section
  plan.group_signature = 6;
  vexa *a = add_input("a.o", build_object(plan));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_both(a, b);
  asection *member_out = output_section(".text.g", VEXA_SEC_CODE | VEXA_SEC_READONLY, 0);
  place(a, ".text.g", member_out, 0);
  asection *group_out = vexa_add_section_with_flags(output, ".group", VEXA_SEC_GROUP | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_LINK_ONCE);
  asection *group_in = vexa_find_section(a, ".group");
  ASSERT_TRUE(group_out != nullptr && group_in != nullptr);
  group_in->linker_mark = 1;
  group_in->output_section = group_out;
  group_out->size = 8;
  elf_section_extra_of(group_out)->next_in_group = vexa_find_section(a, ".text.g");
  ASSERT_TRUE(vexa_elf_final_link(output, &info)) << MessageCapture::joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  elf_file_data *data_back = elf_data_of(back);
  const Elf_Internal_Shdr *group = nullptr;
  unsigned member_index = 0;
  for (unsigned i = 1; i < data_back->section_count; ++i) {
    const Elf_Internal_Shdr *hdr = data_back->section_headers[i];
    if (hdr->sh_type == SHT_GROUP) group = hdr;
    const char *name = vexa_elf_section_string(back, data_back->ehdr.e_shstrndx, hdr->sh_name);
    if (name != nullptr && strcmp(name, ".text.g") == 0) member_index = i;
  }
  ASSERT_NE(group, nullptr);
  ASSERT_NE(member_index, 0u);
  std::vector<written_symbol> syms = symbol_table(back);
  ASSERT_LT(group->sh_info, syms.size());
  EXPECT_EQ(syms[group->sh_info].name, "g_sig");
  EXPECT_EQ(group->sh_link, data_back->symtab_section);
  ASSERT_EQ(group->sh_size, 8u);
  bytes words_back(8);
  ASSERT_TRUE(vexa_file_seek(back, (file_ptr)group->sh_offset, SEEK_SET) == 0 && vexa_file_read(words_back.data(), 8, back) == 8);
  EXPECT_EQ(words_back, words({1, member_index}));
}

}  // namespace

namespace {

// A section flagged for reverse copying goes out word by word from its end;
// one that is not a whole number of words is refused. Placed first, before
// a.o's .data, it lies inside the range the image is written over.
TEST_F(ElfFinalLink, ReverseCopiedSectionsTurnTheirWordsRound) {
  struct reversal {
    size_t size;
    bool fails, first;
  };
  for (const reversal &c : {reversal{16, false, false}, reversal{12, true, false}, reversal{16, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.size << (c.first ? " first" : " last"));
    TearDown();
    inputs.clear();
    SetUp();
    object_plan b = object_b();
    b.data.resize(c.size);
    for (size_t i = 0; i < c.size; ++i) b.data[i] = uint8_t(i + 1);
    vexa *ia = add_input("a.o", build_object(object_a()));
    vexa *ib = add_input("b.o", build_object(b));
    ASSERT_TRUE(ia != nullptr && ib != nullptr);
    vexa_find_section(ib, ".data")->flags |= 0x4000000;
    if (c.first) {
      place(ia, ".text", text, 0);
      place(ib, ".text", text, 12);
      place(ib, ".data", data, 0);
      place(ia, ".data", data, 16);
    } else {
      place_both(ia, ib);
    }
    if (c.fails) {
      EXPECT_FALSE(link());
      EXPECT_EQ(MessageCapture::count_containing("size of section .data is not multiple of address size"), 1u)
          << MessageCapture::joined();
      continue;
    }
    ASSERT_TRUE(link());
    vexa *back = written();
    ASSERT_NE(back, nullptr);
    bytes out = section_bytes(back, ".data");
    ASSERT_EQ(out.size(), 24u);
    // b.o's two words 1..8 and 9..16, swapped.
    auto reversed = out.begin() + (c.first ? 0 : 8);
    EXPECT_EQ(bytes(reversed, reversed + 16), (bytes{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

// Edited stabs are stored apart from the image: placed before an in-place
// section, their entries must still reach the output. c.o's strings are
// "", "junk", "st.c"; the merged table keeps "" and "st.c", so both entries
// name string 1 and the header gives 6 bytes of strings and one entry.
TEST_F(ElfFinalLink, EditedStabsBeforeAnInPlaceSectionKeepTheirEntries) {
  auto entry = [](uint32_t name, uint8_t type, uint16_t desc, uint32_t value) {
    return bytes{uint8_t(name), 0, 0, 0, type, 0, uint8_t(desc), 0, uint8_t(value), 0, 0, 0};
  };
  bytes stab = entry(6, 0, 1, 11), so = entry(6, 0x64, 0, 0);
  stab.insert(stab.end(), so.begin(), so.end());
  elf_test::elf_builder c(true, false);
  c.add({".stab", SHT_PROGBITS, 0, 0, 2, 0, 4, 12, stab});
  c.add({".stabstr", SHT_STRTAB, 0, 0, 0, 0, 1, 0, {0, 'j', 'u', 'n', 'k', 0, 's', 't', '.', 'c', 0}});
  c.add({".after", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, {0xa5, 0xa5, 0xa5, 0xa5}});
  unsigned symtab = c.add({".symtab", SHT_SYMTAB, 0, 0, 5, 1, 8, c.sym_size(), c.symbols({})});
  c.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, {0}});
  ASSERT_EQ(symtab, 4u);
  constexpr flagword kept = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY;
  asection *stabs = vexa_add_section_with_flags(output, ".stab", kept | VEXA_SEC_DEBUGGING);
  asection *after = vexa_add_section_with_flags(output, ".after", kept);
  ASSERT_TRUE(stabs != nullptr && after != nullptr);
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  vexa *in = add_input("c.o", c.build());
  ASSERT_TRUE(a != nullptr && b != nullptr && in != nullptr);
  place_both(a, b);
  place(in, ".stab", stabs, 0);
  place(in, ".after", after, 0);
  ASSERT_TRUE(link());
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  ASSERT_LT(vexa_find_section(back, ".stab")->filepos, vexa_find_section(back, ".after")->filepos);
  bytes want = entry(1, 0, 1, 6), source = entry(1, 0x64, 0, 0);
  want.insert(want.end(), source.begin(), source.end());
  EXPECT_EQ(section_bytes(back, ".stab"), want);
  EXPECT_EQ(section_bytes(back, ".after"), (bytes{0xa5, 0xa5, 0xa5, 0xa5}));
}

}  // namespace

namespace {

// Damage anywhere in an input must give a message or a link, never a crash
// or a write out of bounds: every eighth byte past the file header, set to
// all ones and to a large count in turn.
TEST_F(ElfFinalLink, DamagedBytesNeverCrashTheLink) {
  const bytes good = build_object(object_a());
  const bytes good_b = build_object(object_b());
  for (size_t at = 64; at < good.size(); at += 8) {
    for (uint8_t value : {uint8_t(0xff), uint8_t(0x7f)}) {
      TearDown();
      inputs.clear();
      SetUp();
      bytes damaged = good;
      damaged[at] = value;
      vexa *a = add_input("a.o", damaged);
      vexa *b = add_input("b.o", good_b);
      if (a == nullptr || b == nullptr) continue;
      asection *a_text = vexa_find_section(a, ".text"), *a_data = vexa_find_section(a, ".data");
      if (a_text == nullptr || a_data == nullptr || a_text->size > 0x1000 || a_data->size > 0x1000) continue;
      place_both(a, b);
      if (link()) {
        vexa *back = written();
        EXPECT_NE(back, nullptr) << "byte " << at;
      }
    }
  }
}

}  // namespace

namespace {

bytes string_object(const std::string &strings) {
  elf_test::elf_builder b(true, false);
  b.add({".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 0, 0, 0, 1, 1,
         bytes(strings.begin(), strings.end())});
  return b.build();
}

// A relocation against the section symbol of a merged string section: the
// value is the section's own place, and the addend moves to where the
// merged bytes keep the string; local symbol values follow the merge too.
TEST_F(ElfFinalLink, LocalValuesFollowMergedStrings) {
  vexa *a = add_input("a.o", string_object(std::string("ab\0cd\0", 6)));
  vexa *b = add_input("b.o", string_object(std::string("xy\0cd\0", 6)));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  asection *rodata = output_section(".rodata", VEXA_SEC_READONLY, data_vma + 0x400);
  asection *sa = vexa_find_section(a, ".rodata.str1.1"), *sb = vexa_find_section(b, ".rodata.str1.1");
  ASSERT_TRUE(sa != nullptr && sb != nullptr);
  void *groups = nullptr;
  for (asection *s : {sa, sb}) {
    s->output_section = rodata;
    ASSERT_TRUE(_vexa_add_merge_section(output, &groups, s, &s->format_spare));
    ASSERT_NE(s->format_spare, nullptr);
    s->sec_info_type = VEXA_SEC_INFO_MERGE;
  }
  ASSERT_TRUE(_vexa_run_section_merge(output, &info, groups, nullptr));
  // Merged: "ab\0cd\0xy\0" held by a's section at offset 0 of .rodata.
  Elf_Internal_Sym section_symbol{};
  section_symbol.st_info = STT_SECTION;
  Elf_Internal_Rela rel{0, 0, 3};  // b's "cd"
  asection *s = sb;
  vexa_vma value = vexa_elf_local_symbol_reloc_value(b, &section_symbol, &s, &rel);
  EXPECT_EQ(s, sa);
  EXPECT_EQ(value + rel.r_addend, rodata->vma + 3);
  Elf_Internal_Sym named{};
  named.st_value = 0;  // b's "xy"
  named.st_info = STT_OBJECT;
  s = sb;
  EXPECT_EQ(vexa_elf_local_symbol_value(b, &named, &s, 0), 6u);
  EXPECT_EQ(s, sa);
  _vexa_free_merge_tables(groups);
}

}  // namespace

namespace {

// Locals of one section all take that section's output place; the locals
// of a section that left the output are dropped however many share it, and
// an unnamed local is written without a name.
TEST_F(ElfFinalLink, LocalsFollowTheFateOfTheirSection) {
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(8, 0);
  c.names = {"t1", "t2", "d1", "d2", "_start"};  // at 1, 4, 7, 10, 13
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1},  {0, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {4, 4, 0, STB_LOCAL, STT_OBJECT, 1},  {7, 2, 0, STB_LOCAL, STT_OBJECT, 2},
               {10, 6, 0, STB_LOCAL, STT_NOTYPE, 2}, {13, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 6;
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);
  // .text of c.o sits 8 bytes into the output .text.
  EXPECT_EQ(locals_in_text(back), (std::vector<std::pair<std::string, uint64_t>>{
                                      {"t1", text_vma + 8}, {"", text_vma + 12}, {"t2", text_vma + 12}}));
}

// Under -X, the locals after a section's first: unnamed ones are written,
// labels and section symbols are not, a named local is written with its
// name; the locals of a section that left the output stay out.
TEST_F(ElfFinalLink, LocalLabelsAndUnnamedLocalsAfterTheFirstOfTheirSection) {
  info.discard_mode = vexa_discard_l;
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(8, 0);
  c.names = {"t1", ".L1", "t2", ".L2", "_start"};  // at 1, 4, 8, 11, 15
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1},  {0, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {4, 4, 0, STB_LOCAL, STT_NOTYPE, 1},  {0, 0, 0, STB_LOCAL, STT_SECTION, 1},
               {8, 0, 4, STB_LOCAL, STT_OBJECT, 1},  {11, 0, 0, STB_LOCAL, STT_NOTYPE, 2},
               {0, 2, 0, STB_LOCAL, STT_NOTYPE, 2},  {0, 0, 0, STB_LOCAL, STT_FUNC, 1},
               {15, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 9;
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(locals_in_text(back),
            (std::vector<std::pair<std::string, uint64_t>>{
                {"t1", text_vma + 8}, {"", text_vma + 12}, {"t2", text_vma + 8}, {"", text_vma + 8}}));
}

// Unnamed locals that come first of their section once the file symbol is
// out, with more locals than sections: each is written with its own
// section's output index and place, an absolute one with its value.
TEST_F(ElfFinalLink, UnnamedFirstLocalsOfEachSectionTakeTheirSectionsPlace) {
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(8, 0);
  c.names = {"t1", "_start"};  // at 1, 4
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}};
  // .data first, then .text again, then the absolute index, which is no
  // section's: each an unnamed local at a value of its own.
  const std::vector<std::pair<uint16_t, uint64_t>> unnamed = {{2, 2}, {2, 6}, {1, 4}, {2, 0}, {1, 2},
                                                              {SHN_ABS, 5}, {2, 4}, {1, 6}, {2, 1}, {1, 0}};
  for (const auto &[section, value] : unnamed) c.symbols.push_back({0, value, 0, STB_LOCAL, STT_NOTYPE, section});
  c.symbols.push_back({4, 0, 8, STB_GLOBAL, STT_FUNC, 1});
  c.first_global = unsigned(c.symbols.size());
  vexa *in = add_input("c.o", build_object(c));
  ASSERT_NE(in, nullptr);
  place(in, ".text", text, 8);
  place(in, ".data", data, 4);
  ASSERT_TRUE(link());
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  const uint32_t text_index = elf_section_extra_of(vexa_find_section(back, ".text"))->own_index;
  const uint32_t data_index = elf_section_extra_of(vexa_find_section(back, ".data"))->own_index;
  std::vector<std::pair<uint32_t, uint64_t>> expected = {{text_index, text_vma + 8}};
  for (const auto &[section, value] : unnamed)
    expected.push_back(section == 1   ? std::pair(text_index, text_vma + 8 + value)
                       : section == 2 ? std::pair(data_index, data_vma + 4 + value)
                                      : std::pair(uint32_t(SHN_ABS), value));
  std::vector<std::pair<uint32_t, uint64_t>> locals;
  for (const written_symbol &sym : symbol_table(back))
    if (sym.bind == STB_LOCAL && sym.type == STT_NOTYPE && sym.shndx != SHN_UNDEF) locals.emplace_back(sym.shndx, sym.value);
  EXPECT_EQ(locals, expected);
  EXPECT_EQ(named_locals(back), (std::vector<std::string>{"c.o", "t1"}));
}

// Under -X, after the first local of their section: names of each form the
// ELF label rule takes are dropped, names that only begin like one are
// written.
TEST_F(ElfFinalLink, EachFormOfLocalLabelAfterTheFirstOfItsSection) {
  info.discard_mode = vexa_discard_l;
  const std::vector<std::pair<std::string, bool>> forms = {
      {".L1", true},  {"..x", true}, {"_.L_x", true}, {"L1\001", true},  {"L9\001y", true},
      {".x", false},  {".", false},  {"_.Lx", false}, {"_.L", false},     {"_", false},
      {"L1x", false}, {"L1", false}, {"L", false},    {"Lx\001", false}, {"x.L1", false}};
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(8, 0);
  c.names = {"t1"};
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1}};
  std::vector<std::string> written = {"c.o", "t1"};
  uint32_t at = 4;
  for (const auto &[name, label] : forms) {
    c.names.push_back(name);
    c.symbols.push_back({at, 4, 0, STB_LOCAL, STT_NOTYPE, 1});
    at += uint32_t(name.size() + 1);
    if (!label) written.push_back(name);
  }
  c.names.push_back("_start");
  c.symbols.push_back({at, 0, 8, STB_GLOBAL, STT_FUNC, 1});
  c.first_global = unsigned(c.symbols.size());  // after the null symbol and the locals
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(named_locals(back), written);
}

// A local whose extended section index is the top of the index range, as
// the first after the null symbol or after a local of a kept section, is
// dropped like one of an unknown section; the link goes on.
TEST_F(ElfFinalLink, LocalsOfTheTopExtendedIndexAreDropped) {
  object_plan c;
  c.text = words({0x00000013, 0x00000013});  // two nops
  c.data = bytes(8, 0);
  c.names = {"top1", "t1", "top2", "_start"};  // at 1, 6, 9, 14
  c.symbols = {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 0xffff},
               {6, 4, 0, STB_LOCAL, STT_NOTYPE, 1},
               {9, 0, 0, STB_LOCAL, STT_NOTYPE, 0xffff},
               {14, 0, 8, STB_GLOBAL, STT_FUNC, 1}};
  c.first_global = 4;
  c.extended_indices = {0, 0xffffffff, 0, 0xffffffff, 0};
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(named_locals(back), (std::vector<std::string>{"c.o", "t1"}));
}

// Keeping a listed set of names: a kept local still gets its input's file
// symbol in front of it; an input with no kept local gets none.
TEST_F(ElfFinalLink, KeepingListedSymbolsKeepsTheirFileSymbol) {
  vexa_hash_table keep{};
  ASSERT_TRUE(vexa_hash_table_init(&keep, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
  ASSERT_NE(vexa_hash_lookup(&keep, "local_a", true, true), nullptr);
  info.strip_mode = vexa_strip_some;
  info.keep_set = &keep;
  vexa *back = link_both();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(named_locals(back), (std::vector<std::string>{"a.o", "local_a"}));
  vexa_hash_table_release(&keep);
}

// More symbols than the output buffer holds at once: those written before
// the names are laid out get them afterwards, through runs of named locals
// and a long unnamed stretch alike; a local named as a global shares its
// string.
TEST_F(ElfFinalLink, SymbolsWrittenBeforeTheNamesAreLaidOutGetThem) {
  object_plan c;
  c.text = words({0x00000013, 0x00000013});
  c.data = bytes(8, 0);
  uint32_t offset = 1;
  auto add_name = [&](const std::string &name) {
    c.names.push_back(name);
    uint32_t at = offset;
    offset += (uint32_t)name.size() + 1;
    return at;
  };
  uint32_t start = add_name("_start");
  const unsigned count = 20000;
  std::vector<std::pair<std::string, uint64_t>> expected;
  for (unsigned i = 0; i < count; ++i) {
    std::string name;
    if (i == 1)
      name = "_start";
    else if ((i < 3000 || i >= 15000) && i % 3 == 0)
      name = "l" + std::to_string(i);
    uint32_t at = name.empty() ? 0 : name == "_start" ? start : add_name(name);
    c.symbols.push_back({at, i, 0, STB_LOCAL, STT_NOTYPE, 1});
    expected.emplace_back(name, text_vma + 8 + i);
  }
  c.symbols.push_back({start, 0, 8, STB_GLOBAL, STT_FUNC, 1});
  c.first_global = count + 1;
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);

  elf_file_data *data = elf_data_of(back);
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  size_t total = symtab->sh_entsize != 0 ? symtab->sh_size / symtab->sh_entsize : 0;
  Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(back, symtab, total, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(syms, nullptr);
  auto name_of = [&](size_t i) {
    const char *name = vexa_elf_section_string(back, symtab->sh_link, (unsigned)syms[i].st_name);
    return std::string(name != nullptr ? name : "?");
  };
  size_t file = 0;
  while (file < total && name_of(file) != "c.o") ++file;
  ASSERT_LT(file + count, total);
  std::vector<std::pair<std::string, uint64_t>> locals;
  for (size_t i = file + 1; i <= file + count; ++i) locals.emplace_back(name_of(i), syms[i].st_value);
  EXPECT_EQ(locals, expected);
  size_t global = file + count + 1;
  while (global < total && (syms[global].st_info >> 4) == STB_LOCAL) ++global;
  ASSERT_LT(global, total);
  EXPECT_EQ(name_of(global), "_start");
  EXPECT_EQ(syms[global].st_name, syms[file + 2].st_name);
  free(syms);
}

// Under -X, with more locals than the output buffer holds at once: the
// labels between unnamed locals are dropped whether the buffer is full or
// not, so are the locals of a section that left the output, and every
// other local is written in its order, in each class and byte order.
TEST_F(ElfFinalLink, LabelsAmongUnnamedLocalsAcrossAFullBuffer) {
  for (const link_flavour &kind :
       {rv64_little, link_flavour{"elf64-bigriscv", true, true}, link_flavour{"elf32-littleriscv", false, false}}) {
    SCOPED_TRACE(kind.target);
    restart(kind);
    labels_among_unnamed_locals();
  }
}

void ElfFinalLink::labels_among_unnamed_locals() {
  info.discard_mode = vexa_discard_l;
  object_plan c;
  c.text = words({0x00000013, 0x00000013});
  c.data = bytes(8, 0);
  uint32_t offset = 1;
  auto add_name = [&](const std::string &name) {
    c.names.push_back(name);
    uint32_t at = offset;
    offset += (uint32_t)name.size() + 1;
    return at;
  };
  uint32_t start = add_name("_start");
  std::vector<std::pair<std::string, uint64_t>> expected;
  for (unsigned i = 0; i < 12000; ++i) {
    const bool in_data = i % 500 >= 490;
    std::string name = i == 0 ? "t0" : i % 4 == 0 ? ".L" + std::to_string(i) : i % 1000 == 7 ? "n" + std::to_string(i) : "";
    c.symbols.push_back({name.empty() ? 0 : add_name(name), i, 0, STB_LOCAL, STT_NOTYPE, uint16_t(in_data ? 2 : 1)});
    if (!in_data && name.rfind(".L", 0) != 0) expected.emplace_back(name, text_vma + 8 + i);
  }
  c.symbols.push_back({start, 0, 8, STB_GLOBAL, STT_FUNC, 1});
  c.first_global = unsigned(c.symbols.size());
  vexa *back = link_with_data_discarded(c);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(locals_in_text(back), expected);
}

// An input section placed past the end of its output section is the
// layout's mistake: the link stops with the writer's message.
TEST_F(ElfFinalLink, InputPastItsOutputSectionIsRefused) {
  vexa *a = add_input("a.o", build_object(object_a()));
  vexa *b = add_input("b.o", build_object(object_b()));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_both(a, b);
  text->size = 8;  // a.o's 12 bytes do not fit
  EXPECT_FALSE(link());
  EXPECT_EQ(MessageCapture::count_containing("error: attempting to write over the end of the section"), 1u)
      << MessageCapture::joined();
}

}  // namespace
