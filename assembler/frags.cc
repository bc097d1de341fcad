// Fragments: the contents of each subsection as a chain of frags whose fixed
// part grows in place in the subsection's pool, closed by variable parts
// that relaxation sizes later.
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"

// Bytes are reserved at the write position of the current chain, and a frag is closed and a new
// one linked after it when a variable part follows or the chunk runs out. The pool_next of the
// chain marks the end of the data so far, and fixed_size is filled in only when frag_new closes a
// frag, so the size of an open frag has to come from pool_next. The global current_frag and the
// chain's own last_frag and current_frag move together here. In the absolute section, alignment
// only moves absolute_section_offset.
segT current_section;
subsegT current_subsection;
fragS *current_frag;
frchain *current_frchain;
fragS *absolute_zero_frag;
fragS *predefined_symbols_frag;
addressT absolute_section_offset;

namespace {

constexpr size_t FRAG_ALIGNMENT = 8;
constexpr size_t FRAG_CHUNK_SIZE = 4064;
constexpr size_t LARGE_GROWTH_LIMIT = 65536;

// Rounded up to a multiple of 8, so a header of 100 bytes would count as 104 and a size computed
// from it never falls short.
size_t header_size() { return (sizeof(fragS) + FRAG_ALIGNMENT - 1) & ~(FRAG_ALIGNMENT - 1); }

char *align_up(char *p) {
  return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(p) + FRAG_ALIGNMENT - 1) & ~(FRAG_ALIGNMENT - 1));
}

// Every chunk of every subsection pool, released when the output is closed.
struct pool_chunk {
  pool_chunk *next;
};
pool_chunk *all_chunks;

fragS static_zero_frag;
fragS static_predefined_frag;

// A new frag at the pool's next free place, with at least `room` bytes
// after its header; a new chunk when the current one cannot hold that.
fragS *frag_allocate(frchain *chain, size_t room) {
  char *place = chain->pool_next != nullptr ? align_up(chain->pool_next) : nullptr;
  size_t need = header_size() + room;
  // The place > pool_limit test has to come before the subtraction: aligning can carry place past
  // the limit, and the difference would then wrap to a huge size_t and look like plenty of room.
  if (place == nullptr || place > chain->pool_limit || size_t(chain->pool_limit - place) < need) {
    size_t chunk = chain->pool_chunk_size;
    // The extra 8 bytes pay for the up to 7 that align_up may skip at the front of the block, so
    // even an oversized request fits.
    if (chunk < need + FRAG_ALIGNMENT) chunk = need + FRAG_ALIGNMENT;
    chunk += sizeof(pool_chunk);
    auto *header = static_cast<pool_chunk *>(checked_malloc(chunk));
    header->next = all_chunks;
    all_chunks = header;
    char *block = reinterpret_cast<char *>(header + 1);
    place = align_up(block);
    chunk -= sizeof(pool_chunk);
    chain->pool_limit = block + chunk;
  }
  auto *frag = reinterpret_cast<fragS *>(place);
  // Only the header is cleared. The bytes after it keep whatever the allocator left there, so
  // callers must write all they reserve.
  memset(frag, 0, sizeof(fragS));
  frag->kind = FRAG_FILL;
  // From here on the end of the previous frag can no longer be derived from pool_next, so its
  // fixed_size must be recorded before a new frag is allocated.
  chain->pool_next = frag->bytes;
  return frag;
}

// Reports the error and then moves to the text section, so the data has a chain to go to. This can
// change current_frchain, so callers run it before they look at the chain.
void check_data_place() {
  if (current_section == absolute_section) {
    quisk_error("attempt to allocate data in absolute section");
    subseg_set(text_section, 0);
  }
}

size_t room_left() { return size_t(current_frchain->pool_limit - current_frchain->pool_next); }

void start_next_frag(size_t room) {
  frchain *chain = current_frchain;
  fragS *old = current_frag;
  fragS *frag = frag_allocate(chain, room);
  unsigned line;
  frag->file = quisk_current_location(&line);
  frag->line = line;
  frag->listing_line = listing_current_record();
  old->next = frag;
  chain->last_frag = frag;
  chain->current_frag = frag;
  current_frag = frag;
}

}  // namespace

// These two frags are static and belong to no chain or chunk, so frag_pools_release does not touch
// them.
void frag_module_init() {
  absolute_zero_frag = &static_zero_frag;
  predefined_symbols_frag = &static_predefined_frag;
  absolute_zero_frag->kind = FRAG_FILL;
  predefined_symbols_frag->kind = FRAG_FILL;
}

// Gives the frag a chunk of its own, linked into all_chunks so that it is released with the pools.
// It joins no chain, and its bytes beyond the header are not cleared.
fragS *frag_alloc_detached(size_t bytes) {
  auto *header = static_cast<pool_chunk *>(checked_malloc(sizeof(pool_chunk) + header_size() + bytes + FRAG_ALIGNMENT));
  header->next = all_chunks;
  all_chunks = header;
  auto *frag = reinterpret_cast<fragS *>(align_up(reinterpret_cast<char *>(header + 1)));
  memset(frag, 0, sizeof(fragS));
  frag->kind = FRAG_FILL;
  return frag;
}

// Frees the memory under each chained or detached frag, so no pointer to one may be used
// afterwards.
void frag_pools_release() {
  while (all_chunks != nullptr) {
    pool_chunk *next = all_chunks->next;
    free(all_chunks);
    all_chunks = next;
  }
}

fragS *frag_start_chain(frchain *chain) {
  // Must be set before frag_allocate, which reads it to size the first chunk.
  chain->pool_chunk_size = FRAG_CHUNK_SIZE;
  fragS *frag = frag_allocate(chain, 1);
  chain->first_frag = chain->last_frag = chain->current_frag = frag;
  return frag;
}

// The offset of the next byte within the current frag, not within the section, except in the
// absolute section, where the whole offset is returned.
offsetT frag_current_fix() {
  if (current_section == absolute_section) return offsetT(absolute_section_offset);
  if (current_frchain == nullptr || !current_frchain->has_pool) return 0;
  return current_frchain->pool_next - current_frag->bytes;
}

// Makes n contiguous bytes available at pool_next. This may close the current frag and start
// another, so callers must read pool_next and current_frag only after the call.
void frag_ensure_room(size_t n) {
  if (current_frchain == nullptr || !current_frchain->has_pool) return;
  if (room_left() >= n) return;
  // Small requests ask for double, large ones for a fixed extra: n = 100 wants 200 bytes, n =
  // 70000 wants 135536. The check below catches sums that wrapped around.
  size_t wanted = n < LARGE_GROWTH_LIMIT ? 2 * n : n + LARGE_GROWTH_LIMIT;
  size_t total = wanted + header_size();
  if (total < wanted || wanted < n) quisk_fatal_error(n == 1 ? "can't extend frag %lu char" : "can't extend frag %lu chars", (unsigned long)n);
  size_t saved = current_frchain->pool_chunk_size;
  // Raised only for this call, so that a chunk allocated in the loop is large enough; the old size
  // is put back at the end.
  current_frchain->pool_chunk_size = total;
  while (room_left() < n) {
    frag_new(0);
    if (room_left() < n) {
      // The new frag sits in the old chunk: give it a fresh one.
      current_frchain->pool_next = current_frchain->pool_limit;
      fragS *empty = current_frag;
      fragS *frag = frag_allocate(current_frchain, n);
      frag->file = empty->file;
      frag->line = empty->line;
      frag->listing_line = empty->listing_line;
      empty->next = frag;
      current_frchain->last_frag = current_frchain->current_frag = current_frag = frag;
    }
  }
  current_frchain->pool_chunk_size = saved;
}

char *frag_reserve_fixed(size_t n) {
  check_data_place();
  if (mri_mode) {
    extern symbolS *mri_common_pending_symbol;
    if (mri_common_pending_symbol != nullptr) {
      quisk_error("attempt to allocate data in common section");
      // Cleared so that the same pending symbol is reported once and not for each later
      // reservation.
      mri_common_pending_symbol = nullptr;
    }
  }
  frag_ensure_room(n);
  char *place = current_frchain->pool_next;
  current_frchain->pool_next += n;
  return place;
}

void frag_append_char(int byte) {
  check_data_place();
  if (room_left() <= 1) frag_ensure_room(1);
  *current_frchain->pool_next++ = char(byte);
}

// Closes the current frag, whose last variable_maximum bytes belong to the variable part. With 17
// bytes written and a maximum of 7, fixed_size becomes 10. The current frag must be the last of
// its chain, and the maximum cannot exceed the bytes written.
void frag_new(size_t variable_maximum) {
  if (current_section == absolute_section || current_frchain == nullptr || !current_frchain->has_pool) {
    absolute_section_offset -= variable_maximum;
    return;
  }
  fragS *frag = current_frag;
  if (current_frchain->last_frag != frag || frag->kind == FRAG_DUMMY) quisk_internal_error("frags.c", __LINE__, __func__);
  offsetT bytes = current_frchain->pool_next - frag->bytes;
  if (bytes < offsetT(variable_maximum)) quisk_internal_error("frags.c", __LINE__, __func__);
  frag->fixed_size = bytes - offsetT(variable_maximum);
  start_next_frag(1);
}

// Ends the current frag with a variable part and returns where its bytes go. The room is secured
// first because that may replace current_frag, and the fields must land on the frag that holds the
// bytes. The pointer stays valid after frag_new, since frags never move.
char *frag_close_variable(frag_typeT kind, size_t maximum, offsetT variable_size, uint32_t subtype,
                          symbolS *symbol, offsetT offset, char *opcode) {
  frag_ensure_room(maximum);
  char *place = current_frchain->pool_next;
  current_frchain->pool_next += maximum;
  fragS *frag = current_frag;
  frag->kind = kind;
  frag->subtype = subtype;
  frag->variable_size = variable_size;
  frag->offset = offset;
  frag->symbol = symbol;
  frag->opcode = opcode;
  riscv_frag_start(frag, maximum);
  // Records the kind as one bit of a 32-bit mask for the section, so kind values must stay below
  // 32.
  if (seg_info_type *info = seg_info(current_section)) info->variable_kinds |= uint32_t(1) << kind;
  unsigned line;
  frag->file = quisk_current_location(&line);
  frag->line = line;
  frag_new(maximum);
  return place;
}

// With both factors zero, frag_complete_size yields just fixed_size.
void frag_drop_variable_part(fragS *frag) {
  frag->kind = FRAG_FILL;
  frag->variable_size = 0;
  frag->offset = 0;
}

// An absolute section is rounded at once: power 3 at offset 13 gives mask 7 and offset 16, a skip
// of 3, which a maximum_skip of 2 would refuse. A maximum of 0 means no limit. Elsewhere the frag
// keeps the power in offset and the limit in subtype, and padding is left to relaxation.
void frag_pad_align(int power, int fill, int maximum_skip) {
  if (current_section == absolute_section) {
    addressT mask = (addressT(1) << power) - 1;
    addressT rounded = (absolute_section_offset + mask) & ~mask;
    if (maximum_skip == 0 || rounded - absolute_section_offset <= addressT(maximum_skip))
      absolute_section_offset = rounded;
    return;
  }
  char *pattern = frag_close_variable(FRAG_ALIGN, 1, 1, uint32_t(maximum_skip), nullptr, power, nullptr);
  *pattern = char(fill);
}

void frag_pad_align_pattern(int power, const char *pattern, int length, int maximum_skip) {
  if (current_section == absolute_section) {
    frag_pad_align(power, 0, maximum_skip);
    return;
  }
  char *place = frag_close_variable(FRAG_ALIGN, size_t(length), length, uint32_t(maximum_skip), nullptr, power, nullptr);
  memcpy(place, pattern, size_t(length));
}

void frag_pad_align_code(int power, int maximum_skip) {
  if (current_section == absolute_section) {
    frag_pad_align(power, 0, maximum_skip);
    return;
  }
  char *place = frag_close_variable(FRAG_ALIGN_CODE, 7, 1, uint32_t(maximum_skip), nullptr, power, nullptr);
  *place = 0;
}

// The size of a frag that is finished, or the bytes so far of the current one.
static offsetT frag_complete_size(const fragS *frag) {
  if (frag == current_frag && current_frchain != nullptr && current_frchain->has_pool)
    return current_frchain->pool_next - frag->bytes;
  // For a fill frag, offset is the repeat count of the variable part: 4 fixed bytes and a 2-byte
  // pattern repeated 3 times give 10.
  return frag->fixed_size + frag->variable_size * frag->offset;
}

// Succeeds only if nothing but fill frags lies between the two, in either order. The result is the
// address difference plus the sizes walked: with both addresses still 0 and 10 bytes in frag1, it
// is 10 when frag2 follows; with addresses 0 and 10 it is 0. On failure *offset is untouched.
bool frag_offset_fixed(const fragS *frag1, const fragS *frag2, offsetT *offset) {
  if (frag1 == frag2) {
    *offset = 0;
    return true;
  }
  offsetT distance = offsetT(frag1->address - frag2->address);
  offsetT sum = distance;
  for (const fragS *f = frag1; f->kind == FRAG_FILL && f->next != nullptr;) {
    sum += frag_complete_size(f);
    f = f->next;
    if (f == frag2) {
      *offset = sum;
      return true;
    }
  }
  sum = distance;
  for (const fragS *f = frag2; f->kind == FRAG_FILL && f->next != nullptr;) {
    sum -= frag_complete_size(f);
    f = f->next;
    if (f == frag1) {
      *offset = sum;
      return true;
    }
  }
  return false;
}

// Searches forward from frag1 only and counts alignment padding as zero, so the sum is a distance
// before padding. The test for frag2 comes before the switch, so the kind of frag2 itself does not
// matter.
bool frag_offset_ignoring_alignment(const fragS *frag1, const fragS *frag2, offsetT *offset) {
  offsetT sum = 0;
  for (const fragS *f = frag1; f != nullptr; f = f->next) {
    if (f == frag2) {
      *offset = sum;
      return true;
    }
    switch (f->kind) {
      case FRAG_FILL: sum += frag_complete_size(f); break;
      case FRAG_ALIGN: case FRAG_ALIGN_CODE: case FRAG_ALIGN_TEST: sum += f->fixed_size; break;
      default: return false;
    }
  }
  return false;
}

// Expects frag1 later in the chain than frag2 and adds up only fixed parts on the way. With value1
// = 0, value2 = 4 and 8 fixed bytes in frag2, the total is 4, so it returns true with *offset =
// -8.
bool frag_greater_offset(valueT value1, const fragS *frag1, valueT value2, const fragS *frag2, offsetT *offset) {
  if (frag1 == frag2 || offsetT(value2) > frag_complete_size(frag2)) return false;
  offsetT sum = offsetT(value1 - value2);
  offsetT fixed = 0;
  for (const fragS *f = frag2; f != nullptr; f = f->next) {
    fixed += f->fixed_size;
    if (f->next == frag1) {
      if (sum + fixed != 0) {
        *offset = -fixed;
        return true;
      }
      return false;
    }
  }
  return false;
}

valueT frag_relaxed_symbol_value(symbolS *symbol, const fragS *frag, offsetT stretch) {
  valueT value = S_GET_VALUE(symbol);
  if (stretch == 0) return value;
  symbolS *label = symbol;
  valueT offset;
  segT section;
  fragS *target;
  // A symbol that cannot be resolved, or that lies in the absolute frag, does not move with the
  // section, so its value stays as it is.
  if (!symbol_snapshot(&label, &offset, &section, &target) || target == nullptr || target == absolute_zero_frag)
    return value;
  // A frag not reached yet in this pass still has last pass's address. With
  // no alignment or .org between, it moves by exactly the stretch.
  if (target->relax_marker != frag->relax_marker && target->region == frag->region) value += valueT(stretch);
  return value;
}
