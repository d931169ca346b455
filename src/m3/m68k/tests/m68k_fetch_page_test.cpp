// Instruction words from a fetch page come from its memory, while the instruction's data still goes
// through the callbacks; taking the page away sends fetches back to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "m3/state/state.hpp"
#include "m3/m68k/tests/m68k_machine.hpp"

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

// A loaded state may hold an odd pc, which no jump can make. The callbacks answer the word at the even
// address below it, and so must a page: one that fetched from the odd byte would read the wrong word,
// and past the page's end at its last byte.
TEST(M68kFetchPage, AnOddPcFromALoadedStateFetchesWhatTheCallbacksDo) {
    std::vector<uint8_t> page(0x10000);
    for (size_t i = 0; i < page.size(); i += 2) page[i] = 0x4E, page[i + 1] = 0x71;  // nop
    m68k_test::Machine paged, plain;
    for (m68k_test::Machine* m : {&paged, &plain}) {
        m->load(0x10000, page);
        m->put16(0x20000, 0x4E71);
        m->put16(0x20002, 0x4E71);
    }
    paged.set_fetch_page(0x01, page.data());

    plain.set_pc(0x1FFF8);
    m3::State save;
    plain.transfer_state(save);
    const uint32_t odd_pc = 0x1FFF9;
    std::memcpy(&save.out[6 + 8], &odd_pc, 4);  // after the tag and the clock
    for (m68k_test::Machine* m : {&paged, &plain}) {
        m3::State load(save.out.data(), save.out.size());
        m->transfer_state(load);
    }
    for (int i = 0; i < 4; ++i) {
        paged.execute_one();
        plain.execute_one();
        EXPECT_EQ(paged.pc(), plain.pc()) << i;
        EXPECT_EQ(paged.ird(), plain.ird()) << i;
        EXPECT_EQ(paged.irc(), plain.irc()) << i;
        EXPECT_EQ(paged.d(0), plain.d(0)) << i;
    }
}

}  // namespace
