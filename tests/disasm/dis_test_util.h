// A disasm_info over a byte buffer whose output is collected as text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "disasm/disasm_info.h"
#include "tests/common/byte_builder.h"
#include "disasm/riscv_dis.h"

// Styled calls append one entry to styles per call, while plain calls add text only, so styles can
// be shorter than the number of pieces printed.
struct captured_output {
  std::string text;
  std::vector<int> styles;
};

// Output beyond 511 characters is cut in the capture, but the return value is still the full
// length that vsnprintf reports.
inline int capture_plain(void *stream, const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  static_cast<captured_output *>(stream)->text += buf;
  return n;
}

inline int capture_styled(void *stream, disasm_text_style style, const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  auto *out = static_cast<captured_output *>(stream);
  out->text += buf;
  out->styles.push_back(style);
  return n;
}

struct dis_session {
  captured_output out;
  disasm_info info;
  std::vector<vexa_byte> bytes;

  // The decoder state is shared and outlives a session, so the fields set here must be reset
  // before each decode run. The ISA call gets no privileged spec, which leaves priv in force.
  explicit dis_session(const char *isa = "rv64gc", uint64_t machine = DISASM_MACH_RISCV64,
                       riscv_priv_spec_class priv = PRIV_SPEC_CLASS_1P12) {
    riscv_disasm_state *s = riscv_disasm_state_get();
    s->priv_spec = priv;
    s->max = false;
    s->int_names = nullptr;
    riscv_disassembler_for_isa(isa, PRIV_SPEC_CLASS_NONE);
    init_disasm_info(&info, &out, capture_plain, capture_styled);
    info.architecture = DISASM_ARCH_RISCV;
    info.machine = machine;
    info.byte_order = 1;
    // Must follow the architecture assignment, because the target hooks are chosen from it.
    init_disassembler_for_target(&info);
  }
  ~dis_session() { free(info.target_private); }

  // info.buffer points into bytes, so replacing or growing bytes later means setting the buffer
  // fields again.
  void set_words(uint64_t address, std::initializer_list<uint32_t> words, int width = 4) {
    ByteBuilder builder;
    for (uint32_t w : words) builder.put(w, width);
    bytes = builder.data;
    info.buffer = bytes.data();
    info.buffer_address = address;
    info.buffer_length = bytes.size();
  }

  // Disassembles one instruction at address; returns the text.
  std::string one(uint64_t address, int *consumed = nullptr) {
    out.text.clear();
    out.styles.clear();
    int n = riscv_print_insn(address, &info);
    if (consumed)
      *consumed = n;
    return out.text;
  }

  std::string word(uint32_t w, const char *options = nullptr, uint64_t address = 0x1000,
                   int *consumed = nullptr) {
    // Low bits 11 mark an encoding longer than 16 bits: 0x8082 ends in 10 and gets two bytes,
    // 0x00150513 ends in 11 and gets four.
    set_words(address, {w}, (w & 3) == 3 ? 4 : 2);
    info.options = options;
    return one(address, consumed);
  }
};
