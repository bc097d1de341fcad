// Relocated section contents: the generic relocated_section_contents slot
// that applies every relocation of an input section, the generic relax
// slot, and the throw-away link that tools use to relocate a section of a
// relocatable object without linking.
#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Relocations against discarded sections become this no-op.
const reloc_howto_type none_howto = {
    .type = 0,
    .size = 0,
    .bitsize = 0,
    .rightshift = 0,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .negate = 0,
    .pc_relative = 0,
    .partial_inplace = 0,
    .pcrel_offset = 0,
    .install_addend = 0,
    .src_mask = 0,
    .dst_mask = 0,
    .special_function = nullptr,
    .name = "unused",
};

// Does nothing when the link has no callback table or no print_message, so callers need no check
// of their own. The arguments reach a variadic callback unchecked, so the format must consume one
// vexa, one section and one pointer, in that order.
void print(vexa_link_info *info, const char *format, vexa *output, asection *section,
           const void *third) {
  if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
    info->callbacks->print_message(format, output, section, third);
}

// An ordinary section whose output is the absolute section has been dropped from the result. Merge
// and just-syms sections can be placed there too, yet relocations against them are still applied,
// so both are excepted.
bool is_discarded(const asection *section) {
  return !vexa_is_abs_section(section) && section->output_section == vexa_abs_section_ptr &&
         section->sec_info_type != VEXA_SEC_INFO_MERGE &&
         section->sec_info_type != VEXA_SEC_INFO_JUST_SYMS;
}

// The no-op reporting callbacks of a link made by the library itself.
void quiet_multiple_definition(vexa_link_info *, vexa_link_hash_entry *, vexa *, asection *,
                               vexa_vma) {}
void quiet_multiple_common(vexa_link_info *, vexa_link_hash_entry *, vexa *, vexa_link_symbol_kind,
                           vexa_size_type) {}
void quiet_set_element(vexa_link_info *, vexa_link_hash_entry *, vexa_reloc_code_real_type, vexa *,
                       asection *, vexa_vma) {}
void quiet_constructor(vexa_link_info *, bool, const char *, vexa *, asection *, vexa_vma) {}
void quiet_warning(vexa_link_info *, const char *, const char *, vexa *, asection *, vexa_vma) {}
void quiet_undefined(vexa_link_info *, const char *, vexa *, asection *, vexa_vma, bool) {}
void quiet_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *, const char *, vexa_vma,
                    vexa *, asection *, vexa_vma) {}
void quiet_dangerous(vexa_link_info *, const char *, vexa *, asection *, vexa_vma) {}
void quiet_not_output(vexa_link_info *, const char *, vexa *, asection *, vexa_vma) {}
void quiet_message(const char *, ...) {}

// report_status calls the overflow, undefined and dangerous entries without testing them for null,
// so those three must stay filled in. print_message is tested before each use in this file.
const vexa_link_callback_table quiet_callbacks = {
    .include_archive_member = nullptr,
    .report_multiple_definition = quiet_multiple_definition,
    .report_multiple_common = quiet_multiple_common,
    .add_set_element = quiet_set_element,
    .add_constructor = quiet_constructor,
    .report_symbol_warning = quiet_warning,
    .report_undefined_symbol = quiet_undefined,
    .report_reloc_overflow = quiet_overflow,
    .report_dangerous_reloc = quiet_dangerous,
    .report_reloc_symbol_not_output = quiet_not_output,
    .report_symbol_notice = nullptr,
    .print_message = quiet_message,
    .print_info = nullptr,
    .print_map_info = nullptr,
    .override_new_segment = nullptr,
    .examine_dynamic_strtab = nullptr,
    .note_output_symbol = nullptr,
    .note_dynamic_symbol = nullptr,
    .emit_late_ctf = nullptr,
};

// The two section fields that vexa_simple_relocated_contents overwrites for its private link; one
// record per section, indexed by the section's index.
struct saved_placement {
  vexa_vma output_offset;
  asection *output_section;
};

// One section's relocation being applied to its contents; `facts` is of
// the input section, its output NULL unless the result is relocatable.
struct relocating {
  // Set for a final result as well, unlike the output inside `facts`; it serves the messages and
  // the self-link test in apply_one.
  vexa *output;
  vexa_link_info *info;
  vexa_reloc_section_facts facts;
  // Patched in place. The job does not own it: _vexa_generic_relocated_section_contents frees it
  // on failure if it was not the caller's buffer.
  vexa_byte *data;
  bool relocatable;
};

// A relocation without a symbol to resolve against; always false.
[[gnu::cold]] bool report_no_value(const relocating &job, const arelent *r) {
  vexa_link_info *info = job.info;
  // r itself may be null here, because apply_one sends that case too; offset 0 is then printed.
  if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
    info->callbacks->print_message("%X%P: %pB(%pA): error: relocation for offset %V has no value\n", job.output,
                                   job.facts.input_section, r != nullptr ? r->address : 0);
  // The error is set whether or not a message could be printed, so a link without callbacks still
  // learns why the section failed.
  vexa_set_error(vexa_err_value_invalid);
  return false;
}

// A relocation against a discarded section clears its field and becomes
// a no-op.
[[gnu::noinline]] vexa_reloc_status_type clear_discarded(const relocating &job, arelent *r) {
  vexa *input = job.facts.abfd;
  asection *input_section = job.facts.input_section;
  // Relocation addresses count target bytes while the contents are indexed in octets: address 6
  // with two octets per byte is octet 12.
  vexa_size_type octets = r->address * job.facts.octets_per_byte;
  // A field that lies outside the section is left alone, but the relocation is still neutralised
  // below. The clearing needs the original howto, so it has to come before the howto is replaced.
  if (vexa_reloc_field_in_section(job.facts, r->howto, octets))
    _vexa_clear_reloc_field(r->howto, input, input_section, job.data, octets);
  // r->symbol points to a symbol pointer, not to a symbol, so it is given the address of the
  // absolute section's own symbol field, which outlives this call.
  r->symbol = &vexa_abs_section_ptr->symbol;
  r->addend = 0;
  // With size and masks of zero this howto describes no field, so a relocatable output can keep
  // the entry without it changing anything.
  r->howto = &none_howto;
  return vexa_reloc_status_ok;
}

// Hands the relocation to the output section; false when it has no room.
bool keep_for_output(const relocating &job, arelent *r) {
  asection *os = job.facts.input_section->output_section;
  // Without an output section, or without a relocation array in it, there is nowhere to record the
  // entry, and a relocatable result would silently lose it. So the section fails instead.
  if (os == nullptr || os->orelocation == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // Nothing here grows the array: a slot for each relocation that lands in this output section
  // must have been allocated beforehand. The pointer itself is stored, so the arelent must live on
  // after this section is done.
  os->orelocation[os->reloc_count++] = r;
  return true;
}

// Reports a status other than ok; false ends the section as failed.
[[gnu::cold]] bool report_status(const relocating &job, arelent *r, const asymbol *symbol,
                                 vexa_reloc_status_type status, const char *error_message) {
  vexa *output = job.output;
  vexa_link_info *info = job.info;
  vexa *input = job.facts.abfd;
  asection *input_section = job.facts.input_section;
  // Missing names become empty strings, so the callbacks can print them without a test.
  const char *name = symbol->name != nullptr ? symbol->name : "";
  const char *howto_name = r->howto != nullptr && r->howto->name != nullptr ? r->howto->name : "";
  // Overflow, undefined and dangerous are told to the link's callbacks and the section goes on,
  // leaving the verdict to the link. Out of range and not supported end it, with the error set for
  // the caller.
  switch (status) {
    case vexa_reloc_status_ok:
      break;
    case vexa_reloc_status_overflow:
      info->callbacks->report_reloc_overflow(info, nullptr, name, howto_name, r->addend, input, input_section,
                                             r->address);
      break;
    case vexa_reloc_status_undefined:
      info->callbacks->report_undefined_symbol(info, name, input, input_section, r->address, true);
      break;
    case vexa_reloc_status_dangerous:
      VEXA_ASSERT(error_message != nullptr);
      info->callbacks->report_dangerous_reloc(info, error_message != nullptr ? error_message : "", input,
                                              input_section, r->address);
      break;
    case vexa_reloc_status_out_of_range:
      print(info, "%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n", output, input_section, r);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    case vexa_reloc_status_not_supported:
      print(info, "%X%P: %pB(%pA): relocation \"%pR\" is not supported\n", output, input_section, r);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    default:
      // This message carries the numeric status as a fourth argument, so it cannot go through
      // print(), which passes just three.
      if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
        info->callbacks->print_message("%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n",
                                       output, input_section, r, (unsigned)status);
      // An unknown status is reported but does not stop the section.
      break;
  }
  return true;
}

// Applies one relocation and reports its status; false ends the section
// as failed. The rare cases are out of line: this runs once per relocation.
inline bool apply_one(const relocating &job, arelent *r) {
  // Each level is tested before the next is dereferenced: the record, the symbol slot, the symbol
  // and its section. A symbol without a section has no address to resolve to, so it counts as
  // having no value.
  if (r == nullptr || r->symbol == nullptr || *r->symbol == nullptr || (*r->symbol)->section == nullptr)
    return report_no_value(job, r);
  asymbol *symbol = *r->symbol;
  asection *symbol_section = symbol->section;
  const char *error_message = nullptr;
  vexa_reloc_status_type status;
  // The second case belongs to vexa_simple_relocated_contents, where the object is both the input
  // and the output. There, undefined symbols are expected, and in debugging sections their fields
  // are cleared instead of being reported one by one.
  if (is_discarded(symbol_section) ||
      (vexa_is_und_section(symbol_section) && (job.facts.input_section->flags & VEXA_SEC_DEBUGGING) != 0 &&
       job.info->inputs == job.output))
    status = clear_discarded(job, r);
  else
    status = vexa_apply_section_relocation(job.facts, r, job.data, &error_message);
  // The entry is kept after it was applied, so the output gets the form that clear_discarded may
  // have given it, and before the status is reported, so that one which merely overflowed is not
  // lost.
  if (job.relocatable && !keep_for_output(job, r)) return false;
  return status == vexa_reloc_status_ok || report_status(job, r, symbol, status, error_message);
}

// Gives apply_one the callback shape of the ELF walkers; context must be the relocating job that
// apply_directly passes.
bool apply_visited(void *context, arelent *r) { return apply_one(*static_cast<const relocating *>(context), r); }

// apply_one after the special function of a relocation against a symbol
// neither undefined nor of a discarded section gave `status`.
bool finish_special(void *context, arelent *r, const reloc_howto_type *howto, vexa_reloc_status_type status,
                    const char *error_message) {
  const relocating &job = *static_cast<const relocating *>(context);
  // The pointers need no test, as the caller has already classified the symbol. Nor is
  // keep_for_output needed, because apply_directly turns relocatable jobs away before this can be
  // reached.
  asymbol *symbol = *r->symbol;
  // Continue means that the special function left the field to the generic code, so the field is
  // computed now and that result replaces the status.
  if (status == vexa_reloc_status_continue)
    status = _vexa_apply_relocation_field(job.facts, r, symbol, howto, job.data, vexa_reloc_status_ok);
  return status == vexa_reloc_status_ok || report_status(job, r, symbol, status, error_message);
}

// Relocations that a final result needs only while they are applied are
// taken straight from the file, one at a time, where the format allows:
// 1 applied, 0 not taken that way, -1 failed.
int apply_directly(const relocating &job, asymbol **symbols) {
  vexa *input = job.facts.abfd;
  // Relocatable jobs are excluded because keep_for_output stores pointers to the records, which
  // must then outlast the walk. The ELF services are reached through a pointer that may be null,
  // and then the generic path does the work.
  if (job.relocatable || input->format != vexa_format_object || input->target->flavour != vexa_flavour_elf ||
      _vexa_elf_services == nullptr || _vexa_elf_services->walk_section_relocs == nullptr)
    return 0;
  // The const is cast away just to fit the void pointer; both callbacks cast it back to a const
  // job.
  void *context = const_cast<relocating *>(&job);
  // A section that is not loaded (the debugging ones) has its plain
  // entries applied without a record each.
  if (_vexa_elf_services->apply_section_relocs != nullptr) {
    // Zero means that the section was not handled this way and falls through to the walker. Both 1
    // and -1 are final, since the contents may already be patched and a second pass would apply
    // relocations twice.
    int applied = _vexa_elf_services->apply_section_relocs(input, job.facts.input_section, symbols, job.data,
                                                           apply_visited, finish_special, context);
    if (applied != 0) return applied;
  }
  return _vexa_elf_services->walk_section_relocs(input, job.facts.input_section, symbols, apply_visited, context);
}

}  // namespace

// Returns the patched contents, or null with the contents unusable. With a null buffer the result
// is a heap block that passes to the caller; a buffer supplied by the caller is returned itself
// and is not freed on failure, though it may be partly relocated.
vexa_byte *_vexa_generic_relocated_section_contents(vexa *output, vexa_link_info *info,
                                                    vexa_link_order *order, vexa_byte *buffer,
                                                    bool relocatable, asymbol **symbols) {
  asection *input_section = order->u.indirect.section;
  if (input_section == nullptr || input_section->owner == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return nullptr;
  }
  vexa *input = input_section->owner;
  // A byte size for the array of relocation pointers: negative is an error, and zero means there
  // is nothing to apply, so the plain contents are returned further down.
  long bound = vexa_reloc_bound(input, input_section);
  if (bound < 0) return nullptr;

  vexa_byte *data = buffer;
  if (data == nullptr && input_section->mmapped_p) {
    // Relocation must not write into a mapping of the file.
    vexa_size_type size =
        input_section->rawsize > input_section->size ? input_section->rawsize : input_section->size;
    // Checked before allocating, so that a corrupt section header cannot ask for far more memory
    // than the file could fill.
    if (size != 0 && _vexa_section_size_exceeds_file(input, input_section)) {
      vexa_set_error(vexa_err_file_cut_short);
      return nullptr;
    }
    if (size != 0) {
      // The larger of the two sizes is used, since the section may be read at its raw size:
      // rawsize 120 and size 100 give 120 bytes.
      data = static_cast<vexa_byte *>(vexa_heap_alloc(size));
      if (data == nullptr) return nullptr;
    }
  }
  // Decided from buffer and not from data, because data may already point to the block allocated
  // above, which must be freed on failure too.
  bool ours = buffer == nullptr;
  if (!vexa_read_whole_section(input, input_section, &data) || data == nullptr) {
    if (ours) free(data);
    return nullptr;
  }
  if (bound == 0) return data;

  // Read after the contents: reading them may decompress and so resize the section.
  const relocating job = {output, info,
                          vexa_reloc_section_facts_of(input, input_section, relocatable ? output : nullptr),
                          data, relocatable};
  bool ok;
  // Tried first, since it avoids holding the whole relocation array in memory. Only a result of 0
  // leads to the array path.
  int direct = apply_directly(job, symbols);
  if (direct != 0) {
    ok = direct > 0;
  } else {
    auto *relocs = static_cast<arelent **>(vexa_heap_alloc((size_t)bound));
    if (relocs == nullptr) {
      if (ours) free(data);
      return nullptr;
    }
    long count = vexa_read_relocs(input, input_section, relocs, symbols);
    ok = count >= 0;
    if (ok && (unsigned long)count * sizeof(arelent *) > (unsigned long)bound) {
      vexa_set_error(vexa_err_value_invalid);
      ok = false;
    }
    // Stops at the first relocation that fails; those already applied stay in the contents.
    for (long i = 0; ok && i < count; ++i) ok = apply_one(job, relocs[i]);
    // Frees just the array of pointers. The records they point to remain, which matters when
    // keep_for_output has passed them to the output section.
    free(relocs);
  }
  if (!ok) {
    if (ours) free(data);
    return nullptr;
  }
  return data;
}

// The generic slot shrinks nothing. It clears `again` so that no further relaxing pass is asked
// for, and returns true even after printing the message, leaving the fatal outcome to the
// callback's %F.
bool _vexa_generic_relax_section(vexa *, asection *, vexa_link_info *info, bool *again) {
  if (vexa_link_relocatable(info) && info->callbacks != nullptr &&
      info->callbacks->print_message != nullptr)
    info->callbacks->print_message("%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

vexa_byte *vexa_simple_relocated_contents(vexa *abfd, asection *section, vexa_byte *buffer,
                                          asymbol **symbols) {
  // Just an unlinked object with relocations in this section takes the long way. Executables,
  // dynamic objects and sections without relocations have their contents returned as they are
  // read.
  if ((abfd->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) != HAS_RELOC ||
      (section->flags & VEXA_SEC_RELOC) == 0) {
    vexa_byte *data = buffer;
    if (!vexa_read_whole_section(abfd, section, &data)) return nullptr;
    return data;
  }

  // The link field doubles as the output's hash-table pointer.
  vexa *saved_next = abfd->link.next;
  // Cleared because _vexa_link_table_setup asserts that the hash pointer, which shares this
  // storage, is null.
  abfd->link.next = nullptr;

  vexa_link_info info{};
  info.output = abfd;
  // Input and output being the same object is what apply_one tests to recognise this private link.
  info.inputs = abfd;
  info.inputs_tail = &abfd->link.next;
  info.callbacks = &quiet_callbacks;
  info.hash = _vexa_default_link_table_create(abfd);
  // The table was not attached, so putting back the link field is all the undoing needed.
  if (info.hash == nullptr) {
    abfd->link.next = saved_next;
    return nullptr;
  }

  vexa_link_order order{};
  order.type = vexa_input_section_link_order;
  order.offset = 0;
  order.size = section->size;
  order.u.indirect.section = section;

  // Stays null through every failure below, so those paths share the one clean-up at the end.
  vexa_byte *contents = nullptr;
  unsigned count = abfd->section_count;
  // At least one record is requested, so that an object without sections does not get a null block
  // that looks like a lack of memory.
  auto *saved = static_cast<saved_placement *>(
      vexa_heap_alloc(count != 0 ? count * sizeof(saved_placement) : sizeof(saved_placement)));
  if (saved != nullptr) {
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      // Such an index would fall outside `saved`. The restoring loop makes the same test, so both
      // loops cover the same sections.
      if (s->index >= count) continue;
      // Saved even when the placement is left unchanged below, so the restoring loop needs no
      // record of which sections were altered.
      saved[s->index] = {s->output_offset, s->output_section};
      // Relocations then resolve against the object's own layout.
      if ((s->flags & VEXA_SEC_DEBUGGING) != 0 || s->output_section == nullptr) {
        // Mapping the section to itself at offset 0 also keeps is_discarded from taking it for a
        // dropped one. Debugging sections get this even if a link has placed them; other placed
        // sections keep their placement.
        s->output_offset = 0;
        s->output_section = s;
      }
    }
    // When the caller has no symbol table, the object's own is loaded. If that fails, symbols
    // stays null and so does the result.
    if (symbols == nullptr && vexa_default_link_load_symbols(abfd)) symbols = abfd->outsymbols;
    if (symbols != nullptr)
      contents = vexa_relocated_section_contents(abfd, &info, &order, buffer, false, symbols);
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if (s->index >= count) continue;
      s->output_offset = saved[s->index].output_offset;
      s->output_section = saved[s->index].output_section;
    }
    free(saved);
  }

  // Must come before link.next is restored: the table is found through the same storage, so the
  // other order would free the saved chain pointer as if it were a table.
  _vexa_default_link_table_free(abfd);
  abfd->link.next = saved_next;
  return contents;
}

// The descriptor accessor: the input section's own vector relocates it.
vexa_byte *vexa_relocated_section_contents(vexa *output, vexa_link_info *info, vexa_link_order *order,
                                 vexa_byte *buffer, bool relocatable, asymbol **symbols) {
  // The output's vector is the fallback for orders that name no input section. The union is read
  // as indirect only after the type has been checked.
  vexa *owner = output;
  if (order->type == vexa_input_section_link_order && order->u.indirect.section != nullptr &&
      order->u.indirect.section->owner != nullptr)
    owner = order->u.indirect.section->owner;
  return owner->target->relocated_section_contents(output, info, order, buffer, relocatable,
                                                   symbols);
}
