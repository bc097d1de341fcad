// Demangling front end: styles, option bits and the language entry points.
#ifndef QUARN_SUPPORT_DEMANGLE_H
#define QUARN_SUPPORT_DEMANGLE_H

#include <cstddef>
#include <cstdint>

// Option word bits shared by every demangler.
inline constexpr uint32_t DEMANGLE_OPT_PARAMETERS = 0x1;
inline constexpr uint32_t DEMANGLE_OPT_BIT_2 = 0x2;
inline constexpr uint32_t DEMANGLE_OPT_JAVA = 0x4;
inline constexpr uint32_t DEMANGLE_OPT_VERBOSE = 0x8;
inline constexpr uint32_t DEMANGLE_OPT_TYPES = 0x10;
inline constexpr uint32_t DEMANGLE_OPT_RETURN_POSTFIX = 0x20;
inline constexpr uint32_t DEMANGLE_OPT_RETURN_DROP = 0x40;
inline constexpr uint32_t DEMANGLE_OPT_AUTO = 0x100;
inline constexpr uint32_t DEMANGLE_OPT_CXX_V3 = 0x4000;
inline constexpr uint32_t DEMANGLE_OPT_ADA = 0x8000;
inline constexpr uint32_t DEMANGLE_OPT_DLANG = 0x10000;
inline constexpr uint32_t DEMANGLE_OPT_RUST = 0x20000;
inline constexpr uint32_t DEMANGLE_OPT_NO_RECURSION_LIMIT = 0x40000;

// Union of the bits that select a language.
inline constexpr uint32_t DEMANGLE_OPT_STYLE_MASK =
    DEMANGLE_OPT_JAVA | DEMANGLE_OPT_AUTO | DEMANGLE_OPT_CXX_V3 | DEMANGLE_OPT_ADA |
    DEMANGLE_OPT_DLANG | DEMANGLE_OPT_RUST;
static_assert(DEMANGLE_OPT_STYLE_MASK == 0x3c104);

// Style values coincide with the style bits of the option word.
enum demangle_style : int32_t {
  DEMANGLE_STYLE_NONE = -1,
  DEMANGLE_STYLE_UNKNOWN = 0,
  DEMANGLE_STYLE_AUTO = 0x100,
  DEMANGLE_STYLE_CXX_V3 = 0x4000,
  DEMANGLE_STYLE_JAVA = 0x4,
  DEMANGLE_STYLE_ADA = 0x8000,
  DEMANGLE_STYLE_DLANG = 0x10000,
  DEMANGLE_STYLE_RUST = 0x20000,
};

// One row of demangle_style_table.
struct demangle_style_row {
  const char *name;
  demangle_style style;
  const char *description;
};

// Receives one piece of demangled text; the text is NUL-terminated at
// `length` and lives only during the call.
typedef void (*demangle_output_fn)(const char *text, size_t length, void *opaque);

// Process-wide style, initially DEMANGLE_STYLE_AUTO; changed only by
// demangle_set_style.
extern demangle_style active_demangle_style;

// The known styles in fixed order, ended by a row with a null name (and
// style DEMANGLE_STYLE_UNKNOWN).
extern const demangle_style_row demangle_style_table[];

// Stores a known style value and returns it; any other value (0 included)
// changes nothing and returns DEMANGLE_STYLE_UNKNOWN.
demangle_style demangle_set_style(demangle_style style);

// The style whose table name equals `name` exactly, else
// DEMANGLE_STYLE_UNKNOWN.
demangle_style demangle_style_from_name(const char *name);

// Demangles `mangled` with the languages its option word (or, when it has no
// style bit, the active style) selects.  Returns a new text that the caller
// frees with free(), or null when no selected demangler accepts the name.
char *demangle_symbol(const char *mangled, uint32_t options);

// Ada: never fails; a name it cannot decode comes back as "<name>".  The
// caller frees the result.
char *demangle_ada(const char *mangled);

// D: a new text the caller frees, or null when the name is refused.
// `options` is not used.
char *demangle_dlang(const char *mangled, uint32_t options);

// Rust (legacy and v0 manglings).  The callback form returns 1 on success
// and 0 when refused (some pieces may already have been delivered).
int demangle_rust_to_callback(const char *mangled, uint32_t options, demangle_output_fn output,
                              void *opaque);
// A new malloc'd text the caller frees, or null when refused or out of memory.
char *demangle_rust(const char *mangled, uint32_t options);

#endif
