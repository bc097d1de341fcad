// Lists, link symbols from ELF symbols, string appending, the sort with a
// context and the SHA-1 hex text.
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_internal.h"
#include "support/sha1.h"

// ---- lists ----

void ctf_dlist_push_back(ctf_dlist *list, void *element) {
  auto *e = static_cast<ctf_dlist *>(element);
  ctf_dlist *last = list->prev;
  e->prev = last;
  e->next = nullptr;
  if (last) last->next = e;
  else list->next = e;
  list->prev = e;
}

void ctf_dlist_push_front(ctf_dlist *list, void *element) {
  auto *e = static_cast<ctf_dlist *>(element);
  ctf_dlist *first = list->next;
  e->prev = nullptr;
  e->next = first;
  if (first) first->prev = e;
  else list->prev = e;
  list->next = e;
}

void ctf_dlist_remove(ctf_dlist *list, void *element) {
  auto *e = static_cast<ctf_dlist *>(element);
  if (e->prev) e->prev->next = e->next;
  else list->next = e->next;
  if (e->next) e->next->prev = e->prev;
  else list->prev = e->prev;
  e->prev = e->next = nullptr;
}

bool ctf_dlist_is_empty(const ctf_dlist *list) { return list->prev == nullptr && list->next == nullptr; }

void ctf_dlist_take_all(ctf_dlist *to, ctf_dlist *from) {
  if (ctf_dlist_is_empty(from)) return;
  if (ctf_dlist_is_empty(to)) {
    *to = *from;
  } else {
    to->prev->next = from->next;
    from->next->prev = to->prev;
    to->prev = from->prev;
  }
  from->prev = from->next = nullptr;
}

// ---- link symbols ----

namespace {

struct symbol_reader {
  const uint8_t *at;
  bool swap;
  uint32_t u32(size_t offset) const {
    uint32_t v;
    memcpy(&v, at + offset, 4);
    return swap ? __builtin_bswap32(v) : v;
  }
  uint16_t u16(size_t offset) const {
    uint16_t v;
    memcpy(&v, at + offset, 2);
    return swap ? __builtin_bswap16(v) : v;
  }
};

symbol_reader reader_for(const ctf_dict *dict, const void *symbol) {
  return {static_cast<const uint8_t *>(symbol), dict->ctf_symtab_le != (std::endian::native == std::endian::little)};
}

// The name in the dictionary's external strings; "" when the offset, or
// the text's end, lies outside them.
const char *symbol_name(const ctf_dict *dict, uint32_t offset) {
  const ctf_section &strings = dict->ctf_ext_strings;
  if (strings.cts_data == nullptr || offset >= strings.cts_size) return "";
  const char *text = static_cast<const char *>(strings.cts_data) + offset;
  return memchr(text, 0, strings.cts_size - offset) ? text : "";
}

ctf_link_symbol *fill(const ctf_dict *dict, ctf_link_symbol *out, uint32_t name, uint8_t info, uint16_t shndx,
                      uint32_t value, uint32_t index) {
  out->st_name = symbol_name(dict, name);
  out->st_name_offset = 0;
  out->st_nameidx_set = 0;
  out->st_symidx = index;
  out->st_shndx = shndx;
  out->st_type = info & 0xf;
  out->st_value = value;
  return out;
}

}  // namespace

ctf_link_symbol *ctf_link_symbol_from_elf32(const ctf_dict *dict, ctf_link_symbol *out, const void *symbol,
                                            uint32_t index) {
  symbol_reader r = reader_for(dict, symbol);
  return fill(dict, out, r.u32(0), r.at[12], r.u16(14), r.u32(4), index);
}

ctf_link_symbol *ctf_link_symbol_from_elf64(const ctf_dict *dict, ctf_link_symbol *out, const void *symbol,
                                            uint32_t index) {
  symbol_reader r = reader_for(dict, symbol);
  uint64_t value = r.swap ? ((uint64_t)r.u32(8) << 32) | r.u32(12) : ((uint64_t)r.u32(12) << 32) | r.u32(8);
  // A non-zero address must not read as zero once narrowed.
  uint32_t narrowed = (uint32_t)value == 0 && value != 0 ? 1 : (uint32_t)value;
  return fill(dict, out, r.u32(0), r.at[4], r.u16(6), narrowed, index);
}

// ---- strings and errors ----

char *ctf_string_append(char *string, const char *text) {
  if (text == nullptr) return string;
  size_t old_length = string ? strlen(string) : 0, length = strlen(text);
  char *grown = static_cast<char *>(realloc(string, old_length + length + 1));
  if (grown == nullptr) return nullptr;
  memcpy(grown + old_length, text, length + 1);
  return grown;
}

char *ctf_string_append_keep(char *string, const char *text) {
  char *grown = ctf_string_append(string, text);
  return grown ? grown : string;
}

void *ctf_set_error_out(int *error, int code) {
  if (error) *error = code;
  return nullptr;
}

// ---- sorting ----

namespace {

void swap_bytes(char *a, char *b, size_t size) {
  if (a == b) return;
  for (size_t i = 0; i < size; ++i) {
    char c = a[i];
    a[i] = b[i];
    b[i] = c;
  }
}

// Parts of at most this many elements are left to the insertion sort.
constexpr size_t small_part = 4;

}  // namespace

// Quicksort by median of three down to small parts, with an explicit stack
// that takes the larger part (so 64 entries suffice), then one insertion
// sort over the whole array. The scans are bounded by the partition, so an
// inconsistent comparator cannot take them outside the array.
void ctf_sort_with_context(void *base, size_t count, size_t size, ctf_sort_fn compare, void *context) {
  if (count == 0 || size == 0) return;
  char *b = static_cast<char *>(base);
  auto at = [b, size](size_t i) { return b + i * size; };
  auto less = [&](size_t i, size_t j) { return compare(at(i), at(j), context) < 0; };
  if (count > small_part) {
    struct part {
      size_t lo, hi;
    } stack[64];
    size_t top = 0;
    size_t lo = 0, hi = count - 1;
    for (;;) {
      size_t mid = lo + (hi - lo) / 2;
      if (less(mid, lo)) swap_bytes(at(mid), at(lo), size);
      if (less(hi, mid)) {
        swap_bytes(at(mid), at(hi), size);
        if (less(mid, lo)) swap_bytes(at(mid), at(lo), size);
      }
      // Signed cursors: the right one may step below lo.
      ptrdiff_t left = (ptrdiff_t)lo + 1, right = (ptrdiff_t)hi - 1;
      do {
        while (left < (ptrdiff_t)hi && less((size_t)left, mid)) ++left;
        while (right > (ptrdiff_t)lo && less(mid, (size_t)right)) --right;
        if (left < right) {
          swap_bytes(at((size_t)left), at((size_t)right), size);
          if (mid == (size_t)left) mid = (size_t)right;
          else if (mid == (size_t)right) mid = (size_t)left;
          ++left;
          --right;
        } else if (left == right) {
          ++left;
          --right;
          break;
        }
      } while (left <= right);
      bool left_small = right < (ptrdiff_t)lo || (size_t)(right - (ptrdiff_t)lo) + 1 <= small_part;
      bool right_small = left > (ptrdiff_t)hi || (size_t)((ptrdiff_t)hi - left) + 1 <= small_part;
      if (left_small && right_small) {
        if (top == 0) break;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
      } else if (left_small) {
        lo = (size_t)left;
      } else if (right_small) {
        hi = (size_t)right;
      } else if (right - (ptrdiff_t)lo > (ptrdiff_t)hi - left) {
        stack[top++] = {lo, (size_t)right};
        lo = (size_t)left;
      } else {
        stack[top++] = {(size_t)left, hi};
        hi = (size_t)right;
      }
    }
  }
  // The smallest of the first five goes first, as the sentinel of the
  // backward scans below (every smaller part precedes a larger one).
  size_t smallest = 0;
  for (size_t i = 1; i < count && i <= small_part; ++i)
    if (less(i, smallest)) smallest = i;
  swap_bytes(at(smallest), at(0), size);
  for (size_t run = 2; run < count; ++run) {
    size_t place = run;
    while (place > 0 && less(run, place - 1)) --place;
    if (place == run) continue;
    // Rotate the element into place byte by byte.
    for (size_t k = 0; k < size; ++k) {
      char c = at(run)[k];
      for (size_t j = run; j > place; --j) at(j)[k] = at(j - 1)[k];
      at(place)[k] = c;
    }
  }
}

// ---- digests ----

char *ctf_sha1_hex_finish(sha1_context *context, char *buffer) {
  static const char digits[] = "0123456789abcdef";
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_context_finish(context, digest);
  if (buffer == nullptr) return nullptr;
  for (size_t i = 0; i < SHA1_DIGEST_SIZE; ++i) {
    buffer[2 * i] = digits[digest[i] >> 4];
    buffer[2 * i + 1] = digits[digest[i] & 15];
  }
  buffer[2 * SHA1_DIGEST_SIZE] = '\0';
  return buffer;
}
