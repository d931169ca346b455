// The network test drivers: see net_drivers.hpp.
#include "play/net_drivers.hpp"

#include "ui/pages/lobby_flows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

// Polled drivers that play the program unattended: switches are read from the environment once,
// then a pass call looks at the present state and takes whatever step is due. NetDrivers walks a
// lobby room through joining or hosting, gathering, starting and leaving, while DirectDriver does
// so for an arcade-link room and TestCrash throws on a thread of its own. No pass waits for
// network work; it returns and looks again next time. Flags and step numbers keep a finished step
// from being repeated, so they are set before the call that acts on them, except where
// DirectDriver's start may be refused.
NetDriverSwitches NetDriverSwitches::read(const std::function<const char*(const char*)>& lookup) {
    const auto get = [&](const char* name) -> const char* { return lookup ? lookup(name) : std::getenv(name); };
    NetDriverSwitches s;
    if (const char* v = get("QUARREND_TEST_JOIN")) s.join = v;
    if (const char* v = get("QUARREND_TEST_WATCH")) s.watch = v;
    if (const char* v = get("QUARREND_TEST_HOST")) s.host = v;
    s.host_lan = get("QUARREND_TEST_HOST_LAN") != nullptr;
    if (const char* v = get("QUARREND_TEST_HOST_START_WITH")) s.start_with = v;
    // Base 0 lets the frame be given as decimal, as hex with 0x, or as octal with a leading 0:
    // "010" is frame 8.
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
        // One flag serves both switches and join is tried first, so with both set only the join
        // happens. While another game exists the request stays pending.
        if (code.empty() || joined_ || game_ || !ran_300) continue;
        joined_ = true;
        flows_.lobby_room(code, watch);
        if (open_game_page_) open_game_page_();
    }
    // Without a host switch the host steps below are never reached, so leaving has its own flag
    // here.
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
        // Text without digits reads as 0 and becomes 2 seats; "9" becomes 4.
        const int seats = int(std::clamp(std::strtol(s_.host.c_str(), nullptr, 10), 2L, 4L));
        if (host_seats_) *host_seats_ = seats;
        flows_.offer_room(s_.host_lan ? 0 : 1, seats);
        if (open_game_page_) open_game_page_();
    } else if (host_step_ == 1 && game_ && game_->in_room && !game_->failed) {
        const std::string code = game_->code();
        // A lobby room's code can arrive after the room itself. Returning with the step still at 1
        // asks again next pass; a room outside the lobby has no code to wait for.
        if (code.empty() && game_->through_lobby) return;
        say("quarrend: test room " + (code.empty() ? std::string("(LAN)") : code) + "\n");
        host_step_ = s_.start_with.empty() ? 2 : 4;
        if (host_step_ == 2) flows_.start_room_game();
    } else if (host_step_ == 4 && game_ && game_->in_room && !game_->failed) {
        gather();
    } else if (host_step_ == 2 && s_.leave_at && game_ && game_->started && watched_frame >= *s_.leave_at) {
        // Step 3 matches no branch, so the host driver does nothing more in this run.
        host_step_ = 3;
        say("quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame " + std::to_string(watched_frame) + "\n");
        flows_.leave_network_game("left");
    }
}

// The gathering room's seats as its page shows them, logged when they change; the game starts
// once every seat is taken (by players whose PCs introduced themselves), one by the awaited player.
void NetDrivers::gather() {
    // The names come from the session once there is one, before that from the lobby side; with
    // neither the list is empty and the room counts as not full.
    const std::vector<std::string> names =
        game_->session ? game_->session->seat_names() : game_->lobby_side ? game_->lobby_side->seat_names()
                                                                          : std::vector<std::string>();
    std::string seats;
    for (size_t s = 0; s < names.size(); ++s) seats += (s ? ", " : "") + (names[s].empty() ? "(free)" : names[s]);
    if (seats != seats_said_) {
        seats_said_ = seats;
        say("quarrend: the room's seats: " + seats + "\n");
    }
    // none_of is true for an empty list, so without the emptiness test a room with no known seats
    // would start.
    const bool full = game_->session ? game_->session->everyone_in()
                                     : !names.empty() && std::none_of(names.begin(), names.end(),
                                                                      [](const std::string& n) { return n.empty(); });
    if (!full || std::find(names.begin(), names.end(), s_.start_with) == names.end()) return;
    host_step_ = 2;
    say("quarrend: QUARREND_TEST_HOST_START_WITH: every seat taken, " + s_.start_with + "'s too: the game starts\n");
    flows_.start_room_game();
}

// The whole text must be a number: "12x" leaves the end pointer on the x and the crash stays off.
// The minus sign is refused because strtoull would accept "-1" and wrap it to a huge frame.
TestCrash::TestCrash(const char* value) {
    if (!value || !*value) return;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (*end == '\0' && value[0] != '-') at_ = n;
}

void TestCrash::pass(uint64_t board_frame, const LinePrinter& print) {
    // At or past the frame, not equal to it, since board frames can advance by more than one
    // between passes.
    if (!at_ || done_ || board_frame < *at_) return;
    done_ = true;
    print_line(print, "quarrend: QUARREND_TEST_CRASH: a C++ error thrown on purpose\n");
    // An exception that leaves a thread's function ends in std::terminate, whatever the main
    // thread catches. Detaching matters too: destroying a joinable thread object would itself
    // terminate, before the throw was sure to happen.
    std::thread([] { throw std::system_error(22, std::generic_category(), "mutex lock failed (a test)"); }).detach();
}

DirectDriverSwitches DirectDriverSwitches::read(const std::function<const char*(const char*)>& lookup) {
    const auto get = [&](const char* name) -> const char* { return lookup ? lookup(name) : std::getenv(name); };
    DirectDriverSwitches s;
    if (const char* v = get("QUARREND_TEST_DIRECT")) s.direct = v;
    s.show = get("QUARREND_TEST_DIRECT_SHOW") != nullptr;
    // Whole seconds to nanoseconds: "5" gives 5,000,000,000. "0" starts the room on the pass that
    // finds it full.
    if (const char* v = get("QUARREND_TEST_DIRECT_HOLD"); v && *v) s.hold_ns = int64_t(std::strtoull(v, nullptr, 10)) * 1'000'000'000;
    return s;
}

DirectDriver::DirectDriver(DirectDriverSwitches switches, ui::LinkMenu& link, ui::LinkRooms& rooms,
                           std::function<void()> show_room_page, LinePrinter print)
    : s_(std::move(switches)), link_(link), rooms_(rooms), show_room_page_(std::move(show_room_page)),
      print_(std::move(print)) {}

void DirectDriver::say(const std::string& line) const {
    if (print_) {
        print_(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

// The worse limits are tested first and either figure is enough: 4 ms delay with 6 ms spread is
// TOO FAR, with 3 ms MAY SLOW. Exactly 5 and 2 is still GOOD. A negative delay means no figure
// yet.
std::string link_quality(const net::direct::Link& l) {
    if (!l.reached) return "NOT CONNECTED";
    if (l.delay_ms < 0) return "MEASURING";
    if (l.delay_ms > 10 || l.jitter_ms > 5) return "TOO FAR";
    if (l.delay_ms > 5 || l.jitter_ms > 2) return "MAY SLOW";
    return "GOOD";
}

void DirectDriver::pass(int64_t now) {
    if (done_ || s_.direct.empty()) return;
    if (!link_.room && !link_.busy) {
        const std::string& d = s_.direct;
        if (d.rfind("host:", 0) == 0) {
            // strtoul stops at the second colon, so "host:3:internet" gives 3 seats.
            link_.seats = unsigned(std::clamp<unsigned long>(std::strtoul(d.c_str() + 5, nullptr, 10), 2, 4));
            link_.where = d.find(":internet") != std::string::npos ? 1 : 0;
            ui::host_link_room(link_);
        } else if (d.rfind("code:", 0) == 0) {
            ui::open_link_room_through_lobby(link_, d.substr(5));
        } else if (d == "join") {
            if (!rooms_.finder_made()) rooms_.make_finder();
            // The first room that hasn't started and has a free seat is taken; if none is found,
            // later passes search again.
            for (const net::DirectRoomFinder::Room& r : rooms_.nearby_rooms())
                if (!r.started && r.taken < r.seat_count) {
                    ui::join_nearby_link_room(link_, {r.seat_count, r.taken, r.started, r.address});
                    break;
                }
        }
        if (!link_.room) return;
    }
    if (!link_.room) return;
    const net::DirectRoomView v = link_.room->view();
    if (v.started) {
        done_ = true;
        return;
    }
    if (s_.show && !shown_ && v.our_seat != 255 && show_room_page_) {
        shown_ = true;
        show_room_page_();
    }
    // While the lobby flow works the code reads "...": the code comes once it is done.
    if (!code_said_ && !link_.busy) {
        const std::string code = rooms_.code_text();
        if (!code.empty()) {
            code_said_ = true;
            say("quarrend: direct: the room's code: " + code + "\n");
        }
    }
    // 255 means no seat yet, and readiness can only be told for a seat held.
    if (v.our_seat == 255) return;
    if (!ready_) {
        ready_ = true;
        link_.room->set_ready(true);
    }
    // Only seat 0 starts the room; for the others being ready is the last step.
    if (v.our_seat > 0) {
        done_ = true;
        return;
    }
    bool full = v.seat_count >= 2;
    for (int i = 0; i < v.seat_count && i < 4; ++i) full = full && v.seats[i].taken;
    if (!full) {
        // Someone leaving restarts the hold, which counts from when the room last filled.
        full_since_ = 0;
        return;
    }
    if (full_since_ == 0) full_since_ = now;
    if (now - full_since_ < s_.hold_ns) return;
    // Each pair once: three seats log 1-2, 1-3 and 2-3.
    for (int i = 0; i < v.seat_count && i < 4; ++i)
        for (int j = i + 1; j < v.seat_count && j < 4; ++j) {
            const net::direct::Link& l = v.links[i][j];
            char line[160];
            std::snprintf(line, sizeof line, "quarrend: direct: link %d-%d: %.2f ms one way, spread %.2f ms, %s\n", i + 1,
                          j + 1, double(l.delay_ms), double(l.jitter_ms), link_quality(l).c_str());
            say(line);
        }
    // A refused start leaves the driver running, so the next pass logs the links and tries again.
    if (link_.room->start()) done_ = true;
}
