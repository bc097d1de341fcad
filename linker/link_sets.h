// Constructor and link sets: elements that many inputs contribute to one set
// symbol (set elements, and the constructors and destructors gathered into
// __CTOR_LIST__ and __DTOR_LIST__), turned into statements where the script
// says CONSTRUCTORS: an aligned word with the count, the elements, a zero.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "linker/statements.h"
#include "vexa/reloc_codes.h"
#include "vexa/types.h"

struct link_context;
struct vexa_link_hash_entry;
struct asection;

struct set_element {
  set_element *next;
  const char *name;  // or none
  asection *section;
  vexa_vma value;
};

struct constructor_set {
  constructor_set *next;  // the set made before this one
  vexa_link_hash_entry *entry;
  vexa_reloc_code_real_type reloc;
  uint64_t count;
  set_element *elements;  // in the order added
  set_element **tail;
};

struct ctor_sets_state {
  constructor_set *sets = nullptr;  // the newest first
  std::unordered_map<const vexa_link_hash_entry *, constructor_set *> set_of;
  bool built = false;
};

// Adds one element to the set of `entry`; a relocation code other than the
// set's, or a section of another object format than the set's first
// element, is an error and the element is not added.
void ctor_set_add_entry(link_context &context, vexa_link_hash_entry *entry, vexa_reloc_code_real_type reloc,
                        const char *name, asection *section, vexa_vma value);

// Under SORT(CONSTRUCTORS): true when `a` goes before `b`, by the priority
// in the names (_GLOBAL_.I.65535 and the like) from high to low; `a_order`
// and `b_order` (the order of addition) decide between equal priorities.
int ctor_priority_of(const char *name);
bool ctor_priority_order(const set_element *a, uint64_t a_order, const set_element *b, uint64_t b_order);

// Builds every set's statements once, into the script's constructor list;
// later calls do nothing.
void ctor_sets_build(link_context &context);
