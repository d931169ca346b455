/*
 * Turns integers, the datagram header and the session's variable-length fields into bytes and
 * back. Writers append to the caller's vector and field readers advance the caller's Reader, so
 * fields must be read in the order they were written. A count goes ahead of its data, four bytes
 * wide for a blob and one byte for texts, addresses and acknowledgement words. The state that
 * lasts between calls is the caller's PeerTiming: read_timing updates it and write_timing sends it
 * back as the echo.
 */
#include "net/session/wire.hpp"

#include <algorithm>

namespace net {

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> datagram_header(std::uint8_t kind, std::uint64_t session_id, std::uint8_t sender) {
    std::vector<std::uint8_t> out;
    out.reserve(1100);  // a data datagram's whole size, so appends don't reallocate
    out.push_back(kMagic0);
    out.push_back(kMagic1);
    out.push_back(kProtocolVersion);
    out.push_back(kind);
    put_u64(out, session_id);
    out.push_back(sender);
    return out;
}

std::optional<Header> read_header(std::span<const std::uint8_t> datagram) {
    // The size test comes first, so an empty datagram is refused before its bytes are indexed.
    if (datagram.size() < kHeaderBytes || datagram[0] != kMagic0 || datagram[1] != kMagic1 ||
        datagram[2] != kProtocolVersion)
        return std::nullopt;
    Reader in(datagram, 3);
    Header h;
    h.kind = in.u8();
    h.session_id = in.u64();
    h.sender = in.u8();
    return h;
}

void write_blob(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> read_blob(Reader& in) {
    const std::uint32_t n = in.u32();
    // The copy is sized by what take gives, not by n: a length of 5 with two bytes left yields an
    // empty blob and a failed reader.
    auto bytes = in.take(n);
    return {bytes.begin(), bytes.end()};
}

void write_short_text(std::vector<std::uint8_t>& out, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string read_short_text(Reader& in) {
    const std::uint8_t n = in.u8();
    auto bytes = in.take(n);
    return {bytes.begin(), bytes.end()};
}

void write_addresses(std::vector<std::uint8_t>& out, const std::vector<Address>& addresses) {
    const std::size_t n = std::min<std::size_t>(addresses.size(), 16);
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        put_u32(out, addresses[i].ip);
        put_u16(out, addresses[i].port);
    }
}

std::vector<Address> read_addresses(Reader& in) {
    const std::uint8_t n = in.u8();
    std::vector<Address> out;
    for (unsigned i = 0; i < n && in.ok(); ++i) {
        Address a;
        a.ip = in.u32();
        a.port = in.u16();
        // Tested before the push, so an entry cut off midway is dropped while the whole ones
        // before it stay.
        if (!in.ok()) break;
        out.push_back(a);
    }
    return out;
}

void write_acks(std::vector<std::uint8_t>& out, const AckBits& words) {
    // Only trailing zero words are dropped, since a word's position is its index: with words 3 and
    // 5 set, n is 6 and 49 bytes go out.
    std::size_t n = words.size();
    while (n > 0 && words[n - 1] == 0) --n;
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) put_u64(out, words[i]);
}

AckBits read_acks(Reader& in) {
    AckBits words{};
    const std::uint8_t n = in.u8();
    if (n > words.size()) {
        in.take(in.remaining() + 1);  // fails the reader
        return words;
    }
    for (unsigned i = 0; i < n; ++i) {
        const std::uint64_t w = in.u64();
        if (!in.ok()) break;
        words[i] = w;
    }
    return words;
}

std::uint32_t session_clock(std::int64_t now_ns, std::int64_t start_ns) {
    // Wraps after 2^32 µs, about 71.6 minutes, so compare values with seq_diff and not with <.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>((now_ns - start_ns) / 1000));
}

std::uint32_t write_timing(std::vector<std::uint8_t>& out, const PeerTiming& peer, std::int64_t start_ns,
                           std::int64_t now_ns) {
    const std::uint32_t ours = session_clock(now_ns, start_ns);
    put_u32(out, ours);
    put_u32(out, peer.latest);
    put_u32(out, peer.latest_at);
    out.push_back(peer.seen ? 1 : 0);
    return ours;
}

std::optional<TimingSample> read_timing(Reader& in, PeerTiming& peer, std::int64_t start_ns, std::int64_t now_ns) {
    const std::uint32_t clock = in.u32();
    const std::uint32_t echo = in.u32();
    const std::uint32_t held = in.u32();
    const std::uint8_t has_echo = in.u8();
    // Nothing is stored before this check, so a cut block leaves peer unchanged.
    if (!in.ok()) return std::nullopt;
    // From 0xFFFFFF00 to 0x10 the difference is +272, so the wrapped value counts as newer. A
    // repeated clock gives 0 and keeps the first arrival time.
    if (!peer.seen || seq_diff(clock, peer.latest) > 0) {
        peer.latest = clock;
        peer.latest_at = session_clock(now_ns, start_ns);
        peer.seen = true;
    }
    // echo_taken lets a first echo of 0 count, though last_echo also starts at 0.
    if (has_echo && (!peer.echo_taken || echo != peer.last_echo)) {
        peer.last_echo = echo;
        peer.echo_taken = true;
        return TimingSample{echo, held};
    }
    return std::nullopt;
}

}  // namespace net
