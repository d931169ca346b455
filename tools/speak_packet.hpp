// Speak packets: a cabinet's link packet as it travels to the other PCs so that they can check,
// replace or guess the packets their side runs make for it. A 21-byte header (kind with the
// provisional bit, the number of the last area sent, the packet's size and FNV-1a hash) and, for
// a link area, the area packed with zstd whole or as the XOR with the last area sent; one whole
// area goes out for every seven deltas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tools::speak {

// The game's link area: 576 words, a 256-byte head and four 512-byte slots.
inline constexpr std::size_t kAreaSize = 2304;
inline constexpr std::size_t kHeaderSize = 21;
inline constexpr std::uint8_t kProvisional = 0x40;
enum Kind : std::uint8_t { whole = 0, delta = 1, no_area = 2 };

using Area = std::array<std::uint8_t, kAreaSize>;

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes);
// At least an area's bytes, and not one of the ring's own packets (those are compared by size
// and hash alone).
bool is_link_area(std::span<const std::uint8_t> bytes);

struct Header {
    std::uint8_t kind = no_area;  // bits 0-5 and 7 of the first byte
    bool provisional = false;
    std::uint64_t reference = 0;  // the last area the sender sent before this one
    std::uint32_t size = 0;
    std::uint64_t hash = 0;
};
std::optional<Header> read_header(std::span<const std::uint8_t> packet);

// What a sender keeps between packets: the last area sent (the base of the next delta), its
// number and the deltas since the last whole area.
class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    // `area` is null for a packet that is not a link area.
    std::vector<std::uint8_t> build(const Area* area, std::uint32_t size, std::uint64_t hash, std::uint64_t number,
                                    bool provisional);

private:
    struct Packer;
    std::unique_ptr<Packer> packer_;  // zstd's context, kept for the next packet
    Area base_{};
    bool has_base_ = false;
    std::uint64_t base_number_ = 0;
    unsigned deltas_ = 0;
};

// The area a packet's body unpacks to: false unless it is exactly one area (at most that much is
// ever unpacked). A delta is returned as it came, still to be XORed with its base.
bool unpack_body(std::span<const std::uint8_t> packet, Area& out);

}  // namespace tools::speak
