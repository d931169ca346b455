// Scripted presses: the script reader's entries, the bot switch's numbers, the order of the two
// sources, the input bytes a frame gets, and the bot plan's fixed points. The plan itself is
// checked against an independent one over numpy's Mersenne Twister (src/qdev/tests/bot_presses.py).
#include "tools/test_presses.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using tools::InputPress;

TEST(ParsePresses, EntriesInTextOrder) {
    struct Case {
        const char* text;
        std::vector<InputPress> want;
    };
    const Case cases[] = {
        {"jump@100,left@90:30", {{0, 3, 100, 6}, {0, 7, 90, 30}}},
        {"kick@10,jump100,beat@5", {{0, 0, 5, 6}}},          // unknown name, no "@": skipped
        {"coin@0x10:010,start@017", {{1, 0, 16, 8}, {1, 4, 15, 6}}},  // C notation
        {"charge@1,shift@2,down@3,up@4,right@5",
         {{0, 1, 1, 6}, {0, 2, 2, 6}, {0, 4, 3, 6}, {0, 5, 4, 6}, {0, 6, 5, 6}}},
        {"up@", {{0, 5, 0, 6}}},  // no digits read as 0
        {"", {}},
        {",,jump@1,", {{0, 3, 1, 6}}},
        {" jump@1,Jump@2", {}},  // names are exact
        {"jump@99999999999999999999999", {{0, 3, UINT64_MAX, 6}}},
        {"start@300,beat@0x200:2,kick@5,coin", {{1, 4, 300, 6}, {0, 0, 512, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::parse_presses(c.text), c.want) << c.text;
    EXPECT_TRUE(tools::parse_presses(std::nullopt).empty());
}

TEST(BotSwitch, NumberAndFirstFrame) {
    struct Case {
        const char* text;
        uint32_t seed;
        uint64_t first;
    };
    const Case cases[] = {
        {"7@0x100", 7, 256}, {"7", 7, 1200},           {"", 0, 1200},   {"@5", 0, 5},
        {"0x10@010", 16, 8}, {"99999999999", 4294967295u, 1200}, {"x@3", 0, 3}, {"4294967295", 4294967295u, 1200},
    };
    for (const Case& c : cases) {
        const tools::BotSwitch s = tools::parse_bot_switch(c.text);
        EXPECT_EQ(s.seed, c.seed) << c.text;
        EXPECT_EQ(s.first, c.first) << c.text;
    }
}

TEST(TestPresses, ScriptFirstThenTheBot) {
    EXPECT_TRUE(tools::test_presses_from(nullptr, nullptr, 0).empty());

    const std::vector<InputPress> both = tools::test_presses_from("jump@100,left@90:30", "7", 1);
    const std::vector<tools::TestPress> bot = tools::bot_presses(7, 1, 1200);
    ASSERT_EQ(both.size(), 2 + bot.size());
    EXPECT_EQ(both[0], (InputPress{0, 3, 100, 6}));
    EXPECT_EQ(both[1], (InputPress{0, 7, 90, 30}));
    // Each bot press is the record its own script entry gives.
    for (size_t i = 0; i < bot.size(); ++i) {
        const std::string entry = std::string(bot[i].name) + "@" + std::to_string(bot[i].first) + ":" +
                                  std::to_string(bot[i].frames);
        ASSERT_EQ(tools::parse_presses(entry), std::vector<InputPress>{both[2 + i]}) << entry;
    }

    // Set but empty: bot 0 from frame 1200.
    const std::vector<InputPress> empty = tools::test_presses_from(nullptr, "", 2);
    EXPECT_EQ(empty, tools::parse_presses(tools::press_script(tools::bot_presses(0, 2, 1200))));
    EXPECT_EQ(tools::test_presses_from(nullptr, "7@0x100", 0).front().first, 256u);
}

TEST(BotPresses, FixedPoints) {
    const std::vector<tools::TestPress> from0 = tools::bot_presses(5, 0, 0);
    ASSERT_GE(from0.size(), 3u);
    EXPECT_EQ(from0[0], (tools::TestPress{from0[0].name, 0, 6}));
    EXPECT_STREQ(from0[0].name, "coin");
    EXPECT_STREQ(from0[1].name, "start");
    EXPECT_EQ(from0[1].first, 60u);
    EXPECT_EQ(from0[2].first, 120u);

    EXPECT_EQ(tools::bot_presses(5, 0, 0), from0);
    std::set<std::string> scripts;
    for (uint32_t seat = 0; seat < 4; ++seat) scripts.insert(tools::press_script(tools::bot_presses(5, seat, 1200)));
    EXPECT_EQ(scripts.size(), 4u);

    for (uint64_t first : {0ull, 1200ull, 4'000'000'000ull}) {
        const std::vector<tools::TestPress> p = tools::bot_presses(9, 3, first);
        ASSERT_FALSE(p.empty());
        EXPECT_GE(p.front().first, first);
        for (size_t i = 1; i < p.size(); ++i) ASSERT_GE(p[i].first, p[i - 1].first) << first;
        EXPECT_LT(p.back().first, first + 150'000) << first;
        EXPECT_GE(p.back().first, first + 150'000 - 60) << first;  // the plan covers the whole stretch
    }
    // A coin in the stretch's last 60 frames still gets its start, just past the stretch.
    const std::vector<tools::TestPress> late = tools::bot_presses(0, 0, 40);
    ASSERT_GE(late.size(), 2u);
    EXPECT_STREQ(late[late.size() - 2].name, "coin");
    EXPECT_LT(late[late.size() - 2].first, 40u + 150'000);
    EXPECT_STREQ(late.back().name, "start");
    EXPECT_GE(late.back().first, 40u + 150'000);
}

TEST(PressBytes, ActiveLowBitsOfTheFrame) {
    const std::vector<InputPress> presses = tools::parse_presses("coin@10:2,start@11,jump@10:1,left@5:20,up@12");
    struct Case {
        uint64_t frame;
        uint8_t first, third;
    };
    const Case cases[] = {
        {4, 0xFF, 0xFF},
        {5, 0xFF, 0x7F},
        {10, 0xFE, 0x77},
        {11, 0xEE, 0x7F},
        {12, 0xEF, 0x5F},
        {17, 0xFF, 0x5F},
        {24, 0xFF, 0x7F},  // left held 5..24
        {25, 0xFF, 0xFF},
        {100, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        uint8_t first = 0, third = 0;
        ASSERT_TRUE(tools::press_bytes(presses, c.frame, first, third));
        EXPECT_EQ(first, c.first) << c.frame;
        EXPECT_EQ(third, c.third) << c.frame;
    }
    uint8_t first = 1, third = 2;
    EXPECT_FALSE(tools::press_bytes({}, 10, first, third));
    EXPECT_EQ(first, 1);
    // A press held to the end of time doesn't wrap.
    EXPECT_TRUE(tools::press_bytes({{0, 3, UINT64_MAX - 1, UINT64_MAX}}, 3, first, third));
    EXPECT_EQ(third, 0xFF);
}
