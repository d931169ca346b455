// The session wire's costs, each beside its reference in the same run: cutting and reassembling a
// 64 MiB message beside memcpy of it; a full data datagram's intake (open, acknowledgements,
// piece) beside the peer channel's bare open of the same bytes; a sender's call over a full
// 2048-piece window with nothing due.
#include "net/formats/bench/bench_support.hpp"
#include "net/session/channel.hpp"
#include "net/session/piece_sender.hpp"
#include "net/transport/peer_keys.hpp"

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Seals n full data datagrams (piece numbers 0..n-1, one bitmap word) from a to b.
std::vector<Bytes> sealed_datagrams(net::PeerChannel& a_to_b, std::size_t n) {
    std::vector<Bytes> out;
    out.reserve(n);
    net::Channel tx;
    net::SendContext context;
    context.session_id = 7;
    context.sender = 0;
    net::PeerTiming timing;
    tx.in[5] = {};  // one bitmap word, as a full datagram carries
    tx.next_in = 3;
    Bytes piece(1000);
    std::mt19937 random(3);
    for (auto& x : piece) x = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < n; ++i) {
        net::Piece p;
        p.flags = i % 64 == 0 ? net::kFirst : i % 64 == 63 ? net::kLast : 0;
        p.bytes = piece;
        Bytes d;
        net::build_data_datagram(d, context, tx, timing, &p, static_cast<std::uint32_t>(i));
        out.push_back(a_to_b.seal(std::span(d).first(net::kHeaderBytes), std::span(d).subspan(net::kHeaderBytes)));
    }
    return out;
}

}  // namespace

int main() {
    // Cutting and reassembling.
    const std::size_t size = std::size_t(64) << 20;
    Bytes message(size);
    std::mt19937_64 rng(64);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    Bytes copy(size);
    const double memcpy_s = bench::best_of(5, [&] { std::memcpy(copy.data(), message.data(), size); });
    bool whole = true;
    const double channel_s = bench::best_of(5, [&] {
        net::Channel tx, rx;
        tx.queue(message);
        std::vector<Bytes> done;
        for (std::size_t i = 0; i < tx.out.size(); ++i)
            for (Bytes& m : rx.take_piece(tx.seq_of(i), tx.out[i].flags, tx.out[i].bytes)) done.push_back(std::move(m));
        whole = whole && done.size() == 1 && done[0].size() == size;
    });
    whole = whole && copy == message;
    std::printf("cut and reassemble 64 MiB: %.0f MB/s (goal 1000), memcpy %.0f MB/s, same run%s\n",
                bench::mb_per_s(double(size), channel_s), bench::mb_per_s(double(size), memcpy_s),
                whole ? "" : " (NOT WHOLE)");

    // A full data datagram's intake beside the bare open.
    const auto a = net::KeyPair::generate(), b = net::KeyPair::generate();
    auto a_to_b = *net::PeerChannel::make(a, b.public_key());
    const std::size_t n = 60000;
    const auto for_bare = sealed_datagrams(a_to_b, n);
    const auto for_intake = sealed_datagrams(a_to_b, n);  // later counters: a window of their own
    const double bare_s = bench::best_of(1, [&] {
        auto b_to_a = *net::PeerChannel::make(b, a.public_key());
        for (const Bytes& d : for_bare) whole = b_to_a.open(d, net::kHeaderBytes).has_value() && whole;
    });
    const double intake_s = bench::best_of(1, [&] {
        auto b_to_a = *net::PeerChannel::make(b, a.public_key());
        net::Channel rx, back;
        net::PeerTiming timing;
        for (std::size_t i = 0; i < n; ++i) back.queue(Bytes(10));
        for (const Bytes& d : for_intake) {
            auto o = b_to_a.open(d, net::kHeaderBytes);
            if (!o) {
                whole = false;
                continue;
            }
            net::Reader in(o->body);
            const std::uint32_t cumulative = in.u32();
            const auto bits = net::read_acks(in);
            net::read_timing(in, timing, 0, 1);
            in.u8();
            const std::uint32_t seq = in.u32();
            const std::uint8_t flags = in.u8();
            back.take_acks(cumulative, bits);
            rx.take_piece(seq, flags, in.take(in.remaining()));
        }
    });
    std::printf("full data datagram (%zu bytes): intake %.2f us, bare open %.2f us, %.2f times (goal 1.3)%s\n",
                for_bare[0].size(), intake_s / n * 1e6, bare_s / n * 1e6, intake_s / bare_s, whole ? "" : " (REFUSED)");

    // A sender's call over a full window with nothing due.
    net::Channel full;
    for (int i = 0; i < 3000; ++i) full.queue(Bytes(1000));
    const std::int64_t now = 10'000'000'000;
    for (net::Piece& p : full.out) {
        p.sent = true;
        p.sent_at = now - 1'000'000;
    }
    net::PeerTiming timing;
    std::uint32_t first = 0, resent = 0;
    net::PieceTarget target{full, timing, 200, {0x7f000001, 1}, true, {}, first, resent, nullptr};
    net::Pace pace;
    pace.rate = 8e6;
    pace.refilled_at = now;
    net::SendContext context;
    context.now = now;
    std::size_t sent = 0;
    context.send = [&](std::span<const net::Address>, std::span<const std::uint8_t> d) {
        ++sent;
        return d.size();
    };
    const int calls = 20000;
    const double sender_s = bench::best_of(3, [&] {
        for (int i = 0; i < calls; ++i) net::send_pieces(context, target, &pace);
    });
    std::printf("sender call over a full %zu-piece window, nothing due: %.2f us (goal 20)%s\n",
                net::send_window(200, &pace), sender_s / calls * 1e6, sent ? " (SENT SOMETHING)" : "");
    return whole && sent == 0 ? 0 : 1;
}
