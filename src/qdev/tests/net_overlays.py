"""qdev net-overlays over the room fixture of the overlays' tests: its steps' lines, the picture it
draws read back by PIL at the boxes --boxes gives (this PC's card in its yellow, a dim card's grey),
and fixtures it refuses with the step and the member."""
import json
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

qdev, fixture = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp(prefix="net-overlays-")


def run(*args, code=0):
    r = subprocess.run([qdev, "net-overlays", *args], capture_output=True, text=True)
    assert r.returncode == code, (args, r.returncode, r.stdout, r.stderr)
    return r.stdout, r.stderr


out, _ = run(fixture)
steps = re.split(r"^step ", out, flags=re.M)[1:]
assert len(steps) == 11, out
assert "  room: ROOM KT4Q  (JOINING...)\n" in steps[0], steps[0]
assert '  joining: JOINING ROOM KT4Q, 39%, "Receiving the game: 3.1 of 7.8 MB"' in steps[2], steps[2]
assert "  log: quarrend: the joining screen off (the game shown)\n" in steps[5], steps[5]
assert '  card 2P: player, name BO, flag jp, 3 bars, 61 ms, windows, badge "1 BOARD \u00b7 RB \u00b7 DELAY 3 \u00b7 RELAY", RB 2\n' in steps[6], steps[6]
assert "  cover: WAITING FOR BO...\n" in steps[7], steps[7]
assert '  card 2P: dim, name BO, flag jp, "LEFT"\n' in steps[8], steps[8]
assert '  card 2P: dim, "OPEN"\n' in steps[9], steps[9]
assert "log: net: the last minute: rollback; seat 1 ANA: on this network, 24 ms, 0 wrong guesses; time sync 4 frames slowed, 1 sooner; input delay 2" in steps[10], steps[10]

for w, h in ((1280, 720), (1920, 1080)):
    png = os.path.join(tmp, "room-%d.png" % w)
    out, _ = run(fixture, "--size", "%dx%d" % (w, h), "--png", png, "--boxes")
    boxes = {}
    for line in out.splitlines():
        if line.startswith("box "):
            *name, x, y, bw, bh = line[4:].split(" ")
            boxes[" ".join(name)] = tuple(int(v) for v in (x, y, bw, bh))
    picture = Image.open(png).convert("RGB")
    assert picture.size == (w, h), picture.size

    def colours(box):
        x, y, bw, bh = box
        return {picture.getpixel((i, j)) for i in range(x, x + bw) for j in range(y, y + bh)}

    def near(colours, rgb, within=12):
        return any(all(abs(a - b) <= within for a, b in zip(c, rgb)) for c in colours)

    assert near(colours(boxes["seat 3P"]), (0xff, 0xd3, 0x4a)), ("our card's yellow", w)
    assert near(colours(boxes["seat 2P"]), (0x9a, 0x9a, 0x9a)), ("the open seat's grey", w)
    assert not near(colours(boxes["seat 2P"]), (0xff, 0xd3, 0x4a)), ("no yellow in another's card", w)
    assert boxes["seat 1P"][1] < boxes["seat 2P"][1] < boxes["seat 3P"][1] < boxes["seat 4P"][1], boxes
    assert boxes["net"][0] + boxes["net"][2] <= w and boxes["net"][1] + boxes["net"][3] <= h, boxes

# A linked game's status line with its bar: the line's box is its text, in green, above the bar.
link = os.path.join(tmp, "link.json")
with open(link, "w") as file:
    json.dump({"steps": [{"link": {"seats": ["ANA", "BEN"], "our_seat": 0, "delays": [None, [3, 0.5]], "exchanges": 100}}]}, file)
png = os.path.join(tmp, "link.png")
out, _ = run(link, "--png", png, "--boxes")
assert '  header: 0 watching, difficulty -1, status "ARCADE SPEED" 100% g\n' in out, out
lines = [line.split(" ") for line in out.splitlines() if line.startswith(("box sline ", "box sbar "))]
assert [l[1] for l in lines] == ["sline", "sbar"], lines
x, y, bw, bh = (int(v) for v in lines[0][2:])
assert int(lines[1][3]) >= y + bh, lines
picture = Image.open(png).convert("RGB")
assert any(all(abs(a - b) <= 12 for a, b in zip(picture.getpixel((i, j)), (0x7f, 0xe0, 0x7f)))
           for i in range(x, x + bw) for j in range(y, y + bh)), "the status text's green"

bad = [
    ({"steps": [{"at_ms": 5}, {"at_ms": 4}]}, "step 2: \"at_ms\" takes times in order"),
    ({"steps": [{"game": {"seats": [{"kind": 9}]}}]}, "step 1: \"kind\" takes a whole number from 0 to 5"),
    ({"steps": [{"game": {"transfer": [2, 1]}}]}, "step 1: \"transfer\" takes [phase, received, total]"),
    ({"steps": 3}, "isn't a JSON object with a list of steps"),
]
for i, (f, said) in enumerate(bad):
    path = os.path.join(tmp, "bad%d.json" % i)
    with open(path, "w") as file:
        json.dump(f, file)
    _, err = run(path, code=2)
    assert said in err, (f, err)
print("qdev net-overlays: the steps, the picture at the boxes, the refusals")
