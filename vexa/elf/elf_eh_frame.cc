// .eh_frame sections in a link: parsed into CIEs and FDEs once, edited so
// that the FDEs of discarded code go and identical CIEs are shared, then
// written in the edited layout while the sorted .eh_frame_hdr table is
// collected.
#include "vexa/elf/elf_eh_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/byte_reader.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/io.h"
#include "vexa/memory.h"

namespace {

// The low bits of an encoding give the pointer's width and the bits under 0x70 what it is relative
// to. Omit is 0xff and would also match such masks, so it has to be compared as a whole byte.
constexpr vexa_byte DW_EH_PE_omit = 0xff, DW_EH_PE_pcrel = 0x10, DW_EH_PE_textrel = 0x20, DW_EH_PE_aligned = 0x50;
// A CIE with more instruction bytes than this gets no key and is therefore never merged.
constexpr size_t max_cie_instructions = 50;

// One CIE, FDE or terminator. Parsing fills in the input side, editing decides `removed`, `merged`
// and `new_offset`, and the writer and the offset queries read both. Offsets count from the start
// of the input section, and `size` includes the 4-byte length word.
struct eh_entry {
  uint32_t offset = 0;
  uint32_t size = 0;  // trailing DW_CFA_nop bytes cut
  uint32_t new_offset = 0;
  uint32_t reloc_begin = 0;  // first relocation at or after the entry
  int32_t cie = -1;          // FDE: index of its CIE in the section; -1 dropped
  bool is_cie = false;
  bool terminator = false;
  // Entries start out removed: an FDE has to be shown to describe kept code, and a CIE is kept
  // only when such an FDE reaches it.
  bool removed = true;
  bool merged = false;  // CIE represented by another one
  // Set once the CIE's relocations have been visited, so that further FDEs of the same CIE do not
  // visit them again.
  bool gc_mark = false;
  vexa_byte fde_encoding = 0;
  vexa_byte lsda_encoding = DW_EH_PE_omit;
  vexa_byte personality_encoding = DW_EH_PE_omit;
  bool z_augmentation = false;
  bool personality_aligned_8 = false;
  uint32_t personality_offset = 0;  // in the section
  int64_t personality_reloc = -1;
  asection *code = nullptr;        // FDE: the code it describes
  // Position-independent output: absolute addresses the writer turns into
  // pc-relative ones, and the bytes it inserts for them.
  bool make_relative = false;            // FDE initial locations (and set_loc)
  bool add_augmentation_size = false;    // CIE gains "z" (FDE: a 0 length byte)
  bool add_fde_encoding = false;         // CIE gains "R"
  bool can_make_lsda_relative = false;   // CIE
  bool make_lsda_relative = false;       // CIE
  bool make_personality_relative = false;
  bool personality_pcrel = false;  // CIE: the written pointer is pc-relative
  uint32_t augmentation_end = 0;   // CIE: section offset where its augmentation data ends
  uint32_t augmentation_string = 0;  // CIE: its length with the NUL
  uint32_t lsda_offset = 0;          // FDE: section offset of the LSDA pointer; 0 none
  std::vector<uint32_t> set_locs;    // section offsets of DW_CFA_set_loc operands
  asection *representative_section = nullptr;
  uint32_t representative_index = 0;
  std::string key;  // CIE: what merging compares; empty: never merged
};

struct eh_section_info {
  // In offset order, which the binary search relies on. FDEs, merged CIEs and the link-wide lists
  // refer to entries by index, so dropped ones are flagged and never erased.
  std::vector<eh_entry> entries;
  std::vector<Elf_Internal_Rela> relocs;  // sorted by offset
  std::vector<asection *> reloc_targets;  // the section each relocation reaches, or null
  // Until this is set, offset queries return their input unchanged and writing copies the section
  // as it is.
  bool edited = false;
};

struct fde_ref {
  asection *eh_frame;
  uint32_t index;
};

// The FDEs of one code section in the order they were found: a list
// through the link's FDE links, by index + 1 (0 ends it).
struct fde_list {
  uint32_t first = 0, last = 0;
};

struct fde_link {
  fde_ref ref;
  uint32_t next;
};

struct hdr_table_entry {
  // Full output addresses; they become header-relative only when the table is written, after
  // sorting.
  uint64_t initial_location, range, fde_address;
};

}  // namespace

// The link's frame state, kept in the ELF link table.
struct eh_frame_hdr_data {
  asection *hdr_section = nullptr;
  // Starts true and is only ever cleared: one section that fails to parse or one unsuitable
  // encoding costs the whole link its table, though the header itself can still be written.
  bool table = true;
  bool stripped_decided = false;
  // Counted while editing and used to size the header, so the writer must later record exactly
  // this many entries or the table is left out.
  uint32_t fde_count = 0;
  // FDE encodings that keep the table from being made: told ten times a link.
  unsigned encoding_warnings = 0;
  std::vector<hdr_table_entry> table_entries;
  bool recording = false;
  // Elements of an unordered_map stay where they are when it grows, so pointers from info_of
  // remain valid while other sections are added.
  std::unordered_map<const asection *, eh_section_info> sections;
  std::unordered_map<const asection *, fde_list> fdes_of_code;
  std::vector<fde_link> fde_links;  // of all lists: one array, not one per code section
  std::unordered_map<const asection *, asection *> eh_frame_of_input_section;  // gc: the input's .eh_frame
  std::unordered_map<std::string, fde_ref> cie_table;
};

namespace {

// Gives null when the link has no ELF table, or when the state does not exist and `create` is
// false. The ELF link table holds the object until vexa_elf_eh_frame_data_free deletes it.
eh_frame_hdr_data *hdr_data(vexa_link_info *info, bool create) {
  elf_link_symbol_table *table = elf_link_table_of(info);
  if (table == nullptr) return nullptr;
  if (table->eh_frame_hdr_data == nullptr && create) table->eh_frame_hdr_data = new eh_frame_hdr_data;
  return static_cast<eh_frame_hdr_data *>(table->eh_frame_hdr_data);
}

unsigned address_size_of(const vexa *abfd) {
  const elf_backend_data *bed = elf_backend_of(abfd);
  if (bed->eh_address_size != nullptr) return bed->eh_address_size(const_cast<vexa *>(abfd), nullptr);
  return elf_class_ops_of(abfd)->elf_class == ELFCLASS64 ? 8 : 4;
}

// Width of a DW_EH_PE pointer; 0 for an omitted or invalid encoding.
unsigned encoding_width(vexa_byte encoding, unsigned address_size) {
  if (encoding == DW_EH_PE_omit) return 0;
  // Only the width bits count, not the signed bit: 0x1b has 3 in its low bits and is 4 bytes wide.
  switch (encoding & 7) {
    case 0: return address_size;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}

bool encoding_valid(vexa_byte encoding) {
  if (encoding == DW_EH_PE_omit) return true;
  unsigned size = encoding & 7;
  // Also refuses the applications 0x60 and 0x70, which the rest of the code has no handling for.
  return (size == 0 || size == 2 || size == 3 || size == 4) && (encoding & 0x60) != 0x60;
}

bool is_elf_input(const vexa *input) {
  return input != nullptr && vexa_is_elf(input) && !elf_is_shared_library(input) && input->sections != nullptr;
}

uint64_t symbol_index_of(const vexa *input, uint64_t r_info) {
  // The symbol index sits in the upper 32 bits of r_info in 64-bit files and above the low 8 bits
  // in 32-bit ones.
  return elf_class_ops_of(input)->elf_class == ELFCLASS64 ? r_info >> 32 : r_info >> 8;
}

// The first relocation at or after `offset`.
size_t first_reloc_at(const std::vector<Elf_Internal_Rela> &relocs, uint64_t offset) {
  return (size_t)(std::lower_bound(relocs.begin(), relocs.end(), offset,
                                   [](const Elf_Internal_Rela &r, uint64_t o) { return r.r_offset < o; }) -
                  relocs.begin());
}


// Steps over one call-frame instruction; false when it runs past `end` or
// is unknown.
bool skip_cfa_instruction(byte_reader &r, size_t end, unsigned set_loc_width) {
  auto leb = [&] { r.uleb128(); return !r.failed() && r.position() <= end; };
  auto bytes = [&](uint64_t n) { return n <= end - r.position() && r.skip(n); };
  vexa_byte op = r.u8();
  if (r.failed()) return false;
  // From 0x40 up, the low six bits of the opcode hold an operand, so only the top two select the
  // case: 0x8e becomes 0x80, which is followed by one LEB128 number.
  switch (op >= 0x40 ? op & 0xc0 : op) {
    case 0x00: case 0x0a: case 0x0b: case 0x2c: case 0x2d: case 0x40: case 0xc0: return true;
    // The operand has the width of the FDE's addresses. Parsing a CIE passes 0, which makes this
    // instruction an error there.
    case 0x01: return set_loc_width != 0 && bytes(set_loc_width);
    case 0x02: return bytes(1);
    case 0x03: return bytes(2);
    case 0x04: return bytes(4);
    case 0x1d: return bytes(8);
    case 0x05: case 0x09: case 0x0c: case 0x11: case 0x12: case 0x14: case 0x15: case 0x2f: return leb() && leb();
    case 0x06: case 0x07: case 0x08: case 0x0d: case 0x0e: case 0x13: case 0x2e: case 0x80: return leb();
    case 0x0f: {
      uint64_t n = r.uleb128();
      return !r.failed() && r.position() <= end && bytes(n);
    }
    // These carry a register number before the length and bytes of their expression, while 0x0f
    // above has the length alone.
    case 0x10: case 0x16: {
      if (!leb()) return false;
      uint64_t n = r.uleb128();
      return !r.failed() && r.position() <= end && bytes(n);
    }
    default: return false;
  }
}

// The end of the last instruction that is not DW_CFA_nop, or 0 (with
// `ok` false) when an instruction cannot be skipped; `set_locs` gets the
// positions of the DW_CFA_set_loc operands.
size_t skip_cfa_instructions(byte_reader &r, size_t start, size_t end, unsigned set_loc_width,
                             std::vector<uint32_t> *set_locs, bool *ok) {
  *ok = r.seek(start);
  // Starting here makes a run of nothing but nops end where it began. For the bytes 0c 07 08 00 00
  // the result lies after the third byte, and the two nops are cut.
  size_t last = start;
  set_locs->clear();
  while (*ok && r.position() < end) {
    // Looks at the opcode without consuming it, since the skip below reads it again. An operand's
    // position is one past its opcode.
    vexa_byte op = r.whole()[r.position()];
    if (op == 0x01) set_locs->push_back((uint32_t)r.position() + 1);
    if (!skip_cfa_instruction(r, end, set_loc_width)) *ok = false;
    else if (op != 0x00) last = r.position();
  }
  return last;
}

asection *local_symbol_section(vexa *input, const Elf_Internal_Sym &sym) {
  unsigned shndx = sym.st_shndx;
  // Indices from SHN_LORESERVE to 0xffff are markers such as absolute or common, not sections.
  // Larger values are real indices that came through the extended index table.
  if (shndx == SHN_UNDEF || (shndx >= SHN_LORESERVE && shndx <= 0xffff)) return nullptr;
  return vexa_elf_section_from_index(input, shndx);
}

// Frees the symbols only if the reader handed them over; otherwise they belong to the input and
// stay cached on its symbol table header. A copy of an owning object would free them twice.
struct local_symbols {
  Elf_Internal_Sym *syms = nullptr;
  uint64_t count = 0;
  bool owned = false;
  ~local_symbols() {
    if (owned) free(syms);
  }
};

bool read_local_symbols(vexa *input, vexa_link_info *info, local_symbols *out) {
  out->count = elf_data_of(input)->symtab_hdr.sh_info;
  return vexa_elf_detail::kept_local_symbols(input, info, &out->syms, &out->owned);
}

bool read_relocs(vexa *input, vexa_link_info *info, asection *section, std::vector<Elf_Internal_Rela> *out) {
  out->clear();
  if ((section->flags & VEXA_SEC_RELOC) == 0 || section->reloc_count == 0) return true;
  vexa_elf_detail::relocs_to_look_at relocs;
  if (!vexa_elf_detail::look_at_relocs(input, info, section, &relocs)) return false;
  // The records are copied because `relocs` may only borrow them, and its destructor ends that
  // loan when this function returns.
  out->assign(relocs.records, relocs.records + section->reloc_count);
  auto by_offset = [](const Elf_Internal_Rela &a, const Elf_Internal_Rela &b) { return a.r_offset < b.r_offset; };
  // Assemblers write them in order: the sort is for the rest.
  if (!std::is_sorted(out->begin(), out->end(), by_offset)) std::stable_sort(out->begin(), out->end(), by_offset);
  return true;
}

// Identity of a CIE's personality routine for merging: its global entry or
// (input, local symbol); 0 when unknown, which keeps the CIE unmerged.
uint64_t personality_identity(vexa *input, const local_symbols &locals, const Elf_Internal_Rela &rela,
                              bool *mergeable) {
  // A local symbol is identified by the input's id in the upper half and its index in the lower,
  // so equal indices in two inputs stay distinct. A global one is identified by its resolved hash
  // entry, which lets CIEs from different inputs share a routine.
  uint64_t index = symbol_index_of(input, rela.r_info);
  if (index < locals.count) {
    if (locals.syms == nullptr || local_symbol_section(input, locals.syms[index]) == nullptr) *mergeable = false;
    return ((uint64_t)input->id << 32) | index;
  }
  elf_file_data *data = elf_data_of(input);
  if (data->symbol_entries == nullptr) {
    *mergeable = false;
    return 0;
  }
  return (uint64_t)(uintptr_t)elf_follow_links(data->symbol_entries[index - locals.count]);
}

// Appends the value's bytes as they lie in memory. Keys are only compared with other keys of the
// same run, so byte order and pointer values do no harm.
template <typename T>
void append_bytes(std::string &key, const T &value) {
  key.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void report_parse_error(vexa_link_info *info, vexa *input, asection *section) {
  _vexa_emit_error_message("error in %pB(%pA); no .eh_frame_hdr table will be created", input, section);
  if (eh_frame_hdr_data *hdr = hdr_data(info, false)) hdr->table = false;
}

// Parses one section into `result`, which the caller stores in the link's state on success. FDE
// links go straight into the link-wide lists during parsing, so after a failure the caller must
// run undo_pushes before dropping this object.
struct parser {
  vexa *input;
  vexa_link_info *info;
  asection *section;
  eh_frame_hdr_data *hdr;
  unsigned address_size;
  eh_section_info result;
  local_symbols locals;
  std::vector<fde_ref> pushed;  // FDE list pushes, undone on failure
  // Section offset of each CIE parsed so far, to its index. An FDE can therefore only name a CIE
  // that comes before it.
  std::unordered_map<uint32_t, int32_t> cie_at;
  bool relative_ok = false;  // absolute addresses may become pc-relative
  size_t entry_relocs = 0;   // the first relocation at or after the entry being parsed

  // The first relocation at or after `offset`, an offset in the entry being
  // parsed or past it: entries come in offset order and hold few
  // relocations, so a step from the entry's first beats a search.
  size_t first_reloc_from_entry(uint64_t offset) const {
    size_t i = entry_relocs;
    while (i < result.relocs.size() && result.relocs[i].r_offset < offset) ++i;
    return i;
  }
  // Null unless a relocation starts exactly at the offset. The pointer refers into
  // `result.relocs`, which does not change while entries are being parsed.
  const Elf_Internal_Rela *reloc_at(uint64_t offset) const {
    size_t i = first_reloc_from_entry(offset);
    return i < result.relocs.size() && result.relocs[i].r_offset == offset ? &result.relocs[i] : nullptr;
  }

  // Expects the reader just past the identifier. Anything not understood returns false, which
  // gives up editing the whole section, because a guess at the layout could damage it when
  // rewritten.
  bool parse_cie(byte_reader &r, eh_entry &e, size_t end) {
    e.is_cie = true;
    vexa_byte version = r.u8();
    if (version != 1 && version != 3 && version != 4) return false;
    std::string augmentation;
    for (;;) {
      vexa_byte c = r.u8();
      if (r.failed() || r.position() > end) return false;
      if (c == 0) break;
      augmentation.push_back((char)c);
      if (augmentation.size() > 19) return false;
    }
    // The old "eh" augmentation has an address-sized word between the string and the alignment
    // factors.
    if (augmentation.compare(0, 2, "eh") == 0 && !r.skip(address_size)) return false;
    // Version 4 adds an address size and a segment selector size; only the target's own address
    // size and no selector are accepted.
    if (version >= 4 && (r.u8() != address_size || r.u8() != 0)) return false;
    uint64_t code_alignment = r.uleb128();
    int64_t data_alignment = r.sleb128();
    // The return address column is a single byte in version 1 and a ULEB128 number from version 3
    // on.
    uint64_t return_column = version == 1 ? r.u8() : r.uleb128();
    if (r.failed() || r.position() > end) return false;
    // Omit serves here as the mark that no "R" letter was seen, as opposed to an explicit absolute
    // encoding. Once the relative decisions below are made it is turned into 0, the default.
    e.fde_encoding = DW_EH_PE_omit;
    e.augmentation_string = (uint32_t)augmentation.size() + 1;
    size_t augmentation_data = r.position(), augmentation_end = r.position();
    bool mergeable = augmentation != "eh";
    uint64_t personality = 0;
    if (augmentation.compare(0, 2, "eh") != 0) {
      size_t letter = 0;
      if (!augmentation.empty() && augmentation[0] == 'z') {
        e.z_augmentation = true;
        uint64_t length = r.uleb128();
        augmentation_data = r.position();
        if (r.failed() || length > end - augmentation_data) return false;
        augmentation_end = augmentation_data + (size_t)length;
        letter = 1;
      }
      // The letters have to be taken in order, since each one consumes its data from the same
      // stream.
      for (; letter < augmentation.size(); ++letter) {
        switch (augmentation[letter]) {
          case 'L': e.lsda_encoding = r.u8(); if (!encoding_valid(e.lsda_encoding)) return false; break;
          case 'R': e.fde_encoding = r.u8(); if (!encoding_valid(e.fde_encoding)) return false; break;
          case 'P': {
            e.personality_encoding = r.u8();
            if (!encoding_valid(e.personality_encoding)) return false;
            unsigned width = encoding_width(e.personality_encoding, address_size);
            // An aligned pointer is padded to a multiple of its width, counted from the section
            // start: with width 8, position 29 moves to 32. The flag makes the layout keep such an
            // entry on an 8-byte boundary, so that the padding stays right.
            if ((e.personality_encoding & 0x70) == DW_EH_PE_aligned && width != 0) {
              size_t aligned = (r.position() + width - 1) / width * width;
              if (!r.seek(aligned)) return false;
              e.personality_aligned_8 = width == 8;
            }
            e.personality_offset = (uint32_t)r.position();
            const Elf_Internal_Rela *rela = reloc_at(r.position());
            // Without a relocation the routine cannot be identified, so the section is refused.
            if (rela == nullptr) return false;
            e.personality_reloc = rela - result.relocs.data();
            personality = personality_identity(input, locals, *rela, &mergeable);
            if (!r.skip(width)) return false;
            break;
          }
          case 'S': case 'B': break;
          default: return false;
        }
        if (r.failed() || r.position() > end) return false;
      }
      // With "z" the stated length decides where the instructions begin, even past data no letter
      // claimed; without it they begin where the last letter's data stopped.
      if (!e.z_augmentation) augmentation_end = r.position();
      if (!r.seek(augmentation_end)) return false;
    }
    std::vector<uint32_t> set_locs;
    bool ok = false;
    // Width 0 makes any DW_CFA_set_loc in a CIE fail the parse, because its operand would depend
    // on the encoding of the FDEs.
    size_t last = skip_cfa_instructions(r, augmentation_end, end, 0, &set_locs, &ok);
    if (!ok || !set_locs.empty()) return false;
    e.size = (uint32_t)(last - e.offset);
    e.augmentation_end = (uint32_t)augmentation_end;
    // An explicit absolute encoding is rewritten in place. A missing one is added: an empty
    // augmentation becomes "zR", while one that starts with "z" only gains the "R". An aligned
    // personality rules out the insertion, as shifting its field would upset the padding.
    if (relative_ok && augmentation.compare(0, 2, "eh") != 0) {
      if (e.fde_encoding != DW_EH_PE_omit && (e.fde_encoding & 0x70) == 0) e.make_relative = true;
      if (e.fde_encoding == DW_EH_PE_omit && (e.personality_encoding & 0x70) != DW_EH_PE_aligned) {
        e.add_fde_encoding = e.make_relative = true;
        e.add_augmentation_size = augmentation.empty();
      }
      if (e.lsda_encoding != DW_EH_PE_omit && (e.lsda_encoding & 0x70) == 0) e.can_make_lsda_relative = true;
    }
    if (e.fde_encoding == DW_EH_PE_omit) e.fde_encoding = 0;
    e.personality_pcrel = e.personality_encoding != DW_EH_PE_omit && (e.personality_encoding & 0x70) == DW_EH_PE_pcrel;
    size_t instructions = last - augmentation_end;
    // The key holds what makes two CIEs interchangeable once written. That includes the planned
    // rewrites, so that sharers are rewritten alike, and the output section, so that an FDE never
    // points into another one. Trailing nops are left out, which lets CIEs that differ only in
    // padding match.
    if (mergeable && instructions <= max_cie_instructions) {
      append_bytes(e.key, e.size);
      append_bytes(e.key, version);
      e.key.append(augmentation).push_back('\0');
      append_bytes(e.key, code_alignment);
      append_bytes(e.key, data_alignment);
      append_bytes(e.key, return_column);
      append_bytes(e.key, (uint64_t)(augmentation_end - augmentation_data));
      append_bytes(e.key, personality);
      append_bytes(e.key, (uintptr_t)section->output_section);
      // The four plans are packed into bits: a CIE made relative that gains both "z" and "R"
      // yields 1 + 2 + 4 = 7.
      e.key.push_back((char)(e.make_relative | e.add_fde_encoding << 1 | e.add_augmentation_size << 2 |
                             e.can_make_lsda_relative << 3));
      e.key.push_back((char)e.personality_encoding);
      e.key.push_back((char)e.lsda_encoding);
      e.key.push_back((char)e.fde_encoding);
      e.key.append(reinterpret_cast<const char *>(r.whole().data() + augmentation_end), instructions);
    }
    return true;
  }

  bool parse_fde(byte_reader &r, eh_entry &e, size_t end, uint32_t identifier) {
    // The identifier is the distance from its own field back to the CIE. An FDE at 0x18 with
    // identifier 0x1c names the CIE at 0x18 + 4 - 0x1c = 0.
    uint64_t cie_offset = (uint64_t)e.offset + 4 - identifier;
    auto found = identifier <= e.offset + 4 ? cie_at.find((uint32_t)cie_offset) : cie_at.end();
    if (found == cie_at.end()) return false;
    // This reference stays valid because the new entry is appended only after the function
    // returns. It is also written through: an FDE with an LSDA changes its CIE's plan.
    eh_entry &cie = result.entries[(size_t)found->second];
    e.cie = found->second;
    e.fde_encoding = cie.fde_encoding;
    e.lsda_encoding = cie.lsda_encoding;
    e.make_relative = cie.make_relative;
    e.add_augmentation_size = cie.add_augmentation_size;
    unsigned width = encoding_width(cie.fde_encoding, address_size);
    // The initial location lies 8 bytes in, after the length and the CIE pointer. It needs a
    // relocation to tell which code is described, except in a linker-created section that has no
    // relocations at all.
    const Elf_Internal_Rela *begin = reloc_at(e.offset + 8);
    bool linker_made_without_relocs = (section->flags & VEXA_SEC_LINKER_CREATED) != 0 && result.relocs.empty();
    if (begin == nullptr && !linker_made_without_relocs) return false;
    if (begin != nullptr) {
      bool bound = false;
      asection *code =
          vexa_elf_detail::reloc_target_section(input, locals.syms, locals.count, *begin, &bound, false);
      if (code != nullptr) {
        if (code->owner != input) return false;
        e.code = code;
        // The entry is not in the vector yet, so the current size is the index it is about to get.
        add_fde_of_code(code, {section, (uint32_t)result.entries.size()});
        // Here the first field holds the code section, not an .eh_frame: undo_pushes uses it as
        // the key of the list to repair.
        pushed.push_back({code, 0});
      }
    }
    if (width == 0 || !r.skip(width)) return false;
    uint64_t range = r.unsigned_of(width);
    if (r.failed() || r.position() > end) return false;
    // An empty range that no relocation will fill describes nothing. Clearing `cie` makes the edit
    // drop the FDE, yet it stays in the vector so that indices taken from its position remain
    // right.
    if (range == 0 && reloc_at(e.offset + 8 + width) == nullptr) {
      if (info->callbacks != nullptr && info->callbacks->print_map_info != nullptr)
        info->callbacks->print_map_info("discarding zero address range FDE in %pB(%pA).\n", input, section);
      e.cie = -1;
    }
    size_t instructions = r.position();
    if (cie.z_augmentation) {
      uint64_t length = r.uleb128();
      if (r.failed() || r.position() > end || length > end - r.position()) return false;
      instructions = r.position() + (size_t)length;
    } else if (cie.lsda_encoding != DW_EH_PE_omit) {
      // With an LSDA but no stated length, the start of the instructions is unknown. Treating them
      // as empty at `end` keeps every byte of the entry, trailing nops included.
      instructions = end;
    }
    if (cie.lsda_encoding != DW_EH_PE_omit) {
      e.lsda_offset = (uint32_t)r.position();
      // When the augmentation data is too short for the pointer, the FDE has no LSDA. Only an FDE
      // with a relocated pointer makes the CIE switch its LSDA encoding.
      if (encoding_width(cie.lsda_encoding, address_size) > instructions - r.position()) e.lsda_offset = 0;
      else if (reloc_at(r.position()) != nullptr && cie.can_make_lsda_relative)
        cie.make_lsda_relative = true;
    }
    bool ok = false;
    size_t last = skip_cfa_instructions(r, instructions, end, width, &e.set_locs, &ok);
    if (!ok) return false;
    // The operands matter only if they are or will become pc-relative; absolute ones survive a
    // move unchanged.
    if ((cie.fde_encoding & 0x70) != DW_EH_PE_pcrel && !e.make_relative) e.set_locs.clear();
    e.size = (uint32_t)(last - e.offset);
    return true;
  }

  bool parse(const vexa_byte *contents, size_t size) {
    const elf_backend_data *bed = elf_backend_of(input);
    // Absolute addresses are turned into relative ones only for position-independent output, and a
    // back end may veto it for a section.
    relative_ok = vexa_link_pic(info) && (bed->eh_relative_ok == nullptr || bed->eh_relative_ok(info, section));
    if (!read_local_symbols(input, info, &locals)) return false;
    if (!read_relocs(input, info, section, &result.relocs)) return false;
    // Runs parallel to `relocs`: index i in one belongs to index i in the other.
    result.reloc_targets.reserve(result.relocs.size());
    for (const Elf_Internal_Rela &rela : result.relocs) {
      bool bound = false;
      result.reloc_targets.push_back(
          vexa_elf_detail::reloc_target_section(input, locals.syms, locals.count, rela, &bound, false));
    }
    byte_reader r(contents, size, input->target->byteorder);
    while (r.position() < size) {
      eh_entry e;
      e.offset = (uint32_t)r.position();
      entry_relocs = first_reloc_from_entry(e.offset);
      if (r.remaining() < 4) return false;
      uint32_t length = r.u32();
      // The value 0xffffffff announces a 64-bit length, a form the 32-bit offsets here do not
      // cover, so the section is refused.
      if (length == 0xffffffff) return false;
      // A zero length ends the frame data, and whatever follows it in this section is not parsed.
      if (length == 0) {
        e.terminator = true;
        e.size = 4;
        e.reloc_begin = (uint32_t)entry_relocs;
        result.entries.push_back(e);
        break;
      }
      if (length < 4 || length > r.remaining()) return false;
      size_t end = e.offset + 4 + (size_t)length;
      uint32_t identifier = r.u32();
      // Identifier 0 marks a CIE, any other value an FDE. A length of 4 has room for the
      // identifier only, which cannot be a CIE.
      bool ok = identifier == 0 ? (length != 4 && parse_cie(r, e, end)) : parse_fde(r, e, end, identifier);
      if (!ok || r.failed()) return false;
      e.reloc_begin = (uint32_t)entry_relocs;
      if (e.is_cie) cie_at[e.offset] = (int32_t)result.entries.size();
      result.entries.push_back(std::move(e));
      if (!r.seek(end)) return false;
    }
    return true;
  }

  void add_fde_of_code(const asection *code, fde_ref ref) {
    // Links are numbered from 1 so that 0 can mean none. The first FDE of a code section gets the
    // list {1, 1}; if the next push is for the same code, link 1 points to 2 and the list becomes
    // {1, 2}.
    auto at = (uint32_t)hdr->fde_links.size() + 1;
    hdr->fde_links.push_back({ref, 0});
    auto [it, fresh] = hdr->fdes_of_code.try_emplace(code, fde_list{at, at});
    if (fresh) return;
    // A list can exist and be empty after undo_pushes has taken out all its links, and then the
    // new link becomes the first.
    if (it->second.last != 0)
      hdr->fde_links[it->second.last - 1].next = at;
    else
      it->second.first = at;
    it->second.last = at;
  }

  void undo_pushes() {
    for (const fde_ref &p : pushed) {
      auto it = hdr->fdes_of_code.find(p.eh_frame);
      if (it == hdr->fdes_of_code.end()) continue;
      fde_list &list = it->second;
      uint32_t kept_last = 0;
      // `link` points at whichever field leads to the current element, the list head or a
      // predecessor's `next`, so removal is the same store in both cases. Links from other
      // sections stay in order; the removed slots remain in the array, unreachable, which keeps
      // the other numbers valid.
      for (uint32_t *link = &list.first; *link != 0;) {
        fde_link &l = hdr->fde_links[*link - 1];
        if (l.ref.eh_frame == section) {
          *link = l.next;
        } else {
          kept_last = *link;
          link = &l.next;
        }
      }
      list.last = kept_last;
    }
  }
};

// A null section counts as discarded, so an FDE whose code could not be determined is dropped by
// the edit.
bool section_discarded_or_excluded(const asection *s) {
  return s == nullptr || (s->flags & VEXA_SEC_EXCLUDE) != 0 || s->output_section == nullptr ||
         elf_section_discarded(s);
}

eh_section_info *info_of(vexa_link_info *info, const asection *section) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  if (hdr == nullptr) return nullptr;
  auto it = hdr->sections.find(section);
  return it == hdr->sections.end() ? nullptr : &it->second;
}

// The entry that holds `offset` (binary search), or null.
const eh_entry *entry_holding(const eh_section_info &s, vexa_vma offset, size_t *index) {
  // Finds the first entry that starts beyond the offset and steps back one. Padding thus belongs
  // to the entry before it, and an offset past the last entry's start belongs to that last entry.
  auto it = std::upper_bound(s.entries.begin(), s.entries.end(), offset,
                             [](vexa_vma o, const eh_entry &e) { return o < e.offset; });
  if (it == s.entries.begin()) return nullptr;
  --it;
  if (index != nullptr) *index = (size_t)(it - s.entries.begin());
  return &*it;
}

uint64_t get_word(const vexa_byte *p, unsigned width, bool big) {
  uint64_t v = 0;
  // Byte i counts from the least significant end: a big-endian field of 00 00 01 02 gives 0x102.
  // Width 0 yields 0.
  for (unsigned i = 0; i < width; ++i) v |= (uint64_t)p[big ? width - 1 - i : i] << (8 * i);
  return v;
}

void put_word(vexa_byte *p, unsigned width, uint64_t v, bool big) {
  for (unsigned i = 0; i < width; ++i) p[big ? width - 1 - i : i] = (vexa_byte)(v >> (8 * i));
}

uint64_t sign_extend(uint64_t v, unsigned width) {
  if (width >= 8 || width == 0) return v;
  uint64_t sign = uint64_t{1} << (width * 8 - 1);
  v &= (sign << 1) - 1;
  // For width 2 and 0xfffe, flipping the sign bit gives 0x7ffe, and subtracting 0x8000 leaves -2.
  return (v ^ sign) - sign;
}

// Moves a pc-relative pointer field whose entry moved by `delta`.
void correct_pcrel(vexa_byte *p, unsigned width, int64_t delta, bool big) {
  // The target stays put while the field moves, so the distance changes the opposite way: an entry
  // that moved down by 16 has a delta of -16 and its value grows by 16.
  put_word(p, width, get_word(p, width, big) - (uint64_t)delta, big);
}

// Bytes the writer inserts into an entry: an FDE's augmentation length, a
// CIE's added letters and their data.
uint32_t bytes_added(const eh_entry &e) {
  if (!e.is_cie) return e.add_augmentation_size ? 1 : 0;
  // Each added letter also brings one byte of data, hence the factor of 2: "zR" adds two letters,
  // a length and an encoding, 4 bytes in all.
  return 2 * (uint32_t(e.add_augmentation_size) + uint32_t(e.add_fde_encoding));
}

// Of those, the ones before `position` (counted from the entry's start).
uint32_t bytes_added_before(const eh_entry &e, uint64_t position, unsigned address_size) {
  if (e.terminator) return 0;
  if (!e.is_cie) {
    // The added length byte of an FDE follows its two address fields, so with 4-byte addresses the
    // positions beyond 16 shift by one.
    uint64_t width = e.fde_encoding == DW_EH_PE_omit ? 0 : encoding_width(e.fde_encoding, address_size);
    return e.add_augmentation_size && position > 12 && position > 8 + 2 * width ? 1 : 0;
  }
  uint32_t n = uint32_t(e.add_augmentation_size) + uint32_t(e.add_fde_encoding);
  // The string begins at byte 9. Positions past it shift by the added letters alone, and those
  // past the augmentation data by the letters and their data bytes.
  if (n == 0 || position <= 9 + e.augmentation_string) return 0;
  return position > e.augmentation_end - e.offset ? 2 * n : n;
}

eh_section_info *info_of(vexa_link_info *info, const asection *section);

// The CIE an FDE's written pointer names: its own, or the one that
// represents it after merging.
const eh_entry &representative_cie(vexa_link_info *info, const eh_section_info &s, const eh_entry &fde) {
  const eh_entry &cie = s.entries[(size_t)fde.cie];
  // One step is enough: a representative is the CIE that entered the link's table first, and that
  // one is not merged itself.
  if (!cie.merged) return cie;
  return info_of(info, cie.representative_section)->entries[cie.representative_index];
}

// Whether the personality routine of a CIE is this output's own, so that
// its address may be written pc-relative.
bool personality_binds_locally(vexa *input, vexa_link_info *info, const eh_section_info &s, const eh_entry &cie) {
  if (cie.personality_reloc < 0 || (size_t)cie.personality_reloc >= s.relocs.size()) return false;
  uint64_t index = symbol_index_of(input, s.relocs[(size_t)cie.personality_reloc].r_info);
  uint64_t locals = elf_data_of(input)->symtab_hdr.sh_info;
  // A local symbol cannot be replaced from outside, so only global ones need the link's binding
  // rules.
  if (index < locals) return true;
  elf_file_data *data = elf_data_of(input);
  if (data->symbol_entries == nullptr) return false;
  elf_link_hash_entry *h = elf_follow_links(data->symbol_entries[index - locals]);
  return h != nullptr && vexa_elf_symbol_binds_locally(h, info, false);
}

// The input's local labels in an edited section follow their entries. The
// moved symbols are kept on the symbol table header (in the input's pool),
// where the final link takes local symbols from.
void move_local_symbols(vexa *input, vexa_link_info *info, asection *section) {
  Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
  uint64_t total = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  uint64_t count = std::min<uint64_t>(symtab.sh_info, total);
  const elf_section_extra *extra = elf_section_extra_of(section);
  // Symbol 0 is the null entry, so with one symbol or none there is nothing to move.
  if (count <= 1 || extra == nullptr) return;
  auto *syms = reinterpret_cast<Elf_Internal_Sym *>(symtab.contents);
  // Symbols already kept on the header are changed in place. Newly read ones are attached only if
  // at least one moved.
  bool fresh = syms == nullptr;
  if (fresh) {
    syms = static_cast<Elf_Internal_Sym *>(vexa_pool_alloc(input, count * sizeof(Elf_Internal_Sym)));
    if (syms == nullptr || vexa_elf_get_elf_syms(input, &symtab, count, 0, syms, nullptr, nullptr) == nullptr) return;
  }
  bool moved = false;
  for (uint64_t i = 1; i < count; ++i) {
    Elf_Internal_Sym &sym = syms[i];
    unsigned type = sym.st_info & 0xf;
    // Only plain labels and objects that lie in this section follow their entries; a section
    // symbol stands for the section's start and keeps its value.
    if (sym.st_shndx != extra->own_index || (sym.st_info >> 4) != STB_LOCAL || (type != STT_NOTYPE && type != STT_OBJECT))
      continue;
    int64_t delta = vexa_elf_eh_frame_symbol_delta(info, sym.st_value, section);
    if (delta == 0) continue;
    sym.st_value += (uint64_t)delta;
    moved = true;
  }
  if (fresh && moved) symtab.contents = reinterpret_cast<vexa_byte *>(syms);
}

}  // namespace

// Hands out the input's local symbols in one of three ways: those already on the header, those
// read into the input's pool and then kept there for the next caller, or a separate heap array.
// Only the last sets `owned`, and the caller must then free it. An input without local symbols
// succeeds with a null array.
bool vexa_elf_detail::kept_local_symbols(vexa *input, vexa_link_info *info, Elf_Internal_Sym **out, bool *owned) {
  Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
  uint64_t count = symtab.sh_info;
  *out = nullptr;
  *owned = false;
  if (count == 0) return true;
  if (symtab.contents != nullptr) {
    *out = reinterpret_cast<Elf_Internal_Sym *>(symtab.contents);
    return true;
  }
  // Pool room only for a table its file holds: the reader reports the rest
  // before it would allocate.
  Elf_Internal_Sym *room = nullptr;
  uint64_t record = elf_class_ops_of(input)->sizeof_sym;
  if (count <= UINT64_MAX / sizeof(Elf_Internal_Sym) && vexa_bytes_are_there(input, symtab.sh_offset, count * record))
    room = static_cast<Elf_Internal_Sym *>(vexa_pool_alloc(input, count * sizeof(Elf_Internal_Sym)));
  *out = vexa_elf_get_elf_syms(input, &symtab, (size_t)count, 0, room, nullptr, nullptr);
  if (*out == nullptr) {
    if (room != nullptr) vexa_pool_release_to(input, room);
    if (info->callbacks != nullptr) info->callbacks->print_message("%P%X: can not read symbols: %E\n");
    return false;
  }
  if (*out == room)
    symtab.contents = reinterpret_cast<vexa_byte *>(room);
  else
    *owned = true;
  return true;
}

vexa_elf_detail::relocs_to_look_at::~relocs_to_look_at() {
  // Of the three possible sources only the view and the decoded array belong to this object;
  // records cached on the section are left alone.
  if (view.records != nullptr) vexa_elf_link_release_reloc_view(&view);
  free(decoded);
}

bool vexa_elf_detail::look_at_relocs(vexa *input, vexa_link_info *info, asection *section, relocs_to_look_at *out) {
  elf_section_extra *x = elf_section_extra_of(section);
  if (x != nullptr && x->cached_relocs != nullptr) {
    out->records = x->cached_relocs;
    return true;
  }
  if (vexa_elf_link_view_relocs(input, section, &out->view)) {
    // The callers read reloc_count records, so a view with a different number cannot be used and
    // the slower decoding takes over.
    if (out->view.count == section->reloc_count) {
      out->records = out->view.records;
      return true;
    }
    vexa_elf_link_release_reloc_view(&out->view);
  }
  Elf_Internal_Rela *relocs = vexa_elf_link_read_internal_relocs(input, info, section, nullptr, nullptr, false);
  if (relocs == nullptr) return false;
  // The reader may have stored its result in the section's cache. Only an array it did not store
  // is ours to free.
  if (x == nullptr || x->cached_relocs != relocs) out->decoded = relocs;
  out->records = relocs;
  return true;
}

// Resolves a relocation's symbol to its section, using the symbol table for locals and the
// resolved hash entry for globals. Null means that no section is reached, as with an undefined
// symbol. `bound` tells that the symbol stands for a section's bounds and that this section is
// returned. With `mark_symbol` a global entry is marked even if null is returned in the end.
asection *vexa_elf_detail::reloc_target_section(vexa *input, const Elf_Internal_Sym *locals, uint64_t local_count,
                                                const Elf_Internal_Rela &rela, bool *bound, bool mark_symbol) {
  *bound = false;
  uint64_t index = symbol_index_of(input, rela.r_info);
  if (index == 0) return nullptr;
  if (index < local_count) return locals != nullptr ? local_symbol_section(input, locals[index]) : nullptr;
  elf_file_data *data = elf_data_of(input);
  if (data->symbol_entries == nullptr) return nullptr;
  uint64_t total = data->symtab_hdr.sh_entsize != 0 ? data->symtab_hdr.sh_size / data->symtab_hdr.sh_entsize : 0;
  // The entries start after the locals the symbol adding skipped; a caller
  // that could not read the locals gives a smaller count.
  uint64_t skipped = (data->bits & ELF_FILE_BAD_SYMTAB) != 0 ? 0 : data->symtab_hdr.sh_info;
  if (skipped > total) skipped = total;
  // With 10 symbols of which 4 are local, the indices 4 to 9 map to the entries 0 to 5; an index
  // outside that range must not reach the array.
  if (index >= total || index < skipped || index - local_count >= total - skipped) return nullptr;
  elf_link_hash_entry *h = elf_follow_links(data->symbol_entries[index - local_count]);
  if (h == nullptr) return nullptr;
  if (mark_symbol) h->gc_mark = 1;
  switch (h->base.kind) {
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
      if (h->section_bound_symbol && h->u2.bounded_section != nullptr && !h->base.ldscript_def) {
        *bound = true;
        return h->u2.bounded_section;
      }
      return h->base.u.def.section;
    case vexa_linksym_common: return h->base.u.c.p != nullptr ? h->base.u.c.p->section : nullptr;
    default: break;
  }
  if (h->section_bound_symbol && h->u2.bounded_section != nullptr) {
    *bound = true;
    return h->u2.bounded_section;
  }
  return nullptr;
}

// Used when `code` is kept: calls `visit` for each section that its FDEs and their CIEs refer to,
// such as LSDA tables and personality routines. It relies on the lists built during parsing, so
// FDEs in sections not yet parsed are not seen.
void vexa_elf_detail::eh_frame_keep_fdes(vexa_link_info *info, asection *code, void (*visit)(void *, asection *),
                                         void *cookie) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  if (hdr == nullptr) return;
  auto list = hdr->fdes_of_code.find(code);
  if (list == hdr->fdes_of_code.end()) return;
  for (uint32_t link = list->second.first; link != 0; link = hdr->fde_links[link - 1].next) {
    const fde_ref ref = hdr->fde_links[link - 1].ref;
    eh_section_info *s = info_of(info, ref.eh_frame);
    if (s == nullptr || ref.index >= s->entries.size()) continue;
    auto mark_range = [&](const eh_entry &e, size_t index) {
      // An entry owns the relocations from `reloc_begin` up to the start of the next entry, or to
      // the end of the section for the last one.
      size_t end_offset = index + 1 < s->entries.size() ? s->entries[index + 1].offset : ref.eh_frame->size;
      for (size_t r = e.reloc_begin; r < s->relocs.size() && s->relocs[r].r_offset < end_offset; ++r) {
        asection *target = s->reloc_targets[r];
        // The code an FDE describes is kept by others, never by its FDE.
        if (target != nullptr && target != code) visit(cookie, target);
      }
    };
    eh_entry &fde = s->entries[ref.index];
    mark_range(fde, ref.index);
    if (fde.cie >= 0 && !s->entries[(size_t)fde.cie].gc_mark) {
      s->entries[(size_t)fde.cie].gc_mark = true;
      mark_range(s->entries[(size_t)fde.cie], (size_t)fde.cie);
    }
  }
}

bool vexa_elf_create_eh_frame_hdr_section(vexa_link_info *info, vexa *owner) {
  eh_frame_hdr_data *hdr = hdr_data(info, true);
  if (hdr == nullptr || owner == nullptr) return false;
  // A second call finds the section already made and succeeds without making another.
  if (hdr->hdr_section != nullptr) return true;
  flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS |
                   VEXA_SEC_IN_MEMORY | VEXA_SEC_LINKER_CREATED;
  asection *section = vexa_create_section_with_flags(owner, ".eh_frame_hdr", flags);
  if (section == nullptr) return false;
  section->alignment_power = 2;
  // The 8-byte form until sized, so that the output section is not taken
  // for an empty one before then.
  section->size = 8;
  hdr->hdr_section = section;
  return true;
}

// Parses a section once and registers it only if all of it was understood. A section that fails
// stays unknown to info_of, so it is later copied unedited, and the link loses its lookup table.
void vexa_elf_parse_eh_frame_section(vexa *input, vexa_link_info *info, asection *section) {
  eh_frame_hdr_data *hdr = hdr_data(info, true);
  if (hdr == nullptr || section->size == 0 || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
      section->sec_info_type != VEXA_SEC_INFO_NONE || elf_section_discarded(section) ||
      hdr->sections.count(section) != 0)
    return;
  vexa_byte *contents = nullptr;
  unsigned address_size = address_size_of(input);
  // Entry offsets are kept in 32 bits, so a larger section cannot be represented.
  if (section->size > UINT32_MAX || address_size == 0 || !vexa_malloc_and_get_section(input, section, &contents)) {
    free(contents);
    report_parse_error(info, input, section);
    return;
  }
  parser p{input, info, section, hdr, address_size, {}, {}, {}, {}};
  bool ok = p.parse(contents, (size_t)section->size);
  free(contents);
  if (!ok) {
    p.undo_pushes();
    report_parse_error(info, input, section);
    return;
  }
  hdr->sections.emplace(section, std::move(p.result));
  section->sec_info_type = VEXA_SEC_INFO_EH_FRAME;
}

// Works in two passes: the first decides which entries stay and which CIEs are shared, the second
// gives the kept ones their new offsets. It acts once per section and returns whether the layout
// changed. Every section must be edited before any is written, because a later edit can still
// change the plan of a CIE in an earlier one.
bool vexa_elf_edit_eh_frame(vexa *input, vexa_link_info *info, asection *section) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  eh_section_info *s = info_of(info, section);
  if (hdr == nullptr || s == nullptr || s->edited) return false;
  s->edited = true;
  bool pic = vexa_link_pic(info);
  unsigned &encoding_warnings = hdr->encoding_warnings;
  for (eh_entry &e : s->entries) {
    if (e.terminator) {
      // Only the last input of the output section keeps its terminator; a zero word further up
      // would end the run-time walk early.
      e.removed = section->output_section == nullptr || section->output_section->map_tail.s != section;
      continue;
    }
    // CIEs are not judged on their own: the FDEs below bring back the ones they need.
    if (e.is_cie || e.cie < 0) continue;
    if (section_discarded_or_excluded(e.code)) continue;
    // In position-independent output such an address is known only at load time, so it cannot be
    // put in a sorted table now. The FDE itself is still kept.
    if (pic && (((e.fde_encoding & 0x70) == 0 && !e.make_relative) || (e.fde_encoding & 0x70) == DW_EH_PE_aligned)) {
      hdr->table = false;
      if (info->eh_frame_hdr_type != 0) {
        // The counter goes on to 11: values 0 to 9 print the full message, 10 prints the closing
        // one, and after that nothing more is said.
        if (encoding_warnings < 10)
          _vexa_emit_error_message("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created", input,
                                   section);
        else if (encoding_warnings == 10)
          _vexa_emit_error_message("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
        ++encoding_warnings;
      }
    }
    e.removed = false;
    ++hdr->fde_count;
    eh_entry &cie = s->entries[(size_t)e.cie];
    // The first live FDE settles its CIE's fate; the others find it kept or merged and leave it.
    if (!cie.removed || cie.merged) continue;
    cie.removed = false;
    if (pic && cie.personality_encoding != DW_EH_PE_omit && (cie.personality_encoding & 0x70) == 0 &&
        personality_binds_locally(input, info, *s, cie)) {
      const elf_backend_data *bed = elf_backend_of(input);
      if (bed->eh_relative_ok == nullptr || bed->eh_relative_ok(info, section))
        cie.make_personality_relative = cie.personality_pcrel = true;
    }
    if (cie.key.empty()) continue;
    // The first CIE with a given key stays and represents the others. Since the key names the
    // output section, both lie in the same one.
    auto [it, inserted] = hdr->cie_table.emplace(cie.key, fde_ref{section, (uint32_t)e.cie});
    if (!inserted) {
      cie.removed = true;
      cie.merged = true;
      cie.representative_section = it->second.eh_frame;
      cie.representative_index = it->second.index;
      // The FDEs of the merged CIE will be read through the representative, so it has to announce
      // the LSDA encoding they need.
      if (cie.make_lsda_relative)
        info_of(info, it->second.eh_frame)->entries[it->second.index].make_lsda_relative = true;
    }
  }
  // Lay the kept entries out again.
  uint32_t offset = 0;
  bool moved = false;
  for (eh_entry &e : s->entries) {
    if (e.removed) continue;
    // Entries with 8-byte addresses or an 8-byte aligned personality go on 8-byte boundaries: an
    // offset of 20 becomes 24. The gap is taken up later by the length of the entry before it.
    uint32_t alignment = e.is_cie && e.personality_aligned_8 ? 8 : 4;
    if (!e.is_cie && !e.terminator) {
      unsigned width = encoding_width(e.fde_encoding, address_size_of(input));
      if (width > 4) alignment = width;
    }
    offset = (offset + alignment - 1) / alignment * alignment;
    e.new_offset = offset;
    moved |= e.new_offset != e.offset;
    offset += e.size + bytes_added(e);
  }
  // Rounded to the section's own alignment, so that the next input's
  // entries follow without a gap: a zero word there would end the
  // run-time walk. The last entry's length takes the padding.
  uint32_t alignment = 1u << std::min(section->alignment_power, 12u);
  if (alignment < 4) alignment = 4;
  uint32_t new_size = offset == 0 ? 0 : (offset + alignment - 1) / alignment * alignment;
  bool changed = moved || new_size != section->size;
  // The input size is remembered because the section's bytes and the offsets in its relocations
  // still refer to the old layout.
  section->rawsize = section->size;
  section->size = new_size;
  // Comes after the new offsets and size are set, as the symbol deltas are computed from both.
  if (changed) move_local_symbols(input, info, section);
  return changed;
}

// Maps an input offset, such as a relocation's, to the edited layout. The value -1 means the entry
// is gone, and -2 that the field becomes pc-relative and needs no output relocation; both must be
// tested for before the result is used as an offset.
vexa_vma vexa_elf_eh_frame_output_offset(vexa *, vexa_link_info *info, asection *section, vexa_vma offset) {
  eh_section_info *s = info_of(info, section);
  if (s == nullptr || !s->edited) return offset;
  vexa_size_type raw = section->rawsize != 0 ? section->rawsize : section->size;
  // Offsets at or past the old end keep their distance from the end: with sizes 0x40 before and
  // 0x30 after, 0x44 becomes 0x34.
  if (offset >= raw) return offset + section->size - raw;
  const eh_entry *e = entry_holding(*s, offset, nullptr);
  if (e == nullptr || e->removed) return (vexa_vma)-1;
  vexa_vma moved = offset - e->offset + e->new_offset;
  if (e->is_cie) {
    if (e->make_personality_relative && offset == e->personality_offset) return (vexa_vma)-2;
    // The relocated field of a CIE is its personality pointer, and all inserted letters and data
    // are written ahead of it, so the full amount applies.
    return moved + bytes_added(*e);
  }
  if (e->terminator) return moved;
  // Fields the writer makes pc-relative need no output relocation.
  if (e->make_relative && offset == e->offset + 8) return (vexa_vma)-2;
  if (e->lsda_offset != 0 && offset == e->lsda_offset && representative_cie(info, *s, *e).make_lsda_relative)
    return (vexa_vma)-2;
  // The operands were collected while walking the instructions forward, so they are in ascending
  // order, as the binary search requires.
  if (e->make_relative && std::binary_search(e->set_locs.begin(), e->set_locs.end(), (uint32_t)offset))
    return (vexa_vma)-2;
  return moved + bytes_added_before(*e, offset - e->offset, address_size_of(section->owner));
}

// Unlike the offset query above, this has an answer for removed entries too, because a label must
// keep some place: its CIE's representative, otherwise the next kept entry, otherwise the
// section's end.
int64_t vexa_elf_eh_frame_symbol_delta(vexa_link_info *info, vexa_vma offset, asection *section) {
  eh_section_info *s = info_of(info, section);
  if (s == nullptr || !s->edited) return 0;
  size_t index = 0;
  const eh_entry *e = entry_holding(*s, offset, &index);
  if (e == nullptr) return 0;
  if (!e->removed)
    return (int64_t)e->new_offset - (int64_t)e->offset +
           bytes_added_before(*e, offset - e->offset, address_size_of(section->owner));
  if (e->merged) {
    eh_section_info *rep = info_of(info, e->representative_section);
    // The representative may be in another input section, so both positions are measured from the
    // start of the output section.
    if (rep != nullptr)
      return (int64_t)(e->representative_section->output_offset + rep->entries[e->representative_index].new_offset) -
             (int64_t)(section->output_offset + e->offset);
  }
  // A label at the start of a removed entry at 0x20, with the next kept one now at 0x18, moves by
  // -8.
  for (size_t i = index + 1; i < s->entries.size(); ++i)
    if (!s->entries[i].removed) return (int64_t)s->entries[i].new_offset - (int64_t)e->offset;
  return (int64_t)section->size - (int64_t)e->offset;
}

bool vexa_elf_write_edited_eh_frame(vexa *output, vexa_link_info *info, asection *section, vexa_byte *contents) {
  eh_section_info *s = info_of(info, section);
  asection *o = section->output_section;
  if (s == nullptr || !s->edited)
    return vexa_section_store_bytes(output, o, contents, (file_ptr)section->output_offset, section->size);
  // A second buffer is needed because entries may move either way and gain bytes, while the input
  // bytes are still being read.
  std::vector<vexa_byte> out((size_t)section->size, 0);
  vexa_elf_edit_eh_frame_bytes(output, info, section, contents, out.data());
  return vexa_section_store_bytes(output, o, out.data(), (file_ptr)section->output_offset, section->size);
}

namespace {

// The rewriting of one section's kept entries into the edited layout.
struct eh_frame_writer {
  vexa *output;
  vexa_link_info *info;
  asection *section;
  eh_section_info &s;
  eh_frame_hdr_data *hdr;
  const vexa_byte *contents;
  vexa_byte *destination;
  bool big;
  unsigned address_size;
  // Whether each FDE written also adds an entry to the lookup table.
  bool record;
  vexa_vma section_address;

  // An absolute encoding made pc-relative: the address's own signed size.
  vexa_byte pc_relative(vexa_byte encoding) const {
    // An encoding without an explicit width gets the signed form of the address size, since a
    // distance can be negative: with 8-byte addresses, 0x00 becomes 0x0c and then 0x1c. One that
    // has a width keeps it, so 0x03 becomes 0x13.
    if ((encoding & 7) == 0) encoding |= address_size == 2 ? 0x0a : address_size == 4 ? 0x0b : 0x0c;
    return (vexa_byte)(encoding | DW_EH_PE_pcrel);
  }

  vexa_byte added_fde_encoding() const {
    switch (address_size) {
      case 2: return 0x1a;
      case 4: return 0x1b;
      case 8: return 0x1c;
      default: return 0x10;
    }
  }

  vexa_vma output_address(const eh_entry &e, size_t position) const { return section_address + e.new_offset + position; }

  // A CIE: copied, with "z"/"R" and their data inserted and the encodings
  // that become pc-relative rewritten.
  void write_cie(const eh_entry &e, vexa_byte *p) {
    const vexa_byte *in = contents + e.offset;
    int64_t delta = (int64_t)e.new_offset - (int64_t)e.offset;
    unsigned n = unsigned(e.add_augmentation_size) + unsigned(e.add_fde_encoding);
    bool rewrite = n != 0 || (e.make_relative && !e.add_fde_encoding) || e.make_lsda_relative ||
                   e.make_personality_relative;
    // Without any rewriting the bytes are copied whole, and only a pc-relative personality pointer
    // has to be adjusted for the move.
    if (!rewrite) {
      memcpy(p, in, e.size);
      if (e.personality_pcrel && delta != 0)
        correct_pcrel(p + (e.personality_offset - e.offset), encoding_width(e.personality_encoding, address_size),
                      delta, big);
      return;
    }
    byte_reader r(in, e.size, output->target->byteorder);
    // Skips the length and the identifier, so that the version is read at byte 8 and the string
    // starts at byte 9.
    r.seek(8);
    vexa_byte version = r.u8();
    std::string augmentation(reinterpret_cast<const char *>(in + 9), e.augmentation_string - 1);
    bool z = !augmentation.empty() && augmentation[0] == 'z';
    r.seek(9 + e.augmentation_string);
    if (version >= 4) r.skip(2);
    r.uleb128();
    r.sleb128();
    if (version == 1) r.u8();
    else r.uleb128();
    size_t fields_end = r.position(), data_in = fields_end + (z ? 1 : 0);
    // A "z" length is patched as a single ULEB128 byte, so the enlarged value has to remain below
    // 0x80.
    VEXA_ASSERT(!r.failed() && data_in <= e.size && (!z || in[fields_end] + n < 0x80));
    if (r.failed() || data_in > e.size) {
      memcpy(p, in, e.size);
      return;
    }
    // "z" must stay the first letter, so new letters go right after an existing one: "zPL" becomes
    // "zRPL". Their data bytes are likewise put ahead of the old data, which keeps letters and
    // data in the same order.
    size_t letters = 9 + (z ? 1 : 0);
    vexa_byte *w = p;
    memcpy(w, in, letters);
    w += letters;
    if (e.add_augmentation_size) *w++ = 'z';
    if (e.add_fde_encoding) *w++ = 'R';
    memcpy(w, in + letters, fields_end - letters);
    w += fields_end - letters;
    if (z) *w++ = (vexa_byte)(in[fields_end] + n);
    // The new length covers the added data without itself: for "zR" it is 1, the encoding byte.
    if (e.add_augmentation_size) *w++ = (vexa_byte)(n - 1);
    if (e.add_fde_encoding) *w++ = added_fde_encoding();
    memcpy(w, in + data_in, e.size - data_in);
    // Where the original augmentation data now starts, behind the added letters and data bytes.
    // The loop below walks the original letters only, as the added ones are already in final form.
    size_t position = data_in + 2 * n;
    for (size_t i = z ? 1 : 0; i < augmentation.size() && position < e.size + 2 * n; ++i) {
      switch (augmentation[i]) {
        case 'L':
          if (e.make_lsda_relative) p[position] = pc_relative(p[position]);
          ++position;
          break;
        case 'R':
          if (e.make_relative) p[position] = pc_relative(p[position]);
          ++position;
          break;
        case 'P': {
          vexa_byte encoding = p[position];
          if (e.make_personality_relative) p[position] = pc_relative(encoding);
          ++position;
          unsigned width = encoding_width(encoding, address_size);
          if ((encoding & 0x70) == DW_EH_PE_aligned && width != 0) {
            // The padding was determined by positions in the input section, so the position is
            // taken back there, aligned the way the parser did it, and mapped forward again.
            size_t input_position = e.offset + position - 2 * n;
            position = (input_position + width - 1) / width * width - e.offset + 2 * n;
          }
          if (e.personality_pcrel && width != 0 && position + width <= e.size + 2 * n) {
            uint64_t value = get_word(p + position, width, big);
            if (e.make_personality_relative) value -= output_address(e, position);
            else value -= (uint64_t)(delta + 2 * (int64_t)n);
            put_word(p + position, width, value, big);
          }
          position += width;
          break;
        }
        case 'S': case 'B': break;
        default: VEXA_ASSERT(false); break;
      }
    }
  }

  // An FDE: copied (with a 0 augmentation length after its addresses when
  // its CIE gained "z"), pointed at its CIE, its addresses corrected for
  // the move or made pc-relative, and its table entry recorded.
  void write_fde(const eh_entry &e, vexa_byte *p) {
    const vexa_byte *in = contents + e.offset;
    int64_t delta = (int64_t)e.new_offset - (int64_t)e.offset;
    unsigned width = encoding_width(e.fde_encoding, address_size);
    // The added length byte belongs after the initial location and the range, at byte 16 for
    // 4-byte addresses.
    size_t split = e.add_augmentation_size ? std::min<size_t>(e.size, 8 + 2 * width) : e.size;
    memcpy(p, in, split);
    if (e.add_augmentation_size) {
      p[split] = 0;
      memcpy(p + split + 1, in + split, e.size - split);
    }
    // The CIE pointer: to the kept CIE, or to the one it was merged into.
    const eh_entry &own_cie = s.entries[(size_t)e.cie];
    asection *cie_section = section;
    const eh_entry *cie = &own_cie;
    if (own_cie.merged) {
      cie_section = own_cie.representative_section;
      cie = &info_of(info, cie_section)->entries[own_cie.representative_index];
    }
    // The pointer is the distance from this field back to the CIE, measured in the output section
    // because the two may come from different inputs. A field at 0x124 and a CIE at 0x110 give
    // 0x14.
    put_word(p + 4, 4, (section->output_offset + e.new_offset + 4) - (cie_section->output_offset + cie->new_offset),
             big);
    if (width == 0) return;
    vexa_byte application = e.fde_encoding & 0x70;
    vexa_vma field = output_address(e, 8);
    uint64_t value = get_word(p + 8, width, big);
    if ((e.fde_encoding & 0x08) != 0) value = sign_extend(value, width);
    uint64_t address = 0;
    // A stored value of zero is left as it is, without any pc-relative correction, and the address
    // counts as 0.
    if (value != 0) {
      if (application == DW_EH_PE_pcrel) {
        // The stored distance was right for the old offset. With a delta of -0x10 and a value of
        // 0x100 it becomes 0x110, and adding the new field address gives the same target as
        // before.
        value -= (uint64_t)delta;
        address = value + field;
      } else if (application == 0x30) {
        _vexa_emit_error_message("DW_EH_PE_datarel unspecified for this architecture");
        address = value + global_offset_table_address();
      } else {
        VEXA_ASSERT(application != DW_EH_PE_textrel || !record);
        address = value;
      }
      if (e.make_relative) value = address - field;
      put_word(p + 8, width, value, big);
    }
    if (record) {
      // In 32-bit output the sum may carry beyond 32 bits, which would spoil the sorting of the
      // table.
      if (address_size == 4) address &= 0xffffffffu;
      if (application == DW_EH_PE_textrel) hdr->table = false;
      // The range is read just behind the initial location; the added length byte comes after both
      // and does not shift it.
      hdr->table_entries.push_back({address, get_word(p + 8 + width, width, big), output_address(e, 0)});
    }
    if (e.lsda_offset != 0) {
      unsigned lsda_width = encoding_width(e.lsda_encoding, address_size);
      // No allowance for an added length byte is needed: that byte is added only under an empty
      // augmentation, and such an FDE has no LSDA pointer.
      size_t at = e.lsda_offset - e.offset;
      uint64_t lsda = lsda_width != 0 ? get_word(p + at, lsda_width, big) : 0;
      // The CIE asked here is the one the written FDE points to, since its encoding byte is what a
      // reader will go by.
      if (lsda != 0 && cie->make_lsda_relative) put_word(p + at, lsda_width, lsda - output_address(e, at), big);
      else if (lsda != 0 && (e.lsda_encoding & 0x70) == DW_EH_PE_pcrel && delta != 0)
        correct_pcrel(p + at, lsda_width, delta, big);
    }
    for (uint32_t operand : e.set_locs) {
      // The operands lie among the instructions, behind the added length byte when there is one.
      size_t at = operand - e.offset + (e.add_augmentation_size ? 1 : 0);
      uint64_t target = get_word(p + at, width, big);
      if (e.make_relative) target -= output_address(e, at);
      else target -= (uint64_t)(delta + (e.add_augmentation_size ? 1 : 0));
      put_word(p + at, width, target, big);
    }
  }

  vexa_vma global_offset_table_address() const {
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, "_GLOBAL_OFFSET_TABLE_", false, false, true);
    bool defined = h != nullptr && (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak) &&
                   h->u.def.section != nullptr && h->u.def.section->output_section != nullptr;
    VEXA_ASSERT(defined);
    if (!defined) return 0;
    return h->u.def.value + h->u.def.section->output_offset + h->u.def.section->output_section->vma;
  }

  void write() {
    // Each length is stretched to the next kept entry, or to the section's end for the last. An
    // entry at 0x18 followed by one at 0x30 gets 0x30 - 0x18 - 4 = 0x14. The length is stored
    // after the entry is written, because the copied bytes include the old one.
    for (size_t i = 0; i < s.entries.size(); ++i) {
      const eh_entry &e = s.entries[i];
      if (e.removed) continue;
      uint32_t next = (uint32_t)section->size;
      for (size_t j = i + 1; j < s.entries.size(); ++j)
        if (!s.entries[j].removed) {
          next = s.entries[j].new_offset;
          break;
        }
      vexa_byte *p = destination + e.new_offset;
      if (e.terminator) {
        memcpy(p, contents + e.offset, e.size);
        continue;
      }
      if (e.is_cie) write_cie(e, p);
      else write_fde(e, p);
      put_word(p, 4, next - e.new_offset - 4, big);
    }
  }
};

}  // namespace

void vexa_elf_edit_eh_frame_bytes(vexa *output, vexa_link_info *info, asection *section, const vexa_byte *contents,
                                  vexa_byte *destination) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  eh_section_info *s = info_of(info, section);
  if (s == nullptr || !s->edited) {
    memcpy(destination, contents, (size_t)section->size);
    return;
  }
  // Clearing first matters: the gaps that the stretched lengths take in must read as zero bytes,
  // which are DW_CFA_nop.
  memset(destination, 0, (size_t)section->size);
  // Recording begins with the first edited section written while a table is still possible, and
  // space is reserved for all FDEs counted during editing.
  if (hdr->table && hdr->hdr_section != nullptr && !hdr->recording) {
    hdr->recording = true;
    hdr->table_entries.reserve(hdr->fde_count);
  }
  eh_frame_writer writer{output,
                         info,
                         section,
                         *s,
                         hdr,
                         contents,
                         destination,
                         output->target->byteorder == vexa_endian_big,
                         address_size_of(output),
                         hdr->table && hdr->recording,
                         section->output_section->vma + section->output_offset};
  writer.write();
}

// Decides once per link whether the header section stays. It goes if it was not asked for, has no
// place in the output, or has no frame data to describe; the null pointer left behind switches off
// the later header steps. False is returned only when the header's symbol cannot be defined.
bool vexa_elf_strip_eh_frame_hdr(vexa_link_info *info) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  if (hdr == nullptr || hdr->hdr_section == nullptr || hdr->stripped_decided) return true;
  hdr->stripped_decided = true;
  asection *section = hdr->hdr_section;
  bool keep = info->eh_frame_hdr_type == 1 && !elf_section_discarded(section) && section->output_section != nullptr;
  if (keep) {
    keep = false;
    asection *out = vexa_find_section(info->output, ".eh_frame");
    for (vexa *input = info->inputs; input != nullptr && out != nullptr && !keep; input = input->link.next)
      for (asection *s = input->sections; s != nullptr && !keep; s = s->next)
        keep = s->output_section == out && (s->flags & VEXA_SEC_EXCLUDE) == 0 && s->size > 8;
  }
  if (!keep) {
    section->flags |= VEXA_SEC_EXCLUDE;
    section->size = 0;
    hdr->hdr_section = nullptr;
    return true;
  }
  vexa_link_hash_entry *entry = nullptr;
  // Defines a symbol at the start of the header and then makes it hidden and local, so that it is
  // not exported.
  if (!_vexa_generic_link_add_one_symbol(info, section->owner, "__GNU_EH_FRAME_HDR", VEXA_SYM_LOCAL, section, 0,
                                         nullptr, false, false, &entry) ||
      entry == nullptr)
    return false;
  elf_link_hash_entry *h = elf_entry(entry);
  h->def_by_regular = 1;
  // The low two bits of `other` hold the visibility; the remaining bits are preserved.
  h->other = (h->other & ~3u) | STV_HIDDEN;
  vexa_elf_detail::hook_make_local(info, h, true);
  return true;
}

bool vexa_elf_eh_frame_hdr_decide(vexa_link_info *info) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  if (hdr == nullptr) return false;
  // Merging is over at this point, so the keys can go. Calling this before all sections have been
  // edited would lose possible matches and size the header from an incomplete count.
  hdr->cie_table.clear();
  if (vexa_link_relocatable(info) || info->eh_frame_hdr_type != 1 || hdr->hdr_section == nullptr) return false;
  // Three words of header and a pair of 4-byte values per FDE: 100 FDEs need 812 bytes. Without a
  // table only the first 8 bytes are used.
  hdr->hdr_section->size = hdr->table ? 12 + 8 * (vexa_size_type)hdr->fde_count : 8;
  return true;
}

// Has to run after the .eh_frame sections have been written, since writing them collects the table
// entries that are sorted and stored here.
bool vexa_elf_write_eh_frame_hdr(vexa *output, vexa_link_info *info) {
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  if (hdr == nullptr || info->eh_frame_hdr_type != 1 || hdr->hdr_section == nullptr) return true;
  asection *section = hdr->hdr_section;
  asection *eh_frame = vexa_find_section(output, ".eh_frame");
  if (eh_frame == nullptr || section->output_section == nullptr) return false;
  // The table is written only if the entries recorded match the number counted at sizing.
  // Otherwise the short header goes out, with its count and table marked as omitted.
  bool table = hdr->table && hdr->recording && hdr->table_entries.size() == hdr->fde_count &&
               section->size == 12 + 8 * (vexa_size_type)hdr->fde_count;
  std::vector<vexa_byte> bytes(table ? (size_t)section->size : 8, 0);
  bool big = output->target->byteorder == vexa_endian_big;
  vexa_vma header_address = section->output_section->vma + section->output_offset;
  vexa_vma pointer = 0;
  vexa_byte encoding = 0x1b;
  const elf_backend_data *bed = elf_backend_of(output);
  if (bed->eh_pcrel_encoding != nullptr)
    encoding = bed->eh_pcrel_encoding(output, info, eh_frame, 0, section, 4, &pointer);
  else
    pointer = eh_frame->vma - (header_address + 4);
  bytes[0] = 1;
  bytes[1] = encoding;
  // A count in unsigned 4-byte form and a table of signed 4-byte values relative to the header;
  // 0xff marks either as absent.
  bytes[2] = table ? 0x03 : 0xff;
  bytes[3] = table ? 0x3b : 0xff;
  put_word(&bytes[4], 4, pointer, big);
  bool ok = true;
  if (table) {
    std::vector<hdr_table_entry> &entries = hdr->table_entries;
    // The run-time lookup is a binary search, so the order is part of the format. It also lets the
    // overlap test below compare neighbours only.
    std::sort(entries.begin(), entries.end(), [](const hdr_table_entry &a, const hdr_table_entry &b) {
      return a.initial_location != b.initial_location ? a.initial_location < b.initial_location : a.range < b.range;
    });
    put_word(&bytes[8], 4, hdr->fde_count, big);
    vexa_vma base = section->output_section->vma;
    bool class64 = elf_class_ops_of(output)->elf_class == ELFCLASS64;
    bool overflow = false, overlap = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      uint64_t location = entries[i].initial_location - base, address = entries[i].fde_address - base;
      // In 64-bit output a distance must survive being cut to a signed 32-bit value; in 32-bit
      // output wrapping around is harmless.
      if (class64 && ((int64_t)location != (int32_t)location || (int64_t)address != (int32_t)address))
        overflow = true;
      // A function at 0x1000 with range 0x40 followed by one at 0x1030 overlaps, which would make
      // a lookup ambiguous.
      if (i != 0 && entries[i].initial_location < entries[i - 1].initial_location + entries[i - 1].range)
        overlap = true;
      put_word(&bytes[12 + 8 * i], 4, location, big);
      put_word(&bytes[16 + 8 * i], 4, address, big);
    }
    if (overflow) _vexa_emit_error_message(".eh_frame_hdr entry overflow");
    if (overlap) _vexa_emit_error_message(".eh_frame_hdr refers to overlapping FDEs");
    if (overflow || overlap) {
      vexa_set_error(vexa_err_value_invalid);
      // Only the result changes here: the bytes are still stored below and the collected entries
      // released.
      ok = false;
    }
  }
  if (!vexa_section_store_bytes(output, section->output_section, bytes.data(), (file_ptr)section->output_offset,
                                bytes.size()))
    ok = false;
  hdr->table_entries.clear();
  hdr->table_entries.shrink_to_fit();
  return ok;
}

namespace {

// The relocations of a .stab section with the sections they reach, for
// the test of which entries describe discarded code.
struct stab_relocations {
  // The two vectors run in parallel, and the relocations are sorted by offset for the search in
  // the callback.
  std::vector<Elf_Internal_Rela> relocs;
  std::vector<asection *> targets;
};

bool stab_value_discarded(asection *, uint64_t offset, void *data) {
  auto *r = static_cast<stab_relocations *>(data);
  size_t i = first_reloc_at(r->relocs, offset);
  // Needs a relocation exactly at the offset. A null target, such as an undefined symbol, keeps
  // the entry, so null is tested before the helper, which would count it as discarded.
  return i < r->relocs.size() && r->relocs[i].r_offset == offset && r->targets[i] != nullptr &&
         section_discarded_or_excluded(r->targets[i]);
}

// Also returns false when the symbols or relocations cannot be read, in which case no stab is
// dropped.
bool drop_stabs_of_discarded_code(vexa *input, vexa_link_info *info, asection *stab) {
  stab_relocations r;
  local_symbols locals;
  if (!read_local_symbols(input, info, &locals) || !read_relocs(input, info, stab, &r.relocs)) return false;
  for (const Elf_Internal_Rela &rela : r.relocs) {
    bool bound = false;
    r.targets.push_back(vexa_elf_detail::reloc_target_section(input, locals.syms, locals.count, rela, &bound, false));
  }
  return vexa_drop_removed_stabs(info, stab, stab_value_discarded, &r);
}

// Global symbols defined in an edited .eh_frame follow their entries, as
// the edit itself moved the locals.
bool move_eh_frame_global(vexa_link_hash_entry *h, void *data) {
  if (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak) return true;
  asection *section = h->u.def.section;
  // Only a parsed section bears this type, and the delta is 0 if it was not edited. Returning true
  // lets the walk over the symbols go on.
  if (section != nullptr && section->sec_info_type == VEXA_SEC_INFO_EH_FRAME)
    h->u.def.value += (uint64_t)vexa_elf_eh_frame_symbol_delta(static_cast<vexa_link_info *>(data), h->u.def.value,
                                                               section);
  return true;
}

}  // namespace

// Runs the steps in a fixed order: settle the header's fate, parse and edit the frame sections,
// move the global labels, drop stabs and .sframe entries, and size the header last, when the FDE
// count is final. The result tells the caller whether frame data, stabs or the header changed.
bool vexa_elf_discard_info(vexa *, vexa_link_info *info) {
  // The traditional format copies frame and debugging data as it comes.
  if (vexa_link_relocatable(info) || info->traditional_format || elf_link_table_of(info) == nullptr) return false;
  bool changed = false;
  // This looks at the inputs' sizes and so comes before the edits that shrink them.
  vexa_elf_strip_eh_frame_hdr(info);
  bool eh_frame_changed = false;
  // One walk over the sections: frame data is edited where it is met, and
  // the stabs that may lose entries are noted for after it.
  std::vector<std::pair<vexa *, asection *>> stabs;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_elf_input(input)) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      if (vexa_elf_detail::named_eh_frame(s) && s->sec_info_type != VEXA_SEC_INFO_JUST_SYMS) {
        vexa_elf_parse_eh_frame_section(input, info, s);
        // Parsing comes first in each case; a section it refused is unknown to the edit, which
        // then reports no change.
        eh_frame_changed |= vexa_elf_edit_eh_frame(input, info, s);
      }
      if (s->sec_info_type == VEXA_SEC_INFO_STABS && (s->flags & VEXA_SEC_RELOC) != 0) stabs.emplace_back(input, s);
    }
  }
  // Each section is edited once, so this walk runs at most once per link.
  // The walk reaches the entries behind warning entries too.
  if (eh_frame_changed) vexa_link_for_each_symbol(info->hash, move_eh_frame_global, info);
  changed |= eh_frame_changed;
  // Stabs of functions and variables in discarded code go.
  for (auto [input, s] : stabs) changed |= drop_stabs_of_discarded_code(input, info, s);
  // .sframe inputs: decoded once, their functions of discarded code dropped.
  asection *sframe = vexa_find_section(info->output, ".sframe");
  for (vexa *input = info->inputs; input != nullptr && sframe != nullptr; input = input->link.next) {
    if (!is_elf_input(input)) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->output_section == sframe && s->size != 0 && vexa_elf_parse_sframe_section(input, info, s))
        vexa_elf_drop_sframe_entries(info, s);
  }
  if (sframe != nullptr) vexa_elf_note_output_sframe(info->output, info);
  eh_frame_hdr_data *hdr = hdr_data(info, false);
  // The size from before is needed for comparison: a header that stays at its provisional 8 bytes
  // does not count as a change.
  vexa_size_type before = hdr != nullptr && hdr->hdr_section != nullptr ? hdr->hdr_section->size : 0;
  if (vexa_elf_eh_frame_hdr_decide(info) && hdr->hdr_section->size != before) changed = true;
  return changed;
}

void vexa_elf_eh_frame_data_free(elf_link_symbol_table *table) {
  // Deleting null does nothing, and clearing the pointer lets this be called again without a
  // second delete.
  delete static_cast<eh_frame_hdr_data *>(table->eh_frame_hdr_data);
  table->eh_frame_hdr_data = nullptr;
}
