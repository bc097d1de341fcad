// Recognition without a named target: each readable format is found from
// its first bytes, and the write-only and raw formats never are.
#include <sys/stat.h>

#include <cstring>

#include "tests/vexa/formats/formats_test_util.h"
#include "vexa/link.h"

namespace formats_test {
namespace {

// Opens objects with a null target and checks which format vector the library settles on. Input
// comes from scratch files made by the library's own writers, from short junk strings, and from a
// byte string served through four callbacks. Where recognition succeeds the memory image is
// compared too, so a right guess with wrongly read data still fails. The last test leaves reading
// aside and asks the vectors for their link tables.
class RecognitionTest : public FormatsTest {};

TEST_F(RecognitionTest, EachReadableFormatIsFoundByItsFirstBytes) {
  std::vector<section_spec> sections = {{".a", 0x1000, counting_bytes(20)}};
  for (const vexa_target_vector *vector : {&ihex_format_vec, &srec_format_vec, &tekhex_format_vec}) {
    std::string path = scratch_.file(std::string("file.") + vector->name);
    ASSERT_TRUE(write_object(path, vector, sections)) << vector->name;
    vexa *abfd = open_object(path, nullptr);
    ASSERT_NE(abfd, nullptr) << vector->name;
    EXPECT_EQ(abfd->target, vector);
    EXPECT_EQ(memory_image(abfd), image_of(sections)) << vector->name;
    vexa_close_file(abfd);
  }
}

TEST_F(RecognitionTest, TextOfNoFormatIsNotRecognised) {
  // "S" and "%" open like an S-record and a Tekhex record, but too little follows for a match. The
  // caller must then see the general unrecognised error, not a cut-short one.
  for (const std::string &text : {std::string("hello"), std::string(""), std::string("S"), std::string("%")}) {
    Messages messages;
    vexa *abfd = open_named(scratch_.write("junk", text), nullptr);
    ASSERT_NE(abfd, nullptr);
    EXPECT_FALSE(vexa_recognise_format(abfd, vexa_format_object, nullptr)) << text;
    EXPECT_EQ(vexa_current_error(), vexa_err_format_unrecognised) << text;
    vexa_close_file(abfd);
  }
}

// Reading through a stream the caller supplies: the formats see only the
// library's I/O layer.
struct memory_file {
  std::string bytes;
};

// The pointer returned here is what the read and stat callbacks receive as stream, so the test's
// memory_file passes straight through.
void *open_memory(vexa *, void *data) { return data; }

file_ptr read_memory(vexa *, void *stream, void *buffer, file_ptr count, file_ptr offset) {
  const std::string &bytes = static_cast<memory_file *>(stream)->bytes;
  // Turning away offsets at or past the end keeps the subtraction below from wrapping. Of this
  // test's 34 bytes, a read of 16 at offset 30 returns 4.
  if (offset < 0 || (size_t)offset >= bytes.size()) return 0;
  size_t n = bytes.size() - (size_t)offset < (size_t)count ? bytes.size() - (size_t)offset : (size_t)count;
  memcpy(buffer, bytes.data() + offset, n);
  return (file_ptr)n;
}

// Nothing to release: the memory_file lives on the test's stack and outlasts the handle.
int close_memory(vexa *, void *) { return 0; }

int stat_memory(vexa *, void *stream, struct stat *status) {
  status->st_size = (off_t) static_cast<memory_file *>(stream)->bytes.size();
  return 0;
}

TEST_F(RecognitionTest, CallerSuppliedStream) {
  // 04 counts the data bytes, 0010 is their address, and E2 brings the byte sum to zero modulo
  // 256: 04+10+01+02+03+04 is 1E, and 1E+E2 is 100.
  memory_file file{":0400100001020304E2\r\n:00000001FF\r\n"};
  vexa *abfd = vexa_open_with_io_ops("memory", nullptr, open_memory, &file, read_memory, close_memory, stat_memory);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
  EXPECT_EQ(abfd->target, &ihex_format_vec);
  EXPECT_EQ(memory_image(abfd), image_of({{"", 0x10, {1, 2, 3, 4}}}));
  vexa_close_file(abfd);
}

// The raw and hex formats link through the generic linker; Verilog hex,
// a memory image, cannot link at all.
TEST_F(RecognitionTest, RawAndHexFormatsLinkGenericallyButVerilogDoesNot) {
  for (const vexa_target_vector *vector : {&raw_binary_format_vec, &ihex_format_vec, &srec_format_vec}) {
    std::string path = scratch_.file(std::string("out.") + vector->name);
    vexa *output = vexa_open_for_write(path.c_str(), vector->name);
    ASSERT_NE(output, nullptr) << vector->name;
    vexa_link_symbol_table *table = vector->link_hash_table_create(output);
    ASSERT_NE(table, nullptr) << vector->name;
    EXPECT_EQ(table->type, vexa_link_generic_table) << vector->name;
    EXPECT_EQ(vector->final_link, &_vexa_default_link_output) << vector->name;
    // hash_table_free is passed the output rather than the table, so the table is attached to the
    // output first.
    output->link.hash = table;
    table->hash_table_free(output);
    vexa_close_without_writing(output);
  }
  std::string path = scratch_.file("out.verilog");
  vexa *output = vexa_open_for_write(path.c_str(), verilog_format_vec.name);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(verilog_format_vec.link_hash_table_create(output), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_close_without_writing(output);
  vexa_clear_error();
}

}  // namespace
}  // namespace formats_test
