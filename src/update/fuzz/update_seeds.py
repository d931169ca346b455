"""Seeds for the updater's fuzz targets: the unpacker's from the test archives (make_archives.py),
each as a tar to gzip (kind 0), as the .tar.gz itself (1) or as a zip (2); state files and journals
as the program writes them.

  update_seeds.py FOLDER    (FOLDER/unpack, FOLDER/state, FOLDER/journal)
"""
import gzip
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1]
for t in ("unpack", "state", "journal"):
    os.makedirs(os.path.join(out, t), exist_ok=True)

with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, os.path.join(here, "..", "tests", "make_archives.py"), tmp], check=True)
    for name in sorted(os.listdir(tmp)):
        path = os.path.join(tmp, name)
        if not os.path.isfile(path):
            continue
        data = open(path, "rb").read()
        seeds = []
        if name.lower().endswith(".zip"):
            seeds.append(b"\x02" + data)
        else:
            seeds.append(b"\x01" + data)
            try:
                seeds.append(b"\x00" + gzip.decompress(data))
            except Exception:
                pass
        for i, s in enumerate(seeds):
            open(os.path.join(out, "unpack", f"{name}-{i}"), "wb").write(s)

states = [
    "# The last in-game update (docs/updating.md)\nfrom=0.2.0\nto=0.2.1\nfile=quarrend\nfile=README\nhad=quarrend\n"
    "starts=0\nalive=0\nok=0\n",
    "to=1.1\r\nfile=q\r\nstarts=-2\r\nalive=1\r\nok=1",
]
for i, s in enumerate(states):
    open(os.path.join(out, "state", f"state-{i}"), "w").write(s)
journals = [
    "# An update being installed or taken out (docs/updating.md)\nfrom=0.2.0\nto=0.2.1\nstaged=/tmp/s\n"
    "entry=quarrend\tquarrend\t2049:1234\t2049:99\nentry=README\tREADME\t2049:1235\t0:0\n",
]
for i, s in enumerate(journals):
    open(os.path.join(out, "journal", f"journal-{i}"), "w").write(s)
