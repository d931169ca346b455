// A spectator's seat keys: the digits, Left and Right wrapping, the shoulders; nothing for a player,
// a repeat or one board.
#include "play/watch_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SDL_Event key(SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event button(SDL_GameControllerButton b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = uint8_t(b);
    return e;
}

TEST(WatchKeys, TheSeatEachKeyChooses) {
    constexpr int none = -1;
    struct Case {
        const char* name;
        SDL_Event event;
        bool watching;
        uint64_t boards, watched;
        int want;
    };
    const Case cases[] = {
        {"digit 2", key(SDL_SCANCODE_2), true, 3, 0, 1},
        {"digit 3 of three", key(SDL_SCANCODE_3), true, 3, 0, 2},
        {"digit 4 of three", key(SDL_SCANCODE_4), true, 3, 0, none},
        {"digit 4 of four", key(SDL_SCANCODE_4), true, 4, 0, 3},
        {"Left from seat 1 wraps", key(SDL_SCANCODE_LEFT), true, 3, 0, 2},
        {"Right from the last wraps", key(SDL_SCANCODE_RIGHT), true, 3, 2, 0},
        {"Right", key(SDL_SCANCODE_RIGHT), true, 4, 1, 2},
        {"left shoulder wraps", button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), true, 2, 0, 1},
        {"right shoulder", button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), true, 4, 3, 0},
        {"another button", button(SDL_CONTROLLER_BUTTON_A), true, 4, 0, none},
        {"a repeat", key(SDL_SCANCODE_2, true), true, 3, 0, none},
        {"another key", key(SDL_SCANCODE_5), true, 4, 0, none},
        {"a player's digit", key(SDL_SCANCODE_2), false, 3, 0, none},
        {"a player's shoulder", button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), false, 3, 0, none},
        {"one board", key(SDL_SCANCODE_RIGHT), true, 1, 0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seat = watch_key_seat(c.event, c.watching, c.boards, c.watched);
        EXPECT_EQ(seat ? int(*seat) : none, c.want);
    }
}

TEST(WatchKeys, ASwitchShowsTheSeatAtOnceAndLogsIt) {
    Shared shared;
    shared.spectator = true;
    WatchedSeat watched;
    uint64_t input_seat = 0;
    std::vector<std::string> lines;
    const LinePrinter print = [&](const std::string& l) { lines.push_back(l); };

    EXPECT_TRUE(watch_seat_event(key(SDL_SCANCODE_LEFT), shared, watched, input_seat, 3, 1000, print));
    EXPECT_EQ(watched.seat, 2u);
    EXPECT_EQ(input_seat, 2u);
    EXPECT_EQ(shared.show_board.load(), 2u);
    EXPECT_EQ(watched.label_until, 1000 + 5'000'000'000);
    // The seat watched already: nothing.
    EXPECT_FALSE(watch_seat_event(key(SDL_SCANCODE_3), shared, watched, input_seat, 3, 2000, print));
    EXPECT_EQ(watched.label_until, 1000 + 5'000'000'000);
    EXPECT_EQ(lines, (std::vector<std::string>{"quarrend: watching seat 3\n"}));

    // A player's keys leave the shown board alone, also while it watches for a while.
    shared.spectator = false;
    for (const bool stepped_aside : {false, true}) {
        shared.watching = stepped_aside;
        EXPECT_FALSE(watch_seat_event(key(SDL_SCANCODE_1), shared, watched, input_seat, 3, 3000, print));
        EXPECT_EQ(shared.show_board.load(), 2u);
    }
}

struct OneBoard final : OneBoardGame {
    double waiting_seconds() override { return 0; }
};

// On one board here a seat is asked for (its board is made whole first), once until the game has
// switched; every board here again, a pending switch still holds the keys back.
TEST(WatchKeys, OneBoardAsksForTheSeat) {
    Shared shared;
    OneBoard game;
    shared.spectator = true;
    shared.one_board = &game;
    shared.one_board_from = 900;
    WatchedSeat watched;
    uint64_t input_seat = 0;
    std::vector<std::string> lines;
    const LinePrinter print = [&](const std::string& l) { lines.push_back(l); };

    EXPECT_FALSE(watch_seat_event(key(SDL_SCANCODE_2), shared, watched, input_seat, 3, 1000, print));
    EXPECT_EQ(shared.seat_switch.load(), 1);
    EXPECT_FALSE(watch_seat_event(key(SDL_SCANCODE_3), shared, watched, input_seat, 3, 1000, print));
    EXPECT_EQ(shared.seat_switch.load(), 1);  // one at a time
    EXPECT_EQ(watched.seat, 0u);
    EXPECT_EQ(shared.show_board.load(), 0u);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"quarrend: watching seat 2 asked for: on one board here, its board made whole first\n"}));

    shared.one_board_from = ~0ull;
    EXPECT_FALSE(watch_seat_event(key(SDL_SCANCODE_3), shared, watched, input_seat, 3, 1000, print));
    shared.seat_switch = -1;
    EXPECT_TRUE(watch_seat_event(key(SDL_SCANCODE_3), shared, watched, input_seat, 3, 1000, print));
    EXPECT_EQ(shared.show_board.load(), 2u);
}

}  // namespace
