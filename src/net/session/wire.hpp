// The session's datagram header and the encodings its datagrams and messages share: blobs, short
// texts, address lists, the acknowledgement bitmap and the timing block. All little-endian.
// Readers never throw: a short or malformed field clears the Reader's ok flag and gives zero or
// empty values, and the caller checks the flag once at the end.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

inline constexpr std::uint8_t kMagic0 = 0x51;  // "QR"
inline constexpr std::uint8_t kMagic1 = 0x52;
inline constexpr std::uint8_t kProtocolVersion = 16;
inline constexpr std::size_t kHeaderBytes = 13;
inline constexpr std::uint8_t kNoSender = 255;
inline constexpr std::uint8_t kFirstSpectatorId = 16;
// A first contact: set in the kind byte, the sender's public key follows the header in the clear
// part (authenticated with it), for a joiner that came without the host's key.
inline constexpr std::uint8_t kKeyedKind = 0x80;

enum class DatagramKind : std::uint8_t {
    hello = 1,
    join_request = 2,
    data = 3,
    inputs = 4,
    refusal = 5,
    punch = 6,
    goodbye = 7,
    unreliable_25 = 8,
    unreliable_copy = 9,
};

// The header's fields, as read from a datagram.
struct Header {
    std::uint8_t kind = 0;
    std::uint64_t session_id = 0;
    std::uint8_t sender = kNoSender;
};

std::vector<std::uint8_t> datagram_header(std::uint8_t kind, std::uint64_t session_id, std::uint8_t sender);
// The header of a datagram with our magic and version; nothing for anything else.
std::optional<Header> read_header(std::span<const std::uint8_t> datagram);

// Little-endian appends.
void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v);
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);

void write_blob(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> read_blob(Reader& in);
// Cut to its first 255 bytes.
void write_short_text(std::vector<std::uint8_t>& out, const std::string& text);
std::string read_short_text(Reader& in);

// At most 16 entries: the IPv4 value least significant byte first, then the port.
void write_addresses(std::vector<std::uint8_t>& out, const std::vector<Address>& addresses);
std::vector<Address> read_addresses(Reader& in);

// Bit b says the piece at cumulative acknowledgement + 1 + b came.
using AckBits = std::array<std::uint64_t, 32>;
void write_acks(std::vector<std::uint8_t>& out, const AckBits& words);
AckBits read_acks(Reader& in);

// What we know of one peer's clock, for the timing block we send it and read from it.
struct PeerTiming {
    std::uint32_t latest = 0;      // the latest clock value seen from the peer
    std::uint32_t latest_at = 0;   // our clock (µs) when it came
    bool seen = false;
    std::uint32_t last_echo = 0;   // the last echo taken from the peer
    bool echo_taken = false;
};

// Our clock: microseconds since the session started, cut to 32 bits.
std::uint32_t session_clock(std::int64_t now_ns, std::int64_t start_ns);

// Writes the 13 bytes; returns our clock value written (the datagram's time stamp).
std::uint32_t write_timing(std::vector<std::uint8_t>& out, const PeerTiming& peer, std::int64_t start_ns,
                           std::int64_t now_ns);
struct TimingSample {
    std::uint32_t echo = 0;       // our clock value that the peer echoes
    std::uint32_t peer_held = 0;  // the peer's clock when that value came to it
};
// Reads the 13 bytes and keeps the peer's newer clock value; a new echo gives a sample.
std::optional<TimingSample> read_timing(Reader& in, PeerTiming& peer, std::int64_t start_ns, std::int64_t now_ns);

// Sequence numbers and clocks wrap at 32 bits and are ordered by the sign of their difference.
// One place on the wire: IPv4 and port, whether reached through the relay or not.
inline bool same_place(const Address& a, const Address& b) { return a.ip == b.ip && a.port == b.port; }

inline std::int32_t seq_diff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

}  // namespace net
