// "--sframe": an SFrame section decoded and printed by the SFrame library.
#include <cstdlib>

#include "dumper/dumper.h"
#include "toolbase/toolbase.h"
#include "vexa/elf/sframe.h"
#include "vexa/vexa.h"

void dump_sframe_display(vexa *abfd)
{
  const char *name = sframe_section_name ? sframe_section_name : ".sframe";
  uint64_t size = 0;
  // Recognising the file leaves the errors of the formats it tried behind;
  // the report after a missing section must not repeat one of them.
  vexa_set_error(vexa_err_none);
  vexa_byte *contents = read_named_section(abfd, name, &size);
  if (!contents) {
    report_library_error(abfd->filename);
    exit_status = 1;
    return;
  }
  int error = 0;
  sframe_decoder_context *context = sframe_decode(contents, (size_t)size, &error);
  if (!context) {
    // The SFrame library keeps no texts; the report names the section's
    // bytes as bad rather than repeating an unrelated earlier error.
    vexa_set_error(vexa_err_value_invalid);
    report_library_error(abfd->filename);
    exit_status = 1;
    free(contents);
    return;
  }
  asection *section = vexa_find_section(abfd, name);
  printf("Contents of the SFrame section %s:", sanitise_for_display(name));
  sframe_print_section(stdout, context, section ? section->vma : 0);
  sframe_free_decoder(&context);
  free(contents);
}
