// The digests of STUN's long-term credentials: SHA-1 (RFC 3174), MD5 (RFC 1321) and HMAC-SHA1
// (RFC 2104). Written here rather than taken from a crypto library so the codec stands alone;
// the tests hold them to python3's hashlib and hmac and to openssl dgst.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace net::stun {

using Sha1 = std::array<std::uint8_t, 20>;
using Md5 = std::array<std::uint8_t, 16>;

Sha1 sha1(std::span<const std::uint8_t> bytes);
Md5 md5(std::span<const std::uint8_t> bytes);
// A key longer than the 64-byte block is hashed first.
Sha1 hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> bytes);

// The message padding that SHA-1 and MD5 share: 0x80, zeros up to 56 modulo 64, and the length in
// bits as 64 bits (big-endian for SHA-1, little-endian for MD5).
std::vector<std::uint8_t> pad_for_digest(std::span<const std::uint8_t> bytes, bool big_endian);

}  // namespace net::stun
