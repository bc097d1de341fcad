// Type names: the chain of a type's referenced types grouped by C
// precedence (base, pointer, array, function) and printed with parentheses
// where the chain's order and C's disagree.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "ctf/ctf_internal.h"
#include "support/hex_text.h"

namespace {

enum precedence { prec_base = 0, prec_pointer, prec_array, prec_function, prec_count };

struct decl_node {
  ctf_id_t type;
  uint32_t kind;
  uint32_t count;
};

// Bounds on hostile chains: how deeply function arguments may nest, and
// how many nodes one name may take in all.
constexpr unsigned nesting_limit = 256;
constexpr uint64_t node_budget = 1u << 20;

// The nodes of one name, each list in its order of output: pushes to the
// front get decreasing keys, pushes to the back increasing ones, and the
// nodes are sorted by list and key before they are written. One flat
// vector, as a name's lists hold a node or two.
struct decl_entry {
  int prec;
  int64_t key;
  decl_node node;
};

struct declstack {
  explicit declstack(std::pmr::memory_resource *memory) : entries(memory) {}
  std::pmr::vector<decl_entry> entries;
  int64_t front_key[prec_count] = {0, 0, 0, 0};
  int64_t back_key[prec_count] = {0, 0, 0, 0};
  bool used[prec_count] = {false, false, false, false};
  int order[prec_count] = {-1, -1, -1, -1};
  int qualifier_prec = prec_base;
  int next_order = 0;
  std::string *text;
  size_t text_start;
  int error = 0;
  bool out_of_memory = false;  // appends stop once set
};

struct naming_budget {
  uint64_t nodes = 0;
};

void declstack_put(declstack &s, const char *text, size_t length) {
  if (s.out_of_memory) return;
  try {
    s.text->append(text, length);
  } catch (const std::bad_alloc &) {
    // A text that cannot be grown is dropped whole, never cut.
    s.text->resize(s.text_start);
    s.out_of_memory = true;
  }
}

void declstack_put(declstack &s, const char *text) { declstack_put(s, text, strlen(text)); }

// The keyword, a space and the name, as "struct %s" prints them.
void declstack_put_tagged(declstack &s, const char *keyword, const char *name) {
  declstack_put(s, keyword);
  declstack_put(s, " ", 1);
  declstack_put(s, name);
}

void add_node(declstack &s, int prec, decl_node node, bool qualifier) {
  if (!s.used[prec]) {
    s.used[prec] = true;
    s.order[prec] = s.next_order++;
  }
  bool front = false;
  if ((prec == prec_base || prec == prec_pointer) && prec > s.qualifier_prec)
    s.qualifier_prec = prec;
  else if (qualifier && prec == prec_base)
    front = true;
  int64_t key = front ? --s.front_key[prec] : s.back_key[prec]++;
  s.entries.push_back({prec, key, node});
}

// The chain is followed first and its nodes made innermost first, as the
// referenced type is pushed before the type that refers to it.
void declstack_push(declstack &s, ctf_dict *dict, ctf_id_t type, naming_budget &budget) {
  std::pmr::vector<ctf_id_t> chain(s.entries.get_allocator());
  uint64_t limit = dict->ctf_typemax + (dict->ctf_parent_dict ? dict->ctf_parent_dict->ctf_typemax : 0) + 1;
  for (;;) {
    if (chain.size() > limit || ++budget.nodes > node_budget) {
      s.error = CTF_ERR_CORRUPT;
      return;
    }
    chain.push_back(type);
    ctf_dict *owner = dict;
    const ctf_type_record_info *r = ctf_type_record(&owner, type);
    if (r == nullptr) {
      s.error = ctf_last_error(dict);
      return;
    }
    ctf_id_t next = -1;
    switch (r->kind) {
      case CTF_K_ARRAY: {
        ctf_array_info a;
        ctf_array_details(owner, type, &a);
        next = a.ctr_contents;
        break;
      }
      case CTF_K_TYPEDEF:
        if (*ctf_str_text(owner, r->name) == '\0') next = r->type;
        break;
      case CTF_K_FUNCTION:
      case CTF_K_POINTER:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: next = r->type; break;
      case CTF_K_SLICE: next = owner->u32_at(r->vdata); break;
      default: break;
    }
    if (next < 0) break;
    type = next;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ctf_id_t t = chain[i];
    ctf_dict *owner = dict;
    const ctf_type_record_info *r = ctf_type_record(&owner, t);
    decl_node node = {t, r->kind, 1};
    switch (r->kind) {
      case CTF_K_ARRAY: {
        ctf_array_info a;
        ctf_array_details(owner, t, &a);
        node.count = a.ctr_nelems;
        add_node(s, prec_array, node, false);
        break;
      }
      case CTF_K_TYPEDEF:
        if (*ctf_str_text(owner, r->name) != '\0') add_node(s, prec_base, node, false);
        break;
      case CTF_K_FUNCTION: add_node(s, prec_function, node, false); break;
      case CTF_K_POINTER: add_node(s, prec_pointer, node, false); break;
      case CTF_K_SLICE: break;
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: add_node(s, s.qualifier_prec, node, true); break;
      default: add_node(s, prec_base, node, false); break;
    }
  }
}

// Appends the name of the type to `out`; false with the error set (and
// `out` as it was) when it cannot be made.
bool name_type(ctf_dict *dict, ctf_id_t type, unsigned nesting, naming_budget &budget, std::string &out);

// Writes one node; false with the error set when it cannot be named.
bool write_node(declstack &s, ctf_dict *dict, const decl_node &node, unsigned nesting, naming_budget &budget) {
  ctf_dict *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(&owner, node.type);
  const char *name = ctf_str_text(owner, r->name);
  switch (node.kind) {
    case CTF_K_UNKNOWN:
      if (*name) {
        declstack_put(s, "(nonrepresentable type ");
        declstack_put(s, name);
        declstack_put(s, ")", 1);
      } else {
        declstack_put(s, "(nonrepresentable type)");
      }
      break;
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
    case CTF_K_TYPEDEF:
      if (*name == '\0') {
        ctf_set_errno(dict, CTF_ERR_CORRUPT);
        return false;
      }
      declstack_put(s, name);
      break;
    case CTF_K_POINTER: declstack_put(s, "*", 1); break;
    case CTF_K_ARRAY: {
      char digits[24];
      digits[0] = '[';
      char *end = put_decimal(digits + 1, node.count);
      *end++ = ']';
      declstack_put(s, digits, (size_t)(end - digits));
      break;
    }
    case CTF_K_FUNCTION: {
      ctf_func_info info;
      if (ctf_function_details(dict, node.type, &info) != 0) return false;
      std::vector<ctf_id_t> args(info.ctc_argc);
      if (info.ctc_argc && ctf_function_arg_types(dict, node.type, info.ctc_argc, args.data()) != 0) return false;
      declstack_put(s, "(*) (");
      for (uint32_t k = 0; k < info.ctc_argc; ++k) {
        if (!name_type(dict, args[k], nesting + 1, budget, *s.text)) return false;
        if (k + 1 < info.ctc_argc || (info.ctc_flags & CTF_FUNC_VARARG)) declstack_put(s, ", ", 2);
      }
      if (info.ctc_flags & CTF_FUNC_VARARG) declstack_put(s, "...", 3);
      declstack_put(s, ")", 1);
      break;
    }
    case CTF_K_STRUCT: declstack_put_tagged(s, "struct", name); break;
    case CTF_K_UNION: declstack_put_tagged(s, "union", name); break;
    case CTF_K_ENUM: declstack_put_tagged(s, "enum", name); break;
    case CTF_K_FORWARD:
      switch (r->type) {
        case CTF_K_STRUCT: declstack_put_tagged(s, "struct", name); break;
        case CTF_K_UNION: declstack_put_tagged(s, "union", name); break;
        case CTF_K_ENUM: declstack_put_tagged(s, "enum", name); break;
        default: ctf_set_errno(dict, CTF_ERR_CORRUPT); return false;
      }
      break;
    case CTF_K_VOLATILE: declstack_put(s, "volatile"); break;
    case CTF_K_CONST: declstack_put(s, "const"); break;
    case CTF_K_RESTRICT: declstack_put(s, "restrict"); break;
    default: break;
  }
  return true;
}

bool name_type(ctf_dict *dict, ctf_id_t type, unsigned nesting, naming_budget &budget, std::string &out) {
  if (nesting > nesting_limit) {
    ctf_set_errno(dict, CTF_ERR_CORRUPT);
    return false;
  }
  // A name's chain and nodes are a handful: kept on the stack unless a
  // long chain needs more.
  alignas(std::max_align_t) std::byte room[1024];
  std::pmr::monotonic_buffer_resource memory(room, sizeof room);
  declstack s(&memory);
  s.text = &out;
  s.text_start = out.size();
  declstack_push(s, dict, type, budget);
  if (s.error != 0) {
    ctf_set_errno(dict, s.error);
    return false;
  }
  std::sort(s.entries.begin(), s.entries.end(), [](const decl_entry &a, const decl_entry &b) {
    return a.prec != b.prec ? a.prec < b.prec : a.key < b.key;
  });
  bool pointers_out_of_order = s.order[prec_pointer] > prec_pointer;
  bool arrays_out_of_order = s.order[prec_array] > prec_array;
  int closing = arrays_out_of_order ? prec_array : pointers_out_of_order ? prec_pointer : -1;
  int opening = pointers_out_of_order ? prec_pointer : arrays_out_of_order ? prec_array : -1;
  uint32_t previous = CTF_K_POINTER;
  size_t at = 0;
  for (int prec = 0; prec < prec_count; ++prec) {
    for (; at < s.entries.size() && s.entries[at].prec == prec; ++at) {
      const decl_node &node = s.entries[at].node;
      if (previous != CTF_K_POINTER && previous != CTF_K_ARRAY) declstack_put(s, " ", 1);
      if (prec == opening) {
        declstack_put(s, "(", 1);
        opening = -1;
      }
      if (!write_node(s, dict, node, nesting, budget)) {
        out.resize(s.text_start);
        return false;
      }
      previous = node.kind;
    }
    if (prec == closing) declstack_put(s, ")", 1);
  }
  if (s.out_of_memory) {
    out.resize(s.text_start);
    ctf_set_errno(dict, ENOMEM);
    return false;
  }
  return true;
}

}  // namespace

bool ctf_type_name_append(ctf_dict *dict, ctf_id_t type, std::string &out) {
  if (dict == nullptr && type == -1) return false;
  naming_budget budget;
  return name_type(dict, type, 0, budget, out);
}

char *ctf_type_name_alloc(ctf_dict *dict, ctf_id_t type) {
  std::string name;
  if (!ctf_type_name_append(dict, type, name)) return nullptr;
  char *text = strdup(name.c_str());
  if (text == nullptr) ctf_set_errno(dict, ENOMEM);
  return text;
}

int64_t ctf_type_name_into(ctf_dict *dict, ctf_id_t type, char *buffer, size_t size) {
  char *name = ctf_type_name_alloc(dict, type);
  if (name == nullptr) return -1;
  size_t length = strlen(name);
  if (size > 0) {
    size_t copied = length < size ? length : size - 1;
    memcpy(buffer, name, copied);
    buffer[copied] = '\0';
  }
  if (length >= size) ctf_set_errno(dict, CTF_ERR_NAME_BUFFER_SMALL);
  free(name);
  return (int64_t)length;
}

char *ctf_type_name_buffer(ctf_dict *dict, ctf_id_t type, char *buffer, size_t size) {
  int64_t length = ctf_type_name_into(dict, type, buffer, size);
  if (length < 0 || (uint64_t)length >= size) return nullptr;
  return buffer;
}

const char *ctf_type_own_name(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(&owner, type);
  if (r == nullptr) return nullptr;
  return ctf_str_lookup(owner, r->name);
}

char *ctf_type_own_name_alloc(ctf_dict *dict, ctf_id_t type) {
  const char *name = ctf_type_own_name(dict, type);
  if (name == nullptr) return nullptr;
  char *copy = strdup(name);
  if (copy == nullptr) ctf_set_errno(dict, ENOMEM);
  return copy;
}
