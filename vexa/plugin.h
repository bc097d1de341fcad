// The plug-in format: objects that hold compiler intermediate code are read
// through loadable plug-ins (the published plug-in interface), which claim
// a file and hand over its global symbols; and the helpers with which the
// linker gives files to plug-ins.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/target.h"
#include "vexa/types.h"

// What a claim handler receives (the published interface's record).
struct plugin_input_file_record {
  const char *name;
  int fd;
  int64_t offset;
  int64_t filesize;
  void *handle;
};

// A plug-in symbol as the published interface defines it.
struct plugin_symbol_record {
  char *name;
  char *version;
  // One word in the first form of the interface, whose higher bytes are 0;
  // the second form of the add-symbols hook also fills the type and kind.
  char def;           // vexa_plugin_symbol_kind
  char symbol_type;   // vexa_plugin_symbol_type
  char section_kind;  // vexa_plugin_section_kind
  char unused;
  int visibility;
  uint64_t size;
  char *comdat_key;
  int resolution;
};

enum vexa_plugin_symbol_kind : int {
  plugin_symbol_defined = 0,
  plugin_symbol_weak_defined = 1,
  plugin_symbol_undefined = 2,
  plugin_symbol_weak_undefined = 3,
  plugin_symbol_common = 4,
};
enum vexa_plugin_symbol_type : char {
  plugin_type_unknown = 0,
  plugin_type_function = 1,
  plugin_type_variable = 2,
};
enum vexa_plugin_section_kind : char { plugin_section_default = 0, plugin_section_bss = 1 };

// Status values of the interface.
enum vexa_plugin_status : int { plugin_status_ok = 0, plugin_status_error = 3 };

// Tags of the transfer vector.
enum vexa_plugin_tag : int {
  PLUGIN_TAG_NULL = 0,
  PLUGIN_TAG_MESSAGE = 11,
  PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK = 5,
  PLUGIN_TAG_ADD_SYMBOLS = 8,
  PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2 = 34,
  PLUGIN_TAG_ADD_SYMBOLS_V2 = 33,
};

typedef int (*plugin_claim_file_handler)(const plugin_input_file_record *file, int *claimed);
typedef int (*plugin_claim_file_handler_v2)(const plugin_input_file_record *file, int *claimed,
                                            int known_used);
typedef int (*plugin_message_fn)(int level, const char *format, ...);
typedef int (*plugin_register_claim_fn)(plugin_claim_file_handler handler);
typedef int (*plugin_register_claim_v2_fn)(plugin_claim_file_handler_v2 handler);
typedef int (*plugin_add_symbols_fn)(void *handle, int count, const plugin_symbol_record *symbols);

struct plugin_tv_entry {
  int tag;
  union {
    int value;
    const char *string;
    plugin_message_fn message;
    plugin_register_claim_fn register_claim_file;
    plugin_register_claim_v2_fn register_claim_file_v2;
    plugin_add_symbols_fn add_symbols;
    void *pointer;
  } u;
};
typedef int (*plugin_onload_fn)(plugin_tv_entry *transfer_vector);

// Format data of a claimed descriptor.
struct plugin_object_data {
  int symbol_count;
  const plugin_symbol_record *symbols;
  int object_only_count;
  asymbol **object_only_symbols;
};

struct plugin_candidate;

vexa_cleanup plugin_object_recognizer(vexa *abfd);
bool vexa_plugin_load(const char *path, plugin_candidate *candidate, vexa *abfd, bool build_list);
int vexa_plugin_message(int level, const char *format, ...);
int vexa_plugin_set_claim_hook(plugin_claim_file_handler handler);
int vexa_plugin_set_claim_hook_v2(plugin_claim_file_handler_v2 handler);
int vexa_plugin_add_symbols(void *handle, int count, const plugin_symbol_record *symbols);
int vexa_plugin_add_symbols_v2(void *handle, int count, const plugin_symbol_record *symbols);
long _vexa_plugin_symtab_bound(vexa *abfd);
long plugin_symbols(vexa *abfd, asymbol **table);
void _vexa_plugin_symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
bool _vexa_plugin_unreachable_copy_file(vexa *, vexa *);
bool _vexa_plugin_unreachable_copy_section(vexa *, asection *, vexa *, asection *, vexa_link_info *);
bool _vexa_plugin_unreachable_copy_symbol(vexa *, asymbol *, vexa *, asymbol *);
bool _vexa_plugin_unreachable_print_private(vexa *, FILE *);
const char *_vexa_plugin_unreachable_core_command(vexa *);
int _vexa_plugin_unreachable_core_number(vexa *);
void _vexa_plugin_unreachable_print_symbol(vexa *, FILE *, asymbol *, vexa_print_symbol_type);
int _vexa_plugin_unreachable_headers_size(vexa *, vexa_link_info *);

void remember_program_path(const char *path);
void remember_plugin_file(const char *path);
bool plugins_loaded();
bool is_plugin_target_vector(const vexa_target_vector *vector);
typedef vexa_cleanup (*linker_plugin_hook)(vexa *abfd, bool recognising);
void set_linker_plugin_hook(linker_plugin_hook hook);
bool call_linker_plugin_hook(vexa *abfd);
bool plugin_open_input_file(vexa *abfd, plugin_input_file_record *record);
void plugin_close_input_file(vexa *member, int fd);
