"""RFC 8032 section 6's reference EdDSA, written apart from the program's code to check its release
signatures: with hashlib.blake2b (64 bytes) in SHA-512's place it is the signature the program
checks; with SHA-512 it is Ed25519, which `selftest` proves on the RFC's section 7.1 vectors.

  eddsa_oracle.py selftest
  eddsa_oracle.py public SEEDHEX
  eddsa_oracle.py sign SEEDHEX NAME ARCHIVE SIGFILE
  eddsa_oracle.py check KEYHEX NAME ARCHIVE SIGFILE      (prints good or wrong)
"""
import hashlib
import sys

TAG = b"QRDREL1\n"
p = 2**255 - 19
q = 2**252 + 27742317777372353535851937790883648493


def modp_inv(x):
    return pow(x, p - 2, p)


d = -121665 * modp_inv(121666) % p
modp_sqrt_m1 = pow(2, (p - 1) // 4, p)


def point_add(P, Q):
    A, B = (P[1] - P[0]) * (Q[1] - Q[0]) % p, (P[1] + P[0]) * (Q[1] + Q[0]) % p
    C, D = 2 * P[3] * Q[3] * d % p, 2 * P[2] * Q[2] % p
    E, F, G, H = B - A, D - C, D + C, B + A
    return (E * F, G * H, F * G, E * H)


def point_mul(s, P):
    Q = (0, 1, 1, 0)
    while s > 0:
        if s & 1:
            Q = point_add(Q, P)
        P = point_add(P, P)
        s >>= 1
    return Q


def point_equal(P, Q):
    if (P[0] * Q[2] - Q[0] * P[2]) % p != 0:
        return False
    return (P[1] * Q[2] - Q[1] * P[2]) % p == 0


def recover_x(y, sign):
    if y >= p:
        return None
    x2 = (y * y - 1) * modp_inv(d * y * y + 1)
    if x2 == 0:
        return None if sign else 0
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p != 0:
        x = x * modp_sqrt_m1 % p
    if (x * x - x2) % p != 0:
        return None
    if (x & 1) != sign:
        x = p - x
    return x


g_y = 4 * modp_inv(5) % p
g_x = recover_x(g_y, 0)
G = (g_x, g_y, 1, g_x * g_y % p)


def point_compress(P):
    zinv = modp_inv(P[2])
    x, y = P[0] * zinv % p, P[1] * zinv % p
    return int.to_bytes(y | ((x & 1) << 255), 32, "little")


def point_decompress(s):
    y = int.from_bytes(s, "little")
    sign = y >> 255
    y &= (1 << 255) - 1
    x = recover_x(y, sign)
    return None if x is None else (x, y, 1, x * y % p)


def blake2b(data):
    return hashlib.blake2b(data, digest_size=64).digest()


def sha512(data):
    return hashlib.sha512(data).digest()


def hash_modq(H, data):
    return int.from_bytes(H(data), "little") % q


def secret_expand(H, secret):
    h = H(secret)
    a = int.from_bytes(h[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    return a, h[32:]


def secret_to_public(H, secret):
    a, _ = secret_expand(H, secret)
    return point_compress(point_mul(a, G))


def sign(H, secret, msg):
    a, prefix = secret_expand(H, secret)
    A = point_compress(point_mul(a, G))
    r = hash_modq(H, prefix + msg)
    Rs = point_compress(point_mul(r, G))
    h = hash_modq(H, Rs + A + msg)
    return Rs + int.to_bytes((r + h * a) % q, 32, "little")


def verify(H, public, msg, signature):
    if len(public) != 32 or len(signature) != 64:
        return False
    A = point_decompress(public)
    R = point_decompress(signature[:32])
    if not A or not R:
        return False
    s = int.from_bytes(signature[32:], "little")
    if s >= q:
        return False
    h = hash_modq(H, signature[:32] + public + msg)
    return point_equal(point_mul(s, G), point_add(R, point_mul(h, A)))


# RFC 8032 section 7.1, TEST 1 to 3: secret, public, message, signature.
VECTORS = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
]


def selftest():
    for secret, public, msg, signature in VECTORS:
        secret, public, msg, signature = map(bytes.fromhex, (secret, public, msg, signature))
        assert secret_to_public(sha512, secret) == public
        assert sign(sha512, secret, msg) == signature
        assert verify(sha512, public, msg, signature)
        assert not verify(sha512, public, msg + b"x", signature)
    print("good")


def release_message(name, archive):
    with open(archive, "rb") as f:
        return TAG + name.encode() + b"\n" + blake2b(f.read())


def main(argv):
    if argv[1] == "selftest":
        selftest()
    elif argv[1] == "public":
        print(secret_to_public(blake2b, bytes.fromhex(argv[2])).hex())
    elif argv[1] == "sign":
        signature = sign(blake2b, bytes.fromhex(argv[2]), release_message(argv[3], argv[4]))
        with open(argv[5], "wb") as f:
            f.write(signature)
    elif argv[1] == "check":
        with open(argv[5], "rb") as f:
            signature = f.read()
        good = verify(blake2b, bytes.fromhex(argv[2]), release_message(argv[3], argv[4]), signature)
        print("good" if good else "wrong")


if __name__ == "__main__":
    main(sys.argv)
