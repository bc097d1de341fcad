// What the RISC-V printer asks of symbols, sections and files (mapping
// symbols, section bounds, the file's ISA attributes), answered from the
// object-file library's records. Installed once, unless the library has
// already installed its own table.
#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "vexa/elf/elf_data.h"

namespace {

const char *query_symbol_name(const asymbol *symbol) { return symbol->name; }
uint64_t query_symbol_address(const asymbol *symbol) { return symbol_address(symbol); }
const asection *query_symbol_section(const asymbol *symbol) { return symbol->section; }
flagword query_symbol_flags(const asymbol *symbol) { return symbol->flags; }
bool query_symbol_file_is_elf(const asymbol *symbol) { return symbol->owner && vexa_is_elf(symbol->owner); }
uint64_t query_section_address(const asection *section) { return section->vma; }
uint64_t query_section_size(const asection *section) { return section->size; }
bool query_section_is_code(const asection *section) { return (section->flags & VEXA_SEC_CODE) != 0; }
bool query_section_file_is_elf64(const asection *section) {
  return section->owner && vexa_is_elf(section->owner) && elf_class_ops_of(section->owner)->address_bits == 64;
}

// A bounded reader over the attribute section's bytes.
struct attribute_reader {
  const vexa_byte *data;
  size_t length;
  size_t position;
  bool little_endian;
  bool failed;

  uint64_t uleb() {
    uint64_t value = 0;
    unsigned shift = 0;
    while (position < length) {
      vexa_byte b = data[position++];
      if (shift < 64)
        value |= (uint64_t)(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        return value;
    }
    failed = true;
    return value;
  }
  uint32_t u32() {
    if (length - position < 4) {
      failed = true;
      position = length;
      return 0;
    }
    const vexa_byte *p = data + position;
    position += 4;
    return little_endian ? (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24
                         : (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
  }
  const char *string() {
    const char *start = reinterpret_cast<const char *>(data + position);
    const void *nul = memchr(data + position, 0, length - position);
    if (!nul) {
      failed = true;
      position = length;
      return nullptr;
    }
    position = (size_t)(static_cast<const vexa_byte *>(nul) - data) + 1;
    return start;
  }
};

constexpr uint64_t tag_file = 1;
constexpr uint64_t tag_riscv_arch = 5;
constexpr uint64_t tag_riscv_priv_spec = 8;
constexpr uint64_t tag_riscv_priv_spec_minor = 10;
constexpr uint64_t tag_riscv_priv_spec_revision = 12;

void read_file_attributes(attribute_reader r, char **arch, unsigned *major, unsigned *minor, unsigned *revision) {
  while (r.position < r.length && !r.failed) {
    uint64_t tag = r.uleb();
    if (r.failed)
      break;
    if (tag & 1) {
      const char *text = r.string();
      if (text && tag == tag_riscv_arch) {
        free(*arch);
        *arch = checked_strdup(text);
      }
    } else {
      uint64_t value = r.uleb();
      if (tag == tag_riscv_priv_spec)
        *major = (unsigned)value;
      else if (tag == tag_riscv_priv_spec_minor)
        *minor = (unsigned)value;
      else if (tag == tag_riscv_priv_spec_revision)
        *revision = (unsigned)value;
    }
  }
}

bool query_file_riscv_attributes(const vexa *file, char **arch, unsigned *major, unsigned *minor,
                                 unsigned *revision) {
  vexa *abfd = const_cast<vexa *>(file);
  if (!vexa_is_elf(abfd))
    return false;
  asection *section = vexa_find_section(abfd, ".riscv.attributes");
  if (!section || section->size == 0)
    return false;
  vexa_byte *data = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &data))
    return false;
  attribute_reader whole{data, (size_t)section->size, 0, abfd->target->byteorder != vexa_endian_big, false};
  bool found = false;
  if (whole.length > 0 && data[0] == 'A') {
    whole.position = 1;
    while (whole.position < whole.length && !whole.failed) {
      size_t begin = whole.position;
      uint32_t size = whole.u32();
      if (whole.failed || size < 4 || size > whole.length - begin)
        break;
      size_t end = begin + size;
      const char *vendor = whole.string();
      if (vendor && strcmp(vendor, "riscv") == 0 && whole.position <= end) {
        attribute_reader sub{data, end, whole.position, whole.little_endian, false};
        while (sub.position < end && !sub.failed) {
          size_t sub_begin = sub.position;
          uint64_t tag = sub.uleb();
          uint32_t sub_size = sub.u32();
          if (sub.failed || sub_size < 5 || sub_size > end - sub_begin)
            break;
          if (tag == tag_file) {
            attribute_reader attrs{data, sub_begin + sub_size, sub.position, whole.little_endian, false};
            read_file_attributes(attrs, arch, major, minor, revision);
            found = true;
          }
          sub.position = sub_begin + sub_size;
        }
      }
      whole.position = end;
    }
  }
  free(data);
  return found;
}

const disasm_object_queries dumper_queries = {
    query_symbol_name,    query_symbol_address,  query_symbol_section,         query_symbol_flags,
    query_symbol_file_is_elf, query_section_address, query_section_size,       query_section_is_code,
    query_section_file_is_elf64, query_file_riscv_attributes, listed_section_symbol_indices,
};

}  // namespace

void install_dumper_object_queries() {
  if (!disasm_get_object_queries())
    disasm_set_object_queries(&dumper_queries);
}
