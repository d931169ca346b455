// The link step's slot order, and the region image of a RAM whose every word names its address.
#include "run/remote/cabinets.hpp"
#include "run/remote/world_image.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr uint32_t count_word(uint32_t slot) { return 0x1411DC + 512 * slot; }

TEST(SlotOrder, CountWordsCompareUnsigned) {
    remote_test::RemoteBoard b;
    struct Case {
        uint32_t a_word, b_word;
        bool less, greater;  // a before b, b before a
    } cases[] = {
        {3, 7, true, false},
        {7, 7, false, false},  // a tie is less neither way
        {0xFFFFFFFF, 1, false, true},
        {0x7FFFFFFF, 0x80000000, true, false},
        {0, 0, false, false},
    };
    for (const Case& c : cases) {
        b.put32(count_word(1), c.a_word);
        b.put32(count_word(2), c.b_word);
        EXPECT_EQ(tools::remote::slot_order(*b.bus, 1, 2), c.less) << std::hex << c.a_word << " " << c.b_word;
        EXPECT_EQ(tools::remote::slot_order(*b.bus, 2, 1), c.greater) << std::hex << c.a_word << " " << c.b_word;
    }
}

TEST(SlotOrder, ASortKeepsTiedSlotsInSlotOrder) {
    remote_test::RemoteBoard b;
    const std::array<uint32_t, 4> words{12, 10, 12, 10};
    for (uint32_t k = 0; k < 4; ++k) b.put32(count_word(k), words[k]);
    std::array<uint32_t, 4> order{0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return tools::remote::slot_order(*b.bus, x, y); });
    EXPECT_EQ(order, (std::array<uint32_t, 4>{1, 3, 0, 2}));
}

// A slot whose word would lie past the RAM's last word is read through the bus, not past the
// RAM copy's end (the address sanitizer sees the difference); the last slot inside is read there.
TEST(SlotOrder, AWordPastTheRamIsReadThroughTheBus) {
    remote_test::RemoteBoard b;
    const uint32_t inside = (0x7FFFFC - 0x1411DC) / 512, outside = inside + 1;
    ASSERT_LE(count_word(inside) + 4, m3::Bus::ram_size);
    ASSERT_GT(count_word(outside), 0x7FFFFBu);
    b.put32(count_word(inside), 5);
    const uint32_t there = b.bus->read32(count_word(outside));
    EXPECT_EQ(tools::remote::slot_order(*b.bus, inside, outside), 5 < there);
    EXPECT_EQ(tools::remote::slot_order(*b.bus, outside, inside), there < 5);
    // Far slots wrap round the guest's address space as its own arithmetic does.
    EXPECT_FALSE(tools::remote::slot_order(*b.bus, 0x7FFFFF, 0x7FFFFF));
}

// Every 32-bit word of the RAM holds its own address, so a range misplaced, cut or out of order
// shows in the image; the expected image is the four ranges of the game's variables, end to end.
TEST(RegionImage, IsTheFourRangesOfAKnownRamInOrder) {
    remote_test::RemoteBoard b;
    for (uint32_t a = 0; a < m3::Bus::ram_size; a += 4) b.put32(a, a);
    std::vector<uint8_t> expected;
    for (auto [begin, end] : {std::pair{0x180000u, 0x1A0000u}, {0x1A8000u, 0x1AC000u}, {0x1AC000u, 0x1B0000u}, {0x210000u, 0x230000u}})
        for (uint32_t a = begin; a < end; a += 4)
            for (int s = 24; s >= 0; s -= 8) expected.push_back(uint8_t(a >> s));
    const std::vector<uint8_t> image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    ASSERT_EQ(image.size(), 0x48000u);
    EXPECT_TRUE(image == expected);
}

}  // namespace
