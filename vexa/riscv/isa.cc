// Parsing ISA strings into subset lists, the list operations, the canonical
// string, the conflict checks, and editing with "+ext,-ext".
#include "vexa/riscv/isa.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/alloc.h"

// Turns ISA text into a sorted linked list of extensions, edits that list and prints it back. A
// parse or edit splits the text into items, separates name from version, fills in default versions
// and inserts each entry at its ordered place; then the implied extensions are added, and the
// conflict checks run last on the completed list. Lookups and inserts binary-search the pointer
// array declared here, which mirrors the list and does not own the entries. Any code that changes
// a list must therefore update the array too, or drop it as freeing does.
struct riscv_isa_order {
  std::vector<riscv_isa_entry *> entries;
};

namespace {

// A letter's position here is its place in the canonical order; s, x and z are absent, so they
// have no rank and cannot pass as single-letter extensions.
constexpr char standard_ranks[] = "eigmafdqlcbkjtpvnh";

bool is_prefix_letter(char c) { return c == 's' || c == 'x' || c == 'z'; }

enum category { cat_standard, cat_z, cat_s, cat_zxm, cat_x };

// A single letter is standard even when it is z, s or x; the category needs at least a second
// character. The zxm test must precede the switch, which would otherwise file those names under z.
category category_of(const char *name) {
  if (name[0] == '\0' || name[1] == '\0')
    return cat_standard;
  // Characters, not strncmp: every lookup and insert compares names many times.
  if (name[0] == 'z' && name[1] == 'x' && name[2] == 'm')
    return cat_zxm;
  switch (name[0]) {
  case 'z': return cat_z;
  case 's': return cat_s;
  case 'x': return cat_x;
  default: return cat_standard;
  }
}

// Values fall as categories come later in the canonical order: ranked letters are positive, then
// z, s, zxm and x run from -1 to -4. The comparison subtracts in reverse to get ascending order.
int category_value(category cat, const char *name) {
  switch (cat) {
  case cat_z: return -1;
  case cat_s: return -2;
  case cat_zxm: return -3;
  case cat_x: return -4;
  default: return riscv_extension_rank(name[0]);
  }
}

// The zxm test has to come before the plain z test, since zxm names also start with z and would be
// searched in the wrong table.
const riscv_extension_version *version_table_of(const char *name) {
  if (name[0] == 's')
    return riscv_s_ext_versions;
  if (name[0] == 'x')
    return riscv_x_ext_versions;
  if (strncmp(name, "zxm", 3) == 0)
    return riscv_zxm_ext_versions;
  if (name[0] == 'z')
    return riscv_z_ext_versions;
  return riscv_std_ext_versions;
}

// The handler may be null, in which case messages are dropped. The do/while wrapper makes a call
// one statement, so it can stand in an unbraced if that has an else.
#define REPORT(context, ...)                                                                   \
  do {                                                                                         \
    if ((context)->error_handler)                                                              \
      (context)->error_handler(__VA_ARGS__);                                                   \
  } while (0)

// Reads "<major>[p<minor>]" from text up to end; 0.0 means no version.
// A "p" without a digit after it ends the version.
void read_version(const char *text, const char *end, int32_t *major, int32_t *minor,
                  const char **stop) {
  uint32_t maj = 0, min = 0;
  const char *p = text;
  while (p < end && isdigit((unsigned char)*p))
    maj = maj * 10 + (uint32_t)(*p++ - '0');
  // The p is consumed only with a digit behind it. In "2p1" it gives minor 1; in "2p" reading
  // stops at the p, which the caller can then take as the next extension letter.
  if (p + 1 < end && *p == 'p' && isdigit((unsigned char)p[1])) {
    ++p;
    while (p < end && isdigit((unsigned char)*p))
      min = min * 10 + (uint32_t)(*p++ - '0');
  }
  if (stop)
    *stop = p;
  // An explicit 0p0 is thus treated like a missing version and is open to default lookup.
  if (maj == 0 && min == 0) {
    *major = -1;
    *minor = -1;
  } else {
    *major = (int32_t)maj;
    *minor = (int32_t)min;
  }
}

// Finds where the version of a token [begin, end) starts, from its end.
// Returns false when the token ends in "<number>p" form; *bad_end is then the
// end of the text to quote.
bool find_trailing_version(const char *begin, const char *end, const char **version,
                           const char **bad_end) {
  // Works backwards because names may contain digits: "zba1p0" splits into "zba" and "1p0", "zba2"
  // into "zba" and "2", while "zvl128b" ends in a letter and has an empty version.
  const char *p = end;
  // A digit is required before the p, so a name that merely ends in p, such as "zicbop", is
  // accepted.
  if (p - begin >= 2 && p[-1] == 'p' && isdigit((unsigned char)p[-2])) {
    *bad_end = end;
    return false;
  }
  while (p > begin && isdigit((unsigned char)p[-1]))
    --p;
  // The trailing digits are a minor number only if "<digit>p" precedes them. In "zicbop1" the p
  // follows a letter, so the version is just "1".
  if (p < end && p - begin >= 2 && p[-1] == 'p' && isdigit((unsigned char)p[-2])) {
    const char *q = p - 1;
    while (q > begin && isdigit((unsigned char)q[-1]))
      --q;
    // Catches a third number: for "foo1p2p3" the major would start at 2 with "1p" before it, so
    // the text quoted in the message is "foo1p".
    if (q - begin >= 2 && q[-1] == 'p' && isdigit((unsigned char)q[-2])) {
      *bad_end = q;
      return false;
    }
    p = q;
  }
  *version = p;
  return true;
}

// The entry owns its own copy of the name, so callers free theirs after inserting. Both blocks
// come from the malloc family and must be released with free, not delete.
riscv_isa_entry *new_entry(const char *name, int32_t major, int32_t minor) {
  auto *entry = static_cast<riscv_isa_entry *>(checked_malloc(sizeof(riscv_isa_entry)));
  entry->name = checked_strdup(name);
  entry->major_version = major;
  entry->minor_version = minor;
  entry->next = nullptr;
  return entry;
}

}  // namespace

// Returns 1 for e, 2 for i and so on, and 0 for a character that is no standard extension; callers
// use 0 as the unknown test. Only lower-case letters have a rank.
int riscv_extension_rank(char letter) {
  // A table, not strchr: every name comparison asks for ranks.
  static const auto ranks = [] {
    std::array<uint8_t, 256> table{};
    for (size_t i = 0; standard_ranks[i]; ++i)
      table[(unsigned char)standard_ranks[i]] = (uint8_t)(i + 1);
    return table;
  }();
  return ranks[(unsigned char)letter];
}

// Negative when a belongs before b, zero for the same name. Every list is sorted by this, and the
// binary search depends on it, so a change here must keep it a consistent ordering.
int riscv_extension_order_compare(const char *a, const char *b) {
  category ca = category_of(a), cb = category_of(b);
  if (ca == cat_standard && cb == cat_standard) {
    int diff = riscv_extension_rank(a[0]) - riscv_extension_rank(b[0]);
    return diff != 0 ? diff : strcasecmp(a, b);
  }
  // For "m" against "zba" this is -1 - 4 = -5, so the letter comes first; for "zba" against
  // "svinval" it is -2 - (-1) = -1, so z precedes s.
  if (ca != cb)
    return category_value(cb, b) - category_value(ca, a);
  // z names are grouped by the rank of their second letter before the alphabet counts: "zicsr"
  // precedes "zba" because i ranks 2 and b ranks 11.
  if (ca == cat_z) {
    int diff = riscv_extension_rank(a[1]) - riscv_extension_rank(b[1]);
    if (diff != 0)
      return diff;
    return strcasecmp(a + 2, b + 2);
  }
  // The s, zxm and x categories are plainly alphabetical.
  return strcasecmp(a + 1, b + 1);
}

namespace {

// The order array of a list, made from the list on the first search; the
// array is a cache, so a const list may get one.
std::vector<riscv_isa_entry *> &order_of(const riscv_isa_subsets *list) {
  auto *owner = const_cast<riscv_isa_subsets *>(list);
  // Built at most once until the list is freed. From then on insertion and unlinking keep the
  // array in step with the links.
  if (!owner->order) {
    owner->order = new riscv_isa_order;
    for (riscv_isa_entry *e = owner->head; e; e = e->next)
      owner->order->entries.push_back(e);
  }
  return owner->order->entries;
}

// True with the index of the matching entry, or false with the index the name
// would take; a name after the tail takes the end without a search.
bool order_position(const riscv_isa_subsets *list, const char *name, size_t *index) {
  std::vector<riscv_isa_entry *> &entries = order_of(list);
  // Strings written in canonical order append each time, so this one comparison spares them the
  // search. It must be strict: a name equal to the tail has to be found, not appended.
  if (list->tail && riscv_extension_order_compare(list->tail->name, name) < 0) {
    *index = entries.size();
    return false;
  }
  // Finds the first entry not ordered before the name, which is either the match or the place to
  // insert.
  auto at = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const riscv_isa_entry *e, const char *n) {
                               return riscv_extension_order_compare(e->name, n) < 0;
                             });
  *index = (size_t)(at - entries.begin());
  return at != entries.end() && riscv_extension_order_compare((*at)->name, name) == 0;
}

// The caller passes the direct predecessor of e, or null when e is the head. The entry is freed,
// so pointers to it are dead afterwards.
void unlink_subset(riscv_isa_subsets *list, riscv_isa_entry *prev, riscv_isa_entry *e) {
  // The order array is made from the list, so it is made while the list
  // still holds e (a fresh copy, as .option push makes, has none yet).
  std::vector<riscv_isa_entry *> &entries = order_of(list);
  if (prev)
    prev->next = e->next;
  else
    list->head = e->next;
  // The tail has to follow, because position searches compare against it first. Removing the sole
  // entry leaves both head and tail null.
  if (list->tail == e)
    list->tail = prev;
  // Erased by pointer identity, and before the free, so the array never holds a dangling entry.
  entries.erase(std::find(entries.begin(), entries.end(), e));
  free(e->name);
  free(e);
}

}  // namespace

bool riscv_subset_position(const riscv_isa_subsets *list, const char *name,
                           riscv_isa_entry **entry) {
  size_t index;
  bool found = order_position(list, name, &index);
  // Reading the order pointer directly is valid here because the search above has just built it.
  const std::vector<riscv_isa_entry *> &entries = list->order->entries;
  *entry = found ? entries[index] : index > 0 ? entries[index - 1] : nullptr;
  return found;
}

riscv_isa_entry *_vexa_riscv_lookup_subset(const riscv_isa_subsets *list, const char *name) {
  riscv_isa_entry *entry;
  return riscv_subset_position(list, name, &entry) ? entry : nullptr;
}

// A name already present keeps its first version; the new version is ignored. This is why explicit
// extensions win over implied ones added later.
void riscv_insert_subset(riscv_isa_subsets *list, const char *name, int32_t major,
                         int32_t minor) {
  size_t index;
  if (order_position(list, name, &index))
    return;
  std::vector<riscv_isa_entry *> &entries = list->order->entries;
  // The array gives the predecessor directly, so linking needs no walk; a null predecessor means
  // the entry becomes the head.
  riscv_isa_entry *before = index > 0 ? entries[index - 1] : nullptr;
  riscv_isa_entry *entry = new_entry(name, major, minor);
  if (before) {
    entry->next = before->next;
    before->next = entry;
  } else {
    entry->next = list->head;
    list->head = entry;
  }
  if (!entry->next)
    list->tail = entry;
  // The index from the search still holds, as only the links have changed since. Leaving this out
  // would put the array out of step with the list.
  entries.insert(entries.begin() + (std::ptrdiff_t)index, entry);
}

const riscv_extension_version *_vexa_riscv_find_default_version(const char *name,
                                                         riscv_isa_spec_class spec) {
  // The first match wins, so row order matters when a name has both a draft row and a row for the
  // requested class.
  for (const riscv_extension_version *v = version_table_of(name); v->name; ++v)
    if (strcmp(v->name, name) == 0 &&
        (v->isa_spec_class == ISA_SPEC_CLASS_DRAFT || v->isa_spec_class == spec))
      return v;
  return nullptr;
}

// An explicit version is kept as it is; an unknown one is looked up when a specification class is
// set. With force the entry goes in even if the version stays -1; otherwise a version still
// unknown means a message and no entry.
void riscv_add_subset_default_version(const riscv_parse_context *context, const char *name,
                                      int32_t major, int32_t minor, bool force) {
  if ((major == -1 || minor == -1) && context->isa_spec &&
      *context->isa_spec != ISA_SPEC_CLASS_NONE) {
    if (const riscv_extension_version *v = _vexa_riscv_find_default_version(name, *context->isa_spec)) {
      major = v->major_version;
      minor = v->minor_version;
    }
  }
  if (force || (major != -1 && minor != -1)) {
    riscv_insert_subset(context->subsets, name, major, minor);
    return;
  }
  if (name[0] == 'x')
    REPORT(context, "x ISA extension `%s' must be set with the versions", name);
  else if (strcmp(name, "zicsr") != 0 && strcmp(name, "zifencei") != 0)
    REPORT(context, "cannot find default versions of the ISA extension `%s'", name);
}

bool riscv_find_subset(const riscv_parse_context *context, const char *name) {
  return _vexa_riscv_lookup_subset(context->subsets, name) != nullptr;
}

// Releases the contents but not the list struct, which ends up empty and can be filled again at
// once; a whole-string edit relies on that.
void riscv_free_subset_list(riscv_isa_subsets *list) {
  riscv_isa_entry *e = list->head;
  while (e) {
    riscv_isa_entry *next = e->next;
    free(e->name);
    free(e);
    e = next;
  }
  list->head = list->tail = nullptr;
  delete list->order;
  list->order = nullptr;
  free(list->arch_string);
  list->arch_string = nullptr;
}

riscv_isa_subsets *riscv_copy_subsets(const riscv_isa_subsets *list) {
  // Zeroed memory gives an empty list with no order array. The copy must not share the original's
  // array, which points at the original's entries; its own is built on its first search.
  auto *copy = static_cast<riscv_isa_subsets *>(checked_calloc(1, sizeof(riscv_isa_subsets)));
  // Holds the address of the pointer to fill next, so the first entry needs no special case.
  riscv_isa_entry **link = &copy->head;
  for (const riscv_isa_entry *e = list->head; e; e = e->next) {
    riscv_isa_entry *n = new_entry(e->name, e->major_version, e->minor_version);
    *link = n;
    link = &n->next;
    copy->tail = n;
  }
  copy->arch_string = list->arch_string ? checked_strdup(list->arch_string) : nullptr;
  return copy;
}

int riscv_decimal_digits(int32_t n) {
  // The conversion makes an unknown version of -1 count as 4294967295, hence 10 digits, so sizes
  // based on it are only larger than needed.
  uint32_t u = (uint32_t)n;
  int digits = 1;
  while (u >= 10) {
    u /= 10;
    ++digits;
  }
  return digits;
}

// The 2 per entry covers the separator and the p: "_zba1p0" takes 3 + 1 + 1 + 2 = 7 characters.
// Entries that the builder skips are counted too, so this is an upper estimate.
size_t riscv_arch_string_size(const riscv_isa_entry *first) {
  size_t size = 6;
  for (const riscv_isa_entry *e = first; e; e = e->next)
    size += strlen(e->name) + riscv_decimal_digits(e->major_version) +
            riscv_decimal_digits(e->minor_version) + 2;
  return size;
}

// For 32 and the entries i 2.1, m 2.0 and zicsr 2.0 the result is "rv32i2p1_m2p0_zicsr2p0".
char *riscv_build_arch_string(int xlen, const riscv_isa_subsets *list) {
  size_t size = riscv_arch_string_size(list->head) + 16;
  char *out = static_cast<char *>(checked_malloc(size));
  size_t used = (size_t)snprintf(out, size, "rv%u", (unsigned)xlen);
  const riscv_isa_entry *prev = nullptr;
  for (const riscv_isa_entry *e = list->head; e; prev = e, e = e->next) {
    // Entries without a known version stay in the list and can be looked up, but do not appear in
    // the text.
    if (e->major_version == -1 || e->minor_version == -1)
      continue;
    // Since e sorts directly before i, looking at the previous entry is enough to print only the e
    // base when both are present.
    if (prev && strcasecmp(prev->name, "e") == 0 && strcasecmp(e->name, "i") == 0)
      continue;
    const char *sep = (strcasecmp(e->name, "i") == 0 || strcasecmp(e->name, "e") == 0) ? "" : "_";
    if (used < size)
      used += (size_t)snprintf(out + used, size - used, "%s%s%dp%d", sep, e->name,
                               e->major_version, e->minor_version);
  }
  return out;
}

// Expects implied extensions to be in the list already. It does not stop at the first conflict, so
// one call can report several.
bool riscv_check_subset_conflicts(const riscv_parse_context *context) {
  bool ok = true;
  // Without a width the value is 0, which counts as below 64 for the q test and does not trigger
  // the zcf test.
  int xlen = context->xlen ? *context->xlen : 0;
  auto has = [&](const char *n) { return riscv_find_subset(context, n); };
  if (has("e") && has("h")) {
    REPORT(context, "rv%de does not support the `h' extension", xlen);
    ok = false;
  }
  if (riscv_isa_entry *q = _vexa_riscv_lookup_subset(context->subsets, "q")) {
    // Old means before 2.2: 2.0 and an unknown version of -1 qualify, 2.2 does not.
    bool old = q->major_version < 2 || (q->major_version == 2 && q->minor_version < 2);
    if (old && xlen < 64) {
      REPORT(context, "rv%d does not support the `q' extension", xlen);
      ok = false;
    }
  }
  if (has("zcmp") && has("zcd")) {
    REPORT(context, "zcmp' is incompatible with `d/zcd' extension");
    ok = false;
  }
  if (has("zcf") && xlen > 32) {
    REPORT(context, "rv%d does not support the `zcf' extension", xlen);
    ok = false;
  }
  if (has("zfinx") && has("f")) {
    REPORT(context, "`zfinx' is conflict with the `f/d/q/zfh/zfhmin' extension");
    ok = false;
  }
  if (has("xtheadvector") && has("v")) {
    REPORT(context, "`xtheadvector' is conflict with the `v' extension");
    ok = false;
  }
  // These are families of names, so the list is walked comparing prefixes rather than looking up
  // single names.
  bool zvl = false, zve = false;
  for (const riscv_isa_entry *e = context->subsets->head; e; e = e->next) {
    if (strncmp(e->name, "zvl", 3) == 0)
      zvl = true;
    if (strncmp(e->name, "zve", 3) == 0)
      zve = true;
  }
  if (zvl && !zve) {
    REPORT(context, "zvl*b extensions need to enable either `v' or `zve' extension");
    ok = false;
  }
  return ok;
}

bool riscv_parse_arch_string(const riscv_parse_context *context, const char *arch) {
  if (!arch) {
    // Default set: the flagged table rows are added, and the width is left untouched. Only g is
    // forced, so it enters even without a version.
    for (const riscv_extension_version *v = riscv_std_ext_versions; v->name; ++v)
      if (v->flags & EXT_DEFAULT_ENABLED)
        riscv_add_subset_default_version(context, v->name, v->major_version, v->minor_version,
                                         strcmp(v->name, "g") == 0);
    _vexa_riscv_apply_implicit_subsets(context);
    return riscv_check_subset_conflicts(context);
  }
  for (const char *p = arch; *p; ++p)
    if (isupper((unsigned char)*p)) {
      REPORT(context, "%s: ISA string cannot contain uppercase letters", arch);
      return false;
    }
  int32_t xlen;
  if (strncmp(arch, "rv32", 4) == 0)
    xlen = 32;
  else if (strncmp(arch, "rv64", 4) == 0)
    xlen = 64;
  else {
    // An empty string fails without a message.
    if (*arch)
      REPORT(context, "%s: ISA string must begin with rv32 or rv64", arch);
    return false;
  }
  // Stored before the extensions are read, so it stays changed if a later part of the string is
  // rejected.
  if (context->xlen)
    *context->xlen = xlen;
  const char *p = arch + 4;
  if (*p != 'e' && *p != 'i' && *p != 'g') {
    REPORT(context, "%s: first ISA extension must be `e', `i' or `g'", arch);
    return false;
  }
  // Each round takes one extension. "rv64imzba1p0_zbb" yields i, m, then the prefixed "zba1p0" up
  // to the underscore, then "zbb".
  while (true) {
    // Runs of underscores, and trailing ones, are accepted.
    while (*p == '_')
      ++p;
    if (*p == '\0')
      break;
    // A prefixed name extends to the next underscore or the end, so single letters cannot follow
    // it without a separator.
    if (is_prefix_letter(*p)) {
      const char *end = strchr(p, '_');
      if (!end)
        end = p + strlen(p);
      const char *version, *bad_end;
      if (!find_trailing_version(p, end, &version, &bad_end)) {
        char *cut = checked_strndup(p, (size_t)(bad_end - p));
        REPORT(context, "%s: invalid prefixed ISA extension `%s' ends with <number>p", arch, cut);
        free(cut);
        return false;
      }
      int32_t major, minor;
      read_version(version, end, &major, &minor, nullptr);
      char *name = checked_strndup(p, (size_t)(version - p));
      if (context->check_unknown_prefixed && !riscv_known_prefixed_extension(name)) {
        REPORT(context, "%s: unknown prefixed ISA extension `%s'", arch, name);
        free(name);
        return false;
      }
      riscv_add_subset_default_version(context, name, major, minor, false);
      free(name);
      p = end;
      if (*p != '\0' && *p != '_') {
        REPORT(context, "%s: prefixed ISA extension must separate with _", arch);
        return false;
      }
      continue;
    }
    char letter = *p;
    if (riscv_extension_rank(letter) == 0) {
      REPORT(context, "%s: unknown standard ISA extension or prefix class `%c'", arch, letter);
      return false;
    }
    int32_t major, minor;
    const char *stop;
    read_version(p + 1, p + strlen(p), &major, &minor, &stop);
    char name[2] = {letter, '\0'};
    // A version written after g is skipped but not used. Forcing the entry in lets the implied
    // pass find g even when no version is known for it.
    if (letter == 'g')
      riscv_add_subset_default_version(context, name, -1, -1, true);
    else
      riscv_add_subset_default_version(context, name, major, minor, false);
    p = stop;
  }
  // Run only after the whole string is read, so that versions written anywhere in it take
  // precedence over implied defaults.
  _vexa_riscv_apply_implicit_subsets(context);
  return riscv_check_subset_conflicts(context);
}

namespace {

// The names of a version table sorted by strcmp, made once: each implied
// extension of each edit asks whether its name is known.
struct sorted_names {
  // Borrowed pointers into the version tables, which live as long as the program.
  std::vector<const char *> names;
  explicit sorted_names(const riscv_extension_version *table) {
    for (const riscv_extension_version *v = table; v->name; ++v)
      names.push_back(v->name);
    // Sorted again because the search in holds needs this same comparison throughout.
    std::sort(names.begin(), names.end(),
              [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  }
  bool holds(const char *name) const {
    return std::binary_search(names.begin(), names.end(), name,
                              [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  }
};

}  // namespace

// Any x name with at least one more character counts as known, without a table. As elsewhere, zxm
// is tested before z so that each name is searched in its own table.
bool riscv_known_prefixed_extension(const char *name) {
  static const sorted_names s_names(riscv_s_ext_versions);
  static const sorted_names zxm_names(riscv_zxm_ext_versions);
  static const sorted_names z_names(riscv_z_ext_versions);
  if (name[0] == 's')
    return s_names.holds(name);
  if (name[0] == 'x')
    return name[1] != '\0';
  if (strncmp(name, "zxm", 3) == 0)
    return zxm_names.holds(name);
  if (name[0] == 'z')
    return z_names.holds(name);
  return false;
}

bool riscv_edit_subsets(const riscv_parse_context *context, const char *edit) {
  return riscv_edit_subsets_for(context, nullptr, edit);
}

// Items are applied from left to right, and those before a failing item stay applied. A non-null
// implying entry marks an internal edit: messages are worded differently, base extensions are
// allowed, and the final implied and conflict passes are skipped.
bool riscv_edit_subsets_for(const riscv_parse_context *context, const riscv_isa_entry *implying,
                            const char *edit) {
  const char *prefix = implying ? "internal: " : "";
  const char *place = implying ? "riscv_implicit_subsets" : ".option arch";
  const char *p = edit;
  while (true) {
    // An item with neither sign is taken as a full ISA string: the list is emptied and everything
    // from this point on is parsed afresh, discarding the items before it.
    if (*p != '+' && *p != '-') {
      riscv_free_subset_list(context->subsets);
      return riscv_parse_arch_string(context, p);
    }
    bool add = *p == '+';
    const char *item = p + 1;
    const char *end = strchr(item, ',');
    if (!end)
      end = item + strlen(item);
    const char *version, *bad_end;
    if (!find_trailing_version(item, end, &version, &bad_end)) {
      REPORT(context, "%sinvalid ISA extension ends with <number>p in %s `%s'", prefix, place,
             edit);
      return false;
    }
    int32_t major, minor;
    read_version(version, end, &major, &minor, nullptr);
    char *name = checked_strndup(item, (size_t)(version - item));
    size_t len = strlen(name);
    // Single letters are always checked by rank, longer names only when the context asks for it.
    // An empty name, as in "+" or "+2p0", is unknown either way.
    bool known = len == 1 ? riscv_extension_rank(name[0]) != 0
                          : len > 1 && (!context->check_unknown_prefixed ||
                                        riscv_known_prefixed_extension(name));
    if (!known) {
      REPORT(context, "%sunknown ISA extension `%s' in %s `%s'", prefix, name, place, edit);
      free(name);
      return false;
    }
    if (!implying && (strcmp(name, "i") == 0 || strcmp(name, "e") == 0 || strcmp(name, "g") == 0)) {
      REPORT(context, "%scannot + or - base extension `%s' in %s `%s'", prefix, name,
             ".option arch", edit);
      free(name);
      return false;
    }
    riscv_isa_subsets *list = context->subsets;
    // A version on a removal has no effect, and removing an absent extension is not an error.
    if (!add) {
      riscv_isa_entry *prev = nullptr;
      for (riscv_isa_entry *e = list->head; e; prev = e, e = e->next)
        if (strcmp(e->name, name) == 0) {
          unlink_subset(list, prev, e);
          break;
        }
    } else if (!riscv_find_subset(context, name)) {
      riscv_add_subset_default_version(context, name, major, minor, true);
    }
    free(name);
    if (*end != ',')
      break;
    p = end + 1;
  }
  // Internal edits come from the implied pass itself; going on would start that pass again from
  // within.
  if (implying)
    return true;
  // Because this follows the removals, an extension just removed returns if one still in the list
  // implies it.
  _vexa_riscv_apply_implicit_subsets(context);
  return riscv_check_subset_conflicts(context);
}

// A single pass in table order. An extension added by one row is expanded only by rows further
// down, so in a chain where a implies b and b implies c, the row for a must come first.
void _vexa_riscv_apply_implicit_subsets(const riscv_parse_context *context) {
  for (size_t i = 0; i < riscv_implicit_subset_count; ++i) {
    const riscv_implicit_subset &t = riscv_implicit_subsets[i];
    riscv_isa_entry *entry = _vexa_riscv_lookup_subset(context->subsets, t.ext);
    if (!entry)
      continue;
    if (t.condition == implied_for_old_i) {
      // Version 2.0 and the unknown -1 count as old, 2.1 does not.
      bool old = entry->major_version < 2 ||
                 (entry->major_version == 2 && entry->minor_version <= 0);
      if (!old)
        continue;
    }
    // The implied text uses the edit syntax, and extensions already present are left alone, so
    // repeating the pass adds nothing twice.
    riscv_edit_subsets_for(context, entry, t.implied);
  }
}

void _vexa_riscv_list_extensions_to(FILE *stream) {
  fprintf(stream, "All available -march extensions for RISC-V:");
  const riscv_extension_version *tables[] = {riscv_std_ext_versions, riscv_z_ext_versions,
                                             riscv_s_ext_versions, riscv_zxm_ext_versions,
                                             riscv_x_ext_versions};
  for (const riscv_extension_version *table : tables) {
    // Reset for each table. Comparing with the last printed row puts adjacent rows of one name on
    // one line, as in "2.0, 2.1", and drops a version repeated for another specification class;
    // this needs rows of a name to be adjacent.
    const riscv_extension_version *prev = nullptr;
    for (const riscv_extension_version *v = table; v->name; ++v) {
      if (v->isa_spec_class == ISA_SPEC_CLASS_NONE || v->major_version == -1 ||
          v->minor_version == -1)
        continue;
      if (!prev || strcmp(prev->name, v->name) != 0)
        fprintf(stream, "\n\t%-40s%d.%d", v->name, v->major_version, v->minor_version);
      else if (prev->major_version != v->major_version ||
               prev->minor_version != v->minor_version)
        fprintf(stream, ", %d.%d", v->major_version, v->minor_version);
      prev = v;
    }
  }
  fprintf(stream, "\n");
}

void riscv_list_extensions() { _vexa_riscv_list_extensions_to(stdout); }
