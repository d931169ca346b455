// A network game's settings: rollback when asked for or a player is far, and the automatic delay.
#include "run/net_settings.hpp"

#include <gtest/gtest.h>

TEST(NetSettings, RollbackAndDelay) {
    struct Case {
        std::optional<uint64_t> rollback, delay;
        bool spectator;
        double far_ms;
        uint64_t want_rollback, want_delay;
    } const cases[] = {
        {std::nullopt, std::nullopt, false, 0, 0, 0},    // near: waiting for inputs, no delay
        {std::nullopt, std::nullopt, false, 8, 0, 0},
        {std::nullopt, std::nullopt, false, 9, 0, 1},    // 1 ms past 8: a frame
        {std::nullopt, std::nullopt, false, 10, 0, 1},     // 10 ms is still near
        {std::nullopt, std::nullopt, false, 25.384, 12, 0}, // one frame exactly, halved
        {std::nullopt, std::nullopt, false, 25.5, 12, 1}, // past 10 ms: rollback, the delay halved
        {std::nullopt, std::nullopt, false, 200, 12, 2},  // ceil(192 / 17.384) = 12, halved, capped at 2
        {std::nullopt, std::nullopt, true, 200, 0, 12},   // a spectator waits
        {12, std::nullopt, false, 0, 12, 0},              // fixed on the command line
        {0, std::nullopt, false, 200, 0, 12},
        {12, 1, false, 200, 12, 1},
        {std::nullopt, 30, false, 0, 0, 8},               // the delay given is at most 8
    };
    for (const Case& c : cases) {
        const NetSettings s = network_settings(c.rollback, c.delay, c.spectator, c.far_ms);
        EXPECT_EQ(s.rollback_asked, c.want_rollback) << c.far_ms;
        EXPECT_EQ(s.input_delay, c.want_delay) << c.far_ms;
    }
    EXPECT_EQ(network_settings_line({12, 1}, 30.7),
              "quarrend: network settings: rollback over 12 frames, input delay 1 (the furthest player 30 ms away one way)\n");
    EXPECT_EQ(network_settings_line({0, 2}, 0),
              "quarrend: network settings: waiting for inputs, input delay 2 (the furthest player 0 ms away one way)\n");
}
