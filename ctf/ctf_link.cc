// Linking dictionaries: registered inputs deduplicated into the link
// dictionary and per-unit children, variables and symbol types carried
// over, the linker's strings and symbols, and the written archive.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_dedup.h"

// The link state goes first and closes the inputs and outputs it holds. The deduplicator's
// per-unit outputs carry references of their own and are closed here, before the state listing
// them is deleted.
ctf_writable::~ctf_writable() {
  delete link;
  if (dedup) {
    for (ctf_dict *child : dedup->unit_outputs) ctf_dict_close(child);
    delete dedup;
  }
  delete dedup_atoms;
  ctf_dynhash_free(type_map);
}

void ctf_free_pending_symbols(ctf_dlist &list) {
  // The links are the first member of ctf_pending_symbol, so the address of an element is the
  // address of its record. Each record is unlinked before it is deleted, because unlinking still
  // uses the links inside it.
  while (!ctf_dlist_is_empty(&list)) {
    auto *pending = reinterpret_cast<ctf_pending_symbol *>(list.next);
    ctf_dlist_remove(&list, pending);
    delete pending;
  }
}

ctf_link_state::~ctf_link_state() {
  // Each input record owns up to one dictionary and one archive, and both are given up with it.
  // The output_keys and input_keys tables hold plain pointers to the same objects and must not
  // release anything.
  for (auto &[key, input] : inputs) {
    ctf_dict_close(input->dict);
    ctf_arc_release(input->archive);
    delete input;
  }
  for (auto &[key, output] : outputs) ctf_dict_close(output);
  // Frees the bound symbols through the table's release function. syms_by_index only points at
  // those records, so it needs no cleanup of its own.
  ctf_dynhash_free(syms_by_name);
  ctf_free_pending_symbols(pending_syms);
}

// Null also before the first symbol is bound, since the table is made only then.
const ctf_owned_link_symbol *ctf_link_bound_symbol(const ctf_link_state *link, const char *name) {
  if (link->syms_by_name == nullptr) return nullptr;
  return static_cast<const ctf_owned_link_symbol *>(ctf_dynhash_get(link->syms_by_name, name));
}

ctf_link_state *ctf_link_state_of(ctf_dict *dict) {
  ctf_writable *w = ctf_writable_of(dict);
  if (w->link == nullptr) w->link = new ctf_link_state();
  return w->link;
}

namespace {

constexpr int LCTF_STRICT_NO_DUP_ENUMERATORS = 1;

// For example, the name "a.o" with the number 3 gives "a.o#3".
std::string numbered_key(const std::string &name, long number) { return name + "#" + std::to_string(number); }

ctf_link_input *find_input(ctf_link_state *l, const std::string &key) {
  auto found = l->input_keys.find(key);
  return found == l->input_keys.end() ? nullptr : found->second;
}

// Takes the key an input is stored under, which for a repeated name carries a "#n" suffix and so
// differs from the record's name. An unknown key changes nothing. The loop has to end with the
// erase, which invalidates the iterator.
void delete_input(ctf_link_state *l, const std::string &key) {
  for (auto it = l->inputs.begin(); it != l->inputs.end(); ++it) {
    if (it->first != key) continue;
    ctf_dict_close(it->second->dict);
    ctf_arc_release(it->second->archive);
    delete it->second;
    l->input_keys.erase(it->first);
    l->inputs.erase(it);
    return;
  }
}

// The record takes over the archive and dictionary it is given. With both null it is a name only,
// and count_inputs opens the file of that name later.
int add_input_record(ctf_link_state *l, ctf_archive_handle *archive, ctf_dict *dict, const char *name) {
  ctf_link_input *existing = find_input(l, name);
  // Registering the same archive or dictionary again under its name is no error and adds no second
  // record.
  if (existing && ((dict && existing->dict == dict) || (archive && existing->archive == archive))) return 0;
  auto *input = new ctf_link_input{name, archive, dict, (uint32_t)l->inputs.size()};
  // A different object under a known name gets a key of its own: if "a.o" is the only input, the
  // second "a.o" is stored as "a.o#1". The record keeps the plain name, which is also the file
  // name to open.
  std::string key = existing ? numbered_key(name, (long)l->inputs.size()) : std::string(name);
  l->inputs.emplace_back(key, input);
  l->input_keys[key] = input;
  return 0;
}

// Takes ownership of the output. Names already in use are numbered from 0: a second "a.c" becomes
// "a.c#0", a third "a.c#1".
void store_output(ctf_link_state *l, const std::string &name, ctf_dict *output) {
  std::string key = name;
  for (long n = 0; l->output_keys.count(key); ++n) key = numbered_key(name, n);
  l->outputs.emplace_back(key, output);
  l->output_keys[key] = output;
}

ctf_dict *output_named(ctf_link_state *l, const std::string &key) {
  auto found = l->output_keys.find(key);
  return found == l->output_keys.end() ? nullptr : found->second;
}

const char *unit_or_unnamed(const ctf_dict *dict) { return dict->ctf_unit_name ? dict->ctf_unit_name : "unnamed-CU"; }

void drop_outputs(ctf_dict *link, ctf_link_state *l) {
  for (auto &[key, output] : l->outputs) ctf_dict_close(output);
  l->outputs.clear();
  l->output_keys.clear();
  // Inputs registered as dictionaries outlive the outputs here. Their partner pointer must be
  // cleared, or unit_output would hand out a closed dictionary on the next link.
  for (auto &[key, input] : l->inputs)
    if (input->dict) input->dict->ctf_unit_partner = nullptr;
}

// The per-unit output of an input (made on demand), or of a unit name.
ctf_dict *unit_output(ctf_dict *link, ctf_dict *input, const char *unit) {
  ctf_link_state *l = ctf_link_state_of(link);
  // An input that already had a child made for it gets the same one again, whatever its name maps
  // to.
  if (input && input->ctf_unit_partner) return input->ctf_unit_partner;
  std::string unit_name = unit ? unit : input ? unit_or_unnamed(input) : "unnamed-CU";
  std::string output_name = unit_name;
  // The unit map decides only the key under which the output is filed. With "a.c" mapped to "all",
  // the child is stored as "all" while its unit name stays "a.c".
  for (auto &[from, to] : l->unit_map)
    if (from == unit_name) output_name = to;
  if (ctf_dict *existing = output_named(l, output_name)) {
    // A request by unit name takes whatever output has the key. A request for an input takes it
    // only when it is writable and was made here for this link, which the partner pointer to the
    // link shows. Otherwise a new child is made, and store_output numbers its key.
    if (input == nullptr || (existing->ctf_dyn && existing->ctf_unit_partner == link)) return existing;
  }
  int error = 0;
  ctf_dict *child = ctf_dict_create(&error);
  if (child == nullptr) {
    ctf_set_errno(link, error);
    ctf_queue_diagnostic(link, false, error, "cannot create per-CU CTF archive for input CU %s", unit_name.c_str());
    return nullptr;
  }
  ctf_set_dict_flag(child, LCTF_STRICT_NO_DUP_ENUMERATORS, 1);
  // The link owns the child through its outputs. A child that counted a reference to the link
  // would keep alive the very dictionary that has to close it.
  ctf_set_parent_borrowed(child, link);
  ctf_cuname_set(child, unit_name.c_str());
  ctf_parent_name_set(child, ".ctf");
  ctf_writable_of(child);
  // The pointer to the link marks the child as one that later inputs of the same output name may
  // share. The input's pointer below is the shortcut taken at the top of this function.
  child->ctf_unit_partner = link;
  if (input) input->ctf_unit_partner = child;
  store_output(l, output_name, child);
  return child;
}

// ---- counting and gathering inputs ----

struct gathered {
  // Each dictionary here carries one reference, given back by close_gathered. The parents vector
  // runs parallel to this one: entry k is the position in dicts of the parent of dictionary k, and
  // a child without a known parent gives its own position.
  std::vector<ctf_dict *> dicts;
  std::vector<uint32_t> parents;
};

bool in_group(const std::vector<std::string> *group, const std::string &key) {
  // A null group selects every input. Otherwise the group lists input keys, not the names inside
  // the records.
  return group == nullptr || std::find(group->begin(), group->end(), key) != group->end();
}

// Counts the dictionaries of the selected inputs and opens those known only by name on the way,
// which gather_inputs relies on. Negative on failure, with the error set in the link. The single
// record is reported only when exactly one record was counted and it holds something: two files
// with one dictionary each give 2 and null.
int64_t count_inputs(ctf_dict *link, const std::vector<std::string> *group, ctf_link_input **single) {
  ctf_link_state *l = ctf_link_state_of(link);
  uint64_t total = 0, records = 0;
  ctf_link_input *last = nullptr;
  for (auto &[key, input] : l->inputs) {
    if (!in_group(group, key)) continue;
    uint64_t count = 0;
    if (input->archive) {
      count = ctf_arc_dict_count(input->archive);
    } else if (input->dict) {
      count = 1;
    } else {
      int error = 0;
      input->archive = ctf_open_file(input->name.c_str(), nullptr, &error);
      if (input->archive == nullptr) {
        // A file without CTF data adds nothing and does not stop the link. Its archive stays null,
        // so gather_inputs passes over it too.
        if (error == CTF_ERR_NO_CTF_DATA) continue;
        ctf_queue_diagnostic(link, false, error, "opening CTF %s failed", input->name.c_str());
        return ctf_set_errno(link, error);
      }
      count = ctf_arc_dict_count(input->archive);
      if (count == 0) {
        // An archive with no members is dropped at once, which makes the input look like one
        // without data to gather_inputs.
        ctf_arc_release(input->archive);
        input->archive = nullptr;
      }
    }
    total += count;
    ++records;
    last = input;
  }
  *single = total != 0 && records == 1 ? last : nullptr;
  return (int64_t)total;
}

// Fills `out` with one reference per dictionary, in the order the inputs were registered. On
// failure those references are already given back, so the caller must call close_gathered only
// after a success. Inputs known only by name have to be opened by count_inputs first, or they are
// passed over silently.
int gather_inputs(ctf_dict *link, const std::vector<std::string> *group, gathered &out) {
  ctf_link_state *l = ctf_link_state_of(link);
  std::vector<ctf_link_input *> order;
  for (auto &[key, input] : l->inputs)
    if (in_group(group, key)) order.push_back(input);
  std::stable_sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->order < b->order; });
  auto fail = [&](int error) {
    for (ctf_dict *d : out.dicts) ctf_dict_close(d);
    out.dicts.clear();
    ctf_set_errno(link, error);
    ctf_queue_diagnostic(link, false, 0, "error in deduplicating CTF link input allocation");
    return -1;
  };
  for (ctf_link_input *input : order) {
    if (input->dict) {
      // close_gathered closes every gathered dictionary, while the input record keeps its own
      // reference, so one more is taken here.
      ctf_dict_ref(input->dict);
      out.parents.push_back((uint32_t)out.dicts.size());
      out.dicts.push_back(input->dict);
      continue;
    }
    if (input->archive == nullptr) continue;
    int error = 0;
    // The shared parent is placed before its children so that they can refer to its position. An
    // archive without a ".ctf" member is accepted; any other error ends the gathering.
    ctf_dict *parent = ctf_arc_open_dict(input->archive, ".ctf", &error);
    uint32_t parent_number = 0;
    if (parent) {
      parent_number = (uint32_t)out.dicts.size();
      out.parents.push_back(parent_number);
      out.dicts.push_back(parent);
    } else if (error != CTF_ERR_ARCHIVE_NAME_NOT_FOUND) {
      return fail(error);
    }
    ctf_iterator *it = nullptr;
    for (;;) {
      ctf_dict *member = ctf_arc_next_dict(input->archive, &it, nullptr, true, &error);
      if (member == nullptr) {
        if (error == CTF_ERR_ITERATION_END) break;
        ctf_iterator_free(&it);
        return fail(error);
      }
      uint32_t position = (uint32_t)out.dicts.size();
      uint32_t number = 0;
      // Say one plain dictionary is at position 0 and an archive's ".ctf" follows at 1. Two
      // children from the walk then land at 2 and 3, and the parents become 0, 1, 1, 1. Without a
      // ".ctf" the two children would sit at 1 and 2 and give those positions themselves.
      if (member->is_child) {
        if (parent) {
          ctf_set_parent(member, parent);
          number = parent_number;
        } else {
          number = position;
        }
      }
      out.parents.push_back(number);
      out.dicts.push_back(member);
    }
  }
  return 0;
}

void close_gathered(gathered &g) {
  for (ctf_dict *d : g.dicts) ctf_dict_close(d);
  g.dicts.clear();
}

// ---- variables and symbols ----

ctf_id_t variable_in(ctf_dict *dict, const char *name) {
  ctf_writable *w = ctf_writable_of(dict);
  auto found = w->var_index.find(name);
  return found == w->var_index.end() ? -1 : w->vars[found->second].type;
}

// A variable or symbol of a damaged input may give a type the input does
// not hold: no type was hashed for it, so it cannot be mapped. That input
// costs the link its output: 0, or -1 with the output's error set.
int check_input_type(ctf_dict *output, ctf_dict *link, ctf_dict *input, const char *what, const char *name,
                     ctf_id_t type) {
  // Type 0 stands for no type, so there is nothing to look up.
  if (type == 0) return 0;
  ctf_dict *owner = input;
  // The lookup moves `owner` to the dictionary that really holds the type, which may be the
  // input's parent. The ID must be the canonical one there, since the type mapping is keyed by ID.
  if (ctf_type_record(&owner, type) != nullptr && ctf_type_id_canonical(owner, type)) return 0;
  ctf_queue_diagnostic(link, false, CTF_ERR_BAD_TYPE_ID, "%s %s in input file %s has type %lx, which it does not hold",
                       what, name, unit_or_unnamed(input), (unsigned long)type);
  if (output != link) ctf_set_errno(output, CTF_ERR_BAD_TYPE_ID);
  return ctf_set_errno(link, CTF_ERR_BAD_TYPE_ID);
}

// Places one variable in the shared output when its type was emitted there and the name is free or
// has the same type. Otherwise it goes into the child of the input's unit, unless hidden_skip
// forbids that. A variable that fits nowhere is skipped and still returns 0; only real errors
// return -1.
int link_one_variable(ctf_dict *output, ctf_dict *link, ctf_dict *input, const char *name, ctf_id_t type,
                      bool hidden_skip, const char *what = "variable") {
  if (check_input_type(output, link, input, what, name, type) != 0) return -1;
  ctf_link_state *l = ctf_link_state_of(link);
  // A nonzero answer from the filter leaves the name out. Symbols carried over as variables pass
  // through it as well, with the input's own type ID.
  if (l->var_filter && l->var_filter(input, name, type, l->var_filter_arg)) return 0;
  ctf_id_t mapped = ctf_dedup_type_mapping(output, input, type);
  if (mapped < 0) return -1;
  // A mapping of 0 means the shared output does not hold the type. An equal name with another type
  // falls through to the unit's child: if x is type 12 in the output and this input maps it to 15,
  // x with type 15 is tried in the child.
  if (mapped != 0) {
    ctf_id_t existing = variable_in(output, name);
    if (existing < 0) return ctf_add_global_var(output, name, mapped);
    if (existing == mapped) return 0;
    ctf_debug_print("Inexpressible duplicate variable %s skipped.\n", name);
  }
  if (hidden_skip) {
    ctf_debug_print("Variable %s in input file %s depends on a type %lx hidden due to conflicts: skipped.\n", name,
                    unit_or_unnamed(input), (unsigned long)type);
    return 0;
  }
  ctf_dict *unit = unit_output(link, input, nullptr);
  if (unit == nullptr) return -1;
  // A mapping found in the shared output stays valid here, because the child has that output as
  // its parent. Only a type missing there is looked up in the child itself.
  if (mapped == 0) {
    mapped = ctf_dedup_type_mapping(unit, input, type);
    if (mapped < 0) return ctf_set_errno(output, ctf_last_error(unit));
    if (mapped == 0) {
      ctf_queue_diagnostic(link, true, 0, "type %lx for variable %s in input file %s not found: skipped",
                           (unsigned long)type, name, unit_or_unnamed(input));
      return 0;
    }
  }
  ctf_id_t existing = variable_in(unit, name);
  if (existing >= 0) {
    // The child is the last place to try, so a clash here keeps the first definition and drops
    // this one.
    if (existing != mapped) ctf_debug_print("Inexpressible duplicate variable %s skipped.\n", name);
    return 0;
  }
  if (ctf_add_global_var(unit, name, mapped) != 0) return ctf_set_errno(output, ctf_last_error(unit));
  return 0;
}

// Carries the variables of each input over, then its data and function symbols, entered as
// variables too. With cu_mapped set, names that do not fit the output are dropped, as a unit group
// has no per-unit children.
int link_variables(ctf_dict *output, ctf_dict *link, gathered &g, bool cu_mapped) {
  for (ctf_dict *input : g.dicts) {
    ctf_iterator *it = nullptr;
    const char *name = nullptr;
    ctf_id_t type;
    while ((type = ctf_next_variable(input, &it, &name)) >= 0)
      if (link_one_variable(output, link, input, name, type, cu_mapped) != 0) {
        // The library frees an iterator only when its walk reaches the end, so a walk given up
        // early must free it here.
        ctf_iterator_free(&it);
        return -1;
      }
    // A negative type ends the walk both at the end and on an error; the input's error code tells
    // the two apart.
    if (ctf_last_error(input) != CTF_ERR_ITERATION_END) return ctf_set_errno(output, ctf_last_error(input));
    // Symbols are always passed with hidden_skip set, so this pass never makes a per-unit child
    // for them. For a unit group it is the only way symbols get through, since link_symbol_types
    // runs only in the main link.
    for (bool functions : {false, true}) {
      it = nullptr;
      while ((type = ctf_next_symbol(input, &it, &name, functions)) >= 0)
        if (link_one_variable(output, link, input, name, type, true, "symbol") != 0) {
          ctf_iterator_free(&it);
          return -1;
        }
      if (ctf_last_error(input) != CTF_ERR_ITERATION_END) return ctf_set_errno(output, ctf_last_error(input));
    }
  }
  return 0;
}

// 1: a clash, 0: the same type already there, -1: nothing there.
int symbol_state(ctf_dict *dict, bool function, const char *name, ctf_id_t type) {
  ctf_writable *w = ctf_writable_of(dict);
  // A name already recorded as the other sort of symbol clashes whatever its type is, so that one
  // name never ends up in both tables.
  if ((function ? w->obj_sym_types : w->func_sym_types).find(name) >= 0) return 1;
  ctf_id_t mine = (function ? w->func_sym_types : w->obj_sym_types).find(name);
  if (mine < 0) return -1;
  return mine == type ? 0 : 1;
}

// Gives each input symbol its output type, trying the link first and the unit's child when the
// type is not shared or the name clashes. If x has type 12 in the link and the next input maps x
// to 15, that input's child receives x with 15. Unlike a variable, a symbol that clashes even in
// the child fails the link.
int link_symbol_types(ctf_dict *link, gathered &g) {
  for (ctf_dict *input : g.dicts) {
    for (bool function : {false, true}) {
      ctf_iterator *it = nullptr;
      const char *name = nullptr;
      ctf_id_t type;
      while ((type = ctf_next_symbol(input, &it, &name, function)) >= 0) {
        if (check_input_type(link, link, input, "symbol", name, type) != 0) {
          ctf_iterator_free(&it);
          return -1;
        }
        ctf_id_t mapped = ctf_dedup_type_mapping(link, input, type);
        if (mapped < 0) {
          ctf_iterator_free(&it);
          return -1;
        }
        ctf_dict *unit = nullptr;
        if (mapped != 0) {
          int state = symbol_state(link, function, name, mapped);
          if (state == 0) continue;
          if (state < 0) {
            // The name is new in the link, so no child is needed.
            if (ctf_add_symbol_type(link, function, name, mapped) != 0) {
              ctf_iterator_free(&it);
              return -1;
            }
            continue;
          }
          unit = unit_output(link, input, nullptr);
        } else {
          unit = unit_output(link, input, nullptr);
          if (unit) {
            mapped = ctf_dedup_type_mapping(unit, input, type);
            if (mapped == 0) {
              // A type that neither the link nor the child holds costs only this symbol, with a
              // warning.
              ctf_queue_diagnostic(link, true, 0, "type %lx for symbol %s in input file %s not found: skipped",
                                   (unsigned long)type, name, unit_or_unnamed(input));
              continue;
            }
          }
        }
        if (unit == nullptr || mapped < 0) {
          ctf_iterator_free(&it);
          return -1;
        }
        int state = symbol_state(unit, function, name, mapped);
        if (state == 0) continue;
        if (state > 0) {
          ctf_iterator_free(&it);
          ctf_queue_diagnostic(link, false, CTF_ERR_DUPLICATE_NAME,
                               "symbol %s in input file %s found conflicting even when trying in per-CU dict.", name,
                               unit_or_unnamed(input));
          return ctf_set_errno(link, CTF_ERR_DUPLICATE_NAME);
        }
        if (ctf_add_symbol_type(unit, function, name, mapped) != 0) {
          ctf_iterator_free(&it);
          return ctf_set_errno(link, ctf_last_error(unit));
        }
      }
      if (ctf_last_error(input) != CTF_ERR_ITERATION_END) {
        ctf_set_errno(link, ctf_last_error(input));
        ctf_queue_diagnostic(link, false, 0, function ? "iterating over function symbols" : "iterating over data symbols");
        return -1;
      }
    }
  }
  return 0;
}

// ---- the phases ----

// A group of inputs mapped onto one output unit becomes one input.
int link_unit_group(ctf_dict *link, const std::string &output_unit, const std::vector<std::string> &group,
                    uint32_t flags) {
  ctf_link_state *l = ctf_link_state_of(link);
  ctf_link_input *single = nullptr;
  int64_t count = count_inputs(link, &group, &single);
  // No registered input belongs to this group, so there is nothing to merge and no record is made.
  if (count == 0) return 0;
  if (count < 0) return -1;
  // One record needs no deduplication of its own: it is renamed to the output unit and goes into
  // the main link as it is.
  if (single) {
    int error = 0;
    ctf_iterator *it = nullptr;
    if (single->dict == nullptr) {
      single->dict = ctf_arc_next_dict(single->archive, &it, nullptr, false, &error);
      ctf_iterator_free(&it);
      if (single->dict == nullptr) {
        ctf_set_errno(link, error);
        ctf_queue_diagnostic(link, false, 0, "cannot open archive %s in CU-mapped CTF link", single->name.c_str());
        return -1;
      }
    }
    if (single->name == output_unit) return 0;
    ctf_cuname_set(single->dict, output_unit.c_str());
    ctf_archive_handle *archive = single->archive;
    ctf_dict *dict = single->dict;
    // The archive and dictionary are moved out of the record first, because delete_input releases
    // whatever the record still holds.
    single->archive = nullptr;
    single->dict = nullptr;
    // The search goes by record and not by name, since the key may carry a number. The loop must
    // stop after the deletion, which changes the vector it walks.
    for (auto &[key, input] : l->inputs)
      if (input == single) {
        std::string old = key;
        delete_input(l, old);
        break;
      }
    return add_input_record(l, archive, dict, output_unit.c_str());
  }
  gathered g;
  if (gather_inputs(link, &group, g) != 0) return -1;
  int error = 0;
  ctf_dict *working = ctf_dict_create(&error);
  if (working == nullptr) {
    close_gathered(g);
    ctf_set_errno(link, error);
    ctf_queue_diagnostic(link, false, error, "cannot create per-CU CTF archive for %s", output_unit.c_str());
    return -1;
  }
  ctf_set_dict_flag(working, LCTF_STRICT_NO_DUP_ENUMERATORS, 1);
  ctf_writable *ww = ctf_writable_of(working);
  // The working dictionary uses the link's set of interned strings. ctf_link_inputs has to set
  // that up before any group is linked, as it is read here without a check.
  ww->dedup_atoms = new ctf_dedup_atom_holder{ctf_writable_of(link)->dedup_atoms->set};
  ww->link_mode = flags;
  ctf_cuname_set(working, output_unit.c_str());
  // The error is copied to the link before the working dictionary that holds it is closed. The
  // deduplicator's state is released while the inputs are still open. The group's inputs are
  // dropped as well, so a failed group does not stay registered.
  auto failed = [&](const char *message) {
    ctf_set_errno(link, ctf_last_error(working));
    ctf_queue_diagnostic(link, false, 0, message, output_unit.c_str());
    ctf_dedup_release(working);
    close_gathered(g);
    for (const std::string &name : group) delete_input(l, name);
    ctf_dict_close(working);
    return -1;
  };
  if (ctf_dedup(working, g.dicts.data(), (uint32_t)g.dicts.size(), true) != 0)
    return failed("CU-mapped deduplication failed for %s");
  std::vector<ctf_dict *> *outputs =
      ctf_dedup_emit_all(working, g.dicts.data(), (uint32_t)g.dicts.size(), g.parents.data(), true);
  if (outputs == nullptr) return failed("CU-mapped deduplicating link type emission failed for %s");
  for (size_t k = 1; k < outputs->size(); ++k) ctf_dict_close((*outputs)[k]);
  // The working dictionary is used further on and ends up in the archive handle below, so this
  // close gives up only the reference held by the list.
  ctf_dict_close((*outputs)[0]);
  delete outputs;
  if (!(flags & CTF_LINK_NO_VARIABLES) && link_variables(working, link, g, true) != 0)
    return failed("CU-mapped deduplicating link variable emission failed for %s");
  ctf_dedup_release(working);
  close_gathered(g);
  // The inputs go before the result is added so that the output name is free. With "a.c" and "b.c"
  // merged into "a.c", the result is stored as "a.c"; with both still there it would become
  // "a.c#2".
  for (const std::string &name : group) delete_input(l, name);
  ctf_move_diagnostics_to_global(working);
  // The group's output stands for the group from now on.
  auto *handle = new ctf_archive_handle();
  handle->dict = working;
  return add_input_record(l, handle, nullptr, output_unit.c_str());
}

int link_main(ctf_dict *link, uint32_t flags) {
  ctf_link_state *l = ctf_link_state_of(link);
  ctf_link_input *single = nullptr;
  // The number itself is not used, but the call opens the inputs known only by name; without it
  // gather_inputs would leave them out.
  if (count_inputs(link, nullptr, &single) < 0) return -1;
  gathered g;
  if (gather_inputs(link, nullptr, g) != 0) return -1;
  // A link of a single dictionary takes over that dictionary's unit name.
  if (g.dicts.size() == 1 && g.dicts[0]->ctf_unit_name) ctf_cuname_set(link, g.dicts[0]->ctf_unit_name);
  uint32_t count = (uint32_t)g.dicts.size();
  if (ctf_dedup(link, g.dicts.data(), count, false) != 0) {
    ctf_queue_diagnostic(link, false, 0, "deduplication failed for %s", ctf_input_display_name(link));
    close_gathered(g);
    return -1;
  }
  std::vector<ctf_dict *> *outputs = ctf_dedup_emit_all(link, g.dicts.data(), count, g.parents.data(), false);
  if (outputs == nullptr) {
    ctf_queue_diagnostic(link, false, 0, "deduplicating link type emission failed for %s",
                         ctf_input_display_name(link));
    ctf_dedup_release(link);
    close_gathered(g);
    return -1;
  }
  ctf_dict_close((*outputs)[0]);
  // The emitted children pass into the link state, which closes them from now on. Only the list
  // itself is deleted afterwards.
  for (size_t k = 1; k < outputs->size(); ++k) store_output(l, unit_or_unnamed((*outputs)[k]), (*outputs)[k]);
  delete outputs;
  if (!(flags & CTF_LINK_NO_VARIABLES) && link_variables(link, link, g, false) != 0) {
    ctf_queue_diagnostic(link, false, 0, "deduplicating link variable emission failed for %s",
                         ctf_input_display_name(link));
    // The outputs are incomplete at this point and are all dropped. The inputs stay registered,
    // unlike after a success.
    drop_outputs(link, l);
    ctf_dedup_release(link);
    close_gathered(g);
    return -1;
  }
  if (link_symbol_types(link, g) != 0) {
    ctf_queue_diagnostic(link, false, 0, "deduplicating link symbol emission failed for %s",
                         ctf_input_display_name(link));
    drop_outputs(link, l);
    ctf_dedup_release(link);
    close_gathered(g);
    return -1;
  }
  ctf_dedup_release(link);
  close_gathered(g);
  // A successful link uses up its inputs, and what is needed of them is now in the outputs. The
  // key table is cleared with them because it points at the deleted records.
  for (auto &[key, input] : l->inputs) {
    ctf_dict_close(input->dict);
    ctf_arc_release(input->archive);
    delete input;
  }
  l->inputs.clear();
  l->input_keys.clear();
  link->ctf_err = 0;
  return 0;
}

}  // namespace

// ---- registration ----

int ctf_link_add_input(ctf_dict *link, ctf_archive_handle *archive, const char *name) {
  if (name == nullptr) return ctf_set_errno(link, EINVAL);
  ctf_link_state *l = ctf_link_state_of(link);
  // Once ctf_link_inputs has run, successfully or not, no more inputs are accepted. The archive
  // may be null here; the file is then opened by name during the link.
  if (l->has_outputs) return ctf_set_errno(link, CTF_ERR_LINK_ADD_LATE);
  return add_input_record(l, archive, nullptr, name);
}

int ctf_link_add_unit_mapping(ctf_dict *link, const char *input_unit, const char *output_unit) {
  if (input_unit == nullptr || output_unit == nullptr) return ctf_set_errno(link, EINVAL);
  ctf_link_state *l = ctf_link_state_of(link);
  if (!l->outputs.empty()) return ctf_set_errno(link, CTF_ERR_LINK_ADD_LATE);
  // An input unit maps to one output at most, so a new mapping replaces the old one in both
  // tables. Mapping "a.c" to "x" and then to "y" leaves group "x" empty and "a.c" in group "y".
  // The old group is changed before the erase, which destroys the names compared.
  for (auto it = l->unit_map.begin(); it != l->unit_map.end(); ++it) {
    if (it->first != input_unit) continue;
    for (auto &[out, members] : l->unit_groups)
      if (out == it->second) members.erase(std::remove(members.begin(), members.end(), it->first), members.end());
    l->unit_map.erase(it);
    break;
  }
  l->unit_map.emplace_back(input_unit, output_unit);
  for (auto &[out, members] : l->unit_groups) {
    if (out != output_unit) continue;
    members.push_back(input_unit);
    return 0;
  }
  l->unit_groups.push_back({output_unit, {input_unit}});
  return 0;
}

void ctf_link_set_name_changer(ctf_dict *link, ctf_link_memb_name_changer_fn changer, void *argument) {
  ctf_link_state *l = ctf_link_state_of(link);
  l->name_changer = changer;
  l->name_changer_arg = argument;
}

void ctf_link_set_var_filter(ctf_dict *link, ctf_link_variable_filter_fn filter, void *argument) {
  ctf_link_state *l = ctf_link_state_of(link);
  l->var_filter = filter;
  l->var_filter_arg = argument;
}

// Links every unit group first, each leaving one input in place of its members, and then
// everything that is registered in the main link. A repeated call drops the outputs of the one
// before. Returns 0, or -1 with the link's error set.
int ctf_link_inputs(ctf_dict *link, uint32_t flags) {
  ctf_link_state *l = ctf_link_state_of(link);
  bool strict = link->strict_no_dup_enumerators;
  ctf_writable_of(link)->link_mode = flags;
  if (l->has_outputs) drop_outputs(link, l);
  l->has_outputs = true;
  // Must come before the groups, whose working dictionaries take their string set from the link.
  ctf_dedup_share_atoms(link);
  int status = 0;
  for (size_t k = 0; status == 0 && k < l->unit_groups.size(); ++k) {
    auto group = l->unit_groups[k];
    status = link_unit_group(link, group.first, group.second, flags);
  }
  if (status == 0) status = link_main(link, flags);
  link->strict_no_dup_enumerators = strict;
  // A failure that left no error code, or only the lack of CTF data, does not count as one: the
  // call goes on and returns 0.
  if (status != 0 && ctf_last_error(link) != 0 && ctf_last_error(link) != CTF_ERR_NO_CTF_DATA) return -1;
  // Gives each mapped output unit a dictionary even when nothing went into it. A unit that already
  // has an output keeps it, since unit_output finds it by name.
  if ((flags & CTF_LINK_EMPTY_UNIT_OUTPUTS) && !l->unit_groups.empty())
    for (auto &[out, members] : l->unit_groups)
      if (unit_output(link, nullptr, out.c_str()) == nullptr) return -1;
  return 0;
}

size_t ctf_link_output_count(const ctf_dict *link) {
  // Asking for the count must not create a link state, so a dictionary that never linked answers
  // 0.
  return link->ctf_dyn && link->ctf_dyn->link ? link->ctf_dyn->link->outputs.size() : 0;
}

ctf_dict *ctf_link_output(const ctf_dict *link, const char *key) {
  if (link->ctf_dyn == nullptr || link->ctf_dyn->link == nullptr) return nullptr;
  return output_named(link->ctf_dyn->link, key);
}

// ---- strings and symbols ----

int ctf_link_set_string_source(ctf_dict *link, ctf_link_strtab_fn next, void *argument) {
  ctf_writable *w = ctf_writable_of(link);
  if (w->static_types != 0) return ctf_set_errno(link, CTF_ERR_READ_ONLY);
  ctf_link_state *l = ctf_link_state_of(link);
  uint32_t offset = 0;
  // The callback returns null after the last string and stores each string's offset through the
  // pointer. Only outputs that exist now learn the strings, so this belongs after ctf_link_inputs.
  while (const char *text = next(&offset, argument)) {
    ctf_str_note_external(link, text, offset);
    for (auto &[key, output] : l->outputs) ctf_str_note_external(output, text, offset);
  }
  return 0;
}

bool ctf_link_symbol_is_skipped(const ctf_link_symbol *s) {
  // A symbol reported by name offset alone has no text to judge yet. It passes here and is tested
  // again once ctf_link_bind_symbols has found its name.
  if (s->st_nameidx_set) return false;
  if (s->st_name == nullptr || *s->st_name == '\0' || s->st_shndx == 0) return true;
  if (strcmp(s->st_name, "_START_") == 0 || strcmp(s->st_name, "_END_") == 0) return true;
  // All three conditions have to hold: the same symbol with a nonzero value is kept.
  return s->st_shndx == 0xfff1 && s->st_type == 1 && s->st_value == 0;
}

int ctf_link_note_symbol(ctf_dict *link, const ctf_link_symbol *symbol) {
  // After memory has run out once, further reports are refused, since a gap in the symbols could
  // not be noticed later.
  if (ctf_last_error(link) == ENOMEM) return -ENOMEM;
  if (ctf_writable_of(link)->static_types != 0) return ctf_set_errno(link, CTF_ERR_READ_ONLY);
  if (ctf_link_symbol_is_skipped(symbol) || (symbol->st_type != 1 && symbol->st_type != 2)) return 0;
  ctf_link_state *l = ctf_link_state_of(link);
  auto *pending = new (std::nothrow) ctf_pending_symbol{{}, {symbol->st_name ? symbol->st_name : "", *symbol}};
  if (pending == nullptr) return ctf_set_errno(link, ENOMEM);
  // The symbol must point at the record's own copy of the name, as the caller's text may be gone
  // by the time of binding. A short std::string keeps its text inside itself, so the record must
  // not be moved afterwards. A null name stays null and is looked up by offset when bound.
  pending->owned.sym.st_name = symbol->st_name ? pending->owned.name.c_str() : nullptr;
  ctf_dlist_push_back(&l->pending_syms, pending);
  return 0;
}

namespace {
void release_bound_symbol(void *bound) { delete static_cast<ctf_owned_link_symbol *>(bound); }
}  // namespace

int ctf_link_bind_symbols(ctf_dict *link) {
  if (ctf_writable_of(link)->static_types != 0) return ctf_set_errno(link, CTF_ERR_READ_ONLY);
  ctf_link_state *l = ctf_link_state_of(link);
  // Every report is taken now: those left when binding stops early go too.
  ctf_dlist pending{};
  ctf_dlist_take_all(&pending, &l->pending_syms);
  // Frees the reports still in the list on every way out, including the early error returns below.
  struct drain {
    ctf_dlist &list;
    ~drain() { ctf_free_pending_symbols(list); }
  } left{pending};
  while (!ctf_dlist_is_empty(&pending)) {
    auto *entry = reinterpret_cast<ctf_pending_symbol *>(pending.next);
    ctf_dlist_remove(&pending, entry);
    // The entry has just left the list, so this pointer is its only owner and the cleanup above
    // cannot delete it a second time.
    std::unique_ptr<ctf_pending_symbol> taken(entry);
    ctf_owned_link_symbol &p = entry->owned;
    if (p.sym.st_name == nullptr) {
      // Bit 31 selects the linker's string table: offset 0x10 is looked up as 0x80000010. The
      // linker's strings therefore have to be supplied before binding.
      const char *text = ctf_str_lookup(link, p.sym.st_name_offset | 0x80000000u);
      if (text == nullptr) {
        ctf_report_assertion(link, __FILE__, __LINE__, "did->cid_sym.st_name != NULL");
        // Releasing the records would leave the index pointing at freed memory, so the table, the
        // index and the highest index are reset together.
        if (l->syms_by_name) ctf_dynhash_clear(l->syms_by_name);
        l->syms_by_index.clear();
        l->has_syms_by_name = false;
        l->dynsymmax = 0;
        return -CTF_ERR_INTERNAL;
      }
      p.name = text;
      p.sym.st_nameidx_set = 0;
    }
    // Assigning p.name may have moved its text, so the pointer is taken again before it is used.
    p.sym.st_name = p.name.c_str();
    if (ctf_link_symbol_is_skipped(&p.sym)) continue;
    ctf_debug_print("symbol from linker: %s (%x)\n", p.name.c_str(), p.sym.st_symidx);
    if (l->syms_by_name == nullptr &&
        (l->syms_by_name = ctf_dynhash_new(ctf_key_hash_string, ctf_key_eq_string, nullptr, release_bound_symbol)) ==
            nullptr)
      return ctf_set_errno(link, ENOMEM);
    l->has_syms_by_name = true;
    // A name bound again keeps its record (the table's key is its name).
    auto *bound = static_cast<ctf_owned_link_symbol *>(ctf_dynhash_get(l->syms_by_name, p.name.c_str()));
    if (bound == nullptr) {
      bound = new (std::nothrow) ctf_owned_link_symbol{p.name, p.sym};
      if (bound == nullptr) return ctf_set_errno(link, ENOMEM);
      // The key is the text inside the value, which is why the table releases only values. It
      // lives as long as the record and must not be changed while the record is in the table.
      if (ctf_dynhash_put(l->syms_by_name, const_cast<char *>(bound->name.c_str()), bound) < 0) {
        delete bound;
        return ctf_set_errno(link, ENOMEM);
      }
    }
    // Applies to new and known names alike, so the last report of a name wins. The copied name
    // pointer refers to the report, which is deleted after this round, and is therefore replaced
    // by the record's own.
    bound->sym = p.sym;
    bound->sym.st_name = bound->name.c_str();
    if (p.sym.st_symidx > l->dynsymmax) l->dynsymmax = p.sym.st_symidx;
  }
  if (l->syms_by_name == nullptr || ctf_dynhash_elements(l->syms_by_name) == 0) {
    ctf_debug_print("No symbols: not a final link.\n");
    l->has_syms_by_name = false;
    return 0;
  }
  // A highest index of 7 gives 8 slots, 0 to 7; indexes without a symbol stay null. The maximum
  // covers earlier bindings too, so every record in the table fits.
  l->syms_by_index.assign(l->dynsymmax + 1, nullptr);
  ctf_dynhash_walk(
      l->syms_by_name,
      [](void *, void *value, void *argument) {
        auto *bound = static_cast<const ctf_owned_link_symbol *>(value);
        (*static_cast<std::vector<const ctf_owned_link_symbol *> *>(argument))[bound->sym.st_symidx] = bound;
      },
      &l->syms_by_index);
  return 0;
}

// ---- writing ----

int ctf_arc_write_mem(std::vector<uint8_t> &out, ctf_dict **dicts, size_t count, const char **names,
                      uint64_t threshold) {
  auto put64 = [&](size_t at, uint64_t v) {
    // Writes the lowest byte first, whatever the host's byte order.
    for (int i = 0; i < 8; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
  };
  // Five 8-byte fields and then a 16-byte directory entry per member: two members give 40 + 32 =
  // 72.
  size_t header = 40 + 16 * count;
  ctf_debug_print("Writing CTF archive with %lu files\n", (unsigned long)count);
  ctf_debug_print("headersz is %lu\n", (unsigned long)header);
  out.assign(header, 0);
  put64(0, CTF_ARCHIVE_MAGIC);
  put64(8, count ? (uint64_t)dicts[0]->ctf_model->code : 0);
  put64(16, count);
  put64(32, header);
  std::string name_table;
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> entries;
  for (size_t k = 0; k < count; ++k) {
    size_t size = 0;
    unsigned char *bytes = ctf_write_mem(dicts[k], &size, threshold);
    if (bytes == nullptr) {
      ctf_queue_diagnostic(dicts[0], false, ctf_last_error(dicts[k]), "ctf_arc_write(): cannot write CTF file to archive");
      return ctf_last_error(dicts[k]);
    }
    size_t start = out.size();
    out.resize(start + 8);
    out.insert(out.end(), bytes, bytes + size);
    free(bytes);
    // The stored length includes its own 8 bytes. A member of 13 bytes starting at 72 ends at 93
    // and stores 21; the padding then brings the size to 96, so the next member starts on a
    // multiple of 8.
    put64(start, out.size() - start);
    out.resize((out.size() + 7) & ~size_t(7), 0);
    // The name offset counts from the start of the name table, the member offset from the end of
    // the directory.
    entries.push_back({names[k], {name_table.size(), start - header}});
    name_table += names[k];
    name_table.push_back('\0');
  }
  // Only the directory is put in name order. Members and names stay in the order given, which is
  // why each entry carries its offsets along.
  std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t k = 0; k < entries.size(); ++k) {
    put64(40 + 16 * k, entries[k].second.first);
    put64(48 + 16 * k, entries[k].second.second);
  }
  put64(24, out.size());
  out.insert(out.end(), name_table.begin(), name_table.end());
  return 0;
}

// Returns a plain dictionary when the link has no outputs, otherwise an archive with the link as
// its first member. The buffer is allocated with malloc and belongs to the caller. Null on
// failure, with the link's error set.
unsigned char *ctf_link_write_output(ctf_dict *link, size_t *size, uint64_t threshold) {
  ctf_link_state *l = ctf_link_state_of(link);
  ctf_writable *w = ctf_writable_of(link);
  w->link_active = true;
  for (auto &[key, input] : l->inputs) {
    if (input->archive == nullptr) continue;
    int error = 0;
    ctf_iterator *it = nullptr;
    ctf_dict *first = ctf_arc_next_dict(input->archive, &it, nullptr, false, &error);
    ctf_iterator_free(&it);
    if (first == nullptr) continue;
    const ctf_header_t &h = first->ctf_header;
    if (!(first->ctf_header_flags & CTF_F_NEWFUNCINFO) && h.cth_function_off != h.cth_varoff)
      ctf_queue_diagnostic(link, true, 0,
                           "linker input %s has CTF func info but uses an old, unreleased func info format: this "
                           "func info section will be dropped.",
                           key.c_str());
    ctf_dict_close(first);
  }
  // Has to run after the writing whether it worked or not. It also lifts the strict enumerator
  // rule that unit_output put on the children, unless the link itself asks for it.
  auto finish = [&]() {
    w->link_active = false;
    for (auto &[key, output] : l->outputs) {
      ctf_writable_of(output)->link_active = false;
      if (!link->strict_no_dup_enumerators) output->strict_no_dup_enumerators = false;
    }
  };
  if (l->outputs.empty()) {
    unsigned char *bytes = ctf_write_mem(link, size, threshold);
    finish();
    return bytes;
  }
  std::vector<std::string> names = {".ctf"};
  std::vector<ctf_dict *> dicts = {link};
  if (l->name_changer) {
    if (char *changed = l->name_changer(link, ".ctf", l->name_changer_arg)) {
      // The changer returns an allocated string, copied here and then freed. Null keeps the name.
      names[0] = changed;
      free(changed);
    }
  }
  bool renamed_parent = names[0] != ".ctf";
  for (auto &[key, output] : l->outputs) {
    // An output renames itself only through a changer of its own.
    std::string name = key;
    ctf_link_state *own = output->ctf_dyn ? output->ctf_dyn->link : nullptr;
    if (own && own->name_changer)
      if (char *changed = own->name_changer(output, key.c_str(), own->name_changer_arg)) {
        name = changed;
        free(changed);
      }
    names.push_back(name);
    dicts.push_back(output);
    // A child finds its parent in the archive by name, so it must record the changed one before it
    // is written.
    if (renamed_parent) ctf_parent_name_set(output, names[0].c_str());
    ctf_writable *ow = ctf_writable_of(output);
    ow->link_mode = w->link_mode;
    ow->link_active = true;
  }
  // The pointers are taken only when the list is complete, because adding a name may move the
  // earlier strings.
  std::vector<const char *> name_pointers;
  for (const std::string &n : names) name_pointers.push_back(n.c_str());
  std::vector<uint8_t> bytes;
  int error = ctf_arc_write_mem(bytes, dicts.data(), dicts.size(), name_pointers.data(), threshold);
  finish();
  if (error != 0) {
    ctf_set_errno(link, error);
    ctf_queue_diagnostic(link, false, error, "cannot write archive in link: %s failure", "archive writing");
    return nullptr;
  }
  auto *buffer = static_cast<unsigned char *>(malloc(bytes.size()));
  if (buffer == nullptr) {
    ctf_set_errno(link, ENOMEM);
    ctf_queue_diagnostic(link, false, ENOMEM, "cannot write archive in link: %s failure",
                         "CTF archive buffer allocation");
    return nullptr;
  }
  memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return buffer;
}
