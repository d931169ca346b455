// The simulated line's cost per datagram with every setting on, and the socket's receive rate
// beside a bare recvfrom loop over the same 100,000 200-byte datagrams (same run, both on loopback).
#include <benchmark/benchmark.h>

#include "net/transport/test_line.hpp"
#include "net/transport/udp_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace {

// The line is built once, outside the loop, and time is a counter passed to departure, so only the
// call's own cost is measured and nothing waits for a real clock.
void BM_departure_every_setting(benchmark::State& state) {
    net::TestLineConfig c;
    c.up = 10e6;
    c.up_queue = 1e9;
    c.up_steps = {{0, 10e6}, {3600, 8e6}, {7200, 10e6}};
    c.cross = 1e6;
    c.greedy = 1;
    c.out = {{0, 20}, {3600, 40}};
    c.jitter = 5;
    c.spike = 200;
    c.spike_period = 10;
    c.loss = 0.02;
    c.burst = 0.01;
    c.burst_length = 3;
    c.bunch = 2;
    net::TestLine line = net::TestLine::up_line(c, 0);
    std::int64_t now = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(line.departure(200, now));
        now += 20000;  // 50,000 datagrams a second: the queue never fills
    }
}

constexpr int kDatagrams = 100000;
constexpr std::uint32_t kLoopback = 0x7F000001u;

// Fills the receiver's kernel buffer with one batch at a time (the buffer holds a few thousand).
template <typename Drain>
void receive_rate(benchmark::State& state, Drain drain) {
    net::UdpSocket rx, tx;
    if (!rx.open(0) || !tx.open(0)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const std::vector<std::uint8_t> payload(200, 0x5A);
    const net::Address to{kLoopback, rx.port(), false};
    std::int64_t received = 0;
    for (auto _ : state) {
        int left = kDatagrams;
        while (left > 0) {
            state.PauseTiming();
            // Splits the 100,000 datagrams into 50 batches of 2,000.
            const int batch = left < 2000 ? left : 2000;
            for (int i = 0; i < batch; ++i) tx.send_to(to, payload);
            state.ResumeTiming();
            int got = drain(rx, batch);
            received += got;
            // Counts what was sent, not what was read, so datagrams the kernel dropped can't keep
            // the loop going. The reported rate uses the number actually received.
            left -= batch;
        }
    }
    state.SetItemsProcessed(received);
}

void BM_receive_socket(benchmark::State& state) {
    receive_rate(state, [](net::UdpSocket& rx, int batch) {
        int got = 0;
        while (got < batch) {
            auto d = rx.receive();
            // Nothing left to read ends the batch early; waiting for the full count would hang
            // after a drop.
            if (!d) break;
            benchmark::DoNotOptimize(d->bytes.data());
            ++got;
        }
        return got;
    });
}

void BM_receive_bare_recvfrom(benchmark::State& state) {
    // Allocated once and reused, so the bare loop pays for no allocation per datagram; 64 KiB
    // holds the largest UDP payload.
    static std::vector<std::uint8_t> buffer(65536);
    receive_rate(state, [](net::UdpSocket& rx, int batch) {
        int got = 0;
        while (got < batch) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(rx.native_handle(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &size);
            // Any failed read ends the batch, including the one that reports an empty non-blocking
            // socket.
            if (n < 0) break;
            benchmark::DoNotOptimize(buffer.data());
            ++got;
        }
        return got;
    });
}

}  // namespace

BENCHMARK(BM_departure_every_setting);
// The two variants alternate and each runs twice, so drift in the machine's speed shows as a gap
// between runs of the same one. Five fixed iterations make 500,000 datagrams sent per run.
BENCHMARK(BM_receive_bare_recvfrom)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_receive_socket)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_receive_bare_recvfrom)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_receive_socket)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
