// Segments of copied executables and shared objects: files made here byte
// by byte from tables of sections and program headers, copied through the
// library unchanged (every segment kept) or with sections changed (the
// program headers rebuilt), and hostile program headers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"

using namespace elf_write_test;

namespace {

constexpr uint32_t PT_GNU_RELRO_TYPE = 0x6474e552, PT_GNU_STACK_TYPE = 0x6474e551;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;

struct section_spec {
  const char *name;
  uint32_t type;
  uint64_t flags, addr, offset, size, align;
  bytes contents = {};  // default: a byte pattern of the section's size
  uint32_t link = 0;
  uint64_t entsize = 0;
};

struct segment_spec {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
  bool operator==(const segment_spec &) const = default;
};

// Failures show the header's fields, not its bytes.
void PrintTo(const segment_spec &p, std::ostream *os) {
  *os << std::hex << "{type 0x" << p.type << " flags " << p.flags << " off 0x" << p.offset << " vaddr 0x" << p.vaddr
      << " paddr 0x" << p.paddr << " filesz 0x" << p.filesz << " memsz 0x" << p.memsz << " align 0x" << p.align
      << "}" << std::dec;
}

struct file_spec {
  bool is64;
  uint16_t type;
  std::vector<section_spec> sections;  // after the null section; .shstrtab is added last
  std::vector<segment_spec> segments;
  uint64_t phoff = 0;  // 0: right after the file header
};

unsigned ehsize(bool is64) { return is64 ? 64 : 52; }
unsigned phentsize(bool is64) { return is64 ? 56 : 32; }

// The end of the file header and program headers of `segments` headers.
uint64_t headers_end(bool is64, size_t segments) { return ehsize(is64) + segments * phentsize(is64); }

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

struct image {
  bool is64;
  bytes b;
  void put(uint64_t at, uint64_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  }
  void word(uint64_t at, uint64_t v) { put(at, v, is64 ? 8 : 4); }
};

bytes make_file(const file_spec &spec) {
  image f{spec.is64, {}};
  const bool is64 = spec.is64;
  const int w = is64 ? 8 : 4;
  std::string names(1, '\0');
  std::vector<uint32_t> name_at;
  uint64_t end = headers_end(is64, spec.segments.size());
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    const section_spec &s = spec.sections[i];
    name_at.push_back((uint32_t)names.size());
    names += s.name;
    names.push_back('\0');
    if (s.type == SHT_NOBITS) continue;
    for (uint64_t k = 0; k < s.size; ++k)
      f.put(s.offset + k, k < s.contents.size() ? s.contents[k] : (uint8_t)(0x41 + i + k), 1);
    end = std::max(end, s.offset + s.size);
  }
  uint64_t names_at = end;
  uint32_t names_name = (uint32_t)names.size();
  names += ".shstrtab";
  names.push_back('\0');
  for (size_t k = 0; k < names.size(); ++k) f.put(names_at + k, (uint8_t)names[k], 1);
  uint64_t shoff = round_up(names_at + names.size(), 8);
  unsigned shentsize = is64 ? 64 : 40;
  unsigned shnum = (unsigned)spec.sections.size() + 2;
  auto header = [&](unsigned i, uint32_t name, uint32_t type, uint64_t flags, uint64_t addr, uint64_t offset,
                    uint64_t size, uint32_t link, uint64_t align, uint64_t entsize) {
    uint64_t at = shoff + (uint64_t)i * shentsize;
    f.put(at, name, 4);
    f.put(at + 4, type, 4);
    f.word(at + 8, flags);
    f.word(at + 8 + w, addr);
    f.word(at + 8 + 2 * w, offset);
    f.word(at + 8 + 3 * w, size);
    f.put(at + 8 + 4 * w, link, 4);
    f.word(at + 16 + 4 * w, align);
    f.word(at + 16 + 5 * w, entsize);
  };
  header(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    const section_spec &s = spec.sections[i];
    header((unsigned)i + 1, name_at[i], s.type, s.flags, s.addr, s.offset, s.size, s.link, s.align, s.entsize);
  }
  header(shnum - 1, names_name, SHT_STRTAB, 0, 0, names_at, names.size(), 0, 1, 0);

  uint64_t phoff = spec.phoff != 0 ? spec.phoff : ehsize(is64);
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    const segment_spec &p = spec.segments[i];
    uint64_t at = phoff + i * phentsize(is64);
    f.put(at, p.type, 4);
    if (is64) {
      f.put(at + 4, p.flags, 4);
      f.put(at + 8, p.offset, 8);
      f.put(at + 16, p.vaddr, 8);
      f.put(at + 24, p.paddr, 8);
      f.put(at + 32, p.filesz, 8);
      f.put(at + 40, p.memsz, 8);
      f.put(at + 48, p.align, 8);
    } else {
      f.put(at + 4, p.offset, 4);
      f.put(at + 8, p.vaddr, 4);
      f.put(at + 12, p.paddr, 4);
      f.put(at + 16, p.filesz, 4);
      f.put(at + 20, p.memsz, 4);
      f.put(at + 24, p.flags, 4);
      f.put(at + 28, p.align, 4);
    }
  }
  // A program-header table placed past the end is not padded into the file.
  if (spec.phoff != 0 && spec.phoff >= shoff + (uint64_t)shnum * shentsize) f.b.resize(shoff + (uint64_t)shnum * shentsize);
  else if (f.b.size() < shoff + (uint64_t)shnum * shentsize) f.b.resize(shoff + (uint64_t)shnum * shentsize, 0);

  f.put(0, 0x464c457f, 4);
  f.put(4, is64 ? 2 : 1, 1);
  f.put(5, 1, 1);
  f.put(6, 1, 1);
  f.put(16, spec.type, 2);
  f.put(18, EM_RISCV, 2);
  f.put(20, 1, 4);
  f.word(24, 0);
  f.word(24 + w, phoff);
  f.word(24 + 2 * w, shoff);
  uint64_t rest = 24 + 3 * w;
  f.put(rest + 4, ehsize(is64), 2);
  f.put(rest + 6, phentsize(is64), 2);
  f.put(rest + 8, spec.segments.size(), 2);
  f.put(rest + 10, shentsize, 2);
  f.put(rest + 12, shnum, 2);
  f.put(rest + 14, shnum - 1, 2);
  return f.b;
}

std::vector<segment_spec> segments_of(const bytes &file) {
  raw_elf f(file);
  bool is64 = f.is64();
  uint64_t phoff = f.get(is64 ? 0x20 : 0x1c, f.word());
  unsigned phnum = (unsigned)f.get(is64 ? 56 : 44, 2);
  std::vector<segment_spec> out;
  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t at = phoff + (uint64_t)i * phentsize(is64);
    if (is64)
      out.push_back({(uint32_t)f.get(at, 4), (uint32_t)f.get(at + 4, 4), f.get(at + 8, 8), f.get(at + 16, 8),
                     f.get(at + 24, 8), f.get(at + 32, 8), f.get(at + 40, 8), f.get(at + 48, 8)});
    else
      out.push_back({(uint32_t)f.get(at, 4), (uint32_t)f.get(at + 24, 4), f.get(at + 4, 4), f.get(at + 8, 4),
                     f.get(at + 12, 4), f.get(at + 16, 4), f.get(at + 20, 4), f.get(at + 28, 4)});
  }
  return out;
}

std::vector<uint32_t> types_of(const std::vector<segment_spec> &segments) {
  std::vector<uint32_t> types;
  for (const segment_spec &p : segments) types.push_back(p.type);
  return types;
}

// Where each allocated section of a written file lies.
struct placed_section {
  std::string name;
  uint64_t addr, offset, size;
  uint32_t type;
  uint64_t flags;
};

std::vector<placed_section> allocated_sections_of(const bytes &file) {
  raw_elf f(file);
  std::vector<placed_section> out;
  for (unsigned i = 1; i < f.shnum(); ++i) {
    raw_elf::shdr h = f.section(i);
    if ((h.flags & SHF_ALLOC) != 0) out.push_back({f.section_name(i), h.addr, h.offset, h.size, h.type, h.flags});
  }
  return out;
}

// Loads have offsets congruent to addresses and no more file than memory,
// and every allocated section lies in a load.
void expect_sound_loads(const bytes &file, const std::string &outside = "") {
  std::vector<segment_spec> segments = segments_of(file);
  for (const segment_spec &p : segments) {
    if (p.type != PT_LOAD) continue;
    if (p.align > 1) {
      EXPECT_EQ(p.offset % p.align, p.vaddr % p.align) << std::hex << p.vaddr;
    }
    EXPECT_LE(p.filesz, p.memsz) << std::hex << p.vaddr;
  }
  for (const placed_section &s : allocated_sections_of(file)) {
    if (s.name == outside) continue;
    bool tbss = s.type == SHT_NOBITS && (s.flags & SHF_TLS) != 0;
    uint64_t size = tbss ? 0 : s.size;
    bool inside = false;
    for (const segment_spec &p : segments)
      if (p.type == PT_LOAD && s.addr >= p.vaddr && s.addr + size <= p.vaddr + p.memsz &&
          (s.type == SHT_NOBITS || (s.offset >= p.offset && s.offset + s.size <= p.offset + p.filesz)))
        inside = true;
    EXPECT_TRUE(inside) << s.name;
  }
}

void write_bytes(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

bytes note_bytes() { return {4, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 1, 2, 3, 4}; }

// A shared object as a link lays one out: a read-only load with the
// headers, the build-id note and .dynstr; a text load; a data load with
// .tdata, .tbss, .dynamic, .data and .bss; PT_DYNAMIC, PT_GNU_RELRO over
// .tdata to the end of .dynamic, PT_NOTE, PT_TLS and PT_GNU_STACK.
file_spec shared_object(bool is64) {
  const uint64_t page = 0x1000;
  uint64_t note = round_up(headers_end(is64, 8), 4), dynstr = note + 20;
  uint64_t dynamic_size = is64 ? 32 : 16, dyn_entsize = is64 ? 16 : 8, word = is64 ? 8 : 4;
  uint64_t tdata = 2 * page, dynamic = tdata + 8, data = dynamic + dynamic_size, bss = data + 8;
  file_spec spec{is64, ET_DYN, {}, {}};
  spec.sections = {
      {".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, note, note, 20, 4, note_bytes()},
      {".dynstr", SHT_STRTAB, SHF_ALLOC, dynstr, dynstr, 4, 1, {0, 'x', 'y', 0}},
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, page, page, 16, 4},
      {".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, tdata, tdata, 8, 8},
      {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, tdata + 8, tdata + 8, 8, 8},
      {".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, dynamic, dynamic, dynamic_size, word,
       bytes(dynamic_size, 0), 2, dyn_entsize},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data, data, 8, 8},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, bss, bss, 16, 8},
  };
  spec.segments = {
      {PT_LOAD, PF_R, 0, 0, 0, dynstr + 4, dynstr + 4, page},
      {PT_LOAD, PF_R | PF_X, page, page, page, 16, 16, page},
      {PT_LOAD, PF_R | PF_W, tdata, tdata, tdata, bss - tdata, bss + 16 - tdata, page},
      {PT_DYNAMIC, PF_R | PF_W, dynamic, dynamic, dynamic, dynamic_size, dynamic_size, word},
      {PT_GNU_RELRO_TYPE, PF_R, tdata, tdata, tdata, data - tdata, data - tdata, 1},
      {PT_NOTE, PF_R, note, note, note, 20, 20, 4},
      {PT_TLS, PF_R, tdata, tdata, tdata, 8, 16, 8},
      {PT_GNU_STACK_TYPE, PF_R | PF_W, 0, 0, 0, 0, 0, 16},
  };
  return spec;
}

const char *target_of(bool is64) { return is64 ? "elf64-littleriscv" : "elf32-littleriscv"; }

TEST(ElfSegments, SharedObjectKeepsEverySegmentThroughACopy) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "rv64" : "rv32");
    ScratchDir dir;
    std::string original = dir.file("lib.so"), copy = dir.file("lib-copy.so");
    file_spec spec = shared_object(is64);
    bytes input = make_file(spec);
    write_bytes(original, input);
    MessageCapture messages;
    ASSERT_TRUE(copy_object(original, copy, target_of(is64)));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    bytes copied = file_bytes(copy);
    EXPECT_EQ(segments_of(copied), spec.segments);
    expect_sound_loads(copied);
    raw_elf f(copied);
    EXPECT_EQ(f.type(), (unsigned)ET_DYN);
  }
}

// Removing .data changes the data load: the program headers are rebuilt,
// PT_GNU_RELRO is dropped, every other segment stays with its sections at
// their addresses.
TEST(ElfSegments, SharedObjectWithARemovedSectionLosesOnlyItsRelro) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "rv64" : "rv32");
    ScratchDir dir;
    std::string original = dir.file("lib.so"), copy = dir.file("lib-copy.so");
    file_spec spec = shared_object(is64);
    write_bytes(original, make_file(spec));
    MessageCapture messages;
    ASSERT_TRUE(copy_object(original, copy, target_of(is64), nullptr, 0,
                            [](asection *s) { return strcmp(s->name, ".data") == 0; }));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    bytes copied = file_bytes(copy);
    std::vector<segment_spec> segments = segments_of(copied);
    EXPECT_EQ(types_of(segments), (std::vector<uint32_t>{PT_LOAD, PT_LOAD, PT_LOAD, PT_DYNAMIC, PT_NOTE, PT_TLS,
                                                          PT_GNU_STACK_TYPE}));
    expect_sound_loads(copied);
    for (const placed_section &s : allocated_sections_of(copied))
      for (const section_spec &in : spec.sections)
        if (s.name == in.name) {
          EXPECT_EQ(s.addr, in.addr) << s.name;
        }
    // The TLS segment still spans .tdata and .tbss; PT_DYNAMIC holds .dynamic.
    ASSERT_EQ(segments.size(), 7u);
    EXPECT_EQ(segments[5].vaddr, spec.segments[6].vaddr);
    EXPECT_EQ(segments[5].memsz, 16u);
    EXPECT_EQ(segments[5].filesz, 8u);
    EXPECT_EQ(segments[3].vaddr, spec.segments[3].vaddr);
    EXPECT_EQ(segments[3].filesz, spec.segments[3].filesz);
  }
}

// A static program whose program headers have p_paddr 0: text with the
// headers, and a data load of .a, .b, a large .big and .c after it.
file_spec split_program(bool is64) {
  const uint64_t base = 0x10000, page = 0x1000;
  uint64_t text = headers_end(is64, 2);
  uint64_t data_off = round_up(text + 16, 8), data = 0x12000 + data_off % page;
  file_spec spec{is64, ET_EXEC, {}, {}};
  spec.sections = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base + text, text, 16, 4},
      {".a", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data, data_off, 8, 8},
      {".b", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data + 8, data_off + 8, 8, 8},
      {".big", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, data + 16, data_off + 16, 0x3000, 8},
      {".c", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, data + 16 + 0x3000, data_off + 16, 8, 8},
  };
  spec.segments = {
      {PT_LOAD, PF_R | PF_X, 0, base, 0, text + 16, text + 16, page},
      {PT_LOAD, PF_R | PF_W, data_off, data, 0, 16, 16 + 0x3008, page},
  };
  return spec;
}

// Without .a and .big the data load no longer starts at its first section:
// it is rebuilt from the remaining sections and split where more than a
// page lies between the end of .b and the start of .c.
TEST(ElfSegments, RemovingSectionsSplitsALoadAtAPageGap) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "rv64" : "rv32");
    ScratchDir dir;
    std::string original = dir.file("prog"), copy = dir.file("prog-copy");
    file_spec spec = split_program(is64);
    write_bytes(original, make_file(spec));
    MessageCapture messages;
    ASSERT_TRUE(copy_object(original, copy, target_of(is64), nullptr, 0, [](asection *s) {
      return strcmp(s->name, ".a") == 0 || strcmp(s->name, ".big") == 0;
    }));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    bytes copied = file_bytes(copy);
    std::vector<segment_spec> segments = segments_of(copied);
    ASSERT_EQ(types_of(segments), (std::vector<uint32_t>{PT_LOAD, PT_LOAD, PT_LOAD}));
    uint64_t b = spec.sections[2].addr, c = spec.sections[4].addr;
    EXPECT_EQ(segments[1].vaddr, b);
    EXPECT_EQ(segments[1].memsz, 8u);
    EXPECT_EQ(segments[2].vaddr, c);
    EXPECT_EQ(segments[2].filesz, 0u);
    EXPECT_EQ(segments[2].memsz, 8u);
    expect_sound_loads(copied);
  }
}

// Two loads whose address ranges overlap are merged when the headers are
// rebuilt (here because the alignment of .rodata changed).
TEST(ElfSegments, OverlappingLoadsBecomeOne) {
  const uint64_t base = 0x10000, page = 0x1000;
  uint64_t text = headers_end(true, 2);
  file_spec spec{true, ET_EXEC, {}, {}};
  spec.sections = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base + text, text, 16, 4},
      {".rodata", SHT_PROGBITS, SHF_ALLOC, base + text + 16, text + 16, 16, 8},
  };
  spec.segments = {
      {PT_LOAD, PF_R | PF_X, 0, base, base, text + 16, text + 16, page},
      {PT_LOAD, PF_R, text + 8, base + text + 8, base + text + 8, 24, 24, page},
  };
  ScratchDir dir;
  std::string original = dir.file("prog"), copy = dir.file("prog-copy");
  write_bytes(original, make_file(spec));
  MessageCapture messages;
  ASSERT_TRUE(copy_object(original, copy, nullptr, [](asection *in, asection *out) {
    if (strcmp(in->name, ".rodata") == 0) out->alignment_power = 2;
  }));
  for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
  bytes copied = file_bytes(copy);
  std::vector<segment_spec> segments = segments_of(copied);
  ASSERT_EQ(types_of(segments), std::vector<uint32_t>{PT_LOAD});
  EXPECT_EQ(segments[0].vaddr, base);
  EXPECT_EQ(segments[0].memsz, text + 32);
  expect_sound_loads(copied);
}

// A static program with the headers, .text, .hdr and .rodata in one load,
// .hdr alone in PT_GNU_EH_FRAME, a stack segment asking for 1 MiB, and
// PT_RISCV_ATTRIBUTES over the non-allocated .riscv.attributes. Removing
// .hdr rebuilds the headers: the load keeps its range (.rodata still ends
// it), PT_GNU_EH_FRAME is left empty at its address with the class's table
// alignment, the stack segment stays as it was, and the attributes segment
// covers its section where the copy put it.
TEST(ElfSegments, RebuiltHeadersKeepTheAttributesAndStackSegments) {
  constexpr uint32_t PT_GNU_EH_FRAME_TYPE = 0x6474e550, PT_RISCV_ATTRIBUTES = 0x70000003;
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "rv64" : "rv32");
    const uint64_t base = 0x10000, page = 0x1000;
    uint64_t text = headers_end(is64, 4), hdr = text + 16, rodata = hdr + 8, attributes = rodata + 8;
    file_spec spec{is64, ET_EXEC, {}, {}};
    spec.sections = {
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base + text, text, 16, 4},
        {".hdr", SHT_PROGBITS, SHF_ALLOC, base + hdr, hdr, 8, 4},
        {".rodata", SHT_PROGBITS, SHF_ALLOC, base + rodata, rodata, 8, 4},
        {".riscv.attributes", 0x70000003, 0, 0, attributes, 0x20, 1},
    };
    spec.segments = {
        {PT_LOAD, PF_R | PF_X, 0, base, base, attributes, attributes, page},
        {PT_GNU_EH_FRAME_TYPE, PF_R, hdr, base + hdr, base + hdr, 8, 8, 4},
        {PT_GNU_STACK_TYPE, PF_R | PF_W, 0, 0, 0, 0, 0x100000, 16},
        {PT_RISCV_ATTRIBUTES, PF_R, attributes, 0, 0, 0x20, 0, 1},
    };
    ScratchDir dir;
    std::string original = dir.file("prog"), copy = dir.file("prog-copy");
    write_bytes(original, make_file(spec));
    MessageCapture messages;
    ASSERT_TRUE(copy_object(original, copy, target_of(is64), nullptr, 0,
                            [](asection *s) { return strcmp(s->name, ".hdr") == 0; }));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    bytes copied = file_bytes(copy);
    raw_elf f(copied);
    uint64_t attributes_at = 0;
    for (unsigned i = 1; i < f.shnum(); ++i)
      if (f.section_name(i) == ".riscv.attributes") attributes_at = f.section(i).offset;
    ASSERT_NE(attributes_at, 0u);
    std::vector<segment_spec> expected = {
        spec.segments[0],
        {PT_GNU_EH_FRAME_TYPE, PF_R, 0, base + hdr, 0, 0, 0, is64 ? 8u : 4u},
        spec.segments[2],
        {PT_RISCV_ATTRIBUTES, PF_R, attributes_at, 0, 0, 0x20, 0, 1},
    };
    EXPECT_EQ(segments_of(copied), expected);
    expect_sound_loads(copied);
  }
}

}  // namespace

namespace {

// A static program: text with the headers, data with .data and .bss.
file_spec small_program() {
  const uint64_t base = 0x10000, page = 0x1000;
  uint64_t text = headers_end(true, 2), data_off = round_up(text + 16, 8), data = 0x11000 + data_off;
  file_spec spec{true, ET_EXEC, {}, {}};
  spec.sections = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base + text, text, 16, 4},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data, data_off, 8, 8},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, data + 8, data_off + 8, 16, 8},
  };
  spec.segments = {
      {PT_LOAD, PF_R | PF_X, 0, base, base, text + 16, text + 16, page},
      {PT_LOAD, PF_R | PF_W, data_off, data, data, 8, 24, page},
  };
  return spec;
}

struct hostile_case {
  const char *what;
  void (*damage)(file_spec &);
  bool copies;
  vexa_error_type error;  // when the copy fails (none: any error)
  const char *message;    // expected once, or null for none
  size_t loads;           // PT_LOADs of the copy
  bool change_bss;        // resize .bss so that the headers are rebuilt
};

const hostile_case hostile_cases[] = {
    // Placed after the loads, at an offset congruent to its address.
    {"section outside every segment",
     [](file_spec &s) { s.sections.push_back({".stray", SHT_PROGBITS, SHF_ALLOC, 0x48000, 0x1000, 8, 8}); }, true,
     vexa_err_none, "warning: allocated section `.stray' not in segment", 2, false},
    {"program headers past the end", [](file_spec &s) { s.phoff = 0x100000; }, false, vexa_err_format_unrecognised,
     nullptr, 0, false},
    {"zero load alignment", [](file_spec &s) { s.segments[1].align = 0; }, true, vexa_err_none, nullptr, 2, false},
    // Kept: the data lands at an offset equal to its address.
    {"huge load alignment", [](file_spec &s) { s.segments[1].align = (uint64_t)1 << 63; }, true, vexa_err_none,
     nullptr, 2, false},
    // Data that would go 2^62 bytes into the file: the write fails and
    // leaves no object behind.
    {"huge load alignment below the headers",
     [](file_spec &s) {
       s.sections[1].addr = 0x8;
       s.sections[1].offset = 0x1008;
       s.sections[2].addr = 0x10;
       s.sections[2].offset = 0x1010;
       s.segments[1] = {PT_LOAD, PF_R | PF_W, 0x1008, 0x8, 0x8, 8, 24, (uint64_t)1 << 62};
     },
     false, vexa_err_none, nullptr, 0, false},
    // A rebuild ignores it and splits at the other load's alignment.
    {"huge load alignment, rebuilt", [](file_spec &s) { s.segments[1].align = (uint64_t)1 << 63; }, true,
     vexa_err_none, "warning: segment alignment of 0x8000000000000000 is too large", 2, true},
    // Both loads start at the text: the later, larger one takes in the other.
    {"overlapping loads",
     [](file_spec &s) {
       s.segments[1].offset = s.segments[0].offset;
       s.segments[1].vaddr = s.segments[1].paddr = s.segments[0].vaddr;
       s.segments[1].filesz = s.sections[1].offset + 8;
       s.segments[1].memsz = s.sections[2].addr + 16 - s.segments[0].vaddr;
     },
     true, vexa_err_none, nullptr, 1, false},
};

TEST(ElfSegments, HostileProgramHeaders) {
  for (const hostile_case &c : hostile_cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string original = dir.file("prog"), copy = dir.file("prog-copy");
    file_spec spec = small_program();
    c.damage(spec);
    write_bytes(original, make_file(spec));
    bytes before = file_bytes(original);
    MessageCapture messages;
    vexa_set_error(vexa_err_none);
    bool copied = copy_object(original, copy, nullptr, [&](asection *in, asection *out) {
      if (c.change_bss && strcmp(in->name, ".bss") == 0) vexa_section_store_size(out, 8);
    });
    EXPECT_EQ(copied, c.copies) << MessageCapture::joined();
    EXPECT_EQ(file_bytes(original), before);
    if (!c.copies) {
      if (c.error != vexa_err_none) {
        EXPECT_EQ(vexa_current_error(), c.error);
      }
      EXPECT_LT(file_bytes(copy).size(), 0x10000u);
      elf_test::opened o(file_bytes(copy), "elf64-littleriscv");
      EXPECT_FALSE(o.get() != nullptr && o.recognise());
      continue;
    }
    EXPECT_EQ(MessageCapture::captured().size(), c.message != nullptr ? 1u : 0u) << MessageCapture::joined();
    if (c.message != nullptr) {
      EXPECT_EQ(MessageCapture::count_containing(c.message), 1u) << MessageCapture::joined();
    }
    bytes out = file_bytes(copy);
    std::vector<segment_spec> segments = segments_of(out);
    EXPECT_EQ(segments.size(), c.loads);
    if (c.loads == 2) expect_sound_loads(out, ".stray");
    for (const placed_section &s : allocated_sections_of(out))
      if (s.name == ".stray") {
        EXPECT_EQ(s.offset % 0x1000, s.addr % 0x1000);
        EXPECT_GE(s.offset, segments.back().offset + segments.back().filesz);
      }
  }
}

}  // namespace
