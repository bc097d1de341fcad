// Demangling front end: the style setting and the order in which the
// language demanglers are tried.
#include "support/demangle.h"

#include <cstring>

#include "support/alloc.h"
#include "support/cplus_demangle.h"

demangle_style active_demangle_style = DEMANGLE_STYLE_AUTO;

const demangle_style_row demangle_style_table[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"quarn-v3", DEMANGLE_STYLE_CXX_V3, "Quarn (q++) V3 (Itanium C++ ABI) style demangling"},
    {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
    {"ovral", DEMANGLE_STYLE_ADA, "OVRAL style demangling"},
    {"dlang", DEMANGLE_STYLE_DLANG, "DLANG style demangling"},
    {"rust", DEMANGLE_STYLE_RUST, "Rust style demangling"},
    {nullptr, DEMANGLE_STYLE_UNKNOWN, nullptr},
};

demangle_style demangle_set_style(demangle_style style) {
  switch (style) {
    case DEMANGLE_STYLE_NONE:
    case DEMANGLE_STYLE_AUTO:
    case DEMANGLE_STYLE_CXX_V3:
    case DEMANGLE_STYLE_JAVA:
    case DEMANGLE_STYLE_ADA:
    case DEMANGLE_STYLE_DLANG:
    case DEMANGLE_STYLE_RUST:
      active_demangle_style = style;
      return style;
    default:
      return DEMANGLE_STYLE_UNKNOWN;
  }
}

demangle_style demangle_style_from_name(const char *name) {
  if (name == nullptr) return DEMANGLE_STYLE_UNKNOWN;
  for (const demangle_style_row *row = demangle_style_table; row->name != nullptr; ++row)
    if (std::strcmp(row->name, name) == 0) return row->style;
  return DEMANGLE_STYLE_UNKNOWN;
}

char *demangle_symbol(const char *mangled, uint32_t options) {
  if (mangled == nullptr) return nullptr;
  // This test comes before the option word is read, so disabled demangling yields a plain copy
  // even when the caller names a language. It also keeps the style value -1 away from the mask
  // below, where it would switch on every style bit.
  if (active_demangle_style == DEMANGLE_STYLE_NONE) return checked_strdup(mangled);

  // Style bits from the caller win; the active style fills in only when there are none. With
  // options 0x1 and the automatic style, the word becomes 0x101.
  if ((options & DEMANGLE_OPT_STYLE_MASK) == 0)
    options |= static_cast<uint32_t>(active_demangle_style) & DEMANGLE_OPT_STYLE_MASK;

  // Rust goes before C++ because legacy Rust names also have the form of Itanium C++ names, and
  // the C++ demangler could claim them first.
  if (options & (DEMANGLE_OPT_RUST | DEMANGLE_OPT_AUTO)) {
    char *text = demangle_rust(mangled, options);
    // An explicit Rust request ends here even with null; in automatic mode a refusal moves on to
    // C++.
    if (text != nullptr || (options & DEMANGLE_OPT_RUST)) return text;
  }
  if (options & (DEMANGLE_OPT_CXX_V3 | DEMANGLE_OPT_AUTO)) {
    char *text = demangle_cxx(mangled, options);
    if (text != nullptr || (options & DEMANGLE_OPT_CXX_V3)) return text;
  }
  // Java runs only on request, never through the automatic bit.
  if (options & DEMANGLE_OPT_JAVA) {
    char *text = demangle_java(mangled);
    if (text != nullptr) return text;
  }
  // demangle_ada never returns null, so D is not tried once the Ada bit gets here.
  if (options & DEMANGLE_OPT_ADA) return demangle_ada(mangled);
  if (options & (DEMANGLE_OPT_DLANG | DEMANGLE_OPT_AUTO)) {
    char *text = demangle_dlang(mangled, options);
    if (text != nullptr) return text;
  }
  return nullptr;
}
