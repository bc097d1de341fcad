/*
 * Checks the RISC-V opcode table against a list of instruction classes, each with a row count and
 * its instruction names in a brace shorthand. names_of cuts a list into items at the commas
 * outside braces, and expand turns each item into plain names. One test tries the shorthand on a
 * small sample, the next compares names and row counts class by class, and the last adds up
 * properties of the whole table. Both walks over the table stop at the row whose name is null.
 * Adding, removing or reclassifying a row therefore means updating the list here, and the totals
 * wherever it changes them.
 */
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disasm/riscv_opcodes.h"

namespace {

// Expands "a{b,c}d, e{1..3}" into its names: every brace group lists
// alternatives in place, {m..n} is every integer from m to n.
void expand(const std::string &text, std::vector<std::string> &out) {
  // Resolves the leftmost group and calls itself once for each alternative, so the first group
  // varies slowest: b{le,ge}{z,,u} becomes ble{z,,u} and bge{z,,u}, which then give blez, ble,
  // bleu, bgez, bge, bgeu. The recursion ends when no brace is left, and that text is itself a
  // name. Results are appended to out, which is not cleared, so one vector can collect the names
  // of many items.
  size_t open = text.find('{');
  if (open == std::string::npos) {
    out.push_back(text);
    return;
  }
  // Counts depth to find the brace that closes the first one. If there is none, close ends at
  // text.size() and the substr(close + 1) at the bottom throws std::out_of_range, so an unclosed
  // group raises an error instead of yielding wrong names.
  int depth = 0;
  size_t close = open;
  for (; close < text.size(); ++close) {
    depth += text[close] == '{';
    depth -= text[close] == '}';
    if (depth == 0)
      break;
  }
  std::string inner = text.substr(open + 1, close - open - 1);
  std::vector<std::string> alternatives;
  // A group is a range only if it has two dots in a row and no comma, so {w.x,x.w} is a plain
  // list. For 0..31, dots is 1: the lower bound is the first character and the upper one starts at
  // index 3. Both ends are included, and std::stoi throws if a bound does not start with a number.
  size_t dots = inner.find("..");
  if (dots != std::string::npos && inner.find(',') == std::string::npos) {
    for (int i = std::stoi(inner.substr(0, dots)); i <= std::stoi(inner.substr(dots + 2)); ++i)
      alternatives.push_back(std::to_string(i));
  } else {
    // Cuts at each comma and once more at the end, which is why the loop runs one step past the
    // last character. Empty pieces are kept because they stand for the name without that part:
    // jal{r,} has the pieces "r" and "" and gives jalr and jal. Depth is not tracked here, so
    // groups must stand side by side in a name and not inside one another.
    size_t start = 0;
    for (size_t i = 0; i <= inner.size(); ++i)
      if (i == inner.size() || inner[i] == ',') {
        alternatives.push_back(inner.substr(start, i - start));
        start = i + 1;
      }
  }
  // Nothing before open holds a brace, so the next call goes on with the first group after close.
  // The alternative may be empty at any place in the name, not just at its end: c.{,x}or gives
  // c.or and c.xor.
  for (const std::string &a : alternatives)
    expand(text.substr(0, open) + a + text.substr(close + 1), out);
}

// Names come back in the order of the list. A name that two items both produce appears twice, so a
// caller that wants distinct names has to build a set from the result.
std::vector<std::string> names_of(const char *list) {
  std::vector<std::string> names;
  std::string text = list;
  size_t start = 0;
  int depth = 0;
  // The index goes up to text.size() itself, because no comma follows the last item and it would
  // be lost otherwise. The size tests in the conditions below belong to that extra step.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '{')
      ++depth;
    if (i < text.size() && text[i] == '}')
      --depth;
    // Only a comma outside braces ends an item. In "sub{,w}, mop.rr.{0..2}" the comma at index 4
    // is at depth 1 and is passed over, while the one at index 7 ends the item sub{,w}.
    if (i == text.size() || (text[i] == ',' && depth == 0)) {
      std::string item = text.substr(start, i - start);
      // Items after a comma start with a space, which would otherwise become part of the name and
      // make it differ from the one in the table. Trailing spaces are not removed, so the lists
      // must not have a space before a comma.
      while (!item.empty() && item.front() == ' ')
        item.erase(item.begin());
      // A trailing comma or an empty list leaves an empty item, which must not be passed on:
      // expand would store it as a name of no characters.
      if (!item.empty())
        expand(item, names);
      start = i + 1;
    }
  }
  return names;
}

// What the table is expected to hold for one instruction class. A class should be listed once,
// since TableTotals adds up the rows of all entries.
struct class_rows {
  riscv_instruction_class insn_class;
  // Counts rows of the table, not names, and one name may have several rows: the 8 names of
  // INSN_CLASS_XCVMEM share 24 rows. It is therefore at least the number of distinct names.
  int rows;
  // Shorthand for names_of. Long lists are written as several string literals, which the language
  // joins with nothing in between, so a literal that is continued has to end with its own comma
  // and space. Without the comma, the last name of one literal and the first of the next would
  // fuse into one.
  const char *names;
};

// Every class with its row count and the names of its rows.
const class_rows kClasses[] = {
    {INSN_CLASS_I, 148,
     "unimp, ebreak, sbreak, ret, jr, jal{r,}, j, call, tail, jump, nop, lui, li, mv, move, "
     "zext.b, {and,srl,xor}{i,}, b{eq,ne}{z,}, b{le,ge,lt,gt}{z,,u}, add{i,,iw}, la, lla, "
     "lga, la.tls.{gd,ie}, {neg,sub}{,w}, s{ll,ra}{i,,iw}, lb, lbu, lh, lhu, lw, not, ori, "
     "or, auipc, seqz, snez, slt{z,i,,iu,u}, sgt{z,,u}, sb, sh, sw, fence{,.tso}, "
     "rd{cycle,instret,time}{,h}, ecall, scall, lwu, ld, sd, sext.{w,b,h}, addw, sllw, srliw, "
     "srlw, sraw, zext.{h,w}, uret, sret, hret, mret, dret, sfence.vma, wfi"},
    {INSN_CLASS_ZCA, 98,
     "unimp, ebreak, sbreak, ret, jr, jal{r,}, j, nop, lui, li, mv, move, {and,sll}{i,}, "
     "b{eq,ne}{z,}, add{i,,iw,w}, sr{l,a}{i,}, sub{,w}, lw, or, sw, xor, ld, sd, sext.w, "
     "c.{unim,no}p, c.ebreak, c.j{r,alr,,al}, c.beqz, c.bnez, c.l{wsp,w,ui,i,dsp,d}, "
     "c.s{wsp,w,ub,lli,rli,rai,lli64,rli64,rai64,ubw,dsp,d}, c.mv, "
     "c.a{ddi4spn,ddi16sp,ddi,dd,nd,ndi,ddiw,ddw}, c.{,x}or"},
    {INSN_CLASS_M, 8,
     "{div,rem}{,u,w,uw}"},
    {INSN_CLASS_F, 8,
     "flw, fsw, fmv.{x.w,w.x,x.s,s.x}"},
    {INSN_CLASS_D, 6,
     "fld, fsd, fmv.{x.d,d.x}"},
    {INSN_CLASS_Q, 4,
     "flq, fsq"},
    {INSN_CLASS_F_AND_C, 8,
     "flw, fsw, c.f{lwsp,lw,swsp,sw}"},
    {INSN_CLASS_D_AND_C, 8,
     "fld, fsd, c.f{ldsp,ld,sdsp,sd}"},
    {INSN_CLASS_ZICOND, 2,
     "czero.{eq,ne}z"},
    {INSN_CLASS_ZICSR, 19,
     "csr{r,wi,w,si,s,ci,c,rwi,rw,rsi,rs,rci,rc}"},
    {INSN_CLASS_ZIFENCEI, 1,
     "fence.i"},
    {INSN_CLASS_ZIHINTNTL, 4,
     "ntl.{p1,pall,s1,all}"},
    {INSN_CLASS_ZIHINTNTL_AND_C, 8,
     "ntl.{p1,pall,s1,all}, c.ntl.{p1,pall,s1,all}"},
    {INSN_CLASS_ZIHINTPAUSE, 1,
     "pause"},
    {INSN_CLASS_ZIMOP, 40,
     "mop.r.{0..31}, mop.rr.{0..7}"},
    {INSN_CLASS_ZMMUL, 5,
     "mul{,h,hu,hsu,w}"},
    {INSN_CLASS_ZAAMO, 72,
     "amo{add.w,swap.w,and.w,or.w,xor.w,max.w,maxu.w,min.w,minu.w,add.w.aq,swap.w.aq,and.w.aq,or.w.aq,xor.w.aq,max.w.aq,maxu.w.aq,min.w.aq,minu.w.aq,add.w.rl,swap.w.rl,and.w.rl,or.w.rl,xor.w.rl,max.w.rl,maxu.w.rl,min.w.rl,minu.w.rl,add.w.aqrl,swap.w.aqrl,and.w.aqrl,or.w.aqrl,xor.w.aqrl,max.w.aqrl,maxu.w.aqrl,min.w.aqrl,minu.w.aqrl,add.d,swap.d,and.d,or.d,xor.d,max.d,maxu.d,min.d,minu.d,add.d.aq,swap.d.aq,and.d.aq,or.d.aq,xor.d.aq,max.d.aq,maxu.d.aq,min.d.aq,minu.d.aq,add.d.rl,swap.d.rl,and.d.rl,or.d.rl,xor.d.rl,max.d.rl,maxu.d.rl,min.d.rl,minu.d.rl,add.d.aqrl,swap.d.aqrl,and.d.aqrl,or.d.aqrl,xor.d.aqrl,max.d.aqrl,maxu.d.aqrl,min.d.aqrl,minu.d.aqrl}"},
    {INSN_CLASS_ZALRSC, 16,
     "{lr,sc}.{w,w.aq,w.rl,w.aqrl,d,d.aq,d.rl,d.aqrl}"},
    {INSN_CLASS_ZAWRS, 2,
     "wrs.{n,s}to"},
    {INSN_CLASS_F_INX, 64,
     "frcsr, frsr, fscsr, fssr, frrm, fs{rm,flags}{,i}, frflags, "
     "f{mv,neg,abs,sgnj,sgnjn,sgnjx,add,sub,mul,div,sqrt,min,max,madd,nmadd,msub,nmsub,cvt.w,cvt.wu,class,eq,lt,le,gt,ge,cvt.l,cvt.lu}.s, "
     "fcvt.s.{w,wu,l,lu}"},
    {INSN_CLASS_D_INX, 49,
     "f{mv,neg,abs,sgnj,sgnjn,sgnjx,add,sub,mul,div,sqrt,min,max,madd,nmadd,msub,nmsub,cvt.w,cvt.wu,cvt.s,class,eq,lt,le,gt,ge,cvt.l,cvt.lu}.d, "
     "fcvt.d.{w,wu,s,l,lu}"},
    {INSN_CLASS_Q_INX, 52,
     "f{mv,neg,abs,sgnj,sgnjn,sgnjx,add,sub,mul,div,sqrt,min,max,madd,nmadd,msub,nmsub,cvt.w,cvt.wu,cvt.s,cvt.d,class,eq,lt,le,gt,ge,cvt.l,cvt.lu}.q, "
     "fcvt.q.{w,wu,s,d,l,lu}"},
    {INSN_CLASS_ZFH_INX, 48,
     "f{mv,neg,abs,sgnj,sgnjn,sgnjx,add,sub,mul,div,sqrt,min,max,madd,nmadd,msub,nmsub,cvt.w,cvt.wu,class,eq,lt,le,gt,ge,cvt.l,cvt.lu}.h, "
     "fcvt.h.{w,wu,l,lu}"},
    {INSN_CLASS_ZFHMIN, 6,
     "flh, fsh, fmv.{x.h,h.x}"},
    {INSN_CLASS_ZFHMIN_INX, 3,
     "fcvt.{s.h,h.s}"},
    {INSN_CLASS_ZFHMIN_AND_D_INX, 3,
     "fcvt.{d.h,h.d}"},
    {INSN_CLASS_ZFHMIN_AND_Q_INX, 3,
     "fcvt.{q.h,h.q}"},
    {INSN_CLASS_ZFBFMIN, 3,
     "fcvt.{bf16.s,s.bf16}"},
    {INSN_CLASS_ZFA, 9,
     "f{li,minm,maxm,round,roundnx,ltq,leq}.s"},
    {INSN_CLASS_D_AND_ZFA, 12,
     "f{li,minm,maxm,round,roundnx,cvtmod.w,mvh.x,ltq,leq}.d, fmvp.d.x"},
    {INSN_CLASS_Q_AND_ZFA, 11,
     "f{li,minm,maxm,round,roundnx,mvh.x,ltq,leq}.q, fmvp.q.x"},
    {INSN_CLASS_ZFH_AND_ZFA, 8,
     "f{minm,maxm,round,roundnx,ltq,leq}.h"},
    {INSN_CLASS_ZFH_OR_ZVFH_AND_ZFA, 1,
     "fli.h"},
    {INSN_CLASS_ZBA, 9,
     "sh{1..3}add{,.uw}, zext.w, {add,slli}.uw"},
    {INSN_CLASS_ZBB, 13,
     "c{lz,tz,pop}{,w}, m{in,ax}{,u}, sext.{b,h}, orc.b"},
    {INSN_CLASS_ZBC, 1,
     "clmulr"},
    {INSN_CLASS_ZBS, 12,
     "bclr{i,}, b{set,inv,ext}{i,}"},
    // Six names of one encoding each (zip and unzip for RV32 only, packw for
    // RV64 only), with no other spelling: six rows.
    {INSN_CLASS_ZBKB, 6,
     "brev8, zip, unzip, pack{,h,w}"},
    {INSN_CLASS_ZBKX, 2,
     "xperm{4,8}"},
    {INSN_CLASS_ZKND, 5,
     "aes{32dsi,32dsmi,64ds,64dsm,64im}"},
    {INSN_CLASS_ZKNE, 4,
     "aes{32esi,32esmi,64es,64esm}"},
    {INSN_CLASS_ZKNH, 14,
     "sha{256,512}s{ig,um}{0,1}, sha512sig{0,1}{h,l}, sha512sum{0,1}r"},
    {INSN_CLASS_ZKSED, 2,
     "sm4ed, sm4ks"},
    {INSN_CLASS_ZKSH, 2,
     "sm3p{0,1}"},
    {INSN_CLASS_ZBB_OR_ZBKB, 15,
     "zext.h, andn, orn, xnor, rol{,w}, ror{i,,iw,w}, rev8"},
    {INSN_CLASS_ZBC_OR_ZBKC, 2,
     "clmul{,h}"},
    {INSN_CLASS_ZKND_OR_ZKNE, 2,
     "aes64ks{1i,2}"},
    {INSN_CLASS_V, 559,
     "vsetvl{,i}, vsetivli, v{lm,sm,neg,wcvt.x.x,wcvtu.x.x,not,mv.v,id}.v, "
     "vle{1,8,16,32,64}.v, vse{1,8,16,32,64}.v, "
     "v{lse,sse,loxei,soxei,luxei,suxei}{8,16,32,64}.v, vle{8,16,32,64}ff.v, "
     "vlseg{2..8}e{8,16,32,64}{,ff}.v, vsseg{2..8}e{8,16,32,64}.v, "
     "vlsseg{2..8}e{8,16,32,64}.v, vssseg{2..8}e{8,16,32,64}.v, "
     "vloxseg{2..8}ei{8,16,32,64}.v, vsoxseg{2..8}ei{8,16,32,64}.v, "
     "vluxseg{2..8}ei{8,16,32,64}.v, vsuxseg{2..8}ei{8,16,32,64}.v, v{l,s,mv}{1,2,4,8}r.v, "
     "vl{1,2,4,8}re{8,16,32,64}.v, "
     "v{add,sub,waddu,wsubu,wadd,wsub,madc,msbc,and,or,xor,sll,srl,sra,mseq,msne,msltu,mslt,msleu,msle,msgt,msgtu,msge,msgeu,minu,min,maxu,max,mul,mulh,mulhu,mulhsu,wmul,wmulu,wmulsu,macc,nmsac,madd,nmsub,wmaccu,wmacc,wmaccsu,divu,div,remu,rem,saddu,sadd,ssubu,ssub,aaddu,aadd,asubu,asub,smul,ssrl,ssra}.vv, "
     "v{add,sub,rsub,waddu,wsubu,wadd,wsub,madc,msbc,and,or,xor,sll,srl,sra,mseq,msne,msltu,mslt,msleu,msle,msgtu,msgt,msge,msgeu,minu,min,maxu,max,mul,mulh,mulhu,mulhsu,wmul,wmulu,wmulsu,macc,nmsac,madd,nmsub,wmaccu,wmacc,wmaccsu,wmaccus,divu,div,remu,rem,saddu,sadd,ssubu,ssub,aaddu,aadd,asubu,asub,smul,ssrl,ssra,slideup,slidedown,slide1up,slide1down,rgather}.vx, "
     "v{add,rsub,madc,and,or,xor,sll,srl,sra,mseq,msne,msleu,msle,msgtu,msgt,mslt,msltu,msge,msgeu,saddu,sadd,ssrl,ssra,slideup,slidedown,rgather}.vi, "
     "v{waddu,wsubu,wadd,wsub,nsrl,nsra,nclipu,nclip}.w{v,x}, vzext.vf{2,4,8}, "
     "vsext.vf{2,4,8}, vadc.vvm, vadc.vxm, vadc.vim, vm{adc,sbc,erge}.vvm, "
     "vm{adc,sbc,erge}.vxm, vm{adc,erge}.vim, vsbc.vvm, vsbc.vxm, vncvt.x.x.w, "
     "vn{srl,sra,clipu,clip}.wi, vmv.{v.x,v.i,x.s,s.x}, "
     "v{redsum,redmaxu,redmax,redminu,redmin,redand,redor,redxor,wredsumu,wredsum}.vs, "
     "v{mmv,mcpy,mclr,mset,mnot,cpop,popc,first,msbf,msif,msof,iota}.m, "
     "vm{and,nand,andn,andnot,xor,or,nor,orn,ornot,xnor}.mm, vrgather{,ei16}.vv, vcompress.vm"},
    {INSN_CLASS_ZVEF, 109,
     "v{fadd,fsub,fmul,fdiv,fmadd,fnmadd,fmsub,fnmsub,fmacc,fnmacc,fmsac,fnmsac,fmin,fmax,fsgnj,fsgnjn,fsgnjx,mfeq,mfne,mflt,mfle,mfgt,mfge}.vv, "
     "vf{add,sub}.vf, vfr{sub.vf,edosum.vs,edusum.vs,edsum.vs,edmax.vs,edmin.vs}, "
     "vfw{add.vv,add.vf,sub.vv,sub.vf,add.wv,add.wf,sub.wv,sub.wf,mul.vv,mul.vf,macc.vv,macc.vf,nmacc.vv,nmacc.vf,msac.vv,msac.vf,nmsac.vv,nmsac.vf,cvt.xu.f.v,cvt.x.f.v,cvt.rtz.xu.f.v,cvt.rtz.x.f.v,cvt.f.xu.v,cvt.f.x.v,cvt.f.f.v,redosum.vs,redusum.vs,redsum.vs}, "
     "v{fmul,fdiv,frdiv,fmadd,fnmadd,fmsub,fnmsub,fmacc,fnmacc,fmsac,fnmsac,fmin,fmax,fsgnj,fsgnjn,fsgnjx,mfeq,mfne,mflt,mfle,mfgt,mfge,fslide1up,fslide1down}.vf, "
     "vf{sqrt,rsqrt7,rsqrte7,rec7,rece7,class,neg,abs,cvt.xu.f,cvt.x.f,cvt.rtz.xu.f,cvt.rtz.x.f,cvt.f.xu,cvt.f.x}.v, "
     "vfm{erge.vfm,v.v.f,v.f.s,v.s.f}, vfncvt.{xu.f,x.f,rtz.xu.f,rtz.x.f,f.xu,f.x,rod.f.f}.w, "
     "vfncvt.f.f.w"},
    {INSN_CLASS_ZVBB, 7,
     "v{brev,clz,ctz,cpop}.v, vwsll.v{v,x,i}"},
    {INSN_CLASS_ZVBC, 4,
     "vclmul{.vv,.vx,h.vv,h.vx}"},
    {INSN_CLASS_ZVFBFMIN, 2,
     "vfncvtbf16.f.f.w, vfwcvtbf16.f.f.v"},
    {INSN_CLASS_ZVFBFWMA, 2,
     "vfwmaccbf16.v{f,v}"},
    {INSN_CLASS_ZVKB, 9,
     "vandn.v{v,x}, vbrev8.v, vrev8.v, vro{l.vv,l.vx,r.vv,r.vx,r.vi}"},
    {INSN_CLASS_ZVKG, 2,
     "vg{hsh,mul}.vv"},
    {INSN_CLASS_ZVKNED, 11,
     "vaes{df.vv,df.vs,dm.vv,dm.vs,ef.vv,ef.vs,em.vv,em.vs,z.vs}, vaeskf{1,2}.vi"},
    {INSN_CLASS_ZVKNHA_OR_ZVKNHB, 3,
     "vsha2c{h,l}.vv, vsha2ms.vv"},
    {INSN_CLASS_ZVKSED, 3,
     "vsm4k.vi, vsm4r.v{v,s}"},
    {INSN_CLASS_ZVKSH, 2,
     "vsm3c.vi, vsm3me.vv"},
    {INSN_CLASS_ZICFISS, 11,
     "ssp{ush,opchk}, ssrdp, ssamoswap.{w,w.aq,w.rl,w.aqrl,d,d.aq,d.rl,d.aqrl}"},
    {INSN_CLASS_ZICFISS_AND_ZCMOP, 4,
     "ssp{ush,opchk}, c.ssp{ush,opchk}"},
    {INSN_CLASS_ZICFILP, 2,
     "tail, lpad"},
    {INSN_CLASS_ZCB, 16,
     "zext.b, andi, lbu, lh, lhu, not, sb, sh, c.lbu, c.lh{u,}, c.s{b,h,ext.w}, c.not, "
     "c.zext.b"},
    {INSN_CLASS_ZCB_AND_ZBA, 2,
     "zext.w, c.zext.w"},
    {INSN_CLASS_ZCB_AND_ZBB, 6,
     "sext.{b,h}, zext.h, c.sext.{b,h}, c.zext.h"},
    {INSN_CLASS_ZCB_AND_ZMMUL, 2,
     "mul, c.mul"},
    {INSN_CLASS_ZCMOP, 8,
     "c.mop.{1,3,5,7,9,11,13,15}"},
    {INSN_CLASS_ZCMP, 6,
     "cm.{push,pop,popret,popretz,mva01s,mvsa01}"},
    {INSN_CLASS_ZCMT, 2,
     "cm.jt, cm.jalt"},
    {INSN_CLASS_SMCTR_OR_SSCTR, 1,
     "sctrclr"},
    {INSN_CLASS_SVINVAL, 5,
     "sinval.vma, sfence.{w.inval,inval.ir}, hinval.{v,g}vma"},
    {INSN_CLASS_ZICBOM, 3,
     "cbo.{clean,flush,inval}"},
    {INSN_CLASS_ZICBOP, 3,
     "prefetch.{i,r,w}"},
    {INSN_CLASS_ZICBOZ, 1,
     "cbo.zero"},
    {INSN_CLASS_ZABHA, 72,
     "amo{add.b,swap.b,and.b,or.b,xor.b,max.b,maxu.b,min.b,minu.b,add.b.aq,swap.b.aq,and.b.aq,or.b.aq,xor.b.aq,max.b.aq,maxu.b.aq,min.b.aq,minu.b.aq,add.b.rl,swap.b.rl,and.b.rl,or.b.rl,xor.b.rl,max.b.rl,maxu.b.rl,min.b.rl,minu.b.rl,add.b.aqrl,swap.b.aqrl,and.b.aqrl,or.b.aqrl,xor.b.aqrl,max.b.aqrl,maxu.b.aqrl,min.b.aqrl,minu.b.aqrl,add.h,swap.h,and.h,or.h,xor.h,max.h,maxu.h,min.h,minu.h,add.h.aq,swap.h.aq,and.h.aq,or.h.aq,xor.h.aq,max.h.aq,maxu.h.aq,min.h.aq,minu.h.aq,add.h.rl,swap.h.rl,and.h.rl,or.h.rl,xor.h.rl,max.h.rl,maxu.h.rl,min.h.rl,minu.h.rl,add.h.aqrl,swap.h.aqrl,and.h.aqrl,or.h.aqrl,xor.h.aqrl,max.h.aqrl,maxu.h.aqrl,min.h.aqrl,minu.h.aqrl}"},
    {INSN_CLASS_ZACAS, 16,
     "amocas.{w,d,q,w.aq,d.aq,q.aq,w.rl,d.rl,q.rl,w.aqrl,d.aqrl,q.aqrl}"},
    {INSN_CLASS_ZABHA_AND_ZACAS, 8,
     "amocas.{b,b.aq,b.rl,b.aqrl,h,h.aq,h.rl,h.aqrl}"},
    {INSN_CLASS_H, 19,
     "hfence.{v,g}vma, hlv.{b,bu,h,hu,w,wu,d}, hlvx.{h,w}u, hsv.{b,h,w,d}"},
    {INSN_CLASS_XCVALU, 33,
     "cv.{abs,exths,exthz,extbs,extbz,sle,slet,sleu,sletu,min,minu,max,maxu,clip,clipu,clipr,clipur,addn,addun,addunr,addrn,addurn,addnr,addrnr,addurnr,subn,subun,subrn,suburn,subnr,subunr,subrnr,suburnr}"},
    {INSN_CLASS_XCVBI, 2,
     "cv.beqimm, cv.bneimm"},
    {INSN_CLASS_XCVBITMANIP, 16,
     "cv.{extractr,extractur,insertr,bclrr,bsetr,ror,ff1,fl1,clb,cnt,extract,extractu,insert,bclr,bset,bitrev}"},
    {INSN_CLASS_XCVELW, 1,
     "cv.elw"},
    {INSN_CLASS_XCVMAC, 22,
     "cv.m{ac,su,ulsn,uls,ulsrn,ulhhsn,ulhhs,ulhhsrn,ulun,ulu,ulurn,ulhhun,ulhhu,ulhhurn,acsn,achhsn,acsrn,achhsrn,acun,achhun,acurn,achhurn}"},
    {INSN_CLASS_XCVMEM, 24,
     "cv.{lb,lbu,lh,lhu,lw,sb,sh,sw}"},
    {INSN_CLASS_XCVSIMD, 220,
     "cv.{add.h,add.b,add.sc.h,add.sc.b,add.sci.h,add.sci.b,sub.h,sub.b,sub.sc.h,sub.sc.b,sub.sci.h,sub.sci.b,avg.h,avg.b,avg.sc.h,avg.sc.b,avg.sci.h,avg.sci.b,avgu.h,avgu.b,avgu.sc.h,avgu.sc.b,avgu.sci.h,avgu.sci.b,min.h,min.b,min.sc.h,min.sc.b,min.sci.h,min.sci.b,minu.h,minu.b,minu.sc.h,minu.sc.b,minu.sci.h,minu.sci.b,max.h,max.b,max.sc.h,max.sc.b,max.sci.h,max.sci.b,maxu.h,maxu.b,maxu.sc.h,maxu.sc.b,maxu.sci.h,maxu.sci.b,srl.h,srl.b,srl.sc.h,srl.sc.b,srl.sci.h,srl.sci.b,sra.h,sra.b,sra.sc.h,sra.sc.b,sra.sci.h,sra.sci.b,sll.h,sll.b,sll.sc.h,sll.sc.b,sll.sci.h,sll.sci.b,or.h,or.b,or.sc.h,or.sc.b,or.sci.h,or.sci.b,xor.h,xor.b,xor.sc.h,xor.sc.b,xor.sci.h,xor.sci.b,and.h,and.b,and.sc.h,and.sc.b,and.sci.h,and.sci.b,abs.h,abs.b,dotup.h,dotup.b,dotup.sc.h,dotup.sc.b,dotup.sci.h,dotup.sci.b,dotusp.h,dotusp.b,dotusp.sc.h,dotusp.sc.b,dotusp.sci.h,dotusp.sci.b,dotsp.h,dotsp.b,dotsp.sc.h,dotsp.sc.b,dotsp.sci.h,dotsp.sci.b,sdotup.h,sdotup.b,sdotup.sc.h,sdotup.sc.b,sdotup.sci.h,sdotup.sci.b,sdotusp.h,sdotusp.b,sdotusp.sc.h,sdotusp.sc.b,sdotusp.sci.h,sdotusp.sci.b,sdotsp.h,sdotsp.b,sdotsp.sc.h,sdotsp.sc.b,sdotsp.sci.h,sdotsp.sci.b,extract.h,extract.b,extractu.h,extractu.b,insert.h,insert.b,shuffle.h,shuffle.b,shuffle.sci.h,shuffle2.h,shuffle2.b,pack,pack.h,packhi.b,packlo.b,cmpeq.h,cmpeq.b,cmpeq.sc.h,cmpeq.sc.b,cmpeq.sci.h,cmpeq.sci.b,cmpne.h,cmpne.b,cmpne.sc.h,cmpne.sc.b,cmpne.sci.h,cmpne.sci.b,cmpgt.h,cmpgt.b,cmpgt.sc.h,cmpgt.sc.b,cmpgt.sci.h,cmpgt.sci.b,cmpge.h,cmpge.b,cmpge.sc.h,cmpge.sc.b,cmpge.sci.h,cmpge.sci.b,cmplt.h,cmplt.b,cmplt.sc.h,cmplt.sc.b,cmplt.sci.h,cmplt.sci.b,cmple.h,cmple.b,cmple.sc.h,cmple.sc.b,cmple.sci.h,cmple.sci.b,cmpgtu.h,cmpgtu.b,cmpgtu.sc.h,cmpgtu.sc.b,cmpgtu.sci.h,cmpgtu.sci.b,cmpgeu.h,cmpgeu.b,cmpgeu.sc.h,cmpgeu.sc.b,cmpgeu.sci.h,cmpgeu.sci.b,cmpltu.h,cmpltu.b,cmpltu.sc.h,cmpltu.sc.b,cmpltu.sci.h,cmpltu.sci.b,cmpleu.h,cmpleu.b,cmpleu.sc.h,cmpleu.sc.b,cmpleu.sci.h,cmpleu.sci.b,cplxmul.r,cplxmul.i,subrotmj}, "
     "cv.shufflei{0..3}.sci.b, cv.{cplxmul.r,cplxmul.i,subrotmj,add,sub}.div{2,4,8}, "
     "cv.cplxconj"},
    {INSN_CLASS_XTHEADBA, 1,
     "th.addsl"},
    {INSN_CLASS_XTHEADBB, 9,
     "th.{srri,srriw,ext,extu,rev,revw,tstnbz}, th.ff{0,1}"},
    {INSN_CLASS_XTHEADBS, 1,
     "th.tst"},
    {INSN_CLASS_XTHEADCMO, 21,
     "th.{dcache.call,dcache.ciall,dcache.iall,dcache.cpa,dcache.cipa,dcache.ipa,dcache.cva,dcache.civa,dcache.iva,dcache.csw,dcache.cisw,dcache.isw,dcache.cpal1,dcache.cval1,icache.iall,icache.ialls,icache.ipa,icache.iva,l2cache.call,l2cache.ciall,l2cache.iall}"},
    {INSN_CLASS_XTHEADCONDMOV, 2,
     "th.mveqz, th.mvnez"},
    {INSN_CLASS_XTHEADFMEMIDX, 8,
     "th.f{lrd,lrw,lurd,lurw,srd,srw,surd,surw}"},
    {INSN_CLASS_XTHEADFMV, 2,
     "th.fmv.{hw.x,x.hw}"},
    {INSN_CLASS_XTHEADINT, 2,
     "th.ip{op,ush}"},
    {INSN_CLASS_XTHEADMAC, 6,
     "th.mul{a,ah,aw,s,sh,sw}"},
    {INSN_CLASS_XTHEADMEMIDX, 44,
     "th.{ldia,ldib,lwia,lwib,lwuia,lwuib,lhia,lhib,lhuia,lhuib,lbia,lbib,lbuia,lbuib,sdia,sdib,swia,swib,shia,shib,sbia,sbib,lrd,lrw,lrwu,lrh,lrhu,lrb,lrbu,srd,srw,srh,srb,lurd,lurw,lurwu,lurh,lurhu,lurb,lurbu,surd,surw,surh,surb}"},
    {INSN_CLASS_XTHEADMEMPAIR, 5,
     "th.{ld,lw,lwu,sd,sw}d"},
    {INSN_CLASS_XTHEADSYNC, 5,
     "th.sfence.vmas, th.sync{,.i,.is,.s}"},
    {INSN_CLASS_XTHEADVECTOR, 646,
     "th.v{setvl,setvli,lb.v,lh.v,lw.v,lbu.v,lhu.v,lwu.v,le.v,lsb.v,lsh.v,lsw.v,lsbu.v,lshu.v,lswu.v,lse.v,lxb.v,lxh.v,lxw.v,lxbu.v,lxhu.v,lxwu.v,lxe.v,lbff.v,lhff.v,neg.v,add.vv,add.vx,add.vi,sub.vv,sub.vx,rsub.vx,rsub.vi,wcvt.x.x.v,wcvtu.x.x.v,waddu.vv,waddu.vx,wsubu.vv,wsubu.vx,wadd.vv,wadd.vx,wsub.vv,wsub.vx,waddu.wv,waddu.wx,wsubu.wv,wsubu.wx,wadd.wv,wadd.wx,wsub.wv,wsub.wx,adc.vvm,adc.vxm,adc.vim,madc.vvm,madc.vxm,madc.vim,sbc.vvm,sbc.vxm,msbc.vvm,msbc.vxm,not.v,and.vv,and.vx,and.vi,or.vv,or.vx,or.vi,xor.vv,xor.vx,xor.vi,sll.vv,sll.vx,sll.vi,srl.vv,srl.vx,srl.vi,sra.vv,sra.vx,sra.vi,ncvt.x.x.v,nsrl.vv,nsrl.vx,nsrl.vi,nsra.vv,nsra.vx,nsra.vi,mseq.vv,mseq.vx,mseq.vi,msne.vv,msne.vx,msne.vi,msltu.vv,msltu.vx,mslt.vv,mslt.vx,msleu.vv,msleu.vx,msleu.vi,msle.vv,msle.vx,msle.vi,msgtu.vx,msgtu.vi,msgt.vx,msgt.vi,msgt.vv,msgtu.vv,msge.vv,msgeu.vv,mslt.vi,msltu.vi,msge.vi,msgeu.vi,msge.vx,msgeu.vx,minu.vv,minu.vx,min.vv,min.vx,maxu.vv,maxu.vx,max.vv,max.vx,mul.vv,mul.vx,mulh.vv,mulh.vx,mulhu.vv,mulhu.vx,mulhsu.vv,mulhsu.vx,wmul.vv,wmul.vx,wmulu.vv,wmulu.vx,wmulsu.vv,wmulsu.vx,macc.vv,macc.vx,nmsac.vv,nmsac.vx,madd.vv,madd.vx,nmsub.vv,nmsub.vx,wmaccu.vv,wmaccu.vx,wmacc.vv,wmacc.vx,wmaccsu.vv,wmaccsu.vx,wmaccus.vx,divu.vv,divu.vx,div.vv,div.vx,remu.vv,remu.vx,rem.vv,rem.vx,merge.vvm,merge.vxm,merge.vim,mv.v.v,mv.v.x,mv.v.i,saddu.vv,saddu.vx,saddu.vi,sadd.vv,sadd.vx,sadd.vi,ssubu.vv,ssubu.vx,ssub.vv,ssub.vx,aadd.vv,aadd.vx,aadd.vi,asub.vv,asub.vx,smul.vv,smul.vx,wsmaccu.vv,wsmaccu.vx,wsmacc.vv,wsmacc.vx,wsmaccsu.vv,wsmaccsu.vx,wsmaccus.vx,ssrl.vv,ssrl.vx,ssrl.vi,ssra.vv,ssra.vx,ssra.vi,nclipu.vv,nclipu.vx,nclipu.vi,nclip.vv,nclip.vx,nclip.vi,fadd.vv,fadd.vf,fsub.vv,fsub.vf,frsub.vf,fwadd.vv,fwadd.vf,fwsub.vv,fwsub.vf,fwadd.wv,fwsub.wv,fwadd.wf,fwsub.wf,fmul.vv,fmul.vf,fdiv.vv,fdiv.vf,frdiv.vf,fwmul.vv,fwmul.vf,fmadd.vv,fmadd.vf,fnmadd.vv,fnmadd.vf,fmsub.vv,fmsub.vf,fnmsub.vv,fnmsub.vf,fmacc.vv,fmacc.vf,fnmacc.vv,fnmacc.vf,fmsac.vv,fmsac.vf,fnmsac.vv,fnmsac.vf,fwmacc.vv,fwmacc.vf,fwnmacc.vv,fwnmacc.vf,fwmsac.vv,fwmsac.vf,fwnmsac.vv,fwnmsac.vf,fsqrt.v,fmin.vv,fmin.vf,fmax.vv,fmax.vf,fneg.v,fabs.v,fsgnj.vv,fsgnj.vf,fsgnjn.vv,fsgnjn.vf,fsgnjx.vv,fsgnjx.vf,mfeq.vv,mfeq.vf,mfne.vv,mfne.vf,mflt.vv,mflt.vf,mfle.vv,mfle.vf,mfgt.vf,mfge.vf,mfgt.vv,mfge.vv,mford.vv,mford.vf,fclass.v,fmerge.vfm,fmv.v.f,fcvt.xu.f.v,fcvt.x.f.v,fcvt.f.xu.v,fcvt.f.x.v,fwcvt.xu.f.v,fwcvt.x.f.v,fwcvt.f.xu.v,fwcvt.f.x.v,fwcvt.f.f.v,fncvt.xu.f.v,fncvt.x.f.v,fncvt.f.xu.v,fncvt.f.x.v,fncvt.f.f.v,redsum.vs,redmaxu.vs,redmax.vs,redminu.vs,redmin.vs,redand.vs,redor.vs,redxor.vs,wredsumu.vs,wredsum.vs,fredosum.vs,fredsum.vs,fredmax.vs,fredmin.vs,fwredosum.vs,fwredsum.vs,mcpy.m,mmv.m,mclr.m,mset.m,mnot.m,mand.mm,mnand.mm,mandnot.mm,mxor.mm,mor.mm,mnor.mm,mornot.mm,mxnor.mm,mpopc.m,mfirst.m,msbf.m,msif.m,msof.m,iota.m,id.v,mv.x.s,ext.x.v,mv.s.x,fmv.f.s,fmv.s.f,slideup.vx,slideup.vi,slidedown.vx,slidedown.vi,slide1up.vx,slide1down.vx,rgather.vv,rgather.vx,rgather.vi,compress.vm}, "
     "th.v{sb,sh,sw,se,ssb,ssh,ssw,sse,sxb,sxh,sxw,sxe,suxb,suxh,suxw,suxe,lwff,lbuff,lhuff,lwuff,leff}.v, "
     "th.vlseg{2..8}{b,h,w,bu,hu,wu,e,bff,hff,wff,buff,huff,wuff,eff}.v, "
     "th.vsseg{2..8}{b,h,w,e}.v, th.vlsseg{2..8}{b,h,w,bu,hu,wu,e}.v, "
     "th.vssseg{2..8}{b,h,w,e}.v, th.vlxseg{2..8}{b,h,w,bu,hu,wu,e}.v, "
     "th.vsxseg{2..8}{b,h,w,e}.v"},
    {INSN_CLASS_XTHEADZVAMO, 18,
     "th.vamo{addw,addd,swapw,swapd,xorw,xord,andw,andd,orw,ord,minw,mind,maxw,maxd,minuw,minud,maxuw,maxud}.v"},
    {INSN_CLASS_XVENTANACONDOPS, 2,
     "vt.maskc{,n}"},
    {INSN_CLASS_XSFVCP, 28,
     "sf.vc.{x,v.x,i,v.i,vv,v.vv,xv,v.xv,iv,v.iv,fv,v.fv,vvv,v.vvv,xvv,v.xvv,ivv,v.ivv,fvv,v.fvv,vvw,v.vvw,xvw,v.xvw,ivw,v.ivw,fvw,v.fvw}"},
    {INSN_CLASS_XSFCEASE, 1,
     "sf.cease"},
    {INSN_CLASS_XSFVQMACCQOQ, 4,
     "sf.vqmacc{u,,us,su}.4x8x4"},
    {INSN_CLASS_XSFVQMACCDOD, 4,
     "sf.vqmacc{u,,us,su}.2x8x2"},
    {INSN_CLASS_XSFVFNRCLIPXFQF, 2,
     "sf.vfnrclip.x{u,}.f.qf"},
};

// Tries the forms the lists rely on: an empty alternative, a numeric range, and two groups in one
// item. It compares vectors, so the order of the names counts here, while the class test below
// compares sets.
TEST(RiscvOpcodeClasses, ExpansionOfTheNameLists) {
  EXPECT_EQ(names_of("sub{,w}, mop.rr.{0..2}, b{le,ge}{z,,u}"),
            (std::vector<std::string>{"sub", "subw", "mop.rr.0", "mop.rr.1", "mop.rr.2", "blez", "ble",
                                      "bleu", "bgez", "bge", "bgeu"}));
}

// Goes through the table once to collect names and row counts by class, then holds each entry of
// kClasses against them. The last checks work the other way round, from the table to the list, so
// a class that has rows but no entry is found as well.
TEST(RiscvOpcodeClasses, EveryClassHoldsItsNames) {
  // The names go into sets because several rows may share one, and the rows are counted apart so
  // that such repeats are not lost. Both maps gain a key for each class met in the table.
  std::map<int, std::set<std::string>> table_names;
  std::map<int, int> table_rows;
  for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
    table_names[row->insn_class].insert(row->name);
    ++table_rows[row->insn_class];
  }
  // Kept apart from the maps because the operator[] lookups below add an entry for a listed class
  // that has no rows. The keys of table_rows alone would then no longer tell which classes the
  // list names.
  std::set<int> listed;
  for (const class_rows &c : kClasses) {
    // Adds the class number to any failure in this pass of the loop. The comparisons show names
    // and counts only, which would not tell which entry is at fault.
    SCOPED_TRACE(c.insn_class);
    listed.insert(c.insn_class);
    std::vector<std::string> names = names_of(c.names);
    // Equal sets mean agreement both ways: a name that the table lacks fails, and so does one that
    // the list lacks. How often a name occurs makes no difference here, so a second row under a
    // known name passes this check and is left to the row count.
    EXPECT_EQ(table_names[c.insn_class], std::set<std::string>(names.begin(), names.end()));
    // A class has at least one row for each of its names.
    EXPECT_GE(c.rows, static_cast<int>(std::set<std::string>(names.begin(), names.end()).size()));
    // Sees what the sets cannot: a row added or dropped under a name that the class still has. A
    // new operand form for an existing instruction thus needs a higher count even though its name
    // list stays the same.
    EXPECT_EQ(table_rows[c.insn_class], c.rows);
  }
  // No rows outside the listed classes; NONE and ZBKC have none.
  for (auto &[cls, count] : table_rows)
    EXPECT_TRUE(listed.count(cls)) << "class " << cls << " has " << count << " rows";
  // Uses count rather than operator[], which would create the key it is asking about. The two
  // checks also rely on neither class being in kClasses, because the lookup in the loop above
  // would have added a key for it, even with zero rows.
  EXPECT_EQ(table_rows.count(INSN_CLASS_NONE), 0u);
  EXPECT_EQ(table_rows.count(INSN_CLASS_ZBKC), 0u);
}

// Fixes sums over the whole table, including properties that the class list does not hold: flags,
// register width, match value and match function. A row changed in one of these keeps its name and
// class, so the test above would not notice it. Each comparison in the loop yields 0 or 1 and is
// added straight to its counter.
TEST(RiscvOpcodeClasses, TableTotals) {
  std::set<std::string> names;
  size_t rows = 0, low_bits_not_11 = 0, aliases = 0, macros = 0, xlen32 = 0, xlen64 = 0, plain_matches = 0;
  for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
    ++rows;
    // One set for all classes, so a name shared between them counts once: mul is listed under both
    // INSN_CLASS_ZMMUL and INSN_CLASS_ZCB_AND_ZMMUL.
    names.insert(row->name);
    // Counted on the match value alone, so a macro (whose match value holds
    // no opcode) falls among the 16-bit rows.
    low_bits_not_11 += (row->match_value & 3) != 3;
    // Compares the whole flags value, while the alias test on the next line looks at a single
    // flag. That line excludes macros first, so no row is counted as both, whatever bits
    // OPCODE_MACRO shares with the alias flag.
    macros += row->flags == OPCODE_MACRO;
    aliases += row->flags != OPCODE_MACRO && (row->flags & OPCODE_FLAG_ALIAS);
    // A row that requires neither width adds to neither counter. With 35 and 200 expected below,
    // that leaves 2848 - 235 = 2613 such rows.
    xlen32 += row->required_xlen == 32;
    xlen64 += row->required_xlen == 64;
    // Compares function addresses, so this counts the rows that use opcode_matches itself and not
    // those whose own function happens to give the same answer.
    plain_matches += row->match_check == opcode_matches;
  }
  // Adds up the expected counts without looking at the table. A class entered twice in kClasses
  // would pass the class test both times, but its rows would be added twice here and the sum would
  // no longer agree.
  size_t listed_rows = 0;
  for (const class_rows &c : kClasses) listed_rows += c.rows;
  EXPECT_EQ(rows, listed_rows);
  // riscv_opcode_count has to leave out the closing row with the null name, as the loop above
  // does. Code that walks the table by count and code that walks it to the null name then see the
  // same rows.
  EXPECT_EQ(rows, riscv_opcode_count);
  EXPECT_EQ(rows, 2848u);
  // Smaller than the number of rows by 268, because a name repeats when it has several operand
  // forms or belongs to several classes. A new form of a known name raises only the row total,
  // while a new name raises both.
  EXPECT_EQ(names.size(), 2580u);
  // In the RISC-V encoding, an instruction of 32 bits has both low bits set and a 16-bit one does
  // not. For example, 0x8082 & 3 is 2, so it would count here, while 0x00150513 & 3 is 3 and would
  // not.
  EXPECT_EQ(low_bits_not_11, 210u);
  // Follows from the totals above, 2848 - 210 = 2638, so a new row with both low bits set changes
  // this number and the row total but not the 210.
  EXPECT_EQ(rows - low_bits_not_11, 2638u);
  // Macros and aliases do not overlap, so with the 263 aliases below, 2848 - 42 - 263 = 2543 rows
  // are neither.
  EXPECT_EQ(macros, 42u);
  // The six swapped-operand CSR spellings (csrrwi d,E,s and the like) are
  // assembler-only rows, not aliases.
  EXPECT_EQ(aliases, 263u);
  // RV32 only: c.jal and its alias, c.flw/c.fsw and c.flwsp/c.fswsp with their
  // four aliases, the three high counter reads, amocas.d's four register-pair
  // forms, zext.h and rev8 of RV32, zip, unzip, the ten aes32 and sha512 rows
  // of Zkn, fmvh.x.d and fmvp.d.x, and the two th.fmv rows: 35.
  EXPECT_EQ(xlen32, 35u);
  // RV64 only: every .d atomic, word-sized arithmetic, the long conversions
  // (two rows each), and the RV64 forms of the other extensions: 200.
  EXPECT_EQ(xlen64, 200u);
  // The other 2848 - 2697 = 151 rows have something else in match_check. Giving a row its own
  // match function, or taking one away, changes this total and no other in this test.
  EXPECT_EQ(plain_matches, 2697u);
}

}  // namespace
