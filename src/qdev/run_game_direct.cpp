/*
 * Turns the --direct text into a room whose game has started, and the link's counters into one
 * line of text. parse_direct checks the text and fills a DirectSpec. open_direct_room opens the
 * room from that spec and polls it every 10 ms until the game starts, the room reports an error or
 * five minutes have passed. Failures come back as text: parse_direct returns it, while
 * open_direct_room puts it into its error argument and returns null.
 */
#include "qdev/run_game_direct.hpp"

#include "qdev/args.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace qdev {

namespace {

using Clock = std::chrono::steady_clock;
// How long the room may take to fill and start: a person starts the other PCs by hand.
constexpr auto kFillTime = std::chrono::minutes(5);

void say(const std::string& line) {
    std::printf("run-game: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

std::string parse_direct(const std::string& text, DirectSpec& out) {
    if (text.rfind("host:", 0) == 0) {
        const auto n = parse_count(std::string_view(text).substr(5));
        // host:1 and host:5 are refused like a number that doesn't read. The spec is written only
        // after this check, so a refused text leaves it as it was.
        if (!n || *n < 2 || *n > 4) return "--direct host:SEATS takes 2 to 4 seats, not " + text.substr(5);
        out.hosting = true;
        out.seats = static_cast<unsigned>(*n);
        return {};
    }
    if (text.rfind("join:", 0) == 0) {
        const auto a = net::parse_address(text.substr(5));
        if (!a || a->port == 0) return "--direct join:ADDR takes the host's a.b.c.d:port, not " + text.substr(5);
        out.hosting = false;
        out.host = *a;
        return {};
    }
    return "--direct is host:SEATS or join:ADDR, not " + text;
}

std::unique_ptr<net::DirectRoom> open_direct_room(const DirectSpec& spec, std::uint16_t port, const std::string& name,
                                                  std::uint64_t build_id, std::string& error) {
    auto room = std::make_unique<net::DirectRoom>(build_id, [](const std::string& line) { say(line); });
    if (spec.hosting ? !room->host(name, static_cast<std::uint8_t>(spec.seats), port) : !room->join(spec.host, name)) {
        error = room->failure();
        return nullptr;
    }
    if (spec.hosting) say("hosting the arcade link on port " + std::to_string(room->port()));
    const auto end = Clock::now() + kFillTime;
    bool ready = false;
    while (Clock::now() < end) {
        if (!room->error().empty()) {
            error = room->error();
            return nullptr;
        }
        const net::DirectRoomView v = room->view();
        // Seat 255 stands for no seat yet. Ready is sent once, at the first view that shows a
        // seat.
        if (!ready && v.our_seat != 255) {
            room->set_ready(true);
            ready = true;
        }
        // A joiner never starts the room: it only waits here for started() to turn true.
        if (spec.hosting && room->can_start()) room->start();
        if (room->started()) return room;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the room didn't start in 5 minutes";
    return nullptr;
}

std::string direct_line(const net::DirectLinkStats& s) {
    char line[200];
    std::snprintf(line, sizeof line, "direct: %llu exchanged, %llu stalled over 1 ms, %.2f s waited (longest %.1f ms), %llu resent",
                  static_cast<unsigned long long>(s.exchanges), static_cast<unsigned long long>(s.slow_exchanges),
                  s.total_wait_s, s.longest_wait_ms, static_cast<unsigned long long>(s.resends));
    return line;
}

}  // namespace qdev
