// Format recognition over the target list, setting the format of an
// output descriptor, format-kind names and link-time-optimisation types.
#pragma once

#include "vexa/types.h"

// True when the file is of `kind`; on ambiguity `names_out` (when given)
// receives a heap array of the candidate names, NULL-terminated, which the
// caller frees.
bool vexa_recognise_format(vexa *abfd, vexa_file_kind kind, char ***names_out);
bool vexa_confirm_file_kind(vexa *abfd, vexa_file_kind kind);
bool vexa_set_file_kind(vexa *abfd, vexa_file_kind kind);
const char *vexa_format_name(vexa_file_kind kind);
void vexa_detect_lto_type(vexa *abfd);

// The vectors recognition walks, NULL-terminated: the target list unless a
// test puts its own in place.
extern const vexa_target_vector *const *_vexa_recognition_list;

// Whether a plug-in has been loaded; the plug-in format owns the answer.
extern bool (*_vexa_plugins_loaded)();
