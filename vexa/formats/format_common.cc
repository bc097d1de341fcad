// Shared pieces of the simple formats.
#include "vexa/formats/format_common.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/io.h"

// Gives format back ends default answers for operations they do not need, along with helpers for
// hex data, character input and names. A hex chunk needs its address before it is inserted, since
// the list is kept in address order. The character reader is positioned by start and refilled by
// fill, and it stays stopped after the end or a failure until started again.
int _vexa_formats_no_stat_member(vexa *, struct stat *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}

void _vexa_formats_generic_symbol_info(vexa *, asymbol *symbol, vexa_symbol_info *info) {
  vexa_symbol_summary(symbol, info);
}

int _vexa_formats_headers_size(vexa *, vexa_link_info *) { return 0; }

// Clearing again tells the caller that no further pass is needed.
bool _vexa_formats_relax_section(vexa *, asection *, vexa_link_info *, bool *again) {
  *again = false;
  return true;
}

bool _vexa_formats_link_split_section(vexa *, asection *) { return false; }
bool _vexa_formats_link_check_relocs(vexa *, vexa_link_info *) { return true; }
bool _vexa_formats_dedup_section(vexa *, asection *, vexa_link_info *) { return true; }
void _vexa_formats_link_hide_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {}

// The unknown architecture is set directly and its machine number ignored; others depend on the
// lookup's result.
bool _vexa_formats_set_arch_accepting_unknown(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  if (arch == vexa_arch_unknown) {
    abfd->arch_info = &vexa_unknown_arch;
    return true;
  }
  return vexa_arch_mach_set_default(abfd, arch, mach);
}

void _vexa_hex_chunk_insert(hex_chunk_list *list, hex_data_chunk *chunk) {
  chunk->next = nullptr;
  if (list->tail == nullptr) {
    list->head = list->tail = chunk;
    return;
  }
  // Data in ascending order is appended without a search, and a chunk with an address equal to the
  // tail's goes behind it.
  if (chunk->where >= list->tail->where) {
    list->tail->next = chunk;
    list->tail = chunk;
    return;
  }
  // Every chunk up to the one inserted last lies at or below it, so the
  // search may start after it when the new chunk lies above it.
  hex_data_chunk *last = list->last_inserted;
  // With chunks at 0x100, 0x200 and 0x300 and 0x200 inserted last, 0x250 is searched from 0x300
  // on, but 0x150 from the head. The tail lies above the new chunk, so the walk stops before the
  // list ends.
  hex_data_chunk **link = last != nullptr && last->where < chunk->where ? &last->next : &list->head;
  while ((*link)->where < chunk->where) link = &(*link)->next;
  chunk->next = *link;
  *link = chunk;
  list->last_inserted = chunk;
}

// Copies the bytes, so the caller may reuse its buffer. On failure the chunk is unchanged.
bool _vexa_hex_chunk_fill(vexa *abfd, hex_data_chunk *chunk, const void *data, vexa_size_type count,
                    vexa_vma where) {
  vexa_byte *copy = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, count));
  if (copy == nullptr) return false;
  memcpy(copy, data, count);
  chunk->data = copy;
  chunk->where = where;
  chunk->size = count;
  return true;
}

bool hex_char_reader::start(file_ptr position) {
  base_ = position;
  next_ = length_ = 0;
  ended_ = failed_ = false;
  if (vexa_file_seek(abfd_, position, SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool hex_char_reader::fill() {
  if (ended_ || failed_) return false;
  // Keeps base_ at the file position of the buffer's first byte; start zeroes length_, so the
  // first fill adds nothing.
  base_ += (file_ptr)length_;
  next_ = length_ = 0;
  // A short count says nothing by itself: the error code tells the end of
  // the file from a failure, and some streams set none at the end.
  vexa_set_error(vexa_err_none);
  file_ptr got = vexa_file_read(buffer_, sizeof buffer_, abfd_);
  if (got > 0) {
    length_ = (size_t)got;
    return true;
  }
  vexa_error_type why = vexa_current_error();
  if (got == 0 && (why == vexa_err_none || why == vexa_err_file_cut_short)) {
    vexa_set_error(vexa_err_file_cut_short);
    ended_ = true;
  } else {
    if (why == vexa_err_none) vexa_set_error(vexa_err_syscall_failed);
    failed_ = true;
  }
  return false;
}

// On failure, out may already hold some characters.
bool hex_char_reader::read(char *out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int c = get();
    if (c < 0) return false;
    out[i] = (char)c;
  }
  return true;
}

void _vexa_describe_char_for_message(int c, char out[8]) {
  // The cast keeps the octal form at three digits: a newline gives \012.
  unsigned char byte = (unsigned char)c;
  if (char_is_print(byte)) {
    out[0] = (char)byte;
    out[1] = '\0';
  } else {
    snprintf(out, 8, "\\%03o", byte);
  }
}

char *_vexa_formats_pool_strndup(vexa *abfd, const char *text, size_t length) {
  char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length + 1));
  if (copy == nullptr) return nullptr;
  // With length 0, text is not read.
  if (length != 0) memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// With two sections the name is ".sec3".
char *_vexa_formats_next_section_name(vexa *abfd) {
  char name[32];
  snprintf(name, sizeof name, ".sec%u", abfd->section_count + 1);
  return _vexa_formats_pool_strndup(abfd, name, strlen(name));
}
