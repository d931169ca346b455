/*
 * Computes SHA-1, MD5 and HMAC-SHA1 over byte spans. SHA-1 runs as a stream that compresses
 * 64-byte blocks as they fill, which lets the HMAC feed its key pad and the message one after the
 * other without joining them. MD5 instead pads a copy of the whole input and walks it block by
 * block. The block functions update the chaining words they are given, and no state outlives a
 * call.
 */
#include "net/transport/digests.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace net::stun {

namespace {

// Assembled byte by byte, so the result depends neither on the machine's byte order nor on
// alignment. SHA-1 reads its words this way round, MD5 the other.
std::uint32_t big32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t little32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void sha1_block(std::uint32_t h[5], const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = big32(block + 4 * t);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (t < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        // The 80-word schedule is kept in a ring of 16, where slot t & 15 still holds word t - 16
        // until it is overwritten here. For t = 16 the inputs are slots 13, 8, 2 and 0.
        if (t >= 16) w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        std::uint32_t temp = std::rotl(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    // The block's result is added to the previous chaining values, not stored over them; the next
    // block starts from the sums.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

void md5_block(std::uint32_t h[4], const std::uint8_t* block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = little32(block + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        // Which message word this step takes. Each round visits all 16 in a different order: step
        // 17 is in round 1 and takes (5 * 17 + 1) % 16 = 6.
        int g;
        const int round = i / 16;
        if (round == 0) f = (b & c) | (~b & d), g = i;
        else if (round == 1) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        else if (round == 2) f = b ^ c ^ d, g = (3 * i + 5) % 16;
        else f = c ^ (b | ~d), g = (7 * i) % 16;
        // Each round cycles through its own four shifts: step 21 is in round 1 with i % 4 = 1, so
        // it uses entry 5, a rotation by 9.
        const std::uint32_t rotated = std::rotl(a + f + kMd5K[i] + m[g], kMd5Shift[round * 4 + i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

// SHA-1 over pieces, full blocks straight from the input and only the tail padded in place: the
// integrity check of every relay answer runs through it.
class Sha1Stream {
public:
    // Keeps held_ below 64 between calls. With 40 bytes held and 100 added, 24 complete the held
    // block, 64 are compressed straight from the input and 12 are kept.
    void add(const std::uint8_t* p, std::size_t n) {
        total_ += n;
        if (held_ > 0) {
            const std::size_t take = std::min(n, 64 - held_);
            std::memcpy(block_ + held_, p, take);
            held_ += take, p += take, n -= take;
            // Still no full block, so the bytes stay held; going on would reset held_ below and
            // lose them.
            if (held_ < 64) return;
            sha1_block(h_, block_);
            held_ = 0;
        }
        for (; n >= 64; p += 64, n -= 64) sha1_block(h_, p);
        // The test also keeps memcpy from being handed the null pointer an empty span may carry.
        if (n > 0) std::memcpy(block_, p, n);
        held_ = n;
    }
    // Uses up the stream: the padding goes into the held block and the chaining words, so nothing
    // may be added and end can't be called again.
    Sha1 end() {
        const std::uint64_t bits = total_ * 8;
        block_[held_++] = 0x80;
        // The length needs the last 8 bytes. With 55 bytes held the marker makes 56 and it still
        // fits; with 56 it makes 57, so this block is zero-filled and compressed and the length
        // goes into another.
        if (held_ > 56) {
            std::memset(block_ + held_, 0, 64 - held_);
            sha1_block(h_, block_);
            held_ = 0;
        }
        std::memset(block_ + held_, 0, 56 - held_);
        for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        sha1_block(h_, block_);
        Sha1 out;
        for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
        return out;
    }

private:
    std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // Left uninitialised on purpose of order: only the first held_ bytes are ever meaningful.
    std::uint8_t block_[64];
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

// The result is a multiple of 64 bytes: 55 input bytes give 64, and 56 give 128. The flag affects
// only the byte order of the bit count at the end.
std::vector<std::uint8_t> pad_for_digest(std::span<const std::uint8_t> bytes, bool big_endian) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    out.push_back(0x80);
    while (out.size() % 64 != 56) out.push_back(0);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (big_endian ? 56 - 8 * i : 8 * i)));
    return out;
}

Sha1 sha1(std::span<const std::uint8_t> bytes) {
    Sha1Stream s;
    s.add(bytes.data(), bytes.size());
    return s.end();
}

Md5 md5(std::span<const std::uint8_t> bytes) {
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto padded = pad_for_digest(bytes, false);
    for (std::size_t at = 0; at < padded.size(); at += 64) md5_block(h, padded.data() + at);
    Md5 out;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}

Sha1 hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> bytes) {
    std::uint8_t block[64] = {};
    // A key longer than a block is replaced by its 20-byte hash; a shorter one is used as it is.
    // Either way the rest of the block stays zero.
    if (key.size() > 64) {
        const Sha1 hashed = sha1(key);
        std::memcpy(block, hashed.data(), hashed.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    Sha1Stream inner;
    inner.add(pad, 64);
    inner.add(bytes.data(), bytes.size());
    const Sha1 inner_hash = inner.end();
    // The outer pad is built from the same key block, not from the inner pad, which is why the key
    // block is kept unchanged until here.
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
    Sha1Stream outer;
    outer.add(pad, 64);
    outer.add(inner_hash.data(), inner_hash.size());
    return outer.end();
}

}  // namespace net::stun
