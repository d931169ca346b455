/*
 * Hashes a board's RAM so that fields allowed to differ between PCs don't change the result.
 * `board_digest` copies the one window that holds those fields, zeroes them in the copy, then
 * chains a single hash through the RAM before the window, the copy, and the RAM after it. The slot
 * pointers and masks that choose what to blank are read from the RAM itself. Any change to the
 * ranges or the order of the pieces changes the digest, so PCs comparing digests must share the
 * same rules.
 */
#include "tools/board_digest.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace tools {

namespace {

constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;

// The 16 KiB window holding every slot record and area: its words come from a blanked copy.
constexpr size_t kWindow = 0x140400;
constexpr size_t kWindowEnd = 0x144400;
constexpr size_t kRecords = 0x140400;
constexpr size_t kRecordSize = 0x300;
constexpr size_t kRecordsEnd = 0x141000;
constexpr size_t kAreas = 0x142000;
// The window ends exactly with the last area: (0x141000 - 0x140400) / 0x300 is four records, and
// 0x142000 + 4 * 0x900 = 0x144400.
constexpr size_t kAreaSize = 0x900;

uint64_t fold(uint64_t h, const uint8_t* p, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);  // x86-64 is little-endian, as the words are read
        h = (h ^ w) * kPrime;
    }
    return h;
}

uint32_t big32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Blanks a 512-byte block but the bytes the game keeps equal everywhere.
void blank_block(uint8_t* block) {
    static const std::vector<std::pair<uint32_t, uint32_t>> ranges = [] {
        std::vector<std::pair<uint32_t, uint32_t>> r;
        hashed_ranges(0, r);
        return r;
    }();
    for (const auto& [from, to] : ranges) std::memset(block + from, 0, to - from);
}

}  // namespace

void hashed_ranges(uint32_t base, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    struct Kept {
        uint32_t from, to;  // [from, to)
    };
    constexpr Kept kept[] = {{4, 8}, {16, 20}, {212, 224}, {256, 260}};
    uint32_t at = 0;
    // Emits the gaps between kept fields, so `kept` has to stay sorted and free of overlaps. For
    // base 0: [0,4), [8,16), [20,212), [224,256), [260,512).
    for (const Kept& k : kept) {
        if (at < k.from) out.emplace_back(base + at, base + k.from);
        at = k.to;
    }
    out.emplace_back(base + at, base + 512);
}

uint64_t word_hash(std::span<const uint8_t> bytes) {
    return fold(kBasis, bytes.data(), bytes.size() / 8);
}

uint64_t board_digest(std::span<const uint8_t> ram) {
    if (ram.size() < kWindowEnd) return word_hash(ram);
    const uint8_t* r = ram.data();
    std::array<uint8_t, kWindowEnd - kWindow> copy;
    std::memcpy(copy.data(), r + kWindow, copy.size());
    auto at = [&](size_t offset) { return copy.data() + (offset - kWindow); };

    const unsigned slots = r[0x10065A];
    // Slot i is tested from the top bit down: slot 2 is left unblanked if 0x20000000 is set in
    // either word.
    const uint32_t excluded = big32(r + 0x14002C) | big32(r + 0x140128);
    for (unsigned i = 0; i < 4; ++i) {
        if (i >= slots || (excluded & (0x80000000u >> i))) continue;
        const uint32_t e = big32(r + 0x140018 + 4 * i);
        // Only the exact start of one of the four records passes, which keeps the writes below
        // inside the copy. 0x140A00 is record 2, whose area starts at 0x143200.
        if (e < kRecords || e >= kRecordsEnd || (e - kRecords) % kRecordSize != 0) continue;
        const size_t area = kAreas + kAreaSize * ((e - kRecords) / kRecordSize);
        std::memset(at(e + 0x1C), 0, 4);
        std::memset(at(area + 0x1C), 0, 4);
        blank_block(at(e + 0x100));
        for (size_t block : {0x100u, 0x300u, 0x500u, 0x700u}) blank_block(at(area + block));
    }

    // Both window edges are multiples of 8, so the three chained folds equal one pass over the
    // blanked RAM.
    uint64_t h = fold(kBasis, r, kWindow / 8);
    h = fold(h, copy.data(), copy.size() / 8);
    return fold(h, r + kWindowEnd, (ram.size() - kWindowEnd) / 8);
}

}  // namespace tools
