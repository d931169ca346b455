"""Release archives for the unpacker's tests, made by real tools: GNU tar, Info-ZIP's zip (-y keeps
a link as a link), python3's tarfile for members tar won't make (devices, FIFOs, bad fields) and
gzip files with every optional header field written by hand.

  make_archives.py FOLDER     writes every archive into FOLDER
"""
import gzip
import io
import os
import struct
import subprocess
import sys
import tarfile
import zlib


def tree(root, files):
    for name, (data, mode) in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


RELEASE = {
    "quarrend-0.3.1/quarrend": (b"#!/bin/sh\necho quarrend 0.3.1\n", 0o755),
    "quarrend-0.3.1/tool.sh": (b"#!/bin/sh\n", 0o744),
    "quarrend-0.3.1/data/x.bin": (bytes(range(256)) * 40, 0o644),
    "quarrend-0.3.1/README": (b"read me\n", 0o600),
}


def tar_of(members):
    """A tar built member by member: (TarInfo fields, data)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        for fields, data in members:
            fields = dict(fields)
            info = tarfile.TarInfo(fields.pop("name"))
            for k, v in fields.items():
                setattr(info, k, v)
            info.size = len(data) if data is not None else 0
            t.addfile(info, io.BytesIO(data) if data else None)
    return out.getvalue()


def write_gz(path, raw):
    with open(path, "wb") as f:
        f.write(gzip.compress(raw))


PROGRAM = ({"name": "quarrend", "mode": 0o755}, b"#!/bin/sh\n")


def main(folder):
    src = os.path.join(folder, "src")
    tree(src, RELEASE)
    subprocess.run(["tar", "-czf", os.path.join(folder, "gnu.tar.gz"), "-C", src, "quarrend-0.3.1"], check=True)
    subprocess.run(["zip", "-qr", os.path.join(folder, "Quarrend.ZIP"), "quarrend-0.3.1"], cwd=src, check=True)
    os.symlink("quarrend", os.path.join(src, "quarrend-0.3.1", "link"))
    subprocess.run(["zip", "-qry", os.path.join(folder, "link.zip"), "quarrend-0.3.1"], cwd=src, check=True)
    os.remove(os.path.join(src, "quarrend-0.3.1", "link"))
    # Beside the top folder, one file at the top: the paths stay as they are.
    tree(src, {"extra.txt": (b"x", 0o644)})
    subprocess.run(["zip", "-qr", os.path.join(folder, "mixed.zip"), "quarrend-0.3.1", "extra.txt"], cwd=src, check=True)
    tree(src, {"mac/quarrend": (b"p", 0o755), "mac/__MACOSX/quarrend": (b"m", 0o644),
               "mac/._quarrend": (b"m", 0o644), "mac/.DS_Store": (b"m", 0o644)})
    subprocess.run(["zip", "-qr", os.path.join(folder, "mac.zip"), "."], cwd=os.path.join(src, "mac"), check=True)
    subprocess.run(["zip", "-qr", os.path.join(folder, "only-mac.zip"), "__MACOSX", "._quarrend", ".DS_Store"],
                   cwd=os.path.join(src, "mac"), check=True)

    kinds = {
        "symlink": {"type": tarfile.SYMTYPE, "linkname": "quarrend"},
        "hardlink": {"type": tarfile.LNKTYPE, "linkname": "quarrend"},
        "chardev": {"type": tarfile.CHRTYPE, "devmajor": 1, "devminor": 3},
        "fifo": {"type": tarfile.FIFOTYPE},
    }
    for kind, fields in kinds.items():
        write_gz(os.path.join(folder, kind + ".tgz"), tar_of([PROGRAM, (dict(name="odd", **fields), None)]))

    long_name = "deep/" + "n" * 120 + "/file.txt"
    write_gz(os.path.join(folder, "long.tar.gz"), tar_of([PROGRAM, ({"name": long_name}, b"long")]))
    write_gz(os.path.join(folder, "only-folder.tar.gz"), tar_of([({"name": "folder", "type": tarfile.DIRTYPE}, None)]))
    write_gz(os.path.join(folder, "own-file.tar.gz"), tar_of([PROGRAM, ({"name": "settings.ini"}, b"x")]))
    write_gz(os.path.join(folder, "control.tar.gz"), tar_of([PROGRAM, ({"name": "bell\x07"}, b"x")]))
    write_gz(os.path.join(folder, "no-program.tar.gz"), tar_of([({"name": "quarrend.exe"}, b"x")]))
    write_gz(os.path.join(folder, "twice.tar.gz"), tar_of([PROGRAM, ({"name": "a"}, b"first"), ({"name": "a"}, b"second")]))
    write_gz(os.path.join(folder, "dots.tar.gz"), tar_of([PROGRAM, ({"name": "./a//b/"}, b"b")]))
    for i, bad in enumerate(["a/../b", "/abs", "c:x", "back\\slash"]):
        write_gz(os.path.join(folder, f"leaves-{i}.tar.gz"), tar_of([PROGRAM, ({"name": bad}, b"x")]))

    # A size field of octal digits after zeros and before a blank (0o1234 = 668), and one with a
    # letter (the header's checksum, which the unpacker doesn't read, is left as it was).
    raw = bytearray(tar_of([PROGRAM, ({"name": "sized"}, b"s" * 668)]))
    at = raw.find(b"sized")
    raw[at + 124:at + 136] = b"0000001234 \0"
    write_gz(os.path.join(folder, "size-field.tar.gz"), bytes(raw))
    raw[at + 124:at + 136] = b"00000012x4 \0"
    write_gz(os.path.join(folder, "bad-size.tar.gz"), bytes(raw))

    # gzip with FEXTRA, FNAME, FCOMMENT and FHCRC, by hand; then broken forms of it.
    tar = tar_of([PROGRAM])
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflate.compress(tar) + deflate.flush()
    trailer = struct.pack("<II", zlib.crc32(tar), len(tar))
    header = b"\x1f\x8b\x08" + bytes([4 | 8 | 16 | 2]) + b"\0\0\0\0\0\3" + struct.pack("<H", 4) + b"XYZW"
    header += b"name.tar\0comment\0" + b"\0\0"
    with open(os.path.join(folder, "headers.tar.gz"), "wb") as f:
        f.write(header + body + trailer)
    with open(os.path.join(folder, "extra-past-end.tar.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\x04\0\0\0\0\0\3" + struct.pack("<H", 60000) + body[:20] + trailer)
    with open(os.path.join(folder, "bad-crc.tar.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\0\0\0\0\0\0\3" + body + struct.pack("<II", zlib.crc32(tar) ^ 1, len(tar)))
    with open(os.path.join(folder, "too-big.tar.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\0\0\0\0\0\0\3" + body + struct.pack("<II", 0, 0x20000001))
    # A few bytes whose trailer claims 100 MiB: more than DEFLATE can give them.
    with open(os.path.join(folder, "claims-big.tar.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\0\0\0\0\0\0\3" + body[:30] + struct.pack("<II", 0, 100 << 20))
    with open(os.path.join(folder, "not-gzip.tar.gz"), "wb") as f:
        f.write(tar)
    with open(os.path.join(folder, "short.tar.gz"), "wb") as f:
        f.write(gzip.compress(b"tiny"))
    with open(os.path.join(folder, "plain.tar"), "wb") as f:
        f.write(tar)


if __name__ == "__main__":
    main(sys.argv[1])
