// Relocated contents: the generic relocated_section_contents slot, the
// generic relax slot, and relocating a section of an object outside a link.
#include "tests/vexa/link_test_target.h"

namespace {

using namespace link_test;

// .debug_info refers to a local and a global of .text (at 0x100) and to an
// undefined symbol.
const char *const debug_object =
    "TLNK\n"
    "sec .text 16 111 - 100\n"
    "sec .debug_info 12 2100 ffffffffffffffffffffffff\n"
    "sec .data 4 123 ffffffff\n"
    "sec .plain 4 123 01020304\n"
    "sym .Ltext .text 0 1\n"
    "sym func .text 8 2\n"
    "sym missing *UND* 0 0\n"
    "rel .debug_info 0 0 0 4\n"
    "rel .debug_info 4 1 0 0\n"
    "rel .debug_info 8 2 0 0\n"
    "rel .data 0 2 0 7\n"
    "END\n";

// Without start() there is no output and no link table here: the call under test gets an input
// object alone and has to leave it as it found it.
class SimpleRelocated : public LinkFixture {};

// Null becomes an empty vector, so a failed call shows as a mismatch instead of a read through
// null.
std::vector<vexa_byte> bytes(const vexa_byte *data, size_t size) {
  return data != nullptr ? std::vector<vexa_byte>(data, data + size) : std::vector<vexa_byte>{};
}

TEST_F(SimpleRelocated, AppliesRelocationsAgainstLocalsAndGlobals) {
  vexa *object = open(debug_object);
  ASSERT_NE(object, nullptr);
  asection *text = vexa_find_section(object, ".text");
  asection *debug = vexa_find_section(object, ".debug_info");
  asection *data = vexa_find_section(object, ".data");
  // Recognisable values go into the output fields and link.next before the call; the checks at the
  // end want exactly these back.
  text->output_section = nullptr;
  text->output_offset = 0x55;
  debug->output_section = text;
  debug->output_offset = 0x66;
  vexa other{};
  object->link.next = &other;

  // Given null for buffer and symbols, the call supplies both, and the caller frees the result.
  // .text has vma 0x100, so the words are 0x100 + 0 + 4 = 0x104 and 0x100 + 8 = 0x108. T_ABS32 has
  // a zero src_mask, so the ff bytes already there do not enter the sum.
  vexa_byte *contents = vexa_simple_relocated_contents(object, debug, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  // local + 4, the global, and the undefined reference of a debugging section cleared.
  EXPECT_EQ(bytes(contents, 12), (std::vector<vexa_byte>{0x04, 0x01, 0, 0, 0x08, 0x01, 0, 0, 0, 0, 0, 0}));
  free(contents);

  // Outside debugging sections an undefined symbol counts as 0, silently.
  vexa_byte buffer[4];
  // A buffer passed in is returned itself, so nothing is freed here; it has to hold the section's
  // 4 bytes.
  EXPECT_EQ(vexa_simple_relocated_contents(object, data, buffer, nullptr), buffer);
  EXPECT_EQ(bytes(buffer, 4), (std::vector<vexa_byte>{7, 0, 0, 0}));

  EXPECT_EQ(text->output_section, nullptr);
  EXPECT_EQ(text->output_offset, 0x55u);
  EXPECT_EQ(debug->output_section, text);
  EXPECT_EQ(debug->output_offset, 0x66u);
  EXPECT_EQ(object->link.next, &other);
  EXPECT_FALSE(object->is_linker_output);
  // `other` is a local, so the link to it is cut before TearDown closes the object.
  object->link.next = nullptr;
}

TEST_F(SimpleRelocated, PlainContentsWhenNothingIsToBeRelocated) {
  const struct {
    const char *what;
    const char *flags;  // file flags line, or empty
    const char *section;
  } cases[] = {
      {"executable", "flags 3\n", ".debug_info"},
      {"shared object", "flags 41\n", ".debug_info"},
      {"section without relocations", "", ".plain"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = debug_object;
    // Offset 5 is just behind the "TLNK\n" magic. The flags line replaces the HAS_RELOC | HAS_SYMS
    // that check_object sets first.
    text.insert(5, c.flags);
    vexa *object = open(text);
    ASSERT_NE(object, nullptr);
    asection *s = vexa_find_section(object, c.section);
    vexa_byte *contents = vexa_simple_relocated_contents(object, s, nullptr, nullptr);
    ASSERT_NE(contents, nullptr);
    std::vector<vexa_byte> expected(s->size, 0xff);
    if (strcmp(c.section, ".plain") == 0) expected = {1, 2, 3, 4};
    EXPECT_EQ(bytes(contents, s->size), expected);
    free(contents);
    EXPECT_FALSE(object->is_linker_output);
  }
}

// ---- the generic slot inside a link ----

class GenericRelocated : public LinkFixture {
 protected:
  // Builds an object around the given rel lines, where symbol 0 is func and symbol 1 lies in
  // .gone, marks .gone as discarded by sending it to the absolute section, and runs the slot on
  // .data through an indirect link order. The symbols must be loaded before the call, which takes
  // them from outsymbols. The caller frees the result, which is null on failure.
  vexa_byte *relocate(const std::string &relocations, bool *ok_out = nullptr) {
    std::string text =
        "TLNK\n"
        "sec .text 16 111 - 100\n"
        "sec .data 12 123 -\n"
        "sec .gone 4 123 -\n"
        "sym func .text 8 2\n"
        "sym gone .gone 0 1\n" +
        relocations + "END\n";
    input = open(text);
    if (input == nullptr) return nullptr;
    vexa_find_section(input, ".gone")->output_section = vexa_abs_section_ptr;
    data = vexa_find_section(input, ".data");
    order.type = vexa_input_section_link_order;
    order.size = data->size;
    order.u.indirect.section = data;
    vexa_default_link_load_symbols(input);
    vexa_byte *result = _vexa_generic_relocated_section_contents(output, &info, &order, nullptr, false,
                                                                 input->outsymbols);
    if (ok_out != nullptr) *ok_out = result != nullptr;
    return result;
  }
  void SetUp() override {
    LinkFixture::SetUp();
    start();
  }
  vexa *input = nullptr;
  asection *data = nullptr;
  vexa_link_order order{};
};

// Overflow: 8 + 0x100 = 0x108 does not fit T_ABS8, so the low byte 8 is stored and the link
// continues. Out of range: 4 bytes at offset 0xa would end at 14 in a section of 12. Symbol index
// -1 gives a relocation with a null symbol. Both of these fail the whole call.
TEST_F(GenericRelocated, StatusesReachTheCallbacks) {
  const struct {
    const char *what;
    const char *relocations;
    bool ok;
    std::vector<std::string> events;
    std::vector<vexa_byte> contents;
  } cases[] = {
      {"absolute", "rel .data 4 0 0 1\n", true, {}, {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
      {"overflow goes on", "rel .data 0 0 2 100\n", true, {"overflow func T_ABS8 addend 256 at 0"},
       {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"discarded section cleared", "rel .data 0 1 0 5\n", true, {}, std::vector<vexa_byte>(12, 0)},
      {"out of range", "rel .data a 0 0 0\n", false,
       {"message %X%P: %pB(%pA): relocation \"%pR\" goes out of range\n"}, {}},
      {"no symbol", "rel .data 0 -1 0 0\n", false,
       {"message %X%P: %pB(%pA): error: relocation for offset %V has no value\n"}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rec.events.clear();
    bool ok = false;
    vexa_byte *contents = relocate(c.relocations, &ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(rec.events, c.events);
    if (c.ok) {
      EXPECT_EQ(bytes(contents, 12), c.contents);
    }
    free(contents);
  }
}

TEST_F(GenericRelocated, RelaxSlotRefusesRelocatableLinks) {
  // `again` starts true so that the slot has to clear it. The null section shows that the slot
  // does not need one, and after the message it still returns true.
  bool again = true;
  EXPECT_TRUE(_vexa_generic_relax_section(output, nullptr, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(rec.events.empty());
  info.output_type = vexa_link_output_relocatable;
  again = true;
  EXPECT_TRUE(_vexa_generic_relax_section(output, nullptr, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"message %P%F: --relax and -r may not be used together\n"}));
}

}  // namespace
