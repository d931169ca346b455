// Two paired sessions in one process moving 64 MiB and 10,000 urgent messages: over loopback (goal
// 12 MB/s), and through the seeded relay clean and then at 5 % loss, 30 ms each way with 10 ms
// jitter, 1 % reordered and 1 % copied (goal: 70 % of the clean relay's goodput), same run.
#include "net/session/tests/support/paired.hpp"

#include "support/udp_relay.hpp"

#include <sys/resource.h>

#include <memory>
#include <thread>

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A 4-seat room with nothing to send: the host's network thread alone runs (its peers' sessions
// are made and stopped, so they cost nothing), for 3 s; its CPU time over its turns.
void idle_room() {
    net::Session host({}, 1);
    net::Session peers[3] = {net::Session({}, 1), net::Session({}, 1), net::Session({}, 1)};
    for (std::uint8_t s = 1; s <= 3; ++s) {
        net::Session::TestPair pair;
        pair.seat_count = 4;
        pair.peer_seat = s;
        pair.peer = {0x7F000001u, static_cast<std::uint16_t>(40000 + s)};
        pair.peer_key = peers[s - 1].public_key();
        host.pair_for_tests(pair);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = cpu_seconds();
    const std::uint64_t turns0 = host.turns();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = cpu_seconds() - cpu0;
    const std::uint64_t turns = host.turns() - turns0;
    std::printf("idle turn of a 4-seat room: %.1f us of CPU (goal 30), %llu turns in 3 s\n", cpu / turns * 1e6,
                static_cast<unsigned long long>(turns));
}

}  // namespace

int main() {
    net::confine_to_loopback();
    idle_room();
    constexpr std::uint32_t kLoopback = 0x7F000001u;
    const std::size_t big = 64u << 20;
    const auto loop = sessiontest::exchange(big, 10000, [](std::uint16_t p) { return net::Address{kLoopback, p}; }, 300);
    sessiontest::print("loopback", big, loop);
    auto through = [&](nettest::RelayConfig config, const char* what) {
        std::unique_ptr<nettest::UdpRelay> relay;
        const auto o = sessiontest::exchange(
            big, 10000,
            [&](std::uint16_t port) {
                relay = std::make_unique<nettest::UdpRelay>(net::Address{kLoopback, 0}, net::Address{kLoopback, port}, config);
                std::string error;
                relay->start(error);
                return relay->address();
            },
            600);
        sessiontest::print(what, big, o);
        relay->stop();
        return o;
    };
    nettest::RelayConfig clean;
    clean.seed = 11;
    const auto c = through(clean, "relay, clean");
    nettest::RelayConfig lossy = clean;
    lossy.loss = 0.05;
    lossy.delay_ms = 30;
    lossy.jitter_ms = 10;
    lossy.reorder = 0.01;
    lossy.dup = 0.01;
    const auto l = through(lossy, "relay, 5 % loss, 30 ms");
    std::printf("loopback goodput %.2f MB/s (goal 12); lossy relay %.0f %% of the clean relay's (goal 70)\n",
                loop.goodput(big), 100 * l.goodput(big) / c.goodput(big));
    return loop.whole && c.whole && l.whole ? 0 : 1;
}
