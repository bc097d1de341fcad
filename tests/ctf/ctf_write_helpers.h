// What the tests of writable dictionaries, copying and linking share: owned
// dictionaries, a created one, a dumped section, the queued messages.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf_internal.h"

// A dictionary read in place keeps its bytes alive with it.
struct ctf_dict_closer {
  std::shared_ptr<std::vector<uint8_t>> bytes;
  void operator()(ctf_dict *dict) const { ctf_dict_close(dict); }
};
using ctf_dict_ptr = std::unique_ptr<ctf_dict, ctf_dict_closer>;

inline ctf_dict_ptr ctf_test_create(const char *unit = nullptr) {
  int error = 0;
  ctf_dict_ptr dict(ctf_dict_create(&error));
  if (dict && unit) ctf_cuname_set(dict.get(), unit);
  return dict;
}

inline ctf_id_t ctf_test_add_int(ctf_dict *d, const char *name, uint32_t bits, int flag = CTF_VIS_ROOT) {
  ctf_encoding e = {1, 0, bits};
  return ctf_add_int_type(d, flag, name, &e);
}

// One section of the dump, each item followed by a newline.
inline std::string ctf_test_dump(ctf_dict *dict, int section) {
  std::string all;
  ctf_dump_state *state = nullptr;
  while (char *line = ctf_dump_next_line(dict, &state, section, nullptr, nullptr)) {
    all += line;
    all += '\n';
    free(line);
  }
  return all;
}

// The messages queued on the dictionary, each followed by a newline.
inline std::string ctf_test_drain(ctf_dict *d) {
  std::string all;
  ctf_iterator *it = nullptr;
  int error = 0;
  bool warning = false;
  while (char *text = ctf_next_diagnostic(d, &it, &warning, &error)) {
    all += text;
    all += '\n';
    free(text);
  }
  return all;
}
