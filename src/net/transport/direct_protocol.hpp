// The direct rooms' datagrams ("QD"): the header, the fourteen kinds, and the encodings their
// fields share. Integers are little-endian; a name is a length byte and at most 255 bytes; an
// address is its ip (u32) and port (u16); delays travel as whole microseconds, 0xFFFFFFFF for
// unknown.
//
// Kinds 2 to 12 are sealed for their one receiver (peer_keys.hpp): their clear part is the header
// with its room id and, where the kind has one, the seat byte (and the host's public key on kinds
// 2 and 3, which have no key yet to open under); the rest is the sealed body. Kinds 1, 13 and 14
// stay open: a join carries the joiner's key, an announcement only fills a finder's list, and a
// punch does nothing.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/peer_keys.hpp"
#include "net/transport/reader.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net::direct {

enum Kind : std::uint8_t {
    kJoin = 1,
    kWelcome = 2,
    kRefusal = 3,
    kRoom = 4,
    kReady = 5,
    kStatus = 6,
    kPing = 7,
    kPong = 8,
    kPiece = 9,
    kAck = 10,
    kRing = 11,
    kLeave = 12,
    kAnnounce = 13,
    kPunch = 14,
};

inline constexpr std::uint8_t kMagic0 = 0x51;  // "QD"
inline constexpr std::uint8_t kMagic1 = 0x44;
inline constexpr std::uint8_t kProtocol = 1;
inline constexpr std::uint16_t kAnnouncePort = 47327;
inline constexpr std::size_t kPieceBytes = 1200;
inline constexpr std::size_t kMaxListed = 8;  // addresses a join or a seat entry carries

// Clear parts of the sealed kinds.
inline constexpr std::size_t kWelcomeClear = 3 + 8 + 1 + 32;  // header, room id, seat, host key
inline constexpr std::size_t kRefusalClear = 3 + 32;          // header, host key
inline constexpr std::size_t kRoomClear = 3 + 8;              // header, room id
inline constexpr std::size_t kSeatClear = 3 + 8 + 1;          // header, room id, sender's seat

// A link as a seat sees it: reached once a pong came back; delay and jitter in ms, -1 unknown.
struct Link {
    bool reached = false;
    float delay_ms = -1;
    float jitter_ms = -1;
    friend bool operator==(const Link&, const Link&) = default;
};

// More than 2 bytes and the magic.
bool is_direct(std::span<const std::uint8_t> datagram);

std::uint32_t to_micros(float ms);
float from_micros(std::uint32_t us);

// The pieces of an exchange's data: one when it is at most 1200 bytes (empty data too).
std::size_t piece_count(std::size_t length);

class Writer {
public:
    Writer() { bytes_.reserve(64); }
    Writer& u8(std::uint8_t v) { return little(v, 1); }
    Writer& u16(std::uint16_t v) { return little(v, 2); }
    Writer& u32(std::uint32_t v) { return little(v, 4); }
    Writer& u64(std::uint64_t v) { return little(v, 8); }
    Writer& bytes(std::span<const std::uint8_t> b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // The length clipped to 255, then that many bytes.
    Writer& name(std::string_view text);
    Writer& address(const Address& a) { return u32(a.ip).u16(a.port); }
    // The count (at most 8) and the first 8.
    Writer& addresses(std::span<const Address> list);
    Writer& link(const Link& l) { return u8(l.reached ? 1 : 0).u32(to_micros(l.delay_ms)).u32(to_micros(l.jitter_ms)); }
    // The magic and the kind.
    Writer& header(Kind kind) { return u8(kMagic0).u8(kMagic1).u8(kind); }

    std::vector<std::uint8_t>& data() { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    Writer& little(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// Readers that fail as the Reader does: an empty name, a zero address, a short list.
std::string read_name(Reader& r);
Address read_address(Reader& r);
std::vector<Address> read_addresses(Reader& r);
Link read_link(Reader& r);
PublicKey read_key(Reader& r);

// Link measurement from round trips in microseconds: delay half the median, jitter half the 95th
// percentile less the delay; (-1, -1) without samples.
Link measure(std::vector<std::uint32_t> round_trips_us);

// One piece of an exchange, as its body after the seat byte: number, index, count, total, bytes.
std::vector<std::uint8_t> piece_body(std::uint32_t number, std::size_t index, std::span<const std::uint8_t> data);

}  // namespace net::direct
