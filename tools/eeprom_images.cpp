/*
 * Picks the EEPROM image a board starts with and converts between image bytes and 16-bit words. A
 * valid first image rules: it replaces an invalid own image, or lends the high byte of its word 12
 * to a valid one. Without it the board's own image is used if valid, then the first valid one in
 * the list.
 */
#include "tools/eeprom_images.hpp"

#include "m3/devices/eeprom.hpp"

namespace tools {

namespace {

std::array<uint16_t, 64> words_of(std::span<const uint8_t> image) {
    std::array<uint16_t, 64> words{};
    for (size_t k = 0; k < 64; ++k) words[k] = static_cast<uint16_t>(image[2 * k] << 8 | image[2 * k + 1]);
    return words;
}

}  // namespace

std::vector<uint8_t> eeprom_bytes(const std::array<uint16_t, 64>& words) {
    std::vector<uint8_t> out(kEepromImageBytes);
    for (size_t k = 0; k < 64; ++k) {
        out[2 * k] = static_cast<uint8_t>(words[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(words[k]);
    }
    return out;
}

bool eeprom_image_valid(std::span<const uint8_t> image) {
    // The size test must come first: words_of reads 128 bytes unchecked.
    return image.size() == kEepromImageBytes && m3::eeprom_settings_valid(words_of(image));
}

std::vector<uint8_t> eeprom_for_board(const std::vector<std::vector<uint8_t>>& images, size_t board) {
    static const std::vector<uint8_t> none;
    const std::vector<uint8_t>& reference = images.empty() ? none : images[0];
    const std::vector<uint8_t>& own = board < images.size() ? images[board] : none;
    if (eeprom_image_valid(reference)) {
        if (!eeprom_image_valid(own)) return reference;
        std::array<uint16_t, 64> words = words_of(own);
        const uint16_t region = static_cast<uint16_t>(words_of(reference)[12] & 0xFF00);
        if ((words[12] & 0xFF00) == region) return own;
        // With region 0x0100, an own word 12 of 0x0235 becomes 0x0135.
        words[12] = static_cast<uint16_t>(region | (words[12] & 0xFF));
        // Word 12 is under the checksum, so word 3 is recomputed after the change.
        words[3] = m3::eeprom_settings_crc(words);
        return eeprom_bytes(words);
    }
    if (eeprom_image_valid(own)) return own;
    for (const std::vector<uint8_t>& image : images)
        if (eeprom_image_valid(image)) return image;
    return own;
}

}  // namespace tools
