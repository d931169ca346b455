// The network overlays' builder: see net_overlays.hpp. It reads only its snapshot and its own
// state, so a fixture's timed snapshots give the same frames as a live room.
#include "play/net_overlays.hpp"

#include "tools/input_table.hpp"
#include "tools/settings.hpp"
#include "ui/pages/room_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Snapshot times are steady nanoseconds, so limits written in milliseconds are multiplied by this
// before they meet `now`.
constexpr int64_t kMs = 1'000'000;
// Four bytes long in UTF-8: a space, the two-byte dot and a space. joining() cuts exactly four
// bytes to drop a trailing one, so the two must change together.
constexpr const char* kDot = " \u00b7 ";
// One minute of the arcade's frames.
constexpr uint64_t kMinuteFrames = 3451;
// Counted in frames, not time: at 57.524 frames a second, 600 frames are about 10.4 s.
constexpr uint64_t kBadgeWindow = 600;
constexpr double kArcadeRate = 57.524;
constexpr const char* kPlatforms[5] = {"", "windows", "macos", "linux", "android"};
// joining() sets `current` as an index into this list, and a watcher's list leaves out the last
// entry, so the order matters.
constexpr const char* kJoiningSteps[4] = {"JOINED", "RECEIVING THE GAME", "CATCHING UP", "YOUR CABINET"};

// These are the numbers `SeatView::kind` carries, and their order is used: kOurs to kPlaying
// counts as a taken seat, anything up to kOpen as nobody to wait for.
enum State : uint8_t { kNoSeat = 0, kOpen = 1, kOurs = 2, kJoining = 3, kPlaying = 4, kGone = 5 };
enum Kind : uint8_t { kYou = 0, kPlayer = 1, kFresh = 2, kDim = 3 };

// Seats count from 0 inside and from 1 on screen: seat 0 is "1P".
std::string label(size_t seat) { return std::to_string(seat + 1) + "P"; }

// Every path but 1 and 3 reads as direct, 0 too, so callers test for path 0 (not reached) before
// asking.
const char* link_text(uint8_t path) {
    return path == 1 ? "on this network" : path == 3 ? "through the relay" : "direct";
}
const char* link_badge(uint8_t path) { return path == 1 ? "LAN" : path == 3 ? "RELAY" : "DIRECT"; }

// A negative time means no measurement yet and gives no bars. Each limit belongs to the lower
// step: 39 ms is four bars, 40 ms is three, 140 ms is one.
int bars_for(int32_t ms) {
    if (ms < 0) return 0;
    if (ms < 40) return 4;
    if (ms < 80) return 3;
    if (ms < 140) return 2;
    return 1;
}

// Divides by 1048576, so 1572864 bytes read "1.5".
std::string mb(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1048576.0);
    return text;
}

// -1 while this PC holds no seat; callers must test for it before using the result as an index.
int our_seat(const OverlaySnapshot& s) {
    for (size_t i = 0; i < 4; ++i)
        if (s.seats[i].kind == kOurs) return int(i);
    return -1;
}

// A delay too large for 16 bits becomes -1 rather than wrapping round to some other number.
int16_t delay_of(const net::PlayerStatus& st) { return st.input_delay > 32767 ? int16_t(-1) : int16_t(st.input_delay); }

size_t wrong_guesses(const OverlaySnapshot& s, size_t seat, uint64_t from) {
    return s.inputs ? s.inputs->wrong_guesses_since(seat, from) : 0;
}

// This PC's seat's turn frame less `back` frames, at least 0; 0 without turns.
uint64_t window_from(const OverlaySnapshot& s, uint64_t back) {
    const int ours = our_seat(s);
    if (!s.inputs || ours < 0) return 0;
    // With our turns at frame 1000 and `back` 600 the window starts at 400; at frame 500 it starts
    // at 0, since the unsigned subtraction would otherwise wrap.
    const uint64_t f = s.turn_frame[size_t(ours)];
    return f > back ? f - back : 0;
}

}  // namespace

// Takes the time sync counters as they stand as the baseline, so the first summary counts the
// growth since this call and not the totals from before it. Clearing the logged paths lets each
// seat's link be written again for the new game.
void NetOverlayBuilder::new_game(const OverlaySnapshot& s) {
    game_seen_ = true;
    game_serial_ = s.game_serial;
    logged_path_.fill(0);
    minute_started_ = true;
    minute_from_ = s.now;
    slowed_base_ = s.time_sync_slowed;
    sooner_base_ = s.time_sync_sooner;
}

std::string NetOverlayBuilder::seat_name(const OverlaySnapshot& s, size_t seat) const {
    return tools::clean_player_name(s.seats[seat].name);
}

// Keeps its own game serial apart from the one rebuild() keeps, because the two are called
// separately and neither may use up the other's change of game. Outside a room it returns before
// touching any state.
std::vector<std::string> NetOverlayBuilder::links_log(const OverlaySnapshot& s) {
    std::vector<std::string> out;
    if (!s.net_game || !s.in_room) return out;
    if (!game_seen_ || s.game_serial != game_serial_) new_game(s);
    char line[256];
    for (size_t i = 0; i < 4; ++i) {
        const net::SeatView& v = s.seats[i];
        // A link is found before its first ping returns: its line waits for a real time.
        if (v.path == 0 || v.path == logged_path_[i] || v.round_trip_ms < 0) continue;
        // Remembered when the line is written, so a move from direct to relay gives a new line. A
        // link that drops to path 0 leaves this as it is, and coming back by the same path writes
        // nothing.
        logged_path_[i] = v.path;
        const std::string name = seat_name(s, i);
        std::snprintf(line, sizeof line, "net: %s (seat %zu): %s%s, %d ms there and back\n",
                      name.empty() ? "a player" : name.c_str(), i + 1, link_text(v.path),
                      v.same_public_address ? " (our own public address: this home's router between us)" : "",
                      int(v.round_trip_ms));
        out.emplace_back(line);
    }
    if (s.now - minute_from_ < kMinuteNs) return out;
    // The next minute counts from this pass, not from the exact mark, so a long gap gives one
    // summary and no burst of late ones.
    minute_from_ = s.now;
    const uint64_t from = window_from(s, kMinuteFrames);
    std::string seats;
    for (size_t i = 0; i < 4; ++i) {
        const net::SeatView& v = s.seats[i];
        // Our own seat, open seats and seats that left are no part of the summary.
        if (v.kind != kJoining && v.kind != kPlaying) continue;
        const std::string name = seat_name(s, i);
        seats += "; seat " + std::to_string(i + 1) + " " + (name.empty() ? "?" : name) + ": " +
                 (v.path == 0 ? "not reached" : link_text(v.path)) + ", " + std::to_string(v.round_trip_ms) + " ms";
        if (s.rollback && s.inputs) seats += ", " + std::to_string(wrong_guesses(s, i, from)) + " wrong guesses";
    }
    if (seats.empty()) seats = "; no other players";
    // The min() guards against a counter that went back: a base of 50 and a reading of 62 give 12,
    // while a base of 50 and a reading of 20 give 0 instead of a huge unsigned number.
    const uint64_t slowed = s.time_sync_slowed - std::min(slowed_base_, s.time_sync_slowed);
    const uint64_t sooner = s.time_sync_sooner - std::min(sooner_base_, s.time_sync_sooner);
    slowed_base_ = s.time_sync_slowed;
    sooner_base_ = s.time_sync_sooner;
    out.push_back("net: the last minute: " + std::string(s.rollback ? "rollback" : "waiting for inputs") + seats +
                  "; time sync " + std::to_string(slowed) + " frames slowed, " + std::to_string(sooner) +
                  " sooner; input delay " + std::to_string(s.input_delay) + "\n");
    return out;
}

// Builds a whole frame from nothing each time, while the members carry what must last between
// calls: timers, last states and what was already announced. Call it with rising times. The order
// of the parts counts: cover() needs to know what switching() wrote, arcade_link() replaces the
// room line and the cards, and the test screens come last so that nothing clears them.
OverlayFrame NetOverlayBuilder::rebuild(const OverlaySnapshot& s) {
    OverlayFrame out;
    // A pause between passes longer than 2 s (the machine asleep, a debugger) is no silence.
    const int64_t gap = rebuilt_once_ ? s.now - last_rebuild_ : 0;
    rebuilt_once_ = true;
    last_rebuild_ = s.now;
    // Added before joining() runs, which sets it back to zero when bytes arrive. Two passes 0.5 s
    // apart add 0.5 s; a gap of 5 s adds nothing.
    if (gap > 0 && gap <= 2000 * kMs) quiet_ns_ += gap;

    if (s.net_game && s.game_serial != cards_serial_) {
        // Another network game: its seats start unknown.
        cards_serial_ = s.game_serial;
        // -1 lies below kNoSeat, so cards() can tell a seat not seen before from one that changed.
        last_state_.fill(-1);
        fresh_until_.fill(0);
        announced_.fill(false);
        for (std::string& n : kept_name_) n.clear();
        for (std::string& c : kept_country_) c.clear();
    }
    room_line(s, out);
    const bool in_game_room = s.net_game && s.in_room;
    seat_notices(s, out);
    own_notices(s, out);
    // Runs even with the panel hidden, so the seats' last states, names and newcomer times stay
    // current; the finished cards are dropped further down.
    if (s.net_game) cards(s, out);
    if (s.net_game && (s.in_room || s.hosting)) {
        // Capped before the narrowing to 32 bits.
        out.head.spectators = int32_t(std::min<uint64_t>(s.watchers, 1000000));
        // Turns the shown 1 to 5 into 0 to 4, and none (0) into -1.
        out.head.difficulty = int32_t(s.difficulty) - 1;
    }
    bool switch_text = false;
    if (s.watching_possible && in_game_room) switching(s, out, switch_text);
    else bar_until_ = 0;
    cover(s, out, switch_text);
    joining(s, out);
    // When the linked game ends the speed is forgotten, so the next one starts from its own first
    // exchange.
    if (s.linked_game) arcade_link(s, out);
    else speed_known_ = false;
    // Hides the panel's cards and header; notices, cover, watching bar and joining screen stay.
    if (!s.show_net) {
        out.cards.clear();
        out.head = {};
    }
    test_screens(s, out);
    return out;
}

// Three stages: without a network game the banner until its deadline, before the room is entered
// the code and our role, and in the room the host. The setting that hides the panel is asked in
// the last stage alone.
void NetOverlayBuilder::room_line(const OverlaySnapshot& s, OverlayFrame& out) {
    if (!s.net_game) {
        if (s.banner_until > s.now) out.room_line = s.banner;
        return;
    }
    if (!s.in_room) {
        // The order decides: a host reads HOSTING whatever else holds, and a PC without a seat
        // reads JOINING until one of the seats is marked as ours.
        std::string role = s.hosting ? "(HOSTING)" : s.joined_to_watch ? "(WATCHING)" : our_seat(s) < 0 ? "(JOINING...)" : "(JOINED)";
        out.room_line = "ROOM " + (s.code.empty() ? std::string() : s.code + "  ") + role;
        return;
    }
    if (!s.show_net) return;
    std::string host = "YOU";
    if (!s.hosting) {
        // The default host seat of 255 means not known. Then, or when the seat has no name, the
        // session's host name is used.
        host = s.host_seat < 4 ? seat_name(s, s.host_seat) : std::string();
        if (host.empty()) host = tools::clean_player_name(s.host_name);
    }
    out.room_line = (s.watching_possible ? std::string("WATCHING") + kDot : std::string()) + "HOST " + host +
                    (s.code.empty() ? std::string(kDot) + "LAN" : std::string(kDot) + "ROOM " + s.code);
}

// `announced_` ties two notices together: the second, that the player took the seat, comes only
// for a seat whose watching was announced, so an ordinary join gives neither.
void NetOverlayBuilder::seat_notices(const OverlaySnapshot& s, OverlayFrame& out) {
    for (size_t i = 0; i < 4; ++i) {
        const net::SeatView& v = s.seats[i];
        if (!s.net_game) {
            announced_[i] = false;
            continue;
        }
        std::string name = seat_name(s, i);
        if (name.empty()) name = label(i);
        // The flag keeps this notice from being posted again at every rebuild. It stays set while
        // the seat is still joining in another way, such as catching up after watching, so that
        // the notice of the seat being taken can follow.
        if (v.kind == kJoining && v.progress_kind == 3 && !announced_[i]) {
            out.notices.emplace_back(name + " IS WATCHING UNTIL THEIR PC KEEPS UP", 6);
            announced_[i] = true;
        } else if (v.kind == kPlaying && announced_[i]) {
            out.notices.emplace_back(name + " TOOK THEIR SEAT", 4);
            announced_[i] = false;
        } else if (v.kind != kJoining) {
            // A seat that leaves instead of playing drops its flag without a notice.
            announced_[i] = false;
        }
    }
}

void NetOverlayBuilder::own_notices(const OverlaySnapshot& s, OverlayFrame& out) {
    const bool catching = s.catching_up();
    if (s.watching_because_slow && !own_announced_) {
        out.notices.emplace_back(s.seat_kept ? "WATCHING: THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT, BACK WHEN IT CAN"
                                             : "WATCHING: THIS PC CAN'T KEEP UP WITH THE ROOM YET \u00b7 YOU'LL JOIN WHEN IT CAN",
                                 10);
        own_announced_ = true;
    } else if (own_announced_ && !catching) {
        out.notices.emplace_back("YOUR PC KEEPS UP NOW: TAKING YOUR SEAT", 4);
    }
    // When the slow watching ends first, a catch-up still running keeps the flag, so the notice
    // about taking the seat waits for the catch-up's end.
    if (!s.watching_because_slow && !catching) own_announced_ = false;
}

// Makes one card for each seat that isn't kNoSeat, in seat order. The change from the last state
// starts a 4 s period in which a playing seat reads JOINED and one that said goodbye reads LEFT.
void NetOverlayBuilder::cards(const OverlaySnapshot& s, OverlayFrame& out) {
    const uint64_t badge_from = window_from(s, kBadgeWindow);
    for (size_t i = 0; i < 4; ++i) {
        const net::SeatView& v = s.seats[i];
        const int state = v.kind;
        // A seat seen first as it plays (this PC just came in) is no newcomer.
        if (state != last_state_[i] && (state == kPlaying || state == kGone) && last_state_[i] > kNoSeat)
            fresh_until_[i] = s.now + kFreshNs;
        // Stored before the empty seats are skipped, so a seat that goes from none straight to
        // playing has 0 here and isn't taken for a newcomer.
        last_state_[i] = state;
        if (state == kNoSeat) continue;
        const bool fresh = s.now < fresh_until_[i];
        // A seat that leaves may come without its name: its card keeps the last one it had.
        if (state != kGone && !v.name.empty()) {
            kept_name_[i] = v.name;
            kept_country_[i] = v.country;
        }
        ui::SeatLine c;
        c.label = label(i);
        const bool left_card = state == kGone && v.said_goodbye;
        c.country = left_card ? kept_country_[i] : v.country;
        // Seat 1 takes characters 3 and 4, so the text must be at least 5 long; a shorter one
        // leaves the real country.
        if (test_flags_.size() >= 3 * i + 2) c.country = test_flags_.substr(3 * i, 2);
        c.name = tools::clean_player_name(left_card ? kept_name_[i] : v.name);
        if (state >= kOurs && state <= kPlaying) {
            // The platform number comes with the seat's status, so it is checked against the
            // table's size before it is used as an index.
            if (v.status.kind < 5) c.platform = kPlatforms[v.status.kind];
            c.mode = ui::room_mode_tag(v.status.board_mode, v.status.input_mode, delay_of(v.status), v.status.flag_d != 0);
            if (v.path != 0) c.mode += (c.mode.empty() ? std::string() : std::string(kDot)) + link_badge(v.path);
        }
        // Counted over the window taken from our own seat's turns, the same start for every seat,
        // and capped before the narrowing.
        if (state == kPlaying && s.rollback && s.inputs && s.in_room)
            c.rollback = int32_t(std::min<size_t>(wrong_guesses(s, i, badge_from), 1000000));
        switch (state) {
            case kOpen:
                c.status = s.hosting ? "WAITING" : "OPEN";
                c.kind = kDim;
                break;
            case kOurs:
                c.status = "YOU";
                c.kind = kYou;
                break;
            case kJoining:
                c.kind = kFresh;
                if (v.progress_kind == 1) c.status = "RECEIVING " + std::to_string(std::max(v.progress, 0)) + "%";
                else if (v.progress_kind == 2) c.status = "CATCHING UP " + std::to_string(std::max(v.progress, 0)) + "%";
                else if (v.progress_kind == 3) c.status = "WATCHING";
                else c.status = "JOINING";
                // Watching and plain joining have no measure, so they get no progress bar.
                if (v.progress_kind != 0 && v.progress_kind != 3) c.progress = std::clamp(v.progress, 0, 100);
                break;
            case kPlaying:
                if (fresh) {
                    c.status = "JOINED";
                    c.kind = kFresh;
                } else {
                    c.kind = kPlayer;
                    // Ping and bars wait until the JOINED period is over. A time not yet measured
                    // is negative and gives no bars.
                    c.level = bars_for(v.round_trip_ms);
                    c.ping = v.round_trip_ms;
                }
                break;
            default:  // gone or idle
                c.kind = kDim;
                // A seat that vanished without a goodbye stays as IDLE with its name. After a
                // goodbye it reads LEFT for the 4 s, then looks like a free seat: the name and
                // country are emptied, and the test flag, if one is given, is put back.
                if (!v.said_goodbye) {
                    c.status = "IDLE";
                } else if (fresh) {
                    c.status = "LEFT";
                } else {
                    c.status = s.hosting ? "WAITING" : "OPEN";
                    c.name.clear();
                    c.country.clear();
                    if (test_flags_.size() >= 3 * i + 2) c.country = test_flags_.substr(3 * i, 2);
                }
                break;
        }
        // Watching, our kept seat is still ours.
        if (s.watching_possible && s.in_room && s.seat_kept && s.own_board == i) c.kind = kYou;
        out.cards.push_back(std::move(c));
    }
}

// Runs only while this PC watches from inside a room. Sets `switch_text` while a switch is under
// way, which tells cover() to keep the text written here.
void NetOverlayBuilder::switching(const OverlaySnapshot& s, OverlayFrame& out, bool& switch_text) {
    const auto name_of = [&](size_t seat) {
        std::string n = seat < 4 ? seat_name(s, seat) : std::string();
        return n.empty() ? label(seat) : n;
    };
    // Must be read before `switch_seat_` is set to -1 below, or the end of a switch would go
    // unseen and the bar wouldn't show.
    const bool switch_ended = switch_seat_ >= 0 && s.switching_to < 0;
    // A new target during a switch restarts the half second before the cover.
    if (s.switching_to >= 0 && s.switching_to != switch_seat_) {
        switch_seat_ = s.switching_to;
        switch_from_ = s.now;
    }
    if (s.switching_to < 0) switch_seat_ = -1;
    // The first reading is only remembered; without that flag, starting on any board but 0 would
    // count as a move.
    const bool board_moved = show_board_known_ && s.show_board != last_show_board_;
    show_board_known_ = true;
    last_show_board_ = s.show_board;
    if (switch_ended || board_moved) bar_until_ = s.now + 5000 * kMs;
    // Frame 600 is the first to pass. It shows the bar once in the builder's life.
    if (!passed_599_ && s.watched_frame > 599) {
        passed_599_ = true;
        bar_until_ = s.now + 5000 * kMs;
    }
    if (switch_seat_ >= 0) {
        switch_text = true;
        const std::string text = "SWITCHING TO " + name_of(size_t(switch_seat_));
        // A quick switch stays a line in the bar and leaves the picture free; from half a second
        // on the text covers it.
        if (s.now - switch_from_ < 500 * kMs) out.bar_message = text + "...";
        else out.cover = text;
        return;
    }
    // Board numbers above 3 are taken as 3, which keeps the seat index in range.
    if (s.now < bar_until_ && !s.catching_up()) out.bar_name = name_of(size_t(std::min<uint64_t>(s.show_board, 3)));
}

// Chooses one reason, the strongest first: this PC too slow, boards being put back in step, then
// inputs missing for more than half a second. A watched game gets none of these, but its switch
// text still passes through the log at the end.
void NetOverlayBuilder::cover(const OverlaySnapshot& s, OverlayFrame& out, bool switch_text) {
    if (s.net_game && !s.watching_possible && !switch_text) {
        const bool catching = s.catching_up();
        if (s.watching_because_slow) {
            out.cover = s.seat_kept ? "WATCHING \u00b7 THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT"
                                    : "WATCHING \u00b7 THIS PC CAN'T KEEP UP WITH THE ROOM YET";
        } else if (s.one_board_back_in_step || s.getting_back_in_step) {
            out.cover = "GETTING BACK IN STEP...";
        } else if (s.inputs_wait_since != 0 && s.now - int64_t(s.inputs_wait_since) > 500 * kMs && !catching) {
            const int ours = our_seat(s);
            int waited = -1;
            bool heard = false;
            for (size_t i = 0; i < 4; ++i) {
                // Our own seat and seats with nobody in them can't hold the game up.
                if (int(i) == ours || s.seats[i].kind <= kOpen) continue;
                // One other seat heard within the last second is enough to show that our own
                // connection works, even if it isn't the seat waited for. A negative value means
                // no reading.
                if (s.ms_since_heard[i] >= 0 && s.ms_since_heard[i] <= 1000) heard = true;
                // The seat furthest behind is named, the lower one on a tie: with 2P at frame 900
                // and 3P and 4P at 880, it is 3P.
                if (waited < 0 || s.turn_frame[i] < s.turn_frame[size_t(waited)]) waited = int(i);
            }
            if (waited < 0) {
                out.cover = "WAITING FOR THE OTHERS...";
            } else if (!heard) {
                out.cover = "CONNECTION LOST \u00b7 RECONNECTING...";
            } else {
                std::string name = seat_name(s, size_t(waited));
                out.cover = "WAITING FOR " + (name.empty() ? label(size_t(waited)) : name) + "...";
            }
        }
    }
    // One line per change and not per rebuild; a first cover that is empty isn't worth a line.
    if (!cover_seen_ || out.cover != last_cover_) {
        if (cover_seen_ || !out.cover.empty()) out.log.push_back("cover: " + (out.cover.empty() ? std::string("(none)") : out.cover) + "\n");
        cover_seen_ = true;
        last_cover_ = out.cover;
    }
}

// Works out the phase first, a running transfer before everything else, logs a change of phase,
// then fills the screen. An empty phase leaves the title empty, which hides it. While this PC
// watches because it is slow, receiving is the one phase that still shows.
void NetOverlayBuilder::joining(const OverlaySnapshot& s, OverlayFrame& out) {
    std::string phase;
    if (s.net_game) {
        const bool slow = s.watching_because_slow;
        if (s.transfer.phase == 2) phase = "receiving";
        else if (s.transfer.phase == 3 && !slow) phase = "seating";
        else if (s.in_room && s.catching_up() && !slow) phase = "catching up";
        else if (s.in_room && !slow && s.taking_cabinet) phase = "to our cabinet";
    }
    if (phase != phase_) {
        if (phase.empty())
            out.log.emplace_back("quarrend: the joining screen off (the game shown)\n");
        else
            out.log.push_back("quarrend: the joining screen shown (" + phase + ")" +
                              (s.watching_because_slow ? ", watching" : "") + "\n");
        // Done once, on entering the phase: the menu closes so the screen can be seen, and the
        // silence is counted from here, not from an earlier transfer.
        if (phase == "receiving") {
            out.close_menu = true;
            quiet_ns_ = 0;
            last_received_ = s.transfer.received;
        }
        phase_ = phase;
    }
    if (phase.empty()) return;

    const bool watching = s.joined_to_watch || s.watching_because_slow;
    OverlayFrame::Loading& l = out.loading;
    l.title = watching ? "WATCHING THE GAME" : s.code.empty() ? "JOINING THE GAME" : "JOINING ROOM " + s.code;
    std::string detail;
    if (s.host_seat < 4) {
        const std::string host = seat_name(s, s.host_seat);
        if (!host.empty()) detail = "HOST " + host + kDot;
    }
    int taken = 0;
    // Each comparison adds 0 or 1; seats that are open or gone aren't counted.
    for (const net::SeatView& v : s.seats) taken += v.kind >= kOurs && v.kind <= kPlaying;
    if (taken > 0) detail += std::to_string(taken) + " PLAYERS";
    else if (detail.size() >= 4) detail.resize(detail.size() - 4);  // the trailing " · "
    if (s.host_seat < 4 && s.seats[s.host_seat].path != 0) {
        const uint8_t p = s.seats[s.host_seat].path;
        detail += std::string(kDot) + (p == 1 ? "ON THIS NETWORK" : p == 3 ? "THROUGH THE RELAY" : "DIRECT");
    }
    // A watcher gets no cabinet, so the last step is left off.
    l.steps.assign(std::begin(kJoiningSteps), std::end(kJoiningSteps) - (watching ? 1 : 0));
    if (phase == "catching up") {
        l.current = 2;
        l.text = "Catching up with the others";
        l.percent = std::clamp(s.catch_up_percent, 0, 100);
    } else if (phase == "receiving") {
        l.current = 1;
        const uint64_t got = s.transfer.received;
        // A told size below what came is no size at all, not a percent past 100.
        const uint64_t total = s.transfer.total >= got ? s.transfer.total : 0;
        // Any change in the byte count ends the silence that the 30 s message below depends on.
        if (got != last_received_) {
            last_received_ = got;
            quiet_ns_ = 0;
        }
        // With 3,000,000 of 8,000,000 bytes this is 37; without a usable size it is -1, no
        // percent.
        l.percent = total ? int(std::min<uint64_t>(got * 100 / total, 100)) : -1;
        if (got == 0) l.text = "Waiting for the game...";
        else if (total) l.text = "Receiving the game: " + mb(got) + " of " + mb(total) + " MB";
        else l.text = "Receiving the game: " + mb(got) + " MB so far";
        // Replaces whichever text was chosen above; the next bytes that arrive bring the normal
        // one back.
        if (quiet_ns_ > 30'000 * kMs) l.text = "The host's connection is too slow or busy to send the game";
        if (watching) detail += (detail.empty() ? "" : kDot) + std::string("ESC: THE MENU, TO STOP WATCHING");
    } else {
        // Both remaining phases, seating and going to our cabinet, show as the last step, already
        // full.
        l.current = 3;
        l.percent = 100;
        l.text = "Taking your cabinet";
    }
    l.detail = detail;
}

// Shows the linked cabinets in the panel instead of a room's seats: the cards from the measured
// links, then the game's speed in the header. Speed is the growth in exchanges between two
// readings, so the baseline in the `speed_` members must belong to the link now running.
void NetOverlayBuilder::arcade_link(const OverlaySnapshot& s, OverlayFrame& out) {
    const net::DirectRoomView& v = s.link_view;
    out.room_line = "ARCADE LINK" + std::string(kDot) + (s.link_code.empty() ? "LAN" : s.link_code);
    out.cards.clear();
    const auto [waited_seat, waited_ms] = s.link_waiting;
    // Short waits are ignored; seat 255 means nobody is waited for.
    const bool waiting = waited_seat < 4 && waited_ms > 1000;
    const auto name_of = [&](size_t seat) {
        std::string n = tools::clean_player_name(v.seats[seat].name);
        return n.empty() ? label(seat) : n;
    };
    for (size_t i = 0; i < 4 && i < v.seat_count; ++i) {
        if (!v.seats[i].taken) continue;
        ui::SeatLine c;
        c.label = label(i);
        if (i == v.our_seat) {
            c.status = "YOU";
            c.kind = kYou;
        } else {
            c.name = tools::clean_player_name(v.seats[i].name);
            if (waiting && i == waited_seat) {
                c.status = "WAITING";
                c.kind = kDim;
            } else {
                // The row is ours and the column theirs: the link as measured from this PC.
                // Without a seat of our own there is no row to read.
                const net::DirectRoom::Link l = v.our_seat < 4 ? v.links[v.our_seat][i] : net::DirectRoom::Link{};
                const bool measured = l.reached && l.delay_ms >= 0;
                if (!measured) {
                    c.level = 1;
                } else {
                    // Rounded, but at least 1: 0.3 ms shows as 1.
                    c.ping = std::max(1, int(std::lround(l.delay_ms)));
                    const float spread = std::max(l.jitter_ms, 0.0f);
                    // Delay and jitter both limit the bars, far more strictly than on a network
                    // game's cards. 2 ms with 1 ms of jitter gives four bars, 3 ms with 1 gives
                    // three, 2 ms with 3 gives two, and 12 ms gives one.
                    c.level = l.delay_ms > 10 || spread > 5 ? 1 : l.delay_ms > 5 || spread > 2 ? 2 : l.delay_ms < 2.5f ? 4 : 3;
                }
            }
        }
        out.cards.push_back(std::move(c));
    }

    // The speed, over 3 s at a time.
    const net::DirectLinkStats& st = s.link_stats;
    // A count lower than the baseline belongs to a fresh count, and the unsigned difference would
    // wrap, so measuring starts again.
    if (speed_known_ && st.exchanges < speed_frames_) speed_known_ = false;
    if (!speed_known_ && st.exchanges > 0) {
        speed_known_ = true;
        // Shown as full speed until the first 3 s are measured.
        speed_ = 100;
        slowest_ = -1;
        speed_frames_ = st.exchanges;
        speed_at_ = s.now;
        std::copy(std::begin(st.wait_per_seat_s), std::end(st.wait_per_seat_s), speed_waits_);
    } else if (speed_known_ && s.now - speed_at_ >= 3000 * kMs) {
        const double secs = double(s.now - speed_at_) / 1e9;
        // Divides by the true time passed, which can be over 3 s. 150 exchanges in exactly 3 s are
        // 150 of 172.6, so 87; the cap hides small overshoots.
        speed_ = int(std::min<long>(std::lround(double(st.exchanges - speed_frames_) * 100 / (secs * kArcadeRate)), 100));
        double growth[4], all = 0;
        int most = -1;
        for (int i = 0; i < 4; ++i) {
            growth[i] = std::max(0.0, st.wait_per_seat_s[i] - speed_waits_[i]);
            all += growth[i];
            if (most < 0 || growth[i] > growth[most]) most = i;
        }
        // A seat is blamed when it caused at least half of all the waiting: growths of 0.6, 0.3
        // and 0.2 s name the first (1.2 against 1.1), while 0.4, 0.3 and 0.3 name nobody.
        slowest_ = all > 0 && growth[most] * 2 >= all ? most : -1;
        speed_frames_ = st.exchanges;
        speed_at_ = s.now;
        std::copy(std::begin(st.wait_per_seat_s), std::end(st.wait_per_seat_s), speed_waits_);
    }

    ui::SeatListHead& h = out.head;
    if (waiting) {
        // Counts down from 10 s: after 3400 ms waited, 7 s are left and the bar stands at 66. Both
        // stop at 0.
        const int left = std::max(0, 10 - int(waited_ms / 1000));
        h.status_text = "WAITING FOR " + name_of(waited_seat) + kDot + std::to_string(left) + " S LEFT";
        h.status_percent = int(std::max<int64_t>(0, (10000 - int64_t(waited_ms)) / 100));
        h.status_colour = 'r';
    } else if (!speed_known_) {
        h.status_text = "LINKING THE CABINETS";
        h.status_colour = 'y';
    } else if (speed_ > 97) {
        h.status_text = "ARCADE SPEED";
        h.status_percent = 100;
        h.status_colour = 'g';
    } else {
        // Our own seat is never named as the slow link; the text then says the network, as it does
        // when no seat stands out.
        const bool named = slowest_ >= 0 && slowest_ != int(v.our_seat) && slowest_ < int(v.seat_count);
        h.status_text = std::to_string(speed_) + "% SPEED" + kDot + (named ? name_of(size_t(slowest_)) + "'S LINK" : "THE NETWORK");
        h.status_percent = speed_;
        h.status_colour = speed_ < 80 ? 'r' : 'y';
    }
}

// Fixed screens for looking at the layout; `test_bars` is the percent shown. They give way to a
// real network game.
void NetOverlayBuilder::test_screens(const OverlaySnapshot& s, OverlayFrame& out) {
    if (s.test_bars < 0 || s.net_game) return;
    if (s.test_seat_bars) {
        out.room_line = "HOST TEST" + std::string(kDot) + "ROOM TEST";
        ui::SeatLine you;
        you.label = "1P";
        you.status = "YOU";
        you.kind = kYou;
        ui::SeatLine kai;
        kai.label = "2P";
        kai.name = "KAI";
        kai.status = "RECEIVING";
        kai.kind = kFresh;
        kai.progress = std::min(s.test_bars, 100);
        // Replaces whatever cards were there, so the picture is the same each time.
        out.cards = {you, kai};
        return;
    }
    OverlayFrame::Loading& l = out.loading;
    l.title = "JOINING ROOM TEST";
    l.percent = std::min(s.test_bars, 100);
    l.text = "Receiving the game: 3.1 of 7.8 MB";
    l.detail = "HOST TEST";
    l.steps.assign(std::begin(kJoiningSteps), std::end(kJoiningSteps));
    l.current = 1;
}
