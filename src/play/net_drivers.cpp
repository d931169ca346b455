// The network test drivers: see net_drivers.hpp.
#include "play/net_drivers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

NetDriverSwitches NetDriverSwitches::read(const std::function<const char*(const char*)>& lookup) {
    const auto get = [&](const char* name) -> const char* { return lookup ? lookup(name) : std::getenv(name); };
    NetDriverSwitches s;
    if (const char* v = get("QUARREND_TEST_JOIN")) s.join = v;
    if (const char* v = get("QUARREND_TEST_WATCH")) s.watch = v;
    if (const char* v = get("QUARREND_TEST_HOST")) s.host = v;
    s.host_lan = get("QUARREND_TEST_HOST_LAN") != nullptr;
    if (const char* v = get("QUARREND_TEST_HOST_START_WITH")) s.start_with = v;
    if (const char* v = get("QUARREND_TEST_LEAVE_AT"); v && *v) s.leave_at = std::strtoull(v, nullptr, 0);
    return s;
}

NetDrivers::NetDrivers(NetDriverSwitches switches, GameRoomFlows& flows, std::unique_ptr<ui::NetGame>& game,
                       std::function<void()> open_game_page, int* host_seats, LinePrinter print)
    : s_(std::move(switches)), flows_(flows), game_(game), open_game_page_(std::move(open_game_page)),
      host_seats_(host_seats), print_(std::move(print)) {}

void NetDrivers::say(const std::string& line) const {
    print_line(print_, line);
}

void NetDrivers::pass(uint64_t board_frame, uint64_t watched_frame) {
    const bool ran_300 = board_frame > 299;
    for (const bool watch : {false, true}) {
        const std::string& code = watch ? s_.watch : s_.join;
        if (code.empty() || joined_ || game_ || !ran_300) continue;
        joined_ = true;
        flows_.lobby_room(code, watch);
        if (open_game_page_) open_game_page_();
    }
    if (s_.host.empty()) {
        // A game joined (by its code or through the menu) is left the same way, once.
        if (s_.leave_at && !left_ && game_ && game_->started && watched_frame >= *s_.leave_at) {
            left_ = true;
            say("quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame " + std::to_string(watched_frame) + "\n");
            flows_.leave_network_game("left");
        }
        return;
    }
    if (host_step_ == 0 && !game_ && ran_300) {
        host_step_ = 1;
        const int seats = int(std::clamp(std::strtol(s_.host.c_str(), nullptr, 10), 2L, 4L));
        if (host_seats_) *host_seats_ = seats;
        flows_.offer_room(s_.host_lan ? 0 : 1, seats);
        if (open_game_page_) open_game_page_();
    } else if (host_step_ == 1 && game_ && game_->in_room && !game_->failed) {
        const std::string code = game_->code();
        if (code.empty() && game_->through_lobby) return;
        say("quarrend: test room " + (code.empty() ? std::string("(LAN)") : code) + "\n");
        host_step_ = s_.start_with.empty() ? 2 : 4;
        if (host_step_ == 2) flows_.start_room_game();
    } else if (host_step_ == 4 && game_ && game_->in_room && !game_->failed) {
        gather();
    } else if (host_step_ == 2 && s_.leave_at && game_ && game_->started && watched_frame >= *s_.leave_at) {
        host_step_ = 3;
        say("quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame " + std::to_string(watched_frame) + "\n");
        flows_.leave_network_game("left");
    }
}

// The gathering room's seats as its page shows them, logged when they change; the game starts
// once every seat is taken (by players whose PCs introduced themselves), one by the awaited player.
void NetDrivers::gather() {
    const std::vector<std::string> names =
        game_->session ? game_->session->seat_names() : game_->lobby_side ? game_->lobby_side->seat_names()
                                                                          : std::vector<std::string>();
    std::string seats;
    for (size_t s = 0; s < names.size(); ++s) seats += (s ? ", " : "") + (names[s].empty() ? "(free)" : names[s]);
    if (seats != seats_said_) {
        seats_said_ = seats;
        say("quarrend: the room's seats: " + seats + "\n");
    }
    const bool full = game_->session ? game_->session->everyone_in()
                                     : !names.empty() && std::none_of(names.begin(), names.end(),
                                                                      [](const std::string& n) { return n.empty(); });
    if (!full || std::find(names.begin(), names.end(), s_.start_with) == names.end()) return;
    host_step_ = 2;
    say("quarrend: QUARREND_TEST_HOST_START_WITH: every seat taken, " + s_.start_with + "'s too: the game starts\n");
    flows_.start_room_game();
}

TestCrash::TestCrash(const char* value) {
    if (!value || !*value) return;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (*end == '\0' && value[0] != '-') at_ = n;
}

void TestCrash::pass(uint64_t board_frame, const LinePrinter& print) {
    if (!at_ || done_ || board_frame < *at_) return;
    done_ = true;
    print_line(print, "quarrend: QUARREND_TEST_CRASH: a C++ error thrown on purpose\n");
    std::thread([] { throw std::system_error(22, std::generic_category(), "mutex lock failed (a test)"); }).detach();
}
