// Fuzz targets of the session's wire, one per build (NET_SESSION_TARGET): the intake behind the
// seal (the input is a datagram's header and body, sealed here under the pair's key, so what is
// fuzzed is everything the session reads once a datagram opened), and piece sequences into a
// channel. Each checks what must hold whatever the bytes.
#include "net/session/channel.hpp"
#include "net/session/session_impl.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_intake(const std::uint8_t* data, std::size_t size) {
    static net::Session::Impl* impl = [] {
        auto* m = new net::Session::Impl(nullptr, {}, 1);
        m->session_id = 0xABC;
        m->our_seat = 0;
        m->seat_count = 2;
        return m;
    }();
    static net::KeyPair peer_keys = net::KeyPair::generate();
    // A fresh channel pair for each input, so every counter is new.
    impl->seats[1] = net::Session::Impl::Seat{};
    impl->seats[1].present = true;
    impl->seats[1].peer = net::PeerChannel::make(impl->keys, peer_keys.public_key());
    auto sealer = *net::PeerChannel::make(peer_keys, impl->keys.public_key());
    std::span<const std::uint8_t> d(data, size);
    // Unsealed as it came, then sealed as a peer would.
    impl->take_datagram({0x7F000001, 9}, d);
    std::vector<std::uint8_t> header = net::datagram_header(size ? data[0] % 10 : 3, 0xABC, 1);
    auto sealed = sealer.seal(header, d.subspan(size ? 1 : 0));
    impl->take_datagram({0x7F000001, 9}, sealed);
    const net::Channel& c = impl->seats[1].channel;
    check(c.in.size() < net::kAckSpan);
    check(c.assembly.size() <= net::kMaxMessage && c.urgent_assembly.size() <= net::kMaxMessage);
}

void fuzz_pieces(const std::uint8_t* data, std::size_t size) {
    // Each record: u16 offset from next_in (signed), u8 flags, u8 length.
    net::Channel c;
    c.next_in = 0xFFFFFF00u;  // across the wrap
    std::uint64_t delivered = 0, taken_bytes = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const auto offset = static_cast<std::int16_t>(data[i] | data[i + 1] << 8);
        const std::uint8_t flags = data[i + 2] & 7;
        const std::vector<std::uint8_t> bytes(data[i + 3], static_cast<std::uint8_t>(i));
        const std::uint32_t before = c.next_in;
        auto done = c.take_piece(c.next_in + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)), flags, bytes);
        check(net::seq_diff(c.next_in, before) >= 0);
        check(c.in.size() < net::kAckSpan);
        for (const auto& m : done) delivered += m.size();
        taken_bytes += bytes.size();
        // Every held piece is acknowledged by exactly one bit.
        std::size_t bits = 0;
        for (std::uint64_t w : c.ack_bits()) bits += static_cast<std::size_t>(__builtin_popcountll(w));
        check(bits == c.in.size());
    }
    (void)delivered;
    (void)taken_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if NET_SESSION_TARGET == 0
    fuzz_intake(data, size);
#else
    fuzz_pieces(data, size);
#endif
    return 0;
}
