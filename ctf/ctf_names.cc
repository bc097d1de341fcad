// Type names: the chain of a type's referenced types grouped by C
// precedence (base, pointer, array, function) and printed with parentheses
// where the chain's order and C's disagree.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "ctf/ctf_internal.h"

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

struct declstack {
  std::deque<decl_node> lists[prec_count];
  int order[prec_count] = {-1, -1, -1, -1};
  int qualifier_prec = prec_base;
  int next_order = 0;
  std::string text;
  int error = 0;
  bool out_of_memory = false;  // appends stop once set
};

struct naming_budget {
  uint64_t nodes = 0;
};

void declstack_append(declstack &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void declstack_append(declstack &s, const char *format, ...) {
  if (s.out_of_memory) return;
  char small[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A text that cannot be formatted or grown is dropped whole, never cut.
  auto fail = [&s] {
    s.text.clear();
    s.text.shrink_to_fit();
    s.out_of_memory = true;
  };
  if (length < 0) return fail();
  try {
    if ((size_t)length < sizeof small) {
      s.text.append(small, (size_t)length);
      return;
    }
    std::string big((size_t)length + 1, '\0');
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    s.text.append(big.data(), (size_t)length);
  } catch (const std::bad_alloc &) {
    fail();
  }
}

void add_node(declstack &s, int prec, decl_node node, bool qualifier) {
  if (s.lists[prec].empty()) s.order[prec] = s.next_order++;
  if ((prec == prec_base || prec == prec_pointer) && prec > s.qualifier_prec) {
    s.qualifier_prec = prec;
    s.lists[prec].push_back(node);
  } else if (qualifier && prec == prec_base) {
    s.lists[prec].push_front(node);
  } else {
    s.lists[prec].push_back(node);
  }
}

// The chain is followed first and its nodes made innermost first, as the
// referenced type is pushed before the type that refers to it.
void declstack_push(declstack &s, ctf_dict *dict, ctf_id_t type, naming_budget &budget) {
  std::vector<ctf_id_t> chain;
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

char *name_type(ctf_dict *dict, ctf_id_t type, unsigned nesting, naming_budget &budget);

// Writes one node; false with the error set when it cannot be named.
bool write_node(declstack &s, ctf_dict *dict, const decl_node &node, unsigned nesting, naming_budget &budget) {
  ctf_dict *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(&owner, node.type);
  const char *name = ctf_str_text(owner, r->name);
  switch (node.kind) {
    case CTF_K_UNKNOWN:
      if (*name) declstack_append(s, "(nonrepresentable type %s)", name);
      else declstack_append(s, "(nonrepresentable type)");
      break;
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
    case CTF_K_TYPEDEF:
      if (*name == '\0') {
        ctf_set_errno(dict, CTF_ERR_CORRUPT);
        return false;
      }
      declstack_append(s, "%s", name);
      break;
    case CTF_K_POINTER: declstack_append(s, "*"); break;
    case CTF_K_ARRAY: declstack_append(s, "[%u]", node.count); break;
    case CTF_K_FUNCTION: {
      ctf_func_info info;
      if (ctf_function_details(dict, node.type, &info) != 0) return false;
      std::vector<ctf_id_t> args(info.ctc_argc);
      if (info.ctc_argc && ctf_function_arg_types(dict, node.type, info.ctc_argc, args.data()) != 0) return false;
      declstack_append(s, "(*) (");
      for (uint32_t k = 0; k < info.ctc_argc; ++k) {
        char *arg = name_type(dict, args[k], nesting + 1, budget);
        if (arg == nullptr) return false;
        declstack_append(s, "%s", arg);
        free(arg);
        if (k + 1 < info.ctc_argc || (info.ctc_flags & CTF_FUNC_VARARG)) declstack_append(s, ", ");
      }
      if (info.ctc_flags & CTF_FUNC_VARARG) declstack_append(s, "...");
      declstack_append(s, ")");
      break;
    }
    case CTF_K_STRUCT: declstack_append(s, "struct %s", name); break;
    case CTF_K_UNION: declstack_append(s, "union %s", name); break;
    case CTF_K_ENUM: declstack_append(s, "enum %s", name); break;
    case CTF_K_FORWARD:
      switch (r->type) {
        case CTF_K_STRUCT: declstack_append(s, "struct %s", name); break;
        case CTF_K_UNION: declstack_append(s, "union %s", name); break;
        case CTF_K_ENUM: declstack_append(s, "enum %s", name); break;
        default: ctf_set_errno(dict, CTF_ERR_CORRUPT); return false;
      }
      break;
    case CTF_K_VOLATILE: declstack_append(s, "volatile"); break;
    case CTF_K_CONST: declstack_append(s, "const"); break;
    case CTF_K_RESTRICT: declstack_append(s, "restrict"); break;
    default: break;
  }
  return true;
}

char *name_type(ctf_dict *dict, ctf_id_t type, unsigned nesting, naming_budget &budget) {
  if (nesting > nesting_limit) {
    ctf_set_errno(dict, CTF_ERR_CORRUPT);
    return nullptr;
  }
  declstack s;
  declstack_push(s, dict, type, budget);
  if (s.error != 0) {
    ctf_set_errno(dict, s.error);
    return nullptr;
  }
  bool pointers_out_of_order = s.order[prec_pointer] > prec_pointer;
  bool arrays_out_of_order = s.order[prec_array] > prec_array;
  int closing = arrays_out_of_order ? prec_array : pointers_out_of_order ? prec_pointer : -1;
  int opening = pointers_out_of_order ? prec_pointer : arrays_out_of_order ? prec_array : -1;
  uint32_t previous = CTF_K_POINTER;
  for (int prec = 0; prec < prec_count; ++prec) {
    for (const decl_node &node : s.lists[prec]) {
      if (previous != CTF_K_POINTER && previous != CTF_K_ARRAY) declstack_append(s, " ");
      if (prec == opening) {
        declstack_append(s, "(");
        opening = -1;
      }
      if (!write_node(s, dict, node, nesting, budget)) return nullptr;
      previous = node.kind;
    }
    if (prec == closing) declstack_append(s, ")");
  }
  if (s.out_of_memory) {
    ctf_set_errno(dict, ENOMEM);
    return nullptr;
  }
  char *text = strdup(s.text.c_str());
  if (text == nullptr) ctf_set_errno(dict, ENOMEM);
  return text;
}

}  // namespace

char *ctf_type_name_alloc(ctf_dict *dict, ctf_id_t type) {
  if (dict == nullptr && type == -1) return nullptr;
  naming_budget budget;
  return name_type(dict, type, 0, budget);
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
