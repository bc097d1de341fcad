// Intel Hex: ":" records of up to 255 data bytes at 16-bit addresses, with
// segment and linear base records reaching 32 bits.
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/formats.h"
#include "vexa/io.h"

namespace {

// The type byte of a record. The parser acts on all six values and the writer emits all six; the
// section decoder accepts data records alone and treats the others as an error.
enum : unsigned {
  ihex_data = 0,
  ihex_end = 1,
  ihex_extended_segment = 2,
  ihex_start_segment = 3,
  ihex_extended_linear = 4,
  ihex_start_linear = 5,
};

constexpr flagword ihex_section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
// Most data bytes the writer puts in one record. The reader has no such limit and takes the full
// 255 that a count byte can express.
constexpr unsigned ihex_piece = 16;

// Per-descriptor state, used for output: the chunks that ihex_store_contents collects and
// ihex_write later turns into records. Reading leaves the list empty and keeps its decoded bytes
// in the sections instead.
struct ihex_object_data {
  hex_chunk_list chunks;
};

// Null when no object state was set up; both callers test for that.
ihex_object_data *ihex_data_of(vexa *abfd) { return static_cast<ihex_object_data *>(abfd->format_data); }

// Decoded contents of a read section, kept in the section.
struct ihex_section_cache {
  vexa_byte *bytes;
};

void report_bad_char(vexa *abfd, unsigned line, int c) {
  char text[8];
  _vexa_describe_char_for_message(c, text);
  _vexa_emit_error_message("%pB:%d: unexpected character `%s' in Intel Hex file", abfd, (int)line, text);
  vexa_set_error(vexa_err_value_invalid);
}

// Index of the first character of `text` that is no hex digit, or `count`.
size_t first_non_hex(const char *text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!is_hex_char((unsigned char)text[i])) return i;
  return count;
}

// A record cut short by the end of the file is no record.
bool read_record_part(hex_char_reader &in, char *out, size_t count) {
  if (in.read(out, count)) return true;
  if (in.at_end()) vexa_set_error(vexa_err_file_cut_short);
  return false;
}

// Handles one record whose ':' has already been consumed. The bases, the current section and the
// finished flag belong to ihex_parse and carry over from record to record. Returns false with the
// error set when the record is malformed or cannot be read.
bool ihex_parse_record(vexa *abfd, hex_char_reader &in, unsigned line, file_ptr record_start,
                       vexa_vma &segment_base, vexa_vma &linear_base, asection *&current,
                       bool &finished) {
  // Eight header digits, up to 255 data bytes as digit pairs, and the checksum pair. The count is
  // a single byte, so no record can overrun this.
  char text[8 + 2 * 255 + 2];
  if (!read_record_part(in, text, 8)) return false;
  size_t bad = first_non_hex(text, 8);
  if (bad != 8) {
    report_bad_char(abfd, line, (unsigned char)text[bad]);
    return false;
  }
  unsigned count = hex_pair_value(text);
  unsigned address = hex_pair_value(text + 2) << 8 | hex_pair_value(text + 4);
  unsigned type = hex_pair_value(text + 6);
  size_t rest = 2 * (size_t)count + 2;
  if (!read_record_part(in, text + 8, rest)) return false;
  // The digits must be checked before conversion, because hex_pair_value does not reject other
  // characters.
  bad = first_non_hex(text + 8, rest);
  if (bad != rest) {
    report_bad_char(abfd, line, (unsigned char)text[8 + bad]);
    return false;
  }

  vexa_byte data[255];
  unsigned sum = count + (address >> 8) + (address & 0xff) + type;
  for (unsigned i = 0; i < count; ++i) {
    data[i] = (vexa_byte)hex_pair_value(text + 8 + 2 * i);
    sum += data[i];
  }
  // The checksum is the two's complement of the low byte of the sum. For ":020000021000EC" the sum
  // is 02+02+10 = 14 hex, and 100 - 14 = EC. The outer mask turns 100 into 00 when the sum's low
  // byte is zero.
  unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
  unsigned found = hex_pair_value(text + 8 + 2 * count);
  if (expected != found) {
    _vexa_emit_error_message("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", abfd,
                             line, expected, found);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  auto fail = [&](const char *format) {
    _vexa_emit_error_message(format, abfd, line);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  };
  // The first two data bytes, high byte first. The zero for shorter records is never used as a
  // value, since each case below that needs it checks the count first.
  unsigned value16 = count >= 2 ? (unsigned)data[0] << 8 | data[1] : 0;
  switch (type) {
    case ihex_data: {
      // Both bases apply at once and neither record type resets the other, so a file that moves
      // from segment to linear addressing has to clear the segment base itself, as ihex_write
      // does.
      vexa_vma where = linear_base + segment_base + address;
      // A record that starts exactly where the current section ends extends it; a gap or a step
      // backwards starts a new section. An empty record never creates a section.
      if (current != nullptr && current->vma + current->size == where) {
        current->size += count;
      } else if (count != 0) {
        char *name = _vexa_formats_next_section_name(abfd);
        if (name == nullptr) return false;
        asection *section = vexa_create_section_with_flags(abfd, name, ihex_section_flags);
        if (section == nullptr) return false;
        section->vma = section->lma = where;
        section->size = count;
        // Position of the ':' of the section's first record, where ihex_decode_section starts
        // reading again.
        section->filepos = record_start;
        current = section;
      }
      return true;
    }
    case ihex_end:
      // The address field of the end record serves as the start address only if no earlier record
      // gave a nonzero one.
      if (abfd->start_address == 0) abfd->start_address = address;
      finished = true;
      return true;
    case ihex_extended_segment:
      if (count != 2) return fail("%pB:%u: bad extended address record length in Intel Hex file");
      segment_base = (vexa_vma)value16 << 4;
      // Ends the current section even if the next data address would continue it.
      // ihex_decode_section walks consecutive data records and fails on any other type, so a
      // section must not span this record. The other base and start records do the same for that
      // reason.
      current = nullptr;
      return true;
    case ihex_start_segment:
      if (count != 4) return fail("%pB:%u: bad extended start address length in Intel Hex file");
      abfd->start_address += ((vexa_vma)value16 << 4) + ((unsigned)data[2] << 8 | data[3]);
      current = nullptr;
      return true;
    case ihex_extended_linear:
      if (count != 2) return fail("%pB:%u: bad extended linear address record length in Intel Hex file");
      linear_base = (vexa_vma)value16 << 16;
      current = nullptr;
      return true;
    case ihex_start_linear:
      // Four bytes give the whole address: 08 00 01 00 becomes 0x08000100. Two bytes give only the
      // upper half, which is added to the start address held so far.
      if (count == 4)
        abfd->start_address = (vexa_vma)value16 << 16 | ((unsigned)data[2] << 8 | data[3]);
      else if (count == 2)
        abfd->start_address += (vexa_vma)value16 << 16;
      else
        return fail("%pB:%u: bad extended linear start address length in Intel Hex file");
      current = nullptr;
      return true;
    default:
      _vexa_emit_error_message("%pB:%u: unrecognized ihex type %u in Intel Hex file", abfd, line, type);
      vexa_set_error(vexa_err_value_invalid);
      return false;
  }
}

// Fills `bytes` (the section size) from the data records at the section's
// file position.
bool ihex_decode_section(vexa *abfd, asection *section, vexa_byte *bytes) {
  hex_char_reader in(abfd);
  if (!in.start(section->filepos)) return false;
  vexa_size_type done = 0;
  char text[2 * 255 + 2];
  // The section size, not an end marker, stops the loop. Line ends and empty data records add
  // nothing to `done` and are passed over.
  while (done < section->size) {
    int c = in.get();
    if (c < 0) {
      if (in.failed()) return false;
      _vexa_emit_error_message("%pB: bad section length in ihex_read_section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    if (c == '\r' || c == '\n') continue;
    // The parse checked every record already.
    VEXA_ASSERT(c == ':');
    if (!in.read(text, 8)) {
      if (in.failed()) return false;
      _vexa_emit_error_message("%pB: bad section length in ihex_read_section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    unsigned count = hex_pair_value(text);
    unsigned type = hex_pair_value(text + 6);
    if (type != ihex_data) {
      _vexa_emit_error_message("%pB: internal error in ihex_read_section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    if (!in.read(text, 2 * (size_t)count)) {
      if (in.failed()) return false;
      _vexa_emit_error_message("%pB: bad section length in ihex_read_section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    for (unsigned i = 0; i < count && done < section->size; ++i)
      bytes[done++] = (vexa_byte)hex_pair_value(text + 2 * i);
    // Steps over the checksum to reach the next record. After the last needed byte there is
    // nothing more to read, so it is left alone.
    if (done < section->size && !in.read(text, 2)) {
      if (in.failed()) return false;
      _vexa_emit_error_message("%pB: bad section length in ihex_read_section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
  }
  return true;
}

// No symbol slots are given and has_symbols stays false, so the shared "no symbols" operations
// serve this format; links stays true, so it can take part in a link.
constexpr formats_target_description intel_hex = {
    .name = "ihex",
    .flavour = vexa_flavour_ihex,
    .object_flags = 0,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS,
    .match_priority = 0,
    .recognise = ihex_recognise,
    .new_object = ihex_new_object,
    .write_object = ihex_write,
    .get_section_contents = ihex_read_section,
    .set_arch_mach = ihex_set_arch,
    .set_section_contents = ihex_store_contents,
};

}  // namespace

// The zeroed allocation is what makes the chunk list start out empty.
bool ihex_new_object(vexa *abfd) {
  void *data = vexa_pool_alloc_zeroed(abfd, sizeof(ihex_object_data));
  if (data == nullptr) return false;
  abfd->format_data = data;
  return true;
}

// Checks the first nine characters cheaply, then parses the whole file, so a match means that the
// records were read and the sections exist. A malformed record further on makes recognition fail
// with the parser's own error.
vexa_cleanup ihex_recognise(vexa *abfd) {
  char header[9];
  // Cleared so that the test after a short read sees an error from this read and not an older one.
  // A file of fewer than nine characters then counts as a format mismatch, while a real I/O error
  // is kept.
  vexa_set_error(vexa_err_none);
  if (vexa_file_seek(abfd, 0, SEEK_SET) != 0) return nullptr;
  if (vexa_file_read(header, sizeof header, abfd) != (file_ptr)sizeof header) {
    vexa_error_type why = vexa_current_error();
    if (why == vexa_err_none || why == vexa_err_file_cut_short) vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  // A ':' followed by count, address and type digits; the last pair is the type, and 5 is the
  // highest known one.
  if (header[0] != ':' || first_non_hex(header + 1, 8) != 8 || hex_pair_value(header + 7) > 5) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  if (!ihex_new_object(abfd)) return nullptr;
  if (!ihex_parse(abfd)) {
    // The object state belongs to a failed attempt, so the descriptor must not go on pointing to
    // it.
    abfd->format_data = nullptr;
    return nullptr;
  }
  return _vexa_no_cleanup;
}

// Runs through the file once, creating sections and the start address but keeping no data bytes;
// ihex_read_section decodes those on demand. Between records only line ends are allowed.
bool ihex_parse(vexa *abfd) {
  hex_char_reader in(abfd);
  if (!in.start(0)) return false;
  unsigned line = 1;
  vexa_vma segment_base = 0, linear_base = 0;
  asection *current = nullptr;
  abfd->start_address = 0;
  for (;;) {
    // Taken before the ':' is consumed, because a new section stores it as its file position.
    file_ptr record_start = in.position();
    int c = in.get();
    // Reaching the end of the file between records is a success, so an end record is not required.
    // A read error returns false.
    if (c < 0) return in.at_end();
    if (c == '\r') continue;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ':') {
      report_bad_char(abfd, line, c);
      return false;
    }
    bool finished = false;
    if (!ihex_parse_record(abfd, in, line, record_start, segment_base, linear_base, current, finished))
      return false;
    // Whatever follows the end record is not looked at.
    if (finished) return true;
  }
}

bool ihex_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                       vexa_size_type count) {
  if (count == 0) return true;
  // Comparing the offset with size - count avoids an overflow in offset + count; the subtraction
  // cannot wrap because count was compared with the size first.
  if (offset < 0 || count > section->size || (vexa_size_type)offset > section->size - count) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  ihex_section_cache *cache = static_cast<ihex_section_cache *>(section->used_by_format);
  if (cache == nullptr) {
    cache = static_cast<ihex_section_cache *>(vexa_pool_alloc_zeroed(abfd, sizeof *cache));
    if (cache == nullptr) return false;
    vexa_byte *bytes = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, section->size));
    if (bytes == nullptr) return false;
    if (!ihex_decode_section(abfd, section, bytes)) return false;
    cache->bytes = bytes;
    // Attached only after the whole section decoded, so a failed attempt leaves no half-filled
    // cache and a later call decodes again.
    section->used_by_format = cache;
  }
  memcpy(buffer, cache->bytes + offset, count);
  return true;
}

// Writes nothing to the file: the bytes are copied into a chunk at their load address (LMA, not
// VMA) and wait for ihex_write. Sections that are not both allocated and loaded are skipped and
// reported as success.
bool ihex_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                         vexa_size_type count) {
  flagword need = VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  if (count == 0 || (section->flags & need) != need) return true;
  ihex_object_data *object = ihex_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  hex_data_chunk *chunk = static_cast<hex_data_chunk *>(vexa_pool_alloc(abfd, sizeof(hex_data_chunk)));
  if (chunk == nullptr) return false;
  if (!_vexa_hex_chunk_fill(abfd, chunk, data, count, section->lma + (vexa_vma)offset)) return false;
  _vexa_hex_chunk_insert(&object->chunks, chunk);
  return true;
}

// Formats one record and writes it with a single call. `count` must not exceed 255, the size of
// the line buffer, and only the low 16 bits of `address` are used. `data` may be null when `count`
// is 0. The end record, for instance, comes out as ":00000001FF".
bool ihex_write_record(vexa *abfd, unsigned count, unsigned address, unsigned type,
                       const vexa_byte *data) {
  char line[13 + 2 * 255];
  char *p = line;
  *p++ = ':';
  _vexa_put_upper_hex_byte(p, count), p += 2;
  _vexa_put_upper_hex_byte(p, address >> 8), p += 2;
  _vexa_put_upper_hex_byte(p, address), p += 2;
  _vexa_put_upper_hex_byte(p, type), p += 2;
  unsigned sum = count + (address >> 8) + address + type;
  for (unsigned i = 0; i < count; ++i) {
    _vexa_put_upper_hex_byte(p, data[i]), p += 2;
    sum += data[i];
  }
  // When the sum's low byte is zero this passes 0x100, which the digit helper cuts to "00".
  _vexa_put_upper_hex_byte(p, 0x100 - (sum & 0xff)), p += 2;
  *p++ = '\r';
  *p++ = '\n';
  size_t length = (size_t)(p - line);
  return vexa_file_write(line, length, abfd) == (file_ptr)length;
}

// Turns the sorted chunks into data records, putting a base record before any address the 16-bit
// field cannot reach, then writes the start address if it is nonzero, and the end record last. At
// most one of the two bases is nonzero at any time.
bool ihex_write(vexa *abfd) {
  ihex_object_data *object = ihex_data_of(abfd);
  vexa_vma linear_base = 0, segment_base = 0;
  for (hex_data_chunk *chunk = object != nullptr ? object->chunks.head : nullptr; chunk != nullptr;
       chunk = chunk->next) {
    vexa_vma where = chunk->where;
    // Addresses from 4 GiB up are refused, except the top 2 GiB of the 64-bit range, which are
    // sign-extended 32-bit addresses: 0xffffffff80000000 is written as 0x80000000.
    if (where >= ((vexa_vma)1 << 32) && where < (vexa_vma)0 - ((vexa_vma)1 << 31)) {
      _vexa_emit_error_message("%pB 64-bit address %#lx out of range for Intel Hex file", abfd,
                               (unsigned long)where);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    where &= 0xffffffff;
    const vexa_byte *p = chunk->data;
    vexa_size_type left = chunk->size;
    while (left > 0) {
      unsigned now = left < ihex_piece ? (unsigned)left : ihex_piece;
      vexa_vma base = linear_base + segment_base;
      // A new base is needed when the address lies beyond the current 64 KiB window, or below it,
      // which happens when chunks overlap or a sign-extended address was cut to 32 bits.
      if (where < base || where - base > 0xffff) {
        // Below 1 MiB a segment record is enough. For 0x12345 the segment base becomes 0x10000,
        // the record holds 10 00, and the data record's address is 2345.
        if (linear_base == 0 && where < 0x100000) {
          segment_base = where & 0xf0000;
          unsigned value = (unsigned)(segment_base >> 4);
          vexa_byte segment[2] = {(vexa_byte)(value >> 8), (vexa_byte)value};
          if (!ihex_write_record(abfd, 2, 0, ihex_extended_segment, segment)) return false;
        } else {
          // A reader adds both bases, so an old segment base has to be set to zero before a linear
          // one takes effect.
          if (segment_base != 0) {
            static const vexa_byte zero[2] = {0, 0};
            if (!ihex_write_record(abfd, 2, 0, ihex_extended_segment, zero)) return false;
            segment_base = 0;
          }
          // The upper 16 bits of the address: 0x08001000 gives 08 00, leaving 1000 for the data
          // record.
          vexa_byte upper[2] = {(vexa_byte)(where >> 24), (vexa_byte)(where >> 16)};
          if (!ihex_write_record(abfd, 2, 0, ihex_extended_linear, upper)) return false;
          linear_base = where & 0xffff0000;
        }
        base = linear_base + segment_base;
      }
      unsigned record_address = (unsigned)(where - base);
      // A data record must not run past the end of its 64 KiB window. At record address FFF8 a
      // piece of 16 is cut to 8, and the next round writes a new base record for the rest.
      if (record_address + now > 0x10000) now = 0x10000 - record_address;
      if (!ihex_write_record(abfd, now, record_address, ihex_data, p)) return false;
      where += now;
      p += now;
      left -= now;
    }
  }

  vexa_vma start = abfd->start_address;
  if (start != 0) {
    // A start address below 1 MiB is stored as segment and offset: 0x12345 becomes 1000 and 2345,
    // which the parser joins again as (0x1000 << 4) + 0x2345. Zero writes no record, and the
    // parser likewise starts from zero.
    if (start <= 0xfffff) {
      unsigned segment = (unsigned)((start & 0xf0000) >> 4);
      unsigned offset = (unsigned)(start & 0xffff);
      vexa_byte record[4] = {(vexa_byte)(segment >> 8), (vexa_byte)segment, (vexa_byte)(offset >> 8),
                             (vexa_byte)offset};
      if (!ihex_write_record(abfd, 4, 0, ihex_start_segment, record)) return false;
    } else {
      vexa_byte record[4] = {(vexa_byte)(start >> 24), (vexa_byte)(start >> 16), (vexa_byte)(start >> 8),
                             (vexa_byte)start};
      if (!ihex_write_record(abfd, 4, 0, ihex_start_linear, record)) return false;
    }
  }
  return ihex_write_record(abfd, 0, 0, ihex_end, nullptr);
}

// The records have no field for an architecture, so an unknown one is no obstacle to writing.
bool ihex_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return _vexa_formats_set_arch_accepting_unknown(abfd, arch, mach);
}

constinit const vexa_target_vector ihex_format_vec = formats_target_vector(intel_hex);
extern const vexa_target_vector ihex_vec __attribute__((weak, alias("ihex_format_vec")));
