// The RISC-V instruction printer: options, mapping symbols, reading one
// instruction or datum, finding its row and printing it.
#include "disasm/riscv_dis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disasm/riscv_opcodes.h"
#include "support/alloc.h"

// Turns the bytes at one address into printed text. riscv_print_insn applies pending options, asks
// the symbol table whether the address holds code or data, reads the bytes and passes them to
// riscv_print_data or riscv_decode_one_insn. The decoder picks a row from a list keyed by the
// word's low bits, remembers it, prints the operands and fills in the branch details of the
// disasm_info. ISA, options, mapping cache and remembered rows are process-wide, so
// riscv_disassembler_for or riscv_disassembler_for_isa has to set up the ISA first. Code that
// rebuilds the subset list must then call riscv_disasm_subsets_changed, or rows chosen under the
// old ISA would still be printed.
const char *const riscv_gpr_abi_names[32] = {
    "zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0",
    "a1",   "a2", "a3", "a4", "a5", "a6", "a7", "s2", "s3", "s4", "s5",
    "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};
const char *const riscv_gpr_numeric_names[32] = {
    "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
    "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
    "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30", "x31"};
const char *const riscv_fpr_abi_names[32] = {
    "ft0", "ft1", "ft2",  "ft3",  "ft4", "ft5", "ft6",  "ft7",  "fs0",  "fs1",  "fa0",
    "fa1", "fa2", "fa3",  "fa4",  "fa5", "fa6", "fa7",  "fs2",  "fs3",  "fs4",  "fs5",
    "fs6", "fs7", "fs8",  "fs9",  "fs10", "fs11", "ft8", "ft9", "ft10", "ft11"};
const char *const riscv_fpr_numeric_names[32] = {
    "f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10",
    "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21",
    "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30", "f31"};

namespace {

// The text is formatted here and passed on through "%s", so a percent sign in the finished message
// is not taken for a conversion. Messages of 1024 characters or more are cut short.
void isa_message(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  disasm_report("%s", text);
}

// Starts zeroed, so int_names is null; the printer and the decoder take that as the sign that no
// register names have been chosen yet.
riscv_disasm_state state_storage = [] {
  riscv_disasm_state s{};
  s.isa_spec = ISA_SPEC_CLASS_20191213;
  s.xlen = 0;
  s.priv_spec = PRIV_SPEC_CLASS_NONE;
  return s;
}();

// The last answer of mapping_state_for: last_state holds for addresses of section below
// region_end. last_symbol is the table index of the mapping symbol that gave it, or -1, and
// stop_offset tells whether a later call belongs to the same run and may search on from that
// symbol.
struct mapping_cache {
  const asection *section = nullptr;
  uint64_t region_end = 0;
  riscv_disasm_map_state last_state = RISCV_MAP_INSN;
  int last_symbol = -1;
  uint64_t stop_offset = 0;
  bool valid = false;
} map_cache;

// Per hash key, the rows from the key's first row on that a word of that
// key can match, in table order, null-terminated. Rows whose fixed bits in
// the key's field disagree with the key are left out: their test starts by
// comparing those bits, so the first row accepted is the same as when every
// later row of the table is tried.
std::vector<const riscv_opcode *> opcode_candidates[128];
bool opcode_hash_built = false;

// Short forms give keys 0 to 2, long forms their low seven bits, so 0x00000513 gives 0x13. Key 3
// is shared by major opcode 0x03 and by words ending in 11 whose reported length is 2. The upper
// bits of the latter are not fixed, which is why build_opcode_hash relies on two known bits for
// keys below 4.
unsigned hash_key(uint64_t word) {
  int len = riscv_insn_length(word);
  if (len == 2 && (word & 3) == 3)  // the reserved long form
    return (unsigned)(word & 3);
  return len == 2 ? (unsigned)(word & 3) : (unsigned)(word & 0x7f);
}

// The row a word decoded to, remembered while the settings that choose
// rows stay the same: code repeats a few hundred words over and over, and
// walking the candidates costs more than printing the result.
struct decoded_word {
  uint64_t word = 0;
  const riscv_opcode *row = nullptr;
  // The value of decode_stamp when the slot was filled. Zeroed slots hold 0 while decode_stamp
  // starts at 1, so an unused slot does not pass for a decoded word 0.
  uint32_t stamp = 0;
  uint32_t name_length = 0;
};
constexpr size_t decoded_word_slots = 4096;
decoded_word decoded_words[decoded_word_slots];
// Raising this makes all remembered words stale at once, without clearing the 4096 slots.
uint32_t decode_stamp = 1;
struct {
  int32_t xlen;
  bool no_aliases;
  bool max;
  riscv_isa_spec_class isa_spec;
} decode_settings{};

// The multiplication spreads the word's bits upwards and the shift by 52 keeps the top 12, giving
// 0 to 4095. Shift and slot count belong together: with a larger table the slots above 4095 would
// stay unused.
size_t decoded_word_slot(uint64_t word) {
  return (size_t)((word * 0x9e3779b97f4a7c15ull) >> 52) & (decoded_word_slots - 1);
}

// Whether a row's test compares its fixed bits first (every test but the
// one that looks at rs1 alone).
bool row_test_compares_bits(const riscv_opcode *row) { return row->match_check != opcode_rs1_nonzero; }

void build_opcode_hash() {
  if (opcode_hash_built)
    return;
  const riscv_opcode *first[128] = {};
  for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
    unsigned key = hash_key(row->match_value);
    if (!first[key])
      first[key] = row;
  }
  for (unsigned key = 0; key < 128; ++key) {
    if (!first[key])
      continue;
    // The bits every word of this key has: the two low bits of a short
    // form, the seven of the major opcode otherwise.
    uint64_t known = key < 4 ? 0x3 : 0x7f;
    std::vector<const riscv_opcode *> &list = opcode_candidates[key];
    for (const riscv_opcode *row = first[key]; row->name; ++row) {
      // The decoder calls match_check without testing it for null, so rows lacking one must be
      // dropped here.
      if (riscv_opcode_is_macro(row) || !row->match_check || (row->flags & OPCODE_FLAG_ASSEMBLER_ONLY))
        continue;
      // For key 0x33, a row with match 0x13 and a mask covering the low seven bits differs in 0x20
      // and is left out. If the mask does not cover the differing bit, the row stays, since its
      // test may still accept the word. Rows with the rs1 test stay whatever their bits.
      if (row_test_compares_bits(row) && ((row->match_value ^ key) & row->mask_value & known) != 0)
        continue;
      list.push_back(row);
    }
    // The decoder walks the list up to this null. Keys without a first row keep an empty vector
    // instead, which the decoder checks for before it touches the data.
    list.push_back(nullptr);
  }
  opcode_hash_built = true;
}

// Assembles the value byte by byte, so the host's byte order does not matter: 13 05 gives 0x0513.
// Beyond eight bytes only the low eight are kept; the decoder gets the byte array as well for
// longer instructions.
uint64_t get_le(const vexa_byte *bytes, int length) {
  uint64_t v = 0;
  int n = length > 8 ? 8 : length;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | bytes[i];
  return v;
}

// The order must follow the enum from PRIV_SPEC_CLASS_1P9P1 on, because classes and positions are
// converted into each other by adding or subtracting that value.
const char *const priv_spec_names[] = {"1.9.1", "1.10", "1.11", "1.12"};

// Kept here so that the printer does not need the object-file library linked.
bool is_mapping_symbol_name(const char *name) {
  return strcmp(name, "$d") == 0 || strcmp(name, "$x") == 0 || strncmp(name, "$xrv", 4) == 0;
}

// A zero revision is left out of the text, so 1, 10, 0 becomes "1.10" and 1, 9, 1 becomes "1.9.1".
// When no name matches, *out keeps what the caller put there.
void priv_spec_from_version(unsigned major, unsigned minor, unsigned revision,
                            riscv_priv_spec_class *out) {
  char text[48];
  if (revision)
    snprintf(text, sizeof text, "%u.%u.%u", major, minor, revision);
  else
    snprintf(text, sizeof text, "%u.%u", major, minor);
  for (int i = 0; i < 4; ++i)
    if (strcmp(text, priv_spec_names[i]) == 0)
      *out = (riscv_priv_spec_class)(PRIV_SPEC_CLASS_1P9P1 + i);
}

void choose_abi_names(riscv_disasm_state *s) {
  s->int_names = riscv_gpr_abi_names;
  s->fp_names = riscv_fpr_abi_names;
  s->no_aliases = false;
}

// Each new option string starts again from ABI names with aliases on, while max and priv_spec
// carry over from before. The string is split in a copy because the commas and the equals sign are
// overwritten. Clearing info->options at the end keeps riscv_print_insn from parsing the same
// string again for every instruction.
void parse_options(disasm_info *info) {
  riscv_disasm_state *s = riscv_disasm_state_get();
  choose_abi_names(s);
  char *copy = checked_strdup(info->options);
  for (char *word = copy; word && *word;) {
    char *comma = strchr(word, ',');
    if (comma)
      *comma = '\0';
    if (strcmp(word, "no-aliases") == 0) {
      s->no_aliases = true;
    } else if (strcmp(word, "numeric") == 0) {
      s->int_names = riscv_gpr_numeric_names;
      s->fp_names = riscv_fpr_numeric_names;
    } else if (strcmp(word, "max") == 0) {
      s->max = true;
    } else if (char *eq = strchr(word, '=')) {
      // Tested before the equals sign is overwritten, so the message shows the whole word.
      if (eq == word || eq[1] == '\0') {
        disasm_report("unrecognized disassembler option with '=': %s", word);
      } else {
        *eq = '\0';
        const char *value = eq + 1;
        if (strcmp(word, "priv-spec") == 0) {
          riscv_priv_spec_class c = PRIV_SPEC_CLASS_NONE;
          for (int i = 0; i < 4; ++i)
            if (strcmp(value, priv_spec_names[i]) == 0)
              c = (riscv_priv_spec_class)(PRIV_SPEC_CLASS_1P9P1 + i);
          // The first privileged spec to be set wins, whether it came from the file's attributes
          // or an earlier option. A different one given later is reported and not applied.
          if (c == PRIV_SPEC_CLASS_NONE)
            disasm_report("unknown privileged spec set by %s=%s", word, value);
          else if (s->priv_spec == PRIV_SPEC_CLASS_NONE)
            s->priv_spec = c;
          else if (s->priv_spec != c)
            disasm_report("mis-matched privilege spec set by %s=%s, the elf privilege attribute is %s",
                          word, value, riscv_priv_spec_name(s->priv_spec));
        } else {
          disasm_report("unrecognized disassembler option: %s", word);
        }
      }
    } else {
      disasm_report("unrecognized disassembler option: %s", word);
    }
    word = comma ? comma + 1 : nullptr;
  }
  free(copy);
  info->options = nullptr;
}

// Creates the record on the first call for this info and returns the same one afterwards. The
// symbol table is searched for the global pointer only at that point, so it must be filled in
// before the first instruction is printed.
riscv_disasm_private *private_of(disasm_info *info) {
  if (info->target_private)
    return static_cast<riscv_disasm_private *>(info->target_private);
  auto *p = static_cast<riscv_disasm_private *>(checked_calloc(1, sizeof(riscv_disasm_private)));
  for (uint64_t &h : p->high_parts)
    h = ~0ull;
  const disasm_object_queries *q = disasm_get_object_queries();
  if (q && q->symbol_name && q->symbol_address && info->symbol_table)
    for (int32_t i = 0; i < info->symbol_table_size; ++i) {
      const asymbol *sym = info->symbol_table[i];
      const char *name = sym ? q->symbol_name(sym) : nullptr;
      if (name && strcmp(name, "__global_pointer$") == 0) {
        p->gp_value = q->symbol_address(sym);
        // A separate flag, since a gp_value of 0 could also be a real address. The loop runs on,
        // so the last symbol of that name counts.
        p->gp_known = 1;
      }
    }
  info->target_private = p;
  return p;
}

// Symbol accessors that tolerate a missing query table.
const char *sym_name(const disasm_object_queries *q, const asymbol *s) {
  return s ? q->symbol_name(s) : nullptr;
}

// Without a current section every symbol qualifies; with one, but no way to ask for a symbol's
// section, none does.
bool sym_in_section(const disasm_object_queries *q, const asymbol *s, const disasm_info *info) {
  return !info->section || (q->symbol_section && q->symbol_section(s) == info->section);
}

bool queries_usable(const disasm_object_queries *q) {
  return q && q->symbol_name && q->symbol_address && q->symbol_section;
}

// The client's entries of the current section in the symbol table, when it
// keeps them (index not null): the walks below then visit only the
// section's own symbols and give the same answers as walking the whole
// table (sorted by address).
struct section_entries {
  const long *index = nullptr;
  size_t count = 0;
  // Position in the list of the first entry at or after table index i.
  size_t from(long i) const { return (size_t)(std::lower_bound(index, index + count, i) - index); }
};

// The index stays null when there is no current section or the client offers no such query, and
// the walks then go over the whole table.
section_entries section_entries_for(const disasm_object_queries *q, const disasm_info *info) {
  section_entries e;
  if (info->section && q->section_symbol_indices)
    e.index = q->section_symbol_indices(info, info->section, &e.count);
  return e;
}

// Visits table entries from index start upwards (all of them, or only the
// section's), until visit returns false.
template <typename Visit>
void walk_up(const section_entries &e, int start, int n, Visit visit) {
  if (!e.index) {
    for (int i = start; i < n; ++i)
      if (!visit(i))
        return;
    return;
  }
  // With entries 2, 5 and 9, start 5 begins at position 1 and visits 5 and 9. Entries at or above
  // n are passed over, as they lie outside the table.
  for (size_t k = e.from(start); k < e.count; ++k)
    if (e.index[k] < n && !visit((int)e.index[k]))
      return;
}

// Visits table entries from index start downwards likewise.
template <typename Visit>
void walk_down(const section_entries &e, int start, Visit visit) {
  if (!e.index) {
    for (int i = start; i >= 0; --i)
      if (!visit(i))
        return;
    return;
  }
  // from(start + 1) counts the entries at or below start: with 2, 5 and 9 and start 5 it is 2, so
  // 5 and then 2 are visited. The unsigned k is compared before it is decremented, which ends the
  // loop at zero without wrapping into the body.
  for (size_t k = e.from((long)start + 1); k-- > 0;)
    if (!visit((int)e.index[k]))
      return;
}

// Finds the last mapping symbol at or below the address and remembers how far its state reaches.
// With $x at 0, $d at 0x10 and $x at 0x18, address 0x12 gives data with region_end 0x18, and 0x14
// is then answered from the cache. The cache test looks only at the region's upper end, so it
// counts on a section being walked upwards.
riscv_disasm_map_state mapping_state_for(uint64_t address, disasm_info *info) {
  const disasm_object_queries *q = disasm_get_object_queries();
  if (map_cache.valid && info->section == map_cache.section && address < map_cache.region_end)
    return map_cache.last_state;
  map_cache.valid = true;
  map_cache.section = info->section;
  // The default when no mapping symbol decides: instructions, unless the client says the section
  // is not code.
  riscv_disasm_map_state st = RISCV_MAP_INSN;
  if (info->section && q && q->section_is_code && !q->section_is_code(info->section))
    st = RISCV_MAP_DATA;
  // Without a mapping symbol at or below the address the state holds up to
  // the section's next mapping symbol, which must still be seen.
  map_cache.region_end = 0;
  // region_end is 0 at this point, which no address lies below. If the symbols turn out unusable
  // it stays so, and the next call works the state out afresh.
  int found = -1;
  // The first symbol speaks for the whole table: its flags and the format of its file decide
  // whether mapping symbols are looked for at all.
  if (info->symbol_table_size > 0 && info->symbol_table && queries_usable(q) &&
      info->symbol_table[0] && !(q->symbol_flags && (q->symbol_flags(info->symbol_table[0]) & 0x200000)) &&
      (!q->symbol_file_is_elf || q->symbol_file_is_elf(info->symbol_table[0]))) {
    int n = info->symbol_table_size;
    int start = info->symbol_table_position + 1;
    bool continuing = false;
    if (address == 0)
      map_cache.last_symbol = -1;
    // Within the same run the search resumes at the symbol found last, so a long section is not
    // searched from its start for each region. A different stop_offset means another run, which
    // begins at the client's position again.
    if (map_cache.last_symbol >= 0 && info->stop_offset == map_cache.stop_offset) {
      start = map_cache.last_symbol;
      continuing = true;
    }
    if (start < 0)
      start = 0;
    section_entries entries = section_entries_for(q, info);
    int first_above = n;
    // The walk keeps overwriting found, so of several mapping symbols at or below the address the
    // last in table order wins. It can stop at the first symbol above the address because the
    // table is sorted.
    walk_up(entries, start, n, [&](int i) {
      const asymbol *s = info->symbol_table[i];
      if (!s)
        return true;
      if (q->symbol_address(s) > address) {
        first_above = i;
        return false;
      }
      const char *name = sym_name(q, s);
      if (sym_in_section(q, s, info) && name && is_mapping_symbol_name(name))
        found = i;
      return true;
    });
    // Nothing between the starting point and the address, so the symbol in force may lie before
    // the starting point. Walking down, the first match is the nearest one, and symbols below the
    // section's start end the search.
    if (found < 0) {
      int from = continuing ? map_cache.last_symbol : info->symbol_table_position;
      // The client's position may be at or past the end of the table, where indexing would read
      // beyond it.
      if (from >= n)
        from = n - 1;
      walk_down(entries, from, [&](int i) {
        const asymbol *s = info->symbol_table[i];
        if (!s)
          return true;
        if (info->section && q->section_address &&
            q->symbol_address(s) < q->section_address(info->section))
          return false;
        if (!sym_in_section(q, s, info))
          return true;
        const char *name = sym_name(q, s);
        if (name && is_mapping_symbol_name(name)) {
          found = i;
          return false;
        }
        return true;
      });
    }
    // This can do more than set st: a $xrv symbol also replaces the ISA that the following
    // instructions are decoded with.
    if (found >= 0)
      riscv_update_mapping_state(found, &st, info);
    // The region is first open-ended, then limited to the section's end, and finally cut at the
    // next mapping symbol if there is one.
    map_cache.region_end = ~0ull;
    if (info->section && q->section_address && q->section_size)
      map_cache.region_end = q->section_address(info->section) + q->section_size(info->section);
    // Without one found the next one lies above the address: walking on
    // from there keeps a section without mapping symbols to one walk.
    walk_up(entries, found >= 0 ? found + 1 : first_above, n, [&](int i) {
      const asymbol *s = info->symbol_table[i];
      const char *name = sym_name(q, s);
      // This prefix test accepts more names than is_mapping_symbol_name. An extra match merely
      // ends the region early, and the next call looks the state up again.
      if (s && sym_in_section(q, s, info) && name &&
          (strncmp(name, "$x", 2) == 0 || strncmp(name, "$d", 2) == 0)) {
        map_cache.region_end = q->symbol_address(s);
        return false;
      }
      return true;
    });
    map_cache.stop_offset = info->stop_offset;
    map_cache.last_symbol = found;
  }
  map_cache.last_state = st;
  return st;
}

// Picks a datum size that does not run into the next mapping symbol or past the section's end. It
// starts from map_cache.last_symbol, so mapping_state_for must have been called for the same
// address first.
int data_size_at(uint64_t address, disasm_info *info) {
  const disasm_object_queries *q = disasm_get_object_queries();
  uint64_t bound = ~0ull;
  bool bounded = false;
  if (map_cache.last_symbol >= 0 && queries_usable(q) && info->symbol_table) {
    walk_up(section_entries_for(q, info), map_cache.last_symbol + 1, info->symbol_table_size, [&](int i) {
      const asymbol *s = info->symbol_table[i];
      const char *name = sym_name(q, s);
      if (!s || !sym_in_section(q, s, info) || !name || !is_mapping_symbol_name(name))
        return true;
      uint64_t a = q->symbol_address(s);
      if (a <= address)
        return true;
      riscv_disasm_map_state local = RISCV_MAP_DATA;
      riscv_update_mapping_state(i, &local, info);
      bound = a;
      bounded = true;
      return false;
    });
  }
  if (!bounded && info->section && q && q->section_address && q->section_size) {
    bound = q->section_address(info->section) + q->section_size(info->section);
    bounded = true;
  }
  int size = 4;
  if (bounded && bound > address && bound - address < 4)
    size = (int)(bound - address);
  // Three bytes are printed as two and one: with the next symbol at 0x13, address 0x10 gives 2 and
  // address 0x12 then gives 1.
  if (size == 3)
    size = 2;
  return size;
}

// Reads up to length bytes, shortening on failure; the count read or -1.
int read_shortening(uint64_t address, vexa_byte *bytes, int length, disasm_info *info) {
  int status = 0;
  for (int n = length; n >= 1; --n) {
    status = info->read_memory(address, bytes, (uint32_t)n, info);
    if (status == 0)
      return n;
  }
  info->memory_error(status, address, info);
  return -1;
}

}  // namespace

// The context points into the state itself. Setting the pointers on each call means that whoever
// gets the state through here can hand the context straight to the ISA parser.
riscv_disasm_state *riscv_disasm_state_get() {
  riscv_disasm_state *s = &state_storage;
  s->context.subsets = &s->subsets;
  s->context.error_handler = isa_message;
  s->context.xlen = &s->xlen;
  s->context.isa_spec = &s->isa_spec;
  s->context.check_unknown_prefixed = 0;
  return s;
}

void riscv_disasm_subsets_changed(riscv_disasm_state *state) {
  ++decode_stamp;
  state->zfinx_answer = 0;
  memset(state->class_answers, 0, sizeof state->class_answers);
}

namespace {

// Asks once and stores 1 for no or 2 for yes, so that 0, left by clearing the array, still means
// not asked.
bool answer(uint8_t &cached, bool (*ask)(const riscv_disasm_state *, int), const riscv_disasm_state *s, int what) {
  if (cached == 0)
    cached = ask(s, what) ? 2 : 1;
  return cached == 2;
}

bool has_zfinx(riscv_disasm_state *s) {
  return answer(s->zfinx_answer, [](const riscv_disasm_state *t, int) { return riscv_find_subset(&t->context, "zfinx"); },
                s, 0);
}

bool class_supported(riscv_disasm_state *s, riscv_instruction_class insn_class) {
  auto ask = [](const riscv_disasm_state *t, int c) {
    return riscv_insn_class_supported(&t->context, (riscv_instruction_class)c);
  };
  // class_answers has no entry for a class outside this range, so such a class is asked about each
  // time instead of indexing past the array.
  if (insn_class < 0 || insn_class > INSN_CLASS_LAST)
    return ask(s, insn_class);
  return answer(s->class_answers[insn_class], ask, s, insn_class);
}

}  // namespace

const char *riscv_priv_spec_name(riscv_priv_spec_class c) {
  if (c >= PRIV_SPEC_CLASS_1P9P1 && c <= PRIV_SPEC_CLASS_1P12)
    return priv_spec_names[c - PRIV_SPEC_CLASS_1P9P1];
  return nullptr;
}

// PRIV_SPEC_CLASS_NONE leaves an earlier privileged spec in force. The old subset list is released
// before the new string is parsed into it, and the caches drawn from it are dropped afterwards.
print_insn_function riscv_disassembler_for_isa(const char *isa, riscv_priv_spec_class priv) {
  riscv_disasm_state *s = riscv_disasm_state_get();
  if (priv != PRIV_SPEC_CLASS_NONE)
    s->priv_spec = priv;
  riscv_free_subset_list(&s->subsets);
  riscv_parse_arch_string(&s->context, isa);
  riscv_disasm_subsets_changed(s);
  // The cached section pointer and symbol index belong to whatever was printed before and mean
  // nothing for another file.
  map_cache = mapping_cache{};
  return riscv_print_insn;
}

print_insn_function riscv_disassembler_for(const vexa *file) {
  const disasm_object_queries *q = disasm_get_object_queries();
  char *arch = nullptr;
  unsigned major = 0, minor = 0, revision = 0;
  riscv_priv_spec_class priv = PRIV_SPEC_CLASS_NONE;
  if (file && q && q->file_riscv_attributes &&
      q->file_riscv_attributes(file, &arch, &major, &minor, &revision)) {
    riscv_disasm_state *s = riscv_disasm_state_get();
    // Starting from the current class means that a version without a matching name leaves the
    // setting as it was.
    priv = s->priv_spec;
    priv_spec_from_version(major, minor, revision, &priv);
  }
  print_insn_function f = riscv_disassembler_for_isa(arch ? arch : "rv64gc", priv);
  free(arch);
  return f;
}

// Leaves the state untouched if the index is out of range or the symbol belongs to another
// section. A plain $x switches to instructions but keeps the ISA in force.
void riscv_update_mapping_state(int index, riscv_disasm_map_state *st, disasm_info *info) {
  const disasm_object_queries *q = disasm_get_object_queries();
  if (!queries_usable(q) || !info->symbol_table || index < 0 || index >= info->symbol_table_size)
    return;
  const asymbol *s = info->symbol_table[index];
  if (!s || (info->section && q->symbol_section(s) != info->section))
    return;
  const char *name = q->symbol_name(s);
  if (!name)
    return;
  if (strcmp(name, "$x") == 0) {
    *st = RISCV_MAP_INSN;
  } else if (strcmp(name, "$d") == 0) {
    *st = RISCV_MAP_DATA;
  } else if (strncmp(name, "$xrv", 4) == 0) {
    *st = RISCV_MAP_INSN;
    riscv_disasm_state *ds = riscv_disasm_state_get();
    riscv_free_subset_list(&ds->subsets);
    // Skips "$x" and cuts at the first dot, so "$xrv64gc.foo" yields "rv64gc".
    const char *isa = name + 2;
    const char *dot = strchr(isa, '.');
    char *copy = dot ? checked_strndup(isa, (size_t)(dot - isa)) : checked_strdup(isa);
    riscv_parse_arch_string(&ds->context, copy);
    riscv_disasm_subsets_changed(ds);
    free(copy);
  }
}

// Returns false for symbols that should not appear as labels: mapping symbols and the name ".L0 ",
// whose trailing space is part of the comparison. Symbols whose name cannot be found out are kept.
bool riscv_symbol_filter(asymbol *symbol, disasm_info *) {
  if (!symbol)
    return false;
  const disasm_object_queries *q = disasm_get_object_queries();
  if (!q || !q->symbol_name)
    return true;
  const char *name = q->symbol_name(symbol);
  if (!name)
    return true;
  return strcmp(name, ".L0 ") != 0 && !is_mapping_symbol_name(name);
}

// byte_group_size is an input here: callers set it to the number of bytes read, and it selects
// directive and digit count.
int riscv_print_data(uint64_t, uint64_t value, const vexa_byte *, disasm_info *info) {
  info->display_byte_order = info->byte_order;
  const char *directive;
  int digits;
  switch (info->byte_group_size) {
  case 1: directive = ".byte"; digits = 2; info->row_byte_count = 6; break;
  case 2: directive = ".short"; digits = 4; info->row_byte_count = 8; break;
  case 3: directive = ".word"; digits = 6; info->row_byte_count = 7; break;
  case 8: directive = ".dword"; digits = 16; info->row_byte_count = 8; break;
  default:
    // Partial reads of 5 to 7 bytes show their first word.
    info->byte_group_size = 4;
    directive = ".word";
    digits = 8;
    info->row_byte_count = 8;
    value &= 0xffffffffu;
    break;
  }
  disasm_text_out out(info);
  out.text(dis_style_assembler_directive, directive);
  out.character(dis_style_text, '\t');
  out.hex_digits(dis_style_immediate, value, digits, true);
  // For the default case this is 4 even if more bytes were read, so a caller advancing by the
  // result comes to the remaining bytes next.
  return info->byte_group_size;
}

// Prints the first acceptable row for the word, or a .insn line if there is none, and returns the
// instruction's length either way. For instructions over eight bytes word holds just the low part;
// bytes and length serve the .insn form.
int riscv_decode_one_insn(uint64_t address, uint64_t word, const vexa_byte *bytes, int length,
                          disasm_info *info) {
  riscv_disasm_state *s = riscv_disasm_state_get();
  build_opcode_hash();
  int insn_len = riscv_insn_length(word);
  info->code_byte_order = 1;
  info->row_byte_count = 8;
  info->byte_group_size = (insn_len % 4 == 0) ? 4 : 2;
  info->display_byte_order = 1;
  info->insn_details_set = 1;
  info->delay_slot_count = 0;
  info->data_size = 0;
  info->insn_kind = dis_nonbranch;
  // The record is reused from one instruction to the next, so kind and targets are cleared before
  // decoding; otherwise an earlier branch would show through.
  info->target_address = info->second_target_address = 0;
  if (!s->int_names)
    choose_abi_names(s);

  const std::vector<const riscv_opcode *> &candidates = opcode_candidates[hash_key(word)];
  if (!candidates.empty()) {
    const disasm_object_queries *q = disasm_get_object_queries();
    // The machine given by the client comes first, then the class of the ELF file. If neither is
    // known, xlen keeps its earlier value, such as the one from the ISA string.
    if (info->machine == DISASM_MACH_RISCV64)
      s->xlen = 64;
    else if (info->machine == DISASM_MACH_RISCV32)
      s->xlen = 32;
    else if (info->section && q && q->section_file_is_elf64)
      s->xlen = q->section_file_is_elf64(info->section) ? 64 : 32;
    // Under zfinx floating-point operands live in the integer registers and take their names.
    // Otherwise the table is derived again from int_names, because an earlier ISA with zfinx may
    // have overwritten fp_names.
    if (has_zfinx(s))
      s->fp_names = s->int_names;
    else
      s->fp_names = s->int_names == riscv_gpr_abi_names ? riscv_fpr_abi_names : riscv_fpr_numeric_names;
    // These settings take part in choosing a row, so a change makes the remembered rows stale. A
    // new setting that the loop below depends on must be added here too.
    if (decode_settings.xlen != s->xlen || decode_settings.no_aliases != s->no_aliases ||
        decode_settings.max != s->max || decode_settings.isa_spec != s->isa_spec) {
      decode_settings = {s->xlen, s->no_aliases, s->max, s->isa_spec};
      ++decode_stamp;
    }
    decoded_word &known = decoded_words[decoded_word_slot(word)];
    const riscv_opcode *row = nullptr;
    if (known.stamp != decode_stamp || known.word != word) {
      // The first row to pass all tests wins, so table order decides between rows that match the
      // same word. With no_aliases set, an alias is passed over and the search goes on to later
      // rows.
      for (const riscv_opcode *const *at = candidates.data(); *at; ++at) {
        const riscv_opcode *candidate = *at;
        if (!candidate->match_check(candidate, word))
          continue;
        if (s->no_aliases && (candidate->flags & OPCODE_FLAG_ALIAS))
          continue;
        if (candidate->required_xlen != 0 && candidate->required_xlen != s->xlen)
          continue;
        if (!s->max && !class_supported(s, candidate->insn_class))
          continue;
        row = candidate;
        break;
      }
      // A null row is stored too, so a word that matches nothing is not searched for again. A
      // different word in the same slot is simply replaced.
      known = {word, row, decode_stamp, row ? (uint32_t)strlen(row->name) : 0};
    }
    row = known.row;
    if (row) {
      riscv_disasm_private *p = private_of(info);
      disasm_text_out(info).text(dis_style_mnemonic, row->name, known.name_length);
      p->target_known = 0;
      riscv_print_operands(row->operand_spec, word, address, info);
      // The operand printer leaves an address here that has to follow the complete operand list.
      // The flag is cleared after use, or the next instruction would repeat the comment.
      if (p->comment_pending) {
        p->target_known = 1;
        info->target_address = p->comment_address;
        disasm_text_out(info).text(dis_style_comment_start, " # ", 3);
        info->print_address(info->target_address, info);
        p->comment_pending = 0;
      }
      // A control transfer whose target is not known here (ret, jr, a
      // jalr through a register) is not reported as one: the client would
      // take the cleared target, address 0, for its destination.
      switch (riscv_opcode_type_of(row)) {
      case OPCODE_TYPE_JUMP: if (p->target_known) info->insn_kind = dis_branch; break;
      case OPCODE_TYPE_CONDBRANCH: if (p->target_known) info->insn_kind = dis_condbranch; break;
      case OPCODE_TYPE_JSR: if (p->target_known) info->insn_kind = dis_jsr; break;
      case OPCODE_TYPE_DREF: info->insn_kind = dis_dref; break;
      default: break;
      }
      // The row stores the size as a power of two plus one, leaving 0 for none: 1 gives 1 byte, 3
      // gives 4 and 4 gives 8.
      if (uint32_t ds = riscv_opcode_data_size_of(row))
        info->data_size = (uint8_t)(1u << (ds - 1));
      return insn_len;
    }
  }
  info->insn_kind = dis_noninsn;
  disasm_text_out out(info);
  out.text(dis_style_assembler_directive, ".insn");
  out.character(dis_style_text, '\t');
  out.decimal(dis_style_immediate, insn_len);
  out.text(dis_style_text, ", ");
  out.text(dis_style_immediate, "0x");
  // Counted in halfwords and limited to the bytes actually supplied, which may be fewer than the
  // instruction's length.
  int pieces = (length < insn_len ? length : insn_len) / 2;
  int top = 0;
  for (int i = pieces - 1; i > 0; --i)
    if (bytes[2 * i] | bytes[2 * i + 1]) {
      top = i;
      break;
    }
  // Goes from the highest nonzero halfword down, so the pieces read as one number: bytes 0b 00 01
  // 00 give 0001 and then 000b. Halfword 0 is printed even when everything is zero.
  for (int i = top; i >= 0; --i)
    out.hex_digits(dis_style_immediate, (unsigned)(bytes[2 * i] | (bytes[2 * i + 1] << 8)), 4, false);
  return insn_len;
}

// Returns the number of bytes consumed, or -1 after a memory error has been reported.
int32_t riscv_print_insn(uint64_t address, disasm_info *info) {
  riscv_disasm_state *s = riscv_disasm_state_get();
  if (info->options)
    parse_options(info);
  else if (!s->int_names)
    choose_abi_names(s);
  private_of(info);

  vexa_byte bytes[24] = {};
  riscv_disasm_map_state st = mapping_state_for(address, info);
  // With DISASM_FLAG_ALL_SECTIONS set, data regions are decoded as instructions too.
  if (st == RISCV_MAP_DATA && !(info->flags & DISASM_FLAG_ALL_SECTIONS)) {
    int size = data_size_at(address, info);
    int got = read_shortening(address, bytes, size, info);
    if (got < 0)
      return -1;
    info->byte_group_size = got;
    return riscv_print_data(address, get_le(bytes, got), bytes, info);
  }
  // Two bytes come first because they tell the length; asking for four could fail on a short
  // instruction at the very end of the readable bytes. A lone last byte is printed as data.
  int status = info->read_memory(address, bytes, 2, info);
  if (status != 0) {
    status = info->read_memory(address, bytes, 1, info);
    if (status != 0) {
      info->memory_error(status, address, info);
      return -1;
    }
    info->byte_group_size = 1;
    return riscv_print_data(address, bytes[0], bytes, info);
  }
  int length = riscv_insn_length(get_le(bytes, 2));
  int got = length == 2 ? 2 : read_shortening(address, bytes, length, info);
  if (got < 0)
    return -1;
  // An instruction cut off by the end of readable memory is shown as data: two bytes out of four
  // come out as .short.
  if (got < length) {
    info->byte_group_size = got;
    return riscv_print_data(address, get_le(bytes, got), bytes, info);
  }
  return riscv_decode_one_insn(address, get_le(bytes, got), bytes, got, info);
}

// The tables are static, so the returned pointers stay valid. The counts are written by hand and
// must change along with the arrays, and the spec values must match priv_spec_names, which the
// parser compares against.
const riscv_option_table *riscv_disassembler_option_table() {
  static const char *const spec_values[] = {"1.9.1", "1.10", "1.11", "1.12"};
  static const riscv_option_arg args[] = {{"SPEC", spec_values, 4}};
  static const riscv_option_entry options[] = {
      {"numeric", "Print numeric register names, rather than ABI names.", nullptr},
      {"no-aliases", "Disassemble only into canonical instructions.", nullptr},
      {"priv-spec=", "Print the CSR according to the chosen privilege spec.", &args[0]},
  };
  static const riscv_option_table table = {options, 3, args, 1};
  return &table;
}

void riscv_print_option_help(FILE *stream) {
  const riscv_option_table *t = riscv_disassembler_option_table();
  fprintf(stream, "\nThe following RISC-V specific disassembler options are supported for use\n"
                  "with the -M switch (multiple options should be separated by commas):\n");
  fprintf(stream, "\n");
  size_t longest = 0;
  for (int i = 0; i < t->option_count; ++i) {
    size_t len = strlen(t->options[i].name) + (t->options[i].arg ? strlen(t->options[i].arg->name) : 0);
    if (len > longest)
      longest = len;
  }
  for (int i = 0; i < t->option_count; ++i) {
    const riscv_option_entry &o = t->options[i];
    size_t len = strlen(o.name) + (o.arg ? strlen(o.arg->name) : 0);
    fprintf(stream, "  %s", o.name);
    if (o.arg)
      fprintf(stream, "%s", o.arg->name);
    // Pads to a common column. The longest entry, "priv-spec=SPEC", has 14 characters and gets a
    // width of 1, while "numeric" has 7 and gets 8, so both end at column 15.
    if (o.description)
      fprintf(stream, "%*c %s", (int)(longest + 1 - len), ' ', o.description);
    fprintf(stream, "\n");
  }
  for (int i = 0; i < t->arg_count; ++i) {
    const riscv_option_arg &a = t->args[i];
    if (a.value_count == 0)
      continue;
    fprintf(stream, "\n  For the options above, the following values are supported for \"%s\":\n   ",
            a.name);
    for (int v = 0; v < a.value_count; ++v)
      fprintf(stream, " %s", a.values[v]);
    fprintf(stream, "\n");
  }
  fprintf(stream, "\n");
}

// The second call is needed because remembered rows and class answers were drawn from the list
// just released.
void riscv_free_disassembler_state() {
  riscv_free_subset_list(&riscv_disasm_state_get()->subsets);
  riscv_disasm_subsets_changed(riscv_disasm_state_get());
}
