// The architecture registry.
#include "vexa/arch.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Keeps a constant linked list of RISC-V machine records and answers questions about it by number,
// by name or through the record attached to an object. Each record points to the next, so they are
// defined from the tail up: lookups see the default first, then rv64, then rv32. Lookups return
// the records themselves, which are never freed. A separate unknown record stands outside the list
// and is attached when a requested machine cannot be found. The last functions are RISC-V helpers
// that do not use the list.
constexpr vexa_arch_record riscv_rv32_record = {
    32, 32, 8, vexa_arch_riscv, vexa_mach_riscv32, "riscv", "riscv:rv32", 3, false,
    riscv_arch_compatible, riscv_arch_scan, vexa_arch_zero_fill, nullptr, 0};
constexpr vexa_arch_record riscv_rv64_record = {
    64, 64, 8, vexa_arch_riscv, vexa_mach_riscv64, "riscv", "riscv:rv64", 3, false,
    riscv_arch_compatible, riscv_arch_scan, vexa_arch_zero_fill, &riscv_rv32_record, 0};
constexpr vexa_arch_record riscv_default_record = {
    64, 64, 8, vexa_arch_riscv, 0, "riscv", "riscv", 3, true,
    riscv_arch_compatible, riscv_arch_scan, vexa_arch_zero_fill, &riscv_rv64_record, 0};

// Machine 0 stands for the default record of an architecture, and any other number must match
// exactly.
bool matches(const vexa_arch_record *record, vexa_arch_kind arch, unsigned long mach) {
  return record->arch == arch && (record->mach == mach || (mach == 0 && record->the_default));
}

constexpr const vexa_arch_record *list_head = &riscv_default_record;

// Runs at compile time over the whole list. Adding a record with another byte width turns the
// result false, and the ratio function then goes back to searching.
constexpr bool every_record_has_octet_bytes() {
  for (const vexa_arch_record *r = list_head; r != nullptr; r = r->next)
    if (r->bits_per_byte != 8) return false;
  return true;
}
// Then no lookup can find a ratio other than 1, and none is made: the
// ratio is asked once per relocation.
constexpr bool bytes_are_octets = every_record_has_octet_bytes();

}  // namespace

// Not linked into the list, so neither the number lookup nor the name lookup returns it.
const vexa_arch_record vexa_unknown_arch = {
    32, 32, 8, vexa_arch_unknown, 0, "unknown", "unknown", 2, true,
    vexa_arch_default_compatible, vexa_arch_default_scan, vexa_arch_zero_fill, nullptr, 0};

const vexa_arch_record *const vexa_arch_list = list_head;

const vexa_arch_record *vexa_find_arch(vexa_arch_kind arch, unsigned long mach) {
  for (const vexa_arch_record *r = vexa_arch_list; r != nullptr; r = r->next)
    if (matches(r, arch, mach)) return r;
  return nullptr;
}

// The first record whose scan function accepts the text wins, so list order matters: "riscv:rv32"
// is refused by the default and by rv64 before rv32 takes it.
const vexa_arch_record *vexa_arch_from_string(const char *text) {
  if (text == nullptr) return nullptr;
  for (const vexa_arch_record *r = vexa_arch_list; r != nullptr; r = r->next)
    if (r->scan(r, text)) return r;
  return nullptr;
}

const char *vexa_arch_mach_display_name(vexa_arch_kind arch, unsigned long mach) {
  const vexa_arch_record *r = vexa_find_arch(arch, mach);
  return r != nullptr ? r->printable_name : "UNKNOWN!";
}

unsigned vexa_arch_mach_octet_ratio(vexa_arch_kind arch, unsigned long mach) {
  if (bytes_are_octets) return 1;
  const vexa_arch_record *r = vexa_find_arch(arch, mach);
  return r != nullptr ? r->bits_per_byte / 8 : 1;
}

// An ELF section flagged as counted in octets has ratio 1 whatever the architecture says;
// otherwise the object's machine decides.
unsigned vexa_octets_in_target_byte(const vexa *abfd, const asection *section) {
  if (section != nullptr && abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf &&
      (section->flags & VEXA_SEC_ELF_OCTETS) != 0)
    return 1;
  return vexa_arch_mach_octet_ratio(vexa_arch_of(abfd), vexa_machine_of(abfd));
}

// The caller owns the returned array but not the strings, which belong to the records. The list
// ends with a null pointer, and a failed allocation returns null.
const char **vexa_arch_name_list() {
  size_t count = 0;
  for (const vexa_arch_record *r = vexa_arch_list; r != nullptr; r = r->next) ++count;
  const char **names = static_cast<const char **>(vexa_heap_alloc((count + 1) * sizeof *names));
  if (names == nullptr) return nullptr;
  size_t i = 0;
  for (const vexa_arch_record *r = vexa_arch_list; r != nullptr; r = r->next) names[i++] = r->printable_name;
  names[i] = nullptr;
  return names;
}

const char *vexa_arch_display_name(const vexa *abfd) { return abfd->arch_info->printable_name; }
vexa_arch_kind vexa_arch_of(const vexa *abfd) { return abfd->arch_info->arch; }
unsigned long vexa_machine_of(const vexa *abfd) { return abfd->arch_info->mach; }
unsigned vexa_arch_byte_width(const vexa *abfd) { return abfd->arch_info->bits_per_byte; }
unsigned vexa_arch_address_width(const vexa *abfd) { return abfd->arch_info->bits_per_address; }
const vexa_arch_record *vexa_arch_record_of(const vexa *abfd) { return abfd->arch_info; }
void vexa_attach_arch_record(vexa *abfd, const vexa_arch_record *record) { abfd->arch_info = record; }

bool vexa_arch_mach_set_default(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  const vexa_arch_record *r = vexa_find_arch(arch, mach);
  if (r != nullptr) {
    abfd->arch_info = r;
    return true;
  }
  // The object gets a valid record even on failure, so the accessors above can still follow
  // arch_info.
  abfd->arch_info = &vexa_unknown_arch;
  vexa_set_error(vexa_err_value_invalid);
  return false;
}

// With both sides known, the first one's compatibility function decides. Otherwise the other
// side's record is returned if unknowns are accepted or the unknown side is a raw binary or has
// one of the two plugin states tested; when both are unknown, that record is the unknown one too.
const vexa_arch_record *vexa_arch_common_of(const vexa *a, const vexa *b, bool accept_unknowns) {
  const vexa_arch_record *ra = a->arch_info, *rb = b->arch_info;
  if (ra->arch != vexa_arch_unknown && rb->arch != vexa_arch_unknown) return ra->compatible(ra, rb);
  const vexa *unknown_side = ra->arch == vexa_arch_unknown ? a : b;
  const vexa *known_side = unknown_side == a ? b : a;
  if (accept_unknowns || unknown_side->plugin_format == 1 || unknown_side->plugin_format == 2 ||
      (unknown_side->target != nullptr && strcmp(unknown_side->target->name, "binary") == 0))
    return known_side->arch_info;
  return nullptr;
}

const vexa_arch_record *vexa_arch_default_compatible(const vexa_arch_record *a,
                                                     const vexa_arch_record *b) {
  // Needs the same architecture and word size, then picks the higher machine number; on a tie the
  // first argument wins.
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word) return nullptr;
  return b->mach > a->mach ? b : a;
}

// Word size is ignored, so rv32 and rv64 count as compatible and the result is whichever was
// passed first.
const vexa_arch_record *riscv_arch_compatible(const vexa_arch_record *a, const vexa_arch_record *b) {
  return a->arch == b->arch ? a : nullptr;
}

bool vexa_arch_default_scan(const vexa_arch_record *record, const char *text) {
  if (strcasecmp(text, record->arch_name) == 0 && record->the_default) return true;
  if (strcasecmp(text, record->printable_name) == 0) return true;

  const char *colon = strchr(record->printable_name, ':');
  if (colon != nullptr) {
    // Accepts the printable name with its colon left out: for "riscv:rv32", n is 5, and
    // "riscvrv32" matches because the text after five characters is "rv32".
    size_t n = (size_t)(colon - record->printable_name);
    if (strncasecmp(text, record->printable_name, n) == 0 && strlen(text) >= n &&
        strcasecmp(text + n, colon + 1) == 0)
      return true;
  } else {
    size_t n = strlen(record->arch_name);
    if (strncasecmp(text, record->arch_name, n) == 0) {
      const char *rest = text + n;
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, record->printable_name) == 0) return true;
    }
  }

  // A prefix of the architecture name, optionally followed by ':'.
  const char *t = text;
  // Unlike the tests above, this walk is case-sensitive. "ris" uses up the text and so matches the
  // default record, while "riscv:rv32" leaves "rv32" over and is refused here.
  const char *a = record->arch_name;
  while (*t != '\0' && *a != '\0' && *t == *a) ++t, ++a;
  if (*t == ':') ++t;
  if (*t == '\0') return record->the_default;
  // A machine number would name a record of its own; none exists here.
  return false;
}

bool riscv_arch_scan(const vexa_arch_record *record, const char *text) {
  if (vexa_arch_default_scan(record, text)) return true;
  // Lets extra text follow a full machine name, so "riscv:rv64gc" selects rv64. The default is
  // left out because its name "riscv" begins the others and, being first in the list, it would
  // claim them all.
  return !record->the_default &&
         strncasecmp(text, record->printable_name, strlen(record->printable_name)) == 0;
}

void *vexa_arch_zero_fill(vexa_size_type count, bool, bool) {
  return vexa_heap_alloc_zeroed(count);
}

void riscv_priv_spec_class_from_version(unsigned major, unsigned minor, unsigned revision,
                                        riscv_priv_spec_class *klass) {
  static const struct {
    const char *name;
    riscv_priv_spec_class value;
  } versions[] = {
      {"1.9.1", PRIV_SPEC_CLASS_1P9P1},
      {"1.10", PRIV_SPEC_CLASS_1P10},
      {"1.11", PRIV_SPEC_CLASS_1P11},
      {"1.12", PRIV_SPEC_CLASS_1P12},
  };
  // Large enough for three ten-digit numbers, two dots and the terminator, 33 bytes in all.
  char buffer[36];
  // A zero revision is left out to match the table's spelling: 1, 10, 0 becomes "1.10", while 1,
  // 9, 1 becomes "1.9.1". A version not in the table leaves *klass untouched, so the caller must
  // set it beforehand.
  if (revision != 0)
    snprintf(buffer, sizeof buffer, "%u.%u.%u", major, minor, revision);
  else
    snprintf(buffer, sizeof buffer, "%u.%u", major, minor);
  for (const auto &v : versions)
    if (strcmp(buffer, v.name) == 0) {
      *klass = v.value;
      return;
    }
}

bool riscv_is_mapping_symbol_name(const char *name) {
  // The first two names must match exactly, while the third is a prefix: "$xrv64i" passes but
  // "$xyz" does not. The name must not be null.
  return strcmp(name, "$d") == 0 || strcmp(name, "$x") == 0 || strncmp(name, "$xrv", 4) == 0;
}
