// .eh_frame editing in a link, the .eh_frame_hdr lookup table, and section
// garbage collection, which follows the frame data of kept code.
#pragma once

#include <cstdint>
#include <cstring>

#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"
#include "vexa/link.h"

// Creates the linker's ".eh_frame_hdr" input section in `owner` and records
// it for the link; false when no section could be made.
bool vexa_elf_create_eh_frame_hdr_section(vexa_link_info *info, vexa *owner);

// Parses one input .eh_frame section into its CIE/FDE table (once; later
// calls do nothing). A malformed section is reported, left unparsed and
// copied unchanged, and no sorted header table is made.
void vexa_elf_parse_eh_frame_section(vexa *input, vexa_link_info *info, asection *section);

// Drops the FDEs of discarded code, merges identical CIEs and lays the
// section out again; true when its size or layout changed.
bool vexa_elf_edit_eh_frame(vexa *input, vexa_link_info *info, asection *section);

// Where an input offset of an edited section lands: the new offset,
// (vexa_vma)-1 for a removed entry, unchanged for unedited sections.
vexa_vma vexa_elf_eh_frame_output_offset(vexa *output, vexa_link_info *info, asection *section, vexa_vma offset);

// Signed change of a position inside an edited section.
int64_t vexa_elf_eh_frame_symbol_delta(vexa_link_info *info, vexa_vma offset, asection *section);

// Rewrites the relocated input-layout contents of one edited .eh_frame
// section (raw size bytes) into its edited form, records the header-table
// entries and stores the bytes; the store's result.
bool vexa_elf_write_edited_eh_frame(vexa *output, vexa_link_info *info, asection *section, vexa_byte *contents);

// The same edit into `destination` (the section's size), without storing.
void vexa_elf_edit_eh_frame_bytes(vexa *output, vexa_link_info *info, asection *section, const vexa_byte *contents,
                                  vexa_byte *destination);

// Keeps or strips the header section (EXCLUDE when no frame data is kept).
bool vexa_elf_strip_eh_frame_hdr(vexa_link_info *info);
// Sizes the header; true when a header section is made.
bool vexa_elf_eh_frame_hdr_decide(vexa_link_info *info);
// Writes the header and its sorted table; false on overflow or overlap.
bool vexa_elf_write_eh_frame_hdr(vexa *output, vexa_link_info *info);

// The discard pass: parses and edits every input .eh_frame section and
// sizes the header; true when a section's size changed.
bool vexa_elf_discard_info(vexa *output, vexa_link_info *info);

// The gc_sections slot of the ELF targets: marks every section reachable
// from the roots and excludes the rest.
bool vexa_elf_collect_unused_sections(vexa *output, vexa_link_info *info);

// ---- virtual tables ----

// What collection knows of a vtable symbol (in its entry's u2 slot, from
// the memory of the input that recorded it): the slots that VTENTRY
// relocations use, and the vtable it inherits from. A slot is a word of
// the file's class (8 bytes for ELF64, 4 for ELF32).
struct elf_vtable_info {
  uint64_t size;  // bytes covered by `used`
  // One flag a slot; used[-1] is set once the parent's flags are merged in.
  bool *used;
  // The parent's entry; elf_vtable_no_parent() for a vtable declared
  // without one; null while no VTINHERIT named any.
  elf_link_hash_entry *parent;
  uint64_t room;  // slots `used` has room for
};
inline elf_link_hash_entry *elf_vtable_no_parent() { return reinterpret_cast<elf_link_hash_entry *>(~uintptr_t{0}); }
inline elf_vtable_info *elf_vtable_of(elf_link_hash_entry *h) {
  return h->section_bound_symbol ? nullptr : static_cast<elf_vtable_info *>(h->u2.vtable_record);
}

// For a back end's relocation scan. A VTINHERIT relocation at `offset` of
// `section` names the vtable (the global defined there) whose parent is
// `parent` (null: none). False, with the error "invalid operation", when no
// global of the input is defined there.
bool vexa_elf_gc_record_vtinherit(vexa *input, asection *section, elf_link_hash_entry *parent, vexa_vma offset);
// A VTENTRY relocation in `section`: the slot at `addend` of the vtable
// `entry` is used. False, with the error "bad value", without an entry or
// for a slot no file could hold.
bool vexa_elf_gc_record_vtentry(vexa *input, asection *section, elf_link_hash_entry *entry, vexa_vma addend);
// Link-table walk callbacks of the collection, run before marking: the
// first merges each vtable's parent's used slots into its own (`ok`, a
// bool, is cleared when memory runs out); the second turns the relocations
// of the slots still unused into empty ones, in the kept relocations of the
// vtable's section (the cookie's `ok` is cleared when they cannot be read).
struct elf_gc_vtable_cookie {
  vexa_link_info *info;
  bool ok;
};
bool elf_gc_propagate_vtable_entries(vexa_link_hash_entry *entry, void *ok);
bool elf_gc_drop_vtentry_relocs(vexa_link_hash_entry *entry, void *cookie);

// Releases the link's frame-editing state (the link table's teardown).
void vexa_elf_eh_frame_data_free(elf_link_symbol_table *table);

// ---- .sframe ----

// Decodes one input .sframe section and pairs its functions with the
// relocations of their start addresses; false (reported when the bytes do
// not decode) leaves the section to be copied as it is.
bool vexa_elf_parse_sframe_section(vexa *input, vexa_link_info *info, asection *section);
// Marks the functions of a parsed section whose code the link discarded;
// true when one was.
bool vexa_elf_drop_sframe_entries(vexa_link_info *info, asection *section);
// Records the output's ".sframe" section for the segment map; false when
// it has none.
bool vexa_elf_note_output_sframe(vexa *output, vexa_link_info *info);
// Adds the kept functions and rows of a parsed section (its relocated
// contents) to the link's encoder; false ends the link.
bool vexa_elf_merge_sframe_section(vexa *input, vexa_link_info *info, asection *section, const vexa_byte *contents);
// Writes the merged, sorted section; true when there is none to write.
bool vexa_elf_write_sframe_section(vexa *output, vexa_link_info *info);
void vexa_elf_sframe_data_free(elf_link_symbol_table *table);

namespace vexa_elf_detail {

// The input's sh_info local symbols as host records, read once and kept on
// its symbol table header (in the input's pool), where the later passes
// and the final link take them from. A table the reader takes from
// elsewhere is handed over in a heap buffer instead (*owned: the caller
// frees it). False, with the message given, when they cannot be read.
bool kept_local_symbols(vexa *input, vexa_link_info *info, Elf_Internal_Sym **out, bool *owned);

// An input section's relocations for a look before the link keeps them:
// the kept records, else the file's own where they are the host's, else a
// decoded copy; what is not kept goes with the holder.
struct relocs_to_look_at {
  const Elf_Internal_Rela *records = nullptr;
  elf_reloc_view view{};
  Elf_Internal_Rela *decoded = nullptr;
  relocs_to_look_at() = default;
  relocs_to_look_at(const relocs_to_look_at &) = delete;
  relocs_to_look_at &operator=(const relocs_to_look_at &) = delete;
  ~relocs_to_look_at();
};
// False, with the reader's error, when they cannot be read (or there are
// none).
bool look_at_relocs(vexa *input, vexa_link_info *info, asection *section, relocs_to_look_at *out);

// The input section a relocation's symbol lies in, or null; `bound` is set
// for an undefined __start_/__stop_ symbol, which then gives the section it
// bounds. `mark_symbol`: the global symbol is noted as referenced from a
// kept section.
asection *reloc_target_section(vexa *input, const Elf_Internal_Sym *locals, uint64_t local_count,
                               const Elf_Internal_Rela &rela, bool *bound, bool mark_symbol);
// Visits what the FDEs of a kept code section refer to (their CIE's
// personality and their LSDA), the code itself excepted.
void eh_frame_keep_fdes(vexa_link_info *info, asection *code, void (*visit)(void *, asection *), void *cookie);

// Whether a section is an input's frame data by its name. The walks over
// every section ask this of each: two characters turn away nearly every
// other name without the call.
inline bool named_eh_frame(const asection *section) {
  const char *name = section->name;
  return name[0] == '.' && name[1] == 'e' && strcmp(name, ".eh_frame") == 0;
}

}  // namespace vexa_elf_detail
