// The arcade link room's rows over scripted views: the link grades at their edges, the seat rows'
// helps and badges by phase, the guest's waiting line, START's help and refusal, and the ready
// toggle's refusals with and without the any-distance switch.
#include "ui/pages/link_room_rows.hpp"

#include "ui/pages/tests/net_rooms_fake.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;

// Time and spread are in milliseconds. -1 for both with `known` true is a link that is there but
// not measured yet, while `known` false is no link at all.
net::direct::Link link(float time, float spread, bool known = true) { return {known, time, spread}; }

// Written in both directions, so a row reads the same figures from either seat.
void set_link(net::DirectRoomView& v, int i, int j, net::direct::Link l) { v.links[i][j] = v.links[j][i] = l; }

// Four taken seats with every pair linked at 1 ms, the good grade, so a test only has to spoil the
// link it is about. A seat's link to itself stays at its default. `our` may be 255 for a player
// without a seat.
net::DirectRoomView four(uint8_t our, bool all_ready = false) {
    net::DirectRoomView v;
    v.seat_count = 4;
    v.our_seat = our;
    const char* names[] = {"alice", "bob", "carl", "dora"};
    for (int i = 0; i < 4; ++i) v.seats[i] = {true, all_ready, names[i]};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (i != j) v.links[i][j] = link(1, 0);
    return v;
}

}  // namespace

TEST(LinkRoomRows, LinkGrades) {
    struct Case {
        net::direct::Link cell;
        int bar;
        char colour;
        const char* text;
    };
    // The bar loses 6 for each millisecond from 100: 3.0 gives 82 and 5.1 gives 69. At 20.0 that
    // would be below zero, and it is held at 8. Exactly 5.0 is still green and exactly 10.0 still
    // in the middle grade. Spread changes the grade but not the bar: 1.0 ms stays at 94 while 2.5
    // of spread takes the green away and 6.0 makes it too far. No link and not measured both give
    // -1, whatever time is stored.
    const Case cases[] = {
        {link(3.0f, 0), 82, 'g', "3.0 ms"},     {link(5.0f, 0), 70, 'g', "5.0 ms"},
        {link(5.1f, 0), 69, 0, "5.1 ms"},       {link(10.0f, 0), 40, 0, "10.0 ms"},
        {link(10.1f, 0), 39, 'r', "TOO FAR"},   {link(20.0f, 0), 8, 'r', "TOO FAR"},
        {link(1.0f, 2.5f), 94, 0, "1.0 ms"},    {link(1.0f, 6.0f), 94, 'r', "TOO FAR"},
        {link(2, 0, false), -1, 0, "NO LINK"},  {link(-1, -1), -1, 0, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cell.delay_ms) + " spread " + std::to_string(c.cell.jitter_ms));
        const LinkGrade g = link_grade(c.cell);
        EXPECT_EQ(g.progress, c.bar);
        EXPECT_EQ(g.colour, c.colour);
        EXPECT_EQ(g.text, c.text);
    }
}

TEST(LinkRoomRows, SeatRowsByPhase) {
    // The host alone in a room of two.
    net::DirectRoomView v;
    v.seat_count = 2;
    v.our_seat = 0;
    v.seats[0] = {true, false, "alice"};
    MenuItem host = link_seat_row(v, 0, [] {});
    EXPECT_EQ(host.label, "1P  ALICE (YOU)");
    EXPECT_EQ(host.help, "Enter / A or a click: ready. The host starts the game once everyone is. Waiting for the others.");
    EXPECT_EQ(host.badge, "SET READY");
    EXPECT_EQ(host.badge_colour, 'o');
    // Only our own row, and only before the start, can be pressed.
    EXPECT_TRUE(host.activate);
    MenuItem free_seat = link_seat_row(v, 1, [] {});
    EXPECT_EQ(free_seat.label, "2P  (FREE)");
    EXPECT_EQ(free_seat.help, "A free seat: waiting for a player.");
    EXPECT_EQ(free_seat.badge, "");
    // `value` is a function that may be empty. A free seat has no link to show, so calling it here
    // would fail.
    EXPECT_FALSE(free_seat.value);

    // Our links of 4.0 ms to alice and 12.0 ms to bob; a third seat not yet linked.
    net::DirectRoomView w = four(2);
    set_link(w, 2, 0, link(4.0f, 0));
    set_link(w, 2, 1, link(12.0f, 0));
    set_link(w, 2, 3, link(2, 0, false));
    w.seats[2].ready = true;
    MenuItem ours = link_seat_row(w, 2, [] {});
    EXPECT_EQ(ours.label, "3P  CARL (YOU)");
    // The links are listed in seat order with our own left out. Bob's 12.0 ms is over the limit of
    // 10 and is named in the warning, alice's 4.0 is fine, and dora's missing link is listed
    // without one.
    EXPECT_EQ(ours.help,
              "You're ready (Enter / A or a click: not ready). Your links: 4.0 ms to alice, 12.0 ms to bob, not yet "
              "to dora. The link to bob is too far for the arcade's link.");
    EXPECT_EQ(ours.badge, "READY");
    MenuItem bob = link_seat_row(w, 1, [] {});
    // Another player's row lists that player's links, with ours as "to you".
    EXPECT_EQ(bob.help, "bob: 1.0 ms to alice, 12.0 ms to you, 1.0 ms to dora. The link to you is too far for the "
                        "arcade's link.");
    // The value column grades the link between that player and us, here 12.0 ms, not the player's
    // links to the others.
    EXPECT_EQ(bob.value(), "TOO FAR");
    EXPECT_EQ(bob.badge, "WAITING");
    EXPECT_FALSE(bob.activate);
    MenuItem dora = link_seat_row(w, 3, [] {});
    EXPECT_EQ(dora.value(), "NO LINK");
    EXPECT_EQ(dora.progress, -1);
    // The rows read the view when they are made, so the row is made again after this. 6.0 ms falls
    // between 5 and 10 and gives the milder warning, and alice's link is now the only one to warn
    // about.
    set_link(w, 2, 0, link(6.0f, 0));
    set_link(w, 2, 1, link(3.0f, 0));
    EXPECT_EQ(link_seat_row(w, 2, [] {}).help,
              "You're ready (Enter / A or a click: not ready). Your links: 6.0 ms to alice, 3.0 ms to bob, not yet "
              "to dora. The link to alice may slow the game now and then.");

    // Joining: badges, no value column; started: our row keeps the plain badge and does nothing.
    net::DirectRoomView joining = four(255);
    joining.seats[1].ready = true;
    EXPECT_FALSE(link_seat_row(joining, 1, [] {}).value);
    EXPECT_EQ(link_seat_row(joining, 1, [] {}).badge, "READY");
    net::DirectRoomView started = four(1, true);
    started.started = true;
    MenuItem after = link_seat_row(started, 1, [] {});
    EXPECT_EQ(after.badge, "READY");
    EXPECT_FALSE(after.activate);
    // The sentence about being ready is dropped, since Enter no longer does anything on this row.
    EXPECT_EQ(after.help, "Your links: 1.0 ms to alice, 1.0 ms to carl, 1.0 ms to dora.");
}

TEST(LinkRoomRows, TheGuestsWaitingLine) {
    struct Case {
        const char* what;
        net::DirectRoomView view;
        const char* line;
    };
    net::DirectRoomView free_seat = four(1), bob_unready = four(1, true), ours_first = four(1, true), ready = four(1, true);
    // Nobody is ready in this view either, so it also shows that a free seat is named before an
    // unready player.
    free_seat.seats[3].taken = false;
    // Seat 2 is carl, the only one not ready.
    bob_unready.seats[2].ready = false;
    // We are seat 1 and carl seat 2, both unready: the lowest seat is named, and as it is ours the
    // line says YOU.
    ours_first.seats[1].ready = ours_first.seats[2].ready = false;
    const Case cases[] = {
        {"a free seat", free_seat, "WAITING FOR PLAYERS"},
        {"carl not ready", bob_unready, "WAITING FOR CARL TO BE READY"},
        {"we come first", ours_first, "WAITING FOR YOU TO BE READY"},
        {"everyone ready", ready, "WAITING FOR ALICE TO START"},
    };
    for (const Case& c : cases) EXPECT_EQ(link_waiting_text(c.view), c.line) << c.what;
}

TEST(LinkRoomRows, StartSaysWhyUntilItMay) {
    auto clock = std::make_shared<NetFakeClock>();
    FakeLinkRooms room(clock);
    net::DirectRoomView v;
    v.seat_count = 2;
    v.our_seat = 0;
    v.seats[0] = {true, true, "alice"};
    // The views are a script by time: this one holds from 0, and the one added at 10 takes over
    // once the clock gets there.
    room.views.emplace_back(0, v);
    std::vector<std::string> notices;
    // Adds the seconds the notice stays up to its text, so both are checked at once.
    const auto post = [&](const std::string& t, unsigned s) { notices.push_back(t + " " + std::to_string(s)); };
    MenuItem start = link_start_row(room, post);
    EXPECT_TRUE(start.button);
    EXPECT_TRUE(start.dim);
    EXPECT_EQ(start.help,
              "Not yet: seat 2 is empty. Once everyone is ready, every cabinet starts from power-on together.");
    start.activate();
    EXPECT_EQ(notices, Strings{"SEAT 2 IS EMPTY 5"});

    v.seats[1] = {true, true, "bob"};
    set_link(v, 0, 1, link(1, 0));
    room.views.emplace_back(10, v);
    clock->now_ms = 10;
    // Help and dimming are fixed when the row is made, so the row has to be made again after the
    // clock moves on.
    start = link_start_row(room, post);
    EXPECT_FALSE(start.dim);
    EXPECT_EQ(start.help, "Every cabinet from power-on together.");
    start.activate();
    // Both presses reached the room, the refused one too. Only the first left a notice.
    EXPECT_EQ(clock->calls, (Strings{"link: start", "link: start"}));
    EXPECT_EQ(notices.size(), 1u);
}

TEST(LinkRoomRows, ReadyRefusesAMissingOrFarLink) {
    struct Case {
        const char* what;
        net::direct::Link to_bob;
        bool any_distance, was_ready;
        Strings notices;
        Strings calls;
    };
    // No link or one too far stops us from getting ready: a notice and no calls. A link that may
    // slow the game gives a notice but goes through. The any-distance switch lets the far link
    // pass without a word. Going back to not ready skips the checks, even without a link, and an
    // unmeasured link is no reason to refuse.
    const Case cases[] = {
        {"no link", link(1, 0, false), false, false, {"NOT CONNECTED DIRECTLY TO EVERYONE YET"}, {}},
        {"too far", link(12, 0), false, false, {"A LINK IS TOO FAR FOR THE ARCADE'S LINK"}, {}},
        {"too far, any distance", link(12, 0), true, false, {}, {"link: set_ready true", "rebuilt"}},
        {"may slow", link(6, 0), false, false, {"A LINK MAY SLOW THE GAME NOW AND THEN"},
         {"link: set_ready true", "rebuilt"}},
        {"good", link(1, 0), false, false, {}, {"link: set_ready true", "rebuilt"}},
        {"not ready is never refused", link(1, 0, false), false, true, {}, {"link: set_ready false", "rebuilt"}},
        {"not measured yet", link(-1, -1), false, false, {}, {"link: set_ready true", "rebuilt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clock = std::make_shared<NetFakeClock>();
        FakeLinkRooms room(clock);
        net::DirectRoomView v;
        v.seat_count = 3;
        v.our_seat = 0;
        v.seats[0] = {true, c.was_ready, "alice"};
        v.seats[1] = {true, false, "bob"};
        set_link(v, 0, 1, c.to_bob);
        set_link(v, 0, 2, link(9, 9));  // a free seat's link counts for nothing
        room.views.emplace_back(0, v);
        Strings notices;
        // A notice with any time other than 5 seconds gets a suffix, so it fails the comparison
        // with the plain text below.
        toggle_ready(
            room, [&](const std::string& t, unsigned s) { notices.push_back(t + (s == 5 ? "" : " (not 5 s)")); },
            [&] { clock->record("rebuilt"); }, c.any_distance);
        EXPECT_EQ(notices, c.notices);
        // "rebuilt" goes into the same log as the room's calls, which pins the order: the page is
        // built after set_ready, so it can show the new state, and not at all after a refusal.
        EXPECT_EQ(clock->calls, c.calls);
    }
}
