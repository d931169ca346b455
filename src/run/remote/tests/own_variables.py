#!/usr/bin/python3
"""The own-variable list, its masks and the kept fields' index table, written out from the game's
RAM layout as plain lists: the C++ list is checked against this one (own_variables_test.cpp).

Prints one JSON object: {"addresses": [...], "masks": [...], "kept_index": [[...] x 12]}.
"""
import json

RANGES = [
    (0x104000, 0x104014), (0x10401A, 0x10401C), (0x104024, 0x10402C), (0x104051, 0x104052),
    (0x10407B, 0x10407C), (0x104083, 0x104084), (0x104090, 0x104094), (0x1040B0, 0x1040BC),
    (0x1040C7, 0x1040C8), (0x1040F0, 0x1040FC), (0x104103, 0x104104), (0x10065B, 0x10065C),
    (0x106004, 0x10600C), (0x106180, 0x106181), (0x1061B7, 0x1061BB), (0x1061CD, 0x1061E6),
    (0x106242, 0x10624D), (0x106268, 0x10626C), (0x106295, 0x1062A4), (0x1062AD, 0x1062AE),
    (0x1062C7, 0x1062C8), (0x1062DC, 0x1062DD), (0x100100, 0x100120), (0x140104, 0x140108),
    (0x140154, 0x140157), (0x140300, 0x140304), (0x10009C, 0x1000A0), (0x140113, 0x140118),
    (0x100038, 0x100039),
]
RANGES += [(0x1A34A0 + 0x4000 * j, 0x1A34C0 + 0x4000 * j) for j in range(12)]
RANGES += [(0x1A0003 + 0x4000 * j, 0x1A0004 + 0x4000 * j) for j in range(12)]
RANGES += [(0x11CF80, 0x11D000)]
assert len(RANGES) == 54

addresses = [a for begin, end in RANGES for a in range(begin, end)]
assert len(addresses) == 712
for j in range(12):
    record = 0x1A0000 + 0x4000 * j
    addresses += [record + o for o in (0x34FC, 0x34FD, 0x34FE, 0x34FF, 0x3F02, 0x3F03, 0x3F22, 0x3F23)]
assert len(addresses) == 808

masks = []
for a in addresses:
    if a in [0x1A0003 + 0x4000 * j for j in range(12)]:
        masks.append(0x18)
    elif a == 0x140113:
        masks.append(0x01)
    else:
        masks.append(0xFF)

kept_index = []
for j in range(12):
    row = []
    for offset, size in ((0x3F02, 2), (0x3F22, 2), (0x34A0, 4), (0x34FC, 4)):
        last = 0x19FFFF + 0x4000 * j + offset + size
        row.append(addresses.index(last) if last in addresses else -1)
    kept_index.append(row)

print(json.dumps({"addresses": addresses, "masks": masks, "kept_index": kept_index}))
