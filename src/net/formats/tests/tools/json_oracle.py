"""python3's json module as the oracle for the JSON reader and writer.

  json_oracle.py make SEED COUNT TEXTS DESCRIPTIONS   random documents as compact json.dumps, one a line
  json_oracle.py describe TEXTS DESCRIPTIONS          each line read with json.loads and described

A description names every value by kind with its exact bytes (a number as its IEEE double's bits,
a text as its UTF-8 in hexadecimal), so the two programs' values compare line by line.
"""
import json
import random
import struct
import sys

MAX_DEPTH = 16  # a scalar stands at most sixteen containers deep


def describe(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, (int, float)):
        return "d" + struct.pack(">d", float(v)).hex()
    if isinstance(v, str):
        return "s" + v.encode("utf-8").hex() + ";"
    if isinstance(v, list):
        return "[" + ",".join(describe(x) for x in v) + "]"
    return "{" + ",".join(describe(k) + ":" + describe(x) for k, x in v.items()) + "}"


def random_char(rng):
    r = rng.random()
    if r < 0.6:
        return chr(rng.randrange(0, 0x80))
    if r < 0.8:
        return chr(rng.randrange(0x80, 0x800))
    c = rng.randrange(0x800, 0x10000 - 0x800)
    return chr(c + 0x800 if c >= 0xD800 else c)  # no surrogates


def random_text(rng):
    return "".join(random_char(rng) for _ in range(rng.randrange(0, 12)))


def random_number(rng):
    r = rng.random()
    if r < 0.4:
        return rng.randrange(-(10 ** rng.randrange(1, 39)), 10 ** rng.randrange(1, 39))
    if r < 0.7:
        while True:
            (x,) = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))
            if x == x and abs(x) != float("inf"):
                return x
    return rng.uniform(-1e6, 1e6)


def random_value(rng, depth):
    r = rng.random()
    if depth < MAX_DEPTH and r < 0.35:
        n = rng.randrange(0, max(1, 6 - depth // 3))
        if rng.random() < 0.5:
            return [random_value(rng, depth + 1) for _ in range(n)]
        return {random_text(rng): random_value(rng, depth + 1) for _ in range(n)}
    if depth == MAX_DEPTH and r < 0.1:
        return [] if r < 0.05 else {}
    r = rng.random()
    if r < 0.1:
        return None
    if r < 0.2:
        return rng.random() < 0.5
    if r < 0.55:
        return random_number(rng)
    return random_text(rng)


def main():
    if sys.argv[1] == "make":
        rng = random.Random(int(sys.argv[2]))
        with open(sys.argv[4], "w", encoding="utf-8", newline="\n") as texts, open(sys.argv[5], "w") as descs:
            for i in range(int(sys.argv[3])):
                # Nest a few deeply so that every depth up to the limit is met.
                start = rng.choice([0, 0, 8, 12, 15, 16])
                v = random_value(rng, start)
                for _ in range(start):
                    v = [v] if rng.random() < 0.5 else {random_text(rng): v}
                texts.write(json.dumps(v, separators=(",", ":"), ensure_ascii=(i % 2 == 0)) + "\n")
                descs.write(describe(v) + "\n")
    else:
        with open(sys.argv[2], "rb") as texts, open(sys.argv[3], "w") as descs:
            for line in texts.read().split(b"\n")[:-1]:
                descs.write(describe(json.loads(line.decode("utf-8"))) + "\n")


main()
