// The arcade link's run in the program, stepped on a test clock over what a room shows: the
// linking restart at the room's start, the 10 s line, "WAITING FOR" past a second's wait, the
// room's error said once, and the unlinking that gives the boards back.
#include "play/linked_game.hpp"

#include "play/game_wiring.hpp"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

struct Stand {
    GameShared shared;
    bool boards_linked = false;
    int restarts = 0;
    std::vector<std::string> lines;
    int64_t clock = 0;
    net::DirectRoom room{1, nullptr};
    LinkedGame game{LinkedGameInputs{shared,
                                     [this](const std::function<void()>& action) {
                                         ++restarts;
                                         action();
                                     },
                                     &boards_linked, {}, [this](const std::string& l) { lines.push_back(l); }}};
    LinkedRoomNow seen;
    Stand(uint8_t our_seat) {
        shared.seats = 3;  // "--boards 3"
        shared.notices.clock = [this] { return clock; };
        seen.view.seat_count = 2;
        seen.view.our_seat = our_seat;
        seen.view.seats[0].name = "Ana";
        seen.view.seats[1].name = "Ben";
    }
    void step(int64_t ms) {
        clock = ms * kMs;
        game.step(&room, seen, clock);
    }
    std::string notice() { return ui::notice_now(shared.notices); }
};

TEST(LinkedGame, TheRoomsStartLinksOneBoardInASingleRestart) {
    for (uint8_t seat : {0, 1}) {
        Stand s(seat);
        s.step(0);
        EXPECT_FALSE(s.game.linked());
        s.seen.view.started = true;
        s.step(10);
        s.step(20);
        EXPECT_EQ(s.restarts, 1);
        EXPECT_TRUE(s.game.linked());
        EXPECT_TRUE(s.boards_linked);
        EXPECT_EQ(s.shared.direct_link, &s.room);
        EXPECT_EQ(s.shared.direct_link_slave, seat);
        EXPECT_EQ(s.shared.seats, 1u);
        EXPECT_EQ(s.lines, std::vector<std::string>{"quarrend: direct: the game starts, seat " + std::to_string(seat + 1) +
                                                    " of 2\n"});
        s.game.unlink();
        EXPECT_FALSE(s.game.linked());
        EXPECT_EQ(s.shared.direct_link, nullptr);
        EXPECT_EQ(s.shared.direct_link_slave, 0);
        EXPECT_EQ(s.shared.seats, 3u);
    }
}

TEST(LinkedGame, TheTenSecondLineAndTheWaitsShown) {
    Stand s(0);
    s.seen.view.started = true;
    s.step(0);
    s.seen.stats.exchanges = 574;
    s.seen.stats.slow_exchanges = 3;
    s.seen.stats.total_wait_s = 0.25;
    s.seen.stats.longest_wait_ms = 12.34;
    s.seen.stats.resends = 9;
    s.step(9999);
    EXPECT_EQ(s.lines.size(), 1u);
    s.step(10000);
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[1], "quarrend: direct: 574 exchanged, 3 stalled over 1 ms, 0.25 s waited (longest 12.3 ms), 9 resent\n");
    s.step(19999);
    s.step(20000);
    EXPECT_EQ(s.lines.size(), 3u);

    const struct {
        uint8_t seat;
        uint32_t ms;
        const char* shown;
    } waits[] = {{1, 1000, ""}, {1, 1001, "WAITING FOR BEN"}, {2, 5000, ""}, {255, 5000, ""}};
    for (const auto& w : waits) {
        Stand t(0);
        t.seen.view.started = true;
        t.step(0);
        t.seen.waiting = {w.seat, w.ms};
        t.step(100);
        EXPECT_EQ(t.notice(), w.shown) << int(w.seat) << " " << w.ms;
    }
    // Shown a second at a time, again each pass while the wait lasts.
    Stand u(0);
    u.seen.view.started = true;
    u.step(0);
    u.seen.waiting = {1, 1500};
    u.step(100);
    u.step(1050);
    EXPECT_EQ(u.notice(), "WAITING FOR BEN");
    u.seen.waiting = {255, 0};
    u.step(2100);
    EXPECT_EQ(u.notice(), "");
}

TEST(LinkedGame, TheRoomsErrorIsSaidOnceAndTheBoardRunsOn) {
    Stand s(1);
    s.seen.view.started = true;
    s.step(0);
    s.seen.error = "Ana's connection was lost";
    s.step(100);
    s.step(200);
    EXPECT_EQ(s.lines.back(), "quarrend: direct: Ana's connection was lost\n");
    EXPECT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.notice(), "ANA'S CONNECTION WAS LOST");
    EXPECT_EQ(s.restarts, 1) << "no restart: the board runs on in its link error";
    EXPECT_TRUE(s.game.linked());
    // The close, the boards stopped: the room goes without a restart.
    s.game.closed();
    EXPECT_FALSE(s.boards_linked);
    EXPECT_EQ(s.shared.direct_link, nullptr);
    EXPECT_EQ(s.restarts, 1);
}

}  // namespace
