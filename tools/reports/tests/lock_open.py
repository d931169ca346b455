#!/usr/bin/python3
# Opens a locked file ("QRDLOCK1", X25519 + BLAKE2b + XChaCha20-Poly1305) without the program's
# code: python3-cryptography's X25519 and ChaCha20-Poly1305, hashlib's BLAKE2b, and HChaCha20
# written here from its draft (checked on the draft's own test vector first).
#   lock_open.py SECRET_HEX LOCKED OUT   -> exit 0 and OUT holds the plain text; 1 when it doesn't open
import hashlib
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization


def rotl(v, n):
    return ((v << n) & 0xFFFFFFFF) | (v >> (32 - n))


def quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)


def hchacha20(key, nonce16):
    s = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]
    s += list(struct.unpack('<8I', key)) + list(struct.unpack('<4I', nonce16))
    for _ in range(10):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)
    return struct.pack('<8I', *(s[0:4] + s[12:16]))


def check_hchacha20():
    key = bytes(range(32))
    nonce = bytes.fromhex('000000090000004a0000000031415927')
    want = bytes.fromhex('82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc')
    assert hchacha20(key, nonce) == want, 'HChaCha20 is off its test vector'


def open_locked(secret, data):
    if len(data) < 80 or data[:8] != b'QRDLOCK1':
        return None
    ephemeral = data[8:40]
    nonce = data[40:64]
    tag = data[64:80]
    own = X25519PrivateKey.from_private_bytes(secret)
    own_public = own.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PublicKey
    shared = own.exchange(X25519PublicKey.from_public_bytes(ephemeral))
    key = hashlib.blake2b(shared + ephemeral + own_public, digest_size=32).digest()
    subkey = hchacha20(key, nonce[:16])
    try:
        return ChaCha20Poly1305(subkey).decrypt(b'\0\0\0\0' + nonce[16:], data[80:] + tag, data[:40])
    except InvalidTag:
        return None


def main():
    check_hchacha20()
    secret = bytes.fromhex(sys.argv[1])
    with open(sys.argv[2], 'rb') as f:
        plain = open_locked(secret, f.read())
    if plain is None:
        print('lock_open: it does not open')
        return 1
    with open(sys.argv[3], 'wb') as f:
        f.write(plain)
    return 0


if __name__ == '__main__':
    sys.exit(main())
