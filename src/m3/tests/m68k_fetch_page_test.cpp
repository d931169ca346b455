// Instruction words from a fetch page come from its memory, while the instruction's data still goes
// through the callbacks; taking the page away sends fetches back to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "m3/tests/m68k_machine.hpp"

namespace {

class Counting : public m68k_test::Machine {
public:
    mutable int word_reads = 0;
    uint16_t read16(uint32_t a) const override {
        ++word_reads;
        return Machine::read16(a);
    }
};

TEST(M68kFetchPage, FetchesComeFromThePageAndDataFromTheCallbacks) {
    // The page's copy and the callbacks' memory hold different words, so each read shows its path.
    const std::vector<uint8_t> page_words = {
        0x30, 0x39, 0x00, 0x01, 0x00, 0x08,  // move.w ($10008).l,d0
        0x60, 0xF8,                          // bra.s back to $10000
        0x12, 0x34,                          // what a fetch of $10008 would see
    };
    std::vector<uint8_t> page(0x10000);
    std::copy(page_words.begin(), page_words.end(), page.begin());
    Counting m;
    m.put16(0x10000, 0x4E71);  // nop, where the callbacks see the program
    m.put16(0x10008, 0x5678);
    m.set_fetch_page(0x01, page.data());
    m.set_pc(0x10000);
    EXPECT_EQ(m.ird(), 0x3039);
    EXPECT_EQ(m.word_reads, 0);

    m.execute_one();
    EXPECT_EQ(m.d(0) & 0xFFFF, 0x5678u);
    EXPECT_EQ(m.word_reads, 1);  // the operand alone
    EXPECT_EQ(m.pc(), 0x10006u);
    EXPECT_EQ(m.ird(), 0x60F8);
    EXPECT_EQ(m.clock(), 16);

    m.execute_one();  // the branch refills the queue from the page
    EXPECT_EQ(m.pc(), 0x10000u);
    EXPECT_EQ(m.ird(), 0x3039);
    EXPECT_EQ(m.irc(), 0x0001);
    EXPECT_EQ(m.word_reads, 1);
    EXPECT_EQ(m.clock(), 26);

    // A page is 64 KiB wide: its neighbours still fetch through the callbacks.
    m.put16(0x20000, 0x4E75);
    m.set_pc(0x1FFFE);
    EXPECT_EQ(m.ird(), 0x0000);
    EXPECT_EQ(m.irc(), 0x4E75);
    EXPECT_EQ(m.word_reads, 2);

    m.set_fetch_page(0x01, nullptr);
    m.set_pc(0x10000);
    EXPECT_EQ(m.ird(), 0x4E71);
    EXPECT_EQ(m.word_reads, 4);
}

}  // namespace
