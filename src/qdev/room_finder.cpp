// qdev room-finder: the direct rooms of this build heard on the local network, listed each second
// as the arcade-link page lists them. Confined to loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/direct_finder.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Listens for rooms of one build until a deadline, polling often but printing seldom. Each pass of
// the loop sleeps, polls the finder and drops the answer unless a listing is due. Only a finder
// that can't open makes the command fail; hearing no room still ends with 0.
constexpr std::uint64_t kBuildId = 0x444E455252415551ull;  // qdev direct-room's

struct Options {
    std::uint64_t seconds = 10;
    std::uint64_t build = kBuildId;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--seconds", "N", "how long it listens (10 without it)", qdev::whole("--seconds", o.seconds, 0, 86400));
    t.value("--build", "ID", "the build whose rooms it lists (qdev direct-room's without it)",
            qdev::count(o.build, 0, UINT64_MAX, "--build takes a whole number"));
    t.flag("--lan", "not confined to loopback", o.lan);
}

int room_finder(Options& o) {
    // Must come before the finder is opened, so that its socket is already under the restriction.
    if (!o.lan) net::confine_to_loopback();
    net::DirectRoomFinder finder(o.build);
    if (!finder.open()) {
        std::fprintf(stderr, "room-finder: %s\n", finder.error().c_str());
        return 1;
    }
    // With --seconds 0 the loop never runs, so nothing is listed and the code is 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto rooms = finder.poll();
        if (std::chrono::steady_clock::now() < next) continue;
        // Steps from the due time, not from now, so the sleeps add no drift; after a 3 second
        // stall the overdue listings follow on successive passes.
        next += std::chrono::seconds(1);
        std::printf("%zu room%s\n", rooms.size(), rooms.size() == 1 ? "" : "s");
        for (const auto& r : rooms)
            std::printf("  %s at %s: %u of %u seats taken%s\n", r.name.c_str(), net::to_string(r.address).c_str(),
                        r.taken, r.seat_count, r.started ? ", started" : "");
        std::fflush(stdout);
    }
    return 0;
}

QDEV_COMMAND("room-finder", "the direct rooms heard on the local network", Options, table, room_finder);

}  // namespace
