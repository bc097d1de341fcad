// The encoder of an ELF output's relocation entries, shared by the writer
// of a section's records and that of entries copied from an input's table.
#pragma once

#include <bit>
#include <cstring>

#include "vexa/io.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_write.h"

namespace vexa_elf_detail {

// A word of the file's header byte order, stored without a call.
template <bool big, unsigned bytes>
inline void put_word(vexa_byte *out, uint64_t value) {
  if constexpr (bytes == 8 && big == (std::endian::native == std::endian::big)) {
    memcpy(out, &value, 8);
  } else if constexpr (bytes == 4 && big == (std::endian::native == std::endian::big)) {
    uint32_t word = (uint32_t)value;
    memcpy(out, &word, 4);
  } else {
    for (unsigned i = 0; i < bytes; ++i) out[big ? bytes - 1 - i : i] = (vexa_byte)(value >> (8 * i));
  }
}

// The entries go out a buffer at a time: a large object's relocations need
// no memory of their own, and few write calls.
template <class C, bool big>
class reloc_writer {
 public:
  reloc_writer(vexa *abfd, asection *section, bool rela, vexa_byte *buffer)
      : abfd_(abfd), rela_(rela), entry_bytes_(rela ? C::rela_bytes : C::rel_bytes),
        per_buffer_(elf_write_buffer_bytes / entry_bytes_),
        address_offset_((abfd->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0), buffer_(buffer), out_(buffer) {}

  [[gnu::always_inline]] bool put(arelent *relocation) {
    asymbol *symbol = *relocation->symbol;
    long index;
    if (symbol == last_symbol_ && !first_)
      index = last_index_;
    else if (elf_reloc_symbol_is_none(symbol))
      index = 0;
    else if (symbol->udata.i != 0)
      index = (long)symbol->udata.i;
    else if ((index = vexa_elf_symbol_index_of(abfd_, relocation->symbol)) < 0)
      return false;
    first_ = false;
    last_symbol_ = symbol;
    last_index_ = index;
    if (symbol->owner != nullptr && symbol->owner->target != abfd_->target &&
        !vexa_elf_retarget_reloc(abfd_, relocation))
      return false;
    return put_numbered(relocation, (uint64_t)index);
  }

  // put() of an entry whose symbol's output number is known, of a symbol of
  // the output's own target.
  [[gnu::always_inline]] bool put_numbered(const arelent *relocation, uint64_t index) {
    if (relocation->howto == nullptr) return false;
    return put_fields(relocation->address, C::r_info(index, relocation->howto->type), relocation->addend);
  }

  // An entry of the given address, r_info and addend (dropped in a REL
  // table).
  [[gnu::always_inline]] bool put_fields(vexa_vma address, uint64_t info, vexa_vma addend) {
    store(out_, rela_, address + address_offset_, info, addend);
    out_ += entry_bytes_;
    if (++filled_ == per_buffer_) return flush();
    return true;
  }

  // Entries stored in the buffer in place, by a caller that keeps its
  // walk's state in locals (every byte stored may alias the writer's
  // members): room() of them fit from next_entry() on before the buffer is
  // written out, and advance() counts those stored.
  vexa_byte *next_entry() const { return out_; }
  size_t room() const { return per_buffer_ - filled_; }
  bool advance(size_t stored) {
    out_ += stored * entry_bytes_;
    filled_ += stored;
    return filled_ != per_buffer_ || flush();
  }
  bool rela() const { return rela_; }
  unsigned entry_bytes() const { return entry_bytes_; }
  vexa_vma address_offset() const { return address_offset_; }
  // An entry at `at` with its output address.
  [[gnu::always_inline]] static void store(vexa_byte *at, bool rela, vexa_vma address, uint64_t info,
                                           vexa_vma addend) {
    constexpr unsigned word = C::word_bytes;
    put_word<big, word>(at, address);
    put_word<big, word>(at + word, info);
    if (rela) put_word<big, word>(at + 2 * word, addend);
  }

  bool flush() {
    size_t bytes = (size_t)(out_ - buffer_);
    out_ = buffer_;
    filled_ = 0;
    return bytes == 0 || vexa_file_write(buffer_, bytes, abfd_) == (file_ptr)bytes;
  }

 private:
  vexa *abfd_;
  bool rela_;
  unsigned entry_bytes_;
  size_t per_buffer_;
  vexa_vma address_offset_;
  vexa_byte *buffer_;
  vexa_byte *out_;
  size_t filled_ = 0;
  asymbol *last_symbol_ = nullptr;
  long last_index_ = 0;
  bool first_ = true;
};

// Writes, at the file's position, the entries an output section was given
// from another object's table (vexa_elf_copy_relocs_when_written), read and
// encoded in one walk; as many as were counted, or the section's size would
// be wrong. Instantiated for both classes and byte orders.
template <class C, bool big>
bool write_copied_relocs(vexa *abfd, asection *section, bool rela, vexa_byte *buffer);

}  // namespace vexa_elf_detail
