// A worker's frozen net board: its two copied ranges, the stray reads it counts, writes dropped,
// no state, and the copy taken from the own board's net board or another worker's copy.
#include "run/remote/frozen_net_board.hpp"

#include "m3/state/state.hpp"
#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using Frozen = tools::remote::Cabinets::FrozenNetBoard;

namespace {

// A net board whose byte at an 18-bit offset is a function of it, with or without a bulk copy.
struct PatternBoard final : remote_test::StubNetBoard {
    bool bulk = false;
    uint64_t reads = 0;
    // The product alone repeats every 256 offsets. Adding offset >> 8 shifts each block, so at(0)
    // is 0 but at(0x100) is 1, and a copy taken one block off shows up.
    static uint8_t at(uint32_t offset) { return uint8_t(offset * 7 + (offset >> 8)); }
    uint8_t read8(uint32_t a) override {
        ++reads;
        return at(a & 0x3FFFF);
    }
    std::string describe() const override { return "pattern"; }
    bool copy_shared_ram(uint8_t* buffer, uint32_t length) override {
        if (!bulk) return false;
        for (uint32_t i = 0; i < length; ++i) buffer[i] = uint8_t(at(i) ^ 0xFF);  // tells the bulk copy apart
        return true;
    }
};

Frozen numbered() {
    Frozen f;
    // Values wrap at 256: copy[5] is 16 and copy[0x3FFF] is 0xFE. Neighbouring bytes differ, so an
    // index one off reads another value.
    for (size_t i = 0; i < f.copy.size(); ++i) f.copy[i] = uint8_t(i * 3 + 1);
    return f;
}

TEST(FrozenNetBoard, ReadsTheCopiedRangesAndCountsTheRest) {
    Frozen f = numbered();
    // The copy packs its two ranges end to end: offsets 0 to 0x3FFF start at index 0, offsets
    // 0x10000 to 0x101FF at index 0x4000. The first six rows take the first and last byte of each
    // range and the offset just past it, which reads as 0 and adds one stray.
    struct Case {
        uint32_t address;
        uint32_t want;
        uint64_t stray;
    } cases[] = {
        {0xC0000000, f.copy[0], 0},          {0xC0003FFF, f.copy[0x3FFF], 0}, {0xC0004000, 0, 1},
        {0xC0010000, f.copy[0x4000], 0},     {0xC00101FF, f.copy[0x41FF], 0}, {0xC0010200, 0, 1},
        {0xC0040005, f.copy[5], 0},          {0x0000FFFF, 0, 1},  // 18 bits: 0x40005 is offset 5
    };
    for (const Case& c : cases) {
        const uint64_t before = f.stray_reads;
        EXPECT_EQ(f.read8(c.address), c.want) << std::hex << c.address;
        EXPECT_EQ(f.stray_reads - before, c.stray) << std::hex << c.address;
    }
    const uint64_t before = f.stray_reads;
    // This word straddles the end of the low range: 0xFB and 0xFE come from the copy and the other
    // two bytes read as 0, giving 0xFBFE0000. Strays are counted by the byte, hence two.
    EXPECT_EQ(f.read32(0xC0003FFE), uint32_t(f.copy[0x3FFE]) << 24 | uint32_t(f.copy[0x3FFF]) << 16);
    EXPECT_EQ(f.stray_reads - before, 2u);
    EXPECT_EQ(f.read16(0xC0010000), uint32_t(f.copy[0x4000]) << 8 | f.copy[0x4001]);
}

TEST(FrozenNetBoard, DropsWritesAndRefusesToBeSaved) {
    Frozen f = numbered();
    const auto copy = f.copy;
    f.write8(0xC0000010, 0xAA);
    f.write16(0xC0000010, 0xAAAA);
    f.write32(0xC0010000, 0xAAAAAAAA);
    f.run_until(1u << 30);
    f.frame_tick();
    EXPECT_EQ(f.copy, copy);
    uint8_t buffer[16];
    EXPECT_FALSE(f.copy_shared_ram(buffer, sizeof buffer));
    m3::State s;
    // Caught by hand because the message is compared too; EXPECT_THROW would check the type alone.
    try {
        f.transfer_state(s);
        FAIL() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "save state: a side-run worker's copy can't be saved");
    }
}

TEST(FrozenNetBoard, FillsFromTheOwnBoardOrAnotherCopy) {
    for (bool bulk : {false, true}) {
        PatternBoard board;
        board.bulk = bulk;
        Frozen f;
        f.fill_from(board);
        for (uint32_t i = 0; i < Frozen::low_size; ++i)
            ASSERT_EQ(f.copy[i], bulk ? uint8_t(PatternBoard::at(i) ^ 0xFF) : PatternBoard::at(i)) << i;
        // The high range comes through read8 even when the bulk copy works, so its bytes are never
        // inverted.
        for (uint32_t i = 0; i < Frozen::high_size; ++i)
            ASSERT_EQ(f.copy[Frozen::low_size + i], PatternBoard::at(Frozen::high_begin + i)) << i;
        // With the bulk copy 0x200 reads are left, without it 0x4200.
        EXPECT_EQ(board.reads, bulk ? Frozen::high_size : Frozen::low_size + Frozen::high_size);
    }
    Frozen from = numbered();
    Frozen f;
    f.fill_from(from);
    EXPECT_EQ(f.copy, from.copy);
    EXPECT_EQ(from.stray_reads, 0u);
}

}  // namespace
