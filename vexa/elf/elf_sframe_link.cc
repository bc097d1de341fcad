// .sframe sections in a link: each input is decoded, the functions of
// discarded code are dropped, and the rest of every input goes into one
// encoder whose sorted section becomes the output's .sframe.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_write.h"
#include "vexa/elf/sframe.h"

namespace {

// Turns the .sframe sections of the inputs into one. Each input is decoded and its functions are
// paired with their start relocations, which lead to the code sections they describe. Functions
// whose code is gone are then marked, and the merge re-encodes the rest with starts worked out for
// the output. What passes between the steps sits in one state object hung on the ELF link table.
// The steps run in order: parse, drop, note the output section, merge each input once its contents
// are relocated, write, free.
struct sframe_func_entry {
  bool removed = false;
  uint32_t reloc_offset = 0;  // of the relocation that sets the start address
  uint32_t reloc_index = 0;
};

// entries and targets run in parallel, one element per function in the decoder. The struct has no
// destructor, so its holder must release the decoder: the parser on failure, afterwards the merge
// or the link state.
struct sframe_input_info {
  sframe_decoder_context *decoder = nullptr;
  std::vector<sframe_func_entry> entries;
  std::vector<asection *> targets;  // the section each function's start relocation reaches
};

// Owns the encoder and each stored decoder. The destructor also runs the release calls on pointers
// that the merge or the write has already passed to them, so a second release through the same
// pointer has to be harmless.
struct sframe_link_state {
  sframe_encoder_context *encoder = nullptr;
  asection *output_section = nullptr;
  std::unordered_map<const asection *, sframe_input_info> inputs;
  ~sframe_link_state() {
    sframe_encoder_destroy(&encoder);
    for (auto &[section, input] : inputs) sframe_free_decoder(&input.decoder);
  }
};

// The parser alone passes true for create, so a link with no usable .sframe input has no state;
// the later steps then get null and stop early.
sframe_link_state *state_of(vexa_link_info *info, bool create) {
  elf_link_symbol_table *table = elf_link_table_of(info);
  if (table == nullptr) return nullptr;
  if (table->sframe_state == nullptr && create) table->sframe_state = new sframe_link_state;
  return static_cast<sframe_link_state *>(table->sframe_state);
}

// ELF64 keeps the symbol in the upper 32 bits of r_info, ELF32 above an 8-bit type: 0x503 in a
// 32-bit file is symbol 5, type 3.
uint64_t symbol_index_of(const vexa *input, uint64_t r_info) {
  return elf_class_ops_of(input)->elf_class == ELFCLASS64 ? r_info >> 32 : r_info >> 8;
}

// The top byte is widened to unsigned before its shift, since shifting it as an int could run into
// the sign bit. Little-endian bytes fc ff ff ff give -4.
int32_t read_s32(const vexa_byte *p, bool big) {
  uint32_t v = big ? (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]
                   : (uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
  return (int32_t)v;
}

// A null section counts as kept, so a function whose relocation could not be traced to code stays
// in the output.
bool code_discarded(const asection *s) {
  return s != nullptr && ((s->flags & VEXA_SEC_EXCLUDE) != 0 || s->output_section == nullptr ||
                          elf_section_discarded(s));
}

void report_bad(vexa *input, asection *section) {
  _vexa_emit_error_message("error in %pB(%pA); no .sframe will be created", input, section);
}

}  // namespace

bool vexa_elf_parse_sframe_section(vexa *input, vexa_link_info *info, asection *section) {
  // A section that already carries an info type belongs to another pass or was parsed before, so
  // it is not decoded a second time.
  if (section->size == 0 || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
      section->sec_info_type != VEXA_SEC_INFO_NONE || elf_section_discarded(section))
    return false;
  sframe_link_state *state = state_of(info, true);
  if (state == nullptr) return false;
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(input, section, &contents)) {
    free(contents);
    report_bad(input, section);
    return false;
  }
  int error = 0;
  sframe_input_info parsed;
  parsed.decoder = sframe_decode(contents, (size_t)section->size, &error);
  // The decoder outlives this buffer by several steps, so it must not depend on these bytes after
  // the decode.
  free(contents);
  if (parsed.decoder == nullptr) {
    report_bad(input, section);
    return false;
  }
  uint32_t count = sframe_decoder_num_fdes(parsed.decoder);
  parsed.entries.resize(count);
  parsed.targets.resize(count, nullptr);
  bool linker_made = (section->flags & VEXA_SEC_LINKER_CREATED) != 0;
  // Only a linker-made section without relocations skips this block. Its targets stay null and its
  // offsets 0, so its functions are never dropped and the merge computes their field positions
  // instead.
  if (!linker_made || section->reloc_count != 0) {
    Elf_Internal_Rela *relocs = section->reloc_count != 0
                                    ? vexa_elf_link_read_internal_relocs(input, info, section, nullptr, nullptr, false)
                                    : nullptr;
    // The relocations are freed only if they are not the copy cached on the section, which others
    // may still use. The decoder goes too, because parsed would not release it.
    auto give_up = [&] {
      if (relocs != nullptr && elf_section_extra_of(section)->cached_relocs != relocs) free(relocs);
      sframe_free_decoder(&parsed.decoder);
      report_bad(input, section);
      return false;
    };
    if (section->reloc_count != 0 && relocs == nullptr) return give_up();
    // Function i is placed by relocation i, which writes the function's
    // start field: without that pairing no start can be found.
    if (section->reloc_count != count) return give_up();
    // The 4-byte field must lie inside the section: with size 100 the last offset allowed is 96.
    // Testing for size below 4 first keeps the subtraction from wrapping. Offset 0 is refused
    // because later steps read it as "no relocation".
    for (uint32_t i = 0; i < count; ++i)
      if (relocs[i].r_offset == 0 || section->size < 4 || relocs[i].r_offset > section->size - 4) return give_up();
    Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
    uint64_t local_count = symtab.sh_info;
    Elf_Internal_Sym *locals = nullptr;
    bool owned = false;
    // Without its local symbols no relocation can be followed to its code.
    if (!vexa_elf_detail::kept_local_symbols(input, info, &locals, &owned)) return give_up();
    for (uint32_t i = 0; i < count; ++i) {
      parsed.entries[i].reloc_offset = (uint32_t)relocs[i].r_offset;
      parsed.entries[i].reloc_index = i;
      bool bound = false;
      // Symbol 0 names no section, so the target stays null and the function is kept.
      if (symbol_index_of(input, relocs[i].r_info) != 0)
        parsed.targets[i] =
            vexa_elf_detail::reloc_target_section(input, locals, local_count, relocs[i], &bound, false);
    }
    if (owned) free(locals);
    if (elf_section_extra_of(section)->cached_relocs != relocs) free(relocs);
  }
  // Moving the struct copies the decoder pointer, and with no destructor in parsed the map entry
  // becomes its sole owner. The info type set next is what the merge looks for.
  state->inputs[section] = std::move(parsed);
  section->sec_info_type = VEXA_SEC_INFO_SFRAME;
  return true;
}

// Marks functions without changing the section or its decoder; the merge leaves the marked ones
// out. Returns true if the section has a function whose code is discarded.
bool vexa_elf_drop_sframe_entries(vexa_link_info *info, asection *section) {
  sframe_link_state *state = state_of(info, false);
  if (state == nullptr) return false;
  auto it = state->inputs.find(section);
  if (it == state->inputs.end() || it->second.entries.empty()) return false;
  bool dropped = false;
  for (size_t i = 0; i < it->second.entries.size(); ++i) {
    VEXA_ASSERT(it->second.entries[i].reloc_offset != 0 || (section->flags & VEXA_SEC_LINKER_CREATED) != 0);
    if (code_discarded(it->second.targets[i])) {
      it->second.entries[i].removed = true;
      dropped = true;
    }
  }
  return dropped;
}

bool vexa_elf_note_output_sframe(vexa *output, vexa_link_info *info) {
  asection *section = vexa_find_section(output, ".sframe");
  if (section == nullptr) return false;
  if (elf_output_block *block = elf_data_of(output)->output) block->sframe = section;
  if (sframe_link_state *state = state_of(info, false)) state->output_section = section;
  return true;
}

bool vexa_elf_merge_sframe_section(vexa *input, vexa_link_info *info, asection *section, const vexa_byte *contents) {
  sframe_link_state *state = state_of(info, false);
  if (state == nullptr || section->sec_info_type != VEXA_SEC_INFO_SFRAME) return false;
  auto it = state->inputs.find(section);
  if (it == state->inputs.end() || it->second.decoder == nullptr) return false;
  sframe_input_info &in = it->second;
  sframe_decoder_context *decoder = in.decoder;
  // The first input to get here fixes the ABI and the fixed frame and return address offsets of
  // the whole output. Later inputs are checked against the encoder's ABI below.
  if (state->encoder == nullptr) {
    uint8_t abi = sframe_decoder_abi_arch(decoder);
    if (abi == 0) return false;
    int error = 0;
    state->encoder = sframe_encoder_create(SFRAME_VERSION_2, 0, abi, sframe_decoder_fixed_fp_offset(decoder),
                                           sframe_decoder_fixed_ra_offset(decoder), &error);
    if (state->encoder == nullptr) return false;
  }
  if (state->output_section == nullptr) state->output_section = vexa_find_section(info->output, ".sframe");
  if (state->output_section == nullptr) return false;
  if (sframe_decoder_abi_arch(decoder) != sframe_encoder_abi_arch(state->encoder)) {
    _vexa_emit_error_message("input SFrame sections with different abi prevent .sframe generation");
    return false;
  }
  if (sframe_decoder_version(decoder) != SFRAME_VERSION_2 || sframe_encoder_version(state->encoder) != SFRAME_VERSION_2) {
    _vexa_emit_error_message("input SFrame sections with different format versions prevent .sframe generation");
    return false;
  }
  bool big = input->target->byteorder == vexa_endian_big;
  // Such a section has no recorded relocation offsets, so the position of each start field comes
  // from the FDE layout instead.
  bool linker_made = (section->flags & VEXA_SEC_LINKER_CREATED) != 0 && in.entries.empty() == false &&
                     section->reloc_count == 0;
  uint32_t header = sframe_decoder_header_size(decoder);
  // base is the number of functions earlier inputs added. With base 10, the third function kept
  // here has index 10 + 3 - 1 = 12; skipped functions use up no index.
  uint32_t base = sframe_encoder_num_fdes(state->encoder), added = 0;
  for (uint32_t i = 0; i < sframe_decoder_num_fdes(decoder); ++i) {
    uint32_t rows = 0, size = 0;
    int32_t start = 0;
    uint8_t func_info = 0, rep_size = 0;
    if (sframe_decoder_get_fde(decoder, i, &rows, &size, &start, &func_info, &rep_size) != 0) continue;
    if (in.entries[i].removed) continue;
    if (!vexa_link_relocatable(info)) {
      // What the relocation wrote is a distance from the field: the
      // function's address from the output section's start.
      uint32_t field = 0;
      if (linker_made) {
        VEXA_ASSERT(i < 2);
        field = header + sframe_fde_size * i;
      } else {
        field = in.entries[i].reloc_offset;
        VEXA_ASSERT(field != 0);
      }
      if ((uint64_t)field + 4 > section->size) continue;
      // Unsigned arithmetic lets a negative distance wrap as intended. A stored -0x500 at field
      // 0x1c, in an input placed at output offset 0x100, becomes -0x500 + 0x11c = -0x3e4.
      start = (int32_t)((uint32_t)read_s32(contents + field, big) + field + (uint32_t)section->output_offset);
    }
    // added grows only after a successful add, so the rows below go to the function just added.
    if (sframe_encoder_add_fde(state->encoder, start, size, func_info, rep_size) != 0) {
      VEXA_ASSERT(false);
      continue;
    }
    ++added;
    for (uint32_t r = 0; r < rows; ++r) {
      sframe_frame_row row{};
      // Rows are read in turn: none after an unreadable one can be read, so
      // a row count larger than the rows there ends here.
      if (sframe_decoder_get_fre(decoder, i, r, &row) != 0) break;
      if (sframe_encoder_add_fre(state->encoder, base + added - 1, &row) != 0) VEXA_ASSERT(false);
    }
  }
  // Everything needed is now in the encoder. After an early false return the decoder stays until
  // the link state is deleted.
  sframe_free_decoder(&in.decoder);
  return true;
}

bool vexa_elf_write_sframe_section(vexa *output, vexa_link_info *info) {
  sframe_link_state *state = state_of(info, false);
  asection *section = state != nullptr ? state->output_section : nullptr;
  if (section == nullptr) return true;
  size_t size = 0;
  int error = 0;
  // The bytes come from the encoder and are not freed here, so they must be stored before the
  // encoder is destroyed below.
  const uint8_t *bytes = state->encoder != nullptr ? sframe_encoder_serialize(state->encoder, &size, &error) : nullptr;
  // Without an encoder, as when no input was merged, the section gets size 0 and the store is
  // skipped.
  if (bytes == nullptr) size = 0;
  // The merged section starts where the first input's would have.
  asection *output_section = section->output_section != nullptr ? section->output_section : section;
  section->size = size;
  bool ok = size == 0 || vexa_section_store_bytes(output, output_section, bytes, 0, size);
  if (ok && !vexa_link_relocatable(info)) elf_section_extra_of(output_section)->own_header.sh_size = size;
  sframe_encoder_destroy(&state->encoder);
  return ok;
}

// Clearing the pointer makes a second call harmless, since deleting null does nothing.
void vexa_elf_sframe_data_free(elf_link_symbol_table *table) {
  delete static_cast<sframe_link_state *>(table->sframe_state);
  table->sframe_state = nullptr;
}
