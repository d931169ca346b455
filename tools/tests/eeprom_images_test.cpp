// The boards' EEPROM images: which image each board starts with, and the checksum written when the
// region byte is taken from the first board's, against python3's binascii.crc_hqx (the same
// CRC-16: 0x1021, from 0, high bit first).
#include "tools/eeprom_images.hpp"

#include <gtest/gtest.h>

#include "m3/devices/eeprom.hpp"

#include <cstdio>
#include <string>

using Image = std::vector<uint8_t>;

namespace {

// A settings block with its checksum, its words 6-34 made from `seed`, region byte `region`.
Image valid_image(uint8_t seed, uint8_t region) {
    std::array<uint16_t, 64> w{};
    w.fill(0xFFFF);
    w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741;
    for (int k = 6; k <= 34; ++k) w[k] = static_cast<uint16_t>(seed * 977 + k * 131);
    w[12] = static_cast<uint16_t>(region << 8 | 0x5A);
    for (int k = 35; k < 64; ++k) w[k] = w[k - 29];
    w[3] = m3::eeprom_settings_crc(w);  // python's figure for it is checked below
    return tools::eeprom_bytes(w);
}

// binascii.crc_hqx(data, 0) of the bytes, computed by python3.
unsigned python_crc(const Image& bytes, size_t from, size_t count) {
    std::string hex;
    char two[3];
    for (size_t i = from; i < from + count; ++i) std::snprintf(two, sizeof two, "%02x", bytes[i]), hex += two;
    const std::string command =
        "/usr/bin/python3 -c 'import binascii,sys; print(binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0))' " + hex;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return 0x10000;
    unsigned crc = 0x10000;
    if (std::fscanf(p, "%u", &crc) != 1) crc = 0x10000;
    pclose(p);
    return crc;
}

unsigned word(const Image& image, size_t k) { return image[2 * k] << 8 | image[2 * k + 1]; }

}  // namespace

TEST(EepromImages, TheFirstBoardsRegionWithANewChecksum) {
    const Image board0 = valid_image(1, 0x02), board1 = valid_image(2, 0x01);
    const Image got = tools::eeprom_for_board({board0, board1}, 1);
    ASSERT_EQ(got.size(), 128u);
    EXPECT_EQ(got[24], 0x02);  // word 12's high byte, board 0's
    EXPECT_EQ(got[25], 0x5A);
    for (size_t i = 0; i < 128; ++i) {
        if (i == 6 || i == 7 || i == 24) continue;
        EXPECT_EQ(got[i], board1[i]) << "byte " << i;
    }
    EXPECT_EQ(word(got, 3), python_crc(got, 12, 58));
    EXPECT_TRUE(tools::eeprom_image_valid(got));
    // Board 0 itself, and a board that already agrees, keep their own image.
    EXPECT_EQ(tools::eeprom_for_board({board0, board1}, 0), board0);
    const Image same_region = valid_image(3, 0x02);
    EXPECT_EQ(tools::eeprom_for_board({board0, same_region}, 1), same_region);
    // The checksum of the test's own images agrees with python's too.
    EXPECT_EQ(word(board1, 3), python_crc(board1, 12, 58));
}

TEST(EepromImages, WhichImageABoardStartsWith) {
    const Image a = valid_image(1, 0x02), b = valid_image(2, 0x02), c = valid_image(3, 0x02);
    Image bad_signature = b, bad_crc = b, long_one = b;
    bad_signature[0] = 'm';
    bad_crc[40] ^= 1;
    long_one.push_back(0);
    const Image empty;
    struct Case {
        const char* what;
        std::vector<Image> images;
        size_t board;
        Image want;
    };
    const Case cases[] = {
        {"own missing: board 0's", {a, b}, 2, a},
        {"own empty: board 0's", {a, empty}, 1, a},
        {"own's signature damaged: board 0's", {a, bad_signature}, 1, a},
        {"own's checksum wrong: board 0's", {a, bad_crc}, 1, a},
        {"own too long: board 0's", {a, long_one}, 1, a},
        {"board 0 damaged: own", {bad_crc, b, c}, 2, c},
        {"both damaged: the first valid", {bad_crc, b, bad_signature}, 2, b},
        {"board 0 damaged, asking for it: the first valid", {bad_crc, c}, 0, c},
        {"none valid: own as it is", {bad_crc, bad_signature}, 1, bad_signature},
        {"none valid, own missing: nothing", {bad_crc}, 3, empty},
        {"no images: nothing", {}, 0, empty},
    };
    for (const Case& k : cases) EXPECT_EQ(tools::eeprom_for_board(k.images, k.board), k.want) << k.what;
}

TEST(EepromImages, WordsHighByteFirst) {
    std::array<uint16_t, 64> w{};
    w[0] = 0x4D33, w[1] = 0x5345, w[63] = 0x0102;
    const Image bytes = tools::eeprom_bytes(w);
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(Image(bytes.begin(), bytes.begin() + 4), (Image{0x4D, 0x33, 0x53, 0x45}));
    EXPECT_EQ(bytes[126], 0x01);
    EXPECT_EQ(bytes[127], 0x02);
}
