#!/usr/bin/python3
# The gdb commands that load every file a core image's NT_FILE note names at its base (the start
# of its mapping at file offset 0), so that gdb can walk the threads' stacks through them.
#   core_files.py CORE  -> "add-symbol-file FILE -o BASE" lines
import struct, sys
b = open(sys.argv[1], 'rb').read()
phoff, = struct.unpack_from('<Q', b, 32); phnum, = struct.unpack_from('<H', b, 56)
for i in range(phnum):
    t, fl, off, va, pa, fs, ms, al = struct.unpack_from('<IIQQQQQQ', b, phoff + 56 * i)
    if t != 4: continue
    p = off
    while p < off + fs:
        nsz, dsz, typ = struct.unpack_from('<III', b, p); p += 12
        p += (nsz + 3) // 4 * 4
        d = b[p:p + dsz]; p += (dsz + 3) // 4 * 4
        if typ != 0x46494c45: continue
        n, page = struct.unpack_from('<QQ', d, 0)
        ranges = [struct.unpack_from('<QQQ', d, 16 + 24 * k) for k in range(n)]
        names = d[16 + 24 * n:].split(b'\0')[:n]
        seen = {}
        for (s, e, o), name in zip(ranges, names):
            if o == 0 and name not in seen: seen[name] = s
        # Quoted: a checkout's path may hold spaces.
        for name, s in seen.items():
            quoted = '"' + name.decode().replace('\\', '\\\\').replace('"', '\\"') + '"'
            print('add-symbol-file %s -o 0x%x' % (quoted, s))
