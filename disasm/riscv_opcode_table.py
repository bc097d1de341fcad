#!/usr/bin/env python3
"""Writes disasm/riscv_opcode_table.cc, the RISC-V opcode table.

Run from the top of the tree:  python3 disasm/riscv_opcode_table.py
The rows are listed in table order; the helpers build match and mask
values from the instruction fields.
"""
import os
import sys
# Base integer, compressed, M, A, F/D/Q/H, Zfa, Zicsr...
ROWS = []
ALIAS=1
def T(t): return t<<1
JUMP=T(1); CONDBRANCH=T(2); JSR=T(3); DREF=T(4)
def DS(n): return n<<4   # 1=1B,2=2B,3=4B,4=8B,5=16B
EEW64=0x10000000
# Swapped-operand spellings that no earlier row shadows; only the assembler reads
# them. They are not aliases: the disassembler leaves them out of its lookup.
ASM_ONLY=0x100
MACRO=0xffffffff
def r(name, cls, args, match, mask, func="m", flags=0, xlen=0):
    ROWS.append((name, xlen, cls, args, match & 0xffffffff, mask & 0xffffffff, func, flags))
def macro(name, cls, args, num, match=0, func=None, xlen=0):
    ROWS.append((name, xlen, cls, args, match, num, func, MACRO))

RD=0x1f<<7; RS1=0x1f<<15; RS2=0x1f<<20; RS3=0x1f<<27; IMM=0xfff<<20; RM=7<<12
AQ=1<<26; RL=1<<25; VM=1<<25
CRS2=0x1f<<2; CIMM6=(0x1f<<2)|(1<<12); CRD=0x1f<<7
X_RA=1; X_SP=2; X_T1=6; X_T2=7
def rd(x): return x<<7
def rs1(x): return x<<15
def rs2(x): return x<<20
def imm12(x): return (x & 0xfff)<<20
def R(f7,f3,op): return (f7<<25)|(f3<<12)|op
MR=0xfe00707f
def I(f3,op): return (f3<<12)|op
MI=0x707f
MU=0x7f
OP_LOAD=0x03; OP_LOADFP=0x07; OP_MISC=0x0f; OP_IMM=0x13; OP_AUIPC=0x17; OP_IMM32=0x1b
OP_STORE=0x23; OP_STOREFP=0x27; OP_AMO=0x2f; OP_OP=0x33; OP_LUI=0x37; OP_OP32=0x3b
OP_MADD=0x43; OP_MSUB=0x47; OP_NMSUB=0x4b; OP_NMADD=0x4f; OP_FP=0x53; OP_V=0x57
OP_BRANCH=0x63; OP_JALR=0x67; OP_JAL=0x6f; OP_SYSTEM=0x73
C0=0x0b; C1=0x2b; C2=0x5b; C3=0x7b
def C(f3, op): return (f3<<13)|op   # compressed funct3 + quadrant
MC=0xe003

# encodings
ADDI=I(0,OP_IMM); SLTI=I(2,OP_IMM); SLTIU=I(3,OP_IMM); XORI=I(4,OP_IMM); ORI=I(6,OP_IMM); ANDI=I(7,OP_IMM)
SLLI=R(0,1,OP_IMM); SRLI=R(0,5,OP_IMM); SRAI=R(0x20,5,OP_IMM); MSHIFT=0xfc00707f
SLLIW=R(0,1,OP_IMM32); SRLIW=R(0,5,OP_IMM32); SRAIW=R(0x20,5,OP_IMM32); ADDIW=I(0,OP_IMM32)
ADD=R(0,0,OP_OP); SUB=R(0x20,0,OP_OP); SLL=R(0,1,OP_OP); SLT=R(0,2,OP_OP); SLTU=R(0,3,OP_OP)
XOR=R(0,4,OP_OP); SRL=R(0,5,OP_OP); SRA=R(0x20,5,OP_OP); OR=R(0,6,OP_OP); AND=R(0,7,OP_OP)
ADDW=R(0,0,OP_OP32); SUBW=R(0x20,0,OP_OP32); SLLW=R(0,1,OP_OP32); SRLW=R(0,5,OP_OP32); SRAW=R(0x20,5,OP_OP32)
BEQ=I(0,OP_BRANCH); BNE=I(1,OP_BRANCH); BLT=I(4,OP_BRANCH); BGE=I(5,OP_BRANCH); BLTU=I(6,OP_BRANCH); BGEU=I(7,OP_BRANCH)
JALR=I(0,OP_JALR); JAL=OP_JAL; LUI=OP_LUI; AUIPC=OP_AUIPC
LB=I(0,OP_LOAD); LH=I(1,OP_LOAD); LW=I(2,OP_LOAD); LD=I(3,OP_LOAD); LBU=I(4,OP_LOAD); LHU=I(5,OP_LOAD); LWU=I(6,OP_LOAD)
SB=I(0,OP_STORE); SH=I(1,OP_STORE); SW=I(2,OP_STORE); SD=I(3,OP_STORE)
FENCE=I(0,OP_MISC); FENCE_I=I(1,OP_MISC)
CSRRW=I(1,OP_SYSTEM); CSRRS=I(2,OP_SYSTEM); CSRRC=I(3,OP_SYSTEM); CSRRWI=I(5,OP_SYSTEM); CSRRSI=I(6,OP_SYSTEM); CSRRCI=I(7,OP_SYSTEM)

# compressed
C_ADDI4SPN=C(0,0); C_FLD=C(1,0); C_LW=C(2,0); C_FLW=C(3,0); C_LD=C(3,0); C_FSD=C(5,0); C_SW=C(6,0); C_FSW=C(7,0); C_SD=C(7,0)
C_ADDI=C(0,1); C_JAL=C(1,1); C_ADDIW=C(1,1); C_LI=C(2,1); C_LUI=C(3,1); C_ADDI16SP=C(3,1)|rd(2)
C_SRLI=C(4,1); C_SRAI=C(4,1)|(1<<10); C_ANDI=C(4,1)|(2<<10)
C_SUB=0x8c01; C_XOR=0x8c21; C_OR=0x8c41; C_AND=0x8c61; C_SUBW=0x9c01; C_ADDW=0x9c21; MCA=0xfc63
C_J=C(5,1); C_BEQZ=C(6,1); C_BNEZ=C(7,1)
C_SLLI=C(0,2); C_FLDSP=C(1,2); C_LWSP=C(2,2); C_FLWSP=C(3,2); C_LDSP=C(3,2)
C_JR=0x8002; C_MV=0x8002; C_EBREAK=0x9002; C_JALR=0x9002; C_ADD=0x9002
C_FSDSP=C(5,2); C_SWSP=C(6,2); C_FSWSP=C(7,2); C_SDSP=C(7,2)
MCSH=0xec03 # c.srli/c.srai/c.andi mask
MC_JR=0xf07f; MC_MV=0xf003

L=DREF
# --- base section
r("unimp","INSN_CLASS_ZCA","",0,0xffff,flags=ALIAS)
r("unimp","INSN_CLASS_I","",0xc0001073,0xffffffff)  # csrrw x0, cycle, x0
r("ebreak","INSN_CLASS_ZCA","",C_EBREAK,0xffff,flags=ALIAS)
r("ebreak","INSN_CLASS_I","",0x00100073,0xffffffff)
r("sbreak","INSN_CLASS_ZCA","",C_EBREAK,0xffff,flags=ALIAS)
r("sbreak","INSN_CLASS_I","",0x00100073,0xffffffff,flags=ALIAS)
r("ret","INSN_CLASS_ZCA","",C_JR|rd(1),0xffff,flags=ALIAS|JUMP)
r("ret","INSN_CLASS_I","",JALR|rs1(1),0xffffffff,flags=ALIAS|JUMP)
r("jr","INSN_CLASS_ZCA","d",C_JR,MC_JR,"rd_nonzero",ALIAS|JUMP)
r("jr","INSN_CLASS_I","s",JALR,MI|RD|IMM,flags=ALIAS|JUMP)
r("jr","INSN_CLASS_I","o(s)",JALR,MI|RD,flags=ALIAS|JUMP)
r("jr","INSN_CLASS_I","s,j",JALR,MI|RD,flags=ALIAS|JUMP)
r("jalr","INSN_CLASS_ZCA","d",C_JALR,MC_JR,"rd_nonzero",ALIAS|JSR)
r("jalr","INSN_CLASS_I","s",JALR|rd(1),MI|RD|IMM,flags=ALIAS|JSR)
r("jalr","INSN_CLASS_I","o(s)",JALR|rd(1),MI|RD,flags=ALIAS|JSR)
r("jalr","INSN_CLASS_I","s,j",JALR|rd(1),MI|RD,flags=ALIAS|JSR)
r("jalr","INSN_CLASS_I","d,s",JALR,MI|IMM,flags=ALIAS|JSR)
r("jalr","INSN_CLASS_I","d,s,1",JALR,MI|IMM,flags=ALIAS|JSR)
r("jalr","INSN_CLASS_I","d,o(s)",JALR,MI,flags=JSR)
r("jalr","INSN_CLASS_I","d,s,j",JALR,MI,flags=JSR)
r("j","INSN_CLASS_ZCA","Ca",C_J,MC,flags=ALIAS|JUMP)
r("j","INSN_CLASS_I","a",JAL,MU|RD,flags=ALIAS|JUMP)
r("jal","INSN_CLASS_ZCA","Ca",C_JAL,MC,flags=ALIAS|JSR,xlen=32)
r("jal","INSN_CLASS_I","a",JAL|rd(1),MU|RD,flags=ALIAS|JSR)
r("jal","INSN_CLASS_I","d,a",JAL,MU,flags=JSR)
macro("call","INSN_CLASS_I","d,c",8,rs1(X_T1))
macro("call","INSN_CLASS_I","c",8,rs1(X_RA)|rd(X_RA))
macro("tail","INSN_CLASS_ZICFILP","c",8,rs1(X_T2))
macro("tail","INSN_CLASS_I","c",8,rs1(X_T1))
macro("jump","INSN_CLASS_I","c,s",8,0,"rs1_nonzero")
r("nop","INSN_CLASS_ZCA","",C_ADDI,0xffff,flags=ALIAS)
r("nop","INSN_CLASS_I","",ADDI,0xffffffff,flags=ALIAS)
r("lui","INSN_CLASS_ZCA","d,Cu",C_LUI,MC,"c_lui",ALIAS)
r("lui","INSN_CLASS_I","d,u",LUI,MU)
r("li","INSN_CLASS_ZCA","d,Cv",C_LUI,MC,"c_lui",ALIAS)
r("li","INSN_CLASS_ZCA","d,Co",C_LI,MC,"rd_nonzero",ALIAS)
r("li","INSN_CLASS_I","d,j",ADDI,MI|RS1,flags=ALIAS)
macro("li","INSN_CLASS_I","d,I",9)
r("mv","INSN_CLASS_ZCA","d,CV",C_MV,MC_MV,"c_add",ALIAS)
r("mv","INSN_CLASS_I","d,s",ADDI,MI|IMM,flags=ALIAS)
r("move","INSN_CLASS_ZCA","d,CV",C_MV,MC_MV,"c_add",ALIAS)
r("move","INSN_CLASS_I","d,s",ADDI,MI|IMM,flags=ALIAS)
r("zext.b","INSN_CLASS_ZCB","Cs,Cw",0x9c61,0xfc7f,flags=ALIAS)
r("zext.b","INSN_CLASS_I","d,s",ANDI|imm12(255),MI|IMM,flags=ALIAS)
r("andi","INSN_CLASS_ZCB","Cs,Cw,Wcf",0x9c61,0xfc7f,flags=ALIAS)
r("andi","INSN_CLASS_ZCA","Cs,Cw,Co",C_ANDI,MCSH,flags=ALIAS)
r("andi","INSN_CLASS_I","d,s,j",ANDI,MI)
r("and","INSN_CLASS_ZCA","Cs,Cw,Ct",C_AND,MCA,flags=ALIAS)
r("and","INSN_CLASS_ZCA","Cs,Ct,Cw",C_AND,MCA,flags=ALIAS)
r("and","INSN_CLASS_ZCA","Cs,Cw,Co",C_ANDI,MCSH,flags=ALIAS)
r("and","INSN_CLASS_I","d,s,t",AND,MR)
r("and","INSN_CLASS_I","d,s,j",ANDI,MI,flags=ALIAS)
r("beqz","INSN_CLASS_ZCA","Cs,Cp",C_BEQZ,MC,flags=ALIAS|CONDBRANCH)
r("beqz","INSN_CLASS_I","s,p",BEQ,MI|RS2,flags=ALIAS|CONDBRANCH)
r("beq","INSN_CLASS_ZCA","Cs,Cz,Cp",C_BEQZ,MC,flags=ALIAS|CONDBRANCH)
r("beq","INSN_CLASS_I","s,t,p",BEQ,MI,flags=CONDBRANCH)
r("bnez","INSN_CLASS_ZCA","Cs,Cp",C_BNEZ,MC,flags=ALIAS|CONDBRANCH)
r("bnez","INSN_CLASS_I","s,p",BNE,MI|RS2,flags=ALIAS|CONDBRANCH)
r("bne","INSN_CLASS_ZCA","Cs,Cz,Cp",C_BNEZ,MC,flags=ALIAS|CONDBRANCH)
r("bne","INSN_CLASS_I","s,t,p",BNE,MI,flags=CONDBRANCH)
r("blez","INSN_CLASS_I","t,p",BGE,MI|RS1,flags=ALIAS|CONDBRANCH)
r("bgez","INSN_CLASS_I","s,p",BGE,MI|RS2,flags=ALIAS|CONDBRANCH)
r("bge","INSN_CLASS_I","s,t,p",BGE,MI,flags=CONDBRANCH)
r("bgeu","INSN_CLASS_I","s,t,p",BGEU,MI,flags=CONDBRANCH)
r("ble","INSN_CLASS_I","t,s,p",BGE,MI,flags=ALIAS|CONDBRANCH)
r("bleu","INSN_CLASS_I","t,s,p",BGEU,MI,flags=ALIAS|CONDBRANCH)
r("bltz","INSN_CLASS_I","s,p",BLT,MI|RS2,flags=ALIAS|CONDBRANCH)
r("bgtz","INSN_CLASS_I","t,p",BLT,MI|RS1,flags=ALIAS|CONDBRANCH)
r("blt","INSN_CLASS_I","s,t,p",BLT,MI,flags=CONDBRANCH)
r("bltu","INSN_CLASS_I","s,t,p",BLTU,MI,flags=CONDBRANCH)
r("bgt","INSN_CLASS_I","t,s,p",BLT,MI,flags=ALIAS|CONDBRANCH)
r("bgtu","INSN_CLASS_I","t,s,p",BLTU,MI,flags=ALIAS|CONDBRANCH)
# hints that must precede add and fence
for n,x,cx in (("ntl.p1",2,0x900a),("ntl.pall",3,0x900e),("ntl.s1",4,0x9012),("ntl.all",5,0x9016)):
    r(n,"INSN_CLASS_ZIHINTNTL_AND_C","",cx,0xffff,flags=ALIAS)
    r(n,"INSN_CLASS_ZIHINTNTL","",ADD|rs2(x),0xffffffff)
# c.ntl
for n,cx in (("c.ntl.p1",0x900a),("c.ntl.pall",0x900e),("c.ntl.s1",0x9012),("c.ntl.all",0x9016)):
    r(n,"INSN_CLASS_ZIHINTNTL_AND_C","",cx,0xffff)

r("pause","INSN_CLASS_ZIHINTPAUSE","",0x0100000f,0xffffffff)
r("addi","INSN_CLASS_ZCA","Ct,Cc,CK",C_ADDI4SPN,MC,"c_addi4spn",ALIAS)
r("addi","INSN_CLASS_ZCA","d,CU,Cj",C_ADDI,MC,"rd_nonzero",ALIAS)
r("addi","INSN_CLASS_ZCA","d,CU,z",C_ADDI,MC|CIMM6,"rd_zero",ALIAS)
r("addi","INSN_CLASS_ZCA","Cc,Cc,CL",C_ADDI16SP,0xef83,"rd_sp",ALIAS)
r("addi","INSN_CLASS_ZCA","d,Cz,Co",C_LI,MC,"rd_nonzero",ALIAS)
r("addi","INSN_CLASS_ZCA","d,CV,z",C_MV,MC_MV,"c_add",ALIAS)
r("addi","INSN_CLASS_I","d,s,j",ADDI,MI)
r("add","INSN_CLASS_ZCA","d,CU,CV",C_ADD,MC_MV,"c_add",ALIAS)
r("add","INSN_CLASS_ZCA","d,CV,CU",C_ADD,MC_MV,"c_add",ALIAS)
r("add","INSN_CLASS_ZCA","d,CU,Co",C_ADDI,MC,"rd_nonzero",ALIAS)
r("add","INSN_CLASS_ZCA","Ct,Cc,CK",C_ADDI4SPN,MC,"c_addi4spn",ALIAS)
r("add","INSN_CLASS_ZCA","Cc,Cc,CL",C_ADDI16SP,0xef83,"rd_sp",ALIAS)
r("add","INSN_CLASS_ZCA","d,Cz,CV",C_MV,MC_MV,"c_add",ALIAS)
r("add","INSN_CLASS_I","d,s,t",ADD,MR)
r("add","INSN_CLASS_I","d,s,t,1",ADD,MR)
r("add","INSN_CLASS_I","d,s,j",ADDI,MI,flags=ALIAS)
r("sext.w","INSN_CLASS_ZCA","d,CU",C_ADDIW,MC|CIMM6,"rd_nonzero",ALIAS,64)
r("sext.w","INSN_CLASS_I","d,s",ADDIW,MI|IMM,flags=ALIAS,xlen=64)
r("addiw","INSN_CLASS_ZCA","d,CU,Co",C_ADDIW,MC,"rd_nonzero",ALIAS,64)
r("addiw","INSN_CLASS_I","d,s,j",ADDIW,MI,xlen=64)
r("addw","INSN_CLASS_ZCA","Cs,Cw,Ct",C_ADDW,MCA,flags=ALIAS,xlen=64)
r("addw","INSN_CLASS_ZCA","Cs,Ct,Cw",C_ADDW,MCA,flags=ALIAS,xlen=64)
r("addw","INSN_CLASS_ZCA","d,CU,Co",C_ADDIW,MC,"rd_nonzero",ALIAS,64)
r("addw","INSN_CLASS_I","d,s,t",ADDW,MR,xlen=64)
r("addw","INSN_CLASS_I","d,s,j",ADDIW,MI,flags=ALIAS,xlen=64)
macro("la","INSN_CLASS_I","d,B",0,0,"rd_nonzero")
macro("lla","INSN_CLASS_I","d,B",1)
macro("lga","INSN_CLASS_I","d,B",2,0,"rd_nonzero")
macro("la.tls.gd","INSN_CLASS_I","d,A",3)
macro("la.tls.ie","INSN_CLASS_I","d,A",4,0,"rd_nonzero")
r("neg","INSN_CLASS_I","d,t",SUB,MR|RS1,flags=ALIAS)
r("negw","INSN_CLASS_I","d,t",SUBW,MR|RS1,flags=ALIAS,xlen=64)
r("sub","INSN_CLASS_ZCA","Cs,Cw,Ct",C_SUB,MCA,flags=ALIAS)
r("sub","INSN_CLASS_I","d,s,t",SUB,MR)
r("subw","INSN_CLASS_ZCA","Cs,Cw,Ct",C_SUBW,MCA,flags=ALIAS,xlen=64)
r("subw","INSN_CLASS_I","d,s,t",SUBW,MR,xlen=64)
r("slli","INSN_CLASS_ZCA","d,CU,C>",C_SLLI,MC,"c_slli",ALIAS)
r("slli","INSN_CLASS_I","d,s,>",SLLI,MSHIFT)
r("sll","INSN_CLASS_ZCA","d,CU,C>",C_SLLI,MC,"c_slli",ALIAS)
r("sll","INSN_CLASS_I","d,s,t",SLL,MR)
r("sll","INSN_CLASS_I","d,s,>",SLLI,MSHIFT,flags=ALIAS)
r("slliw","INSN_CLASS_I","d,s,<",SLLIW,MR,xlen=64)
r("srli","INSN_CLASS_ZCA","Cs,Cw,C>",C_SRLI,MCSH,"c_nonzero_imm",ALIAS)
r("srli","INSN_CLASS_I","d,s,>",SRLI,MSHIFT)
r("srl","INSN_CLASS_ZCA","Cs,Cw,C>",C_SRLI,MCSH,"c_nonzero_imm",ALIAS)
r("srl","INSN_CLASS_I","d,s,t",SRL,MR)
r("srl","INSN_CLASS_I","d,s,>",SRLI,MSHIFT,flags=ALIAS)
r("srai","INSN_CLASS_ZCA","Cs,Cw,C>",C_SRAI,MCSH,"c_nonzero_imm",ALIAS)
r("srai","INSN_CLASS_I","d,s,>",SRAI,MSHIFT)
r("sra","INSN_CLASS_ZCA","Cs,Cw,C>",C_SRAI,MCSH,"c_nonzero_imm",ALIAS)
r("sra","INSN_CLASS_I","d,s,t",SRA,MR)
r("sra","INSN_CLASS_I","d,s,>",SRAI,MSHIFT,flags=ALIAS)
r("sraiw","INSN_CLASS_I","d,s,<",SRAIW,MR,xlen=64)
r("lb","INSN_CLASS_I","d,o(s)",LB,MI,flags=L|DS(1))
macro("lb","INSN_CLASS_I","d,A",5,0,"rd_nonzero")
r("lbu","INSN_CLASS_ZCB","Ct,Wcb(Cs)",0x8000,0xfc03,flags=ALIAS|L|DS(1))
r("lbu","INSN_CLASS_I","d,o(s)",LBU,MI,flags=L|DS(1))
macro("lbu","INSN_CLASS_I","d,A",5,0,"rd_nonzero")
r("lh","INSN_CLASS_ZCB","Ct,Wch(Cs)",0x8440,0xfc43,flags=ALIAS|L|DS(2))
r("lh","INSN_CLASS_I","d,o(s)",LH,MI,flags=L|DS(2))
macro("lh","INSN_CLASS_I","d,A",5,0,"rd_nonzero")
r("lhu","INSN_CLASS_ZCB","Ct,Wch(Cs)",0x8400,0xfc43,flags=ALIAS|L|DS(2))
r("lhu","INSN_CLASS_I","d,o(s)",LHU,MI,flags=L|DS(2))
macro("lhu","INSN_CLASS_I","d,A",5,0,"rd_nonzero")
r("lw","INSN_CLASS_ZCA","d,Cm(Cc)",C_LWSP,MC,"rd_nonzero",ALIAS|L|DS(3))
r("lw","INSN_CLASS_ZCA","Ct,Ck(Cs)",C_LW,MC,flags=ALIAS|L|DS(3))
r("lw","INSN_CLASS_I","d,o(s)",LW,MI,flags=L|DS(3))
macro("lw","INSN_CLASS_I","d,A",5,0,"rd_nonzero")
r("not","INSN_CLASS_ZCB","Cs,Cw",0x9c75,0xfc7f,flags=ALIAS)
r("not","INSN_CLASS_I","d,s",XORI|imm12(-1),MI|IMM,flags=ALIAS)
for n,k in (("prefetch.i",0),("prefetch.r",1),("prefetch.w",3)):
    r(n,"INSN_CLASS_ZICBOP","Wif(s)",ORI|rs2(k),0x01f0707f)
r("ori","INSN_CLASS_I","d,s,j",ORI,MI)
r("or","INSN_CLASS_ZCA","Cs,Cw,Ct",C_OR,MCA,flags=ALIAS)
r("or","INSN_CLASS_ZCA","Cs,Ct,Cw",C_OR,MCA,flags=ALIAS)
r("or","INSN_CLASS_I","d,s,t",OR,MR)
r("or","INSN_CLASS_I","d,s,j",ORI,MI,flags=ALIAS)
r("lpad","INSN_CLASS_ZICFILP","u",AUIPC,MU|RD)
r("auipc","INSN_CLASS_I","d,u",AUIPC,MU)
r("seqz","INSN_CLASS_I","d,s",SLTIU|imm12(1),MI|IMM,flags=ALIAS)
r("snez","INSN_CLASS_I","d,t",SLTU,MR|RS1,flags=ALIAS)
r("sltz","INSN_CLASS_I","d,s",SLT,MR|RS2,flags=ALIAS)
r("sgtz","INSN_CLASS_I","d,t",SLT,MR|RS1,flags=ALIAS)
r("slti","INSN_CLASS_I","d,s,j",SLTI,MI)
r("slt","INSN_CLASS_I","d,s,t",SLT,MR)
r("slt","INSN_CLASS_I","d,s,j",SLTI,MI,flags=ALIAS)
r("sltiu","INSN_CLASS_I","d,s,j",SLTIU,MI)
r("sltu","INSN_CLASS_I","d,s,t",SLTU,MR)
r("sltu","INSN_CLASS_I","d,s,j",SLTIU,MI,flags=ALIAS)
r("sgt","INSN_CLASS_I","d,t,s",SLT,MR,flags=ALIAS)
r("sgtu","INSN_CLASS_I","d,t,s",SLTU,MR,flags=ALIAS)
r("sb","INSN_CLASS_ZCB","Ct,Wcb(Cs)",0x8800,0xfc03,flags=ALIAS|L|DS(1))
r("sb","INSN_CLASS_I","t,q(s)",SB,MI,flags=L|DS(1))
macro("sb","INSN_CLASS_I","t,A,s",7,0,"rs1_nonzero")
r("sh","INSN_CLASS_ZCB","Ct,Wch(Cs)",0x8c00,0xfc43,flags=ALIAS|L|DS(2))
r("sh","INSN_CLASS_I","t,q(s)",SH,MI,flags=L|DS(2))
macro("sh","INSN_CLASS_I","t,A,s",7,0,"rs1_nonzero")
r("sw","INSN_CLASS_ZCA","CV,CM(Cc)",C_SWSP,MC,flags=ALIAS|L|DS(3))
r("sw","INSN_CLASS_ZCA","Ct,Ck(Cs)",C_SW,MC,flags=ALIAS|L|DS(3))
r("sw","INSN_CLASS_I","t,q(s)",SW,MI,flags=L|DS(3))
macro("sw","INSN_CLASS_I","t,A,s",7,0,"rs1_nonzero")
r("fence","INSN_CLASS_I","",FENCE|(0xff<<20),0xffffffff)
r("fence","INSN_CLASS_I","P,Q",FENCE,0xf00fffff)
r("fence.i","INSN_CLASS_ZIFENCEI","",FENCE_I,0xffffffff)
r("fence.tso","INSN_CLASS_I","",0x8330000f,0xffffffff)
for n,c in (("rdcycle",0xc00),("rdinstret",0xc02),("rdtime",0xc01)):
    r(n,"INSN_CLASS_I","d",CSRRS|imm12(c),MI|IMM|RS1,flags=ALIAS)
    r(n+"h","INSN_CLASS_I","d",CSRRS|imm12(c|0x80),MI|IMM|RS1,flags=ALIAS,xlen=32)
r("ecall","INSN_CLASS_I","",0x00000073,0xffffffff)
r("scall","INSN_CLASS_I","",0x00000073,0xffffffff,flags=ALIAS)
r("xori","INSN_CLASS_I","d,s,j",XORI,MI)
r("xor","INSN_CLASS_ZCA","Cs,Cw,Ct",C_XOR,MCA,flags=ALIAS)
r("xor","INSN_CLASS_ZCA","Cs,Ct,Cw",C_XOR,MCA,flags=ALIAS)
r("xor","INSN_CLASS_I","d,s,t",XOR,MR)
r("xor","INSN_CLASS_I","d,s,j",XORI,MI,flags=ALIAS)
r("lwu","INSN_CLASS_I","d,o(s)",LWU,MI,flags=L|DS(3),xlen=64)
macro("lwu","INSN_CLASS_I","d,A",5,0,"rd_nonzero",64)
r("ld","INSN_CLASS_ZCA","d,Cn(Cc)",C_LDSP,MC,"rd_nonzero",ALIAS|L|DS(4),64)
r("ld","INSN_CLASS_ZCA","Ct,Cl(Cs)",C_LD,MC,flags=ALIAS|L|DS(4),xlen=64)
r("ld","INSN_CLASS_I","d,o(s)",LD,MI,flags=L|DS(4),xlen=64)
macro("ld","INSN_CLASS_I","d,A",5,0,"rd_nonzero",64)
r("sd","INSN_CLASS_ZCA","CV,CN(Cc)",C_SDSP,MC,flags=ALIAS|L|DS(4),xlen=64)
r("sd","INSN_CLASS_ZCA","Ct,Cl(Cs)",C_SD,MC,flags=ALIAS|L|DS(4),xlen=64)
r("sd","INSN_CLASS_I","t,q(s)",SD,MI,flags=L|DS(4),xlen=64)
macro("sd","INSN_CLASS_I","t,A,s",7,0,"rs1_nonzero",64)
r("sllw","INSN_CLASS_I","d,s,t",SLLW,MR,xlen=64)
r("sllw","INSN_CLASS_I","d,s,<",SLLIW,MR,flags=ALIAS,xlen=64)
r("srliw","INSN_CLASS_I","d,s,<",SRLIW,MR,xlen=64)
r("srlw","INSN_CLASS_I","d,s,t",SRLW,MR,xlen=64)
r("srlw","INSN_CLASS_I","d,s,<",SRLIW,MR,flags=ALIAS,xlen=64)
r("sraw","INSN_CLASS_I","d,s,t",SRAW,MR,xlen=64)
r("sraw","INSN_CLASS_I","d,s,<",SRAIW,MR,flags=ALIAS,xlen=64)

Z="INSN_CLASS_ZCA"
# system and privileged
r("uret","INSN_CLASS_I","",0x00200073,0xffffffff)
r("sret","INSN_CLASS_I","",0x10200073,0xffffffff)
r("hret","INSN_CLASS_I","",0x20200073,0xffffffff)
r("mret","INSN_CLASS_I","",0x30200073,0xffffffff)
r("dret","INSN_CLASS_I","",0x7b200073,0xffffffff)
r("sfence.vma","INSN_CLASS_I","",0x12000073,0xffffffff)
r("sfence.vma","INSN_CLASS_I","s",0x12000073,0xfff07fff)
r("sfence.vma","INSN_CLASS_I","s,t",0x12000073,0xfe007fff)
r("wfi","INSN_CLASS_I","",0x10500073,0xffffffff)
# compressed canonical rows
r("c.unimp",Z,"",0,0xffff)
r("c.ebreak",Z,"",C_EBREAK,0xffff)
r("c.jr",Z,"d",C_JR,MC_JR,"rd_nonzero",JUMP)
r("c.jalr",Z,"d",C_JALR,MC_JR,"rd_nonzero",JSR)
r("c.j",Z,"Ca",C_J,MC,flags=JUMP)
r("c.jal",Z,"Ca",C_JAL,MC,flags=JSR,xlen=32)
r("c.beqz",Z,"Cs,Cp",C_BEQZ,MC,flags=CONDBRANCH)
r("c.bnez",Z,"Cs,Cp",C_BNEZ,MC,flags=CONDBRANCH)
r("c.lwsp",Z,"d,Cm(Cc)",C_LWSP,MC,"rd_nonzero",L|DS(3))
r("c.lw",Z,"Ct,Ck(Cs)",C_LW,MC,flags=L|DS(3))
r("c.swsp",Z,"CV,CM(Cc)",C_SWSP,MC,flags=L|DS(3))
r("c.sw",Z,"Ct,Ck(Cs)",C_SW,MC,flags=L|DS(3))
r("c.nop",Z,"",C_ADDI,0xffff)
r("c.nop",Z,"Cj",C_ADDI,MC|CRD)
r("c.mv",Z,"d,CV",C_MV,MC_MV,"c_rs2_nonzero")
r("c.lui",Z,"d,Cu",C_LUI,MC,"c_lui_rd_not_sp")
r("c.li",Z,"d,Co",C_LI,MC)
r("c.addi4spn",Z,"Ct,Cc,CK",C_ADDI4SPN,MC,"c_addi4spn")
r("c.addi16sp",Z,"Cc,CL",C_ADDI16SP,0xef83,"rd_sp")
r("c.addi",Z,"d,Co",C_ADDI,MC)
r("c.add",Z,"d,CV",C_ADD,MC_MV,"c_rs2_nonzero")
r("c.sub",Z,"Cs,Ct",C_SUB,MCA)
r("c.and",Z,"Cs,Ct",C_AND,MCA)
r("c.or",Z,"Cs,Ct",C_OR,MCA)
r("c.xor",Z,"Cs,Ct",C_XOR,MCA)
r("c.slli",Z,"d,C>",C_SLLI,MC,"c_nonzero_imm")
r("c.srli",Z,"Cs,C>",C_SRLI,MCSH,"c_nonzero_imm")
r("c.srai",Z,"Cs,C>",C_SRAI,MCSH,"c_nonzero_imm")
r("c.slli64",Z,"d",C_SLLI,MC|CIMM6,"c_zero_imm")
r("c.srli64",Z,"Cs",C_SRLI,MCSH|CIMM6,"c_zero_imm")
r("c.srai64",Z,"Cs",C_SRAI,MCSH|CIMM6,"c_zero_imm")
r("c.andi",Z,"Cs,Co",C_ANDI,MCSH)
r("c.addiw",Z,"d,Co",C_ADDIW,MC,"rd_nonzero",xlen=64)
r("c.addw",Z,"Cs,Ct",C_ADDW,MCA,xlen=64)
r("c.subw",Z,"Cs,Ct",C_SUBW,MCA,xlen=64)
r("c.ldsp",Z,"d,Cn(Cc)",C_LDSP,MC,"rd_nonzero",L|DS(4),64)
r("c.ld",Z,"Ct,Cl(Cs)",C_LD,MC,flags=L|DS(4),xlen=64)
r("c.sdsp",Z,"CV,CN(Cc)",C_SDSP,MC,flags=L|DS(4),xlen=64)
r("c.sd",Z,"Ct,Cl(Cs)",C_SD,MC,flags=L|DS(4),xlen=64)
# M / Zmmul
r("mul","INSN_CLASS_ZCB_AND_ZMMUL","Cs,Cw,Ct",0x9c41,0xfc63,flags=ALIAS)
r("mul","INSN_CLASS_ZMMUL","d,s,t",R(1,0,OP_OP),MR)
r("mulh","INSN_CLASS_ZMMUL","d,s,t",R(1,1,OP_OP),MR)
r("mulhsu","INSN_CLASS_ZMMUL","d,s,t",R(1,2,OP_OP),MR)
r("mulhu","INSN_CLASS_ZMMUL","d,s,t",R(1,3,OP_OP),MR)
r("mulw","INSN_CLASS_ZMMUL","d,s,t",R(1,0,OP_OP32),MR,xlen=64)
for n,f3,op,x in (("div",4,OP_OP,0),("divu",5,OP_OP,0),("divw",4,OP_OP32,64),("divuw",5,OP_OP32,64),
                  ("rem",6,OP_OP,0),("remu",7,OP_OP,0),("remw",6,OP_OP32,64),("remuw",7,OP_OP32,64)):
    r(n,"INSN_CLASS_M","d,s,t",R(1,f3,op),MR,xlen=x)

# atomics
def amo(f5, f3): return (f5<<27)|(f3<<12)|OP_AMO
MAMO=0xf800707f
ORD=(("",0),(".aq",AQ),(".rl",RL),(".aqrl",AQ|RL))
def amo_group(cls, ops, widths):
    for w,f3,x,ds in widths:
        for o,ob in ORD:
            for n,f5 in ops:
                r("amo%s.%s%s"%(n,w,o),cls,"d,t,0(s)",amo(f5,f3)|ob,MAMO|AQ|RL,flags=L|DS(ds),xlen=x)
AMO_OPS=(("add",0),("swap",1),("and",12),("or",8),("xor",4),("max",20),("maxu",28),("min",16),("minu",24))
for w,f3,x,ds in (("w",2,0,3),("d",3,64,4)):
    for o,ob in ORD:
        r("lr.%s%s"%(w,o),"INSN_CLASS_ZALRSC","d,0(s)",amo(2,f3)|ob,MAMO|AQ|RL|RS2,flags=L|DS(ds),xlen=x)
for w,f3,x,ds in (("w",2,0,3),("d",3,64,4)):
    for o,ob in ORD:
        r("sc.%s%s"%(w,o),"INSN_CLASS_ZALRSC","d,t,0(s)",amo(3,f3)|ob,MAMO|AQ|RL,flags=L|DS(ds),xlen=x)
amo_group("INSN_CLASS_ZAAMO",AMO_OPS,(("w",2,0,3),("d",3,64,4)))
amo_group("INSN_CLASS_ZABHA",AMO_OPS,(("b",0,0,1),("h",1,0,2)))
for o,ob in ORD:
    r("amocas.w"+o,"INSN_CLASS_ZACAS","d,t,0(s)",amo(5,2)|ob,MAMO|AQ|RL,flags=L|DS(3))
    r("amocas.d"+o,"INSN_CLASS_ZACAS","d,t,0(s)",amo(5,3)|ob,MAMO|AQ|RL,"even_rd_rs2",L|DS(4),32)
    r("amocas.d"+o,"INSN_CLASS_ZACAS","d,t,0(s)",amo(5,3)|ob,MAMO|AQ|RL,flags=L|DS(4),xlen=64)
    r("amocas.q"+o,"INSN_CLASS_ZACAS","d,t,0(s)",amo(5,4)|ob,MAMO|AQ|RL,"even_rd_rs2",L|DS(5),64)
for w,f3,ds in (("b",0,1),("h",1,2)):
    for o,ob in ORD:
        r("amocas.%s%s"%(w,o),"INSN_CLASS_ZABHA_AND_ZACAS","d,t,0(s)",amo(5,f3)|ob,MAMO|AQ|RL,flags=L|DS(ds))

def FPR(f5, fmt, f3=0): return (f5<<27)|(fmt<<25)|(f3<<12)|OP_FP
MRM=MR&~RM  # R-type with rm free
def fp_mem(sfx, f3, ds, cls, cls_c=None, cforms=(), xlen_c=0):
    # loads
    for args,m,mask in cforms[:2]:
        r("fl"+sfx,cls_c,args,m,MC,flags=ALIAS|L|DS(ds),xlen=xlen_c)
    r("fl"+sfx,cls,"D,o(s)",I(f3,OP_LOADFP),MI,flags=L|DS(ds))
    macro("fl"+sfx,cls,"D,A,s",6,0,"rs1_nonzero")
    for args,m,mask in cforms[2:]:
        r("fs"+sfx,cls_c,args,m,MC,flags=ALIAS|L|DS(ds),xlen=xlen_c)
    r("fs"+sfx,cls,"T,q(s)",I(f3,OP_STOREFP),MI,flags=L|DS(ds))
    macro("fs"+sfx,cls,"T,A,s",7,0,"rs1_nonzero")

def fp_arith(s, fmt, cls, cvt_from=(), cvt_to_fmt=()):
    # s: suffix letter, fmt: 2-bit format
    r("fmv."+s,cls,"D,U",FPR(4,fmt,0),MR,"rs1_eq_rs2",ALIAS)
    r("fneg."+s,cls,"D,U",FPR(4,fmt,1),MR,"rs1_eq_rs2",ALIAS)
    r("fabs."+s,cls,"D,U",FPR(4,fmt,2),MR,"rs1_eq_rs2",ALIAS)
    r("fsgnj."+s,cls,"D,S,T",FPR(4,fmt,0),MR)
    r("fsgnjn."+s,cls,"D,S,T",FPR(4,fmt,1),MR)
    r("fsgnjx."+s,cls,"D,S,T",FPR(4,fmt,2),MR)
    for n,f5 in (("fadd",0),("fsub",1),("fmul",2),("fdiv",3)):
        r(n+"."+s,cls,"D,S,T",FPR(f5,fmt,7),MR)
        r(n+"."+s,cls,"D,S,T,m",FPR(f5,fmt),MRM)
    r("fsqrt."+s,cls,"D,S",FPR(11,fmt,7),MR|RS2)
    r("fsqrt."+s,cls,"D,S,m",FPR(11,fmt),MRM|RS2)
    r("fmin."+s,cls,"D,S,T",FPR(5,fmt,0),MR)
    r("fmax."+s,cls,"D,S,T",FPR(5,fmt,1),MR)
    for n,op in (("fmadd",OP_MADD),("fnmadd",OP_NMADD),("fmsub",OP_MSUB),("fnmsub",OP_NMSUB)):
        m=(fmt<<25)|op
        r(n+"."+s,cls,"D,S,T,R",m|(7<<12),0x0600707f)
        r(n+"."+s,cls,"D,S,T,R,m",m,0x0600007f)
    def cvt_i(name, kind, x=0):
        m=FPR(24,fmt)|rs2(kind)
        r(name,cls,"d,S",m|(7<<12),MR|RS2,xlen=x)
        r(name,cls,"d,S,m",m,MRM|RS2,xlen=x)
    cvt_i("fcvt.w."+s,0); cvt_i("fcvt.wu."+s,1)
    for src_name, src_fmt, exact in cvt_to_fmt:   # fcvt.<narrower>.<s> placed here
        m=FPR(8,src_fmt)|rs2(fmt)
        r("fcvt.%s.%s"%(src_name,s),cls,"D,S",m|(7<<12),MR|RS2)
        r("fcvt.%s.%s"%(src_name,s),cls,"D,S,m",m,MRM|RS2)
    r("fclass."+s,cls,"d,S",FPR(28,fmt,1),MR|RS2)
    r("feq."+s,cls,"d,S,T",FPR(20,fmt,2),MR)
    r("flt."+s,cls,"d,S,T",FPR(20,fmt,1),MR)
    r("fle."+s,cls,"d,S,T",FPR(20,fmt,0),MR)
    r("fgt."+s,cls,"d,T,S",FPR(20,fmt,1),MR,flags=ALIAS)
    r("fge."+s,cls,"d,T,S",FPR(20,fmt,0),MR,flags=ALIAS)
    cvt_i("fcvt.l."+s,2,64); cvt_i("fcvt.lu."+s,3,64)
    # from integer
    def cvt_f(name, kind, exact, x=0):
        m=FPR(26,fmt)|rs2(kind)
        if exact:
            r(name,cls,"D,s",m,MR|RS2,xlen=x)
        else:
            r(name,cls,"D,s",m|(7<<12),MR|RS2,xlen=x)
            r(name,cls,"D,s,m",m,MRM|RS2,xlen=x)
    wide = s in ("d","q")
    cvt_f("fcvt.%s.w"%s,0,wide); cvt_f("fcvt.%s.wu"%s,1,wide)
    for src_name, src_fmt in cvt_from:   # widening: exact
        r("fcvt.%s.%s"%(s,src_name),cls,"D,S",FPR(8,fmt)|rs2(src_fmt),MR|RS2|RM)
    cvt_f("fcvt.%s.l"%s,2,False,64); cvt_f("fcvt.%s.lu"%s,3,False,64)

# F
fp_mem("w",2,3,"INSN_CLASS_F","INSN_CLASS_F_AND_C",
       (("D,Cm(Cc)",C_FLWSP,0),("CD,Ck(Cs)",C_FLW,0),("CT,CM(Cc)",C_FSWSP,0),("CD,Ck(Cs)",C_FSW,0)),32)
r("fmv.x.w","INSN_CLASS_F","d,S",FPR(28,0,0),MR|RS2)
r("fmv.w.x","INSN_CLASS_F","D,s",FPR(30,0,0),MR|RS2)
r("fmv.x.s","INSN_CLASS_F","d,S",FPR(28,0,0),MR|RS2,flags=ALIAS)
r("fmv.s.x","INSN_CLASS_F","D,s",FPR(30,0,0),MR|RS2,flags=ALIAS)
FI="INSN_CLASS_F_INX"
r("frcsr",FI,"d",CSRRS|imm12(3),MI|IMM|RS1,flags=ALIAS)
r("frsr",FI,"d",CSRRS|imm12(3),MI|IMM|RS1,flags=ALIAS)
r("fscsr",FI,"s",CSRRW|imm12(3),MI|IMM|RD,flags=ALIAS)
r("fscsr",FI,"d,s",CSRRW|imm12(3),MI|IMM,flags=ALIAS)
r("fssr",FI,"s",CSRRW|imm12(3),MI|IMM|RD,flags=ALIAS)
r("fssr",FI,"d,s",CSRRW|imm12(3),MI|IMM,flags=ALIAS)
r("frrm",FI,"d",CSRRS|imm12(2),MI|IMM|RS1,flags=ALIAS)
r("fsrm",FI,"s",CSRRW|imm12(2),MI|IMM|RD,flags=ALIAS)
r("fsrm",FI,"d,s",CSRRW|imm12(2),MI|IMM,flags=ALIAS)
r("fsrmi",FI,"Z",CSRRWI|imm12(2),MI|IMM|RD,flags=ALIAS)
r("fsrmi",FI,"d,Z",CSRRWI|imm12(2),MI|IMM,flags=ALIAS)
r("fsflags",FI,"s",CSRRW|imm12(1),MI|IMM|RD,flags=ALIAS)
r("fsflags",FI,"d,s",CSRRW|imm12(1),MI|IMM,flags=ALIAS)
r("fsflagsi",FI,"Z",CSRRWI|imm12(1),MI|IMM|RD,flags=ALIAS)
r("fsflagsi",FI,"d,Z",CSRRWI|imm12(1),MI|IMM,flags=ALIAS)
r("frflags",FI,"d",CSRRS|imm12(1),MI|IMM|RS1,flags=ALIAS)
fp_arith("s",0,FI)
# D
fp_mem("d",3,4,"INSN_CLASS_D","INSN_CLASS_D_AND_C",
       (("D,Cn(Cc)",C_FLDSP,0),("CD,Cl(Cs)",C_FLD,0),("CT,CN(Cc)",C_FSDSP,0),("CD,Cl(Cs)",C_FSD,0)),0)
r("fmv.x.d","INSN_CLASS_D","d,S",FPR(28,1,0),MR|RS2,xlen=64)
r("fmv.d.x","INSN_CLASS_D","D,s",FPR(30,1,0),MR|RS2,xlen=64)
fp_arith("d",1,"INSN_CLASS_D_INX",cvt_from=(("s",0),),cvt_to_fmt=(("s",0,False),))
# Q
fp_mem("q",4,5,"INSN_CLASS_Q")
fp_arith("q",3,"INSN_CLASS_Q_INX",cvt_from=(("s",0),("d",1)),cvt_to_fmt=(("s",0,False),("d",1,False)))
# Zfh
fp_mem("h",1,2,"INSN_CLASS_ZFHMIN")
r("fmv.x.h","INSN_CLASS_ZFHMIN","d,S",FPR(28,2,0),MR|RS2)
r("fmv.h.x","INSN_CLASS_ZFHMIN","D,s",FPR(30,2,0),MR|RS2)
fp_arith("h",2,"INSN_CLASS_ZFH_INX")
def fcvt_pair(cls, wide, wfmt, narrow, nfmt):
    r("fcvt.%s.%s"%(wide,narrow),cls,"D,S",FPR(8,wfmt)|rs2(nfmt),MR|RS2|RM)
    r("fcvt.%s.%s"%(narrow,wide),cls,"D,S",FPR(8,nfmt)|rs2(wfmt)|(7<<12),MR|RS2)
    r("fcvt.%s.%s"%(narrow,wide),cls,"D,S,m",FPR(8,nfmt)|rs2(wfmt),MRM|RS2)
fcvt_pair("INSN_CLASS_ZFHMIN_INX","s",0,"h",2)
fcvt_pair("INSN_CLASS_ZFHMIN_AND_D_INX","d",1,"h",2)
fcvt_pair("INSN_CLASS_ZFHMIN_AND_Q_INX","q",3,"h",2)
r("fcvt.bf16.s","INSN_CLASS_ZFBFMIN","D,S",FPR(8,2)|rs2(8)|(7<<12),MR|RS2)
r("fcvt.bf16.s","INSN_CLASS_ZFBFMIN","D,S,m",FPR(8,2)|rs2(8),MRM|RS2)
r("fcvt.s.bf16","INSN_CLASS_ZFBFMIN","D,S",FPR(8,0)|rs2(6),MR|RS2|RM)
# Zfa
def zfa(s, fmt, cls, li_cls=None):
    r("fli."+s,li_cls or cls,"D,Wfv",FPR(30,fmt,0)|rs2(1),MR|RS2)
    r("fminm."+s,cls,"D,S,T",FPR(5,fmt,2),MR)
    r("fmaxm."+s,cls,"D,S,T",FPR(5,fmt,3),MR)
    for n,k in (("fround",4),("froundnx",5)):
        r(n+"."+s,cls,"D,S",FPR(8,fmt)|rs2(k)|(7<<12),MR|RS2)
        r(n+"."+s,cls,"D,S,m",FPR(8,fmt)|rs2(k),MRM|RS2)
    if s=="d":
        r("fcvtmod.w.d",cls,"d,S,m",FPR(24,1)|rs2(8),MRM|RS2)
    if s in ("d","q"):
        r("fmvh.x."+s,cls,"d,S",FPR(28,fmt,0)|rs2(1),MR|RS2,xlen=(32 if s=="d" else 64))
    r("fltq."+s,cls,"d,S,T",FPR(20,fmt,5),MR)
    r("fleq."+s,cls,"d,S,T",FPR(20,fmt,4),MR)
    if s in ("d","q"):
        r("fmvp.%s.x"%s,cls,"D,s,t",FPR(22,fmt,0),MR,xlen=(32 if s=="d" else 64))
zfa("s",0,"INSN_CLASS_ZFA")
zfa("d",1,"INSN_CLASS_D_AND_ZFA")
zfa("q",3,"INSN_CLASS_Q_AND_ZFA")
r("fli.h","INSN_CLASS_ZFH_OR_ZVFH_AND_ZFA","D,Wfv",FPR(30,2,0)|rs2(1),MR|RS2)
r("fminm.h","INSN_CLASS_ZFH_AND_ZFA","D,S,T",FPR(5,2,2),MR)
r("fmaxm.h","INSN_CLASS_ZFH_AND_ZFA","D,S,T",FPR(5,2,3),MR)
for n,k in (("fround",4),("froundnx",5)):
    r(n+".h","INSN_CLASS_ZFH_AND_ZFA","D,S",FPR(8,2)|rs2(k)|(7<<12),MR|RS2)
    r(n+".h","INSN_CLASS_ZFH_AND_ZFA","D,S,m",FPR(8,2)|rs2(k),MRM|RS2)
r("fltq.h","INSN_CLASS_ZFH_AND_ZFA","d,S,T",FPR(20,2,5),MR)
r("fleq.h","INSN_CLASS_ZFH_AND_ZFA","d,S,T",FPR(20,2,4),MR)

# compressed floating point
r("c.fldsp","INSN_CLASS_D_AND_C","D,Cn(Cc)",C_FLDSP,MC,flags=L|DS(4))
r("c.fld","INSN_CLASS_D_AND_C","CD,Cl(Cs)",C_FLD,MC,flags=L|DS(4))
r("c.fsdsp","INSN_CLASS_D_AND_C","CT,CN(Cc)",C_FSDSP,MC,flags=L|DS(4))
r("c.fsd","INSN_CLASS_D_AND_C","CD,Cl(Cs)",C_FSD,MC,flags=L|DS(4))
r("c.flwsp","INSN_CLASS_F_AND_C","D,Cm(Cc)",C_FLWSP,MC,flags=L|DS(3),xlen=32)
r("c.flw","INSN_CLASS_F_AND_C","CD,Ck(Cs)",C_FLW,MC,flags=L|DS(3),xlen=32)
r("c.fswsp","INSN_CLASS_F_AND_C","CT,CM(Cc)",C_FSWSP,MC,flags=L|DS(3),xlen=32)
r("c.fsw","INSN_CLASS_F_AND_C","CD,Ck(Cs)",C_FSW,MC,flags=L|DS(3),xlen=32)
# Zicsr
Zc="INSN_CLASS_ZICSR"
r("csrr",Zc,"d,E",CSRRS,MI|RS1,flags=ALIAS)
r("csrwi",Zc,"E,Z",CSRRWI,MI|RD,flags=ALIAS)
r("csrw",Zc,"E,s",CSRRW,MI|RD,flags=ALIAS)
r("csrsi",Zc,"E,Z",CSRRSI,MI|RD,flags=ALIAS)
r("csrs",Zc,"E,s",CSRRS,MI|RD,flags=ALIAS)
r("csrci",Zc,"E,Z",CSRRCI,MI|RD,flags=ALIAS)
r("csrc",Zc,"E,s",CSRRC,MI|RD,flags=ALIAS)
for n,imm,reg in (("csrrw",CSRRWI,CSRRW),("csrrs",CSRRSI,CSRRS),("csrrc",CSRRCI,CSRRC)):
    r(n+"i",Zc,"d,E,Z",imm,MI)
    r(n+"i",Zc,"d,E,s",reg,MI,flags=ASM_ONLY)
    r(n,Zc,"d,E,s",reg,MI)
    r(n,Zc,"d,E,Z",imm,MI,flags=ASM_ONLY)

MF12=0xfff0707f
def U12(f12,f3,op): return (f12<<20)|(f3<<12)|op
# Zba
for k,f3 in ((1,2),(2,4),(3,6)):
    r("sh%dadd"%k,"INSN_CLASS_ZBA","d,s,t",R(0x10,f3,OP_OP),MR)
    r("sh%dadd.uw"%k,"INSN_CLASS_ZBA","d,s,t",R(0x10,f3,OP_OP32),MR,xlen=64)
r("zext.w","INSN_CLASS_ZCB_AND_ZBA","Cs,Cw",0x9c71,0xfc7f,flags=ALIAS,xlen=64)
r("zext.w","INSN_CLASS_ZBA","d,s",R(4,0,OP_OP32),MR|RS2,flags=ALIAS,xlen=64)
macro("zext.w","INSN_CLASS_I","d,s",11,xlen=64)
r("add.uw","INSN_CLASS_ZBA","d,s,t",R(4,0,OP_OP32),MR,xlen=64)
r("slli.uw","INSN_CLASS_ZBA","d,s,>",(2<<26)|(1<<12)|OP_IMM32,MSHIFT,xlen=64)
# Zbb
B="INSN_CLASS_ZBB"
for n,k in (("clz",0),("ctz",1),("cpop",2)):
    r(n,B,"d,s",U12(0x600|k,1,OP_IMM),MF12)
    r(n+"w",B,"d,s",U12(0x600|k,1,OP_IMM32),MF12,xlen=64)
r("min",B,"d,s,t",R(5,4,OP_OP),MR)
r("minu",B,"d,s,t",R(5,5,OP_OP),MR)
r("max",B,"d,s,t",R(5,6,OP_OP),MR)
r("maxu",B,"d,s,t",R(5,7,OP_OP),MR)
r("sext.b","INSN_CLASS_ZCB_AND_ZBB","Cs,Cw",0x9c65,0xfc7f,flags=ALIAS)
r("sext.b",B,"d,s",U12(0x604,1,OP_IMM),MF12)
macro("sext.b","INSN_CLASS_I","d,s",12)
r("sext.h","INSN_CLASS_ZCB_AND_ZBB","Cs,Cw",0x9c6d,0xfc7f,flags=ALIAS)
r("sext.h",B,"d,s",U12(0x605,1,OP_IMM),MF12)
macro("sext.h","INSN_CLASS_I","d,s",10)
r("orc.b",B,"d,s",U12(0x287,5,OP_IMM),MF12)
BK="INSN_CLASS_ZBB_OR_ZBKB"
r("zext.h","INSN_CLASS_ZCB_AND_ZBB","Cs,Cw",0x9c69,0xfc7f,flags=ALIAS)
r("zext.h",BK,"d,s",R(4,4,OP_OP),MR|RS2,flags=ALIAS,xlen=32)
r("zext.h",BK,"d,s",R(4,4,OP_OP32),MR|RS2,flags=ALIAS,xlen=64)
macro("zext.h","INSN_CLASS_I","d,s",10)
r("andn",BK,"d,s,t",R(0x20,7,OP_OP),MR)
r("orn",BK,"d,s,t",R(0x20,6,OP_OP),MR)
r("xnor",BK,"d,s,t",R(0x20,4,OP_OP),MR)
r("rol",BK,"d,s,t",R(0x30,1,OP_OP),MR)
r("rolw",BK,"d,s,t",R(0x30,1,OP_OP32),MR,xlen=64)
r("rori",BK,"d,s,>",(0x18<<26)|(5<<12)|OP_IMM,MSHIFT)
r("ror",BK,"d,s,t",R(0x30,5,OP_OP),MR)
r("ror",BK,"d,s,>",(0x18<<26)|(5<<12)|OP_IMM,MSHIFT,flags=ALIAS)
r("roriw",BK,"d,s,<",R(0x30,5,OP_IMM32),MR,xlen=64)
r("rorw",BK,"d,s,t",R(0x30,5,OP_OP32),MR,xlen=64)
r("rorw",BK,"d,s,<",R(0x30,5,OP_IMM32),MR,flags=ALIAS,xlen=64)
r("rev8",BK,"d,s",U12(0x698,5,OP_IMM),MF12,xlen=32)
r("rev8",BK,"d,s",U12(0x6b8,5,OP_IMM),MF12,xlen=64)
# Zbc / Zbkc
r("clmul","INSN_CLASS_ZBC_OR_ZBKC","d,s,t",R(5,1,OP_OP),MR)
r("clmulh","INSN_CLASS_ZBC_OR_ZBKC","d,s,t",R(5,3,OP_OP),MR)
r("clmulr","INSN_CLASS_ZBC","d,s,t",R(5,2,OP_OP),MR)
# Zbs
for n,f7,f3 in (("bclr",0x24,1),("bset",0x14,1),("binv",0x34,1),("bext",0x24,5)):
    im=((f7>>1)<<26)|(f3<<12)|OP_IMM
    r(n+"i","INSN_CLASS_ZBS","d,s,>",im,MSHIFT)
    r(n,"INSN_CLASS_ZBS","d,s,t",R(f7,f3,OP_OP),MR)
    r(n,"INSN_CLASS_ZBS","d,s,>",im,MSHIFT,flags=ALIAS)
# Zbkb
K="INSN_CLASS_ZBKB"
r("brev8",K,"d,s",U12(0x687,5,OP_IMM),MF12)
r("zip",K,"d,s",U12(0x08f,1,OP_IMM),MF12,xlen=32)
r("unzip",K,"d,s",U12(0x08f,5,OP_IMM),MF12,xlen=32)
r("pack",K,"d,s,t",R(4,4,OP_OP),MR)
r("packh",K,"d,s,t",R(4,7,OP_OP),MR)
r("packw",K,"d,s,t",R(4,4,OP_OP32),MR,xlen=64)
r("xperm4","INSN_CLASS_ZBKX","d,s,t",R(0x14,2,OP_OP),MR)
r("xperm8","INSN_CLASS_ZBKX","d,s,t",R(0x14,4,OP_OP),MR)
# Zkn / Zks
MBS=0x3e00707f
r("aes32dsi","INSN_CLASS_ZKND","d,s,t,y",(0x15<<25)|OP_OP,MBS,xlen=32)
r("aes32dsmi","INSN_CLASS_ZKND","d,s,t,y",(0x17<<25)|OP_OP,MBS,xlen=32)
r("aes64ds","INSN_CLASS_ZKND","d,s,t",R(0x1d,0,OP_OP),MR,xlen=64)
r("aes64dsm","INSN_CLASS_ZKND","d,s,t",R(0x1f,0,OP_OP),MR,xlen=64)
r("aes64im","INSN_CLASS_ZKND","d,s",U12(0x300,1,OP_IMM),MF12,xlen=64)
r("aes32esi","INSN_CLASS_ZKNE","d,s,t,y",(0x11<<25)|OP_OP,MBS,xlen=32)
r("aes32esmi","INSN_CLASS_ZKNE","d,s,t,y",(0x13<<25)|OP_OP,MBS,xlen=32)
r("aes64es","INSN_CLASS_ZKNE","d,s,t",R(0x19,0,OP_OP),MR,xlen=64)
r("aes64esm","INSN_CLASS_ZKNE","d,s,t",R(0x1b,0,OP_OP),MR,xlen=64)
r("aes64ks1i","INSN_CLASS_ZKND_OR_ZKNE","d,s,Y",(0x31<<24)|(1<<12)|OP_IMM,0xff00707f,xlen=64)
r("aes64ks2","INSN_CLASS_ZKND_OR_ZKNE","d,s,t",R(0x3f,0,OP_OP),MR,xlen=64)
H="INSN_CLASS_ZKNH"
for n,k in (("sha256sig0",0x102),("sha256sig1",0x103),("sha256sum0",0x100),("sha256sum1",0x101)):
    r(n,H,"d,s",U12(k,1,OP_IMM),MF12)
for n,k in (("sha512sig0",0x106),("sha512sig1",0x107),("sha512sum0",0x104),("sha512sum1",0x105)):
    r(n,H,"d,s",U12(k,1,OP_IMM),MF12,xlen=64)
for n,f7 in (("sha512sig0h",0x2e),("sha512sig0l",0x2a),("sha512sig1h",0x2f),("sha512sig1l",0x2b),
             ("sha512sum0r",0x28),("sha512sum1r",0x29)):
    r(n,H,"d,s,t",R(f7,0,OP_OP),MR,xlen=32)
r("sm4ed","INSN_CLASS_ZKSED","d,s,t,y",(0x18<<25)|OP_OP,MBS)
r("sm4ks","INSN_CLASS_ZKSED","d,s,t,y",(0x1a<<25)|OP_OP,MBS)
r("sm3p0","INSN_CLASS_ZKSH","d,s",U12(0x108,1,OP_IMM),MF12)
r("sm3p1","INSN_CLASS_ZKSH","d,s",U12(0x109,1,OP_IMM),MF12)
# Zicond
r("czero.eqz","INSN_CLASS_ZICOND","d,s,t",R(7,5,OP_OP),MR)
r("czero.nez","INSN_CLASS_ZICOND","d,s,t",R(7,7,OP_OP),MR)
# Zawrs
r("wrs.nto","INSN_CLASS_ZAWRS","",0x00d00073,0xffffffff)
r("wrs.sto","INSN_CLASS_ZAWRS","",0x01d00073,0xffffffff)
# Zicfiss comes before the may-be-operation rows whose encodings it reuses
SS="INSN_CLASS_ZICFISS"; SSC="INSN_CLASS_ZICFISS_AND_ZCMOP"
r("sspush",SSC,"d",0x6081,0xffff,"rd_link_reg",ALIAS)
r("sspush",SS,"t",0xce004073,0xfe0fffff,"rs2_link_reg")
r("sspopchk",SSC,"d",0x6281,0xffff,"rd_link_reg",ALIAS)
r("sspopchk",SS,"s",0xcdc04073,0xfff07fff,"rs1_link_reg")
r("ssrdp",SS,"d",0xcdc04073,0xfffff07f)
for w,f3,x,ds in (("w",2,0,3),("d",3,64,4)):
    for o,ob in ORD:
        r("ssamoswap.%s%s"%(w,o),SS,"d,t,0(s)",amo(9,f3)|ob,MAMO|AQ|RL,flags=L|DS(ds),xlen=x)
r("c.sspush",SSC,"d",0x6081,0xffff,"rd_link_reg")
r("c.sspopchk",SSC,"d",0x6281,0xffff,"rd_link_reg")
# Zimop
for n in range(32):
    m=0x81c04073|((n>>4)&1)<<30|((n>>2)&3)<<26|(n&3)<<20
    r("mop.r.%d"%n,"INSN_CLASS_ZIMOP","d,s",m,MF12)
for n in range(8):
    m=0x82004073|((n>>2)&1)<<30|(n&3)<<26
    r("mop.rr.%d"%n,"INSN_CLASS_ZIMOP","d,s,t",m,MR)
for n in (1,3,5,7,9,11,13,15):
    r("c.mop.%d"%n,"INSN_CLASS_ZCMOP","",0x6001|(n<<7),0xffff)
# Zcb canonical
CB="INSN_CLASS_ZCB"
r("c.lbu",CB,"Ct,Wcb(Cs)",0x8000,0xfc03,flags=L|DS(1))
r("c.lhu",CB,"Ct,Wch(Cs)",0x8400,0xfc43,flags=L|DS(2))
r("c.lh",CB,"Ct,Wch(Cs)",0x8440,0xfc43,flags=L|DS(2))
r("c.sb",CB,"Ct,Wcb(Cs)",0x8800,0xfc03,flags=L|DS(1))
r("c.sh",CB,"Ct,Wch(Cs)",0x8c00,0xfc43,flags=L|DS(2))
r("c.sext.w",CB,"d",C_ADDIW,MC|CIMM6,"rd_nonzero",xlen=64)
r("c.not",CB,"Cs",0x9c75,0xfc7f)
r("c.zext.b",CB,"Cs",0x9c61,0xfc7f)
r("c.sext.b","INSN_CLASS_ZCB_AND_ZBB","Cs",0x9c65,0xfc7f)
r("c.sext.h","INSN_CLASS_ZCB_AND_ZBB","Cs",0x9c6d,0xfc7f)
r("c.zext.h","INSN_CLASS_ZCB_AND_ZBB","Cs",0x9c69,0xfc7f)
r("c.zext.w","INSN_CLASS_ZCB_AND_ZBA","Cs",0x9c71,0xfc7f,xlen=64)
r("c.mul","INSN_CLASS_ZCB_AND_ZMMUL","Cs,Ct",0x9c41,0xfc63)
# Zcmp / Zcmt
CP="INSN_CLASS_ZCMP"
r("cm.push",CP,"{Wcr},Wcp",0xb802,0xff03)
r("cm.pop",CP,"{Wcr},Wcp",0xba02,0xff03)
r("cm.popret",CP,"{Wcr},Wcp",0xbe02,0xff03)
r("cm.popretz",CP,"{Wcr},Wcp",0xbc02,0xff03)
r("cm.mva01s",CP,"Wc1,Wc2",0xac62,0xfc63)
r("cm.mvsa01",CP,"Wc1,Wc2",0xac22,0xfc63,"c_regs_differ")
r("cm.jt","INSN_CLASS_ZCMT","WcI",0xa002,0xfc03,"jt_index_low")
r("cm.jalt","INSN_CLASS_ZCMT","Wci",0xa002,0xfc03,"jt_index_high")
# privileged extensions
r("sctrclr","INSN_CLASS_SMCTR_OR_SSCTR","",0x10400073,0xffffffff)
SV="INSN_CLASS_SVINVAL"
r("sinval.vma",SV,"s,t",0x16000073,0xfe007fff)
r("sfence.w.inval",SV,"",0x18000073,0xffffffff)
r("sfence.inval.ir",SV,"",0x18100073,0xffffffff)
r("hinval.vvma",SV,"s,t",0x26000073,0xfe007fff)
r("hinval.gvma",SV,"s,t",0x66000073,0xfe007fff)
r("cbo.clean","INSN_CLASS_ZICBOM","0(s)",0x0010200f,0xfff07fff)
r("cbo.flush","INSN_CLASS_ZICBOM","0(s)",0x0020200f,0xfff07fff)
r("cbo.inval","INSN_CLASS_ZICBOM","0(s)",0x0000200f,0xfff07fff)
r("cbo.zero","INSN_CLASS_ZICBOZ","0(s)",0x0040200f,0xfff07fff)
HV="INSN_CLASS_H"
for n,m in (("hfence.vvma",0x22000073),("hfence.gvma",0x62000073)):
    r(n,HV,"",m,0xffffffff)
    r(n,HV,"s",m,0xfff07fff)
    r(n,HV,"s,t",m,0xfe007fff)
for n,m,x,ds in (("hlv.b",0x60004073,0,1),("hlv.bu",0x60104073,0,1),("hlv.h",0x64004073,0,2),
                 ("hlv.hu",0x64104073,0,2),("hlv.w",0x68004073,0,3),("hlv.wu",0x68104073,64,3),
                 ("hlv.d",0x6c004073,64,4),("hlvx.hu",0x64304073,0,2),("hlvx.wu",0x68304073,0,3)):
    r(n,HV,"d,0(s)",m,MF12,flags=L|DS(ds),xlen=x)
for n,m,x,ds in (("hsv.b",0x62004073,0,1),("hsv.h",0x66004073,0,2),("hsv.w",0x6a004073,0,3),
                 ("hsv.d",0x6e004073,64,4)):
    r(n,HV,"t,0(s)",m,0xfe007fff,flags=L|DS(ds),xlen=x)

V="INSN_CLASS_V"; VF="INSN_CLASS_ZVEF"
IVV,FVV,MVV,IVI,IVX,FVF,MVX,CFG=range(8)
def VOP(f6,f3,vm=0): return (f6<<26)|(vm<<25)|(f3<<12)|OP_V
MV=0xfc00707f          # vm free
MVN=0xfe00707f         # vm fixed
VS1=RS1; VS2=RS2
def vr(name, cls, args, f6, f3, extra_match=0, extra_mask=0, vm=None, func="m", flags=0, op=OP_V):
    extra_match |= (op ^ OP_V)
    if vm is None:
        r(name,cls,args,VOP(f6,f3)|extra_match,MV|extra_mask,func,flags)
    else:
        r(name,cls,args,VOP(f6,f3,vm)|extra_match,MVN|extra_mask,func,flags)
r("vsetvl",V,"d,s,t",0x80007057,0xfe00707f)
r("vsetvli",V,"d,s,Vc",0x00007057,0x8000707f)
r("vsetivli",V,"d,Z,Vb",0xc0007057,0xc000707f)
# unit-stride mask loads/stores and the early aliases
def vmem(nf, mew, mop, vm, lumop, width, op): 
    return (nf<<29)|(mew<<28)|(mop<<26)|(vm<<25)|(lumop<<20)|(width<<12)|op
WID={8:0,16:5,32:6,64:7}
MMEM=0xfff0707f   # nf, mew, mop, vm, lumop fixed
MMEMV=0xfdf0707f  # vm free
r("vlm.v",V,"Vd,0(s)",vmem(0,0,0,1,0xb,0,OP_LOADFP),MMEM,flags=L)
r("vsm.v",V,"Vd,0(s)",vmem(0,0,0,1,0xb,0,OP_STOREFP),MMEM,flags=L)
vr("vneg.v",V,"Vd,VtVm",3,IVX,flags=ALIAS,extra_mask=VS1)
vr("vwcvt.x.x.v",V,"Vd,VtVm",0x31,MVX,flags=ALIAS,extra_mask=VS1)
vr("vwcvtu.x.x.v",V,"Vd,VtVm",0x30,MVX,flags=ALIAS,extra_mask=VS1)
vr("vnot.v",V,"Vd,VtVm",0x0b,IVI,extra_match=(0x1f<<15),extra_mask=VS1,flags=ALIAS)
vr("vmv.v.v",V,"Vd,Vs",0x17,IVV,vm=1,extra_mask=VS2)
vr("vid.v",V,"VdVm",0x14,MVV,extra_match=(0x11<<15),extra_mask=VS1|VS2)
for w in (1,8,16,32,64):
    ww = 8 if w==1 else w
    if w==1:
        r("vle1.v",V,"Vd,0(s)",vmem(0,0,0,1,0xb,0,OP_LOADFP),MMEM,flags=ALIAS|L)
    else:
        r("vle%d.v"%w,V,"Vd,0(s)Vm",vmem(0,0,0,0,0,WID[w],OP_LOADFP),MMEMV,flags=L|(EEW64 if w==64 else 0))
for w in (1,8,16,32,64):
    if w==1:
        r("vse1.v",V,"Vd,0(s)",vmem(0,0,0,1,0xb,0,OP_STOREFP),MMEM,flags=ALIAS|L)
    else:
        r("vse%d.v"%w,V,"Vd,0(s)Vm",vmem(0,0,0,0,0,WID[w],OP_STOREFP),MMEMV,flags=L|(EEW64 if w==64 else 0))
MSTR=0xfc00707f  # nf, mew, mop fixed; vm and rs2 free
for n,mop,op,args in (("vlse",2,OP_LOADFP,"Vd,0(s),tVm"),("vsse",2,OP_STOREFP,"Vd,0(s),tVm"),
                      ("vloxei",3,OP_LOADFP,"Vd,0(s),VtVm"),("vsoxei",3,OP_STOREFP,"Vd,0(s),VtVm"),
                      ("vluxei",1,OP_LOADFP,"Vd,0(s),VtVm"),("vsuxei",1,OP_STOREFP,"Vd,0(s),VtVm")):
    for w in (8,16,32,64):
        r("%s%d.v"%(n,w),V,args,vmem(0,0,mop,0,0,WID[w],op),MSTR,flags=L|(EEW64 if w==64 else 0))
for w in (8,16,32,64):
    r("vle%dff.v"%w,V,"Vd,0(s)Vm",vmem(0,0,0,0,0x10,WID[w],OP_LOADFP),MMEMV,flags=L|(EEW64 if w==64 else 0))
for nf in range(2,9):
    for w in (8,16,32,64):
        e=EEW64 if w==64 else 0
        r("vlseg%de%d.v"%(nf,w),V,"Vd,0(s)Vm",vmem(nf-1,0,0,0,0,WID[w],OP_LOADFP),MMEMV,flags=L|e)
        r("vlseg%de%dff.v"%(nf,w),V,"Vd,0(s)Vm",vmem(nf-1,0,0,0,0x10,WID[w],OP_LOADFP),MMEMV,flags=L|e)
for n,mop,op,args,mask in (("vsseg%de%d.v",0,OP_STOREFP,"Vd,0(s)Vm",MMEMV),("vlsseg%de%d.v",2,OP_LOADFP,"Vd,0(s),tVm",MSTR),
                           ("vssseg%de%d.v",2,OP_STOREFP,"Vd,0(s),tVm",MSTR),("vloxseg%dei%d.v",3,OP_LOADFP,"Vd,0(s),VtVm",MSTR),
                           ("vsoxseg%dei%d.v",3,OP_STOREFP,"Vd,0(s),VtVm",MSTR),("vluxseg%dei%d.v",1,OP_LOADFP,"Vd,0(s),VtVm",MSTR),
                           ("vsuxseg%dei%d.v",1,OP_STOREFP,"Vd,0(s),VtVm",MSTR)):
    for nf in range(2,9):
        for w in (8,16,32,64):
            r(n%(nf,w),V,args,vmem(nf-1,0,mop,0,0,WID[w],op),mask,flags=L|(EEW64 if w==64 else 0))
for k in (1,2,4,8):
    r("vl%dr.v"%k,V,"Vd,0(s)",vmem(k-1,0,0,1,8,0,OP_LOADFP),MMEM,flags=ALIAS|L)
for k in (1,2,4,8):
    r("vs%dr.v"%k,V,"Vd,0(s)",vmem(k-1,0,0,1,8,0,OP_STOREFP),MMEM,flags=L)
for k in (1,2,4,8):
    vr("vmv%dr.v"%k,V,"Vd,Vt",0x27,IVI,vm=1,extra_match=((k-1)<<15),extra_mask=VS1)
for k in (1,2,4,8):
    for w in (8,16,32,64):
        r("vl%dre%d.v"%(k,w),V,"Vd,0(s)",vmem(k-1,0,0,1,8,WID[w],OP_LOADFP),MMEM,flags=L|(EEW64 if w==64 else 0))
# .vv
VV=[("add",0,IVV),("sub",2,IVV),("waddu",0x30,MVV),("wsubu",0x32,MVV),("wadd",0x31,MVV),("wsub",0x33,MVV),
    ("madc",0x11,IVV),("msbc",0x13,IVV),("and",9,IVV),("or",10,IVV),("xor",11,IVV),("sll",0x25,IVV),("srl",0x28,IVV),
    ("sra",0x29,IVV),("mseq",0x18,IVV),("msne",0x19,IVV),("msltu",0x1a,IVV),("mslt",0x1b,IVV),("msleu",0x1c,IVV),
    ("msle",0x1d,IVV),("msgt",0x1b,IVV),("msgtu",0x1a,IVV),("msge",0x1d,IVV),("msgeu",0x1c,IVV),
    ("minu",4,IVV),("min",5,IVV),("maxu",6,IVV),("max",7,IVV),("mul",0x25,MVV),("mulh",0x27,MVV),("mulhu",0x24,MVV),
    ("mulhsu",0x26,MVV),("wmul",0x3b,MVV),("wmulu",0x38,MVV),("wmulsu",0x3a,MVV),("macc",0x2d,MVV),("nmsac",0x2f,MVV),
    ("madd",0x29,MVV),("nmsub",0x2b,MVV),("wmaccu",0x3c,MVV),("wmacc",0x3d,MVV),("wmaccsu",0x3f,MVV),
    ("divu",0x20,MVV),("div",0x21,MVV),("remu",0x22,MVV),("rem",0x23,MVV),("saddu",0x20,IVV),("sadd",0x21,IVV),
    ("ssubu",0x22,IVV),("ssub",0x23,IVV),("aaddu",8,MVV),("aadd",9,MVV),("asubu",10,MVV),("asub",11,MVV),
    ("smul",0x27,IVV),("ssrl",0x2a,IVV),("ssra",0x2b,IVV)]
MACC={"macc","nmsac","madd","nmsub","wmaccu","wmacc","wmaccsu","wmaccus"}
for n,f6,f3 in VV:
    if n in ("madc","msbc"):
        vr("v%s.vv"%n,V,"Vd,Vt,Vs",f6,f3,vm=1)
    elif n in ("msgt","msgtu","msge","msgeu"):
        vr("v%s.vv"%n,V,"Vd,Vs,VtVm",f6,f3,flags=ALIAS)
    elif n in MACC:
        vr("v%s.vv"%n,V,"Vd,Vs,VtVm",f6,f3)
    else:
        vr("v%s.vv"%n,V,"Vd,Vt,VsVm",f6,f3)
VX=[("add",0),("sub",2),("rsub",3),("waddu",0x30),("wsubu",0x32),("wadd",0x31),("wsub",0x33),("madc",0x11),("msbc",0x13),
    ("and",9),("or",10),("xor",11),("sll",0x25),("srl",0x28),("sra",0x29),("mseq",0x18),("msne",0x19),("msltu",0x1a),
    ("mslt",0x1b),("msleu",0x1c),("msle",0x1d),("msgtu",0x1e),("msgt",0x1f),("msge",None),("msgeu",None),
    ("minu",4),("min",5),("maxu",6),("max",7),("mul",0x25),("mulh",0x27),("mulhu",0x24),("mulhsu",0x26),("wmul",0x3b),
    ("wmulu",0x38),("wmulsu",0x3a),("macc",0x2d),("nmsac",0x2f),("madd",0x29),("nmsub",0x2b),("wmaccu",0x3c),
    ("wmacc",0x3d),("wmaccsu",0x3f),("wmaccus",0x3e),("divu",0x20),("div",0x21),("remu",0x22),("rem",0x23),
    ("saddu",0x20),("sadd",0x21),("ssubu",0x22),("ssub",0x23),("aaddu",8),("aadd",9),("asubu",10),("asub",11),
    ("smul",0x27),("ssrl",0x2a),("ssra",0x2b),("slideup",0x0e),("slidedown",0x0f),("slide1up",0x0e),("slide1down",0x0f),
    ("rgather",0x0c)]
MVX_OPS={"waddu","wsubu","wadd","wsub","mul","mulh","mulhu","mulhsu","wmul","wmulu","wmulsu","macc","nmsac","madd",
         "nmsub","wmaccu","wmacc","wmaccsu","wmaccus","divu","div","remu","rem","aaddu","aadd","asubu","asub",
         "slide1up","slide1down"}
for n,f6 in VX:
    if f6 is None:
        macro("v%s.vx"%n,V,"Vd,Vt,sVm",13,1 if n=="msgeu" else 0)
        macro("v%s.vx"%n,V,"Vd,Vt,s,VM,VT",13,1 if n=="msgeu" else 0)
        continue
    f3 = MVX if n in MVX_OPS else IVX
    if n in ("madc","msbc"):
        vr("v%s.vx"%n,V,"Vd,Vt,s",f6,f3,vm=1)
    elif n in MACC:
        vr("v%s.vx"%n,V,"Vd,s,VtVm",f6,f3)
    else:
        vr("v%s.vx"%n,V,"Vd,Vt,sVm",f6,f3)
VI=[("add",0,"Vi"),("rsub",3,"Vi"),("madc",0x11,"Vi"),("and",9,"Vi"),("or",10,"Vi"),("xor",11,"Vi"),("sll",0x25,"Vj"),
    ("srl",0x28,"Vj"),("sra",0x29,"Vj"),("mseq",0x18,"Vi"),("msne",0x19,"Vi"),("msleu",0x1c,"Vi"),("msle",0x1d,"Vi"),
    ("msgtu",0x1e,"Vi"),("msgt",0x1f,"Vi"),("mslt",0x1d,"Vk"),("msltu",None,None),("msge",0x1f,"Vk"),("msgeu",None,None),
    ("saddu",0x20,"Vi"),("sadd",0x21,"Vi"),("ssrl",0x2a,"Vj"),("ssra",0x2b,"Vj"),("slideup",0x0e,"Vj"),
    ("slidedown",0x0f,"Vj"),("rgather",0x0c,"Vj")]
for n,f6,imm in VI:
    if f6 is None:
        # x < 0 is never true, x >= 0 always: compare the register with itself
        if n=="msltu":
            vr("vmsltu.vi",V,"Vd,Vu,0Vm",0x19,IVV,func="rs1_eq_rs2",flags=ALIAS)
            vr("vmsltu.vi",V,"Vd,Vt,VkVm",0x1c,IVI,flags=ALIAS)
        else:
            vr("vmsgeu.vi",V,"Vd,Vu,0Vm",0x18,IVV,func="rs1_eq_rs2",flags=ALIAS)
            vr("vmsgeu.vi",V,"Vd,Vt,VkVm",0x1e,IVI,flags=ALIAS)
        continue
    if n=="madc":
        vr("vmadc.vi",V,"Vd,Vt,Vi",f6,IVI,vm=1)
    else:
        vr("v%s.vi"%n,V,"Vd,Vt,%sVm"%imm,f6,IVI,flags=(ALIAS if imm=="Vk" else 0))
for n,f6 in (("waddu",0x34),("wsubu",0x36),("wadd",0x35),("wsub",0x37)):
    vr("v%s.wv"%n,V,"Vd,Vt,VsVm",f6,MVV)
    vr("v%s.wx"%n,V,"Vd,Vt,sVm",f6,MVX)
for n,f6 in (("nsrl",0x2c),("nsra",0x2d),("nclipu",0x2e),("nclip",0x2f)):
    vr("v%s.wv"%n,V,"Vd,Vt,VsVm",f6,IVV)
    vr("v%s.wx"%n,V,"Vd,Vt,sVm",f6,IVX)
for n,k in (("vzext.vf2",6),("vzext.vf4",4),("vzext.vf8",2)):
    vr(n,V,"Vd,VtVm",0x12,MVV,extra_match=k<<15,extra_mask=VS1)
for n,k in (("vsext.vf2",7),("vsext.vf4",5),("vsext.vf8",3)):
    vr(n,V,"Vd,VtVm",0x12,MVV,extra_match=k<<15,extra_mask=VS1)
vr("vadc.vvm",V,"Vd,Vt,Vs,V0",0x10,IVV,vm=0)
vr("vadc.vxm",V,"Vd,Vt,s,V0",0x10,IVX,vm=0)
vr("vadc.vim",V,"Vd,Vt,Vi,V0",0x10,IVI,vm=0)
vr("vmadc.vvm",V,"Vd,Vt,Vs,V0",0x11,IVV,vm=0)
vr("vmsbc.vvm",V,"Vd,Vt,Vs,V0",0x13,IVV,vm=0)
vr("vmerge.vvm",V,"Vd,Vt,Vs,V0",0x17,IVV,vm=0)
vr("vmadc.vxm",V,"Vd,Vt,s,V0",0x11,IVX,vm=0)
vr("vmsbc.vxm",V,"Vd,Vt,s,V0",0x13,IVX,vm=0)
vr("vmerge.vxm",V,"Vd,Vt,s,V0",0x17,IVX,vm=0)
vr("vmadc.vim",V,"Vd,Vt,Vi,V0",0x11,IVI,vm=0)
vr("vmerge.vim",V,"Vd,Vt,Vi,V0",0x17,IVI,vm=0)
vr("vsbc.vvm",V,"Vd,Vt,Vs,V0",0x12,IVV,vm=0)
vr("vsbc.vxm",V,"Vd,Vt,s,V0",0x12,IVX,vm=0)
vr("vncvt.x.x.w",V,"Vd,VtVm",0x2c,IVX,extra_mask=VS1,flags=ALIAS)
for n,f6 in (("nsrl",0x2c),("nsra",0x2d),("nclipu",0x2e),("nclip",0x2f)):
    vr("v%s.wi"%n,V,"Vd,Vt,VjVm",f6,IVI)
vr("vmv.v.x",V,"Vd,s",0x17,IVX,vm=1,extra_mask=VS2)
vr("vmv.v.i",V,"Vd,Vi",0x17,IVI,vm=1,extra_mask=VS2)
vr("vmv.x.s",V,"d,Vt",0x10,MVV,vm=1,extra_mask=VS1)
vr("vmv.s.x",V,"Vd,s",0x10,MVX,vm=1,extra_mask=VS2)
for n,f6,f3 in (("redsum",0,MVV),("redmaxu",6,MVV),("redmax",7,MVV),("redminu",4,MVV),("redmin",5,MVV),
                ("redand",1,MVV),("redor",2,MVV),("redxor",3,MVV),("wredsumu",0x30,IVV),("wredsum",0x31,IVV)):
    vr("v%s.vs"%n,V,"Vd,Vt,VsVm",f6,f3)
vr("vmmv.m",V,"Vd,Vu",0x19,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS)
vr("vmcpy.m",V,"Vd,Vu",0x19,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS)
vr("vmclr.m",V,"Vv",0x1b,MVV,vm=1,func="rd_rs1_rs2_equal",flags=ALIAS)
vr("vmset.m",V,"Vv",0x1f,MVV,vm=1,func="rd_rs1_rs2_equal",flags=ALIAS)
vr("vmnot.m",V,"Vd,Vu",0x1d,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS)
vr("vcpop.m",V,"d,VtVm",0x10,MVV,extra_match=0x10<<15,extra_mask=VS1)
vr("vpopc.m",V,"d,VtVm",0x10,MVV,extra_match=0x10<<15,extra_mask=VS1,flags=ALIAS)
vr("vfirst.m",V,"d,VtVm",0x10,MVV,extra_match=0x11<<15,extra_mask=VS1)
vr("vmsbf.m",V,"Vd,VtVm",0x14,MVV,extra_match=1<<15,extra_mask=VS1)
vr("vmsif.m",V,"Vd,VtVm",0x14,MVV,extra_match=3<<15,extra_mask=VS1)
vr("vmsof.m",V,"Vd,VtVm",0x14,MVV,extra_match=2<<15,extra_mask=VS1)
vr("viota.m",V,"Vd,VtVm",0x14,MVV,extra_match=0x10<<15,extra_mask=VS1)
for n,f6,al in (("and",0x19,0),("nand",0x1d,0),("andn",0x18,0),("andnot",0x18,ALIAS),("xor",0x1b,0),("or",0x1a,0),
                ("nor",0x1e,0),("orn",0x1c,0),("ornot",0x1c,ALIAS),("xnor",0x1f,0)):
    vr("vm%s.mm"%n,V,"Vd,Vt,Vs",f6,MVV,vm=1,flags=al)
vr("vrgather.vv",V,"Vd,Vt,VsVm",0x0c,IVV)
vr("vrgatherei16.vv",V,"Vd,Vt,VsVm",0x0e,IVV)
vr("vcompress.vm",V,"Vd,Vt,Vs",0x17,MVV,vm=1)

# floating-point vector
FVV_OPS=[("fadd",0),("fsub",2),("fmul",0x24),("fdiv",0x20),("fmadd",0x28),("fnmadd",0x29),("fmsub",0x2a),
         ("fnmsub",0x2b),("fmacc",0x2c),("fnmacc",0x2d),("fmsac",0x2e),("fnmsac",0x2f),("fmin",4),("fmax",6),
         ("fsgnj",8),("fsgnjn",9),("fsgnjx",10),("mfeq",0x18),("mfne",0x1c),("mflt",0x1b),("mfle",0x19),
         ("mfgt",0x1b),("mfge",0x19)]
FMACC={"fmadd","fnmadd","fmsub","fnmsub","fmacc","fnmacc","fmsac","fnmsac"}
for n,f6 in FVV_OPS:
    if n in ("mfgt","mfge"):
        vr("v%s.vv"%n,VF,"Vd,Vs,VtVm",f6,FVV,flags=ALIAS)
    elif n in FMACC:
        vr("v%s.vv"%n,VF,"Vd,Vs,VtVm",f6,FVV)
    else:
        vr("v%s.vv"%n,VF,"Vd,Vt,VsVm",f6,FVV)
vr("vfadd.vf",VF,"Vd,Vt,SVm",0,FVF)
vr("vfsub.vf",VF,"Vd,Vt,SVm",2,FVF)
vr("vfrsub.vf",VF,"Vd,Vt,SVm",0x27,FVF)
vr("vfredosum.vs",VF,"Vd,Vt,VsVm",3,FVV)
vr("vfredusum.vs",VF,"Vd,Vt,VsVm",1,FVV)
vr("vfredsum.vs",VF,"Vd,Vt,VsVm",1,FVV,flags=ALIAS)
vr("vfredmax.vs",VF,"Vd,Vt,VsVm",7,FVV)
vr("vfredmin.vs",VF,"Vd,Vt,VsVm",5,FVV)
for n,f6,kind in (("add.vv",0x30,"vv"),("add.vf",0x30,"vf"),("sub.vv",0x32,"vv"),("sub.vf",0x32,"vf"),
                  ("add.wv",0x34,"vv"),("add.wf",0x34,"vf"),("sub.wv",0x36,"vv"),("sub.wf",0x36,"vf"),
                  ("mul.vv",0x38,"vv"),("mul.vf",0x38,"vf"),("macc.vv",0x3c,"mvv"),("macc.vf",0x3c,"mvf"),
                  ("nmacc.vv",0x3d,"mvv"),("nmacc.vf",0x3d,"mvf"),("msac.vv",0x3e,"mvv"),("msac.vf",0x3e,"mvf"),
                  ("nmsac.vv",0x3f,"mvv"),("nmsac.vf",0x3f,"mvf")):
    args={"vv":"Vd,Vt,VsVm","vf":"Vd,Vt,SVm","mvv":"Vd,Vs,VtVm","mvf":"Vd,S,VtVm"}[kind]
    vr("vfw"+n,VF,args,f6,FVV if kind in ("vv","mvv") else FVF)
for n,k in (("cvt.xu.f.v",8),("cvt.x.f.v",9),("cvt.rtz.xu.f.v",14),("cvt.rtz.x.f.v",15),("cvt.f.xu.v",10),
            ("cvt.f.x.v",11),("cvt.f.f.v",12)):
    vr("vfw"+n,VF,"Vd,VtVm",0x12,FVV,extra_match=k<<15,extra_mask=VS1)
vr("vfwredosum.vs",VF,"Vd,Vt,VsVm",0x33,FVV)
vr("vfwredusum.vs",VF,"Vd,Vt,VsVm",0x31,FVV)
vr("vfwredsum.vs",VF,"Vd,Vt,VsVm",0x31,FVV,flags=ALIAS)
FVF_OPS=[("fmul",0x24),("fdiv",0x20),("frdiv",0x21),("fmadd",0x28),("fnmadd",0x29),("fmsub",0x2a),("fnmsub",0x2b),
         ("fmacc",0x2c),("fnmacc",0x2d),("fmsac",0x2e),("fnmsac",0x2f),("fmin",4),("fmax",6),("fsgnj",8),
         ("fsgnjn",9),("fsgnjx",10),("mfeq",0x18),("mfne",0x1c),("mflt",0x1b),("mfle",0x19),("mfgt",0x1d),
         ("mfge",0x1f),("fslide1up",0x0e),("fslide1down",0x0f)]
for n,f6 in FVF_OPS:
    if n in FMACC:
        vr("v%s.vf"%n,VF,"Vd,S,VtVm",f6,FVF)
    else:
        vr("v%s.vf"%n,VF,"Vd,Vt,SVm",f6,FVF)
for n,f6,k,al in (("sqrt",0x13,0,0),("rsqrt7",0x13,4,0),("rsqrte7",0x13,4,ALIAS),("rec7",0x13,5,0),
                  ("rece7",0x13,5,ALIAS),("class",0x13,16,0)):
    vr("vf%s.v"%n,VF,"Vd,VtVm",f6,FVV,extra_match=k<<15,extra_mask=VS1,flags=al)
vr("vfneg.v",VF,"Vd,VuVm",9,FVV,func="rs1_eq_rs2",flags=ALIAS)
vr("vfabs.v",VF,"Vd,VuVm",10,FVV,func="rs1_eq_rs2",flags=ALIAS)
for n,k in (("cvt.xu.f",0),("cvt.x.f",1),("cvt.rtz.xu.f",6),("cvt.rtz.x.f",7),("cvt.f.xu",2),("cvt.f.x",3)):
    vr("vf%s.v"%n,VF,"Vd,VtVm",0x12,FVV,extra_match=k<<15,extra_mask=VS1)
vr("vfmerge.vfm",VF,"Vd,Vt,S,V0",0x17,FVF,vm=0)
vr("vfmv.v.f",VF,"Vd,S",0x17,FVF,vm=1,extra_mask=VS2)
vr("vfmv.f.s",VF,"D,Vt",0x10,FVV,vm=1,extra_mask=VS1)
vr("vfmv.s.f",VF,"Vd,S",0x10,FVF,vm=1,extra_mask=VS2)
for n,k in (("xu.f",16),("x.f",17),("rtz.xu.f",22),("rtz.x.f",23),("f.xu",18),("f.x",19),("rod.f.f",21),("f.f",20)):
    vr("vfncvt.%s.w"%n,VF,"Vd,VtVm",0x12,FVV,extra_match=k<<15,extra_mask=VS1)
# vector crypto and bit manipulation
vr("vbrev.v","INSN_CLASS_ZVBB","Vd,VtVm",0x12,MVV,extra_match=10<<15,extra_mask=VS1)
vr("vclz.v","INSN_CLASS_ZVBB","Vd,VtVm",0x12,MVV,extra_match=12<<15,extra_mask=VS1)
vr("vctz.v","INSN_CLASS_ZVBB","Vd,VtVm",0x12,MVV,extra_match=13<<15,extra_mask=VS1)
vr("vcpop.v","INSN_CLASS_ZVBB","Vd,VtVm",0x12,MVV,extra_match=14<<15,extra_mask=VS1)
vr("vwsll.vv","INSN_CLASS_ZVBB","Vd,Vt,VsVm",0x35,IVV)
vr("vwsll.vx","INSN_CLASS_ZVBB","Vd,Vt,sVm",0x35,IVX)
vr("vwsll.vi","INSN_CLASS_ZVBB","Vd,Vt,VjVm",0x35,IVI)
vr("vclmul.vv","INSN_CLASS_ZVBC","Vd,Vt,VsVm",0x0c,MVV)
vr("vclmul.vx","INSN_CLASS_ZVBC","Vd,Vt,sVm",0x0c,MVX)
vr("vclmulh.vv","INSN_CLASS_ZVBC","Vd,Vt,VsVm",0x0d,MVV)
vr("vclmulh.vx","INSN_CLASS_ZVBC","Vd,Vt,sVm",0x0d,MVX)
vr("vfncvtbf16.f.f.w","INSN_CLASS_ZVFBFMIN","Vd,VtVm",0x12,FVV,extra_match=29<<15,extra_mask=VS1)
vr("vfwcvtbf16.f.f.v","INSN_CLASS_ZVFBFMIN","Vd,VtVm",0x12,FVV,extra_match=13<<15,extra_mask=VS1)
vr("vfwmaccbf16.vf","INSN_CLASS_ZVFBFWMA","Vd,S,VtVm",0x3b,FVF)
vr("vfwmaccbf16.vv","INSN_CLASS_ZVFBFWMA","Vd,Vs,VtVm",0x3b,FVV)
KB="INSN_CLASS_ZVKB"
vr("vandn.vv",KB,"Vd,Vt,VsVm",1,IVV)
vr("vandn.vx",KB,"Vd,Vt,sVm",1,IVX)
vr("vbrev8.v",KB,"Vd,VtVm",0x12,MVV,extra_match=8<<15,extra_mask=VS1)
vr("vrev8.v",KB,"Vd,VtVm",0x12,MVV,extra_match=9<<15,extra_mask=VS1)
vr("vrol.vv",KB,"Vd,Vt,VsVm",0x15,IVV)
vr("vrol.vx",KB,"Vd,Vt,sVm",0x15,IVX)
vr("vror.vv",KB,"Vd,Vt,VsVm",0x14,IVV)
vr("vror.vx",KB,"Vd,Vt,sVm",0x14,IVX)
r("vror.vi",KB,"Vd,Vt,VlVm",VOP(0x14,IVI),0xf800707f)
vr("vghsh.vv","INSN_CLASS_ZVKG","Vd,Vt,Vs",0x2c,MVV,vm=1,op=0x77)
vr("vgmul.vv","INSN_CLASS_ZVKG","Vd,Vt",0x28,MVV,vm=1,extra_match=0x11<<15,extra_mask=VS1,op=0x77)
KN="INSN_CLASS_ZVKNED"
for n,f6,k in (("vaesdf.vv",0x28,1),("vaesdf.vs",0x29,1),("vaesdm.vv",0x28,0),("vaesdm.vs",0x29,0),
               ("vaesef.vv",0x28,3),("vaesef.vs",0x29,3),("vaesem.vv",0x28,2),("vaesem.vs",0x29,2),("vaesz.vs",0x29,7)):
    vr(n,KN,"Vd,Vt",f6,MVV,vm=1,extra_match=k<<15,extra_mask=VS1,op=0x77)
vr("vaeskf1.vi",KN,"Vd,Vt,Vj",0x22,MVV,vm=1,op=0x77)
vr("vaeskf2.vi",KN,"Vd,Vt,Vj",0x2a,MVV,vm=1,op=0x77)
vr("vsha2ch.vv","INSN_CLASS_ZVKNHA_OR_ZVKNHB","Vd,Vt,Vs",0x2e,MVV,vm=1,op=0x77)
vr("vsha2cl.vv","INSN_CLASS_ZVKNHA_OR_ZVKNHB","Vd,Vt,Vs",0x2f,MVV,vm=1,op=0x77)
vr("vsha2ms.vv","INSN_CLASS_ZVKNHA_OR_ZVKNHB","Vd,Vt,Vs",0x2d,MVV,vm=1,op=0x77)
vr("vsm4k.vi","INSN_CLASS_ZVKSED","Vd,Vt,Vj",0x21,MVV,vm=1,op=0x77)
vr("vsm4r.vv","INSN_CLASS_ZVKSED","Vd,Vt",0x28,MVV,vm=1,extra_match=0x10<<15,extra_mask=VS1,op=0x77)
vr("vsm4r.vs","INSN_CLASS_ZVKSED","Vd,Vt",0x29,MVV,vm=1,extra_match=0x10<<15,extra_mask=VS1,op=0x77)
vr("vsm3c.vi","INSN_CLASS_ZVKSH","Vd,Vt,Vj",0x2b,MVV,vm=1,op=0x77)
vr("vsm3me.vv","INSN_CLASS_ZVKSH","Vd,Vt,Vs",0x20,MVV,vm=1,op=0x77)

# ---------------- CORE-V
CV_ALU="INSN_CLASS_XCVALU"
def cvr(f7,f3,op): return R(f7,f3,op)
r("cv.abs",CV_ALU,"d,s",cvr(0x28,3,C1),MF12)
for n,f7 in (("cv.exths",0x30),("cv.exthz",0x31),("cv.extbs",0x32),("cv.extbz",0x33)):
    r(n,CV_ALU,"d,s",cvr(f7,3,C1),MF12)
r("cv.sle",CV_ALU,"d,s,t",cvr(0x29,3,C1),MR,flags=ALIAS)
r("cv.slet",CV_ALU,"d,s,t",cvr(0x29,3,C1),MR)
r("cv.sleu",CV_ALU,"d,s,t",cvr(0x2a,3,C1),MR,flags=ALIAS)
r("cv.sletu",CV_ALU,"d,s,t",cvr(0x2a,3,C1),MR)
for n,f7 in (("cv.min",0x2b),("cv.minu",0x2c),("cv.max",0x2d),("cv.maxu",0x2e)):
    r(n,CV_ALU,"d,s,t",cvr(f7,3,C1),MR)
r("cv.clip",CV_ALU,"d,s,Xc2",cvr(0x38,3,C1),MR&~RS2)
r("cv.clipu",CV_ALU,"d,s,Xc2",cvr(0x39,3,C1),MR&~RS2)
r("cv.clipr",CV_ALU,"d,s,t",cvr(0x3a,3,C1),MR)
r("cv.clipur",CV_ALU,"d,s,t",cvr(0x3b,3,C1),MR)
MF2=0xc000707f   # funct2 in 31:30 with a 5-bit immediate in 29:25
def cvn(f2,f3): return (f2<<30)|(f3<<12)|C2
for n,f2,f3 in (("cv.addn",0,2),("cv.addun",2,2)):
    r(n,CV_ALU,"d,s,t,Xc3",cvn(f2,f3),MF2)
r("cv.addunr",CV_ALU,"d,s,t",cvr(0x41,3,C1),MR)
for n,f2,f3 in (("cv.addrn",1,2),("cv.addurn",3,2)):
    r(n,CV_ALU,"d,s,t,Xc3",cvn(f2,f3),MF2)
for n,f7 in (("cv.addnr",0x40),("cv.addrnr",0x42),("cv.addurnr",0x43)):
    r(n,CV_ALU,"d,s,t",cvr(f7,3,C1),MR)
for n,f2,f3 in (("cv.subn",0,3),("cv.subun",2,3),("cv.subrn",1,3),("cv.suburn",3,3)):
    r(n,CV_ALU,"d,s,t,Xc3",cvn(f2,f3),MF2)
for n,f7 in (("cv.subnr",0x44),("cv.subunr",0x45),("cv.subrnr",0x46),("cv.suburnr",0x47)):
    r(n,CV_ALU,"d,s,t",cvr(f7,3,C1),MR)
r("cv.beqimm","INSN_CLASS_XCVBI","s,Xc4,p",I(6,C0),MI,flags=CONDBRANCH)
r("cv.bneimm","INSN_CLASS_XCVBI","s,Xc4,p",I(7,C0),MI,flags=CONDBRANCH)
BM="INSN_CLASS_XCVBITMANIP"
for n,f7 in (("cv.extractr",0x18),("cv.extractur",0x19),("cv.insertr",0x1a),("cv.bclrr",0x1c),
             ("cv.bsetr",0x1d),("cv.ror",0x20)):
    r(n,BM,"d,s,t",cvr(f7,3,C1),MR)
for n,f7 in (("cv.ff1",0x21),("cv.fl1",0x22),("cv.clb",0x23),("cv.cnt",0x24)):
    r(n,BM,"d,s",cvr(f7,3,C1),MF12)
for n,f2,f3 in (("cv.extract",0,0),("cv.extractu",1,0),("cv.insert",2,0),("cv.bclr",0,1),("cv.bset",1,1)):
    r(n,BM,"d,s,Xc6,Xc2",cvn(f2,f3),MF2)
r("cv.bitrev",BM,"d,s,Xc7,Xc2",(3<<30)|(1<<12)|C2,0xf800707f)
r("cv.elw","INSN_CLASS_XCVELW","d,o(s)",I(3,C0),MI,flags=L|DS(3))
MAC="INSN_CLASS_XCVMAC"
r("cv.mac",MAC,"d,s,t",cvr(0x48,3,C1),MR)
r("cv.msu",MAC,"d,s,t",cvr(0x49,3,C1),MR)
def mac4(n,f2,f3,alias=None):
    r(n,MAC,"d,s,t,Xc3",cvn(f2,f3),MF2)
    if alias:
        r(alias,MAC,"d,s,t",cvn(f2,f3),0xfe00707f,flags=ALIAS)
mac4("cv.mulsn",0,4,"cv.muls"); mac4("cv.mulsrn",2,4); mac4("cv.mulhhsn",1,4,"cv.mulhhs"); mac4("cv.mulhhsrn",3,4)
mac4("cv.mulun",0,5,"cv.mulu"); mac4("cv.mulurn",2,5); mac4("cv.mulhhun",1,5,"cv.mulhhu"); mac4("cv.mulhhurn",3,5)
for n,f2 in (("cv.macsn",0),("cv.machhsn",1),("cv.macsrn",2),("cv.machhsrn",3)):
    mac4(n,f2,6)
for n,f2 in (("cv.macun",0),("cv.machhun",1),("cv.macurn",2),("cv.machhurn",3)):
    mac4(n,f2,7)
MEM="INSN_CLASS_XCVMEM"
for n,f3,f7r,f7rr,ds in (("cv.lb",0,0,4,1),("cv.lbu",4,8,12,1),("cv.lh",1,1,5,2),("cv.lhu",5,9,13,2),("cv.lw",2,2,6,3)):
    r(n,MEM,"d,(s),o",I(f3,C0),MI,flags=L|DS(ds))
    r(n,MEM,"d,(s),t",cvr(f7r,3,C1),MR,flags=L|DS(ds))
    r(n,MEM,"d,t(s)",cvr(f7rr,3,C1),MR,flags=L|DS(ds))
for n,f3,f7r,f7rr,ds in (("cv.sb",0,0x10,0x14,1),("cv.sh",1,0x11,0x15,2),("cv.sw",2,0x12,0x16,3)):
    r(n,MEM,"t,(s),q",I(f3,C1),MI,flags=L|DS(ds))
    r(n,MEM,"t,(s),d",cvr(f7r,3,C1),MR,flags=L|DS(ds))
    r(n,MEM,"t,d(s)",cvr(f7rr,3,C1),MR,flags=L|DS(ds))
# SIMD: funct5 in 31:27, F in 26, bit 25 low bit of a 6-bit immediate.
SI="INSN_CLASS_XCVSIMD"
def simd(f5,F,f3,b25=0): return (f5<<27)|(F<<26)|(b25<<25)|(f3<<12)|C3
MSI=0xfc00707f
def simd6(name, f5, F, imm_h, imm_b, forms=("h","b","sc.h","sc.b","sci.h","sci.b")):
    for form in forms:
        f3={"h":0,"b":1,"sc.h":4,"sc.b":5,"sci.h":6,"sci.b":7}[form]
        if form.startswith("sci"):
            r("cv.%s.%s"%(name,form),SI,"d,s,"+(imm_h if form=="sci.h" else imm_b),simd(f5,F,f3),MSI)
        else:
            r("cv.%s.%s"%(name,form),SI,"d,s,t",simd(f5,F,f3),MR)
for n,f5,ih,ib in (("add",0,"Xc5","Xc5"),("sub",1,"Xc5","Xc5"),("avg",2,"Xc5","Xc5"),("avgu",3,"Xc80","Xc80"),
                   ("min",4,"Xc5","Xc5"),("minu",5,"Xc80","Xc80"),("max",6,"Xc5","Xc5"),("maxu",7,"Xc80","Xc80"),
                   ("srl",8,"Xc81","Xc82"),("sra",9,"Xc81","Xc82"),("sll",10,"Xc81","Xc82"),("or",11,"Xc5","Xc5"),
                   ("xor",12,"Xc5","Xc5"),("and",13,"Xc5","Xc5")):
    simd6(n,f5,0,ih,ib)
r("cv.abs.h",SI,"d,s",simd(14,0,0),MF12)
r("cv.abs.b",SI,"d,s",simd(14,0,1),MF12)
for n,f5,ih in (("dotup",16,"Xc80"),("dotusp",17,"Xc5"),("dotsp",19,"Xc5"),("sdotup",20,"Xc80"),
                ("sdotusp",21,"Xc5"),("sdotsp",23,"Xc5")):
    simd6(n,f5,0,ih,ih)
r("cv.extract.h",SI,"d,s,Xc83",simd(15,0,6),MSI)
r("cv.extract.b",SI,"d,s,Xc84",simd(15,0,7),MSI)
r("cv.extractu.h",SI,"d,s,Xc83",simd(18,0,6),MSI)
r("cv.extractu.b",SI,"d,s,Xc84",simd(18,0,7),MSI)
r("cv.insert.h",SI,"d,s,Xc83",simd(22,0,6),MSI)
r("cv.insert.b",SI,"d,s,Xc84",simd(22,0,7),MSI)
r("cv.shuffle.h",SI,"d,s,t",simd(24,0,0),MR)
r("cv.shuffle.b",SI,"d,s,t",simd(24,0,1),MR)
r("cv.shuffle.sci.h",SI,"d,s,Xc83",simd(24,0,6),MSI)
r("cv.shuffle2.h",SI,"d,s,t",simd(28,0,0),MR)
r("cv.shuffle2.b",SI,"d,s,t",simd(28,0,1),MR)
r("cv.pack",SI,"d,s,t",simd(30,0,0),MR)
r("cv.pack.h",SI,"d,s,t",simd(30,0,0,1),MR)
r("cv.packhi.b",SI,"d,s,t",simd(31,0,1,1),MR)
r("cv.packlo.b",SI,"d,s,t",simd(31,0,1),MR)
for n,f5,ih in (("cmpeq",0,"Xc5"),("cmpne",1,"Xc5"),("cmpgt",2,"Xc5"),("cmpge",3,"Xc5"),("cmplt",4,"Xc5"),
                ("cmple",5,"Xc5"),("cmpgtu",6,"Xc80"),("cmpgeu",7,"Xc80"),("cmpltu",8,"Xc80"),("cmpleu",9,"Xc80")):
    simd6(n,f5,1,ih,ih)
r("cv.cplxmul.r",SI,"d,s,t",simd(10,1,0),MR)
r("cv.cplxmul.i",SI,"d,s,t",simd(10,1,0,1),MR)
r("cv.subrotmj",SI,"d,s,t",simd(12,1,0),MR)
for k in range(4):
    r("cv.shufflei%d.sci.b"%k,SI,"d,s,Xc80",simd(24+k,0,7),MSI)
for n,f5,b25 in (("cplxmul.r",10,0),("cplxmul.i",10,1),("subrotmj",12,0),("add",13,0),("sub",14,0)):
    for d,f3 in ((2,2),(4,4),(8,6)):
        r("cv.%s.div%d"%(n,d),SI,"d,s,t",simd(f5,1,f3,b25),MR)
r("cv.cplxconj",SI,"d,s",simd(11,1,0),MF12)

# ---------------- T-Head
r("th.addsl","INSN_CLASS_XTHEADBA","d,s,t,Xtu2@25",0x0000100b,0xf800707f)
TB="INSN_CLASS_XTHEADBB"
r("th.srri",TB,"d,s,Xtu6@20",0x1000100b,0xfc00707f)
r("th.srriw",TB,"d,s,Xtu5@20",0x1400100b,0xfe00707f,xlen=64)
r("th.ext",TB,"d,s,Xtu6@26,Xtu6@20",0x0000200b,0x0000707f)
r("th.extu",TB,"d,s,Xtu6@26,Xtu6@20",0x0000300b,0x0000707f)
r("th.rev",TB,"d,s",0x8200100b,MF12)
r("th.revw",TB,"d,s",0x9000100b,MF12,xlen=64)
r("th.tstnbz",TB,"d,s",0x8000100b,MF12)
r("th.ff0",TB,"d,s",0x8400100b,MF12)
r("th.ff1",TB,"d,s",0x8600100b,MF12)
r("th.tst","INSN_CLASS_XTHEADBS","d,s,Xtu6@20",0x8800100b,0xfc00707f)
CMO="INSN_CLASS_XTHEADCMO"
for n,f,reg in (("call",0x001,0),("ciall",0x003,0),("iall",0x002,0),("cpa",0x029,1),("cipa",0x02b,1),
                ("ipa",0x02a,1),("cva",0x025,1),("civa",0x027,1),("iva",0x026,1),("csw",0x021,1),
                ("cisw",0x023,1),("isw",0x022,1),("cpal1",0x028,1),("cval1",0x024,1)):
    r("th.dcache."+n,CMO,"s" if reg else "",(f<<20)|C0,0xfff07fff if reg else 0xffffffff)
for n,f,reg in (("iall",0x010,0),("ialls",0x011,0),("ipa",0x038,1),("iva",0x030,1)):
    r("th.icache."+n,CMO,"s" if reg else "",(f<<20)|C0,0xfff07fff if reg else 0xffffffff)
for n,f in (("call",0x015),("ciall",0x017),("iall",0x016)):
    r("th.l2cache."+n,CMO,"",(f<<20)|C0,0xffffffff)
r("th.mveqz","INSN_CLASS_XTHEADCONDMOV","d,s,t",0x4000100b,MR)
r("th.mvnez","INSN_CLASS_XTHEADCONDMOV","d,s,t",0x4200100b,MR)
FM="INSN_CLASS_XTHEADFMEMIDX"
for n,f5,f3,x in (("th.flrd",0x0c,6,0),("th.flrw",0x08,6,0),("th.flurd",0x0e,6,64),("th.flurw",0x0a,6,64),
                  ("th.fsrd",0x0c,7,0),("th.fsrw",0x08,7,0),("th.fsurd",0x0e,7,64),("th.fsurw",0x0a,7,64)):
    r(n,FM,"D,s,t,Xtu2@25",(f5<<27)|(f3<<12)|C0,0xf800707f,flags=L,xlen=x)
r("th.fmv.hw.x","INSN_CLASS_XTHEADFMV","D,s",0xa000100b,MF12,xlen=32)
r("th.fmv.x.hw","INSN_CLASS_XTHEADFMV","d,S",0xc000100b,MF12,xlen=32)
r("th.ipop","INSN_CLASS_XTHEADINT","",0x0040000b,0xffffffff)
r("th.ipush","INSN_CLASS_XTHEADINT","",0x0050000b,0xffffffff)
TM="INSN_CLASS_XTHEADMAC"
for n,f7,x in (("th.mula",0x10,0),("th.mulah",0x14,0),("th.mulaw",0x12,64),("th.muls",0x11,0),
               ("th.mulsh",0x15,0),("th.mulsw",0x13,64)):
    r(n,TM,"d,s,t",(f7<<25)|(1<<12)|C0,MR,xlen=x)
MI5=0xf800707f
TMI="INSN_CLASS_XTHEADMEMIDX"
for n,f5,x,ds in (("ldia",0x0f,64,4),("ldib",0x0d,64,4),("lwia",0x0b,0,3),("lwib",0x09,0,3),("lwuia",0x1b,64,3),
                  ("lwuib",0x19,64,3),("lhia",0x07,0,2),("lhib",0x05,0,2),("lhuia",0x17,0,2),("lhuib",0x15,0,2),
                  ("lbia",0x03,0,1),("lbib",0x01,0,1),("lbuia",0x13,0,1),("lbuib",0x11,0,1)):
    r("th."+n,TMI,"d,(s),Xts5@20,Xtu2@25",(f5<<27)|(4<<12)|C0,MI5,"rd_ne_rs1",L|DS(ds),x)
for n,f5,x,ds in (("sdia",0x0f,64,4),("sdib",0x0d,64,4),("swia",0x0b,0,3),("swib",0x09,0,3),("shia",0x07,0,2),
                  ("shib",0x05,0,2),("sbia",0x03,0,1),("sbib",0x01,0,1)):
    r("th."+n,TMI,"d,(s),Xts5@20,Xtu2@25",(f5<<27)|(5<<12)|C0,MI5,flags=L|DS(ds),xlen=x)
for n,f5,x,ds in (("lrd",0x0c,64,4),("lrw",0x08,0,3),("lrwu",0x18,64,3),("lrh",0x04,0,2),("lrhu",0x14,0,2),
                  ("lrb",0x00,0,1),("lrbu",0x10,0,1)):
    r("th."+n,TMI,"d,s,t,Xtu2@25",(f5<<27)|(4<<12)|C0,MI5,flags=L|DS(ds),xlen=x)
for n,f5,x,ds in (("srd",0x0c,64,4),("srw",0x08,0,3),("srh",0x04,0,2),("srb",0x00,0,1)):
    r("th."+n,TMI,"d,s,t,Xtu2@25",(f5<<27)|(5<<12)|C0,MI5,flags=L|DS(ds),xlen=x)
for n,f5,ds in (("lurd",0x0e,4),("lurw",0x0a,3),("lurwu",0x1a,3),("lurh",0x06,2),("lurhu",0x16,2),
                ("lurb",0x02,1),("lurbu",0x12,1)):
    r("th."+n,TMI,"d,s,t,Xtu2@25",(f5<<27)|(4<<12)|C0,MI5,flags=L|DS(ds),xlen=64)
for n,f5,ds in (("surd",0x0e,4),("surw",0x0a,3),("surh",0x06,2),("surb",0x02,1)):
    r("th."+n,TMI,"d,s,t,Xtu2@25",(f5<<27)|(5<<12)|C0,MI5,flags=L|DS(ds),xlen=64)
MP="INSN_CLASS_XTHEADMEMPAIR"
r("th.ldd",MP,"d,t,(s),Xtu2@25,Xtl4",0xf800400b,MI5,"regs_distinct",L|DS(4),64)
r("th.lwd",MP,"d,t,(s),Xtu2@25,Xtl3",0xe000400b,MI5,"regs_distinct",L|DS(3))
r("th.lwud",MP,"d,t,(s),Xtu2@25,Xtl3",0xf000400b,MI5,"regs_distinct",L|DS(3),64)
r("th.sdd",MP,"d,t,(s),Xtu2@25,Xtl4",0xf800500b,MI5,flags=L|DS(4),xlen=64)
r("th.swd",MP,"d,t,(s),Xtu2@25,Xtl3",0xe000500b,MI5,flags=L|DS(3))
SY="INSN_CLASS_XTHEADSYNC"
r("th.sfence.vmas",SY,"s,t",0x0400000b,0xfe007fff)
r("th.sync",SY,"",0x0180000b,0xffffffff)
r("th.sync.i",SY,"",0x01a0000b,0xffffffff)
r("th.sync.is",SY,"",0x01b0000b,0xffffffff)
r("th.sync.s",SY,"",0x0190000b,0xffffffff)

# T-Head vector (the 0.7.1 draft encodings)
TV="INSN_CLASS_XTHEADVECTOR"
def tvr(name,args,f6,f3,vm=None,extra_match=0,extra_mask=0,func="m",flags=0):
    vr("th."+name,TV,args,f6,f3,extra_match,extra_mask,vm,func,flags)
r("th.vsetvl",TV,"d,s,t",0x80007057,0xfe00707f)
r("th.vsetvli",TV,"d,s,XtVc",0x00007057,0x8000707f)
TW={"b":0,"h":5,"w":6,"e":7}
def tvmem(nf,mop,lumop,width,op): return (nf<<29)|(mop<<26)|(lumop<<20)|(width<<12)|op
TMASK=0xfdf0707f; TSMASK=0xfc00707f
def tload(kind, sfx):
    # kind: unit, stride, index, ff;  sfx: b h w bu hu wu e
    unsigned = sfx.endswith("u") or sfx=="e"
    w=TW[sfx[0]]
    base = {"unit":(4,0),"stride":(6,0),"index":(7,0),"ff":(4,16)}[kind]
    mop, lumop = base
    if unsigned:
        mop &= 3
    return mop, lumop, w
def tv_load(name, kind, sfx, nf=0):
    mop,lumop,w = tload(kind,sfx)
    args={"unit":"Vd,0(s)Vm","ff":"Vd,0(s)Vm","stride":"Vd,0(s),tVm","index":"Vd,0(s),VtVm"}[kind]
    r(name,TV,args,tvmem(nf,mop,lumop,w,OP_LOADFP),TMASK if kind in ("unit","ff") else TSMASK,flags=L)
def tv_store(name, kind, sfx, nf=0):
    w=TW[sfx]
    mop={"unit":0,"stride":2,"index":3,"uindex":7}[kind]
    args={"unit":"Vd,0(s)Vm","stride":"Vd,0(s),tVm","index":"Vd,0(s),VtVm","uindex":"Vd,0(s),VtVm"}[kind]
    r(name,TV,args,tvmem(nf,mop,0,w,OP_STOREFP),TMASK if kind=="unit" else TSMASK,flags=L)
for s_ in ("b","h","w","bu","hu","wu","e"):
    tv_load("th.vl%s.v"%s_,"unit",s_)
for s_ in ("b","h","w","bu","hu","wu","e"):
    tv_load("th.vls%s.v"%s_,"stride",s_)
for s_ in ("b","h","w","bu","hu","wu","e"):
    tv_load("th.vlx%s.v"%s_,"index",s_)
tv_load("th.vlbff.v","ff","b"); tv_load("th.vlhff.v","ff","h")
TVG="neg.v,add.vv,add.vx,add.vi,sub.vv,sub.vx,rsub.vx,rsub.vi,wcvt.x.x.v,wcvtu.x.x.v,waddu.vv,waddu.vx,wsubu.vv,wsubu.vx,wadd.vv,wadd.vx,wsub.vv,wsub.vx,waddu.wv,waddu.wx,wsubu.wv,wsubu.wx,wadd.wv,wadd.wx,wsub.wv,wsub.wx,adc.vvm,adc.vxm,adc.vim,madc.vvm,madc.vxm,madc.vim,sbc.vvm,sbc.vxm,msbc.vvm,msbc.vxm,not.v,and.vv,and.vx,and.vi,or.vv,or.vx,or.vi,xor.vv,xor.vx,xor.vi,sll.vv,sll.vx,sll.vi,srl.vv,srl.vx,srl.vi,sra.vv,sra.vx,sra.vi,ncvt.x.x.v,nsrl.vv,nsrl.vx,nsrl.vi,nsra.vv,nsra.vx,nsra.vi,mseq.vv,mseq.vx,mseq.vi,msne.vv,msne.vx,msne.vi,msltu.vv,msltu.vx,mslt.vv,mslt.vx,msleu.vv,msleu.vx,msleu.vi,msle.vv,msle.vx,msle.vi,msgtu.vx,msgtu.vi,msgt.vx,msgt.vi,msgt.vv,msgtu.vv,msge.vv,msgeu.vv,mslt.vi,msltu.vi,msge.vi,msgeu.vi,msge.vx,msgeu.vx,minu.vv,minu.vx,min.vv,min.vx,maxu.vv,maxu.vx,max.vv,max.vx,mul.vv,mul.vx,mulh.vv,mulh.vx,mulhu.vv,mulhu.vx,mulhsu.vv,mulhsu.vx,wmul.vv,wmul.vx,wmulu.vv,wmulu.vx,wmulsu.vv,wmulsu.vx,macc.vv,macc.vx,nmsac.vv,nmsac.vx,madd.vv,madd.vx,nmsub.vv,nmsub.vx,wmaccu.vv,wmaccu.vx,wmacc.vv,wmacc.vx,wmaccsu.vv,wmaccsu.vx,wmaccus.vx,divu.vv,divu.vx,div.vv,div.vx,remu.vv,remu.vx,rem.vv,rem.vx,merge.vvm,merge.vxm,merge.vim,mv.v.v,mv.v.x,mv.v.i,saddu.vv,saddu.vx,saddu.vi,sadd.vv,sadd.vx,sadd.vi,ssubu.vv,ssubu.vx,ssub.vv,ssub.vx,aadd.vv,aadd.vx,aadd.vi,asub.vv,asub.vx,smul.vv,smul.vx,wsmaccu.vv,wsmaccu.vx,wsmacc.vv,wsmacc.vx,wsmaccsu.vv,wsmaccsu.vx,wsmaccus.vx,ssrl.vv,ssrl.vx,ssrl.vi,ssra.vv,ssra.vx,ssra.vi,nclipu.vv,nclipu.vx,nclipu.vi,nclip.vv,nclip.vx,nclip.vi,fadd.vv,fadd.vf,fsub.vv,fsub.vf,frsub.vf,fwadd.vv,fwadd.vf,fwsub.vv,fwsub.vf,fwadd.wv,fwsub.wv,fwadd.wf,fwsub.wf,fmul.vv,fmul.vf,fdiv.vv,fdiv.vf,frdiv.vf,fwmul.vv,fwmul.vf,fmadd.vv,fmadd.vf,fnmadd.vv,fnmadd.vf,fmsub.vv,fmsub.vf,fnmsub.vv,fnmsub.vf,fmacc.vv,fmacc.vf,fnmacc.vv,fnmacc.vf,fmsac.vv,fmsac.vf,fnmsac.vv,fnmsac.vf,fwmacc.vv,fwmacc.vf,fwnmacc.vv,fwnmacc.vf,fwmsac.vv,fwmsac.vf,fwnmsac.vv,fwnmsac.vf,fsqrt.v,fmin.vv,fmin.vf,fmax.vv,fmax.vf,fneg.v,fabs.v,fsgnj.vv,fsgnj.vf,fsgnjn.vv,fsgnjn.vf,fsgnjx.vv,fsgnjx.vf,mfeq.vv,mfeq.vf,mfne.vv,mfne.vf,mflt.vv,mflt.vf,mfle.vv,mfle.vf,mfgt.vf,mfge.vf,mfgt.vv,mfge.vv,mford.vv,mford.vf,fclass.v,fmerge.vfm,fmv.v.f,fcvt.xu.f.v,fcvt.x.f.v,fcvt.f.xu.v,fcvt.f.x.v,fwcvt.xu.f.v,fwcvt.x.f.v,fwcvt.f.xu.v,fwcvt.f.x.v,fwcvt.f.f.v,fncvt.xu.f.v,fncvt.x.f.v,fncvt.f.xu.v,fncvt.f.x.v,fncvt.f.f.v,redsum.vs,redmaxu.vs,redmax.vs,redminu.vs,redmin.vs,redand.vs,redor.vs,redxor.vs,wredsumu.vs,wredsum.vs,fredosum.vs,fredsum.vs,fredmax.vs,fredmin.vs,fwredosum.vs,fwredsum.vs,mcpy.m,mmv.m,mclr.m,mset.m,mnot.m,mand.mm,mnand.mm,mandnot.mm,mxor.mm,mor.mm,mnor.mm,mornot.mm,mxnor.mm,mpopc.m,mfirst.m,msbf.m,msif.m,msof.m,iota.m,id.v,mv.x.s,ext.x.v,mv.s.x,fmv.f.s,fmv.s.f,slideup.vx,slideup.vi,slidedown.vx,slidedown.vi,slide1up.vx,slide1down.vx,rgather.vv,rgather.vx,rgather.vi,compress.vm".split(",")
IV7=dict(add=0,sub=2,rsub=3,minu=4,min=5,maxu=6,max=7,**{"and":9,"or":10,"xor":11},rgather=12,slideup=14,
         slidedown=15,adc=16,madc=17,sbc=18,msbc=19,merge=23,mseq=24,msne=25,msltu=26,mslt=27,msleu=28,msle=29,
         msgtu=30,msgt=31,saddu=32,sadd=33,ssubu=34,ssub=35,aadd=36,sll=37,asub=38,smul=39,srl=40,sra=41,
         ssrl=42,ssra=43,nsrl=44,nsra=45,nclipu=46,nclip=47,wredsumu=48,wredsum=49,wsmaccu=60,wsmacc=61,
         wsmaccsu=62,wsmaccus=63)
MV7=dict(redsum=0,redand=1,redor=2,redxor=3,redminu=4,redmin=5,redmaxu=6,redmax=7,slide1up=14,slide1down=15,
         divu=32,div=33,remu=34,rem=35,mulhu=36,mul=37,mulhsu=38,mulh=39,madd=41,nmsub=43,macc=45,nmsac=47,
         waddu=48,wadd=49,wsubu=50,wsub=51,wmulu=56,wmulsu=58,wmul=59,wmaccu=60,wmacc=61,wmaccsu=62,wmaccus=63)
MV7W=dict(waddu=52,wadd=53,wsubu=54,wsub=55)
FV7=dict(fadd=0,fredsum=1,fsub=2,fredosum=3,fmin=4,fredmin=5,fmax=6,fredmax=7,fsgnj=8,fsgnjn=9,fsgnjx=10,
         mfeq=24,mfle=25,mford=26,mflt=27,mfne=28,mfgt=29,mfge=31,fdiv=32,frdiv=33,fmul=36,frsub=39,
         fmadd=40,fnmadd=41,fmsub=42,fnmsub=43,fmacc=44,fnmacc=45,fmsac=46,fnmsac=47,fwadd=48,fwredsum=49,
         fwsub=50,fwredosum=51,fwmul=56,fwmacc=60,fwnmacc=61,fwmsac=62,fwnmsac=63)
FV7W=dict(fwadd=52,fwsub=54)
TMACC={"macc","nmsac","madd","nmsub","wmaccu","wmacc","wmaccsu","wmaccus","wsmaccu","wsmacc","wsmaccsu",
       "wsmaccus","fmadd","fnmadd","fmsub","fnmsub","fmacc","fnmacc","fmsac","fnmsac","fwmacc","fwnmacc",
       "fwmsac","fwnmsac"}
UIMM={"sll","srl","sra","ssrl","ssra","nsrl","nsra","nclipu","nclip","slideup","slidedown","rgather"}
MM7=dict(mandnot=24,mand=25,mor=26,mxor=27,mornot=28,mnand=29,mnor=30,mxnor=31)
FUN0=dict(**{"fcvt.xu.f.v":0,"fcvt.x.f.v":1,"fcvt.f.xu.v":2,"fcvt.f.x.v":3,"fwcvt.xu.f.v":8,"fwcvt.x.f.v":9,
          "fwcvt.f.xu.v":10,"fwcvt.f.x.v":11,"fwcvt.f.f.v":12,"fncvt.xu.f.v":16,"fncvt.x.f.v":17,
          "fncvt.f.xu.v":18,"fncvt.f.x.v":19,"fncvt.f.f.v":20})
special = {
 "neg.v": lambda: tvr("vneg.v","Vd,VtVm",3,IVX,extra_mask=VS1,flags=ALIAS),
 "wcvt.x.x.v": lambda: tvr("vwcvt.x.x.v","Vd,VtVm",49,MVX,extra_mask=VS1,flags=ALIAS),
 "wcvtu.x.x.v": lambda: tvr("vwcvtu.x.x.v","Vd,VtVm",48,MVX,extra_mask=VS1,flags=ALIAS),
 "not.v": lambda: tvr("vnot.v","Vd,VtVm",11,IVI,extra_match=0x1f<<15,extra_mask=VS1,flags=ALIAS),
 "ncvt.x.x.v": lambda: tvr("vncvt.x.x.v","Vd,VtVm",44,IVX,extra_mask=VS1,flags=ALIAS),
 "msgt.vv": lambda: tvr("vmsgt.vv","Vd,Vs,VtVm",27,IVV,flags=ALIAS),
 "msgtu.vv": lambda: tvr("vmsgtu.vv","Vd,Vs,VtVm",26,IVV,flags=ALIAS),
 "msge.vv": lambda: tvr("vmsge.vv","Vd,Vs,VtVm",29,IVV,flags=ALIAS),
 "msgeu.vv": lambda: tvr("vmsgeu.vv","Vd,Vs,VtVm",28,IVV,flags=ALIAS),
 "mslt.vi": lambda: tvr("vmslt.vi","Vd,Vt,VkVm",29,IVI,flags=ALIAS),
 "msltu.vi": lambda: tvr("vmsltu.vi","Vd,Vt,VkVm",28,IVI,flags=ALIAS),
 "msge.vi": lambda: tvr("vmsge.vi","Vd,Vt,VkVm",31,IVI,flags=ALIAS),
 "msgeu.vi": lambda: tvr("vmsgeu.vi","Vd,Vt,VkVm",30,IVI,flags=ALIAS),
 "mv.v.v": lambda: tvr("vmv.v.v","Vd,Vs",23,IVV,vm=1,extra_mask=VS2),
 "mv.v.x": lambda: tvr("vmv.v.x","Vd,s",23,IVX,vm=1,extra_mask=VS2),
 "mv.v.i": lambda: tvr("vmv.v.i","Vd,Vi",23,IVI,vm=1,extra_mask=VS2),
 "fneg.v": lambda: tvr("vfneg.v","Vd,VuVm",9,FVV,func="rs1_eq_rs2",flags=ALIAS),
 "fabs.v": lambda: tvr("vfabs.v","Vd,VuVm",10,FVV,func="rs1_eq_rs2",flags=ALIAS),
 "mfgt.vv": lambda: tvr("vmfgt.vv","Vd,Vs,VtVm",27,FVV,flags=ALIAS),
 "mfge.vv": lambda: tvr("vmfge.vv","Vd,Vs,VtVm",25,FVV,flags=ALIAS),
 "fmerge.vfm": lambda: tvr("vfmerge.vfm","Vd,Vt,S,V0",23,FVF,vm=0),
 "fmv.v.f": lambda: tvr("vfmv.v.f","Vd,S",23,FVF,vm=1,extra_mask=VS2),
 "fsqrt.v": lambda: tvr("vfsqrt.v","Vd,VtVm",35,FVV,extra_mask=VS1),
 "fclass.v": lambda: tvr("vfclass.v","Vd,VtVm",35,FVV,extra_match=16<<15,extra_mask=VS1),
 "mcpy.m": lambda: tvr("vmcpy.m","Vd,Vu",25,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS),
 "mmv.m": lambda: tvr("vmmv.m","Vd,Vu",25,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS),
 "mclr.m": lambda: tvr("vmclr.m","Vv",27,MVV,vm=1,func="rd_rs1_rs2_equal",flags=ALIAS),
 "mset.m": lambda: tvr("vmset.m","Vv",31,MVV,vm=1,func="rd_rs1_rs2_equal",flags=ALIAS),
 "mnot.m": lambda: tvr("vmnot.m","Vd,Vu",29,MVV,vm=1,func="rs1_eq_rs2",flags=ALIAS),
 "mpopc.m": lambda: tvr("vmpopc.m","d,VtVm",20,MVV,extra_mask=VS1),
 "mfirst.m": lambda: tvr("vmfirst.m","d,VtVm",21,MVV,extra_mask=VS1),
 "msbf.m": lambda: tvr("vmsbf.m","Vd,VtVm",22,MVV,extra_match=1<<15,extra_mask=VS1),
 "msif.m": lambda: tvr("vmsif.m","Vd,VtVm",22,MVV,extra_match=3<<15,extra_mask=VS1),
 "msof.m": lambda: tvr("vmsof.m","Vd,VtVm",22,MVV,extra_match=2<<15,extra_mask=VS1),
 "iota.m": lambda: tvr("viota.m","Vd,VtVm",22,MVV,extra_match=16<<15,extra_mask=VS1),
 "id.v": lambda: tvr("vid.v","VdVm",22,MVV,extra_match=17<<15,extra_mask=VS1|VS2),
 "mv.x.s": lambda: tvr("vmv.x.s","d,Vt",12,MVV,vm=1,extra_mask=VS1,flags=ALIAS),
 "ext.x.v": lambda: tvr("vext.x.v","d,Vt,s",12,MVV,vm=1),
 "mv.s.x": lambda: tvr("vmv.s.x","Vd,s",13,MVX,vm=1,extra_mask=VS2),
 "fmv.f.s": lambda: tvr("vfmv.f.s","D,Vt",12,FVV,vm=1,extra_mask=VS1),
 "fmv.s.f": lambda: tvr("vfmv.s.f","Vd,S",13,FVF,vm=1,extra_mask=VS2),
 "compress.vm": lambda: tvr("vcompress.vm","Vd,Vt,Vs",23,MVV,vm=1),
}
for full in TVG:
    if full in special:
        special[full](); continue
    if full in ("msge.vx","msgeu.vx"):
        macro("th.v"+full,TV,"Vd,Vt,sVm",13,1 if full=="msgeu.vx" else 0)
        macro("th.v"+full,TV,"Vd,Vt,s,VM,VT",13,1 if full=="msgeu.vx" else 0)
        continue
    if full in FUN0:
        tvr("v"+full,"Vd,VtVm",34,FVV,extra_match=FUN0[full]<<15,extra_mask=VS1); continue
    op, kind = full.rsplit(".",1)
    nm = "v"+full
    if kind in ("vvm","vxm","vim"):
        f3={"vvm":IVV,"vxm":IVX,"vim":IVI}[kind]
        a={"vvm":"Vd,Vt,Vs,V0","vxm":"Vd,Vt,s,V0","vim":"Vd,Vt,Vi,V0"}[kind]
        tvr(nm,a,IV7[op],f3,vm=0); continue
    if kind=="mm":
        tvr(nm,"Vd,Vt,Vs",MM7[op],MVV,vm=1); continue
    if kind in ("wv","wx","wf"):
        if op.startswith("f"):
            tvr(nm,"Vd,Vt,VsVm" if kind=="wv" else "Vd,Vt,SVm",FV7W[op],FVV if kind=="wv" else FVF)
        else:
            tvr(nm,"Vd,Vt,VsVm" if kind=="wv" else "Vd,Vt,sVm",MV7W[op],MVV if kind=="wv" else MVX)
        continue
    if kind=="vs":
        if op in FV7: tvr(nm,"Vd,Vt,VsVm",FV7[op],FVV)
        elif op in MV7: tvr(nm,"Vd,Vt,VsVm",MV7[op],MVV)
        else: tvr(nm,"Vd,Vt,VsVm",IV7[op],IVV)
        continue
    if op in FV7:
        f3 = FVV if kind=="vv" else FVF
        if op in TMACC:
            a = "Vd,Vs,VtVm" if kind=="vv" else "Vd,S,VtVm"
        else:
            a = "Vd,Vt,VsVm" if kind=="vv" else "Vd,Vt,SVm"
        tvr(nm,a,FV7[op],f3); continue
    if op in MV7 and op not in IV7:
        f3 = MVV if kind=="vv" else MVX
        if op in TMACC:
            a = "Vd,Vs,VtVm" if kind=="vv" else "Vd,s,VtVm"
        else:
            a = "Vd,Vt,VsVm" if kind=="vv" else "Vd,Vt,sVm"
        tvr(nm,a,MV7[op],f3); continue
    f3 = {"vv":IVV,"vx":IVX,"vi":IVI}[kind]
    if op in TMACC:
        a = "Vd,Vs,VtVm" if kind=="vv" else "Vd,s,VtVm"
    elif kind=="vi":
        a = "Vd,Vt,%sVm"%("Vj" if op in UIMM else "Vi")
    else:
        a = "Vd,Vt,VsVm" if kind=="vv" else "Vd,Vt,sVm"
    tvr(nm,a,IV7[op],f3)
for s_ in ("b","h","w","e"):
    tv_store("th.vs%s.v"%s_,"unit",s_)
for s_ in ("b","h","w","e"):
    tv_store("th.vss%s.v"%s_,"stride",s_)
for s_ in ("b","h","w","e"):
    tv_store("th.vsx%s.v"%s_,"index",s_)
for s_ in ("b","h","w","e"):
    tv_store("th.vsux%s.v"%s_,"uindex",s_)
for s_ in ("w","bu","hu","wu","e"):
    tv_load("th.vl%sff.v"%s_,"ff",s_)
for nf in range(2,9):
    for s_ in ("b","h","w","bu","hu","wu","e"):
        tv_load("th.vlseg%d%s.v"%(nf,s_),"unit",s_,nf-1)
    for s_ in ("b","h","w","bu","hu","wu","e"):
        tv_load("th.vlseg%d%sff.v"%(nf,s_),"ff",s_,nf-1)
for nf in range(2,9):
    for s_ in ("b","h","w","e"):
        tv_store("th.vsseg%d%s.v"%(nf,s_),"unit",s_,nf-1)
for nf in range(2,9):
    for s_ in ("b","h","w","bu","hu","wu","e"):
        tv_load("th.vlsseg%d%s.v"%(nf,s_),"stride",s_,nf-1)
for nf in range(2,9):
    for s_ in ("b","h","w","e"):
        tv_store("th.vssseg%d%s.v"%(nf,s_),"stride",s_,nf-1)
for nf in range(2,9):
    for s_ in ("b","h","w","bu","hu","wu","e"):
        tv_load("th.vlxseg%d%s.v"%(nf,s_),"index",s_,nf-1)
for nf in range(2,9):
    for s_ in ("b","h","w","e"):
        tv_store("th.vsxseg%d%s.v"%(nf,s_),"index",s_,nf-1)
ZA="INSN_CLASS_XTHEADZVAMO"
for n,f5 in (("add",0),("swap",1),("xor",4),("and",12),("or",8),("min",16),("max",20),("minu",24),("maxu",28)):
    for w,f3 in (("w",6),("d",7)):
        r("th.vamo%s%s.v"%(n,w),ZA,"Ve,Vt,(s),VfVm",(f5<<27)|(f3<<12)|OP_AMO,0xf800707f,flags=L)
# ---------------- Ventana and SiFive
r("vt.maskc","INSN_CLASS_XVENTANACONDOPS","d,s,t",R(0,6,C3),MR)
r("vt.maskcn","INSN_CLASS_XVENTANACONDOPS","d,s,t",R(0,7,C3),MR)
SF="INSN_CLASS_XSFVCP"
MVC=0xf200707f; MVCF=0xfa00707f
def vc(f4, vm, f3): return (f4<<28)|(vm<<25)|(f3<<12)|C2
def vcf(f5, vm): return (f5<<27)|(vm<<25)|(5<<12)|C2
r("sf.vc.x",SF,"XsO2,Xst,Xsd,s",vc(0,1,4),MVC)
r("sf.vc.v.x",SF,"XsO2,Vd,Xst,s",vc(0,0,4),MVC)
r("sf.vc.i",SF,"XsO2,Xst,Xsd,Vi",vc(0,1,3),MVC)
r("sf.vc.v.i",SF,"XsO2,Vd,Xst,Vi",vc(0,0,3),MVC)
for grp,f4,f5,dest in (("",2,5,"Xsd"),("v",10,21,"Vd"),("w",15,31,"Vd")):
    for k,f3 in (("v",0),("x",4),("i",3)):
        src={"v":"Vs","x":"s","i":"Vi"}[k]
        r("sf.vc.%sv%s"%(k,grp),SF,"XsO2,%s,Vt,%s"%(dest,src),vc(f4,1,f3),MVC)
        r("sf.vc.v.%sv%s"%(k,grp),SF,"XsO2,Vd,Vt,%s"%src,vc(f4,0,f3),MVC)
    r("sf.vc.fv%s"%grp,SF,"XsO1,%s,Vt,S"%dest,vcf(f5,1),MVCF)
    r("sf.vc.v.fv%s"%grp,SF,"XsO1,Vd,Vt,S",vcf(f5,0),MVCF)
r("sf.cease","INSN_CLASS_XSFCEASE","",0x30500073,0xffffffff)
for n,f6 in (("sf.vqmaccu.4x8x4",0x3c),("sf.vqmacc.4x8x4",0x3d),("sf.vqmaccus.4x8x4",0x3e),("sf.vqmaccsu.4x8x4",0x3f)):
    r(n,"INSN_CLASS_XSFVQMACCQOQ","Vd,Vs,Vt",(f6<<26)|(1<<25)|(2<<12)|C2,MVN)
for n,f6 in (("sf.vqmaccu.2x8x2",0x2c),("sf.vqmacc.2x8x2",0x2d),("sf.vqmaccus.2x8x2",0x2e),("sf.vqmaccsu.2x8x2",0x2f)):
    r(n,"INSN_CLASS_XSFVQMACCDOD","Vd,Vs,Vt",(f6<<26)|(1<<25)|(2<<12)|C2,MVN)
r("sf.vfnrclip.xu.f.qf","INSN_CLASS_XSFVFNRCLIPXFQF","Vd,Vt,SVm",(0x22<<26)|(5<<12)|C2,MV)
r("sf.vfnrclip.x.f.qf","INSN_CLASS_XSFVFNRCLIPXFQF","Vd,Vt,SVm",(0x23<<26)|(5<<12)|C2,MV)

FUNCS={"m":"opcode_matches","rd_nonzero":"opcode_matches_rd_nonzero","rs1_nonzero":"opcode_rs1_nonzero",
"c_lui":"opcode_matches_c_lui","c_add":"opcode_matches_c_add","c_addi4spn":"opcode_matches_c_addi4spn",
"rd_zero":"opcode_matches_rd_zero","rd_sp":"opcode_matches_rd_sp","c_slli":"opcode_matches_c_slli",
"c_nonzero_imm":"opcode_matches_c_nonzero_imm","even_rd_rs2":"opcode_matches_even_rd_rs2",
"rs1_eq_rs2":"opcode_matches_rs1_eq_rs2","c_rs2_nonzero":"opcode_matches_c_rs2_nonzero",
"c_lui_rd_not_sp":"opcode_matches_c_lui_rd_not_sp","c_zero_imm":"opcode_matches_c_zero_imm",
"rd_link_reg":"opcode_matches_rd_link_reg","rs2_link_reg":"opcode_matches_rs2_link_reg",
"rs1_link_reg":"opcode_matches_rs1_link_reg","rd_rs1_rs2_equal":"opcode_matches_rd_rs1_rs2_equal",
"c_regs_differ":"opcode_matches_c_regs_differ","jt_index_low":"opcode_matches_jt_index_low",
"jt_index_high":"opcode_matches_jt_index_high","rd_ne_rs1":"opcode_matches_rd_ne_rs1",
"regs_distinct":"opcode_matches_regs_distinct",None:"nullptr"}
# names must be consecutive
seen=set(); prev=None
for row in ROWS:
    if row[0]!=prev:
        assert row[0] not in seen, "name split: "+row[0]
        seen.add(row[0]); prev=row[0]
out=[]
out.append("// Generated by disasm/riscv_opcode_table.py from its row descriptions; edit that\n"
           "// script and run it again rather than changing the rows here.\n"
           "#include \"disasm/riscv_opcodes.h\"\n\n"
           "// Rows of one name are consecutive; an alias comes before the canonical row\n"
           "// that it shadows, and compressed rows before the full-size ones.\n"
           "const riscv_opcode riscv_opcodes[] = {\n")
for name,xlen,cls,args,match,mask,func,flags in ROWS:
    fl = "OPCODE_MACRO" if flags==MACRO else ("0x%x"%flags if flags else "0")
    out.append('    {"%s", %d, %s, "%s", 0x%x, 0x%x, %s, %s},\n'%(name,xlen,cls,args,match,mask,FUNCS[func],fl))
out.append("    {nullptr, 0, INSN_CLASS_NONE, nullptr, 0, 0, nullptr, 0},\n};\n\n"
           "const size_t riscv_opcode_count = sizeof riscv_opcodes / sizeof riscv_opcodes[0] - 1;\n")
open(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "riscv_opcode_table.cc"),"w").write("".join(out))
print(len(ROWS), "rows")
