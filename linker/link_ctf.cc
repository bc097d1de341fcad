// Linking the inputs' CTF: the inputs' archives are handed to the CTF
// library, which deduplicates them into one output dictionary (and per-unit
// children for conflicting types); the result replaces the output's ".ctf".
#include "linker/link_ctf.h"

#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "linker/callbacks.h"
#include "linker/checks.h"
#include "linker/emulation.h"
#include "linker/link_context.h"
#include "vexa/descriptor.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace {

// The link flags of the CTF library.
constexpr uint32_t ctf_link_share_duplicated = 0x1, ctf_link_no_variables = 0x8, ctf_link_relocatable = 0x10;
// Dictionaries at least this large are written compressed.
constexpr uint64_t ctf_compression_threshold = 4096;

template <typename Function>
void for_each_input(link_context &context, Function function)
{
  for (lang_statement_union_type *statement = context.script.lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next))
    function(&statement->input_statement);
}

ctf_archive_handle *input_ctf(const lang_input_statement_type *entry)
{
  return static_cast<ctf_archive_handle *>(entry->the_ctf);
}

// Inputs the output dictionary took over are already forgotten.
void close_input_ctf(link_context &context)
{
  for_each_input(context, [](lang_input_statement_type *entry) {
    ctf_arc_release(input_ctf(entry));
    entry->the_ctf = nullptr;
  });
}

void close_output_ctf(link_context &context)
{
  ctf_dict_close(context.ctf_output);
  context.ctf_output = nullptr;
}

void drop_output_section(asection *section)
{
  section->size = 0;
  section->flags |= VEXA_SEC_EXCLUDE;
}

// The linked dictionary is written later into the output section that the
// first input's section makes; no input's bytes are copied. Being
// linker-made, an excluded one stays out of a relocatable link too.
void take_over_input_section(asection *section, bool excluded)
{
  section->size = 0;
  section->flags |= VEXA_SEC_NEVER_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_LINKER_CREATED;
  if (excluded)
    section->flags |= VEXA_SEC_EXCLUDE;
}

asection *output_ctf_section(link_context &context) { return vexa_find_section(context.info.output, ".ctf"); }

// The first input's linker-made ".ctf" would keep the emptied output
// section in the output: excluded too, it leaves with the other empty ones.
void exclude_input_ctf_sections(link_context &context)
{
  for_each_input(context, [](lang_input_statement_type *entry) {
    if (asection *section = entry->the_vexa ? vexa_find_section(entry->the_vexa, ".ctf") : nullptr)
      section->flags |= VEXA_SEC_EXCLUDE;
  });
}

}  // namespace

void lang_open_ctf_inputs(link_context &context)
{
  bool any = false;
  for_each_input(context, [&](lang_input_statement_type *entry) {
    vexa *input = entry->the_vexa;
    if (!input)
      return;
    int error = 0;
    ctf_archive_handle *archive = ctf_vexaopen(input, &error);
    asection *section = vexa_find_section(input, ".ctf");
    if (!archive) {
      if (error == CTF_ERR_NO_CTF_DATA)
        return;
      lang_report_ctf_errors(context, nullptr);
      report_message(context.messages,
                     "%P: warning: CTF section in %pB not loaded; its types will be discarded: %s\n", input,
                     ctf_error_message(error));
      // Its bytes would only reach the output as a second, unlinked ".ctf".
      if (section)
        take_over_input_section(section, true);
      return;
    }
    entry->the_ctf = archive;
    take_over_input_section(section, any);
    any = true;
  });
  if (!any)
    return;
  int error = 0;
  context.ctf_output = ctf_dict_create(&error);
  if (!context.ctf_output) {
    report_message(context.messages, "%P: warning: CTF output not created: `%s'\n", ctf_error_message(error));
    close_input_ctf(context);
  }
}

void lang_link_ctf(link_context &context)
{
  ctf_dict *output = context.ctf_output;
  if (!output)
    return;
  asection *section = output_ctf_section(context);
  if (!section) {
    close_output_ctf(context);
    close_input_ctf(context);
    return;
  }
  for_each_input(context, [&](lang_input_statement_type *entry) {
    ctf_archive_handle *archive = input_ctf(entry);
    if (!archive)
      return;
    if (ctf_link_add_input(output, archive, entry->filename) < 0) {
      report_message(context.messages, "%P: warning: CTF section in %pB cannot be linked: `%s'\n",
                     entry->the_vexa, ctf_error_message(ctf_last_error(output)));
      ctf_arc_release(archive);
    }
    entry->the_ctf = nullptr;  // the output dictionary owns it now
  });
  uint32_t flags = 0;
  if (context.config.ctf_share_duplicated)
    flags |= ctf_link_share_duplicated;
  if (!context.config.ctf_variables)
    flags |= ctf_link_no_variables;
  if (vexa_link_relocatable(&context.info))
    flags |= ctf_link_relocatable;
  bool linked = ctf_link_inputs(output, flags) >= 0;
  if (!linked) {
    report_message(context.messages, "%P: warning: CTF linking failed; output will have no CTF section: %s\n",
                   ctf_error_message(ctf_last_error(output)));
    drop_output_section(section);
    exclude_input_ctf_sections(context);
  }
  lang_report_ctf_errors(context, output);
  // Nothing is left to write: emission would put the section back.
  if (!linked)
    close_output_ctf(context);
}

void lang_emit_ctf(link_context &context, bool late)
{
  ctf_dict *output = context.ctf_output;
  if (!output || emul_ctf_emit_early_query(context) == late)
    return;
  emul_ctf_note_dynsym(context, output, 0, nullptr);
  asection *section = output_ctf_section(context);
  if (!section) {  // left the output since it was linked
    close_output_ctf(context);
    return;
  }
  size_t size = 0;
  unsigned char *bytes = ctf_link_write_output(output, &size, ctf_compression_threshold);
  void *contents = nullptr;
  if (bytes) {
    // The output's own memory: the writer takes the bytes at its close.
    contents = vexa_pool_alloc(context.info.output, size ? size : 1);
    if (contents)
      memcpy(contents, bytes, size);
    free(bytes);
  }
  if (contents) {
    section->contents = static_cast<vexa_byte *>(contents);
    section->size = size;
    section->flags |= VEXA_SEC_IN_MEMORY | VEXA_SEC_KEEP;
  }
  lang_report_ctf_errors(context, output);
  if (!contents) {
    report_message(context.messages,
                   "%P: warning: CTF section emission failed; output will have no CTF section: %s\n",
                   ctf_error_message(ctf_last_error(output)));
    drop_output_section(section);
  }
  // Closing the output also closes the inputs it took over.
  close_output_ctf(context);
}

void lang_ctf_pass_strtab(elf_strtab_pool *strtab)
{
  if (link_context *context = link_callbacks_run())
    emul_ctf_take_strtab(*context, context->ctf_output, strtab);
}

void lang_ctf_pass_dynsym(unsigned long index, const Elf_Internal_Sym *symbol)
{
  if (link_context *context = link_callbacks_run())
    emul_ctf_note_dynsym(*context, context->ctf_output, index, symbol);
}

void lang_ctf_write_late_section()
{
  if (link_context *context = link_callbacks_run())
    lang_emit_ctf(*context, true);
}
