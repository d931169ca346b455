// The board digest: the word hash against python3's computation of the same fold, and which bytes
// of the slot records and areas count, on a RAM laid out as the game keeps its four slots.
#include "tools/board_digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

using tools::board_digest;
using tools::word_hash;

namespace {

constexpr size_t kRam = 0x200000;  // past the slot areas, short of a whole main RAM to keep it quick

void put32(std::vector<uint8_t>& ram, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) ram[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Seeded noise with n slots whose records are 0, 1, 2, 3 and no slot excluded.
std::vector<uint8_t> slotted_ram(unsigned slots) {
    std::vector<uint8_t> ram(kRam);
    std::mt19937 rng(39);
    for (auto& b : ram) b = static_cast<uint8_t>(rng());
    ram[0x10065A] = static_cast<uint8_t>(slots);
    for (unsigned i = 0; i < 4; ++i) put32(ram, 0x140018 + 4 * i, 0x140400 + 0x300 * i);
    put32(ram, 0x14002C, 0);
    put32(ram, 0x140128, 0);
    return ram;
}

uint64_t digest(const std::vector<uint8_t>& ram) { return board_digest(ram); }

}  // namespace

// Expected values: /usr/bin/python3, FNV-1a over little-endian 64-bit words (int.from_bytes).
TEST(BoardDigest, WordHashAgreesWithPython) {
    std::vector<uint8_t> ramp(256 * 4);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(word_hash(std::span(ramp).first(15)), 0x63c39d859b9a04dfull);  // one word; 7 bytes left over
    EXPECT_EQ(word_hash(ramp), 0xcbd803130529f725ull);
    EXPECT_EQ(board_digest(std::span(ramp).first(15)), 0x63c39d859b9a04dfull);
    EXPECT_EQ(board_digest(std::span(ramp).first(7)), 0xcbf29ce484222325ull);
    EXPECT_EQ(board_digest({}), 0xcbf29ce484222325ull);
}

TEST(BoardDigest, NoSlotInPlayHashesTheRamAsItIs) {
    struct Case {
        const char* what;
        unsigned slots;
        uint32_t mask1, mask2;
    };
    const Case cases[] = {
        {"no slots", 0, 0, 0},
        {"all excluded by the first mask", 4, 0xF0000000u, 0},
        {"all excluded by the second mask", 4, 0, 0xF0000000u},
        {"excluded by both masks between them", 4, 0xA0000000u, 0x50000000u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> ram = slotted_ram(c.slots);
        put32(ram, 0x14002C, c.mask1);
        put32(ram, 0x140128, c.mask2);
        EXPECT_EQ(digest(ram), word_hash(ram)) << c.what;
    }
    std::vector<uint8_t> shorter = slotted_ram(4);
    shorter.resize(0x144400 - 8);  // short of the slot areas: never masked
    EXPECT_EQ(digest(shorter), word_hash(shorter));
}

TEST(BoardDigest, MaskedBytesDoNotCountAndKeptOnesDo) {
    const size_t record1 = 0x140400 + 0x300;  // slot 1's record, area 1
    const size_t area1 = 0x142000 + 0x900;
    struct Case {
        const char* what;
        size_t offset;
        bool counts;
    };
    const Case cases[] = {
        {"record's word at 0x1C", record1 + 0x1C, false},
        {"record's word at 0x1F", record1 + 0x1F, false},
        {"record's word at 0x20", record1 + 0x20, true},
        {"area's word at 0x1C", area1 + 0x1E, false},
        {"record block offset 0", record1 + 0x100, false},
        {"record block offset 4", record1 + 0x104, true},
        {"record block offset 8", record1 + 0x108, false},
        {"record block offset 16", record1 + 0x110, true},
        {"record block offset 20", record1 + 0x114, false},
        {"record block offset 212", record1 + 0x100 + 212, true},
        {"record block offset 223", record1 + 0x100 + 223, true},
        {"record block offset 224", record1 + 0x100 + 224, false},
        {"record block offset 259", record1 + 0x100 + 259, true},
        {"record block offset 511", record1 + 0x100 + 511, false},
        {"area block 0x100 offset 8", area1 + 0x108, false},
        {"area block 0x700 offset 300", area1 + 0x700 + 300, false},
        {"area block 0x700 offset 212", area1 + 0x700 + 212, true},
        {"area between blocks", area1 + 0x0FF, true},
        {"outside the window", 0x100000, true},
        {"the last whole word", kRam - 8, true},
    };
    const std::vector<uint8_t> base = slotted_ram(4);
    const uint64_t before = digest(base);
    for (const Case& c : cases) {
        std::vector<uint8_t> ram = base;
        ram[c.offset] ^= 0x5A;
        EXPECT_EQ(digest(ram) != before, c.counts) << c.what;
        EXPECT_EQ(ram[c.offset], base[c.offset] ^ 0x5A) << "the RAM itself is left alone";
    }
}

TEST(BoardDigest, ASlotOnlyMasksWhenItIsInPlayAndItsRecordIsOne) {
    const size_t masked = 0x140400 + 0x300 * 2 + 0x1C;  // slot 2's record word
    struct Case {
        const char* what;
        unsigned slots;
        uint32_t mask1, mask2;
        uint32_t record;  // slot 2's record address
        bool counts;
    };
    const Case cases[] = {
        {"in play", 4, 0, 0, 0x140400 + 0x600, false},
        {"beyond the count", 2, 0, 0, 0x140400 + 0x600, true},
        {"excluded by the first mask", 4, 0x20000000u, 0, 0x140400 + 0x600, true},
        {"excluded by the second mask", 4, 0, 0x20000000u, 0x140400 + 0x600, true},
        {"another slot's bit", 4, 0x40000000u, 0, 0x140400 + 0x600, false},
        {"record off its boundary", 4, 0, 0, 0x140400 + 0x600 + 4, true},
        {"record below the records", 4, 0, 0, 0x1403FC, true},
        {"record past the records", 4, 0, 0, 0x141000, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> ram = slotted_ram(c.slots);
        put32(ram, 0x14002C, c.mask1);
        put32(ram, 0x140128, c.mask2);
        put32(ram, 0x140018 + 4 * 2, c.record);
        const uint64_t before = digest(ram);
        ram[masked] ^= 1;
        EXPECT_EQ(digest(ram) != before, c.counts) << c.what;
    }
}

TEST(BoardDigest, TheRangesOfABlock) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges{{1, 2}};  // appended after what is there
    tools::hashed_ranges(1024, ranges);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {1, 2}, {1024, 1028}, {1032, 1040}, {1044, 1236}, {1248, 1280}, {1284, 1536}};
    EXPECT_EQ(ranges, want);
    EXPECT_EQ(std::accumulate(ranges.begin() + 1, ranges.end(), 0u,
                              [](uint32_t n, const auto& r) { return n + (r.second - r.first); }),
              488u);
}

// The blocks of the one slot in play, and a block of a slot past the count: a byte changes the
// digest exactly when it lies outside the block's ranges. Every byte of the first block; of the
// others, the bytes on either side of each range's ends (the digest of 2 MiB is dear under the
// sanitizers).
TEST(BoardDigest, ABlockCountsExactlyOutsideItsRanges) {
    const std::vector<uint8_t> base = slotted_ram(1);
    const uint64_t before = digest(base);
    struct Block {
        const char* what;
        uint32_t at;
        bool in_play, every_byte;
    };
    const Block blocks[] = {
        {"slot 0's record block", 0x140400 + 0x100, true, true},
        {"slot 0's area block 0x100", 0x142000 + 0x100, true, false},
        {"slot 0's area block 0x700", 0x142000 + 0x700, true, false},
        {"slot 1's record block", 0x140400 + 0x300 + 0x100, false, false},
    };
    for (const Block& b : blocks) {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        tools::hashed_ranges(b.at, ranges);
        std::vector<uint32_t> offsets;
        if (b.every_byte) {
            for (uint32_t at = b.at; at < b.at + 512; ++at) offsets.push_back(at);
        } else {
            for (const auto& [from, to] : ranges)
                for (uint32_t at : {from - 1, from, to - 1, to})
                    if (at >= b.at && at < b.at + 512) offsets.push_back(at);
        }
        std::vector<uint8_t> ram = base;
        for (uint32_t at : offsets) {
            bool inside = false;
            for (const auto& [from, to] : ranges) inside |= at >= from && at < to;
            ram[at] ^= 0x81;
            EXPECT_EQ(digest(ram) != before, !(b.in_play && inside)) << b.what << " + " << at - b.at;
            ram[at] ^= 0x81;
        }
    }
}
