// The chunk list of the hex writers stays in ascending address order
// whatever order the pieces arrive in: appended, put at the front, and runs
// of rising addresses inserted in the middle (as gap filling stores them
// after the sections that follow the gap).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vexa/formats/format_common.h"

namespace {

std::vector<vexa_vma> addresses_after(const std::vector<vexa_vma> &inserted)
{
  std::vector<hex_data_chunk> chunks(inserted.size());
  hex_chunk_list list{};
  for (size_t i = 0; i < inserted.size(); ++i) {
    chunks[i].where = inserted[i];
    _vexa_hex_chunk_insert(&list, &chunks[i]);
  }
  std::vector<vexa_vma> order;
  for (hex_data_chunk *chunk = list.head; chunk; chunk = chunk->next)
    order.push_back(chunk->where);
  EXPECT_EQ(list.tail, &chunks[0] + (std::max_element(inserted.begin(), inserted.end()) - inserted.begin()));
  return order;
}

TEST(HexChunks, StayInAddressOrder)
{
  const struct {
    std::vector<vexa_vma> inserted, expected;
  } cases[] = {
      {{0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
      {{0x30, 0x20, 0x10}, {0x10, 0x20, 0x30}},
      // A section at 0x100 and one at 0x1000, then the gap after the first.
      {{0x100, 0x1000, 0x200, 0x300, 0x400}, {0x100, 0x200, 0x300, 0x400, 0x1000}},
      // A later insertion below the last one starts again from the front.
      {{0x100, 0x1000, 0x800, 0x200, 0x900}, {0x100, 0x200, 0x800, 0x900, 0x1000}},
      // Equal addresses go before the chunk already there.
      {{0x100, 0x1000, 0x100}, {0x100, 0x100, 0x1000}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(addresses_after(c.inserted), c.expected);
}

} // namespace
