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
  if (t->slots_on_heap) {
    free(t->keys);
    free(t->values);
  }
  vexa_hash_table_release(&t->pool);
  free(t);
}

// Doubles the slot arrays until the table holds `wanted` entries at two
// thirds occupancy at most.
bool grow_table(merge_table *t, uint64_t wanted) {
  uint64_t slots = t->slot_count;
  while ((slots / 3) * 2 < wanted) {
    slots *= 2;
    if (slots > max_slots) return false;
  }
  // A value is read only where its key is set: only the keys start empty.
  auto *keys = static_cast<uint64_t *>(vexa_heap_alloc_zeroed(slots * sizeof(uint64_t)));
  auto *values = static_cast<merge_entry **>(vexa_heap_alloc(slots * sizeof(merge_entry *)));
  if (keys == nullptr || values == nullptr) {
    free(keys);
    free(values);
    return false;
  }
  for (uint64_t i = 0; i < t->slot_count; ++i) {
    if (t->keys[i] == 0) continue;
    uint64_t j = (t->keys[i] >> 32) & (slots - 1);
    while (keys[j] != 0) j = (j + 1) & (slots - 1);
    keys[j] = t->keys[i];
    values[j] = t->values[i];
  }
  if (t->slots_on_heap) {
    free(t->keys);
    free(t->values);
  }
  t->keys = keys;
  t->values = values;
  t->slots_on_heap = true;
  t->slot_count = slots;
  return true;
}

// The entry of the blob, made when new; its alignment rises to `alignment`.
merge_entry *table_lookup(merge_table *t, const vexa_byte *blob, vexa_size_type length,
                          unsigned alignment) {
  if (length > 0xffffffffu - sizeof(merge_entry)) return nullptr;
  uint32_t hash = _vexa_merge_blob_hash(blob, length);
  uint64_t key = uint64_t(hash) << 32 | length;
  uint64_t mask = t->slot_count - 1;
  uint64_t i = hash & mask;
  for (; t->keys[i] != 0; i = (i + 1) & mask) {
    merge_entry *e = t->values[i];
    if (t->keys[i] == key && memcmp(e->bytes, blob, length) == 0) {
      if (alignment > e->alignment) e->alignment = alignment;
      return e;
    }
  }
  if (t->entry_count + 1 > (t->slot_count / 3) * 2) {
    if (!grow_table(t, t->entry_count + 1)) return nullptr;
    mask = t->slot_count - 1;
    for (i = hash & mask; t->keys[i] != 0; i = (i + 1) & mask) {
    }
  }
  auto *e = static_cast<merge_entry *>(
      vexa_hash_allocate(&t->pool, unsigned(sizeof(merge_entry) + length)));
  if (e == nullptr) return nullptr;
  e->length = length;
  e->alignment = alignment;
  e->u.position = 0;
  e->next = nullptr;
  e->bytes = reinterpret_cast<vexa_byte *>(e + 1);
  memcpy(e->bytes, blob, length);
  t->keys[i] = key;
  t->values[i] = e;
  ++t->entry_count;
  if (t->last != nullptr)
    t->last->next = e;
  else
    t->first = e;
  t->last = e;
  return e;
}

bool map_append(merge_member *m, uint32_t offset, merge_entry *entry) {
  if (m->map_count == m->map_capacity) {
    if (m->map_capacity > UINT32_MAX - map_step) return false;
    uint32_t capacity = m->map_capacity + map_step;
    auto *offsets = static_cast<uint32_t *>(realloc(m->offsets, capacity * sizeof(uint32_t)));
    if (offsets == nullptr) return false;
    m->offsets = offsets;
    auto *values = static_cast<merge_map_value *>(realloc(m->values, capacity * sizeof(merge_map_value)));
    if (values == nullptr) return false;
    m->values = values;
    m->map_capacity = capacity;
  }
  m->offsets[m->map_count] = offset;
  m->values[m->map_count].entry = entry;
  ++m->map_count;
  return true;
}

// Length of the blob at `offset`; the buffer holds one zero entry past `size`
// for strings, so a missing terminator is supplied rather than read past.
vexa_size_type blob_length(const merge_table *t, const vexa_byte *buffer, vexa_size_type size,
                           vexa_size_type offset) {
  if (!t->strings) return t->entsize;
  const vexa_byte *p = buffer + offset;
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

bool record_member(merge_member *m) {
  asection *s = m->section;
  merge_table *t = m->group->table;
  vexa_size_type size = s->size;
  if (size == 0 || size > 0xffffffffu) return false;
  vexa_size_type extra = t->strings ? t->entsize : 0;
  // The reader may fill up to the raw size, which can exceed the size.
  vexa_size_type room = s->rawsize > size ? s->rawsize : size;
  auto *buffer = static_cast<vexa_byte *>(vexa_heap_alloc(room + extra));
  if (buffer == nullptr) return false;
  memset(buffer + size, 0, room + extra - size);
  vexa_byte *read_into = buffer;
  if (!vexa_read_whole_section(s->owner, s, &read_into) || read_into != buffer) {
    if (read_into != buffer) free(read_into);
    free(buffer);
    return false;
  }
  memset(buffer + size, 0, extra);
  s->rawsize = size;

  uint64_t mask = (uint64_t(1) << s->alignment_power) - 1;
  bool ok = true;
  for (vexa_size_type offset = 0; offset < size && ok;) {
    vexa_size_type length = blob_length(t, buffer, size, offset);
    uint64_t low = offset & (~offset + 1);
    unsigned alignment = unsigned(offset == 0 || low > mask ? mask + 1 : low);
    merge_entry *e = table_lookup(t, buffer + offset, length, alignment);
    ok = e != nullptr && map_append(m, uint32_t(offset), e);
    offset += length;
  }
  // The sentinel stays out of the count.
  ok = ok && map_append(m, uint32_t(size), nullptr);
  free(buffer);
  if (!ok) {
    release_map(m);
    return false;
  }
  --m->map_count;
  uint32_t used = m->map_count + 1;
  if (auto *o = static_cast<uint32_t *>(realloc(m->offsets, used * sizeof(uint32_t)))) m->offsets = o;
  if (auto *v = static_cast<merge_map_value *>(realloc(m->values, used * sizeof(merge_map_value))))
    m->values = v;
  m->map_capacity = used;
  return true;
}

int compare_tails(const merge_entry *a, const merge_entry *b) {
  vexa_size_type n = a->length < b->length ? a->length : b->length;
  const vexa_byte *pa = a->bytes + a->length;
  const vexa_byte *pb = b->bytes + b->length;
  // Eight bytes at a time from the end: in a little-endian word the byte
  // nearest the end weighs most, so the words order as their bytes do.
  for (; n >= 8; n -= 8) {
    pa -= 8;
    pb -= 8;
    uint64_t wa = load_le64(pa), wb = load_le64(pb);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  for (vexa_size_type i = 0; i < n; ++i) {
    --pa;
    --pb;
    if (*pa != *pb) return int(*pa) - int(*pb);
  }
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

// An entry in the order of its reversed bytes: first by the remainder of
// its length (when all entries share an alignment above the entry size),
// then by its bytes read from the end, a shorter one first where one ends
// the other. The entries are distinct, so the order is total.
struct tail_order {
  uint64_t remainder;
  merge_entry *entry;
};

// An entry's eight bytes `depth` words from its end as a little-endian
// word, where the byte nearest the end weighs most; of an entry with fewer
// left, those in the high bytes and zeros below them, which can only make
// it come first, as it does. With how many bytes it has there (0 once it
// has ended), entries order as these pairs do, word by word from the end.
struct tail_word {
  uint64_t word;
  uint64_t valid;
  merge_entry *entry;
};

tail_word tail_word_at(merge_entry *e, uint64_t depth) {
  uint64_t skipped = 8 * depth;
  if (e->length <= skipped) return {0, 0, e};
  uint64_t end = e->length - skipped;
  if (end >= 8) return {load_le64(e->bytes + end - 8), 8, e};
  uint64_t v = 0;
  for (uint64_t i = 0; i < end; ++i) v |= uint64_t(e->bytes[i]) << (8 * i);
  return {v << (8 * (8 - end)), end, e};
}

int compare_words(const tail_word &a, const tail_word &b) {
  if (a.word != b.word) return a.word < b.word ? -1 : 1;
  return a.valid < b.valid ? -1 : a.valid > b.valid ? 1 : 0;
}

// Sorts entries that share their last `depth` words in the order of
// the tails, by a three-way split on the next word, which each entry
// keeps beside it: the entries' bytes are read once a word, not again by
// every comparison, which matters when many strings end alike (the names
// of C++ debugging information). A range split too often for its size
// (an unlucky run of pivots) is left to std::sort.
void sort_tail_words(tail_word *words, size_t n) {
  struct pending {
    size_t begin, end;
    uint64_t depth;
    unsigned splits;
  };
  unsigned split_limit = 2 * (unsigned)vexa_ceil_log2(n) + 8;
  std::vector<pending> work;
  work.push_back({0, n, 0, 0});
  while (!work.empty()) {
    pending p = work.back();
    work.pop_back();
    tail_word *w = words + p.begin;
    size_t count = p.end - p.begin;
    if (count < 2) continue;
    if (count < 16 || p.splits > split_limit) {
      // Equal up to `depth` words: the whole tails decide.
      std::sort(w, w + count, [](const tail_word &a, const tail_word &b) {
        int order = compare_words(a, b);
        return order != 0 ? order < 0 : compare_tails(a.entry, b.entry) < 0;
      });
      continue;
    }
    const tail_word *candidates[3] = {&w[0], &w[count / 2], &w[count - 1]};
    std::sort(candidates, candidates + 3,
              [](const tail_word *a, const tail_word *b) { return compare_words(*a, *b) < 0; });
    tail_word pivot = *candidates[1];
    size_t less = 0, at = 0, greater = count;
    while (at < greater) {
      int order = compare_words(w[at], pivot);
      if (order < 0)
        std::swap(w[less++], w[at++]);
      else if (order > 0)
        std::swap(w[at], w[--greater]);
      else
        ++at;
    }
    work.push_back({p.begin, p.begin + less, p.depth, p.splits + 1});
    work.push_back({p.begin + greater, p.end, p.depth, p.splits + 1});
    // Entries equal in a word they have whole go on to the next; distinct
    // entries never end alike.
    if (pivot.valid == 8 && greater - less > 1) {
      for (size_t i = less; i < greater; ++i) w[i] = tail_word_at(w[i].entry, p.depth + 1);
      work.push_back({p.begin + less, p.begin + greater, p.depth + 1, 0});
    }
  }
}

// Puts the entries in the order of tail_order.
bool sort_tails(tail_order *array, size_t n) {
  bool remainders = false;
  for (size_t i = 0; i < n && !remainders; ++i) remainders = array[i].remainder != 0;
  if (remainders)
    std::sort(array, array + n, [](const tail_order &a, const tail_order &b) { return a.remainder < b.remainder; });
  auto *words = static_cast<tail_word *>(vexa_heap_alloc(n * sizeof(tail_word)));
  if (words == nullptr) return false;
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && array[end].remainder == array[begin].remainder) ++end;
    for (size_t i = begin; i < end; ++i) words[i] = tail_word_at(array[i].entry, 0);
    sort_tail_words(words + begin, end - begin);
    for (size_t i = begin; i < end; ++i) array[i].entry = words[i].entry;
    begin = end;
  }
  free(words);
  return true;
}

// Marks every string that ends another (with compatible alignment) as its tail.
bool share_tails(merge_table *t) {
  auto *array = static_cast<tail_order *>(vexa_heap_alloc(t->entry_count * sizeof(tail_order)));
  if (array == nullptr) return false;
  size_t n = 0;
  bool one_alignment = true;
  for (merge_entry *e = t->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (n > 0 && e->alignment != array[0].entry->alignment) one_alignment = false;
    e->length -= t->entsize;
    array[n++] = {0, e};
  }
  if (n == 0) {
    free(array);
    return true;
  }
  if (one_alignment && array[0].entry->alignment > t->entsize)
    for (size_t i = 0; i < n; ++i) array[i].remainder = array[i].entry->length & (array[i].entry->alignment - 1);
  if (!sort_tails(array, n)) {
    // Without memory for the words the entries keep their own bytes.
    for (size_t i = 0; i < n; ++i) array[i].entry->length += t->entsize;
    free(array);
    return false;
  }
  merge_entry *longer = array[n - 1].entry;
  longer->length += t->entsize;
  for (size_t i = n - 1; i-- > 0;) {
    merge_entry *e = array[i].entry;
    e->length += t->entsize;
    if (longer->alignment >= e->alignment && (longer->length - e->length) % e->alignment == 0 &&
        e->length < longer->length &&
        memcmp(e->bytes, longer->bytes + (longer->length - e->length), e->length) == 0) {
      e->u.tail_of = longer;
      e->alignment = 0;
    } else {
      longer = e;
    }
  }
  free(array);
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
  t->keys = static_cast<uint64_t *>(vexa_hash_allocate(&t->pool, initial_slots * sizeof(uint64_t)));
  t->values = static_cast<merge_entry **>(
      vexa_hash_allocate(&t->pool, initial_slots * sizeof(merge_entry *)));
  if (t->keys == nullptr || t->values == nullptr) {
    vexa_hash_table_release(&t->pool);
    free(t);
    return nullptr;
  }
  memset(t->keys, 0, initial_slots * sizeof(uint64_t));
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
