"""qdev run-game --picture on two boards of the forged card set, board 0 given a player input from
frame 10 on (--input): without --watch-seat the picture is board 0's card, its input rectangle in
that input's colour; with --watch-seat 1 it is board 1's, whose input bytes stay run-game's 0 (every
input pressed: black): the card's own check (test_card.py) the oracle.
"""
import os
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "m3", "rom", "tests", "tools"))
import test_card

PLAYER_PRESSED = 0x00FFFF  # the system byte, the middle one, the player's: a player input pressed

failures = []
with tempfile.TemporaryDirectory() as work:
    card = os.path.join(work, "card.zip")
    subprocess.run([qdev, "forge-set", card], check=True, capture_output=True, timeout=120)
    pressed = test_card.input_colour(PLAYER_PRESSED & 0xFF, PLAYER_PRESSED >> 8 & 0xFF, PLAYER_PRESSED >> 16)
    for extra, want in (([], pressed), (["--watch-seat", "1"], test_card.input_colour(0, 0, 0))):
        picture = os.path.join(work, "p.png")
        run = subprocess.run([qdev, "run-game", card, "--boards", "2", "--frames", "60", "--input",
                              "%06x@10" % PLAYER_PRESSED, "--picture", picture] + extra,
                             capture_output=True, text=True, timeout=600, cwd=work)
        if run.returncode != 0:
            failures.append("%s: exit %d\n%s" % (extra, run.returncode, run.stdout[-2000:]))
            continue
        diffs = test_card.check_picture(picture, want)
        if diffs:
            failures.append("%s: not the card in %s: %s" % (extra, want, "; ".join(diffs)))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
