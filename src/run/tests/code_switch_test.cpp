// Four linked boards of the synthetic set's program switch from the fast tier's code to the
// full-speed one while they run, each at its own next frame end after the code is made current:
// every board's state at every frame end is the one a run on the full-speed code alone has. Run
// again with the switch at other frames (and under the thread checker, as every test is).
#include "run/game_board.hpp"

#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "m3/switches.hpp"
#include "ppc/decoder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace {

// Leaves room for the random switch below: the latest is frame 3 + 9 = 12, and a board may take up
// to frame 15 to follow it.
constexpr uint64_t kFrames = 16;
constexpr size_t kBoards = 4;

// What two runs are compared by: memory and registers as hashes, the counters as they are. A
// mismatch says that a frame differs, not which byte or register.
struct FrameEnd {
    size_t ram = 0;
    uint64_t registers = 0, blocks = 0, cycles = 0;
    bool operator==(const FrameEnd&) const = default;
};

// Runs on the board's own thread from the frame callback. std::hash need only agree within one
// process, which is enough because all the runs compared happen in this one.
FrameEnd frame_end(recomp::Board& board) {
    const recomp::Context& c = board.context();
    FrameEnd f;
    f.ram = std::hash<std::string_view>{}({reinterpret_cast<const char*>(board.bus().ram), m3::Bus::ram_size});
    uint64_t h = 0xcbf29ce484222325ull;
    // Multiplying after each xor makes the order count, so two registers with swapped values give
    // another hash.
    auto add = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
    for (uint32_t r : c.regs.gpr) add(r);
    for (uint64_t r : c.regs.fpr) add(r);
    for (uint32_t r : {c.regs.cr, c.regs.xer, c.regs.lr, c.regs.ctr, c.regs.pc, c.regs.msr, c.regs.srr0}) add(r);
    f.registers = h;
    f.blocks = c.block_count;
    f.cycles = c.cycles;
    return f;
}

struct BoardsRun {
    // Sized before the threads start: each board's thread writes only its own element, so no lock
    // is needed.
    std::vector<std::vector<FrameEnd>> frames = std::vector<std::vector<FrameEnd>>(kBoards);
    std::vector<uint64_t> switched_at = std::vector<uint64_t>(kBoards, 0);  // 0: never
};

class CodeSwitch : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rom_ = new m3::RomSet(
            m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("plain"), recomp::decode_insn));
        jit::Options o;
        o.use_cache = false;
        o.log = false;
        o.threads = 2;
        o.level = jit::fast_code_level();
        jit::prepare(m3::game_spec(), *rom_, o, recomp::game_hook_addresses);
        // Taken before the second prepare, which makes the full-speed code current in its place.
        fast_ = new std::shared_ptr<const jit::LoadedCode>(jit::current_code());
        o.level = jit::code_level(1);
        jit::prepare(m3::game_spec(), *rom_, o, recomp::game_hook_addresses);
        full_ = new std::shared_ptr<const jit::LoadedCode>(jit::current_code());
    }
    static void TearDownTestSuite() {
        // The fast-only run leaves the fast code current, so this puts the full-speed code back
        // before the handles go.
        jit::make_current(*full_);
        delete fast_;
        delete full_;
        delete rom_;
    }

    // Four boards from the code given; board 0 makes the full-speed code current at the end of
    // frame switch_frame (0: never).
    static BoardsRun run(const std::shared_ptr<const jit::LoadedCode>& start, uint64_t switch_frame) {
        jit::make_current(start);
        BoardsRun out;
        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        shared.seats = kBoards;
        shared.stop_at_frame = kFrames;
        shared.fast_forward = true;
        BoardThreads boards;
        BoardTimes times;
        start_boards(shared, boards);
        // A bare pointer, used only for comparing; full_ keeps the code alive.
        const jit::LoadedCode* full = full_->get();
        start_board_threads(shared, boards, [&](size_t b) {
            auto r = std::make_unique<GameBoardRun>(b, *rom_, boards.ring.get(), *boards.turns, shared, times);
            // The callback needs the run after r has been moved out; the object itself stays at
            // this address.
            GameBoardRun* run = r.get();
            r->before_frame_step = [&out, b, run, full, switch_frame](recomp::Board& board) {
                out.frames[b].push_back(frame_end(board));
                // Checked before the switch below, so board 0 can't count the frame at which it
                // makes the code current.
                if (!out.switched_at[b] && run->code() == full) out.switched_at[b] = board.timing().frames;
                if (b == 0 && board.timing().frames == switch_frame) jit::make_current(*full_);
            };
            return r;
        });
        // The boards end by themselves at stop_at_frame. Joining them first makes it sound to read
        // their statuses and out, which the callbacks hold by reference.
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        for (size_t b = 0; b < kBoards; ++b) EXPECT_EQ(shared.boards[b].status, "quit") << "board " << b;
        EXPECT_EQ(faults.count(), 0u);
        return out;
    }

    static m3::RomSet* rom_;
    static std::shared_ptr<const jit::LoadedCode>*fast_, *full_;
};
m3::RomSet* CodeSwitch::rom_ = nullptr;
std::shared_ptr<const jit::LoadedCode>* CodeSwitch::fast_ = nullptr;
std::shared_ptr<const jit::LoadedCode>* CodeSwitch::full_ = nullptr;

TEST_F(CodeSwitch, EveryBoardSwitchesAndEveryFrameStaysTheSame) {
    const BoardsRun full = run(*full_, 0);
    // Without this, two runs that recorded nothing would compare equal.
    for (size_t b = 0; b < kBoards; ++b) ASSERT_GE(full.frames[b].size(), kFrames - 1) << "board " << b;
    const BoardsRun fast = run(*fast_, 0);
    for (size_t b = 0; b < kBoards; ++b) {
        EXPECT_EQ(fast.switched_at[b], 0u);
        EXPECT_TRUE(fast.frames[b] == full.frames[b]) << "board " << b << " on the fast code alone";
    }

    std::random_device device;
    // The random frame is 3 to 12: device() % 10 gives 0 to 9. The trace names it, so a failing
    // frame can be tried again.
    for (uint64_t at : {uint64_t{1}, uint64_t{2}, 3 + device() % (kFrames - 6)}) {
        SCOPED_TRACE("made current at frame " + std::to_string(at));
        // A weak pointer adds nothing to the use count, so the count of 1 expected below is fast_
        // itself; a board still holding the old code would raise it.
        const std::weak_ptr<const jit::LoadedCode> old = *fast_;
        const BoardsRun switched = run(*fast_, at);
        for (size_t b = 0; b < kBoards; ++b) {
            EXPECT_GT(switched.switched_at[b], at) << "board " << b;
            // Made current at frame 12, the code must be seen in use at frame 13, 14 or 15.
            EXPECT_LE(switched.switched_at[b], at + 3) << "board " << b;
            EXPECT_TRUE(switched.frames[b] == full.frames[b]) << "board " << b;
        }
        // Only the test holds the fast code now.
        EXPECT_EQ(old.use_count(), 1);
    }
}

}  // namespace
