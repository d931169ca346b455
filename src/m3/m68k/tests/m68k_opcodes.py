#!/usr/bin/env python3
"""Asks binutils' disassembler, restricted to the 68000, which of the 65,536 opcode words are
instructions. Each opcode is laid out 12 bytes apart and followed by NOP words, so whatever
extension words an instruction takes, the listing falls back into step at the next opcode.

Usage: m68k_opcodes.py OBJDUMP OUT.txt
OUT.txt: 65,536 characters, '1' for an instruction, '0' for a word the disassembler refuses
(line A and line F words included: they are no instructions to it).
"""
import struct
import subprocess
import sys
import tempfile

STRIDE = 12


def main():
    objdump, out = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        for op in range(65536):
            f.write(struct.pack(">6H", op, 0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71))
        f.flush()
        listing = subprocess.run([objdump, "-D", "-b", "binary", "-m", "m68k:68000", f.name],
                                 check=True, capture_output=True, text=True).stdout
    valid = ["0"] * 65536
    for line in listing.splitlines():
        head, sep, rest = line.partition(":")
        if not sep:
            continue
        try:
            addr = int(head.strip(), 16)
        except ValueError:
            continue
        if addr % STRIDE:
            continue
        text = rest.split("\t")[-1].strip()
        valid[addr // STRIDE] = "0" if text.startswith(".short") else "1"
    with open(out, "w") as f:
        f.write("".join(valid))


if __name__ == "__main__":
    main()
