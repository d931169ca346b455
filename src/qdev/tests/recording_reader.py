"""A network game recording's reader of our own, for the tests of qdev recording-info: the lines
`qdev recording-info FILE --words A-B` prints, from struct. As a program: recording_reader.py FILE A B."""
import os
import stat
import struct
import sys


def read(path):
    """(boards, first frame, [(frame, words)], {frame: values}) or the reader's error text."""
    # Only a regular file within 256 MiB is read.
    try:
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode) or st.st_size > 256 << 20:
            return "can't read " + path
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return "can't read " + path
    if len(data) < 24 or data[:8] != b"QRDNETIN":
        return path + " isn't a network game's recording"
    version, boards, first = struct.unpack_from("<IIQ", data, 8)
    if version not in (1, 2):
        return path + ": a recording of another version"
    if not 1 <= boards <= 4:
        return "%s: %d boards?" % (path, boards)
    frames, checks, at, f = [], {}, 24, first
    while at + 4 * boards <= len(data):
        block = version == 2 and f > 0 and f % 120 == 0
        if block and at + 12 * boards > len(data):
            break
        frames.append((f, struct.unpack_from("<%dI" % boards, data, at)))
        at += 4 * boards
        if block:
            values = struct.unpack_from("<%dQ" % boards, data, at)
            at += 8 * boards
            if any(values):
                checks[f - 120] = values
        f += 1
    return boards, first, frames, checks


def lines(path, a=None, b=None):
    r = read(path)
    if isinstance(r, str):
        return [r]
    boards, first, frames, checks = r
    head = "%s: %d boards, " % (path, boards)
    head += "frames %d to %d" % (first, frames[-1][0]) if frames else "no frames from %d" % first
    head += ", check values of %d frames" % len(checks)
    if checks:
        head += " (%d to %d)" % (min(checks), max(checks))
    out = [head]
    if a is None:
        return out
    rows = [(f, 0, "frame %d: %s" % (f, " ".join("%08x" % w for w in ws))) for f, ws in frames if a <= f <= b]
    rows += [(f, 1, "frame %d check values: %s" % (f, " ".join("%016x" % v for v in vs)))
             for f, vs in checks.items() if a <= f <= b]
    return out + [text for _, _, text in sorted(rows)]


if __name__ == "__main__":
    args = sys.argv[1:]
    print("\n".join(lines(args[0], *(int(x) for x in args[1:3]))))
