// Whether a subset list enables an instruction class, and which extensions
// to name when it does not.  The texts sit between the caller's backquote and
// apostrophe, so inner names close and reopen the quotes themselves.
#include <cctype>
#include <cstring>

#include "vexa/riscv/isa.h"

namespace {

// Answers two questions about an instruction class: whether the subset list enables it, and what
// text names the extensions to ask for. Both public functions take the same path: a range check,
// then a scan of a table for classes tied to one extension, then a switch for the rest. A class
// found in the table is answered there and never reaches the switch. The two switches handle the
// same cases, so a class added to one needs its counterpart in the other. Nothing is kept between
// calls; the answers depend on the class and on what the context's list holds.
struct single_class {
  riscv_instruction_class insn_class;
  // Serves both as the name looked up in the subset list and as the text handed back for the
  // message, so a class whose two strings differ cannot be a row here.
  const char *ext;
};

// One row settles a class for both public functions. A row added for a class that also has a
// switch case would hide that case, since the table is consulted first.
const single_class single_classes[] = {
    {INSN_CLASS_I, "i"},
    {INSN_CLASS_M, "m"},
    {INSN_CLASS_F, "f"},
    {INSN_CLASS_D, "d"},
    {INSN_CLASS_Q, "q"},
    {INSN_CLASS_ZICOND, "zicond"},
    {INSN_CLASS_ZICSR, "zicsr"},
    {INSN_CLASS_ZIFENCEI, "zifencei"},
    {INSN_CLASS_ZIHINTNTL, "zihintntl"},
    {INSN_CLASS_ZIHINTPAUSE, "zihintpause"},
    {INSN_CLASS_ZIMOP, "zimop"},
    {INSN_CLASS_ZAAMO, "zaamo"},
    {INSN_CLASS_ZALRSC, "zalrsc"},
    {INSN_CLASS_ZAWRS, "zawrs"},
    {INSN_CLASS_ZFHMIN, "zfhmin"},
    {INSN_CLASS_ZFBFMIN, "zfbfmin"},
    {INSN_CLASS_ZFA, "zfa"},
    {INSN_CLASS_ZBA, "zba"},
    {INSN_CLASS_ZBB, "zbb"},
    {INSN_CLASS_ZBC, "zbc"},
    {INSN_CLASS_ZBS, "zbs"},
    {INSN_CLASS_ZBKB, "zbkb"},
    {INSN_CLASS_ZBKC, "zbkc"},
    {INSN_CLASS_ZBKX, "zbkx"},
    {INSN_CLASS_ZKND, "zknd"},
    {INSN_CLASS_ZKNE, "zkne"},
    {INSN_CLASS_ZKNH, "zknh"},
    {INSN_CLASS_ZKSED, "zksed"},
    {INSN_CLASS_ZKSH, "zksh"},
    {INSN_CLASS_ZVBB, "zvbb"},
    {INSN_CLASS_ZVBC, "zvbc"},
    {INSN_CLASS_ZVFBFMIN, "zvfbfmin"},
    {INSN_CLASS_ZVFBFWMA, "zvfbfwma"},
    {INSN_CLASS_ZVKB, "zvkb"},
    {INSN_CLASS_ZVKG, "zvkg"},
    {INSN_CLASS_ZVKNED, "zvkned"},
    {INSN_CLASS_ZVKSED, "zvksed"},
    {INSN_CLASS_ZVKSH, "zvksh"},
    {INSN_CLASS_ZICFISS, "zicfiss"},
    {INSN_CLASS_ZICFILP, "zicfilp"},
    {INSN_CLASS_ZCB, "zcb"},
    {INSN_CLASS_ZCMOP, "zcmop"},
    {INSN_CLASS_ZCMP, "zcmp"},
    {INSN_CLASS_ZCMT, "zcmt"},
    {INSN_CLASS_SVINVAL, "svinval"},
    {INSN_CLASS_ZICBOM, "zicbom"},
    {INSN_CLASS_ZICBOP, "zicbop"},
    {INSN_CLASS_ZICBOZ, "zicboz"},
    {INSN_CLASS_ZABHA, "zabha"},
    {INSN_CLASS_ZACAS, "zacas"},
    {INSN_CLASS_H, "h"},
    {INSN_CLASS_XCVALU, "xcvalu"},
    {INSN_CLASS_XCVBI, "xcvbi"},
    {INSN_CLASS_XCVBITMANIP, "xcvbitmanip"},
    {INSN_CLASS_XCVELW, "xcvelw"},
    {INSN_CLASS_XCVMAC, "xcvmac"},
    {INSN_CLASS_XCVMEM, "xcvmem"},
    {INSN_CLASS_XCVSIMD, "xcvsimd"},
    {INSN_CLASS_XTHEADBA, "xtheadba"},
    {INSN_CLASS_XTHEADBB, "xtheadbb"},
    {INSN_CLASS_XTHEADBS, "xtheadbs"},
    {INSN_CLASS_XTHEADCMO, "xtheadcmo"},
    {INSN_CLASS_XTHEADCONDMOV, "xtheadcondmov"},
    {INSN_CLASS_XTHEADFMEMIDX, "xtheadfmemidx"},
    {INSN_CLASS_XTHEADFMV, "xtheadfmv"},
    {INSN_CLASS_XTHEADINT, "xtheadint"},
    {INSN_CLASS_XTHEADMAC, "xtheadmac"},
    {INSN_CLASS_XTHEADMEMIDX, "xtheadmemidx"},
    {INSN_CLASS_XTHEADMEMPAIR, "xtheadmempair"},
    {INSN_CLASS_XTHEADSYNC, "xtheadsync"},
    {INSN_CLASS_XTHEADVECTOR, "xtheadvector"},
    {INSN_CLASS_XTHEADZVAMO, "xtheadzvamo"},
    {INSN_CLASS_XVENTANACONDOPS, "xventanacondops"},
    {INSN_CLASS_XSFVCP, "xsfvcp"},
    {INSN_CLASS_XSFCEASE, "xsfcease"},
    {INSN_CLASS_XSFVQMACCQOQ, "xsfvqmaccqoq"},
    {INSN_CLASS_XSFVQMACCDOD, "xsfvqmaccdod"},
    {INSN_CLASS_XSFVFNRCLIPXFQF, "xsfvfnrclipxfqf"},
};

// A linear scan where the first matching row wins. The null result is not an error: it sends the
// caller on to its switch.
const char *single_extension(riscv_instruction_class c) {
  for (const single_class &s : single_classes)
    if (s.insn_class == c)
      return s.ext;
  return nullptr;
}

// Zero and negative values are refused as well as those above INSN_CLASS_LAST, so a class numbered
// past that constant would be rejected before any lookup.
bool in_range(riscv_instruction_class c) { return c >= 1 && c <= INSN_CLASS_LAST; }

// The handler is optional and without one the report is dropped, but the context itself is
// dereferenced and must not be null.
void report_unreachable(const riscv_parse_context *context, riscv_instruction_class c) {
  if (context->error_handler)
    context->error_handler("internal: unreachable INSN_CLASS_*", (int)c);
}

// "a and b": the missing one when the other is there, else both.
const char *pair_text(bool has_a, bool has_b, const char *a, const char *b, const char *both) {
  // Testing a first means that b is named when both are present, so the answer only makes sense
  // for a pair that is not fully enabled. With d present and zfa absent the result is "zfa"; with
  // neither, the combined text is returned.
  if (has_a)
    return b;
  if (has_b)
    return a;
  return both;
}

}  // namespace

// An out-of-range or unhandled class is reported through the context's handler and then counts as
// not supported.
bool riscv_insn_class_supported(const riscv_parse_context *context,
                                riscv_instruction_class c) {
  if (!in_range(c)) {
    report_unreachable(context, c);
    return false;
  }
  auto has = [&](const char *n) { return riscv_find_subset(context, n); };
  if (const char *ext = single_extension(c))
    return has(ext);
  switch (c) {
  case INSN_CLASS_ZCA: return has("c") || has("zca");
  // The base extension is required and either compressed one completes it: f with zcf passes,
  // while c with zcf but no f fails.
  case INSN_CLASS_F_AND_C: return has("f") && (has("c") || has("zcf"));
  case INSN_CLASS_D_AND_C: return has("d") && (has("c") || has("zcd"));
  case INSN_CLASS_ZIHINTNTL_AND_C: return has("zihintntl") && (has("c") || has("zca"));
  // Looks up a single name yet cannot move to the table, because its message text offers two
  // names.
  case INSN_CLASS_ZMMUL: return has("zmmul");
  case INSN_CLASS_F_INX: return has("f") || has("zfinx");
  case INSN_CLASS_D_INX: return has("d") || has("zdinx");
  case INSN_CLASS_Q_INX: return has("q") || has("zqinx");
  case INSN_CLASS_ZFH_INX: return has("zfh") || has("zhinx");
  case INSN_CLASS_ZFHMIN_INX: return has("zfhmin") || has("zhinxmin");
  case INSN_CLASS_ZFHMIN_AND_D_INX:
    // The halves of the two pairs do not mix: zfhmin with zdinx, for example, is not enough.
    return (has("zfhmin") && has("d")) || (has("zhinxmin") && has("zdinx"));
  case INSN_CLASS_ZFHMIN_AND_Q_INX:
    return (has("zfhmin") && has("q")) || (has("zhinxmin") && has("zqinx"));
  case INSN_CLASS_D_AND_ZFA: return has("d") && has("zfa");
  case INSN_CLASS_Q_AND_ZFA: return has("q") && has("zfa");
  case INSN_CLASS_ZFH_AND_ZFA: return has("zfh") && has("zfa");
  case INSN_CLASS_ZFH_OR_ZVFH_AND_ZFA: return has("zfa") && (has("zfh") || has("zvfh"));
  case INSN_CLASS_ZBB_OR_ZBKB: return has("zbb") || has("zbkb");
  case INSN_CLASS_ZBC_OR_ZBKC: return has("zbc") || has("zbkc");
  case INSN_CLASS_ZKND_OR_ZKNE: return has("zknd") || has("zkne");
  case INSN_CLASS_V: return has("v") || has("zve64x") || has("zve32x");
  // A narrower set than the case above: a list holding only zve64x enables INSN_CLASS_V but not
  // this class.
  case INSN_CLASS_ZVEF: return has("v") || has("zve64d") || has("zve64f") || has("zve32f");
  case INSN_CLASS_ZVKNHA_OR_ZVKNHB: return has("zvknha") || has("zvknhb");
  case INSN_CLASS_ZICFISS_AND_ZCMOP: return has("zicfiss") && has("zcmop");
  case INSN_CLASS_ZCB_AND_ZBA: return has("zcb") && has("zba");
  case INSN_CLASS_ZCB_AND_ZBB: return has("zcb") && has("zbb");
  case INSN_CLASS_ZCB_AND_ZMMUL: return has("zcb") && has("zmmul");
  case INSN_CLASS_SMCTR_OR_SSCTR: return has("smctr") || has("ssctr");
  case INSN_CLASS_ZABHA_AND_ZACAS: return has("zabha") && has("zacas");
  default: break;
  }
  // Reached by a value within range that has neither a table row nor a case.
  report_unreachable(context, c);
  return false;
}

// Meant to be asked after the support check has failed. It does not repeat that check, so an
// enabled class still gets a text. The result is a string literal that the caller must not free,
// or null when the class is out of range or unhandled.
const char *riscv_insn_class_required_extensions(const riscv_parse_context *context,
                                                 riscv_instruction_class c) {
  if (!in_range(c)) {
    report_unreachable(context, c);
    return nullptr;
  }
  auto has = [&](const char *n) { return riscv_find_subset(context, n); };
  if (const char *ext = single_extension(c))
    return ext;
  switch (c) {
  case INSN_CLASS_ZCA: return "c' or `zca";
  case INSN_CLASS_F_AND_C:
    // If f is present and the class is still unsupported, both c and zcf must be absent, so either
    // would complete it.
    if (has("f"))
      return "c' or `zcf";
    if (has("c") || has("zcf"))
      return "f";
    // Neither half is present, so both full combinations are spelled out. Inside the caller's
    // quotes this reads as `f' and `c', or `f' and `zcf'.
    return "f' and `c', or `f' and `zcf";
  case INSN_CLASS_D_AND_C:
    if (has("d"))
      return "c' or `zcd";
    if (has("c") || has("zcd"))
      return "d";
    return "d' and `c', or `d' and `zcd";
  case INSN_CLASS_ZIHINTNTL_AND_C:
    if (has("zihintntl"))
      return "c' or `zca";
    if (has("c") || has("zca"))
      return "zihintntl";
    return "zihintntl' and `c', or `zihintntl' and `zca";
  case INSN_CLASS_ZMMUL: return "m' or `zmmul";
  case INSN_CLASS_F_INX: return "f' or `zfinx";
  case INSN_CLASS_D_INX: return "d' or `zdinx";
  case INSN_CLASS_Q_INX: return "q' or `zqinx";
  case INSN_CLASS_ZFH_INX: return "zfh' or `zhinx";
  case INSN_CLASS_ZFHMIN_INX: return "zfhmin' or `zhinxmin";
  case INSN_CLASS_ZFHMIN_AND_D_INX:
    // The order decides which pair is suggested when the list holds a half of each. With zfhmin
    // and zdinx the answer is d, completing the first pair; the zhinxmin and zdinx tests count
    // only when zfhmin and d are both absent.
    if (has("zfhmin"))
      return "d";
    if (has("d"))
      return "zfhmin";
    if (has("zhinxmin"))
      return "zdinx";
    if (has("zdinx"))
      return "zhinxmin";
    return "zfhmin' and `d', or `zhinxmin' and `zdinx";
  case INSN_CLASS_ZFHMIN_AND_Q_INX:
    if (has("zfhmin"))
      return "q";
    if (has("q"))
      return "zfhmin";
    if (has("zhinxmin"))
      return "zqinx";
    if (has("zqinx"))
      return "zhinxmin";
    return "zfhmin' and `q', or `zhinxmin' and `zqinx";
  case INSN_CLASS_D_AND_ZFA: return pair_text(has("d"), has("zfa"), "d", "zfa", "d' and `zfa");
  case INSN_CLASS_Q_AND_ZFA: return pair_text(has("q"), has("zfa"), "q", "zfa", "q' and `zfa");
  case INSN_CLASS_ZFH_AND_ZFA:
    return pair_text(has("zfh"), has("zfa"), "zfh", "zfa", "zfh' and `zfa");
  case INSN_CLASS_ZFH_OR_ZVFH_AND_ZFA:
    // With zfa present, the missing part is one of the two alternatives; the next test covers the
    // reverse.
    if (has("zfa"))
      return "zfh' or `zvfh";
    if (has("zfh") || has("zvfh"))
      return "zfa";
    return "zfh' and `zfa', or `zvfh' and `zfa";
  case INSN_CLASS_ZBB_OR_ZBKB: return "zbb' or `zbkb";
  case INSN_CLASS_ZBC_OR_ZBKC: return "zbc' or `zbkc";
  case INSN_CLASS_ZKND_OR_ZKNE: return "zknd' or `zkne";
  case INSN_CLASS_V: return "v' or `zve64x' or `zve32x";
  case INSN_CLASS_ZVEF: return "v' or `zve64d' or `zve64f' or `zve32f";
  case INSN_CLASS_ZVKNHA_OR_ZVKNHB: return "zvknha' or `zvknhb";
  case INSN_CLASS_ZICFISS_AND_ZCMOP:
    return pair_text(has("zicfiss"), has("zcmop"), "zicfiss", "zcmop", "zicfiss' and `zcmop");
  // The three zcb cases return fixed text without consulting the list, so zcb is named even when
  // it is already enabled.
  case INSN_CLASS_ZCB_AND_ZBA: return "zcb' and `zba";
  case INSN_CLASS_ZCB_AND_ZBB: return "zcb' and `zbb";
  case INSN_CLASS_ZCB_AND_ZMMUL: return "zcb' and `zmmul', or `zcb' and `m";
  case INSN_CLASS_SMCTR_OR_SSCTR: return "smctr' or `ssctr";
  case INSN_CLASS_ZABHA_AND_ZACAS:
    return pair_text(has("zabha"), has("zacas"), "zabha", "zacas", "zabha' and `zacas");
  default: break;
  }
  report_unreachable(context, c);
  return nullptr;
}
