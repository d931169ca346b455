// SHA-256 exactly as FIPS 180-4 defines it, fed in pieces of any size (the update download checks
// every downloaded file against the digest the code host publishes).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace net {

struct Sha256 {
    std::uint32_t hash[8];
    std::uint8_t block[64];
    std::uint64_t buffered;  // bytes in block, 0..63 between calls
    std::uint64_t length;    // message bytes so far (up to 2^61 - 1)

    void init();
    void update(const void* bytes, std::uint64_t count);
    // Pads, writes the digest big-endian; init again before another use.
    void finish(std::uint8_t out[32]);
};

void sha256(std::span<const std::uint8_t> bytes, std::uint8_t out[32]);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::uint8_t digest[32]);

}  // namespace net
