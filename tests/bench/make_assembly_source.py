#!/usr/bin/env python3
"""Writes a large assembly source of data only, for the quisk runs of scripts/bench.

make_assembly_source.py BLOCKS OUTPUT.s

Each block switches sections, defines global and local labels, and emits
integers, strings, LEB128 values, floats, alignment and label differences,
the mix a compiler writes around its code. The output depends only on BLOCKS.
"""
import random
import sys


def block(index, rng):
    lines = [f"\t.section .rodata.b{index % 32},\"a\"", "\t.p2align 3", f"\t.globl table_{index}",
             f"table_{index}:"]
    for _ in range(6):
        values = ", ".join(str(rng.randint(-2**31, 2**31 - 1)) for _ in range(4))
        lines.append(f"\t.word {values}  # four words")
    lines.append(f"\t.quad table_{index} + {rng.randint(0, 64)}, .Lend_{index} - table_{index}")
    lines.append(f".Lstr_{index}:")
    lines.append(f"\t.asciz \"block {index}: {'x' * rng.randint(4, 40)}\\n\"")
    lines.append("\t.data")
    lines.append(f"counter_{index}: .byte {rng.randint(0, 255)}, 'a, 0x{rng.randint(0, 255):x}")
    lines.append(f"\t.uleb128 {rng.randint(0, 2**40)}")
    lines.append(f"\t.sleb128 -{rng.randint(0, 2**20)}")
    lines.append(f"\t.balign 4\n\t.float {rng.random() * 1000:.6f}\n\t.double {rng.random():.12e}")
    lines.append(f"1:\t.short 1b - counter_{index}, {index} * 3 + (7 << 2)")
    lines.append(f"\t.section .rodata.b{index % 32},\"a\"")
    lines.append(f".Lend_{index}:\n\t.space {rng.randint(1, 16)}, 0x{rng.randint(0, 255):x}")
    return "\n".join(lines)


def main():
    blocks, output = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(1234)
    with open(output, "w") as out:
        for index in range(blocks):
            out.write(block(index, rng))
            out.write("\n")


if __name__ == "__main__":
    main()
