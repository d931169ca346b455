/*
 * Builds and reads the packets that carry a link packet's size and hash and, for a link area, its
 * compressed bytes. The sender's Encoder remembers the last area it was given and packs the next
 * one whole or as the XOR with it, so the order of build calls matters. The receiver takes the
 * header with read_header and the body with unpack_body, and undoes the XOR itself.
 */
#include "tools/speak_packet.hpp"

#include <cstring>
#include <memory>

#include <zstd.h>

namespace tools::speak {

namespace {

// Any level serves the receiver; a low one keeps the board thread's share small.
constexpr int kLevel = 1;

// Lowest byte first whatever the machine's own order: 2304 in 4 bytes goes out as 00 09 00 00
// (hexadecimal).
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The size test comes first because the comparisons read 8 bytes.
bool is_link_area(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kAreaSize) return false;
    return std::memcmp(bytes.data(), "M3RINGP3", 8) != 0 && std::memcmp(bytes.data(), "M3RINGS1", 8) != 0;
}

// Offsets 0, 1, 9 and 13 must match the order in which build writes the fields. The kind isn't
// checked: 0x41 gives delta with the provisional bit, 0x43 gives kind 3.
std::optional<Header> read_header(std::span<const std::uint8_t> p) {
    if (p.size() < kHeaderSize) return std::nullopt;
    Header h;
    h.kind = p[0] & ~kProvisional;
    h.provisional = (p[0] & kProvisional) != 0;
    h.reference = get_le(p.data() + 1, 8);
    h.size = static_cast<std::uint32_t>(get_le(p.data() + 9, 4));
    h.hash = get_le(p.data() + 13, 8);
    return h;
}

struct Encoder::Packer {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~Packer() { ZSTD_freeCCtx(context); }
};

Encoder::Encoder() : packer_(std::make_unique<Packer>()) {}
// Defaulted here because the unique_ptr needs the full Packer to delete it.
Encoder::~Encoder() = default;

std::vector<std::uint8_t> Encoder::build(const Area* area, std::uint32_t size, std::uint64_t hash,
                                         std::uint64_t number, bool provisional) {
    std::vector<std::uint8_t> out;
    std::uint8_t kind = no_area;
    Area body{};
    std::uint64_t reference = 0;
    if (area) {
        reference = base_number_;
        // The first area goes whole, the next seven as deltas, and the eighth count makes a whole
        // one again.
        if (!has_base_ || ++deltas_ > 7) {
            kind = whole;
            deltas_ = 0;
            body = *area;
        } else {
            kind = delta;
            for (std::size_t i = 0; i < kAreaSize; ++i) body[i] = (*area)[i] ^ base_[i];
        }
        // The base moves on after whole areas and deltas alike, so a delta refers to the area just
        // before it. A packet without an area leaves base and count alone.
        base_ = *area;
        base_number_ = number;
        has_base_ = true;
    }
    out.reserve(kHeaderSize + (area ? ZSTD_compressBound(kAreaSize) : 0));
    out.push_back(static_cast<std::uint8_t>(kind | (provisional ? kProvisional : 0)));
    put_le(out, reference, 8);
    put_le(out, size, 4);
    put_le(out, hash, 8);
    if (area) {
        const std::size_t bound = ZSTD_compressBound(kAreaSize);
        // zstd writes into the vector directly, so it is grown to the worst case first and cut to
        // the real length after.
        out.resize(kHeaderSize + bound);
        const std::size_t n = packer_->context
                                  ? ZSTD_compressCCtx(packer_->context, out.data() + kHeaderSize, bound, body.data(), kAreaSize, kLevel)
                                  : ZSTD_compress(out.data() + kHeaderSize, bound, body.data(), kAreaSize, kLevel);
        out.resize(ZSTD_isError(n) ? kHeaderSize : kHeaderSize + n);
    }
    return out;
}

bool unpack_body(std::span<const std::uint8_t> p, Area& out) {
    if (p.size() <= kHeaderSize) return false;
    // One byte of room past the area tells a longer body from an exact one.
    std::uint8_t room[kAreaSize + 1];
    // Each thread that takes packets keeps its own context.
    thread_local const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    const std::size_t n = context ? ZSTD_decompressDCtx(context.get(), room, sizeof room, p.data() + kHeaderSize, p.size() - kHeaderSize)
                                  : ZSTD_decompress(room, sizeof room, p.data() + kHeaderSize, p.size() - kHeaderSize);
    if (ZSTD_isError(n) || n != kAreaSize) return false;
    // Copied only once the length is right, so on failure out keeps what it had.
    std::memcpy(out.data(), room, kAreaSize);
    return true;
}

}  // namespace tools::speak
