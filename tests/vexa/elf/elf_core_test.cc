// Core files built by hand: sections from program headers, notes of the
// note owners this library reads, the core queries, and descriptors made
// from a target's memory.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/core_file.h"
#include "vexa/elf/elf_core.h"
#include "vexa/riscv/elf_riscv.h"

using namespace elf_test;

namespace {

struct layout {
  bool is64;
  bool big;
  const char *target;
};

const layout layouts[] = {
    {true, false, "elf64-littleriscv"},
    {true, true, "elf64-bigriscv"},
    {false, false, "elf32-littleriscv"},
    {false, true, "elf32-bigriscv"},
};

// One note as the test wants it on disk. The sizes are not stored here; note_bytes derives them
// from owner and payload.
struct note {
  std::string owner;  // written with its NUL unless raw_name is set
  uint32_t type;
  bytes payload;
  bool raw_name = false;
};

// Lays the notes out one after another as header, owner and payload, each padded to 4 bytes. The
// sizes in the header leave the padding out: owner "CORE" is written with namesz 5 and takes 8
// bytes, and a 6-byte payload is written as 6 and takes 8.
bytes note_bytes(const std::vector<note> &notes, bool big) {
  ByteBuilder s(big);
  for (const note &n : notes) {
    size_t namesz = n.owner.size() + (n.raw_name ? 0 : 1);
    s.put(namesz, 4);
    s.put(n.payload.size(), 4);
    s.put(n.type, 4);
    for (size_t i = 0; i < namesz; ++i) s.data.push_back(i < n.owner.size() ? (uint8_t)n.owner[i] : 0);
    while (s.data.size() % 4 != 0) s.data.push_back(0);
    s.data.insert(s.data.end(), n.payload.begin(), n.payload.end());
    while (s.data.size() % 4 != 0) s.data.push_back(0);
  }
  return s.data;
}

// A payload of `size` bytes with numbers put at offsets.
struct payload_writer {
  bool big;
  bytes b;
  payload_writer(bool big_endian, size_t size) : big(big_endian), b(size, 0) {}
  payload_writer &put(size_t at, uint64_t v, int width) {
    poke(b, at, v, width, big);
    return *this;
  }
  // Copies the characters without their terminator. The payload starts out zeroed, so the byte
  // after the text ends the string as long as nothing else is put there.
  payload_writer &text(size_t at, const char *s) {
    memcpy(&b.at(at), s, strlen(s));
    return *this;
  }
};

// A core file: a PT_NOTE with `notes`, then the load segments of the
// segment-naming tests and a PT_TLS.
bytes core_file(const layout &l, const std::vector<note> &notes, uint16_t machine = EM_RISCV) {
  // The segments need file offsets that are known only after a build, so the file is built twice.
  // Header fields have fixed widths, so putting real offsets in the second time moves nothing.
  auto build = [&](uint64_t note_at, uint64_t note_size, uint64_t data_at) {
    elf_builder b(l.is64, l.big);
    b.type = ET_CORE;
    b.machine = machine;
    b.add({"notes", SHT_PROGBITS, 0, 0, 0, 0, 4, 0, note_bytes(notes, l.big)});
    b.add({"memory", SHT_PROGBITS, 0, 0, 0, 0, 8, 0, bytes(0x1000, 0xaa)});
    b.segments.push_back({PT_NOTE, 0, note_at, 0, 0, note_size, 0, 4});
    b.segments.push_back({PT_LOAD, 5, data_at, 0x10000, 0x10000, 0x1000, 0x1000, 0x1000});
    // Only 0x1000 of the 0x3000 bytes in memory are in the file, so the reader makes two sections
    // of it: load2a for the stored part and load2b for the rest, at 0x21000.
    b.segments.push_back({PT_LOAD, 6, data_at, 0x20000, 0x20000, 0x1000, 0x3000, 0x1000});
    // With no bytes in the file there is nothing to split, and the segment becomes the single
    // section load3.
    b.segments.push_back({PT_LOAD, 6, data_at + 0x1000, 0x30000, 0x30000, 0, 0x2000, 0x1000});
    b.segments.push_back({PT_TLS, 4, data_at, 0x40000, 0x40000, 0x10, 0x10, 8});
    bytes file = b.build();
    return std::make_tuple(file, (uint64_t)b.data_offset(1), (uint64_t)b.data_offset(2));
  };
  // Section 0 is the null section, so data_offset(1) is the notes and data_offset(2) is the
  // memory.
  auto [draft, note_at, data_at] = build(0, 0, 0);
  (void)draft;
  return std::get<0>(build(note_at, note_bytes(notes, l.big).size(), data_at));
}

class core_opened : public opened {
 public:
  core_opened(const bytes &b, const char *target) : opened(b, target) {}
  // The null check covers a file that could not be opened at all, which then counts as not
  // recognised.
  bool recognise_core() { return get() != nullptr && vexa_recognise_format(get(), vexa_format_core, nullptr); }
};

// Collects names into a set, so two sections with the same name count once. That suits tests that
// only ask whether a name is present.
std::set<std::string> section_names(vexa *abfd) {
  std::set<std::string> names;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) names.insert(s->name);
  return names;
}

// Builds a status payload whose registers start at 48 in 64-bit files and at 28 in 32-bit ones.
// The register size is written as a field and also decides the payload's length, so a test that
// wants the two to disagree must change the field afterwards.
bytes freebsd_prstatus(const layout &l, unsigned version, uint32_t signal, uint32_t lwpid, uint64_t regsize) {
  size_t regs_at = l.is64 ? 48 : 28;
  payload_writer p(l.big, regs_at + regsize);
  p.put(0, version, 4);
  p.put(l.is64 ? 16 : 8, regsize, l.is64 ? 8 : 4);
  p.put(l.is64 ? 36 : 20, signal, 4);
  p.put(l.is64 ? 40 : 24, lwpid, 4);
  return p.b;
}

// The command starts 17 bytes after the program name and the process id 100 bytes after it. The id
// is written only when the payload has room: that takes 16 + 104 = 120 bytes in 64-bit files and 8
// + 104 = 112 in 32-bit ones, exactly the sizes the test below uses.
bytes freebsd_psinfo(const layout &l, size_t size, const char *program, const char *command, uint32_t pid) {
  size_t program_at = l.is64 ? 16 : 8;
  payload_writer p(l.big, size);
  p.put(0, 1, 4).text(program_at, program).text(program_at + 17, command);
  if (size >= program_at + 104) p.put(program_at + 100, pid, 4);
  return p.b;
}

TEST(ElfCore, SegmentsNotesAndQueries) {
  for (const layout &l : layouts) {
    payload_writer auxv(l.big, 4 + 32);
    // The order of the notes matters. The first status, for thread 7 with signal 11, supplies .reg
    // and the core's signal. The second makes 9 the current thread, and the register notes after
    // it, which hold no thread number themselves, are filed under 9.
    std::vector<note> notes = {
        {"FreeBSD", 1, freebsd_prstatus(l, 1, 11, 7, 16)},
        {"FreeBSD", 1, freebsd_prstatus(l, 1, 6, 9, 16)},
        {"FreeBSD", 3, freebsd_psinfo(l, l.is64 ? 120 : 112, "prog", "prog -x", 4242)},
        {"FreeBSD", 16, auxv.b},
        {"LINUX", 0x900, bytes(8, 1)},
        {"SARVO", 0x900, bytes(8, 2)},
        {"GNU", 3, bytes(20, 0x5a)},
    };
    core_opened o(core_file(l, notes), l.target);
    ASSERT_TRUE(o.recognise_core()) << l.target << " " << vexa_error_text(vexa_current_error());
    vexa *abfd = o.get();
    std::set<std::string> names = section_names(abfd);
    for (const char *want : {"note0", "load1", "load2a", "load2b", "load3", "proc4", ".reg/7", ".reg/9", ".reg",
                             ".auxv", ".reg-riscv-csr/9", ".reg-riscv-csr"})
      EXPECT_TRUE(names.count(want)) << want << " in " << l.target;
    EXPECT_FALSE(names.count("load3a"));

    // load2 has 0x1000 bytes in the file and 0x3000 in memory. The first part has contents and is
    // loaded; the remaining 0x2000 bytes are only allocated.
    asection *a = section_named(abfd, "load2a");
    asection *b = section_named(abfd, "load2b");
    EXPECT_EQ(a->size, 0x1000u);
    EXPECT_TRUE(a->flags & VEXA_SEC_HAS_CONTENTS);
    EXPECT_TRUE(a->flags & VEXA_SEC_LOAD);
    EXPECT_EQ(b->size, 0x2000u);
    EXPECT_EQ(b->vma, 0x21000u);
    EXPECT_FALSE(b->flags & VEXA_SEC_HAS_CONTENTS);
    EXPECT_TRUE(b->flags & VEXA_SEC_ALLOC);
    EXPECT_TRUE(section_named(abfd, "load1")->flags & VEXA_SEC_CODE);
    EXPECT_TRUE(section_named(abfd, "load1")->flags & VEXA_SEC_READONLY);
    EXPECT_EQ(section_named(abfd, "load3")->size, 0x2000u);

    asection *reg = section_named(abfd, ".reg");
    asection *reg7 = section_named(abfd, ".reg/7");
    // .reg is a second name for the first thread's registers. The same file position proves that
    // it was not taken from thread 9, whose set has the same size.
    EXPECT_EQ(reg->filepos, reg7->filepos);
    EXPECT_EQ(reg->size, 16u);
    // The payload is 36 bytes, but its first 4 are not part of the vector, so 32 remain. The
    // alignment is that of a target word: 2^3 = 8 bytes or 2^2 = 4.
    EXPECT_EQ(section_named(abfd, ".auxv")->size, 32u);
    EXPECT_EQ(section_named(abfd, ".auxv")->alignment_power, l.is64 ? 3u : 2u);

    EXPECT_EQ(vexa_core_file_signal(abfd), 11);
    EXPECT_EQ(vexa_core_file_process_id(abfd), 4242);
    EXPECT_STREQ(vexa_core_file_command(abfd), "prog -x");
    ASSERT_NE(abfd->build_id, nullptr);
    EXPECT_EQ(abfd->build_id->size, 20u);
  }
}

TEST(ElfCore, RiscvProcessNotes) {
  for (const layout &l : layouts) {
    // The status and information payloads are recognised by their exact sizes, which differ
    // between the two word sizes, and so do the offsets of their fields.
    payload_writer status(l.big, l.is64 ? 376 : 204);
    status.put(12, 9, 2).put(l.is64 ? 32 : 24, 77, 4);
    payload_writer info(l.big, l.is64 ? 136 : 128);
    // The command is stored with a trailing space, which the reader must strip: the test expects
    // "sh -c true".
    info.put(l.is64 ? 24 : 16, 321, 4).text(l.is64 ? 40 : 32, "sh").text(l.is64 ? 56 : 48, "sh -c true ");
    // One byte short of the status size. Such a note must not stop the core from being recognised,
    // nor disturb the signal read from the good one.
    payload_writer wrong(l.big, l.is64 ? 375 : 203);
    core_opened o(core_file(l, {{"CORE", 1, status.b}, {"CORE", 3, info.b}, {"CORE", 1, wrong.b}}), l.target);
    ASSERT_TRUE(o.recognise_core()) << l.target;
    vexa *abfd = o.get();
    EXPECT_EQ(vexa_core_file_signal(abfd), 9);
    // The process id comes from the information note. The 77 of the status note names a thread and
    // shows up only in .reg/77.
    EXPECT_EQ(vexa_core_file_process_id(abfd), 321);
    EXPECT_STREQ(vexa_core_file_command(abfd), "sh -c true");
    asection *reg = section_named(abfd, ".reg/77");
    ASSERT_NE(reg, nullptr);
    // Thirty-two registers of 8 or 4 bytes.
    EXPECT_EQ(reg->size, l.is64 ? 256u : 128u);
    EXPECT_NE(section_named(abfd, ".reg"), nullptr);

    // The program name decides which executables belong to the core.
    const char *paths[] = {"/tmp/x/sh", "/tmp/x/sh2"};
    for (int i = 0; i < 2; ++i) {
      // Only the target and the file name are filled in. The last part of the path must equal the
      // program name in full, so "sh2" does not match "sh".
      vexa exe{};
      exe.target = abfd->target;
      exe.filename = paths[i];
      EXPECT_EQ(vexa_elf_core_matches_executable(abfd, &exe), i == 0) << paths[i];
    }
    vexa other{};
    // Picks a target that is sure to differ from the core's in each of the four layouts. The name
    // alone would match, so the refusal must come from the target.
    other.target = &riscv_elf32_big_vec == abfd->target ? &riscv_elf64_little_vec : &riscv_elf32_big_vec;
    other.filename = "/bin/sh";
    EXPECT_FALSE(vexa_elf_core_matches_executable(abfd, &other));
    EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);
  }
}

// One note in a little-endian 64-bit core: what sections it makes, and
// whether the core is still recognised.
struct note_case {
  const char *what;
  note n;
  std::vector<const char *> sections;
  bool recognised;
  // Null here means that messages are not checked, not that there must be none.
  const char *message;
};

TEST(ElfCore, NoteOwnersAndTypes) {
  layout l = layouts[0];
  // The module note claims a name of 100 bytes in a payload of 40. That earns a warning, yet the
  // section is still made, named after the 0x1000 stored at offset 4.
  payload_writer module(false, 40);
  module.put(0, 3, 4).put(4, 0x1000, 4).put(8, 100, 4);
  payload_writer thread(false, 40);
  thread.put(0, 2, 4).put(4, 33, 4).put(8, 1, 4);
  // The 99 at offset 80 becomes the suffix of the section's name. The row with 155 bytes shows the
  // other side: a payload that is too short makes the whole core unrecognised.
  payload_writer process_info(false, 160);
  process_info.put(8, 5, 4).put(80, 99, 4).text(124, "netcmd");
  const note_case table[] = {
      {"NetBSD thread from the owner name", {"NetBSD-CORE@3", 33, bytes(16)}, {".reg/3", ".reg"}, true, nullptr},
      {"NetBSD floating point", {"NetBSD-CORE@3", 35, bytes(16)}, {".reg2/3", ".reg2"}, true, nullptr},
      {"NetBSD machine type of another layout", {"NetBSD-CORE", 32, bytes(16)}, {}, true, nullptr},
      {"NetBSD process info", {"NetBSD-CORE", 1, process_info.b}, {".note.netbsdcore.procinfo/99"}, true, nullptr},
      {"NetBSD short process info", {"NetBSD-CORE", 1, bytes(155)}, {}, false, nullptr},
      {"OpenBSD registers", {"OpenBSD", 20, bytes(8)}, {".reg/0", ".reg"}, true, nullptr},
      {"OpenBSD cookie", {"OpenBSD", 23, bytes(8)}, {".wcookie"}, true, nullptr},
      {"a longer FreeBSD owner", {"FreeBSDX", 7, bytes(8)}, {".thrmisc/0", ".thrmisc"}, true, nullptr},
      {"FreeBSD status of version 2", {"FreeBSD", 1, freebsd_prstatus(l, 2, 1, 1, 8)}, {}, false, nullptr},
      {"FreeBSD registers past the payload", {"FreeBSD", 1, [&] {
                                                // The payload holds 8 bytes of registers, and the
                                                // size field is then raised to 64, so the registers
                                                // would run past the end of the note.
                                                bytes b = freebsd_prstatus(l, 1, 1, 1, 8);
                                                poke(b, 16, 64, 8, false);
                                                return b;
                                              }()},
       {}, false, nullptr},
      {"CORE floating point through the generic reader", {"CORE", 2, bytes(8)}, {".reg2/0", ".reg2"}, true, nullptr},
      {"mapped files", {"LINUX", 0x46494c45, bytes(8)}, {".note.linuxcore.file/0"}, true, nullptr},
      {"SPU context", {"SPU/7/regs", 1, bytes(8)}, {"SPU/7/regs"}, true, nullptr},
      {"GNU build-id without bytes", {"GNU", 3, {}}, {}, false, nullptr},
      {"win32 thread", {"win32", 18, thread.b}, {".reg/33", ".reg"}, true, nullptr},
      {"win32 module with a long name", {"win32", 18, module.b}, {".module/00001000"}, true,
       "win32pstatus NOTE_INFO_MODULE of size 40 is too small to contain a name of size 100"},
      {"win32 kind too short", {"win32", 18, bytes{2, 0, 0, 0, 0, 0}}, {}, true,
       "win32pstatus NOTE_INFO_THREAD of size 6 bytes is too small"},
      {"QNX status", {"QNX", 8, payload_writer(false, 16).put(0, 12, 4).put(4, 5, 4).put(14, 3, 2).b},
       {".qnx_core_status/5", ".qnx_core_status"}, true, nullptr},
      {"note name past the area", {"GNU", 3, bytes(4), true}, {}, true, nullptr},
  };
  for (const note_case &c : table) {
    // A fresh capture for each row keeps an earlier row's warnings out of this row's count.
    messages log;
    std::vector<note> notes = {c.n};
    bytes file = core_file(l, notes);
    // This case cannot be written as a note, because note_bytes writes the true name size. The
    // file is opened once to learn where the notes lie, and then the name size is overwritten with
    // 0x1000.
    if (std::string(c.what) == "note name past the area") {
      // namesz larger than the whole note area.
      core_opened first(file, l.target);
      ASSERT_TRUE(first.recognise_core());
      size_t at = (size_t)elf_data_of(first.get())->program_headers[0].p_offset;
      poke(file, at, 0x1000, 4, false);
    }
    core_opened o(file, l.target);
    bool ok = o.recognise_core();
    // The row for the overlong name is expected to be refused whatever its recognised field says.
    EXPECT_EQ(ok, c.recognised && std::string(c.what) != "note name past the area") << c.what;
    // A refused core has no sections to look at.
    if (!ok) continue;
    std::set<std::string> names = section_names(o.get());
    for (const char *want : c.sections) EXPECT_TRUE(names.count(want)) << c.what << ": " << want;
    if (c.message != nullptr) {
      EXPECT_EQ(log.count_containing(c.message), 1u) << c.what;
    }
  }
}

TEST(ElfCore, RefusedHeaders) {
  layout l = layouts[2];
  // A well-formed core for the 32-bit little-endian target. Each row damages one field of its own
  // copy, so a refusal can have only that cause.
  bytes good = core_file(l, {{"FreeBSD", 7, bytes(4)}});
  struct damage {
    const char *what;
    size_t at;
    uint64_t value;
    int width;
  };
  // 32-bit header offsets: e_type 16, e_phoff 28, e_phentsize 42.
  const damage table[] = {
      {"not a core", 16, ET_EXEC, 2},
      {"no program headers", 28, 0, 4},
      {"program header size", 42, 56, 2},
      {"another machine", 18, EM_X86_64, 2},
  };
  for (const damage &d : table) {
    bytes file = good;
    poke(file, d.at, d.value, d.width, l.big);
    core_opened o(file, l.target);
    // Recognition may still fall back to a generic vector; never to this one.
    bool ok = o.recognise_core();
    // Failing to recognise the file and choosing another target are both accepted. The program
    // header size of 56 is the 64-bit one, where this class uses 32.
    EXPECT_TRUE(!ok || strcmp(o.get()->target->name, l.target) != 0) << d.what;
  }
  // The generic vector takes any machine.
  bytes file = good;
  poke(file, 18, EM_X86_64, 2, l.big);
  core_opened generic(file, "elf32-little");
  EXPECT_TRUE(generic.recognise_core());
  // An object is not a core, and a core is not an object.
  core_opened as_object(good, l.target);
  EXPECT_FALSE(as_object.recognise());
}

TEST(ElfCore, SegmentPastTheEndWarnsOnce) {
  layout l = layouts[0];
  bytes file = core_file(l, {{"FreeBSD", 7, bytes(4)}});
  // The memory contents come after the notes in the file, so cutting the end leaves the notes
  // whole.
  file.erase(file.end() - 0x800, file.end());
  messages log;
  core_opened o(file, l.target);
  // The shortened file cuts into the loads; the core still opens.
  ASSERT_TRUE(o.recognise_core());
  // Two of the load segments share the same file range, so both run past the end, but the warning
  // must come once for the file and not once for each segment.
  EXPECT_EQ(log.count_containing("has a segment extending past end of file"), 1u);
  EXPECT_TRUE(o.get()->read_only);
}

// ---- images from target memory ----

const bytes *memory_image = nullptr;
// The address at which the first byte of memory_image appears to the reader. Both variables are
// global because the callback is a plain function and can carry no state of its own.
vexa_vma memory_base = 0;

int read_image(vexa_vma address, vexa_byte *into, vexa_size_type length) {
  // The lower bound is tested first because the subtraction is unsigned: an address below the base
  // would wrap to a huge offset. Zero means success, and any other result reports a failed read.
  if (address < memory_base || address - memory_base + length > memory_image->size()) return 14;
  memcpy(into, memory_image->data() + (address - memory_base), (size_t)length);
  return 0;
}

TEST(ElfCore, ObjectFromMemory) {
  for (const layout &l : layouts) {
    auto build = [&](uint64_t size) {
      elf_builder b(l.is64, l.big);
      b.type = ET_DYN;
      b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x10100, 0, 0, 4, 0, bytes(32, 0x13)});
      b.segments.push_back({PT_LOAD, 5, 0, 0x10000, 0x10000, size, size, 0x1000});
      return b.build();
    };
    // The load segment must cover the whole file, whose size is known only after a build. The
    // first build measures it, and the second has the same length because only field values
    // change.
    bytes image = build(build(0).size());
    memory_image = &image;
    memory_base = 0x7f0000;
    opened templat(image, l.target);
    ASSERT_TRUE(templat.recognise());
    vexa_vma base = 0;
    vexa *abfd = elf_backend_of(templat.get())->object_from_memory(templat.get(), memory_base, image.size(), &base,
                                                                    read_image);
    ASSERT_NE(abfd, nullptr) << l.target;
    // The base is the distance between where the image lies and where it was linked: 0x7f0000 -
    // 0x10000 = 0x7e0000.
    EXPECT_EQ(base, 0x7e0000u);
    EXPECT_STREQ(abfd->filename, "<in-memory>");
    EXPECT_TRUE(abfd->flags & VEXA_MEMORY_BACKED);
    EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
    EXPECT_NE(vexa_find_section(abfd, ".text"), nullptr);
    // The new descriptor belongs to the caller, so it is closed here, apart from the template.
    vexa_close_file(abfd);

    // A failing read is a system-call error.
    memory_base = 0x100;
    // The image now claims to start at 0x100, so a read at 0x7f0000 falls beyond its end and the
    // callback fails. The call also shows that a null base pointer may be passed.
    EXPECT_EQ(elf_backend_of(templat.get())->object_from_memory(templat.get(), 0x7f0000, 0, nullptr, read_image),
              nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);
  }
}

TEST(ElfCore, AppendedNotesReadBack) {
  layout l = layouts[1];
  opened templat(core_file(l, {}), l.target);
  ASSERT_NE(templat.get(), nullptr);
  vexa *abfd = templat.get();
  int size = 0;
  vexa_byte regs[256];
  memset(regs, 0x11, sizeof regs);
  // The arguments after the note type are variadic, so their types must be exactly what the writer
  // takes out: a long for the process id, an int for the signal and a pointer for the registers.
  char *buffer = riscv_write_core_note(abfd, nullptr, &size, 1, 55L, 6, (const void *)regs);
  ASSERT_NE(buffer, nullptr);
  buffer = riscv_write_core_note(abfd, buffer, &size, 3, "a-very-long-program-name", "cmd ");
  ASSERT_NE(buffer, nullptr);
  // An unsupported note type returns null and leaves the old buffer and size as they were, which
  // is why buffer is not overwritten here and can still be used below.
  EXPECT_EQ(riscv_write_core_note(abfd, buffer, &size, 7), nullptr);
  // Each note has a 12-byte header, "CORE" padded to 8 bytes and its payload: 396 + 156 = 552.
  EXPECT_EQ(size, 12 + 8 + 376 + 12 + 8 + 136);
  bytes notes((vexa_byte *)buffer, (vexa_byte *)buffer + size);
  free(buffer);
  // Put the written notes in a core and read them back.
  bytes file = core_file(l, {{"X", 99, bytes(notes.size() - 12 - 4)}});
  core_opened first(file, l.target);
  ASSERT_TRUE(first.recognise_core());
  // The placeholder takes up exactly as much room as the written notes: a 12-byte header, 4 bytes
  // for "X" with its NUL and padding, and a payload shortened by those 16. The notes can therefore
  // be copied over it without touching the program header.
  size_t at = (size_t)elf_data_of(first.get())->program_headers[0].p_offset;
  std::copy(notes.begin(), notes.end(), file.begin() + at);
  core_opened o(file, l.target);
  ASSERT_TRUE(o.recognise_core());
  EXPECT_EQ(vexa_core_file_signal(o.get()), 6);
  // The program field holds 16 characters, so the longer name is cut there. The command only loses
  // its trailing space.
  EXPECT_STREQ(elf_data_of(o.get())->core->program, "a-very-long-prog");
  EXPECT_STREQ(vexa_core_file_command(o.get()), "cmd");
  EXPECT_NE(section_named(o.get(), ".reg/55"), nullptr);
}

}  // namespace
