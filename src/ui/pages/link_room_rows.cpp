// The arcade link room's rows: see link_room_rows.hpp.
#include "ui/pages/link_room_rows.hpp"

#include <cctype>
#include <cstdio>

namespace ui {

namespace {

std::string ms_text(float ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f ms", double(ms));
    return b;
}

// toupper is undefined for negative values, which a plain char may hold for non-ASCII bytes, hence
// the cast.
std::string capitals(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// 4 no link, 0 not measured, 3 too far, 2 may slow, 1 good.
int link_state(const net::direct::Link& l) {
    if (!l.reached) return 4;
    if (l.delay_ms < 0) return 0;
    if (l.delay_ms > 10 || l.jitter_ms > 5) return 3;
    if (l.delay_ms > 5 || l.jitter_ms > 2) return 2;
    return 1;
}

// Lists the seat's link to each other taken seat, then warns about the longest one. For our seat
// with 3 ms to A and 7 ms to B: "Your links: 3.0 ms to A, 7.0 ms to B. The link to B may slow the
// game now and then."
std::string seat_help(const net::DirectRoomView& v, int i) {
    const net::DirectRoomView::Seat& seat = v.seats[i];
    if (!seat.taken) return "A free seat: waiting for a player.";
    std::string list, farthest;
    float far_ms = -1;
    for (int j = 0; j < v.seat_count; ++j) {
        if (j == i || !v.seats[j].taken) continue;
        const net::direct::Link& l = v.links[i][j];
        const std::string name = j == v.our_seat ? "you" : v.seats[j].name;
        if (!list.empty()) list += ", ";
        list += (l.reached && l.delay_ms >= 0 ? ms_text(l.delay_ms) : "not yet") + " to " + name;
        if (l.delay_ms > far_ms) {
            far_ms = l.delay_ms;
            farthest = name;
        }
    }
    if (list.empty()) return "Waiting for the others.";
    std::string help = (i == v.our_seat ? std::string("Your links: ") : seat.name + ": ") + list + ".";
    if (far_ms > 10) help += " The link to " + farthest + " is too far for the arcade's link.";
    else if (far_ms > 5) help += " The link to " + farthest + " may slow the game now and then.";
    return help;
}

}  // namespace

// The bar shrinks by 6 for each millisecond: 3 ms gives 82 in green, 8 ms gives 52 in yellow, 12
// ms gives 28 in red.
LinkGrade link_grade(const net::direct::Link& l) {
    const int state = link_state(l);
    if (state == 4) return {-1, 0, "NO LINK"};
    if (state == 0) return {-1, 0, "..."};
    const int bar = int(100 - 6 * l.delay_ms);
    if (state == 3) {
        // Held to at least 8 so a bar stays visible: 20 ms would come to -20. A link that is too
        // far by its jitter alone has at most 10 ms of delay, so its bar is 40 or more and needs
        // no limit.
        if (l.delay_ms > 10) return {bar < 8 ? 8 : bar > 100 ? 100 : bar, 'r', "TOO FAR"};
        return {bar, 'r', "TOO FAR"};
    }
    return {bar, state == 2 ? char(0) : 'g', ms_text(l.delay_ms)};
}

MenuItem link_seat_row(const net::DirectRoomView& v, int i, std::function<void()> toggle) {
    const net::DirectRoomView::Seat& seat = v.seats[i];
    const bool ours = i == v.our_seat;
    MenuItem row(std::to_string(i + 1) + "P  " + (seat.taken ? capitals(seat.name) + (ours ? " (YOU)" : "") : "(FREE)"),
                 seat_help(v, i));
    // The value column shows the link from our seat to this one, so our own row and free seats
    // have none. The range check keeps a seat number we don't hold from indexing the links.
    if (seat.taken && !ours && v.our_seat < v.seat_count) {
        const LinkGrade g = link_grade(v.links[v.our_seat][i]);
        row.progress = g.progress;
        row.progress_colour = g.colour;
        row.value = [text = g.text] { return text; };
    }
    if (seat.taken) {
        row.badge = seat.ready ? "READY" : "WAITING";
        row.badge_colour = seat.ready ? 'g' : 0;
    }
    // Overrides the badge set just above. Our own row before the start is the only one given an
    // action; the others can't be pressed for ready.
    if (ours && seat.taken && !v.started) {
        row.badge = seat.ready ? "READY" : "SET READY";
        row.badge_colour = seat.ready ? 'g' : 'o';
        row.help = (seat.ready ? "You're ready (Enter / A or a click: not ready). "
                               : "Enter / A or a click: ready. The host starts the game once everyone is. ") +
                   row.help;
        row.activate = std::move(toggle);
    }
    return row;
}

// Names the first thing that holds the room up, in order: a free seat, then the lowest seat not
// ready, then the host in seat 0, who has yet to press START.
std::string link_waiting_text(const net::DirectRoomView& v) {
    for (int i = 0; i < v.seat_count; ++i)
        if (!v.seats[i].taken) return "WAITING FOR PLAYERS";
    for (int i = 0; i < v.seat_count; ++i)
        if (!v.seats[i].ready)
            return "WAITING FOR " + (i == v.our_seat ? std::string("YOU") : capitals(v.seats[i].name)) + " TO BE READY";
    return "WAITING FOR " + capitals(v.seats[0].name) + " TO START";
}

// The dimming and the help are fixed when the row is built, but a press asks the room anew, so a
// row built too early can still start. The room is held by pointer and must outlive the row.
MenuItem link_start_row(LinkRooms& room, std::function<void(const std::string&, unsigned)> post) {
    std::string why;
    const bool may = room.can_start(&why);
    MenuItem row("START",
                 may ? "Every cabinet from power-on together."
                     : "Not yet: " + why + ". Once everyone is ready, every cabinet starts from power-on together.",
                 nullptr, nullptr, [r = &room, post] {
                     if (r->start()) return;
                     std::string reason;
                     if (!r->can_start(&reason) && !reason.empty() && post) post(capitals(reason), 5);
                 });
    row.button = true;
    row.dim = !may;
    return row;
}

void toggle_ready(LinkRooms& room, const std::function<void(const std::string&, unsigned)>& post,
                  const std::function<void()>& rebuild, bool any_distance) {
    if (!room.in_room()) return;
    const net::DirectRoomView v = room.view();
    if (v.our_seat >= v.seat_count) return;
    const bool ready = v.seats[v.our_seat].ready;
    if (!ready) {
        // The state numbers rank by severity, so the largest one decides. An unmeasured link is 0
        // and never raises the worst above 1: it doesn't refuse ready.
        int worst = 1;
        for (int j = 0; j < v.seat_count; ++j)
            if (j != v.our_seat && v.seats[j].taken) {
                const int s = link_state(v.links[v.our_seat][j]);
                if (s > worst) worst = s;
            }
        if (worst == 4) return post("NOT CONNECTED DIRECTLY TO EVERYONE YET", 5);
        // With any_distance a too far link passes without a notice, and a missing one is still
        // refused. A link that may slow the game only warns, and ready goes on.
        if (worst == 3 && !any_distance) return post("A LINK IS TOO FAR FOR THE ARCADE'S LINK", 5);
        if (worst == 2) post("A LINK MAY SLOW THE GAME NOW AND THEN", 5);
    }
    room.set_ready(!ready);
    if (rebuild) rebuild();
}

}  // namespace ui
