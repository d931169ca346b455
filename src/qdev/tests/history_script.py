# qdev history: a scripted game (a minute at full speed, a slow minute waiting for seat 2, a watch
# period, notes) printed in every view; the summary and the document go through json.loads, the
# verdicts name the slow stretch's cause, and --data writes last-game.txt and reads it back (a
# record with no end, left there first, reads as a game the program stopped in).
import json
import os
import subprocess
import sys
import tempfile


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def section(out, name, following):
    start = out.index(name + ":\n") + len(name) + 2
    end = out.index(following, start)
    return out[start:end]


def main():
    qdev = sys.argv[1]
    steps = [{"at": 0, "begin": {"frames": 0, "ping": [0, 35, -1, -1], "input_delay": 2}}]
    frames = 0
    for second in range(1, 121):
        slow = second > 60
        frames += 40 if slow else 58
        steps.append({"at": second, "frames": {"count": 40 if slow else 58, "work_ms": 6.5, "draw_ms": 2.0}})
        steps.append({"at": second, "status": {"frames": frames, "bytes_sent": second * 30000,
                                               "bytes_got": second * 31000, "waited_seat": 1 if slow else -1,
                                               "watching": 100 <= second < 110}})
        if second == 5:
            steps.append({"at": second, "sample": {"cpu": 40, "own": 12, "clock": 98, "saving": 0}})
        if second == 30:
            steps.append({"at": second, "note": "one board kept: 4.0 ms a frame (every board \"9.5\")"})
    steps.append({"at": 125, "end": "left"})
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "game.json")
        with open(script, "w") as f:
            json.dump({"room": "0f3c9a2b5d7e1184", "steps": steps}, f)
        with open(os.path.join(work, "last-game.txt"), "w") as f:
            f.write("room=00000000000000aa\nbegan=1699999000\nseconds=300\nwatching=0\nended=\n")
        run = subprocess.run([qdev, "history", script, "--data", work], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            fail("qdev history: %d\n%s%s" % (run.returncode, run.stdout, run.stderr))
        out = run.stdout
        if "the last game in %s/last-game.txt: 00000000000000aa, ended: the program stopped in it" % work not in out:
            fail("the last run's record:\n" + out[:400])
        rows = section(out, "rows", "history text:").splitlines()
        if len(rows) != 12 or not rows[0].startswith("10 s: speed 1.01, work 6.5 (drawing 2.0), boards all, delay 2"):
            fail("rows:\n" + "\n".join(rows))
        if "seat 2 behind 100%" not in rows[7] or "processor 40%, this game 12%, clock 98%" not in rows[7]:
            fail("a slow row: " + rows[7])
        text = section(out, "history text", "summary:")
        for want in ("room 0f3c9a2b5d7e1184\n", "the game before: another room (00000000000000aa), 300 s of it, "
                     "ended: the program stopped in it, 700 s before this one\n",
                     "    30 s: one board kept: 4.0 ms a frame (every board \"9.5\")\n",
                     "    100 s: watching: this PC couldn't keep up, its seat kept\n",
                     "    110 s: playing again after watching 10 s\n", "    125 s: the game ended here: left\n"):
            if want not in text:
                fail("the history text lacks %r:\n%s" % (want, text))
        summary = json.loads(section(out, "summary", "document:"))
        if summary["slow_why"] != {"waiting for seat 2": 60} or summary["slow_seconds"] != 60:
            fail("the summary's slow stretch: %s" % summary)
        if summary["watching"] != {"times": 1, "seconds": 10, "longest": 10, "at_end": False}:
            fail("the summary's watching: %s" % summary)
        if summary["before"]["room"] != "00000000000000aa" or summary["before"]["same_room"]:
            fail("the game before: %s" % summary)
        doc_text = section(out, "document", "verdict over 3 rows")
        doc = json.loads(doc_text)
        if doc["kind"] != "history" or len(doc["rows"]) != 12 or any(len(r) != len(doc["columns"]) for r in doc["rows"]):
            fail("the document: %s" % doc_text[:300])
        if doc["rows"][7][doc["columns"].index("ping")] != "0/35/-1/-1" or doc["rows"][7][10] != 2:
            fail("a slow row in the document: %s" % doc["rows"][7])
        for rows_n in (3, 6):
            line = [l for l in out.splitlines() if l.startswith("verdict over %d rows: " % rows_n)]
            if len(line) != 1 or "waiting for seat 2; this PC's work 6.5 ms a frame" not in line[0]:
                fail("the verdict over %d rows: %s" % (rows_n, line))
        if "read back: room 0f3c9a2b5d7e1184, 125 s, ended: left" not in out:
            fail("last-game.txt read back:\n" + out[out.find("last-game.txt:"):])
    print("every view of the scripted game as it should be")


main()
