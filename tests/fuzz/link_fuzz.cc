// Adds arbitrary bytes to an ELF link as the RISC-V linker will: as an
// object, an archive or a shared library, into a table that already holds
// references the input may define. The first byte chooses the link: bit 0
// marks a shared library as-needed, bit 1 makes the output a shared
// library, bit 2 adds the input a second time.
// Bit 3 then places each section of an added object at its own address and
// relaxes it, both passes, as the RISC-V linker's sizing does.
// Bit 4 merges the objects' .sframe sections as a final link does: parsed
// with their relocations, functions of unplaced code dropped, then merged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_link.h"
#include "vexa/section.h"

namespace {

bool include_member(vexa_link_info *, vexa *, const char *, vexa **) { return true; }
void ignore_definition(vexa_link_info *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma) {}
void ignore_common(vexa_link_info *, vexa_link_hash_entry *, vexa *, vexa_link_symbol_kind, vexa_size_type) {}
void ignore_warning(vexa_link_info *, const char *, const char *, vexa *, asection *, vexa_vma) {}
void ignore_set(vexa_link_info *, vexa_link_hash_entry *, vexa_reloc_code_real_type, vexa *, asection *, vexa_vma) {}
void ignore_constructor(vexa_link_info *, bool, const char *, vexa *, asection *, vexa_vma) {}
bool accept_notice(vexa_link_info *, vexa_link_hash_entry *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma,
                   flagword) {
  return true;
}
void ignore_text(const char *, ...) {}

const vexa_link_callback_table callbacks = {
    .include_archive_member = include_member,
    .report_multiple_definition = ignore_definition,
    .report_multiple_common = ignore_common,
    .add_set_element = ignore_set,
    .add_constructor = ignore_constructor,
    .report_symbol_warning = ignore_warning,
    .report_symbol_notice = accept_notice,
    .print_message = ignore_text,
    .print_info = ignore_text,
    .print_map_info = ignore_text,
};

const char *const wanted[] = {"a", "b", "c", "d", "f0", "f1", "g0", "main", "puts", "gets", "x", "x@VER"};

void relax_every_section(vexa *abfd, vexa_link_info *info) {
  uint64_t address = 0x10000;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    s->output_section = s;
    s->vma = address;
    address += 0x1000 + s->size;
  }
  for (int pass = 0; pass < 2; ++pass) {
    info->relax_pass = pass;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      bool again = true;
      for (int trip = 0; again && trip < 3; ++trip)
        if (!abfd->target->relax_section(abfd, s, info, &again)) break;
    }
  }
}

// Every section but .sframe goes to an output section of its own, except
// those named .text.b*, which stay unplaced as discarded code does.
void merge_sframe_sections(vexa *output, vexa *abfd, vexa_link_info *info) {
  asection *sframe = vexa_find_section(output, ".sframe");
  if (sframe == nullptr) sframe = vexa_add_section_with_flags(output, ".sframe", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
  if (sframe == nullptr) return;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    bool is_sframe = strcmp(s->name, ".sframe") == 0;
    s->output_section = is_sframe ? sframe : strncmp(s->name, ".text.b", 7) == 0 ? nullptr : s;
  }
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (s->output_section == sframe && s->size != 0 && vexa_elf_parse_sframe_section(abfd, info, s))
      vexa_elf_drop_sframe_entries(info, s);
  vexa_elf_note_output_sframe(output, info);
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (s->output_section != sframe || s->sec_info_type != VEXA_SEC_INFO_SFRAME) continue;
    vexa_byte *contents = nullptr;
    if (vexa_malloc_and_get_section(abfd, s, &contents)) vexa_elf_merge_sframe_section(abfd, info, s, contents);
    free(contents);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_library_quietly();
  if (size < 1) return 0;
  unsigned mode = data[0];
  input_bytes in{data + 1, size - 1};
  const char *target = "elf64-littleriscv";
  vexa *output = vexa_open_for_write("/dev/null", target);
  if (output == nullptr) return 0;
  vexa_link_info info{};
  if (vexa_set_file_kind(output, vexa_format_object)) {
    info.output = output;
    info.callbacks = &callbacks;
    info.output_type = (mode & 2) != 0 ? vexa_link_output_shared : vexa_link_output_pde;
    info.inputs_tail = &info.inputs;
    info.hash = output->target->link_hash_table_create(output);
  }
  if (info.hash != nullptr) {
    for (const char *name : wanted) {
      vexa_link_hash_entry *h = nullptr;
      _vexa_generic_link_add_one_symbol(&info, output, name, 0, vexa_und_section_ptr, 0, nullptr, false, false, &h);
    }
    int adds = (mode & 4) != 0 ? 2 : 1;
    vexa *inputs[2] = {nullptr, nullptr};
    for (int i = 0; i < adds; ++i) {
      vexa *abfd = open_fuzz_input(&in, target);
      if (abfd == nullptr) break;
      inputs[i] = abfd;
      if (!vexa_recognise_format(abfd, vexa_format_object, nullptr) &&
          !vexa_recognise_format(abfd, vexa_format_archive, nullptr))
        break;
      *info.inputs_tail = abfd;
      info.inputs_tail = &abfd->link.next;
      if ((mode & 1) != 0) vexa_elf_set_library_class(abfd, DYN_AS_NEEDED);
      abfd->target->link_add_symbols(abfd, &info);
      if ((mode & 8) != 0 && vexa_kind(abfd) == vexa_format_object) relax_every_section(abfd, &info);
      if ((mode & 16) != 0 && vexa_kind(abfd) == vexa_format_object && (abfd->flags & DYNAMIC) == 0)
        merge_sframe_sections(output, abfd, &info);
    }
    // The relocation scan and the sizing that follows it.
    for (vexa *abfd : inputs)
      if (abfd != nullptr && vexa_kind(abfd) == vexa_format_object) abfd->target->link_check_relocs(abfd, &info);
    asection *interp = nullptr;
    if (vexa_elf_prepare_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp))
      vexa_elf_size_dynsym_hash_dynstr(output, &info);
    info.hash->hash_table_free(output);
    for (vexa *abfd : inputs)
      if (abfd != nullptr) vexa_close_file(abfd);
  }
  vexa_close_without_writing(output);
  return 0;
}
