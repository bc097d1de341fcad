/*
 * Exercises section compression on in-memory objects: kind names, headers, writing and reading
 * back, recompression, copying between ELF classes, and refusal of damaged input. Most tests put a
 * header and a stream together, attach them to a section of a fake_object, set VEXA_SHF_COMPRESSED
 * when the header is the ELF one, and then check the result, the section's fields and the current
 * error. A compressed input has to pass vexa_prepare_section_decompression before
 * vexa_read_whole_section can inflate it, and that step changes the section's size from stored to
 * uncompressed bytes. The fixture installs process-wide hooks that expose the flags word and
 * record header alignments and messages, and puts the previous ones back afterwards.
 */
#include "vexa/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/vexa/reloc_test_target.h"

namespace {

using reloc_test::fake_object;
using bytes = std::vector<vexa_byte>;

// The test target keeps each section's ELF flags word behind used_by_format.
std::map<const asection *, uint64_t> header_alignments;
// Returning a pointer lets the code under test set and clear the compressed bit as well as read
// it. flags_of reaches the same word, so both sides see each other's changes.
uint64_t *test_section_flags(asection *section) {
  return static_cast<uint64_t *>(section->used_by_format);
}
// Records the value instead of storing it in a section header, so that the round trip can compare
// it with the 4 or 8 it expects.
void test_set_header_alignment(asection *section, uint64_t alignment) {
  header_alignments[section] = alignment;
}
// The property entries stay null, as no section built below is a property section.
const vexa_elf_compression_services test_services = {
    .section_flags = test_section_flags,
    .set_header_alignment = test_set_header_alignment,
    .property_section_size = nullptr,
    .convert_properties = nullptr,
};

std::vector<std::string> messages;
// Keeps the bare format string and leaves the arguments unread, so expected messages are written
// with their %pB and %pA still in place.
void record_message(const char *format, va_list) { messages.push_back(format); }

// The services and the message handler are global state, so both are saved on entry and restored
// on exit. The alignment map is keyed by section address; it is emptied for each test because a
// later section may be allocated where an earlier one was.
struct Compress : ::testing::Test {
  const vexa_elf_compression_services *previous = nullptr;
  vexa_error_handler_type previous_handler = nullptr;
  void SetUp() override {
    previous = _vexa_elf_compression_services;
    _vexa_install_elf_compression_services(&test_services);
    previous_handler = vexa_install_message_handler(record_message);
    messages.clear();
    header_alignments.clear();
    vexa_clear_error();
  }
  void TearDown() override {
    _vexa_install_elf_compression_services(previous);
    vexa_install_message_handler(previous_handler);
  }
};

// Repetitive text that compresses well. The last entry may be cut in the middle, since the result
// has exactly the size asked for.
bytes sample_text(size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; i++) text += "entry " + std::to_string(i % 97) + ";\n";
  return bytes(text.begin(), text.begin() + (long)size);
}

// Bytes that hardly compress, yet are the same on each run because the seed is fixed. The state
// wraps modulo 2^32, and the top byte is taken because the low bits of such a generator repeat
// after short periods.
bytes noise(size_t size) {
  bytes out(size);
  uint32_t state = 12345;
  for (auto &b : out) {
    state = state * 1103515245 + 12345;
    b = (vexa_byte)(state >> 24);
  }
  return out;
}

// Returns a bare stream without a section header. The length goes in as the room available and
// comes back as the bytes written, hence the resize.
bytes zlib_stream(const bytes &in) {
  uLongf length = compressBound(in.size());
  bytes out(length);
  EXPECT_EQ(compress(out.data(), &length, in.data(), in.size()), Z_OK);
  out.resize(length);
  return out;
}

// The zstd counterpart of zlib_stream. ZSTD_compress returns either a size or an error code in the
// same size_t, so the value has to be tested before it can count as a length.
bytes zstd_stream(const bytes &in) {
  bytes out(ZSTD_compressBound(in.size()));
  size_t length = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(length));
  out.resize(length);
  return out;
}

// Builds the header that SHF_COMPRESSED announces, in the target's byte order. The 32-bit form is
// three four-byte words, 12 bytes in total. The 64-bit form has the type at 0, four bytes left
// zero, then eight-byte size and alignment fields at 8 and 16, 24 bytes in total. Type 1 stands
// for zlib and 2 for zstd.
bytes elf_header(bool bits32, bool big, uint32_t type, uint64_t size, uint64_t alignment) {
  const vexa_target_vector &t = big ? reloc_test::elf_big : reloc_test::elf_little;
  bytes h(bits32 ? 12 : 24);
  t.data_put32(type, h.data());
  if (bits32) {
    t.data_put32(size, h.data() + 4);
    t.data_put32(alignment, h.data() + 8);
  } else {
    t.data_put64(size, h.data() + 8);
    t.data_put64(alignment, h.data() + 16);
  }
  return h;
}

// The older header: a four-byte tag and the uncompressed size, big-endian whatever the target. It
// has no place for an algorithm or an alignment, which is why the tests expect neither to survive
// this form.
bytes zdebug_header(uint64_t size) {
  bytes h = {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 0};
  vexa_store_be64(size, h.data() + 4);
  return h;
}

// The first argument is a copy, so callers can go on using the header or stream they pass.
bytes join(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Library calls may replace the block they are given, and the tests release blocks with free, so
// the copy has to come from malloc and not from a vector.
vexa_byte *heap_copy(const bytes &b) {
  auto *p = static_cast<vexa_byte *>(malloc(b.size()));
  memcpy(p, b.data(), b.size());
  return p;
}

// Valid while the contents are in memory and size counts stored bytes; after set-up for
// decompression, size is the uncompressed length instead.
bytes contents_of(const asection *s) { return bytes(s->contents, s->contents + s->size); }

uint64_t *flags_of(asection *s) { return static_cast<uint64_t *>(s->used_by_format); }

// Lookup ignores case but needs the whole name: "ZLIB-GABI" is found, "zlib " with a trailing
// blank is not. Two names lead to the ELF zlib kind, while the way back gives just "zlib".
TEST_F(Compress, KindNames) {
  struct row {
    const char *name;
    vexa_compression_type kind;
  };
  const row rows[] = {{"none", vexa_compression_none},      {"zlib", vexa_compression_zlib_elf},
                      {"ZLIB-GABI", vexa_compression_zlib_elf}, {"Zlib-Quarn", vexa_compression_zlib_zdebug},
                      {"ZSTD", vexa_compression_zstd},      {"lzma", vexa_compression_unknown},
                      {"", vexa_compression_unknown},       {"zlib ", vexa_compression_unknown}};
  for (const row &r : rows) EXPECT_EQ(vexa_compression_kind_from_name(r.name), r.kind) << r.name;
  EXPECT_STREQ(vexa_compression_kind_name(vexa_compression_none), "none");
  EXPECT_STREQ(vexa_compression_kind_name(vexa_compression_zlib_zdebug), "zlib-quarn");
  EXPECT_STREQ(vexa_compression_kind_name(vexa_compression_zlib_elf), "zlib");
  EXPECT_STREQ(vexa_compression_kind_name(vexa_compression_zstd), "zstd");
  EXPECT_EQ(vexa_compression_kind_name(vexa_compression_unknown), nullptr);
  // A number that stands for no kind gives null, just as the unknown kind does.
  EXPECT_EQ(vexa_compression_kind_name((vexa_compression_type)3), nullptr);
}

TEST_F(Compress, HeaderSizes) {
  fake_object elf64, elf32(&reloc_test::elf_little, true), coff(&reloc_test::coff_little);
  asection *s64 = elf64.add_stored(".debug_info", bytes(30));
  asection *s32 = elf32.add_stored(".debug_info", bytes(30));
  asection *sc = coff.add_stored(".debug_info", bytes(30));
  // Without the flag in the section there is no header, and so no header size.
  EXPECT_EQ(vexa_compression_header_size(&elf64.abfd, s64), 0u);
  *flags_of(s64) = VEXA_SHF_COMPRESSED;
  *flags_of(s32) = VEXA_SHF_COMPRESSED;
  *flags_of(sc) = VEXA_SHF_COMPRESSED;
  EXPECT_EQ(vexa_compression_header_size(&elf64.abfd, s64), 24u);
  EXPECT_EQ(vexa_compression_header_size(&elf32.abfd, s32), 12u);
  // The header belongs to ELF, so a COFF object reports 0 even with the flag word set.
  EXPECT_EQ(vexa_compression_header_size(&coff.abfd, sc), 0u);
  EXPECT_EQ(vexa_compression_header_size(&elf64.abfd, nullptr), 0u);
  // With a null section the answer describes what the descriptor would write. It therefore depends
  // on this flag, and was 0 just before for the same object.
  elf64.abfd.flags |= VEXA_WANT_ELF_COMPRESSION_HEADER;
  coff.abfd.flags |= VEXA_WANT_ELF_COMPRESSION_HEADER;
  EXPECT_EQ(vexa_compression_header_size(&elf64.abfd, nullptr), 24u);
  EXPECT_EQ(vexa_compression_header_size(&coff.abfd, nullptr), 0u);
}

struct round_trip {
  bool elf_form, zstd, bits32, big;
};

std::string describe(const round_trip &r) {
  return std::string(r.elf_form ? "elf" : "zdebug") + (r.zstd ? "/zstd" : "/zlib") +
         (r.bits32 ? "/32" : "/64") + (r.big ? "/big" : "/little");
}

// Each row takes one path: plain data is compressed for output, the header is checked byte for
// byte, the stored bytes are read back raw, then they become the contents of an input object,
// which is set up and inflated into both an allocated and a caller's buffer.
TEST_F(Compress, RoundTripInBothForms) {
  const round_trip rows[] = {
      {false, false, false, false}, {false, false, true, true},  {true, false, false, false},
      {true, false, true, false},   {true, false, false, true},  {true, true, false, false},
      {true, true, true, true},
      // The ".zdebug" form is zlib whatever the descriptor asks.
      {false, true, false, false},
  };
  const bytes data = sample_text(5000);
  for (const round_trip &r : rows) {
    SCOPED_TRACE(describe(r));
    // The ".zdebug" header cannot name an algorithm, so zstd is expected just where the ELF form
    // is written too. The last row asks for zstd without that form and has to come back as zlib.
    const bool zstd_stream_written = r.zstd && r.elf_form;
    const vexa_target_vector *target = r.big ? &reloc_test::elf_big : &reloc_test::elf_little;
    fake_object out(target, r.bits32, vexa_direction_write);
    out.abfd.flags = VEXA_WANT_COMPRESSED;
    if (r.elf_form) out.abfd.flags |= VEXA_WANT_ELF_COMPRESSION_HEADER;
    if (r.zstd) out.abfd.flags |= VEXA_WANT_ZSTD;
    asection *s = out.add_stored(r.elf_form ? ".debug_info" : ".zdebug_info", {});
    // The section starts without bytes of its own; size tells the call how many bytes the buffer
    // holds, and the call replaces it with the stored size.
    s->size = data.size();
    s->alignment_power = 3;
    ASSERT_TRUE(vexa_compress_output_section(&out.abfd, s, heap_copy(data)));
    EXPECT_EQ(s->compress_status, VEXA_COMPRESS_ON_WRITE);
    // The stored size includes the header. The test stops here if nothing was saved, because the
    // checks below take a header from the front of the stored bytes.
    ASSERT_LT(s->size, data.size());
    const bytes stored = contents_of(s);

    // The header as written.
    if (r.elf_form) {
      EXPECT_EQ(*flags_of(s) & VEXA_SHF_COMPRESSED, VEXA_SHF_COMPRESSED);
      unsigned header = r.bits32 ? 12 : 24;
      // The original alignment is kept in the header as a byte count: power 3 becomes 8.
      EXPECT_EQ(bytes(stored.begin(), stored.begin() + header),
                elf_header(r.bits32, r.big, r.zstd ? 2 : 1, data.size(), 8));
      // Once compressed, the section is aligned for its header's fields, 4 bytes in the 32-bit
      // form and 8 in the 64-bit form, and no longer for the data.
      EXPECT_EQ(s->alignment_power, r.bits32 ? 2u : 3u);
      EXPECT_EQ(header_alignments[s], r.bits32 ? 4u : 8u);
    } else {
      EXPECT_EQ(*flags_of(s) & VEXA_SHF_COMPRESSED, 0u);
      EXPECT_EQ(bytes(stored.begin(), stored.begin() + 12), zdebug_header(data.size()));
      EXPECT_EQ(s->alignment_power, 0u);
    }
    vexa_byte *copy = nullptr;
    // A section compressed for writing reads back as its stored bytes, header included, and is not
    // inflated. The null pointer asks for an allocated buffer, which the caller frees.
    ASSERT_TRUE(vexa_read_whole_section(&out.abfd, s, &copy));
    EXPECT_EQ(bytes(copy, copy + s->size), stored);
    free(copy);

    // Read back as an input.
    fake_object in(target, r.bits32);
    asection *i = in.add_stored(s->name, stored);
    in.pad_image(data.size());
    if (r.elf_form) *flags_of(i) = VEXA_SHF_COMPRESSED;
    EXPECT_TRUE(vexa_section_is_compressed(&in.abfd, i));
    ASSERT_TRUE(vexa_prepare_section_decompression(&in.abfd, i));
    // Set-up exchanges the sizes: size becomes the 5000 uncompressed bytes, and the stored count
    // moves to compressed_size.
    EXPECT_EQ(i->size, data.size());
    EXPECT_EQ(i->compressed_size, stored.size());
    EXPECT_EQ(i->compress_status,
              zstd_stream_written ? VEXA_COMPRESS_ZSTD_IN_FILE : VEXA_COMPRESS_ZLIB_IN_FILE);
    if (r.elf_form) {
      // The 8 in the ELF header becomes power 3 again, also for 32-bit objects whose stored
      // section had power 2.
      EXPECT_EQ(i->alignment_power, 3u);
    }
    vexa_byte *whole = nullptr;
    ASSERT_TRUE(vexa_read_whole_section(&in.abfd, i, &whole)) << vexa_current_error();
    EXPECT_EQ(bytes(whole, whole + data.size()), data);
    free(whole);
    bytes caller(data.size());
    // A pointer that is not null makes the read fill the caller's buffer, which must hold the
    // uncompressed size.
    vexa_byte *given = caller.data();
    ASSERT_TRUE(vexa_read_whole_section(&in.abfd, i, &given));
    EXPECT_EQ(caller, data);
    // Set up once only.
    EXPECT_FALSE(vexa_prepare_section_decompression(&in.abfd, i));
    EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  }
}

// With a 24-byte header, 64 bytes of noise would have to shrink below 40 to gain anything. Failing
// to gain is not an error: the call succeeds and leaves the section unflagged, with the data as it
// was.
TEST_F(Compress, DataThatDoesNotShrinkStaysPlain) {
  for (bool zstd : {false, true}) {
    fake_object out(&reloc_test::elf_little, false, vexa_direction_write);
    out.abfd.flags = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER;
    if (zstd) out.abfd.flags |= VEXA_WANT_ZSTD;
    const bytes data = noise(64);
    asection *s = out.add_stored(".debug_info", {});
    s->size = data.size();
    ASSERT_TRUE(vexa_compress_output_section(&out.abfd, s, heap_copy(data))) << zstd;
    EXPECT_EQ(s->compress_status, VEXA_COMPRESS_NONE);
    EXPECT_EQ(*flags_of(s) & VEXA_SHF_COMPRESSED, 0u);
    EXPECT_EQ(contents_of(s), data);
  }
}

TEST_F(Compress, HeaderRecognition) {
  fake_object obj;
  bytes zlib_magic = join(zdebug_header(100), zlib_stream(sample_text(100)));
  // These bytes begin with the ".zdebug" tag but spell ordinary text, as a string table may. Under
  // .debug_str they must pass as plain, while the same bytes under .debug_line count as a header.
  // A .debug_str with a real size after the tag is still recognised.
  bytes string_table = {'Z', 'L', 'I', 'B', 'R', 'A', 'R', 'Y', 0, 'x', 0, 0, 0};
  asection *strings = obj.add_stored(".debug_str", string_table);
  asection *line = obj.add_stored(".debug_line", string_table);
  asection *zstr = obj.add_stored(".debug_str", zlib_magic);
  asection *plain = obj.add_stored(".debug_info", sample_text(40));
  // Type 3 is neither zlib nor zstd, and in the next section an alignment of 6 is not a power of
  // two; both headers are complete but unusable.
  asection *bad_type = obj.add_stored(".debug_info", join(elf_header(false, false, 3, 100, 8), bytes(8)));
  asection *bad_align = obj.add_stored(".debug_info", join(elf_header(false, false, 1, 100, 6), bytes(8)));
  asection *short_one = obj.add_stored(".debug_info", bytes{'Z', 'L', 'I'});
  // SHF_COMPRESSED over fewer bytes than its header: damaged, not plain.
  asection *cut_header = obj.add_stored(".debug_abbrev", elf_header(false, false, 1, 100, 1));
  // One byte less than the 24 the 64-bit header needs.
  cut_header->size = 23;
  *flags_of(bad_type) = VEXA_SHF_COMPRESSED;
  *flags_of(bad_align) = VEXA_SHF_COMPRESSED;
  *flags_of(cut_header) = VEXA_SHF_COMPRESSED;

  int header;
  vexa_size_type size;
  unsigned power, type;
  EXPECT_FALSE(vexa_section_compression_info(&obj.abfd, strings, &header, &size, &power, &type));
  EXPECT_TRUE(vexa_section_compression_info(&obj.abfd, line, &header, &size, &power, &type));
  EXPECT_TRUE(vexa_section_compression_info(&obj.abfd, zstr, &header, &size, &power, &type));
  EXPECT_EQ(header, 0);
  EXPECT_EQ(size, 100u);
  EXPECT_FALSE(vexa_section_compression_info(&obj.abfd, plain, &header, &size, &power, &type));
  // When the section is plain, the size reported is the section's own.
  EXPECT_EQ(size, plain->size);
  EXPECT_FALSE(vexa_section_compression_info(&obj.abfd, short_one, &header, &size, &power, &type));
  for (asection *bad : {bad_type, bad_align, cut_header}) {
    // True together with a header of -1 means the section is marked compressed but its header
    // cannot be used. Callers that look at the return value alone would take it for a good one;
    // vexa_section_is_compressed answers false here.
    EXPECT_TRUE(vexa_section_compression_info(&obj.abfd, bad, &header, &size, &power, &type));
    EXPECT_EQ(header, -1);
    EXPECT_FALSE(vexa_section_is_compressed(&obj.abfd, bad));
    EXPECT_FALSE(vexa_prepare_section_decompression(&obj.abfd, bad));
    // The error tells the cases apart: too few bytes for a header is an unsupported operation, and
    // a full header with a bad field is a format mismatch. The unmarked sections below follow the
    // same split, 40 bytes against 3.
    EXPECT_EQ(vexa_current_error(),
              bad == cut_header ? vexa_err_unsupported_operation : vexa_err_format_mismatch);
  }
  EXPECT_FALSE(vexa_prepare_section_decompression(&obj.abfd, plain));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  EXPECT_FALSE(vexa_prepare_section_decompression(&obj.abfd, short_one));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
}

TEST_F(Compress, ConcatenatedZlibStreams) {
  bytes first = sample_text(3000), second = noise(500);
  // The header claims 3000 + 500 bytes, the sum of both streams. Inflating therefore has to start
  // again where the first stream ends, and go on until the claim is filled.
  bytes stored = join(join(zdebug_header(3500), zlib_stream(first)), zlib_stream(second));
  fake_object obj;
  asection *s = obj.add_stored(".zdebug_info", stored);
  ASSERT_TRUE(vexa_prepare_section_decompression(&obj.abfd, s));
  vexa_byte *whole = nullptr;
  ASSERT_TRUE(vexa_read_whole_section(&obj.abfd, s, &whole));
  EXPECT_EQ(bytes(whole, whole + 3500), join(first, second));
  free(whole);
}

// Damaged sections must fail with the library's error: never a crash, an
// over-read (the sanitizers watch) or an allocation the data cannot fill.
TEST_F(Compress, DamagedInputsFail) {
  const bytes data = sample_text(4000);
  const bytes good_zlib = zlib_stream(data), good_zstd = zstd_stream(data);
  struct row {
    const char *what;
    bool elf_form;
    bytes stored;
    // True where the header, or its claim set against the stored size and stream, is enough to
    // refuse at set-up; false where the damage shows up when the stream is inflated.
    bool prepare_fails;
  };
  // Changes two neighbouring bytes in a copy. Neither mask is zero, so both bytes are sure to
  // differ; at + 1 must lie inside the stream.
  auto flipped = [](bytes b, size_t at) {
    b[at] ^= 0x5a;
    b[at + 1] ^= 0xa5;
    return b;
  };
  auto cut = [](bytes b, size_t keep) { return bytes(b.begin(), b.begin() + (long)keep); };
  const uint32_t zlib = 1, zstd = 2;
  const size_t n = data.size();
  // Claims of n + 1 and n - 1 test both sides of the exact size: a stream that ends early and one
  // with output left over are equally wrong.
  const row rows[] = {
      {"zlib cut short", false, cut(join(zdebug_header(n), good_zlib), 12 + good_zlib.size() / 2), false},
      {"zlib flipped", true, join(elf_header(false, false, zlib, n, 1), flipped(good_zlib, good_zlib.size() / 2)), false},
      {"zlib claims more", true, join(elf_header(false, false, zlib, n + 1, 1), good_zlib), false},
      {"zlib claims less", false, join(zdebug_header(n - 1), good_zlib), false},
      {"zlib header only", false, zdebug_header(n), false},
      {"garbage after tag", false, join(zdebug_header(n), noise(200)), false},
      {"zlib huge claim", true, join(elf_header(false, false, zlib, 0xfffff000, 1), good_zlib), true},
      {".zdebug huge claim", false, join(zdebug_header(0xfffff000), good_zlib), true},
      {"zstd cut short", true, cut(join(elf_header(false, false, zstd, n, 1), good_zstd), 24 + good_zstd.size() / 2), false},
      {"zstd flipped", true, join(elf_header(false, false, zstd, n, 1), flipped(good_zstd, good_zstd.size() / 2)), false},
      {"zstd claims more", true, join(elf_header(false, false, zstd, n + 1, 1), good_zstd), false},
      {"zstd claims less", true, join(elf_header(false, false, zstd, n - 1, 1), good_zstd), false},
      {"zstd huge claim", true, join(elf_header(false, false, zstd, 0xfffff000, 1), good_zstd), true},
      {"size beyond 32 bits", true, join(elf_header(false, false, zlib, uint64_t{1} << 40, 1), good_zlib), true},
      {"header cut short", true, cut(elf_header(false, false, zlib, n, 1), 20), true},
      // A section of no bytes is never read: a claim of 0 is checked at set-up.
      {"zlib claims 0", true, join(elf_header(false, false, zlib, 0, 1), good_zlib), true},
      {".zdebug claims 0", false, join(zdebug_header(0), good_zlib), true},
      {"zstd claims 0", true, join(elf_header(false, false, zstd, 0, 1), good_zstd), true},
  };
  for (const row &r : rows) {
   // Running each row with the file size known and then unknown shows that refusal does not depend
   // on comparing the claim with the file.
   for (bool size_known : {true, false}) {
    SCOPED_TRACE(std::string(r.what) + (size_known ? "" : ", file size unknown"));
    fake_object obj;
    asection *s = obj.add_stored(r.elf_form ? ".debug_info" : ".zdebug_info", r.stored);
    if (size_known)
      obj.pad_image(n);
    else
      obj.forget_file_size();
    if (r.elf_form) *flags_of(s) = VEXA_SHF_COMPRESSED;
    // The last iteration left its error behind, and the checks below ask just for some error, so
    // an old one would satisfy them.
    vexa_clear_error();
    if (r.prepare_fails) {
      const vexa_size_type size = s->size;
      EXPECT_FALSE(vexa_prepare_section_decompression(&obj.abfd, s));
      EXPECT_NE(vexa_current_error(), vexa_err_none);
      // Refused before the claim became the size a link would lay out.
      EXPECT_EQ(s->size, size);
      EXPECT_EQ(s->compress_status, VEXA_COMPRESS_NONE);
      continue;
    }
    ASSERT_TRUE(vexa_prepare_section_decompression(&obj.abfd, s));
    vexa_byte *whole = nullptr;
    EXPECT_FALSE(vexa_read_whole_section(&obj.abfd, s, &whole));
    // A failed read leaves no buffer behind, so the caller has nothing to free.
    EXPECT_EQ(whole, nullptr);
    EXPECT_NE(vexa_current_error(), vexa_err_none);
    // Into a caller's buffer of the claimed size as well.
    if (s->size <= 2 * n) {
      bytes caller(s->size);
      vexa_byte *given = caller.data();
      EXPECT_FALSE(vexa_read_whole_section(&obj.abfd, s, &given));
    }
   }
  }
}

// A claim is refused when no stream of the section's size can inflate to
// it, with the report of a section too large to read; the densest streams
// zlib and zstd make (zeros) still pass.
TEST_F(Compress, ClaimsBeyondAnyStreamAreRefusedAtSetUp) {
  const bytes zeros(size_t{4} << 20);
  for (bool zstd : {false, true}) {
    SCOPED_TRACE(zstd ? "zstd" : "zlib");
    const bytes stream = zstd ? zstd_stream(zeros) : zlib_stream(zeros);
    const uint32_t type = zstd ? 2 : 1;
    {
      fake_object obj;
      asection *s = obj.add_stored(".debug_info", join(elf_header(false, false, type, zeros.size(), 1), stream));
      obj.pad_image(zeros.size());
      *flags_of(s) = VEXA_SHF_COMPRESSED;
      ASSERT_TRUE(vexa_prepare_section_decompression(&obj.abfd, s));
      // Filled with ones, because a buffer that was zero beforehand would match the expected
      // output even if nothing had been written.
      bytes caller(zeros.size(), 1);
      vexa_byte *given = caller.data();
      ASSERT_TRUE(vexa_read_whole_section(&obj.abfd, s, &given));
      EXPECT_EQ(caller, zeros);
    }
    // The fixture empties the list once per test, and this loop runs twice.
    messages.clear();
    fake_object obj;
    // The same stream now claims 4026531840 bytes where it holds 4194304, 960 times as much.
    asection *s = obj.add_stored(".debug_info", join(elf_header(false, false, type, 0xf0000000, 1), stream));
    *flags_of(s) = VEXA_SHF_COMPRESSED;
    EXPECT_FALSE(vexa_prepare_section_decompression(&obj.abfd, s));
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    EXPECT_EQ(messages, std::vector<std::string>{"error: %pB(%pA) is too large (%#lx bytes)"});
  }
}

TEST_F(Compress, DecompressBufferChecksExactSizes) {
  const bytes data = sample_text(1000);
  const bytes z = zlib_stream(data), zs = zstd_stream(data);
  // One spare byte gives the claims of size + 1 room to be written, so they have to fail on the
  // stream's length and not for lack of space.
  bytes out(data.size() + 1);
  EXPECT_TRUE(_vexa_decompress_buffer(false, z.data(), z.size(), out.data(), data.size()));
  EXPECT_EQ(bytes(out.begin(), out.begin() + (long)data.size()), data);
  EXPECT_TRUE(_vexa_decompress_buffer(true, zs.data(), zs.size(), out.data(), data.size()));
  EXPECT_FALSE(_vexa_decompress_buffer(false, z.data(), z.size(), out.data(), data.size() + 1));
  EXPECT_FALSE(_vexa_decompress_buffer(true, zs.data(), zs.size(), out.data(), data.size() + 1));
  EXPECT_FALSE(_vexa_decompress_buffer(false, z.data(), 0, out.data(), data.size()));
  // Three bytes do not even cover the four-byte magic number that opens a zstd frame.
  EXPECT_FALSE(_vexa_decompress_buffer(true, zs.data(), 3, out.data(), data.size()));
  // The length does not fit in 32 bits and is far more than z holds, so the call has to refuse it
  // before reading that far.
  EXPECT_FALSE(_vexa_decompress_buffer(false, z.data(), uint64_t{1} << 33, out.data(), data.size()));
  // A claim of 0 bytes holds only streams of nothing.
  EXPECT_FALSE(_vexa_decompress_buffer(false, z.data(), z.size(), out.data(), 0));
  EXPECT_FALSE(_vexa_decompress_buffer(true, zs.data(), zs.size(), out.data(), 0));
  // A stream of nothing still has framing bytes, so its input length is not 0 although its output
  // is.
  const bytes empty_z = zlib_stream({}), empty_zs = zstd_stream({});
  EXPECT_TRUE(_vexa_decompress_buffer(false, empty_z.data(), empty_z.size(), out.data(), 0));
  EXPECT_TRUE(_vexa_decompress_buffer(true, empty_zs.data(), empty_zs.size(), out.data(), 0));
}

// An empty section written compressed is a header and a stream of nothing:
// it is set up as a section of no bytes.
TEST_F(Compress, EmptyCompressedSectionsAreEmpty) {
  // The claim of 0 is true here. The "claims 0" rows of DamagedInputsFail have the same header
  // over a stream that holds data, and are refused.
  for (bool elf_form : {true, false}) {
    SCOPED_TRACE(elf_form ? "ELF header" : ".zdebug");
    const bytes stream = zlib_stream({});
    fake_object obj;
    asection *s = obj.add_stored(elf_form ? ".debug_info" : ".zdebug_info",
                                 join(elf_form ? elf_header(false, false, 1, 0, 1) : zdebug_header(0), stream));
    if (elf_form) *flags_of(s) = VEXA_SHF_COMPRESSED;
    ASSERT_TRUE(vexa_prepare_section_decompression(&obj.abfd, s));
    EXPECT_EQ(s->size, 0u);
    // The status still records a zlib section, though there is nothing left to inflate.
    EXPECT_EQ(s->compress_status, VEXA_COMPRESS_ZLIB_IN_FILE);
  }
}

// Both zlib forms hold the same kind of stream, so changing between them needs just a new header
// over the old bytes. A change of algorithm means inflating and compressing again.
TEST_F(Compress, RecompressingMovesZlibStreams) {
  const bytes data = sample_text(6000);
  const bytes stream = zlib_stream(data);
  struct row {
    const char *what;
    bytes input;
    bool input_elf;
    flagword output_flags;
    unsigned new_header;
    bool moved;
  };
  const flagword want = VEXA_WANT_COMPRESSED;
  const row rows[] = {
      {"zdebug to elf", join(zdebug_header(data.size()), stream), false,
       want | VEXA_WANT_ELF_COMPRESSION_HEADER, 24, true},
      {"elf to zdebug", join(elf_header(false, false, 1, data.size(), 1), stream), true, want, 12, true},
      {"zstd to elf zlib", join(elf_header(false, false, 2, data.size(), 1), zstd_stream(data)), true,
       want | VEXA_WANT_ELF_COMPRESSION_HEADER, 24, false},
      {"zlib to zstd", join(zdebug_header(data.size()), stream), false,
       want | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD, 24, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    fake_object out(&reloc_test::elf_little, false, vexa_direction_write);
    out.abfd.flags = r.output_flags;
    asection *s = out.add_stored(".debug_info", {});
    // The section enters with compressed contents, so size counts the old header and stream. The
    // call returns the uncompressed size, 6000, and leaves the new stored size in the section.
    s->size = r.input.size();
    s->contents = heap_copy(r.input);
    if (r.input_elf) *flags_of(s) = VEXA_SHF_COMPRESSED;
    ASSERT_EQ(vexa_compress_section_contents(&out.abfd, s), data.size());
    EXPECT_EQ(s->compress_status, VEXA_COMPRESS_ON_WRITE);
    bytes result = contents_of(s);
    ASSERT_GT(result.size(), r.new_header);
    bytes body(result.begin() + r.new_header, result.end());
    if (r.moved) {
      EXPECT_EQ(body, stream);
    }
    // The flag has to follow the new header: set when ".zdebug" becomes ELF, cleared the other way
    // round.
    EXPECT_EQ((*flags_of(s) & VEXA_SHF_COMPRESSED) != 0, r.new_header == 24);
    bool zstd = (r.output_flags & VEXA_WANT_ZSTD) != 0;
    bytes back(data.size());
    // Inflating the body without its header proves the stream itself, also in the rows where its
    // exact bytes are not compared.
    EXPECT_TRUE(_vexa_decompress_buffer(zstd, body.data(), body.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
  }
}

// A claim no stream of the section's size can reach fails the conversion
// before the contents are replaced, whether the stream would be moved or
// inflated; a claim of all ones is the failure value itself.
TEST_F(Compress, RecompressingRefusesImpossibleClaims) {
  const bytes data = sample_text(600);
  const bytes stream = zlib_stream(data);
  const flagword want = VEXA_WANT_COMPRESSED;
  for (uint64_t claim : {~uint64_t{0}, uint64_t{0xf0000000}}) {
    // The first setting writes the ".zdebug" form, for which the zlib stream would be moved; the
    // second asks for zstd, for which it would have to be inflated first.
    for (flagword output_flags : {want, want | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD}) {
      SCOPED_TRACE(std::to_string(claim) + ((output_flags & VEXA_WANT_ZSTD) != 0 ? " to zstd" : " moved"));
      messages.clear();
      fake_object out(&reloc_test::elf_little, false, vexa_direction_write);
      out.abfd.flags = output_flags;
      const bytes input = join(elf_header(false, false, 1, claim, 1), stream);
      asection *s = out.add_stored(".debug_info", {});
      s->size = input.size();
      s->contents = heap_copy(input);
      *flags_of(s) = VEXA_SHF_COMPRESSED;
      vexa_byte *before = s->contents;
      EXPECT_EQ(vexa_compress_section_contents(&out.abfd, s), ~vexa_size_type{0});
      EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
      EXPECT_EQ(messages, std::vector<std::string>{"error: %pB(%pA) is too large (%#lx bytes)"});
      // Still the caller's heap block, whole, for it to free.
      ASSERT_EQ(s->contents, before);
      EXPECT_EQ(contents_of(s), input);
      EXPECT_EQ(s->compress_status, VEXA_COMPRESS_NONE);
      free(s->contents);
      // The object lives until the end of the iteration, so the section must not keep a pointer to
      // the freed block.
      s->contents = nullptr;
    }
  }
}

// Here the section supplies its own bytes from the input object, with no buffer passed in. Without
// the ELF header flag the result is the 12-byte ".zdebug" form, though the section keeps its
// .debug_info name.
TEST_F(Compress, PrepareSectionCompressionOfAnInput) {
  const bytes data = sample_text(3000);
  fake_object in;
  in.abfd.flags = VEXA_WANT_COMPRESSED;
  asection *s = in.add_stored(".debug_info", data);
  ASSERT_TRUE(vexa_prepare_section_compression(&in.abfd, s));
  EXPECT_EQ(s->compress_status, VEXA_COMPRESS_ON_WRITE);
  bytes result = contents_of(s);
  EXPECT_EQ(bytes(result.begin(), result.begin() + 12), zdebug_header(data.size()));
  bytes back(data.size());
  EXPECT_TRUE(_vexa_decompress_buffer(false, result.data() + 12, result.size() - 12, back.data(), back.size()));
  EXPECT_EQ(back, data);

  // Sections with contents, state or no bytes are refused.
  EXPECT_FALSE(vexa_prepare_section_compression(&in.abfd, s));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  asection *empty = in.add_stored(".debug_abbrev", {});
  EXPECT_FALSE(vexa_prepare_section_compression(&in.abfd, empty));
  // The section now has bytes, but its object is open for writing, and this call is for inputs.
  fake_object out(&reloc_test::elf_little, false, vexa_direction_write);
  asection *o = out.add_stored(".debug_info", data);
  EXPECT_FALSE(vexa_prepare_section_compression(&out.abfd, o));
  // Vector storage cannot be handed over like a heap block, so the call has to refuse before it
  // takes the buffer. The line after tries the matching descriptor with no contents.
  bytes buffer = data;
  EXPECT_FALSE(vexa_compress_output_section(&in.abfd, o, buffer.data()));
  EXPECT_FALSE(vexa_compress_output_section(&out.abfd, o, nullptr));
}

// A ".zdebug" name loses its z when the output will be decompressed or carry the ELF header. A
// ".debug" name gains one when the section was compressed for writing and the ELF form is not
// asked for. Sections without the debugging flag, or with other names, keep theirs.
TEST_F(Compress, CopierRenames) {
  struct row {
    const char *name;
    flagword section_flags;
    unsigned status;
    flagword output_flags;
    const char *expected;
  };
  const flagword debug = VEXA_SEC_DEBUGGING | VEXA_SEC_HAS_CONTENTS;
  const row rows[] = {
      {".zdebug_info", debug, 0, VEXA_WANT_ELF_COMPRESSION_HEADER, ".debug_info"},
      {".zdebug_abbrev", debug, 0, VEXA_WANT_DECOMPRESSED, ".debug_abbrev"},
      {".debug_line", debug, VEXA_COMPRESS_ON_WRITE, 0, ".zdebug_line"},
      {".debug_line", debug, VEXA_COMPRESS_NONE, 0, ".debug_line"},
      {".zdebug_info", VEXA_SEC_HAS_CONTENTS, 0, VEXA_WANT_DECOMPRESSED, ".zdebug_info"},
      {".text", debug, VEXA_COMPRESS_ON_WRITE, 0, ".text"},
  };
  for (const row &r : rows) {
    fake_object in, out(&reloc_test::elf_little, false, vexa_direction_write);
    out.abfd.flags = r.output_flags;
    asection *s = in.add_stored(r.name, bytes(40), r.section_flags);
    s->compress_status = r.status;
    // The name goes in as the input's and is replaced if the copy needs another; the size comes
    // out alongside and stays 40, since nothing is converted.
    const char *name = r.name;
    vexa_size_type size = 0;
    ASSERT_TRUE(vexa_convert_section_compression_setup(&in.abfd, s, &out.abfd, &name, &size));
    EXPECT_STREQ(name, r.expected) << r.name;
    EXPECT_EQ(size, 40u);
  }
}

// Copying between classes rewrites the header and leaves the stream alone. The set-up call
// foretells the new size and the contents call does the work, so the two must agree for the output
// layout to hold.
TEST_F(Compress, CopyingBetweenElfClasses) {
  const bytes data = sample_text(2000);
  const bytes stream = zlib_stream(data);
  for (bool big : {false, true}) {
    for (bool from32 : {true, false}) {
      SCOPED_TRACE(std::string(from32 ? "32 to 64" : "64 to 32") + (big ? " big" : " little"));
      const vexa_target_vector *target = big ? &reloc_test::elf_big : &reloc_test::elf_little;
      fake_object in(target, from32), out(target, !from32, vexa_direction_write);
      const bytes stored = join(elf_header(from32, big, 1, data.size(), 16), stream);
      asection *s = in.add_stored(".debug_info", stored);
      *flags_of(s) = VEXA_SHF_COMPRESSED;
      const char *name = s->name;
      vexa_size_type size = 0;
      ASSERT_TRUE(vexa_convert_section_compression_setup(&in.abfd, s, &out.abfd, &name, &size));
      // The headers are 12 and 24 bytes long, so the section grows or shrinks by exactly 12.
      EXPECT_EQ(size, from32 ? stored.size() + 12 : stored.size() - 12);

      vexa_byte *contents = heap_copy(stored);
      vexa_size_type new_size = 0;
      // The pointer is passed by address because a longer header may need a new block; the caller
      // frees whatever it points to afterwards.
      ASSERT_TRUE(vexa_convert_section_compression_contents(&in.abfd, s, &out.abfd, &contents, &new_size));
      EXPECT_EQ(new_size, size);
      bytes converted(contents, contents + new_size);
      free(contents);
      // Size and alignment of 16 are carried over into the other layout, in the same byte order.
      EXPECT_EQ(converted, join(elf_header(!from32, big, 1, data.size(), 16), stream));

      // When the input is read decompressed, or without SHF_COMPRESSED, nothing changes.
      in.abfd.flags |= VEXA_WANT_DECOMPRESSED;
      ASSERT_TRUE(vexa_convert_section_compression_setup(&in.abfd, s, &out.abfd, &name, &size));
      EXPECT_EQ(size, stored.size());
      contents = heap_copy(stored);
      ASSERT_TRUE(vexa_convert_section_compression_contents(&in.abfd, s, &out.abfd, &contents, &new_size));
      EXPECT_EQ(bytes(contents, contents + stored.size()), stored);
      free(contents);
      // Cleared so that the next result comes from the missing SHF_COMPRESSED alone.
      in.abfd.flags &= ~VEXA_WANT_DECOMPRESSED;
      *flags_of(s) = 0;
      ASSERT_TRUE(vexa_convert_section_compression_setup(&in.abfd, s, &out.abfd, &name, &size));
      EXPECT_EQ(size, stored.size());
    }
  }
  // A section too short for its header.
  fake_object in, out(&reloc_test::elf_little, true, vexa_direction_write);
  // Ten bytes are fewer than the 24 of the 64-bit input header, so there is nothing valid to
  // convert. The block remains the caller's after the failure.
  asection *s = in.add_stored(".debug_info", bytes(10));
  *flags_of(s) = VEXA_SHF_COMPRESSED;
  vexa_byte *contents = heap_copy(bytes(10));
  vexa_size_type size = 0;
  EXPECT_FALSE(vexa_convert_section_compression_contents(&in.abfd, s, &out.abfd, &contents, &size));
  free(contents);
}

TEST_F(Compress, ReadWholeSectionOfPlainSections) {
  fake_object obj;
  const bytes data = sample_text(100);
  asection *s = obj.add_stored(".data", data, VEXA_SEC_HAS_CONTENTS);
  vexa_byte *whole = nullptr;
  ASSERT_TRUE(vexa_read_whole_section(&obj.abfd, s, &whole));
  EXPECT_EQ(bytes(whole, whole + data.size()), data);
  free(whole);
  asection *empty = obj.add_stored(".bss", {}, 0);
  vexa_byte marker = 0;
  // A pointer that is not null would otherwise name a caller's buffer. For an empty section it is
  // replaced by null, and the marker proves that the call did so.
  whole = &marker;
  EXPECT_TRUE(vexa_read_whole_section(&obj.abfd, empty, &whole));
  EXPECT_EQ(whole, nullptr);

  // Stored bytes that would run past the end of the file.
  asection *beyond = obj.add_stored(".data", bytes(4), VEXA_SEC_HAS_CONTENTS);
  // Four bytes are stored, but the section now claims 4096, more than the image has left.
  beyond->size = 4096;
  whole = nullptr;
  EXPECT_FALSE(vexa_read_whole_section(&obj.abfd, beyond, &whole));
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  // The list has not been emptied since the test began, so this also shows that the earlier reads
  // reported nothing.
  EXPECT_EQ(messages, std::vector<std::string>{"error: %pB(%pA) is too large (%#lx bytes)"});
  EXPECT_EQ(vexa_section_readable_size(&obj.abfd, s), data.size());
}

}  // namespace
