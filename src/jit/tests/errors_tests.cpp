// The guest failures' types and texts.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <type_traits>

#include "jit/context.hpp"
#include "jit/guest_errors.hpp"
#include "jit/runtime_errors.hpp"
#include "ppc/disassembler.hpp"

namespace {

using namespace recomp;

static_assert(std::is_base_of_v<GuestError, OutOfBudget>);
static_assert(!std::is_base_of_v<GuestError, MissingCode>);
static_assert(std::is_base_of_v<std::runtime_error, MissingCode>);

template <class F>
std::string text_of(F raise) {
    try {
        raise();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(GuestErrors, Texts) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.regs.pc = 0x00012300;
    c.next_pc = 0x00012340;
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {MissingCode(0xFFF00100).what(), "no recompiled code at fff00100"},
        {OutOfBudget(0x118AC).what(), "000118ac: block budget used up"},
        {GuestError(0xFFF00700, "exception handler returned without rfi").what(),
         "fff00700: exception handler returned without rfi"},
        {text_of([&] { guest_error_invalid(c, 0x100, 0); }), "00000100: invalid instruction 00000000"},
        {text_of([&] { guest_error_invalid(c, 0x100, 0xDEADBEEF); }), "00000100: invalid instruction deadbeef"},
        {text_of([&] { guest_error_spr(c, 0x2000, 1013); }), "00002000: access to SPR 1013 not implemented"},
        {text_of([&] { guest_error_returned(c, 0x00012350); }),
         "00012300: returned to 00012340, expected 00012350"},
        {text_of([&] { throw_missing_code(c, 0x8000); }), "no recompiled code at 00008000"},
        {text_of([&] { jit::fail_jit("can't find the context's bus or work RAM in this build"); }),
         "jit: can't find the context's bus or work RAM in this build"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.text, k.expected);
}

TEST(GuestErrors, NotImplementedQuotesTheDisassembly) {
    jit_test::TestBus bus;
    Context c(bus, {});
    // mftb r3 (SPR 268) at 0x1000, in the disassembler's words.
    std::string text = text_of([&] { guest_error_not_implemented(c, 0x1000, 0x7C6C42E6); });
    EXPECT_EQ(text, "00001000: not implemented: " + print_instruction(0x7C6C42E6, 0x1000));
    EXPECT_NE(text.find("mftb"), std::string::npos) << text;
}

TEST(GuestErrors, PayloadsCarryTheAddress) {
    try {
        throw OutOfBudget(0x1234);
    } catch (const GuestError& e) {
        EXPECT_EQ(e.address, 0x1234u);
    }
    bool missing_passed_guest_handler = false;
    try {
        try {
            throw MissingCode(0x5678);
        } catch (const GuestError&) {
            FAIL() << "MissingCode is not a guest error";
        }
    } catch (const MissingCode& e) {
        missing_passed_guest_handler = e.address == 0x5678;
    }
    EXPECT_TRUE(missing_passed_guest_handler);
}

TEST(GuestErrors, RestartLoopTakesTheTickBackBeforeRaising) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.cycles = 1000;
    c.block_count = 50;
    try {
        restart_loop(c, 0x118AC, 8);
        FAIL() << "no exception";
    } catch (const Context::LoopRestart& r) {
        EXPECT_EQ(r.address, 0x118ACu);
        EXPECT_TRUE(c.restart_taken) << "set before the exception leaves";
    }
    EXPECT_EQ(c.cycles, 992u);
    EXPECT_EQ(c.block_count, 49u);
    EXPECT_EQ(c.taken_back_cycles, 1000u);
    EXPECT_EQ(c.taken_back_blocks, 50u);
    EXPECT_EQ(c.loop_restarts, 1u);
}

}  // namespace
