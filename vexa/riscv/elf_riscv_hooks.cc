// The small RISC-V hooks: core-file notes, synthetic PLT addresses, the
// function-extent filter, attribute argument types, the attributes
// program header and the class of dynamic relocations.
#include <cstdarg>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/elf/elf_core.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

namespace {
// Processor-specific segment types start at 0x70000000, so this number has its meaning only in
// RISC-V files.
constexpr uint64_t PT_RISCV_ATTRIBUTES = 0x70000003;
}  // namespace

namespace {

// Offsets count bytes from the start of the note's descriptor; the size fields are whole lengths.
struct riscv_core_layout {
  uint64_t prstatus_size, signal_at, lwpid_at, regs_at, regs_size;
  uint64_t psinfo_size, pid_at, program_at, command_at;
};
// In both layouts the 80-byte command field ends the psinfo descriptor: 56 + 80 = 136 and 48 + 80
// = 128. The register blocks hold 32 words of the class: 32 * 8 = 256 and 32 * 4 = 128.
constexpr riscv_core_layout layout64 = {376, 12, 32, 112, 256, 136, 24, 40, 56};
constexpr riscv_core_layout layout32 = {204, 12, 24, 72, 128, 128, 16, 32, 48};

const riscv_core_layout &layout_of(vexa *abfd) {
  return elf_class_ops_of(abfd)->address_bits == 64 ? layout64 : layout32;
}

}  // namespace

// A descriptor of another length is refused before anything is read, so the fixed offsets stay
// inside the note. The registers are not copied here: .reg gets their file position, so a 64-bit
// note with descpos 1000 puts it at 1112.
bool riscv_core_read_prstatus(vexa *abfd, Elf_Internal_Note *note) {
  const riscv_core_layout &l = layout_of(abfd);
  if (note->descsz != l.prstatus_size) return false;
  const vexa_byte *d = reinterpret_cast<const vexa_byte *>(note->descdata);
  elf_core_info *core = elf_data_of(abfd)->core;
  core->signal = (int)abfd->target->data_get16(d + l.signal_at);
  core->lwpid = (int)abfd->target->data_get32(d + l.lwpid_at);
  return vexa_elf_core_pseudo_section(abfd, ".reg", l.regs_size, (file_ptr)(note->descpos + l.regs_at));
}

bool riscv_core_read_psinfo(vexa *abfd, Elf_Internal_Note *note) {
  const riscv_core_layout &l = layout_of(abfd);
  if (note->descsz != l.psinfo_size) return false;
  const vexa_byte *d = reinterpret_cast<const vexa_byte *>(note->descdata);
  elf_core_info *core = elf_data_of(abfd)->core;
  core->pid = (int)abfd->target->data_get32(d + l.pid_at);
  core->program = vexa_elf_core_copy_string(abfd, note->descdata + l.program_at, 16);
  core->command = vexa_elf_core_copy_string(abfd, note->descdata + l.command_at, 80);
  // The copy can be null, so it is tested before strlen. At most one trailing space is cut: "ls -l
  // " becomes "ls -l".
  if (core->command != nullptr) {
    size_t n = strlen(core->command);
    if (n > 0 && core->command[n - 1] == ' ') core->command[n - 1] = '\0';
  }
  return true;
}

// The variable arguments must match the type exactly: long, int, const void * for NT_PRSTATUS, and
// two const char * for NT_PRPSINFO. For another type nothing is appended and the result is null.
char *riscv_write_core_note(vexa *abfd, char *buffer, int *size, int type, ...) {
  const riscv_core_layout &l = layout_of(abfd);
  // 376 is the longest descriptor of either layout; a longer one would need a larger array.
  vexa_byte payload[376];
  memset(payload, 0, sizeof payload);
  va_list args;
  va_start(args, type);
  char *result = nullptr;
  if (type == NT_PRSTATUS) {
    long pid = va_arg(args, long);
    int signal = va_arg(args, int);
    const void *regs = va_arg(args, const void *);
    abfd->target->data_put16((uint64_t)signal, payload + l.signal_at);
    abfd->target->data_put32((uint64_t)pid, payload + l.lwpid_at);
    // regs must point to at least regs_size bytes; null leaves the register block zero.
    if (regs != nullptr) memcpy(payload + l.regs_at, regs, (size_t)l.regs_size);
    result = vexa_elf_append_note(abfd, buffer, size, "CORE", type, payload, (int)l.prstatus_size);
  } else if (type == NT_PRPSINFO) {
    const char *program = va_arg(args, const char *);
    const char *command = va_arg(args, const char *);
    // strncpy adds no terminator when the text fills its field; riscv_core_read_psinfo reads the
    // fields back with the same limits of 16 and 80.
    if (program != nullptr) strncpy(reinterpret_cast<char *>(payload + l.program_at), program, 16);
    if (command != nullptr) strncpy(reinterpret_cast<char *>(payload + l.command_at), command, 80);
    result = vexa_elf_append_note(abfd, buffer, size, "CORE", type, payload, (int)l.psinfo_size);
  }
  va_end(args);
  return result;
}

// A 32-byte header comes before the 16-byte entries, so index 3 gives vma + 80.
vexa_vma riscv_plt_symbol_value(vexa_vma index, const asection *plt, const arelent *) {
  return plt->vma + 32 + 16 * index;
}

vexa_size_type riscv_maybe_function_symbol(asymbol *symbol, asection *section, vexa_vma *code_offset) {
  // Compilers leave unnamed local markers inside functions (the ends of label
  // differences); taken as functions, they would hide the function around them.
  if ((symbol->flags & VEXA_SYM_LOCAL) != 0 && symbol->name != nullptr &&
      (symbol->name[0] == '\0' || riscv_is_mapping_symbol_name(symbol->name) ||
       vexa_elf_is_local_label(symbol->owner, symbol->name)))
    return 0;
  return vexa_elf_function_extent(symbol, section, code_offset);
}

// Odd tags carry strings and even tags integers: tag 5 is a string, tag 4 an integer.
int riscv_obj_attrs_arg_type(int tag) { return (tag & 1) != 0 ? ELF_ATTR_TYPE_STR : ELF_ATTR_TYPE_INT; }

bool riscv_unknown_attribute_warning(vexa *abfd, int tag) {
  _vexa_emit_error_message("warning: %pB: unknown RISCV ABI object attribute %d", abfd, tag);
  return true;
}

// Tests for the same section as riscv_modify_segment_map, so the one header counted here matches
// the one entry added there.
int riscv_additional_program_headers(vexa *abfd, vexa_link_info *) {
  return vexa_find_section(abfd, ".riscv.attributes") != nullptr ? 1 : 0;
}

// Returns false only when the new entry cannot be allocated. An attributes entry already in the
// plan is kept, so a second call adds no duplicate.
bool riscv_modify_segment_map(vexa *abfd, vexa_link_info *) {
  asection *attributes = vexa_find_section(abfd, ".riscv.attributes");
  elf_output_block *out = elf_output_of(abfd);
  if (attributes == nullptr || out == nullptr) return true;
  elf_segment_plan **link = &out->segment_plan;
  for (elf_segment_plan *m = *link; m != nullptr; m = m->next)
    if (m->p_type == PT_RISCV_ATTRIBUTES) return true;
  elf_segment_plan *entry = vexa_elf_new_segment(abfd, 1);
  if (entry == nullptr) return false;
  entry->p_type = PT_RISCV_ATTRIBUTES;
  entry->count = 1;
  entry->sections[0] = attributes;
  // After the leading PT_PHDR and PT_INTERP entries.
  while (*link != nullptr && ((*link)->p_type == PT_PHDR || (*link)->p_type == PT_INTERP)) link = &(*link)->next;
  // link now refers to the first entry of another type or to the null at the end, so the same
  // assignments insert or append. PHDR, INTERP, LOAD becomes PHDR, INTERP, attributes, LOAD.
  entry->next = *link;
  *link = entry;
  return true;
}

// The symbol's type is consulted before the relocation's: one against an STT_GNU_IFUNC symbol is
// classed as ifunc even if its own type is R_RISCV_JUMP_SLOT.
int riscv_dynamic_reloc_class(const vexa_link_info *info, const asection *, const Elf_Internal_Rela *rela) {
  const elf_class_ops *ops = nullptr;
  vexa *output = info != nullptr ? info->output : nullptr;
  if (output != nullptr && vexa_is_elf(output)) ops = elf_class_ops_of(output);
  // The 32-bit form keeps the type in the low 8 bits and the symbol above them; the 64-bit form
  // gives each 32 bits. Without an ELF output the 64-bit split is used.
  uint64_t type = ops != nullptr && ops->address_bits == 32 ? vexa_elf32_r_type(rela->r_info) : vexa_elf64_r_type(rela->r_info);
  uint64_t index = ops != nullptr && ops->address_bits == 32 ? vexa_elf32_r_sym(rela->r_info) : vexa_elf64_r_sym(rela->r_info);
  asection *dynsym = output != nullptr ? vexa_find_section(output, ".dynsym") : nullptr;
  if (ops != nullptr && dynsym != nullptr && dynsym->contents != nullptr && index != 0) {
    uint64_t at = index * ops->sizeof_sym;
    Elf_Internal_Sym sym;
    // The index is checked against the number of whole symbols before the table is read; one out
    // of range is classed by relocation type alone.
    if (index < dynsym->size / ops->sizeof_sym) {
      if (!ops->swap_symbol_in(output, dynsym->contents + at, nullptr, &sym))
        _vexa_emit_error_message("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", output,
                                 (unsigned long)index);
      else if (elf_st_type(sym.st_info) == STT_GNU_IFUNC)
        return reloc_class_ifunc;
    }
  }
  switch (type) {
    case R_RISCV_RELATIVE: return reloc_class_relative;
    case R_RISCV_COPY: return reloc_class_copy;
    case R_RISCV_JUMP_SLOT: return reloc_class_plt;
    case R_RISCV_IRELATIVE: return reloc_class_ifunc;
    default: return reloc_class_normal;
  }
}
