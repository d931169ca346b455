// The network overlays' builder on a test clock: a room's snapshots in time order, each rebuild's
// room line, cards, header, notices, cover, watching bar, joining screen and log lines; the wrong
// guesses counted over a real input table.
#include "play/net_overlays.hpp"

#include "tools/input_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Feeds hand-built snapshots to NetOverlayBuilder and checks the frame that comes back from each
// rebuild. The builder remembers what earlier snapshots showed, so a test usually keeps one
// builder and one snapshot, changes a few fields, moves the time on and rebuilds; the order of
// those steps is part of the test, and a fresh builder knows nothing. links_log is a second way
// into the same builder, for the link lines and the minute summary. Two makers give the starting
// points, a joined network room and an arcade link room. Times are in nanoseconds.
constexpr int64_t kMs = 1'000'000, kS = 1'000'000'000;

// Kinds as the tests use them: 1 an open seat, 2 this PC's, 3 a joiner, 4 a player in the game, 5
// one that went away. Paths read as 1 this network, 2 direct, 3 the relay and 0 not reached. A
// round trip of -1 is not yet timed.
net::SeatView seat(uint8_t kind, const std::string& name = {}, int32_t rtt = -1, uint8_t path = 0) {
    net::SeatView v;
    v.kind = kind;
    v.name = name;
    v.round_trip_ms = rtt;
    v.path = path;
    // Only a seat with somebody in it gets a status. On a card these values read as the linux icon
    // and "ALL BOARDS · WAIT · AUTO 2", which CardsByState expects word for word.
    if (kind >= 2 && kind <= 4) {
        v.status.kind = 3;
        v.status.board_mode = 1;
        v.status.input_mode = 1;
        v.status.input_delay = 2;
        v.status.flag_d = 1;
    }
    return v;
}

// A joined room of two on this network: the host ANA in seat 1, this PC in seat 2.
OverlaySnapshot room(int64_t now) {
    OverlaySnapshot s;
    s.now = now;
    s.net_game = true;
    // A changed serial tells the builder that this is another network game, and it then forgets
    // the seats it knew.
    s.game_serial = 1;
    s.in_room = true;
    s.host_seat = 0;
    s.host_name = "ana";
    s.seats[0] = seat(4, "ana", 20, 1);
    s.seats[1] = seat(2, "me");
    // Only the host has been heard, 10 ms ago; -1 stands for no such time, our own seat included.
    s.ms_since_heard = {10, -1, -1, -1};
    return s;
}

// Gives a pointer into the frame, or null when no card has the label. With a temporary frame, as
// in card(b.rebuild(s), "3P")->level, it is good only to the end of that expression.
const ui::SeatLine* card(const OverlayFrame& f, const std::string& label) {
    for (const ui::SeatLine& c : f.cards)
        if (c.label == label) return &c;
    return nullptr;
}

// Compares the whole text and leaves the notice's second value out.
bool noticed(const OverlayFrame& f, const std::string& text) {
    return std::any_of(f.notices.begin(), f.notices.end(), [&](const auto& n) { return n.first == text; });
}

// A guess at `frame` of the board's row that the real input then contradicts: one wrong run.
void guess_wrong_at(tools::InputTable& t, size_t board, uint64_t frame) {
    {
        // Fills the row with real neutral inputs until `frame` is the first one missing. The row
        // only grows, so calls for one board must come in rising frame order. The lock is held for
        // the pushes and given up before input_or_guess.
        std::lock_guard<std::mutex> g(t.mutex);
        while (t.boards[board].end < frame) t.push(t.boards[board], tools::kNeutralInput);
    }
    bool guessed = false;
    t.input_or_guess(board, frame, 1000, guessed, 1000);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(guessed);
    std::lock_guard<std::mutex> g(t.mutex);
    // The real input for the guessed frame, unlike the neutral ones before it, which makes the
    // guess a wrong one.
    t.push(t.boards[board], 0x12345678u);
}

TEST(NetOverlays, TheRoomLineByRole) {
    struct Case {
        const char* name;
        bool in_room, hosting, watch, ours, watching_possible, show_net;
        std::string code, host_seat_name;
        const char* line;
    };
    const Case cases[] = {
        {"hosting, not in yet", false, true, false, true, false, true, "AB12", "", "ROOM AB12  (HOSTING)"},
        {"watching, not in yet", false, false, true, false, false, true, "", "", "ROOM (WATCHING)"},
        {"joining without a seat", false, false, false, false, false, true, "AB12", "", "ROOM AB12  (JOINING...)"},
        {"joined", false, false, false, true, false, true, "", "", "ROOM (JOINED)"},
        {"in, as the host", true, true, false, true, false, true, "", "", "HOST YOU \u00b7 LAN"},
        {"in, the host seat named", true, false, false, true, false, true, "AB12", "ana", "HOST ANA \u00b7 ROOM AB12"},
        {"in, the host seat nameless", true, false, false, true, false, true, "", "", "HOST BOSS \u00b7 LAN"},
        {"watching in the room", true, false, true, false, true, true, "", "ana", "WATCHING \u00b7 HOST ANA \u00b7 LAN"},
        {"show_net off in the room", true, false, false, true, false, false, "", "ana", ""},
        {"show_net off, joining", false, false, false, false, false, false, "", "", "ROOM (JOINING...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetOverlayBuilder b;
        OverlaySnapshot s = room(0);
        s.in_room = c.in_room;
        s.hosting = c.hosting;
        s.joined_to_watch = c.watch;
        s.watching_possible = c.watching_possible;
        s.show_net = c.show_net;
        s.code = c.code;
        // The fallback name: it shows as HOST BOSS only where the host's own seat has no name.
        s.host_name = "boss";
        s.seats[0].name = c.host_seat_name;
        // Without a seat of kind 2 this PC holds no place yet, which turns JOINED into JOINING...
        if (!c.ours) s.seats[1] = seat(1);
        EXPECT_EQ(b.rebuild(s).room_line, c.line);
    }
}

TEST(NetOverlays, ASeatThatLeavesShowsLeftWithItsNameThenOpen) {
    for (const bool hosting : {false, true}) {
        SCOPED_TRACE(hosting ? "on the host" : "on a player");
        NetOverlayBuilder b;
        OverlaySnapshot s = room(0);
        s.hosting = hosting;
        s.seats[2] = seat(4, "kai", 30, 1);
        s.seats[2].country = "jp";
        b.rebuild(s);
        // By 10 s the player is long known, so the card shows bars: 30 ms is below 40 and gives 4.
        s.now = 10 * kS;
        OverlayFrame f = b.rebuild(s);
        ASSERT_TRUE(card(f, "3P"));
        EXPECT_EQ(card(f, "3P")->level, 4);
        // Gone: the session's record may drop the name and the country; the card keeps them.
        s.seats[2] = seat(5);
        // The goodbye is what separates LEFT from IDLE; both come with seat kind 5.
        s.seats[2].said_goodbye = true;
        s.now = 11 * kS;
        f = b.rebuild(s);
        ASSERT_TRUE(card(f, "3P"));
        EXPECT_EQ(card(f, "3P")->status, "LEFT");
        EXPECT_EQ(card(f, "3P")->name, "KAI");
        EXPECT_EQ(card(f, "3P")->country, "jp");
        EXPECT_EQ(card(f, "3P")->kind, 3);
        // LEFT lasts 4 s from the rebuild that first saw the goodbye: seen at 11 s, it still
        // stands one nanosecond before 15 s and is gone at 15 s.
        s.now = 11 * kS + 4 * kS - 1;
        EXPECT_EQ(card(b.rebuild(s), "3P")->status, "LEFT");
        s.now = 15 * kS;
        f = b.rebuild(s);
        // The snapshot still says kind 5 with a goodbye; time alone opens the card again. A host
        // reads WAITING, a player OPEN.
        EXPECT_EQ(card(f, "3P")->status, hosting ? "WAITING" : "OPEN");
        EXPECT_EQ(card(f, "3P")->name, "");
        EXPECT_EQ(card(f, "3P")->country, "");
        // Idle (no goodbye): dim, named.
        s.seats[3] = seat(5, "lu");
        f = b.rebuild(s);
        EXPECT_EQ(card(f, "4P")->status, "IDLE");
        EXPECT_EQ(card(f, "4P")->name, "LU");
    }
}

TEST(NetOverlays, CardsByState) {
    // A seat's two letters start at three times its index: 0, 3 and 6 here. They win over the
    // seat's own country, so "fr" below shows as "au".
    NetOverlayBuilder b("au,de,jp");  // seats 1 to 3; seat 4's would start at 9
    OverlaySnapshot s = room(0);
    s.seats[0].country = "fr";
    s.seats[2] = seat(3, "kai");
    s.seats[2].progress_kind = 1;
    s.seats[2].progress = 40;
    s.seats[3] = seat(3, "lu");
    // Progress kind 3 is a joiner that watches: its card has no percentage, so progress reads -1.
    // Kind 1 above is one that receives, with its percentage.
    s.seats[3].progress_kind = 3;
    const OverlayFrame f = b.rebuild(s);
    ASSERT_EQ(f.cards.size(), 4u);
    EXPECT_EQ(f.cards[0].country, "au");
    // The link's part at the end comes from path 1. Our own card, with path 0, ends at AUTO 2.
    EXPECT_EQ(f.cards[0].mode, "ALL BOARDS \u00b7 WAIT \u00b7 AUTO 2 \u00b7 LAN");
    EXPECT_EQ(f.cards[0].platform, "linux");
    EXPECT_EQ(f.cards[0].kind, 1);
    EXPECT_EQ(f.cards[0].ping, 20);
    EXPECT_EQ(f.cards[1].status, "YOU");
    EXPECT_EQ(f.cards[1].kind, 0);
    EXPECT_EQ(f.cards[1].mode, "ALL BOARDS \u00b7 WAIT \u00b7 AUTO 2");
    EXPECT_EQ(f.cards[2].status, "RECEIVING 40%");
    EXPECT_EQ(f.cards[2].progress, 40);
    EXPECT_EQ(f.cards[2].kind, 2);
    EXPECT_EQ(f.cards[2].country, "jp");
    EXPECT_EQ(f.cards[3].status, "WATCHING");
    EXPECT_EQ(f.cards[3].progress, -1);
    EXPECT_EQ(f.cards[3].country, "");
    // A QUARREND_TEST_FLAGS too short for a seat leaves that seat's own country.
    NetOverlayBuilder short_flags("au");
    const OverlayFrame g = short_flags.rebuild(s);
    EXPECT_EQ(g.cards[0].country, "au");
    EXPECT_EQ(g.cards[2].country, "");
    s.seats[0].country = "fr";
    s.seats[1].country = "de";
    // Seat 2's letters would start at 3, past the end of "au", so its own country shows.
    EXPECT_EQ(short_flags.rebuild(s).cards[1].country, "de");
    // A platform past the sheet's and an unknown board mode: no icon, only the link's part.
    s.seats[0].status.kind = 9;
    s.seats[0].status.board_mode = 0;
    const OverlayFrame h = b.rebuild(s);
    EXPECT_EQ(h.cards[0].platform, "");
    EXPECT_EQ(h.cards[0].mode, "LAN");
}

TEST(NetOverlays, BarsByRoundTrip) {
    // The bands start at 40, 80 and 140 ms, and the limit itself belongs to the weaker band: 39
    // gives 4 bars and 40 gives 3. A link not yet timed has none.
    const std::pair<int32_t, int> cases[] = {{-1, 0}, {0, 4}, {39, 4}, {40, 3}, {79, 3}, {80, 2}, {139, 2}, {140, 1}, {900, 1}};
    for (const auto& [ms, bars] : cases) {
        // A new builder for each value, so no state from the last one reaches the next.
        NetOverlayBuilder b;
        OverlaySnapshot s = room(0);
        s.seats[0].round_trip_ms = ms;
        EXPECT_EQ(card(b.rebuild(s), "1P")->level, bars) << ms << " ms";
    }
}

TEST(NetOverlays, AJoinerThatComesInIsFreshThenPlays) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.seats[2] = seat(3, "kai");
    b.rebuild(s);
    // The step from kind 3 to kind 4 between two rebuilds is what makes a newcomer; the card says
    // JOINED before it shows bars.
    s.seats[2] = seat(4, "kai", 50, 1);
    s.now = kS;
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(card(f, "3P")->status, "JOINED");
    EXPECT_EQ(card(f, "3P")->kind, 2);
    // 4 s after the change was seen at 1 s the word is gone, and 50 ms reads as 3 bars.
    s.now = 5 * kS;
    f = b.rebuild(s);
    EXPECT_EQ(card(f, "3P")->status, "");
    EXPECT_EQ(card(f, "3P")->level, 3);
    // A seat seen first while it plays, or coming from beyond the room as this PC comes in, is
    // no newcomer; a new network game knows none of its seats.
    NetOverlayBuilder later;
    EXPECT_EQ(card(later.rebuild(s), "3P")->level, 3);
    OverlaySnapshot before = s;
    // Kind 0 followed by a player is the case of a seat beyond the room: bars at once, no JOINED.
    before.seats[3] = seat(0);
    later.rebuild(before);
    s.seats[3] = seat(4, "lu", 10, 1);
    EXPECT_EQ(card(later.rebuild(s), "4P")->level, 4);
    s.seats[2] = seat(1);
    later.rebuild(s);
    // The seat was last seen open under serial 1. The new serial drops that memory, so a player at
    // first sight shows bars instead of JOINED.
    s.game_serial = 2;
    s.seats[2] = seat(4, "kai", 50, 1);
    EXPECT_EQ(card(later.rebuild(s), "3P")->level, 3);
}

TEST(NetOverlays, SeatNotices) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.seats[2] = seat(3, "kai");
    s.seats[2].progress_kind = 3;
    // No name given, so the notice falls back to the seat's label, 4P.
    s.seats[3] = seat(3);
    s.seats[3].progress_kind = 3;
    OverlayFrame f = b.rebuild(s);
    EXPECT_TRUE(noticed(f, "KAI IS WATCHING UNTIL THEIR PC KEEPS UP"));
    EXPECT_TRUE(noticed(f, "4P IS WATCHING UNTIL THEIR PC KEEPS UP"));
    EXPECT_EQ(f.notices[0].second, 6u);
    EXPECT_TRUE(b.rebuild(s).notices.empty()) << "announced once";
    // Still joining, now receiving: the announcement stands.
    s.seats[2].progress_kind = 1;
    EXPECT_TRUE(b.rebuild(s).notices.empty());
    // TOOK THEIR SEAT follows because this seat's watching had been announced, and it comes once.
    s.seats[2] = seat(4, "kai", 30, 1);
    f = b.rebuild(s);
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0], std::make_pair(std::string("KAI TOOK THEIR SEAT"), 4u));
    EXPECT_TRUE(b.rebuild(s).notices.empty());
    // Seat 4 went away instead: cleared, so a new watcher there is announced again.
    s.seats[3] = seat(1);
    EXPECT_TRUE(b.rebuild(s).notices.empty());
    s.seats[3] = seat(3, "lu");
    s.seats[3].progress_kind = 3;
    EXPECT_TRUE(noticed(b.rebuild(s), "LU IS WATCHING UNTIL THEIR PC KEEPS UP"));
    s.seats[3] = seat(4, "lu", 10, 1);
    EXPECT_TRUE(noticed(b.rebuild(s), "LU TOOK THEIR SEAT"));
}

TEST(NetOverlays, OurOwnWatchingNotices) {
    for (const bool kept : {false, true}) {
        NetOverlayBuilder b;
        OverlaySnapshot s = room(0);
        s.joined_in_progress = true;
        s.catch_up_percent = 10;
        s.watching_because_slow = true;
        s.seat_kept = kept;
        OverlayFrame f = b.rebuild(s);
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0].first, kept ? "WATCHING: THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT, BACK WHEN IT CAN"
                                           : "WATCHING: THIS PC CAN'T KEEP UP WITH THE ROOM YET \u00b7 YOU'LL JOIN WHEN IT CAN");
        EXPECT_EQ(f.notices[0].second, 10u);
        EXPECT_TRUE(b.rebuild(s).notices.empty()) << "while catching up";
        // Two things must end before the second notice: the slow flag here, and the catching up,
        // whose percentage goes to -1 further down. Either one alone keeps it back.
        s.watching_because_slow = false;
        EXPECT_TRUE(b.rebuild(s).notices.empty()) << "still catching up";
        s.catch_up_percent = -1;
        f = b.rebuild(s);
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0], std::make_pair(std::string("YOUR PC KEEPS UP NOW: TAKING YOUR SEAT"), 4u));
        EXPECT_TRUE(b.rebuild(s).notices.empty()) << "the announcement cleared";
    }
}

TEST(NetOverlays, EveryCoverTextWithOneLogLinePerChange) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.seats[2] = seat(4, "kai", 30, 1);
    s.seats[3] = seat(3, "lu");
    // Our own seat, the second, is at turn 1000. Seats 1 and 3 are both 100 behind and seat 4 only
    // 50, so the first waiting text has a tie to settle.
    s.turn_frame = {900, 1000, 900, 950};
    // Seat 3 has been silent for 2 s, but that isn't a lost connection while another seat was
    // heard within the second.
    s.ms_since_heard = {50, -1, 2000, 40};
    struct Step {
        const char* name;
        std::function<void(OverlaySnapshot&)> change;
        const char* cover;
    };
    // The changes pile up on one snapshot, so a step also tests rank: the waiting, catching up and
    // back-in-step fields are still set when the watching text covers them. Moving or removing a
    // step changes what the later ones mean. The stall counts only above 500 ms, hence the pair
    // 500 and 501.
    const Step steps[] = {
        {"nothing wrong", [](OverlaySnapshot&) {}, ""},
        {"stalled 500 ms: not yet", [](OverlaySnapshot& x) { x.inputs_wait_since = uint64_t(x.now - 500 * kMs); }, ""},
        {"two seats equally behind: the lower", [](OverlaySnapshot& x) { x.inputs_wait_since = uint64_t(x.now - 501 * kMs); },
         "WAITING FOR ANA..."},
        {"seat 3 furthest behind", [](OverlaySnapshot& x) { x.turn_frame[2] = 100; }, "WAITING FOR KAI..."},
        {"nobody heard within a second", [](OverlaySnapshot& x) { x.ms_since_heard = {1001, -1, 5000, -1}; },
         "CONNECTION LOST \u00b7 RECONNECTING..."},
        {"no other seat", [](OverlaySnapshot& x) { x.seats[0] = seat(1); x.seats[2] = seat(0); x.seats[3] = seat(1); },
         "WAITING FOR THE OTHERS..."},
        {"catching up: no waiting text", [](OverlaySnapshot& x) { x.joined_in_progress = true; x.catch_up_percent = 5; }, ""},
        {"getting back in step", [](OverlaySnapshot& x) { x.getting_back_in_step = true; }, "GETTING BACK IN STEP..."},
        {"watching because slow", [](OverlaySnapshot& x) { x.watching_because_slow = true; },
         "WATCHING \u00b7 THIS PC CAN'T KEEP UP WITH THE ROOM YET"},
        {"its seat kept", [](OverlaySnapshot& x) { x.seat_kept = true; },
         "WATCHING \u00b7 THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT"},
        {"the same again", [](OverlaySnapshot&) {}, "WATCHING \u00b7 THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT"},
        {"out of the network game", [](OverlaySnapshot& x) { x.net_game = false; }, ""},
    };
    std::vector<std::string> lines;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Time moves before the change, so a stall of 501 ms is measured against the same `now`
        // that the rebuild sees.
        s.now += 300 * kMs;
        step.change(s);
        const OverlayFrame f = b.rebuild(s);
        EXPECT_EQ(f.cover, step.cover);
        // The frame's log holds other lines too, such as the joining screen's, so only the cover's
        // are gathered.
        for (const std::string& l : f.log)
            if (l.rfind("cover: ", 0) == 0) lines.push_back(l);
    }
    // Twelve steps give nine lines: the first two have no cover to report, and the repeated one
    // changes nothing.
    const std::vector<std::string> expected = {
        "cover: WAITING FOR ANA...\n",
        "cover: WAITING FOR KAI...\n",
        "cover: CONNECTION LOST \u00b7 RECONNECTING...\n",
        "cover: WAITING FOR THE OTHERS...\n",
        "cover: (none)\n",
        "cover: GETTING BACK IN STEP...\n",
        "cover: WATCHING \u00b7 THIS PC CAN'T KEEP UP WITH THE ROOM YET\n",
        "cover: WATCHING \u00b7 THIS PC CAN'T KEEP UP \u00b7 YOUR SEAT IS KEPT\n",
        "cover: (none)\n",
    };
    EXPECT_EQ(lines, expected);
}

TEST(NetOverlays, TheHeaderAndShowNetOff) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.watchers = 3;
    // The header counts one lower, 4 giving 3, and 0 gives -1 for no difficulty to show.
    s.difficulty = 4;
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(f.head.spectators, 3);
    EXPECT_EQ(f.head.difficulty, 3);
    s.difficulty = 0;
    EXPECT_EQ(b.rebuild(s).head.difficulty, -1);
    s.show_net = false;
    f = b.rebuild(s);
    EXPECT_TRUE(f.cards.empty());
    EXPECT_EQ(f.head.spectators, 0);
    EXPECT_EQ(f.room_line, "");
    // Joining, the room line stays.
    s.in_room = false;
    EXPECT_EQ(b.rebuild(s).room_line, "ROOM (JOINED)");
}

TEST(NetOverlays, TheBannerLastsSixSeconds) {
    NetOverlayBuilder b;
    // A plain snapshot without a network game: the banner takes the room line by itself until
    // banner_until, which is already outside.
    OverlaySnapshot s;
    s.banner = "THE GAME YOU WATCHED ENDED";
    s.banner_until = 6 * kS;
    s.now = 1 * kS;
    EXPECT_EQ(b.rebuild(s).room_line, "THE GAME YOU WATCHED ENDED");
    s.now = 6 * kS - 1;
    EXPECT_EQ(b.rebuild(s).room_line, "THE GAME YOU WATCHED ENDED");
    s.now = 6 * kS;
    EXPECT_EQ(b.rebuild(s).room_line, "");
}

TEST(NetOverlays, TheJoiningScreen) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.code = "AB12";
    // Our seat is still open, so this PC is on its way in; once it is kind 2 with nothing left to
    // do, the screen goes.
    s.seats[1] = seat(1);
    // Phase, bytes received and total bytes. Phase 2 receives the game and phase 3 takes the seat;
    // a total of 0 means that no size was told.
    s.transfer = {2, 0, 0};
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(f.log, std::vector<std::string>{"quarrend: the joining screen shown (receiving)\n"});
    EXPECT_TRUE(f.close_menu);
    EXPECT_EQ(f.loading.title, "JOINING ROOM AB12");
    EXPECT_EQ(f.loading.text, "Waiting for the game...");
    EXPECT_EQ(f.loading.detail, "HOST ANA \u00b7 1 PLAYERS \u00b7 ON THIS NETWORK");
    EXPECT_EQ(f.loading.steps, (std::vector<std::string>{"JOINED", "RECEIVING THE GAME", "CATCHING UP", "YOUR CABINET"}));
    // Counted from 0, so 1 is RECEIVING THE GAME. The percentage is -1 while there is nothing to
    // work it out from.
    EXPECT_EQ(f.loading.current, 1);
    EXPECT_EQ(f.loading.percent, -1);

    struct Case {
        uint64_t received, total;
        const char* text;
        int percent;
    };
    // Megabytes are 1048576 bytes, rounded to one decimal: 3250586 gives 3.1 and 8178892 gives
    // 7.8. The percentage is cut, not rounded: 39.7 shows as 39.
    const Case cases[] = {
        {3250586, 0, "Receiving the game: 3.1 MB so far", -1},
        {3250586, 8178892, "Receiving the game: 3.1 of 7.8 MB", 39},
        {8178892, 8178892, "Receiving the game: 7.8 of 7.8 MB", 100},
        // A told size below what came reads as none.
        {9000000, 8178892, "Receiving the game: 8.6 MB so far", -1},
    };
    for (const Case& c : cases) {
        s.now += 250 * kMs;
        s.transfer = {2, c.received, c.total};
        f = b.rebuild(s);
        EXPECT_EQ(f.loading.text, c.text);
        EXPECT_EQ(f.loading.percent, c.percent);
        EXPECT_TRUE(f.log.empty());
        EXPECT_FALSE(f.close_menu) << "closed once, on entering";
    }

    // 30 s without a byte, a 3 s pause between passes not counted.
    s.transfer = {2, 100, 0};
    s.now += 250 * kMs;
    b.rebuild(s);
    // 120 passes of 250 ms make exactly 30 s of silence, which is still allowed; only more than
    // that changes the text.
    for (int i = 0; i < 120; ++i) {
        s.now += 250 * kMs;
        f = b.rebuild(s);
    }
    EXPECT_EQ(f.loading.text, "Receiving the game: 0.0 MB so far") << "30 s exactly";
    // A single gap of 3 s adds nothing to the silence. The ordinary 250 ms step after it brings
    // the count to 30.25 s and the text changes.
    s.now += 3 * kS;
    EXPECT_EQ(b.rebuild(s).loading.text, "Receiving the game: 0.0 MB so far") << "the pause isn't silence";
    s.now += 250 * kMs;
    EXPECT_EQ(b.rebuild(s).loading.text, "The host's connection is too slow or busy to send the game");
    // New bytes end the silence at once, and the normal text returns.
    s.transfer = {2, 200, 0};
    s.now += 250 * kMs;
    EXPECT_EQ(b.rebuild(s).loading.text, "Receiving the game: 0.0 MB so far");

    // Set-up, then catching up, then the game.
    s.transfer = {3, 200, 200};
    f = b.rebuild(s);
    EXPECT_EQ(f.log, std::vector<std::string>{"quarrend: the joining screen shown (seating)\n"});
    EXPECT_EQ(f.loading.current, 3);
    EXPECT_EQ(f.loading.percent, 100);
    EXPECT_EQ(f.loading.text, "Taking your cabinet");
    s.transfer = {};
    s.joined_in_progress = true;
    s.catch_up_percent = 62;
    f = b.rebuild(s);
    EXPECT_EQ(f.log, std::vector<std::string>{"quarrend: the joining screen shown (catching up)\n"});
    EXPECT_EQ(f.loading.text, "Catching up with the others");
    EXPECT_EQ(f.loading.percent, 62);
    // The lit step follows the phase, not the list's order: seating lit 3 above, and catching up
    // goes back to 2.
    EXPECT_EQ(f.loading.current, 2);
    // Both are needed to end the screen: the catching up over, and a seat that is ours.
    s.catch_up_percent = -1;
    s.seats[1] = seat(2, "me");
    f = b.rebuild(s);
    EXPECT_EQ(f.log, std::vector<std::string>{"quarrend: the joining screen off (the game shown)\n"});
    EXPECT_EQ(f.loading.title, "");
    // Our kept seat's cabinet asked for.
    s.taking_cabinet = true;
    f = b.rebuild(s);
    EXPECT_EQ(f.log, std::vector<std::string>{"quarrend: the joining screen shown (to our cabinet)\n"});
    EXPECT_EQ(f.loading.text, "Taking your cabinet");
}

TEST(NetOverlays, TheJoiningScreenOfAWatcher) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.joined_to_watch = true;
    // The detail takes the host's name from the seat alone. host_name still says "ana" here, yet
    // no HOST part appears.
    s.seats[0].name.clear();
    s.seats[0].path = 3;
    s.seats[1] = seat(1);
    s.transfer = {2, 1048576, 2097152};
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(f.loading.title, "WATCHING THE GAME");
    EXPECT_EQ(f.loading.detail, "1 PLAYERS \u00b7 THROUGH THE RELAY \u00b7 ESC: THE MENU, TO STOP WATCHING");
    // A watcher has one step fewer than the four of a joiner.
    EXPECT_EQ(f.loading.steps.size(), 3u);
    EXPECT_EQ(f.loading.percent, 50);
    // Nobody seated, the host nameless: the detail is the key alone.
    s.seats[0] = seat(1);
    EXPECT_EQ(b.rebuild(s).loading.detail, "ESC: THE MENU, TO STOP WATCHING");
    // Watching because slow: no seating screen, its log line says so.
    NetOverlayBuilder slow;
    OverlaySnapshot t = room(0);
    // Our seat stays kind 2 in this snapshot, so the receiving screen can come up for a PC that
    // already has one.
    t.watching_because_slow = true;
    t.transfer = {2, 0, 0};
    EXPECT_EQ(slow.rebuild(t).log.back(), "quarrend: the joining screen shown (receiving), watching\n");
    // The seating phase that showed a screen for a joiner switches it off here, since a slow PC
    // takes no cabinet yet.
    t.transfer = {3, 5, 5};
    EXPECT_EQ(slow.rebuild(t).log.back(), "quarrend: the joining screen off (the game shown)\n");
}

TEST(NetOverlays, TheLinksLogOncePerKindAndAfreshForANewGame) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    s.seats[2] = seat(4, "", 61, 3);
    s.seats[3] = seat(4, "lu", 9, 2);
    // Path 2 is direct; the shared public address set below adds the words about this home's
    // router.
    s.seats[3].same_public_address = true;
    s.seats[3].round_trip_ms = -1;
    EXPECT_EQ(b.links_log(s).size(), 2u) << "a link not yet timed waits";
    // Drops what the first call logged, so that the next one gives the lines for the three seats
    // together.
    b = NetOverlayBuilder();
    s.seats[3].round_trip_ms = 9;
    const std::vector<std::string> first = b.links_log(s);
    const std::vector<std::string> expected = {
        "net: ANA (seat 1): on this network, 20 ms there and back\n",
        "net: a player (seat 3): through the relay, 61 ms there and back\n",
        "net: LU (seat 4): direct (our own public address: this home's router between us), 9 ms there and back\n",
    };
    EXPECT_EQ(first, expected);
    // A new time on the same kind of link isn't logged; a change of path below is, and for that
    // seat only.
    s.seats[0].round_trip_ms = 25;
    s.now += kS;
    EXPECT_TRUE(b.links_log(s).empty()) << "the same kinds";
    s.seats[0].path = 3;
    EXPECT_EQ(b.links_log(s), std::vector<std::string>{"net: ANA (seat 1): through the relay, 25 ms there and back\n"});
    s.game_serial = 2;
    EXPECT_EQ(b.links_log(s).size(), 3u) << "a new network game logs every seat again";
    OverlaySnapshot out = s;
    // Outside the room nothing is logged, even though the new serial would otherwise bring the
    // seats up again.
    out.in_room = false;
    out.game_serial = 3;
    EXPECT_TRUE(b.links_log(out).empty());
}

TEST(NetOverlays, TheMinuteSummaryOverARealInputTable) {
    tools::InputTable table;
    // Seat 1 guessed wrong at 1500 (before the window) and at 2000 and 2600; seat 3 at 4900.
    guess_wrong_at(table, 0, 1500);
    guess_wrong_at(table, 0, 2000);
    guess_wrong_at(table, 0, 2600);
    guess_wrong_at(table, 2, 4900);
    // Makes sure that the table counted the three guesses of seat 1 before the window below is
    // judged.
    ASSERT_EQ(table.wrong_guesses_since(0, 0), 3u);

    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    // Still joining, nameless and on path 0: the summary writes it as "?" and "not reached", but
    // counts its wrong guesses all the same.
    s.seats[2] = seat(3, "", 70, 0);
    s.inputs = &table;
    s.rollback = true;
    s.input_delay = 1;
    // The 3451 frames are a minute at 57.524 a second. From 1549 on, seat 1's guesses at 2000 and
    // 2600 count and the one at 1500 doesn't, so the summary says 2.
    s.turn_frame = {4990, 5000, 4950, 0};  // the window starts at 5000 - 3451 = 1549
    s.time_sync_slowed = 7;
    s.time_sync_sooner = 2;
    // The first call starts the minute and notes the time sync counters, 7 and 2. The summary
    // gives the difference: 10 less 7 is 3 slowed, and 2 less 2 is 0 sooner.
    b.links_log(s);
    // One nanosecond short of the minute: the summary must not come yet.
    s.now = 60 * kS - 1;
    s.time_sync_slowed = 10;
    for (const std::string& l : b.links_log(s)) EXPECT_EQ(l.find("the last minute"), std::string::npos) << l;
    s.now = 60 * kS;
    std::vector<std::string> lines = b.links_log(s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "net: the last minute: rollback; seat 1 ANA: on this network, 20 ms, 2 wrong guesses; seat 3 ?: not "
              "reached, 70 ms, 1 wrong guesses; time sync 3 frames slowed, 0 sooner; input delay 1\n");
    // The card's badge counts over the last 600 frames only.
    const OverlayFrame f = b.rebuild(s);
    // 600 frames back from 5000 is 4400, so seat 1's last wrong guess at 2600 is too old, while
    // seat 3's at 4900 counts once it plays.
    EXPECT_EQ(card(f, "1P")->rollback, 0);
    EXPECT_EQ(card(f, "3P")->rollback, -1) << "not playing yet";
    s.seats[2] = seat(4, "", 70, 1);
    EXPECT_EQ(card(b.rebuild(s), "3P")->rollback, 1);

    // Waiting for inputs, nobody else, no turns: the window is 0.
    NetOverlayBuilder alone;
    OverlaySnapshot a = room(0);
    a.seats[0] = seat(1);
    // Needed to start the minute at 0; the call at 61 s can then report it.
    alone.links_log(a);
    a.now = 61 * kS;
    EXPECT_EQ(alone.links_log(a).back(),
              "net: the last minute: waiting for inputs; no other players; time sync 0 frames slowed, 0 sooner; input delay 0\n");
}

TEST(NetOverlays, SwitchingAndTheWatchingBar) {
    NetOverlayBuilder b;
    OverlaySnapshot s = room(0);
    // Replaces our own seat with another player, as a watcher holds none.
    s.seats[1] = seat(4, "bo", 20, 1);
    s.watching_possible = true;
    s.joined_to_watch = true;
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(f.bar_name, "");
    // The watched board passes 599 frames: "WATCHING ANA" for 5 s, once.
    s.watched_frame = 600;
    // The five seconds run from this rebuild at 1 s, so the name is still there just before 6 s
    // and gone at 6 s. The frame stays at 600 and doesn't bring it back.
    s.now = kS;
    EXPECT_EQ(b.rebuild(s).bar_name, "ANA");
    s.now = 6 * kS - 1;
    EXPECT_EQ(b.rebuild(s).bar_name, "ANA");
    s.now = 6 * kS;
    EXPECT_EQ(b.rebuild(s).bar_name, "");
    // A switch that takes its time: the bar for 500 ms, then the cover.
    s.switching_to = 1;
    s.now = 10 * kS;
    f = b.rebuild(s);
    EXPECT_EQ(f.bar_message, "SWITCHING TO BO...");
    EXPECT_EQ(f.cover, "");
    // From 500 ms on the cover takes over and the bar's message goes; the two never show together
    // in these steps.
    s.now = 10 * kS + 500 * kMs;
    f = b.rebuild(s);
    EXPECT_EQ(f.bar_message, "");
    EXPECT_EQ(f.cover, "SWITCHING TO BO");
    s.switching_to = -1;
    // The switch is done: no target any more and the new board shown. That ends the cover and
    // names the board on the bar.
    s.show_board = 1;
    s.now = 11 * kS;
    f = b.rebuild(s);
    EXPECT_EQ(f.cover, "");
    EXPECT_EQ(f.bar_name, "BO");
    // A seat key's switch at once: the shown board changes.
    s.now = 20 * kS;
    // The name from 11 s has run out by now, so the name after the next line is a fresh one.
    EXPECT_EQ(b.rebuild(s).bar_name, "");
    // No switching_to this time: the changed board number alone brings the bar.
    s.show_board = 0;
    EXPECT_EQ(b.rebuild(s).bar_name, "ANA");
    s.joined_in_progress = true;
    s.catch_up_percent = 3;
    EXPECT_EQ(b.rebuild(s).bar_name, "") << "hidden while catching up";
}

// The arcade link's direct room of three, this PC in seat 1.
OverlaySnapshot link_room(int64_t now) {
    OverlaySnapshot s;
    s.now = now;
    // net_game stays false: the arcade link is its own kind of room, described by link_view and
    // the link fields.
    s.linked_game = true;
    net::DirectRoomView& v = s.link_view;
    v.seat_count = 3;
    v.our_seat = 0;
    v.started = true;
    v.seats[0] = {true, true, "me"};
    v.seats[1] = {true, true, "bo"};
    v.seats[2] = {true, true, "cy"};
    // The row is our own seat and the column the other one. Connected comes first, then delay and
    // jitter in milliseconds.
    v.links[0][1] = {true, 1.4f, 0.5f};
    v.links[0][2] = {true, 7.0f, 1.0f};
    return s;
}

TEST(NetOverlays, ArcadeLinkCards) {
    struct Case {
        net::DirectRoom::Link link;
        int ping, bars;
    };
    // The ping is rounded to whole milliseconds and is at least 1 once measured: 0.2 shows 1 and
    // 2.6 shows 3. The bars use the unrounded values: 10.0 and 10.4 both show 10, but the second
    // loses a bar. Jitter can lower the bars alone, as {1.0, 2.5} shows. A link not connected
    // keeps -1 and one bar.
    const Case cases[] = {
        {{false, -1, -1}, -1, 1}, {{true, 0.2f, 0.1f}, 1, 4}, {{true, 2.4f, 0.1f}, 2, 4}, {{true, 2.6f, 0.1f}, 3, 3},
        {{true, 5.0f, 2.0f}, 5, 3}, {{true, 5.2f, 0.1f}, 5, 2}, {{true, 1.0f, 2.5f}, 1, 2},
        {{true, 10.0f, 0.0f}, 10, 2}, {{true, 10.4f, 0.0f}, 10, 1}, {{true, 10.6f, 0.0f}, 11, 1}, {{true, 1.0f, 5.5f}, 1, 1},
    };
    for (const Case& c : cases) {
        NetOverlayBuilder b;
        OverlaySnapshot s = link_room(0);
        s.link_view.links[0][1] = c.link;
        const OverlayFrame f = b.rebuild(s);
        EXPECT_EQ(f.room_line, "ARCADE LINK \u00b7 LAN");
        ASSERT_EQ(f.cards.size(), 3u);
        EXPECT_EQ(f.cards[0].status, "YOU");
        EXPECT_EQ(f.cards[1].name, "BO");
        EXPECT_EQ(f.cards[1].ping, c.ping) << c.link.delay_ms;
        EXPECT_EQ(f.cards[1].level, c.bars) << c.link.delay_ms << " ms, spread " << c.link.jitter_ms;
        EXPECT_EQ(f.head.status_text, "LINKING THE CABINETS");
        EXPECT_EQ(f.head.status_colour, 'y');
    }
}

TEST(NetOverlays, ArcadeLinkWaitsAndSpeed) {
    struct Wait {
        uint32_t ms;
        const char* text;
        int percent;
    };
    // A wait counts only above 1000 ms and has 10000 in all. At 1001 ms, 8999 are left: rounded up
    // to 9 S, and cut to 89 percent. At 9999 one millisecond still reads as 1 S. Past the end both
    // stay at 0.
    const Wait waits[] = {
        {1000, "ARCADE SPEED", 100},
        {1001, "WAITING FOR BO \u00b7 9 S LEFT", 89},
        {9999, "WAITING FOR BO \u00b7 1 S LEFT", 0},
        {10099, "WAITING FOR BO \u00b7 0 S LEFT", 0},
        {10100, "WAITING FOR BO \u00b7 0 S LEFT", 0},
    };
    for (const Wait& w : waits) {
        NetOverlayBuilder b;
        OverlaySnapshot s = link_room(0);
        // Some exchanges must be there, as without them the header still says LINKING THE
        // CABINETS.
        s.link_stats.exchanges = 10;
        // The seat's index and the time waited, so 1 is BO on the card 2P.
        s.link_waiting = {1, w.ms};
        const OverlayFrame f = b.rebuild(s);
        EXPECT_EQ(f.head.status_text, w.text);
        EXPECT_EQ(f.head.status_percent, w.percent) << w.ms;
        EXPECT_EQ(card(f, "2P")->status, w.ms > 1000 ? "WAITING" : "");
        EXPECT_EQ(card(f, "2P")->kind, w.ms > 1000 ? 3 : 1);
        EXPECT_EQ(f.head.status_colour, w.ms > 1000 ? 'r' : 'g');
    }

    // Over 3 s at 57.524 frames a second: 97 % names the slowest link, 98 % is the arcade's speed.
    struct Speed {
        uint64_t frames;
        double waits[4];
        const char* text;
        char colour;
    };
    // Three seconds are 172.6 frames. 0.98 of that rounds to 169 frames, or 97.9 percent; it shows
    // as 98 and passes as arcade speed, so the rounded percentage is what counts. Below 80 the
    // colour turns red. A link is named when its wait stands out: equal waits, or the longest in
    // our own seat's place, give THE NETWORK.
    const Speed speeds[] = {
        {uint64_t(std::lround(3 * 57.524 * 0.97)), {0, 0.2, 0.05, 0}, "97% SPEED \u00b7 BO'S LINK", 'y'},
        {uint64_t(std::lround(3 * 57.524 * 0.98)), {0, 0.2, 0.05, 0}, "ARCADE SPEED", 'g'},
        {uint64_t(std::lround(3 * 57.524 * 0.80)), {0, 0.1, 0.1, 0.1}, "80% SPEED \u00b7 THE NETWORK", 'y'},
        {uint64_t(std::lround(3 * 57.524 * 0.79)), {0.3, 0.05, 0, 0}, "79% SPEED \u00b7 THE NETWORK", 'r'},
        {uint64_t(std::lround(3 * 57.524 * 0.5)), {0, 0, 0.3, 0}, "50% SPEED \u00b7 CY'S LINK", 'r'},
    };
    for (const Speed& sp : speeds) {
        NetOverlayBuilder b;
        OverlaySnapshot s = link_room(0);
        s.link_stats.exchanges = 100;
        EXPECT_EQ(b.rebuild(s).head.status_text, "ARCADE SPEED") << "100 % at first sight";
        // Half of the frames so far would be far too slow, but no speed is worked out before three
        // full seconds.
        s.now = 3 * kS - 1;
        s.link_stats.exchanges = 100 + sp.frames / 2;
        EXPECT_EQ(b.rebuild(s).head.status_text, "ARCADE SPEED") << "not 3 s yet";
        s.now = 3 * kS;
        // The speed comes from the growth since the first rebuild, so the 100 exchanges already
        // there must not count.
        s.link_stats.exchanges = 100 + sp.frames;
        std::copy(std::begin(sp.waits), std::end(sp.waits), s.link_stats.wait_per_seat_s);
        const OverlayFrame f = b.rebuild(s);
        EXPECT_EQ(f.head.status_text, sp.text);
        EXPECT_EQ(f.head.status_colour, sp.colour);
    }
    // A frame count below the noted one starts over.
    NetOverlayBuilder b;
    OverlaySnapshot s = link_room(0);
    s.link_stats.exchanges = 500;
    b.rebuild(s);
    s.now = 3 * kS;
    // Below the 500 noted before, so the difference would make no sense; the builder notes 10 and
    // 3 s as its new start.
    s.link_stats.exchanges = 10;
    EXPECT_EQ(b.rebuild(s).head.status_text, "ARCADE SPEED");
    s.now = 6 * kS;
    // 86 frames in the three seconds since then are 49.8 percent, shown as 50. With no waits
    // recorded there is no link to name.
    s.link_stats.exchanges = 10 + 86;
    EXPECT_EQ(b.rebuild(s).head.status_text, "50% SPEED \u00b7 THE NETWORK");
}

TEST(NetOverlays, TheTestScreens) {
    NetOverlayBuilder b;
    OverlaySnapshot s;
    // The bar follows this value, while the text beside it is fixed at 3.1 of 7.8 MB.
    s.test_bars = 40;
    OverlayFrame f = b.rebuild(s);
    EXPECT_EQ(f.loading.title, "JOINING ROOM TEST");
    EXPECT_EQ(f.loading.text, "Receiving the game: 3.1 of 7.8 MB");
    EXPECT_EQ(f.loading.detail, "HOST TEST");
    EXPECT_EQ(f.loading.current, 1);
    EXPECT_EQ(f.loading.percent, 40);
    EXPECT_TRUE(f.cards.empty());
    // Moves the same 40 from the joining screen to KAI's card; the two are never shown at once.
    s.test_seat_bars = true;
    f = b.rebuild(s);
    EXPECT_EQ(f.loading.title, "");
    EXPECT_EQ(f.room_line, "HOST TEST \u00b7 ROOM TEST");
    ASSERT_EQ(f.cards.size(), 2u);
    EXPECT_EQ(f.cards[0].label, "1P");
    EXPECT_EQ(f.cards[0].status, "YOU");
    EXPECT_EQ(f.cards[0].kind, 0);
    EXPECT_EQ(f.cards[1].name, "KAI");
    EXPECT_EQ(f.cards[1].status, "RECEIVING");
    EXPECT_EQ(f.cards[1].kind, 2);
    EXPECT_EQ(f.cards[1].progress, 40);
    // Never over a network game.
    s.net_game = true;
    // Both test values are still set, yet the line is that of a real game in which this PC has no
    // seat.
    EXPECT_EQ(b.rebuild(s).room_line, "ROOM (JOINING...)");
}

}  // namespace
