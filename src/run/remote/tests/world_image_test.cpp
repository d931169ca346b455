// The world image written over a board's RAM: only differing bytes, so only their pages marked and
// logged, the flag byte's two ranges left alone, any other size refused.
#include "run/remote/world_image.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The image as the board's RAM holds it now.
std::vector<uint8_t> image_of(const uint8_t* ram) { return tools::remote::copy_game_variables({ram, m3::Bus::ram_size}); }

// Fills RAM from 0x180000 to 0x22FFFF, the gaps between the ranges included, with a pattern that
// varies by address, so a byte copied from the wrong offset is likely to show.
struct WorldImage : ::testing::Test {
    remote_test::RemoteBoard b;
    std::vector<uint8_t> dirty = std::vector<uint8_t>(m3::Bus::ram_pages);
    void SetUp() override {
        for (uint32_t a = 0x180000; a < 0x230000; ++a) b.ram()[a] = uint8_t(a * 13 >> 3);
        b.bus->dirty_pages = dirty.data();
    }
    // The bus points into `dirty`, which is destroyed before the board because it is declared
    // after it; the pointer has to go first.
    void TearDown() override { b.bus->dirty_pages = nullptr; }
    std::vector<size_t> marked() const {
        std::vector<size_t> pages;
        for (size_t p = 0; p < dirty.size(); ++p)
            if (dirty[p]) pages.push_back(p);
        return pages;
    }
};

TEST_F(WorldImage, OnlyDifferingBytesAreWritten) {
    std::vector<uint8_t> image = image_of(b.ram());
    EXPECT_TRUE(tools::remote::apply_world_image(*b.bus, image));
    EXPECT_TRUE(marked().empty());

    // Both bytes are the last of a range and of a 64-byte block, where a length one short would
    // miss them. The second is in range 4: 0x47FFF - 0x28000 + 0x210000 = 0x22FFFF, on page 0x22F.
    image[0x1FFFF] ^= 0xFF;  // 0x19FFFF
    image[0x47FFF] ^= 0x01;  // 0x22FFFF
    const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);
    EXPECT_TRUE(tools::remote::apply_world_image(*b.bus, image));
    EXPECT_EQ(marked(), (std::vector<size_t>{0x19F, 0x22F}));
    EXPECT_EQ(image_of(b.ram()), image);
    size_t changed = 0;
    // Counts over the whole RAM, so a stray write outside the four ranges fails the test too.
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != b.ram()[i];
    EXPECT_EQ(changed, 2u);
}

TEST_F(WorldImage, TheFlagByteKeepsRangesTwoAndThree) {
    std::vector<uint8_t> image(0x48000, 0xAB);
    struct Case {
        uint8_t flags;
        bool second, third;  // applied
    } cases[] = {{0x00, true, true}, {0x20, false, true}, {0x10, true, false}, {0x30, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.flags));
        // The case before left 0xAB in the ranges; without the pattern put back, a range left
        // alone would look the same as one written. At image offset 0x20005 the pattern holds
        // 0x08.
        SetUp();
        b.ram()[0x140128] = k.flags;
        const std::vector<uint8_t> old = image_of(b.ram());
        ASSERT_TRUE(tools::remote::apply_world_image(*b.bus, image));
        const std::vector<uint8_t> now = image_of(b.ram());
        EXPECT_EQ(now[0x1FFFF], 0xAB);                                // range 1
        EXPECT_EQ(now[0x20000 + 5], k.second ? 0xAB : old[0x20005]);  // range 2
        EXPECT_EQ(now[0x24000 + 5], k.third ? 0xAB : old[0x24005]);   // range 3, from image offset 0x24000
        EXPECT_EQ(now[0x47FFF], 0xAB);                                // range 4
    }
}

TEST_F(WorldImage, WritesAreLoggedForTheUndo) {
    std::vector<uint8_t> image = image_of(b.ram());
    image[0x100] ^= 1;
    image[0x30000] ^= 1;
    const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);
    b.bus->start_write_log();
    tools::remote::apply_world_image(*b.bus, image);
    ASSERT_EQ(b.bus->write_log.size(), 2u);
    // Newest entry first, the order an undo needs: were an address logged twice, its oldest value
    // would be the one left standing.
    for (auto it = b.bus->write_log.rbegin(); it != b.bus->write_log.rend(); ++it) b.ram()[it->address] = it->old;
    b.bus->stop_write_log();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.ram()));
}

TEST_F(WorldImage, TheGameVariablesAreTheFourRangesEndToEnd) {
    const std::vector<uint8_t> image = image_of(b.ram());
    ASSERT_EQ(image.size(), 0x48000u);
    EXPECT_EQ(image[0], b.ram()[0x180000]);
    EXPECT_EQ(image[0x1FFFF], b.ram()[0x19FFFF]);
    EXPECT_EQ(image[0x20000], b.ram()[0x1A8000]);
    EXPECT_EQ(image[0x24000], b.ram()[0x1AC000]);
    EXPECT_EQ(image[0x28000], b.ram()[0x210000]);
    EXPECT_EQ(image[0x47FFF], b.ram()[0x22FFFF]);
    // One byte short of the last range's end at 0x230000, which gives no image at all and not a
    // cut one.
    EXPECT_TRUE(tools::remote::copy_game_variables({b.ram(), 0x22FFFF}).empty());
}

TEST_F(WorldImage, AnImageOfAnotherSizeIsRefused) {
    const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);
    // Empty, one byte short and one byte over: the size has to match exactly, and a refusal must
    // come before the first write.
    for (size_t size : {size_t(0), size_t(0x47FFF), size_t(0x48001)}) {
        std::vector<uint8_t> image(size, 0x77);
        EXPECT_FALSE(tools::remote::apply_world_image(*b.bus, image)) << size;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.ram()));
}

}  // namespace
