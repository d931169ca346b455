// The "68000" record of the board state stream: its 160 bytes field by field, status register
// bytes kept as stored, load errors, and a core that continues bit for bit after a load.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "m3/state/state.hpp"
#include "m3/m68k/tests/m68k_machine.hpp"

namespace {

using m68k_test::Machine;

std::vector<uint8_t> save(m3::SavedM68k& cpu) {
    m3::State s;
    cpu.transfer_state(s);
    return s.out;
}

void load(m3::SavedM68k& cpu, const std::vector<uint8_t>& bytes) {
    m3::State s(bytes.data(), bytes.size());
    cpu.transfer_state(s);
}

template <class T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

TEST(M68kSavedState, TheBlockIsTheTagAndOneHundredFiftyFourBytesInOrder) {
    Machine m;
    m.put32(0, 0x8000);
    m.put32(4, 0x1000);
    m.put16(0x1000, 0x7005);  // moveq #5,%d0
    m.put16(0x1002, 0x4E71);
    m.put16(0x1004, 0x4E71);
    m.reset();
    m.execute_one();
    m.set_sr(0x271F);
    for (int i = 0; i < 8; i++) m.set_d(i, 0xD0000000u + i);
    for (int i = 0; i < 7; i++) m.set_a(i, 0xA0000000u + i);
    m.set_interrupt_level(3);
    m.set_clock(0x0102030405060708);
    auto b = save(m);
    ASSERT_EQ(b.size(), 160u);
    EXPECT_EQ(std::memcmp(b.data(), "68000", 6), 0);
    const size_t o = 6;  // fields after the tag
    EXPECT_EQ(at<int64_t>(b, o + 0), 0x0102030405060708);
    EXPECT_EQ(at<uint32_t>(b, o + 8), 0x1002u);   // pc
    EXPECT_EQ(at<uint32_t>(b, o + 12), 0x1000u);  // pc0
    const uint8_t sr[10] = {0, 0, 1, 0, 1, 1, 1, 1, 1, 7};  // T1 T0 S M X N Z V C mask
    EXPECT_EQ(std::memcmp(b.data() + o + 16, sr, 10), 0);
    EXPECT_EQ(at<uint32_t>(b, o + 26), 0xD0000000u);  // D0
    EXPECT_EQ(at<uint32_t>(b, o + 26 + 28), 0xD0000007u);
    EXPECT_EQ(at<uint32_t>(b, o + 58), 0xA0000000u);
    EXPECT_EQ(at<uint32_t>(b, o + 58 + 28), 0x8000u);  // A7
    EXPECT_EQ(at<uint32_t>(b, o + 94), 0x8000u);       // isp
    EXPECT_EQ(b[o + 102], 0);                           // polled level
    EXPECT_EQ(at<uint16_t>(b, o + 123), 0x4E71);        // the prefetched next word
    EXPECT_EQ(at<uint16_t>(b, o + 125), 0x4E71);        // the current instruction word
    EXPECT_EQ(at<uint32_t>(b, o + 127), 0u);            // interrupt mode
    EXPECT_EQ(b[o + 131], 3);                           // interrupt level input
    for (size_t i = o + 132; i < o + 150; i++) EXPECT_EQ(b[i], 0) << "latch byte " << i - o;
    EXPECT_EQ(at<uint32_t>(b, o + 150), 0x40u);  // flags
}

TEST(M68kSavedState, StatusBytesLoadAndSaveAsStored) {
    Machine m;
    m.reset();
    auto b = save(m);
    b[6 + 16 + 6] = 2;  // Z stored as 2
    Machine other;
    load(other, b);
    EXPECT_TRUE(other.z());
    EXPECT_EQ(save(other)[6 + 16 + 6], 2);
    EXPECT_EQ(other.sr() & 4, 4);
}

TEST(M68kSavedState, LoadFailuresAreTheStreamsOwn) {
    Machine m;
    auto b = save(m);
    auto wrong = b;
    wrong[0] = '7';
    try {
        load(m, wrong);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "save state: expected 68000");
    }
    b.resize(159);
    try {
        load(m, b);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "save state: ends early");
    }
}

// Two cores run the comparison program; one is saved part-way and the other loaded from it (with
// the same memory): from there both go on identically, interrupts included.
TEST(M68kSavedState, ALoadedCoreContinuesBitForBit) {
    auto image = m68k_test::read_file(m68k_test::fixture("qemu.bin"));
    ASSERT_FALSE(image.empty());
    Machine a, b;
    a.load(0x1000, image);
    for (uint32_t v = 2; v < 64; v++) a.put32(v * 4, 0x400);
    a.put16(0x400, 0x4E73);  // every exception returns at once (rte)
    a.put32(0, 0x80000);
    a.put32(4, 0x4000);
    a.reset();
    a.set_sr(0x0000);
    a.execute_until(123457);
    a.set_interrupt_level(2);
    a.set_sr(0x0000);
    auto block = save(a);
    std::memcpy(b.mem, a.mem, Machine::kSize);
    load(b, block);
    EXPECT_EQ(save(b), block);
    for (int64_t t = 200000; t <= 800000; t += 100000) {
        a.execute_until(t);
        b.execute_until(t);
        if (t == 400000) {
            a.set_interrupt_level(0);
            b.set_interrupt_level(0);
        }
        ASSERT_EQ(save(a), save(b)) << "at " << t;
    }
    EXPECT_EQ(std::memcmp(a.mem, b.mem, Machine::kSize), 0);
    EXPECT_EQ(a.irq_levels, b.irq_levels);
}

// Random words as code: exceptions of every kind, address errors, STOPs and halts. A core loaded
// from a save part-way still goes on exactly as the saved one.
TEST(M68kSavedState, RandomCodeContinuesBitForBitAfterALoad) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Machine a, b;
        uint32_t x = seed * 2654435761u;
        for (uint32_t i = 0; i < 0x40000; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            a.mem[0x10000 + i] = static_cast<uint8_t>(x);
        }
        for (uint32_t v = 0; v < 256; v++) a.put32(v * 4, 0x10000 + ((v * 0x1234) & 0x3FFFE));
        a.put32(0, 0x60000);
        a.reset();
        int64_t t = 0;
        for (int round = 0; round < 8; round++) {
            t += 20011;
            a.execute_until(t);
            a.set_interrupt_level(static_cast<uint8_t>(round % 8));
        }
        auto block = save(a);
        std::memcpy(b.mem, a.mem, Machine::kSize);
        load(b, block);
        for (int round = 0; round < 8; round++) {
            t += 30011;
            a.execute_until(t);
            b.execute_until(t);
            a.set_interrupt_level(static_cast<uint8_t>(7 - round));
            b.set_interrupt_level(static_cast<uint8_t>(7 - round));
        }
        EXPECT_EQ(save(a), save(b));
        EXPECT_EQ(std::memcmp(a.mem, b.mem, Machine::kSize), 0);
    }
}

}  // namespace
