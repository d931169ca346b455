// The room pages' changing texts: see room_texts.hpp.
#include "ui/pages/room_texts.hpp"

#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/net_game.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace ui {
namespace {

// Turns the state of a room into the strings its pages show. The link map is drawn from one view
// of the room: lines first, then the four cabinets with their names, then the delay labels. The
// text functions test their states in order of precedence and return at the first that fits, with
// a null room, lobby or game as a case of its own. link_room_start is the one function here that
// acts on a room instead of describing it.
struct Point {
    double x, y;
};
// Top, right, bottom and left of a ring of radius 93 around (125, 125), in dp.
constexpr Point kCabinets[4] = {{125, 32}, {218, 125}, {125, 218}, {32, 125}};
// Each pair of cabinets once, the lower index first, so the map reads links[a][b] only with a < b.
constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr std::size_t kNameCharacters = 12;

// The unit is appended as it stands, so callers also use it to close a style, as with "deg);".
// snprintf cuts an overlong text at the buffer's end instead of writing past it.
void put_number(std::string& out, double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f%s", value, unit);
    out += text;
}

// Neither style nor content is escaped here: text that comes from a peer must go through
// shown_name first.
void put_div(std::string& out, const char* cls, const std::string& style, const std::string& content) {
    out += "<div class=\"";
    out += cls;
    out += '"';
    if (!style.empty()) {
        out += " style=\"";
        out += style;
        out += '"';
    }
    out += '>';
    out += content;
    out += "</div>";
}

// Upper-cased and cut to 12 characters (never inside one of several bytes), then escaped: a seat's
// name comes from a peer.
std::string shown_name(const std::string& name) {
    std::string out;
    std::size_t characters = 0;
    for (unsigned char c : name) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character and any other byte starts
        // one. The 13th starting byte ends the loop before it is added, so the cut falls between
        // characters. Twelve characters of four bytes fill the 48-byte limit exactly.
        const bool starts = (c & 0xC0) != 0x80;
        // Bytes that begin no character still count against four bytes a character.
        if ((starts && characters++ == kNameCharacters) || out.size() == 4 * kNameCharacters) break;
        out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
    }
    // Escaped after the cut, so an entity such as "&amp;" neither counts as several characters nor
    // gets split.
    return escape_html(out);
}

// The worst class is tested first and either figure alone is enough: 4 ms of delay with 6 ms of
// jitter is "r". The limits themselves belong to the better class: 10 ms with 2 ms is "y", 5 ms
// with 2 ms is "g". A negative delay counts as not measured.
const char* link_colour(const net::DirectRoom::Link& link, bool live) {
    if (!live || !link.reached || link.delay_ms < 0) return "off";
    if (link.delay_ms > 10 || link.jitter_ms > 5) return "r";
    if (link.delay_ms > 5 || link.jitter_ms > 2) return "y";
    return "g";
}

}  // namespace

std::string link_map_html(const LinkMapModel& model, const net::DirectRoom* room, int focused_item) {
    if (!room) return {};
    return link_map_markup(model, room->view(), focused_item);
}

std::string link_map_markup(const LinkMapModel& model, const net::DirectRoomView& view, int focused_item) {
    // Stays the default when the focused item is negative, past the end of the list, or marked -1.
    int selected = model.default_seat;
    if (focused_item >= 0 && std::size_t(focused_item) < model.seat_of_item.size() &&
        model.seat_of_item[std::size_t(focused_item)] >= 0)
        selected = model.seat_of_item[std::size_t(focused_item)];
    const int count = view.seat_count;

    std::string out;
    out.reserve(3072);
    // Labels are collected apart and appended after the cabinets, so that they come last in the
    // markup and no later line or cabinet is laid over them.
    std::string labels, style;
    out += "<div class=\"ring\">";
    for (const auto& pair : kPairs) {
        const int a = pair[0], b = pair[1];
        const Point p = kCabinets[a], q = kCabinets[b];
        // For the pair {0, 1} both differences are 93, so the line is 131.5 dp long at 45 degrees.
        // y grows downwards, so a positive angle turns clockwise.
        const double length = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
        const double angle = std::atan2(q.y - p.y, q.x - p.x) * 180 / 3.1415927;
        // A seat past the room's count is never live, whatever its entry in the view holds.
        const bool live = a < count && b < count && view.seats[a].taken && view.seats[b].taken;
        const net::DirectRoom::Link& link = view.links[a][b];
        const bool lit = live && (selected == a || selected == b);
        std::string cls = "rl ";
        cls += link_colour(link, live);
        if (!lit) cls += live ? " thin faint" : " thin";
        style.assign("left: ");
        put_number(style, p.x, "dp");
        style += "; top: ";
        put_number(style, p.y - (lit ? 2 : 1), "dp");
        style += "; width: ";
        put_number(style, length, "dp");
        style += "; transform: rotate(";
        put_number(style, angle, "deg);");
        put_div(out, cls.c_str(), style, "");
        // The label is centred on the line by fixed offsets: between cabinets 0 and 1 the middle
        // is (171.5, 78.5), which puts it at left 143.5, top 69.5.
        if (lit && link.reached && link.delay_ms >= 0) {
            style.assign("left: ");
            put_number(style, (p.x + q.x) / 2 - 28, "dp");
            style += "; top: ";
            put_number(style, (p.y + q.y) / 2 - 9, "dp;");
            std::string delay;
            put_number(delay, link.delay_ms, " ms");
            put_div(labels, "rt", style, delay);
        }
    }
    // All four cabinets are drawn even in a smaller room; those past the count get the "out" class
    // and "-" for a name.
    for (int i = 0; i < 4; ++i) {
        const Point p = kCabinets[i];
        std::string cls = "rs";
        if (i >= count) cls += " out";
        if (i == view.our_seat) cls += " me";
        if (i < count && i == selected) cls += " sel";
        style.assign("left: ");
        put_number(style, p.x - 22, "dp");
        style += "; top: ";
        put_number(style, p.y - 22, "dp;");
        put_div(out, cls.c_str(), style, std::to_string(i + 1) + "P");
        style.assign("left: ");
        put_number(style, p.x - 45, "dp");
        style += "; top: ";
        // The top cabinet's name goes above it, at -12 dp, and the others' below, clear of the
        // lines that meet inside the ring.
        put_number(style, i == 0 ? p.y - 44 : p.y + 24, "dp;");
        const std::string name = i < count ? (view.seats[i].taken ? view.seats[i].name : "(FREE)") : "-";
        put_div(out, i < count ? "rn" : "rn out", style, shown_name(name));
    }
    out += labels;
    out += "</div>";
    return out;
}

std::string link_room_state_text(const net::DirectRoom* room, const std::atomic<bool>& busy) {
    if (!room) return "Left";
    if (busy) return "Going to the lobby...";
    // One copy serves all the tests below, so they agree with each other even if the room changes
    // meanwhile.
    const net::DirectRoomView view = room->view();
    if (!view.failure.empty()) return view.failure;
    // 255 means no seat yet. It must be ruled out before the readiness test, which would otherwise
    // answer "Not ready" to someone still joining.
    if (view.our_seat == 255) return "Joining...";
    if (view.started) return "Playing";
    if (view.our_seat != 0) return view.our_seat < 4 && view.seats[view.our_seat].ready ? "Ready: waiting for the host"
                                                                                       : "Not ready";
    // Only seat 0, the host, gets this far; can_start writes the reason when it refuses.
    std::string why;
    return room->can_start(&why) ? "Everyone is ready" : why;
}

std::string link_room_code_text(const LinkLobby* lobby, const std::atomic<bool>& busy) {
    if (!lobby || busy || lobby->code.empty()) return "...";
    return lobby->code;
}

void link_room_start(net::DirectRoom* room, NoticeBoard& notices) {
    if (!room || room->start()) return;
    std::string why;
    // The reason is asked for after start() has failed, and the room may have changed in between:
    // if it could start by now, or gives no reason, nothing is posted.
    if (room->can_start(&why) || why.empty()) return;
    for (char& c : why)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    post_notice(notices, why, 5);
}

std::string net_seat_text(std::size_t seat, const NetGame* game, const WatchState& watch) {
    if (!game) return {};
    // The bound keeps the index inside the four-seat array below; a game that has no session yet
    // reads the same as a seat beyond the room.
    if (seat >= 4 || !game->session) return "-";
    const std::array<net::SeatView, 4> seats = game->session->room_seats();
    if (seats[seat].kind == 0) return "-";
    std::string text = seats[seat].name.empty() ? "(free)" : seats[seat].name;
    if (game->started && watch.watching && watch.seat == seat) text += "  (watching)";
    return text;
}

std::string net_seat_name_text(std::size_t seat, const NetGame* game) {
    if (!game) return {};
    // An absent session becomes an empty list, so the bounds test below answers "-" for it too.
    const std::vector<std::string> names = game->session ? game->session->seat_names() : std::vector<std::string>();
    if (seat >= names.size()) return "-";
    return names[seat].empty() ? "(free)" : names[seat];
}

std::string net_room_status_text(const NetGame* game, const WatchState& watch) {
    if (!game) return {};
    // Tested before started, so a watcher is never told "Playing" or given the seat count.
    if (game->watching) {
        if (game->started && watch.watching) return "Watching " + std::to_string(watch.seat + 1) + "P";
        return "Watching";
    }
    if (game->started) {
        if (game->session) {
            const std::array<net::SeatView, 4> seats = game->session->room_seats();
            // Kind 2 marks this player's own seat. If no seat has it, the text falls back to plain
            // "Playing".
            for (std::size_t i = 0; i < seats.size(); ++i)
                if (seats[i].kind == 2) return "Playing as " + std::to_string(i + 1) + "P";
        }
        return "Playing";
    }
    std::size_t taken = 0, total = 0;
    if (game->session)
        for (const std::string& name : game->session->seat_names()) {
            ++total;
            // Adds 1 for each seat with a name: "A", "" and "B" give 2/3.
            taken += !name.empty();
        }
    return (game->hosting ? "Hosting, " : "Joined, ") + std::to_string(taken) + "/" + std::to_string(total);
}

// Board mode 2, wait mode 1 and a fixed delay of 3 give "1 BOARD · WAIT · DELAY 3". A delay of 0
// is still shown, since only negative values drop that part.
std::string room_mode_tag(uint8_t board_mode, uint8_t wait_mode, int16_t input_delay, bool automatic) {
    if (board_mode == 0) return {};
    std::string out = board_mode == 2 ? "1 BOARD" : "ALL BOARDS";
    if (wait_mode != 0) out += wait_mode == 2 ? " \u00b7 RB" : " \u00b7 WAIT";
    if (input_delay >= 0) out += (automatic ? " \u00b7 AUTO " : " \u00b7 DELAY ") + std::to_string(input_delay);
    return out;
}

}  // namespace ui
