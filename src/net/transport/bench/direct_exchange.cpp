// The direct room's exchange between processes on loopback, beside a plain UDP ping-pong of the
// same size in the same run: 64 bytes between two processes, among four, and between two at 20 %
// loss (where the 99th percentile is held to four resend intervals). Each seat is a process of its
// own, forked before any room or thread exists; the parent is the host and does the timing.
#include "net/transport/direct_room.hpp"
#include "net/transport/udp_socket.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kBuild = 0xBE7C;
constexpr std::uint32_t kLoopback = 0x7F000001u;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::uint16_t free_port() {
    net::UdpSocket s;
    return s.open(0) ? s.port() : 0;
}

// Median and 99th percentile of a round trip of `size` bytes to a forked echo, in microseconds.
std::pair<double, double> ping_pong(std::size_t size, int rounds) {
    const std::uint16_t port = free_port();
    const pid_t child = fork();
    if (child == 0) {
        net::UdpSocket echo;
        if (!echo.open(port)) _exit(1);
        for (int i = 0; i < rounds + 100;) {
            if (!echo.wait(2000)) _exit(0);
            while (auto d = echo.receive()) {
                echo.send_to(d->from, d->bytes);
                ++i;
            }
        }
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    net::UdpSocket s;
    s.open(0);
    const Bytes data(size, 1);
    std::vector<double> us;
    for (int i = 0; i < rounds + 100; ++i) {
        const auto t0 = Clock::now();
        s.send_to({kLoopback, port, false}, data);
        while (!(s.wait(100) && s.receive())) s.send_to({kLoopback, port, false}, data);
        if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    waitpid(child, nullptr, 0);
    return {percentile(us, 0.5), percentile(us, 0.99)};
}

// Runs one seat's side: until started, then `rounds` exchanges; the host's times are returned.
std::vector<double> seat(bool hosting, int seats, std::uint16_t port, int rounds, double loss, std::size_t size,
                         float* delay_ms) {
    net::DirectRoom::Options options;
    options.loss_percent = loss;
    options.latency_ms = 0;
    net::DirectRoom room(kBuild, nullptr, options);
    if (hosting) {
        room.host("host", static_cast<std::uint8_t>(seats), port);
    } else {
        room.join(net::Address{kLoopback, port, false}, "seat");
    }
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!room.started() && Clock::now() < give_up) {
        if (!ready && room.view().our_seat != 255) room.set_ready(ready = true);
        if (hosting && room.can_start()) room.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> us;
    std::vector<Bytes> out;
    const Bytes data(size, 2);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (!room.exchange(data, out)) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    if (delay_ms) {
        const auto v = room.view();
        *delay_ms = v.links[0][1].delay_ms;
    }
    // The others may still wait for our last pieces.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return us;
}

struct Figures {
    double median = 0, p99 = 0;
    std::size_t done = 0;
    float delay_ms = -1;
};

Figures room(int seats, int rounds, double loss, std::size_t size) {
    const std::uint16_t port = free_port();
    std::vector<pid_t> children;
    for (int i = 1; i < seats; ++i) {
        const pid_t c = fork();
        if (c == 0) {
            seat(false, seats, port, rounds, loss, size, nullptr);
            _exit(0);
        }
        children.push_back(c);
    }
    Figures f;
    const auto us = seat(true, seats, port, rounds, loss, size, &f.delay_ms);
    for (pid_t c : children) waitpid(c, nullptr, 0);
    // The first exchanges carry the start's own traffic; the figures are of the steady run.
    const std::vector<double> steady(us.begin() + std::min<std::size_t>(us.size(), 100), us.end());
    f.median = percentile(steady, 0.5);
    f.p99 = percentile(steady, 0.99);
    f.done = us.size();
    return f;
}

}  // namespace

int main() {
    net::confine_to_loopback();
    const int rounds = 10000;
    const auto [pp_median, pp_p99] = ping_pong(64, rounds);
    std::printf("plain UDP ping-pong, 64 bytes: median %.1f us, 99th percentile %.1f us\n", pp_median, pp_p99);
    const auto two = room(2, rounds, 0, 64);
    std::printf("direct room, 2 seats, 64 bytes: median %.1f us (%+.1f over the ping-pong), 99th percentile %.1f us, "
                "%zu of %d done\n",
                two.median, two.median - pp_median, two.p99, two.done, rounds);
    const auto four = room(4, rounds, 0, 64);
    std::printf("direct room, 4 seats, 64 bytes: median %.1f us, 99th percentile %.1f us, %zu of %d done\n", four.median,
                four.p99, four.done, rounds);
    const int lossy_rounds = 3000;
    const auto lossy = room(2, lossy_rounds, 20, 64);
    const double interval_ms =
        lossy.delay_ms > 0 ? std::max(3.0, 1.5 * (2.0 * lossy.delay_ms) + 2.0) : 17.0;
    std::printf("direct room, 2 seats at 20 %% loss: %zu of %d done, median %.1f us, 99th percentile %.1f us "
                "(four resend intervals: %.1f ms)\n",
                lossy.done, lossy_rounds, lossy.median, lossy.p99, 4 * interval_ms);
    return 0;
}
