// Placing chip files into their regions, the program ROM's byte order, and the guest's word reader.
#include <cstring>
#include <stdexcept>

#include "m3/rom/rom_set.hpp"

namespace m3 {

namespace {

// Turns 11 22 33 44 into 22 11 44 33. The swap stays within 16-bit lanes, so the 8-byte step gives
// the same result on either host byte order; an odd last byte stays put.
void swap_pairs(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(p + i, &v, 8);
    }
    for (; i + 2 <= n; i += 2) std::swap(p[i], p[i + 1]);
}

// Turns 11 22 33 44 into 33 44 11 22, again the same on either host byte order. Up to three bytes
// left at the end are not touched.
void swap_halves(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
        std::memcpy(p + i, &v, 8);
    }
    for (; i + 4 <= n; i += 4) {
        std::swap(p[i], p[i + 2]);
        std::swap(p[i + 1], p[i + 3]);
    }
}

// Turns 11 22 33 44 into 44 33 22 11, which equals swap_pairs followed by swap_halves.
void reverse_words(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, p + i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p + i, &v, 4);
    }
}

}  // namespace

// All checks come before the first write, so a refused file leaves the region unchanged. Bytes
// between this file's chunks are not touched, as they belong to the other chips sharing the
// stride.
void place_rom_file(const RegionSpec& region, const RomFileSpec& file, std::span<const std::uint8_t> data,
                    std::span<std::uint8_t> region_bytes) {
    // Widened to 64 bits so that the products in the bounds test can't wrap as 32-bit ones could.
    const std::uint64_t c = region.chunk, s = region.stride, o = file.offset, len = data.size();
    if (c == 0 || len % c != 0) throw std::invalid_argument("ROM size is not a multiple of chunk size");
    const std::uint64_t n = len / c;
    // Tests the end of the last chunk. The crom file at offset 6 has 0x100000 chunks, so 6 + 8 *
    // 0xFFFFF + 2 = 0x800000, exactly the region's size. The n >= 1 test keeps n - 1 from wrapping
    // for an empty file.
    if (n >= 1 && o + s * (n - 1) + c > region_bytes.size())
        throw std::out_of_range("ROM file does not fit in its region");
    std::uint8_t* dst = region_bytes.data() + o;
    const std::uint8_t* src = data.data();
    if (c == 2) {
        // One chip's 16-bit pieces on a wider bus: swap each piece as it goes, with no copy.
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint16_t v;
            std::memcpy(&v, src + 2 * k, 2);
            if (region.swap16) v = std::uint16_t(v << 8 | v >> 8);
            std::memcpy(dst + k * s, &v, 2);
        }
        return;
    }
    std::vector<std::uint8_t> swapped;
    if (region.swap16) {
        // Swapping in the destination is possible only here, where the file's bytes lie side by
        // side; with gaps, it would swap other chips' bytes too.
        if (c == s) {
            // Contiguous: copy, then swap in place.
            std::memcpy(dst, src, len);
            swap_pairs(dst, len);
            return;
        }
        // The input is read-only and a pair may straddle two chunks, so the swap needs its own
        // copy. This game's regions don't get here: their chunk is 2 or equals the stride.
        swapped.assign(data.begin(), data.end());
        swap_pairs(swapped.data(), swapped.size());
        src = swapped.data();
    }
    if (c == s) {
        std::memcpy(dst, src, len);
    } else {
        for (std::uint64_t k = 0; k < n; ++k) std::memcpy(dst + k * s, src + k * c, c);
    }
}

// Each layout undoes itself when applied twice; as_is changes nothing.
void apply_layout(std::span<std::uint8_t> bytes, RomLayout layout) {
    switch (layout) {
        case RomLayout::swap16: swap_pairs(bytes.data(), bytes.size()); break;
        case RomLayout::swap32: swap_halves(bytes.data(), bytes.size()); break;
        case RomLayout::reverse32: reverse_words(bytes.data(), bytes.size()); break;
        default: break;
    }
}

const char* layout_name(RomLayout layout) {
    switch (layout) {
        case RomLayout::as_is: return "as-is";
        case RomLayout::swap16: return "swap16";
        case RomLayout::swap32: return "swap32";
        case RomLayout::reverse32: return "reverse32";
    }
    return "?";
}

// Tries each byte order on the 256 bytes at the start address and picks the one under which most
// of the 64 words decode as instructions.
RomLayout detect_crom_layout(std::span<const std::uint8_t> crom_bytes, const InstructionDecoder& decode) {
    // The fixed ROM is seen at 0xFF800000, so this is 0xFFF00100, where the processor starts.
    constexpr std::size_t reset_offset = 0x700100, window = 256;
    // 0x700200 is reset_offset + window, so the copy below stays inside the ROM.
    if (crom_bytes.size() < 0x700200 || !decode) return RomLayout::as_is;
    static constexpr RomLayout candidates[] = {RomLayout::as_is, RomLayout::swap16, RomLayout::swap32,
                                               RomLayout::reverse32};
    RomLayout best = RomLayout::as_is;
    // Starting at -1 lets as_is win even with a count of 0, and the strict comparison below leaves
    // ties with the earlier candidate.
    int best_count = -1;
    for (RomLayout candidate : candidates) {
        std::uint8_t copy[window];
        std::memcpy(copy, crom_bytes.data() + reset_offset, window);
        apply_layout(copy, candidate);
        int count = 0;
        for (std::size_t i = 0; i < window; i += 4) {
            const std::uint32_t w = std::uint32_t(copy[i]) << 24 | std::uint32_t(copy[i + 1]) << 16 |
                                    std::uint32_t(copy[i + 2]) << 8 | copy[i + 3];
            // Words of all zeros or all ones look the same in every layout, so they can't help to
            // choose and are left out.
            if (w != 0 && w != 0xFFFFFFFF && (decode(w) >> 32) != 0) ++count;
        }
        if (count > best_count) {
            best_count = count;
            best = candidate;
        }
    }
    return best;
}

std::uint32_t read_rom_word(const RomSet& rom, std::uint32_t address, std::uint32_t bank) {
    const std::vector<std::uint8_t>* region;
    std::uint64_t offset;
    // The higher window is tested first, so the second test needs no upper limit. The fixed ROM
    // ignores bank.
    if (address >= 0xFF800000u) {
        region = &rom.regions[crom];
        offset = address - 0xFF800000u;
    } else if (address >= 0xFF000000u) {
        region = &rom.regions[banked_crom];
        // Each bank is a 0x800000-byte slice: 0xFF000010 in bank 3 is offset 0x1800010. In 32
        // bits, bank 0x200 would wrap round to bank 0.
        offset = std::uint64_t(address - 0xFF000000u) + std::uint64_t(bank) * 0x800000u;
    } else {
        return 0;
    }
    // Past the region's end the result is 0, which a caller can't tell from a real zero word.
    if (offset + 4 > region->size()) return 0;
    const std::uint8_t* p = region->data() + offset;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A differing CRC still counts as usable, since the file has the right length to be placed; an
// empty result list gives true.
bool all_files_usable(const RomSet& rom) {
    for (const auto& r : rom.results)
        if (r.verdict != FileVerdict::ok && r.verdict != FileVerdict::crc_differs) return false;
    return true;
}

}  // namespace m3
