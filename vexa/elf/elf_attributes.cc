// Object attributes of ELF descriptors: the store (a fixed array for low
// tags and a sorted list for the others, per vendor), the attributes
// section reader and writer, copying, and the generic merge helpers.
#include <cstdlib>
#include <cstring>

#include "vexa/byte_reader.h"
#include "vexa/compress.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_class.h"

using namespace vexa_elf_detail;

namespace {

// Keeps each descriptor's attributes per vendor and converts them to and from the section's bytes.
// Low tags index an array allocated on first write, and higher tags live in a list sorted by tag.
// Parsing and copying both store through the same slot-finding helper, which keeps that order.
// Writing takes two passes that must agree: the caller asks for the size, supplies a buffer of
// exactly that size, and the writer aborts on a mismatch. The merge helpers compare an input's
// attributes with the output's and either report a conflict or drop what the two do not share.
const char *vendor_name(vexa *abfd, int vendor) {
  return vendor == ELF_OBJ_ATTR_PROC ? elf_backend_of(abfd)->attr_vendor : "gnu";
}

// Default attributes take no bytes in the section. The not-written flag wins over any value, and
// the no-default flag forces even a zero or empty value out. A slot never stored has type 0 and so
// counts as default.
bool is_default(const elf_obj_attr &a) {
  if ((a.type & ELF_ATTR_TYPE_NOT_WRITTEN) != 0) return true;
  if ((a.type & ELF_ATTR_TYPE_INT) != 0 && a.i != 0) return false;
  if ((a.type & ELF_ATTR_TYPE_STR) != 0 && a.s != nullptr && a.s[0] != '\0') return false;
  return (a.type & ELF_ATTR_TYPE_NODEFAULT) == 0;
}

// Must agree with put_uleb, since sizes are computed before anything is written. Zero still takes
// one byte.
size_t uleb_length(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Emits seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes
// 0xac 0x02. Returns the position after the last byte.
vexa_byte *put_uleb(vexa_byte *p, uint64_t v) {
  do {
    vexa_byte b = v & 0x7f;
    v >>= 7;
    *p++ = v != 0 ? (vexa_byte)(b | 0x80) : b;
  } while (v != 0);
  return p;
}

// The vendor indexes two-element arrays, so any other value aborts before it is used.
void check_vendor(int vendor) {
  if (vendor != ELF_OBJ_ATTR_PROC && vendor != ELF_OBJ_ATTR_GNU) _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
}

// What a vendor's low tags read as before any of them is stored.
constexpr elf_obj_attr no_known_attributes[ELF_OBJ_ATTR_KNOWN_TAGS] = {};

// The attribute to fill for `tag`: a slot of the array, or a new list node.
elf_obj_attr *attribute_slot(vexa *abfd, int vendor, unsigned tag) {
  // A low tag stored again reuses its slot, while a high tag gets a new node after any with the
  // same tag. Returns null if allocation fails.
  check_vendor(vendor);
  elf_file_data *data = elf_data_of(abfd);
  if (tag < ELF_OBJ_ATTR_KNOWN_TAGS) {
    elf_obj_attr *known = _vexa_elf_known_attributes_to_write(abfd, vendor);
    return known != nullptr ? &known[tag] : nullptr;
  }
  auto *node = static_cast<elf_obj_attr_list *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_obj_attr_list)));
  if (node == nullptr) return nullptr;
  node->tag = tag;
  elf_obj_attr_list **link = &data->other_obj_attributes[vendor];
  while (*link != nullptr && (*link)->tag <= tag) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return &node->attr;
}

// Sets only the type and the number; a string already in a low tag's slot is left alone.
elf_obj_attr *store_int(vexa *abfd, int vendor, unsigned tag, unsigned value) {
  elf_obj_attr *a = attribute_slot(abfd, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = (uint32_t)_vexa_elf_obj_attrs_arg_type(abfd, vendor, tag);
  a->i = value;
  return a;
}

// The text is copied before a slot is taken, so a failed copy leaves no empty node in the list.
elf_obj_attr *elf_attr_store_string(vexa *abfd, int vendor, unsigned tag, const char *text, const char *end) {
  char *copy = _vexa_attr_copy_string_bounded(abfd, text, end);
  if (copy == nullptr) return nullptr;
  elf_obj_attr *a = attribute_slot(abfd, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = (uint32_t)_vexa_elf_obj_attrs_arg_type(abfd, vendor, tag);
  a->s = copy;
  return a;
}

// Same order as the string-only store: copy first, then slot, so the number and string are set
// together or not at all.
elf_obj_attr *elf_attr_store_int_string(vexa *abfd, int vendor, unsigned tag, unsigned value, const char *text,
                                        const char *end) {
  char *copy = _vexa_attr_copy_string_bounded(abfd, text, end);
  if (copy == nullptr) return nullptr;
  elf_obj_attr *a = attribute_slot(abfd, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = (uint32_t)_vexa_elf_obj_attrs_arg_type(abfd, vendor, tag);
  a->i = value;
  a->s = copy;
  return a;
}

// Tags 0 and 1 are not counted, matching the writer's start at 2. The extra 10 bytes are a 4-byte
// length, the name's terminator, the Tag_File byte and a second 4-byte length. For vendor "gnu"
// with one two-byte attribute that is 2 + 3 + 10 = 15. A vendor with nothing to write takes no
// space at all, not even a header.
size_t vendor_attributes_size(vexa *abfd, int vendor) {
  const char *name = vendor_name(abfd, vendor);
  if (name == nullptr) return 0;
  const elf_file_data *data = elf_data_of(abfd);
  const elf_obj_attr *known = vexa_elf_known_attributes(abfd, vendor);
  size_t sum = 0;
  for (unsigned tag = 2; tag < ELF_OBJ_ATTR_KNOWN_TAGS; ++tag) sum += _vexa_attribute_entry_size(tag, &known[tag]);
  for (const elf_obj_attr_list *n = data->other_obj_attributes[vendor]; n != nullptr; n = n->next)
    sum += _vexa_attribute_entry_size(n->tag, &n->attr);
  return sum == 0 ? 0 : sum + strlen(name) + 10;
}

// A null string and an empty one count as different here, and the type flags are not compared.
bool values_differ(const elf_obj_attr &a, const elf_obj_attr &b) {
  if (a.i != b.i) return true;
  if ((a.s == nullptr) != (b.s == nullptr)) return true;
  return a.s != nullptr && strcmp(a.s, b.s) != 0;
}

void report_add_failure() { vexa_print_error("error adding attribute"); }

}  // namespace

// Gives the exact number of bytes that _vexa_emit_attribute_entry writes, so a change to one needs
// the same change in the other. A null string counts as its terminator alone.
size_t _vexa_attribute_entry_size(unsigned tag, const elf_obj_attr *attr) {
  if (is_default(*attr)) return 0;
  size_t size = uleb_length(tag);
  if ((attr->type & ELF_ATTR_TYPE_INT) != 0) size += uleb_length(attr->i);
  if ((attr->type & ELF_ATTR_TYPE_STR) != 0) size += (attr->s != nullptr ? strlen(attr->s) : 0) + 1;
  return size;
}

// Writes the tag, then the number, then the string, as the type flags ask; the parser reads them
// back in that order. The caller must have made room, because no bound is checked here.
vexa_byte *_vexa_emit_attribute_entry(vexa_byte *p, unsigned tag, const elf_obj_attr *attr) {
  if (is_default(*attr)) return p;
  p = put_uleb(p, tag);
  if ((attr->type & ELF_ATTR_TYPE_INT) != 0) p = put_uleb(p, attr->i);
  if ((attr->type & ELF_ATTR_TYPE_STR) != 0) {
    size_t length = attr->s != nullptr ? strlen(attr->s) : 0;
    if (length != 0) memcpy(p, attr->s, length);
    p[length] = 0;
    p += length + 1;
  }
  return p;
}

// The leading 1 is the format byte, shared by both vendors and dropped when neither has anything
// to write.
vexa_size_type vexa_elf_attributes_size(vexa *abfd) {
  size_t proc = vendor_attributes_size(abfd, ELF_OBJ_ATTR_PROC);
  size_t gnu = vendor_attributes_size(abfd, ELF_OBJ_ATTR_GNU);
  return proc + gnu == 0 ? 0 : 1 + proc + gnu;
}

// `size` must be what vexa_elf_attributes_size returns now, so no attribute may change between
// sizing the buffer and filling it.
void vexa_elf_set_obj_attr_contents(vexa *abfd, vexa_byte *buffer, vexa_size_type size) {
  if (size != vexa_elf_attributes_size(abfd)) _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
  if (size == 0) return;
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_file_data *data = elf_data_of(abfd);
  vexa_byte *p = buffer;
  *p++ = 'A';
  for (int vendor = 0; vendor <= 1; ++vendor) {
    size_t length = vendor_attributes_size(abfd, vendor);
    if (length == 0) continue;
    const char *name = vendor_name(abfd, vendor);
    size_t name_length = strlen(name);
    abfd->target->header_put32(length, p);
    memcpy(p + 4, name, name_length + 1);
    p += 4 + name_length + 1;
    *p++ = Tag_File;
    // This inner length counts from the Tag_File byte, so it leaves out the outer length, the name
    // and its terminator. For the 15-byte "gnu" part, 15 - 3 - 5 = 7: one tag byte, four length
    // bytes and two bytes of attributes.
    abfd->target->header_put32(length - name_length - 5, p);
    p += 4;
    // A backend may reorder its low tags by mapping each position to a tag. The mapping has to
    // reach every non-default tag exactly once, or the byte count checked at the end will not
    // match.
    for (int position = 2; position < (int)ELF_OBJ_ATTR_KNOWN_TAGS; ++position) {
      int tag = vendor == ELF_OBJ_ATTR_PROC && backend->attr_write_order != nullptr
                    ? backend->attr_write_order(position)
                    : position;
      if (tag < 0 || tag >= (int)ELF_OBJ_ATTR_KNOWN_TAGS) continue;
      p = _vexa_emit_attribute_entry(p, (unsigned)tag, &vexa_elf_known_attributes(abfd, vendor)[tag]);
    }
    for (const elf_obj_attr_list *n = data->other_obj_attributes[vendor]; n != nullptr; n = n->next)
      p = _vexa_emit_attribute_entry(p, n->tag, &n->attr);
  }
  if ((vexa_size_type)(p - buffer) != size) _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
}

// Returns 0 both for an absent attribute and for a stored 0; use vexa_elf_attr_lookup where a
// missing list entry matters.
int vexa_elf_attr_int_value(vexa *abfd, int vendor, unsigned tag) {
  const elf_obj_attr *a = vexa_elf_attr_lookup(abfd, vendor, tag);
  return a != nullptr ? (int)a->i : 0;
}

// Low tags always yield a pointer, to a default if nothing was stored, while a missing high tag
// yields null. The sorted list lets the search stop at the first larger tag, and among duplicates
// the one stored first is returned.
const elf_obj_attr *vexa_elf_attr_lookup(vexa *abfd, int vendor, unsigned tag) {
  check_vendor(vendor);
  const elf_file_data *data = elf_data_of(abfd);
  if (tag < ELF_OBJ_ATTR_KNOWN_TAGS) return &vexa_elf_known_attributes(abfd, vendor)[tag];
  for (const elf_obj_attr_list *n = data->other_obj_attributes[vendor]; n != nullptr && n->tag <= tag; n = n->next)
    if (n->tag == tag) return &n->attr;
  return nullptr;
}

// Reading does not allocate: until a first write, this returns a shared constant array of zeros.
// Callers that mean to modify must use _vexa_elf_known_attributes_to_write instead.
const elf_obj_attr *vexa_elf_known_attributes(const vexa *abfd, int vendor) {
  check_vendor(vendor);
  const elf_obj_attr *known = elf_data_of(abfd)->known_obj_attributes[vendor];
  return known != nullptr ? known : no_known_attributes;
}

elf_obj_attr *_vexa_elf_known_attributes_to_write(vexa *abfd, int vendor) {
  // A reference to the descriptor's own pointer, so the new array is kept there. If allocation
  // fails it stays null and a later call tries again.
  elf_obj_attr *&known = elf_data_of(abfd)->known_obj_attributes[vendor];
  if (known == nullptr)
    known = static_cast<elf_obj_attr *>(
        vexa_pool_alloc_zeroed(abfd, sizeof(elf_obj_attr) * ELF_OBJ_ATTR_KNOWN_TAGS));
  return known;
}

elf_obj_attr *vexa_elf_attr_set_int(vexa *abfd, int vendor, unsigned tag, unsigned value) {
  return store_int(abfd, vendor, tag, value);
}

elf_obj_attr *vexa_elf_attr_set_string(vexa *abfd, int vendor, unsigned tag, const char *text) {
  return elf_attr_store_string(abfd, vendor, tag, text, nullptr);
}

elf_obj_attr *vexa_elf_attr_set_int_string(vexa *abfd, int vendor, unsigned tag, unsigned value,
                                           const char *text) {
  return elf_attr_store_int_string(abfd, vendor, tag, value, text, nullptr);
}

// Decides how a tag's value is laid out, for parsing as well as storing. A processor vendor
// without a hook yields 0, meaning no known type.
int _vexa_elf_obj_attrs_arg_type(vexa *abfd, int vendor, unsigned tag) {
  if (vendor == ELF_OBJ_ATTR_PROC) {
    const elf_backend_data *backend = elf_backend_of(abfd);
    return backend->attr_arg_type != nullptr ? backend->attr_arg_type((int)tag) : 0;
  }
  if (vendor == ELF_OBJ_ATTR_GNU) {
    // Tested before the parity rule, which would allow only one kind of value. Otherwise odd tags
    // hold strings and even ones numbers: 5 is a string, 4 a number.
    if (tag == Tag_compatibility) return ELF_ATTR_TYPE_INT | ELF_ATTR_TYPE_STR;
    return (tag & 1) != 0 ? ELF_ATTR_TYPE_STR : ELF_ATTR_TYPE_INT;
  }
  _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
}

// Copies up to the first zero byte or `end`, whichever comes first, and always terminates the
// copy. With a null `end` the text must be terminated. The copy belongs to the descriptor's pool.
char *_vexa_attr_copy_string_bounded(vexa *abfd, const char *text, const char *end) {
  size_t length = end != nullptr ? strnlen(text, (size_t)(end - text)) : strlen(text);
  char *copy = static_cast<char *>(vexa_pool_alloc(abfd, length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Failures are reported and the copy carries on, since the function has no result to return.
// Descriptors that are not ELF or have no format data are skipped.
void _vexa_elf_copy_obj_attributes(vexa *input, vexa *output) {
  if (!vexa_is_elf(input) || !vexa_is_elf(output) || input->format_data == nullptr || output->format_data == nullptr)
    return;
  elf_file_data *in = elf_data_of(input);
  for (int vendor = 0; vendor <= 1; ++vendor) {
    // Defaults copied onto defaults change nothing.
    elf_obj_attr *known = in->known_obj_attributes[vendor] == nullptr ? elf_data_of(output)->known_obj_attributes[vendor]
                                                                      : _vexa_elf_known_attributes_to_write(output, vendor);
    if (known == nullptr && in->known_obj_attributes[vendor] != nullptr) report_add_failure();
    for (unsigned tag = 2; known != nullptr && tag < ELF_OBJ_ATTR_KNOWN_TAGS; ++tag) {
      const elf_obj_attr &from = vexa_elf_known_attributes(input, vendor)[tag];
      elf_obj_attr &to = known[tag];
      to.type = from.type;
      to.i = from.i;
      if (from.s != nullptr && from.s[0] != '\0') {
        // Strings are duplicated into the output's pool, so the output does not depend on the
        // input's memory.
        to.s = _vexa_attr_copy_string_bounded(output, from.s);
        if (to.s == nullptr) report_add_failure();
      }
    }
    for (const elf_obj_attr_list *n = in->other_obj_attributes[vendor]; n != nullptr; n = n->next) {
      // Only the number and string flags choose the setter. The setter then works out the stored
      // type afresh from the output's backend, so the input's other flags are not carried over.
      uint32_t type = n->attr.type & (ELF_ATTR_TYPE_INT | ELF_ATTR_TYPE_STR);
      elf_obj_attr *made;
      if (type == ELF_ATTR_TYPE_INT)
        made = vexa_elf_attr_set_int(output, vendor, n->tag, n->attr.i);
      else if (type == ELF_ATTR_TYPE_STR)
        made = vexa_elf_attr_set_string(output, vendor, n->tag, n->attr.s != nullptr ? n->attr.s : "");
      else if (type == (ELF_ATTR_TYPE_INT | ELF_ATTR_TYPE_STR))
        made = vexa_elf_attr_set_int_string(output, vendor, n->tag, n->attr.i, n->attr.s != nullptr ? n->attr.s : "");
      else
        _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
      if (made == nullptr) report_add_failure();
    }
  }
}

namespace {

// The attributes of one Tag_File block; a number cut off by the block's end
// ends it.
void parse_file_attributes(vexa *abfd, int vendor, byte_reader &attrs) {
  // Every turn consumes at least a tag, so the loop ends with the block. Attributes stored before
  // a cut-off number are kept.
  while (!attrs.at_end()) {
    uint64_t attr_tag = attrs.uleb128();
    if (attrs.failed()) return;
    // Larger tags are clamped rather than truncated, so they cannot wrap round to a low tag:
    // 0x100000004 would otherwise become 4.
    unsigned tag32 = attr_tag > 0xffffffffu ? 0xffffffffu : (unsigned)attr_tag;
    int type = _vexa_elf_obj_attrs_arg_type(abfd, vendor, tag32);
    // Without a type the length of the value is unknown, so the next tag could not be found.
    if (type == 0) _vexa_internal_abort("elf-attrs", __LINE__, nullptr);
    unsigned value = 0;
    if ((type & ELF_ATTR_TYPE_INT) != 0) {
      value = (unsigned)attrs.uleb128();
      if (attrs.failed()) return;
    }
    elf_obj_attr *stored;
    if ((type & ELF_ATTR_TYPE_STR) != 0) {
      // The string may lack a terminator, so its end is passed along and the copy stops there.
      const char *text = reinterpret_cast<const char *>(attrs.data_at_position());
      const char *text_end = text + attrs.remaining();
      stored = (type & ELF_ATTR_TYPE_INT) != 0 ? elf_attr_store_int_string(abfd, vendor, tag32, value, text, text_end)
                                               : elf_attr_store_string(abfd, vendor, tag32, text, text_end);
      size_t text_length = strnlen(text, attrs.remaining());
      // The terminator is skipped only if it is present; a string running to the block's end
      // leaves the reader exactly at the end.
      attrs.skip(text_length < attrs.remaining() ? text_length + 1 : text_length);
    } else {
      stored = store_int(abfd, vendor, tag32, value);
    }
    if (stored == nullptr) report_add_failure();
  }
}

}  // namespace

// Returns false only when a compressed section cannot be read. An oversized, unreadable or
// malformed section returns true, with whatever was parsed before the trouble kept.
bool _vexa_elf_parse_attributes(vexa *abfd, Elf_Internal_Shdr *hdr) {
  if (hdr->sh_size == 0) return true;
  vexa_file_bound file = vexa_readable_bound(abfd);
  // Tested before anything is read, so an absurd size in the header does not lead to a read of
  // that length.
  if (file.known && hdr->sh_size >= file.size) {
    _vexa_emit_error_message("%pB: error: attribute section '%pA' too big: %#llx", abfd, hdr->vexa_section,
                             (unsigned long long)hdr->sh_size);
    vexa_set_error(vexa_err_unsupported_operation);
    return true;
  }
  // A compressed section set up to be read inflated is read so: its raw
  // bytes are a compression header and a stream.
  asection *own = hdr->vexa_section;
  vexa_byte *inflated = nullptr;
  temporary_bytes bytes{};
  vexa_size_type size = hdr->sh_size;
  if (own != nullptr && own->compress_status != VEXA_COMPRESS_NONE) {
    if (!vexa_read_whole_section(abfd, own, &inflated) || inflated == nullptr) {
      _vexa_emit_error_message("%pB: unable to decompress section %pA", abfd, own);
      return false;
    }
    bytes.data = inflated;
    // The header's size describes the stored bytes, so the section's own size is used for the
    // inflated ones.
    size = own->size;
  } else if (!read_temporary(abfd, hdr->sh_offset, hdr->sh_size, &bytes)) {
    return true;
  }
  byte_reader section(bytes.data, (size_t)size, abfd->target->header_byteorder);
  const char *proc_vendor = elf_backend_of(abfd)->attr_vendor;
  // The two ways of reading have different owners: inflated contents are freed directly, the
  // others go back through release_temporary. Each exit after this point has to call it.
  auto release = [&] {
    if (inflated != nullptr)
      free(inflated);
    else
      release_temporary(&bytes);
  };
  if (section.u8() != 'A' || size <= 4) {
    release();
    return true;
  }
  // Each vendor part opens with a 4-byte length that counts itself, so fewer than four bytes
  // cannot start another.
  while (section.remaining() > 3) {
    size_t start = section.position();
    uint64_t section_length = section.u32();
    // A zero length would leave the position unchanged for ever, so it ends the walk.
    if (section_length == 0) break;
    // A length past the section's end is cut to what is left: 100 stated with 40 bytes remaining
    // is treated as 40.
    if (section_length > section.size() - start) section_length = section.size() - start;
    if (section_length < 5) {
      _vexa_emit_error_message("%pB: error: attribute section length too small: %ld", abfd, (long)section_length);
      break;
    }
    byte_reader vendor_part = section.sub_reader_at(start, section_length);
    vendor_part.skip(4);
    const char *name = reinterpret_cast<const char *>(vendor_part.data_at_position());
    size_t name_length = strnlen(name, vendor_part.remaining());
    // Requires the name's terminator and at least one byte after it to lie inside the part, which
    // is what makes the plain strcmp calls below stay in bounds. An unterminated name fills the
    // part and fails this test.
    if (4 + name_length + 1 >= section_length) break;
    vendor_part.skip(name_length + 1);
    // Stays -1 for a vendor that is neither the backend's nor "gnu"; the inner loop is then
    // skipped and the outer seek moves past the part.
    int vendor = -1;
    if (proc_vendor != nullptr && strcmp(name, proc_vendor) == 0)
      vendor = ELF_OBJ_ATTR_PROC;
    else if (strcmp(name, "gnu") == 0)
      vendor = ELF_OBJ_ATTR_GNU;
    while (vendor >= 0 && !vendor_part.at_end()) {
      // A block's length counts from its tag, so the start is remembered before the tag is read.
      size_t tag_at = vendor_part.position();
      uint64_t tag = vendor_part.uleb128();
      uint64_t length = vendor_part.u32();
      if (vendor_part.failed()) break;
      size_t header_length = vendor_part.position() - tag_at;
      if (length > vendor_part.size() - tag_at) length = vendor_part.size() - tag_at;
      // A block must at least hold its own tag and length. This also guarantees that the seek
      // below moves forward.
      if (length < header_length) break;
      // Blocks with other tags are passed over by their length, and their attributes are not
      // stored.
      if (tag == Tag_File) {
        byte_reader attrs = vendor_part.sub_reader_at(tag_at, length);
        attrs.skip(header_length);
        parse_file_attributes(abfd, vendor, attrs);
      }
      // Positions by the stated length, not by how far the attributes were parsed, so a block
      // abandoned midway does not upset the next.
      vendor_part.seek(tag_at + (size_t)length);
    }
    section.seek(start + (size_t)section_length);
  }
  release();
  return true;
}

// Checks only the compatibility tag, for both vendors, and changes nothing in the output. Two zero
// numbers agree whatever their strings; otherwise the input must be 0 or name "gnu", and number
// and string must equal the output's. An input of (1, "gnu") against an output of (0, "") is
// therefore refused.
bool vexa_elf_merge_input_attributes(vexa *input, vexa_link_info *info) {
  vexa *output = info->output;
  for (int vendor = 0; vendor <= 1; ++vendor) {
    const elf_obj_attr &in = vexa_elf_known_attributes(input, vendor)[Tag_compatibility];
    const elf_obj_attr &out = vexa_elf_known_attributes(output, vendor)[Tag_compatibility];
    const char *in_s = in.s != nullptr ? in.s : "";
    const char *out_s = out.s != nullptr ? out.s : "";
    if (in.i != 0) {
      if (strcmp(in_s, "gnu") != 0) {
        _vexa_emit_error_message(
            "error: %pB: object has vendor-specific contents that must be processed by the '%s' toolchain", input,
            in_s);
        return false;
      }
      if (out.i == in.i && strcmp(in_s, out_s) == 0) continue;
    } else if (out.i == 0) {
      continue;
    }
    _vexa_emit_error_message("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'", input, (int)in.i,
                             in_s, (int)out.i, out_s);
    return false;
  }
  return true;
}

// For a low tag the backend does not understand. The handler is asked once, about the output if it
// holds a value and otherwise about the input, and without a handler the tag is accepted. The
// answer does not affect the clearing: an input of 3 and an output of 5 leave 0 either way.
bool vexa_elf_merge_unknown_low_attr(vexa *input, vexa *output, unsigned tag) {
  const elf_obj_attr &in = vexa_elf_known_attributes(input, ELF_OBJ_ATTR_PROC)[tag];
  const elf_obj_attr &seen = vexa_elf_known_attributes(output, ELF_OBJ_ATTR_PROC)[tag];
  bool in_empty = in.i == 0 && in.s == nullptr;
  bool out_empty = seen.i == 0 && seen.s == nullptr;
  if (in_empty && out_empty) return true;
  auto handler = elf_backend_of(output)->attr_unknown_handler;
  bool result = handler == nullptr || handler(out_empty ? input : output, (int)tag);
  // A table still absent holds only defaults, which need no clearing.
  elf_obj_attr *out = elf_data_of(output)->known_obj_attributes[ELF_OBJ_ATTR_PROC];
  if (out != nullptr && values_differ(in, out[tag])) {
    out[tag].i = 0;
    out[tag].s = nullptr;
  }
  return result;
}

// Walks both sorted lists in step and leaves in the output only the tags on which both agree. With
// output tags 100 and 120 and input tags 120 and 130, 100 is removed, 120 stays if its values
// match, and 130 is asked about but not added.
bool vexa_elf_merge_unknown_attr_list(vexa *input, vexa *output) {
  auto handler = elf_backend_of(output)->attr_unknown_handler;
  bool result = true;
  auto ask = [&](vexa *who, unsigned tag) {
    // After the first refusal the handler is not called again, but the walk continues so that the
    // output list is still fully pruned.
    if (result && handler != nullptr && !handler(who, (int)tag)) result = false;
  };
  // Points at the link rather than the node, so an entry is removed by overwriting the link, the
  // list's head included. It advances only when an entry is kept.
  elf_obj_attr_list **out = &elf_data_of(output)->other_obj_attributes[ELF_OBJ_ATTR_PROC];
  const elf_obj_attr_list *in = elf_data_of(input)->other_obj_attributes[ELF_OBJ_ATTR_PROC];
  while (*out != nullptr || in != nullptr) {
    if (*out != nullptr && (in == nullptr || (*out)->tag < in->tag)) {
      ask(output, (*out)->tag);
      *out = (*out)->next;
    } else if (in != nullptr && (*out == nullptr || in->tag < (*out)->tag)) {
      ask(input, in->tag);
      in = in->next;
    } else {
      // With equal tags both sides move on, and the handler is asked once, about the output.
      ask(output, (*out)->tag);
      if (values_differ((*out)->attr, in->attr))
        *out = (*out)->next;
      else
        out = &(*out)->next;
      in = in->next;
    }
  }
  return result;
}
