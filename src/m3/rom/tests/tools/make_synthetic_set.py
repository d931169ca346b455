#!/usr/bin/env python3
"""Makes a synthetic ROM set that the program accepts, without the real game.

usage: make_synthetic_set.py OUT [--folder] [--layout as-is|swap16|swap32|reverse32]
                             [--program count|card|link] [--bulk N] [--drop NAME] [--dir-crc NAME] [--alter NAME]

OUT is "tolvenix.zip" (deflated members) or, with --folder, a folder of the 46 loose files. Every
file has its expected name and size and is zero except for a small PowerPC program at CROM offset
0x700100 (guest 0xfff00100, the reset vector) and four bytes at its end that force its CRC-32 to
the expected value (CRC-32 is linear, so four free bytes reach any value). The program is stored so
that, after the chips are interleaved, the loader must undo --layout to read it.

--program picks it: "count" (synthetic_boot.s, the default) only counts; "card" (synthetic_card.s)
draws test_card.py's test card, shows the inputs in its input entry and sends a sound command
every 30 frames, and the sound program ROM then holds the 68000 program that plays those commands
(synthetic_card_sound.s) at its start, swapped in 16-bit pairs as the chip holds it. The card's
frame wait also lies in the CROM, at the RAM image's 0x36e08 (CROM offset 0x636e08).
"link" is the card that also speaks over the net board: the card draws, then runs the link program
(link_program.c, compiled with link_program.ld into the RAM image at CROM offset 0x600000, which
its boot copies to RAM 0) in the game's layout; test_link.py holds that layout and computes its
slots.
--bulk N (with the card) adds N seeded functions of arithmetic and branches, 61 instructions each,
that the card never runs but the translator compiles: a larger program's translation time (at
most about 4,200, which fill the CROM up to its last bytes).

Damage for the refusal tests: --drop leaves a file out; --dir-crc records another CRC-32 in the
zip's directory; --alter changes one byte of the file (in a zip: under its correct directory CRC,
stored so the change survives unpacking).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

# name, region, offset, size, crc; the regions' stride, chunk and swap16 come after.
FILES = """
epr-21656.20 crom 0x0 0x200000 BD2AAF64
epr-21655.19 crom 0x2 0x200000 68A9E417
epr-21654.18 crom 0x4 0x200000 5BE245A3
epr-21653.17 crom 0x6 0x200000 F4BD9C3C
mpr-21616.4 banked_crom 0x0 0x800000 2900BDD8
mpr-21615.3 banked_crom 0x2 0x800000 7727A6FC
mpr-21614.2 banked_crom 0x4 0x800000 E21D619B
mpr-21613.1 banked_crom 0x6 0x800000 D039E608
mpr-21620.8 banked_crom 0x2000000 0x800000 476F027F
mpr-21619.7 banked_crom 0x2000002 0x800000 E1076F47
mpr-21618.6 banked_crom 0x2000004 0x800000 633530FA
mpr-21617.5 banked_crom 0x2000006 0x800000 A08C6790
mpr-21624.12 banked_crom 0x4000000 0x800000 A158B7DA
mpr-21623.11 banked_crom 0x4000002 0x800000 D9301674
mpr-21622.10 banked_crom 0x4000004 0x800000 5F5A1563
mpr-21621.9 banked_crom 0x4000006 0x800000 551A444D
mpr-21628.16 banked_crom 0x6000000 0x400000 DE3866EA
mpr-21627.15 banked_crom 0x6000002 0x400000 EFE94608
mpr-21626.14 banked_crom 0x6000004 0x400000 1861652E
mpr-21625.13 banked_crom 0x6000006 0x400000 72A34707
mpr-21633.26 vrom 0x0 0x400000 735FB67D
mpr-21634.27 vrom 0x2 0x400000 876E6788
mpr-21635.28 vrom 0x4 0x400000 093534A8
mpr-21636.29 vrom 0x6 0x400000 2433F21C
mpr-21637.30 vrom 0x8 0x400000 EDB8F2B8
mpr-21638.31 vrom 0xA 0x400000 3773A215
mpr-21639.32 vrom 0xC 0x400000 313D1872
mpr-21640.33 vrom 0xE 0x400000 271366BE
mpr-21641.34 vrom 0x10 0x400000 782147E4
mpr-21642.35 vrom 0x12 0x400000 844732C9
mpr-21643.36 vrom 0x14 0x400000 9E922E9D
mpr-21644.37 vrom 0x16 0x400000 617AA65A
mpr-21645.38 vrom 0x18 0x400000 71396F52
mpr-21646.39 vrom 0x1A 0x400000 90FD9C87
mpr-21647.40 vrom 0x1C 0x400000 CF87991F
mpr-21648.41 vrom 0x1E 0x400000 30F974A1
epr-21657.21 sound_program 0x0 0x80000 7242E8FD
mpr-21629.22 sound_samples 0x0 0x400000 BC9701C4
mpr-21630.24 sound_samples 0x400000 0x400000 9F2DEADD
mpr-21631.23 sound_samples 0x800000 0x400000 299036C5
mpr-21632.25 sound_samples 0xC00000 0x400000 FF162F0D
epr-21658.ic2 mpeg_program 0x0 0x20000 50BAD8CB
mpr-21649.ic18 mpeg_music 0x0 0x400000 DAC87F47
mpr-21650.ic20 mpeg_music 0x400000 0x400000 86D90123
mpr-21651.ic22 mpeg_music 0x800000 0x400000 81715565
mpr-21652.ic24 mpeg_music 0xC00000 0x400000 E7C8C9BF
"""
PROGRAM_OFFSET = 0x700100
# The card's piece of the RAM image (guest 0xffe36e00, which the boot copies to RAM 0x36e00).
IMAGE_PIECE_OFFSET = 0x636E00
HERE = os.path.dirname(os.path.abspath(__file__))


def crc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    return t


TABLE = crc_table()
TOP = {c >> 24: i for i, c in enumerate(TABLE)}


def force_crc(data, target):
    """Sets the last four bytes of data (a bytearray) so that its CRC-32 is target."""
    state = zlib.crc32(memoryview(data)[:-4]) ^ 0xFFFFFFFF
    want = target ^ 0xFFFFFFFF
    ks = [0] * 4
    s = want
    for i in range(3, -1, -1):  # each step's table index shows in the top byte of the next state
        ks[i] = TOP[s >> 24]
        s = ((s ^ TABLE[ks[i]]) << 8) & 0xFFFFFFFF
    for i in range(4):
        data[len(data) - 4 + i] = (state ^ ks[i]) & 0xFF
        state = (state >> 8) ^ TABLE[ks[i]]
    assert zlib.crc32(data) == target


PROGRAMS = {"count": "synthetic_boot.s", "card": "synthetic_card.s", "link": "synthetic_card.s"}


def card_table(link=False):
    """The card program's include: its palette and rectangles as macros, from test_card.py (and
    test_link.py's entry and rectangle for the link program)."""
    sys.path.insert(0, HERE)
    import test_card
    import test_link
    rectangles = test_card.RECTANGLES + ([test_link.LINK_RECTANGLE] if link else [])
    lines = ["        .set    INPUT_ENTRY, %d" % test_card.INPUT_ENTRY,
             "        .set    LINK_ENTRY, %d" % test_link.LINK_ENTRY, "        .macro  card_palette"]
    for i, (_, rgb) in enumerate(test_card.PALETTE):
        lines += ["        li      r4, 0x%04x" % test_card.palette_word(rgb), "        stw     r4, %d(r31)" % (4 * i)]
    lines += ["        .endm", "        .macro  card_rectangles"]
    for _, col, row, cols, rows, entry in rectangles:
        for reg, value in ((3, row), (4, col), (5, rows), (6, cols), (7, entry)):
            lines.append("        li      r%d, %d" % (reg, value))
        lines.append("        bl      fill_rect")
    lines.append("        .endm")
    return "\n".join(lines) + "\n"


def card_sound_table():
    """The card's sound program's include: its pitch words and sine, from test_card.py."""
    sys.path.insert(0, HERE)
    import test_card
    lines = ["        .equ    WAVE_LENGTH, %d" % test_card.WAVE_LENGTH,
             "        .equ    PITCH_COUNT, %d" % len(test_card.PITCHES),
             "        .equ    TONE_SAMPLES, %d" % round(test_card.TONE_SECONDS * test_card.SAMPLE_RATE),
             "        .macro  pitch_words"]
    lines += ["        .word   0x%04x" % test_card.pitch_word(hz) for hz in test_card.PITCHES]
    lines += ["        .endm", "        .macro  wave_words"]
    lines += ["        .word   %d" % v for v in test_card.sine_wave()]
    lines.append("        .endm")
    return "\n".join(lines) + "\n"


def assemble_sound():
    """The card's sound program as the 68000 sees it, from address 0x600000."""
    with tempfile.TemporaryDirectory() as tmp:
        obj, elf, binary = (os.path.join(tmp, n) for n in ("sound.o", "sound.elf", "sound.bin"))
        with open(os.path.join(tmp, "card_sound.inc"), "w") as f:
            f.write(card_sound_table())
        try:
            subprocess.run(["m68k-linux-gnu-as", "-m68000", "-I", tmp, "-o", obj,
                            os.path.join(HERE, "synthetic_card_sound.s")], check=True)
        except FileNotFoundError:
            sys.exit("make_synthetic_set.py: the 68000 cross assembler m68k-linux-gnu-as is missing "
                     "(Debian's binutils-m68k-linux-gnu)")
        subprocess.run(["m68k-linux-gnu-ld", "-Ttext=0x600000", "-e", "0x600000", "-o", elf, obj], check=True)
        subprocess.run(["m68k-linux-gnu-objcopy", "-O", "binary", "-j", ".text", elf, binary], check=True)
        with open(binary, "rb") as f:
            return f.read()


def card_bulk(functions):
    """The card's never-run functions, and bulk_all, which calls each once."""
    rng = random.Random(7)
    lines = ["bulk_all:", "        mflr    r22"]
    lines += ["        bl      bulk_%d" % k for k in range(functions)]
    lines += ["        mtlr    r22", "        blr"]
    for k in range(functions):
        lines.append("bulk_%d:" % k)
        for j in range(10):
            a, b, c = (rng.randrange(3, 13) for _ in range(3))
            lines += ["        addi    r%d, r%d, %d" % (a, b, rng.randrange(-32768, 32768)),
                      "        mullw   r%d, r%d, r%d" % (c, a, b),
                      "        cmpwi   r%d, %d" % (c, rng.randrange(-32768, 32768)),
                      "        %s     b%d_%d" % (rng.choice(["blt", "bge", "beq", "bne"]), k, j),
                      "        rlwinm  r%d, r%d, %d, 0, 31" % (b, c, rng.randrange(1, 32)),
                      "        xor     r%d, r%d, r%d" % (a, a, c),
                      "b%d_%d:" % (k, j)]
        lines.append("        blr")
    return "\n".join(lines) + "\n"


LINK_IMAGE_OFFSET = 0x600000
LINK_CFLAGS = ["-mcpu=603e", "-O2", "-fno-pie", "-ffreestanding", "-fno-builtin", "-fno-stack-protector",
               "-fno-asynchronous-unwind-tables", "-fno-optimize-sibling-calls", "-msdata=none", "-ffixed-r13", "-Wall", "-Werror"]


def link_layout_header():
    """link_program.c's include: test_link.py's layout table (and the card's input entry)."""
    sys.path.insert(0, HERE)
    import test_card
    import test_link
    lines = ["/* Made by make_synthetic_set.py from test_link.py's layout table. */"]
    lines += ["#define %s 0x%Xu" % (name, value) for name, value in test_link.LAYOUT]
    lines.append("#define INPUT_ENTRY %du" % test_card.INPUT_ENTRY)
    # The same names for the assembler's pieces of the C file.
    lines.append('__asm__(".set VIEW_FLOATS, 0x%X\\n.set CAMERA, 0x%X\\n");' % (
        dict(test_link.LAYOUT)["VIEW_FLOATS"], dict(test_link.LAYOUT)["CAMERA"]))
    return "\n".join(lines) + "\n"


def compile_link_image():
    """The link program's RAM image, from RAM 0 on."""
    with tempfile.TemporaryDirectory() as tmp:
        obj, elf, binary = (os.path.join(tmp, n) for n in ("link.o", "link.elf", "link.bin"))
        with open(os.path.join(tmp, "link_layout.h"), "w") as f:
            f.write(link_layout_header())
        try:
            subprocess.run(["powerpc-linux-gnu-gcc"] + LINK_CFLAGS + ["-I", tmp, "-c", "-o", obj,
                            os.path.join(HERE, "link_program.c")], check=True)
        except FileNotFoundError:
            sys.exit("make_synthetic_set.py: the PowerPC cross compiler powerpc-linux-gnu-gcc is missing "
                     "(Debian's gcc-powerpc-linux-gnu)")
        subprocess.run(["powerpc-linux-gnu-ld", "-T", os.path.join(HERE, "link_program.ld"), "-z", "noexecstack", "-e", "0x118ac",
                        "-o", elf, obj], check=True)
        subprocess.run(["powerpc-linux-gnu-objcopy", "-O", "binary", elf, binary], check=True)
        with open(binary, "rb") as f:
            return f.read()


def assemble(program="count", bulk=0, link_words=0):
    with tempfile.TemporaryDirectory() as tmp:
        obj, binary = os.path.join(tmp, "boot.o"), os.path.join(tmp, "boot.bin")
        defines = []
        if program in ("card", "link"):
            with open(os.path.join(tmp, "card_table.inc"), "w") as f:
                f.write(card_table(program == "link"))
            if program == "link":
                defines += ["--defsym", "LINK=1", "--defsym", "LINK_IMAGE_WORDS=%d" % link_words]
            if bulk:
                with open(os.path.join(tmp, "card_bulk.inc"), "w") as f:
                    f.write(card_bulk(bulk))
                defines += ["--defsym", "BULK=1"]
        try:
            subprocess.run(["powerpc-linux-gnu-as", "-mregnames", "-m603", "-I", tmp, "-I", HERE] + defines + ["-o", obj,
                            os.path.join(HERE, PROGRAMS[program])], check=True)
        except FileNotFoundError:
            sys.exit("make_synthetic_set.py: the PowerPC cross assembler powerpc-linux-gnu-as is missing "
                     "(Debian's binutils-powerpc-linux-gnu)")
        subprocess.run(["powerpc-linux-gnu-objcopy", "-O", "binary", "-j", ".text", obj, binary], check=True)
        with open(binary, "rb") as f:
            text = f.read()
        # The piece of the RAM image that the card's boot copies to RAM, when it has one.
        image = os.path.join(tmp, "image.bin")
        subprocess.run(["powerpc-linux-gnu-objcopy", "-O", "binary", "-j", ".ramimage", obj, image], check=True)
        with open(image, "rb") as f:
            return text, f.read()


def relayout(b, layout):
    """The four byte orders; each is its own inverse."""
    b = bytearray(b)
    n = len(b) // 4 * 4
    if layout == "swap16":
        b[0:n:2], b[1:n:2] = b[1:n:2], b[0:n:2]
    elif layout == "swap32":
        for i in range(0, n, 4):
            b[i:i + 4] = b[i + 2:i + 4] + b[i:i + 2]
    elif layout == "reverse32":
        for i in range(0, n, 4):
            b[i:i + 4] = b[i:i + 4][::-1]
    return b


def swap16(b):
    b = bytearray(b)
    n = len(b) // 2 * 2
    b[0:n:2], b[1:n:2] = b[1:n:2], b[0:n:2]
    return b


def build_files(layout, program_name="count", bulk=0):
    """(name, bytes, crc) of the 46 files, in the description's order."""
    link_image = compile_link_image() if program_name == "link" else b""
    program, image = assemble(program_name, bulk, (len(link_image) + 3) // 4)
    if link_image:
        # The link image holds the frame wait itself, where the card's piece would go.
        if LINK_IMAGE_OFFSET + len(link_image) > PROGRAM_OFFSET:
            sys.exit("make_synthetic_set.py: the link program's RAM image doesn't fit below the program")
        image = b""
    # The chips' last bytes are their CRCs' own.
    if PROGRAM_OFFSET + len(program) > 0x800000 - 64:
        sys.exit("make_synthetic_set.py: the program's %d bytes don't fit in the CROM" % len(program))
    sound = assemble_sound() if program_name in ("card", "link") else b""
    crom = bytearray(0x800000)
    crom[PROGRAM_OFFSET:PROGRAM_OFFSET + len(program)] = program
    # The whole program, and at least the 256 bytes the loader looks at to tell the layout.
    end = PROGRAM_OFFSET + max(256, (len(program) + 3) // 4 * 4)
    crom[PROGRAM_OFFSET:end] = relayout(crom[PROGRAM_OFFSET:end], layout)
    if image:
        image_end = IMAGE_PIECE_OFFSET + (len(image) + 3) // 4 * 4
        crom[IMAGE_PIECE_OFFSET:IMAGE_PIECE_OFFSET + len(image)] = image
        crom[IMAGE_PIECE_OFFSET:image_end] = relayout(crom[IMAGE_PIECE_OFFSET:image_end], layout)
    if link_image:
        link_end = LINK_IMAGE_OFFSET + (len(link_image) + 3) // 4 * 4
        crom[LINK_IMAGE_OFFSET:LINK_IMAGE_OFFSET + len(link_image)] = link_image
        crom[LINK_IMAGE_OFFSET:link_end] = relayout(crom[LINK_IMAGE_OFFSET:link_end], layout)
    out = []
    for line in FILES.split("\n"):
        if not line.strip():
            continue
        name, region, offset, size, crc = line.split()
        offset, size, crc = int(offset, 16), int(size, 16), int(crc, 16)
        if region == "crom":
            # Chip j holds the 16-bit pieces at j*2 of every 8 bytes, byte-swapped on the chip.
            data = bytearray(size)
            for i in range(2):
                data[i::2] = crom[offset + i::8]
            data = swap16(data)
        elif region == "sound_program" and sound:
            data = bytearray(size)
            data[:len(sound)] = sound
            data = swap16(data)
        else:
            data = bytearray(size)
        force_crc(data, crc)
        out.append((name, data, crc))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--folder", action="store_true")
    ap.add_argument("--layout", default="as-is", choices=["as-is", "swap16", "swap32", "reverse32"])
    ap.add_argument("--program", default="count", choices=sorted(PROGRAMS))
    ap.add_argument("--bulk", type=int, default=0)
    ap.add_argument("--drop", action="append", default=[])
    ap.add_argument("--dir-crc", action="append", default=[])
    ap.add_argument("--alter", action="append", default=[])
    a = ap.parse_args()

    if a.bulk and a.program == "count":
        sys.exit("make_synthetic_set.py: --bulk adds to the card program (--program card or link)")
    files = [f for f in build_files(a.layout, a.program, a.bulk) if f[0] not in a.drop]
    tmp = a.out + ".part"
    if a.folder:
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        for name, data, _ in files:
            if name in a.alter:
                data[1000] ^= 0x5A
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        shutil.rmtree(a.out, ignore_errors=True)
        os.rename(tmp, a.out)
        return
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name, data, _ in files:
            z.writestr(name, bytes(data), zipfile.ZIP_STORED if name in a.alter else zipfile.ZIP_DEFLATED)
    blob = bytearray(open(tmp, "rb").read())
    with zipfile.ZipFile(tmp) as z:
        infos = {i.filename: i for i in z.infolist()}
    for name in a.alter:  # one byte changed under the right CRC
        i = infos[name]
        n = int.from_bytes(blob[i.header_offset + 26:i.header_offset + 28], "little")
        e = int.from_bytes(blob[i.header_offset + 28:i.header_offset + 30], "little")
        blob[i.header_offset + 30 + n + e + 1000] ^= 0x5A
    for name in a.dir_crc:  # another CRC in the directory (and the local header)
        i = infos[name]
        bad = (i.CRC ^ 0x00010000).to_bytes(4, "little")
        blob[i.header_offset + 14:i.header_offset + 18] = bad
        d = blob.index(b"PK\x01\x02")
        while True:
            n = int.from_bytes(blob[d + 28:d + 30], "little")
            if blob[d + 46:d + 46 + n].decode() == name:
                blob[d + 16:d + 20] = bad
                break
            e = int.from_bytes(blob[d + 30:d + 32], "little")
            c = int.from_bytes(blob[d + 32:d + 34], "little")
            d += 46 + n + e + c
    with open(tmp, "wb") as f:
        f.write(blob)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    sys.exit(main())
