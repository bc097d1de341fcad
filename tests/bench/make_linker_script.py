#!/usr/bin/env python3
"""Writes a linker script or a version script of about N statements.

make_linker_script.py script|version|chain N OUT
  script   N output sections, assignments and data statements in SECTIONS,
           with MEMORY regions and expressions folded as they are read
  version  N version nodes, each with globals, globs and a local part
  chain    one assignment whose source is a+a+...+a of N terms
"""
import sys

kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(out, "w") as f:
    if kind == "script":
        f.write("MEMORY { rom (rx) : ORIGIN = 0x10000, LENGTH = 64M ram (rwx) : ORIGIN = 0x80000000, LENGTH = 1M }\n")
        f.write("SECTIONS\n{\n  . = SEGMENT_START(\"text-segment\", 0x10000) + SIZEOF_HEADERS;\n")
        for i in range(n):
            if i % 4 == 0:
                f.write("  .text.%d : { KEEP (*(SORT_BY_NAME(.text.%d.*))) *(.text.%d .text.%d.* ) } > rom\n" % (i, i, i, i))
            elif i % 4 == 1:
                f.write("  sym_%d = ALIGN(0x1000) + (%d * 8 - 4) / 2;\n" % (i, i))
            elif i % 4 == 2:
                f.write("  .data.%d : AT (0x%x) { LONG(%d) BYTE(1) *(.data.%d) FILL(0x90909090) } > ram\n" % (i, i * 16, i, i))
            else:
                f.write("  PROVIDE_HIDDEN (__end_%d = . + SIZEOF (.text.%d));\n" % (i, i - 3))
        f.write("  /DISCARD/ : { *(.note.GNU-stack) }\n}\n")
    elif kind == "version":
        for i in range(n):
            f.write("V_%d { global: f_%d; g_%d*; extern \"C++\" { \"ns%d::f()\"; }; local: h_%d_*; };\n" % (i, i, i, i, i))
    elif kind == "chain":
        f.write("x = a" + "+a" * (n - 1) + ";\n")
    else:
        sys.exit("unknown kind " + kind)
