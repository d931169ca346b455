// What qemu's user mode cannot show, against hand-made tables from the 68000's documented
// exception processing: reset, the frames of every exception (group 1 and 2: SR then PC; address
// error: status word, access address, instruction word, SR, PC), the vectors and the PC each frame
// carries, interrupts with their mask and level-7 edge, STOP, trace, privilege, the prefetch queue
// and the run loop's clock rules. The scenarios are the labels of m68k_hand.s.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m3/m68k/tests/m68k_machine.hpp"

namespace {

using m68k_test::fixture;
using m68k_test::Machine;

// The vector table fills 0 to 0x3FF, the image starts at 0x1000, and the two stacks grow down from
// different addresses, so a frame pushed on the wrong one shows up.
constexpr uint32_t kImage = 0x1000;
constexpr uint32_t kSsp = 0x8000;
constexpr uint32_t kUsp = 0x6000;
constexpr uint32_t kHandlers = 0x40000;  // vector v's handler is at kHandlers + 16 v

// Gives each test a fresh machine with the assembled image, a full vector table and the image's
// symbols. A test calls start() with a label, sets up registers, steps with execute_one() and then
// compares clock, registers, stacked frame and the hook records kept by Machine.
class M68kHand : public ::testing::Test {
protected:
    Machine m;
    std::map<std::string, uint32_t> sym;

    void SetUp() override {
        auto image = m68k_test::read_file(fixture("hand.bin"));
        sym = m68k_test::read_symbols(fixture("hand.sym"));
        ASSERT_FALSE(image.empty());
        m.load(kImage, image);
        m.put32(0, kSsp);
        m.put32(4, kImage);
        // Vectors 0 and 1 are the reset's stack pointer and PC, written above, so handlers begin
        // at 2. Vector 4, for example, leads to 0x40040, and the PC after an exception tells which
        // vector was fetched.
        for (uint32_t v = 2; v < 256; v++) {
            m.put32(v * 4, kHandlers + 16 * v);
            m.put16(kHandlers + 16 * v, 0x4E71);  // nop
        }
        m.reset();
        m.execute_until(m.clock());  // nothing: the reset's interrupt check waits for a step
    }
    uint32_t at(const char* name) {
        // This check does not end the test: an unknown label is reported, then sym[name] inserts
        // it with address 0 and the test goes on from there.
        EXPECT_TRUE(sym.count(name)) << name;
        return sym[name];
    }
    // Puts the core at a label, in supervisor or user mode, with the clock at 0.
    void start(const char* label, bool user = false, uint16_t ccr = 0) {
        // Supervisor mode comes first because A7 means the stack of the current mode: this set_a
        // reaches the supervisor stack pointer, and the one after S is cleared reaches the user
        // one. Going straight to user mode would leave the supervisor stack where the previous
        // row's frame put it.
        m.set_sr(static_cast<uint16_t>(0x2700 | ccr));
        m.set_a(7, kSsp);
        if (user) {
            // With only the condition codes set, S and trace are clear and the interrupt mask is
            // 0.
            m.set_sr(ccr);
            m.set_a(7, kUsp);
        }
        // Setting the PC also refills the prefetch queue, so whatever a test writes at the label
        // itself must be in memory before this.
        m.set_pc(at(label));
        m.set_clock(0);
        m.vectors.clear();
    }
};

// One exception: the state to start from and the frame, vector and clocks expected. The ccr value
// is start()'s; d1, d2 and a0 are loaded after it.
struct GroupOneRow {
    const char* label;
    bool user;
    uint16_t ccr;
    uint32_t d1, d2, a0;
    uint16_t vector;
    const char* pushed_label;  // the frame's PC is this label plus `pushed_offset`
    uint32_t pushed_offset;
    int cycles;
};

TEST_F(M68kHand, GroupOneAndTwoExceptionsStackSrAndPcAndTakeTheirVector) {
    // Offset 0 marks exceptions that stack the address of the instruction itself (illegal, lines A
    // and F, privilege). The others stack the address after it, so the offset is the instruction's
    // length. Vector 37 is 32 + 5, TRAP #5. CHK fails once above its bound of 10 with 11 and once
    // below zero with 0xFFFF, which is -1 as a word. A sum in the last column adds the operand's
    // addressing time to the exception's own.
    const GroupOneRow rows[] = {
        {"illegal_at", false, 0, 0, 0, 0, 4, "illegal_at", 0, 34},
        {"linea_at", false, 0, 0, 0, 0, 10, "linea_at", 0, 34},
        {"linef_at", false, 0, 0, 0, 0, 11, "linef_at", 0, 34},
        {"priv_sr_at", true, 0, 0, 0, 0, 8, "priv_sr_at", 0, 34},
        {"priv_stop_at", true, 0, 0, 0, 0, 8, "priv_stop_at", 0, 34},
        {"priv_rte_at", true, 0, 0, 0, 0, 8, "priv_rte_at", 0, 34},
        {"priv_usp_at", true, 0, 0, 0, 0, 8, "priv_usp_at", 0, 34},
        {"priv_reset_at", true, 0, 0, 0, 0, 8, "priv_reset_at", 0, 34},
        {"priv_andi_at", true, 0, 0, 0, 0, 8, "priv_andi_at", 0, 34},
        {"trap_at", false, 0, 0, 0, 0, 37, "trap_at", 2, 34},
        {"trap_at", true, 0x1F, 0, 0, 0, 37, "trap_at", 2, 34},
        {"trapv_at", false, 0x02, 0, 0, 0, 7, "trapv_at", 2, 34},
        {"chk_at", false, 0, 11, 0, 0, 6, "chk_at", 6, 40 + 12},
        {"chk_at", false, 0, 0xFFFF, 0, 0, 6, "chk_at", 6, 40 + 12},
        {"divu_at", false, 0, 100, 0, 0, 5, "divu_at", 2, 38},
        {"divs_at", true, 0, 100, 0, 0x3000, 5, "divs_at", 4, 38 + 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label) + (r.user ? " (user)" : ""));
        start(r.label, r.user, r.ccr);
        m.set_d(1, r.d1);
        m.set_d(2, r.d2);
        m.set_a(0, r.a0);
        uint16_t sr_before = m.sr();
        m.execute_one();
        EXPECT_EQ(m.clock(), r.cycles);
        ASSERT_EQ(m.vectors.size(), 1u);
        EXPECT_EQ(m.vectors[0], r.vector);
        EXPECT_EQ(m.pc(), kHandlers + 16u * r.vector);
        EXPECT_EQ(m.sr() & 0xA700, 0x2000 | (sr_before & 0x0700));  // supervisor, trace off, mask kept
        // Two bytes of SR and four of PC take the stack from 0x8000 to 0x7FFA. This holds for the
        // user rows too, since A7 is the supervisor stack once the exception is taken.
        EXPECT_EQ(m.a(7), kSsp - 6);
        // CHK and a zero divide set flags before the frame is stacked; X stays.
        EXPECT_EQ(m.get16(kSsp - 6) & 0xFF10, sr_before & 0xFF10) << "stacked SR";
        EXPECT_EQ(m.get32(kSsp - 4), at(r.pushed_label) + r.pushed_offset) << "stacked PC";
        // A user row must leave its own stack pointer alone.
        if (r.user) {
            EXPECT_EQ(m.usp(), kUsp);
        }
    }
}

// N tells the two failures apart: set for a value below zero (0xFFFF is -1), clear for one above
// the bound (11 against 10). A value within the bound takes no exception at all.
TEST_F(M68kHand, ChkSetsNByTheSideItFailed) {
    start("chk_at");
    m.set_d(1, 0xFFFF);
    m.execute_one();
    EXPECT_TRUE(m.n());
    start("chk_at");
    m.set_d(1, 11);
    m.execute_one();
    EXPECT_FALSE(m.n());
    start("chk_at", false, 0x1F);
    m.set_d(1, 10);  // the bound itself is inside
    m.execute_one();
    EXPECT_TRUE(m.vectors.empty());
    EXPECT_TRUE(m.x()) << "X is not touched";
}

// One odd access and the long frame it must leave.
struct AddressErrorRow {
    const char* label;
    bool user;
    uint32_t a0;
    uint16_t ssw;      // R/W 0x10, I/N 0x08, function code
    uint32_t access;   // the address of the access that failed
    const char* pushed_label;  // null: the frame's PC is the access address (a jump)
    uint32_t pushed_offset;
};

TEST_F(M68kHand, AddressErrorsStackTheFourteenByteFrame) {
    // Function codes are 5 and 1 for supervisor and user data, 6 and 2 for supervisor and user
    // program. A supervisor data read thus gives 0x10 + 0x08 + 5 = 0x1D, and a supervisor jump
    // 0x10 + 6 = 0x16, with I/N clear because the failed access was an instruction fetch. The
    // write row expects 0x3003 with A0 at 0x3001: the frame holds the effective address, not the
    // register.
    const AddressErrorRow rows[] = {
        {"odd_read_at", false, 0x3001, 0x10 | 0x08 | 5, 0x3001, "odd_read_at", 2},
        {"odd_read_at", true, 0x3001, 0x10 | 0x08 | 1, 0x3001, "odd_read_at", 2},
        {"odd_write_at", false, 0x3001, 0x08 | 5, 0x3003, "odd_write_at", 4},
        {"odd_jump_at", false, 0x3001, 0x10 | 6, 0x3001, nullptr, 0},
        {"odd_jump_at", true, 0x3001, 0x10 | 2, 0x3001, nullptr, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label) + (r.user ? " (user)" : ""));
        start(r.label, r.user, 0x04);
        m.set_a(0, r.a0);
        uint16_t sr_before = m.sr();
        // Read before the step, since afterwards the queue holds the handler's words.
        uint16_t ir = m.ird();
        m.execute_one();
        EXPECT_EQ(m.clock(), 50);
        ASSERT_EQ(m.vectors.size(), 1u);
        EXPECT_EQ(m.vectors[0], 3);
        EXPECT_EQ(m.pc(), kHandlers + 16 * 3);
        // The fields are 2 + 4 + 2 + 2 + 4 = 14 bytes, so the frame starts at 0x7FF2 and they lie
        // at offsets 0, 2, 6, 8 and 10.
        uint32_t sp = kSsp - 14;
        EXPECT_EQ(m.a(7), sp);
        EXPECT_EQ(m.get16(sp), r.ssw) << "status word";
        EXPECT_EQ(m.get32(sp + 2), r.access) << "access address";
        EXPECT_EQ(m.get16(sp + 6), ir) << "instruction word";
        EXPECT_EQ(m.get16(sp + 8), sr_before) << "SR";
        EXPECT_EQ(m.get32(sp + 10), r.pushed_label ? at(r.pushed_label) + r.pushed_offset : r.access) << "PC";
    }
}

TEST_F(M68kHand, AnAddressErrorWhileStackingHaltsTheCore) {
    start("odd_read_at");
    m.set_a(0, 0x3001);
    // The odd operand raises the first address error; the odd supervisor stack then makes pushing
    // its frame fail as well, and the core halts instead of trying again.
    m.set_a(7, kSsp + 1);
    m.execute_one();
    EXPECT_TRUE(m.halted());
    EXPECT_EQ(m.halts, 1);
    // Level 7 gets past every mask, so an empty irq_levels below shows that the halt itself keeps
    // interrupts out. The reset at the end clears it.
    m.set_interrupt_level(7);
    m.execute_until(1000);
    EXPECT_EQ(m.clock(), 1000) << "a halted core waits out the call";
    EXPECT_TRUE(m.irq_levels.empty());
    m.reset();
    EXPECT_FALSE(m.halted());
}

TEST_F(M68kHand, ResetReadsTheVectorsAsWordsAtResetAndFillsThePrefetch) {
    // Records the order of the vector reads. The list is mutable because the hook is const.
    struct Logging : Machine {
        mutable std::vector<uint32_t> reads;
        uint16_t read16_at_reset(uint32_t a) const override {
            reads.push_back(a);
            return Machine::read16_at_reset(a);
        }
    } r;
    r.put32(0, 0x00012345);  // bit 0 is cleared from both
    r.put32(4, 0x00002001);
    r.put16(0x2000, 0x7001);
    r.put16(0x2002, 0x4E71);
    // Values a reset must replace: the data registers, A0 to A6 and the interrupt level all have
    // to come out as 0, whereas the clock set below has to survive. A7 is left out because it
    // comes from vector 0.
    for (int i = 0; i < 8; i++) r.set_d(i, 0x11111111);
    for (int i = 0; i < 7; i++) r.set_a(i, 0x22222222);
    r.set_interrupt_level(5);
    r.set_clock(123456);
    r.reset();
    EXPECT_EQ(r.reads, (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(r.a(7), 0x12344u);
    EXPECT_EQ(r.isp(), 0x12344u);
    EXPECT_EQ(r.pc(), 0x2000u);
    EXPECT_EQ(r.pc0(), 0x2000u);
    EXPECT_EQ(r.sr(), 0x2700);
    // Bit 0x40 asks for an interrupt check at the next step; reset leaves it set.
    EXPECT_EQ(r.flags(), 0x40u);
    EXPECT_EQ(r.clock(), 123456);
    EXPECT_EQ(r.ird(), 0x7001);
    EXPECT_EQ(r.irc(), 0x4E71);
    EXPECT_EQ(r.interrupt_level(), 0);
    EXPECT_EQ(r.resets, 1);
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.d(i), 0u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(r.a(i), 0u);
    // Runs the moveq #1,%d0 placed at 0x2000.
    r.execute_one();
    EXPECT_EQ(r.d(0), 1u);
    EXPECT_EQ(r.flags(), 0u) << "the interrupt check is done and cleared";
}

TEST_F(M68kHand, InterruptsAreAutovectoredAboveTheMaskAndStackTheNextPc) {
    struct Row {
        uint16_t mask;
        uint8_t level;
        bool taken;
    };
    // An interrupt is taken when its level is above the mask, so 4 passes mask 3 and 3 does not.
    // Level 7 is the exception: its rise gets through even mask 7.
    const Row rows[] = {{0, 1, true}, {0, 7, true}, {3, 3, false}, {3, 4, true}, {6, 6, false},
                        {6, 7, true}, {7, 7, true}, {7, 6, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE("mask " + std::to_string(r.mask) + ", level " + std::to_string(r.level));
        // Dropping to 0 makes the row's level a real change. Two rows in a row use level 7, and
        // without the drop the second would bring no new edge.
        m.set_interrupt_level(0);
        start("idle_loop");
        m.set_sr(static_cast<uint16_t>(0x2000 | r.mask << 8 | 0x1F));
        m.irq_levels.clear();
        m.execute_one();  // settle the check the level change above asked for
        // The PC and SR as they stand between instructions are what the frame must hold.
        uint32_t pc = m.pc();
        uint16_t sr = m.sr();
        m.set_clock(0);
        m.vectors.clear();
        m.set_interrupt_level(r.level);
        EXPECT_EQ(m.flags() & 0x40, 0x40u);
        m.execute_one();
        EXPECT_EQ(m.flags(), 0u);
        if (!r.taken) {
            EXPECT_TRUE(m.irq_levels.empty());
            continue;
        }
        EXPECT_EQ(m.irq_levels, std::vector<uint8_t>{r.level});
        ASSERT_EQ(m.vectors.size(), 1u);
        EXPECT_EQ(m.vectors[0], 24 + r.level);
        // The step is spent on the exception alone: the handler's first instruction has not run
        // yet.
        EXPECT_EQ(m.clock(), 44);
        EXPECT_EQ(m.pc(), kHandlers + 16u * (24 + r.level));
        // The mask rises to the level taken: with mask 3 and level 4 its field goes from 0x0300 to
        // 0x0400, and the condition codes stay.
        EXPECT_EQ(m.sr(), (sr & 0x20FF) | r.level << 8);
        EXPECT_EQ(m.get16(kSsp - 6), sr);
        EXPECT_EQ(m.get32(kSsp - 4), pc);
    }
}

TEST_F(M68kHand, LevelSevenIsTakenOnceUnderMaskSeven) {
    start("idle_loop");
    m.set_interrupt_level(7);
    m.execute_one();
    EXPECT_EQ(m.irq_levels.size(), 1u);
    for (int i = 0; i < 20; i++) m.execute_one();
    EXPECT_EQ(m.irq_levels.size(), 1u) << "the level staying at 7 is no new edge";
}

// The check is asked for by a change of level, so repeating level 2 leaves the flag clear.
TEST_F(M68kHand, TheSameLevelTwiceAsksForOneCheck) {
    start("idle_loop");
    m.set_interrupt_level(2);
    EXPECT_EQ(m.flags(), 0x40u);
    m.execute_one();  // mask 7: not taken, the check is done
    EXPECT_EQ(m.flags(), 0u);
    m.set_interrupt_level(2);
    EXPECT_EQ(m.flags(), 0u);
    EXPECT_EQ(m.interrupt_level(), 2);
}

// The first step makes its check before the instruction, under mask 7, and finds nothing to take.
// Writing the SR has to raise the flag again, or the waiting level 4 would go unnoticed. The
// second step takes it and stacks the address after the four-byte move.
TEST_F(M68kHand, LoweringTheMaskLetsAWaitingInterruptIn) {
    start("lower_mask_at");
    m.set_interrupt_level(4);
    m.execute_one();  // move.w #0x2000,%sr (the check before it found mask 7)
    EXPECT_TRUE(m.irq_levels.empty());
    EXPECT_NE(m.flags() & 0x40, 0u);
    m.execute_one();
    EXPECT_EQ(m.irq_levels, std::vector<uint8_t>{4});
    EXPECT_EQ(m.get32(kSsp - 4), at("lower_mask_at") + 4);
}

TEST_F(M68kHand, InterruptTakenIsCalledBeforeTheStatusRegisterChanges) {
    // Samples the SR inside the hook: mask 1 must still be there, and 3 only after the step.
    struct Watching : Machine {
        uint16_t sr_seen = 0;
        void interrupt_taken(uint8_t level) override {
            sr_seen = sr();
            Machine::interrupt_taken(level);
        }
    } w;
    // This core has its own blank RAM, so it takes over the fixture's vectors and handlers and is
    // then reset to load its stack and PC from them.
    std::memcpy(w.mem, m.mem, Machine::kSize);
    w.reset();
    w.set_sr(0x2100);
    w.set_interrupt_level(3);
    w.execute_one();
    EXPECT_EQ(w.sr_seen, 0x2100);
    EXPECT_EQ(w.sr(), 0x2300);
}

TEST_F(M68kHand, OtherInterruptModesTakeTheirVectors) {
    struct Vectored : Machine {
        uint16_t read_interrupt_vector(uint8_t level) override { return static_cast<uint16_t>(0x40 + level); }
    } w;
    std::memcpy(w.mem, m.mem, Machine::kSize);
    // Mode 0 autovectors (24 + 2), mode 1 asks read_interrupt_vector (0x40 + 2), mode 2 gives the
    // spurious vector 24 and mode 3 the uninitialised vector 15.
    const std::pair<uint32_t, uint16_t> rows[] = {{0, 24 + 2}, {1, 0x42}, {2, 24}, {3, 15}};
    for (auto [mode, vector] : rows) {
        w.reset();
        w.set_interrupt_mode(mode);
        w.set_sr(0x2000);
        w.set_interrupt_level(0);
        w.set_interrupt_level(2);
        w.vectors.clear();
        w.execute_one();
        ASSERT_EQ(w.vectors.size(), 1u);
        EXPECT_EQ(w.vectors[0], vector) << "mode " << mode;
    }
}

TEST_F(M68kHand, StopWaitsOutTheCallAndAnInterruptEndsIt) {
    start("stop_at");
    m.execute_one();
    EXPECT_TRUE(m.stopped());
    EXPECT_EQ(m.sr(), 0x2000);
    EXPECT_EQ(m.clock(), 4);
    // A stopped core executes nothing, but its clock still moves to the target.
    m.execute_until(1000);
    EXPECT_EQ(m.clock(), 1000);
    m.execute_until(1000);
    EXPECT_EQ(m.clock(), 1000) << "a target at the clock runs nothing";
    // STOP loaded 0x2000, so mask 0 lets level 1 in. The interrupt's 44 clocks come on top of
    // 1000, and the stacked PC lies past the STOP, so a return does not stop again.
    m.set_interrupt_level(1);
    m.execute_one();
    EXPECT_FALSE(m.stopped());
    EXPECT_EQ(m.get32(kSsp - 4), at("after_stop"));
    EXPECT_EQ(m.clock(), 1044);
}

// Tracing takes two steps here: the first runs the instruction in 4 clocks and leaves the trace
// pending, the second takes vector 9 in 34. The stacked SR keeps the trace bit (0xA700) while the
// live one loses it (0x2700), so the handler is not traced.
TEST_F(M68kHand, TraceTakesVectorNineAfterOneInstruction) {
    start("trace_at");
    m.set_sr(0xA700);
    m.execute_one();
    EXPECT_EQ(m.d(0), 5u);
    EXPECT_NE(m.flags(), 0u) << "the trace waits for the next step";
    EXPECT_TRUE(m.vectors.empty());
    m.execute_one();
    ASSERT_EQ(m.vectors, std::vector<uint16_t>{9});
    EXPECT_EQ(m.get32(kSsp - 4), at("trace_next"));
    EXPECT_EQ(m.get16(kSsp - 6), 0xA700);
    EXPECT_EQ(m.sr(), 0x2700);
    EXPECT_EQ(m.clock(), 4 + 34);
    // An illegal instruction never ran, so it is not traced.
    start("illegal_at");
    // The second step is there to expose a trace left pending by the illegal instruction.
    m.set_sr(0xA700);
    m.execute_one();
    m.execute_one();
    EXPECT_EQ(m.vectors, std::vector<uint16_t>{4});
}

TEST_F(M68kHand, RteToUserModeAndMoveUsp) {
    start("rte_at");
    m.set_a(7, kSsp - 6);
    // A hand-made frame: 0x0015 is user mode with X, Z and C set.
    m.put16(kSsp - 6, 0x0015);
    m.put32(kSsp - 4, at("usp_at"));
    m.execute_one();
    EXPECT_EQ(m.sr(), 0x0015);
    EXPECT_EQ(m.pc(), at("usp_at"));
    // A7 is the user stack by now, so the supervisor pointer is read through isp(); popping six
    // bytes brings it back to kSsp.
    EXPECT_EQ(m.isp(), kSsp);
    // start() returns to supervisor mode, which moves to and from USP need. Two steps carry A1
    // through USP into A2.
    start("usp_at");
    m.set_a(1, 0x5554);
    m.execute_one();
    m.execute_one();
    EXPECT_EQ(m.a(2), 0x5554u);
    EXPECT_EQ(m.usp(), 0x5554u);
    m.execute_one();  // reset
    EXPECT_EQ(m.reset_pulses, 1);
    EXPECT_EQ(m.pc(), at("after_reset"));
}

TEST_F(M68kHand, TheWordAfterTheInstructionIsAlreadyPrefetched) {
    start("prefetch_at");
    m.set_a(0, at("prefetch_next"));
    m.set_d(0, 0x4E71);  // nop over "moveq #1,%d1"
    m.set_d(1, 0);
    // Stores D0 over the next instruction, which the queue already holds. Memory changes, the
    // queue does not.
    m.execute_one();
    EXPECT_EQ(m.get16(at("prefetch_next")), 0x4E71);
    m.execute_one();
    EXPECT_EQ(m.d(1), 1u) << "the old word ran from the queue";
    // Setting the PC refills the queue from memory. D1 is cleared so that a second run of the old
    // moveq would show.
    m.set_pc(at("prefetch_next"));
    m.set_d(1, 0);
    m.execute_one();
    EXPECT_EQ(m.d(1), 0u) << "fetched again, the new word runs";
}

// The operand's address is separate from A0 because the lsr rows start with A0 two bytes above it.
// Flags are X 0x10, N 8, Z 4, V 2 and C 1: 0xC001 shifted left gives 0x8002 with a 1 carried out,
// so X, N and C make 0x19, and V stays clear as the sign did not change.
TEST_F(M68kHand, MemoryShiftsByOne) {
    struct Row {
        const char* label;
        uint32_t a0, at;
        uint16_t in, out, ccr;
    };
    const Row rows[] = {
        {"shift_asl", 0x3000, 0x3000, 0x4000, 0x8000, 0x0A},  // the sign changed: V
        {"shift_asl", 0x3000, 0x3000, 0xC001, 0x8002, 0x19},
        {"shift_asr", 0x3000, 0x3000, 0x8001, 0xC000, 0x19},
        {"shift_asr", 0x3000, 0x3000, 0x7FFE, 0x3FFF, 0x00},
        {"shift_lsr", 0x3002, 0x3000, 0x8001, 0x4000, 0x11},
        {"shift_lsr", 0x3002, 0x3000, 0x0001, 0x0000, 0x15},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        start(r.label);
        m.set_a(0, r.a0);
        m.put16(r.at, r.in);
        m.execute_one();
        EXPECT_EQ(m.get16(r.at), r.out);
        EXPECT_EQ(m.ccr(), r.ccr);
    }
}

TEST_F(M68kHand, ExecuteUntilRunsWholeInstructionsToTheTarget) {
    start("idle_loop");
    m.execute_until(0);
    EXPECT_EQ(m.pc(), at("idle_loop"));
    EXPECT_EQ(m.clock(), 0);
    // The clock runs on from one target to the next. Instructions are not split, so a call may end
    // past its target, here by fewer than 10 clocks.
    for (int64_t target : {1, 7, 100, 1001, 5000}) {
        m.execute_until(target);
        EXPECT_GE(m.clock(), target);
        EXPECT_LT(m.clock(), target + 10) << "past it by less than one instruction";
    }
}

}  // namespace
