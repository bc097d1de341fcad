// Debugging sections compressed on output: the ELF compression header with
// zlib or zstd, and the ".zdebug" form with its renamed relocation sections.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"

using namespace elf_write_test;

namespace {

// The fixture's debugging bytes are recorded first. Each case then copies the object with its own
// flags, looks in the raw file for the marks of its form, and reads the copy back decompressed to
// compare it with the record.
TEST(ElfWriteCompression, DebugSectionsReadBackDecompressed) {
  struct compression_case {
    const char *what;
    flagword flags;
    bool zdebug;
    unsigned header_type;  // ch_type of the ELF compression header
  };
  const compression_case cases[] = {
      {"zlib with the ELF header", VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER, false, 1},
      {"zstd", VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD, false, 2},
      {"zdebug", VEXA_WANT_COMPRESSED, true, 0},
  };
  const char *target = "elf64-littleriscv";
  std::string input = std::string(QUARN_FIXTURES) + "/elf_sample_rv64_g.o";
  object_view original = view_of(input, target);
  std::map<std::string, bytes> debug;
  for (const section_view &s : original.sections)
    if (s.name.rfind(".debug_", 0) == 0) debug[s.name] = s.contents;
  ASSERT_FALSE(debug.empty());
  for (const compression_case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string output = dir.file("compressed.o");
    MessageCapture messages;
    ASSERT_TRUE(copy_object(input, output, nullptr, nullptr, c.flags));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    raw_elf f(file_bytes(output));
    bool saw_relocated = false;
    unsigned compressed = 0;
    for (unsigned i = 1; i < f.shnum(); ++i) {
      std::string name = f.section_name(i);
      raw_elf::shdr h = f.section(i);
      // Maps a renamed section to its original name so that the record can be searched: substr(2)
      // drops ".z" and the dot is put back, so ".zdebug_info" becomes ".debug_info".
      std::string plain = c.zdebug && name.rfind(".zdebug_", 0) == 0 ? "." + name.substr(2) : name;
      if (name.rfind(".rela.zdebug_", 0) == 0) saw_relocated = true;
      // Relocation sections fall out here too, since the record holds only names that begin with
      // ".debug_".
      if (!debug.count(plain) || h.size == 0) continue;
      // A section that compression would not make smaller stays as it is.
      if (c.zdebug ? name.rfind(".zdebug_", 0) != 0 : (h.flags & SHF_COMPRESSED) == 0) continue;
      ++compressed;
      // The old form opens with the four letters "ZLIB", the ELF form with a header whose first
      // four-byte word is ch_type.
      if (c.zdebug)
        EXPECT_EQ(std::string(f.all().begin() + h.offset, f.all().begin() + h.offset + 4), "ZLIB") << name;
      else
        EXPECT_EQ(f.get(h.offset, 4), c.header_type) << name;
    }
    // Sections left uncompressed are skipped above, so without this count a copy that compressed
    // nothing would pass.
    EXPECT_GT(compressed, 0u);
    if (c.zdebug) { EXPECT_TRUE(saw_relocated); }
    // Read decompressed, every debugging section has its original bytes.
    object_view back = view_of(output, target, VEXA_WANT_DECOMPRESSED);
    for (const section_view &s : back.sections) {
      std::string plain = s.name.rfind(".zdebug_", 0) == 0 ? "." + s.name.substr(2) : s.name;
      if (!debug.count(plain)) continue;
      EXPECT_EQ(s.contents, debug[plain]) << s.name;
    }
    // Only the number of relocation lists is compared here, not their entries.
    EXPECT_TRUE(back.relocations.size() == original.relocations.size());
  }
}

}  // namespace
