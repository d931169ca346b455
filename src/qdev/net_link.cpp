// qdev net-link: one side of a paired session link, as the room layer will pair two PCs: keys
// swapped through files, addresses given. Each side sends what its own options say (a plan first,
// then one large message and the urgent ones), checks what the other side sends against the
// other's plan, and prints the link each second. It ends when both ways are done (or at
// --seconds) and says whether all came whole. Confined to loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "net/session/session.hpp"
#include "net/session/wire.hpp"
#include "net/transport/address.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Runs one end of a two-seat session and checks that both directions arrive whole. net_link writes
// its public key, waits for the other side's, pairs, and queues a plan, the large message and the
// urgent ones. The session's callback passes what arrives to Incoming, which compares it with the
// plan and with bytes it generates again itself. The main loop polls that state and the link's
// counters under one time limit, then turns them into the exit code.
struct Options {
    unsigned seat = 0;
    std::uint16_t port = 0;
    net::Address peer;
    std::string key_out, peer_key;
    std::uint64_t send_bytes = 0;
    std::uint64_t urgent = 0;
    double seconds = 60;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--seat", "0|1", "our seat (0 hosts)", qdev::whole("--seat", o.seat, 0, 1)).required();
    t.value("--port", "P", "our UDP port (0: any free one)", qdev::whole("--port", o.port, 0, 65535)).required();
    t.value("--peer", "ADDR:PORT", "where the other side is (0.0.0.0:0: learned from its first datagram)",
            [&o](const std::string& text) {
                // Leaves o.peer at its default, so the peer's address is learned from its first
                // datagram.
                if (text == "0.0.0.0:0") return;
                const auto a = net::parse_address(text);
                if (!a) throw qdev::Refusal("--peer is no address (a.b.c.d:port)");
                o.peer = *a;
            })
        .required();
    t.value("--key-out", "FILE", "where our public key is written (64 hex digits)", o.key_out).required();
    t.value("--peer-key", "FILE", "the other side's public key file (waited for)", o.peer_key).required();
    // The upper limit is 160 MiB, 167,772,160 bytes.
    t.value("--send-bytes", "N", "the size of the one large message we send",
            qdev::whole("--send-bytes", o.send_bytes, 0, 160ull << 20));
    t.value("--urgent", "N", "how many small urgent messages we send", qdev::whole("--urgent", o.urgent, 0, 1'000'000));
    t.value("--seconds", "N", "how long to wait for it all", qdev::number(o.seconds, 1, 86400, "--seconds takes a number from 1 to 86400"));
    t.flag("--lan", "not confined to loopback", o.lan);
}

using Bytes = std::vector<std::uint8_t>;

// The large message's bytes follow from its size, so the receiver can check them.
Bytes pattern(std::uint64_t n) {
    Bytes b(n);
    // A xorshift generator stays at zero once it is there; no size the option allows can cancel
    // this constant, so the seed isn't zero.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ n;
    for (std::uint64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<std::uint8_t>(x);
    }
    // The first byte is the tag by which Incoming::take knows the large message.
    if (n) b[0] = 10;
    return b;
}

// Tag 19, the number in three bytes, low byte first, then filler up to a length of 8 to 127 bytes.
// Number 130 gives 19, 130, 0, 0 and 14 bytes of 142, 18 in all. The option's limit of 1,000,000
// keeps the number below 0xFFFFFF, which marks the plan.
Bytes urgent_message(std::uint32_t i) {
    Bytes b{19, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16)};
    b.resize(8 + i % 120, static_cast<std::uint8_t>(i * 7));
    return b;
}

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) s += {d[x >> 4], d[x & 15]};
    return s;
}

// Returns nothing for a missing, short or malformed file alike, so a caller that polls just tries
// again while the key is still being written. Reading one word drops the trailing newline.
std::optional<net::PublicKey> read_key(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.size() != 64) return std::nullopt;
    net::PublicKey key;
    for (std::size_t i = 0; i < 32; ++i) {
        const auto v = qdev::parse_hex32(text.substr(2 * i, 2));
        if (!v) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(*v);
    }
    return key;
}

// What came from the other side, checked as it comes.
struct Incoming {
    // Guards all the fields below. take() locks it itself; done() doesn't, so its caller must hold
    // it.
    std::mutex lock;
    // Until the plan comes both expected amounts are 0, and without this flag done() would be true
    // at once.
    bool planned = false;
    std::uint64_t big_bytes = 0, urgent = 0;
    bool big_came = false, big_whole = true;
    std::uint64_t urgent_came = 0;
    bool urgent_in_order = true;
    std::uint64_t bytes = 0;

    // Says that everything has arrived, not that it is right; big_whole and urgent_in_order hold
    // that.
    bool done() const { return planned && (big_bytes == 0 || big_came) && urgent_came == urgent; }
    void take(Bytes&& m) {
        std::lock_guard<std::mutex> hold(lock);
        bytes += m.size();
        // The plan is 16 bytes: the four marker bytes, a 64-bit size and a 32-bit count.
        if (m.size() == 16 && m[0] == 19 && m[1] == 0xFF && m[2] == 0xFF && m[3] == 0xFF) {
            net::Reader in(m, 4);
            big_bytes = in.u64();
            urgent = in.u32();
            planned = true;
        } else if (!m.empty() && m[0] == 10) {
            // A second large message, or one that comes before the plan, counts as damaged.
            // big_came is set even then, so the run can end and report it.
            big_whole = big_whole && !big_came && m == pattern(m.size()) && m.size() == big_bytes;
            big_came = true;
        } else if (!m.empty() && m[0] == 19) {
            // Each one is compared with the message whose number is the count so far. If 0, 2, 1
            // arrive, 2 fails against 1 and the flag stays false, while the count goes on.
            urgent_in_order = urgent_in_order && m == urgent_message(static_cast<std::uint32_t>(urgent_came));
            ++urgent_came;
        }
    }
};

int net_link(Options& o) {
    if (!o.lan) net::confine_to_loopback();
    net::Session session({}, 0x51444556);
    {
        // The stream closes with this block, so the key is on its way to the file before we wait
        // for the other side, which may be waiting for ours.
        std::ofstream out(o.key_out);
        out << hex(session.public_key()) << "\n";
        if (!out) {
            std::fprintf(stderr, "net-link: can't write %s\n", o.key_out.c_str());
            return 1;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::optional<net::PublicKey> peer_key;
    // The wait uses the same clock as the main loop, so time spent here comes out of --seconds.
    while (!(peer_key = read_key(o.peer_key))) {
        if (elapsed() > o.seconds) {
            std::fprintf(stderr, "net-link: no key in %s after %.0f s\n", o.peer_key.c_str(), o.seconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Incoming incoming;
    net::Session::TestPair pair;
    pair.port = o.port;
    pair.session_id = 0x1234567;
    pair.our_seat = static_cast<std::uint8_t>(o.seat);
    pair.peer_seat = static_cast<std::uint8_t>(1 - o.seat);
    pair.peer = o.peer;
    pair.peer_key = *peer_key;
    pair.on_message = [&](std::uint8_t, Bytes&& m) { incoming.take(std::move(m)); };
    if (!session.pair_for_tests(pair)) {
        std::fprintf(stderr, "net-link: %s\n", session.failure().c_str());
        return 1;
    }
    std::printf("net-link: seat %u on port %u, to %s\n", o.seat + 1, session.port(),
                o.peer.ip ? net::to_string(o.peer).c_str() : "the first sender");
    std::string listed;
    for (const net::Address& a : session.candidates()) listed += (listed.empty() ? "" : ", ") + net::to_string(a);
    std::printf("net-link: where others may reach us: %s\n", listed.empty() ? "nowhere" : listed.c_str());
    std::fflush(stdout);
    const std::uint8_t peer = pair.peer_seat;
    // Must match the layout take() looks for, and goes out first, because the receiver judges the
    // rest by it.
    Bytes plan{19, 0xFF, 0xFF, 0xFF};
    net::put_u64(plan, o.send_bytes);
    net::put_u32(plan, static_cast<std::uint32_t>(o.urgent));
    session.send_reliable_for_tests(peer, plan);
    if (o.send_bytes) session.send_reliable_for_tests(peer, pattern(o.send_bytes));
    for (std::uint32_t i = 0; i < o.urgent; ++i) session.send_reliable_for_tests(peer, urgent_message(i));

    std::uint64_t last_bytes = 0;
    int second = 0;
    bool done = false;
    double done_at = 0;
    while (elapsed() < o.seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const net::LinkStats s = session.link_stats(peer);
        bool came;
        const std::uint64_t bytes = s.piece_bytes_received;
        {
            std::lock_guard<std::mutex> hold(incoming.lock);
            came = incoming.done();
        }
        // One line at most for each pass; goodput is the piece bytes since the line before,
        // divided by a million.
        if (elapsed() >= second + 1) {
            ++second;
            static const char* phases[] = {"start", "drain", "cruise"};
            std::printf("net-link: %d s: pace %.0f KB/s, line %.0f KB/s, %s, rtt %d ms, queued %zu, sent %llu, "
                        "resent %llu, dropped unopened %llu, goodput %.2f MB/s\n",
                        second, s.pace / 1024, s.line_rate / 1024, s.phase >= 0 && s.phase < 3 ? phases[s.phase] : "?",
                        s.rtt_ms, s.queued, static_cast<unsigned long long>(s.first_sent),
                        static_cast<unsigned long long>(s.resent), static_cast<unsigned long long>(s.refused),
                        (bytes - last_bytes) / 1e6);
            std::fflush(stdout);
            last_bytes = bytes;
        }
        // Done both ways; a second more lets the last acknowledgements reach the other side.
        if (!done && came && s.queued == 0) {
            done = true;
            done_at = elapsed();
        }
        if (done && elapsed() > done_at + 1) break;
    }
    const net::LinkStats s = session.link_stats(peer);
    // The callback refers to incoming, which is destroyed before session, so the session is
    // stopped while incoming still exists. The final counters were read just before.
    session.stop();
    std::lock_guard<std::mutex> hold(incoming.lock);
    const bool whole = incoming.done() && incoming.big_whole && incoming.urgent_in_order;
    std::printf("net-link: in %.1f s: sent %llu pieces, resent %llu, all acknowledged: %s; received %s\n", elapsed(),
                static_cast<unsigned long long>(s.first_sent), static_cast<unsigned long long>(s.resent),
                s.queued == 0 ? "yes" : "no",
                !incoming.planned ? "nothing" : whole ? "all of it whole and in order" : "not all of it whole");
    if (incoming.planned)
        std::printf("net-link: the large message %s, %llu of %llu urgent ones%s\n",
                    incoming.big_bytes == 0 ? "was none" : incoming.big_came ? (incoming.big_whole ? "whole" : "damaged") : "missing",
                    static_cast<unsigned long long>(incoming.urgent_came), static_cast<unsigned long long>(incoming.urgent),
                    incoming.urgent_in_order ? " in order" : ", out of order");
    // Success needs both directions: theirs whole and in order, and nothing of ours left in the
    // queue.
    return whole && s.queued == 0 ? 0 : 1;
}

QDEV_COMMAND("net-link", "one side of a paired session link: a large message and urgent ones, the link each second",
             Options, table, net_link);

}  // namespace
