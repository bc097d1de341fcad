// Separate debug files: ".gnu_debuglink", ".gnu_debugaltlink" and build
// ids, the search for the debug file, the CRC-32 that checks it, creating a
// debug link, and extracting the object-only section.
#pragma once

#include <cstdint>

#include "vexa/types.h"

struct vexa_build_id;

uint32_t vexa_crc32_update(uint32_t crc, const vexa_byte *bytes, long length);

// The section contents (beginning with the file name), a heap block the
// caller frees; the CRC goes to *crc_out. NULL when absent or malformed.
char *vexa_read_debuglink(vexa *abfd, uint32_t *crc_out);
char *_vexa_read_debuglink_section(vexa *abfd, void *crc_out);
// As above for ".gnu_debugaltlink"; the build id is a second heap block.
char *vexa_read_debugaltlink(vexa *abfd, vexa_size_type *build_id_length_out,
                             vexa_byte **build_id_out);
const vexa_build_id *_vexa_read_build_id_note(vexa *abfd);

typedef char *(*debug_name_getter)(vexa *abfd, void *data);
typedef bool (*debug_file_checker)(const char *path, void *data);
// The first candidate path that the checker accepts, a heap block; or NULL.
char *_vexa_search_debug_file(vexa *abfd, const char *debug_dir, bool with_dirs,
                        debug_name_getter get_name, debug_file_checker check, void *data);

char *vexa_find_debuglink_file(vexa *abfd, const char *debug_dir);
char *vexa_find_supplementary_debug_file(vexa *abfd, const char *debug_dir);
char *vexa_find_build_id_debug_file(vexa *abfd, const char *debug_dir);

bool _vexa_debug_file_crc_matches(const char *path, uint32_t crc);
bool _vexa_debug_file_exists(const char *path);
char *_vexa_build_id_debug_path(vexa *abfd, const vexa_build_id **record_out);
bool _vexa_build_id_file_matches(const char *path, const vexa_build_id *record);

asection *vexa_add_debuglink_section(vexa *abfd, const char *debug_file);
bool vexa_fill_debuglink_section(vexa *abfd, asection *section, const char *debug_file);

// Writes the object-only section into a new temporary file whose name is
// returned (the caller removes the file and frees the name); NULL on failure.
char *vexa_unpack_object_only_section(vexa *abfd);

// Where separate debug files are sought after the object's own directory.
inline constexpr const char *VEXA_GLOBAL_DEBUG_DIR = "/usr/local/lib/debug";
