#!/usr/bin/python3
"""The save-state file read and written from its description alone, as the tests' oracle.

read FILE...            one line per file: the header's fields and the checksum's verdict
write KIND OUT [N=V]... a fixture: KIND v1, v2, v3 or bare; N=V sets frame, format,
                        fingerprint, stage, area, difficulty, version or payload (hex)
checksum HEX            the checksum of the bytes
"""
import struct
import sys

MASK = (1 << 64) - 1
P = 0x100000001B3


def checksum(data):
    h, l = 0x9E3779B97F4A7C15, 0
    whole = len(data) // 8 * 8
    for (w,) in struct.iter_unpack('<Q', data[:whole]):
        h = ((h ^ w) * P) & MASK
        l = (l + h) & MASK
    for b in data[whole:]:
        h = ((h ^ b) * P) & MASK
        l = (l + h) & MASK
    return len(data) ^ h ^ ((l * 0xC2B2AE3D27D4EB4F) & MASK)


def read(data):
    if len(data) <= 31 or data[:8] != b'QRDSTATE':
        return 'bare payload=%d' % len(data)
    (version,) = struct.unpack_from('<Q', data, 8)
    if version == 1:
        (frame,) = struct.unpack_from('<Q', data, 24)
        return 'v1 frame=%d payload=%d' % (frame, len(data) - 32)
    if (version == 2 and len(data) >= 48) or (version == 3 and len(data) >= 64):
        fmt, fingerprint, frame, check = struct.unpack_from('<4Q', data, 16)
        start = 48 if version == 2 else 64
        ok = 'ok' if checksum(data[start:]) == check else 'damaged'
        line = 'v%d format=%d fingerprint=%016x frame=%d %s' % (version, fmt, fingerprint, frame, ok)
        if version == 3:
            stage, area, difficulty = struct.unpack_from('<3B', data, 48)
            line += ' game=%d,%d,%d' % (stage, area, difficulty)
        return line + ' payload=%d' % (len(data) - start)
    return 'newer'


def write(kind, out, settings):
    v = {'frame': 0, 'format': 6, 'fingerprint': 0, 'stage': 0, 'area': 0, 'difficulty': 0,
         'payload': b''}
    for s in settings:
        name, value = s.split('=', 1)
        v[name] = bytes.fromhex(value) if name == 'payload' else int(value, 0)
    payload = v['payload']
    if kind == 'bare':
        data = payload
    elif kind == 'v1':
        data = b'QRDSTATE' + struct.pack('<QQQ', v.get('version', 1), 0, v['frame']) + payload
    elif kind == 'v2':
        data = b'QRDSTATE' + struct.pack('<5Q', v.get('version', 2), v['format'], v['fingerprint'],
                                         v['frame'], v.get('checksum', checksum(payload)))
        data += payload
    else:
        data = b'QRDSTATE' + struct.pack('<5Q', v.get('version', 3), v['format'], v['fingerprint'],
                                         v['frame'], v.get('checksum', checksum(payload)))
        data += struct.pack('<3B13x', v['stage'], v['area'], v['difficulty']) + payload
    with open(out, 'wb') as f:
        f.write(data)


def main():
    cmd = sys.argv[1]
    if cmd == 'read':
        for path in sys.argv[2:]:
            with open(path, 'rb') as f:
                print(read(f.read()))
    elif cmd == 'write':
        write(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif cmd == 'checksum':
        print('%016x' % checksum(bytes.fromhex(sys.argv[2])))


main()
