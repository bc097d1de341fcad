// Relocating one input section of a static executable or a relocatable
// link: symbol values adjusted by type, GOT and TLS GOT words the link fills
// itself, %pcrel_hi/%pcrel_lo and ULEB128 pairing, and the messages.
#include "vexa/riscv/elf_riscv_relocate.h"

#include <cstdio>

#include "vexa/elf/elf_synthetic.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/insn_fields.h"
#include "vexa/section.h"

namespace vexa_riscv_link {
namespace {

// The first half of a ULEB128 difference, held until the SUB at the same offset arrives.
// relocate_one and relocate_local_uleb128 store and consume it through the same flag, so the two
// halves of a pair may take different paths.
struct uleb128_set {
  uint64_t offset;
  int64_t addend;
  uint64_t value;
};

// One object serves one section. run() walks the records in order, gives what it can to the tight
// path and the rest to relocate_one, and lets low parts gather in pcrel_ until the walk is over.
// The pending SET and the table of high parts belong to that walk, so another section needs a
// fresh object.
class section_relocator {
 public:
  // The tight path needs a final link, prepared views of the local symbols, and a little-endian
  // file on a little-endian host. View 1 is for a section whose address words the link fills
  // itself, view 0 for one where they are the loader's. Just the address of pcrel_ is taken here,
  // since that member is constructed after pass_.
  section_relocator(const static_relocation_context &context, const section_bytes &bytes)
      : cx_(context), bytes_(bytes),
        plain_(!cx_.relocatable && cx_.local_views != nullptr && !bytes_.big_endian &&
               __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__),
        pass_{plain_ ? &cx_.local_views[link_words() ? 1 : 0] : nullptr,
              bytes_.contents,
              bytes_.size,
              bytes_.address,
              nullptr,
              &pcrel_} {}

  // `writable` is `relocs` when the rewrites are kept, else none.
  bool run(const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, uint64_t count);

 private:
  // `stop` ends the walk of the whole section, so the records after a reported one are left
  // unrelocated.
  enum class outcome { next, stop };
  // `other` promises that neither the field nor the pending SET was touched, so relocate_one can
  // take the record from the start and give the message if one is due.
  enum class plain_step { other, done, stop };

  outcome relocate_one(Elf_Internal_Rela *rela);
  plain_step relocate_local_uleb128(const Elf_Internal_Rela &rela);
  outcome report(vexa_reloc_status_type status, const Elf_Internal_Rela &rela, const reloc_howto_type *howto,
                 reloc_symbol &symbol, const char *message);
  // Hands back `stop` so that a caller can report and leave in one return statement.
  outcome dangerous(const Elf_Internal_Rela &rela, const char *message) {
    cx_.info->callbacks->report_dangerous_reloc(cx_.info, message, bytes_.input, bytes_.section, rela.r_offset);
    return outcome::stop;
  }
  // False after a reported pairing fault.
  bool resolve_pending_lo();
  // The end of a section stopped at a reported relocation.
  bool stopped();
  // The symbol's name, asked of the context once a message needs it.
  const char *name_of(reloc_symbol &symbol) const;

  // ELF64 keeps the type in the low 32 bits of r_info and ELF32 in the low 8, so the class has to
  // be asked on each access.
  unsigned type_of(const Elf_Internal_Rela &rela) const {
    return unsigned(bytes_.elf64 ? vexa_elf64_r_type(rela.r_info) : vexa_elf32_r_type(rela.r_info));
  }
  void set_type(Elf_Internal_Rela *rela, uint64_t symbol_index, unsigned type) const {
    rela->r_info = bytes_.elf64 ? vexa_elf64_r_info(symbol_index, type) : vexa_elf32_r_info(symbol_index, type);
  }
  // The address of the field in the output. High parts are recorded under it, and a %pcrel_lo
  // finds its partner by the same number.
  uint64_t pc(const Elf_Internal_Rela &rela) const { return bytes_.address + rela.r_offset; }
  // The width is compared with what is left after the offset, so a huge offset cannot wrap around.
  // With size 0x10, offset 0xe and width 4, the test is 4 <= 2 and fails.
  bool in_section(uint64_t offset, uint64_t width) const {
    return offset <= bytes_.size && width <= bytes_.size - offset;
  }
  // Instructions are little-endian whatever the file's byte order.
  uint32_t read_insn(uint64_t offset) const { return uint32_t(load_field(bytes_.contents + offset, 32, false)); }
  void write_insn(uint64_t offset, uint32_t insn) const { store_field(bytes_.contents + offset, 32, false, insn); }
  bool replace_rs1(const Elf_Internal_Rela &rela, unsigned reg) const;
  bool far_pcrel_hi_to_absolute(Elf_Internal_Rela *rela, uint64_t *s);
  bool write_got_word(uint64_t offset, uint64_t value) const;

  // The dynamic link, when the relocation runs in one.
  bool pic() const { return cx_.htab != nullptr && vexa_link_pic(cx_.info); }
  bool shared() const { return cx_.info->output_type == vexa_link_output_shared; }
  bool dynamic_sections() const;
  uint64_t plt_address(const elf_link_hash_entry *h) const;
  bool append_dynamic(asection *srel, uint64_t offset, uint64_t symbol, unsigned type, int64_t addend);
  bool data_needs_dynamic_reloc(const reloc_symbol &symbol, const reloc_howto_type *howto) const;
  outcome dynamic_data_reloc(Elf_Internal_Rela *rela, const reloc_howto_type *howto, reloc_symbol &symbol,
                             uint64_t s);
  bool got_word_is_ours(const elf_link_hash_entry *h) const;
  bool fill_tls_words(const reloc_symbol &symbol, uint64_t offset, uint64_t s, int64_t addend);
  outcome tls_addend_conflict(const Elf_Internal_Rela &rela, const reloc_howto_type *howto, reloc_symbol &symbol,
                              int64_t filled);
  bool jump_target(const Elf_Internal_Rela &rela, const reloc_howto_type *howto, reloc_symbol &symbol, uint64_t *s);
  enum class ifunc_step { relocate, done, skip, failed };
  ifunc_step ifunc_target(Elf_Internal_Rela *rela, const reloc_howto_type *howto, reloc_symbol &symbol,
                          uint64_t *s);
  // Whether the section's address words are the link's: in an allocated
  // section of a position-independent output they are the loader's
  // (dynamic_data_reloc).
  bool link_words() const {
    // Called while the constructor is still setting members, so it may read nothing declared after
    // bytes_.
    return !(cx_.htab != nullptr && bytes_.section != nullptr && (bytes_.section->flags & VEXA_SEC_ALLOC) != 0 &&
             pic());
  }

  // Both are references: the caller's context and section bytes must outlive the relocator.
  const static_relocation_context &cx_;
  const section_bytes &bytes_;
  // Set by an indirect function failure alone. It makes stopped() return false, where a relocation
  // reported through the callbacks lets it return true.
  bool failed_ = false;
  // Must stay declared before pass_: members are initialised in declaration order, and pass_ reads
  // this to choose its view.
  bool plain_;  // the tight path may take relocations
  local_field_pass pass_;
  pcrel_tables pcrel_;
  bool have_set_ = false;
  // name_of asks the context for a name by this index, so a path that does not go through
  // relocate_one has to set it before it reports.
  uint64_t symbol_index_ = 0;  // of the relocation at hand, as read
  uleb128_set set_{};
};

// rs1 is the five-bit field at bits 15 to 19, so the mask clears 0xf8000, and register 4 puts in
// 0x20000. False means the four bytes do not lie inside the section, and nothing was written.
bool section_relocator::replace_rs1(const Elf_Internal_Rela &rela, unsigned reg) const {
  if (!in_section(rela.r_offset, 4)) return false;
  uint32_t insn = read_insn(rela.r_offset);
  write_insn(rela.r_offset, (insn & ~(0x1fu << 15)) | (reg << 15));
  return true;
}

// In a 64-bit position-dependent link, an AUIPC whose target is out of
// pc-relative reach but within absolute reach becomes a LUI.
bool section_relocator::far_pcrel_hi_to_absolute(Elf_Internal_Rela *rela, uint64_t *s) {
  if (!bytes_.elf64) return false;
  // The AUIPC stays when it reaches the target, and also when a LUI would not reach it either, so
  // that an overflow is still reported under the pc-relative type. For S = 0x1000 and pc =
  // 0x200000000 the distance is about 8 GiB, beyond 32 signed bits, while 0x1000 itself fits: the
  // LUI is taken.
  if (fits_signed(high_part(*s - pc(*rela)), 32) || !fits_signed(high_part(*s), 32)) return false;
  if (!in_section(rela->r_offset, 4)) return false;
  set_type(rela, 0, R_RISCV_HI20);
  // The whole address moves into the addend and S becomes 0, which suits a record that no longer
  // names a symbol. The sum S + A is the same before and after.
  rela->r_addend += int64_t(*s);
  *s = 0;
  // 0x37 is the LUI opcode. Only the low seven bits change here: the destination register is kept,
  // and the immediate is written later, through the howto of the new type.
  write_insn(rela->r_offset, (read_insn(rela->r_offset) & ~0x7fu) | 0x37);
  return true;
}

// Data words follow the file's byte order, unlike instructions. False means there is no GOT buffer
// or the word would run past its end, and nothing is written then.
bool section_relocator::write_got_word(uint64_t offset, uint64_t value) const {
  unsigned width = bytes_.elf64 ? 8 : 4;
  if (cx_.got_contents == nullptr || offset > cx_.got_size || width > cx_.got_size - offset) return false;
  vexa_put_bits(value, cx_.got_contents + offset, width * 8, bytes_.big_endian);
  return true;
}

// The name is stored in the symbol once found, and a missing one becomes the empty string, so the
// result can go straight to a %s.
const char *section_relocator::name_of(reloc_symbol &symbol) const {
  if (symbol.name == nullptr && cx_.name_of != nullptr) symbol.name = cx_.name_of(cx_.resolve_data, symbol_index_);
  if (symbol.name == nullptr) symbol.name = "";
  return symbol.name;
}

bool section_relocator::dynamic_sections() const {
  return cx_.htab != nullptr && cx_.htab->elf.dyn_sections_made;
}

// The entry's offset counts from the start of whichever table is in use: the regular PLT if there
// is one, else the ifunc PLT. Callers check first that the symbol has an entry; with no table
// placed in the output the result is 0.
uint64_t section_relocator::plt_address(const elf_link_hash_entry *h) const {
  const asection *plt = cx_.htab->elf.plt != nullptr ? cx_.htab->elf.plt : cx_.htab->elf.ifunc_plt;
  if (plt == nullptr || plt->output_section == nullptr) return 0;
  return plt->output_section->vma + plt->output_offset + h->plt.offset;
}

// A NONE entry without a symbol gets an r_info of plain zero; the others are packed for the
// output's ELF class. A false result must be passed on, since the loader would then miss a
// relocation.
bool section_relocator::append_dynamic(asection *srel, uint64_t offset, uint64_t symbol, unsigned type,
                                       int64_t addend) {
  Elf_Internal_Rela out{};
  out.r_offset = offset;
  out.r_info = type == R_RISCV_NONE && symbol == 0 ? 0 : vexa_riscv_r_info(cx_.output, symbol, type);
  out.r_addend = addend;
  return vexa_riscv_append_rela(cx_.output, srel, out);
}

bool section_relocator::data_needs_dynamic_reloc(const reloc_symbol &symbol, const reloc_howto_type *howto) const {
  // A section that is not loaded gets no dynamic relocations, whatever its symbol.
  if (cx_.htab == nullptr || bytes_.section == nullptr || (bytes_.section->flags & VEXA_SEC_ALLOC) == 0) return false;
  elf_link_hash_entry *h = symbol.entry;
  if (pic()) {
    // An undefined weak symbol that the loader will not look up has its final value already, so
    // the word can be written in the link.
    if (h != nullptr && h->base.kind == vexa_linksym_undefined_weak &&
        (elf_visibility(h->other) != STV_DEFAULT || !cx_.info->keep_undefined_weak_dynamic))
      return false;
    return !(howto->pc_relative && vexa_elf_symbol_binds_locally(h, cx_.info, false));
  }
  // In a position-dependent output the loader is needed just for a symbol in the dynamic table
  // that no regular object settles: one defined by a shared library alone, or still undefined,
  // weak or not.
  return h != nullptr && h->dynamic_index != -1 && !reinterpret_cast<riscv_link_symbol_entry *>(h)->non_got_ref &&
         ((h->def_by_dynamic && !h->def_by_regular) || h->base.kind == vexa_linksym_undefined ||
          h->base.kind == vexa_linksym_undefined_weak);
}

// A data word the loader fills: a relative or symbolic relocation into the
// input section's dynamic relocation section; the field is left alone.
section_relocator::outcome section_relocator::dynamic_data_reloc(Elf_Internal_Rela *rela,
                                                                 const reloc_howto_type *howto,
                                                                 reloc_symbol &symbol, uint64_t s) {
  asection *srel = elf_section_extra_of(bytes_.section)->dynamic_reloc_section;
  elf_link_hash_entry *h = symbol.entry;
  vexa_vma offset = vexa_elf_output_offset(cx_.output, cx_.info, bytes_.section, rela->r_offset);
  bool relocate = false;
  bool ok;
  // These two offsets stand for a field with no ordinary place in the output. For -1 the field is
  // left alone, for -2 it still gets its static value below. An empty entry is appended in both
  // cases, so each path through here uses up exactly one entry.
  if (offset == vexa_vma(-1) || offset == vexa_vma(-2)) {
    relocate = offset == vexa_vma(-2);
    ok = append_dynamic(srel, 0, 0, R_RISCV_NONE, 0);
  } else {
    uint64_t at = bytes_.address + offset;
    bool absolute = h != nullptr &&
                    (h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
                    h->base.u.def.section != nullptr && vexa_is_abs_section(h->base.u.def.section) &&
                    !h->base.linker_def;
    if (absolute && (h->made_local || h->dynamic_index == -1)) {
      // An absolute address moves with no load base.
      relocate = true;
      ok = append_dynamic(srel, 0, 0, R_RISCV_NONE, 0);
    } else if (h == nullptr || h->dynamic_index == -1 ||
               (pic() && h->def_by_regular && vexa_elf_symbolic_binding(cx_.info, h))) {
      // The loader adds its load base to the addend, so the addend carries the full link-time
      // address: S = 0x1200 with an addend of 8 is written as 0x1208.
      ok = append_dynamic(srel, at, 0, R_RISCV_RELATIVE, int64_t(s + uint64_t(rela->r_addend)));
    } else {
      // The loader looks the symbol up and adds its value, so S stays out and the record's own
      // addend is passed on unchanged.
      ok = append_dynamic(srel, at, uint64_t(h->dynamic_index), type_of(*rela), rela->r_addend);
    }
  }
  if (!ok) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
  symbol.unresolved = false;
  if (!relocate) return outcome::next;
  return report(perform_relocation(howto, *rela, s, bytes_), *rela, howto, symbol, nullptr);
}

// A reference to an indirect function defined here goes to its PLT entry,
// its GOT word or an IRELATIVE relocation.  `skip` leaves the relocation to
// the ordinary path (a note section treats the resolver as a function).
section_relocator::ifunc_step section_relocator::ifunc_target(Elf_Internal_Rela *rela,
                                                               const reloc_howto_type *howto, reloc_symbol &symbol,
                                                               uint64_t *s) {
  elf_link_hash_entry *h = symbol.entry;
  riscv_link_symbol_table *htab = cx_.htab;
  unsigned type = type_of(*rela);
  // Outside loaded sections there is no PLT or GOT use to arrange. A note takes the ordinary path
  // with the resolver's own address, a debugging section keeps its field as it is, and anything
  // else aborts.
  if (bytes_.section == nullptr || (bytes_.section->flags & VEXA_SEC_ALLOC) == 0) {
    if (bytes_.section != nullptr && elf_section_extra_of(bytes_.section)->own_header.sh_type == SHT_NOTE)
      return ifunc_step::skip;
    if (bytes_.section != nullptr && (bytes_.section->flags & VEXA_SEC_DEBUGGING) != 0) return ifunc_step::done;
    VEXA_ABORT();
  }
  bool has_plt = h->plt.offset != uint64_t(-1);
  bool plain_type = type == R_RISCV_32 || type == R_RISCV_64 || type == R_RISCV_GOT_HI20 || type == R_RISCV_HI20 ||
                    type == R_RISCV_LO12_I || type == R_RISCV_LO12_S;
  // With no PLT entry there is no fixed address for a call or a pc-relative reference to reach, so
  // types outside the list are refused. The failure sets an error code and makes run() return
  // false.
  if (!has_plt && !plain_type) {
    _vexa_emit_error_message("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' isn't supported", bytes_.input,
                             howto->name, symbol.name);
    vexa_set_error(vexa_err_value_invalid);
    return ifunc_step::failed;
  }
  // Saved before S is redirected to the PLT entry, because an IRELATIVE relocation has to carry
  // the resolver's address and not the entry's.
  uint64_t resolver = *s;
  if (has_plt) *s = plt_address(h);
  symbol.unresolved = false;
  switch (type) {
    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
    case R_RISCV_HI20:
    case R_RISCV_LO12_I:
    case R_RISCV_LO12_S:
      return ifunc_step::relocate;
    case R_RISCV_GOT_HI20: {
      if (htab->elf.got == nullptr && htab->elf.ifunc_got_plt == nullptr) VEXA_ABORT();
      uint64_t word = bytes_.elf64 ? 8 : 4;
      uint64_t address;
      // Bit 0 of a GOT offset is a flag that the word is filled, which is possible because words
      // are aligned. It has to be masked off before the offset is used in an address.
      if (h->got.offset != uint64_t(-1)) {
        // The dynamic output fills the .got word.
        address = cx_.got_address + (h->got.offset & ~uint64_t(1));
      } else {
        asection *slots;
        uint64_t offset;
        // PLT entries take 16 bytes. The regular PLT starts with a 32-byte header and its GOT part
        // with two reserved words; the ifunc tables have neither. On RV64 an entry at offset 64 of
        // the regular PLT is number 2 and owns the word at 2 * 8 + 16 = 32, while one at offset 32
        // of the ifunc PLT owns the word at 16.
        if (htab->elf.plt != nullptr) {
          slots = htab->elf.gotplt;
          offset = (h->plt.offset - 32) / 16 * word + 2 * word;
        } else {
          slots = htab->elf.ifunc_got_plt;
          offset = h->plt.offset / 16 * word;
        }
        if (slots == nullptr || slots->contents == nullptr || offset + word > slots->size) VEXA_ABORT();
        address = slots->output_section->vma + slots->output_offset + offset;
        if (h->dynamic_index == -1 || h->made_local || cx_.info->symbolic) {
          vexa_put_bits(*s, slots->contents + offset, int(word * 8), bytes_.big_endian);
          h->got.offset |= 1;
        }
      }
      *s = address;
      // Recorded so that the %pcrel_lo naming this AUIPC gets the low part of the slot's address,
      // not of the function's.
      pcrel_.add_hi(pc(*rela), *s, R_RISCV_GOT_HI20, false);
      return ifunc_step::relocate;
    }
    case R_RISCV_PCREL_HI20:
      // The recorded target is the PLT entry plus the addend. The change to a LUI is not tried on
      // this path, so the record is marked as not absolute.
      pcrel_.add_hi(pc(*rela), *s + uint64_t(rela->r_addend), R_RISCV_PCREL_HI20, false);
      return ifunc_step::relocate;
    case R_RISCV_32:
    case R_RISCV_64: {
      if (rela->r_addend != 0) {
        _vexa_emit_error_message("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' has non-zero addend: %ld",
                                 bytes_.input, howto->name, symbol.name, (long)rela->r_addend);
        vexa_set_error(vexa_err_value_invalid);
        return ifunc_step::failed;
      }
      // A word with a PLT entry behind it is filled in the link with the entry's address, unless
      // the output is position-independent and non_got_ref is set. Without an entry the address
      // comes out of the resolver at run time, so a dynamic relocation is needed.
      bool dynamic = !has_plt || (pic() && reinterpret_cast<riscv_link_symbol_entry *>(h)->non_got_ref);
      if (!dynamic) return ifunc_step::relocate;
      vexa_vma offset = vexa_elf_output_offset(cx_.output, cx_.info, bytes_.section, rela->r_offset);
      if (offset == vexa_vma(-1) || offset == vexa_vma(-2)) VEXA_ABORT();
      uint64_t at = bytes_.address + offset;
      bool bound_here = h->dynamic_index == -1 || h->made_local || vexa_link_executable(cx_.info);
      // A function bound here with a PLT entry has that entry for its address,
      // as pc-relative references and GOT words have: a relative word.
      bool relative = bound_here && has_plt;
      bool irelative = bound_here && !has_plt;
      // Three cases: bound here with a PLT entry gives RELATIVE and the entry's address; bound
      // here without one gives IRELATIVE and the resolver's address; a symbol that may bind
      // elsewhere keeps its type and dynamic index, with addend 0.
      uint64_t symbol_index = irelative || relative ? 0 : uint64_t(h->dynamic_index);
      unsigned out_type = relative ? unsigned(R_RISCV_RELATIVE) : irelative ? unsigned(R_RISCV_IRELATIVE) : type;
      int64_t addend = relative ? int64_t(*s) : irelative ? int64_t(resolver) : 0;
      if (irelative && cx_.info->callbacks->print_map_info != nullptr)
        cx_.info->callbacks->print_map_info("Local IFUNC function `%s' in %pB\n", symbol.name, bytes_.input);
      bool ok;
      if (pic()) {
        ok = append_dynamic(htab->elf.ifunc_rel, at, symbol_index, out_type, addend);
      } else if (htab->elf.plt != nullptr) {
        ok = append_dynamic(htab->elf.relgot, at, symbol_index, out_type, addend);
      } else {
        // This table is filled by index from the cursor downwards and not by appending, so the
        // cursor has to step down once for each record written.
        Elf_Internal_Rela out{};
        out.r_offset = at;
        out.r_info = vexa_riscv_r_info(cx_.output, symbol_index, out_type);
        out.r_addend = addend;
        ok = vexa_riscv_put_rela(cx_.output, htab->elf.ifunc_rel_plt, htab->iplt_reloc_cursor, out);
        --htab->iplt_reloc_cursor;
      }
      // `done` leaves the field itself unwritten, since its value comes from the relocation just
      // made.
      return ok ? ifunc_step::done : ifunc_step::failed;
    }
    default:
      return ifunc_step::relocate;
  }
}

// A jump or call from a position-independent output to a global goes
// through its PLT entry; one that may bind elsewhere and has none cannot be
// linked into read-only code.  False after the message.
bool section_relocator::jump_target(const Elf_Internal_Rela &rela, const reloc_howto_type *howto,
                                    reloc_symbol &symbol, uint64_t *s) {
  elf_link_hash_entry *h = symbol.entry;
  // A local symbol has no PLT entry to go through and cannot bind elsewhere, so S stands as it is.
  if (h == nullptr || cx_.htab == nullptr) return true;
  // In a position-dependent output a function that a regular object defines is jumped to directly
  // even if it has a PLT entry. Clearing `unresolved` keeps the test at the end of relocate_one
  // from rejecting a symbol that the PLT takes care of.
  if (h->plt.offset != uint64_t(-1) && (pic() || !h->def_by_regular)) {
    *s = plt_address(h);
    symbol.unresolved = false;
    return true;
  }
  if (!pic() || bytes_.section == nullptr) return true;
  bool readonly_code = (bytes_.section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_READONLY)) ==
                       (VEXA_SEC_ALLOC | VEXA_SEC_READONLY);
  // A jump that may have to be redirected at load time cannot be patched in read-only memory. A
  // writable section, a symbol bound here and one without default visibility all pass.
  if (!vexa_elf_symbol_binds_locally(h, cx_.info, false) && readonly_code && elf_visibility(h->other) == STV_DEFAULT) {
    cx_.info->callbacks->print_message(
        "%X%P: relocation %s against `%s' which may bind externally can not be used when making a shared object; "
        "recompile with -fPIC\n",
        howto->name, name_of(symbol));
    return false;
  }
  return true;
}

// Whether the section relocation fills a global's GOT word itself; the
// others are the dynamic output's, with their relocations.
bool section_relocator::got_word_is_ours(const elf_link_hash_entry *h) const {
  // Without dynamic sections no later step writes GOT words, so each has to be filled here.
  if (!dynamic_sections()) return true;
  // The dynamic output takes care of a symbol with a dynamic index, and in a position-independent
  // output also of one made local. The return line then takes back, for a position-independent
  // output, the symbols that bind locally.
  bool finish_writes = (pic() || !h->made_local) && (h->dynamic_index != -1 || h->made_local);
  return !finish_writes || (pic() && vexa_elf_symbol_binds_locally(const_cast<elf_link_hash_entry *>(h), cx_.info, false));
}

// Where a TLS symbol's descriptor words lie among its GOT words: after the
// two GD words and the IE word, when it has them.
uint64_t tlsdesc_offset(uint8_t kinds, uint64_t word) {
  // On RV64 the descriptor starts at byte 24 after both GD and IE words, at 16 after GD alone, at
  // 8 after IE alone, and at 0 with neither.
  return ((kinds & GOT_KIND_TLS_GD) != 0 ? 2 * word : 0) + ((kinds & GOT_KIND_TLS_IE) != 0 ? word : 0);
}

// The GD, IE and descriptor words of a TLS symbol, with their dynamic
// relocations where the values are the loader's.  Each word stands for the
// symbol plus the addend of the access (%tls_gd_pcrel_hi, %tls_ie_pcrel_hi
// or %tlsdesc_hi): the words reach sym+A, not the auipc.
bool section_relocator::fill_tls_words(const reloc_symbol &symbol, uint64_t offset, uint64_t s, int64_t addend) {
  uint8_t kinds = symbol.got_kinds;
  uint64_t word = bytes_.elf64 ? 8 : 4;
  uint64_t ie_offset = (kinds & GOT_KIND_TLS_GD) != 0 ? 2 * word : 0;
  // RISC-V biases module-relative TLS offsets by 0x800 and leaves thread-pointer offsets unbiased.
  // With the TLS block at 0x3000, S = 0x3010 and an addend of 4, tprel is 0x14 and dtprel is 0x14
  // - 0x800 = -0x7ec. Without a TLS segment both are 0.
  uint64_t dtprel = cx_.has_tls ? s + uint64_t(addend) - (cx_.tls_address + 0x800) : 0;
  uint64_t tprel = cx_.has_tls ? s + uint64_t(addend) - cx_.tls_address : 0;
  elf_link_hash_entry *h = symbol.entry;
  // Index 0 means that the loader looks up no symbol and works from this module's own TLS block. A
  // real index is used when the output is a shared library or the symbol may bind elsewhere.
  uint64_t index = 0;
  if (h != nullptr && h->dynamic_index != -1 && dynamic_sections() && !(!pic() && h->made_local) &&
      (shared() || !vexa_elf_symbol_binds_locally(h, cx_.info, false)))
    index = uint64_t(h->dynamic_index);
  // A shared library cannot know its module number or its place in thread storage, and a symbol
  // from another module is unknown as well. An undefined weak symbol without default visibility is
  // the exception: nobody will define it, so it gets constants.
  bool relocations = cx_.htab != nullptr && (shared() || index != 0) &&
                     (h != nullptr ? !(h->base.kind == vexa_linksym_undefined_weak &&
                                       elf_visibility(h->other) != STV_DEFAULT)
                                   : shared());
  // A descriptor's two words are always the loader's to fill, after the
  // others (an output with no loader is refused before).
  if ((kinds & GOT_KIND_TLSDESC) != 0) {
    asection *relgot = cx_.htab != nullptr ? cx_.htab->elf.relgot : nullptr;
    if (relgot == nullptr) VEXA_ABORT();
    uint64_t descriptor = tlsdesc_offset(kinds, word);
    // One relocation on the first word covers both words. With index 0 nothing but the addend can
    // place the variable inside the module's TLS block, so the addend is then tprel and not the
    // addend of the access.
    if (!write_got_word(offset + descriptor, 0) || !write_got_word(offset + descriptor + word, 0) ||
        !append_dynamic(relgot, cx_.got_address + offset + descriptor, index, R_RISCV_TLSDESC,
                        index != 0 ? addend : int64_t(tprel)))
      return false;
  }
  if (!relocations) {
    // A static or local TLS symbol's words hold known values: module 1.
    bool ok = true;
    if ((kinds & GOT_KIND_TLS_GD) != 0) ok = write_got_word(offset, 1) && write_got_word(offset + word, dtprel);
    if (ok && (kinds & GOT_KIND_TLS_IE) != 0) ok = write_got_word(offset + ie_offset, tprel);
    return ok;
  }
  asection *relgot = cx_.htab->elf.relgot;
  uint64_t got_address = cx_.got_address + offset;
  unsigned dtpmod = bytes_.elf64 ? R_RISCV_TLS_DTPMOD64 : R_RISCV_TLS_DTPMOD32;
  unsigned dtprel_type = bytes_.elf64 ? R_RISCV_TLS_DTPREL64 : R_RISCV_TLS_DTPREL32;
  unsigned tprel_type = bytes_.elf64 ? R_RISCV_TLS_TPREL64 : R_RISCV_TLS_TPREL32;
  if ((kinds & GOT_KIND_TLS_GD) != 0) {
    // The module number is left to the loader even for a local symbol; index 0 then asks for the
    // number of this module.
    if (!write_got_word(offset, 0) || !append_dynamic(relgot, got_address, index, dtpmod, 0)) return false;
    // The offset inside the block is the loader's when the symbol is looked up. For index 0 it is
    // known now and written directly, which saves a second relocation.
    if (index != 0) {
      if (!write_got_word(offset + word, 0) ||
          !append_dynamic(relgot, got_address + word, index, dtprel_type, addend))
        return false;
    } else if (!write_got_word(offset + word, dtprel)) {
      return false;
    }
  }
  // The thread-pointer offset depends on where the loader puts this module's block, so the word is
  // relocated for either kind of index. With index 0 the addend is the distance from the start of
  // the block.
  if ((kinds & GOT_KIND_TLS_IE) != 0 &&
      (!write_got_word(offset + ie_offset, 0) ||
       !append_dynamic(relgot, got_address + ie_offset, index, tprel_type, index != 0 ? addend : int64_t(tprel))))
    return false;
  return true;
}

// A TLS access whose addend the symbol's words, filled for another, do
// not serve.
section_relocator::outcome section_relocator::tls_addend_conflict(const Elf_Internal_Rela &rela,
                                                                  const reloc_howto_type *howto,
                                                                  reloc_symbol &symbol, int64_t filled) {
  cx_.info->callbacks->print_message(
      "%X%H: cannot use %s against `%s' with addend %ld: the symbol's TLS GOT words serve the addend %ld\n",
      bytes_.input, bytes_.section, rela.r_offset, howto->name, name_of(symbol), (long)rela.r_addend, (long)filled);
  return outcome::stop;
}

section_relocator::outcome section_relocator::report(vexa_reloc_status_type status, const Elf_Internal_Rela &rela,
                                                     const reloc_howto_type *howto, reloc_symbol &symbol,
                                                     const char *message) {
  const vexa_link_callback_table *cb = cx_.info->callbacks;
  switch (status) {
    // The one status that lets the walk go on; each of the others gives a message and stops the
    // section.
    case vexa_reloc_status_ok:
      return outcome::next;
    case vexa_reloc_status_overflow:
      cb->report_reloc_overflow(cx_.info, symbol.entry != nullptr ? &symbol.entry->base : nullptr,
                                name_of(symbol), howto->name, 0, bytes_.input, bytes_.section, rela.r_offset);
      return outcome::stop;
    case vexa_reloc_status_undefined:
      cb->report_undefined_symbol(cx_.info, name_of(symbol), bytes_.input, bytes_.section, rela.r_offset, true);
      return outcome::stop;
    case vexa_reloc_status_dangerous:
      return dangerous(rela, message != nullptr ? message : "dangerous relocation error");
    case vexa_reloc_status_out_of_range:
      cb->print_message("%X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n", bytes_.input,
                        bytes_.section, name_of(symbol), (long)rela.r_addend, howto->name);
      return outcome::stop;
    case vexa_reloc_status_not_supported:
      cb->print_message("%X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" is not supported\n", bytes_.input,
                        bytes_.section, name_of(symbol), (long)rela.r_addend, howto->name);
      return outcome::stop;
    default:
      cb->print_message("%X%P: internal error: unknown error\n");
      return outcome::stop;
  }
}

section_relocator::outcome section_relocator::relocate_one(Elf_Internal_Rela *rela) {
  unsigned type = type_of(*rela);
  // A type that names no relocation (the internal ones never come from a
  // file, and the scan refuses them there) fails the link.
  const reloc_howto_type *howto = type < riscv_reloc_type_count ? riscv_howto_for_type(bytes_.input, type) : nullptr;
  if (howto == nullptr || howto->name == nullptr) {
    cx_.info->callbacks->print_message("%X%P: %pB: unsupported relocation type 0x%x\n", bytes_.input, type);
    return outcome::stop;
  }

  uint64_t symbol_index = bytes_.elf64 ? vexa_elf64_r_sym(rela->r_info) : vexa_elf32_r_sym(rela->r_info);
  // Index 0 names no symbol: nothing is resolved, S stays 0, and the field is computed from the
  // addend alone.
  reloc_symbol symbol{};
  symbol_index_ = symbol_index;
  if (symbol_index != 0 && !cx_.resolve(cx_.resolve_data, symbol_index, rela, &symbol)) {
    cx_.info->callbacks->print_message("%X%P: %pB: bad symbol index %lu in relocation\n", bytes_.input,
                                       (unsigned long)symbol_index);
    return outcome::stop;
  }

  if (symbol.discarded) {
    // A reference into a discarded section keeps nothing of it.
    if (howto->size != 0) clear_relocation_field(howto, *rela, bytes_);
    // A relocatable link keeps the entry as R_RISCV_NONE; dropping it from
    // a debugging section's output is the final link's count to change.
    set_type(rela, symbol_index, R_RISCV_NONE);
    rela->r_addend = 0;
    return outcome::next;
  }
  // A relocatable link leaves the arithmetic to the final link. The test comes after the discarded
  // case because references into dropped sections have to be neutralised there as well.
  if (cx_.relocatable) return outcome::next;

  uint64_t s = symbol.value;
  // Indirect functions have a route of their own. `relocate` writes the field at once and passes
  // by both the switch and the unresolved test; `skip` is the one answer that goes on into them.
  if (symbol.entry != nullptr && symbol.entry->type == STT_GNU_IFUNC && symbol.entry->def_by_regular &&
      cx_.htab != nullptr) {
    switch (ifunc_target(rela, howto, symbol, &s)) {
      case ifunc_step::relocate:
        return report(perform_relocation(howto, *rela, s, bytes_), *rela, howto, symbol, nullptr);
      case ifunc_step::done:
        return outcome::next;
      case ifunc_step::failed:
        failed_ = true;
        return outcome::stop;
      case ifunc_step::skip:
        break;
    }
  }
  unsigned width = howto->bitsize;
  // Fetches the present value of the field, for the types whose result builds on it. False means
  // the field runs past the end of the section.
  auto read_field = [&](uint64_t *out) {
    if (!in_section(rela->r_offset, width / 8)) return false;
    const vexa_byte *at = bytes_.contents + rela->r_offset;
    *out = load_field(at, int(width), bytes_.big_endian);
    return true;
  };

  switch (type) {
    // These have no field for this pass to write: they are markers for relaxation or for an
    // instruction sequence, or types meant for the dynamic loader.
    case R_RISCV_NONE:
    case R_RISCV_RELATIVE:
    case R_RISCV_COPY:
    case R_RISCV_JUMP_SLOT:
    case R_RISCV_TPREL_ADD:
    case R_RISCV_RELAX:
    case R_RISCV_TLSDESC_CALL:
      return outcome::next;

    case R_RISCV_64:
      // Asked before anything is written: for a word the loader fills, the ordinary store and the
      // unresolved test below are both skipped.
      if (data_needs_dynamic_reloc(symbol, howto)) return dynamic_data_reloc(rela, howto, symbol, s);
      break;
    case R_RISCV_32:
      // RV32's word is its address; RV64's R_RISCV_32 stays static.
      if (!bytes_.elf64 && data_needs_dynamic_reloc(symbol, howto)) return dynamic_data_reloc(rela, howto, symbol, s);
      break;

    case R_RISCV_BRANCH:
    case R_RISCV_HI20:
    case R_RISCV_LO12_I:
    case R_RISCV_LO12_S:
    case R_RISCV_RVC_BRANCH:
    case R_RISCV_SET6:
    case R_RISCV_SET8:
    case R_RISCV_SET16:
    case R_RISCV_SET32:
    case R_RISCV_32_PCREL:
    case R_RISCV_DELETE_BYTES:
    case R_RISCV_RVC_LUI:
      break;
    case R_RISCV_JAL:
    case R_RISCV_RVC_JUMP:
      if (!jump_target(*rela, howto, symbol, &s)) return outcome::stop;
      break;

    // An ADD and a SUB at one offset compute a difference in place, each working on what the
    // earlier one left. With a zero field and zero addends, ADD32 of 0x1040 stores 0x1040, and
    // SUB32 of 0x1000 then leaves 0x40.
    case R_RISCV_ADD8:
    case R_RISCV_ADD16:
    case R_RISCV_ADD32:
    case R_RISCV_ADD64: {
      uint64_t field;
      if (!read_field(&field)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
      s = field + s;
      break;
    }
    case R_RISCV_SUB8:
    case R_RISCV_SUB16:
    case R_RISCV_SUB32:
    case R_RISCV_SUB64: {
      uint64_t field;
      if (!read_field(&field)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
      s = field - s;
      break;
    }
    case R_RISCV_SUB6: {
      uint64_t field;
      if (!read_field(&field)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
      // The subtraction wraps inside the masked bits, and the bits above them share the byte and
      // must survive. With a mask of 0x3f, a field of 0x45 and S = 0x0a, the low part is (5 - 10)
      // & 0x3f = 0x3b and the result is 0x7b.
      uint64_t mask = howto->dst_mask;
      s = (field & ~mask) | (((field & mask) - s) & mask);
      break;
    }

    // The thread pointer holds the start of the TLS block on RISC-V, so the offset is a plain
    // difference, while the DTPREL types below take off the extra 0x800.
    case R_RISCV_TPREL_HI20:
    case R_RISCV_TPREL_LO12_I:
    case R_RISCV_TPREL_LO12_S:
      s = cx_.has_tls ? s - cx_.tls_address : 0;
      break;
    case R_RISCV_TLS_DTPREL32:
    case R_RISCV_TLS_DTPREL64:
      s = cx_.has_tls ? s - (cx_.tls_address + 0x800) : 0;
      break;
    case R_RISCV_TPREL_I:
    case R_RISCV_TPREL_S:
      s = cx_.has_tls ? s - cx_.tls_address : 0;
      // The offset must fit a signed 12-bit immediate, -2048 to 2047, with the addend counted in.
      // The base register becomes tp, x4, so the access no longer relies on a register set up by
      // earlier instructions.
      if (!fits_signed(s + uint64_t(rela->r_addend), 12))
        return report(vexa_reloc_status_overflow, *rela, howto, symbol, nullptr);
      if (!replace_rs1(*rela, 4)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
      break;
    case R_RISCV_GPREL_I:
    case R_RISCV_GPREL_S: {
      uint64_t gp = cx_.has_gp ? cx_.gp : 0;
      uint64_t x = s + uint64_t(rela->r_addend);
      unsigned reg;
      // An address near 0 is reached from x0, and one near gp from gp, x3. With gp = 0x12000, the
      // address 0x11900 fails the first test but lies at -0x700 from gp and passes the second; gp
      // is then taken off through the addend. Without a gp both tests are the same, and a far
      // address is an overflow.
      if (fits_signed(x, 12)) {
        reg = 0;
      } else if (fits_signed(x - gp, 12)) {
        reg = 3;
        rela->r_addend -= int64_t(gp);
      } else {
        return report(vexa_reloc_status_overflow, *rela, howto, symbol, nullptr);
      }
      if (!replace_rs1(*rela, reg)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
      break;
    }

    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
      // A call to an undefined weak function calls address 0 through x0.
      if (symbol.entry != nullptr && symbol.undefined_weak &&
          (symbol.entry->plt.offset == uint64_t(-1) || !pic())) {
        // The call is an AUIPC with its JALR four bytes further on, and the copied record aims
        // replace_rs1 at that second instruction. S is then set to the AUIPC's own address, so
        // that the pc-relative distance comes out as zero.
        Elf_Internal_Rela jalr = *rela;
        jalr.r_offset += 4;
        if (!replace_rs1(jalr, 0)) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
        s = pc(*rela);
      }
      if (!jump_target(*rela, howto, symbol, &s)) return outcome::stop;
      break;

    case R_RISCV_GOT_HI20: {
      if (symbol.got_offset == nullptr) return report(vexa_reloc_status_not_supported, *rela, howto, symbol, nullptr);
      uint64_t offset = *symbol.got_offset & ~uint64_t(1);
      elf_link_hash_entry *h = symbol.entry;
      if (h != nullptr && !got_word_is_ours(h)) {
        // The dynamic output writes the word and its relocation.
        symbol.unresolved = false;
      } else if ((*symbol.got_offset & 1) == 0) {
        // For a local symbol in a position-independent output the word is 0 and a RELATIVE
        // relocation carries the address; otherwise the word is S itself. The filled flag is set
        // after success, so later accesses to the same symbol find the word done and add no second
        // relocation.
        bool ok;
        if (h == nullptr && pic())
          ok = write_got_word(offset, 0) &&
               append_dynamic(cx_.htab->elf.relgot, cx_.got_address + offset, 0, R_RISCV_RELATIVE, int64_t(s));
        else
          ok = write_got_word(offset, s);
        if (!ok) return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
        *symbol.got_offset |= 1;
      }
      if (rela->r_addend != 0) return dangerous(*rela, "The addend isn't allowed for R_RISCV_GOT_HI20");
      s = cx_.got_address + offset;
      bool absolute = far_pcrel_hi_to_absolute(rela, &s);
      // The call above may have changed the record to HI20. The field must then be encoded as an
      // absolute value, so the howto is looked up again.
      howto = riscv_howto_for_type(bytes_.input, type_of(*rela));
      pcrel_.add_hi(pc(*rela), s, R_RISCV_GOT_HI20, absolute);
      break;
    }

    case R_RISCV_TLS_GOT_HI20:
    case R_RISCV_TLS_GD_HI20:
    case R_RISCV_TLSDESC_HI20: {
      uint8_t kinds = symbol.got_kinds;
      if (symbol.got_offset == nullptr || (kinds & (GOT_KIND_TLS_GD | GOT_KIND_TLS_IE | GOT_KIND_TLSDESC)) == 0)
        return report(vexa_reloc_status_not_supported, *rela, howto, symbol, nullptr);
      uint64_t word = bytes_.elf64 ? 8 : 4;
      uint64_t offset = *symbol.got_offset & ~uint64_t(1);
      uint64_t ie_offset = (kinds & GOT_KIND_TLS_GD) != 0 ? 2 * word : 0;
      if (type == R_RISCV_TLSDESC_HI20 && !dynamic_sections()) {
        // Nothing would fill the descriptor: the call would jump to 0.
        cx_.info->callbacks->print_message(
            "%X%H: cannot use %s against `%s' in an output with no dynamic loader to fill its TLS descriptor\n",
            bytes_.input, bytes_.section, rela->r_offset, howto->name, name_of(symbol));
        return outcome::stop;
      }
      // The symbol's words are kept once, for the addend of its first
      // access; another addend would need words of its own.
      int64_t addend = rela->r_addend;
      // A clear bit 0 means this is the first access to the symbol's words, and its addend decides
      // what they hold for the rest of the link.
      if ((*symbol.got_offset & 1) == 0) {
        // A zero addend is not recorded: an offset missing from the map stands for 0, as the
        // lookup for later accesses assumes. Without a map a nonzero addend could not be
        // remembered, so it is refused.
        if (addend != 0) {
          if (cx_.tls_got_addends == nullptr) return tls_addend_conflict(*rela, howto, symbol, 0);
          cx_.tls_got_addends->insert_or_assign(offset, addend);
        }
        if (!fill_tls_words(symbol, offset, s, addend))
          return report(vexa_reloc_status_out_of_range, *rela, howto, symbol, nullptr);
        *symbol.got_offset |= 1;
      } else {
        int64_t filled = 0;
        if (cx_.tls_got_addends != nullptr) {
          auto found = cx_.tls_got_addends->find(offset);
          if (found != cx_.tls_got_addends->end()) filled = found->second;
        }
        if (filled != addend) return tls_addend_conflict(*rela, howto, symbol, filled);
      }
      symbol.unresolved = false;
      // Each kind of access reads its own words of the group. On RV64, a symbol at GOT offset 0x40
      // with GD and IE words has the GD pair at 0x40, the IE word at 0x50 and its descriptor at
      // 0x58.
      s = cx_.got_address + offset +
          (type == R_RISCV_TLS_GOT_HI20 ? ie_offset : type == R_RISCV_TLSDESC_HI20 ? tlsdesc_offset(kinds, word) : 0);
      // Has to come before the subtraction below, since the low parts need the address of the word
      // itself. For a word at 0x5010 and an addend of 8, S becomes 0x5008, and adding the addend
      // again gives 0x5010.
      pcrel_.add_hi(pc(*rela), s, type, false);
      // The auipc reaches the words themselves: the addend is theirs, taken
      // off again before the field is written.
      s -= uint64_t(addend);
      break;
    }

    case R_RISCV_PCREL_HI20: {
      bool absolute = far_pcrel_hi_to_absolute(rela, &s);
      howto = riscv_howto_for_type(bytes_.input, type_of(*rela));
      // S + A names the same target whether or not the AUIPC became a LUI, so the low part agrees
      // with either form.
      pcrel_.add_hi(pc(*rela), s + uint64_t(rela->r_addend), R_RISCV_PCREL_HI20, absolute);
      break;
    }

    case R_RISCV_PCREL_LO12_I:
    case R_RISCV_PCREL_LO12_S:
      if (symbol.section_symbol && rela->r_addend != 0)
        return dangerous(*rela, "%pcrel_lo section symbol with an addend");
      // For a low part, S is the address of the AUIPC and not of the data. Its high part may stand
      // later in the records, so the match waits until the walk is over. The record is passed for
      // rewriting just where the caller keeps rewrites.
      pcrel_.add_lo(s, *rela, pass_.writable != nullptr ? rela : nullptr, howto);
      return outcome::next;
    case R_RISCV_TLSDESC_LOAD_LO12:
    case R_RISCV_TLSDESC_ADD_LO12:
      if (rela->r_addend != 0) return dangerous(*rela, "%tlsdesc_lo with addend");
      pcrel_.add_lo(s, *rela, pass_.writable != nullptr ? rela : nullptr, howto);
      return outcome::next;

    case R_RISCV_SET_ULEB128:
      if (have_set_)
        return dangerous(*rela,
                         "Mismatched R_RISCV_SET_ULEB128, it must be paired with and applied before "
                         "R_RISCV_SUB_ULEB128");
      have_set_ = true;
      // Nothing is written yet: the bytes of a ULEB128 depend on the whole difference, which is
      // known when the SUB comes.
      set_ = {rela->r_offset, rela->r_addend, s};
      return outcome::next;
    case R_RISCV_SUB_ULEB128: {
      if (!have_set_ || set_.offset != rela->r_offset) {
        have_set_ = false;
        return dangerous(*rela,
                         "Mismatched R_RISCV_SUB_ULEB128, it must be paired with and applied after "
                         "R_RISCV_SET_ULEB128");
      }
      // With a SET of 0x1050 and a SUB of 0x1000, and no addends, the field receives 0x50.
      s = uint64_t(set_.addend) + set_.value - s;
      if (cx_.check_uleb128 && rela->r_addend != 0)
        cx_.info->callbacks->print_message(
            "%pB: warning: R_RISCV_SUB_ULEB128 with non-zero addend, please rebuild by corvane 2.42 or up",
            bytes_.input);
      have_set_ = false;
      break;
    }

    default:
      // TLS descriptors and the dynamic types need dynamic relocations; an
      // ALIGN that reaches this pass was never relaxed away.
      return report(vexa_reloc_status_not_supported, *rela, howto, symbol, nullptr);
  }

  if (symbol.unresolved) {
    // Debugging data may name a symbol that a shared library defines. Such a field is written with
    // the value as resolved, and the link goes on.
    bool debug_from_shared = (bytes_.section != nullptr && (bytes_.section->flags & VEXA_SEC_DEBUGGING) != 0 &&
                              symbol.entry != nullptr && symbol.entry->def_by_dynamic);
    if (!debug_from_shared) {
      cx_.info->callbacks->print_message("%X%P: unresolvable %s relocation against symbol `%s'\n", howto->name,
                                         name_of(symbol));
      return outcome::stop;
    }
  }
  vexa_reloc_status_type status = perform_relocation(howto, *rela, s, bytes_);
  return status == vexa_reloc_status_ok ? outcome::next : report(status, *rela, howto, symbol, nullptr);
}

// A ULEB128 pair on the tight path: the SET waits for its SUB, which writes
// the difference; a pairing fault or the addend warning is relocate_one's.
section_relocator::plain_step section_relocator::relocate_local_uleb128(const Elf_Internal_Rela &rela) {
  local_target target;
  // No target means the record is not one the local view can settle, so it goes to relocate_one.
  if (!local_field_target(*pass_.view, rela, &target)) return plain_step::other;
  if (target.rule->op == local_field_op::uleb128_set) {
    if (have_set_) return plain_step::other;
    have_set_ = true;
    set_ = {rela.r_offset, rela.r_addend, target.value};
    return plain_step::done;
  }
  // have_set_ stays set when the record is handed over, because relocate_one checks the same
  // pairing and computes the same difference from set_.
  if (target.rule->op != local_field_op::uleb128_sub || !have_set_ || set_.offset != rela.r_offset ||
      (cx_.check_uleb128 && rela.r_addend != 0))
    return plain_step::other;
  have_set_ = false;
  symbol_index_ = target.index;
  const reloc_howto_type *howto = riscv_howto_for_type(bytes_.input, target.type);
  vexa_reloc_status_type status =
      perform_relocation(howto, rela, uint64_t(set_.addend) + set_.value - target.value, bytes_);
  if (status == vexa_reloc_status_ok) return plain_step::done;
  // This path has worked without a reloc_symbol so far; one is put together here just for the
  // message.
  reloc_symbol symbol{};
  symbol.value = target.value;
  symbol.section_symbol = target.section_symbol;
  return report(status, rela, howto, symbol, nullptr) == outcome::stop ? plain_step::stop : plain_step::done;
}

bool section_relocator::resolve_pending_lo() {
  // Newest first, as the records are kept.  Each one's %pcrel_hi is most
  // often the record before the last one found.
  const auto &hi_table = pcrel_.hi();
  const auto &pending = pcrel_.lo();
  // One past the record to try first. With three high parts used once each and in order, the
  // reverse walk tries records 2, 1 and 0 and hits each time. A second low part for the same AUIPC
  // misses this guess and is found by find_hi.
  size_t next_hi = hi_table.size();
  for (auto lo = pending.rbegin(); lo != pending.rend(); ++lo) {
    const Elf_Internal_Rela &rela = lo->rela;
    const pcrel_hi_record *hi = next_hi != 0 && hi_table[next_hi - 1].address == lo->hi_address
                                    ? &hi_table[next_hi - 1]
                                    : pcrel_.find_hi(lo->hi_address);
    if (hi != nullptr) next_hi = size_t(hi - hi_table.data());
    if (hi == nullptr) {
      dangerous(rela, "%pcrel_lo missing matching %pcrel_hi");
      return false;
    }
    // Most %pcrel_lo have no addend, and so none of its faults.
    if (rela.r_addend != 0) {
      if (hi->type == R_RISCV_GOT_HI20) {
        dangerous(rela, "%pcrel_lo with addend isn't allowed for R_RISCV_GOT_HI20");
        return false;
      }
      // The AUIPC was written without knowing this addend, so the addend must not carry into the
      // high part. High parts round to the nearest 0x1000: a value of 0x107fc has 0x10000, but
      // with an addend of 4 it is 0x10800 and needs 0x11000, which the AUIPC does not hold.
      uint64_t without = high_part(hi->value);
      uint64_t with = high_part(hi->value + uint64_t(rela.r_addend));
      if (without != with) {
        char text[256];
        int n = snprintf(text, sizeof text,
                         "%%pcrel_lo overflow with an addend, the value of %%pcrel_hi is 0x%lx without any addend, "
                         "but may be 0x%lx after adding the %%pcrel_lo addend",
                         (unsigned long)without, (unsigned long)with);
        dangerous(rela, n > 0 && size_t(n) < sizeof text ? text : "%pcrel_lo overflow with an addend");
        return false;
      }
    }
    const unsigned lo_type = type_of(rela);
    if ((lo_type == R_RISCV_PCREL_LO12_I || lo_type == R_RISCV_PCREL_LO12_S) && in_section(rela.r_offset, 4)) {
      // The low part straight into its instruction, as perform_relocation puts it.
      uint64_t value = hi->value + uint64_t(rela.r_addend);
      uint64_t bits = lo_type == R_RISCV_PCREL_LO12_I ? vexa_riscv_fields::encode_i_imm(value)
                                                      : vexa_riscv_fields::encode_s_imm(value);
      // The bits outside the mask are the opcode and registers and must be kept. The low 12 bits
      // of a value always exist, so there is no range to check here.
      uint64_t mask = lo->howto->dst_mask;
      write_insn(rela.r_offset, uint32_t((read_insn(rela.r_offset) & ~mask) | (bits & mask)));
    } else {
      perform_relocation(lo->howto, rela, hi->value, bytes_);
    }
    // The AUIPC of this low part has become a LUI, so a record that is kept must take the matching
    // absolute type; its partner is no longer pc-relative.
    if (hi->absolute && lo->rewrite != nullptr) {
      Elf_Internal_Rela *out = lo->rewrite;
      unsigned type = type_of(rela);
      uint64_t symbol_index = bytes_.elf64 ? vexa_elf64_r_sym(rela.r_info) : vexa_elf32_r_sym(rela.r_info);
      if (type == R_RISCV_PCREL_LO12_I) set_type(out, symbol_index, R_RISCV_LO12_I);
      if (type == R_RISCV_PCREL_LO12_S) set_type(out, symbol_index, R_RISCV_LO12_S);
      out->r_addend += int64_t(hi->value);
    }
  }
  return true;
}

// The low parts and the check for repeated high parts come after the loop, since both need the
// complete table.
bool section_relocator::run(const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, uint64_t count) {
  pass_.writable = writable;
  uint64_t i = 0;
  while (i < count) {
    if (plain_) {
      unsigned type = type_of(relocs[i]);
      // A type beyond the rule table counts as `none` and goes to relocate_one, so the table is
      // not read past its end.
      local_field_op op = type < local_field_rule_count ? pass_.view->rules[type].op : local_field_op::none;
      if (op == local_field_op::uleb128_set || op == local_field_op::uleb128_sub) {
        plain_step step = relocate_local_uleb128(relocs[i]);
        if (step == plain_step::stop) return stopped();
        if (step == plain_step::done) {
          ++i;
          continue;
        }
      } else if (op != local_field_op::none) {
        // May take a run of records in one call and returns the index of the first it did not
        // take. Getting `i` back means no progress, and relocate_one must then handle that record
        // or the loop would never end.
        uint64_t next = relocate_local_fields(pass_, relocs, i, count);
        if (next != i) {
          i = next;
          continue;
        }
      }
    }
    // Read-only records are relocated through a copy, whose rewrites
    // serve only the relocation itself.
    Elf_Internal_Rela copy;
    Elf_Internal_Rela *rela = writable != nullptr ? &writable[i] : &(copy = relocs[i]);
    if (relocate_one(rela) == outcome::stop) return stopped();
    ++i;
  }
  if (pcrel_.repeated_hi()) {
    // Two high parts at one place: no low part can say which it pairs with.
    Elf_Internal_Rela at{};
    // The table keeps output addresses, while the message wants an offset into the section.
    at.r_offset = pcrel_.repeated_address() - bytes_.address;
    dangerous(at, "two %pcrel_hi relocations at one address");
    return stopped();
  }
  // Reached when no record stopped the walk, so the table now holds each high part the section
  // has. After a stop the waiting low parts stay unresolved.
  if (!pcrel_.lo().empty() && !resolve_pending_lo()) return stopped();
  return true;
}

bool section_relocator::stopped() {
  // A reported relocation is noted in the link's table and still returns true; false is kept for
  // an indirect function failure, which is not reported through `report`.
  if (cx_.htab != nullptr) cx_.htab->relocation_failed = true;
  return !failed_;
}

// Relocates from `relocs`, rewriting `writable` (the same records, or none).
bool relocate_records(const static_relocation_context &context, const section_bytes &bytes,
                      const Elf_Internal_Rela *relocs, Elf_Internal_Rela *writable, uint64_t count) {
  section_relocator relocator(context, bytes);
  return relocator.run(relocs, writable, count);
}

}  // namespace

// The caller's records are changed in place: a discarded reference becomes R_RISCV_NONE, a far
// AUIPC becomes HI20, and gp is taken off a gp-relative addend. Running the same records a second
// time would not give the same result.
bool relocate_static_section(const static_relocation_context &context, const section_bytes &bytes,
                             Elf_Internal_Rela *relocs, uint64_t count) {
  return relocate_records(context, bytes, relocs, relocs, count);
}

// The section bytes are relocated in the same way, but the records stay as they were: relocate_one
// works on a copy, and the changes to low-part records are dropped.
bool relocate_static_section_records(const static_relocation_context &context, const section_bytes &bytes,
                                     const Elf_Internal_Rela *relocs, uint64_t count) {
  return relocate_records(context, bytes, relocs, nullptr, count);
}

}  // namespace vexa_riscv_link
