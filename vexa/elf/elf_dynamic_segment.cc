// Dynamic symbols of a file that has program headers but no section
// headers: the dynamic segment names the symbol, string, hash and version
// tables by address, and the load segments turn those into file offsets.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"

using namespace vexa_elf_detail;

// Walks the load segments in order and takes the first whose file bytes hold the range, then
// shifts the address by that segment's distance between memory and file. With p_vaddr 0x1000,
// p_offset 0x200 and p_filesz 0x500, address 0x1100 gives offset 0x300 and a `room` of 0x400. A
// caller that does not know a table's length passes size 0 and reads `room`. Failure gives -1, a
// `room` of 0 and a set error.
file_ptr vexa_elf_dynamic_address_to_offset(const Elf_Internal_Phdr *phdrs, unsigned count, vexa_vma address,
                                            vexa_size_type size, vexa_size_type *room) {
  for (unsigned i = 0; i < count; ++i) {
    const Elf_Internal_Phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD) continue;
    // The start is rounded down to the alignment, so 0x1234 with alignment 0x1000 begins at 0x1000
    // and addresses just below p_vaddr are accepted. The mask works for powers of two; alignments
    // 0 and 1 mean no rounding.
    uint64_t start = p.p_align > 1 ? p.p_vaddr & ~(p.p_align - 1) : p.p_vaddr;
    uint64_t end;
    if (!add_fits(p.p_vaddr, p.p_filesz, &end)) continue;
    // The size is compared with what is left after the address, once address > end is ruled out,
    // so neither side can wrap. An address equal to the end passes only with size 0.
    if (address < start || address > end || size > end - address) continue;
    // Unsigned arithmetic lets an address below p_vaddr work: with p_vaddr 0x1234, p_offset 0x234
    // and address 0x1000 the difference wraps, and adding p_offset brings it back to 0.
    uint64_t offset = address - p.p_vaddr + p.p_offset;
    // An address in the alignment gap below an offset-0 segment has no bytes.
    if ((int64_t)offset < 0) continue;
    if (room != nullptr) *room = end - address;
    return (file_ptr)offset;
  }
  if (room != nullptr) *room = 0;
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}

// Reads 32-bit words from the current file position, so the caller seeks first. They come back
// widened to 64 bits in a heap array the caller frees. A count of 0 still allocates one byte,
// which leaves null to mean failure alone.
uint64_t *vexa_elf_read_hash_words(vexa *abfd, uint64_t count, uint64_t file_size) {
  // The first test keeps count * 4 and the later count * 8 within 64 bits; the second turns down a
  // count the file cannot hold before anything is allocated.
  if (count >= 0x1fffffffffffffffull || count * 4 > file_size) {
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  size_t bytes = (size_t)count * 4;
  auto *raw = static_cast<vexa_byte *>(vexa_heap_alloc(bytes != 0 ? bytes : 1));
  if (raw == nullptr) return nullptr;
  if (vexa_file_read(raw, bytes, abfd) != (file_ptr)bytes) {
    free(raw);
    return nullptr;
  }
  auto *words = static_cast<uint64_t *>(vexa_heap_alloc(bytes != 0 ? (size_t)count * sizeof(uint64_t) : 1));
  if (words != nullptr) {
    byte_reader r(raw, bytes, abfd->target->byteorder);
    for (uint64_t i = 0; i < count; ++i) words[i] = r.u32();
  }
  free(raw);
  return words;
}

namespace {

// Zero stands for a tag that was not present. When a tag is repeated, the last value wins.
struct dynamic_tags {
  uint64_t hash = 0, strtab = 0, symtab = 0, strsz = 0, gnu_hash = 0, versym = 0, verdef = 0, verneed = 0;
};

// Bytes of the file copied into the arena, for the life of the descriptor.
vexa_byte *keep_bytes(vexa *abfd, file_ptr offset, uint64_t size, uint64_t extra = 0) {
  temporary_bytes bytes;
  if (!read_temporary(abfd, (uint64_t)offset, size, &bytes)) return nullptr;
  // An empty range still gets one byte, because the callers take a null pointer for failure.
  auto *copy = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, (size_t)(size + extra != 0 ? size + extra : 1)));
  if (copy != nullptr && size != 0) memcpy(copy, bytes.data, (size_t)size);
  release_temporary(&bytes);
  return copy;
}

// Moves the file position and leaves it moved; the public entry point puts it back at the end. The
// width may be at most 8, the size of the local buffer.
bool read_word_at(vexa *abfd, file_ptr offset, unsigned width, uint64_t *out) {
  vexa_byte raw[8];
  if (vexa_file_seek(abfd, offset, SEEK_SET) != 0) return false;
  if (vexa_file_read(raw, width, abfd) != (file_ptr)width) return false;
  *out = byte_reader(raw, width, abfd->target->byteorder).unsigned_of(width);
  return true;
}

// The number of dynamic symbols from the GNU hash table at `offset`.
bool count_from_gnu_hash(vexa *abfd, file_ptr offset, uint64_t room, uint64_t file_size, size_t *count) {
  // The words of the Bloom filter are as wide as an address, while the header, buckets and chains
  // use 4-byte words. A filter of 2 words in a 64-bit file puts the buckets at 16 + 2 * 8 = 32
  // bytes past the header's start.
  const unsigned word = elf_class_ops_of(abfd)->address_bits / 8;
  uint64_t nbucket, symoffset, bloom, shift;
  if (!read_word_at(abfd, offset, 4, &nbucket) || !read_word_at(abfd, offset + 4, 4, &symoffset) ||
      !read_word_at(abfd, offset + 8, 4, &bloom) || !read_word_at(abfd, offset + 12, 4, &shift))
    return false;
  uint64_t buckets_at = (uint64_t)offset + 16 + bloom * word;
  if (vexa_file_seek(abfd, (file_ptr)buckets_at, SEEK_SET) != 0) return false;
  uint64_t *buckets = vexa_elf_read_hash_words(abfd, nbucket, file_size);
  if (buckets == nullptr) return false;
  uint64_t highest = 0;
  for (uint64_t i = 0; i < nbucket; ++i) {
    // A bucket in use must not name a symbol below the first hashed one, since the subtraction of
    // symoffset in the chain walk would wrap.
    if (buckets[i] != 0 && buckets[i] < symoffset) {
      free(buckets);
      return false;
    }
    if (buckets[i] > highest) highest = buckets[i];
  }
  if (highest == 0) {
    free(buckets);
    *count = 0;
    return true;
  }
  // The chains follow the buckets; the highest bucket's chain ends last.
  uint64_t chains_at = buckets_at + nbucket * 4;
  uint64_t used = chains_at - (uint64_t)offset;
  // The table does not state its chain length, so it is bounded by both the segment and the file.
  // With a room of 100 and 60 bytes used there are 10 words; if only 24 bytes of file follow, that
  // drops to 6.
  uint64_t available = room > used ? (room - used) / 4 : 0;
  if (file_size > chains_at && available > (file_size - chains_at) / 4) available = (file_size - chains_at) / 4;
  if (file_size <= chains_at) available = 0;
  if (vexa_file_seek(abfd, (file_ptr)chains_at, SEEK_SET) != 0) {
    free(buckets);
    return false;
  }
  uint64_t *chain = vexa_elf_read_hash_words(abfd, available, file_size);
  if (chain == nullptr) {
    free(buckets);
    return false;
  }
  // Each chain word is visited once, so crossing chains cost nothing extra.
  std::vector<bool> seen(available, false);
  uint64_t max_index = 0;
  bool ok = true;
  for (uint64_t b = 0; b < nbucket && ok; ++b) {
    if (buckets[b] == 0) continue;
    // Chain words are numbered from symoffset and a set low bit ends a chain. With symoffset 1,
    // buckets 1 and 3, and low bits 0, 1, 0, 1, the walks cover 1 to 2 and 3 to 4, so the count is
    // 5. Leaving the available words before a stop bit is a failure.
    for (uint64_t index = buckets[b];; ++index) {
      uint64_t at = index - symoffset;
      if (at >= available) {
        ok = false;
        break;
      }
      if (seen[at]) break;
      seen[at] = true;
      if (index > max_index) max_index = index;
      if ((chain[at] & 1) != 0) break;
    }
  }
  free(buckets);
  free(chain);
  if (!ok || max_index >= SIZE_MAX) return false;
  *count = (size_t)max_index + 1;
  return true;
}

bool load_dynamic_symbols(vexa *abfd, const Elf_Internal_Phdr *dynamic, const Elf_Internal_Phdr *phdrs,
                          unsigned count, uint64_t file_size) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (dynamic->p_filesz < ops->dyn_bytes) return false;
  temporary_bytes segment;
  if (!read_temporary(abfd, dynamic->p_offset, dynamic->p_filesz, &segment)) return false;
  dynamic_tags tags;
  bool bad_entsize = false;
  for (uint64_t pos = 0; pos + ops->dyn_bytes <= dynamic->p_filesz; pos += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(abfd, segment.data + pos, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    switch (dyn.d_tag) {
      case DT_HASH: tags.hash = dyn.d_val; break;
      case DT_STRTAB: tags.strtab = dyn.d_val; break;
      case DT_SYMTAB: tags.symtab = dyn.d_val; break;
      case DT_STRSZ: tags.strsz = dyn.d_val; break;
      // One mismatching entry size is enough to refuse the segment, as the symbol loop steps by
      // the size of this file class.
      case DT_SYMENT: bad_entsize |= dyn.d_val != ops->sizeof_sym; break;
      case DT_GNU_HASH: tags.gnu_hash = dyn.d_val; break;
      case DT_VERSYM: tags.versym = dyn.d_val; break;
      case DT_VERDEF: tags.verdef = dyn.d_val; break;
      case DT_VERNEED: tags.verneed = dyn.d_val; break;
      default: break;
    }
  }
  release_temporary(&segment);
  // The MIPS hash variant belongs to machines this library has no back end for.
  if (bad_entsize || tags.strtab == 0 || tags.symtab == 0 || tags.strsz == 0 ||
      (tags.hash == 0 && tags.gnu_hash == 0))
    return false;

  file_ptr strtab_at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.strtab, tags.strsz, nullptr);
  if (strtab_at == -1 || tags.strsz > SIZE_MAX / 2) return false;
  auto *strings = reinterpret_cast<char *>(keep_bytes(abfd, strtab_at, tags.strsz));
  if (strings == nullptr) return false;
  // The last byte is forced to NUL in the arena copy. Together with the st_name check below, this
  // makes each symbol name end inside the table. The index is valid because a size of 0 was
  // refused above.
  if (strings[tags.strsz - 1] != '\0') {
    _vexa_emit_error_message("%pB: DT_STRTAB table is corrupt", abfd);
    strings[tags.strsz - 1] = '\0';
  }

  size_t symbols = 0;
  if (tags.hash != 0) {
    // On 64-bit Alpha and S/390 the words of DT_HASH are 8 bytes wide; elsewhere they are 4. The
    // second word, nchain, equals the number of symbols, so this table is preferred to walking GNU
    // chains.
    unsigned width = ops->address_bits == 64 && (backend->machine_code == EM_S390 || backend->machine_code == EM_ALPHA ||
                                                 backend->machine_code == EM_S390_OLD)
                         ? 8
                         : 4;
    file_ptr hash_at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.hash, 2 * width, nullptr);
    uint64_t nchain;
    if (hash_at == -1 || !read_word_at(abfd, hash_at + width, width, &nchain)) return false;
    if (nchain >= SIZE_MAX / 64) return false;
    symbols = (size_t)nchain;
  } else {
    vexa_size_type room;
    file_ptr hash_at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.gnu_hash, 16, &room);
    if (hash_at == -1 || !count_from_gnu_hash(abfd, hash_at, room, file_size, &symbols)) return false;
  }

  Elf_Internal_Sym *internal = nullptr;
  if (symbols != 0) {
    uint64_t bytes;
    if (!multiply_fits(symbols, ops->sizeof_sym, &bytes)) {
      vexa_set_error(vexa_err_file_oversized);
      return false;
    }
    // No tag gives the symbol table's length, so it is computed from the count, and the whole
    // table has to lie within one segment.
    file_ptr symtab_at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.symtab, bytes, nullptr);
    if (symtab_at == -1) return false;
    temporary_bytes raw;
    if (!read_temporary(abfd, (uint64_t)symtab_at, bytes, &raw)) return false;
    internal = static_cast<Elf_Internal_Sym *>(vexa_pool_alloc(abfd, symbols * sizeof(Elf_Internal_Sym)));
    bool ok = internal != nullptr;
    for (size_t i = 0; ok && i < symbols; ++i) {
      if (!ops->swap_symbol_in(abfd, raw.data + i * ops->sizeof_sym, nullptr, &internal[i]) ||
          internal[i].st_name >= tags.strsz) {
        vexa_set_error(vexa_err_unsupported_operation);
        ok = false;
      }
    }
    release_temporary(&raw);
    if (!ok) return false;
  }

  if (tags.versym != 0 && symbols != 0) {
    file_ptr at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.versym, (uint64_t)symbols * 2, nullptr);
    if (at == -1) return false;
    data->dt_versym = keep_bytes(abfd, at, (uint64_t)symbols * 2);
    if (data->dt_versym == nullptr) return false;
  }
  if (tags.verdef != 0) {
    vexa_size_type room;
    // The length is not known here, so size 0 is asked for and everything up to the end of the
    // segment is kept. The count derived from it is an upper limit on the records, not their
    // actual number.
    file_ptr at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.verdef, 0, &room);
    if (at == -1 || room > SIZE_MAX / 2) return false;
    data->dt_verdef = keep_bytes(abfd, at, room);
    if (data->dt_verdef == nullptr) return false;
    data->dt_verdef_size = (size_t)room;
    data->dt_verdef_count = (size_t)(room / elf_verdef_bytes);
  }
  if (tags.verneed != 0) {
    vexa_size_type room;
    file_ptr at = vexa_elf_dynamic_address_to_offset(phdrs, count, tags.verneed, 0, &room);
    if (at == -1 || room > SIZE_MAX / 2) return false;
    data->dt_verref = keep_bytes(abfd, at, room);
    if (data->dt_verref == nullptr) return false;
    data->dt_verref_size = (size_t)room;
    data->dt_verref_count = (size_t)(room / elf_verneed_bytes);
  }
  // The symbol and string fields are set only after every step has succeeded. The entry point
  // tests dt_strtab to see whether the work is done, so a failed load does not look finished.
  data->dt_symtab = internal;
  data->dt_symtab_count = symbols;
  data->dt_strtab = strings;
  data->dt_strsz = (size_t)tags.strsz;
  if (symbols != 0) abfd->flags |= HAS_SYMS;
  return true;
}

}  // namespace

// Does the work once per file: with a string table already present, or a symbol table marked bad,
// it returns true and touches nothing. Otherwise it restores the file position the loader moved,
// and a failed restore counts as failure.
bool vexa_elf_dynamic_symbols_from_segments(vexa *abfd, const Elf_Internal_Phdr *dynamic,
                                            const Elf_Internal_Phdr *phdrs, unsigned count, uint64_t file_size) {
  elf_file_data *data = elf_data_of(abfd);
  if (data->dt_strtab != nullptr || (data->bits & ELF_FILE_BAD_SYMTAB) != 0) return true;
  file_ptr saved = vexa_file_tell(abfd);
  bool ok = load_dynamic_symbols(abfd, dynamic, phdrs, count, file_size);
  if (vexa_file_seek(abfd, saved, SEEK_SET) != 0) ok = false;
  return ok;
}
