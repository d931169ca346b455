// The controls reader: keys and pads into the four boards' active-low input words.
#include "play/controls_read.hpp"

#include "tools/settings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Rig {
    tools::Settings settings;
    std::vector<uint8_t> keys = std::vector<uint8_t>(SDL_NUM_SCANCODES, 0);
    PadSample pads[2];
    bool pad_present[2] = {false, false};

    std::array<int, 4> words(uint64_t boards = 1, uint64_t seat = 0, bool test = false, bool service = false) {
        std::array<const PadSample*, 2> p{pad_present[0] ? &pads[0] : nullptr, pad_present[1] ? &pads[1] : nullptr};
        return controls_words(keys, settings, p, boards, seat, test, service);
    }
};

constexpr int kReleased = 0xFFFFFF;

// The player byte (bits 16-23) and the system byte (bits 0-7) with these bits cleared.
int word(std::initializer_list<int> player_bits, std::initializer_list<int> system_bits = {}) {
    int w = kReleased;
    for (int b : player_bits) w &= ~(1 << (16 + b));
    for (int b : system_bits) w &= ~(1 << b);
    return w;
}

}  // namespace

TEST(ControlsRead, KeysReachTheirBits) {
    struct Case {
        int input;  // binding index
        int expected;
    } cases[] = {{0, word({}, {0})}, {1, word({}, {4})}, {2, word({5})}, {3, word({4})}, {4, word({7})},
                 {5, word({6})},     {6, word({0})},     {7, word({1})}, {8, word({3})}, {9, word({2})}};
    for (const Case& c : cases) {
        Rig r;
        r.keys[size_t(r.settings.keys[0][size_t(c.input)])] = 1;
        auto w = r.words();
        EXPECT_EQ(w[0], c.expected) << "input " << c.input;
        EXPECT_EQ(w[1], kReleased);
    }
    // F2 and F1 (or the menu's holds) are the test and service buttons of player 1's seat.
    Rig r;
    r.keys[SDL_SCANCODE_F2] = 1;
    EXPECT_EQ(r.words()[0], word({}, {2}));
    r.keys[SDL_SCANCODE_F2] = 0;
    EXPECT_EQ(r.words(1, 0, false, true)[0], word({}, {3}));
    EXPECT_EQ(r.words(2, 1, true, false)[1], word({}, {2}));
}

TEST(ControlsRead, SeatsAndTheSecondPlayer) {
    Rig r;
    r.keys[size_t(r.settings.keys[0][6])] = 1;  // player 1's Beat
    r.keys[size_t(r.settings.keys[1][8])] = 1;  // player 2's Jump
    struct Case {
        uint64_t boards, seat;
        std::array<int, 4> expected;
    } cases[] = {
        {1, 0, {word({0}), kReleased, kReleased, kReleased}},         // one board: player 2 ignored
        {2, 0, {word({0}), word({3}), kReleased, kReleased}},
        {2, 1, {kReleased, word({0}), kReleased, kReleased}},         // player 1 on seat 1: no player 2
        {3, 2, {kReleased, word({3}), word({0}), kReleased}},
    };
    for (const Case& c : cases) EXPECT_EQ(r.words(c.boards, c.seat), c.expected) << c.boards << " " << c.seat;
}

TEST(ControlsRead, PadBindingsAndTheStick) {
    struct Case {
        const char* what;
        int binding;  // for Beat (input 6); the other pad bindings are cleared
        int16_t axes[2];
        bool button;  // pad button 0 held
        int expected;
    } cases[] = {
        {"button 0 + 1", 1, {0, 0}, true, word({0})},
        {"axis 0 above", 1001, {16001, 0}, false, word({0})},
        {"axis 0 below", 1000, {-16001, 0}, false, word({0})},
        {"axis 0 at the limit", 1001, {16000, 0}, false, kReleased},
        {"axis 1 above", 1003, {0, 16001}, false, word({0})},
        // Beat on a stick axis turns the 8-way stick off.
        {"bound stick, no 8-way", 1003, {-30000, 0}, false, kReleased},
        // The 8-way stick: Up is y < 0 in SDL's axis.
        {"inside the dead zone", 0, {6553, 6553}, false, kReleased},
        {"45 degrees up right", 0, {20000, -20000}, false, word({5, 6})},
        {"left", 0, {-30000, 0}, false, word({7})},
        {"down", 0, {0, 30000}, false, word({4})},
    };
    for (const Case& c : cases) {
        Rig r;
        r.settings.pad_keys[0].fill(0);
        r.settings.pad_keys[0][6] = c.binding;
        r.pad_present[0] = true;
        r.pads[0].axes[0] = c.axes[0];
        r.pads[0].axes[1] = c.axes[1];
        r.pads[0].buttons[0] = c.button;
        EXPECT_EQ(r.words()[0], c.expected) << c.what;
    }
}
