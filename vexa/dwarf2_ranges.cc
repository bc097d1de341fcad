// Address ranges of units and functions, range lists, and the trie that
// maps addresses to the units whose ranges hold them.
#include <cstring>

#include "support/dwarf_names.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/memory.h"

namespace {

// Gathers the address ranges of units and functions from DWARF range lists and keeps them twice:
// in a chain headed by the caller's address_range, and in a trie that leads from an address to
// units. The unit's version decides whether a list is read from .debug_ranges or .debug_rnglists.
// The reader turns entries into pairs with an exclusive high and hands them on one by one, to the
// trie first and the chain second. Nodes come zeroed from the descriptor's pool, and room 0 marks
// an interior one. Inserting can replace a node, so the returned one must be stored.
range_trie_node *alloc_leaf(vexa *abfd, unsigned room) {
  auto *node = static_cast<range_trie_node *>(vexa_pool_alloc_zeroed(abfd, sizeof(range_trie_node)));
  if (node == nullptr) return nullptr;
  node->room = room;
  node->ranges = static_cast<range_trie_entry *>(
      vexa_pool_alloc_zeroed(abfd, sizeof(range_trie_entry) * room));
  return node->ranges != nullptr ? node : nullptr;
}

// Leaves room at the zero it was allocated with, which is what the insertion tests to tell an
// interior node from a leaf. The 256 children stand for the values of one address byte and stay
// null until a range reaches them.
range_trie_node *alloc_interior(vexa *abfd) {
  auto *node = static_cast<range_trie_node *>(vexa_pool_alloc_zeroed(abfd, sizeof(range_trie_node)));
  if (node == nullptr) return nullptr;
  node->children = static_cast<range_trie_node **>(
      vexa_pool_alloc_zeroed(abfd, sizeof(range_trie_node *) * 256));
  return node->children != nullptr ? node : nullptr;
}

// The last address the node covers, given its first and the bits consumed.
uint64_t node_last(uint64_t first, unsigned bits) {
  // A shift by 64 is undefined, so a node with all 64 bits consumed is answered apart: it covers
  // one address. Otherwise the bits left are filled with ones: first 0x400000 with 48 bits gives
  // 0x400000 + 0xffff = 0x40ffff.
  return bits >= 64 ? first : first + (~(uint64_t)0 >> bits);
}

}  // namespace

// Tells whether two ranges can be joined without a gap, so touching counts: 0x10 to 0x20 and 0x20
// to 0x30 give true, while a second range from 0x21 to 0x30 gives false. The pairs are swapped so
// that the first starts lower and one comparison is enough.
bool _vexa_ranges_overlap(uint64_t low1, uint64_t high1, uint64_t low2, uint64_t high2) {
  if (low1 == low2 || high1 == high2) return true;
  if (low1 > low2) {
    uint64_t t = low1;
    low1 = low2;
    low2 = t;
    t = high1;
    high1 = high2;
    high2 = t;
  }
  // The higher low not above the other's high: overlapping or touching.
  return low2 <= high1;
}

// high is exclusive, so the cleared head of a chain without ranges, 0 to 0, matches no address.
bool _vexa_range_chain_holds(const address_range *range, uint64_t address) {
  for (; range != nullptr; range = range->next)
    if (address >= range->low && address < range->high) return true;
  return false;
}

range_trie_node *_vexa_alloc_trie_leaf(vexa *abfd) { return alloc_leaf(abfd, TRIE_LEAF_SIZE); }

// Adds the range below node and returns the node that must take its place, or null when memory
// runs out. first and bits say which addresses the node covers. Leaves keep the full bounds even
// where the range sticks out of the node, so a range spanning several children is entered in each
// of them.
range_trie_node *_vexa_trie_insert_range(vexa *abfd, range_trie_node *node, uint64_t first,
                                   unsigned bits, comp_unit *unit, uint64_t low, uint64_t high) {
  uint64_t last = node_last(first, bits);
  if (node->room != 0) {
    for (unsigned i = 0; i < node->count; ++i) {
      range_trie_entry &r = node->ranges[i];
      // Joining is confined to one unit, as an entry names a single unit. A widened entry may come
      // to meet another of the same unit; they stay separate, which costs room but does not change
      // what the leaf covers.
      if (r.unit == unit && _vexa_ranges_overlap(r.low, r.high, low, high)) {
        if (low < r.low) r.low = low;
        if (high > r.high) r.high = high;
        return node;
      }
    }
    if (node->count == node->room) {
      bool splitting_helps = false;
      // Splitting helps if some entry leaves part of this node uncovered. Entries covering the
      // whole node would be copied into all 256 children and fill those just as much, so the leaf
      // grows instead. In a node ending at 0x40ffff, a high of 0x410000 reaches the end and a high
      // of 0x40ffff does not. With 64 bits consumed there is no byte left to split on.
      if (bits < 64)
        for (unsigned i = 0; i < node->count && !splitting_helps; ++i)
          if (node->ranges[i].low > first || node->ranges[i].high <= last) splitting_helps = true;
      if (splitting_helps) {
        range_trie_node *interior = alloc_interior(abfd);
        if (interior == nullptr) return nullptr;
        for (unsigned i = 0; i < node->count; ++i) {
          const range_trie_entry &r = node->ranges[i];
          // The old entries go in again from the new interior node, which spreads them over its
          // children. The full leaf is not changed, so on failure the caller's link still leads to
          // an intact leaf.
          interior = _vexa_trie_insert_range(abfd, interior, first, bits, r.unit, r.low, r.high);
          if (interior == nullptr) return nullptr;
        }
        return _vexa_trie_insert_range(abfd, interior, first, bits, unit, low, high);
      }
      range_trie_node *bigger = alloc_leaf(abfd, node->room * 2);
      if (bigger == nullptr) return nullptr;
      memcpy(bigger->ranges, node->ranges, sizeof(range_trie_entry) * node->count);
      bigger->count = node->count;
      node = bigger;
    }
    node->ranges[node->count++] = {unit, low, high};
    return node;
  }

  // Interior: clamp to the node, then hand the range to every child it touches.
  if (high <= low) return node;
  // high - 1 makes the end inclusive; the test for an empty range above keeps it from wrapping. At
  // the root, with 0 bits consumed, the node covers the whole address space and needs no clamping.
  uint64_t clamped_low = low, clamped_last = high - 1;
  if (bits > 0) {
    if (clamped_low < first) clamped_low = first;
    if (clamped_last > last) clamped_last = last;
  }
  if (clamped_low > clamped_last) return node;
  // The next eight address bits choose the child. With first 0x400000 and 48 bits, shift is 8; a
  // range from 0x401000 to 0x402000 ends at 0x401fff, so it goes to children 0x10 to 0x1f, and
  // child 0x10 starts at 0x401000. Leaves at 64 bits do not split, so an interior node has at most
  // 56 bits consumed and the shift stays at 0 or above.
  unsigned shift = 56 - bits;
  unsigned from = (unsigned)((clamped_low >> shift) & 0xff);
  unsigned to = (unsigned)((clamped_last >> shift) & 0xff);
  for (unsigned i = from; i <= to; ++i) {
    range_trie_node *child = node->children[i];
    if (child == nullptr) {
      child = _vexa_alloc_trie_leaf(abfd);
      if (child == nullptr) return nullptr;
    }
    uint64_t child_first = first + ((uint64_t)i << shift);
    child = _vexa_trie_insert_range(abfd, child, child_first, bits + 8, unit, low, high);
    if (child == nullptr) return nullptr;
    node->children[i] = child;
  }
  return node;
}

// Records a range in the trie, if one is given, and in the chain. The head is filled in place, and
// a high of 0 marks it as unused. False means that memory ran out; the trie may by then hold a
// range that the chain lacks.
bool _vexa_add_unit_range(comp_unit *unit, address_range *first, range_trie_node **trie_root,
                    uint64_t low, uint64_t high) {
  if (low == high) return true;
  if (trie_root != nullptr) {
    range_trie_node *root =
        _vexa_trie_insert_range(unit->stash->owner, *trie_root, 0, 0, unit, low, high);
    if (root == nullptr) return false;
    *trie_root = root;
    // A kept answer holds only while the trie it was found in stays as it was.
    ++unit->stash->trie_changes;
  }
  if (first->high == 0) {
    first->low = low;
    first->high = high;
    return true;
  }
  // A range that continues an entry extends it: with 0x100 to 0x200 in the chain, adding 0x200 to
  // 0x280 leaves one entry from 0x100 to 0x280. The first match ends the search, so two entries
  // that come to touch this way stay apart.
  for (address_range *r = first; r != nullptr; r = r->next) {
    if (r->high == low) {
      r->high = high;
      return true;
    }
    if (r->low == high) {
      r->low = low;
      return true;
    }
  }
  auto *added = static_cast<address_range *>(
      vexa_pool_alloc_zeroed(unit->stash->owner, sizeof(address_range)));
  if (added == nullptr) return false;
  added->low = low;
  added->high = high;
  // Linked in behind the head, which the caller holds by address. The chain is therefore not
  // sorted.
  added->next = first->next;
  first->next = added;
  return true;
}

namespace {

// How the reading of one range list ended. A damaged list loses the ranges
// from the damage on; only a failed allocation fails its reader.
enum class list_end { whole, damaged, no_memory };

list_end add_range(comp_unit *unit, address_range *first, range_trie_node **trie_root,
                   uint64_t low, uint64_t high) {
  return _vexa_add_unit_range(unit, first, trie_root, low, high) ? list_end::whole
                                                                  : list_end::no_memory;
}

// Reads the list form used up to DWARF 4: address pairs counted from a base, which starts as the
// unit's. Base 0x1000 and the pair 0x10, 0x20 give 0x1010 to 0x1020. Ranges are handed on as they
// are read, so those ahead of a damaged place remain.
list_end read_rangelist(comp_unit *unit, address_range *first, range_trie_node **trie_root,
                        uint64_t offset) {
  dwarf2_debug_file *file = unit->file;
  if (file->dwarf_ranges_buffer == nullptr &&
      !_vexa_load_debug_section_bytes(file, &unit->stash->debug_sections[debug_ranges],
                                0, &file->dwarf_ranges_buffer,
                                &file->dwarf_ranges_size))
    return list_end::damaged;
  if (offset > file->dwarf_ranges_size) return list_end::damaged;
  byte_reader r = _vexa_dwarf_reader(unit->abfd, file->dwarf_ranges_buffer,
                               file->dwarf_ranges_buffer + file->dwarf_ranges_size);
  r.seek((size_t)offset);
  uint64_t base = unit->base_address;
  for (;;) {
    // Both addresses must be present before either is read, so a list cut off by the section's end
    // counts as damaged and no partial pair is used.
    if (!r.has(2u * unit->addr_size)) return list_end::damaged;
    uint64_t low = _vexa_read_address(unit, r);
    uint64_t high = _vexa_read_address(unit, r);
    if (low == 0 && high == 0) return list_end::whole;
    // A low of all ones marks a base entry: its high becomes the base of the pairs that follow,
    // and no range is added.
    if (low == ~(uint64_t)0 && high != ~(uint64_t)0) {
      base = high;
    } else if (add_range(unit, first, trie_root, base + low, base + high) != list_end::whole) {
      return list_end::no_memory;
    }
  }
}

bool load_rnglists(comp_unit *unit) {
  dwarf2_debug_file *file = unit->file;
  return file->dwarf_rnglists_buffer != nullptr ||
         _vexa_load_debug_section_bytes(file, &unit->stash->debug_sections[debug_rnglists],
                                        0, &file->dwarf_rnglists_buffer,
                                        &file->dwarf_rnglists_size);
}

// Where the list of DW_FORM_rnglistx `index` starts: entry `index` of the
// offset table at the unit's base, plus the base. The table's header ends
// at the base with its entry count; its offsets are as wide as that header's
// own format, which need not be the unit's: a 64-bit header is 20 bytes that
// start with 0xffffffff, a 32-bit one 12.
bool rnglistx_offset(comp_unit *unit, uint64_t index, uint64_t *offset) {
  uint64_t base = unit->dwarf_rnglists_offset;
  if (unit->version < 5 || base < 12 || !load_rnglists(unit)) return false;
  dwarf2_debug_file *file = unit->file;
  if (base > file->dwarf_rnglists_size) return false;
  byte_reader r = _vexa_dwarf_reader(unit->abfd, file->dwarf_rnglists_buffer,
                                     file->dwarf_rnglists_buffer + file->dwarf_rnglists_size);
  unsigned width = 4;
  // Below 20 the longer header cannot fit, and the subtraction would wrap.
  if (base >= 20) {
    r.seek((size_t)(base - 20));
    if (r.u32() == 0xffffffff) width = 8;
  }
  uint64_t position;
  if (!indexed_position(base, index, width, file->dwarf_rnglists_size, &position)) return false;
  r.seek((size_t)(base - 4));
  // The count in the header's last four bytes limits the index. With base 12, width 4 and a count
  // above 2, index 2 is read at 20; an entry of 0x30 there puts the list at 0x3c.
  if (index >= r.u32()) return false;
  r.seek((size_t)position);
  uint64_t entry = r.unsigned_of(width);
  return !r.failed() && !__builtin_add_overflow(base, entry, offset);
}

// Reads a DWARF 5 list, where a leading byte gives the kind of each entry. Kinds that set the base
// go straight on to the next entry; the others leave low and high for the shared step after the
// switch. Offset pairs count from the current base, while the start kinds bring their own
// addresses and ignore it.
list_end read_rnglists(comp_unit *unit, address_range *first, range_trie_node **trie_root,
                       uint64_t offset) {
  dwarf2_debug_file *file = unit->file;
  if (!load_rnglists(unit)) return list_end::damaged;
  if (offset >= file->dwarf_rnglists_size) return list_end::damaged;
  byte_reader r = _vexa_dwarf_reader(unit->abfd, file->dwarf_rnglists_buffer,
                               file->dwarf_rnglists_buffer + file->dwarf_rnglists_size);
  r.seek((size_t)offset);
  uint64_t base = unit->base_address;
  while (!exhausted(r)) {
    unsigned kind = r.u8();
    uint64_t low, high;
    switch (kind) {
      case DW_RLE_end_of_list:
        return list_end::whole;
      case DW_RLE_offset_pair:
        low = base + r.uleb128();
        high = base + r.uleb128();
        break;
      // The index kinds name addresses in the unit's .debug_addr table.
      case DW_RLE_base_addressx: {
        uint64_t index = r.uleb128();
        // The reader's failure is tested first, so an index cut off by the section's end is not
        // looked up.
        if (r.failed() || !_vexa_indexed_address(unit, index, &base)) return list_end::damaged;
        continue;
      }
      case DW_RLE_startx_endx: {
        uint64_t low_index = r.uleb128();
        uint64_t high_index = r.uleb128();
        if (r.failed() || !_vexa_indexed_address(unit, low_index, &low) ||
            !_vexa_indexed_address(unit, high_index, &high))
          return list_end::damaged;
        break;
      }
      case DW_RLE_startx_length: {
        uint64_t index = r.uleb128();
        uint64_t length = r.uleb128();
        if (r.failed() || !_vexa_indexed_address(unit, index, &low)) return list_end::damaged;
        high = low + length;
        break;
      }
      case DW_RLE_base_address:
        if (!r.has(unit->addr_size)) return list_end::damaged;
        base = _vexa_read_address(unit, r);
        continue;
      case DW_RLE_start_end:
        if (!r.has(2u * unit->addr_size)) return list_end::damaged;
        low = _vexa_read_address(unit, r);
        high = _vexa_read_address(unit, r);
        break;
      case DW_RLE_start_length:
        if (!r.has(unit->addr_size)) return list_end::damaged;
        low = _vexa_read_address(unit, r);
        high = low + r.uleb128();
        break;
      default:
        return list_end::damaged;
    }
    // A pair cut off by the end is no range.
    if (r.failed()) return list_end::damaged;
    if (add_range(unit, first, trie_root, low, high) != list_end::whole) return list_end::no_memory;
  }
  // Reaching the section's end without an end-of-list entry counts as damage, though the ranges
  // added so far stay.
  return list_end::damaged;
}

}  // namespace

// For DW_FORM_rnglistx the value is an index that must first be turned into an offset; for other
// forms it is the offset. A bad index or a damaged list still gives true, so the caller goes on
// with the ranges gathered; false is kept for lack of memory.
bool _vexa_read_ranges_attribute(comp_unit *unit, address_range *first,
                                 range_trie_node **trie_root, const dwarf_attribute_value *attr) {
  uint64_t offset = attr->u.val;
  if (attr->form == DW_FORM_rnglistx && !rnglistx_offset(unit, attr->u.val, &offset)) return true;
  list_end end = unit->version <= 4 ? read_rangelist(unit, first, trie_root, offset)
                                    : read_rnglists(unit, first, trie_root, offset);
  return end != list_end::no_memory;
}
