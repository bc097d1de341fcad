// Writing an ELF output: relocations, postponed compression, the remaining
// section positions, contents held in memory, the name table, the section
// headers and the file header; and the symbol table of a non-linker output.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vexa/compress.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

namespace {

bool is_discarded(const asection *section) {
  return !vexa_is_abs_section(section) && section->output_section != nullptr &&
         vexa_is_abs_section(section->output_section) && section->sec_info_type != VEXA_SEC_INFO_MERGE &&
         section->sec_info_type != VEXA_SEC_INFO_JUST_SYMS;
}

// What the table's walks ask of a symbol's section, kept for the last
// section asked about: symbols come grouped by section, and reading each
// symbol's scattered section records again is what costs on large tables.
class section_memo {
 public:
  struct facts {
    bool common = false;     // vexa_is_com_section
    bool discarded = false;  // is_discarded
    bool tls = false;        // a thread-local section
    // The section's output place, once a symbol of it was given one: the
    // value to add and the index.
    bool placed = false;
    vexa_vma add = 0;
    unsigned index = 0;
    // The st_info byte made for the last symbol of the section, and its
    // flags.
    bool info_known = false;
    flagword info_flags = 0;
    unsigned char info = 0;
  };

  // Whether symbols of `owner` are ELF records, asked once for a run of
  // symbols of one owner.
  bool elf_records_of(vexa *owner) {
    if (owner != last_owner_) {
      last_owner_ = owner;
      owner_elf_ = owner != nullptr && vexa_is_elf(owner) && owner->format_data != nullptr;
    }
    return owner_elf_;
  }

  facts &of(asection *section) {
    if (section == last_) return facts_;
    last_ = section;
    facts_ = facts{};
    if (section != nullptr) {
      facts_.common = vexa_is_com_section(section);
      facts_.discarded = is_discarded(section);
      facts_.tls = (section->flags & VEXA_SEC_THREAD_LOCAL) != 0;
    }
    return facts_;
  }

 private:
  asection *last_ = nullptr;
  facts facts_;
  vexa *last_owner_ = nullptr;
  bool owner_elf_ = false;
};

bool ignored_symbol(const asymbol *symbol, section_memo &memo) {
  if (symbol == nullptr) return false;
  if (symbol->section == nullptr) return true;
  if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0) {
    if ((symbol->flags & VEXA_SYM_SECTION_SYM_USED) == 0) return true;
    // Of several section symbols of one output section only the first stays.
    if (symbol->section->output_offset != 0) return true;
  }
  return memo.of(symbol->section).discarded;
}

bool global_symbol(vexa *abfd, asymbol *symbol, section_memo &memo) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (backend->symbol_is_global != nullptr) return backend->symbol_is_global(abfd, symbol);
  return (symbol->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_GNU_UNIQUE)) != 0 ||
         vexa_is_und_section(symbol->section) || memo.of(symbol->section).common;
}

// The ELF symbol a library symbol was read as or made with, if any.
const Elf_Internal_Sym *elf_view_of(const asymbol *symbol, section_memo &memo) {
  if (!memo.elf_records_of(symbol->owner) || (symbol->flags & VEXA_SYM_SYNTHETIC) != 0) return nullptr;
  return &reinterpret_cast<const elf_symbol_record *>(symbol)->internal;
}

// The section index of S in this output, SHN_BAD when it has none. A
// section of another file that reached no output section has no index
// here, whatever its number in its own file.
unsigned output_section_index(vexa *abfd, asection *section) {
  if (!vexa_is_std_section(section) && section->owner != abfd) {
    vexa_set_error(vexa_err_section_not_representable);
    return SHN_BAD;
  }
  const elf_section_extra *extra = elf_section_extra_of(section);
  if (!vexa_is_std_section(section) && extra != nullptr && extra->own_index != 0) return extra->own_index;
  return vexa_elf_section_index(abfd, section);
}

struct output_record {
  Elf_Internal_Sym sym;
  size_t destination;
};

unsigned char symbol_type(vexa *abfd, asymbol *symbol, bool tls_section, const Elf_Internal_Sym *view) {
  flagword flags = symbol->flags;
  int type;
  if ((flags & VEXA_SYM_THREAD_LOCAL) != 0)
    type = STT_TLS;
  else if ((flags & VEXA_SYM_INDIRECT_FUNCTION) != 0)
    type = STT_GNU_IFUNC;
  else if ((flags & VEXA_SYM_FUNCTION) != 0)
    type = STT_FUNC;
  else if ((flags & VEXA_SYM_OBJECT) != 0)
    type = STT_OBJECT;
  else if ((flags & VEXA_SYM_RELC) != 0)
    type = STT_RELC;
  else if ((flags & VEXA_SYM_SRELC) != 0)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  if (tls_section) type = STT_TLS;
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (view != nullptr && backend->target_symbol_type != nullptr)
    type = backend->target_symbol_type(const_cast<Elf_Internal_Sym *>(view), type);
  return (unsigned char)type;
}

unsigned char symbol_info_byte(vexa *abfd, asymbol *symbol, unsigned char type, bool global, bool common) {
  flagword flags = symbol->flags;
  asection *section = symbol->section;
  if ((flags & VEXA_SYM_SECTION_SYM) != 0) return global ? 0x13 : 0x03;
  if (common) {
    if (type == STT_TLS) return 0x16;
    bool stt_common = (abfd->flags & VEXA_CONVERT_ELF_COMMON) != 0 ? (abfd->flags & VEXA_USE_ELF_STT_COMMON) != 0
                                                                  : (flags & VEXA_SYM_ELF_COMMON) != 0;
    return stt_common ? 0x15 : 0x11;
  }
  if (vexa_is_und_section(section)) return (unsigned char)((((flags & VEXA_SYM_WEAK) != 0 ? STB_WEAK : STB_GLOBAL) << 4) | type);
  if ((flags & VEXA_SYM_FILE) != 0) return 0x04;
  unsigned binding;
  if ((flags & VEXA_SYM_LOCAL) != 0)
    binding = STB_LOCAL;
  else if ((flags & VEXA_SYM_GNU_UNIQUE) != 0)
    binding = STB_GNU_UNIQUE;
  else if ((flags & VEXA_SYM_WEAK) != 0)
    binding = STB_WEAK;
  else if ((flags & VEXA_SYM_GLOBAL) != 0)
    binding = STB_GLOBAL;
  else
    binding = STB_LOCAL;
  return (unsigned char)((binding << 4) | type);
}

// st_shndx of an absolute symbol that stood for a section the library
// does not hold; the markers of the copier map to this output's tables.
bool marker_section_index(vexa *abfd, const Elf_Internal_Sym *view, unsigned *index) {
  elf_file_data *data = elf_data_of(abfd);
  uint32_t shndx = view->st_shndx;
  elf_symtab_shndx_list *extended = data->symtab_shndx_list;
  switch (shndx) {
    case elf_marker_symtab: *index = data->symtab_section; return true;
    case elf_marker_dynsym: *index = data->dynsymtab_section; return true;
    case elf_marker_strtab: *index = data->output->strtab_section; return true;
    case elf_marker_shstrtab: *index = data->output->shstrtab_section; return true;
    case elf_marker_shndx: *index = extended != nullptr ? extended->ndx : shndx; return true;
    default: break;
  }
  if (shndx == SHN_ABS || shndx == SHN_COMMON) {
    *index = SHN_ABS;
  } else if (shndx >= SHN_LOPROC && shndx <= SHN_HIOS) {
    const elf_backend_data *backend = elf_backend_of(abfd);
    *index = backend->symbol_section_index != nullptr ? backend->symbol_section_index(abfd, view) : shndx;
  } else if (shndx > elf_marker_shndx && shndx < SHN_XINDEX) {
    _vexa_emit_error_message("%pB: Unable to handle section index %x in ELF symbol.  Using ABS instead.", abfd, shndx);
    *index = SHN_ABS;
  } else {
    *index = SHN_ABS;
  }
  return true;
}

// Common symbols carry their alignment as value.
uint64_t common_alignment(const Elf_Internal_Sym *view, vexa_vma size) {
  if (view != nullptr && view->st_value != 0) return view->st_value;
  if (size >= 16) return 16;
  return (uint64_t)1 << vexa_ceil_log2(size);
}

// The symbol's entry in the string table, 0 for none; a local section
// symbol goes nameless unless the backend names them.
uint64_t enter_symbol_name(vexa *abfd, asymbol *symbol, bool names_local, elf_strtab_pool *strtab,
                           section_memo &memo) {
  if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0 && !names_local && !global_symbol(abfd, symbol, memo)) return 0;
  return vexa_elf_strtab_add(strtab, symbol->name != nullptr ? symbol->name : "", false);
}

// All of the symbol's record but its name.
bool make_output_symbol(vexa *abfd, asymbol *symbol, bool relocatable, Elf_Internal_Sym *out, section_memo &memo) {
  flagword flags = symbol->flags;
  const Elf_Internal_Sym *view = elf_view_of(symbol, memo);
  asection *section = symbol->section;
  *out = Elf_Internal_Sym{};
  bool section_symbol = (flags & VEXA_SYM_SECTION_SYM) != 0;
  section_memo::facts &facts = memo.of(section);

  if (!section_symbol && facts.common) {
    out->st_size = symbol->value;
    out->st_value = common_alignment(view, symbol->value);
    out->st_shndx = output_section_index(abfd, section);
  } else if (facts.placed) {
    out->st_value = symbol->value + facts.add;
    out->st_size = view != nullptr ? view->st_size : 0;
    out->st_shndx = facts.index;
  } else {
    vexa_vma value = symbol->value;
    vexa_vma add = 0;
    if (section->output_section != nullptr) {
      add = section->output_offset;
      section = section->output_section;
    }
    if (!relocatable) add += section->vma;
    value += add;
    out->st_value = value;
    out->st_size = view != nullptr ? view->st_size : 0;
    unsigned index;
    if (vexa_is_abs_section(section) && view != nullptr && view->st_shndx != 0) {
      marker_section_index(abfd, view, &index);
    } else {
      index = output_section_index(abfd, section);
      if (index == SHN_BAD) {
        asection *same = vexa_find_section(abfd, section->name);
        if (same != nullptr) index = output_section_index(abfd, same);
      }
      if (index == SHN_BAD) {
        _vexa_emit_error_message("unable to find equivalent output section for symbol '%s' from section '%s'",
                                 symbol->name != nullptr ? symbol->name : "<Local sym>", section->name);
        vexa_set_error(vexa_err_unsupported_operation);
        return false;
      }
      // The same for every symbol of the section: no other symbol of it
      // needs its records read again.
      facts.placed = true;
      facts.add = add;
      facts.index = index;
    }
    out->st_shndx = index;
  }
  // Without a back end's say in the type or the binding, st_info follows
  // from the flags and the section alone: a run of alike symbols of one
  // section takes the first one's.
  const elf_backend_data *backend = elf_backend_of(abfd);
  bool info_by_flags = backend->target_symbol_type == nullptr && backend->symbol_is_global == nullptr;
  if (info_by_flags && facts.info_known && facts.info_flags == flags) {
    out->st_info = facts.info;
  } else {
    bool global = global_symbol(abfd, symbol, memo);
    unsigned char type = symbol_type(abfd, symbol, facts.tls, view);
    out->st_info = symbol_info_byte(abfd, symbol, type, global, facts.common);
    if (info_by_flags) {
      facts.info_known = true;
      facts.info_flags = flags;
      facts.info = out->st_info;
    }
  }
  if (view != nullptr) {
    out->st_other = view->st_other;
    out->st_target_internal = view->st_target_internal;
  }
  return true;
}

}  // namespace

bool elf_build_output_symtab(vexa *abfd, elf_output_symtab *plan, bool relocatable, vexa_link_info *info) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  unsigned symcount = abfd->symcount;
  asymbol **symbols = abfd->outsymbols;

  // Which symbol stands for each section.
  unsigned slots = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (section->index + 1 > slots) slots = section->index + 1;
  asymbol **section_symbols = static_cast<asymbol **>(vexa_pool_alloc_zeroed(abfd, sizeof(asymbol *) * (slots + 1)));
  if (section_symbols == nullptr) return false;
  out->section_symbols = section_symbols;
  out->section_symbol_count = slots;
  auto slot_of = [&](asection *section) -> asymbol ** {
    if (section->owner != abfd && section->output_section != nullptr) section = section->output_section;
    if (section->owner != abfd || section->index >= slots) return nullptr;
    return &section_symbols[section->index];
  };

  // The names enter the table in the order of the symbols' numbers, and
  // each symbol is given its number as its name enters; the records are
  // made when the table is written, with the names' offsets.
  elf_strtab_pool *strtab = vexa_elf_strtab_init();
  if (strtab == nullptr) return false;
  plan->strtab = strtab;
  plan->names_local = backend->names_local_section_symbols != nullptr && backend->names_local_section_symbols(abfd);
  section_memo memo;
  auto number = [&](asymbol *symbol, size_t index) {
    uint64_t name = enter_symbol_name(abfd, symbol, plan->names_local, strtab, memo);
    if (name == elf_strtab_failed) return false;
    if (name != 0) {
      if (plan->named_count == plan->named_room) {
        plan->named_room = plan->named_room != 0 ? 2 * plan->named_room : 1024;
        void *grown = vexa_heap_resize_or_free(plan->named, plan->named_room * sizeof(elf_output_symtab::named_symbol));
        plan->named = static_cast<elf_output_symtab::named_symbol *>(grown);
        if (grown == nullptr) return false;
      }
      // Fewer strings than symbols: an entry number always fits.
      plan->named[plan->named_count++] = {(uint32_t)index, (uint32_t)name};
    }
    symbol->udata.i = index;
    return true;
  };

  // Steps 1 to 3 in one walk, each symbol classed once: on large tables the
  // walks over the symbols are what cost. Locals come first, each group in
  // its input order, so that a local's number is known in this walk, which
  // numbers it: only the globals, usually few, are walked again.
  enum : unsigned char { symbol_ignored, symbol_local, symbol_global };
  std::unique_ptr<unsigned char[]> classes(new (std::nothrow) unsigned char[symcount + 1]);
  if (classes == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  size_t locals = 0, globals = 0;
  // Whether the order is the given one: nothing left out, no local after a
  // global.
  bool in_order = true;
  constexpr unsigned prefetch_distance = 8;
  for (unsigned i = 0; i < symcount; ++i) {
    if (i + prefetch_distance < symcount) __builtin_prefetch(symbols[i + prefetch_distance]);
    asymbol *symbol = symbols[i];
    if (ignored_symbol(symbol, memo)) {
      classes[i] = symbol_ignored;
      in_order = false;
      continue;
    }
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0 && symbol->value == 0 && !vexa_is_abs_section(symbol->section))
      if (asymbol **slot = slot_of(symbol->section)) *slot = symbol;
    bool global = global_symbol(abfd, symbol, memo);
    classes[i] = global ? symbol_global : symbol_local;
    if (global) {
      ++globals;
    } else {
      in_order = in_order && globals == 0;
      if (!number(symbol, ++locals)) return false;
    }
  }
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    asymbol *symbol = section->symbol;
    if (symbol != nullptr && !ignored_symbol(symbol, memo) && section_symbols[section->index] == nullptr)
      ++(global_symbol(abfd, symbol, memo) ? globals : locals);
  }
  size_t count = locals + globals;
  asymbol **ordered = symbols;
  // A table already in its order (a copy's, as a rule) keeps its array:
  // the new one would be fresh memory of a pointer a symbol, and a walk.
  if (!in_order || count != symcount || symbols == nullptr) {
    ordered = static_cast<asymbol **>(vexa_pool_alloc(abfd, sizeof(asymbol *) * (count + 1)));
    if (ordered == nullptr) return false;
    size_t next_local = 0, next_global = locals;
    auto place_as = [&](asymbol *symbol, bool global) {
      size_t position = global ? next_global++ : next_local++;
      ordered[position] = symbol;
    };
    for (unsigned i = 0; i < symcount; ++i)
      if (classes[i] != symbol_ignored) place_as(symbols[i], classes[i] == symbol_global);
    // The sections' own symbols not among the symbols: the locals follow
    // the other locals, the globals the other globals.
    for (asection *section = abfd->sections; section != nullptr; section = section->next) {
      asymbol *symbol = section->symbol;
      if (symbol != nullptr && !ignored_symbol(symbol, memo) && section_symbols[section->index] == nullptr) {
        section_symbols[section->index] = symbol;
        bool global = global_symbol(abfd, symbol, memo);
        place_as(symbol, global);
        if (!global && !number(symbol, next_local)) return false;
      }
    }
    ordered[count] = nullptr;
  }
  classes.reset();
  for (size_t k = locals; k < count; ++k) {
    if (k + prefetch_distance < count) __builtin_prefetch(ordered[k + prefetch_distance]);
    if (!number(ordered[k], k + 1)) return false;
  }
  abfd->outsymbols = ordered;
  abfd->symcount = (unsigned)count;

  // Steps 4 and 5: the headers and the memory of the tables.
  plan->relocatable = relocatable;
  plan->info = info;
  Elf_Internal_Shdr *symtab_hdr = &data->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = ops->sizeof_sym;
  symtab_hdr->sh_size = (count + 1) * ops->sizeof_sym;
  symtab_hdr->sh_info = (uint32_t)(locals + 1);
  symtab_hdr->sh_addralign = (uint64_t)1 << ops->log2_file_align;
  // Written once the positions are known, without a copy in memory.
  symtab_hdr->contents = nullptr;
  data->strtab_hdr.sh_type = SHT_STRTAB;
  elf_symtab_shndx_list *shndx = data->symtab_shndx_list;
  if (shndx != nullptr && shndx->hdr.sh_name != 0) {
    // Pool memory: these words are written at close, long after this layout.
    shndx->hdr.contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(abfd, (count + 1) * 4));
    if (shndx->hdr.contents == nullptr) return false;
    shndx->hdr.sh_type = SHT_SYMTAB_SHNDX;
    shndx->hdr.sh_size = (count + 1) * 4;
    shndx->hdr.sh_addralign = 4;
    shndx->hdr.sh_entsize = 4;
  }

  // Step 10: offsets are known once the table is laid out.
  vexa_elf_strtab_finalize(strtab);
  Elf_Internal_Shdr *strtab_hdr = &data->strtab_hdr;
  strtab_hdr->sh_size = vexa_elf_strtab_size(strtab);
  strtab_hdr->sh_type = SHT_STRTAB;
  strtab_hdr->sh_flags = backend->string_section_flags;
  strtab_hdr->sh_addr = 0;
  strtab_hdr->sh_entsize = 0;
  strtab_hdr->sh_link = 0;
  strtab_hdr->sh_info = 0;
  strtab_hdr->sh_addralign = 1;
  return true;
}

bool _vexa_elf_write_output_symtab(vexa *abfd, elf_output_symtab *plan) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  Elf_Internal_Shdr *symtab_hdr = &data->symtab_hdr;
  size_t count = abfd->symcount;
  asymbol **ordered = abfd->outsymbols;
  elf_symtab_shndx_list *shndx = data->symtab_shndx_list;
  vexa_byte *shndx_words = shndx != nullptr && shndx->hdr.sh_name != 0 ? shndx->hdr.contents : nullptr;
  vexa_link_info *info = plan->info;
  bool notes = info != nullptr && info->callbacks != nullptr && info->callbacks->note_output_symbol != nullptr;
  if (vexa_file_seek(abfd, (file_ptr)symtab_hdr->sh_offset, SEEK_SET) != 0) return false;
  // The records go out a buffer at a time.
  size_t per_buffer = elf_write_buffer_bytes / ops->sizeof_sym;
  std::unique_ptr<vexa_byte[]> buffer(new (std::nothrow) vexa_byte[per_buffer * ops->sizeof_sym]);
  if (buffer == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  // A copy's table in its input order, whose entries are copied too: their
  // numbers come from this walk, which reads every record anyway, and not
  // from a walk of their own over the records when the entries are written.
  elf_output_block *out = data->output;
  uint32_t *numbers = nullptr;
  if (ordered != nullptr && out->copied_reloc_numbers == nullptr && out->copied_reloc_symbols == ordered &&
      out->copied_reloc_input != nullptr && out->copied_reloc_input->symcount == count && count != 0) {
    numbers = static_cast<uint32_t *>(vexa_pool_alloc(abfd, count * sizeof(uint32_t)));
    if (numbers == nullptr) vexa_clear_error();
  }
  size_t filled = 0;
  section_memo memo;
  size_t next_named = 0;
  constexpr unsigned prefetch_distance = 8;
  for (size_t k = 0; k <= count; ++k) {
    if (k + prefetch_distance <= count) __builtin_prefetch(ordered[k + prefetch_distance - 1]);
    Elf_Internal_Sym sym{};
    if (k != 0 && !make_output_symbol(abfd, ordered[k - 1], plan->relocatable, &sym, memo)) return false;
    if (numbers != nullptr && k != 0) numbers[k - 1] = elf_copied_reloc_number(abfd, ordered[k - 1]);
    if (next_named < plan->named_count && plan->named[next_named].symbol == k)
      sym.st_name = vexa_elf_strtab_offset(plan->strtab, plan->named[next_named++].entry);
    ops->swap_symbol_out(abfd, &sym, buffer.get() + filled * ops->sizeof_sym,
                         shndx_words != nullptr ? shndx_words + k * 4 : nullptr);
    if (notes) info->callbacks->note_output_symbol(k, &sym);
    if (++filled == per_buffer || k == count) {
      size_t bytes = filled * ops->sizeof_sym;
      if (vexa_file_write(buffer.get(), bytes, abfd) != (file_ptr)bytes) return false;
      filled = 0;
    }
  }
  if (numbers != nullptr) out->copied_reloc_numbers = numbers;
  return true;
}

long vexa_elf_symbol_index_of(vexa *abfd, asymbol **pointer) {
  asymbol *symbol = *pointer;
  elf_output_block *out = elf_output_of(abfd);
  if (symbol->udata.i == 0 && (symbol->flags & VEXA_SYM_SECTION_SYM) != 0 && symbol->section != nullptr) {
    asection *section = symbol->section;
    if (section->owner != abfd && section->output_section != nullptr) section = section->output_section;
    if (section->owner == abfd && out->section_symbols != nullptr && section->index < out->section_symbol_count &&
        out->section_symbols[section->index] != nullptr)
      symbol->udata.i = out->section_symbols[section->index]->udata.i;
  }
  if (symbol->udata.i == 0) {
    _vexa_emit_error_message("%pB: symbol `%s' required but not present", abfd,
                             symbol->name != nullptr ? symbol->name : "");
    vexa_set_error(vexa_err_symbols_absent);
    return -1;
  }
  return (long)symbol->udata.i;
}

char *vexa_elf_zdebug_name(vexa *abfd, const char *name) {
  size_t length = strlen(name);
  char *renamed = static_cast<char *>(vexa_pool_alloc(abfd, length + 2));
  if (renamed == nullptr) return nullptr;
  renamed[0] = '.';
  renamed[1] = 'z';
  memcpy(renamed + 2, name + 1, length);
  return renamed;
}

namespace {

bool enter_name(vexa *abfd, const char *name, uint32_t *sh_name) {
  uint64_t index = vexa_elf_strtab_add(elf_output_of(abfd)->shstrtab, name, true);
  if (index == elf_strtab_failed) return false;
  *sh_name = (uint32_t)index;
  return true;
}

// Compresses a section whose name waited for it and enters its names. The
// link left the finished bytes in the header's buffer, from the output's
// pool; the compressor takes a heap buffer of its own and frees it.
bool finish_postponed_section(vexa *abfd, Elf_Internal_Shdr *hdr, asection *section) {
  if (section->size != 0) {
    // What the compressor would refuse is refused here, so that a false
    // from it always means it freed the buffer.
    if (hdr->contents == nullptr || hdr->sh_size != section->size || section->contents != nullptr ||
        section->compressed_size != 0 || section->compress_status != VEXA_COMPRESS_NONE) {
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
    vexa_byte *finished = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)section->size));
    if (finished == nullptr) return false;
    memcpy(finished, hdr->contents, (size_t)section->size);
    if (!vexa_compress_output_section(abfd, section, finished)) return false;
  }
  const char *name = section->name;
  if (section->compress_status != VEXA_COMPRESS_NONE && (abfd->flags & VEXA_WANT_ELF_COMPRESSION_HEADER) == 0 &&
      name[1] == 'd') {
    char *renamed = vexa_elf_zdebug_name(abfd, name);
    if (renamed == nullptr) return false;
    name = renamed;
  }
  if (!enter_name(abfd, name, &hdr->sh_name)) return false;
  elf_section_extra *extra = elf_section_extra_of(section);
  for (vexa_elf_section_reloc_data *slot : {&extra->rel, &extra->rela}) {
    if (slot->hdr == nullptr) continue;
    std::string reloc_name = std::string(slot == &extra->rel ? ".rel" : ".rela") + name;
    if (!enter_name(abfd, reloc_name.c_str(), &slot->hdr->sh_name)) return false;
  }
  hdr->sh_size = section->size;
  hdr->contents = section->contents;
  section->contents = nullptr;
  return true;
}

// A relocation section's size, known before the remaining positions are
// given; its entries are written once they are.
bool size_reloc_section(vexa *abfd, asection *section) {
  if (!elf_section_has_output_relocs(section)) return true;
  elf_section_extra *extra = elf_section_extra_of(section);
  Elf_Internal_Shdr *hdr = extra->rela.hdr != nullptr ? extra->rela.hdr : extra->rel.hdr;
  if (hdr == nullptr) {
    VEXA_ASSERT(hdr != nullptr);
    return false;
  }
  uint64_t size;
  if (!vexa_elf_detail::multiply_fits(section->reloc_count, hdr->sh_entsize, &size) || size > SIZE_MAX) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  hdr->sh_size = size;
  // Nothing held in memory is written over the entries.
  hdr->contents = nullptr;
  return !vexa_elf_has_secondary_relocs(extra) || elf_backend_of(abfd)->output_secondary_relocs(abfd, section);
}

bool place_remaining_headers(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  unsigned char log2_align = elf_class_ops_of(abfd)->log2_file_align;
  bool full = (abfd->flags & (EXEC_P | DYNAMIC)) != 0 || vexa_kind(abfd) == vexa_format_core;
  file_ptr offset = out->next_file_pos;
  for (unsigned i = 1; i < data->section_count; ++i) {
    Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (hdr->sh_offset != elf_offset_unplaced) continue;
    asection *section = hdr->vexa_section;
    if (section != nullptr && hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA) {
      if (elf_is_ctf_name(section->name)) {
        hdr->sh_size = section->size;
        hdr->contents = section->contents;
      } else if (hdr->sh_name == elf_name_unentered && !finish_postponed_section(abfd, hdr, section)) {
        return false;
      }
    }
    offset = vexa_elf_assign_section_file_position(hdr, offset, full, full ? 0 : log2_align);
  }
  vexa_elf_strtab_finalize(out->shstrtab);
  data->shstrtab_hdr.sh_size = vexa_elf_strtab_size(out->shstrtab);
  offset = vexa_elf_assign_section_file_position(&data->shstrtab_hdr, offset, true, 0);
  uint64_t alignment = (uint64_t)1 << log2_align;
  uint64_t shoff = ((uint64_t)offset + alignment - 1) & ~(alignment - 1);
  data->ehdr.e_shoff = shoff;
  out->next_file_pos = (file_ptr)(shoff + (uint64_t)data->ehdr.e_shnum * data->ehdr.e_shentsize);
  return true;
}

}  // namespace

bool vexa_elf_write_object(vexa *abfd) {
  if (!abfd->output_has_begun && !vexa_elf_compute_file_layout(abfd, nullptr)) return false;
  if (abfd->direction == vexa_direction_both) {
    // Opened for update: the headers cannot have changed.
    VEXA_ASSERT(abfd->output_has_begun);
    return true;
  }
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  // The sections with relocations, listed in the walk that sizes their
  // tables: the writes need not walk every section again.
  std::vector<asection *> with_relocs;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (!elf_section_has_output_relocs(section)) continue;
    if (!size_reloc_section(abfd, section)) return false;
    with_relocs.push_back(section);
  }

  bool no_section_headers = (abfd->flags & VEXA_NO_SECTION_HEADER) != 0;
  if (!no_section_headers && !place_remaining_headers(abfd)) return false;
  std::unique_ptr<vexa_byte[]> reloc_buffer;
  for (asection *section : with_relocs) {
    if (!elf_section_has_output_relocs(section)) continue;
    if (reloc_buffer == nullptr) {
      reloc_buffer.reset(new (std::nothrow) vexa_byte[elf_write_buffer_bytes]);
      if (reloc_buffer == nullptr) {
        vexa_set_error(vexa_err_out_of_memory);
        return false;
      }
    }
    if (!ops->write_section_relocs(abfd, section, reloc_buffer.get())) return false;
  }
  reloc_buffer.reset();

  elf_output_block *out = data->output;
  for (unsigned i = 1; i < data->section_count; ++i) {
    Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (!no_section_headers) hdr->sh_name = (uint32_t)vexa_elf_strtab_offset(out->shstrtab, hdr->sh_name);
    if (backend->process_output_section != nullptr && !backend->process_output_section(abfd, hdr)) return false;
    if (hdr->contents != nullptr &&
        (vexa_file_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) != 0 ||
         vexa_file_write(hdr->contents, hdr->sh_size, abfd) != (file_ptr)hdr->sh_size))
      return false;
  }
  if (out->shstrtab != nullptr && data->shstrtab_hdr.sh_offset != elf_offset_unplaced &&
      (vexa_file_seek(abfd, (file_ptr)data->shstrtab_hdr.sh_offset, SEEK_SET) != 0 ||
       !vexa_elf_strtab_emit(abfd, out->shstrtab)))
    return false;
  if (!backend->finish_output_header(abfd, out->link_info)) return false;
  if (!ops->write_shdr_table_and_ehdr(abfd)) return false;
  // The names are in the file: a descriptor read back in place (a plug-in's
  // placeholder) keeps no writer state that would free them.
  vexa_elf_strtab_free(out->shstrtab);
  out->shstrtab = nullptr;
  if (out->build_id.after_write != nullptr && !out->build_id.after_write(abfd)) return false;
  if (out->package_metadata.after_write != nullptr && !out->package_metadata.after_write(abfd)) return false;
  return true;
}

bool vexa_elf_write_core(vexa *abfd) { return vexa_elf_write_object(abfd); }
