"""qdev menu-pages --update over scripts this test writes: the top page's version row, the Update
page through a download that fails, "Try again" with the same release into the same folder, the
check and the restart request; the notices of the failure and of the ready download; "What's new"
handing a stub xdg-open (first on PATH) exactly the release's address; a build that can't install;
the Game page's go-back row; and the scripts the command refuses.
"""
import json
import os
import sys
import tempfile
import time

import menu_pages_common as common

qdev = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="menu-update-")
page = "https://github.com/quarrend/quarrend/releases/tag/v1.2.3"
release = {"version": "1.2.3", "page_url": page, "asset_name": "quarrend-1.2.3-linux-x86_64.tar.gz",
           "download_url": "https://github.com/quarrend/quarrend/releases/download/v1.2.3/quarrend-1.2.3-linux-x86_64.tar.gz",
           "size": 12345678, "digest": "sha256:" + "ab" * 32, "signature_url": "https://example.invalid/s"}

stub = os.path.join(tmp, "stub")
os.mkdir(stub)
seen = os.path.join(tmp, "xdg-open.txt")
with open(os.path.join(stub, "xdg-open"), "w") as f:
    f.write("#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$1\" > '%s.part' && mv '%s.part' '%s'\n" % (seen, seen, seen))
os.chmod(os.path.join(stub, "xdg-open"), 0o755)


def run(*args):
    return common.run(qdev, *args, path_first=stub)


def rows(block):
    return [l for l in block if l.startswith("  ")]


def called(block):
    return [l[len("called: "):] for l in block if l.startswith("called: ") and "updater: check " not in l]


# The first try fails after 3 MB; the second goes through the check and is ready.
fixture = common.write(tmp, "update.json", json.dumps({
    "release": release, "program_path": "/opt/quarrend/quarrend", "previous_version": "0.2.0",
    "last_try": {"version": "1.2.3", "outcome": "it didn't start (exit code 1)"},
    "download": [[{"done": 3000000}, {"state": 4, "error": "the signature doesn't match"}],
                 [{"done": 12345678}, {"state": 2}, {"state": 3}]]}))
script = common.write(tmp, "script.txt", "\n".join([
    "key Down", "key Return",        # 2: the Update page
    "key Return",                    # 3: Install now
    "wait", "wait",                  # 5: failed
    "key Return",                    # 6: Try again
    "wait", "wait", "wait",          # 9: ready
    "key Escape",                    # 10: the top page, the cursor on the version row
    "key Return", "key Down", "key Return",  # 13: What's new
    "key Up", "key Return",          # 15: Restart as version 1.2.3
    "key Down",                      # never played: the game ended
]) + "\n")
r = run("--update", fixture, "--script", script)
assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-3000:])
b = common.steps(r.stdout)
assert max(b) == 15, sorted(b)
assert rows(b[0])[:3] == ["  Resume", "  Version 1.2.3 is out: ", "  Display"], b[0]
assert b[2][0] == 'step 2 (key Return): open "Update to 1.2.3" cursor 0', b[2]
tried = "  Tried at the last start: it didn't start (exit code 1)"
assert rows(b[2]) == ["  Install now", tried, "  What's new", "  Back"], b[2]
assert rows(b[3])[0] == "  Downloading: 0.0 of 12.3 MB [bar 0%]", b[3]
assert called(b[3]) == ["updater: start 1.2.3 into /opt/quarrend/quarrend-update"], b[3]
assert rows(b[4])[0] == "  Downloading: 3.0 of 12.3 MB [bar 24%]", b[4]
assert rows(b[5])[:2] == ["  Try again", "  Failed: the signature doesn't match"], b[5]
assert 'notice "THE UPDATE TO 1.2.3 FAILED: SEE THE MENU (ESC)"' in b[5], b[5]
assert b[6][0].endswith("cursor 0") and rows(b[6])[0] == "  Downloading: 0.0 of 12.3 MB [bar 0%]", b[6]
assert called(b[6]) == ["updater: start 1.2.3 into /opt/quarrend/quarrend-update"], b[6]
assert rows(b[7])[0] == "  Downloading: 12.3 of 12.3 MB [bar 100%]", b[7]
assert rows(b[8])[0] == "  Checking the download...", b[8]
assert rows(b[9])[0] == "  Restart as version 1.2.3", b[9]
assert 'notice "VERSION 1.2.3 IS READY: RESTART AS IT IN THE MENU (ESC)"' in b[9], b[9]
assert b[10][0] == 'step 10 (key Escape): open "" cursor 1' and "  Version 1.2.3 is out: Ready" in b[10], b[10]
assert b[12][0].endswith("cursor 2"), b[12]
for _ in range(200):
    if os.path.exists(seen):
        break
    time.sleep(0.05)
assert open(seen).read() == "1\n%s\n" % page, open(seen).read()
assert b[15][0].startswith("step 15 (key Return): closed"), b[15]
assert called(b[15]) == ["restart request 1", "the game ends here"], b[15]
assert "quarrend: not opened" not in r.stderr, r.stderr

# A build that can't install: the reason, not selectable; the Game page's go-back row from the
# version kept before.
cant = common.write(tmp, "cant.json", json.dumps({"release": release, "can_install": False}))
r = run("--update", cant, "--page", "update")
assert r.returncode == 0, (r.returncode, r.stderr)
b = common.steps(r.stdout)
assert b[0][0] == 'step 0 (start): open "Update to 1.2.3" cursor 1', b[0]
assert rows(b[0]) == ["  This build can't install updates itself.", "  What's new", "  Back"], b[0]
r = run("--update", fixture, "--page", "game")
assert r.returncode == 0 and "  Go back to version 0.2.0" in rows(common.steps(r.stdout)[0]), r.stdout

# What it refuses.
for args, code, said in [
        (["--page", "update"], 2, "--page update needs the updater's script (--update FIXTURE)"),
        (["--update", common.write(tmp, "list.json", "[]")], 1, "list.json isn't a JSON object"),
        (["--update", common.write(tmp, "size.json", '{"release": {"size": -1}}')], 1,
         '"size" takes a whole number from 0 to'),
        (["--update", common.write(tmp, "steps.json", '{"download": [1, 2]}')], 1, '"download" takes a list of objects'),
        (["--update", os.path.join(tmp, "none.json")], 1, "none.json")]:
    r = run(*args)
    assert r.returncode == code and said in r.stderr, (args, r.returncode, r.stderr)
print("menu-pages --update: the version row, the Update page through a failed and a good download, What's new, "
      "the restart request")
