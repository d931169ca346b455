// SHA-256 (FIPS 180-4). Whole blocks of a large input are hashed in place; the sixteen message words
// are loaded and byte-swapped with SSE2, and the 64 rounds run in plain 32-bit arithmetic, unrolled,
// with the schedule kept as a rolling window of sixteen words.
#include "net/formats/sha256.hpp"

#include <cstring>

#include <emmintrin.h>

namespace net {

namespace {

// Hashes a message in 64-byte blocks into eight 32-bit words, which are written out at the end as
// 32 bytes. update first tops up a partly filled block, then hashes whole blocks straight from the
// caller's memory and keeps the tail; finish pads that tail and hashes the last one or two blocks.
// Both go through compress_blocks, whose round macros work on its local variables by name. A
// Sha256 has no constructor, so init must run before the first update.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Sixteen big-endian words from 64 bytes: the bytes of each 16-bit half swapped, then the halves.
inline void load_words(const std::uint8_t* p, std::uint32_t w[16]) {
    for (int i = 0; i < 4; ++i) {
        // An unaligned load, since p may point anywhere into the caller's data.
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        // The bytes 01 02 03 04 are loaded as the halves 0x0201 and 0x0403. This line makes them
        // 0x0102 and 0x0304, and the shuffles exchange the two, so that the word reads 0x01020304.
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
        x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 4 * i), x);
    }
}

// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c: ab
// and bc take turns between two variables.
#define SHA_ROUND(a, b, c, d, e, f, g, h, k, wv, ab, bc)                               \
    do {                                                                               \
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +        \
                                 (g ^ (e & (f ^ g))) + (k) + (wv);                     \
        ab = a ^ b;                                                                    \
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + (b ^ (ab & bc)); \
        d += t1;                                                                       \
        h = t1 + t2;                                                                   \
    } while (0)

// The next schedule word in place of w[i & 15], i from 16 up.
#define SHA_NEXT(w, i)                                                                          \
    (w[(i) & 15] += (rotr(w[((i) - 2) & 15], 17) ^ rotr(w[((i) - 2) & 15], 19) ^ (w[((i) - 2) & 15] >> 10)) + \
                    w[((i) - 7) & 15] +                                                         \
                    (rotr(w[((i) - 15) & 15], 7) ^ rotr(w[((i) - 15) & 15], 18) ^ (w[((i) - 15) & 15] >> 3)))

// No value moves between rounds; the letters are passed one place further on instead, so that the
// sums left in h and d are the next round's a and e. After eight rounds each letter is back in its
// place, and so are x and y, which lets the groups follow one another directly. W must be expanded
// once per round, because SHA_NEXT changes w.
#define SHA_EIGHT(i, W)                                                 \
    SHA_ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W((i) + 0), x, y);    \
    SHA_ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((i) + 1), y, x);    \
    SHA_ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((i) + 2), x, y);    \
    SHA_ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((i) + 3), y, x);    \
    SHA_ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((i) + 4), x, y);    \
    SHA_ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((i) + 5), y, x);    \
    SHA_ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((i) + 6), x, y);    \
    SHA_ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((i) + 7), y, x)

void compress_blocks(std::uint32_t state[8], const std::uint8_t* p, std::uint64_t blocks) {
    std::uint32_t w[16];
    while (blocks--) {
        load_words(p, w);
        p += 64;
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // The first round reads y as its b ^ c; x is written there before anything reads it.
        std::uint32_t x, y = b ^ c;
#define W_FIRST(i) w[i]
#define W_LATER(i) SHA_NEXT(w, i)
        SHA_EIGHT(0, W_FIRST);
        SHA_EIGHT(8, W_FIRST);
        // From here each new word replaces the one sixteen places back, so the rounds must run in
        // rising order: round 16 adds to w[0] what it derives from w[14], w[9] and w[1].
        SHA_EIGHT(16, W_LATER);
        SHA_EIGHT(24, W_LATER);
        SHA_EIGHT(32, W_LATER);
        SHA_EIGHT(40, W_LATER);
        SHA_EIGHT(48, W_LATER);
        SHA_EIGHT(56, W_LATER);
#undef W_FIRST
#undef W_LATER
        // The rounds' result is added to the state they started from, modulo 2^32, and the next
        // block starts from that sum.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace

void Sha256::init() {
    // block needs no clearing, as only its first buffered bytes are ever read.
    std::memcpy(hash, initial, sizeof hash);
    buffered = 0;
    length = 0;
}

void Sha256::update(const void* bytes, std::uint64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    length += count;
    if (count == 0) return;  // bytes may be null then
    // With 60 bytes waiting and 200 coming in, 4 complete the block, the next 192 are hashed in
    // place as three blocks, and the last 4 wait in block.
    if (buffered) {
        const std::uint64_t take = count < 64 - buffered ? count : 64 - buffered;
        std::memcpy(block + buffered, p, take);
        buffered += take;
        p += take;
        count -= take;
        if (buffered < 64) return;
        compress_blocks(hash, block, 1);
        buffered = 0;
    }
    // block is empty at this point; hashing in place while older bytes still waited would put the
    // message out of order.
    if (count >= 64) {
        compress_blocks(hash, p, count / 64);
        p += count & ~std::uint64_t(63);
        count &= 63;
    }
    if (count) {
        std::memcpy(block, p, count);
        buffered = count;
    }
}

void Sha256::finish(std::uint8_t out[32]) {
    const std::uint64_t bits = length * 8;
    // There is room for this byte, as buffered is at most 63 between calls.
    block[buffered++] = 0x80;
    // The last eight bytes of the final block hold the message length in bits. A tail of 55 bytes
    // grows to 56 and still fits; one of 56 grows to 57, so the length goes into a further block.
    if (buffered > 56) {
        std::memset(block + buffered, 0, 64 - buffered);
        compress_blocks(hash, block, 1);
        buffered = 0;
    }
    std::memset(block + buffered, 0, 56 - buffered);
    // Big-endian: i = 0 stores the top byte, shifted down by 56, and i = 7 the lowest.
    for (int i = 0; i < 8; ++i) block[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
    compress_blocks(hash, block, 1);
    buffered = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(hash[i] >> (24 - 8 * j));
}

void sha256(std::span<const std::uint8_t> bytes, std::uint8_t out[32]) {
    Sha256 s;
    s.init();
    // An empty span may carry a null pointer; update returns before using it, and finish then
    // hashes a single block of padding.
    s.update(bytes.data(), bytes.size());
    s.finish(out);
}

std::string sha256_hex(const std::uint8_t digest[32]) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s(64, '0');
    for (int i = 0; i < 32; ++i) {
        // The high four bits come first: 0x3f becomes "3f".
        s[2 * i] = hex[digest[i] >> 4];
        s[2 * i + 1] = hex[digest[i] & 15];
    }
    return s;
}

}  // namespace net
