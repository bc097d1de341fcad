// The linker's side of the published link-time-optimisation plug-in
// interface: loading plug-ins, the transfer vector and its hooks, offering
// inputs for claiming, the placeholder objects of claimed files, symbol
// resolutions, and the plug-ins' all-symbols-read and clean-up calls.
//
// The record layouts and the numbers below are those of the published
// interface: a plug-in built for it works with this linker unchanged. The
// test plug-in builds against this header too.
#pragma once

#include <cstdint>

#include "vexa/link.h"
#include "vexa/plugin.h"
#include "vexa/target.h"

struct link_context;
struct lang_input_statement_type;

// The input-file and symbol records are the library's own, which have the
// published layout.
using tarnel_plugin_input_file = plugin_input_file_record;
using tarnel_plugin_symbol = plugin_symbol_record;

enum tarnel_plugin_status : int { tarnel_plugin_ok = 0, tarnel_plugin_error = 3 };

enum class tarnel_plugin_tag : int {
  PLUGIN_TAG_NULL = 0,
  PLUGIN_TAG_API_VERSION = 1,
  PLUGIN_TAG_LINKER_OUTPUT = 3,
  PLUGIN_TAG_OPTION = 4,
  PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK = 5,
  PLUGIN_TAG_REGISTER_ALL_SYMBOLS_READ_HOOK = 6,
  PLUGIN_TAG_REGISTER_CLEANUP_HOOK = 7,
  PLUGIN_TAG_ADD_SYMBOLS = 8,
  PLUGIN_TAG_GET_SYMBOLS = 9,
  PLUGIN_TAG_ADD_INPUT_FILE = 10,
  PLUGIN_TAG_MESSAGE = 11,
  PLUGIN_TAG_GET_INPUT_FILE = 12,
  PLUGIN_TAG_RELEASE_INPUT_FILE = 13,
  PLUGIN_TAG_ADD_INPUT_LIBRARY = 14,
  PLUGIN_TAG_OUTPUT_NAME = 15,
  PLUGIN_TAG_SET_EXTRA_LIBRARY_PATH = 16,
  PLUGIN_TAG_LINKER_VERSION = 17,
  PLUGIN_TAG_GET_VIEW = 18,
  PLUGIN_TAG_GET_SYMBOLS_V2 = 25,
  PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2 = 35,
};

// Symbol kinds, visibilities and resolutions of the records.
enum tarnel_plugin_kind : int { plugin_kind_def = 0, plugin_kind_weakdef, plugin_kind_undef, plugin_kind_weakundef,
                                plugin_kind_common };
enum tarnel_plugin_resolution : int {
  plugin_res_unknown = 0, plugin_res_undef, plugin_res_prevailing_def, plugin_res_prevailing_def_ironly,
  plugin_res_preempted_reg, plugin_res_preempted_ir, plugin_res_resolved_ir, plugin_res_resolved_exec,
  plugin_res_resolved_dyn, plugin_res_prevailing_def_ironly_exp,
};
enum tarnel_plugin_level : int { plugin_level_info = 0, plugin_level_warning, plugin_level_error, plugin_level_fatal };
enum tarnel_plugin_output : int { plugin_output_relocatable = 0, plugin_output_executable, plugin_output_shared,
                                  plugin_output_pie };

typedef int (*tarnel_claim_file_handler)(const tarnel_plugin_input_file *file, int *claimed);
typedef int (*tarnel_claim_file_handler_v2)(const tarnel_plugin_input_file *file, int *claimed, int known_used);
typedef int (*tarnel_all_symbols_read_handler)();
typedef int (*tarnel_cleanup_handler)();
typedef int (*tarnel_message_hook)(int level, const char *format, ...);
typedef int (*tarnel_register_claim_hook)(tarnel_claim_file_handler handler);
typedef int (*tarnel_register_claim_v2_hook)(tarnel_claim_file_handler_v2 handler);
typedef int (*tarnel_register_all_symbols_read_hook)(tarnel_all_symbols_read_handler handler);
typedef int (*tarnel_register_cleanup_hook)(tarnel_cleanup_handler handler);
typedef int (*tarnel_add_symbols_hook)(void *handle, int count, const tarnel_plugin_symbol *symbols);
typedef int (*tarnel_get_input_file_hook)(const void *handle, tarnel_plugin_input_file *file);
typedef int (*tarnel_get_view_hook)(const void *handle, const void **view);
typedef int (*tarnel_release_input_file_hook)(const void *handle);
typedef int (*tarnel_get_symbols_hook)(const void *handle, int count, tarnel_plugin_symbol *symbols);
typedef int (*tarnel_add_input_file_hook)(const char *path);
typedef int (*tarnel_add_input_library_hook)(const char *name);
typedef int (*tarnel_set_extra_library_path_hook)(const char *directory);
typedef int (*tarnel_onload_entry)(plugin_tv_entry *transfer_vector);

// ---- called by the rest of the linker ----

// --plugin: loads the shared object now; a load failure ends the link.
void plugin_register(link_context &context, const char *path);
// --plugin-opt: 0, or -1 when no plug-in is named yet.
int plugin_add_option(const char *text);
// After option parsing: calls every plug-in's entry point and turns on
// plug-in mode (nothing without plug-ins).
void plugins_start(link_context &context);
// Offers an opened input; a claimed one gets its placeholder object.
void plugin_try_claim_input(link_context &context, lang_input_statement_type *entry);
// The claim itself: the clean-up marker when claimed, else null.
vexa_cleanup plugin_offer_input(vexa *input, bool known_used);
// Set once the all-symbols-read handlers are called.
bool plugins_claiming_done();
// 0, or -1 when a handler reported an error.
int plugins_notify_all_symbols_read();
// At exit, also after a failed link.
void plugins_notify_cleanup();
const char *plugin_error_name();
// After the inputs are opened: the all-symbols-read calls, the inputs the
// plug-ins added opened and spliced in beside the claimed files, and the
// archives searched again.
void plugins_load_added_inputs(link_context &context);
