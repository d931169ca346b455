// The bit buffer is 64 bits wide, next bit in bit 0. While 8 input bytes remain it is topped up with
// one unaligned load (the bits above the count are then the stream's own next bits, so a later load
// ORs the same values in); near the end it is filled a byte at a time. Each symbol's refill leaves
// more than 56 bits, enough for a length code, its extra bits, a distance code and its extra bits.
#include "m3/rom/inflate.hpp"

#include <cstring>

namespace m3 {

namespace {

struct Huffman {
    std::uint16_t count[16];    // codes per length
    std::uint16_t symbol[288];  // symbols in canonical order
    std::uint16_t fast[1024];   // next 10 bits -> symbol << 4 | length; 0: longer or no code
};

constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Kind { code_lengths, literals, distances };

class Inflater {
public:
    struct Bad {};

    Inflater(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out, std::size_t out_len)
        : in_(in), in_len_(in_len), out_(out), out_len_(out_len) {}

    bool run();

private:
    void refill() {
        if (in_len_ - pos_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, in_ + pos_, 8);
            bits_ |= v << nbits_;
            pos_ += (63 - nbits_) >> 3;
            nbits_ |= 56;
        } else {
            while (nbits_ <= 56 && pos_ < in_len_) {
                bits_ |= std::uint64_t(in_[pos_++]) << nbits_;
                nbits_ += 8;
            }
        }
    }
    std::uint32_t take(int n) {  // n <= 32, after a refill
        if (n > nbits_) throw Bad{};
        const std::uint32_t v = std::uint32_t(bits_ & ((std::uint64_t(1) << n) - 1));
        bits_ >>= n;
        nbits_ -= n;
        return v;
    }
    std::uint32_t need(int n) {
        if (n > nbits_) refill();
        return take(n);
    }
    int decode(const Huffman& h);
    int decode_slow(const Huffman& h);
    void stored();
    void dynamic();
    void codes(const Huffman& lit, const Huffman& dist);

    const std::uint8_t* in_;
    std::size_t in_len_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    int nbits_ = 0;
    std::uint8_t* out_;
    std::size_t out_len_;
    std::size_t wpos_ = 0;
};

// Builds the tables of one code from its lengths. An over-subscribed code is bad; an incomplete one
// is taken only when exactly one symbol has a length (any length: that one code is all zero bits),
// and a distance code with no lengths at all is taken (a match in its block then fails to decode).
void build(Huffman& h, const std::uint8_t* lengths, int n, Kind kind) {
    std::memset(h.count, 0, sizeof h.count);
    for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
    const int used = n - h.count[0];
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left = (left << 1) - h.count[len];
        if (left < 0) throw Inflater::Bad{};
    }
    if (left > 0) {
        const bool taken = kind != Kind::code_lengths && (used == 1 || (used == 0 && kind == Kind::distances));
        if (!taken) throw Inflater::Bad{};
    }
    std::uint16_t offs[16];
    offs[1] = 0;
    for (int len = 1; len < 15; ++len) offs[len + 1] = std::uint16_t(offs[len] + h.count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s]) h.symbol[offs[lengths[s]]++] = std::uint16_t(s);

    std::memset(h.fast, 0, sizeof h.fast);
    unsigned code = 0, index = 0;
    for (int len = 1; len <= 10; ++len) {
        for (unsigned k = 0; k < h.count[len]; ++k, ++code, ++index) {
            unsigned rev = 0;
            for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            const std::uint16_t entry = std::uint16_t(h.symbol[index] << 4 | len);
            for (unsigned i = rev; i < 1024; i += 1u << len) h.fast[i] = entry;
        }
        code <<= 1;
    }
}

const Huffman& fixed_literals() {
    static const Huffman h = [] {
        Huffman t;
        std::uint8_t lengths[288];
        for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        build(t, lengths, 288, Kind::literals);
        return t;
    }();
    return h;
}

const Huffman& fixed_distances() {
    static const Huffman h = [] {
        Huffman t;
        // All 32 five-bit codes, so the table is complete; 30 and 31 are refused where they decode.
        std::uint8_t lengths[32];
        std::memset(lengths, 5, sizeof lengths);
        build(t, lengths, 32, Kind::distances);
        return t;
    }();
    return h;
}

int Inflater::decode_slow(const Huffman& h) {
    // Canonical decoding a bit at a time, for codes longer than the fast table's 10 bits.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        if (len > nbits_) throw Bad{};
        code |= int((bits_ >> (len - 1)) & 1);
        const int count = h.count[len];
        if (code - first < count) {
            bits_ >>= len;
            nbits_ -= len;
            return h.symbol[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    throw Bad{};
}

inline int Inflater::decode(const Huffman& h) {
    const unsigned e = h.fast[bits_ & 1023];
    if (e) {
        const int len = int(e & 15);
        if (len > nbits_) throw Bad{};
        bits_ >>= len;
        nbits_ -= len;
        return int(e >> 4);
    }
    return decode_slow(h);
}

void Inflater::stored() {
    // Back to the byte boundary, and give the buffer's whole bytes back to the input.
    take(nbits_ & 7);
    pos_ -= std::size_t(nbits_ >> 3);
    bits_ = 0;
    nbits_ = 0;
    if (in_len_ - pos_ < 4) throw Bad{};
    const unsigned len = in_[pos_] | unsigned(in_[pos_ + 1]) << 8;
    const unsigned nlen = in_[pos_ + 2] | unsigned(in_[pos_ + 3]) << 8;
    pos_ += 4;
    if ((len ^ nlen) != 0xFFFF || len > out_len_ - wpos_) throw Bad{};
    if (in_len_ - pos_ < len) throw Bad{};
    if (len) std::memcpy(out_ + wpos_, in_ + pos_, len);  // an empty output may have no storage
    pos_ += len;
    wpos_ += len;
}

void Inflater::dynamic() {
    refill();
    const int nlit = int(take(5)) + 257, ndist = int(take(5)) + 1, ncode = int(take(4)) + 4;
    if (nlit > 286 || ndist > 30) throw Bad{};
    std::uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[code_length_order[i]] = std::uint8_t(need(3));
    Huffman lencode;
    build(lencode, lengths, 19, Kind::code_lengths);

    std::uint8_t all[320] = {};
    int i = 0;
    while (i < nlit + ndist) {
        refill();
        const int sym = decode(lencode);
        if (sym < 16) {
            all[i++] = std::uint8_t(sym);
            continue;
        }
        int repeat, value = 0;
        if (sym == 16) {
            if (i == 0) throw Bad{};
            value = all[i - 1];
            repeat = 3 + int(take(2));
        } else if (sym == 17) {
            repeat = 3 + int(take(3));
        } else {
            repeat = 11 + int(take(7));
        }
        if (i + repeat > nlit + ndist) throw Bad{};
        while (repeat--) all[i++] = std::uint8_t(value);
    }
    if (all[256] == 0) throw Bad{};
    Huffman lit, dist;
    build(lit, all, nlit, Kind::literals);
    build(dist, all + nlit, ndist, Kind::distances);
    codes(lit, dist);
}

void Inflater::codes(const Huffman& lit, const Huffman& dist) {
    std::uint8_t* const out = out_;
    const std::size_t out_len = out_len_;
    for (;;) {
        refill();
        int sym = decode(lit);
        if (sym < 256) {
            if (wpos_ == out_len) throw Bad{};
            out[wpos_++] = std::uint8_t(sym);
            // Up to two more literals fit in what the refill brought (a code is at most 15 bits).
            if (nbits_ >= 30) {
                sym = decode(lit);
                if (sym < 256) {
                    if (wpos_ == out_len) throw Bad{};
                    out[wpos_++] = std::uint8_t(sym);
                    sym = decode(lit);
                    if (sym < 256) {
                        if (wpos_ == out_len) throw Bad{};
                        out[wpos_++] = std::uint8_t(sym);
                        continue;
                    }
                }
                if (nbits_ < 48) refill();
            } else {
                continue;
            }
        }
        if (sym == 256) return;
        sym -= 257;
        if (sym >= 29) throw Bad{};
        const std::size_t length = length_base[sym] + take(length_extra[sym]);
        const int dsym = decode(dist);
        if (dsym >= 30) throw Bad{};
        const std::size_t distance = dist_base[dsym] + take(dist_extra[dsym]);
        if (distance > wpos_ || length > out_len - wpos_) throw Bad{};

        std::uint8_t* d = out + wpos_;
        const std::uint8_t* s = d - distance;
        const std::size_t room = out_len - wpos_;
        wpos_ += length;
        if (distance >= 16 && room >= length + 16) {
            // Whole 16-byte chunks, the last one writing a little past the match (inside the output).
            for (std::size_t k = 0; k < length; k += 16) std::memcpy(d + k, s + k, 16);
        } else if (distance >= 8 && room >= length + 8) {
            for (std::size_t k = 0; k < length; k += 8) std::memcpy(d + k, s + k, 8);
        } else if (distance == 1) {
            std::memset(d, *s, length);
        } else {
            for (std::size_t k = 0; k < length; ++k) d[k] = s[k];
        }
    }
}

bool Inflater::run() {
    for (;;) {
        refill();
        const unsigned final_block = take(1);
        const unsigned type = take(2);
        if (type == 0)
            stored();
        else if (type == 1)
            codes(fixed_literals(), fixed_distances());
        else if (type == 2)
            dynamic();
        else
            return false;
        if (final_block) return wpos_ == out_len_;
    }
}

}  // namespace

bool inflate(const std::uint8_t* input, std::size_t input_length, std::vector<std::uint8_t>& output,
             std::size_t expected_size) {
    output.assign(expected_size, 0);
    Inflater state(input, input_length, output.data(), expected_size);
    try {
        return state.run();
    } catch (const Inflater::Bad&) {
        return false;
    }
}

}  // namespace m3
