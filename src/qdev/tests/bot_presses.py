"""The test bot's plan against one written here over numpy's Mersenne Twister: numpy's MT19937 with
its legacy seeding is the standard generator (checked against the C++ standard's own figure), and
the plan over it must give `qdev bot-presses`'s script for every seed and seat the tests use.
"""
import subprocess
import sys

import numpy

qdev = sys.argv[1]

DIRECTIONS = ["up", "down", "left", "right"]


def twister(seed):
    bits = numpy.random.MT19937()
    bits._legacy_seeding(seed)
    return bits


def draws(seed):
    bits = twister(seed)
    while True:
        for r in bits.random_raw(4096):
            yield int(r)


def plan(seed, seat, first, frames=150_000):
    r = draws((seat + 4 * seed) % 2**32)
    out = []
    c = first
    while c < first + 150_000:
        if c % 3000 < 30:
            out += [("coin", c, 6), ("start", c + 60, 6)]
            c += 120
            continue
        k = next(r) % 10
        if k <= 3:
            name = DIRECTIONS[next(r) & 3]
            out.append((name, c, next(r) % 35 + 10))
            c += 8 + next(r) % 20
        elif k <= 6:
            out.append(("beat", c, next(r) % 5 + 2))
            c += 10 + next(r) % 15
        elif k == 7:
            out.append(("jump", c, (next(r) & 3) + 3))
            c += 20 + next(r) % 20
        elif k == 8:
            out.append(("charge", c, next(r) % 30 + 20))
            c += 40 + next(r) % 20
        else:
            out.append(("shift", c, 4))
            c += 15 + next(r) % 15
    return ",".join(f"{n}@{f}:{h}" for n, f, h in out if f - first < frames)


# The standard's check of mt19937: default seed 5489, the 10000th output is 4123659995.
bits = twister(5489)
assert int(bits.random_raw(10000)[-1]) == 4123659995, "numpy's legacy seeding is not mt19937's"

failures = []
runs = [(seed, seat, 1200, None) for seed in range(4) for seat in range(4)]
runs += [(1, 2, 0, None), (4294967295, 3, 7, None), (2, 1, 3000, 500)]
for seed, seat, first, frames in runs:
    args = [qdev, "bot-presses", str(seed), "--seat", str(seat), "--from", str(first)]
    if frames is not None:
        args += ["--frames", str(frames)]
    got = subprocess.run(args, capture_output=True, text=True, timeout=60)
    want = plan(seed, seat, first, frames if frames is not None else 150_000)
    if got.returncode != 0 or got.stdout != want + "\n":
        failures.append(f"seed {seed} seat {seat} from {first}: exit {got.returncode} {got.stderr!r}, "
                        f"got {got.stdout[:120]!r}, want {want[:120]!r}")

for args, refused in [
    (["bot-presses", "1"], "--seat is required"),
    (["bot-presses", "1", "--seat", "4"], "--seat takes a whole number from 0 to 3"),
    (["bot-presses", "4294967296", "--seat", "0"], "SEED takes a whole number from 0 to 4294967295"),
    (["bot-presses", "1", "--seat", "0", "--frames", "0"], "--frames takes a whole number from 1 to 150000"),
]:
    got = subprocess.run([qdev, *args], capture_output=True, text=True, timeout=60)
    if got.returncode != 2 or refused not in got.stderr:
        failures.append(f"{args}: exit {got.returncode}, {got.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("the bot plan agrees for", len(runs), "seeds and seats")
