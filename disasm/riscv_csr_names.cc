// CSR names by number, with the privileged spec versions that know them.
#include <cstdio>
#include <cstring>

#include "disasm/riscv_dis.h"

namespace {

// A range of numbers named base+first ... base+last ("hpmcounter3" ...);
// suffix follows the number ("hpmcounter3h").
struct csr_range {
  // The entry covers number up to number + count - 1. For example, 0x723 with count 29 ends at
  // 0x73f, and with first 3 and suffix "h" it names mhpmevent3h to mhpmevent31h.
  unsigned number;
  unsigned count;
  const char *name;    // the whole name when count is 1, else the stem
  // Read only when count is above 1, like suffix; single entries carry 0 and an empty string.
  unsigned first;      // number appended to the stem for the first CSR
  const char *suffix;  // after the appended number
  int from, to;        // privileged spec classes, inclusive
};

// riscv_csr_name compares these classes as integers, so the enumerators must rise with the spec
// version for the inclusive bounds to work.
constexpr int ALL_FROM = PRIV_SPEC_CLASS_1P9P1, ALL_TO = PRIV_SPEC_CLASS_1P12;
constexpr int V110 = PRIV_SPEC_CLASS_1P10, V111 = PRIV_SPEC_CLASS_1P11, V112 = PRIV_SPEC_CLASS_1P12;

// The macros fill csr_range by position, so a change to the order of its fields must be made in
// all four. The plain forms span 1.9.1 to 1.12; the _V forms take the first and last class as
// their final two arguments.
#define ONE(n, s) {n, 1, s, 0, "", ALL_FROM, ALL_TO}
#define RANGE(n, c, stem, f, suf) {n, c, stem, f, suf, ALL_FROM, ALL_TO}
#define ONE_V(n, s, a, b) {n, 1, s, 0, "", a, b}
#define RANGE_V(n, c, stem, f, suf, a, b) {n, c, stem, f, suf, a, b}

// Entries are grouped by version span, not sorted by number, which is why the lookup scans from
// the top. The first entry matching both number and version wins, so a new one must not overlap an
// earlier one in both. A family is split where another CSR interrupts its numbers: sireg is 0x151,
// sireg2 and sireg3 follow, siph takes 0x154, and sireg4 starts at 0x155. It is also split where
// versions differ: pmpcfg0 to pmpcfg3 are known from 1.10, pmpcfg4 to pmpcfg15 only in 1.12.
const csr_range csr_ranges[] = {
    ONE(0x001, "fflags"), ONE(0x002, "frm"), ONE(0x003, "fcsr"), ONE(0x008, "vstart"),
    ONE(0x009, "vxsat"), ONE(0x00a, "vxrm"), ONE(0x00f, "vcsr"), ONE(0x011, "ssp"),
    ONE(0x015, "seed"), ONE(0x017, "jvt"), RANGE(0x10c, 4, "sstateen", 0, ""),
    ONE(0x114, "sieh"), ONE(0x14d, "stimecmp"), ONE(0x14e, "sctrctl"), ONE(0x14f, "sctrstatus"),
    ONE(0x150, "siselect"), ONE(0x151, "sireg"), RANGE(0x152, 2, "sireg", 2, ""),
    ONE(0x154, "siph"), RANGE(0x155, 3, "sireg", 4, ""), ONE(0x15c, "stopei"),
    ONE(0x15d, "stimecmph"), ONE(0x15f, "sctrdepth"), ONE(0x200, "vsstatus"), ONE(0x204, "vsie"),
    ONE(0x205, "vstvec"), ONE(0x214, "vsieh"), ONE(0x240, "vsscratch"), ONE(0x241, "vsepc"),
    ONE(0x242, "vscause"), ONE(0x243, "vstval"), ONE(0x244, "vsip"), ONE(0x24d, "vstimecmp"),
    ONE(0x24e, "vsctrctl"), ONE(0x250, "vsiselect"), ONE(0x251, "vsireg"),
    RANGE(0x252, 2, "vsireg", 2, ""), ONE(0x254, "vsiph"), RANGE(0x255, 3, "vsireg", 4, ""),
    ONE(0x25c, "vstopei"), ONE(0x25d, "vstimecmph"), ONE(0x280, "vsatp"), ONE(0x308, "mvien"),
    ONE(0x309, "mvip"), RANGE(0x30c, 4, "mstateen", 0, ""), ONE(0x313, "midelegh"),
    ONE(0x314, "mieh"), ONE(0x318, "mvienh"), ONE(0x319, "mviph"),
    RANGE(0x31c, 4, "mstateen", 0, "h"), ONE(0x34e, "mctrctl"), ONE(0x350, "miselect"),
    ONE(0x351, "mireg"), RANGE(0x352, 2, "mireg", 2, ""), ONE(0x354, "miph"),
    RANGE(0x355, 3, "mireg", 4, ""), ONE(0x35c, "mtopei"), ONE(0x5a8, "scontext"),
    ONE(0x600, "hstatus"), ONE(0x602, "hedeleg"), ONE(0x603, "hideleg"), ONE(0x604, "hie"),
    ONE(0x605, "htimedelta"), ONE(0x606, "hcounteren"), ONE(0x607, "hgeie"), ONE(0x608, "hvien"),
    ONE(0x609, "hvictl"), ONE(0x60a, "henvcfg"), RANGE(0x60c, 4, "hstateen", 0, ""),
    ONE(0x613, "hidelegh"), ONE(0x615, "htimedeltah"), ONE(0x618, "hvienh"),
    ONE(0x61a, "henvcfgh"), RANGE(0x61c, 4, "hstateen", 0, "h"), ONE(0x643, "htval"),
    ONE(0x644, "hip"), ONE(0x645, "hvip"), RANGE(0x646, 2, "hviprio", 1, ""), ONE(0x64a, "htinst"),
    ONE(0x655, "hviph"), RANGE(0x656, 2, "hviprio", 1, "h"), ONE(0x680, "hgatp"),
    ONE(0x6a8, "hcontext"), RANGE(0x723, 29, "mhpmevent", 3, "h"), ONE(0x740, "mnscratch"),
    ONE(0x741, "mnepc"), ONE(0x742, "mncause"), ONE(0x744, "mnstatus"), ONE(0x7a0, "tselect"),
    RANGE(0x7a1, 3, "tdata", 1, ""), ONE(0x7a4, "tinfo"), ONE(0x7a5, "tcontrol"),
    ONE(0x7a8, "mcontext"), ONE(0x7aa, "mscontext"), ONE(0x7b0, "dcsr"), ONE(0x7b1, "dpc"),
    RANGE(0x7b2, 2, "dscratch", 0, ""), ONE(0xc20, "vl"), ONE(0xc21, "vtype"),
    ONE(0xc22, "vlenb"), ONE(0xda0, "scountovf"), ONE(0xdb0, "stopi"), ONE(0xe12, "hgeip"),
    ONE(0xeb0, "vstopi"), ONE(0xfb0, "mtopi"),
    // From 1.10 on.
    ONE_V(0x100, "sstatus", V110, V112), ONE_V(0x104, "sie", V110, V112),
    ONE_V(0x105, "stvec", V110, V112), ONE_V(0x106, "scounteren", V110, V112),
    ONE_V(0x140, "sscratch", V110, V112), ONE_V(0x141, "sepc", V110, V112),
    ONE_V(0x142, "scause", V110, V112), ONE_V(0x143, "stval", V110, V112),
    ONE_V(0x144, "sip", V110, V112), ONE_V(0x180, "satp", V110, V112),
    ONE_V(0x300, "mstatus", V110, V112), ONE_V(0x301, "misa", V110, V112),
    ONE_V(0x302, "medeleg", V110, V112), ONE_V(0x303, "mideleg", V110, V112),
    ONE_V(0x304, "mie", V110, V112), ONE_V(0x305, "mtvec", V110, V112),
    ONE_V(0x306, "mcounteren", V110, V112), ONE_V(0x321, "mcyclecfg", V110, V112),
    ONE_V(0x322, "minstretcfg", V110, V112), RANGE_V(0x323, 29, "mhpmevent", 3, "", V110, V112),
    ONE_V(0x340, "mscratch", V110, V112), ONE_V(0x341, "mepc", V110, V112),
    ONE_V(0x342, "mcause", V110, V112), ONE_V(0x343, "mtval", V110, V112),
    ONE_V(0x344, "mip", V110, V112), RANGE_V(0x3a0, 4, "pmpcfg", 0, "", V110, V112),
    RANGE_V(0x3b0, 16, "pmpaddr", 0, "", V110, V112), ONE_V(0x721, "mcyclecfgh", V110, V112),
    ONE_V(0x722, "minstretcfgh", V110, V112), ONE_V(0xb00, "mcycle", V110, V112),
    ONE_V(0xb02, "minstret", V110, V112), RANGE_V(0xb03, 29, "mhpmcounter", 3, "", V110, V112),
    ONE_V(0xb80, "mcycleh", V110, V112), ONE_V(0xb82, "minstreth", V110, V112),
    RANGE_V(0xb83, 29, "mhpmcounter", 3, "h", V110, V112), ONE_V(0xc00, "cycle", V110, V112),
    ONE_V(0xc01, "time", V110, V112), ONE_V(0xc02, "instret", V110, V112),
    RANGE_V(0xc03, 29, "hpmcounter", 3, "", V110, V112), ONE_V(0xc80, "cycleh", V110, V112),
    ONE_V(0xc81, "timeh", V110, V112), ONE_V(0xc82, "instreth", V110, V112),
    RANGE_V(0xc83, 29, "hpmcounter", 3, "h", V110, V112), ONE_V(0xf11, "mvendorid", V110, V112),
    ONE_V(0xf12, "marchid", V110, V112), ONE_V(0xf13, "mimpid", V110, V112),
    ONE_V(0xf14, "mhartid", V110, V112),
    // Only in 1.10 and 1.11.
    ONE_V(0x000, "ustatus", V110, V111), ONE_V(0x004, "uie", V110, V111),
    ONE_V(0x005, "utvec", V110, V111), ONE_V(0x040, "uscratch", V110, V111),
    ONE_V(0x041, "uepc", V110, V111), ONE_V(0x042, "ucause", V110, V111),
    ONE_V(0x043, "utval", V110, V111), ONE_V(0x044, "uip", V110, V111),
    ONE_V(0x102, "sedeleg", V110, V111), ONE_V(0x103, "sideleg", V110, V111),
    // From 1.11 on.
    ONE_V(0x320, "mcountinhibit", V111, V112),
    // Only in 1.12.
    ONE_V(0x10a, "senvcfg", V112, V112), ONE_V(0x30a, "menvcfg", V112, V112),
    ONE_V(0x310, "mstatush", V112, V112), ONE_V(0x31a, "menvcfgh", V112, V112),
    ONE_V(0x34a, "mtinst", V112, V112), ONE_V(0x34b, "mtval2", V112, V112),
    RANGE_V(0x3a4, 12, "pmpcfg", 4, "", V112, V112), RANGE_V(0x3c0, 48, "pmpaddr", 16, "", V112, V112),
    ONE_V(0x747, "mseccfg", V112, V112), ONE_V(0x757, "mseccfgh", V112, V112),
    ONE_V(0xf15, "mconfigptr", V112, V112),
};

// Shared by all calls that build a numbered name. The longest the table can produce, such as
// "mhpmcounter31h", takes 15 bytes with its NUL; check the size again when adding a longer stem.
char csr_name_buffer[32];

}  // namespace

// Returns a name the caller must not free. A numbered name lives in csr_name_buffer and lasts only
// until the next call that builds one, so copy it if it has to be kept longer.
const char *riscv_csr_name(unsigned csr, riscv_priv_spec_class priv) {
  for (const csr_range &r : csr_ranges) {
    // The upper bound is exclusive: the 29 counters from 0xb03 end at 0xb1f, and 0xb20 falls
    // outside.
    if (csr < r.number || csr >= r.number + r.count)
      continue;
    // Moves on instead of giving up, so that a later entry may hold the same number for other
    // versions.
    if ((int)priv < r.from || (int)priv > r.to)
      continue;
    // Single names come straight from the table and leave the buffer untouched, so a numbered name
    // returned earlier survives this path.
    if (r.count == 1)
      return r.name;
    // The distance into the range is added to first. For 0xb05 in the range at 0xb03, that is 3 +
    // 2, giving "mhpmcounter5"; for 0xc83 the suffix applies and the result is "hpmcounter3h".
    snprintf(csr_name_buffer, sizeof csr_name_buffer, "%s%u%s", r.name, r.first + (csr - r.number),
             r.suffix);
    return csr_name_buffer;
  }
  // Null means the number is not in the table or is not known to this version: 0x000 is "ustatus"
  // under 1.11 but null under 1.12. Callers must handle null before printing the name.
  return nullptr;
}
