// Relocating one input object of an ELF final link: its local symbols, its
// sections copied into the output image and relocated there by the back
// end straight from their RELA entries, and its relocations rewritten for
// the output when they are emitted.
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_complex_relocs.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace {

constexpr flagword REVERSED_ENTRIES = 0x4000000;

struct input_object {
  elf_final_link_info *flinfo;
  vexa_link_info *info;
  vexa *input;
  vexa *output;
  elf_file_data *data;
  Elf_Internal_Shdr *symtab;
  uint64_t local_count;   // symbols the local work looks at
  uint64_t first_global;  // index of the first symbol with a hash entry
  uint64_t symbol_count;  // of the whole table
  Elf_Internal_Sym *syms;
  // The input's own copy of its locals when no earlier pass kept them.
  Elf_Internal_Sym *decoded;
  bool bad_symtab;
  bool relocatable;
  // Whether relocations may go to the output, which names locals by their
  // output index; else symbol_indices is neither written nor read.
  bool indices_read;
  bool file_symbol_written;
  // Whether some local is complex or defined in a discarded section, found
  // while the locals are written.
  bool locals_need_checks;
  // Whether no global asks for a look when a relocation names it, once
  // globals_looked_at.
  bool globals_need_no_checks;
  bool globals_looked_at;
};

unsigned st_type(const Elf_Internal_Sym &sym) { return sym.st_info & 0xf; }
unsigned st_bind(const Elf_Internal_Sym &sym) { return sym.st_info >> 4; }

// The section of a local symbol's st_shndx as the link sees it.
asection *section_of_symbol(vexa *input, uint32_t shndx) {
  if (shndx == SHN_UNDEF) return vexa_und_section_ptr;
  if (shndx == SHN_ABS) return vexa_abs_section_ptr;
  if (shndx == SHN_COMMON) return vexa_com_section_ptr;
  asection *section = shndx < SHN_LORESERVE ? vexa_elf_section_from_index(input, shndx) : nullptr;
  return section != nullptr ? section : vexa_und_section_ptr;
}

bool section_left_the_output(vexa *output, const asection *section) {
  const asection *o = section->output_section;
  if (o == nullptr) return true;
  if (vexa_is_std_section(o)) return false;
  return o->owner != output || (o->flags & VEXA_SEC_EXCLUDE) != 0 ||
         (o->prev == nullptr && output->sections != o);
}

const char *base_name(const char *path) {
  if (path == nullptr) return nullptr;
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Out of line: most inputs' locals were kept.
[[gnu::noinline]] bool read_local_symbols(input_object &in) {
  elf_final_link_info *flinfo = in.flinfo;
  if (in.local_count > flinfo->symbol_scratch_count) {
    // The driver sized the buffers by the tables that fit their files.
    _vexa_emit_error_message("%pB: error: the symbol table extends past the end of the file", in.input);
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  // Kept by an earlier pass (the scan, relaxation) as internal records of
  // the sh_info locals.
  auto *kept = reinterpret_cast<Elf_Internal_Sym *>(in.symtab->contents);
  if (kept != nullptr && !in.bad_symtab) {
    in.syms = kept;
    return true;
  }
  if (in.local_count == 0) {
    // Nothing is read through it; the back end still gets a table.
    static Elf_Internal_Sym no_locals[1];
    in.syms = no_locals;
    return true;
  }
  // Read for this input alone: most inputs' locals were kept, and a buffer
  // for the largest would be megabytes of heap that are seldom used.
  if (in.local_count > SIZE_MAX / sizeof(Elf_Internal_Sym)) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  in.decoded = static_cast<Elf_Internal_Sym *>(vexa_heap_alloc((size_t)in.local_count * sizeof(Elf_Internal_Sym)));
  if (in.decoded == nullptr) return false;
  in.syms = vexa_elf_get_elf_syms(in.input, in.symtab, (size_t)in.local_count, 0, in.decoded, nullptr, nullptr);
  if (in.syms == nullptr) return false;
  // A table whose globals come first is read whole; the kept records
  // carry the values relaxation moved.
  if (kept != nullptr) {
    uint64_t kept_count = in.symtab->sh_info < in.symbol_count ? in.symtab->sh_info : in.symbol_count;
    if (kept_count > in.local_count) kept_count = in.local_count;
    memcpy(in.syms, kept, (size_t)kept_count * sizeof(Elf_Internal_Sym));
  }
  return true;
}

// The symbol as written to the output: section index of its output
// section, value in the output; false when the section has no index.
bool make_output_local(input_object &in, const Elf_Internal_Sym &sym, asection *section, Elf_Internal_Sym *out) {
  *out = sym;
  asection *o = section->output_section != nullptr ? section->output_section : section;
  unsigned index = vexa_elf_section_index(in.output, o);
  if (index == SHN_BAD) return false;
  out->st_shndx = index;
  out->st_value += section->output_offset;
  if (!in.relocatable) {
    out->st_value += o->vma;
    if (st_type(*out) == STT_TLS) {
      elf_link_symbol_table *htab = elf_link_table_of(in.info);
      asection *tls = htab != nullptr ? htab->tls_section.section : nullptr;
      if (tls != nullptr)
        out->st_value -= tls->vma;
      else
        out->st_info = (unsigned char)((st_bind(*out) << 4) | STT_NOTYPE);
    }
  }
  return true;
}

bool write_file_symbol(input_object &in) {
  Elf_Internal_Sym file{};
  file.st_info = (STB_LOCAL << 4) | STT_FILE;
  file.st_shndx = SHN_ABS;
  const char *name = in.input->lto_output ? nullptr : base_name(in.input->filename);
  if (elf_link_output_symbol(in.flinfo, name, &file, vexa_abs_section_ptr, nullptr) == 0) return false;
  ++in.flinfo->file_symbol_count;
  in.file_symbol_written = true;
  return true;
}

// An unnamed symbol is no label by any of the formats' rules: the target
// is not asked about one.
bool is_local_label(input_object &in, const char *name) {
  return name[0] != '\0' && in.input->target->is_local_label_name != nullptr &&
         in.input->target->is_local_label_name(in.input, name);
}

// Whether an output section index is written in a symbol's record itself,
// with no extended index word: the short way writes only such.
bool fits_a_record(uint32_t index) { return index < SHN_LORESERVE_EXTERNAL || index >= SHN_LORESERVE; }

// What the local symbols of one input section become, worked out at the
// first of them: most of a large object's locals share a few sections.
struct local_section_fate {
  enum kind_type : uint8_t { unknown, written, dropped, by_symbol };
  // What the short way knows of the section: the row of its plan.
  enum state_type : uint8_t {
    not_known,          // each local is the general case's
    dropped_kept,       // dropped, not by the link
    dropped_discarded,  // by the link: relocations against its locals are checked
    kept,               // written, its index not known yet or one that needs an extended word
    kept_indexed,       // written, its index known and one a record holds
    state_count
  };
  asection *section;
  vexa_vma base;        // added to st_value in the output
  unsigned index;       // of the output section, SHN_BAD until first needed
  kind_type kind;
  state_type state;
};

// The string table of the symbols once it is loaded and ends in a NUL, so
// that a name in range needs no lookup call.
struct local_names {
  const char *bytes = nullptr;
  uint64_t size = 0;

  const char *lookup(input_object &in, unsigned offset) {
    if (offset < size) return offset != 0 ? bytes + offset : "";
    const char *name = vexa_elf_section_string(in.input, in.symtab->sh_link, offset);
    if (bytes == nullptr && name != nullptr) learn(in);
    return name;
  }
  void learn(input_object &in) {
    elf_file_data *data = in.data;
    unsigned link = in.symtab->sh_link;
    if (link == SHN_UNDEF || link >= data->section_count) return;
    const Elf_Internal_Shdr *hdr = data->section_headers[link];
    if (hdr->contents == nullptr || hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != 0) return;
    bytes = reinterpret_cast<const char *>(hdr->contents);
    size = hdr->sh_size;
  }
};

// The fate of section index `shndx` for local symbols, or null when each
// symbol must be looked at alone (special indices, merged sections).
[[gnu::always_inline]] inline local_section_fate *fate_of(input_object &in, local_section_fate *fates, size_t count,
                                                           uint32_t shndx) {
  if (shndx >= count || shndx >= SHN_LORESERVE) return nullptr;
  local_section_fate &fate = fates[shndx];
  if (fate.kind != local_section_fate::unknown) return fate.kind == local_section_fate::by_symbol ? nullptr : &fate;
  asection *section = section_of_symbol(in.input, shndx);
  fate.section = section;
  fate.index = SHN_BAD;
  const bool discarded = elf_section_discarded(section);
  if (vexa_is_und_section(section)) {
    fate.kind = local_section_fate::dropped;
  } else if ((section->flags & VEXA_SEC_MERGE) != 0) {
    fate.kind = local_section_fate::by_symbol;
    return nullptr;
  } else if (section_left_the_output(in.output, section) || discarded) {
    fate.kind = local_section_fate::dropped;
  } else {
    fate.kind = local_section_fate::written;
    fate.state = local_section_fate::kept;
    fate.base = section->output_offset + (in.relocatable ? 0 : section->output_section->vma);
    return &fate;
  }
  fate.state = discarded ? local_section_fate::dropped_discarded : local_section_fate::dropped_kept;
  return &fate;
}

// The local symbols' walk: what it decided once for the input, and the
// general case of one local.
struct local_walk {
  input_object &in;
  bool none, strip_some, discard_labels, discard_merged_labels;
  std::vector<local_section_fate> fates;
  local_names names;

  explicit local_walk(input_object &object)
      : in(object), fates(object.data->section_count, local_section_fate{}) {
    vexa_link_info *info = in.info;
    none = info->strip_mode == vexa_strip_all || info->discard_mode == vexa_discard_all;
    strip_some = info->strip_mode == vexa_strip_some;
    discard_labels = info->discard_mode == vexa_discard_l;
    discard_merged_labels = info->discard_mode == vexa_discard_sec_merge && !in.relocatable;
    names.learn(in);
  }

  // Once the input's file symbol is out: the fate of every section, with
  // the output index of each written one whose index is already its own,
  // so that the first local of a section can take the short way too.
  // Nothing here changes anything but the fates.
  void learn_section_fates() {
    for (size_t shndx = 1; shndx < fates.size() && shndx < SHN_LORESERVE; ++shndx) {
      local_section_fate *fate = fate_of(in, fates.data(), fates.size(), (uint32_t)shndx);
      if (fate == nullptr || fate->state != local_section_fate::kept) continue;
      const asection *o = fate->section->output_section;
      const elf_section_extra *extra = elf_section_extra_of(o);
      if (vexa_is_std_section(o) || extra == nullptr || extra->own_index == 0 || !fits_a_record(extra->own_index))
        continue;
      fate->index = extra->own_index;
      fate->state = local_section_fate::kept_indexed;
    }
  }

  // Local `i` of any kind: its section in symbol_sections, and its output
  // index in symbol_indices when it is written. False on error.
  bool output_local(uint64_t i) {
    elf_final_link_info *flinfo = in.flinfo;
    vexa_link_info *info = in.info;
    uint32_t *indices = in.indices_read ? flinfo->symbol_indices : nullptr;
    asection **sections = flinfo->symbol_sections;
    if (indices != nullptr) indices[i] = elf_no_output_index;
    Elf_Internal_Sym &sym = in.syms[i];
    if (in.bad_symtab && st_bind(sym) != STB_LOCAL) {
      sections[i] = nullptr;
      return true;
    }
    local_section_fate *fate = fate_of(in, fates.data(), fates.size(), sym.st_shndx);
    asection *section;
    if (fate != nullptr) {
      section = fate->section;
      sections[i] = section;
      if (fate->kind == local_section_fate::dropped || st_type(sym) == STT_SECTION || none) return true;
    } else {
      section = section_of_symbol(in.input, sym.st_shndx);
      if (st_type(sym) != STT_SECTION && (section->flags & VEXA_SEC_MERGE) != 0) {
        if (void *member = vexa_elf_merge_member_of(section))
          sym.st_value = _vexa_merged_output_offset(in.input, &section, member, sym.st_value);
      }
      sections[i] = section;
      if (vexa_is_und_section(section) || st_type(sym) == STT_SECTION || none) return true;
      if (sym.st_shndx < SHN_LORESERVE &&
          (section_left_the_output(in.output, section) || elf_section_discarded(section)))
        return true;
    }
    const char *name = names.lookup(in, (unsigned)sym.st_name);
    if (name == nullptr) return false;
    if (strip_some && (info->keep_set == nullptr || vexa_hash_lookup(info->keep_set, name, false, false) == nullptr))
      return true;
    bool mergeable = (section->flags & VEXA_SEC_MERGE) != 0;
    if ((discard_labels || (discard_merged_labels && mergeable)) && is_local_label(in, name)) return true;
    if (st_type(sym) == STT_FILE) {
      if (in.input->lto_output) return true;
      ++flinfo->file_symbol_count;
    } else if (!in.file_symbol_written && !write_file_symbol(in)) {
      return false;
    }
    Elf_Internal_Sym out;
    if (fate != nullptr && (in.relocatable || st_type(sym) != STT_TLS)) {
      if (fate->index == SHN_BAD) {
        fate->index = vexa_elf_section_index(in.output, section->output_section);
        if (fate->index == SHN_BAD) return false;
        if (fits_a_record(fate->index)) fate->state = local_section_fate::kept_indexed;
      }
      out = sym;
      out.st_shndx = fate->index;
      out.st_value += fate->base;
    } else if (!make_output_local(in, sym, section, &out)) {
      return false;
    }
    uint64_t index = in.output->symcount;
    int result = elf_link_output_symbol(flinfo, name, &out, section, nullptr);
    if (result == 0) return false;
    if (result == 1 && indices != nullptr) indices[i] = (uint32_t)index;
    in.file_symbol_written = true;
    return true;
  }
};

// vexa_elf_is_local_label's rule inline, for a name that ends before its
// table does.
bool is_elf_local_label(const char *name) {
  if (name[0] == '.') return name[1] == 'L' || name[1] == '.';
  if (name[0] == '_') return name[1] == '.' && name[2] == 'L' && name[3] == '_';
  return name[0] == 'L' && name[1] >= '0' && name[1] <= '9' && name[2] == '\001';
}

constexpr bool is_complex_type(unsigned type) { return type == STT_RELC || type == STT_SRELC; }

// What the short way does with a local, by its section's state and its
// st_info.
enum class local_step : uint8_t {
  general,         // the walk's general case
  drop,            // no output symbol
  drop_checked,    // none, and relocations against the input's locals are checked
  label,           // dropped when the label rule takes its name, else general
  // The writing steps come last.
  write_or_label,  // written when unnamed, else as label
  write,           // written when unnamed, else general
};

using local_plan = local_step[local_section_fate::state_count][256];

// The plans for each way the walk can be set, made when the program is
// built: `none`, no local is written; `labels`, the label rule drops some;
// `writes`, unnamed locals of a kept section with its index known are
// written straight.
struct local_plans {
  local_plan plans[8];

  static constexpr unsigned way(bool none, bool labels, bool writes) { return none | labels << 1 | writes << 2; }

  constexpr local_plans() : plans() {
    for (unsigned w = 0; w < 8; ++w) {
      const bool none = (w & 1) != 0, labels = (w & 2) != 0, writes = (w & 4) != 0;
      local_plan &plan = plans[w];
      for (unsigned info = 0; info < 256; ++info) {
        const unsigned type = info & 0xf;
        const bool complex = is_complex_type(type);
        plan[local_section_fate::not_known][info] = local_step::general;
        plan[local_section_fate::dropped_kept][info] = complex ? local_step::drop_checked : local_step::drop;
        plan[local_section_fate::dropped_discarded][info] = local_step::drop_checked;
        const local_step kept = type == STT_SECTION ? local_step::drop
                                : complex           ? (none ? local_step::drop_checked : local_step::general)
                                : none              ? local_step::drop
                                : labels            ? local_step::label
                                                    : local_step::general;
        plan[local_section_fate::kept][info] = kept;
        // Local notype, object and function symbols only: nothing else
        // about them is looked at on the way out.
        plan[local_section_fate::kept_indexed][info] =
            writes && info <= STT_FUNC ? (labels ? local_step::write_or_label : local_step::write) : kept;
      }
    }
  }
};
constexpr local_plans short_way_plans{};

// What the short way reads and keeps over a run of locals.
struct short_way_state {
  const Elf_Internal_Sym *syms;
  uint64_t count;
  const local_section_fate *fates;
  size_t fate_count;
  uint32_t *indices;  // null when unread
  asection **sections;
  vexa_byte *records;  // the output buffer's, from .symtab index `flushed` on
  uint64_t flushed;
  uint64_t capacity;
  uint64_t written;  // the output's symbol count
  const char *name_bytes;
  uint64_t name_size;
  bool (*label_rule)(vexa *, const char *);
  vexa *input;
  vexa *output;
  bool need_checks;
};

// How the short way lays down an unnamed local's record in the output's
// form: st_name 0, its section's output index, st_value moved by the
// section's base. The index is one a record holds; an extended word, where
// the output has them, stays zero.
// An ELF64 record in the host's order is three words, the first of them
// st_name, st_info, st_other and the index.
struct plain_elf64_records {
  static constexpr size_t size = 24;
  explicit plain_elf64_records(vexa *) {}
  static void store(vexa_byte *p, const Elf_Internal_Sym &sym, uint32_t index, vexa_vma base) {
    static_assert(offsetof(Elf_Internal_Sym, st_other) == offsetof(Elf_Internal_Sym, st_info) + 1);
    uint16_t info_other;
    memcpy(&info_other, &sym.st_info, 2);
    const uint64_t head = (uint64_t)info_other << 32 | (uint64_t)(uint16_t)index << 48;
    const uint64_t value = sym.st_value + base;
    memcpy(p, &head, 8);
    memcpy(p + 8, &value, 8);
    memcpy(p + 16, &sym.st_size, 8);
  }
};
// Any other class or byte order, through the class's writer.
struct class_records {
  explicit class_records(vexa *out) : output(out), ops(elf_class_ops_of(out)), size(ops->sizeof_sym) {}
  void store(vexa_byte *p, const Elf_Internal_Sym &sym, uint32_t index, vexa_vma base) const {
    Elf_Internal_Sym record = sym;
    record.st_shndx = index;
    record.st_value += base;
    ops->swap_symbol_out(output, &record, p, nullptr);
  }
  vexa *output;
  const elf_class_ops *ops;
  size_t size;
};

// The locals from `i` on the short way takes: the index of the first left
// to the general case, or the count. Apart from the walk, and with what it
// uses in locals, so that the stores cannot be taken to change them; with
// the ELF label rule inline, the loop calls nothing. The records it writes
// go straight into the output buffer.
template <class Records, bool elf_label_rule, bool with_indices>
[[gnu::noinline]] uint64_t take_short_way(short_way_state &state, const local_plan &plan, uint64_t i) {
  const Elf_Internal_Sym *const syms = state.syms;
  const uint64_t count = state.count;
  const local_section_fate *const fates = state.fates;
  const size_t fate_count = state.fate_count;
  uint32_t *const indices = state.indices;
  asection **const sections = state.sections;
  const Records records(state.output);
  const uint64_t capacity = state.capacity;
  const char *const name_bytes = state.name_bytes;
  const uint64_t name_size = state.name_size;
  bool (*const label_rule)(vexa *, const char *) = state.label_rule;
  vexa *const input = state.input;
  uint64_t written = state.written;
  bool need_checks = state.need_checks;
  // A name from 1 to name_size - 2 has two bytes before the table's
  // closing NUL: most labels are told by them alone.
  const uint64_t two_byte_names = name_size > 2 ? name_size - 2 : 0;
  uint16_t dot_l;
  memcpy(&dot_l, ".L", 2);
  auto is_dropped_label = [=](uint64_t name) {
    if constexpr (elf_label_rule) {
      if (name - 1 < two_byte_names) {
        uint16_t head;
        memcpy(&head, name_bytes + name, 2);
        if (head == dot_l) return true;
      }
    }
    if (name == 0 || name >= name_size) return false;
    const char *text = name_bytes + name;
    if constexpr (elf_label_rule)
      return is_elf_local_label(text);
    else
      return text[0] != '\0' && label_rule(input, text);
  };
  // Most locals follow one of their own section: a run of them is taken
  // with its section's fate at hand. The short way changes no fate.
  while (i < count) {
    const uint32_t shndx = syms[i].st_shndx;
    if (shndx >= fate_count) break;
    const local_section_fate &fate = fates[shndx];
    // No more locals than the buffer has room for are looked at, so that
    // a write needs no check. A full buffer takes the row of a section
    // whose index is not known, which has no writes: the general case
    // writes the next, and makes room.
    const uint64_t room = capacity > written ? capacity - written : 0;
    const uint64_t end = room == 0 || count - i <= room ? count : i + room;
    const local_step *const row =
        plan[room == 0 && fate.state == local_section_fate::kept_indexed ? local_section_fate::kept : fate.state];
    const vexa_vma base = fate.base;
    const uint32_t index = fate.index;
    asection *const section = fate.section;
    vexa_byte *out = state.records + (written - state.flushed) * records.size;
    // Counted up to 0 from the run's most distant end, so that the stores
    // and the loop's test share one register.
    uint32_t *const indices_end = with_indices ? indices + end : nullptr;
    asection **const sections_end = sections + end;
    int64_t k = (int64_t)(i - end);
    const Elf_Internal_Sym *sym = &syms[i];
    bool general = false;
    for (;;) {
      const uint64_t name = sym->st_name;
      const local_step step = row[sym->st_info];
      if (step >= local_step::write_or_label) {
        if (name == 0) {
          records.store(out, *sym, index, base);
          out += records.size;
          if constexpr (with_indices) indices_end[k] = (uint32_t)written;
          ++written;
          sections_end[k] = section;
          if (++k == 0) break;
          ++sym;
          if (sym->st_shndx != shndx) break;
          continue;
        }
        if (step == local_step::write || !is_dropped_label(name)) {
          general = true;
          break;
        }
      } else if (step == local_step::label) {
        if (!is_dropped_label(name)) {
          general = true;
          break;
        }
      } else if (step == local_step::drop_checked) {
        need_checks = true;
      } else if (step != local_step::drop) {
        general = true;
        break;
      }
      if constexpr (with_indices) indices_end[k] = elf_no_output_index;
      sections_end[k] = section;
      if (++k == 0) break;
      ++sym;
      if (sym->st_shndx != shndx) break;
    }
    i = end + k;
    if (general) break;
  }
  state.written = written;
  state.need_checks = need_checks;
  return i;
}

// The short way for the output's records and the walk's label rule.
using short_way_fn = uint64_t (*)(short_way_state &, const local_plan &, uint64_t);
template <bool elf_label_rule, bool with_indices>
short_way_fn short_way_for(const vexa *output) {
  const bool plain = elf_class_ops_of(output)->elf_class == ELFCLASS64 &&
                     !vexa_elf_detail::header_write_swaps(output) && std::endian::native == std::endian::little;
  return plain ? take_short_way<plain_elf64_records, elf_label_rule, with_indices>
               : take_short_way<class_records, elf_label_rule, with_indices>;
}
template <bool with_indices>
short_way_fn short_way_for(const vexa *output, bool elf_label_rule) {
  return elf_label_rule ? short_way_for<true, with_indices>(output) : short_way_for<false, with_indices>(output);
}

bool output_local_symbols(input_object &in) {
  elf_final_link_info *flinfo = in.flinfo;
  vexa *output = in.output;
  local_walk walk(in);
  // Most locals of a large object take a short way once their section's
  // fate is known: those of a dropped section, section symbols, every one
  // under -x or -s, and labels the local-label rule drops are not written;
  // unnamed ones of a kept section that is not merged are written straight
  // once the section's output index is known and the input's file symbol
  // is out. Any other case, or a full buffer, is the walk's general one.
  const bool short_way = !in.bad_symtab;
  const bool writes_unnamed = short_way && !walk.none && !walk.strip_some && walk.names.size != 0 &&
                              elf_data_of(output)->symtab_section != 0 &&
                              elf_backend_of(output)->on_output_symbol == nullptr;
  // The target's label rule, asked only under -X.
  bool (*const label_rule)(vexa *, const char *) =
      walk.discard_labels ? in.input->target->is_local_label_name : nullptr;
  // Unnamed locals are written straight only once their section's index
  // is known: the general case has written a local of the section, and so
  // the input's file symbol.
  const local_plan &plan = short_way_plans.plans[local_plans::way(walk.none, label_rule != nullptr, writes_unnamed)];
  const bool elf_rule = label_rule == vexa_elf_is_local_label;
  const short_way_fn take_short =
      in.indices_read ? short_way_for<true>(output, elf_rule) : short_way_for<false>(output, elf_rule);
  short_way_state state{};
  state.syms = in.syms;
  state.count = in.local_count;
  state.fates = walk.fates.data();
  state.fate_count = walk.fates.size();
  state.indices = in.indices_read ? flinfo->symbol_indices : nullptr;
  state.sections = flinfo->symbol_sections;
  state.name_bytes = walk.names.bytes;
  state.name_size = walk.names.size;
  state.label_rule = label_rule;
  state.input = in.input;
  state.output = output;
  state.need_checks = in.bad_symtab;
  const uint64_t count = in.local_count;
  bool fates_learned = false;
  // The null symbol is always the general case's.
  for (uint64_t i = 0; i < count; ++i) {
    if (i != 0 && short_way) {
      state.records = flinfo->symbol_records;
      state.flushed = flinfo->symbols_flushed;
      state.capacity = flinfo->symbol_capacity;
      state.written = output->symcount;
      i = take_short(state, plan, i);
      output->symcount = (unsigned)state.written;
      if (i == count) break;
    }
    if (!walk.output_local(i)) return false;
    // Worth it only when the locals left outnumber the sections.
    if (!fates_learned && writes_unnamed && in.file_symbol_written && count - i > walk.fates.size()) {
      walk.learn_section_fates();
      fates_learned = true;
    }
    if (i != 0 && !state.need_checks)
      state.need_checks = is_complex_type(st_type(in.syms[i])) || elf_section_discarded(flinfo->symbol_sections[i]);
  }
  in.locals_need_checks = state.need_checks;
  return true;
}

// The hash entry of a relocation's global symbol, or none when the index
// has none.
elf_link_hash_entry *global_entry(input_object &in, uint64_t index) {
  if (in.data->symbol_entries == nullptr || index < in.first_global || index >= in.symbol_count) return nullptr;
  return elf_follow_links(in.data->symbol_entries[index - in.first_global]);
}

bool is_global_index(input_object &in, uint64_t index) {
  return index >= in.local_count || (in.bad_symtab && in.flinfo->symbol_sections[index] == nullptr);
}

uint64_t reloc_symbol_index(const input_object &in, uint64_t info) {
  return elf_class_ops_of(in.output)->address_bits == 64 ? vexa_elf64_r_sym(info) : vexa_elf32_r_sym(info);
}

// The kept section that replaced a discarded one: the end of its chain, of
// the same size.
asection *find_kept_section(asection *discarded) {
  asection *kept = discarded->kept_section;
  for (unsigned steps = 0; kept != nullptr && kept->kept_section != nullptr && steps < 1024; ++steps)
    kept = kept->kept_section;
  if (kept == nullptr || kept->size != discarded->size) return nullptr;
  discarded->kept_section = kept;
  return kept;
}

bool ignores_discarded_targets(const asection *section, vexa *input) {
  const char *name = section->name;
  if (section->sec_info_type == VEXA_SEC_INFO_STABS || section->sec_info_type == VEXA_SEC_INFO_EH_FRAME ||
      section->sec_info_type == VEXA_SEC_INFO_EH_FRAME_ENTRY || strcmp(name, ".sframe") == 0)
    return true;
  const elf_backend_data *bed = elf_backend_of(input);
  return bed->ignore_relocs_to_discarded != nullptr && bed->ignore_relocs_to_discarded(const_cast<asection *>(section));
}

// Evaluates the expression a complex symbol's name holds at the relocated
// place; the symbol is absolute with that value from then on.
bool fix_complex_symbol(input_object &in, asection *section, const Elf_Internal_Rela &rela, uint64_t index) {
  vexa_vma place = rela.r_offset + section->output_offset + section->output_section->vma;
  vexa_vma value = 0;
  if (is_global_index(in, index)) {
    elf_link_hash_entry *h = global_entry(in, index);
    const char *text = h->base.root.string;
    if (!elf_eval_complex_symbol(&value, &text, in.input, in.info, place, in.syms, in.local_count,
                                 h->type == STT_SRELC))
      return false;
    h->base.kind = vexa_linksym_defined;
    h->base.u.def.section = vexa_abs_section_ptr;
    h->base.u.def.value = value;
    return true;
  }
  Elf_Internal_Sym &sym = in.syms[index];
  const char *text = vexa_elf_symbol_name(in.input, in.symtab, &sym, nullptr);
  if (text == nullptr ||
      !elf_eval_complex_symbol(&value, &text, in.input, in.info, place, in.syms, in.local_count,
                               st_type(sym) == STT_SRELC))
    return false;
  sym.st_value = value;
  sym.st_shndx = SHN_ABS;
  in.flinfo->symbol_sections[index] = vexa_abs_section_ptr;
  return true;
}

// Checks every relocation's symbol before the back end relocates: a global
// index without an entry is an error; a definition in a discarded section
// is reported or redirected to its kept section, as the back end asks.
bool check_relocation_symbols(input_object &in, asection *section, const Elf_Internal_Rela *relocs, uint64_t count) {
  const elf_backend_data *bed = elf_backend_of(in.output);
  // What a definition in a discarded section asks for, looked up once one is met.
  int action = -1;
  auto action_of = [&] {
    if (action < 0)
      action = !ignores_discarded_targets(section, in.input) && bed->discarded_reloc_action != nullptr
                   ? int(bed->discarded_reloc_action(section))
                   : 0;
    return unsigned(action);
  };
  unsigned shift = elf_class_ops_of(in.output)->address_bits == 64 ? 32 : 8;
  // A kept section already seen as a local's definition needs no more.
  const asection *kept_definition = nullptr;
  const uint64_t plain_locals = in.bad_symtab ? 0 : in.local_count;
  const Elf_Internal_Sym *const syms = in.syms;
  asection *const *const symbol_sections = in.flinfo->symbol_sections;
  // Without such locals a local's check is its index alone; the null
  // symbol needs none either.
  const uint64_t unchecked = in.locals_need_checks || plain_locals == 0 ? 1 : plain_locals;
  for (uint64_t r = 0; r < count; ++r) {
    uint64_t index = relocs[r].r_info >> shift;
    if (index < unchecked) continue;
    if (index < plain_locals) {
      // The common case first: a local neither complex nor in a discarded section.
      unsigned type = st_type(syms[index]);
      asection *local_definition = symbol_sections[index];
      if (type != STT_RELC && type != STT_SRELC &&
          (local_definition == kept_definition || local_definition == nullptr ||
           !elf_section_discarded(local_definition) || action_of() == 0)) {
        kept_definition = local_definition;
        continue;
      }
    }
    asection *definition = nullptr;
    const char *name = nullptr;
    // A global's entry is followed once for both of its checks.
    const bool global = is_global_index(in, index);
    elf_link_hash_entry *h = global ? global_entry(in, index) : nullptr;
    const unsigned type = global ? (h != nullptr ? h->type : 0) : st_type(syms[index]);
    if (!in.relocatable && is_complex_type(type)) {
      if (!fix_complex_symbol(in, section, relocs[r], index)) return false;
      continue;
    }
    if (global) {
      if (h == nullptr) {
        _vexa_emit_error_message(
            "error: %pB contains a reloc (%#lx) for section %pA that references a non-existent global symbol",
            in.input, (unsigned long)relocs[r].r_info, section);
        vexa_set_error(vexa_err_value_invalid);
        return false;
      }
      if (h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) {
        definition = h->base.u.def.section;
        // A definition only a plug-in's stand-in object made is no
        // definition once real objects refer to it.
        if (definition != nullptr && (definition->flags & VEXA_SEC_LINKER_CREATED) == 0 &&
            elf_is_plugin_input(definition->owner) && (h->ref_by_regular || h->ref_by_dynamic)) {
          vexa *owner = definition->owner;
          h->base.kind = vexa_linksym_undefined;
          h->base.u.undef.owner = owner;
          definition = nullptr;
        }
      }
      name = h->base.root.string;
    } else {
      definition = in.flinfo->symbol_sections[index];
    }
    if (definition == nullptr || !elf_section_discarded(definition) || action_of() == 0) continue;
    // A local's name is looked up only for the message.
    if (name == nullptr) name = vexa_elf_symbol_name(in.input, in.symtab, &in.syms[index], definition);
    if ((action_of() & 1) != 0 && in.info->callbacks != nullptr)
      in.info->callbacks->print_message(
          "%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n", name, section,
          in.input, definition, definition->owner);
    if ((action_of() & 2) != 0 && !is_global_index(in, index))
      if (asection *kept = find_kept_section(definition)) in.flinfo->symbol_sections[index] = kept;
  }
  return true;
}

// Where an input section's bytes go: into the image at its output section's
// file place, into the output section's bytes held in memory, or (none)
// through the generic store.
vexa_byte *destination_of(input_object &in, asection *section, bool *fits) {
  elf_final_link_info *flinfo = in.flinfo;
  asection *o = section->output_section;
  *fits = true;
  Elf_Internal_Shdr *hdr = &elf_section_extra_of(o)->own_header;
  unsigned opb = vexa_octets_in_target_byte(in.output, o);
  if (opb == 0) opb = 1;
  uint64_t start = section->output_offset * opb, size = section->size;
  if (start > hdr->sh_size || size > hdr->sh_size - start) {
    *fits = false;
    return nullptr;
  }
  if (hdr->sh_offset != elf_offset_unplaced && hdr->sh_type != SHT_NOBITS && flinfo->image != nullptr) {
    uint64_t at = hdr->sh_offset + start;
    if (at > flinfo->image_size || size > flinfo->image_size - at) {
      *fits = false;
      return nullptr;
    }
    if (at < flinfo->image_low) flinfo->image_low = at;
    if (at + size > flinfo->image_high) flinfo->image_high = at + size;
    return flinfo->image + at;
  }
  if (hdr->sh_offset == elf_offset_unplaced && hdr->contents != nullptr) return hdr->contents + start;
  return nullptr;
}

bool ensure_contents_buffer(elf_final_link_info *flinfo, uint64_t size) {
  if (size <= flinfo->contents_capacity) return true;
  if (size > SIZE_MAX) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  free(flinfo->contents);
  flinfo->contents = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)size));
  flinfo->contents_capacity = flinfo->contents != nullptr ? size : 0;
  return flinfo->contents != nullptr;
}

// Decompresses straight into `destination`, which holds the section's size.
[[gnu::cold]] bool fill_decompressed_bytes(input_object &in, asection *section, vexa_byte *destination) {
  vexa_size_type readable = _vexa_section_read_limit(in.input, section);
  if (readable > section->size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_byte *into = destination;
  if (!vexa_read_whole_section(in.input, section, &into) || into != destination) {
    _vexa_emit_error_message("%pB: unable to decompress section %pA", in.input, section);
    return false;
  }
  if (readable < section->size) memset(destination + readable, 0, (size_t)(section->size - readable));
  return true;
}

// Copies the section's bytes to `destination`: contents kept on its header
// or the section (edited by relaxation, or made by the linker), else a view
// of the mapped file, else read from the file.
bool fill_section_bytes(input_object &in, asection *section, vexa_byte *destination) {
  vexa_size_type size = section->size;
  if (size == 0) return true;
  const elf_backend_data *bed = elf_backend_of(in.output);
  elf_section_extra *extra = elf_section_extra_of(section);
  const vexa_byte *kept_bytes = extra != nullptr && extra->own_header.contents != nullptr ? extra->own_header.contents
                                                                                          : section->contents;
  if (kept_bytes != nullptr) {
    vexa_size_type kept = size;
    if ((bed->flags & ELF_BACKEND_CACHES_RAWSIZE) != 0 && section->rawsize != 0 && section->rawsize < size) {
      kept = section->rawsize;
      memset(destination + kept, 0, (size_t)(size - kept));
    }
    memcpy(destination, kept_bytes, (size_t)kept);
    return true;
  }
  // A section compressed in the file is linked from its decompressed bytes,
  // which its size already counts.
  if (section->compress_status == VEXA_COMPRESS_ZLIB_IN_FILE || section->compress_status == VEXA_COMPRESS_ZSTD_IN_FILE)
    [[unlikely]] return fill_decompressed_bytes(in, section, destination);
  // A view of the mapped file holds every byte the section reads, so
  // the section cannot run past the file's end: that check is made only
  // without a view.
  if (const vexa_byte *view = vexa_section_file_view(in.input, section)) {
    vexa_size_type readable = _vexa_section_read_limit(in.input, section);
    vexa_size_type count = readable < size ? readable : size;
    memcpy(destination, view, (size_t)count);
    if (count < size) memset(destination + count, 0, (size_t)(size - count));
    return true;
  }
  if (_vexa_section_size_exceeds_file(in.input, section)) {
    _vexa_emit_error_message("%pB: error: section %pA extends past the end of the file", in.input, section);
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  return in.input->target->get_section_contents(in.input, section, destination, 0, size);
}

// Copies bytes that were not relocated in place to the section's place in
// the image, if it has one there: the image is written over that whole
// range at the end, so bytes written to the file there before would be lost.
[[gnu::cold]] bool copy_into_image(input_object &in, asection *section, const vexa_byte *bytes) {
  asection *o = section->output_section;
  const Elf_Internal_Shdr &hdr = elf_section_extra_of(o)->own_header;
  if (in.flinfo->image == nullptr || hdr.sh_offset == elf_offset_unplaced || hdr.sh_type == SHT_NOBITS ||
      (o->flags & VEXA_SEC_HAS_CONTENTS) == 0)
    return false;
  bool fits = true;
  vexa_byte *place = destination_of(in, section, &fits);
  if (place == nullptr) return false;
  memcpy(place, bytes, (size_t)section->size);
  in.output->output_has_begun = 1;
  return true;
}

// Stores bytes that could not be relocated in place: into the image where
// the section has a place there, else through the output's section store.
bool store_section_bytes(input_object &in, asection *section, const vexa_byte *bytes) {
  if (copy_into_image(in, section, bytes)) return true;
  asection *o = section->output_section;
  unsigned opb = vexa_octets_in_target_byte(in.output, o);
  if (opb == 0) opb = 1;
  file_ptr at = (file_ptr)(section->output_offset * opb);
  return vexa_section_store_bytes(in.output, o, bytes, at, section->size);
}

// A section flagged for reverse copying holds address-size words whose
// order the output turns round.
bool reverse_words(input_object &in, asection *section, vexa_byte *bytes) {
  const elf_class_ops *ops = elf_class_ops_of(in.output);
  unsigned word = ops->address_bits / 8;
  vexa_size_type size = section->size;
  if (size <= word) return true;
  bool relocs_agree = (section->flags & VEXA_SEC_RELOC) == 0 ||
                      size * ops->internal_relocs_per_external == (uint64_t)section->reloc_count * word;
  if (size % word != 0 || !relocs_agree) {
    _vexa_emit_error_message("error: %pB: size of section %pA is not multiple of address size", in.input, section);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  for (vexa_size_type low = 0, high = size - word; low < high; low += word, high -= word) {
    vexa_byte swap[16];
    memcpy(swap, bytes + low, word);
    memcpy(bytes + low, bytes + high, word);
    memcpy(bytes + high, swap, word);
  }
  return true;
}

bool write_required_local(input_object &in, uint64_t index) {
  elf_final_link_info *flinfo = in.flinfo;
  if (in.info->strip_mode == vexa_strip_all) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  asection *section = flinfo->symbol_sections[index];
  if (section == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  const Elf_Internal_Sym &sym = in.syms[index];
  const char *name = vexa_elf_section_string(in.input, in.symtab->sh_link, (unsigned)sym.st_name);
  if (name == nullptr) return false;
  Elf_Internal_Sym out;
  if (!make_output_local(in, sym, section, &out)) return false;
  uint64_t at = in.output->symcount;
  int result = elf_link_output_symbol(flinfo, name, &out, section, nullptr);
  if (result == 0) return false;
  if (result != 1) VEXA_ABORT();
  flinfo->symbol_indices[index] = (uint32_t)at;
  return true;
}

// Gives each relocation the output's offset and symbol index and hands the
// section's relocations to the back end's writer.
bool emit_relocations(input_object &in, asection *section, Elf_Internal_Rela *relocs) {
  const elf_backend_data *bed = elf_backend_of(in.output);
  const elf_class_ops *ops = elf_class_ops_of(in.output);
  asection *o = section->output_section;
  elf_section_extra *ie = elf_section_extra_of(section);
  elf_section_extra *oe = elf_section_extra_of(o);
  unsigned per = ops->internal_relocs_per_external;
  bool elf64 = ops->address_bits == 64;
  uint64_t rel_entries = ie->rel.hdr != nullptr && ie->rel.hdr->sh_entsize != 0 ? ie->rel.hdr->sh_size / ie->rel.hdr->sh_entsize : 0;
  uint64_t rela_entries =
      ie->rela.hdr != nullptr && ie->rela.hdr->sh_entsize != 0 ? ie->rela.hdr->sh_size / ie->rela.hdr->sh_entsize : 0;
  vexa_link_hash_entry **rel_hash = oe->rel.hashes != nullptr ? oe->rel.hashes + oe->rel.count : nullptr;
  vexa_link_hash_entry **rela_hash = oe->rela.hashes != nullptr ? oe->rela.hashes + oe->rela.count : nullptr;
  if (oe->rel.count + rel_entries > (oe->rel.hdr != nullptr && oe->rel.hdr->sh_entsize != 0
                                         ? oe->rel.hdr->sh_size / oe->rel.hdr->sh_entsize
                                         : 0) ||
      oe->rela.count + rela_entries > (oe->rela.hdr != nullptr && oe->rela.hdr->sh_entsize != 0
                                           ? oe->rela.hdr->sh_size / oe->rela.hdr->sh_entsize
                                           : 0)) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  uint64_t base = section->output_offset + (in.relocatable ? 0 : o->vma);
  uint64_t last_offset = base;
  uint64_t total = (rel_entries + rela_entries) * per;
  bool rela_normal = false;
  vexa_link_hash_entry **slot = rel_hash;
  for (uint64_t r = 0; r < total; ++r) {
    if (r == rel_entries * per) {
      rela_normal = (bed->flags & ELF_BACKEND_RELA_NORMAL) != 0;
      slot = rela_hash;
    }
    Elf_Internal_Rela &rela = relocs[r];
    vexa_vma offset = vexa_elf_output_offset(in.input, in.info, section, rela.r_offset);
    bool last_of_entry = (r + 1) % per == 0;
    if (offset >= ~vexa_vma(1)) {
      rela.r_offset = last_offset;
      rela.r_info = 0;
      rela.r_addend = 0;
      if (last_of_entry && slot != nullptr) *slot++ = nullptr;
      continue;
    }
    rela.r_offset = offset + base;
    last_offset = rela.r_offset;
    uint64_t index = reloc_symbol_index(in, rela.r_info);
    uint64_t type_mask = elf64 ? 0xffffffffu : 0xffu;
    vexa_link_hash_entry *hash = nullptr;
    if (index != 0) {
      if (is_global_index(in, index)) {
        elf_link_hash_entry *h = global_entry(in, index);
        if (h == nullptr) {
          vexa_set_error(vexa_err_value_invalid);
          return false;
        }
        if (h->output_index >= 0) VEXA_ASSERT(h->output_index < 0);
        h->output_index = -2;
        hash = &h->base;
        index = 0;
      } else if (st_type(in.syms[index]) == STT_SECTION) {
        asection *sec = in.flinfo->symbol_sections[index];
        if (sec != nullptr && vexa_is_abs_section(sec)) {
          index = 0;
        } else if (sec == nullptr || sec->owner == nullptr) {
          vexa_set_error(vexa_err_value_invalid);
          return false;
        } else {
          asection *target = sec->output_section;
          if (target != nullptr && vexa_is_abs_section(target) && sec->kept_section != nullptr &&
              sec->kept_section->output_section != nullptr) {
            target = sec->kept_section->output_section;
            rela.r_addend -= (int64_t)target->vma;
          }
          if (target == nullptr || vexa_is_abs_section(target)) {
            index = 0;
          } else {
            index = (uint64_t)target->target_index;
            if (index == 0) {
              rela.r_addend += (int64_t)target->vma;
              if (asection *near = vexa_pick_kept_section_near(in.output, target, target->vma)) {
                rela.r_addend -= (int64_t)near->vma;
                index = (uint64_t)near->target_index;
              }
            }
          }
          if (rela_normal) rela.r_addend += (int64_t)sec->output_offset;
        }
      } else {
        if (in.flinfo->symbol_indices[index] == elf_no_output_index && !write_required_local(in, index)) return false;
        index = in.flinfo->symbol_indices[index] != elf_no_output_index ? in.flinfo->symbol_indices[index] : 0;
      }
    }
    rela.r_info = elf64 ? vexa_elf64_r_info(index, rela.r_info & type_mask) : vexa_elf32_r_info(index, rela.r_info & type_mask);
    if (last_of_entry && slot != nullptr) *slot++ = hash;
  }
  auto emit = bed->emit_section_relocs != nullptr ? bed->emit_section_relocs : vexa_elf_emit_section_relocs;
  Elf_Internal_Rela *cursor = relocs;
  if (ie->rel.hdr != nullptr && ie->rel.hdr->sh_size != 0) {
    if (!emit(in.output, section, ie->rel.hdr, cursor, rel_hash)) return false;
    cursor += rel_entries * per;
  }
  if (ie->rela.hdr != nullptr && ie->rela.hdr->sh_size != 0) {
    if (!emit(in.output, section, ie->rela.hdr, cursor, rela_hash)) return false;
  }
  return true;
}

// The signature of a group section of a relocatable link that keeps its
// groups: sh_info of the output group becomes the signature's .symtab
// index, now for a local, once the globals are written for a global.
bool note_group_signature(input_object &in, asection *section) {
  elf_final_link_info *flinfo = in.flinfo;
  if (!in.relocatable) VEXA_ASSERT(in.relocatable);
  asection *o = section->output_section;
  if (o == nullptr || vexa_is_abs_section(o)) return true;
  Elf_Internal_Shdr &ohdr = elf_section_extra_of(o)->own_header;
  uint64_t s = elf_section_extra_of(section)->own_header.sh_info;
  if (s >= in.symbol_count) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (is_global_index(in, s)) {
    elf_link_hash_entry *h = global_entry(in, s);
    if (h == nullptr) {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    h->output_index = -2;
    ohdr.sh_info = 0xfffffffeu;
    auto *note = static_cast<elf_group_signature *>(vexa_pool_alloc(in.output, sizeof(elf_group_signature)));
    if (note == nullptr) return false;
    *note = {flinfo->group_signatures, o, h};
    flinfo->group_signatures = note;
    return true;
  }
  asection *symbol_section = flinfo->symbol_sections[s];
  if (st_type(in.syms[s]) == STT_SECTION) {
    asection *target = symbol_section != nullptr ? symbol_section->output_section : nullptr;
    ohdr.sh_info = target != nullptr ? (uint32_t)target->target_index : 0;
    return true;
  }
  if (flinfo->symbol_indices[s] == elf_no_output_index) {
    const char *name = vexa_elf_section_string(in.input, in.symtab->sh_link, (unsigned)in.syms[s].st_name);
    if (name == nullptr || symbol_section == nullptr) return false;
    Elf_Internal_Sym out = in.syms[s];
    asection *target = symbol_section->output_section != nullptr ? symbol_section->output_section : symbol_section;
    out.st_shndx = vexa_elf_section_index(in.output, target);
    if (out.st_shndx == SHN_BAD) return false;
    out.st_value += section->output_offset;
    uint64_t at = in.output->symcount;
    int result = elf_link_output_symbol(flinfo, name, &out, section, nullptr);
    if (result == 0) return false;
    if (result != 1) VEXA_ABORT();
    flinfo->symbol_indices[s] = (uint32_t)at;
  }
  ohdr.sh_info = (uint32_t)flinfo->symbol_indices[s];
  return true;
}

// Whether no relocation of the input needs a look at its symbol beyond its
// index: no local does, each global has an entry, and none is complex, nor
// defined by a plug-in's stand-in or in a discarded section. Worked out
// when a section first asks, and kept.
bool globals_need_no_checks(input_object &in) {
  if (in.globals_looked_at) return in.globals_need_no_checks;
  in.globals_looked_at = true;
  if (in.locals_need_checks || in.bad_symtab ||
      (in.data->symbol_entries == nullptr && in.first_global < in.symbol_count))
    return false;
  for (uint64_t index = in.first_global; index < in.symbol_count; ++index) {
    const elf_link_hash_entry *h = global_entry(in, index);
    if (h == nullptr || is_complex_type(h->type)) return false;
    if (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) continue;
    const asection *definition = h->base.u.def.section;
    if (definition != nullptr &&
        (elf_section_discarded(definition) ||
         ((definition->flags & VEXA_SEC_LINKER_CREATED) == 0 && elf_is_plugin_input(definition->owner))))
      return false;
  }
  in.globals_need_no_checks = true;
  return true;
}

bool link_one_section(input_object &in, asection *section) {
  elf_final_link_info *flinfo = in.flinfo;
  vexa_link_info *info = in.info;
  const elf_backend_data *bed = elf_backend_of(in.output);
  asection *o = section->output_section;
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || (section->size == 0 && (section->flags & VEXA_SEC_RELOC) == 0) ||
      (section->flags & VEXA_SEC_LINKER_CREATED) != 0)
    return true;
  if (o == nullptr || vexa_is_abs_section(o) || section_left_the_output(in.output, section)) return true;
  // An edited .eh_frame is relocated in its input layout, then rewritten.
  vexa_size_type edited_eh_frame_size = section->size;
  bool edited_eh_frame = section->sec_info_type == VEXA_SEC_INFO_EH_FRAME && section->rawsize != 0;
  if (edited_eh_frame) section->size = section->rawsize;
  // A decoded .sframe is relocated in a buffer, then merged; merged stabs
  // are relocated in their input layout, then rewritten.
  bool sframe = section->sec_info_type == VEXA_SEC_INFO_SFRAME;
  bool stabs = section->sec_info_type == VEXA_SEC_INFO_STABS && section->rawsize != 0;
  vexa_size_type stabs_size = section->size;
  if (stabs) section->size = section->rawsize;

  bool reversed = (section->flags & REVERSED_ENTRIES) != 0;
  void *member = vexa_elf_merge_member_of(section);
  bool merged_without_relocs = member != nullptr && (section->flags & VEXA_SEC_RELOC) == 0 && bed->hook_83 == nullptr;
  bool fits = true;
  vexa_byte *bytes = merged_without_relocs || member != nullptr || reversed || bed->hook_83 != nullptr ||
                             edited_eh_frame || sframe || stabs
                         ? nullptr
                         : destination_of(in, section, &fits);
  if (!fits) {
    _vexa_emit_error_message("%pB:%pA: error: attempting to write over the end of the section", in.output, o);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  bool in_place = bytes != nullptr;
  if (!in_place && !merged_without_relocs) {
    if (!ensure_contents_buffer(flinfo, section->size)) return false;
    bytes = flinfo->contents;
  }
  if (!merged_without_relocs && !fill_section_bytes(in, section, bytes)) return false;

  if ((section->flags & VEXA_SEC_RELOC) != 0 && section->reloc_count != 0) {
    elf_section_extra *extra = elf_section_extra_of(section);
    uint64_t entries = 0;
    for (const Elf_Internal_Shdr *hdr : {extra->rel.hdr, extra->rela.hdr})
      if (hdr != nullptr && hdr->sh_entsize != 0) entries += hdr->sh_size / hdr->sh_entsize;
    entries *= elf_class_ops_of(in.input)->internal_relocs_per_external;
    if (extra->cached_relocs == nullptr && entries > flinfo->relocation_scratch_count) {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    if (section->reloc_count > entries) {
      _vexa_emit_error_message("%pB: section %pA claims more relocations than its relocation sections hold", in.input,
                               section);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    // Only locals below this bound, or none, need no look at their symbols.
    uint64_t unchecked = in.locals_need_checks || in.bad_symtab || in.local_count == 0 ? 1 : in.local_count;
    // Nor do the globals unless one of them asks for it: relocations whose
    // symbols all lie below `bound` (0: not known) need no look at them.
    auto unchecked_below = [&](uint64_t bound) {
      return bound != 0 && (bound <= unchecked || (bound <= in.symbol_count && globals_need_no_checks(in)));
    };
    bool relocated = false;
    if (!in.relocatable && !info->emit_relocations && bed->relocate_section_records != nullptr &&
        extra->cached_relocs == nullptr) {
      // Relocations that do not go to the output are read from the file's
      // own records when those are the host's: no decoded copy.
      elf_reloc_view view;
      if (vexa_elf_link_view_relocs(in.input, section, &view)) {
        bool ok = (unchecked_below(view.largest + 1) ||
                   check_relocation_symbols(in, section, view.records, section->reloc_count)) &&
                  bed->relocate_section_records(in.output, info, in.input, section, bytes, view.records, in.syms,
                                                flinfo->symbol_sections) != 0;
        vexa_elf_link_release_reloc_view(&view);
        if (!ok) return false;
        relocated = true;
      }
    }
    if (!relocated) {
      // The scratch for decoded relocations is made when a section first needs it.
      if (extra->cached_relocs == nullptr && flinfo->internal_relocs == nullptr) {
        uint64_t count = flinfo->relocation_scratch_count;
        if (count > SIZE_MAX / sizeof(Elf_Internal_Rela)) {
          vexa_set_error(vexa_err_out_of_memory);
          return false;
        }
        flinfo->internal_relocs = static_cast<Elf_Internal_Rela *>(vexa_heap_alloc(count * sizeof(Elf_Internal_Rela)));
        if (flinfo->internal_relocs == nullptr) return false;
      }
      Elf_Internal_Rela *relocs = vexa_elf_link_read_internal_relocs(in.input, info, section, flinfo->external_relocs,
                                                                     flinfo->internal_relocs, false);
      if (relocs == nullptr) return false;
      // The bound the reader found holds for kept records too: relaxation
      // only gives them indices their table already holds.
      if (!unchecked_below(extra->relocs_index_bound) &&
          !check_relocation_symbols(in, section, relocs, section->reloc_count))
        return false;
      int result =
          bed->relocate_section(in.output, info, in.input, section, bytes, relocs, in.syms, flinfo->symbol_sections);
      if (result == 0) return false;
      if ((result == 2 || in.relocatable || info->emit_relocations) && !emit_relocations(in, section, relocs))
        return false;
    }
  }

  if (edited_eh_frame) {
    section->size = edited_eh_frame_size;
    if (vexa_byte *destination = destination_of(in, section, &fits)) {
      vexa_elf_edit_eh_frame_bytes(in.output, info, section, bytes, destination);
      return true;
    }
    return fits && vexa_elf_write_edited_eh_frame(in.output, info, section, bytes);
  }
  if (sframe) return vexa_elf_merge_sframe_section(in.input, info, section, bytes);
  if (stabs) {
    section->size = stabs_size;
    if (stabs_size == 0) return true;
    // The edit leaves the entries it stores to the file at the front of `bytes`.
    if (!vexa_write_edited_stabs(in.output, info, section, bytes)) return false;
    copy_into_image(in, section, bytes);
    return true;
  }
  if (bed->hook_83 != nullptr && bed->hook_83(in.output, info, section, bytes)) return true;
  if (member != nullptr) {
    if (vexa_byte *destination = destination_of(in, section, &fits))
      return _vexa_write_merged_section_into(in.output, section, member, destination, section->size);
    return fits && _vexa_write_merged_section(in.output, section, member);
  }
  // An output section without file bytes keeps none of its inputs' bytes.
  bool no_bits = elf_section_extra_of(o)->own_header.sh_type == SHT_NOBITS;
  if (in_place || no_bits || (section->flags & VEXA_SEC_EXCLUDE) != 0) return true;
  if (reversed && !reverse_words(in, section, bytes)) return false;
  return store_section_bytes(in, section, bytes);
}

// The input's locals, then its sections.
bool link_input_object(input_object &in) {
  if (!read_local_symbols(in) || !output_local_symbols(in)) return false;
  for (asection *section = in.input->sections; section != nullptr; section = section->next) {
    if (!section->linker_mark) continue;
    if (!in.info->resolve_section_groups && elf_section_extra_of(section)->own_header.sh_type == SHT_GROUP &&
        (section->flags & VEXA_SEC_LINKER_CREATED) == 0) {
      // The output group's words are made from its members when it is written.
      if (!note_group_signature(in, section)) return false;
      continue;
    }
    bool ok = link_one_section(in, section);
    _vexa_elf_link_munmap_section_contents(section);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool elf_link_input_vexa(elf_final_link_info *flinfo, vexa *input) {
  if (elf_is_shared_library(input)) return true;
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  const elf_backend_data *bed = elf_backend_of(output);
  elf_file_data *data = elf_data_of(input);
  if (bed->osabi == 0 || bed->osabi == 3 || bed->osabi == 9) {
    uint32_t marks = ELF_FILE_HAS_GNU_MBIND | ELF_FILE_HAS_GNU_IFUNC | ELF_FILE_HAS_GNU_UNIQUE;
    if (vexa_link_relocatable(info)) marks |= ELF_FILE_HAS_GNU_RETAIN;
    elf_data_of(output)->bits |= data->bits & marks;
  }

  input_object in{};
  in.flinfo = flinfo;
  in.info = info;
  in.input = input;
  in.output = output;
  in.data = data;
  in.symtab = &data->symtab_hdr;
  in.relocatable = vexa_link_relocatable(info);
  // Made by the driver only where relocations or kept groups read them.
  in.indices_read = flinfo->symbol_indices != nullptr;
  in.bad_symtab = (data->bits & ELF_FILE_BAD_SYMTAB) != 0;
  unsigned entry = elf_class_ops_of(input)->sizeof_sym;
  in.symbol_count = entry != 0 ? in.symtab->sh_size / entry : 0;
  if (in.bad_symtab) {
    in.local_count = in.symbol_count;
    in.first_global = 0;
  } else {
    in.local_count = in.symtab->sh_info < in.symbol_count ? in.symtab->sh_info : in.symbol_count;
    in.first_global = in.local_count;
  }
  bool ok = link_input_object(in);
  free(in.decoded);
  return ok;
}

vexa_vma _vexa_elf_merged_local_reloc_value(vexa *input, Elf_Internal_Sym *sym, asection **section,
                                            Elf_Internal_Rela *rel, vexa_vma value) {
  asection *s = *section;
  auto place = [](const asection *p) { return p->output_section != nullptr ? p->output_section->vma + p->output_offset : 0; };
  asection *merged = s;
  vexa_vma offset = _vexa_merged_output_offset(input, &merged, vexa_elf_merge_member_of(s), sym->st_value + rel->r_addend);
  if (merged != s && (s->flags & VEXA_SEC_EXCLUDE) != 0) s->kept_section = merged;
  rel->r_addend = (int64_t)(offset - value + place(merged));
  *section = merged;
  return value;
}

vexa_vma vexa_elf_local_symbol_value(vexa *input, Elf_Internal_Sym *sym, asection **section, vexa_vma addend) {
  void *member = vexa_elf_merge_member_of(*section);
  if (member != nullptr) return _vexa_merged_output_offset(input, section, member, sym->st_value + addend);
  return sym->st_value + addend;
}
