#!/usr/bin/env python3
"""quisk as the compiler's external assembler.

usage: external_assembler.py BIN_DIR WORK_DIR C_SOURCE

clang -fno-integrated-as -B names a folder whose `as` is quisk; for a Linux
target the driver passes -march and -mabi to it as separate words. The
compile must succeed with nothing on standard error, and the object must
show the instructions and relocations that the assembly text clang handed
to quisk (kept by -save-temps) asks for: compiler_output.py derives them
from that text.
"""
import os
import subprocess
import sys

BIN, WORK, C_SOURCE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    tools = os.path.join(WORK, "tools")
    os.makedirs(tools, exist_ok=True)
    assembler = os.path.join(tools, "as")
    if os.path.lexists(assembler):
        os.unlink(assembler)
    os.symlink(os.path.abspath(os.path.join(BIN, "quisk")), assembler)
    obj = os.path.join(WORK, "external.o")
    options = ["-march=rv64gc", "-mabi=lp64d"]
    command = ["clang", "--target=riscv64-unknown-linux-gnu", "--sysroot=/usr/riscv64-linux-gnu", *options, "-O2",
               "-fno-integrated-as", "-save-temps=obj", "-B", tools + "/", "-c", "-o", obj, C_SOURCE]
    # The driver's plan (-###): quisk gets the ISA and the ABI as separate words.
    plan = subprocess.run(command[:1] + ["-###"] + command[1:], capture_output=True, text=True, cwd=WORK).stderr
    steps = [line for line in plan.splitlines() if line.strip().startswith('"%s"' % assembler)]
    if not steps or '"-march" "rv64gc"' not in steps[0] or '"-mabi" "lp64d"' not in steps[0]:
        print("the driver does not run %s with -march and -mabi as separate words:\n%s" % (assembler, plan))
        return 1
    result = subprocess.run(command, capture_output=True, text=True, cwd=WORK)
    if result.returncode != 0 or result.stderr:
        print("%s: status %d\n%s" % (" ".join(command), result.returncode, result.stderr))
        return 1
    source = os.path.join(WORK, os.path.splitext(os.path.basename(C_SOURCE))[0] + ".s")
    if not os.path.exists(source):
        print("clang kept no assembly text at %s" % source)
        return 1
    check = subprocess.run([sys.executable, os.path.join(HERE, "compiler_output.py"), BIN, os.path.join(WORK, "check"),
                            source, "--assembled", obj, *options])
    return check.returncode


sys.exit(main())
