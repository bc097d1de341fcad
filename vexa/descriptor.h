// The open-file descriptor: the record, its flag words, making, closing
// and freeing descriptors, library start-up, the global lock hooks and the
// small accessors the tools and the linker call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vexa/hash.h"
#include "vexa/types.h"

struct arena_t;

// File flags. The first nine are the words the dumper prints.
enum : flagword {
  VEXA_NO_FLAGS = 0,
  HAS_RELOC = 0x1,
  EXEC_P = 0x2,
  HAS_LINENO = 0x4,
  HAS_DEBUG = 0x8,
  HAS_SYMS = 0x10,
  HAS_LOCALS = 0x20,
  DYNAMIC = 0x40,
  WP_TEXT = 0x80,
  D_PAGED = 0x100,
  VEXA_IS_RELAXABLE = 0x200,
  VEXA_CLASSIC_FORMAT = 0x400,
  VEXA_MEMORY_BACKED = 0x800,
  VEXA_MADE_BY_LINKER = 0x1000,
  VEXA_REPRODUCIBLE_OUTPUT = 0x2000,
  VEXA_WANT_COMPRESSED = 0x4000,
  VEXA_WANT_DECOMPRESSED = 0x8000,
  VEXA_PLUGIN_DUMMY = 0x10000,
  VEXA_WANT_ELF_COMPRESSION_HEADER = 0x20000,
  VEXA_ARCHIVE_KEEP_PATHS = 0x100000,
  VEXA_REOPEN_NEEDED = 0x200000,
  VEXA_WANT_ZSTD = 0x400000,
  VEXA_NO_SECTION_HEADER = 0x800000,  // write no section header table
};

// Last operation on the host stream.
enum vexa_last_io : unsigned {
  vexa_io_seek = 0,
  vexa_io_read = 1,
  vexa_io_write = 2,
  vexa_io_force = 3,
};

// What an object is in link-time-optimisation terms.
enum vexa_lto_object_type : unsigned {
  lto_non_object = 0,
  lto_non_ir_object = 1,
  lto_slim_ir_object = 2,
  lto_fat_ir_object = 3,
  lto_mixed_object = 4,
};

// Cached build id.
struct vexa_build_id {
  vexa_size_type size;
  vexa_byte data[1];
};

struct vexa_persistent_map_block;

// Header data of an archive member read from an archive file; one heap
// block that the member descriptor owns (the raw header and the name may
// live inside it).
struct vexa_member_data {
  char *raw_header;              // the 60-byte header copy
  vexa_size_type data_size;      // the size field less a BSD 4.4 name
  vexa_size_type extra_size;     // length of a BSD 4.4 name, else 0
  const char *name;              // decoded member name
  file_ptr nested_position;      // header position inside a nested archive (thin archives)
  void *cache;                   // member cache that holds the member, or NULL
  file_ptr key;                  // its key in that cache (the header position)
};

struct vexa {
  const char *filename;
  const vexa_target_vector *target;
  void *iostream;
  const vexa_io_ops *iovec;
  vexa *lru_newer;
  vexa *lru_older;
  uint64_t where;
  int64_t mtime;
  unsigned id;
  flagword flags;

  // Bit-field word.
  unsigned format : 3;     // vexa_file_kind
  unsigned direction : 2;  // vexa_open_direction
  unsigned last_io : 2;    // vexa_last_io
  unsigned cacheable : 1;
  unsigned target_defaulted : 1;
  unsigned opened_once : 1;
  unsigned mtime_set : 1;
  unsigned no_export : 1;
  unsigned output_has_begun : 1;
  unsigned has_armap : 1;
  unsigned is_thin_archive : 1;
  unsigned no_element_cache : 1;
  unsigned selective_search : 1;
  unsigned is_linker_output : 1;
  unsigned is_linker_input : 1;
  unsigned plugin_format : 2;  // 0 unknown, 1 claimed, 2 claimed but unused, 3 not claimable
  unsigned lto_output : 1;
  unsigned read_only : 1;
  unsigned lto_type : 3;  // vexa_lto_object_type
  unsigned in_format_recognition : 1;
  unsigned file_map_tried : 1;   // whether file_map was asked for
  unsigned file_map_retired : 1;  // a write went to the stream: reads follow it again
  unsigned : 3;

  vexa *plugin_dummy;
  uint64_t origin;
  uint64_t map_origin;
  vexa_hash_table section_htab;
  asection *sections;
  asection *section_last;
  asection *object_only_section;
  unsigned section_count;
  int plugin_fd;
  int archive_pass;
  uint64_t pool_total;
  vexa_vma start_address;
  asymbol **outsymbols;
  unsigned symcount;
  unsigned dynsymcount;
  const vexa_arch_record *arch_info;
  // The file's size, once asked: not asked yet, not to be told (stat failed
  // or gave 0, as for a pipe), or known.
  vexa_size_state size_state;
  uint64_t cached_size;  // when size_state is vexa_size_known
  vexa_member_data *member_data;
  vexa *container;
  vexa *next_member;
  vexa *first_member;
  vexa *nested_archives;
  union {
    vexa *next;
    vexa_link_symbol_table *hash;
  } link;
  void *format_data;
  void *usrdata;
  arena_t *pool;
  vexa_build_id *build_id;
  vexa_persistent_map_block *persistent_maps;
  // The whole file, mapped read-only on its first read when it is a regular
  // file read through the cache: reads copy from it, and members, section
  // contents and tables are views into it. Unmapped when the descriptor is
  // freed.
  const vexa_byte *file_map;
  uint64_t file_map_size;
};

inline vexa_file_kind vexa_kind(const vexa *abfd) { return (vexa_file_kind)abfd->format; }
inline bool vexa_readable(const vexa *abfd) { return (abfd->direction & vexa_direction_read) != 0; }
inline bool vexa_writable(const vexa *abfd) { return (abfd->direction & vexa_direction_write) != 0; }
// A member whose bytes live inside its archive's file.
inline bool vexa_is_ordinary_member(const vexa *abfd) {
  return abfd->container != nullptr && !abfd->container->is_thin_archive;
}

// The interface value of this build; programs compare it with what they were built for.
inline constexpr unsigned VEXA_INTERFACE_VALUE = 272;
unsigned vexa_initialise_library();

typedef bool (*vexa_lock_fn)(void *);
bool vexa_set_lock_hooks(vexa_lock_fn lock, vexa_lock_fn unlock, void *user_data);
bool vexa_take_global_lock();
bool vexa_drop_global_lock();
bool vexa_lock_hooks_installed();

vexa *_vexa_new_descriptor();
vexa *_vexa_new_member_descriptor(vexa *container);
vexa *vexa_open_named_file(const char *path, const char *target, const char *mode, int fd);
vexa *vexa_open_for_read(const char *path, const char *target);
vexa *vexa_fdopenr(const char *path, const char *target, int fd);
vexa *vexa_open_fd_for_write(const char *path, const char *target, int fd);
vexa *vexa_fdopen_for_write(const char *path, const char *target, int fd);
vexa *vexa_open_stream(const char *path, const char *target, FILE *stream);

// Caller-supplied I/O for vexa_open_with_io_ops.
typedef void *(*vexa_io_open_fn)(vexa *abfd, void *open_data);
typedef file_ptr (*vexa_io_pread_fn)(vexa *abfd, void *stream, void *buffer, file_ptr count,
                                     file_ptr offset);
typedef int (*vexa_io_close_fn)(vexa *abfd, void *stream);
typedef int (*vexa_io_stat_fn)(vexa *abfd, void *stream, struct stat *sb);
vexa *vexa_open_with_io_ops(const char *path, const char *target, vexa_io_open_fn open_fn,
                            void *open_data, vexa_io_pread_fn pread_fn, vexa_io_close_fn close_fn,
                            vexa_io_stat_fn stat_fn);

vexa *vexa_open_for_write(const char *path, const char *target);
// Like vexa_open_for_write, but the file is created (or an existing one
// replaced) only when the descriptor is first written: until then a caller
// can still find that the name is one of its inputs and give up untouched.
vexa *vexa_open_for_deferred_write(const char *path, const char *target);
vexa *vexa_new_from_template(const char *name, vexa *templat);
bool vexa_begin_memory_output(vexa *abfd);
bool vexa_reread_memory_output(vexa *abfd);
// The four arguments after the template go to the ELF back end.
vexa *vexa_from_memory_dispatch(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size,
                                vexa_vma *loadbase,
                                int (*target_read_memory)(vexa_vma, vexa_byte *, vexa_size_type));
const char *vexa_store_filename(vexa *abfd, const char *name);

// The descriptor is freed in every case.
bool vexa_close_file(vexa *abfd);
bool vexa_close_without_writing(vexa *abfd);
void _vexa_free_descriptor(vexa *abfd);
bool _vexa_drop_cached_data(vexa *abfd);

long vexa_reloc_bound(vexa *abfd, asection *section);
long vexa_read_relocs(vexa *abfd, asection *section, arelent **array, asymbol **symbols);
bool vexa_store_file_flags(vexa *abfd, flagword flags);
bool vexa_store_entry_address(vexa *abfd, vexa_vma address);
int vexa_address_size_bits(const vexa *abfd);
// The same question under the names other parts of the suite use.
int vexa_address_bits(const vexa *abfd);
int vexa_arch_size(const vexa *abfd);
int target_name_sign_extends(const vexa *abfd);
unsigned vexa_small_data_limit(const vexa *abfd);
void vexa_store_small_data_limit(vexa *abfd, unsigned limit);
vexa_vma vexa_get_gp_value(const vexa *abfd);
void vexa_set_gp_value(vexa *abfd, vexa_vma value);
void _vexa_set_gp_value(vexa *abfd, vexa_vma value);
uint64_t vexa_parse_address(const char *text, char **end, int base);
bool vexa_record_phdr(vexa *abfd, unsigned long type, bool flags_valid, flagword flags,
                      bool at_valid, vexa_vma at, bool includes_filehdr, bool includes_phdrs,
                      unsigned count, asection **sections);
void vexa_format_address(const vexa *abfd, char *buffer, vexa_vma value);
void vexa_print_address_value(const vexa *abfd, FILE *stream, vexa_vma value);
bool vexa_select_alternate_machine_code(vexa *abfd, int which);
uint64_t vexa_target_max_page_size(const char *target_name);
uint64_t vexa_target_common_page_size(const char *target_name);
asymbol *vexa_group_name_symbol(const asection *group, asymbol **symbols);
asymbol *vexa_group_signature_symbol(const asection *group, asymbol **symbols);
// A new heap text, or NULL when the name does not demangle.
char *vexa_demangle_symbol_name(vexa *abfd, const char *name, int options);

// Takes one relocation read for the caller; false stops the walk as failed.
typedef bool (*vexa_reloc_visitor)(void *context, arelent *relent);
enum vexa_reloc_status_type : int;
// Ends the application of a relocation against a defined symbol whose
// special function gave `status` (continue, when it has none), as the
// generic engine goes on after it: false fails the section.
typedef bool (*vexa_reloc_finisher)(void *context, arelent *relent, const reloc_howto_type *howto,
                                    vexa_reloc_status_type status, const char *error_message);

// Services the ELF support fills in, so that the core can answer the
// ELF-only accessors above without knowing the ELF records.

struct vexa_elf_core_services {
  int (*address_bits)(const vexa *abfd);
  int (*sign_extend_vma)(const vexa *abfd);
  unsigned *(*small_data_limit)(vexa *abfd);  // NULL when the descriptor has no ELF data
  vexa_vma *(*gp_value)(vexa *abfd);
  // Appends a program-header request (the address already in octets).
  bool (*record_phdr)(vexa *abfd, unsigned long type, bool flags_valid, flagword flags,
                      bool at_valid, vexa_vma at, bool includes_filehdr, bool includes_phdrs,
                      unsigned count, asection **sections);
  bool (*select_alternate_machine_code)(vexa *abfd, int which);
  uint64_t (*max_page_size)(const vexa_target_vector *target);
  uint64_t (*common_page_size)(const vexa_target_vector *target);
  asymbol *(*group_name_symbol)(const asection *group, asymbol **symbols);
  vexa *(*object_from_memory)(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size,
                              vexa_vma *loadbase,
                              int (*target_read_memory)(vexa_vma, vexa_byte *, vexa_size_type));
  // Remembers the temporary mapping behind a section's contents, and
  // unmaps it when the descriptor is freed.
  void (*record_section_mapping)(asection *section, void *base, size_t length);
  void (*unmap_section_contents)(vexa *abfd, asection *section);
  // Hands each relocation of a relocatable object's section to `visit`,
  // decoded from the file into one record instead of the cached array:
  // 1 when all were visited, 0 when the array must serve (already read, or
  // tables the walk does not cover), -1 on failure, with the error and the
  // messages of reading the array.
  int (*walk_section_relocs)(vexa *abfd, asection *section, asymbol **symbols, vexa_reloc_visitor visit,
                             void *context);
  // Applies the relocations of a relocatable object's section that is not
  // loaded to `data` (its whole contents) for a final result, straight from
  // the file: against a symbol of a section kept in place, the plain field
  // types in place and the others through their special function and
  // `finish`; every other entry handed to `visit` in its turn. 1, 0 and -1
  // as walk_section_relocs.
  int (*apply_section_relocs)(vexa *abfd, asection *section, asymbol **symbols, vexa_byte *data,
                              vexa_reloc_visitor visit, vexa_reloc_finisher finish, void *context);
};
// The ELF support's constant table from the start: the pointer is defined
// with the target list, above the formats, so the core names no format.
// Tests may put another table in place; NULL leaves the accessors their
// non-ELF answers.
extern const vexa_elf_core_services *_vexa_elf_services;
void _vexa_install_elf_services(const vexa_elf_core_services *services);
