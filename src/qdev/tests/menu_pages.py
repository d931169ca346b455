"""qdev menu-pages over files this test makes: a settings file and an EEPROM (the board's file,
words high byte first, the CRC binascii's). A script goes to the Game page, steps the update check,
opens Arcade settings and changes the difficulty, free play and the region, closes the menu: each
step prints its rows, the settings lines and the stand-ins' calls; settings.ini holds just the one
change, the EEPROM file is untouched, the arcade settings go to the boards through the restart.
Then a blank EEPROM's page, virtual pads, and what the command refuses.
"""
import binascii
import os
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="menu-pages-")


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


def write(name, data):
    path = os.path.join(tmp, name)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


def run(*args):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([qdev, "menu-pages", *args], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL, env=env)


def steps(out):
    """Each step's block of lines, by its number."""
    blocks, current = {}, None
    for line in out.splitlines():
        if line.startswith("step "):
            current = int(line.split()[1])
            blocks[current] = []
        if current is not None:
            blocks[current].append(line)
    return blocks


def settings_keys(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#") and "=" in line:
            k, v = line.split("=", 1)
            keys[k.strip()] = v.strip()
    return keys


ini = write("settings.ini", "volume = 80\ncheck_updates = 1\n")
board = eeprom()
board_file = write("board0.eeprom", board)
# From Resume two rows up, round the end, to Game (the row before Quit, whatever sections come before).
script = write("script.txt", "\n".join([
    "key Up", "key Up", "key Return",                       # 3: the Game page
    "key Down", "key Down", "key Down", "key Down",         # 7: Check for updates
    "key Return",                                           # 8: off
    "key Up", "key Up", "key Up", "key Return",             # 12: Arcade settings
    "key Right", "key Right", "key Right",                  # 15: Hardest, and it stays
    "key Down", "key Left",                                 # 17: Region U.S.A.
    "key Down", "key Return",                               # 19: free play on
    "key Escape", "key Escape", "key Escape",               # 22: closed
]) + "\n")
r = run("--settings", ini, "--eeprom", board_file, "--script", script, "--out", os.path.join(tmp, "pictures"))
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-2000:])
b = steps(r.stdout)
assert b[3][0] == 'step 3 (key Return): open "Game" cursor 0', b[3]
assert b[3][1:10] == ["  Reset game", "  Arcade settings", "  Arcade test menu", "  Service credit",
                      "  Check for updates: On", "  Game folder", "  Saves", "  Send reports: Off", "  Back"], b[3]
assert "settings: check_updates: 1 -> 0" in b[8] and "  Check for updates: Off" in b[8], b[8]
assert b[12][1:6] == ["  Difficulty: Normal", "  Region: Export", "  Free play: Off", "  Demo sound: On", "  Back"], b[12]
assert "  Difficulty: Hard" in b[13] and "  Difficulty: Hardest" in b[14] and "  Difficulty: Hardest" in b[15]
assert "  Region: U.S.A." in b[17] and "  Free play: On" in b[19], (b[17], b[19])
assert not any(l.startswith("settings: ") for n in range(12, 22) for l in b[n]), "the arcade edits are no setting"
closed = b[22]
assert closed[0].startswith('step 22 (key Escape): closed'), closed
assert ("called: arcade settings: difficulty Hardest, region U.S.A., free play on, demo sound on: into every board,"
        " the game started again") in closed, closed
assert "called: the game started again with difficulty 4, region 2, free play on, demo sound on" in closed, closed
assert "called: settings written to " + ini in closed, closed
keys = settings_keys(ini)
assert keys.get("check_updates") == "0" and keys.get("volume") == "80", keys
assert open(board_file, "rb").read() == board, "the EEPROM file changed"
assert len(os.listdir(os.path.join(tmp, "pictures"))) == 23

# A blank board: the note and Back; the test menu's hold; with two virtual pads attached.
blank = write("blank.eeprom", b"\xff" * 128)
script = write("hold.txt", "key Down\nkey Return\nkey Return\nkey Down\nkey Return\n")
r = run("--eeprom", blank, "--page", "game", "--pads", "2", "--script", script)
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-2000:])
b = steps(r.stdout)
assert b[2][0] == 'step 2 (key Return): open "Arcade settings" cursor 0' and b[2][1:] == ["  Back", 'notice ""'], b[2]
assert b[3][0] == 'step 3 (key Return): open "Game" cursor 1', b[3]
assert "called: test button held 50 ms" in b[5] and b[5][0].startswith("step 5 (key Return): closed"), b[5]
assert not any("started again" in l for l in r.stdout.splitlines()), r.stdout

# What it refuses.
short = write("short.eeprom", b"\0" * 127)
for args, code, said in [(["--page", "nowhere"], 2, "no page named nowhere (top, display, filters, graphics, sound, controls, game, arcade, saves)"),
                         (["--eeprom", short], 1, "is not an EEPROM image of 128 bytes"),
                         (["--eeprom", tmp], 1, "isn't a regular file"),
                         (["--pads", "5"], 2, "--pads takes a count from 0 to 4")]:
    r = run(*args)
    assert r.returncode == code and said in r.stderr, (args, r.returncode, r.stderr)
print("menu-pages: the Game and Arcade settings pages driven, settings.ini and the boards' restart as the game's")
