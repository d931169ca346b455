"""qdev menu-pages over files this test makes: a settings file and an EEPROM (the board's file,
words high byte first, the CRC binascii's). A script goes to the Game page, steps the update check,
opens Arcade settings and changes the difficulty, free play and the region, closes the menu: each
step prints its rows, the settings lines and the stand-ins' calls; settings.ini holds just the one
change, the EEPROM file is untouched, the arcade settings go to the boards through the restart.
Then the ROM set page over a zenity stand-in, a blank EEPROM's page, virtual pads, and what the
command refuses.
"""
import binascii
import os
import struct
import subprocess
import sys
import tempfile

import menu_pages_common as common


qdev = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="menu-pages-")


def run(*args):
    return common.run(qdev, *args)


def eeprom(difficulty=2, region=3, coin=1):
    w = [0] * 64
    w[0:3] = [0x4D33, 0x5345, 0x4741]
    w[4], w[5] = 0x1111, 0x2222
    w[11] = 0x0300 | coin
    w[12] = (region << 8) | 0x05
    w[16] = difficulty
    w[17] = 0x0107
    for n in range(6, 35):
        w[n + 29] = w[n]
    w[3] = binascii.crc_hqx(struct.pack(">29H", *w[6:35]), 0)
    return struct.pack(">64H", *w)


def settings_keys(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#") and "=" in line:
            k, v = line.split("=", 1)
            keys[k.strip()] = v.strip()
    return keys


ini = common.write(tmp, "settings.ini", "volume = 80\ncheck_updates = 1\n")
board = eeprom()
board_file = common.write(tmp, "board0.eeprom", board)
# From Resume two rows up, round the end, to Game (the row before Quit, whatever sections come before).
script = common.write(tmp, "script.txt", "\n".join([
    "key Up", "key Up", "key Return",                       # 3: the Game page
    "key Down", "key Down", "key Down", "key Down", "key Down",  # 8: Check for updates
    "key Return",                                           # 9: off
    "key Up", "key Up", "key Up", "key Up", "key Return",   # 14: Arcade settings
    "key Right", "key Right", "key Right",                  # 17: Hardest, and it stays
    "key Down", "key Left",                                 # 19: Region U.S.A.
    "key Down", "key Return",                               # 21: free play on
    "key Escape", "key Escape", "key Escape",               # 24: closed
]) + "\n")
r = run("--settings", ini, "--eeprom", board_file, "--script", script, "--out", os.path.join(tmp, "pictures"))
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-2000:])
b = common.steps(r.stdout)
assert b[3][0] == 'step 3 (key Return): open "Game" cursor 0', b[3]
assert b[3][1:11] == ["  Reset game", "  Arcade settings", "  Arcade test menu", "  Service credit", "  ROM set",
                      "  Check for updates: On", "  Game folder", "  Saves", "  Send reports: Off", "  Back"], b[3]
assert "settings: check_updates: 1 -> 0" in b[9] and "  Check for updates: Off" in b[9], b[9]
assert b[14][1:6] == ["  Difficulty: Normal", "  Region: Export", "  Free play: Off", "  Demo sound: On", "  Back"], b[14]
assert "  Difficulty: Hard" in b[15] and "  Difficulty: Hardest" in b[16] and "  Difficulty: Hardest" in b[17]
assert "  Region: U.S.A." in b[19] and "  Free play: On" in b[21], (b[19], b[21])
assert not any(l.startswith("settings: ") for n in range(14, 24) for l in b[n]), "the arcade edits are no setting"
closed = b[24]
assert closed[0].startswith('step 24 (key Escape): closed'), closed
assert ("called: arcade settings: difficulty Hardest, region U.S.A., free play on, demo sound on: into every board,"
        " the game started again") in closed, closed
assert "called: the game started again with difficulty 4, region 2, free play on, demo sound on" in closed, closed
assert "called: settings written to " + ini in closed, closed
keys = settings_keys(ini)
assert keys.get("check_updates") == "0" and keys.get("volume") == "80", keys
assert open(board_file, "rb").read() == board, "the EEPROM file changed"
assert len(os.listdir(os.path.join(tmp, "pictures"))) == 25

# The ROM set page over a zenity stand-in first on PATH: a file that is no ROM set is refused in the
# check's words, the forged set is taken, a folder becomes jit_cache; settings.ini gets both.
forged = os.path.join(tmp, "card.zip")
f = subprocess.run([qdev, "forge-set", forged], capture_output=True, text=True, timeout=180, stdin=subprocess.DEVNULL)
assert f.returncode == 0, (f.stdout, f.stderr)
stub = os.path.join(tmp, "stub")
os.mkdir(stub)
answers = common.write(tmp, "answers.txt", "%s\n%s\n%s\n" % (common.write(tmp, "notes.zip", "not a zip"), forged, os.path.join(tmp, "new cache")))
with open(os.path.join(stub, "zenity"), "w") as z:
    # Each run: its arguments appended to argv.txt on one line, and the next answer given.
    z.write('#!/bin/sh\necho "$*" >> %s/argv.txt\nn=$(wc -l < %s/argv.txt)\nsed -n "${n}p" %s\n'
            % (stub, stub, answers))
os.chmod(os.path.join(stub, "zenity"), 0o755)
cache = os.path.join(tmp, "jit", "0123456789abcdef")
os.makedirs(cache)
common.write(tmp, os.path.join(cache, "a.o"), b"x" * 2_600_000)
ini2 = common.write(tmp, "rom-settings.ini", "rom_path = /games/tolvenix.zip\n")
script = common.write(tmp, "rom.txt", "key Return\nkey Return\nkey Down\nkey Return\nkey Escape\nkey Escape\n")
env_path = stub + ":" + os.environ.get("PATH", "")
r = subprocess.run([qdev, "menu-pages", "--page", "rom-set", "--settings", ini2, "--rom-set", "/games/tolvenix.zip",
                    "--jit-cache", cache, "--script", script], capture_output=True, text=True, timeout=60,
                   stdin=subprocess.DEVNULL, env=dict(os.environ, SDL_VIDEODRIVER="dummy", PATH=env_path))
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-2000:])
b = common.steps(r.stdout)
assert b[0][0] == 'step 0 (start): open "ROM set" cursor 1', b[0]
assert b[0][1:6] == ["  In use: tolvenix.zip", "  Choose the zip file", "  Translated game: 3 MB", "  Choose its folder",
                     "  Back"], b[0]
refusal = "called: quarrend: ROM set chosen: %s/notes.zip (" % tmp
assert any(l.startswith(refusal) for l in b[1]) and not any(l.startswith("settings: ") for l in b[1]), b[1]
assert "  In use: card.zip, from the next start" in b[2], b[2]
assert "called: quarrend: ROM set chosen: %s (good)" % forged in b[2], b[2]
assert "settings: rom_path: /games/tolvenix.zip -> %s" % forged in b[2], b[2]
assert "  Translated game: new cache, from the next start" in b[4], b[4]
assert "called: quarrend: the translation's folder chosen: %s/new cache" % tmp in b[4], b[4]
argv = open(os.path.join(stub, "argv.txt")).read().splitlines()
assert argv == ["--file-selection --title=Choose the ROM set (tolvenix.zip) --file-filter=Zip files | *.zip "
                "--file-filter=All files | *"] * 2 + [
                "--file-selection --directory --title=Choose the translated game's folder"], argv
assert "called: settings written to " + ini2 in b[6], b[6]
keys = settings_keys(ini2)
assert keys.get("rom_path") == forged and keys.get("jit_cache") == os.path.join(tmp, "new cache"), keys

# A blank board: the note and Back; the test menu's hold; with two virtual pads attached.
blank = common.write(tmp, "blank.eeprom", b"\xff" * 128)
script = common.write(tmp, "hold.txt", "key Down\nkey Return\nkey Return\nkey Down\nkey Return\n")
r = run("--eeprom", blank, "--page", "game", "--pads", "2", "--script", script)
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-2000:])
b = common.steps(r.stdout)
assert b[2][0] == 'step 2 (key Return): open "Arcade settings" cursor 0' and b[2][1:] == ["  Back", 'notice ""'], b[2]
assert b[3][0] == 'step 3 (key Return): open "Game" cursor 1', b[3]
assert "called: test button held 50 ms" in b[5] and b[5][0].startswith("step 5 (key Return): closed"), b[5]
assert not any("started again" in l for l in r.stdout.splitlines()), r.stdout

# What it refuses.
short = common.write(tmp, "short.eeprom", b"\0" * 127)
for args, code, said in [(["--page", "nowhere"], 2, "no page named nowhere (top, display, filters, graphics, sound, controls, game, arcade, rom-set, saves, update, report, network-play, join-a-game, arcade-link, network-game, host-game, host-link-room, leave-game, link-room, help-improve)"),
                         (["--eeprom", short], 1, "is not an EEPROM image of 128 bytes"),
                         (["--eeprom", tmp], 1, "isn't a regular file"),
                         (["--pads", "5"], 2, "--pads takes a count from 0 to 4")]:
    r = run(*args)
    assert r.returncode == code and said in r.stderr, (args, r.returncode, r.stderr)
print("menu-pages: the Game, Arcade settings and ROM set pages driven, settings.ini and the boards' restart as the game's")
