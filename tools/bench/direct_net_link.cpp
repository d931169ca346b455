// The net board's link over the arcade link's room beside the room's own exchange, in one run on
// loopback: two rooms in this process, each side on a thread of its own, 64-byte pieces (a
// simulated board's frame), rounds alternating between the two ways. Prints the median and 99th
// percentile of an exchange each way and the median's difference (goal within 5 µs).
#include "tools/direct_net_link.hpp"

#include "net/transport/direct_room.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr int kRounds = 20, kEach = 500;

bool wait_for(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

double median(std::vector<double> v, double p = 0.5) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

}  // namespace

int main() {
    net::DirectRoom host(0xBE64, nullptr), joiner(0xBE64, nullptr);
    if (!host.host("a", 2, 0) || !joiner.join(net::Address{0x7F000001u, host.port(), false}, "b")) return 1;
    host.set_ready(true);
    if (!wait_for([&] { return joiner.view().our_seat != 255; })) return 1;
    joiner.set_ready(true);
    if (!wait_for([&] { return host.can_start(); }) || !host.start() || !wait_for([&] { return joiner.started(); }))
        return 1;
    tools::DirectNetLink host_link(host), joiner_link(joiner);
    const Bytes piece(64, 7);
    std::vector<double> direct_us, link_us;
    for (int round = 0; round < kRounds; ++round) {
        const bool through_link = round % 2 == 1;
        std::thread other([&] {
            std::vector<Bytes> got;
            for (int i = 0; i < kEach; ++i) {
                if (through_link)
                    joiner_link.exchange_all(piece.data(), piece.size(), &got);
                else
                    joiner.exchange(piece, got);
            }
        });
        std::vector<Bytes> got;
        for (int i = 0; i < kEach; ++i) {
            const auto t0 = Clock::now();
            if (through_link)
                host_link.exchange_all(piece.data(), piece.size(), &got);
            else
                host.exchange(piece, got);
            (through_link ? link_us : direct_us).push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        other.join();
    }
    std::printf("the room's exchange: median %.1f µs, 99th percentile %.1f µs\n", median(direct_us), median(direct_us, 0.99));
    std::printf("through the net board's link: median %.1f µs, 99th percentile %.1f µs\n", median(link_us),
                median(link_us, 0.99));
    std::printf("the link adds %.2f µs at the median (goal within 5 µs)\n", median(link_us) - median(direct_us));
}
