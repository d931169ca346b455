// Two paired sessions in one process moving 64 MiB and 10,000 urgent messages: over loopback (goal
// 12 MB/s), and through the seeded relay clean and then at 5 % loss, 30 ms each way with 10 ms
// jitter, 1 % reordered and 1 % copied (goal: 70 % of the clean relay's goodput), same run.
#include "net/session/tests/support/paired.hpp"

#include "support/udp_relay.hpp"

#include <memory>

int main() {
    net::confine_to_loopback();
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
