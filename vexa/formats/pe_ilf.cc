// Import-library members: a 20-byte import header with the symbol and DLL
// names turned, in memory, into the small COFF object the member stands for:
// the import lookup and address entries, the hint/name entry, the "__imp_"
// pointer symbol, the symbol itself and a reference to the DLL's import
// descriptor.
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/reloc_codes.h"
#include "vexa/section.h"
#include "vexa/symbol.h"

namespace vexa_coff {

namespace {

// Validates an import header and its name strings, then synthesises section contents, symbols and
// relocations from them. The entry function checks the input and the builder carves one pool block
// into parallel tables, filled through cursors in a shared state record. Making a section also
// makes its symbol, so a relocation can name a section as soon as it exists. Pending relocations
// must be attached to their section before the next section's are recorded. The finished tables
// are handed to the descriptor's private data, which the format's hook has to create first. A
// failed build is undone by releasing pool memory back to the name strings, which were allocated
// before the block.
constexpr unsigned ilf_capacity = 8;  // symbols and relocations of one member
// Includes the 6 signature bytes consumed before pe_ILF_object_p runs, so 14 bytes remain to be
// read.
constexpr unsigned ilf_header_size = 20;
// The contents exist only in the builder's block, hence the in-memory flag beside the has-contents
// one.
constexpr flagword ilf_section_flags =
    VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY | VEXA_SEC_KEEP;
// The symbol is not the last of its section.
constexpr flagword symbol_not_at_end = 0x400;
constexpr uint32_t riscv_ebreak = 0x00100073;

// Taken from the low two bits of the header's type word; the remaining value, 3, is rejected
// before the builder runs.
enum import_type : unsigned { import_code = 0, import_data = 1, import_const = 2 };
// Taken from the next three bits of the type word. Values 5 to 7 are rejected, and name_exportas
// requires a third string after the DLL name.
enum import_name_type : unsigned {
  name_ordinal = 0,
  name_plain = 1,
  name_noprefix = 2,
  name_undecorate = 3,
  name_exportas = 4,
};

// The machine numbers of other PE targets: known, but not read here.
constexpr uint16_t other_pe_machines[] = {0x0,   0x14c, 0x162, 0x166, 0x168, 0x184,  0x1a2,  0x1a6, 0x1c0,
                                          0x1c2, 0x200, 0x266, 0x284, 0x366, 0x466, 0x6264, 0x8664, 0xaa64};

// The builder's state: every record lives in one zeroed block of
// descriptor memory, with room for ilf_capacity symbols and relocations.
struct pe_ILF_vars {
  vexa *abfd;
  vexa_byte *data;  // next free byte of the data area
  // One past the data area; pe_ILF_make_section checks the room left against it before handing out
  // bytes.
  vexa_byte *data_end;
  uint16_t machine;
  arelent *reltab;  // canonical relocations still to be attached
  // Length of the pending run that starts at reltab and int_reltab; it returns to 0 when the run
  // is attached.
  unsigned relcount;
  // In the paired fields, the first keeps the start of a table for the finished object and the
  // second moves to the next free entry.
  coff_symbol *sym_cache;
  coff_symbol *sym_ptr;
  // Symbols made so far, which is also the index the next one gets in each of the parallel symbol
  // tables.
  unsigned sym_index;
  // Maps raw symbol index to canonical index. It is the identity here, because no symbol has
  // auxiliary entries.
  uint32_t *sym_table;
  uint32_t *table_ptr;
  combined_entry_type *native_syms;
  combined_entry_type *native_ptr;
  // Relocations hold the address of a slot in this table, not of the symbol, so the slots must
  // stay in place for the object's lifetime.
  coff_symbol **sym_ptr_table;
  coff_symbol **sym_ptr_ptr;
  unsigned sec_index;
  char *string_table;
  char *string_ptr;
  char *end_string_ptr;
  // The symbols again in their 18-byte file form, kept in step with native_syms.
  vexa_byte *esym_table;
  vexa_byte *esym_ptr;
  // Runs parallel to reltab: the same position in both describes the same relocation.
  coff_internal_reloc *int_reltab;
  arelent *reltab_start;
  coff_internal_reloc *int_reltab_start;
};

// Rounds up to a multiple of 8: 13 becomes 16, while 0 and 8 stay as they are. Rounding each
// table's size keeps the next table's start aligned.
size_t align8(size_t value) { return (value + 7) & ~(size_t)7; }

// Carves the block into its tables. `strings` and `data` are the sizes of
// the string area and of the data area.
bool ilf_allocate(pe_ILF_vars *vars, vexa *abfd, size_t strings, size_t data) {
  const size_t symbols = align8(ilf_capacity * sizeof(coff_symbol));
  const size_t table = align8(ilf_capacity * sizeof(uint32_t));
  const size_t natives = align8(ilf_capacity * sizeof(combined_entry_type));
  const size_t pointers = align8(ilf_capacity * sizeof(coff_symbol *));
  const size_t externals = align8(ilf_capacity * symbol_entry_size);
  const size_t relocs = align8(ilf_capacity * sizeof(arelent));
  const size_t internal = align8(ilf_capacity * sizeof(coff_internal_reloc));
  strings = align8(strings);
  const size_t total = symbols + table + natives + pointers + externals + relocs + internal + strings + data;
  // The zero fill is relied on: fields the builder never sets, such as symbol values and auxiliary
  // counts, and the unwritten tail of the hint/name entry must read as 0.
  auto *block = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(abfd, total));
  if (block == nullptr) return false;
  vexa_byte *at = block;
  // Hands out consecutive slices with no bound check, so the sizes taken below must be the same
  // ones summed in `total`.
  auto take = [&at](size_t size) {
    vexa_byte *start = at;
    at += size;
    return start;
  };
  *vars = {};
  vars->abfd = abfd;
  vars->machine = pe_machine_riscv64;
  vars->sym_cache = vars->sym_ptr = reinterpret_cast<coff_symbol *>(take(symbols));
  vars->sym_table = vars->table_ptr = reinterpret_cast<uint32_t *>(take(table));
  vars->native_syms = vars->native_ptr = reinterpret_cast<combined_entry_type *>(take(natives));
  vars->sym_ptr_table = vars->sym_ptr_ptr = reinterpret_cast<coff_symbol **>(take(pointers));
  vars->esym_table = vars->esym_ptr = take(externals);
  vars->reltab = vars->reltab_start = reinterpret_cast<arelent *>(take(relocs));
  vars->int_reltab = vars->int_reltab_start = reinterpret_cast<coff_internal_reloc *>(take(internal));
  vars->string_table = reinterpret_cast<char *>(take(strings));
  // A COFF string table starts with its own 4-byte length, so the first name goes at offset 4. The
  // length is filled in once the last name is known.
  vars->string_ptr = vars->string_table + 4;
  vars->end_string_ptr = vars->string_table + strings;
  vars->data = take(data);
  vars->data_end = vars->data + data;
  return true;
}

// Adds a symbol named `prefix` + `name` in `section` (NULL: undefined);
// false when a capacity would be overrun.
bool pe_ILF_make_symbol(pe_ILF_vars *vars, const char *prefix, const char *name, asection *section,
                        flagword extra_flags) {
  // Both capacity checks come before any write, so a refused symbol leaves the cursors unchanged.
  // The extra byte is for the terminating NUL.
  size_t length = strlen(prefix) + strlen(name);
  if (vars->sym_index >= ilf_capacity || (size_t)(vars->end_string_ptr - vars->string_ptr) < length + 1) {
    VEXA_ASSERT(vars->sym_index < ilf_capacity);
    VEXA_ASSERT((size_t)(vars->end_string_ptr - vars->string_ptr) >= length + 1);
    return false;
  }
  char *text = vars->string_ptr;
  strcpy(text, prefix);
  strcat(text, name);
  // Offsets count from the start of the table, length field included: ".idata$4", made first, gets
  // 4, and the name after it 4 + 9 = 13.
  const uint32_t string_offset = (uint32_t)(text - vars->string_table);
  const int section_number = section != nullptr ? section->target_index : 0;
  const uint8_t storage_class = (extra_flags & VEXA_SYM_LOCAL) ? C_STAT : C_EXT;

  // The first four name bytes stay zero, which in COFF marks the next four as a string table
  // offset. Even names that would fit inline are stored this way.
  vexa_byte *external = vars->esym_ptr;
  vexa_store_le32(string_offset, external + 4);
  vexa_store_le16((uint16_t)section_number, external + 12);
  external[16] = storage_class;

  combined_entry_type *native = vars->native_ptr;
  native->index = vars->sym_index;
  native->is_symbol = true;
  native->u.sym.name_inline = false;
  native->u.sym.name_offset = string_offset;
  native->u.sym.name = text;
  native->u.sym.section_number = section_number;
  native->u.sym.storage_class = storage_class;

  coff_symbol *symbol = vars->sym_ptr;
  symbol->symbol.owner = vars->abfd;
  symbol->symbol.name = text;
  symbol->symbol.flags = VEXA_SYM_GLOBAL | extra_flags;
  symbol->symbol.section = section != nullptr ? section : vexa_und_section_ptr;
  // The canonical symbol and its native entry point at each other, so either can be reached from
  // the other.
  symbol->native = native;
  native->extra = symbol;

  *vars->table_ptr++ = vars->sym_index;
  *vars->sym_ptr_ptr++ = symbol;
  // The index and the cursors must advance together; otherwise a saved symbol index would pick
  // different symbols in different tables.
  ++vars->sym_index;
  ++vars->sym_ptr;
  ++vars->native_ptr;
  vars->esym_ptr += symbol_entry_size;
  vars->string_ptr += length + 1;
  return true;
}

// Gets or makes the section `name` with `size` bytes of contents in the
// data area, its per-section record and its section symbol.
asection *pe_ILF_make_section(pe_ILF_vars *vars, const char *name, unsigned size, flagword extra_flags) {
  asection *section = vexa_get_or_create_section(vars->abfd, name);
  if (section == nullptr) return nullptr;
  // The rounded size is what the data area loses, so the record behind the contents is aligned:
  // the 4 bytes of ".text" take 8.
  size_t room = align8(size);
  if ((size_t)(vars->data_end - vars->data) < room + align8(sizeof(coff_section_data))) {
    VEXA_ASSERT((size_t)(vars->data_end - vars->data) >= room + align8(sizeof(coff_section_data)));
    return nullptr;
  }
  section->flags = ilf_section_flags | extra_flags;
  section->alignment_power = 2;
  section->size = size;
  section->contents = vars->data;
  section->target_index = (int)vars->sec_index++;
  // The record goes after the whole contents, so it never overlaps their
  // last byte.
  vars->data += room;
  // The record needs no initialising, as the block was zeroed. It must be attached before
  // coff_section() is used on this section below.
  section->used_by_format = vars->data;
  vars->data += align8(sizeof(coff_section_data));
  // Read before the call, which increments sym_index. The target index must also be set by now,
  // since the symbol copies it as its section number.
  unsigned symbol_index = vars->sym_index;
  if (!pe_ILF_make_symbol(vars, "", name, section, VEXA_SYM_LOCAL)) return nullptr;
  coff_section(section)->symbol_index = symbol_index;
  return section;
}

// Records a relocation at `address` against the symbol in `slot` (raw index
// `symbol_index`), pending until pe_ILF_save_relocs attaches it.
bool pe_ILF_make_symbol_reloc(pe_ILF_vars *vars, vexa_vma address, vexa_reloc_code_real_type code,
                              asymbol **slot, unsigned symbol_index) {
  if (vars->reltab - vars->reltab_start >= (ptrdiff_t)ilf_capacity) {
    VEXA_ASSERT(vars->reltab - vars->reltab_start < (ptrdiff_t)ilf_capacity);
    return false;
  }
  // New entries go behind those already pending, so the slot is checked again with relcount added;
  // the first check covers only relocations already attached.
  arelent *entry = vars->reltab + vars->relcount;
  coff_internal_reloc *internal = vars->int_reltab + vars->relcount;
  if (entry - vars->reltab_start >= (ptrdiff_t)ilf_capacity) {
    VEXA_ASSERT(entry - vars->reltab_start < (ptrdiff_t)ilf_capacity);
    return false;
  }
  // This vector has no relocation howtos: the lookup sets "invalid
  // operation" and the records carry type 0.
  const reloc_howto_type *howto = vars->abfd->target->howto_for_code(vars->abfd, code);
  // Stores the slot's address, so the symbol is found through the pointer table. The internal
  // record keeps the raw index for the same symbol.
  entry->symbol = slot;
  entry->address = address;
  entry->addend = 0;
  entry->howto = howto;
  internal->address = address;
  internal->symbol_index = symbol_index;
  internal->type = howto != nullptr ? (uint16_t)howto->type : 0;
  ++vars->relcount;
  return true;
}

// Works only for a section from pe_ILF_make_section, whose record holds the symbol index. The cast
// relies on asymbol being the first member of coff_symbol.
bool pe_ILF_make_section_reloc(pe_ILF_vars *vars, vexa_vma address, vexa_reloc_code_real_type code,
                               asection *target) {
  unsigned index = coff_section(target)->symbol_index;
  return pe_ILF_make_symbol_reloc(vars, address, code, reinterpret_cast<asymbol **>(vars->sym_ptr_table + index),
                                  index);
}

// Gives `section` the pending relocations and starts a new pending list.
void pe_ILF_save_relocs(pe_ILF_vars *vars, asection *section) {
  // The record exists only if pe_ILF_make_section completed for this section, so a missing one is
  // a programming error rather than bad input.
  coff_section_data *coff = coff_section(section);
  if (coff == nullptr) VEXA_ABORT();
  coff->relocs = vars->int_reltab;
  section->relocation = vars->reltab;
  section->reloc_count = vars->relcount;
  section->flags |= VEXA_SEC_RELOC;
  // Moves the run's start past the attached entries, so sections share the two arrays without
  // overlap. For a code import by name, the lookup entry gets relocation 0, the address entry 1
  // and ".text" 2.
  vars->reltab += vars->relcount;
  vars->int_reltab += vars->relcount;
  vars->relcount = 0;
}

// The name the hint/name entry holds: prefixes dropped and decorations cut
// as the name type asks.
const char *adjusted_import_name(vexa *abfd, const char *name, unsigned name_type) {
  // Plain, ordinal and export-as names pass through unchanged. The result may point into `name`,
  // so the caller must copy it before that memory goes away.
  if (name_type != name_noprefix && name_type != name_undecorate) return name;
  // At most one character is dropped. The test for a zero leading character keeps an empty name
  // from matching on its NUL and being stepped over.
  if (*name == '?' || *name == '@')
    ++name;
  else if (abfd->target->symbol_leading_char != 0 && *name == abfd->target->symbol_leading_char)
    ++name;
  // The search starts after the dropped prefix, so "@foo@8" becomes "foo" instead of an empty
  // string. Without an '@' the rest is kept whole.
  if (name_type == name_undecorate) {
    const char *at = strchr(name, '@');
    if (at != nullptr) return _vexa_formats_pool_strndup(abfd, name, (size_t)(at - name));
  }
  return name;
}

// Builds the object from the member's names; false on failure (the
// descriptor memory from `block` on is given back by the caller).
bool pe_ILF_build(vexa *abfd, uint16_t ordinal, unsigned type, unsigned name_type, const char *symbol_name,
                  const char *dll_name, const char *import_name) {
  const size_t import_length = strlen(import_name);
  // Covers the length field, both uses of the symbol name and the DLL name. The fixed parts, with
  // prefixes, section names and NULs, need 62 bytes of the 64 + 16 set aside.
  const size_t strings = 4 + 64 + 2 * strlen(symbol_name) + strlen(dll_name) + 2 * ilf_capacity;
  // Room for four section records, three 8-byte contents and the hint/name entry, with 8 bytes to
  // spare. A further section needs both this sum and ilf_capacity checked.
  const size_t data = 4 * (8 + align8(sizeof(coff_section_data))) + align8(import_length + 4);
  pe_ILF_vars vars;
  if (!ilf_allocate(&vars, abfd, strings, data)) return false;

  asection *lookup = pe_ILF_make_section(&vars, ".idata$4", 8, 0);
  asection *address = pe_ILF_make_section(&vars, ".idata$5", 8, 0);
  if (lookup == nullptr || address == nullptr) return false;
  if (name_type == name_ordinal) {
    if (ordinal == 0) {
      vexa_set_error(vexa_err_format_mismatch);
      return false;
    }
    // Bit 63 marks a 64-bit import entry as an ordinal, so ordinal 5 is stored as
    // 0x8000000000000005. No hint/name section or relocation is needed.
    const uint64_t entry = (uint64_t)ordinal | 0x8000000000000000ull;
    vexa_store_le64(entry, lookup->contents);
    vexa_store_le64(entry, address->contents);
  } else {
    // Two bytes of hint, the name, its NUL and one spare byte: "foo" gives 7. Adjusting only
    // shortens a name, so the size from the unadjusted length is enough.
    asection *hint_name = pe_ILF_make_section(&vars, ".idata$6", (unsigned)import_length + 4, 0);
    if (hint_name == nullptr) return false;
    const char *stored = adjusted_import_name(abfd, import_name, name_type);
    if (stored == nullptr) return false;
    // For an import by name the header's ordinal field serves as the hint, and zero is accepted.
    vexa_store_le16(ordinal, hint_name->contents);
    memcpy(hint_name->contents + 2, stored, strlen(stored) + 1);
    // Lookup and address entries stay zero in the contents and each gets its own relocation to the
    // hint/name entry. Saving between the two calls is what assigns them to different sections.
    if (!pe_ILF_make_section_reloc(&vars, 0, VEXA_RELOC_RVA, hint_name)) return false;
    pe_ILF_save_relocs(&vars, lookup);
    if (!pe_ILF_make_section_reloc(&vars, 0, VEXA_RELOC_RVA, hint_name)) return false;
    pe_ILF_save_relocs(&vars, address);
  }

  // Remembered because making ".text" adds a section symbol after this one. An import by name has
  // the pointer at index 3 and ".text" at 4; by ordinal, without the hint/name section, the
  // pointer is at 2.
  const unsigned pointer_index = vars.sym_index;
  if (!pe_ILF_make_symbol(&vars, "__imp_", symbol_name, address, 0)) return false;
  // A constant import gives the bare name the same place as the "__imp_" pointer, a code import
  // puts it in ".text", and a data import defines no bare name.
  if (type == import_const) {
    if (!pe_ILF_make_symbol(&vars, "", symbol_name, address, 0)) return false;
  } else if (type == import_code) {
    asection *text = pe_ILF_make_section(&vars, ".text", 4, VEXA_SEC_CODE);
    if (text == nullptr) return false;
    vexa_store_le32(riscv_ebreak, text->contents);
    if (!pe_ILF_make_symbol_reloc(&vars, 0, VEXA_RELOC_32,
                                  reinterpret_cast<asymbol **>(vars.sym_ptr_table + pointer_index), pointer_index))
      return false;
    pe_ILF_save_relocs(&vars, text);
    if (!pe_ILF_make_symbol(&vars, "", symbol_name, text, VEXA_SYM_FUNCTION | symbol_not_at_end)) return false;
  }

  // The descriptor's name is the DLL's without its last extension.
  const char *dot = strrchr(dll_name, '.');
  // Only the last dot counts: "a.b.dll" gives "a.b", and a name without a dot is used whole.
  const char *base = dot != nullptr ? _vexa_formats_pool_strndup(abfd, dll_name, (size_t)(dot - dll_name)) : dll_name;
  // A null section makes this an undefined reference, to be resolved by whichever object defines
  // the DLL's descriptor.
  if (base == nullptr || !pe_ILF_make_symbol(&vars, "__IMPORT_DESCRIPTOR_", base, nullptr, 0)) return false;

  internal_filehdr file_header{};
  file_header.machine = vars.machine;
  file_header.characteristics = 0x104;
  abfd->start_address = 0;
  const coff_backend_table *table = backend(abfd);
  // The private data has to exist before pe_data() is read below. There is no optional header to
  // pass, as a member stands for an object, not an image.
  if (!table->set_arch_mach_hook(abfd, &file_header) || table->mkobject_hook(abfd, &file_header, nullptr) == nullptr)
    return false;

  abfd->flags |= HAS_SYMS;
  pe_object_data *object = pe_data(abfd);
  object->is_pe = true;
  // From here the object refers to the builder's tables directly. `vars` itself is a local and may
  // go, but the block must live as long as the descriptor uses them.
  object->symbols = vars.sym_cache;
  object->raw_symbol_count = vars.sym_index;
  object->raw_entries = vars.native_syms;
  object->raw_symbols = vars.esym_table;
  object->conversion_table = vars.sym_table;
  object->conversion_size = vars.sym_index;
  object->strings = vars.string_table;
  // The size counts the 4-byte length field as well, and is written into that field now that no
  // more names will be added.
  object->string_size = (uint64_t)(vars.string_ptr - vars.string_table);
  vexa_store_le32((uint32_t)object->string_size, reinterpret_cast<vexa_byte *>(vars.string_table));
  // Symbols and strings are slices of one pool block, not separate allocations, so neither can be
  // given back alone; both are marked as kept.
  object->keep_symbols = true;
  object->keep_strings = true;
  abfd->symcount = vars.sym_index;
  return true;
}

}  // namespace

void pe_ILF_cleanup(vexa *abfd) { coff_discard_recognition(abfd); }

vexa_cleanup pe_ILF_object_p(vexa *abfd) {
  vexa_byte header[ilf_header_size - 6];
  if (vexa_file_read(header, sizeof header, abfd) != (file_ptr)sizeof header) return nullptr;
  // Offsets here are 6 less than in the full header: machine is at 6 there, size at 12, ordinal at
  // 16 and the type word at 18.
  const uint16_t machine = (uint16_t)vexa_load_le16(header);
  const uint32_t size = (uint32_t)vexa_load_le32(header + 6);
  const uint16_t ordinal = (uint16_t)vexa_load_le16(header + 10);
  const uint16_t types = (uint16_t)vexa_load_le16(header + 12);
  if (machine != pe_machine_riscv64) {
    // Known and unknown machines are both refused but with different errors: a format mismatch for
    // the listed ones, a damaged archive for the rest.
    bool known = false;
    for (uint16_t other : other_pe_machines) known = known || other == machine;
    if (known) {
      _vexa_emit_error_message("%pB: recognised but unhandled machine type (0x%x) in Import Library Format archive",
                               abfd, (unsigned)machine);
      vexa_set_error(vexa_err_format_mismatch);
    } else {
      _vexa_emit_error_message("%pB: unrecognised machine type (0x%x) in Import Library Format archive", abfd,
                               (unsigned)machine);
      vexa_set_error(vexa_err_archive_damaged);
    }
    return nullptr;
  }
  if (size == 0) {
    _vexa_emit_error_message("%pB: size field is zero in Import Library Format header", abfd);
    vexa_set_error(vexa_err_archive_damaged);
    return nullptr;
  }
  // Without a known size (a pipe), the last byte must be readable before
  // the names are allocated.
  if (!vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  // Allocated ahead of the builder's memory, so releasing back to `names` also drops whatever the
  // build added.
  auto *names = static_cast<char *>(vexa_pool_alloc(abfd, size));
  if (names == nullptr) return nullptr;
  if (vexa_file_read(names, size, abfd) != (file_ptr)size) {
    vexa_pool_release_to(abfd, names);
    return nullptr;
  }
  // Bounded, because nothing has yet shown that the data contains a NUL.
  const size_t symbol_length = strnlen(names, size);
  // A final NUL bounds the later strlen calls, and the first string must end before it to leave
  // room for a DLL name. "foo\0a.dll\0" has size 10 and symbol length 3 and passes; "foo\0" alone,
  // with 3 >= 3, does not.
  if (names[size - 1] != '\0' || symbol_length >= size - 1) {
    _vexa_emit_error_message("%pB: string not null terminated in ILF object file", abfd);
    vexa_set_error(vexa_err_archive_damaged);
    vexa_pool_release_to(abfd, names);
    return nullptr;
  }
  // Bits 0-1 hold the import type and bits 2-4 the name type: 0x5 means a data import with a plain
  // name.
  const unsigned type = types & 3, name_type = (types >> 2) & 7;
  const char *symbol_name = names;
  const char *dll_name = names + symbol_length + 1;
  const char *import_name = symbol_name;
  bool ok = true;
  if (type == 3) {
    _vexa_emit_error_message("%pB: unrecognized import type; %x", abfd, type);
    ok = false;
  } else if (name_type > name_exportas) {
    _vexa_emit_error_message("%pB: unrecognized import name type; %x", abfd, name_type);
    ok = false;
  } else if (name_type == name_exportas) {
    // Start of the third string: for "foo", "a.dll", "bar" it is 3 + 1 + 5 + 1 = 10. The bound is
    // tested before the byte is read, since with only two strings this offset equals `size`.
    const size_t export_at = symbol_length + 1 + strlen(dll_name) + 1;
    if (export_at >= size || names[export_at] == '\0') {
      _vexa_emit_error_message("%pB: missing import name for IMPORT_NAME_EXPORTAS for %s", abfd, symbol_name);
      ok = false;
    } else {
      import_name = names + export_at;
    }
  }
  if (!ok) {
    vexa_set_error(vexa_err_format_mismatch);
    vexa_pool_release_to(abfd, names);
    return nullptr;
  }
  // The builder may fail at any stage, with sections already created. They are reset before the
  // pool release, because their contents and records lie in the memory being given back.
  if (!pe_ILF_build(abfd, ordinal, type, name_type, symbol_name, dll_name, import_name)) {
    coff_discard_recognition(abfd);
    abfd->format_data = nullptr;
    vexa_sections_reset(abfd);
    vexa_pool_release_to(abfd, names);
    return nullptr;
  }
  // The name strings are not released on success: they precede the object's tables in the pool, so
  // releasing to them would take the object too.
  return pe_ILF_cleanup;
}

}  // namespace vexa_coff
