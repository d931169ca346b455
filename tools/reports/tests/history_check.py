# The game history's files read by Python's own modules: "record FILE..." parses each record file
# as the program's rule reads it and prints one JSON line per file ({} when it gives no game);
# "json FILE..." loads each document with json.loads, checks its rows against its columns and
# prints one line per file: its length in characters and the number of rows and events.
import json
import sys


def record(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    fields = {}
    for line in text.split("\n"):
        if "=" not in line:
            continue
        key, value = line.split("=", 1)
        fields[key] = value
    room = fields.get("room", "")
    try:
        began = int(fields.get("began", "0") or "0")
        seconds = int(fields.get("seconds", "0") or "0")
    except ValueError:
        return {}
    if not room or began == 0:
        return {}
    # A file cut in the middle of a write misses its later lines: it isn't whole.
    whole = text.endswith("\n") and all(k in fields for k in ("room", "began", "seconds", "watching", "ended"))
    return {"room": room, "began": began, "seconds": seconds, "watching": fields.get("watching") == "1",
            "ended": fields.get("ended", ""), "whole": whole}


def document(path):
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    value = json.loads(text)
    rows = value.get("rows")
    if rows is not None:
        columns = value["columns"]
        for row in rows:
            if len(row) != len(columns):
                raise SystemExit("%s: a row of %d values under %d columns" % (path, len(row), len(columns)))
        return "%d %d %d" % (len(text), len(rows), len(value["events"]))
    return "%d" % len(text)


def main():
    mode, paths = sys.argv[1], sys.argv[2:]
    for p in paths:
        if mode == "record":
            print(json.dumps(record(p), sort_keys=True))
        else:
            print(document(p))


main()
