"""Rebuilds link areas from speak packets' bodies as a receiver would, outside our code.

Arguments: pairs of KIND BODY, BODY being a body that `zstd -d` unpacked (kind 0 whole, 1 the
XOR with the previous area). Prints one line per area: its length and its 64-bit FNV-1a hash in
hexadecimal.
"""
import sys


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main(args):
    previous = None
    for kind, path in zip(args[0::2], args[1::2]):
        with open(path, "rb") as f:
            body = f.read()
        area = body if kind == "0" else bytes(a ^ b for a, b in zip(body, previous))
        previous = area
        print("%d %016x" % (len(area), fnv1a(area)))


if __name__ == "__main__":
    main(sys.argv[1:])
