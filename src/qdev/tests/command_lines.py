"""qdev's command lines: every command's --help comes from its option table and agrees with its
line in `qdev help`, and what a table can't take is one sentence on standard error with exit 2.
"""
import re
import subprocess
import sys

qdev = sys.argv[1]
failures = []


def run(*args):
    return subprocess.run([qdev, *args], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


listing = run("help")
assert listing.returncode == 0, listing.stderr
lines = {m.group(1): m.group(2) for m in re.finditer(r"^  (\S+) +(.*)$", listing.stdout, re.M)}
assert len(lines) > 20 and "ppc-run" in lines, listing.stdout

for name, line in lines.items():
    if name == "help":
        continue
    shown = run(name, "--help")
    if shown.returncode != 0 or shown.stderr or f"Usage: qdev {name}" not in shown.stdout:
        failures.append(f"{name} --help: exit {shown.returncode}, {shown.stderr!r}, {shown.stdout[:200]!r}")
        continue
    # The options in the list's synopsis are the table's, and the table's are in the synopsis.
    synopsis = line.split(": ")[0] if ": " in line else ""
    listed = set(re.findall(r"--[a-z0-9-]+", synopsis))
    tabled = set(re.findall(r"^  (--[a-z0-9-]+)", shown.stdout, re.M)) - {"--help"}
    if listed != tabled:
        failures.append(f"{name}: qdev help lists {sorted(listed)}, --help {sorted(tabled)}")
    # A word no command knows comes first, whatever else is missing.
    odd = run(name, "--no-such-option")
    want = f"qdev {name}: unknown option --no-such-option\n"
    if odd.returncode != 2 or odd.stderr != want or odd.stdout:
        failures.append(f"{name} --no-such-option: exit {odd.returncode}, {odd.stderr!r}, {odd.stdout!r}")

image = ["img", "--base", "ff800000", "--entry", "ff800000"]
cases = [
    (["ppc-run", "img", "--base"], "missing the value of --base"),
    (["ppc-run", "--base", "ff800000", "--entry", "ff800000"], "IMAGE is required"),
    (["ppc-run", *image, "--sp", "0x"], "not a hexadecimal address: 0x"),
    (["ppc-run", *image, "--frames", "2"], "--frames requires --board"),
    (["ppc-run", *image, "--board", "--time"], "--board or --time, not both"),
    (["ppc-run", *image, "--dump", "0:99999999", "--frob"], "unknown option --frob"),
    (["ppc-analyse", "f", "--seed", "1", "2", "zz", "--base", "0"], '"zz" is not a hexadecimal address'),
    (["ppc-dis", "f", "--words", "1"], "FILE or --words, not both"),
    (["m68k-run", "x", "--base", "0"], "--base and --entry are needed"),
    (["zip-list", "a", "b"], "unexpected b"),
    (["inflate", "a", "b"], "OUT is required"),
    (["r3d-render", "d", "--out", "o", "--scale", "2"], "--scale requires --gpu"),
    (["r3d-info", "d", "--vrom", "v", "--rom", "r"], "--vrom or --rom, not both"),
    (["show-picture", "p.png", "--size", "10x"], "--size takes WxH (1 to 8192 each)"),
    (["show-picture", "p.png", "--shift", "1,y"], "--shift takes X,Y (plane pixels)"),
    (["menu-render", "--out", "o.png", "--size", "16x16x"], "--size takes WxH, from 16x16 to 8192x8192"),
    (["tile-render", "v", "r", "--out", "o", "--layer", "4"], "--layer takes a whole number from 0 to 3"),
    (["smooth-clock", "--hz", "60", "--jitter", "17"], "--jitter takes milliseconds below a refresh period"),
    (["pads", "--seconds", "1e3"], "--seconds takes a number of seconds"),
    (["pc-sample", "--seconds", "0"], "--seconds takes a whole number from 1 to 86400"),
    (["pc-sample", "--root", "/no/such/folder"], "--root takes a folder: /no/such/folder"),
    (["hang-test", "--threads", "65"], "--threads takes 1 to 64"),
    (["run-game", "set.zip", "--input", "1000000@3"], "expected three input bytes and a frame, HEX@FRAME, not 1000000@3"),
    (["run-game", "set.zip", "--input", "7fffff@1"], "7fffff@1: frame 1 runs with every input released; inputs start at frame 2"),
    (["run-game", "set.zip", "--watch-seat", "4"], "--watch-seat takes a whole number from 0 to 3, not 4"),
    (["run-game", "set.zip", "--boards", "2", "--watch-seat", "2"], "--watch-seat 2: 2 boards run, 0 to 1"),
    (["run-game", "set.zip", "--net-replay", "b", "--boards", "2"], "--boards or --net-replay, not both"),
    (["run-game", "set.zip", "--net-replay", "b", "--frames", "9"], "--frames or --net-replay, not both"),
    (["run-game", "set.zip", "--net-replay", "b", "--net", "find"],
     "--net-replay plays a recording without a room: not with --net or --direct"),
    (["run-game", "set.zip", "--to", "9"], "--to requires --net-replay"),
    (["run-game", "set.zip", "--boards", "2", "--replay", "1@720:600"],
     "expected B@F:T (a board from 0 to 3, frames F below T, F from 1), not 1@720:600"),
    (["run-game", "set.zip", "--replay", "0@600:720", "--net", "find"],
     "--replay runs the boards here: not with --net, --direct or --net-replay"),
    (["run-game", "set.zip", "--net", "find", "--ask-state", "5@100"],
     "expected SEAT@FRAME[:FILE] (a seat from 1 to 4, a frame from 1), not 5@100"),
    (["run-game", "set.zip", "--net", "find", "--ask-state", "2@100:"],
     "expected SEAT@FRAME[:FILE] (a seat from 1 to 4, a frame from 1), not 2@100:"),
    (["run-game", "set.zip", "--net", "find", "--ask-at", "9"], "--ask-at requires --ask-state"),
    (["recording-info", "r.inputs", "--words", "9"], "expected frames A-B with A at most B, not 9"),
    (["start-page"], "which page: chooser or progress"),
]
for args, said in cases:
    r = run(*args)
    want = f"qdev {args[0]}: {said}\n"
    if r.returncode != 2 or r.stderr != want or r.stdout:
        failures.append(f"{' '.join(args)}: exit {r.returncode}, {r.stderr!r} (wanted {want!r}), {r.stdout!r}")

bare = run()
if bare.returncode != 2 or "ppc-run" not in bare.stdout:
    failures.append(f"qdev alone: exit {bare.returncode}")
unknown = run("no-such-command")
if unknown.returncode != 2 or unknown.stderr != 'qdev: no command "no-such-command" (qdev help lists them)\n':
    failures.append(f"an unknown command: exit {unknown.returncode}, {unknown.stderr!r}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
