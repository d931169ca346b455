// Two sessions paired by the test seam in one process: A (seat 0) sends a large message and
// urgent ones to B (seat 1), B learns A's address from its first datagram. For the tests and the
// link benchmark.
#pragma once

#include "net/session/session.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

namespace sessiontest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes big_message(std::size_t n) {
    Bytes b(n);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<std::uint8_t>(x);
    }
    if (n) b[0] = 10;  // a whole state, as the room sends them: the ordinary path
    return b;
}

// Kind 19 (a status) is one of the small kinds that go ahead of the bulk.
inline Bytes urgent_message(std::uint32_t i) {
    Bytes b(4 + i % 200, static_cast<std::uint8_t>(i * 7));
    b[0] = 19;
    b[1] = static_cast<std::uint8_t>(i);
    b[2] = static_cast<std::uint8_t>(i >> 8);
    b[3] = static_cast<std::uint8_t>(i >> 16);
    return b;
}

struct Outcome {
    bool whole = false;
    bool timed_out = false;
    double seconds = 0;
    net::LinkStats sender, receiver;
    double goodput(std::size_t bytes) const { return bytes / seconds / 1e6; }
};

// `to_b` turns B's port into where A sends (B itself, or a relay in front of it).
inline Outcome exchange(std::size_t big_bytes, std::uint32_t urgent,
                        const std::function<net::Address(std::uint16_t)>& to_b, double timeout_s) {
    net::Session a({}, 42), b({}, 42);
    struct Received {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t big = 0;
        bool big_whole = true;
        std::vector<std::uint32_t> urgent;
        bool urgent_bad = false;
    } got;
    const Bytes big = big_message(big_bytes);
    net::Session::TestPair pb;
    pb.session_id = 77;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.public_key();
    pb.on_message = [&](std::uint8_t seat, Bytes&& m) {
        std::lock_guard<std::mutex> hold(got.lock);
        if (seat != 0 || m.empty()) return;
        if (m[0] == 10) {
            got.big_whole = got.big_whole && m == big;
            ++got.big;
        } else if (m[0] == 19) {
            const std::uint32_t i = m[1] | (m[2] << 8) | (m[3] << 16);
            if (m != urgent_message(i)) got.urgent_bad = true;
            got.urgent.push_back(i);
        }
        got.changed.notify_all();
    };
    Outcome out;
    if (!b.pair_for_tests(pb)) return out;
    net::Session::TestPair pa;
    pa.session_id = 77;
    pa.peer = to_b(b.port());
    pa.peer_key = b.public_key();
    if (!a.pair_for_tests(pa)) return out;

    const auto started = std::chrono::steady_clock::now();
    if (big_bytes) a.send_reliable_for_tests(1, big);
    for (std::uint32_t i = 0; i < urgent; ++i) a.send_reliable_for_tests(1, urgent_message(i));
    {
        std::unique_lock<std::mutex> hold(got.lock);
        out.timed_out = !got.changed.wait_for(hold, std::chrono::duration<double>(timeout_s), [&] {
            return got.big == (big_bytes ? 1u : 0u) && got.urgent.size() == urgent;
        });
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bool in_order = !got.urgent_bad && got.urgent.size() == urgent;
        for (std::uint32_t i = 0; in_order && i < urgent; ++i) in_order = got.urgent[i] == i;
        out.whole = in_order && got.big == (big_bytes ? 1u : 0u) && got.big_whole;
    }
    out.sender = a.link_stats(1);
    out.receiver = b.link_stats(0);
    a.stop();
    b.stop();
    return out;
}

inline void print(const char* what, std::size_t bytes, const Outcome& o) {
    std::printf("%s: %.2f s, %.2f MB/s goodput, sent %llu, resent %llu, refused %llu, pace %.0f KB/s, rtt %d ms%s\n",
                what, o.seconds, o.goodput(bytes), static_cast<unsigned long long>(o.sender.first_sent),
                static_cast<unsigned long long>(o.sender.resent), static_cast<unsigned long long>(o.receiver.refused),
                o.sender.pace / 1024, o.sender.rtt_ms, o.whole ? "" : " (NOT WHOLE)");
}

}  // namespace sessiontest
