// A written file opened again to read back what the copier made: its
// descriptor (null when the file is not an object), its symbols and, on
// request, a section's relocations.
#pragma once

#include <string>
#include <vector>

#include "vexa/reloc.h"
#include "vexa/vexa.h"

struct opened_object {
  vexa *abfd = nullptr;
  std::vector<asymbol *> symbols;
  // `flags` go on the descriptor before it is recognised (a request to read
  // compressed sections decompressed).
  explicit opened_object(const std::string &path, flagword flags = 0)
  {
    abfd = vexa_open_for_read(path.c_str(), nullptr);
    if (abfd)
      abfd->flags |= flags;
    if (abfd && !vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
      vexa_close_without_writing(abfd);
      abfd = nullptr;
    }
    if (!abfd)
      return;
    long bound = abfd->target->symtab_bound(abfd);
    if (bound > 0) {
      symbols.resize(size_t(bound) / sizeof(asymbol *) + 1);
      long count = abfd->target->read_symtab(abfd, symbols.data());
      symbols.resize(count > 0 ? size_t(count) : 0);
    }
  }
  ~opened_object()
  {
    if (abfd)
      vexa_close_without_writing(abfd);
  }
  opened_object(const opened_object &) = delete;
  opened_object &operator=(const opened_object &) = delete;
  std::vector<arelent *> relocs(asection *section)
  {
    std::vector<arelent *> list;
    long bound = vexa_reloc_bound(abfd, section);
    if (bound <= 0)
      return list;
    list.resize(size_t(bound) / sizeof(arelent *) + 1);
    symbols.push_back(nullptr);
    long count = vexa_read_relocs(abfd, section, list.data(), symbols.data());
    symbols.pop_back();
    list.resize(count > 0 ? size_t(count) : 0);
    return list;
  }
};
