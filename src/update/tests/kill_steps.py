"""Kills at every step of an install and of going back: `qdev update-folder DIR install` (and
`go-back`) run under strace, which kills the process at the Nth call of one of rename, renameat,
renameat2, fsync, unlink and unlinkat before it runs, for each of them and N = 1, 2, ... until a run is not
killed; a recovery then runs
killed too (at a step that varies with N), then whole. After it the folder holds the old version
whole, or the new one on trial once "state.txt" was written, and every entry's inode exactly once.

  kill_steps.py QDEV [--every K]      (K: every Kth N only, for the slow sanitizer builds)
"""
import os
import shutil
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
base = tempfile.mkdtemp(prefix="update-kills-")
every = int(sys.argv[sys.argv.index("--every") + 1]) if "--every" in sys.argv else 1
CALLS = "rename,renameat,renameat2,fsync,unlink,unlinkat"
OLD = {"quarrend": "old program", "data.txt": "old data", "lib": None, "user.txt": "the user's"}
NEW = {"quarrend": "new program", "data.txt": "new data", "lib": None, "extra.txt": "new extra"}


def make(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(folder, name)
        if text is None:
            os.makedirs(path)
            with open(os.path.join(path, "inside"), "w") as f:
                f.write(folder)
        else:
            with open(path, "w") as f:
                f.write(text)


def ids(folder):
    return {name: os.lstat(os.path.join(folder, name)).st_ino for name in os.listdir(folder)} if os.path.isdir(folder) else {}


def run(args, kill_at=None, calls=CALLS):
    cmd = [qdev, "update-folder", *args]
    if kill_at:
        cmd = ["strace", "-f", "-o", "/dev/null", "-e", f"inject={calls}:signal=KILL:when={kill_at}", *cmd]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    return r.returncode


def check(program, staged, old_ids, new_ids, label):
    update = os.path.join(program, "quarrend-update")
    place = {k: v for k, v in ids(program).items() if k != "quarrend-update"}
    previous, in_staged = ids(os.path.join(update, "previous")), ids(staged)
    assert not os.path.exists(os.path.join(update, "install.txt")), f"{label}: the journal stayed"
    assert not os.path.exists(os.path.join(update, "back.txt")), f"{label}: the going-back journal stayed"
    if os.path.exists(os.path.join(update, "state.txt")):
        state = open(os.path.join(update, "state.txt")).read()
        assert "ok=0" in state, f"{label}: {state}"
        want = {**{k: v for k, v in old_ids.items() if k not in new_ids}, **new_ids}
        assert place == want, f"{label}: the new version isn't whole: {place} != {want}"
        assert previous == {k: v for k, v in old_ids.items() if k in new_ids}, f"{label}: previous {previous}"
        return "new"
    assert place == old_ids, f"{label}: the old version isn't whole: {place} != {old_ids}"
    # Every inode once: what came in is back in the staged folder (installing) or gone (going back).
    seen = list(place.values()) + list(previous.values()) + list(in_staged.values())
    assert len(seen) == len(set(seen)), f"{label}: an inode twice: {place} {previous} {in_staged}"
    return "old"


def trial(action, call, n):
    folder = os.path.join(base, f"{action}-{call}-{n}")
    program, staged = os.path.join(folder, "program"), os.path.join(folder, "staged")
    make(program, OLD)
    make(staged, NEW)
    old_ids, staged_ids = ids(program), ids(staged)
    new_ids = {name: ino for name, ino in staged_ids.items()}
    install = ["install", staged, "--from", "0.2.0", "--to", "0.2.1"]
    if action == "go-back":
        assert run([program, *install]) == 0
        installed = ids(program)
        killed = run([program, "go-back"], kill_at=n, calls=call) in (-9, 137)
    else:
        killed = run([program, *install], kill_at=n, calls=call) in (-9, 137)
    if killed:
        run([program, "recover"], kill_at=1 + n % 4)
        assert run([program, "recover"]) == 0
    label = f"{action} killed at {call} {n}"
    outcome = check(program, staged, old_ids, new_ids, label)
    if action == "go-back" and outcome == "new":
        assert ids(program) == installed
    if action == "install" and killed and outcome == "old":
        assert ids(staged) == staged_ids, f"{label}: the staged entries didn't all come back"
    shutil.rmtree(folder)
    return killed, outcome


for action in ("install", "go-back"):
    for call in CALLS.split(","):
        outcomes = {}
        n = 1
        while True:
            killed, outcome = trial(action, call, n)
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if not killed:
                break
            n += every
            assert n < 400, f"{action}: never ran to its end"
        # The last run went through: a whole install leaves the new version, a whole going back the old.
        assert outcome == ("new" if action == "install" else "old"), f"{action}: ended as {outcome}"
        print(f"{action} at {call}: {sum(outcomes.values()) - 1} kills, ended {outcomes}")
shutil.rmtree(base)
print("good")
