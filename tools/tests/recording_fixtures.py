"""Network game recordings written with struct, for the reader's test: python3 recording_fixtures.py FOLDER.

Each readable fixture NAME.inputs gets NAME.expect beside it: "boards first frames", then a line
"frame w0 w1 ..." per frame held (words in hex) and "check frame v0 v1 ..." per check value kept
(frames ascending). The others are files the reader must refuse."""
import os
import struct
import sys


def word(frame, board):
    return (frame * 2654435761 + board * 0x01010101) & 0xFFFFFFFF


def value(frame, board):
    return (frame << 20 | board << 4 | 0xA) & 0xFFFFFFFFFFFFFFFF


def recording(version, boards, first, frames, blocks=None, magic=b"QRDNETIN"):
    """The file's bytes and what a reader keeps: a block at every positive multiple of 120 in
    version 2, holding `blocks(f - 120)` (None: zeros)."""
    out = bytearray(magic + struct.pack("<IIQ", version, boards, first))
    held, checks = [], {}
    for f in range(first, first + frames):
        ws = [word(f, b) for b in range(boards)]
        out += struct.pack("<%dI" % boards, *ws)
        held.append((f, ws))
        if version == 2 and f > 0 and f % 120 == 0:
            vs = blocks(f - 120) if blocks else [0] * boards
            out += struct.pack("<%dQ" % boards, *vs)
            if any(vs):
                checks[f - 120] = vs
    return bytes(out), held, checks


def expect_text(boards, first, held, checks):
    lines = ["%d %d %d" % (boards, first, len(held))]
    lines += ["%d %s" % (f, " ".join("%08x" % w for w in ws)) for f, ws in held]
    lines += ["check %d %s" % (f, " ".join("%016x" % v for v in vs)) for f, vs in sorted(checks.items())]
    return "\n".join(lines) + "\n"


def put(folder, name, data, expect=None):
    with open(os.path.join(folder, name + ".inputs"), "wb") as f:
        f.write(data)
    if expect is not None:
        with open(os.path.join(folder, name + ".expect"), "w") as f:
            f.write(expect)


def readable(folder, name, version, boards, first, frames, blocks=None, cut=0):
    data, held, checks = recording(version, boards, first, frames, blocks)
    if cut:
        # The last record loses bytes: it is not part of the recording, nor its block.
        data = data[:-cut]
        f, _ = held.pop()
        checks.pop(f - 120, None)
    put(folder, name, data, expect_text(boards, first, held, checks))


def main():
    folder = sys.argv[1]
    each = lambda f: [value(f, b) for b in range(4)]
    readable(folder, "v1_two", 1, 2, 5, 300)  # version 1: no blocks, even at 120 and 240
    for boards in (1, 2, 3, 4):
        readable(folder, "v2_boards_%d" % boards, 2, boards, 100, 150,
                 lambda f, n=boards: each(f)[:n])  # blocks at 120 and 240: frames 0 and 120
    readable(folder, "v2_zero_blocks", 2, 2, 110, 140)  # zero blocks keep nothing
    readable(folder, "v2_one_zero_board", 2, 2, 119, 3, lambda f: [0, 7])
    readable(folder, "from_frame_0", 2, 2, 0, 245, lambda f: [f + 1, f + 2])  # no block at frame 0
    readable(folder, "empty", 2, 3, 40, 0)
    readable(folder, "cut_words", 2, 2, 200, 20, cut=3)
    readable(folder, "cut_block", 2, 2, 100, 21, lambda f: [1, 2], cut=5)  # frame 120's block cut
    readable(folder, "cut_at_block", 2, 2, 100, 21, lambda f: [1, 2], cut=16)  # only 120's words left
    put(folder, "short", recording(2, 2, 0, 0)[0][:23])
    put(folder, "other_magic", recording(2, 2, 0, 4, magic=b"QRDNETIM")[0])
    put(folder, "version_3", recording(3, 2, 0, 4)[0])
    put(folder, "version_0", recording(0, 2, 0, 4)[0])
    put(folder, "boards_0", recording(2, 0, 0, 4)[0])
    put(folder, "boards_5", recording(2, 5, 0, 4)[0])
    os.mkfifo(os.path.join(folder, "fifo.inputs"))
    os.mkdir(os.path.join(folder, "folder.inputs"))
    with open(os.path.join(folder, "large.inputs"), "wb") as f:
        f.write(recording(2, 2, 0, 10)[0])
        f.truncate(257 << 20)  # sparse: no disk taken


main()
