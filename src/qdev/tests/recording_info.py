"""qdev recording-info over recordings python3's struct wrote: its lines, also each frame's words and
check values with --words, equal our own reader's (recording_reader.py); a file that isn't a
recording is named with exit 1, and a bad --words is refused."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import recording_reader  # noqa: E402

qdev = sys.argv[1]
fixtures = os.path.join(here, "..", "..", "..", "tools", "tests", "recording_fixtures.py")
failures = []


def run(*args):
    p = subprocess.run([qdev, "recording-info", *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.splitlines(), p.stderr


with tempfile.TemporaryDirectory() as folder:
    subprocess.run(["/usr/bin/python3", fixtures, folder], check=True)
    names = sorted(n[:-7] for n in os.listdir(folder) if n.endswith(".inputs"))
    for name in names:
        path = os.path.join(folder, name + ".inputs")
        readable = not isinstance(recording_reader.read(path), str)
        cases = [((), None)]
        if readable:
            cases += [(("--words", "0-100000"), (0, 100000)), (("--words", "119-121"), (119, 121))]
        for args, span in cases:
            code, out, err = run(path, *args)
            want = recording_reader.lines(path, *(span or ()))
            if out != want or code != (0 if readable else 1):
                failures.append("%s %s: exit %d\n  ours:   %s\n  python: %s\n%s" % (name, args, code, out[:4], want[:4], err))
    code, out, err = run(os.path.join(folder, "v1_two.inputs"), "--words", "9-3")
    if code != 2 or "expected frames A-B" not in err:
        failures.append("--words 9-3: exit %d, %s" % (code, err))

for f in failures:
    print(f)
print("recording-info: %d failures" % len(failures))
sys.exit(1 if failures else 0)
