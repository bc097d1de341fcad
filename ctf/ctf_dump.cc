// The text dump of a dictionary, one section at a time, handed out line by
// line.
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ctf/ctf_internal.h"
#include "support/hex_text.h"

// The items of a section side by side in one text, each ending where
// `ends` says: a dump of many types makes one allocation, not one an item.
struct ctf_dump_items {
  // Item k runs from ends[k - 1], or from 0 for the first, up to ends[k]. The items "ab" and "cde"
  // are stored as "abcde" with ends 2 and 5. Text past the last end is an item still being
  // written, which a failed writer cuts off again.
  std::string text;
  std::vector<size_t> ends;
  void end_item() { ends.push_back(text.size()); }
  void push_back(const std::string &item) {
    text += item;
    end_item();
  }
};

struct ctf_dump_state {
  // Fixed when the dump starts. A later call that names another section ends the dump with an
  // error.
  int section = 0;
  ctf_dump_items items;
  // Index into items of the one to hand out next. In an incremental dump it goes back to 0 for
  // each item, as the list is refilled every time.
  size_t next = 0;
  std::string piece;  // the line being decorated
  // The type and string sections, the long ones, are made an item at a
  // time as they are asked for: where each walk stands, and the error the
  // dictionary held when the last item was made (a whole walk would have
  // carried it from one item to the next).
  bool incremental = false;
  // An index into the dictionary's type table, not a type ID. The walk starts at 1 and runs up to
  // and including ctf_typemax.
  uint64_t next_type = 1;
  size_t next_string = 0;
  int build_error = 0;
  // Room for the names of types and the lines of an enum's enumerators.
  std::string name;
  // Kept in the state so that its buffers are reused from one enum to the next; dump_type clears
  // it before each use.
  struct enumerators {
    std::string text;
    std::vector<size_t> ends;
  } enums;
};

namespace {

// The first bit says that the type is visible, and type_text puts braces around a type when it is
// missing. The others ask for the chain of references, the width of bit-fields and an "ID "
// prefix.
constexpr unsigned flag_root = 1, flag_references = 2, flag_bitfield = 4, flag_id = 8;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Lets vasprintf allocate a buffer of the right size, so there is no limit on the length. On
// failure that buffer's pointer is undefined, so it is not freed, and the result is an empty
// string.
std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char *text = nullptr;
  int length = vasprintf(&text, fmt, args);
  va_end(args);
  if (length < 0) return std::string();
  std::string result(text, (size_t)length);
  free(text);
  return result;
}

// The pieces of the listing, appended as "%s", "0x%lx" and "%i" print them.
void append_text(std::string &out, const char *text) { out += text ? text : "(null)"; }

void append_hex(std::string &out, uint64_t value) {
  // Room for "0x" and the 16 digits of a full 64-bit value. There is no terminator, as the text is
  // appended by length.
  char digits[18] = {'0', 'x'};
  out.append(digits, (size_t)(::put_hex(digits + 2, value) - digits));
}

void append_int(std::string &out, int64_t value) {
  // The longest value, -9223372036854775808, takes exactly 20 characters.
  char digits[20];
  out.append(digits, (size_t)(put_decimal(digits, value) - digits));
}

const char *version_name(unsigned version) {
  switch (version) {
    case 1: return "CTF_VERSION_1";
    case 2: return "CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries)";
    case 3: return "CTF_VERSION_2";
    case 4: return "CTF_VERSION_3";
    default: return "(not a valid version)";
  }
}

// Appends the text of a type and, following references, of what it refers
// to; false, with `out` as it was, when it cannot be made. `name` is room
// for the names of the types on the way.
bool type_text(ctf_dict *dict, ctf_id_t id, unsigned flags, std::string &out, std::string &name) {
  // Several callers append to a text that already holds other items, so a failure must cut off
  // what was added here and nothing before it.
  size_t start = out.size();
  // A chain without a cycle cannot visit more types than this dictionary and its parent hold. With
  // 30 types here and 100 in the parent the limit is 131 steps.
  uint64_t limit = dict->ctf_typemax + (dict->ctf_parent_dict ? dict->ctf_parent_dict->ctf_typemax : 0) + 1;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > limit) {
      // A reference chain longer than the types there are is a cycle.
      ctf_set_errno(dict, CTF_ERR_CORRUPT);
      out.resize(start);
      return false;
    }
    name.clear();
    if (!ctf_type_name_append(dict, id, name)) {
      // A type that CTF cannot express is a result, not a failure: the note is appended after any
      // links already written, and the function returns true.
      if (id == 0 || ctf_last_error(dict) == CTF_ERR_NOT_REPRESENTABLE) {
        ctf_set_errno(dict, CTF_ERR_NOT_REPRESENTABLE);
        out += " (type not represented in CTF)";
        return true;
      }
      ctf_queue_diagnostic(dict, true, ctf_last_error(dict), "cannot format name dumping type 0x%lx",
                           (unsigned long)id);
      out.resize(start);
      return false;
    }
    // The flag comes from the caller and holds for the whole chain, so for a hidden type every
    // link is put in braces, not just the first.
    bool nonroot = !(flags & flag_root);
    if (nonroot) out += '{';
    if (flags & flag_id) out += "ID ";
    append_hex(out, (unsigned long)id);
    out += ": (kind ";
    append_int(out, ctf_type_kind_of(dict, id));
    out += ") ";
    out += name;
    ctf_encoding encoding;
    int64_t size = ctf_size_of_type(dict, id);
    if (ctf_type_kind_raw(dict, id) != CTF_K_ENUM && ctf_encoding_of_type(dict, id, &encoding) == 0) {
      // An unknown size counts as different. For a 4-byte integer with 32 bits at offset 0 nothing
      // is printed. With 3 bits it differs from 4 * 8, which gives ":3" if bit-fields are asked
      // for, and " [0x0:0x3]" in either case.
      bool width_differs = size < 0 || encoding.cte_bits != (uint64_t)size * 8;
      if ((flags & flag_bitfield) && width_differs) {
        out += ':';
        append_int(out, (int)encoding.cte_bits);
      }
      if (width_differs || encoding.cte_offset != 0) {
        out += ctf_type_kind_raw(dict, id) == CTF_K_SLICE ? " [slice " : " [";
        append_hex(out, encoding.cte_offset);
        out += ':';
        append_hex(out, encoding.cte_bits);
        out += ']';
      }
      out += " (format ";
      append_hex(out, encoding.cte_format);
      out += ')';
    }
    // Functions are listed without size or alignment. For other types each part is left out by
    // itself when its value is negative.
    if (ctf_type_kind_of(dict, id) != CTF_K_FUNCTION) {
      if (size >= 0) {
        out += " (size ";
        append_hex(out, (unsigned long)size);
        out += ')';
      }
      int64_t align = ctf_align_of_type(dict, id);
      if (align >= 0) {
        out += " (aligned at ";
        append_hex(out, (unsigned long)align);
        out += ')';
      }
    }
    if (nonroot) out += '}';
    if (!(flags & flag_references)) break;
    ctf_id_t next;
    // Arrays are followed by hand to the type of their contents; the index type does not appear in
    // the chain.
    if (ctf_type_kind_raw(dict, id) == CTF_K_ARRAY) {
      ctf_array_info a;
      if (ctf_array_details(dict, id, &a) != 0) {
        ctf_queue_diagnostic(dict, true, ctf_last_error(dict), "cannot format name dumping type 0x%lx",
                             (unsigned long)id);
        out.resize(start);
        return false;
      }
      next = a.ctr_contents;
    } else {
      next = ctf_referenced_type(dict, id);
      if (next < 0) {
        // This is the normal end of a chain: the type refers to nothing further, and what has been
        // written is complete. The error stays set in the dictionary, and ctf_dump_next_line
        // clears it before it returns a line.
        if (ctf_last_error(dict) == CTF_ERR_NOT_REFERENCE) break;
        out.resize(start);
        return false;
      }
    }
    out += " -> ";
    id = next;
  }
  return true;
}

// Writes from the header's fields alone, apart from looking up the names. Flags, names and
// sections that are zero or empty get no item, so the number of items varies between dictionaries.
void dump_header(ctf_dict *dict, ctf_dump_items &items) {
  const ctf_header_t &h = dict->ctf_header;
  items.push_back(format("Magic number: 0x%x\n", h.magic));
  items.push_back(format("Version: %i (%s)\n", h.version, version_name(h.version)));
  unsigned f = dict->ctf_header_flags;
  if (f != 0) {
    // A comma is written after a flag only if a higher one is also set. For 0x5 the list reads
    // "CTF_F_COMPRESS, CTF_F_IDXSORTED".
    items.push_back(format("Flags: 0x%x (%s%s%s%s%s%s%s)", f, (f & 1) ? "CTF_F_COMPRESS" : "",
                           (f & 1) && (f & 0xe) ? ", " : "", (f & 2) ? "CTF_F_NEWFUNCINFO" : "",
                           (f & 2) && (f & 0xc) ? ", " : "", (f & 4) ? "CTF_F_IDXSORTED" : "",
                           (f & 4) && (f & 8) ? ", " : "", (f & 8) ? "CTF_F_DYNSTR" : ""));
  }
  const struct {
    const char *what;
    uint32_t reference;
  } names[] = {{"Parent label", h.cth_parent_label},
               {"Parent name", h.cth_parent_name},
               {"Compilation unit name", h.cth_unit_name}};
  for (const auto &n : names)
    if (n.reference) items.push_back(format("%s: %s\n", n.what, ctf_str_text(dict, n.reference)));
  // Sections lie back to back, so each ends where the next one starts. Only the string section has
  // a size of its own, and its end is added up in 64 bits so that it cannot wrap.
  const struct {
    const char *what;
    uint64_t start, end;
  } sections[] = {
      {"Label section", h.cth_label_off, h.cth_object_off},
      {"Data object section", h.cth_object_off, h.cth_function_off},
      {"Function info section", h.cth_function_off, h.cth_object_index_off},
      {"Object index section", h.cth_object_index_off, h.cth_function_index_off},
      {"Function index section", h.cth_function_index_off, h.cth_varoff},
      {"Variable section", h.cth_varoff, h.cth_typeoff},
      {"Type section", h.cth_typeoff, h.cth_stroff},
      {"String section", h.cth_stroff, (uint64_t)h.cth_stroff + h.cth_str_size},
  };
  // The end is printed inclusive: a section from 0x10 up to 0x30 reads "0x10 -- 0x2f (0x20
  // bytes)". Skipping empty sections also keeps the subtraction of 1 from giving an end before the
  // start.
  for (const auto &s : sections)
    if (s.end > s.start)
      items.push_back(format("%s:\t0x%lx -- 0x%lx (0x%lx bytes)\n", s.what, (unsigned long)s.start,
                             (unsigned long)(s.end - 1), (unsigned long)(s.end - s.start)));
}

// Passed through the iterators' void pointer to the label, symbol and variable callbacks. The name
// string is scratch space, kept here so that it is not allocated anew for each item.
struct item_sink {
  ctf_dict *dict;
  ctf_dump_items *items;
  std::string name;
};

// "NAME -> " and the type's text; with `always`, the first part alone when
// the type has no text, else no item.
void dump_named_type(const char *name, ctf_id_t type, void *argument, bool always) {
  auto *sink = static_cast<item_sink *>(argument);
  std::string &text = sink->items->text;
  size_t start = text.size();
  append_text(text, name);
  text += " -> ";
  // On failure type_text has already removed its own part, so with always set the item is just the
  // name and the arrow.
  if (type_text(sink->dict, type, flag_root | flag_references, text, sink->name) || always)
    sink->items->end_item();
  else
    text.resize(start);
}

// Returns 0 even when no item was made, so that one bad label does not end the walk.
int dump_label(const char *name, ctf_id_t type, void *argument) {
  dump_named_type(name, type, argument, false);
  return 0;
}

// Unlike a label, a symbol is listed even if its type cannot be shown, so its place in the listing
// is kept.
int dump_symbol(const char *name, ctf_id_t type, void *argument) {
  dump_named_type(name, type, argument, true);
  return 0;
}

int dump_variable(const char *name, ctf_id_t type, void *argument) { return dump_label(name, type, argument); }

struct member_sink {
  ctf_dict *dict;
  std::string *text;
  size_t indent;
  std::string *name;
  // Set by dump_member when a member's type has no text, which lets dump_type tell that case from
  // an error of the visit itself.
  bool failed;
};

int dump_member(const char *name, ctf_id_t type, uint64_t offset, int depth, void *argument) {
  auto *sink = static_cast<member_sink *>(argument);
  // Depth 0 is the struct or union itself, whose line dump_type has already written.
  if (depth == 0) return 0;
  std::string &text = *sink->text;
  size_t start = text.size();
  // Members at depth 1 get the base indent, and each level of nesting adds four spaces. With a
  // base of 6, a member at depth 2 starts after 10 spaces.
  text.append(sink->indent + (size_t)(depth * 4 - 4), ' ');
  text += '[';
  append_hex(text, (unsigned long)offset);
  text += "] ";
  append_text(text, name);
  text += ": ";
  // The references flag is left out, so each member takes a single line that names its type
  // without following it.
  if (!type_text(sink->dict, type, flag_root | flag_bitfield | flag_id, text, *sink->name)) {
    // Only the unfinished line is dropped. dump_type keeps the type's item with the members
    // written before this one.
    text.resize(start);
    sink->failed = true;
    return 1;
  }
  text += '\n';
  return 0;
}

// The lines "NAME: VALUE" of an enum's enumerators, side by side.
using enum_sink = ctf_dump_state::enumerators;

int collect_enumerator(const char *name, int value, void *argument) {
  auto *sink = static_cast<enum_sink *>(argument);
  append_text(sink->text, name);
  sink->text += ": ";
  append_int(sink->text, value);
  sink->text += '\n';
  sink->ends.push_back(sink->text.size());
  return 0;
}

struct type_sink {
  ctf_dict *dict;
  ctf_dump_items *items;
  std::string *name;
  enum_sink *enumerators;
};

// Writes one item: the type's own line, then indented lines for members or enumerators. A type
// that cannot be shown leaves no item and no stray text, and the result is still 0.
int dump_type(ctf_id_t id, bool root, void *argument) {
  auto *sink = static_cast<type_sink *>(argument);
  ctf_dict *dict = sink->dict;
  std::string &text = sink->items->text;
  size_t start = text.size();
  if (!type_text(dict, id, (root ? flag_root : 0) | flag_references, text, *sink->name)) return 0;
  text += '\n';
  // This is the width of "0x", the ID's digits and ": ". For type 0x1f it is 6, which puts the
  // member lines below the text that follows the ID.
  size_t indent = 4 + (size_t)hex_digit_count((unsigned long)id);
  int kind = ctf_type_kind_of(dict, id);
  if (kind == CTF_K_STRUCT || kind == CTF_K_UNION) {
    member_sink members = {dict, &text, indent, sink->name, false};
    int result = ctf_visit_type(dict, id, dump_member, &members);
    if (result < 0 && !members.failed) {
      // If the members cannot be represented, the item stays with what was written so far. Any
      // other error is reported as a diagnostic and drops the whole item.
      if (!(id == 0 || ctf_last_error(dict) == CTF_ERR_NOT_REPRESENTABLE)) {
        ctf_queue_diagnostic(dict, true, ctf_last_error(dict), "cannot visit members dumping type 0x%lx",
                             (unsigned long)id);
        text.resize(start);
        return 0;
      }
    }
  } else if (kind == CTF_K_ENUM) {
    enum_sink &enumerators = *sink->enumerators;
    enumerators.text.clear();
    enumerators.ends.clear();
    if (ctf_enum_iterate(dict, id, collect_enumerator, &enumerators) != 0) {
      ctf_queue_diagnostic(dict, true, ctf_last_error(dict), "cannot visit enumerands dumping type 0x%lx",
                           (unsigned long)id);
      text.resize(start);
      return 0;
    }
    size_t count = enumerators.ends.size();
    for (size_t k = 0; k < count; ++k) {
      // Long enums show the first five and the last five enumerators. With 12 of them, k runs from
      // 0 to 4, jumps to 7 after the dots and goes on to 11. Since count is above 10, the jump
      // lands past 5 and the test cannot hold twice.
      if (count > 10 && k == 5) {
        text.append(indent, ' ');
        text += "...\n";
        k = count - 5;
      }
      size_t from = k == 0 ? 0 : enumerators.ends[k - 1];
      text.append(indent, ' ');
      text.append(enumerators.text, from, enumerators.ends[k] - from);
    }
  }
  sink->items->end_item();
  return 0;
}

// Items of the type section from where its walk stands: the next one
// (none past the last type), or with `all` every one left.
void add_type_items(ctf_dict *dict, ctf_dump_state &st, bool all) {
  type_sink sink = {dict, &st.items, &st.name, &st.enums};
  // A type without text adds no item, so even when a single item is wanted the loop goes on until
  // one is made or the types run out.
  while ((all || st.items.ends.empty()) && st.next_type <= dict->ctf_typemax) {
    // Moved on before the type is dumped, so a type that yields nothing is not tried again on the
    // next call.
    uint64_t i = st.next_type++;
    dump_type(ctf_index_to_type(dict, i), dict->types[i].root, &sink);
  }
}

// The same for the string section, an item "0xOFFSET: TEXT" a string.
void add_string_items(ctf_dict *dict, ctf_dump_state &st, bool all) {
  const char *table = reinterpret_cast<const char *>(dict->ctf_buf) + dict->ctf_header.cth_stroff;
  size_t size = dict->ctf_header.cth_str_size;
  for (size_t at = st.next_string; at < size && (all || st.items.ends.empty()); at = st.next_string) {
    // The search stops at the end of the section, so a last string without a terminator is taken
    // up to that end instead of being read past it.
    const void *nul = memchr(table + at, 0, size - at);
    size_t length = nul ? (size_t)(static_cast<const char *>(nul) - (table + at)) : size - at;
    append_hex(st.items.text, (unsigned long)at);
    st.items.text += ": ";
    st.items.text.append(table + at, length);
    st.items.end_item();
    // Steps over the string and its terminator: "int" at offset 1 is followed by the string at
    // offset 5.
    st.next_string = at + length + 1;
  }
}

void add_items(ctf_dict *dict, ctf_dump_state &st, bool all) {
  if (st.section == CTF_SECT_TYPE)
    add_type_items(dict, st, all);
  else
    add_string_items(dict, st, all);
}

// Replaces the finished item with the next one, keeping the buffers' memory. If the section is
// exhausted, the list stays empty, which ctf_dump_next_line takes as the end of the dump.
void next_item(ctf_dict *dict, ctf_dump_state &st) {
  st.items.text.clear();
  st.items.ends.clear();
  st.next = 0;
  // ctf_dump_next_line clears the dictionary's error before returning each line. Putting the saved
  // value back lets the builder see the error as one unbroken walk would have left it.
  dict->ctf_err = st.build_error;
  add_items(dict, st, false);
  st.build_error = dict->ctf_err;
}

// Makes all the items of a short section at once. Returns 0 or an error code, which the caller
// sets on the dictionary after it has freed the state.
int build_section(ctf_dict *dict, int section, ctf_dump_items &items) {
  switch (section) {
    case CTF_SECT_HEADER: dump_header(dict, items); return 0;
    case CTF_SECT_LABEL: {
      item_sink sink = {dict, &items, {}};
      // A dictionary without labels is an empty section, not a failure, so its dump simply ends at
      // once.
      if (ctf_label_walk(dict, dump_label, &sink) != 0 && ctf_last_error(dict) != CTF_ERR_NO_LABELS)
        return ctf_last_error(dict);
      return 0;
    }
    case CTF_SECT_OBJT:
    case CTF_SECT_FUNC: {
      item_sink sink = {dict, &items, {}};
      if (ctf_symbol_iterate(dict, section == CTF_SECT_FUNC, dump_symbol, &sink) != 0) return ctf_last_error(dict);
      return 0;
    }
    case CTF_SECT_VAR: {
      item_sink sink = {dict, &items, {}};
      if (ctf_variable_iterate(dict, dump_variable, &sink) != 0) return ctf_last_error(dict);
      return 0;
    }
    default: return CTF_ERR_DUMP_BAD_SECTION;
  }
}

// Also clears the caller's pointer, so that its next call starts a new dump instead of using freed
// state.
void end_dump(ctf_dump_state **state) {
  delete *state;
  *state = nullptr;
}

}  // namespace

// Call repeatedly with the same state pointer, null at first. Each result is one item, possibly of
// several lines, that the caller must free. A null result ends the dump and frees the state; the
// dictionary's error is then 0 at the normal end and set after a failure. A caller that stops
// early still holds the state.
char *ctf_dump_next_line(ctf_dict *dict, ctf_dump_state **state, int section, ctf_dump_decorate_fn decorate,
                         void *argument) {
  if (*state == nullptr) {
    if (section < CTF_SECT_HEADER || section > CTF_SECT_STR) {
      ctf_set_errno(dict, CTF_ERR_DUMP_BAD_SECTION);
      return nullptr;
    }
    *state = new ctf_dump_state();
    (*state)->section = section;
    // With debugging on, what the walk reports goes out before the first
    // item, as a walk of the whole section reports it.
    if ((section == CTF_SECT_TYPE || section == CTF_SECT_STR) && !ctf_get_debug()) {
      (*state)->incremental = true;
      (*state)->build_error = dict->ctf_err;
    } else if (section == CTF_SECT_TYPE || section == CTF_SECT_STR) {
      add_items(dict, **state, true);
    } else if (int error = build_section(dict, section, (*state)->items)) {
      end_dump(state);
      ctf_set_errno(dict, error);
      return nullptr;
    }
  } else if ((*state)->section != section) {
    // The old dump is given up rather than continued, so the caller must start again from a null
    // state.
    end_dump(state);
    ctf_set_errno(dict, CTF_ERR_DUMP_SECTION_CHANGED);
    return nullptr;
  }
  ctf_dump_state &st = **state;
  if (st.incremental) next_item(dict, st);
  // Reached past the last item, and also on the first call for a section that has no items.
  if (st.next >= st.items.ends.size()) {
    end_dump(state);
    dict->ctf_err = 0;
    return nullptr;
  }
  size_t from = st.next == 0 ? 0 : st.items.ends[st.next - 1];
  // A view into the items' text, with no copy made. It stays good because nothing changes that
  // text before this call returns.
  std::string_view item(st.items.text.data() + from, st.items.ends[st.next] - from);
  ++st.next;
  dict->ctf_err = 0;
  if (decorate == nullptr) return strndup(item.data(), item.size());
  std::string joined;
  size_t at = 0;
  while (at < item.size()) {
    size_t end = item.find('\n', at);
    if (end == std::string_view::npos) end = item.size();
    // The line goes to the decorator in a text of its own, which the
    // decorator may hand back or replace.
    st.piece.assign(item.data() + at, end - at);
    char *piece = st.piece.data();
    char *decorated = decorate(section, piece, argument);
    joined += decorated;
    joined += '\n';
    // The decorator must return either the piece it was given or a separate block from malloc,
    // which is freed here. It must not return null, since the result has just been appended as
    // text.
    if (decorated != piece) free(decorated);
    at = end + 1;
  }
  // Each line got a newline above, and the last is taken off: an item "a\nb\n" comes back as
  // "a\nb" if the decorator leaves its lines alone. Without a decorator the item keeps its own
  // final newline.
  if (!joined.empty()) joined.pop_back();
  return strdup(joined.c_str());
}
