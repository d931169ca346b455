// The node check's per-packet costs on areas that move as a frame would (a seeded walk: 2 % of
// the bytes change each frame, the frame word and count count up): a speak packet built (delta or
// whole, zstd) and taken by the receiving check, the made packet's pairing and compare over
// 100,000 packets, and the bytes that travel beside the areas packed whole one by one. Prints the
// median and 99th percentile per packet and the ratio; the goals are 15 µs, 5 µs and a third.
#include "tools/node_check.hpp"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPackets = 100000;

std::vector<Bytes> walk(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes a(tools::speak::kAreaSize);
    for (auto& b : a) b = static_cast<std::uint8_t>(random());
    std::vector<Bytes> out;
    out.reserve(n);
    for (std::uint32_t f = 1; f <= n; ++f) {
        for (std::size_t k = 0; k < a.size() / 50; ++k) a[0x20 + random() % (a.size() - 0x20)] = static_cast<std::uint8_t>(random());
        std::memcpy(a.data(), &f, 4);
        std::memcpy(a.data() + 0x1C, &f, 4);
        out.push_back(a);
    }
    return out;
}

void print(const char* what, std::vector<double> us, double goal) {
    std::sort(us.begin(), us.end());
    std::printf("%s: median %.2f µs, 99th percentile %.2f µs a packet (goal under %.0f µs)\n", what, us[us.size() / 2],
                us[us.size() * 99 / 100], goal);
}

}  // namespace

int main() {
    const std::vector<Bytes> areas = walk(kPackets, 0x5eed64);
    tools::NodeCheck::Switches quiet;
    quiet.log_limit = 0;
    // Seat 1's PC sends; seat 2's check takes its packets and makes its own.
    std::vector<std::pair<std::uint64_t, Bytes>> sent;
    tools::NodeCheck sender(2, 0, 1000, [&](std::uint64_t n, Bytes p, bool) { sent.emplace_back(n, std::move(p)); },
                            [](const std::string&) {}, quiet);
    tools::NodeCheck receiver(2, 1, 1000, nullptr, [](const std::string&) {}, quiet);
    std::vector<double> built, taken, made;
    built.reserve(kPackets);
    std::size_t speak_bytes = 0;
    for (std::size_t i = 0; i < kPackets; ++i) {
        const auto t0 = Clock::now();
        sender.packet(1, i + 1, (i + 1) * 1000, areas[i]);
        const auto t1 = Clock::now();
        for (auto& [n, p] : sent) {
            speak_bytes += p.size();
            receiver.speak(0, n, p);
        }
        const auto t2 = Clock::now();
        sent.clear();
        receiver.packet(1, i + 1, (i + 1) * 1000, areas[i]);
        const auto t3 = Clock::now();
        built.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        taken.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        made.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    print("speak packet built", built, 15);
    print("speak packet taken", taken, 15);
    print("made packet paired and compared", made, 5);
    std::size_t whole = 0;
    Bytes packed(ZSTD_compressBound(tools::speak::kAreaSize));
    for (std::size_t i = 0; i < 2000; ++i)
        whole += ZSTD_compress(packed.data(), packed.size(), areas[i].data(), areas[i].size(), 1);
    whole = whole * (kPackets / 2000);
    const auto st = receiver.stats();
    std::printf("speak packets: %zu bytes for %zu areas, %.3f of the areas packed whole (%zu bytes; goal at most 0.333); "
                "%llu compared, %llu differed\n",
                speak_bytes, kPackets, double(speak_bytes) / double(whole), whole,
                static_cast<unsigned long long>(st.compared), static_cast<unsigned long long>(st.differed));
}
