// The arcade settings' copy: read from a slot's EEPROM image, its values back into a board's block,
// and the log line.
#include "ui/pages/arcade_settings.hpp"

#include "m3/devices/eeprom.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace ui;

TEST(ArcadeSettingsCopy, FromTheSlotAndBackIntoABoard) {
    std::array<uint16_t, 64> w;
    w.fill(0);
    w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741;
    w[11] = 0x0101, w[12] = 0x0305, w[16] = 3, w[17] = 0x0100;
    for (size_t i = 35; i < 64; ++i) w[i] = w[i - 29];
    w[3] = m3::eeprom_settings_crc(w);
    std::vector<uint8_t> slot(128);
    std::memcpy(slot.data(), w.data(), 128);

    ArcadeSettingsCopy c = ArcadeSettingsCopy::of(slot);
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.difficulty, 3);
    EXPECT_EQ(c.region, 3);
    EXPECT_EQ(c.coin, 1);
    EXPECT_TRUE(c.demo_sound);
    EXPECT_EQ(arcade_settings_line(c),
              "arcade settings: difficulty Hard, region Export, free play off, demo sound on: into every board, the game "
              "started again\n");

    // The page's change: free play and Japan, into another board whose block is its own.
    c.coin = 27;
    c.region = 1;
    std::array<uint16_t, 64> other = w;
    other[20] = 0x1234;  // a setting only that board has
    other[49] = 0x1234;
    other[3] = m3::eeprom_settings_crc(other);
    ASSERT_TRUE(saves::apply_arcade_settings(other, c.values()));
    EXPECT_EQ(other[11] & 0xFF, 27);
    EXPECT_EQ(other[12], 0x0105);
    EXPECT_EQ(other[20], 0x1234);
    EXPECT_TRUE(m3::eeprom_settings_valid(other));

    EXPECT_FALSE(ArcadeSettingsCopy::of(std::vector<uint8_t>(127)).valid);
    EXPECT_FALSE(ArcadeSettingsCopy::of(std::vector<uint8_t>(128, 0xFF)).valid);
}
