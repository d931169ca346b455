// The network status block of the reports: its line and the latest wait for inputs while fresh.
#include "run/net_status.hpp"

#include "run/shared.hpp"

#include <gtest/gtest.h>


// Each case builds a Shared by hand and compares the whole text. The present is a fixed time
// point, so a wait's age is exact to the nanosecond.
TEST(NetworkStatus, TheLineAndAFreshWait) {
    using namespace std::chrono;
    const steady_clock::time_point now = steady_clock::time_point{} + hours(5);
    const std::string wait = "waited 1200 ms for board 1 at frame 900; each board's inputs set up to: 899, 901";
    struct Case {
        const char* what;
        bool one_board;
        uint64_t room;
        nanoseconds age;
        std::string want;
    };
    // A wait of exactly 15 s still gets its line, and one nanosecond more drops it. Room 0 leaves
    // the room out; any other id here is padded to 16 hex digits.
    const Case cases[] = {
        {"every board, no room, no wait", false, 0, seconds(16),
         "input delay 3, every board here, the shown board at frame 4321\n"},
        {"a room, a wait 15 s old", false, 0xab, seconds(15),
         "input delay 3, every board here, the shown board at frame 4321, room 00000000000000ab\n" + wait + "\n"},
        {"one board, a wait 15 s and 1 ns old", true, 0x0123456789abcdefull, seconds(15) + nanoseconds(1),
         "input delay 3, one board here, the shown board at frame 4321, room 0123456789abcdef\n"},
    };
    for (const Case& c : cases) {
        Shared shared;
        shared.input_delay = 3;
        shared.frame_now = 4321;
        shared.room_id = c.room;
        // Only a non-null pointer is wanted here: it points at the Shared, not at a game, so
        // nothing may be called through it.
        shared.one_board = c.one_board ? reinterpret_cast<OneBoardGame*>(&shared) : nullptr;
        EXPECT_EQ(network_status(&shared, {wait, now - c.age}, now), c.want) << c.what;
        shared.one_board = nullptr;
    }
    // Without a Shared even a fresh wait is left out.
    EXPECT_EQ(network_status(nullptr, {wait, now}, now), "(the game not set up yet)\n");
    Shared shared;
    // An empty wait text adds no second line, however fresh it is.
    EXPECT_EQ(network_status(&shared, {"", now}, now), "input delay 2, every board here, the shown board at frame 0\n");
}
