#!/usr/bin/env python3
"""The link program (link_program.s, the card's link part) as data: its link entry and rectangle,
and the 2304-byte link areas it sends for its inputs, which tests hold the packets against.

Each cabinet makes one area a count (c = 1, 2, ...) from the frame on which its ring test ended.
An area is 576 words; on the wire each is in host (little-endian) order. Its words:
  +0x000 frame word (the program's frames seen), +0x004 role << 16 | place << 8 | cabinets,
  +0x01C c, +0x058 sequence: s(c) = rotl(s(c - 1), 5) ^ w(c), plus one, s(0) = 0;
  slot c & 3 at 0x100 + 0x200 (c & 3): +0x000 frame word, +0x004 w(c), +0x0DA c & 3 (a byte at
  its big-endian place), +0x0DC c; the other slots keep what earlier counts wrote.
w(c) is the input word the program read on that frame: system << 16 | (middle | 0x20) << 8 |
player, each byte active low (0xFF all released). Role is RAM byte 0x10019E (1 master, 2 slave),
place the cabinet's place in the ring (seat), cabinets their number. The link entry shows the
input word of the cabinet before it in the ring, coloured as the card's input entry.

usage: test_link.py picture OWN-HEX BEFORE-HEX PICTURE.png
    PICTURE must be the card (496 x 384) with its input entry for the --input word OWN and its link
    entry for BEFORE, the last --input word of the cabinet before it in the ring ("-": none).
    Prints "ok", or the first differences (and exits 1).
       test_link.py packets [--input HEX@FRAME]... SEAT0-PACKETS SEAT1-PACKETS...
    The files are qdev run-game --packets logs of one linked game, in seat order (each board's
    --input applies to its own seat: give them as --input SEAT:HEX@FRAME). Checked: every area a
    seat sent is the one computed for its inputs (the program's frame word and qdev's frame number
    one constant apart), its counts follow one another, and each piece a seat took at exchange n
    is, byte for byte, what the seat it came from sent at exchange n. Prints a summary and "ok",
    or the first differences (and exits 1).
"""
import os
import struct
import sys

AREA_SIZE = 2304
LINK_ENTRY = 9
# (name, column, row, columns, rows, palette entry), in tiles, beside the card's input rectangle.
LINK_RECTANGLE = ("link", 41, 28, 8, 16, LINK_ENTRY)
# qdev run-game's input word before any --input.
FIRST_INPUT = 0

# A --packets log: records of kind (b"S" sent, b"R" taken), piece, seat, a spare byte, the byte
# count (u32), the exchange number and the stamp (u64, microseconds), all little-endian, then the
# bytes.
RECORD = struct.Struct("<ccBxIQQ")


def read_packets(path):
    """[(kind, piece, seat, number, stamp, bytes)] of a --packets log."""
    out = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        if at + RECORD.size > len(data):
            raise ValueError("%s: a record cut short at byte %d" % (path, at))
        kind, piece, seat, length, number, stamp = RECORD.unpack_from(data, at)
        at += RECORD.size
        if at + length > len(data):
            raise ValueError("%s: a record's bytes cut short at byte %d" % (path, at))
        out.append((kind, piece[0], seat, number, stamp, data[at:at + length]))
        at += length
    return out


def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF


def program_word(word):
    """The input word as the program reads a --input word (its bytes in the other order, the middle
    one with the EEPROM's bit 5 set)."""
    return (word & 0xFF) << 16 | ((word >> 8 & 0xFF) | 0x20) << 8 | word >> 16


class Cabinet:
    """The link program's areas for one cabinet, one count at a time."""

    def __init__(self, role, place, cabinets):
        self.words = [0] * (AREA_SIZE // 4)
        self.head = role << 16 | place << 8 | cabinets
        self.count = 0
        self.sequence = 0

    def next(self, frame_word, input_word):
        """The area of the next count (host-order bytes) for that frame word and input word."""
        self.count += 1
        c = self.count
        self.sequence = (rotl(self.sequence, 5) ^ input_word) + 1 & 0xFFFFFFFF
        w = self.words
        w[0], w[1], w[0x1C // 4], w[0x58 // 4] = frame_word, self.head, c, self.sequence
        slot = (0x100 + 0x200 * (c & 3)) // 4
        w[slot], w[slot + 1], w[slot + 0xD8 // 4], w[slot + 0xDC // 4] = frame_word, input_word, (c & 3) << 8, c
        return struct.pack("<%dI" % len(w), *w)


def link_colour(word):
    """The link entry's (r, g, b) for the --input word the cabinet before showed (None: black)."""
    import test_card
    if word is None:
        return (0, 0, 0)
    w = program_word(word)
    return test_card.input_colour(w >> 16, w >> 8 & 0xFF, w & 0xFF)


def check_picture(path, own_word, before_word):
    """Texts of the differences between a picture file and the card with both entries."""
    import test_card
    from PIL import Image
    w = program_word(own_word)
    rows = test_card.expected(test_card.input_colour(w >> 16, w >> 8 & 0xFF, w & 0xFF))
    _, col, row, cols, count, _ = LINK_RECTANGLE
    t = test_card.TILE
    for y in range(row * t, (row + count) * t):
        rows[y][col * t:(col + cols) * t] = [link_colour(before_word)] * (cols * t)
    image = Image.open(path).convert("RGB")
    if image.size != (test_card.WIDTH, test_card.HEIGHT):
        return ["the picture is %d x %d, not %d x %d" % (image.size + (test_card.WIDTH, test_card.HEIGHT))]
    got = list(image.getdata())
    out = []
    for y, line in enumerate(rows):
        for x, rgb in enumerate(line):
            if got[y * test_card.WIDTH + x] != rgb:
                out.append("(%d, %d): %s, not %s" % (x, y, got[y * test_card.WIDTH + x], rgb))
                if len(out) >= 10:
                    return out
    return out


def words(area):
    return struct.unpack("<%dI" % (len(area) // 4), area)


def input_at(inputs, frame):
    """The word of the latest --input at or before frame."""
    word = FIRST_INPUT
    for f, w in sorted(inputs):
        if f <= frame:
            word = w
    return word


def check_seat(seat, cabinets, sent, inputs, problems):
    """Holds one seat's sent areas against the computed ones; returns the counts checked."""
    areas = [(n, b) for n, b in sent if any(b)]
    if not areas:
        problems.append("seat %d sent no area" % seat)
        return 0
    first = areas[0][0]
    if any(b for n, b in sent if n < first and any(b)):
        problems.append("seat %d: an area before its first" % seat)
    # The program's frame word and the run's frame number are one constant apart: the offset that
    # makes the first area's input right, tried over the frames near it.
    first_frame = words(areas[0][1])[0]
    offsets = [d for d in range(-8, 9) if all(
        program_word(input_at(inputs, words(b)[0] + d)) == words(b)[0x100 // 4 + 0x80 * (k + 1 & 3) + 1]
        for k, (_, b) in enumerate(areas))]
    if not offsets:
        offsets = [0]
    cabinet = Cabinet(2 if seat else 1, seat, cabinets)
    for k, (n, got) in enumerate(areas):
        if n != first + k:
            problems.append("seat %d: exchange %d sent no area (after %d)" % (seat, first + k, n))
            return k
        frame_word = words(got)[0]
        want = cabinet.next(frame_word, program_word(input_at(inputs, frame_word + offsets[0])))
        if got != want:
            diff = [i for i in range(0, AREA_SIZE, 4) if got[i:i + 4] != want[i:i + 4]]
            problems.append("seat %d count %d (exchange %d, frame word %d): %d words differ from the computed area, "
                            "first +%03x %08x, computed %08x" % (seat, k + 1, n, frame_word, len(diff), diff[0],
                                                                   words(got)[diff[0] // 4], words(want)[diff[0] // 4]))
            return k
    return len(areas)


def main(argv):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    if len(argv) == 4 and argv[0] == "picture":
        problems = check_picture(argv[3], int(argv[1], 16), None if argv[2] == "-" else int(argv[2], 16))
        print("\n".join(problems) if problems else "ok")
        sys.exit(1 if problems else 0)
    if not argv or argv[0] != "packets":
        sys.exit(__doc__)
    args = argv[1:]
    inputs, files = {}, []
    i = 0
    while i < len(args):
        if args[i] == "--input":
            seat, rest = args[i + 1].split(":", 1)
            word, frame = rest.split("@")
            inputs.setdefault(int(seat), []).append((int(frame), int(word, 16)))
            i += 2
        else:
            files.append(args[i])
            i += 1
    cabinets = len(files)
    logs = [read_packets(f) for f in files]
    sent = [{n: b for kind, _, _, n, _, b in log if kind == b"S"} for log in logs]
    problems = []
    for s, log in enumerate(logs):
        for kind, piece, seat, n, _, b in log:
            if kind != b"R":
                continue
            source = (s - 1 - piece) % cabinets
            if seat != source:
                problems.append("seat %d exchange %d piece %d: from seat %d, not %d" % (s, n, piece, seat, source))
            elif n in sent[source] and sent[source][n] != b:
                problems.append("seat %d exchange %d piece %d: not what seat %d sent" % (s, n, piece, source))
            elif n not in sent[source] and n < max(sent[source], default=0):
                problems.append("seat %d exchange %d piece %d: seat %d's log has no exchange %d" % (s, n, piece, source, n))
            if len(problems) > 10:
                break
    counts = [check_seat(s, cabinets, sorted(sent[s].items()), inputs.get(s, []), problems) for s in range(cabinets)]
    if problems:
        print("\n".join(problems[:20]))
        sys.exit(1)
    taken = sum(1 for log in logs for kind, *_ in log if kind == b"R")
    print("test_link: %d cabinets, counts %s checked, %d pieces taken as sent" % (cabinets, counts, taken))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1:])
