/*
 * Turns the fields of direct datagrams into bytes and back, and reduces round trips to a delay and
 * a jitter. Writers and readers mirror each other field by field, so a change to one needs the
 * same change to the other. Readers check the Reader after taking their fields and return an empty
 * or default value on a short read.
 */
#include "net/transport/direct_protocol.hpp"

#include <algorithm>
#include <cmath>

namespace net::direct {

bool is_direct(std::span<const std::uint8_t> d) { return d.size() > 2 && d[0] == kMagic0 && d[1] == kMagic1; }

std::uint32_t to_micros(float ms) {
    // Written as a negated test so that NaN, like a negative delay, becomes unknown.
    if (!(ms >= 0)) return 0xFFFFFFFFu;
    const double us = static_cast<double>(ms) * 1000.0;
    // Capped one below the unknown marker, so a huge delay still reads as known.
    return us >= 4294967294.0 ? 0xFFFFFFFEu : static_cast<std::uint32_t>(us);
}

float from_micros(std::uint32_t us) { return us == 0xFFFFFFFFu ? -1.0f : static_cast<float>(us) / 1000.0f; }

std::size_t piece_count(std::size_t length) { return length <= kPieceBytes ? 1 : (length + kPieceBytes - 1) / kPieceBytes; }

Writer& Writer::name(std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    u8(static_cast<std::uint8_t>(n));
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    return *this;
}

Writer& Writer::addresses(std::span<const Address> list) {
    const std::size_t n = std::min(list.size(), kMaxListed);
    u8(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) address(list[i]);
    return *this;
}

std::string read_name(Reader& r) {
    const std::uint8_t n = r.u8();
    const auto b = r.take(n);
    if (!r.ok()) return {};
    return {b.begin(), b.end()};
}

Address read_address(Reader& r) {
    const std::uint32_t ip = r.u32();
    const std::uint16_t port = r.u16();
    if (!r.ok()) return {};
    return {ip, port, false};
}

std::vector<Address> read_addresses(Reader& r) {
    const std::uint8_t n = r.u8();
    std::vector<Address> out;
    for (std::uint8_t i = 0; i < n && r.ok(); ++i) {
        const Address a = read_address(r);
        if (r.ok()) out.push_back(a);
    }
    // A list cut short is dropped whole, not returned in part.
    if (!r.ok()) out.clear();
    return out;
}

Link read_link(Reader& r) {
    Link l;
    l.reached = r.u8() != 0;
    l.delay_ms = from_micros(r.u32());
    l.jitter_ms = from_micros(r.u32());
    if (!r.ok()) return {};
    return l;
}

PublicKey read_key(Reader& r) {
    PublicKey k{};
    const auto b = r.take(k.size());
    if (r.ok()) std::copy(b.begin(), b.end(), k.begin());
    return k;
}

Link measure(std::vector<std::uint32_t> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    Link l;
    // Dividing by 2000 halves and turns microseconds into ms: 8000, 10000, 12000 and 40000 give a
    // delay of 6 and a jitter of 20 - 6 = 14.
    l.delay_ms = static_cast<float>(samples[n / 2]) / 2000.0f;
    l.jitter_ms = static_cast<float>(samples[std::min(n * 95 / 100, n - 1)]) / 2000.0f - l.delay_ms;
    return l;
}

std::vector<std::uint8_t> piece_body(std::uint32_t number, std::size_t index, std::span<const std::uint8_t> data) {
    // 2500 bytes make pieces of 1200, 1200 and 100; empty data still makes one piece with no
    // bytes.
    const std::size_t from = kPieceBytes * index;
    const std::size_t to = std::min(data.size(), from + kPieceBytes);
    Writer w;
    w.u32(number).u8(static_cast<std::uint8_t>(index)).u8(static_cast<std::uint8_t>(piece_count(data.size())));
    w.u16(static_cast<std::uint16_t>(data.size()));
    if (from < to) w.bytes(data.subspan(from, to - from));
    return w.take();
}

}  // namespace net::direct
