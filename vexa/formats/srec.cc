// Motorola S-records ("srec") and S-records behind a block of symbol lines
// ("symbolsrec").
#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/formats.h"
#include "vexa/io.h"

// Reads S-record text into sections and symbols, and writes stored section data back as S-records.
// Recognition tests the first characters and then parses the whole file, but parsing records just
// the address, size and file position of each section; the bytes are decoded from the file on the
// first read and cached on the section. For output, `srec_store_contents` queues chunks and raises
// the record type to fit their addresses, and the write then emits all chunks with that one type,
// so contents must be stored before writing. Both formats share this code and differ in the
// opening test and the symbol block.
unsigned srec_record_length = 16;
// Read while contents are stored, not when the file is written, so setting it after the last store
// has no effect.
bool srec_force_s3 = false;

namespace {

constexpr flagword srec_section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;

struct srec_symbol {
  srec_symbol *next;
  const char *name;
  vexa_vma value;
};

// Pool-allocated and zeroed by `srec_new_object`, so the lists start empty. Reading fills
// `symbols`, in file order through the tail pointer; writing uses `chunks` and `type`. `csymbols`
// is built from `symbols` at the first request for the symbol table.
struct srec_object_data {
  hex_chunk_list chunks;
  unsigned type;  // data record type: 1, 2 or 3
  srec_symbol *symbols;
  srec_symbol *symbols_tail;
  asymbol *csymbols;
};

srec_object_data *srec_data_of(vexa *abfd) { return static_cast<srec_object_data *>(abfd->format_data); }

struct srec_section_cache {
  vexa_byte *bytes;
};

// Width of the address field. Data types 1, 2 and 3 have the same widths as the terminators 9, 8
// and 7; each pair adds up to 10, which `srec_write_common` relies on. Types with no entry give 0.
unsigned address_bytes_of_type(unsigned type) {
  switch (type) {
    case 0: case 1: case 9: return 2;
    case 2: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
  }
}

void report_bad_char(vexa *abfd, unsigned line, int c) {
  char text[8];
  _vexa_describe_char_for_message(c, text);
  _vexa_emit_error_message("%pB:%d: unexpected character `%s' in S-record file", abfd, (int)line, text);
  vexa_set_error(vexa_err_value_invalid);
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// The end of the file inside a symbol line or a record is a fault; only the
// end between lines ends the file.
bool cut_short(hex_char_reader &in) {
  // The error is set just for a real end of file, so a failed read keeps the error it already has.
  // The result is false in both cases, so callers can return it directly.
  if (in.at_end()) vexa_set_error(vexa_err_file_cut_short);
  return false;
}

// `name` is a piece of the caller's buffer without a terminating null, hence the separate length.
// The pool copy outlives that buffer, which `parse_symbol_line` reuses for the next name and then
// frees. Duplicate names are kept as separate symbols.
bool add_symbol(vexa *abfd, const char *name, size_t length, vexa_vma value) {
  srec_object_data *object = srec_data_of(abfd);
  srec_symbol *symbol = static_cast<srec_symbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(srec_symbol)));
  if (symbol == nullptr) return false;
  symbol->name = _vexa_formats_pool_strndup(abfd, name, length);
  if (symbol->name == nullptr) return false;
  symbol->value = value;
  if (object->symbols_tail != nullptr)
    object->symbols_tail->next = symbol;
  else
    object->symbols = symbol;
  object->symbols_tail = symbol;
  ++abfd->symcount;
  return true;
}

// One line of symbols after its leading space; `line` counts its line feed.
bool parse_symbol_line(vexa *abfd, hex_char_reader &in, unsigned &line) {
  char *name = nullptr;
  size_t capacity = 0;
  bool ok = false;
  for (;;) {
    int c = in.get();
    while (is_blank(c)) c = in.get();
    if (c == '\n') {
      ++line;
      ok = true;
      break;
    }
    if (c == '\r') {
      ok = true;
      break;
    }
    if (c < 0) {
      cut_short(in);
      break;
    }
    size_t length = 0;
    // A `break` on failed allocation leaves just the inner loop, so this flag carries the failure
    // out. `name` still points to the old block then, and the `free` at the end releases it.
    bool grown = true;
    while (c >= 0 && !char_is_space((unsigned char)c)) {
      if (length == capacity) {
        capacity = capacity == 0 ? 64 : 2 * capacity;
        char *bigger = static_cast<char *>(vexa_heap_resize(name, capacity));
        if (bigger == nullptr) {
          grown = false;
          break;
        }
        name = bigger;
      }
      name[length++] = (char)c;
      c = in.get();
    }
    if (!grown) break;
    if (c < 0) {
      cut_short(in);
      break;
    }
    while (is_blank(c)) c = in.get();
    if (c == '$') c = in.get();
    vexa_vma value = 0;
    while (is_hex_char(c)) {
      value = value << 4 | hex_value_table[(unsigned char)c];
      c = in.get();
    }
    if (!add_symbol(abfd, name, length, value)) break;
    if (is_blank(c)) continue;
    if (c == '\n') {
      ++line;
      ok = true;
      break;
    }
    if (c == '\r') {
      ok = true;
      break;
    }
    if (c < 0) {
      cut_short(in);
      break;
    }
    report_bad_char(abfd, line, c);
    break;
  }
  free(name);
  return ok;
}

// Checksum test of a decoded record: `bytes` holds address, data and checksum.
bool checksum_matches(unsigned count, const vexa_byte *bytes) {
  unsigned sum = count;
  for (unsigned i = 0; i + 1 < count; ++i) sum += bytes[i];
  return ((~sum) & 0xff) == bytes[count - 1];
}

vexa_vma decode_address(const vexa_byte *bytes, unsigned length) {
  vexa_vma address = 0;
  for (unsigned i = 0; i < length; ++i) address = address << 8 | bytes[i];
  return address;
}

// One record after its "S"; `finished` set by a start-address record.
bool parse_record(vexa *abfd, hex_char_reader &in, unsigned line, file_ptr record_start,
                  asection *&current, bool &finished) {
  char head[3];
  if (!in.read(head, 3)) return cut_short(in);
  for (int i = 1; i < 3; ++i)
    if (!is_hex_char((unsigned char)head[i])) {
      report_bad_char(abfd, line, (unsigned char)head[i]);
      return false;
    }
  unsigned type = (unsigned char)head[0] >= '0' && (unsigned char)head[0] <= '9' ? (unsigned)(head[0] - '0') : 99;
  unsigned count = hex_pair_value(head + 1);
  // The smallest count covers the address and the checksum: 2 + 1 for type 1, 3 + 1 for type 2, 4
  // + 1 for type 3. This keeps `count - address_length - 1` below from wrapping around; a record
  // with no data gives a length of 0.
  unsigned minimum = (type == 2 || type == 8) ? 4 : (type == 3 || type == 7) ? 5 : 3;
  if (count < minimum) {
    _vexa_emit_error_message("%pB:%d: byte count %d too small", abfd, (int)line, (int)count);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // The count comes from two hex digits, so it is at most 255 and both buffers hold the largest
  // record.
  char text[2 * 255];
  if (!in.read(text, 2 * (size_t)count)) return cut_short(in);
  vexa_byte bytes[255];
  for (unsigned i = 0; i < count; ++i) bytes[i] = (vexa_byte)hex_pair_value(text + 2 * i);

  auto bad_checksum = [&]() {
    _vexa_emit_error_message("%pB:%d: bad checksum in S-record file", abfd, (int)line);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  };
  switch (type) {
    case 0:
    case 5:
      // Ends the current section, because `srec_decode_section` stops at a record of this kind.
      // Data that follows must therefore start a new section, even at the next address.
      current = nullptr;
      return true;
    case 1:
    case 2:
    case 3: {
      unsigned address_length = address_bytes_of_type(type);
      vexa_vma address = decode_address(bytes, address_length);
      vexa_size_type length = count - address_length - 1;
      // A record that starts exactly where the section ends extends it. With a section at 0x1000
      // of 16 bytes, a record at 0x1010 makes it longer, while one at 0x1020 opens a new section.
      // Records are not sorted, so a lower address also opens a new one.
      if (current != nullptr && current->vma + current->size == address) {
        current->size += length;
      } else {
        char *name = _vexa_formats_next_section_name(abfd);
        if (name == nullptr) return false;
        asection *section = vexa_create_section_with_flags(abfd, name, srec_section_flags);
        if (section == nullptr) return false;
        section->vma = section->lma = address;
        section->size = length;
        // The position of the record's `S` itself, since `srec_decode_section` starts reading
        // there and expects that character first.
        section->filepos = record_start;
        current = section;
      }
      return checksum_matches(count, bytes) || bad_checksum();
    }
    case 7:
    case 8:
    case 9:
      abfd->start_address = decode_address(bytes, address_bytes_of_type(type));
      if (!checksum_matches(count, bytes)) return bad_checksum();
      // Makes `srec_parse` return at once, so text after a start-address record is not examined.
      finished = true;
      return true;
    default:
      return true;
  }
}

// Fills `bytes` (the section size) from the data records at the section's
// file position.
bool srec_decode_section(vexa *abfd, asection *section, vexa_byte *bytes) {
  hex_char_reader in(abfd);
  if (!in.start(section->filepos)) return false;
  vexa_size_type done = 0;
  char text[2 * 255];
  vexa_byte record[255];
  // A full section stops the walk: what follows it may be any line.
  while (done < section->size) {
    int c = in.get();
    if (c < 0) {
      if (in.failed()) return false;
      break;
    }
    if (c == '\n' || c == '\r') continue;
    if (c != 'S') {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    char head[3];
    if (!in.read(head, 3)) {
      if (in.failed()) return false;
      break;
    }
    if (!is_hex_char((unsigned char)head[1]) || !is_hex_char((unsigned char)head[2])) {
      VEXA_ASSERT(false);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    unsigned type = head[0] >= '1' && head[0] <= '3' ? (unsigned)(head[0] - '0') : 0;
    unsigned count = hex_pair_value(head + 1);
    if (!in.read(text, 2 * (size_t)count)) {
      if (in.failed()) return false;
      break;
    }
    if (type == 0) break;
    unsigned address_length = address_bytes_of_type(type);
    // Without room for the address and checksum, `decode_address` would use bytes this record did
    // not fill.
    if (count < address_length + 1) break;
    for (unsigned i = 0; i < count; ++i) record[i] = (vexa_byte)hex_pair_value(text + 2 * i);
    if (decode_address(record, address_length) != section->vma + done) break;
    for (unsigned i = address_length; i + 1 < count && done < section->size; ++i) bytes[done++] = record[i];
  }
  if (done != section->size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  return true;
}

vexa_cleanup srec_recognise_common(vexa *abfd, bool symbol_block) {
  char header[4];
  size_t need = symbol_block ? 2 : 4;
  // Cleared first so that the test after a short read can tell a plain end of file, which sets no
  // error, from a failed read, whose error must be kept.
  vexa_set_error(vexa_err_none);
  if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) return nullptr;
  if (vexa_file_read(header, need, abfd) != (file_ptr)need) {
    if (vexa_current_error() == vexa_err_none) vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  bool matches = symbol_block ? header[0] == '$' && header[1] == '$'
                              : header[0] == 'S' && is_hex_char((unsigned char)header[1]) &&
                                    is_hex_char((unsigned char)header[2]) &&
                                    is_hex_char((unsigned char)header[3]);
  if (!matches) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  if (!srec_new_object(abfd)) return nullptr;
  if (!srec_parse(abfd)) {
    // The object data belongs to a parse that failed, so the descriptor must not go on pointing at
    // it.
    abfd->format_data = nullptr;
    return nullptr;
  }
  if (abfd->symcount > 0) abfd->flags |= HAS_SYMS;
  return _vexa_no_cleanup;
}

bool write_text(vexa *abfd, const char *text, size_t length) {
  return vexa_file_write(text, length, abfd) == (file_ptr)length;
}

// Writes a "$$" line with the file name, one line per symbol and a closing "$$" line. `srec_parse`
// skips the lines starting with `$`. It takes the first of the two spaces before a name as the
// mark of a symbol line, and `parse_symbol_line` skips the second as a blank.
bool write_symbol_block(vexa *abfd) {
  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  if (!write_text(abfd, "$$ ", 3) || !write_text(abfd, file, strlen(file)) || !write_text(abfd, "\r\n", 2))
    return false;
  for (unsigned i = 0; i < abfd->symcount; ++i) {
    asymbol *symbol = abfd->outsymbols != nullptr ? abfd->outsymbols[i] : nullptr;
    if (symbol == nullptr || symbol->section == nullptr) continue;
    if (vexa_symbol_is_local_label(abfd, symbol) || (symbol->flags & VEXA_SYM_DEBUGGING) != 0) continue;
    // The written value is the final address: a symbol at 0x10 in an input section placed at
    // offset 0x20 of an output section at 0x1000 is written as $1030. Without an output section
    // there is no such address, so the symbol is left out.
    asection *output = symbol->section->output_section;
    if (output == nullptr) continue;
    const char *name = symbol->name != nullptr ? symbol->name : "";
    char value[32];
    int n = snprintf(value, sizeof value, " $%lx\r\n",
                     (unsigned long)(symbol->value + symbol->section->output_offset + output->vma));
    if (!write_text(abfd, "  ", 2) || !write_text(abfd, name, strlen(name)) || !write_text(abfd, value, (size_t)n))
      return false;
  }
  return write_text(abfd, "$$ \r\n", 5);
}

// "symbolsrec" writes a symbol block in front of the records.
constexpr formats_target_description srec_format(bool symbol_block) {
  return {
      .name = symbol_block ? "symbolsrec" : "srec",
      .flavour = vexa_flavour_srec,
      .object_flags = symbol_block ? (flagword)(EXEC_P | HAS_SYMS) : (flagword)EXEC_P,
      .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_DATA | VEXA_SEC_ROM | VEXA_SEC_HAS_CONTENTS,
      .match_priority = 0,
      .recognise = symbol_block ? symbolsrec_recognise : srec_recognise,
      .new_object = srec_new_object,
      .write_object = symbol_block ? symbolsrec_write : srec_write,
      .get_section_contents = srec_read_section,
      .symtab_bound = _vexa_srec_symtab_bound,
      .read_symtab = srec_symbols,
      .print_symbol = srec_describe_symbol,
      .set_arch_mach = srec_set_arch,
      .set_section_contents = srec_store_contents,
      .has_symbols = true,
  };
}

}  // namespace

vexa_cleanup srec_recognise(vexa *abfd) { return srec_recognise_common(abfd, false); }
vexa_cleanup symbolsrec_recognise(vexa *abfd) { return srec_recognise_common(abfd, true); }

bool srec_new_object(vexa *abfd) {
  srec_object_data *object = static_cast<srec_object_data *>(vexa_pool_alloc_zeroed(abfd, sizeof(srec_object_data)));
  if (object == nullptr) return false;
  object->type = 1;
  abfd->format_data = object;
  return true;
}

bool srec_parse(vexa *abfd) {
  hex_char_reader in(abfd);
  if (!in.start(0)) return false;
  unsigned line = 1;
  asection *current = nullptr;
  for (;;) {
    // Taken before the character is read, so that for a record it is the position of the `S`.
    file_ptr record_start = in.position();
    int c = in.get();
    if (c < 0) return in.at_end();
    // Symbol lines and `$` lines end the current section as well, because `srec_decode_section`
    // accepts nothing but line ends and records between its data. Line ends leave the section
    // open, so records on successive lines can join.
    if (c != '\n' && c != '\r' && c != 'S') current = nullptr;
    switch (c) {
      case '\n':
        ++line;
        break;
      case '\r':
        break;
      case '$':
        do c = in.get();
        while (c >= 0 && c != '\n');
        if (c == '\n') ++line;
        break;
      case ' ':
        if (!parse_symbol_line(abfd, in, line)) return false;
        break;
      case 'S': {
        bool finished = false;
        if (!parse_record(abfd, in, line, record_start, current, finished)) return false;
        if (finished) return true;
        break;
      }
      default:
        report_bad_char(abfd, line, c);
        return false;
    }
  }
}

bool srec_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                       vexa_size_type count) {
  if (count == 0) return true;
  // Testing `count` against the size first keeps the subtraction from wrapping, and no sum is
  // formed that could overflow. For a size of 32 and a count of 16, offsets 0 to 16 pass.
  if (offset < 0 || count > section->size || (vexa_size_type)offset > section->size - count) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  srec_section_cache *cache = static_cast<srec_section_cache *>(section->used_by_format);
  if (cache == nullptr) {
    cache = static_cast<srec_section_cache *>(vexa_pool_alloc_zeroed(abfd, sizeof *cache));
    if (cache == nullptr) return false;
    vexa_byte *bytes = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, section->size));
    if (bytes == nullptr) return false;
    if (!srec_decode_section(abfd, section, bytes)) return false;
    cache->bytes = bytes;
    // Attached only after the whole section has decoded, so a failed attempt leaves no cache
    // behind and a later read decodes again.
    section->used_by_format = cache;
  }
  memcpy(buffer, cache->bytes + offset, count);
  return true;
}

bool srec_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                         vexa_size_type count) {
  srec_object_data *object = srec_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  hex_data_chunk *chunk = static_cast<hex_data_chunk *>(vexa_pool_alloc(abfd, sizeof(hex_data_chunk)));
  if (chunk == nullptr) return false;
  flagword need = VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  // Data of sections that are not both allocated and loaded is accepted but not queued, so it does
  // not appear in the output and does not affect the record type.
  if (count == 0 || (section->flags & need) != need) return true;
  unsigned octets = vexa_octets_in_target_byte(abfd, section);
  vexa_vma where = section->lma + (vexa_vma)offset / octets;
  if (!_vexa_hex_chunk_fill(abfd, chunk, data, count, where)) return false;
  if (srec_force_s3) {
    object->type = 3;
  } else {
    // The address of the last unit stored decides the type. With one octet per unit, 16 bytes at
    // 0xFFF0 end at 0xFFFF and fit type 1, while 17 bytes end at 0x10000 and need type 2; from
    // 0x1000000 on it is type 3. The type never goes down, since one type serves all chunks of the
    // file.
    vexa_vma last = section->lma + ((vexa_vma)offset + count) / octets - 1;
    if (last >= 0x10000) object->type = (last >= 0x1000000 || object->type == 3) ? 3 : 2;
  }
  _vexa_hex_chunk_insert(&object->chunks, chunk);
  return true;
}

// Formats one record; a null `data` and `end` give a record without data. The count covers
// address, data and checksum, and the address goes out high byte first. Type 1 at 0x1000 with the
// byte 0x41 has count 4 and sum 4 + 0x10 + 0 + 0x41 = 0x55, so its checksum is 0xAA and the line
// reads S104100041AA.
bool srec_write_record(vexa *abfd, unsigned type, vexa_vma address, const vexa_byte *data,
                       const vexa_byte *end) {
  char line[4 + 2 * 255 + 2];
  size_t data_length = (size_t)(end - data);
  unsigned address_length = address_bytes_of_type(type);
  unsigned count = address_length + (unsigned)data_length + 1;
  // The count field has two hex digits, and `line` is sized for 255 bytes after the four leading
  // characters, plus the line end.
  if (count > 255) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  char *p = line;
  *p++ = 'S';
  *p++ = (char)('0' + type);
  _vexa_put_upper_hex_byte(p, count), p += 2;
  unsigned sum = count;
  for (unsigned i = address_length; i-- > 0;) {
    unsigned byte = (unsigned)(address >> (8 * i)) & 0xff;
    _vexa_put_upper_hex_byte(p, byte), p += 2;
    sum += byte;
  }
  for (const vexa_byte *q = data; q < end; ++q) {
    _vexa_put_upper_hex_byte(p, *q), p += 2;
    sum += *q;
  }
  _vexa_put_upper_hex_byte(p, ~sum & 0xff), p += 2;
  *p++ = '\r';
  *p++ = '\n';
  return write_text(abfd, line, (size_t)(p - line));
}

bool srec_write_common(vexa *abfd, bool with_symbols) {
  srec_object_data *object = srec_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (with_symbols && abfd->symcount != 0 && !write_symbol_block(abfd)) return false;

  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  size_t name_length = strlen(file);
  if (name_length > 40) name_length = 40;
  const vexa_byte *name = reinterpret_cast<const vexa_byte *>(file);
  if (!srec_write_record(abfd, 0, 0, name, name + name_length)) return false;

  unsigned type = object->type;
  unsigned octets = vexa_octets_in_target_byte(abfd, nullptr);
  for (hex_data_chunk *chunk = object->chunks.head; chunk != nullptr; chunk = chunk->next) {
    // A length of 0 would keep the loop below from advancing. The upper limit follows from the
    // count: a type's address takes `type` + 1 bytes and the checksum one, so 255 leaves 253 -
    // `type` for data, which is 252 for type 1. The adjusted length is stored in the global and
    // stays in force for later writes.
    if (srec_record_length == 0) srec_record_length = 1;
    if (srec_record_length > 253 - type) srec_record_length = 253 - type;
    vexa_size_type done = 0;
    while (done < chunk->size) {
      vexa_size_type now = chunk->size - done;
      if (now > srec_record_length) now = srec_record_length;
      if (!srec_write_record(abfd, type, chunk->where + done / octets, chunk->data + done,
                             chunk->data + done + now))
        return false;
      done += now;
    }
  }
  // The terminator matching the data type: 9 after type 1, 8 after type 2, 7 after type 3, with
  // the same address width. It carries the start address and no data.
  return srec_write_record(abfd, 10 - type, abfd->start_address, nullptr, nullptr);
}

bool srec_write(vexa *abfd) { return srec_write_common(abfd, false); }
bool symbolsrec_write(vexa *abfd) { return srec_write_common(abfd, true); }

// One slot more than there are symbols, for the null pointer that `srec_symbols` puts at the end,
// even when there are none.
long _vexa_srec_symtab_bound(vexa *abfd) { return ((long)abfd->symcount + 1) * (long)sizeof(asymbol *); }

long srec_symbols(vexa *abfd, asymbol **array) {
  srec_object_data *object = srec_data_of(abfd);
  unsigned count = abfd->symcount;
  if (object == nullptr || count == 0) {
    array[0] = nullptr;
    return 0;
  }
  // Built once and kept, so repeated calls hand out pointers to the same symbols. The values in
  // the file are full addresses, which is why each symbol goes in the absolute section.
  if (object->csymbols == nullptr) {
    asymbol *symbols = static_cast<asymbol *>(vexa_pool_alloc_zeroed(abfd, count * sizeof(asymbol)));
    if (symbols == nullptr) return -1;
    unsigned i = 0;
    for (srec_symbol *s = object->symbols; s != nullptr && i < count; s = s->next, ++i) {
      symbols[i].owner = abfd;
      symbols[i].name = s->name;
      symbols[i].value = s->value;
      symbols[i].flags = VEXA_SYM_GLOBAL;
      symbols[i].section = vexa_abs_section_ptr;
    }
    object->csymbols = symbols;
  }
  for (unsigned i = 0; i < count; ++i) array[i] = &object->csymbols[i];
  array[count] = nullptr;
  return count;
}

void srec_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind) {
  if (kind == vexa_print_symbol_name) {
    fputs(symbol->name, stream);
    return;
  }
  vexa_print_symbol_value_and_flags(abfd, stream, symbol);
  fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
}

bool srec_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return _vexa_formats_set_arch_accepting_unknown(abfd, arch, mach);
}

constinit const vexa_target_vector srec_format_vec = formats_target_vector(srec_format(false));
constinit const vexa_target_vector symbolsrec_format_vec = formats_target_vector(srec_format(true));
// Weak second names for the same tables, so a strong definition elsewhere in the link takes
// precedence. The alias target is given as a string and must be changed along with the name of the
// vector.
extern const vexa_target_vector srec_vec __attribute__((weak, alias("srec_format_vec")));
extern const vexa_target_vector symbolsrec_vec __attribute__((weak, alias("symbolsrec_format_vec")));
