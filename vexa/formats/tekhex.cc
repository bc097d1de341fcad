// Tektronix extended hex: "%" records carrying data at 64-bit addresses,
// section ranges and symbols. Contents live in a sparse image of 8 KiB
// chunks, and sections are address ranges over it.
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/formats.h"
#include "vexa/io.h"

// Builds a sparse memory image, section ranges and a symbol list from a record stream, and writes
// such an object back out as records. On input tekhex_recognise sets up the per-file state,
// tekhex_scan cuts the stream into records, and tekhex_record passes them to the data or symbol
// parser. Section contents are looked up in the chunks by address, so sections hold no bytes of
// their own. On output tekhex_store_contents has to fill the chunks before tekhex_write emits
// data, sections, symbols and a terminator, in that order. This table holds the character weights
// that out() sums into checksums.
unsigned char tekhex_char_value[256];

namespace {

// Has to stay a power of two, since addresses are masked with chunk_size - 1, and a multiple of
// block_size, so that the blocks cover a chunk exactly.
constexpr vexa_vma chunk_size = 8192;
// One block becomes one data record: 32 bytes give 64 digits, and the address field adds at most
// 17 characters, so the body is at most 81 long.
constexpr unsigned block_size = 32;
constexpr unsigned blocks_per_chunk = chunk_size / block_size;
constexpr flagword tekhex_section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
// The two-digit length field ends at 255 and counts five header characters besides the body, so a
// body taken from a file has at most 250 characters and fits.
constexpr size_t max_body = 254;

bool tekhex_ready = false;

// Chunks come zeroed from the file's pool, so bytes not yet stored read as zero and blocks start
// unused. `base` is a multiple of chunk_size.
struct tekhex_chunk {
  vexa_byte data[chunk_size];
  bool block_used[blocks_per_chunk];
  vexa_vma base;
  tekhex_chunk *next;
};

// `symbol` has to stay the first member: apply_symbol_record casts the asymbol pointer from
// tekhex_new_symbol back to the whole entry.
struct tekhex_symbol {
  asymbol symbol;
  tekhex_symbol *next;
};

struct tekhex_object_data {
  tekhex_symbol *symbols;  // newest first
  tekhex_chunk *chunks;    // newest first
  // The chunk find_chunk returned last, or NULL before the first; runs of nearby addresses hit it
  // without walking the list.
  tekhex_chunk *last_used;
};

tekhex_object_data *tekhex_data_of(vexa *abfd) {
  return static_cast<tekhex_object_data *>(abfd->format_data);
}

// The chunk that covers `address`, made when `create` is set; NULL when
// there is none or memory runs out.
tekhex_chunk *find_chunk(vexa *abfd, vexa_vma address, bool create) {
  tekhex_object_data *object = tekhex_data_of(abfd);
  // Clears the low 13 bits: address 0x2345 belongs to the chunk with base 0x2000.
  vexa_vma base = address & ~(chunk_size - 1);
  if (object->last_used != nullptr && object->last_used->base == base) return object->last_used;
  for (tekhex_chunk *c = object->chunks; c != nullptr; c = c->next)
    if (c->base == base) return object->last_used = c;
  if (!create) return nullptr;
  tekhex_chunk *c = static_cast<tekhex_chunk *>(vexa_pool_alloc_zeroed(abfd, sizeof(tekhex_chunk)));
  if (c == nullptr) return nullptr;
  c->base = base;
  c->next = object->chunks;
  object->chunks = c;
  return object->last_used = c;
}

// Zero bytes are never stored: the image reads as zero where nothing is.
bool store_byte(vexa *abfd, vexa_vma address, vexa_byte value) {
  // A run of zeros therefore makes no chunk and marks no block, and tekhex_write emits no record
  // for it.
  if (value == 0) return true;
  tekhex_chunk *c = find_chunk(abfd, address, true);
  if (c == nullptr) return false;
  // For address 0x2345 the offset is 0x345, or 837, and 837 / 32 marks block 26 for writing.
  vexa_vma at = address - c->base;
  c->data[at] = value;
  c->block_used[at / block_size] = true;
  return true;
}

// Reads a number whose first hex digit tells how many digits follow: "41000" gives 0x1000. On
// success `p` stands just past the field, ready for the next one; on failure it may have moved
// part of the way, so callers give up on the record.
bool get_value(const char *&p, const char *end, vexa_vma &value) {
  if (p >= end || !is_hex_char((unsigned char)*p)) return false;
  unsigned length = hex_value_table[(unsigned char)*p++];
  // A count of 0 stands for 16, the digits of a full 64-bit value, so the shifts below never push
  // out a digit that was read.
  if (length == 0) length = 16;
  if ((size_t)(end - p) < length) return false;
  value = 0;
  for (unsigned i = 0; i < length; ++i, ++p) {
    if (!is_hex_char((unsigned char)*p)) return false;
    value = value << 4 | hex_value_table[(unsigned char)*p];
  }
  return true;
}

// A name field as a pool string; NULL when malformed or memory runs out.
const char *get_name(vexa *abfd, const char *&p, const char *end) {
  if (p >= end || !is_hex_char((unsigned char)*p)) return nullptr;
  unsigned length = hex_value_table[(unsigned char)*p++];
  // The count works as in get_value, so a name has 1 to 16 characters and an empty one cannot be
  // expressed.
  if (length == 0) length = 16;
  if ((size_t)(end - p) < length) return nullptr;
  const char *name = _vexa_formats_pool_strndup(abfd, p, length);
  p += length;
  return name;
}

// The body is an address field followed by byte pairs: "41000AB12" stores 0xAB at 0x1000 and 0x12
// at 0x1001. A NUL or a single leftover character ends the data without an error.
bool apply_data_record(vexa *abfd, const char *p, const char *end) {
  vexa_vma address;
  if (!get_value(p, end, address)) return false;
  for (; end - p >= 2 && *p != '\0'; p += 2, ++address)
    if (!store_byte(abfd, address, (vexa_byte)hex_pair_value(p))) return false;
  return true;
}

// The body names one section, then holds any number of entries, each opened by a type digit: '1'
// gives the section's range, other accepted digits a symbol. A false return travels through
// tekhex_record and tekhex_scan and makes tekhex_recognise reject the file.
bool apply_symbol_record(vexa *abfd, const char *p, const char *end) {
  const char *section_name = get_name(abfd, p, end);
  if (section_name == nullptr) return false;
  asection *section = vexa_get_or_create_section(abfd, section_name);
  if (section == nullptr) return false;
  bool standard = vexa_is_std_section(section);
  asection *alternative = nullptr;
  while (p < end && *p != '\0') {
    char type = *p++;
    if (type == '1') {
      vexa_vma first, last;
      if (!get_value(p, end, first) || !get_value(p, end, last)) return false;
      // Both numbers are parsed before this test so that `p` is past them; a standard section
      // keeps its own address, size and flags.
      if (standard) continue;
      // The second number is the address just past the section: 0x1000 and 0x1800 give a size of
      // 0x800. A reversed range counts as empty instead of wrapping round.
      vexa_size_type size = last < first ? 0 : last - first;
      if ((size & 0x80000000u) != 0) return false;
      section->vma = section->lma = first;
      section->size = size;
      // This assignment drops any code or data mark set by earlier symbols, and symbol values
      // below are taken against the new vma. Ranges thus belong ahead of their symbols, the order
      // in which tekhex_write emits them.
      section->flags = tekhex_section_flags;
      continue;
    }
    // Digits such as 5 and 9 fail here, as letters do.
    if (strchr("0234678", type) == nullptr || type == '\0') return false;

    tekhex_object_data *object = tekhex_data_of(abfd);
    tekhex_symbol *entry = reinterpret_cast<tekhex_symbol *>(tekhex_new_symbol(abfd));
    if (entry == nullptr) return false;
    // Entries go in at the head, which leaves the list in reverse file order; tekhex_symbols turns
    // it round again.
    entry->next = object->symbols;
    object->symbols = entry;
    ++abfd->symcount;
    abfd->flags |= HAS_SYMS;
    asymbol *symbol = &entry->symbol;
    symbol->name = get_name(abfd, p, end);
    if (symbol->name == nullptr) return false;
    // The accepted digits up to '4' are global and '6' to '8' are local, matching what
    // symbol_type_for writes.
    symbol->flags = type <= '4' ? VEXA_SYM_GLOBAL : VEXA_SYM_LOCAL;
    symbol->section = section;
    if (!standard) {
      if (type == '2' || type == '6') {
        symbol->section = vexa_abs_section_ptr;
      } else {
        // Types 3 and 7 mark code; 0, 4 and 8 mark data.
        flagword mark = (type == '3' || type == '7') ? VEXA_SEC_CODE : VEXA_SEC_DATA;
        flagword other = mark == VEXA_SEC_CODE ? VEXA_SEC_DATA : VEXA_SEC_CODE;
        // A section carries one kind of mark. If a type 3 symbol has made it code, a later type 4
        // symbol goes to a second section of the same name instead of marking the first as both.
        if ((section->flags & other) == 0) {
          section->flags |= mark;
        } else {
          if (alternative == nullptr) {
            // Remembered for the rest of the record, so that further symbols of the other kind do
            // not search or create again.
            alternative = vexa_next_section_same_name(nullptr, section);
            if (alternative == nullptr)
              alternative = vexa_add_section_with_flags(
                  abfd, section->name, (section->flags & ~(VEXA_SEC_CODE | VEXA_SEC_DATA)) | mark);
            if (alternative == nullptr) return false;
          }
          symbol->section = alternative;
        }
      }
    }
    vexa_vma value;
    if (!get_value(p, end, value)) return false;
    // The file holds addresses while symbols hold offsets: 0x1010 in a section at 0x1000 is kept
    // as 0x10, and tekhex_write adds the section address again.
    symbol->value = value - section->vma;
  }
  return true;
}

// ---- writing ----

void put_value(char *&p, vexa_vma value) {
  // Counts significant digits, at least one, so zero is written as "10" and 0x1234 as "41234". The
  // limit of 16 is tested first, which avoids a shift by 64, and a count of 16 is written as the
  // digit 0.
  unsigned digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  *p++ = hex_upper_digits[digits & 0xf];
  for (unsigned i = digits; i-- > 0;) *p++ = hex_upper_digits[(value >> (4 * i)) & 0xf];
}

// Writes ".text" as "5.text". A missing or empty name becomes "$", because a count digit of 0
// would be read back as 16.
void put_name(char *&p, const char *name) {
  size_t length = name != nullptr ? strlen(name) : 0;
  if (length == 0) {
    name = "$";
    length = 1;
  }
  // Longer names are cut, so two names that share their first 16 characters come out the same.
  if (length > 16) length = 16;
  *p++ = hex_upper_digits[length & 0xf];
  memcpy(p, name, length);
  p += length;
}

// One record: header, then body and line feed. A failed write is kept in
// `failed` and ends the writing with the I/O error.
bool out(vexa *abfd, int type, const char *body, const char *end) {
  // The body may have at most 250 characters, or the length no longer fits two hex digits. The
  // longest one tekhex_write builds has 81.
  size_t length = (size_t)(end - body);
  char header[6];
  header[0] = '%';
  // The count covers the two length digits, the type, the two checksum digits and the body, but
  // not '%' or the line feed. A 69-character body gives 74, written "4A".
  _vexa_put_upper_hex_byte(header + 1, (unsigned)(length + 5));
  header[3] = (char)type;
  // The checksum adds the weights of the length digits, the type and the body, leaving out '%' and
  // the checksum itself, and keeps the low eight bits.
  unsigned sum = tekhex_char_value[(unsigned char)header[1]] + tekhex_char_value[(unsigned char)header[2]] +
                 tekhex_char_value[(unsigned char)type];
  for (const char *q = body; q < end; ++q) sum += tekhex_char_value[(unsigned char)*q];
  _vexa_put_upper_hex_byte(header + 4, sum & 0xff);
  char line[max_body + 1];
  memcpy(line, body, length);
  line[length] = '\n';
  return vexa_file_write(header, 6, abfd) == 6 &&
         vexa_file_write(line, length + 1, abfd) == (file_ptr)(length + 1);
}

// The record type for a symbol's class letter: 0 to skip the symbol, -1 when
// the format cannot hold it.
int symbol_type_for(const asymbol *symbol) {
  int letter = vexa_symbol_class_letter(symbol);
  // Upper-case letters are global symbols and get digits 2 to 4; lower-case ones are local and get
  // the same digit plus 4.
  switch (letter) {
    case '?': return 0;
    case 'A': return '2';
    case 'a': return '6';
    case 'B': case 'D': case 'O': return '4';
    case 'b': case 'd': case 'o': return '8';
    case 'T': return '3';
    case 't': return '7';
    case 'C': case 'U': return -1;
    default: break;
  }
  // Other classes: undefined and common ones cannot be written, indirect
  // ones have nothing to point at; the rest go by their section and binding.
  if (vexa_is_undefined_class_letter(letter) || letter == 'c') return -1;
  if (letter == 'I') return 0;
  // The type digits distinguish just global and local, so weak and unique symbols are written as
  // global.
  bool global = (symbol->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_GNU_UNIQUE)) != 0;
  if (vexa_is_abs_section(symbol->section)) return global ? '2' : '6';
  if ((symbol->section->flags & VEXA_SEC_CODE) != 0) return global ? '3' : '7';
  return global ? '4' : '8';
}

constexpr formats_target_description tektronix_hex = {
    .name = "tekhex",
    .flavour = vexa_flavour_tekhex,
    .object_flags = EXEC_P | HAS_SYMS,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_DATA | VEXA_SEC_ROM | VEXA_SEC_HAS_CONTENTS,
    .match_priority = 0,
    .recognise = tekhex_recognise,
    .new_object = tekhex_new_object,
    .write_object = tekhex_write,
    .get_section_contents = tekhex_read_section,
    .symtab_bound = _vexa_tekhex_symtab_bound,
    .read_symtab = tekhex_symbols,
    .make_empty_symbol = tekhex_new_symbol,
    .print_symbol = tekhex_describe_symbol,
    .set_arch_mach = _vexa_tekhex_set_arch,
    .set_section_contents = tekhex_store_contents,
    .has_symbols = true,
};

}  // namespace

// Gives digits 0 to 9, capitals 10 to 35, four punctuation marks 36 to 39 and small letters 40 to
// 65; other characters weigh nothing. The flag makes repeated calls cheap, so reader and writer
// both call it.
void tekhex_init() {
  if (tekhex_ready) return;
  memset(tekhex_char_value, 0, sizeof tekhex_char_value);
  for (int c = '0'; c <= '9'; ++c) tekhex_char_value[c] = (unsigned char)(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) tekhex_char_value[c] = (unsigned char)(c - 'A' + 10);
  tekhex_char_value[(unsigned char)'$'] = 36;
  tekhex_char_value[(unsigned char)'%'] = 37;
  tekhex_char_value[(unsigned char)'.'] = 38;
  tekhex_char_value[(unsigned char)'_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) tekhex_char_value[c] = (unsigned char)(c - 'a' + 40);
  tekhex_ready = true;
}

bool tekhex_new_object(vexa *abfd) {
  void *object = vexa_pool_alloc_zeroed(abfd, sizeof(tekhex_object_data));
  if (object == nullptr) return false;
  abfd->format_data = object;
  return true;
}

vexa_cleanup tekhex_recognise(vexa *abfd) {
  tekhex_init();
  char header[4];
  if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) return nullptr;
  if (vexa_file_read(header, sizeof header, abfd) != (file_ptr)sizeof header) return nullptr;
  if (header[0] != '%' || !is_hex_char((unsigned char)header[1]) || !is_hex_char((unsigned char)header[2]) ||
      !is_hex_char((unsigned char)header[3]))
    return nullptr;
  // The state must exist before the scan, because the record parsers store chunks and symbols
  // through format_data. If the scan fails the pointer is cleared again, so that no half-read
  // object stays attached.
  if (!tekhex_new_object(abfd)) return nullptr;
  if (!tekhex_scan(abfd)) {
    abfd->format_data = nullptr;
    return nullptr;
  }
  return _vexa_no_cleanup;
}

bool tekhex_scan(vexa *abfd) {
  hex_char_reader in(abfd);
  if (!in.start(0)) return false;
  char body[max_body];
  for (;;) {
    int c = in.get();
    while (c >= 0 && c != '%') c = in.get();
    // A negative result can mean the end of the file or a failed read; at_end() tells them apart,
    // so that a read error does not pass as a complete file.
    if (c < 0) return in.at_end();
    char head[5];
    if (!in.read(head, sizeof head)) return false;
    // A '%' without two hex digits after it ends the scan successfully, keeping what was read so
    // far.
    if (!is_hex_char((unsigned char)head[0]) || !is_hex_char((unsigned char)head[1])) return true;
    // The length field counts the five characters already in `head`: "4A" is 74, which leaves a
    // body of 69. A field below 5 turns negative and is refused.
    int length = (int)hex_pair_value(head) - 5;
    if (length < 0 || length > (int)max_body) return false;
    if (!in.read(body, (size_t)length)) return false;
    if (!tekhex_record(abfd, (unsigned char)head[2], body, body + length)) return false;
  }
}

bool tekhex_record(vexa *abfd, int type, const char *body, const char *end) {
  switch (type) {
    case '6': return apply_data_record(abfd, body, end);
    case '3': return apply_symbol_record(abfd, body, end);
    // Record types other than data and symbols, the terminator among them, are passed over without
    // ending the scan.
    default: return true;
  }
}

bool tekhex_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                         vexa_size_type count) {
  // Either flag is enough to be readable; a section with neither has no place in the image.
  if ((section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) == 0 || offset < 0 ||
      tekhex_data_of(abfd) == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  vexa_byte *out_bytes = static_cast<vexa_byte *>(buffer);
  vexa_vma address = section->vma + (vexa_vma)offset;
  vexa_size_type done = 0;
  while (done < count) {
    // Copies up to the next chunk boundary in each turn: 0x30 bytes from 0x1FF0 are taken as 0x10
    // from the chunk at 0x0 and 0x20 from the one at 0x2000. Gaps read as zeros and no chunk is
    // made for them.
    vexa_vma at = address & (chunk_size - 1);
    vexa_size_type run = chunk_size - at;
    if (run > count - done) run = count - done;
    tekhex_chunk *c = find_chunk(abfd, address, false);
    if (c != nullptr)
      memcpy(out_bytes + done, c->data + at, run);
    else
      memset(out_bytes + done, 0, run);
    done += run;
    address += run;
  }
  return true;
}

bool tekhex_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                           vexa_size_type count) {
  if (offset < 0 || tekhex_data_of(abfd) == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // The image holds loaded memory only: the contents of a section that is
  // neither allocated nor loaded (a copied object's comment or attributes)
  // are dropped, as the other hex writers drop them, instead of failing the
  // whole conversion.
  if ((section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) == 0) return true;
  const vexa_byte *bytes = static_cast<const vexa_byte *>(data);
  vexa_vma address = section->vma + (vexa_vma)offset;
  for (vexa_size_type i = 0; i < count; ++i)
    if (!store_byte(abfd, address + i, bytes[i])) return false;
  return true;
}

bool tekhex_write(vexa *abfd) {
  tekhex_init();
  tekhex_object_data *object = tekhex_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  char body[max_body];
  // Chunks come out newest first, so records are not sorted by address across chunks; within a
  // chunk they ascend.
  for (tekhex_chunk *c = object->chunks; c != nullptr; c = c->next)
    for (unsigned block = 0; block < blocks_per_chunk; ++block) {
      if (!c->block_used[block]) continue;
      char *p = body;
      put_value(p, c->base + block * block_size);
      for (unsigned i = 0; i < block_size; ++i, p += 2)
        _vexa_put_upper_hex_byte(p, c->data[block * block_size + i]);
      if (!out(abfd, '6', body, p)) return false;
    }

  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    char *p = body;
    put_name(p, s->name);
    *p++ = '1';
    put_value(p, s->vma);
    // The range ends one past the last byte, as apply_symbol_record expects.
    put_value(p, s->vma + s->size);
    if (!out(abfd, '3', body, p)) return false;
  }

  for (unsigned i = 0; abfd->outsymbols != nullptr && i < abfd->symcount; ++i) {
    asymbol *symbol = abfd->outsymbols[i];
    if (symbol == nullptr || symbol->section == nullptr) continue;
    int type = symbol_type_for(symbol);
    if (type == 0) continue;
    // An undefined or common symbol fails the whole write, and the records before it have already
    // gone out.
    if (type < 0) {
      vexa_set_error(vexa_err_format_mismatch);
      return false;
    }
    // A copied symbol still lies in its input section: its place is that
    // section's place in the output, as the other writers with symbols take it.
    asection *section = symbol->section;
    vexa_vma value = symbol->value;
    if (section->output_section != nullptr) {
      // An offset of 0x10 in an input section placed 0x200 into an output section at 0x8000 is
      // written as 0x8210.
      value += section->output_offset;
      section = section->output_section;
    }
    char *p = body;
    put_name(p, section->name);
    *p++ = (char)type;
    put_name(p, symbol->name);
    put_value(p, value + section->vma);
    if (!out(abfd, '3', body, p)) return false;
  }

  // Length 07, type 8, checksum 10 and the body "10", which is the number zero. The checksum is 0
  // + 7 + 8 + 1 + 0 = 16, or hex 10.
  static const char termination[] = "%0781010\n";
  return vexa_file_write(termination, sizeof termination - 1, abfd) == (file_ptr)(sizeof termination - 1);
}

long _vexa_tekhex_symtab_bound(vexa *abfd) { return ((long)abfd->symcount + 1) * (long)sizeof(asymbol *); }

// Fills `array` from the back and ends it with NULL, so the caller needs room for one pointer more
// than the count, as _vexa_tekhex_symtab_bound allows. Both walks stop at the same count.
long tekhex_symbols(vexa *abfd, asymbol **array) {
  tekhex_object_data *object = tekhex_data_of(abfd);
  unsigned count = 0;
  for (tekhex_symbol *s = object != nullptr ? object->symbols : nullptr; s != nullptr && count < abfd->symcount;
       s = s->next)
    ++count;
  // The list is newest first; the table is in file order.
  unsigned i = count;
  for (tekhex_symbol *s = object != nullptr ? object->symbols : nullptr; s != nullptr && i > 0; s = s->next)
    array[--i] = &s->symbol;
  array[count] = nullptr;
  return count;
}

// The symbol is not put on the object's list; apply_symbol_record does that itself for the ones it
// reads.
asymbol *tekhex_new_symbol(vexa *abfd) {
  tekhex_symbol *entry = static_cast<tekhex_symbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(tekhex_symbol)));
  if (entry == nullptr) return nullptr;
  entry->symbol.owner = abfd;
  return &entry->symbol;
}

void tekhex_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind) {
  switch (kind) {
    case vexa_print_symbol_name:
      fputs(symbol->name, stream);
      break;
    case vexa_print_symbol_all:
      vexa_print_symbol_value_and_flags(abfd, stream, symbol);
      fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
      break;
    default:
      break;
  }
}

bool _vexa_tekhex_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return _vexa_formats_set_arch_accepting_unknown(abfd, arch, mach);
}

constinit const vexa_target_vector tekhex_format_vec = formats_target_vector(tektronix_hex);
// A weak second name for the same object, which a strong definition of tekhex_vec elsewhere in the
// link replaces.
extern const vexa_target_vector tekhex_vec __attribute__((weak, alias("tekhex_format_vec")));
