// Reading common and thin archives: members, names, symbol maps, the
// member cache, nested archives and damaged input.
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/sizeless_stream.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/archive.h"

namespace {

// ---- test-only vectors: archives as the library reads them, members
// are tiny blobs that start with a four-byte tag ----

template <char A, char B, char C, char D>
vexa_cleanup blob_check(vexa *abfd) {
  // A short read counts as a mismatch, so an empty or three-byte member is refused in the same way
  // as one with the wrong tag. The tag has no terminating NUL, hence memcmp. Success is a non-null
  // cleanup, and failure is null with the error set.
  char tag[4];
  const char want[4] = {A, B, C, D};
  if (vexa_file_read(tag, 4, abfd) == 4 && memcmp(tag, want, 4) == 0) return _vexa_no_cleanup;
  vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}

// Copies a real vector and replaces its archive hooks, so that byte order and the remaining hooks
// still come from `base`. The result differs from its siblings in name, byte order and the tag its
// object check accepts.
vexa_target_vector archive_vector(const vexa_target_vector &base, const char *name,
                                  vexa_cleanup (*object_check)(vexa *)) {
  vexa_target_vector v = base;
  v.name = name;
  v.match_priority = 1;
  // The loop refuses every format first and the next two lines then open up objects and archives.
  // Run after them, it would wipe out both hooks.
  for (unsigned k = 0; k < vexa_format_kind_count; ++k) v.check_format[k] = _vexa_stub_wrong_format;
  v.check_format[vexa_format_object] = object_check;
  v.check_format[vexa_format_archive] = _vexa_generic_archive_check_format;
  v.set_format[vexa_format_archive] = vexa_archive_new_data;
  v.read_symbol_map = vexa_read_archive_symtab;
  v.read_long_name_table = _vexa_generic_read_long_name_table;
  v.read_member_header = _vexa_generic_read_member_header;
  v.open_next_member = _vexa_generic_open_next_member;
  v.member_at_index = _vexa_generic_member_at_index;
  v.stat_member = _vexa_generic_stat_member;
  v.close_and_cleanup = _vexa_archive_release_members;
  return v;
}

const vexa_target_vector little_vec =
    archive_vector(riscv_elf64_little_vec, "test-archive-little", blob_check<'T', 'O', 'B', 'J'>);
// Needed for BSD symbol maps, whose numbers follow the byte order of the target; the System V
// forms are big-endian whatever the vector.
const vexa_target_vector big_vec =
    archive_vector(riscv_elf64_big_vec, "test-archive-big", blob_check<'T', 'O', 'B', 'J'>);
// Has the same byte order as little_vec and accepts another tag, so the first member's contents
// alone tell the two apart.
const vexa_target_vector other_vec =
    archive_vector(riscv_elf64_little_vec, "test-archive-other", blob_check<'O', 'T', 'H', 'R'>);

// ---- archive byte builder ----

std::string pad_field(const std::string &text, size_t width) {
  // Cuts text that is too long instead of letting it push the later fields along: a 26-letter name
  // in a 16-byte field keeps its first 16 letters.
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// The fields are in the order that suits brace initialisation, not the order in the file: {"/",
// "8"} sets name and size and leaves the defaults for the rest. Moving a field would silently
// change the meaning of the braced headers in the tests below. The values are text, so a test can
// store a size that is not a number.
struct Header {
  std::string name;
  std::string size;
  std::string date = "1700000000";
  std::string uid = "1000";
  std::string gid = "100";
  std::string mode = "100644";
  std::string magic = "`\n";
};

// Writes the fields in file order, with the size after the mode. The widths add up to 16 + 12 + 6
// + 6 + 8 + 10 + 2 = 60 bytes, the header length that the position sums in this file rely on.
std::string header_bytes(const Header &h) {
  return pad_field(h.name, 16) + pad_field(h.date, 12) + pad_field(h.uid, 6) + pad_field(h.gid, 6) +
         pad_field(h.mode, 8) + pad_field(h.size, 10) + h.magic.substr(0, 2);
}

// Keeps the low 32 bits of the value, most significant byte first, so 8 becomes 00 00 00 08.
std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}
// The same 32 bits with the least significant byte first, so 8 becomes 08 00 00 00.
std::string le32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (8 * i));
  return s;
}
std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xffffffff); }

// Builds an archive front to back. The 8-byte magic is there from the start, so the first header
// lands at offset 8, and the positions returned by the add methods stay right because bytes are
// only appended. Names are written as given: the caller supplies the closing slash or the /offset
// form.
class ArchiveBytes {
 public:
  explicit ArchiveBytes(bool thin = false) : bytes_(thin ? "!<thin>\n" : "!<arch>\n") {}
  // A header with `name` as its name field, then the data and any pad byte;
  // the header's position.
  size_t add(const std::string &name, const std::string &data) {
    Header h;
    h.name = name;
    h.size = std::to_string(data.size());
    return add(h, data);
  }
  // The size field comes from the header and the padding from the real data length, so a header
  // may state a size that its data does not have.
  size_t add(const Header &h, const std::string &data) {
    size_t at = bytes_.size();
    bytes_ += header_bytes(h) + data;
    // Headers start at even offsets. The pad byte is not counted in the size field, so a reader
    // has to step over it by itself.
    if (data.size() % 2) bytes_ += "\n";
    return at;
  }
  // A thin member: a header whose size is that of a file elsewhere.
  size_t add_reference(const std::string &name, size_t size) {
    // Nothing follows the header, not even a pad byte, so the next header starts exactly 60 bytes
    // later whatever the size says.
    Header h;
    h.name = name;
    h.size = std::to_string(size);
    size_t at = bytes_.size();
    bytes_ += header_bytes(h);
    return at;
  }
  // Adds no padding; a member passed in here must already have an even length, as the output of
  // member() has.
  void raw(const std::string &bytes) { bytes_ += bytes; }
  size_t size() const { return bytes_.size(); }
  const std::string &str() const { return bytes_; }

 private:
  std::string bytes_;
};

// The forms differ in member name, number width and byte order: sysv and sym64 hold big-endian
// numbers of 4 and 8 bytes, while the bsd forms hold 4-byte numbers in the target's order. bsd44
// is little-endian like bsd_little and keeps its member name in front of the data.
enum class MapForm { none, sysv, sym64, bsd_little, bsd_big, bsd44 };

// The symbols are merely listed in the map; the data is not required to define them, and the blob
// members do not.
struct ObjectSpec {
  std::string name;
  std::string data;
  std::vector<std::string> symbols;
};

struct Built {
  std::string bytes;
  std::vector<size_t> positions;  // header position of each object
};

// Returns the whole map member, header and padding included. Its length depends on the number of
// symbols and their names but not on the positions, and build_archive relies on that to lay out
// the file before it knows them.
std::string map_member(MapForm form, const std::vector<std::pair<std::string, uint64_t>> &symbols) {
  std::string names;
  for (auto &s : symbols) names += s.first + std::string(1, '\0');
  uint64_t n = symbols.size();
  std::string data;
  switch (form) {
    case MapForm::sysv:
      // Count, positions, then names. For alpha and beta that is 4 + 2 * 4 + 11 = 23 bytes, an odd
      // length, so a pad byte follows.
      data = be32(n);
      for (auto &s : symbols) data += be32(s.second);
      data += names;
      return header_bytes({"/", std::to_string(data.size())}) + data + (data.size() % 2 ? "\n" : "");
    case MapForm::sym64:
      data = be64(n);
      for (auto &s : symbols) data += be64(s.second);
      data += names;
      return header_bytes({"/SYM64/", std::to_string(data.size())}) + data + (data.size() % 2 ? "\n" : "");
    case MapForm::bsd_little:
    case MapForm::bsd_big:
    case MapForm::bsd44: {
      auto put = form == MapForm::bsd_big ? be32 : le32;
      // The BSD forms begin with the size of the entry table in bytes, not with the number of
      // entries: three symbols give 24.
      data = put(8 * n);
      uint64_t offset = 0;
      for (auto &s : symbols) {
        // An entry is a name offset followed by a member position. Offsets count the NUL after
        // each name, so alpha is at 0, beta at 6 and gamma at 11.
        data += put(offset) + put(s.second);
        offset += s.first.size() + 1;
      }
      data += put(names.size()) + names;
      if (form != MapForm::bsd44)
        return header_bytes({"__.SYMDEF", std::to_string(data.size())}) + data + (data.size() % 2 ? "\n" : "");
      // The name has 16 characters and is widened to 20 bytes. pad_field fills with spaces, which
      // would become part of the name, so the last four bytes are turned into NULs.
      std::string long_name = pad_field("__.SYMDEF SORTED", 20);
      long_name[16] = long_name[17] = long_name[18] = long_name[19] = '\0';
      // The size field covers the 20 name bytes as well as the data. As 20 is even, the parity of
      // the data alone still decides the padding.
      return header_bytes({"#1/20", std::to_string(data.size() + 20)}) + long_name + data +
             (data.size() % 2 ? "\n" : "");
    }
    case MapForm::none:
      break;
  }
  return std::string();
}

// An ordinary archive of `objects` with a map of their symbols and a "//"
// table for names of more than 15 characters.
Built build_archive(const std::vector<ObjectSpec> &objects, MapForm form) {
  std::string table;
  std::vector<std::string> fields;
  for (auto &o : objects) {
    // The name field has 16 bytes and one of them goes to the closing slash, which leaves 15 for
    // the name.
    if (o.name.size() > 15) {
      // The offset must be taken before the name is appended, since it says where this name starts
      // in the table.
      fields.push_back("/" + std::to_string(table.size()));
      table += o.name + "/\n";
    } else {
      fields.push_back(o.name + "/");
    }
  }
  std::string table_member;
  if (!table.empty()) table_member = header_bytes({"//", std::to_string(table.size())}) + table + (table.size() % 2 ? "\n" : "");

  std::vector<std::pair<std::string, uint64_t>> symbols;
  for (auto &o : objects)
    for (auto &s : o.symbols) symbols.push_back({s, 0});
  // First pass: the positions are still 0 and the map is built for its length alone, because the
  // objects' positions depend on how long the map is.
  std::string map = form == MapForm::none ? "" : map_member(form, symbols);

  Built built;
  // The first object comes after the 8-byte magic, the map and the name table. An object with 5
  // bytes of data then moves the next one on by 60 + 5 + 1 = 66.
  size_t position = 8 + map.size() + table_member.size();
  for (size_t i = 0; i < objects.size(); ++i) {
    built.positions.push_back(position);
    position += 60 + objects[i].data.size() + objects[i].data.size() % 2;
  }
  // Walks objects and symbols in the same nested order that filled the list, so k always meets the
  // entry belonging to symbol j of object i.
  size_t k = 0;
  for (size_t i = 0; i < objects.size(); ++i)
    for (size_t j = 0; j < objects[i].symbols.size(); ++j) symbols[k++].second = built.positions[i];
  // Second pass with the real positions; the length is the same as before, so the positions
  // computed from it still hold.
  if (form != MapForm::none) map = map_member(form, symbols);

  built.bytes = "!<arch>\n" + map + table_member;
  for (size_t i = 0; i < objects.size(); ++i) {
    Header h;
    h.name = fields[i];
    h.size = std::to_string(objects[i].data.size());
    built.bytes += header_bytes(h) + objects[i].data + (objects[i].data.size() % 2 ? "\n" : "");
  }
  return built;
}

// ---- helpers over the library ----

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { vexa_initialise_library(); }

  // Opened with `vector` named, so that recognition asks it first.
  vexa *open(const std::string &path, const vexa_target_vector *vector = &little_vec) {
    vexa *abfd = vexa_open_for_read(path.c_str(), "default");
    if (abfd != nullptr) {
      // Must happen before the format is confirmed, as recognition starts from this target.
      // Clearing target_defaulted marks it as a choice and not as a fallback.
      abfd->target = vector;
      abfd->target_defaulted = 0;
    }
    return abfd;
  }
  // From a file, or with `sizeless` set through callbacks that cannot tell
  // the size.
  vexa *open_bytes(const std::string &bytes, const vexa_target_vector *vector = &little_vec) {
    // A new file name per call keeps an archive that is still open from having its file
    // overwritten by the next one.
    if (!sizeless) return open(dir.write("lib" + std::to_string(++count) + ".a", bytes), vector);
    // The deque keeps existing elements in place when it grows. A vector would move the streams
    // while descriptors opened over them are still in use.
    streams.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end())});
    vexa *abfd = streams.back().open_unrecognised(nullptr);
    if (abfd != nullptr) {
      abfd->target = vector;
      abfd->target_defaulted = 0;
    }
    return abfd;
  }
  vexa *open_archive(const std::string &bytes, const vexa_target_vector *vector = &little_vec) {
    vexa *abfd = open_bytes(bytes, vector);
    if (abfd != nullptr && !vexa_confirm_file_kind(abfd, vexa_format_archive)) {
      // On refusal the descriptor is closed here, so a caller that gets null has nothing to clean
      // up.
      vexa_close_without_writing(abfd);
      return nullptr;
    }
    return abfd;
  }
  // An archive made ready for calling one reader directly at offset 8.
  vexa *prepare_reader(const std::string &bytes) {
    vexa *abfd = open_bytes(bytes);
    // Does by hand what recognition would have done, so that a damaged map or table reaches its
    // reader directly and the reader's own error can be seen. Offset 8 is the first byte after the
    // magic.
    abfd->format = vexa_format_archive;
    EXPECT_TRUE(vexa_archive_new_data(abfd));
    vexa_archive_of(abfd)->first_member_position = 8;
    EXPECT_EQ(vexa_file_seek(abfd, 8, SEEK_SET), 0);
    return abfd;
  }

  ScratchDir dir;
  int count = 0;
  // Switches open_bytes, and with it open_archive and prepare_reader, from files to streams.
  // open() ignores it. A test that sets it can run the same cases both ways.
  bool sizeless = false;
  std::deque<sizeless_stream> streams;
  // No size from the file is trusted before its bytes are found: no read
  // asks for more than the whole stream holds, or one member header.
  void expect_no_read_past_the_bytes() {
    // Looks at every stream opened so far in the test, so one call after the loops covers all
    // their cases. A size field saying 999999 must not turn into a request for that many bytes.
    for (const sizeless_stream &s : streams)
      EXPECT_LE(s.largest_read, std::max(s.contents.size(), (size_t)VEXA_MEMBER_HEADER_SIZE));
  }
};

std::string contents_of(vexa *member) {
  std::string out;
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) return "<seek failed>";
  char buffer[256];
  // Asks for no more than the member's own size when it is known, and for at most 256 bytes in any
  // case; longer contents come back cut off.
  vexa_size_type size = member->member_data != nullptr ? member->member_data->data_size : sizeof buffer;
  file_ptr got = vexa_file_read(buffer, size < sizeof buffer ? size : sizeof buffer, member);
  // A failed or empty read gives an empty string, which then shows up as a difference in the
  // caller's comparison.
  if (got > 0) out.assign(buffer, (size_t)got);
  return out;
}

// The names of all members in order, and the error that ended the walk.
std::vector<std::string> member_names(vexa *archive, vexa_error_type *end_error = nullptr) {
  std::vector<std::string> names;
  vexa *member = nullptr;
  // The limit of 100 names turns a walk that would go round for ever into a wrong result instead
  // of a hanging test.
  while ((member = vexa_next_archive_member(archive, member)) != nullptr && names.size() < 100)
    names.push_back(member->filename);
  // Taken straight after the call that returned null, before another library call can replace it.
  if (end_error != nullptr) *end_error = vexa_current_error();
  return names;
}

// ---- ordinary archives ----

TEST_F(ArchiveTest, MembersInOrderWithAllNameForms) {
  ArchiveBytes ar;
  std::string table = "a_very_long_member_name.o/\nsecond_long_name_here.o/\n";
  ar.add("//", table);
  size_t p0 = ar.add("short.o/", "TOBJodd");              // odd size: one pad byte follows
  // The first table entry takes 25 characters plus a slash and a newline, so the second one starts
  // at offset 27.
  size_t p1 = ar.add("/27", "TOBJ-second-long");         // second table entry
  size_t p2 = ar.add("/0", "TOBJ");
  Header bsd;
  bsd.name = "#1/24";
  // With a #1/24 name the size field counts the name too: 24 bytes of name and 6 of data. The
  // member's data size must later come out as 6.
  bsd.size = std::to_string(24 + 6);
  size_t p3 = ar.add(bsd, std::string("bsd name with spaces.o\0\0", 24) + "TOBJ!!");
  // The explicit length keeps the two NULs that fill the 22-character name up to 24; built from
  // the bare literal, the string would end before them.
  size_t p4 = ar.add("abcdefghijklmnopqrstuvwxyz", "TOBJ15");  // 15 characters, no end mark
  // Without a closing slash the name ends at the first space, so this member is called "spaced".
  ar.add("spaced name", "TOBJ");

  vexa *archive = open_archive(ar.str());
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_armap);
  EXPECT_FALSE(archive->is_thin_archive);
  vexa_error_type end;
  EXPECT_EQ(member_names(archive, &end),
            (std::vector<std::string>{"short.o", "second_long_name_here.o", "a_very_long_member_name.o",
                                      "bsd name with spaces.o", "abcdefghijklmno", "spaced"}));
  EXPECT_EQ(end, vexa_err_members_exhausted);

  struct {
    size_t position;
    const char *data;
  } expected[] = {{p0, "TOBJodd"}, {p1, "TOBJ-second-long"}, {p2, "TOBJ"}, {p3, "TOBJ!!"}, {p4, "TOBJ15"}};
  for (auto &e : expected) {
    SCOPED_TRACE(e.data);
    // Opens the members by position rather than by walking, with the positions the builder
    // recorded. The third member's name sits before the second one's in the table, so a mix-up of
    // the two would show here.
    vexa *member = vexa_archive_member_at(archive, (file_ptr)e.position, nullptr);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->container, archive);
    EXPECT_EQ(contents_of(member), e.data);
    EXPECT_EQ(member->member_data->data_size, strlen(e.data));
    EXPECT_TRUE(vexa_confirm_file_kind(member, vexa_format_object));
    EXPECT_EQ(member->target, &little_vec);
  }
  // Reads stop at the member's end.
  vexa *first = vexa_archive_member_at(archive, (file_ptr)p0, nullptr);
  char buffer[32];
  ASSERT_EQ(vexa_file_seek(first, 0, SEEK_SET), 0);
  // Asks for 32 bytes and must get the 7 of "TOBJodd", not the pad byte or the header behind them.
  EXPECT_EQ(vexa_file_read(buffer, sizeof buffer, first), 7);
  EXPECT_EQ(vexa_readable_size(first), 7u);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, EmptyArchiveHasNoMembers) {
  vexa *archive = open_archive("!<arch>\n");
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_armap);
  EXPECT_EQ(vexa_next_archive_member(archive, nullptr), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_members_exhausted);
  vexa_symbol_map_entry *entry = nullptr;
  // Without a map the first call already returns the end value, but with an error of its own,
  // which tells "no map" from "map finished".
  EXPECT_EQ(vexa_archive_map_next(archive, VEXA_NO_MORE_SYMBOLS, &entry), VEXA_NO_MORE_SYMBOLS);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, OtherFilesAreNotArchives) {
  for (const char *bytes : {"", "!<arc", "!<ARCH>\nxxxxxxxxxx", "\177ELF\2\1\1\0"}) {
    SCOPED_TRACE(bytes);
    vexa *abfd = open(dir.write("not.a", bytes));
    vexa_clear_error();
    // Calls the check directly, so that its own error is seen and not the verdict of recognition
    // over several vectors. The inputs are an empty file, a magic cut short, one in the wrong case
    // and an ELF start.
    EXPECT_EQ(_vexa_generic_archive_check_format(abfd), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
    // A refusing check must leave no archive data on the descriptor.
    EXPECT_EQ(abfd->format_data, nullptr);
    EXPECT_TRUE(vexa_close_without_writing(abfd));
  }
}

TEST_F(ArchiveTest, MemberCacheKeepsOneDescriptorPerPosition) {
  Built built = build_archive({{"a.o", "TOBJa", {}}, {"b.o", "TOBJb", {}}}, MapForm::none);
  vexa *archive = open_archive(built.bytes);
  ASSERT_NE(archive, nullptr);
  vexa *a = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(a, nullptr);
  // Asking twice for the same position gives the same pointer, whether by walking, by position or
  // by a cache lookup.
  EXPECT_EQ(vexa_next_archive_member(archive, nullptr), a);
  EXPECT_EQ(vexa_archive_member_at(archive, (file_ptr)built.positions[0], nullptr), a);
  EXPECT_EQ(vexa_archive_cache_lookup(archive, (file_ptr)built.positions[0]), a);
  EXPECT_EQ(a->member_data->key, (file_ptr)built.positions[0]);
  // The bit is set after the member was opened, so the check below shows that a cache hit passes
  // the archive's current value on to the old descriptor.
  archive->no_export = 1;
  EXPECT_EQ(vexa_next_archive_member(archive, nullptr), a);
  EXPECT_TRUE(a->no_export);

  // A member closed by its user leaves the cache; the next open makes a new one.
  vexa *b = vexa_next_archive_member(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(vexa_close_without_writing(b));
  EXPECT_EQ(vexa_archive_cache_lookup(archive, (file_ptr)built.positions[1]), nullptr);
  vexa *b2 = vexa_next_archive_member(archive, a);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(contents_of(b2), "TOBJb");

  // Members already cached are found even while caching is off.
  archive->no_element_cache = 1;
  // no_element_cache governs the storing of new members; it does not hide the ones already stored.
  EXPECT_EQ(vexa_archive_member_at(archive, (file_ptr)built.positions[0], nullptr), a);
  archive->no_element_cache = 0;
  EXPECT_TRUE(vexa_close_file(archive));  // closes a and b2
}

TEST_F(ArchiveTest, UncachedMembersAreFresh) {
  Built built = build_archive({{"a.o", "TOBJa", {}}}, MapForm::none);
  vexa *archive = open_archive(built.bytes);
  ASSERT_NE(archive, nullptr);
  // With caching off, two requests for one position give two descriptors. They are linked to no
  // cache, so the test closes both itself before it closes the archive.
  archive->no_element_cache = 1;
  vexa *one = vexa_next_archive_member(archive, nullptr);
  vexa *two = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(one->member_data->cache, nullptr);
  EXPECT_TRUE(vexa_close_without_writing(one));
  EXPECT_TRUE(vexa_close_without_writing(two));
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, MembersInheritArchiveBits) {
  Built built = build_archive({{"a.o", "TOBJa", {}}}, MapForm::none);
  vexa *archive = open(dir.write("bits.a", built.bytes));
  // The bits are set on the archive before recognition, and the member must have them from the
  // moment it is opened.
  archive->flags |= VEXA_WANT_DECOMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER;
  archive->is_linker_input = 1;
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  vexa *member = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->flags & (VEXA_WANT_DECOMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER),
            VEXA_WANT_DECOMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER);
  EXPECT_TRUE(member->is_linker_input);
  // The data starts right after the header. The archive has no map and no name table, so the
  // header is at 8 and the data at 68.
  EXPECT_EQ(member->origin, built.positions[0] + 60);
  EXPECT_EQ(member->map_origin, built.positions[0] + 60);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, NextMemberNeedsAReadableArchive) {
  // The format of this file was never confirmed as an archive, and the walk must refuse it before
  // it looks for members.
  vexa *plain = open(dir.write("plain.bin", "TOBJ"));
  EXPECT_EQ(vexa_next_archive_member(plain, nullptr), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_TRUE(vexa_close_without_writing(plain));
}

TEST_F(ArchiveTest, StatMemberReadsTheHeader) {
  ArchiveBytes ar;
  Header h;
  h.name = "s.o/";
  h.size = "6";
  h.date = "1234567890";
  h.uid = "501";
  h.gid = "20";
  // The mode field is octal text: "100755" must come back as 0100755, while the other numbers are
  // decimal.
  h.mode = "100755";
  ar.add(h, "TOBJxx");
  Header bad = h;
  // A blank number makes stat_member fail although the member itself opens normally.
  bad.uid = "";
  ar.add(bad, "TOBJyy");
  vexa *archive = open_archive(ar.str());
  ASSERT_NE(archive, nullptr);
  vexa *member = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(member, nullptr);
  struct stat st;
  ASSERT_EQ(archive->target->stat_member(member, &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_uid, 501u);
  EXPECT_EQ(st.st_gid, 20u);
  EXPECT_EQ(st.st_mode, 0100755u);
  EXPECT_EQ(st.st_size, 6);

  vexa *second = vexa_next_archive_member(archive, member);
  ASSERT_NE(second, nullptr);
  // Cleared first, because the check below expects the failing call to set no error; a leftover
  // from before would spoil it.
  vexa_clear_error();
  EXPECT_EQ(archive->target->stat_member(second, &st), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_none);
  // The archive is not a member and has no header to read, which is reported as an unsupported
  // operation and not as damage.
  EXPECT_EQ(_vexa_generic_stat_member(archive, &st), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, NestedOrdinaryArchive) {
  // The inner positions count from the start of the inner archive. Read through the outer one,
  // they must be shifted by the place where the member's data begins.
  Built inner = build_archive({{"in1.o", "TOBJinner-one", {}}, {"in2.o", "TOBJ2", {}}}, MapForm::none);
  Built outer = build_archive({{"x.o", "TOBJx", {}}, {"inner.a", inner.bytes, {}}}, MapForm::none);
  vexa *archive = open_archive(outer.bytes);
  ASSERT_NE(archive, nullptr);
  vexa *x = vexa_next_archive_member(archive, nullptr);
  vexa *nested = vexa_next_archive_member(archive, x);
  ASSERT_NE(nested, nullptr);
  EXPECT_STREQ(nested->filename, "inner.a");
  // A member that is itself an archive has to be confirmed as one before it can be walked; opening
  // it does not do that.
  ASSERT_TRUE(vexa_confirm_file_kind(nested, vexa_format_archive));
  EXPECT_EQ(member_names(nested), (std::vector<std::string>{"in1.o", "in2.o"}));
  vexa *in1 = vexa_next_archive_member(nested, nullptr);
  ASSERT_NE(in1, nullptr);
  EXPECT_EQ(in1->container, nested);
  EXPECT_EQ(contents_of(in1), "TOBJinner-one");
  vexa *in2 = vexa_next_archive_member(nested, in1);
  ASSERT_NE(in2, nullptr);
  EXPECT_EQ(contents_of(in2), "TOBJ2");
  EXPECT_EQ(vexa_next_archive_member(nested, in2), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_members_exhausted);
  EXPECT_TRUE(vexa_close_file(archive));
}

// ---- symbol maps ----

struct MapCase {
  const char *label;
  MapForm form;
  const vexa_target_vector *vector;
};

class SymbolMapTest : public ArchiveTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(SymbolMapTest, MapEntriesNameTheirMembers) {
  const MapCase &c = GetParam();
  // The middle object has no symbols, so the map jumps from member 0 to member 2 and an index
  // mistaken for a member number would fail. Its long name adds a name table, which puts one more
  // member between the map and the first object.
  std::vector<ObjectSpec> objects = {{"one.o", "TOBJ1", {"alpha", "beta"}},
                                     {"a_rather_long_object_name.o", "TOBJ22", {}},
                                     {"three.o", "TOBJ333", {"gamma"}}};
  Built built = build_archive(objects, c.form);
  vexa *archive = open_archive(built.bytes, c.vector);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->has_armap);
  vexa_archive_data *ad = vexa_archive_of(archive);
  // The first member proper comes after the map and the name table, which the walk must not list
  // as members.
  EXPECT_EQ(ad->first_member_position, (file_ptr)built.positions[0]);

  struct {
    const char *name;
    size_t member;
  } expected[] = {{"alpha", 0}, {"beta", 0}, {"gamma", 2}};
  vexa_symindex index = VEXA_NO_MORE_SYMBOLS;
  vexa_symbol_map_entry *entry = nullptr;
  size_t seen = 0;
  // VEXA_NO_MORE_SYMBOLS is both the value that starts the walk and the one that ends it.
  while ((index = vexa_archive_map_next(archive, index, &entry)) != VEXA_NO_MORE_SYMBOLS) {
    // Protects the reads of expected[] and stops a map walk that yields more entries than the
    // archive has.
    ASSERT_LT(seen, 3u);
    EXPECT_STREQ(entry->name, expected[seen].name);
    EXPECT_EQ(entry->file_position, built.positions[expected[seen].member]);
    vexa *member = archive->target->member_at_index(archive, index);
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->filename, objects[expected[seen].member].name.c_str());
    // Going through the symbol index and through the file position must lead to one cached
    // descriptor, not to two for the same member.
    EXPECT_EQ(member, vexa_archive_member_at(archive, (file_ptr)entry->file_position, nullptr));
    ++seen;
  }
  EXPECT_EQ(seen, 3u);
  // The valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(archive->target->member_at_index(archive, 3), nullptr);
  EXPECT_EQ(member_names(archive),
            (std::vector<std::string>{"one.o", "a_rather_long_object_name.o", "three.o"}));
  EXPECT_TRUE(vexa_close_file(archive));
}

// The label becomes part of the test's name, for which GoogleTest allows letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SymbolMapTest,
                         ::testing::Values(MapCase{"sysv", MapForm::sysv, &little_vec},
                                           MapCase{"sym64", MapForm::sym64, &little_vec},
                                           MapCase{"bsd_little", MapForm::bsd_little, &little_vec},
                                           MapCase{"bsd_big", MapForm::bsd_big, &big_vec},
                                           MapCase{"bsd44", MapForm::bsd44, &little_vec}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ArchiveTest, SecondSysvMapIsSkipped) {
  // The data is 4 bytes of count, 4 of position and 4 of name, 12 in all. With its header a map
  // takes 72 bytes, so two of them put the first member at 8 + 144 = 152.
  std::string map_data = be32(1) + be32(0) + std::string("sym\0", 4);
  ArchiveBytes ar;
  ar.add("/", map_data);
  ar.add("/", map_data);
  ar.add("first.o/", "TOBJ");
  vexa *archive = open_archive(ar.str());
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->has_armap);
  EXPECT_EQ(vexa_archive_of(archive)->first_member_position, (file_ptr)(8 + 2 * (60 + 12)));
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"first.o"}));
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, SysvNamesRunningOutBecomeEmpty) {
  // Three entries but only one name, the last one without its NUL.
  std::string map_data = be32(3) + be32(8) + be32(8) + be32(8) + "only";
  ArchiveBytes ar;
  ar.add("/", map_data);
  vexa *archive = open_archive(ar.str());
  ASSERT_NE(archive, nullptr);
  vexa_archive_data *ad = vexa_archive_of(archive);
  // The stated count is kept although names are missing. The first name ends with the map data,
  // and the entries after it get empty strings, so a caller can read a name for all three.
  ASSERT_EQ(ad->symbol_count, 3u);
  EXPECT_STREQ(ad->symbol_map[0].name, "only");
  EXPECT_STREQ(ad->symbol_map[1].name, "");
  EXPECT_STREQ(ad->symbol_map[2].name, "");
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, BsdMapOfTheOtherByteOrderIsNotThisFormat) {
  Built built = build_archive({{"one.o", "TOBJ1", {"alpha"}}}, MapForm::bsd_big);
  // The table size 8 is stored as 00 00 00 08 and reads as 0x08000000 in little-endian order, far
  // more than the map holds. That is a format mismatch and not damage, since a vector of the other
  // byte order may still read the file.
  vexa *abfd = prepare_reader(built.bytes);
  EXPECT_FALSE(vexa_read_archive_symtab(abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  EXPECT_EQ(vexa_archive_of(abfd)->symbol_map, nullptr);
  EXPECT_EQ(vexa_archive_of(abfd)->symbol_count, 0u);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  // ... and the whole archive is not recognised by that vector.
  vexa *whole = open(dir.write("big.a", built.bytes));
  vexa_clear_error();
  EXPECT_EQ(_vexa_generic_archive_check_format(whole), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  EXPECT_EQ(whole->format_data, nullptr);
  EXPECT_TRUE(vexa_close_without_writing(whole));
}

// Damaged maps and name tables, read by the reader they go to.
struct DamageCase {
  const char *label;
  std::string bytes;  // everything after the magic
  vexa_error_type error;
  bool member_follows = true;
};

// An empty `size` means the true length of the data, so a blank size field has to be asked for
// with a single space. The padding follows the true length in either case.
std::string member(const std::string &name, const std::string &data, const std::string &size = "") {
  return header_bytes({name, size.empty() ? std::to_string(data.size()) : size}) + data +
         (data.size() % 2 ? "\n" : "");
}

std::vector<DamageCase> map_damage_cases() {
  std::string bsd_names = std::string("abc\0", 4);
  // The counts sit at the edges of the checks. 1 << 62 entries of 8 bytes make a product that
  // wraps to 0 in 64 bits, so a test on the plain product would accept them. In the offset case
  // there are 4 bytes of names and the offset is 4, the first one outside. A BSD size beyond the
  // file is reported as a file cut short, while the other forms report damage.
  return {
      {"sysv_count_beyond_size", member("/", be32(1000) + be32(8)), vexa_err_archive_damaged},
      {"sysv_size_below_count_field", member("/", "ab"), vexa_err_archive_damaged},
      {"sysv_size_beyond_file", member("/", be32(1) + be32(8) + "x", "999999"), vexa_err_archive_damaged},
      {"sym64_count_huge", member("/SYM64/", be64((uint64_t)1 << 62) + be64(8)), vexa_err_archive_damaged},
      {"sym64_count_beyond_size", member("/SYM64/", be64(5) + be64(8)), vexa_err_archive_damaged},
      {"sym64_size_beyond_file", member("/SYM64/", be64(0), "99999"), vexa_err_archive_damaged},
      {"bsd_too_small", member("__.SYMDEF", "1234"), vexa_err_archive_damaged},
      {"bsd_size_beyond_file", member("__.SYMDEF", le32(0) + le32(0), "4000"), vexa_err_file_cut_short},
      {"bsd_count_not_multiple_of_8", member("__.SYMDEF", le32(4) + le32(0) + le32(4) + bsd_names),
       vexa_err_format_mismatch},
      {"bsd_count_beyond_size", member("__.SYMDEF", le32(800) + le32(4) + bsd_names), vexa_err_format_mismatch},
      {"bsd_name_offset_out_of_range",
       member("__.SYMDEF", le32(8) + le32(4) + le32(8) + le32(4) + bsd_names), vexa_err_archive_damaged},
      {"map_header_magic", header_bytes({"/", "8", "0", "0", "0", "0", "XX"}) + be32(0) + "abcd",
       vexa_err_archive_damaged},
      {"map_size_not_a_number", member("/", be32(0), "-4"), vexa_err_archive_damaged},
      {"map_header_cut_short", header_bytes({"/", "8"}).substr(0, 30), vexa_err_members_exhausted, false},
  };
}

class MapDamageTest : public ArchiveTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MapDamageTest, ReaderFailsAndRecognitionRejects) {
  const DamageCase &c = GetParam();
  // The intact member behind the map shows that the reader judges the map by its own size field
  // and does not borrow bytes from what follows.
  std::string bytes = "!<arch>\n" + c.bytes + (c.member_follows ? member("ok.o/", "TOBJ") : "");
  for (bool unknown_size : {false, true}) {
    SCOPED_TRACE(unknown_size ? "size unknown" : "size known");
    // Runs the case over a file, whose size can be asked for, and over a stream, where a size is
    // found wrong only by reading. The error must be the same.
    sizeless = unknown_size;
    vexa *abfd = prepare_reader(bytes);
    vexa_clear_error();
    EXPECT_FALSE(vexa_read_archive_symtab(abfd));
    EXPECT_EQ(vexa_current_error(), c.error) << vexa_error_text(vexa_current_error());
    // A failed reader must not leave a half-filled map behind for a later call to use.
    EXPECT_EQ(vexa_archive_of(abfd)->symbol_map, nullptr);
    EXPECT_TRUE(vexa_close_without_writing(abfd));
  }
  expect_no_read_past_the_bytes();
  // The rest of the test writes a file and uses open(); the switch goes back to its default.
  sizeless = false;

  vexa *whole = open(dir.write("damaged.a", bytes));
  // The same bytes through the recognition hook: a damaged map makes it refuse the archive as a
  // whole, and no archive data stays behind.
  EXPECT_EQ(_vexa_generic_archive_check_format(whole), nullptr);
  EXPECT_EQ(whole->format_data, nullptr);
  EXPECT_TRUE(vexa_close_without_writing(whole));
}

INSTANTIATE_TEST_SUITE_P(Cases, MapDamageTest, ::testing::ValuesIn(map_damage_cases()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ArchiveTest, LongNameTableDamage) {
  struct {
    const char *label;
    std::string bytes;
    vexa_error_type error;
  } cases[] = {
      {"size_beyond_file", member("//", "name.o/\n", "5000"), vexa_err_archive_damaged},
      {"header_magic", header_bytes({"//", "8", "0", "0", "0", "0", "!!"}) + "name.o/\n",
       vexa_err_archive_damaged},
  };
  // Both kinds of input again, since the 5000 stated for a table of 8 bytes can be checked against
  // a file's size but not against a stream's.
  for (bool unknown_size : {false, true}) {
    sizeless = unknown_size;
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.label) + (unknown_size ? ", size unknown" : ""));
      vexa *abfd = prepare_reader("!<arch>\n" + c.bytes);
      vexa_clear_error();
      EXPECT_FALSE(_vexa_generic_read_long_name_table(abfd));
      EXPECT_EQ(vexa_current_error(), c.error) << vexa_error_text(vexa_current_error());
      // The pointer must stay null after a failure, as later name lookups go through it.
      EXPECT_EQ(vexa_archive_of(abfd)->long_names, nullptr);
      EXPECT_TRUE(vexa_close_without_writing(abfd));
    }
  }
  expect_no_read_past_the_bytes();
}

TEST_F(ArchiveTest, LongNameTableSeparators) {
  vexa *abfd = prepare_reader("!<arch>\n" + member("ARFILENAMES/", "dir\\a.o\nb.o/\n"));
  ASSERT_TRUE(_vexa_generic_read_long_name_table(abfd));
  vexa_archive_data *ad = vexa_archive_of(abfd);
  // Seven characters and a newline, then three, a slash and a newline: 13 bytes. Backslashes
  // become slashes, and an entry ends at its newline with or without a slash before it, so the
  // second entry starts at 8.
  ASSERT_EQ(ad->long_names_size, 13u);
  EXPECT_STREQ(ad->long_names, "dir/a.o");
  EXPECT_STREQ(ad->long_names + 8, "b.o");
  // The table's 13 bytes are followed by a pad byte, which makes 14.
  EXPECT_EQ(ad->first_member_position, 8 + 60 + 14);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
}

// Damaged member headers: the walk stops with the error, never loops.
TEST_F(ArchiveTest, DamagedMembersStopTheWalk) {
  // A valid table is present, so that /999 and /-3 fail for lying outside it and not because there
  // is no table at all.
  std::string table = member("//", "long_member_name_0001.o/\n");
  struct {
    const char *label;
    std::string bytes;
    vexa_error_type error;
  } cases[] = {
      {"header_magic", header_bytes({"bad.o/", "4", "0", "0", "0", "644", "`X"}) + "TOBJ",
       vexa_err_archive_damaged},
      {"size_not_a_number", member("bad.o/", "TOBJ", "4x"), vexa_err_members_exhausted},
      {"size_negative", member("bad.o/", "TOBJ", "-4"), vexa_err_archive_damaged},
      {"size_blank", member("bad.o/", "TOBJ", " "), vexa_err_archive_damaged},
      {"size_past_the_end", member("bad.o/", "TOBJ", "4000"), vexa_err_archive_damaged},
      {"long_name_out_of_range", member("/999", "TOBJ"), vexa_err_archive_damaged},
      {"long_name_negative", member("/-3", "TOBJ"), vexa_err_archive_damaged},
      {"bsd_name_longer_than_size", member("#1/40", "TOBJ"), vexa_err_archive_damaged},
      {"header_cut_short", header_bytes({"bad.o/", "4"}).substr(0, 59), vexa_err_members_exhausted},
  };
  // The same whether the archive's size is known or the bytes must be
  // found by reading.
  for (bool unknown_size : {false, true}) {
    sizeless = unknown_size;
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.label) + (unknown_size ? ", size unknown" : ""));
      // The good member comes first in every case, which shows that damage further on neither
      // hides it nor stops recognition. A header of 59 bytes, one too few, ends the walk as if the
      // archive were finished.
      vexa *archive = open_archive("!<arch>\n" + table + member("good.o/", "TOBJ") + c.bytes);
      ASSERT_NE(archive, nullptr);
      vexa_error_type end;
      std::vector<std::string> names = member_names(archive, &end);
      EXPECT_EQ(end, c.error) << vexa_error_text(end);
      // "4x" reads as a size of 4, so a second, unnamed member follows.
      if (std::string(c.label) == "size_not_a_number")
        EXPECT_EQ(names, (std::vector<std::string>{"good.o", "bad.o"}));
      else
        EXPECT_EQ(names, (std::vector<std::string>{"good.o"}));
      EXPECT_TRUE(vexa_close_file(archive));
    }
  }
  expect_no_read_past_the_bytes();
}

TEST_F(ArchiveTest, HeaderWithAlternativeMagic) {
  vexa *abfd = prepare_reader("!<arch>\n" + header_bytes({"x.o/", "4", "0", "0", "0", "644", "Z\n"}) + "TOBJ");
  // With the usual header ending the reader must refuse this header; the call below accepts it
  // because it is told which ending to expect.
  EXPECT_EQ(_vexa_generic_read_member_header(abfd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_archive_damaged);
  // The failed attempt has moved the file position, so go back to the header before reading it
  // again.
  ASSERT_EQ(vexa_file_seek(abfd, 8, SEEK_SET), 0);
  vexa_member_data *md = _vexa_read_member_header_named(abfd, "Z\n");
  ASSERT_NE(md, nullptr);
  EXPECT_STREQ(md->name, "x.o");
  EXPECT_EQ(md->data_size, 4u);
  // The raw header keeps the bytes as they are in the file, closing slash included, while name has
  // been cleaned up.
  EXPECT_EQ(memcmp(md->raw_header, "x.o/", 4), 0);
  // The record was read directly and is attached to no member, so it is released here.
  free(md);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
}

// Walks everything reachable from `archive`; false when a walk did not end.
bool walk_everything(vexa *archive, int depth) {
  // The results of the calls below are mostly ignored, because with damaged input a failure is as
  // good as a success. What counts is that the walk comes to an end.
  constexpr size_t limit = 200;
  if (archive->has_armap) {
    vexa_symindex index = VEXA_NO_MORE_SYMBOLS;
    vexa_symbol_map_entry *entry;
    size_t steps = 0;
    while ((index = vexa_archive_map_next(archive, index, &entry)) != VEXA_NO_MORE_SYMBOLS) {
      if (++steps > 100000) return false;
      // Opens members for the first 199 map entries alone; a damaged count may leave a long map,
      // and opening one for each entry would take too long.
      if (steps < limit) archive->target->member_at_index(archive, index);
    }
  }
  size_t steps = 0;
  for (vexa *m = vexa_next_archive_member(archive, nullptr); m != nullptr;
       m = vexa_next_archive_member(archive, m)) {
    if (++steps > limit) return false;
    contents_of(m);
    struct stat st;
    archive->target->stat_member(m, &st);
    // Tries the member as an object and then as an archive. The depth limit is tested before the
    // archive check, so nesting stops after two levels below the outermost archive.
    if (!vexa_confirm_file_kind(m, vexa_format_object) && depth < 2 &&
        vexa_confirm_file_kind(m, vexa_format_archive) && !walk_everything(m, depth + 1))
      return false;
  }
  return true;
}

TEST_F(ArchiveTest, DamagedBytesNeverCrashOrLoop) {
  Built inner = build_archive({{"in.o", "TOBJin", {}}, {"inner_long_member_name.o", "TOBJ", {}}},
                              MapForm::none);
  std::vector<ObjectSpec> objects = {{"one.o", "TOBJ1", {"alpha"}},
                                     {"a_rather_long_object_name.o", "TOBJ22", {"beta", "gamma"}},
                                     {"inner.a", inner.bytes, {"delta"}}};
  std::vector<std::string> seeds;
  // bsd_big is left out because the archives are opened with little_vec, which would refuse it
  // before any member is reached.
  for (MapForm form : {MapForm::sysv, MapForm::sym64, MapForm::bsd_little, MapForm::bsd44})
    seeds.push_back(build_archive(objects, form).bytes);
  // Characters that mean something in headers and name tables: digits for sizes and offsets, and
  // the slash, hash, colon, backquote and newline that mark names and endings. They hit the
  // parsers more often than random bytes do.
  const char interesting[] = "0123456789 /-#:`\n\\";
  // A fixed start value makes the sequence the same in every run, so the round number in a failure
  // message is enough to reproduce it.
  uint32_t state = 20240611;
  auto random = [&state]() {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so they are dropped before the
    // callers take remainders.
    return state >> 8;
  };
  int recognised = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    int edits = 1 + (int)(random() % 4);
    // A cut can leave just the 8 magic bytes; the size test then stops the edits before the
    // remainder below would divide by zero.
    for (int e = 0; e < edits && bytes.size() > 8; ++e) {
      // Offsets start at 8 so that the magic survives; otherwise many rounds would end at the
      // first check.
      size_t at = 8 + random() % (bytes.size() - 8);
      switch (random() % 5) {
        case 0: bytes[at] = (char)random(); break;
        case 1:
        // The subtraction leaves out the literal's final NUL.
        case 2: bytes[at] = interesting[random() % (sizeof interesting - 1)]; break;
        case 3: bytes.resize(at); break;
        // Removes 1 to 8 bytes, fewer at the end of the string, which shifts all later headers
        // away from the positions in the map.
        default: bytes.erase(at, 1 + random() % 8); break;
      }
    }
    SCOPED_TRACE(round);
    vexa *archive = open(dir.write("mutated.a", bytes));
    ASSERT_NE(archive, nullptr);
    // Being refused is an acceptable outcome for a damaged file; the count below makes sure that
    // enough files get past this point.
    if (vexa_confirm_file_kind(archive, vexa_format_archive)) {
      ++recognised;
      EXPECT_TRUE(walk_everything(archive, 0));
    }
    EXPECT_TRUE(vexa_close_file(archive));
  }
  // Most damage lands in member data or headers, past recognition.
  EXPECT_GT(recognised, 100);
}

// ---- recognition with several vectors ----

TEST_F(ArchiveTest, FirstMemberOfAnotherFormatPrefersItsVector) {
  // The list ends with a null pointer. Both vectors accept the archive itself, so the choice has
  // to come from its first member.
  const vexa_target_vector *const list[] = {&little_vec, &other_vec, nullptr};
  // The list is global to the library, so the old one is put back at the end for the tests that
  // run afterwards.
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  _vexa_recognition_list = list;
  struct {
    const char *tag;
    const vexa_target_vector *chosen;
  } cases[] = {{"TOBJ", &little_vec}, {"OTHR", &other_vec}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.tag);
    Built built = build_archive({{"m.o", std::string(c.tag) + "data", {"sym"}}}, MapForm::sysv);
    // Opened without the open() helper, which would name little_vec as the target and so settle
    // the question under test.
    vexa *archive = vexa_open_for_read(dir.write("prefer.a", built.bytes).c_str(), "default");
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
    EXPECT_EQ(archive->target, c.chosen);
    vexa *m = vexa_next_archive_member(archive, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(vexa_close_file(archive));
  }
  _vexa_recognition_list = saved;
}

TEST_F(ArchiveTest, MemberOfWrongFormatIsReported) {
  Built built = build_archive({{"m.o", "OTHRdata", {"sym"}}}, MapForm::sysv);
  const vexa_target_vector *const list[] = {&little_vec, &other_vec, nullptr};
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  _vexa_recognition_list = list;
  vexa *abfd = vexa_open_for_read(dir.write("wrong.a", built.bytes).c_str(), "default");
  // Target and format are set by hand because the hook is called directly, outside recognition.
  // The member carries the tag of other_vec, which is in the list, so it is known to be an object
  // of another format.
  abfd->target = &little_vec;
  abfd->format = vexa_format_archive;
  vexa_clear_error();
  vexa_cleanup cleanup = _vexa_generic_archive_check_format(abfd);
  // The archive is accepted and an error is set as well: the non-null cleanup says the vector can
  // read it, and the error says that its first member belongs to another one.
  EXPECT_NE(cleanup, nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_member_format_mismatch);
  // Nobody else runs the cleanup after a direct call, so the test does, before it closes the file.
  cleanup(abfd);
  _vexa_recognition_list = saved;
  EXPECT_TRUE(vexa_close_file(abfd));
}

std::string read_file(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty string; the caller checks for that before it uses
  // the contents.
  if (f == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  fclose(f);
  return out;
}

// Copies of the RISC-V vectors that read archives, for builds whose
// target list does not yet.
const vexa_target_vector riscv64_archive_vec = archive_vector(
    riscv_elf64_little_vec, "elf64-littleriscv", riscv_elf64_little_vec.check_format[vexa_format_object]);
// The copies carry the names of the library's vectors, so the test can compare target names and
// need not know which of the two lists was in use. Their object checks are the real ones.
const vexa_target_vector riscv32_archive_vec = archive_vector(
    riscv_elf32_little_vec, "elf32-littleriscv", riscv_elf32_little_vec.check_format[vexa_format_object]);

std::vector<std::string> symbol_names(vexa *abfd) {
  std::vector<std::string> names;
  // The bound is in bytes, so it is divided by the pointer size below; zero or less means there is
  // nothing to read.
  long bound = abfd->target->symtab_bound(abfd);
  if (bound <= 0) return names;
  std::vector<asymbol *> table((size_t)bound / sizeof(asymbol *) + 1);
  long n = abfd->target->read_symtab(abfd, table.data());
  // A negative count from a failed read skips the loop and gives an empty list.
  for (long i = 0; i < n; ++i)
    if (table[i]->flags & VEXA_SYM_GLOBAL) names.push_back(table[i]->name);
  return names;
}

// Real RISC-V objects as members: the archive takes the vector of its
// first member, and each member reads as an object of its own.
TEST_F(ArchiveTest, RiscvObjectsChooseTheArchiveVector) {
  std::string rv64 = read_file(QUARN_FIXTURES "/archive_member_rv64.o");
  std::string rv32 = read_file(QUARN_FIXTURES "/archive_member_rv32.o");
  ASSERT_FALSE(rv64.empty());
  ASSERT_FALSE(rv32.empty());
  if (riscv_elf64_little_vec.check_format[vexa_format_object] == _vexa_stub_wrong_format)
    GTEST_SKIP() << "no ELF reader in this build";
  // The 64-bit vector always comes first in this list, so the round that starts with the 32-bit
  // object shows that the member decides and not the order of the list.
  const vexa_target_vector *const copies[] = {&riscv64_archive_vec, &riscv32_archive_vec, nullptr};
  const vexa_target_vector *const *lists[] = {_vexa_target_list, copies};
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  for (auto list : lists) {
    if (list == _vexa_target_list &&
        riscv_elf64_little_vec.check_format[vexa_format_archive] != _vexa_generic_archive_check_format)
      continue;  // the library's own vectors do not read archives yet
    _vexa_recognition_list = list;
    for (bool rv64_first : {true, false}) {
      SCOPED_TRACE(rv64_first ? "rv64 first" : "rv32 first");
      Built built = build_archive({{"first.o", rv64_first ? rv64 : rv32, {"archive_counter"}},
                                   {"second.o", rv64_first ? rv32 : rv64, {"archive_member_function"}}},
                                  MapForm::sysv);
      vexa *archive = vexa_open_for_read(dir.write("riscv.a", built.bytes).c_str(), "default");
      ASSERT_NE(archive, nullptr);
      ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
      EXPECT_STREQ(archive->target->name, rv64_first ? "elf64-littleriscv" : "elf32-littleriscv");
      vexa *member = nullptr;
      // The pair gives the expected width of the first and then the second member. The second one
      // differs from the archive's vector and must still be recognised by its own.
      for (bool is64 : {rv64_first, !rv64_first}) {
        member = vexa_next_archive_member(archive, member);
        ASSERT_NE(member, nullptr);
        ASSERT_TRUE(vexa_confirm_file_kind(member, vexa_format_object));
        EXPECT_STREQ(member->target->name, is64 ? "elf64-littleriscv" : "elf32-littleriscv");
        std::vector<std::string> names = symbol_names(member);
        EXPECT_NE(std::find(names.begin(), names.end(), "archive_counter"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "archive_member_function"), names.end());
      }
      EXPECT_TRUE(vexa_close_file(archive));
    }
  }
  _vexa_recognition_list = saved;
}

// ---- thin archives ----

std::string thin_table_member(const std::vector<std::string> &names, std::vector<std::string> *fields) {
  // Appends one "/offset" name field per entry to `fields`, in the order of `names`. For m1.o and
  // sub/m2.o the fields are /0 and /6, as the first entry takes 4 + 2 bytes.
  std::string table;
  for (auto &n : names) {
    fields->push_back("/" + std::to_string(table.size()));
    table += n + "/\n";
  }
  return member("//", table);
}

TEST_F(ArchiveTest, ThinArchiveMembersAreFilesNextToIt) {
  // The members are separate files: one beside the archive, one in a directory below it and one
  // given by its absolute path.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("m1.o", "TOBJone");
  dir.write("sub/m2.o", "TOBJtwo!");
  std::string absolute = dir.write("abs.o", "TOBJabs");
  std::vector<std::string> fields;
  std::string table = thin_table_member({"m1.o", "sub/m2.o", absolute}, &fields);
  ArchiveBytes ar(true);
  ar.raw(table);
  // The sizes are the true lengths of the files, 7, 8 and 7 bytes; the archive itself holds
  // nothing but headers after the table.
  ar.add_reference(fields[0], 7);
  ar.add_reference(fields[1], 8);
  ar.add_reference(fields[2], 7);
  vexa *archive = open_archive(ar.str());
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->is_thin_archive);
  // Relative names are taken from the archive's directory, and the absolute one is left as it is.
  EXPECT_EQ(member_names(archive),
            (std::vector<std::string>{dir.file("m1.o"), dir.file("sub/m2.o"), absolute}));
  const char *contents[] = {"TOBJone", "TOBJtwo!", "TOBJabs"};
  vexa *m = nullptr;
  for (const char *expected : contents) {
    m = vexa_next_archive_member(archive, m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->container, archive);
    // A thin member is read from its own file, so its data starts at 0 and not behind a header in
    // the archive.
    EXPECT_EQ(m->origin, 0u);
    EXPECT_EQ(contents_of(m), expected);
    EXPECT_TRUE(vexa_confirm_file_kind(m, vexa_format_object));
  }
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, ThinArchiveFailures) {
  // The first entry is intact in every case, so the walk has to deliver one member before it meets
  // the bad one.
  dir.write("present.o", "TOBJ");
  struct {
    const char *label;
    std::string name;  // the table entry
    vexa_error_type error;
  } cases[] = {
      {"missing_file", "absent.o", vexa_err_syscall_failed},
      {"names_itself", "self.a", vexa_err_archive_damaged},
      {"names_itself_by_another_path", "./self.a", vexa_err_archive_damaged},
      // Opening a FIFO would block until something writes to it.
      {"names_a_fifo", "pipe.o", vexa_err_format_unrecognised},
      {"names_a_directory", "subdir", vexa_err_format_unrecognised},
  };
  ASSERT_EQ(mkfifo(dir.file("pipe.o").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("subdir").c_str(), 0700), 0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> fields;
    std::string table = thin_table_member({"present.o", c.name}, &fields);
    ArchiveBytes ar(true);
    ar.raw(table);
    ar.add_reference(fields[0], 4);
    ar.add_reference(fields[1], 4);
    // The archive is called self.a because two of the cases name that file, once plainly and once
    // through "./", which a comparison of the names alone would miss.
    vexa *archive = open(dir.write("self.a", ar.str()));
    ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
    vexa_error_type end;
    EXPECT_EQ(member_names(archive, &end), (std::vector<std::string>{dir.file("present.o")}));
    EXPECT_EQ(end, c.error);
    EXPECT_TRUE(vexa_close_file(archive));
  }
}

TEST_F(ArchiveTest, ThinArchiveWithNestedArchiveMembers) {
  // The inner headers are at 8 and at 8 + 60 + 11 + 1 = 80, which the references below use.
  Built inner = build_archive({{"n1.o", "TOBJnested1", {}}, {"n2.o", "TOBJn2", {}}}, MapForm::none);
  dir.write("inner.a", inner.bytes);
  dir.write("loose.o", "TOBJloose");
  std::vector<std::string> fields;
  std::string table = thin_table_member({"inner.a", "loose.o"}, &fields);
  ArchiveBytes ar(true);
  ar.raw(table);
  // The number after the colon is the position of a header inside the named archive, so this field
  // reads /0:80 and leads to n2.o. The sizes are those of the inner members, not of inner.a.
  ar.add_reference(fields[0] + ":" + std::to_string(inner.positions[1]), 6);
  ar.add_reference(fields[1], 9);
  ar.add_reference(fields[0] + ":" + std::to_string(inner.positions[0]), 11);
  vexa *archive = open(dir.write("outer.a", ar.str()));
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));

  // The order is that of the outer headers. Members found inside the nested archive keep their
  // bare names, while the loose file gets its directory.
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"n2.o", dir.file("loose.o"), "n1.o"}));
  vexa *n2 = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(n2, nullptr);
  // The container of such a member is the nested archive, and the outer one is a step further up;
  // the walk must still go on in the outer one afterwards.
  vexa *nested = n2->container;
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->container, archive);
  EXPECT_EQ(archive->nested_archives, nested);
  EXPECT_STREQ(nested->filename, dir.file("inner.a").c_str());
  EXPECT_EQ(contents_of(n2), "TOBJn2");
  vexa *loose = vexa_next_archive_member(archive, n2);
  vexa *n1 = vexa_next_archive_member(archive, loose);
  ASSERT_NE(n1, nullptr);
  EXPECT_EQ(n1->container, nested);  // the nested archive is opened once
  // The list of nested archives has a single entry although two members came from inner.a.
  EXPECT_EQ(nested->next_member, nullptr);
  EXPECT_EQ(contents_of(n1), "TOBJnested1");
  // Nested members live in the nested archive's cache, not the outer one.
  EXPECT_EQ(vexa_archive_cache_lookup(archive, n2->member_data->key), nullptr);
  EXPECT_EQ(vexa_archive_cache_lookup(nested, (file_ptr)inner.positions[1]), n2);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveTest, ThinArchiveLoopsAreDamage) {
  // self.a names itself as a nested archive; a.a and b.a name each other.
  // The one member header sits right after the name table.
  auto thin_pointing_at = [&](const std::string &target, const std::string &target_of_target) {
    // The position needed is the one in the target file, so it is worked out from that file's
    // table, which holds its own target's name. For a.a and b.a the table is "a.a/" and a newline,
    // 5 bytes, so the header is at 8 + 60 + 5 + 1 = 74.
    size_t table_size = target_of_target.size() + 2;
    size_t member_position = 8 + 60 + table_size + table_size % 2;
    std::vector<std::string> fields;
    std::string table = thin_table_member({target}, &fields);
    ArchiveBytes ar(true);
    ar.raw(table);
    ar.add_reference(fields[0] + ":" + std::to_string(member_position), 4);
    return ar.str();
  };
  dir.write("a.a", thin_pointing_at("b.a", "a.a"));
  dir.write("b.a", thin_pointing_at("a.a", "b.a"));
  dir.write("self.a", thin_pointing_at("self.a", "self.a"));
  for (const char *name : {"a.a", "self.a"}) {
    SCOPED_TRACE(name);
    vexa *archive = open(dir.file(name));
    ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
    // Recognition succeeds, and the loop is found when the first member is followed. It must end
    // there with an error and not open the same files again and again.
    EXPECT_EQ(vexa_next_archive_member(archive, nullptr), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_archive_damaged);
    EXPECT_TRUE(vexa_close_file(archive));
  }
}

TEST_F(ArchiveTest, ThinMemberNamingAnEnclosingArchiveIsDamage) {
  // outer.a holds x.o and names itself from a thin archive inside it.
  std::vector<std::string> fields;
  // The full path is needed because the archive that holds this table is itself a member and not a
  // file in the directory.
  std::string table = thin_table_member({dir.file("outer.a")}, &fields);
  ArchiveBytes thin(true);
  thin.raw(table);
  thin.add_reference(fields[0], 4);
  Built outer = build_archive({{"x.o", "TOBJ", {}}, {"thin.a", thin.str(), {}}}, MapForm::none);
  vexa *archive = open(dir.write("outer.a", outer.bytes));
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  vexa *x = vexa_next_archive_member(archive, nullptr);
  vexa *inner = vexa_next_archive_member(archive, x);
  ASSERT_NE(inner, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(inner, vexa_format_archive));
  EXPECT_TRUE(inner->is_thin_archive);
  // The file named is the archive around this one, not this one itself, so the check has to look
  // at the containers as well as at the thin archive.
  EXPECT_EQ(vexa_next_archive_member(inner, nullptr), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_archive_damaged);
  EXPECT_TRUE(vexa_close_file(archive));
}

}  // namespace
