// Object attributes: two vendors per ELF descriptor (the back end's and
// "gnu"), read from and written to the attributes section format.
#pragma once

#include "vexa/elf/elf_data.h"

inline constexpr int Tag_File = 1;
inline constexpr int Tag_Section = 2;
inline constexpr int Tag_Symbol = 3;
inline constexpr int Tag_compatibility = 32;

vexa_size_type vexa_elf_attributes_size(vexa *abfd);
// `size` must be what vexa_elf_attributes_size gives (internal abort otherwise).
void vexa_elf_set_obj_attr_contents(vexa *abfd, vexa_byte *buffer, vexa_size_type size);
int vexa_elf_attr_int_value(vexa *abfd, int vendor, unsigned tag);
// NULL when memory runs out; the attribute takes the tag's argument type.
elf_obj_attr *vexa_elf_attr_set_int(vexa *abfd, int vendor, unsigned tag, unsigned value);
elf_obj_attr *vexa_elf_attr_set_string(vexa *abfd, int vendor, unsigned tag, const char *text);
elf_obj_attr *vexa_elf_attr_set_int_string(vexa *abfd, int vendor, unsigned tag, unsigned value,
                                           const char *text);
// The attribute of a tag, NULL for an absent high tag.
const elf_obj_attr *vexa_elf_attr_lookup(vexa *abfd, int vendor, unsigned tag);
// The low-tag attributes of a vendor: all defaults until one is stored.
const elf_obj_attr *vexa_elf_known_attributes(const vexa *abfd, int vendor);
// The same table made writable, made on first use; NULL when memory runs out.
elf_obj_attr *_vexa_elf_known_attributes_to_write(vexa *abfd, int vendor);
int _vexa_elf_obj_attrs_arg_type(vexa *abfd, int vendor, unsigned tag);
char *_vexa_attr_copy_string_bounded(vexa *abfd, const char *text, const char *end = nullptr);
void _vexa_elf_copy_obj_attributes(vexa *input, vexa *output);
// Fills the attribute store from an attributes section; messages only,
// but false when a compressed section cannot be inflated.
bool _vexa_elf_parse_attributes(vexa *abfd, Elf_Internal_Shdr *hdr);
bool vexa_elf_merge_input_attributes(vexa *input, vexa_link_info *info);
bool vexa_elf_merge_unknown_low_attr(vexa *input, vexa *output, unsigned tag);
bool vexa_elf_merge_unknown_attr_list(vexa *input, vexa *output);
size_t _vexa_attribute_entry_size(unsigned tag, const elf_obj_attr *attr);
vexa_byte *_vexa_emit_attribute_entry(vexa_byte *position, unsigned tag, const elf_obj_attr *attr);
