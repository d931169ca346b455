// Memory of three boards' backup copies over 30 minutes of game (108,000 frames), run unpaced: three
// card boards of the synthetic set, each on a thread of its own with its own inputs, each making a
// backup every 120 frames as a game does (whole once, then the pages changed since), packed and
// received into one set of copies as a seat receives them. Prints the process's resident memory and
// the copies' bytes every 3 minutes of game, then the peak and the growth from the first 3 minutes
// to the end (goal: flat). FRAMES in the environment shortens the run.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/tests/support/card_backup.hpp"
#include "run/tests/support/translated_set.hpp"
#include "tools/backup/copies.hpp"
#include "tools/backup/maker.hpp"
#include "tools/net_play.hpp"

namespace {

constexpr size_t kBoards = 3;
constexpr uint64_t kReportEvery = 10'800;  // 3 minutes at 60 frames a second

// Resident and peak resident memory of this process, in MB.
std::pair<double, double> resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

double copies_mb(tools::backup::Copies& copies) {
    std::lock_guard lock(copies.mutex);
    uint64_t bytes = 0;
    auto add = [&](const tools::backup::Copy& c) {
        for (const auto& b : c.buffers) bytes += b.capacity();
        bytes += c.state.capacity();
    };
    for (size_t k = 0; k < kBoards; ++k) {
        add(copies.copies[k]);
        for (const auto& c : copies.older[k]) add(c);
    }
    return double(bytes) / (1 << 20);
}

struct Progress {
    std::atomic<uint64_t> frames[kBoards] = {};
    std::atomic<uint64_t> messages = 0, refused = 0, message_bytes = 0;
    std::atomic<bool> release = false;  // the boards are kept until the last figures are taken
};

// Board k from reset to the end of `frames`, its backups into `copies`.
void run_board(const m3::RomSet& rom, size_t k, uint64_t frames, tools::backup::Copies& copies, Progress& progress) {
    struct Stop {};
    uint64_t sent = 0;
    std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
    recomp::Board board(rom, code->functions(), code->blocks(), testsupport::card_settings());
    board.bus().net_board = std::make_unique<m3::CommBoard>(std::make_unique<testsupport::SilentLink>(&sent));
    recomp::FrameTiming& timing = board.timing();
    const m3::BoardStateFn walk = [&](m3::State& s) {
        recomp::transfer_board_state(s, board.context(), timing, board.bus());
    };
    tools::backup::Maker maker;
    timing.on_line = [&](uint32_t line) {
        if (line % 8 == 7) board.bus().net_device().run_until(board.context().cycles);
    };
    timing.on_frame = [&] {
        const uint64_t f = timing.frames;
        // Each board its own inputs, so their pages change apart.
        const testsupport::CardInputs in = testsupport::card_input(f * (k + 1) + k * 977);
        std::memcpy(board.bus().inputs, in.data(), 4);
        progress.frames[k].store(f, std::memory_order_relaxed);
        if (f % tools::NetPlay::kBackupEvery == 0)
            board.context().at_safe_point([&, f](uint32_t) {
                const bool first = maker.frame == 0;
                maker.take(f, walk, 0, sent);
                const std::vector<uint8_t> message = first ? maker.make_whole() : maker.make_for(0);
                const std::vector<uint8_t> packed = net::compress(message, tools::backup::pack_level);
                progress.message_bytes += packed.size();
                ++progress.messages;
                if (!copies.receive_backup(k, packed)) ++progress.refused;
            });
        if (f >= frames) board.context().at_safe_point([](uint32_t) { throw Stop{}; });
    };
    try {
        board.run(kResetAddress, true);
    } catch (const Stop&) {
    }
    while (!progress.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timing.on_line = nullptr;
    timing.on_frame = nullptr;
}

}  // namespace

int main() {
    const char* env = std::getenv("FRAMES");
    const uint64_t frames = env ? std::strtoull(env, nullptr, 10) : 108'000;
    auto rom = testsupport::translated_synthetic_set("card", "--program card");
    tools::backup::Copies copies;
    Progress progress;
    std::printf("three card boards, %llu frames each, a backup every %llu frames into the copies\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(tools::NetPlay::kBackupEvery));
    std::vector<std::thread> threads;
    std::atomic<int> failed = 0;
    for (size_t k = 0; k < kBoards; ++k)
        threads.emplace_back([&, k] {
            try {
                run_board(*rom, k, frames, copies, progress);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "board %zu: %s\n", k, e.what());
                ++failed;
            }
        });

    // The figures whenever the slowest board passes another 3 minutes of game.
    double first_rss = 0, last_rss = 0;
    uint64_t next = kReportEvery, messages_before = 0, bytes_before = 0;
    auto slowest = [&] {
        uint64_t m = ~uint64_t(0);
        for (const auto& f : progress.frames) m = std::min(m, f.load());
        return m;
    };
    auto report = [&](uint64_t at) {
        const auto [rss, peak] = resident_mb();
        if (first_rss == 0) first_rss = rss;
        last_rss = rss;
        const uint64_t messages = progress.messages, bytes = progress.message_bytes;
        std::printf("frame %6llu: resident %.1f MB (peak %.1f), copies %.1f MB, %llu messages, the last 3 minutes' "
                    "%.1f KB each\n",
                    static_cast<unsigned long long>(at), rss, peak, copies_mb(copies),
                    static_cast<unsigned long long>(messages),
                    messages > messages_before ? double(bytes - bytes_before) / 1024 / double(messages - messages_before)
                                               : 0.0);
        messages_before = messages;
        bytes_before = bytes;
        std::fflush(stdout);
    };
    for (bool running = true; running;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running = slowest() < frames && failed == 0;
        while (next <= frames && slowest() >= next) {
            report(next);
            next += kReportEvery;
        }
    }
    progress.release = true;
    for (auto& t : threads) t.join();
    if (failed) return 1;
    const double peak = resident_mb().second;
    std::printf("peak resident %.1f MB; resident %.1f MB at the end beside %.1f MB after 3 minutes: %+.1f MB "
                "(goal: flat); %llu messages refused\n",
                peak, last_rss, first_rss, last_rss - first_rss, static_cast<unsigned long long>(progress.refused.load()));
    return progress.refused ? 1 : 0;
}
