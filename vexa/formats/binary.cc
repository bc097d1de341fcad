// Raw binary: any file read as one ".data" section with start, end and size
// symbols; loadable sections written as a memory image laid out by LMA.
#include <sys/stat.h>

#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/formats.h"
#include "vexa/io.h"

namespace {

// Presents a file of unknown content as a single data section and writes loadable sections as a
// flat image. Reading starts with recognition, which creates the section and leaves it in
// format_data, where the symbol reader finds it to derive three symbols. Writing needs no set-up:
// the first non-empty write gives the sections their file positions from their load addresses, so
// those addresses must be final by then. The vector at the end ties these functions into the
// target list's interface.
constexpr flagword data_section_flags =
    VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS;

// "_binary_" + file name + "_" + suffix, every non-alphanumeric character
// made "_"; the empty name when memory runs out.
const char *symbol_name(vexa *abfd, const char *suffix) {
  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  // For file "a/b.txt" and suffix "start" this is 8 + 7 + 1 + 5 = 21 characters, and the name
  // becomes "_binary_a_b_txt_start".
  size_t length = strlen("_binary_") + strlen(file) + 1 + strlen(suffix);
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length + 1));
  if (name == nullptr) return "";
  strcpy(name, "_binary_");
  strcat(name, file);
  strcat(name, "_");
  strcat(name, suffix);
  for (char *p = name; *p != '\0'; ++p) {
    // Works on single bytes, so a character encoded in two bytes becomes two underscores.
    unsigned char c = (unsigned char)*p;
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) *p = '_';
  }
  return name;
}

// Chooses the sections that may set the image's lowest address. Empty ones are left out, so a
// stray low address without contents does not push the image up.
bool loadable_for_layout(const asection *s) {
  flagword need = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
  return (s->flags & need) == need && (s->flags & VEXA_SEC_NEVER_LOAD) == 0 && s->size != 0;
}

// The first write fixes every section's place in the file.
void lay_out_sections(vexa *abfd) {
  bool found = false;
  vexa_vma base = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (loadable_for_layout(s) && (!found || s->lma < base)) {
      base = s->lma;
      found = true;
    }
  unsigned octets = vexa_octets_in_target_byte(abfd, nullptr);
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    // With load addresses 0x1000 and 0x1200 and one octet per byte, the positions are 0 and 0x200.
    // A section that did not count for the base may lie below it; the unsigned difference then
    // wraps and the position turns negative, which is what the warning reports.
    s->filepos = (file_ptr)((s->lma - base) * octets);
    flagword need = VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS;
    if ((s->flags & need) == need && (s->flags & VEXA_SEC_NEVER_LOAD) == 0 && s->size != 0 &&
        s->filepos < 0)
      _vexa_emit_error_message("warning: writing section `%pA' at huge (ie negative) file offset", s);
  }
  abfd->output_has_begun = 1;
}

// Its contents are written section by section.
constexpr formats_target_description raw_binary = {
    .name = "binary",
    .flavour = vexa_flavour_unknown,
    .object_flags = EXEC_P,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_DATA | VEXA_SEC_ROM | VEXA_SEC_HAS_CONTENTS,
    .match_priority = 255,
    .recognise = raw_binary_recognise,
    .new_object = raw_binary_new_object,
    .write_object = _vexa_stub_true,
    .get_section_contents = raw_binary_read_section,
    .symtab_bound = _vexa_raw_binary_symtab_bound,
    .read_symtab = raw_binary_symbols,
    .set_section_contents = raw_binary_write_contents,
    .has_symbols = true,
};

}  // namespace

vexa_cleanup raw_binary_recognise(vexa *abfd) {
  // Since the check would accept practically any file, it refuses unless the caller chose this
  // target.
  if (abfd->target_defaulted) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  // Must agree with the three symbols raw_binary_symbols makes.
  abfd->symcount = 3;
  abfd->flags |= HAS_SYMS;
  struct stat status;
  if (vexa_stat(abfd, &status) != 0) {
    vexa_set_error(vexa_err_syscall_failed);
    return nullptr;
  }
  asection *section = vexa_create_section_with_flags(abfd, ".data", data_section_flags);
  if (section == nullptr) return nullptr;
  section->vma = section->lma = 0;
  section->size = status.st_size > 0 ? (vexa_size_type)status.st_size : 0;
  section->filepos = 0;
  abfd->format_data = section;
  // Non-null, as a match requires.
  return _vexa_no_cleanup;
}

bool raw_binary_new_object(vexa *) { return true; }

// A short read counts as failure, while a count of 0 succeeds without touching the file.
bool raw_binary_read_section(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                             vexa_size_type count) {
  if (count == 0) return true;
  if (offset < 0 || vexa_file_seek(abfd, section->filepos + offset, SEEK_SET) != 0) return false;
  return vexa_file_read(buffer, count, abfd) == (file_ptr)count;
}

// Room for three symbol pointers and the null that ends them.
long _vexa_raw_binary_symtab_bound(vexa *) { return 4 * (long)sizeof(asymbol *); }

long raw_binary_symbols(vexa *abfd, asymbol **array) {
  asection *data = static_cast<asection *>(abfd->format_data);
  // Without recognition there is no section to describe, so the list is empty rather than an
  // error.
  if (data == nullptr) {
    array[0] = nullptr;
    return 0;
  }
  asymbol *symbols = static_cast<asymbol *>(vexa_pool_alloc_zeroed(abfd, 3 * sizeof(asymbol)));
  if (symbols == nullptr) return -1;
  static const char *const suffixes[3] = {"start", "end", "size"};
  for (int i = 0; i < 3; ++i) {
    symbols[i].owner = abfd;
    symbols[i].name = symbol_name(abfd, suffixes[i]);
    symbols[i].flags = VEXA_SYM_GLOBAL;
    // For a 100-byte file, start is 0 and end is 100, both relative to the section; size is 100 as
    // an absolute symbol, so moving the section does not change it.
    symbols[i].value = i == 0 ? 0 : data->size;
    symbols[i].section = i == 2 ? vexa_abs_section_ptr : data;
    array[i] = &symbols[i];
  }
  array[3] = nullptr;
  return 3;
}

bool raw_binary_write_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                               vexa_size_type count) {
  if (count == 0) return true;
  // Laying out waits for a write with contents; empty writes return before this.
  if (!abfd->output_has_begun) lay_out_sections(abfd);
  // Sections that are neither allocated nor loaded, or are marked never-load, have no place in the
  // image; their data is dropped and the write still reports success.
  if ((section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) == 0 ||
      (section->flags & VEXA_SEC_NEVER_LOAD) != 0)
    return true;
  return _vexa_default_write_section_bytes(abfd, section, data, offset, count);
}

constinit const vexa_target_vector raw_binary_format_vec = formats_target_vector(raw_binary);
// A second name for the same object, so comparing a target's address with &binary_vec recognises
// this vector.
extern const vexa_target_vector binary_vec __attribute__((weak, alias("raw_binary_format_vec")));
