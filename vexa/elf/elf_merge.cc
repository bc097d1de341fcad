// Merging of mergeable string and constant sections.
#include "vexa/elf/elf_merge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/arch.h"
#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"

namespace {

// Small at first: most tables of a link hold a few dozen blobs, and the
// slot arrays double as they fill.
constexpr uint64_t initial_slots = 64;
constexpr uint64_t max_slots = uint64_t(1) << 31;
constexpr uint32_t map_step = 2048;

uint32_t load_le32(const vexa_byte *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t load_le64(const vexa_byte *p) { return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32; }

uint32_t fold(uint64_t v) { return uint32_t(v) ^ uint32_t(v >> 32); }

bool same_group(const asection *a, const asection *b) {
  const flagword kinds = VEXA_SEC_MERGE | VEXA_SEC_STRINGS;
  return (a->flags & kinds) == (b->flags & kinds) && a->entsize == b->entsize &&
         a->alignment_power == b->alignment_power && a->output_section == b->output_section;
}

bool eligible(const asection *s, unsigned opb) {
  if (s->size == 0) return false;
  if ((s->flags & VEXA_SEC_EXCLUDE) != 0 || (s->flags & VEXA_SEC_HAS_CONTENTS) == 0) return false;
  if (s->entsize == 0 || s->size % s->entsize != 0) return false;
  if ((s->flags & VEXA_SEC_RELOC) != 0) return false;
  if (s->size > 0xffffffffu) return false;
  if (uint64_t(s->alignment_power) * opb >= 32) return false;
  uint64_t align = uint64_t(1) << s->alignment_power;
  bool power_of_two = (s->entsize & (s->entsize - 1)) == 0;
  if (s->entsize < align && (!power_of_two || (s->flags & VEXA_SEC_STRINGS) == 0)) return false;
  if (s->entsize > align && s->entsize % align != 0) return false;
  return true;
}

void release_map(merge_member *m) {
  free(m->offsets);
  free(m->values);
  free(m->index);
  m->offsets = nullptr;
  m->values = nullptr;
  m->index = nullptr;
  m->map_count = m->map_capacity = 0;
}

void release_table(merge_table *t) {
  if (t == nullptr) return;
  if (t->slots_on_heap) free(t->slots);
  vexa_hash_table_release(&t->pool);
  free(t);
}

// The slot count that holds `wanted` entries at two thirds occupancy at
// most, doubling from the present one; 0 beyond the largest table.
uint64_t slots_for(const merge_table *t, uint64_t wanted) {
  uint64_t slots = t->slot_count;
  while ((slots / 3) * 2 < wanted) {
    slots *= 2;
    if (slots > max_slots) return 0;
  }
  return slots;
}

bool resize_table(merge_table *t, uint64_t slots) {
  // calloc: fresh pages come zeroed, so only the slots used are touched.
  auto *fresh = static_cast<merge_slot *>(calloc(slots, sizeof(merge_slot)));
  if (fresh == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  for (uint64_t i = 0; i < t->slot_count; ++i) {
    if (t->slots[i].key == 0) continue;
    uint64_t j = (t->slots[i].key >> 32) & (slots - 1);
    while (fresh[j].key != 0) j = (j + 1) & (slots - 1);
    fresh[j] = t->slots[i];
  }
  if (t->slots_on_heap) free(t->slots);
  t->slots = fresh;
  t->slots_on_heap = true;
  t->slot_count = slots;
  return true;
}

// Doubles the slot array until the table holds `wanted` entries.
bool grow_table(merge_table *t, uint64_t wanted) {
  uint64_t slots = slots_for(t, wanted);
  if (slots == 0) return false;
  return slots == t->slot_count || resize_table(t, slots);
}

// The entry of the blob, made when new; its alignment rises to `alignment`.
// A new entry keeps `blob` as its bytes, or a copy of them in the pool.
merge_entry *table_lookup(merge_table *t, const vexa_byte *blob, vexa_size_type length, uint32_t hash,
                          unsigned alignment, bool copy) {
  if (length > 0xffffffffu - sizeof(merge_entry)) return nullptr;
  uint64_t key = uint64_t(hash) << 32 | length;
  uint64_t mask = t->slot_count - 1;
  uint64_t i = hash & mask;
  for (; t->slots[i].key != 0; i = (i + 1) & mask) {
    if (t->slots[i].key != key) continue;
    merge_entry *e = t->slots[i].entry;
    if (memcmp(e->bytes, blob, length) == 0) {
      if (alignment > e->alignment) e->alignment = alignment;
      return e;
    }
  }
  if (t->entry_count + 1 > (t->slot_count / 3) * 2) {
    if (!grow_table(t, t->entry_count + 1)) return nullptr;
    mask = t->slot_count - 1;
    for (i = hash & mask; t->slots[i].key != 0; i = (i + 1) & mask) {
    }
  }
  auto *e = static_cast<merge_entry *>(
      vexa_hash_allocate(&t->pool, unsigned(sizeof(merge_entry) + (copy ? length : 0))));
  if (e == nullptr) return nullptr;
  e->length = uint32_t(length);
  e->alignment = alignment;
  e->u.position = 0;
  e->next = nullptr;
  if (copy) {
    auto *bytes = reinterpret_cast<vexa_byte *>(e + 1);
    memcpy(bytes, blob, length);
    e->bytes = bytes;
  } else {
    e->bytes = blob;
  }
  t->slots[i] = {key, e};
  ++t->entry_count;
  if (t->last != nullptr)
    t->last->next = e;
  else
    t->first = e;
  t->last = e;
  return e;
}

// Length of the blob at `offset` of the `size` bytes at `p`, counting the
// terminator that a last string without one is given.
vexa_size_type blob_length(const merge_table *t, const vexa_byte *p, vexa_size_type size, vexa_size_type offset) {
  if (!t->strings) return t->entsize;
  p += offset;
  vexa_size_type left = size - offset;
  if (t->entsize == 1) {
    const void *nul = memchr(p, 0, left);
    return (nul != nullptr ? vexa_size_type(static_cast<const vexa_byte *>(nul) - p) : left) + 1;
  }
  for (vexa_size_type at = 0; at < left; at += t->entsize) {
    bool zero = true;
    for (unsigned k = 0; k < t->entsize && zero; ++k) zero = p[at + k] == 0;
    if (zero) return at + t->entsize;
  }
  return left + t->entsize;
}

uint64_t count_zero_bytes(const vexa_byte *p, vexa_size_type n) {
  // Byte-wide counters for up to 255 steps at a time, which the compiler
  // keeps in vector registers: a plain count is several times slower.
  constexpr vexa_size_type lanes = 32, steps = 255;
  uint64_t zeros = 0;
  vexa_size_type at = 0;
  while (n - at >= lanes) {
    vexa_size_type left = (n - at) / lanes;
    vexa_size_type stop = at + (left < steps ? left : steps) * lanes;
    uint8_t counts[lanes] = {};
    for (; at < stop; at += lanes)
      for (vexa_size_type k = 0; k < lanes; ++k) counts[k] += p[at + k] == 0;
    for (vexa_size_type k = 0; k < lanes; ++k) zeros += counts[k];
  }
  for (; at < n; ++at) zeros += p[at] == 0;
  return zeros;
}

// The number of blobs in the `size` bytes at `p` (a multiple of the entry
// size), so that the offset map is allocated once.
uint64_t count_blobs(const merge_table *t, const vexa_byte *p, vexa_size_type size) {
  if (!t->strings) return size / t->entsize;
  // Every blob ends at a zero character but a last one without terminator.
  uint64_t zeros = 0;
  bool open = false;
  if (t->entsize == 1) {
    zeros = count_zero_bytes(p, size);
    open = p[size - 1] != 0;
  } else {
    for (vexa_size_type at = 0; at < size; at += t->entsize) {
      bool zero = true;
      for (unsigned k = 0; k < t->entsize && zero; ++k) zero = p[at + k] == 0;
      zeros += zero;
      open = !zero;
    }
  }
  return zeros + (open ? 1 : 0);
}

// The map holds at most this many elements, the sentinel included.
constexpr uint64_t max_map = uint64_t(UINT32_MAX) + 1 - map_step;

// A blob found ahead of the one being entered, with its hash, so that its
// slot is fetched while the blobs before it are looked up.
struct blob_ahead {
  const vexa_byte *bytes;
  vexa_size_type offset;
  vexa_size_type length;
  uint32_t hash;
};
constexpr unsigned blobs_ahead = 8;

bool record_member(merge_member *m) {
  asection *s = m->section;
  merge_table *t = m->group->table;
  vexa_size_type size = s->size;
  if (size == 0 || size > 0xffffffffu) return false;

  // Bytes read plainly from the file are used where they are mapped: the
  // entries point at them, and only the blobs of sections read into a
  // buffer (decompressed, held in memory) are copied.
  const vexa_byte *contents = nullptr;
  if (_vexa_section_read_limit(s->owner, s) == size) contents = vexa_section_file_view(s->owner, s);
  bool copy = contents == nullptr;
  vexa_byte *buffer = nullptr;
  if (copy) {
    vexa_size_type extra = t->strings ? t->entsize : 0;
    // The reader may fill up to the raw size, which can exceed the size.
    vexa_size_type room = s->rawsize > size ? s->rawsize : size;
    buffer = static_cast<vexa_byte *>(vexa_heap_alloc(room + extra));
    if (buffer == nullptr) return false;
    memset(buffer + size, 0, room + extra - size);
    vexa_byte *read_into = buffer;
    if (!vexa_read_whole_section(s->owner, s, &read_into) || read_into != buffer) {
      if (read_into != buffer) free(read_into);
      free(buffer);
      return false;
    }
    memset(buffer + size, 0, extra);
    contents = buffer;
  }
  s->rawsize = size;

  uint64_t count = count_blobs(t, contents, size);
  bool ok = count + 1 <= max_map;
  if (ok) {
    m->offsets = static_cast<uint32_t *>(vexa_heap_alloc((count + 1) * sizeof(uint32_t)));
    m->values = static_cast<merge_map_value *>(vexa_heap_alloc((count + 1) * sizeof(merge_map_value)));
    ok = m->offsets != nullptr && m->values != nullptr;
    m->map_capacity = ok ? uint32_t(count + 1) : 0;
  }
  // Room for every blob being new at once, where that is not beyond the
  // largest table or memory (the table then grows as it fills).
  if (ok)
    if (uint64_t slots = slots_for(t, t->entry_count + count); slots > t->slot_count) (void)resize_table(t, slots);

  uint64_t mask = (uint64_t(1) << s->alignment_power) - 1;
  blob_ahead ahead[blobs_ahead];
  unsigned made = 0, used = 0;
  vexa_size_type next = 0;
  // Finds the blob after the last one found, unless the bytes are used up.
  auto find_next = [&]() -> bool {
    if (next >= size) return true;
    blob_ahead &b = ahead[made % blobs_ahead];
    b.offset = next;
    b.length = blob_length(t, contents, size, next);
    b.bytes = contents + next;
    if (next + b.length > size && !copy) {
      // The last string lacks its terminator: its bytes with one.
      auto *whole = static_cast<vexa_byte *>(vexa_hash_allocate(&t->pool, unsigned(b.length)));
      if (whole == nullptr) return false;
      vexa_size_type have = size - next;
      memcpy(whole, b.bytes, have);
      memset(whole + have, 0, b.length - have);
      b.bytes = whole;
    }
    b.hash = _vexa_merge_blob_hash(b.bytes, b.length);
    __builtin_prefetch(&t->slots[b.hash & (t->slot_count - 1)]);
    next += b.length;
    ++made;
    return true;
  };
  for (unsigned k = 0; k < blobs_ahead && ok; ++k) ok = find_next();
  while (ok && used != made) {
    blob_ahead b = ahead[used % blobs_ahead];
    ++used;
    uint64_t low = b.offset & (~b.offset + 1);
    unsigned alignment = unsigned(b.offset == 0 || low > mask ? mask + 1 : low);
    merge_entry *e = table_lookup(t, b.bytes, b.length, b.hash, alignment, copy);
    ok = e != nullptr && m->map_count < count;
    if (ok) {
      m->offsets[m->map_count] = uint32_t(b.offset);
      m->values[m->map_count].entry = e;
      ++m->map_count;
      ok = find_next();
    }
  }
  free(buffer);
  // The sentinel stays out of the count.
  if (!ok || m->map_count != count) {
    release_map(m);
    return false;
  }
  m->offsets[count] = uint32_t(size);
  m->values[count].entry = nullptr;
  return true;
}

// A string being sorted for tail sharing, with what the sort and the walk
// after it read of its entry, so that neither goes to the entry itself.
// `word` is its eight bytes `depth` words from its end as a little-endian
// word, where the byte nearest the end weighs most; of a string with fewer
// left, those in the high bytes and zeros below them, which can only make
// it come first, as it does. With how many bytes it has there (0 once it
// has ended), strings order as these pairs do, word by word from the end.
struct tail_key {
  uint64_t word;
  const vexa_byte *bytes;
  merge_entry *entry;
  uint32_t length;  // without the terminator
  unsigned alignment;
};

// The bytes a string has in the word `depth` words from its end.
uint64_t valid_at(const tail_key &k, uint64_t depth) {
  uint64_t skipped = 8 * depth;
  if (k.length <= skipped) return 0;
  uint64_t end = k.length - skipped;
  return end < 8 ? end : 8;
}

uint64_t word_at(const vexa_byte *bytes, uint64_t length, uint64_t depth) {
  uint64_t skipped = 8 * depth;
  if (length <= skipped) return 0;
  uint64_t end = length - skipped;
  if (end >= 8) return load_le64(bytes + end - 8);
  uint64_t v = 0;
  for (uint64_t i = 0; i < end; ++i) v |= uint64_t(bytes[i]) << (8 * i);
  return v << (8 * (8 - end));
}

bool word_before(const tail_key &a, const tail_key &b, uint64_t depth) {
  if (a.word != b.word) return a.word < b.word;
  return valid_at(a, depth) < valid_at(b, depth);
}

// Sorts keys by their word alone, a byte at a time from the highest in
// which they differ, each bucket on its own: the bytes nearest a string's
// end spread the keys into small buckets after a few bytes, where a sort
// by every byte from the lowest would pass over them all eight times. The
// order of equal words is left as it comes (the caller orders them);
// `scratch` holds as many keys. Each split moves a range between the two
// arrays; a range that ends in `scratch` is moved back.
void radix_sort_words(tail_key *keys, tail_key *scratch, size_t n) {
  constexpr size_t small = 32;
  struct range {
    size_t begin, count;
    bool in_scratch;
  };
  std::vector<range> work;
  work.push_back({0, n, false});
  while (!work.empty()) {
    range r = work.back();
    work.pop_back();
    tail_key *k = (r.in_scratch ? scratch : keys) + r.begin;
    tail_key *home = keys + r.begin;
    uint64_t first = k[0].word, differ = 0;
    if (r.count > small) {
      // Two chains of ors, for the keys lie a record apart.
      uint64_t odd = 0;
      size_t i = 0;
      for (; i + 1 < r.count; i += 2) {
        differ |= k[i].word ^ first;
        odd |= k[i + 1].word ^ first;
      }
      if (i < r.count) differ |= k[i].word ^ first;
      differ |= odd;
    }
    if (differ == 0) {
      if (r.in_scratch) memcpy(home, k, r.count * sizeof(tail_key));
      if (r.count > 1 && r.count <= small)
        std::sort(home, home + r.count, [](const tail_key &a, const tail_key &b) { return a.word < b.word; });
      continue;
    }
    unsigned shift = unsigned(63 - __builtin_clzll(differ)) & ~7u;
    uint32_t count[256] = {};
    for (size_t i = 0; i < r.count; ++i) ++count[(k[i].word >> shift) & 0xff];
    uint32_t start[256];
    uint32_t at = 0;
    for (unsigned v = 0; v < 256; ++v) {
      start[v] = at;
      at += count[v];
    }
    tail_key *to = (r.in_scratch ? keys : scratch) + r.begin;
    for (size_t i = 0; i < r.count; ++i) to[start[(k[i].word >> shift) & 0xff]++] = k[i];
    // Each bucket now ends at start[v]; one of a single key, or of keys
    // equal to the last byte, is in its order.
    for (unsigned v = 0; v < 256; ++v) {
      if (count[v] == 0) continue;
      size_t begin = start[v] - count[v];
      if (count[v] == 1 || shift == 0) {
        if (!r.in_scratch) memcpy(home + begin, to + begin, count[v] * sizeof(tail_key));
      } else {
        work.push_back({r.begin + begin, count[v], !r.in_scratch});
      }
    }
  }
}

// Sorts strings in the order of their bytes read from the end, a shorter
// one first where one ends the other, a word at a time: the strings of a
// range that share their last `depth` words are ordered by the next one
// (by bytes of the word for a large range, by comparison for a small one),
// and those that share that one too go on to the word after it. A string's
// bytes are read once a word, which matters when many strings end alike
// (the names of C++ debugging information). The strings are distinct, so
// the order is total.
void sort_tail_keys(tail_key *keys, tail_key *scratch, size_t n) {
  // A range to sort by its word at `depth`, or (`next` set) a sorted one
  // whose runs of equal words from `next` on are still to be sorted by the
  // word after: one run is taken at a time, so the list holds a few ranges
  // for each word of depth, not every run at once.
  struct pending {
    size_t begin, end, next;
    uint64_t depth;
    bool sorted;
    bool by_bytes;
  };
  constexpr size_t radix_least = 64;
  std::vector<pending> work;
  work.push_back({0, n, 0, 0, false, false});
  while (!work.empty()) {
    pending p = work.back();
    work.pop_back();
    tail_key *k = keys + p.begin;
    size_t count = p.end - p.begin;
    uint64_t depth = p.depth;
    auto before = [depth](const tail_key &a, const tail_key &b) { return word_before(a, b, depth); };
    size_t begin = p.next;
    if (!p.sorted) {
      p.by_bytes = count >= radix_least;
      if (p.by_bytes)
        radix_sort_words(k, scratch + p.begin, count);
      else
        std::sort(k, k + count, before);
      p.sorted = true;
      begin = 0;
    }
    while (begin < count) {
      size_t end = begin + 1;
      while (end < count && k[end].word == k[begin].word) ++end;
      if (end - begin > 1) {
        // Equal words of strings that end there order by how many bytes
        // they have (a whole word can equal one that a string ends in where
        // characters of several bytes hold zero bytes).
        if (p.by_bytes) {
          bool ending = false;
          for (size_t i = begin; i < end && !ending; ++i) ending = valid_at(k[i], depth) < 8;
          if (ending) std::sort(k + begin, k + end, before);
        }
        // Strings equal in a word they have whole go on to the next;
        // distinct strings never end alike.
        size_t whole = begin;
        while (whole < end && valid_at(k[whole], depth) < 8) ++whole;
        if (end - whole > 1) {
          // The strings lie anywhere in the input: their words are fetched ahead.
          constexpr size_t fetch_ahead = 16;
          uint64_t skipped = 8 * (depth + 2);
          for (size_t i = whole; i < end; ++i) {
            if (i + fetch_ahead < end) {
              const tail_key &f = k[i + fetch_ahead];
              __builtin_prefetch(f.bytes + (f.length > skipped ? f.length - skipped : 0));
            }
            k[i].word = word_at(k[i].bytes, k[i].length, depth + 1);
          }
          p.next = end;
          work.push_back(p);
          work.push_back({p.begin + whole, p.begin + end, 0, depth + 1, false, false});
          break;
        }
      }
      begin = end;
    }
  }
}

// Marks every string that ends another (with compatible alignment) as its
// tail. The strings are sorted without their terminators, first by the
// remainder of their length when all share one alignment above the entry
// size; walking them from the last, a string that ends the nearest longer
// one kept becomes its tail. The slot array serves as the sort's scratch
// memory: the table is not looked in again.
bool share_tails(merge_table *t) {
  size_t n = 0;
  for (merge_entry *e = t->first; e != nullptr; e = e->next) n += e->alignment != 0;
  if (n == 0) return true;
  auto *keys = static_cast<tail_key *>(vexa_heap_alloc(n * sizeof(tail_key)));
  // The slots serve as scratch where they hold as many keys, as they do
  // when the table is at most half full.
  bool scratch_in_slots = n * sizeof(tail_key) <= t->slot_count * sizeof(merge_slot);
  auto *scratch = scratch_in_slots ? reinterpret_cast<tail_key *>(t->slots)
                                   : static_cast<tail_key *>(vexa_heap_alloc(n * sizeof(tail_key)));
  if (keys == nullptr || scratch == nullptr) {
    free(keys);
    if (!scratch_in_slots) free(scratch);
    return false;
  }
  size_t i = 0;
  bool one_alignment = true;
  for (merge_entry *e = t->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (i > 0 && e->alignment != keys[0].alignment) one_alignment = false;
    uint32_t length = e->length - t->entsize;
    keys[i++] = {word_at(e->bytes, length, 0), e->bytes, e, length, e->alignment};
  }
  uint64_t remainder_mask = one_alignment && keys[0].alignment > t->entsize ? keys[0].alignment - 1 : 0;
  if (remainder_mask != 0)
    std::sort(keys, keys + n, [remainder_mask](const tail_key &a, const tail_key &b) {
      return (a.length & remainder_mask) < (b.length & remainder_mask);
    });
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && (keys[end].length & remainder_mask) == (keys[begin].length & remainder_mask)) ++end;
    sort_tail_keys(keys + begin, scratch + begin, end - begin);
    begin = end;
  }

  constexpr size_t prefetch_distance = 8;
  const tail_key *longer = &keys[n - 1];
  for (size_t j = n - 1; j-- > 0;) {
    if (j >= prefetch_distance) __builtin_prefetch(keys[j - prefetch_distance].bytes);
    const tail_key &e = keys[j];
    if (longer->alignment >= e.alignment && (longer->length - e.length) % e.alignment == 0 &&
        e.length < longer->length && memcmp(e.bytes, longer->bytes + (longer->length - e.length), e.length) == 0) {
      e.entry->u.tail_of = longer->entry;
      e.entry->alignment = 0;
    } else {
      longer = &e;
    }
  }
  if (!scratch_in_slots) free(scratch);
  free(keys);
  return true;
}

vexa_size_type place_entries(merge_table *t) {
  vexa_size_type size = 0;
  for (merge_entry *e = t->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    size = (size + e->alignment - 1) & ~vexa_size_type(e->alignment - 1);
    e->u.position = size;
    size += e->length;
  }
  return size;
}

// Takes the tails out of the entry list, giving each its place in its target.
void unlink_tails(merge_table *t) {
  merge_entry **link = &t->first;
  t->last = nullptr;
  for (merge_entry *e = t->first; e != nullptr;) {
    merge_entry *next = e->next;
    if (e->alignment == 0) {
      merge_entry *target = e->u.tail_of;
      e->alignment = target->alignment;
      e->u.position = target->u.position + (target->length - e->length);
    } else {
      *link = e;
      link = &e->next;
      t->last = e;
    }
    e = next;
  }
  *link = nullptr;
}

void drop_member(vexa *abfd, merge_member *m, void (*remove)(vexa *, asection *)) {
  release_map(m);
  if (m->slot != nullptr) *m->slot = nullptr;
  m->slot = nullptr;
  if (remove != nullptr) remove(abfd, m->section);
}

bool is_dropped(const merge_member *m) { return m->slot == nullptr; }

void merge_group_members(vexa *abfd, merge_group *g, void (*remove)(vexa *, asection *)) {
  merge_table *t = g->table;
  // A table merged once has given back its slots: it takes no more members.
  if (t->slots == nullptr) return;
  uint64_t pad = 0;
  bool pad_ok = true;
  for (merge_member *m = g->members; m != nullptr; m = m->next) {
    asection *s = m->section;
    if ((s->flags & VEXA_SEC_EXCLUDE) != 0 || !record_member(m)) {
      drop_member(abfd, m, remove);
      continue;
    }
    unsigned opb = vexa_octets_in_target_byte(abfd, s);
    uint64_t align = uint64_t(1) << s->alignment_power;
    pad_ok = pad_ok && (s->size / opb) % align == 0;
    pad = pad_ok ? align : 0;
  }
  if (t->entry_count == 0) return;

  // The first member still merging holds the output, also when earlier ones dropped out.
  merge_member *first = nullptr;
  for (merge_member *m = g->members; m != nullptr && first == nullptr; m = m->next)
    if (!is_dropped(m)) first = m;
  if (first == nullptr) return;
  for (merge_member *m = g->members; m != nullptr; m = m->next) m->representative = first->section;

  if (t->strings) {
    // Without memory for sorting every string simply keeps its own bytes.
    (void)share_tails(t);
    first->section->size = place_entries(t);
    unlink_tails(t);
    VEXA_ASSERT(first->first_output == nullptr);
    first->first_output = t->first;
  } else {
    VEXA_ASSERT(first->first_output == nullptr);
    first->first_output = t->first;
    first->section->size = place_entries(t);
  }
  // The table is not looked in again: its slots go back for the rest of
  // the link, which would otherwise take fresh memory.
  if (t->slots_on_heap) free(t->slots);
  t->slots = nullptr;
  t->slots_on_heap = false;
  t->slot_count = 0;
  if (pad != 0) {
    uint64_t unit = pad * vexa_octets_in_target_byte(abfd, first->section);
    first->section->size = (first->section->size + unit - 1) / unit * unit;
  }
  for (merge_member *m = g->members; m != nullptr; m = m->next) {
    if (m == first || is_dropped(m)) continue;
    m->section->size = 0;
    if (m->section->sec_info_type == VEXA_SEC_INFO_MERGE)
      m->section->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  }
}

bool prepare_member(merge_member *m) {
  if (m->offsets == nullptr || m->values == nullptr) return false;
  for (uint32_t i = 0; i < m->map_count; ++i) {
    merge_entry *e = m->values[i].entry;
    m->values[i].position = e != nullptr ? e->u.position : 0;
  }
  m->values[m->map_count].position = 0;
  vexa_size_type raw = m->section->rawsize;
  uint64_t words = raw / 32 + 1;
  m->index = static_cast<uint32_t *>(vexa_heap_alloc(words * sizeof(uint32_t)));
  if (m->index == nullptr) return false;
  uint32_t i = 0;
  for (uint64_t k = 0; k < words; ++k) {
    while (i < m->map_count && m->offsets[i] <= 32 * k) ++i;
    m->index[k] = i;
  }
  return true;
}

// Writes through the output contents buffer or the output file.
struct merged_writer;
bool write_entries(merged_writer &w, merge_member *m, asection *section);

struct merged_writer {
  vexa *output;
  vexa_byte *memory;  // null: the file
  vexa_size_type room;
  bool put(const void *data, vexa_size_type count) {
    if (memory != nullptr) {
      if (count > room) return false;
      memcpy(memory, data, count);
      memory += count;
      room -= count;
      return true;
    }
    return vexa_file_write(data, count, output) == file_ptr(count);
  }
  bool zeros(vexa_size_type count) {
    static const vexa_byte zero[256] = {};
    while (count > 0) {
      vexa_size_type chunk = count < sizeof zero ? count : sizeof zero;
      if (!put(zero, chunk)) return false;
      count -= chunk;
    }
    return true;
  }
};

}  // namespace

uint32_t _vexa_merge_blob_hash(const vexa_byte *s, vexa_size_type n) {
  const uint32_t m = 0xa08228adu;
  uint32_t h = 0;
  vexa_size_type r = n;
  if (n >= 8) {
    uint32_t acc = uint32_t(n) * 0x9e3779b1u;
    while (r >= 8) {
      uint32_t i1 = load_le32(s) ^ (0x396cfeb8u + uint32_t(r));
      uint32_t i2 = load_le32(s + 4) ^ (0xbe4ba423u + uint32_t(r));
      acc += fold(uint64_t(i1) * i2);
      s += 8;
      r -= 8;
    }
    acc ^= acc >> 7;
    h = fold(uint64_t(m) * acc);
    if (r == 0) return h;
  }
  uint64_t t;
  if (r >= 4) {
    uint32_t a = load_le32(s);
    uint32_t b = load_le32(s + r - 4);
    t = uint64_t((uint32_t(r) + a) ^ (a >> 7)) * m + (b ^ (b >> 7));
  } else if (r > 0) {
    uint32_t c = uint32_t(s[r / 2]) << 24 | uint32_t(s[0]) << 16 | uint32_t(r) << 8 | s[r - 1];
    t = uint64_t(c ^ (c >> 7)) * m;
  } else {
    return h;
  }
  h += fold(t);
  return h;
}

merge_table *_vexa_merge_table_init(unsigned entsize, bool strings) {
  auto *t = static_cast<merge_table *>(vexa_heap_alloc_zeroed(sizeof(merge_table)));
  if (t == nullptr) return nullptr;
  // The pool only hands out memory: its buckets are never looked in.
  if (!vexa_hash_table_init_sized(&t->pool, vexa_hash_entry_new, sizeof(vexa_hash_entry), 1)) {
    free(t);
    return nullptr;
  }
  t->slots = static_cast<merge_slot *>(vexa_hash_allocate(&t->pool, initial_slots * sizeof(merge_slot)));
  if (t->slots == nullptr) {
    vexa_hash_table_release(&t->pool);
    free(t);
    return nullptr;
  }
  memset(t->slots, 0, initial_slots * sizeof(merge_slot));
  t->slot_count = initial_slots;
  t->entsize = entsize;
  t->strings = strings;
  return t;
}

bool _vexa_add_merge_section(vexa *abfd, void **groups, asection *section, void **slot) {
  if ((abfd->flags & DYNAMIC) != 0 || (section->flags & VEXA_SEC_MERGE) == 0)
    _vexa_internal_abort("merge.c", __LINE__,
                         "_Bool _vexa_add_merge_section(vexa *, void **, asection *, void **)");
  unsigned opb = vexa_octets_in_target_byte(abfd, section);
  if (!eligible(section, opb)) return true;

  auto *m = static_cast<merge_member *>(vexa_pool_alloc_zeroed(abfd, sizeof(merge_member)));
  *slot = m;
  if (m == nullptr) return false;
  m->section = section;
  m->slot = slot;

  merge_group *g = static_cast<merge_group *>(*groups);
  while (g != nullptr && !(g->members != nullptr && same_group(g->members->section, section)))
    g = g->next;
  if (g == nullptr) {
    g = static_cast<merge_group *>(vexa_pool_alloc_zeroed(abfd, sizeof(merge_group)));
    merge_table *t = g != nullptr ? _vexa_merge_table_init(section->entsize,
                                                     (section->flags & VEXA_SEC_STRINGS) != 0)
                                  : nullptr;
    if (t == nullptr) {
      *slot = nullptr;
      return false;
    }
    g->table = t;
    g->members = nullptr;
    g->last_member = &g->members;
    g->next = static_cast<merge_group *>(*groups);
    *groups = g;
  }
  *g->last_member = m;
  g->last_member = &m->next;
  m->group = g;
  m->representative = g->members->section;
  return true;
}

bool _vexa_run_section_merge(vexa *abfd, vexa_link_info *, void *groups,
                             void (*remove)(vexa *, asection *)) {
  for (auto *g = static_cast<merge_group *>(groups); g != nullptr; g = g->next)
    if (g->members != nullptr) merge_group_members(abfd, g, remove);
  return true;
}

vexa_vma _vexa_merged_output_offset(vexa *, asection **section, void *member, vexa_vma offset) {
  auto *m = static_cast<merge_member *>(member);
  if (m == nullptr) return offset;
  asection *s = *section;
  if (offset >= s->rawsize) {
    if (offset > s->rawsize)
      _vexa_emit_error_message("%pB: access beyond end of merged section (%ld)", s->owner,
                               long(offset));
    return m->first_output != nullptr ? s->size : 0;
  }
  if (m->state == 0) m->state = prepare_member(m) ? 2 : 1;
  if (m->state != 2) return offset;
  uint32_t i = m->index[offset / 32];
  while (i < m->map_count && m->offsets[i] <= offset) ++i;
  if (i == 0) return offset;
  --i;
  *section = m->representative;
  return m->values[i].position + (offset - m->offsets[i]);
}

bool _vexa_write_merged_section(vexa *output, asection *section, void *member) {
  auto *m = static_cast<merge_member *>(member);
  if (m == nullptr) return false;
  if (m->first_output == nullptr) return true;
  asection *out = section->output_section;
  if (out == nullptr) return false;

  merged_writer w{output, nullptr, 0};
  auto *extra = output->target != nullptr && output->target->flavour == vexa_flavour_elf
                    ? static_cast<elf_section_extra *>(out->used_by_format)
                    : nullptr;
  if (extra != nullptr && extra->own_header.sh_offset == uint64_t(-1)) {
    if (out->contents == nullptr)
      _vexa_internal_abort("merge.c", __LINE__,
                           "_Bool _vexa_write_merged_section(vexa *, asection *, void *)");
    if (section->output_offset > out->size) return false;
    w.memory = out->contents + section->output_offset;
    w.room = out->size - section->output_offset;
  } else if (vexa_file_seek(output, out->filepos + file_ptr(section->output_offset), SEEK_SET) != 0) {
    return false;
  }

  return write_entries(w, m, section);
}

bool _vexa_write_merged_section_into(vexa *output, asection *section, void *member, vexa_byte *destination,
                                     vexa_size_type room) {
  auto *m = static_cast<merge_member *>(member);
  if (m == nullptr || section->output_section == nullptr) return false;
  if (m->first_output == nullptr) return true;
  merged_writer w{output, destination, room};
  return write_entries(w, m, section);
}

namespace {

bool write_entries(merged_writer &w, merge_member *m, asection *section) {
  asection *out = section->output_section;
  VEXA_ASSERT(m->section == section);
  unsigned opb = vexa_octets_in_target_byte(w.output, out);
  uint64_t shift = uint64_t(out->alignment_power) * opb;
  uint64_t pad_room = out->alignment_power == 0 ? 16 : shift >= 63 ? UINT64_MAX : uint64_t(1) << shift;

  vexa_size_type at = 0;
  for (merge_entry *e = m->first_output; e != nullptr; e = e->next) {
    if (e->length == 0) continue;
    vexa_size_type len = (-at) & (vexa_size_type(e->alignment) - 1);
    if (len != 0) {
      VEXA_ASSERT(len <= pad_room);
      if (!w.zeros(len)) return false;
      at += len;
    }
    if (!w.put(e->bytes, e->length)) return false;
    at += e->length;
  }
  if (at < section->size) {
    if (!w.zeros(section->size - at)) return false;
  } else {
    VEXA_ASSERT(at == section->size);
  }
  return true;
}

}  // namespace

void _vexa_free_merge_tables(void *groups) {
  for (auto *g = static_cast<merge_group *>(groups); g != nullptr; g = g->next) {
    for (merge_member *m = g->members; m != nullptr; m = m->next) release_map(m);
    release_table(g->table);
    g->table = nullptr;
  }
}
