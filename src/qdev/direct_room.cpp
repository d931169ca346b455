// qdev direct-room: one PC's side of an arcade-link room, as the program holds one: host or join,
// the room's view each second, readiness and the start, then link traffic (exchanges with every
// seat, pieces round the ring) whose every byte is checked, then the link stats and the refused
// counts. Confined to loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "qdev/room_view.hpp"

#include "net/transport/direct_room.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBuildId = qdev::kRoomBuildId;

// The readers in table store straight into these fields, so an option that isn't given leaves the
// default seen here. An empty name is filled in by direct_room once the mode is known.
struct Options {
    bool hosting = false;
    unsigned seats = 2;
    std::uint16_t port = 0;
    std::vector<net::Address> addresses;
    std::string name;
    bool ready = false;
    bool start = false;
    std::uint64_t exchanges = 0;
    std::uint64_t rings = 0;
    std::size_t size = 64;
    std::uint64_t build = kBuildId;
    std::uint64_t wait_seconds = 60;
    bool lan = false;
};

// Decimal, or hexadecimal after 0x.
std::optional<std::uint64_t> build_id(const std::string& text) {
    if (text.rfind("0x", 0) != 0) return qdev::parse_count(text);
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data() + 2, end, v, 16);
    // Digits start after the prefix, so "0x1f" gives 31, while "0x" alone and "0x1g" are refused.
    if (text.size() == 2 || ec != std::errc{} || at != end) return std::nullopt;
    return v;
}

void table(qdev::OptionTable& t, Options& o) {
    t.word("MODE", "host or join", [&o](const std::string& text) {
         if (text != "host" && text != "join") throw qdev::Refusal("MODE is host or join");
         o.hosting = text == "host";
     }).required("give host or join");
    t.word("ADDR", "to join: the host's addresses, a.b.c.d:port", [&o](const std::string& text) {
         const auto a = net::parse_address(text);
         if (!a) throw qdev::Refusal("no address " + text + " (a.b.c.d:port)");
         // Each ADDR is added to the list in the order read, and join gets the whole list.
         o.addresses.push_back(*a);
     }).list();
    // The bounds matter further on: direct_room narrows the seats to 8 bits for host, and pattern
    // makes room for four seats per piece number.
    t.value("--seats", "N", "the room's seats, 2 to 4 (2 without it)", qdev::whole("--seats", o.seats, 2, 4));
    t.value("--port", "P", "the host's port (any free one without it)", qdev::whole("--port", o.port, 0, 65535));
    t.value("--name", "NAME", "the player's name", o.name);
    t.flag("--ready", "ready at once", o.ready);
    t.flag("--start", "start the room (on the host) as soon as it can", o.start);
    t.value("--exchange", "N", "exchanges with every seat once started",
            qdev::count(o.exchanges, 0, UINT64_MAX, "--exchange takes a whole number"));
    t.value("--ring", "N", "pieces round the ring once started",
            qdev::count(o.rings, 0, UINT64_MAX, "--ring takes a whole number"));
    t.value("--size", "BYTES", "the bytes of each piece (64 without it)", qdev::whole("--size", o.size, 0, 65535));
    t.value("--build", "ID", "the build id, decimal or 0x hexadecimal (a fixed one without it)",
            [&o](const std::string& text) {
                const auto n = build_id(text);
                if (!n) throw qdev::Refusal("--build takes a whole number");
                o.build = *n;
            });
    t.value("--wait", "S", "how long to wait for the start (60 without it)",
            qdev::count(o.wait_seconds, 0, 86400, "--wait takes a whole number of seconds"));
    t.flag("--lan", "not confined to loopback", o.lan);
    // These rules join MODE with ADDR, which neither reader can judge from its own text alone.
    t.check([&o] {
        if (o.hosting && !o.addresses.empty()) throw qdev::Refusal("a host takes no address");
        if (!o.hosting && o.addresses.empty()) throw qdev::Refusal("join needs the host's address");
    });
}

// The bytes seat s sends as its piece number n: every receiver knows what to expect.
Bytes pattern(int seat, std::uint64_t n, std::size_t size, int channel) {
    Bytes b(size);
    // Gives each seat, piece and channel its own seed: seat 1, piece 2, channel 0 makes (2 * 4 +
    // 1) * 2 + 0 + 1 = 19. The factor 4 leaves room for seats 0 to 3 and the factor 2 for the two
    // channels. The final 1 keeps seat 0's first piece off a seed of zero, from which the shifts
    // and xors below would yield nothing but zeros.
    std::uint64_t x = (n * 4 + static_cast<std::uint64_t>(seat)) * 2 + static_cast<std::uint64_t>(channel) + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = static_cast<std::uint8_t>(x);
    }
    return b;
}

// Flushed at once, since stdout is held back in a buffer when it goes to a pipe or a file, and
// whoever follows the run would see the views late.
void print_view(const net::DirectRoomView& v) {
    std::printf("%s\n", qdev::room_view_line(v).c_str());
    std::fflush(stdout);
}

// Takes a copy, as it sorts. The index is p times the size, rounded down: 0.5 of four values picks
// index 2, the third smallest. With p = 1.0 the index would be one past the end, so it is held to
// the last value, the longest.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs in three phases: waiting for the start, the exchanges, then the ring. A failure before the
// start returns 1 at once; one during the traffic only stops the loops, so the counts and stats
// are still printed.
int direct_room(Options& o) {
    if (o.name.empty()) o.name = o.hosting ? "host" : "joiner";
    // Called before the room is made, so the limit already holds when host or join runs.
    if (!o.lan) net::confine_to_loopback();
    net::DirectRoom room(o.build, [](const std::string& line) {
        std::printf("quarrend: %s\n", line.c_str());
        std::fflush(stdout);
    });
    const bool made = o.hosting ? room.host(o.name, static_cast<std::uint8_t>(o.seats), o.port) : room.join(o.addresses, o.name);
    if (!made) {
        std::fprintf(stderr, "direct-room: %s\n", room.failure().c_str());
        return 1;
    }
    if (o.hosting) {
        std::printf("direct-room: hosting on port %u\n", room.port());
        std::fflush(stdout);
    }
    if (o.ready) room.set_ready(true);

    // Until the start: the view each second, readiness once seated, the start when it can.
    const auto give_up = Clock::now() + std::chrono::seconds(o.wait_seconds);
    auto next_view = Clock::now();
    // A host has its readiness set once, above. A joiner also asks above, but repeats it in the
    // loop once it has a seat, and this flag keeps the repeat to one.
    bool ready_sent = o.hosting;
    while (!room.started()) {
        const auto v = room.view();
        if (!v.failure.empty()) {
            print_view(v);
            std::fprintf(stderr, "direct-room: %s\n", v.failure.c_str());
            return 1;
        }
        // A seat of 255 means that none has been given yet.
        if (!ready_sent && v.our_seat != 255 && o.ready) {
            room.set_ready(true);
            ready_sent = true;
        }
        if (Clock::now() >= next_view) {
            print_view(v);
            // Steps on from the planned time and not from now, so the loop's 10 ms sleeps don't
            // add up to a drift.
            next_view += std::chrono::seconds(1);
        }
        if (o.start && room.can_start()) room.start();
        if (Clock::now() > give_up) {
            std::string reason;
            // Asked again only for its reason, which goes into the message.
            room.can_start(&reason);
            std::fprintf(stderr, "direct-room: not started within %llu s (%s)\n",
                         static_cast<unsigned long long>(o.wait_seconds), reason.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A new view, as the loop's last one was taken before the room was seen to start. The seat and
    // seat count for the traffic come from it.
    const auto v = room.view();
    print_view(v);
    std::printf("direct-room: started, seat %d of %d\n", v.our_seat + 1, v.seat_count);
    std::fflush(stdout);

    // The traffic: every received byte checked against what its sender must have sent.
    std::uint64_t exchanged = 0, exchange_wrong = 0, ringed = 0, ring_wrong = 0;
    std::vector<double> exchange_us;
    exchange_us.reserve(o.exchanges);
    std::vector<Bytes> out;
    const int seats = v.seat_count, us = v.our_seat;
    bool failed = false;
    for (std::uint64_t i = 0; i < o.exchanges && !failed; ++i) {
        const auto t0 = Clock::now();
        // The time taken covers making our piece as well as the exchange, but not the checks
        // below. A failure here also keeps the ring loop from running, through failed.
        if (!room.exchange(pattern(us, i, o.size, 0), out)) {
            failed = true;
            break;
        }
        exchange_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++exchanged;
        // out[k - 1] is checked as the piece of the seat k places before ours, going round. For
        // seat 1 of 4 that is seats 0, 3 and 2; adding seats keeps the remainder from going
        // negative. Wrong pieces are counted one by one, so an exchange can add up to seats - 1.
        for (int k = 1; k < seats; ++k)
            if (out[k - 1] != pattern((us + seats - k) % seats, i, o.size, 0)) ++exchange_wrong;
    }
    const int previous = (us + seats - 1) % seats;
    for (std::uint64_t i = 0; i < o.rings && !failed; ++i) {
        // Each seat sends before it receives: if all of them waited first, no piece would ever set
        // out. Channel 1 makes these bytes differ from the exchange with the same number, so a
        // mix-up of the two shows as wrong.
        room.ring_send(pattern(us, i, o.size, 1));
        Bytes got;
        if (!room.ring_receive(got)) {
            failed = true;
            break;
        }
        ++ringed;
        if (got != pattern(previous, i, o.size, 1)) ++ring_wrong;
    }
    std::printf("direct-room: exchanges %llu of %llu (%llu wrong), ring pieces %llu of %llu (%llu wrong)\n",
                static_cast<unsigned long long>(exchanged), static_cast<unsigned long long>(o.exchanges),
                static_cast<unsigned long long>(exchange_wrong), static_cast<unsigned long long>(ringed),
                static_cast<unsigned long long>(o.rings), static_cast<unsigned long long>(ring_wrong));
    if (!exchange_us.empty())
        std::printf("direct-room: exchange time median %.1f us, 99th percentile %.1f us, longest %.1f us\n",
                    percentile(exchange_us, 0.5), percentile(exchange_us, 0.99), percentile(exchange_us, 1.0));
    if (failed) std::printf("direct-room: the link failed: %s\n", room.error().c_str());
    std::fflush(stdout);
    // Our last pieces may still be on their way to the others: keep answering and resending for a
    // while before leaving, which would end their link.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Read after the pause and before leave, so resends made during those two seconds are counted
    // too.
    const auto s = room.link_stats();
    const auto r = room.refused();
    std::printf("direct-room: stats: %llu exchanges, %llu slow, waited %.3f s (longest %.1f ms), %llu resends; "
                "refused: %llu bad seals, %llu replays\n",
                static_cast<unsigned long long>(s.exchanges), static_cast<unsigned long long>(s.slow_exchanges),
                s.total_wait_s, s.longest_wait_ms, static_cast<unsigned long long>(s.resends),
                static_cast<unsigned long long>(r.bad_seal), static_cast<unsigned long long>(r.replayed));
    room.leave();
    // A broken link or any wrong piece gives exit code 1. Slow exchanges, resends and refused
    // packets are only reported.
    return failed || exchange_wrong || ring_wrong ? 1 : 0;
}

QDEV_COMMAND("direct-room", "an arcade-link room and its link traffic", Options, table, direct_room);

}  // namespace
