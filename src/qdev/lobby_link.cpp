// qdev lobby-link: an arcade-link room through a lobby, as the program opens one: hosted and
// listed with a code, or joined by its code. Prints the code, then each second the room's state
// and view; the host serves the room to the lobby (joiners punched, the room told). Confined to
// loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "qdev/room_view.hpp"

#include "helpers.hpp"
#include "net/lobby/lobby_operations.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Zero seats and an empty code mean "not given"; the check in table relies on both.
struct Options {
    std::string url;
    bool hosting = false;
    std::string code;
    std::string ca;
    unsigned seats = 0;
    std::string name;
    unsigned seconds = 600;
    bool full = false;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("URL", "the lobby, wss://host:port/v1/lobby", o.url).required();
    t.word("MODE", "host or join", [&o](const std::string& text) {
         if (text != "host" && text != "join") throw qdev::Refusal("MODE is host or join");
         o.hosting = text == "host";
     }).required("give host or join");
    // Not marked as required, because the need for it depends on MODE; the check below decides.
    t.word("CODE", "to join: the room's code", o.code);
    t.value("--ca", "FILE", "the certificate authorities to check the lobby against (the system's without it)", o.ca);
    t.value("--seats", "N", "to host: the room's seats, 2 to 4", qdev::whole("--seats", o.seats, 2, 4));
    t.value("--name", "NAME", "the player's name (host or joiner without it)", o.name);
    t.value("--seconds", "N", "how long to keep the room, 1 to 86400 (600 without it)",
            qdev::whole("--seconds", o.seconds, 1, 86400));
    t.flag("--full", "ends once every seat of the room is taken", o.full);
    t.flag("--lan", "not confined to loopback", o.lan);
    // Rules across several options. Testing seats against 0 works because --seats itself takes 2
    // to 4, so a given value can't be 0.
    t.check([&o] {
        if (o.hosting && o.seats == 0) throw qdev::Refusal("host needs --seats N");
        if (o.hosting && !o.code.empty()) throw qdev::Refusal("a host takes no code");
        if (!o.hosting && o.code.empty()) throw qdev::Refusal("join needs the room's code");
        if (!o.hosting && o.seats != 0) throw qdev::Refusal("--seats is the host's");
    });
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One line such as "state: code ABCD, 2 of 4 seats, not started". A seat number of 255 means we
// have no seat yet, so the counts are left out and the line ends in "joining".
std::string state_line(const net::DirectRoomView& v, const std::string& code) {
    int taken = 0;
    for (int i = 0; i < v.seat_count && i < 4; ++i) taken += v.seats[i].taken;
    std::string line = "state: code " + (code.empty() ? std::string("none") : code) + ", ";
    if (v.our_seat == 255) return line + "joining";
    return line + std::to_string(taken) + " of " + std::to_string(v.seat_count) + " seats, " +
           (v.started ? "started" : "not started");
}

// Opens the room through the lobby, then polls it until it fails, the lobby closes, the time is up
// or, with --full, the seats are taken. The last two end with 0, so a --full run that times out
// also returns 0.
int lobby_link(Options& o) {
    if (o.name.empty()) o.name = o.hosting ? "host" : "joiner";
    // Done before the room and the lobby link are made, so that the confinement is in force when
    // they are.
    if (!o.lan) net::confine_to_loopback();
    net::DirectRoom room(qdev::kRoomBuildId, [](const std::string& line) { say("quarrend: " + line); });
    net::LobbyOptions options;
    options.version = program_version;
    options.ca_file = o.ca;
    net::LinkLobby link(options);
    std::string error;
    const bool made =
        o.hosting ? net::lobby_host_link(link, room, qdev::kRoomBuildId, o.name, o.seats, true, error, o.url)
                  : net::lobby_join_link(link, room, qdev::kRoomBuildId, o.name, o.code, error, o.url);
    if (!made) {
        std::fprintf(stderr, "qdev lobby-link: %s\n", error.empty() ? "can't reach the lobby" : error.c_str());
        return 1;
    }
    // A host learns its code from the link once the room is made; a joiner already has it from the
    // command line.
    const std::string code = o.hosting ? link.code : o.code;
    say("lobby-link: code " + code);

    const auto until = Clock::now() + std::chrono::seconds(o.seconds);
    auto next_view = Clock::now();
    for (;;) {
        const auto v = room.view();
        // Goes by the seat held and not by the MODE given: whoever has seat 0 serves the room, on
        // each pass of the loop.
        if (v.our_seat == 0) net::lobby_serve_link(link, room);
        int taken = 0;
        for (int i = 0; i < v.seat_count && i < 4; ++i) taken += v.seats[i].taken;
        // The test for 255 keeps a joiner without a seat from taking the room as full, and the one
        // for zero keeps an empty view, with 0 of 0 seats taken, from counting as full.
        const bool full = v.our_seat != 255 && v.seat_count > 0 && taken == v.seat_count;
        // Worked out before the printing, so the final state is printed even if the next second
        // isn't due yet.
        const bool last = !v.failure.empty() || (o.full && full) || Clock::now() >= until;
        if (Clock::now() >= next_view || last) {
            say(state_line(v, code));
            say(qdev::room_view_line(v));
            // Counted on from the time it was due and not from now, so delays don't add up: a view
            // due at 1.00 s but printed at 1.04 s is followed by one due at 2.00 s.
            next_view += std::chrono::seconds(1);
        }
        // Tested before last, which a failure also sets; the other way round a failed room would
        // leave the loop and return 0.
        if (!v.failure.empty()) {
            std::fprintf(stderr, "qdev lobby-link: %s\n", v.failure.c_str());
            return 1;
        }
        if (last) break;
        if (link.lobby.closed.load()) {
            std::fprintf(stderr, "qdev lobby-link: %s\n", link.lobby.error().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The last lobby update and the others' view of us take a moment to go out.
    if (o.hosting) net::lobby_serve_link(link, room);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Left only after the pause above, while the room still had time to send.
    room.leave();
    return 0;
}

QDEV_COMMAND("lobby-link", "an arcade-link room through a lobby: hosted with a code or joined by one", Options, table,
             lobby_link);

}  // namespace
