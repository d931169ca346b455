// The run-time's exceptions leave translated code by unwinding through JIT-loaded frames, and
// direct jumps between translated functions, also through a piece cell to another object, are
// real tail calls.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <exception>
#include <type_traits>

#include "ir_objects.hpp"
#include "jit/arena.hpp"
#include "jit/context.hpp"
#include "jit/exception_return.hpp"
#include "jit/guest_errors.hpp"
#include "jit/runtime_errors.hpp"
#include "run/run_exceptions.hpp"

namespace {

using recomp::Context;

// Both types carry control flow rather than errors, so a `catch (const std::exception&)` on the
// way out must not swallow them. Giving either one that base would break the build here, before a
// run could go wrong.
static_assert(!std::is_base_of_v<std::exception, Context::LoopRestart>);
static_assert(!std::is_base_of_v<std::exception, recomp::ExceptionReturn>);

// Offsets: gpr[3] 12, srr0 412, srr1 416.
const char* const raising_code = R"(
declare void @qrd_missing(ptr, i32)
declare void @qrd_invalid(ptr, i32, i32)
declare void @qrd_slow_tick(ptr, i32)
declare i32 @qrd_hook(ptr, i32)
declare void @qrd_trap(ptr, i32)
declare void @qrd_rfi(ptr)

define void @f_missing(ptr %c) uwtable(async) {
  call void @qrd_missing(ptr %c, i32 u0xdead0000)
  ret void
}
define void @f_invalid(ptr %c) uwtable(async) {
  call void @qrd_invalid(ptr %c, i32 256, i32 0)
  ret void
}
define void @f_budget(ptr %c) uwtable(async) {
  call void @qrd_slow_tick(ptr %c, i32 u0x118ac)
  ret void
}
define void @f_hook(ptr %c) uwtable(async) {
  %r = call i32 @qrd_hook(ptr %c, i32 512)
  ret void
}
; a translated caller between the raiser and the catcher
define void @f_outer(ptr %c) uwtable(async) {
  call void @f_missing(ptr %c)
  %p = getelementptr i8, ptr %c, i64 12
  store i32 1, ptr %p
  ret void
}
; the trap enters the 0x700 handler, whose rfi comes back to the instruction after the trap
define void @f_trap(ptr %c) uwtable(async) {
  call void @qrd_trap(ptr %c, i32 768)
  %p = getelementptr i8, ptr %c, i64 12
  store i32 42, ptr %p
  ret void
}
define void @f_handler(ptr %c) uwtable(async) {
  %p = getelementptr i8, ptr %c, i64 412
  %s = load i32, ptr %p
  %n = add i32 %s, 4
  store i32 %n, ptr %p
  call void @qrd_rfi(ptr %c)
  ret void
}
)";

// Has no return statement although it returns a value: restart_loop leaves by throwing
// Context::LoopRestart, which the tests below catch. The restart goes to 0x500, and the 8 shows up
// later as the cycles taken off.
std::uint32_t restart_hook(Context* c, std::uint32_t, void*) { recomp::restart_loop(*c, 0x500, 8); }

// The tests share code that is loaded once, while each has its own bus, since gtest builds a new
// fixture object for every test.
class Unwinding : public ::testing::Test {
protected:
    // f_missing gets no row because f_outer calls it directly. The addresses of f_invalid, f_hook
    // and f_trap equal the constants their IR passes on (256, 512, 768). 0xFFF00700 is where
    // vector 0x700 lies when MSR has the 0x40 bit set, so the handler is found only with that bit
    // on.
    static void SetUpTestSuite() {
        jit_test::load_ir(raising_code, {{0x100, "f_invalid", 0},
                                         {0x200, "f_hook", 0},
                                         {0x300, "f_trap", 0},
                                         {0x400, "f_budget", 0},
                                         {0x500, "f_outer", 0},
                                         {0xFFF00700, "f_handler", 0}});
    }
    jit_test::TestBus bus;
};

// Two depths of unwinding: 0x100 raises from the entered function itself, 0x500 raises in
// f_missing with f_outer's frame still between it and the run loop.
TEST_F(Unwinding, GuestErrorsAndMissingCodeReachTheCatcher) {
    Context c(bus, jit::function_rows());
    try {
        c.run(0x100, false);
        FAIL() << "no exception";
    } catch (const recomp::GuestError& e) {
        EXPECT_EQ(e.address, 0x100u);
        EXPECT_STREQ(e.what(), "00000100: invalid instruction 00000000");
    }
    // The same context is run again just below, so a raise must also leave the running flag
    // cleared.
    EXPECT_FALSE(c.running);
    try {
        c.run(0x500, false);
        FAIL() << "no exception";
    } catch (const recomp::MissingCode& e) {
        // The address is the operand inside f_missing, not the entry 0x500 the run began at.
        EXPECT_EQ(e.address, 0xdead0000u);
    }
    // f_outer stores 1 at offset 12, which is gpr[3], right after its call. A zero proves that its
    // frame was unwound and not returned into.
    EXPECT_EQ(c.regs.gpr[3], 0u) << "the outer frame went on after the raise";
}

// The run loop's own signals, thrown by a hook: Stop and Rewound pass error handlers, Aborted
// carries its reason.
TEST_F(Unwinding, RunLoopSignalsFromAHookReachTheBoardThread) {
    // Static so that the hook, a lambda without captures, can read it.
    static int kind = 0;
    Context c(bus, jit::function_rows());
    c.hook = [](Context*, std::uint32_t, void*) -> std::uint32_t {
        if (kind == 0) throw Stop{};
        if (kind == 1) throw tools::rollback::Rewound{};
        throw tools::Turns::Aborted("board 1 failed: error: lost");
    };
    // One context serves all three rounds, so each round also checks that the exception before it
    // left the context fit to run.
    for (kind = 0; kind < 3; ++kind) {
        int caught = -1;
        try {
            try {
                c.run(0x200, false);
            } catch (const std::exception& e) {
                // An Aborted with the right text gives 2. Anything else that lands in this handler
                // gives 10, which equals no kind, so a Stop or Rewound caught as a std::exception
                // fails the comparison below. With no exception at all, caught stays -1 and fails
                // too.
                caught = kind == 2 && std::string(e.what()) == "board 1 failed: error: lost" ? 2 : 10;
            }
        } catch (const Stop&) {
            caught = 0;
        } catch (const tools::rollback::Rewound&) {
            caught = 1;
        }
        EXPECT_EQ(caught, kind);
        EXPECT_FALSE(c.running);
    }
}

TEST_F(Unwinding, OutOfBudgetFromTheSlowTick) {
    Context c(bus, jit::function_rows());
    // The count starts past the budget (11 against 10), so the first slow tick must throw. The
    // error names 0x118ac, the address f_budget passes, not the entry 0x400.
    c.block_budget = 10;
    c.block_count = 11;
    try {
        c.run(0x400, false);
        FAIL() << "no exception";
    } catch (const recomp::OutOfBudget& e) {
        EXPECT_EQ(e.address, 0x118acu);
        EXPECT_STREQ(e.what(), "000118ac: block budget used up");
    }
}

TEST_F(Unwinding, LoopRestartIsCaughtByTheRunLoop) {
    Context c(bus, jit::function_rows());
    c.hook = restart_hook;
    c.cycles = 100;
    c.block_count = 5;
    c.call_depth = 3;
    // 0x200 restarts at 0x500, whose code ends the run through a missing function.
    EXPECT_THROW(c.run(0x200, true), recomp::MissingCode);
    // The restart takes 8 cycles and one block off: 100 becomes 92 and 5 becomes 4. The taken_back
    // fields hold the counts from before that, 100 and 5. Neither f_hook nor f_outer touches these
    // fields in its IR, so the differences come from the restart.
    EXPECT_EQ(c.loop_restarts, 1u);
    EXPECT_EQ(c.cycles, 92u);
    EXPECT_EQ(c.block_count, 4u);
    EXPECT_EQ(c.taken_back_cycles, 100u);
    EXPECT_EQ(c.taken_back_blocks, 5u);
    EXPECT_TRUE(c.restart_taken);
    EXPECT_EQ(c.call_depth, 0u);
    EXPECT_FALSE(c.running);

    // Without the run loop, the restart reaches the caller as itself, past a std::exception handler.
    bool passed_std_handler = false;
    // enter() is called with no run loop around it to catch the restart. The flag is set in the
    // outer handler alone, so it also catches the case where nothing is thrown at all.
    try {
        try {
            c.enter(0x200);
        } catch (const std::exception&) {
            FAIL() << "a std::exception handler took the loop restart";
        }
    } catch (const Context::LoopRestart& r) {
        passed_std_handler = true;
        EXPECT_EQ(r.address, 0x500u);
    }
    EXPECT_TRUE(passed_std_handler);
}

// The trap at 0x300 leaves that address in SRR0, f_handler adds 4, and its rfi has to drop the
// handler's frame and go on in f_trap, which then stores 42. SRR1 is the old MSR 0x8040 with the
// trap flag 0x20000 added.
TEST_F(Unwinding, RfiReturnsThroughTheHandlersFrame) {
    Context c(bus, jit::function_rows());
    c.regs.msr = 0x40 | 0x8000;  // exception prefix, EE
    c.run(0x300, false);
    EXPECT_EQ(c.regs.gpr[3], 42u);
    EXPECT_EQ(c.regs.srr0, 0x304u);
    EXPECT_EQ(c.regs.srr1, 0x20000u | 0x8040u);
    EXPECT_EQ(c.regs.msr, 0x8040u) << "rfi puts EE back from SRR1";
    EXPECT_TRUE(c.pending_exception_returns().empty());
}

// The unwinder can cross JIT-loaded code only if its frame tables were registered. The count is
// above zero because the fixture has loaded its objects by now.
TEST_F(Unwinding, FramesAreRegistered) { EXPECT_GT(jit::registered_frame_count(), 0u); }

// Two functions that hand a count down to each other with musttail calls; a million round trips
// would need far more than the host stack if each one kept its frame.
const char* const ping_pong = R"(
define void @ping(ptr %c) uwtable(async) {
  %p = getelementptr i8, ptr %c, i64 12
  %n = load i32, ptr %p
  %done = icmp eq i32 %n, 0
  br i1 %done, label %out, label %more
more:
  %m = sub i32 %n, 1
  store i32 %m, ptr %p
  %q = getelementptr i8, ptr %c, i64 16
  %k = load i32, ptr %q
  %k1 = add i32 %k, 1
  store i32 %k1, ptr %q
  musttail call void @pong(ptr %c)
  ret void
out:
  ret void
}
define void @pong(ptr %c) uwtable(async) {
  %p = getelementptr i8, ptr %c, i64 12
  %n = load i32, ptr %p
  %done = icmp eq i32 %n, 0
  br i1 %done, label %out, label %more
more:
  %m = sub i32 %n, 1
  store i32 %m, ptr %p
  musttail call void @ping(ptr %c)
  ret void
out:
  ret void
}
)";

// The parameter is the optimisation level the IR is compiled at, 0 or 1: the calls have to be real
// tail calls even without optimisation.
class TailCalls : public ::testing::TestWithParam<int> {};

// Two million hand-overs from ping: a stack that grew with each would overflow.
void expect_round_trips() {
    jit_test::TestBus bus;
    Context c(bus, jit::function_rows());
    // Each function takes one off gpr[3], and ping alone adds one to gpr[4]. ping therefore sees
    // the even values 2,000,000 down to 2 and counts 1,000,000 of them, then finds the 0 and
    // returns.
    c.regs.gpr[3] = 2'000'000;
    c.run(0x1000, false);
    EXPECT_EQ(c.regs.gpr[3], 0u);
    EXPECT_EQ(c.regs.gpr[4], 1'000'000u);
}

TEST_P(TailCalls, AMillionRoundTripsKeepTheStackFlat) {
    jit_test::load_ir(ping_pong, {{0x1000, "ping", 0}, {0x2000, "pong", 0}}, {}, GetParam());
    expect_round_trips();
}

// The same round trips between two objects, each going on in the other through its piece cell as
// a cut function's pieces in two parts do.
TEST_P(TailCalls, ThroughPieceCellsBetweenObjectsTheyKeepTheStackFlat) {
    // Turns the direct tail call into a load from the cell and a call through the loaded pointer,
    // then appends the cell's definition. The call must occur in the text: with no match,
    // replace() throws std::out_of_range.
    auto through_cell = [](std::string text, const char* callee, const char* cell) {
        std::string call = std::string("musttail call void @") + callee + "(ptr %c)";
        text.replace(text.find(call), call.size(),
                     std::string("%to = load ptr, ptr @\"") + cell + "\"\n  musttail call void %to(ptr %c)");
        // The cell starts as null, so the loader has to fill it before the code runs, or the
        // hand-over would jump to address zero.
        return text + "@\"" + cell + "\" = hidden global ptr null\n";
    };
    const std::string text(ping_pong);
    // Searching for the definition, not just the name, skips ping's own call to pong, so the first
    // half is all of ping.
    const std::size_t split = text.find("define void @pong");
    std::vector<std::vector<char>> objects;
    objects.push_back(jit_test::compile_ir(through_cell(text.substr(0, split), "pong", "qrd_piece_cell.0.pong"),
                                           GetParam()));
    objects.push_back(jit_test::compile_ir(through_cell(text.substr(split), "ping", "qrd_piece_cell.1.ping"),
                                           GetParam()));
    objects.push_back(jit_test::compile_tables({{0x1000, "ping", 0}, {0x2000, "pong", 0}}, {}));
    // One cell in each object, and both must be found and counted by the loader.
    EXPECT_EQ(jit::load_objects(jit::host_builder(GetParam()), std::move(objects)).piece_cells, 2u);
    expect_round_trips();
}

// A hook's exception unwinds through a piece that another object's piece went on in through its
// cell, and through the translated caller of both.
TEST(PieceCells, AHookThrowsThroughTheHandOver) {
    // f_caller calls f_cut, which hands over to f_cut_p1 in the second object, where the hook
    // throws. The tail call has already replaced f_cut's frame, so the exception passes the frames
    // of f_cut_p1 and f_caller.
    std::vector<std::vector<char>> objects;
    objects.push_back(jit_test::compile_ir(R"(
@"qrd_piece_cell.0.f_cut_p1" = hidden global ptr null
define void @f_cut(ptr %c) uwtable(async) {
  %to = load ptr, ptr @"qrd_piece_cell.0.f_cut_p1"
  musttail call void %to(ptr %c)
  ret void
}
define void @f_caller(ptr %c) uwtable(async) {
  call void @f_cut(ptr %c)
  %p = getelementptr i8, ptr %c, i64 12
  store i32 1, ptr %p
  ret void
}
)",
                                           1));
    objects.push_back(jit_test::compile_ir(R"(
declare i32 @qrd_hook(ptr, i32)
define void @f_cut_p1(ptr %c) uwtable(async) {
  %r = call i32 @qrd_hook(ptr %c, i32 512)
  ret void
}
)",
                                           1));
    objects.push_back(jit_test::compile_tables({{0x600, "f_caller", 0}}, {}));
    jit::load_objects(jit::host_builder(1), std::move(objects));
    static std::uint32_t hooked = 0;
    jit_test::TestBus bus;
    Context c(bus, jit::function_rows());
    c.hook = [](Context*, std::uint32_t address, void*) -> std::uint32_t {
        hooked = address;
        throw Stop{};
    };
    EXPECT_THROW(c.run(0x600, false), Stop);
    // 512 is the address f_cut_p1 passes to the hook, which shows that the cell led there.
    EXPECT_EQ(hooked, 512u);
    EXPECT_EQ(c.regs.gpr[3], 0u) << "the caller went on after the raise";
    EXPECT_FALSE(c.running);
}

INSTANTIATE_TEST_SUITE_P(OptLevels, TailCalls, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? std::string("O0") : std::string("O1"); });

}  // namespace
