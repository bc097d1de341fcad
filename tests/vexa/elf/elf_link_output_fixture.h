// An ELF output descriptor with an ELF link table and recording link
// callbacks, for the tests of the final link's symbol and relocation
// output: output sections with chosen ELF indices, addresses and
// relocation sections, and link-table entries in chosen states.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"

namespace elf_link_output_test {

class LinkOutput : public ::testing::Test {
 protected:
  void TearDown() override { close(); }

  // Opens the output for `target` ("elf64-little", "elf32-big", ...).
  void open(const char *target, vexa_link_output_type kind) {
    vexa_initialise_library();
    info = {};
    link_test::current() = &rec;
    char pattern[] = "/tmp/elf-link-output-test-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path = pattern;
    output = vexa_open_for_write(path.c_str(), target);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    info.output = output;
    info.callbacks = &link_test::recording_callbacks;
    info.output_type = kind;
    info.inputs_tail = &info.inputs;
    // The generic vectors do not link; their ELF table is the one every ELF vector builds on.
    info.hash = vexa_elf_link_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    ASSERT_EQ(info.hash->type, (unsigned)vexa_link_elf_table);
  }

  void close() {
    for (vexa_elf_section_reloc_data *data : reloc_data) {
      free(data->hashes);
      data->hashes = nullptr;
    }
    reloc_data.clear();
    if (output != nullptr) {
      if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
      vexa_close_without_writing(output);
      output = nullptr;
    }
    if (!path.empty()) unlink(path.c_str());
    path.clear();
    link_test::current() = nullptr;
  }

  const elf_class_ops *ops() const { return elf_class_ops_of(output); }

  // An output section with ELF index `index` at `vma`.
  asection *section(const char *name, unsigned index, vexa_vma vma, flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD) {
    asection *s = vexa_add_section_with_flags(output, name, flags | VEXA_SEC_HAS_CONTENTS);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return nullptr;
    s->vma = s->lma = vma;
    s->output_section = s;
    s->target_index = (int)index;
    elf_section_extra_of(s)->own_index = index;
    return s;
  }

  // Gives `s` a REL or RELA section with room for `count` entries and a
  // hash slot per entry.
  vexa_elf_section_reloc_data *relocs_for(asection *s, bool rela, unsigned count) {
    headers.emplace_back();
    Elf_Internal_Shdr &hdr = headers.back();
    hdr.sh_type = rela ? SHT_RELA : SHT_REL;
    hdr.sh_entsize = rela ? ops()->rela_bytes : ops()->rel_bytes;
    hdr.sh_size = hdr.sh_entsize * count;
    blocks.emplace_back(hdr.sh_size + 1, 0xee);
    hdr.contents = blocks.back().data();
    elf_section_extra *extra = elf_section_extra_of(s);
    vexa_elf_section_reloc_data *data = rela ? &extra->rela : &extra->rel;
    data->hdr = &hdr;
    data->count = 0;
    data->hashes = static_cast<vexa_link_hash_entry **>(calloc(count + 1, sizeof(vexa_link_hash_entry *)));
    reloc_data.push_back(data);
    return data;
  }

  elf_link_hash_entry *entry(const char *name) {
    return elf_entry(vexa_link_hash_lookup(info.hash, name, true, true, false));
  }

  bool is64() const { return ops()->elf_class == ELFCLASS64; }
  uint64_t r_info(uint64_t symbol, uint64_t type) const {
    return is64() ? vexa_elf64_r_info(symbol, type) : vexa_elf32_r_info(symbol, type);
  }

  // Appends one relocation to `data` the way an input's would land there.
  void put(vexa_elf_section_reloc_data *data, uint64_t offset, uint64_t symbol, uint64_t type, int64_t addend = 0,
           elf_link_hash_entry *h = nullptr) {
    Elf_Internal_Rela r{offset, r_info(symbol, type), addend};
    vexa_byte *at = data->hdr->contents + data->count * data->hdr->sh_entsize;
    if (data->hdr->sh_type == SHT_RELA)
      ops()->swap_reloca_out(output, &r, at);
    else
      ops()->swap_reloc_out(output, &r, at);
    data->hashes[data->count] = h != nullptr ? &h->base : nullptr;
    ++data->count;
  }

  std::vector<Elf_Internal_Rela> read(const vexa_elf_section_reloc_data *data) {
    std::vector<Elf_Internal_Rela> out(data->count);
    for (unsigned i = 0; i < data->count; ++i) {
      const vexa_byte *at = data->hdr->contents + i * data->hdr->sh_entsize;
      if (data->hdr->sh_type == SHT_RELA)
        ops()->swap_reloca_in(output, at, &out[i]);
      else
        ops()->swap_reloc_in(output, at, &out[i]);
    }
    return out;
  }
  uint64_t r_sym(const Elf_Internal_Rela &r) const {
    return is64() ? vexa_elf64_r_sym(r.r_info) : vexa_elf32_r_sym(r.r_info);
  }
  uint64_t r_type(const Elf_Internal_Rela &r) const {
    return is64() ? vexa_elf64_r_type(r.r_info) : vexa_elf32_r_type(r.r_info);
  }

  link_test::recorder rec;
  vexa_link_info info{};
  vexa *output = nullptr;
  std::string path;
  std::deque<Elf_Internal_Shdr> headers;
  std::deque<std::vector<vexa_byte>> blocks;
  std::vector<vexa_elf_section_reloc_data *> reloc_data;
};

}  // namespace elf_link_output_test
