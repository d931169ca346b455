"""The arcade link's speed over real direct rooms: 2 and 4 qdev run-game --direct processes of the
link program on loopback, paced, and 2 with the joiner behind qdev udp-relay (2 ms, 1 ms of
jitter, 1 % loss), side by side in one run. Each logs its exchanges' times (--packets with
--packet-times); printed per run: the frames a second each seat kept between its first and last
exchange (the arcade's 57.52416 beside it), each seat's exchange wait (from the exchange's start to
its last piece) at the median, p99 and worst, the exchanges that waited over 1 ms, how long before
the exchange's last sender each seat sent (the stamps are the machine's steady clock: the lead is
what the seat then waits), at the median over the first and the last minute, how far each seat's
pace moved its timeline to the others', and the host's own "direct:" end line.

Goals: within 0.1 % of 57.52416 frames a second and a p99 wait under 1 ms on loopback, 56.95 or
more through the relay.

Usage: direct_game_speed.py QDEV [--seconds S (300)] [--runs 2,4,relay] [--seed N (3)]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading

ARCADE = 57.52416
HEAD = struct.Struct("<ccBxIQQ")
NAMES = ["Ana", "Ben", "Cai", "Dee"]


def times(path):
    """{number: (sent_at, taken_at)} in microseconds, from a --packet-times log."""
    out = {}
    data = open(path, "rb").read()
    for at in range(0, len(data) - HEAD.size + 1, HEAD.size):
        kind, _, _, _, number, stamp = HEAD.unpack_from(data, at)
        sent, taken = out.get(number, (None, None))
        if kind == b"S":
            sent = stamp
        else:
            taken = stamp if taken is None else max(taken, stamp)
        out[number] = (sent, taken)
    return out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else 0


def run(qdev, card, work, name, seats, frames, seed=None):
    def start(k, how):
        return subprocess.Popen([qdev, "run-game", card, "--direct", how, "--frames", str(frames), "--name", NAMES[k],
                                 "--packets", os.path.join(work, "%s-%d" % (name, k)), "--packet-times"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)

    host = start(0, "host:%d" % seats)
    head = []
    port = None
    for line in host.stdout:
        head.append(line)
        m = re.search(r"hosting the arcade link on port (\d+)", line)
        if m:
            port = m.group(1)
            break
    relay = None
    if seed is not None:
        relay = subprocess.Popen([qdev, "udp-relay", "127.0.0.1:0", "127.0.0.1:" + port, "--loss", "1", "--delay", "2",
                                  "--jitter", "1", "--seed", str(seed)], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        for line in relay.stdout:
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                port = m.group(1)
                break
    joiners = [start(k, "join:127.0.0.1:" + port) for k in range(1, seats)]
    outs = [j.communicate()[0] for j in joiners]
    outs.insert(0, "".join(head) + host.communicate()[0])
    relay_end = ""
    if relay:
        relay.terminate()
        relay_end = relay.communicate()[0].strip().splitlines()[-1]
    lines = ["%s: %d seats%s, %d frames paced" % (name, seats, " behind a relay (seed %d)" % seed if relay else "",
                                                   frames)]
    logs = [times(os.path.join(work, "%s-%d-packets-0" % (name, k))) for k in range(seats)]
    for k in range(seats):
        t = logs[k]
        numbers = sorted(n for n, (s, r) in t.items() if s is not None and r is not None)
        if len(numbers) < 2:
            lines.append("  process %d: no exchanges logged" % k)
            continue
        first, last = numbers[0], numbers[-1]
        rate = (last - first) / ((t[last][0] - t[first][0]) / 1e6)
        waits = [(t[n][1] - t[n][0]) / 1000 for n in numbers]
        lines.append("  process %d: %.5f frames a second (%+.3f %% of %.5f); exchange wait median %.3f ms, p99 %.3f ms, "
                     "worst %.1f ms; %d over 1 ms" % (k, rate, (rate / ARCADE - 1) * 100, ARCADE, percentile(waits, 0.5),
                                                      percentile(waits, 0.99), max(waits),
                                                      sum(1 for w in waits if w > 1)))
        # The seat's send against the last one of the same exchange.
        both = [n for n in numbers if all(n in o and o[n][0] is not None for o in logs)]
        lead = [(max(o[n][0] for o in logs) - t[n][0]) / 1000 for n in both]
        moved = [l for l in outs[k].splitlines() if "the arcade link's pace:" in l]
        if moved:
            lines.append("    " + moved[-1].replace("quarrend: ", ""))
        minute = int(60 * ARCADE)
        if lead:
            lines.append("    sent before the last seat: median %.3f ms over the first minute, %.3f ms over the last"
                         % (percentile(lead[:minute], 0.5), percentile(lead[-minute:], 0.5)))
    ends = [l for l in outs[0].splitlines() if re.match(r"run-game: direct: \d+ exchanged", l)]
    lines.append("  the host: " + (ends[-1] if ends else "no end line:\n" + outs[0][-2000:]))
    if relay_end:
        lines.append("  " + relay_end)
    return lines


def main(args):
    qdev = os.path.abspath(args[0])

    def option(name, default):
        return args[args.index(name) + 1] if name in args else default

    seconds = float(option("--seconds", 300))
    runs = option("--runs", "2,4,relay").split(",")
    seed = int(option("--seed", 3))
    frames = int(seconds * ARCADE)
    with tempfile.TemporaryDirectory() as work:
        card = os.path.join(work, "link.zip")
        subprocess.run([qdev, "forge-set", card, "--program", "link"], check=True, capture_output=True, cwd=work)
        # A first short run fills the translation cache, so that no run's start waits on the translator.
        subprocess.run([qdev, "run-game", card, "--frames", "2"], capture_output=True, cwd=work)
        results = {}
        threads = []
        for r in runs:
            seats, relayed = (2, seed) if r == "relay" else (int(r), None)
            th = threading.Thread(target=lambda r=r, seats=seats, relayed=relayed: results.__setitem__(
                r, run(qdev, card, work, "run-" + r, seats, frames, relayed)))
            th.start()
            threads.append(th)
        for th in threads:
            th.join()
        for r in runs:
            print("\n".join(results[r]))


if __name__ == "__main__":
    main(sys.argv[1:])
