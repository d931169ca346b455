/*
 * Checks the helpers against fixed values: guest memory reads, the seat and input frame rules,
 * averages, frame marks, names and centred text. Most cases build their own input and share
 * nothing. The marks case works on the globals frame_marks and frame_marking, so it sets both
 * before it relies on them and leaves marking off. The text case draws with SDL's software
 * renderer into a surface in memory and needs no window.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

TEST(Helpers, Constants) {
    EXPECT_DOUBLE_EQ(kArcadeFramePeriodMs, 17.38400004450304);
    // One and a half frame periods: 17.384 * 1.5 = 26.076.
    EXPECT_DOUBLE_EQ(kSlowFrameMs, 26.07600006675456);
    EXPECT_STREQ(program_version, "0.2.1");
}

TEST(Helpers, BigEndianReads) {
    const uint8_t ram[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    EXPECT_EQ(read_be32(ram, 0), 0x12345678u);
    EXPECT_EQ(read_be32(ram, 3), 0x789abcdeu);
    // The same guest bytes kept as host-order words: guest byte x at offset x ^ 3.
    uint8_t swapped[8];
    for (int x = 0; x < 8; ++x) swapped[x ^ 3] = ram[x];
    // 4 is the last address with four bytes left in the array; 1 to 3 take bytes from both words.
    for (uint32_t a = 0; a <= 4; ++a) EXPECT_EQ(read_be32_swapped(swapped, a), read_be32(ram, a)) << a;
}

TEST(Helpers, SeatSpeaks) {
    std::vector<uint8_t> ram(0x800000);
    // Stores a word as the guest does, highest byte first: the shifts are 24, 16, 8 and 0.
    auto put = [&](uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) ram[a + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    ram[0x10065A] = 2;
    EXPECT_TRUE(seat_speaks(ram.data(), 0));
    EXPECT_TRUE(seat_speaks(ram.data(), 1));
    EXPECT_FALSE(seat_speaks(ram.data(), 2));  // beyond the game's seats, whatever the words say
    // The word at 0x14002C acts on seat 0, the one 0xFC bytes further on seat 1. Either of the two
    // top bits silences the seat, and clearing the word lets it speak again.
    put(0x14002C, 0x80000000);
    EXPECT_FALSE(seat_speaks(ram.data(), 0));
    EXPECT_TRUE(seat_speaks(ram.data(), 1));
    put(0x140128, 0x40000000);
    EXPECT_FALSE(seat_speaks(ram.data(), 1));
    put(0x14002C, 0);
    EXPECT_TRUE(seat_speaks(ram.data(), 0));
    ram[0x10065A] = 0;
    EXPECT_FALSE(seat_speaks(ram.data(), 0));
}

TEST(Helpers, InputFrame) {
    struct Case {
        const char* name;
        SteppedBoard board;
        uint64_t clock, steps, want;
    };
    // In the fifth case 2 steps are counted and step 5 is asked for, so three frames are counted
    // on from 500. With 501 and 503 left out these are 502, 504 and 505; without left-out frames,
    // as in the fourth, the result is 503.
    const Case cases[] = {
        {"the clock's frame less the offset", {false, 500, 0, {}, {}, 7}, 1000, 3, 993},
        {"held from frame 0: the clock's", {true, 0, 0, {}, {}, 7}, 1000, 3, 993},
        {"a step counted already", {true, 500, 4, {{3, 777}}, {}, 7}, 1000, 3, 777},
        {"counted on from the held start", {true, 500, 2, {}, {}, 0}, 1000, 5, 503},
        {"left-out frames not counted", {true, 500, 2, {}, {501, 503}, 0}, 1000, 5, 505},
        {"counted as far already: the start", {true, 500, 6, {}, {}, 0}, 1000, 5, 500},
    };
    for (const Case& c : cases) EXPECT_EQ(input_frame(c.clock, c.board, c.steps), c.want) << c.name;
}

TEST(Helpers, MeanOfLast) {
    std::deque<uint64_t> q;
    EXPECT_EQ(mean_of_last(q, 3), 0.0);
    q = {1, 2, 3, 10};
    EXPECT_EQ(mean_of_last(q, 0), 0.0);
    EXPECT_EQ(mean_of_last(q, 2), 6.5);
    // Asked for more than the queue holds, it divides by the number there is: 16 / 4.
    EXPECT_EQ(mean_of_last(q, 100), 4.0);
}

TEST(Helpers, MarksOnlyWhileMarking) {
    frame_marks.clear();
    frame_marking = false;
    mark("start");
    EXPECT_TRUE(frame_marks.empty());
    frame_marking = true;
    mark("start");
    mark("waited");
    ASSERT_EQ(frame_marks.size(), 2u);
    EXPECT_STREQ(frame_marks[1].label, "waited");
    EXPECT_LE(frame_marks[0].time_ns, frame_marks[1].time_ns);
    frame_marking = false;
    // Starts at 1.0 to show that the elapsed time is added to the total and doesn't replace it.
    double total = 1.0;
    Stopwatch w = start_stopwatch(&total);
    add_elapsed(w);
    EXPECT_GE(total, 1.0);
    EXPECT_LT(total, 2.0);
}

TEST(Helpers, ProgramLogAndThreadName) {
    testing::internal::CaptureStdout();
    program_log("hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quarrend: hello\n");
    std::thread([] {
        // Linux keeps 15 characters of a thread's name and pthread_setname_np refuses a longer
        // one, so the name has to be cut before it is set. A thread of its own leaves the test
        // runner's name alone.
        name_thread("game (another board)");
        char name[32];
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "game (another b");
    }).join();
    EXPECT_EQ(controller_list_text({}), "Quarrend 0.2.1\npads in the game's list: 0\n");
}

TEST(Helpers, CentredText) {
    // Too wide at scale 4 on 200 pixels: 10 chars need 8*10*s <= 190, so 2.
    EXPECT_EQ(centred_text_scale(10, 200, 4), 2);
    EXPECT_EQ(centred_text_scale(100, 200, 4), 1);  // stops at 1 even when it still overflows
    EXPECT_EQ(centred_text_scale(100, 200, 1), 1);
    // A starting scale already below 1 is returned as it is, not raised to 1.
    EXPECT_EQ(centred_text_scale(100, 200, 0.5f), 0.5f);
    EXPECT_EQ(centred_text_scale(2, 200, 4), 4);

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    // Seven characters of 8 pixels at scale 4 are 224 wide, which fits into 320, so the scale
    // isn't reduced and x is 48.
    TextRect rect = draw_centred_text(r, "LOADING", 0.42f, 4, 255, 211, 74);
    SDL_RenderPresent(r);
    EXPECT_EQ(rect.w, 7 * 8 * 4);
    EXPECT_EQ(rect.h, 32);
    EXPECT_FLOAT_EQ(rect.x, (320 - 224) / 2.0f);
    EXPECT_FLOAT_EQ(rect.y, 200 * 0.42f);
    // Every lit pixel lies inside the rectangle, and some are lit in the text's colour.
    int lit = 0, outside = 0;
    auto* px = static_cast<uint32_t*>(surface->pixels);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // The pitch is in bytes and a pixel takes four, so it is divided by 4 to index whole
            // pixels.
            uint32_t p = px[y * surface->pitch / 4 + x];
            if ((p & 0xFFFFFF) == 0) continue;
            ++lit;
            EXPECT_EQ(p & 0xFFFFFF, 0xFFD34Au);
            if (x < rect.x || x >= rect.x + rect.w || y < rect.y - 1 || y >= rect.y + rect.h + 1) ++outside;
        }
    EXPECT_GT(lit, 200);
    EXPECT_EQ(outside, 0);
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
}
