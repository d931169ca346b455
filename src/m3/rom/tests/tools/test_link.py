#!/usr/bin/env python3
"""The link program (link_program.c, in the game's RAM layout) as data: its layout table, its link
entry and rectangle, and the slots of the 2304-byte link areas it sends, which tests hold the
packets against.

A cabinet runs a count c a frame (the word at COUNT). Once linked, its link routine puts its
outgoing slot into the area's slot c & 3 (0x100 + 0x200 (c & 3)), the count at +0x1C, and sends
the area; the other slots keep the counts before, every other word is 0. On the wire each word is in
host (little-endian) order. A slot's words: +0x04 the input word as the game keeps it (player << 16
| middle << 8 | system, the EEPROM's bit cleared), read in the frame the slot is made, the inputs
count c runs on, +0x08 the player word (halfword +0x2A of the
seat's player record, then +0x76 or, while word +0x44 is not negative, +0x74; the slot of the count
ending gets it again as that count left it), +0x0C in its upper half the camera's heading (the count
before's plus the system byte of the input the count before ran on, plus one), +0x10 the seat's player-record
word, +0x14 the 12 records' three words each (the first as the count before that one left it, the
second the last bytes of the record's kept fields +0x3F02, +0x3F22, +0x34A0, +0x34FC),
+0xDC c. The records' words are the world's: a
function of c alone, the same on every cabinet. The link entry shows the input word of the cabinet
before it in the ring, coloured as the card's input entry.

usage: test_link.py picture OWN-HEX BEFORE-HEX PICTURE.png
    PICTURE must be the card (496 x 384) with its input entry for the --input word OWN and its link
    entry for BEFORE, the last --input word of the cabinet before it in the ring ("-": none).
    Prints "ok", or the first differences (and exits 1).
       test_link.py packets [--seeded] [--input HEX@FRAME]... SEAT0-PACKETS SEAT1-PACKETS...
    The files are qdev run-game --packets logs of one linked game, in seat order (each board's
    --input applies to its own seat: give them as --input SEAT:HEX@FRAME). Checked: each seat's own
    areas follow one another count by count, each newest slot is the one computed for its count
    from its input word, those input words are the --input words (the count and qdev's frame one
    constant apart; with --seeded, inputs from --input-seed, they are taken as sent), and each piece
    a seat took at exchange n is, byte for byte, what the seat it came from sent at exchange n. Prints a summary and "ok",
    or the first differences (and exits 1).
"""
import os
import struct
import sys

AREA_SIZE = 2304
LINK_ENTRY = 9
# The link program's RAM layout (link_program.c reads it as link_layout.h, which the maker writes
# from this table): (name, value).
LAYOUT = [
    ("AREA_SIZE", AREA_SIZE), ("LINK_ENTRY", LINK_ENTRY),
    ("COUNT", 0x1000A8),                  # the count, a game switch
    ("FRAME_BYTE", 0x100038),             # frames the first line's interrupt counted (r13 - 0x7fc8)
    ("INTERRUPT_ROUTINE", 0x100018),      # the input interrupt's routine
    ("INPUT_NOW", 0x100110),              # the interrupt's words: inputs, pressed, released, toggled
    ("INPUTS_KEPT", 0x100100),            # the inputs as the game keeps them: now, pressed, released
    ("INPUT_MASK", 0xFFDFFF),             # the EEPROM's bit in the middle byte is no input
    ("TASK_LIST", 0x110000), ("TASK_COUNT", 0x8CF64),
    ("CAMERA", 0x11D480), ("HEADING", 42),
    ("VIEW_FLOATS", 0x11DAC0),            # f20-f31 of the view word, singles
    ("PLAYER_RECORDS", 0x1A0000), ("RECORD_SIZE", 0x4000), ("RECORDS", 12),
    ("WORLD", 0x180000),                  # the world's words, in the region image's first range
    ("REGION_2D", 0x210000),              # the cabinet's own 2D, in its last
    ("LINK_AREA", 0x141000), ("AREA_COUNT", 0x1C),
    ("OUTGOING", 0x140200),               # the outgoing slot and its fields
    ("SLOT_INPUT", 0x04), ("SLOT_PLAYER", 0x08), ("SLOT_HEADING", 0x0C), ("SLOT_RECORD", 0x10),
    ("SLOT_ENTRIES", 0x14), ("SLOT_COUNT", 0xDC),
    ("LINK_STEP", 0x140F00),              # the link's step, in the link region
    ("ROLE", 0x10019E),                   # the net board's role byte (2: slave)
    ("SEAT", 0x10065B),                   # the seat plus one
    ("SEAT_TIME", 0x106008),              # the address of the seat's player time
    ("SEAT_RECORD", 0x104024),            # the address of the seat's player record
    ("PLACES", 0x10065A), ("PLAYER_MASK", 0x140128), ("JOINED_MASK", 0x14002C),
    ("MODE", 0x10400A), ("MODE_PLAY", 7),
    ("PLAYER_TIMES", 0x1062B0), ("PLAYERS", 8), ("PLAYER_TIME", 60 * 60),
]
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


L = dict(LAYOUT)
MASK32 = 0xFFFFFFFF


def mix(h, v):
    return ((h ^ v) * 0x01000193 + (h >> 13)) & MASK32


def world_of(c):
    """The world hash count c's world step ends with: the same on every cabinet."""
    h = c & MASK32
    for i in range(64):
        h = mix(h, (c + i) & MASK32)
    return h


def view_sum(h):
    """The view word's sum over f20-f31, the singles the world step leaves (exact in doubles)."""
    total = 0.5
    for i in range(12):
        f = struct.unpack(">f", struct.pack(">f", ((h >> (2 * i) & 0xFF) + 1) / 64.0))[0]
        total = total * 0.75 + f
    return int(total * 1024.0) & MASK32


def record_words(c):
    """[(word +0, word +4, word +0x10)] of the 12 player records when count c links."""
    h = world_of(c)
    v = view_sum(h)
    return [(mix(mix(h, i), v) & ~2 & MASK32, mix(h, i), 0) for i in range(L["RECORDS"])]


def player_word(c, seat):
    """A slot's player word from the seat's player record as count c's world step leaves it."""
    h, i = world_of(c), seat
    low = mix(h, i + 0x76) if mix(h, i + 0x44) & 0x80000000 else mix(h, i + 0x74)
    return (mix(h, i + 0x2A) & 0xFFFF) << 16 | low & 0xFFFF


def slot_words(c, seat, cabinets, input_word, heading):
    """The 128 words of the slot a cabinet sends for count c, its input word as the game keeps it
    (player << 16 | middle << 8 | system) and its heading after the count."""
    w = [0] * 128
    records = record_words(c - 1)  # the slot is made on the count before
    w[L["SLOT_INPUT"] // 4] = input_word & L["INPUT_MASK"]
    w[L["SLOT_PLAYER"] // 4] = player_word(c - 1, seat)
    w[L["SLOT_HEADING"] // 4] = (heading & 0xFFFF) << 16
    w[L["SLOT_RECORD"] // 4] = records[seat][0]
    before = record_words(c - 2)  # the entries are taken once the slot of count c - 1 is sent
    for i, entry in enumerate(records):
        entry = (before[i][0], 0, entry[2])  # the kept word's bytes are own variables the program leaves 0
        for j, value in enumerate(entry):
            w[(L["SLOT_ENTRIES"] + 12 * i) // 4 + j] = value
    w[L["SLOT_COUNT"] // 4] = c & MASK32
    return w


def next_heading(heading, input_word):
    """The camera's heading after a count with that input word."""
    return (heading + (input_word & 0xFF) + 1) & 0xFFFF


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


def slot_at(area, k):
    return list(words(area)[(0x100 + 0x200 * k) // 4:(0x300 + 0x200 * k) // 4])


def check_seat(seat, cabinets, sent, inputs, problems, seeded=False):
    """Holds one seat's sent areas against the computed ones; returns the counts checked. Each
    area's newest slot must be the one computed for its count from its input word and the heading
    the count before left; with known inputs (not seeded) the input words must be the --input
    words, the count and the frame one constant apart."""
    areas = [(n, b) for n, b in sent if len(b) == AREA_SIZE and any(b)]
    if not areas:
        problems.append("seat %d sent no area" % seat)
        return 0
    def header_words(b):
        return [i for i, v in enumerate(words(b)) if v and not 0x100 <= 4 * i < 0x900 and 4 * i != L["AREA_COUNT"]]
    # A ring's board passes the others' pieces on as well, and sends its own start-up's before the
    # program's first area: the seat's own areas are those whose newest slot names it.
    def own(b):
        w = words(b)
        c = w[L["AREA_COUNT"] // 4]
        return not header_words(b) and c and w[(0x100 + 0x200 * (c & 3) + L["SLOT_PLAYER"]) // 4] == player_word(c - 1, seat)
    areas = [(n, b) for n, b in areas if own(b)]
    if not areas:
        problems.append("seat %d sent no area" % seat)
        return 0
    counts = {}
    for n, b in areas:
        c = words(b)[L["AREA_COUNT"] // 4]
        others = header_words(b)
        if others:
            problems.append("seat %d exchange %d: header word +%03x is %08x, not 0" % (seat, n, 4 * others[0],
                                                                                   words(b)[others[0]]))
            return 0
        counts.setdefault(c, (n, slot_at(b, c & 3)))
    ordered = sorted(counts)
    if ordered != list(range(ordered[0], ordered[0] + len(ordered))):
        missing = sorted(set(range(ordered[0], ordered[-1] + 1)) - set(ordered))
        problems.append("seat %d: no area of count %d" % (seat, missing[0]))
        return 0
    offsets = [0]
    if not seeded:
        offsets = [d for d in range(-8, 9) if all(
            counts[c][1][L["SLOT_INPUT"] // 4] == input_at(inputs, c + d) & L["INPUT_MASK"] for c in ordered)]
        if not offsets:
            problems.append("seat %d: the slots' input words are no --input words at any one offset" % seat)
            return 0
    heading = None
    for c in ordered:
        n, got = counts[c]
        input_word = got[L["SLOT_INPUT"] // 4]
        if heading is None:  # the first count's heading is taken as sent, the rest follow from it
            heading = got[L["SLOT_HEADING"] // 4] >> 16
        else:  # count c - 1 ran on the inputs its own slot carried
            heading = next_heading(heading, counts[c - 1][1][L["SLOT_INPUT"] // 4])
        want = slot_words(c, seat, cabinets, input_word, heading)
        if c == ordered[0]:  # the first slot is sent before any entries were taken
            entries = slice(L["SLOT_ENTRIES"] // 4, L["SLOT_ENTRIES"] // 4 + 3 * L["RECORDS"])
            want[entries] = [0] * (3 * L["RECORDS"])
        if got != want:
            diff = [i for i in range(128) if got[i] != want[i]]
            problems.append("seat %d count %d (exchange %d): %d slot words differ from the computed slot, "
                            "first +%03x %08x, computed %08x" % (seat, c, n, len(diff), 4 * diff[0], got[diff[0]],
                                                                want[diff[0]]))
            return 0
    return len(ordered)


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
    seeded = "--seeded" in args
    args = [a for a in args if a != "--seeded"]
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
    counts = [check_seat(s, cabinets, sorted(sent[s].items()), inputs.get(s, []), problems, seeded) for s in range(cabinets)]
    if problems:
        print("\n".join(problems[:20]))
        sys.exit(1)
    taken = sum(1 for log in logs for kind, *_ in log if kind == b"R")
    print("test_link: %d cabinets, counts %s checked, %d pieces taken as sent" % (cabinets, counts, taken))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1:])
