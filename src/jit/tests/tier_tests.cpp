// The guest sees the same run whichever tier's code runs it and wherever the switch from the fast
// tier to the full-speed one falls: the board's state at every frame end (its saved state, work
// RAM, block count, guest time, interrupts and the ring of recent blocks) is the same for the fast
// tier alone, the full-speed tier alone, a switch at frame 1, 2 or a random frame, and (but for the
// ring) a rollback to a state saved before the switch.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"
#include "support/build_paths.hpp"

namespace {

constexpr std::uint32_t image_base = 0xfff00000;
constexpr std::uint32_t entry = 0xfff01000;
constexpr int frames = 10;

struct Frame {
    std::size_t state_hash = 0, ram_hash = 0;
    std::uint64_t blocks = 0, cycles = 0, external = 0, decrementer = 0;
    std::uint32_t pc = 0;
    std::array<std::uint32_t, 16> ring{};
    std::uint32_t ring_count = 0;
    bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f) {
    return out << "{state " << f.state_hash << ", RAM " << f.ram_hash << ", " << f.blocks << " blocks, cycle "
               << f.cycles << ", " << f.external << "/" << f.decrementer << " interrupts, pc " << std::hex << f.pc
               << std::dec << ", ring of " << f.ring_count << "}";
}

std::vector<std::uint8_t> saved(recomp::Board& b) {
    m3::State s;
    b.transfer_state(s);
    return s.out;
}

struct Tiers {
    m3::RomSet rom;
    std::shared_ptr<const jit::LoadedCode> fast, full;

    Tiers() {
        std::ifstream in(testsupport::binary_dir() + "/fixtures/jit/board/frame_loop.bin", std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        rom.regions[m3::crom].assign(0x800000, 0);
        std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (image_base - 0xff800000));
        m3::GameSpec spec;
        spec.short_name = "tier-test";
        spec.code_addresses = {entry};
        jit::Options o;
        o.threads = 2;
        o.log = false;
        o.use_cache = false;
        o.level = jit::fast_code_level();
        jit::prepare(spec, rom, o);
        fast = jit::current_code();
        o.level = jit::code_level(1);
        jit::prepare(spec, rom, o);
        full = jit::current_code();
    }
};

// One board from reset: runs to each frame end in turn, stopping there (no translated code on
// the stack), where the caller may switch its code or put a saved state back.
class FrameRun {
public:
    FrameRun(const Tiers& t, const jit::LoadedCode& code) : board_(t.rom, code.functions(), code.blocks(), clock()) {
        board_.context().regs.gpr[1] = 0x7ffff0;
        board_.timing().on_frame = [this] {
            // The run stops at the next block.
            board_.context().cycle_limit = board_.context().cycles;
            board_.context().deadline = board_.context().cycles;
        };
    }

    recomp::Board& board() { return board_; }

    Frame next_frame() {
        recomp::Context& c = board_.context();
        c.cycle_limit = ~0ull;
        if (started_) c.block_count -= 1;  // the block it stopped at is counted again as it resumes
        started_ = true;
        EXPECT_THROW(board_.run(pc_, true), recomp::OutOfBudget);
        pc_ = c.regs.pc;
        Frame f;
        std::vector<std::uint8_t> state = saved(board_);
        f.state_hash = std::hash<std::string_view>{}({reinterpret_cast<const char*>(state.data()), state.size()});
        f.ram_hash = std::hash<std::string_view>{}({reinterpret_cast<const char*>(board_.bus().ram), 0x800000});
        f.blocks = c.block_count;
        f.cycles = c.cycles;
        f.external = c.external_interrupts;
        f.decrementer = c.decrementer_interrupts;
        f.pc = c.regs.pc;
        std::copy(std::begin(c.recent_blocks), std::end(c.recent_blocks), f.ring.begin());
        f.ring_count = c.recent_count;
        return f;
    }

    // A state saved at a frame end, put back: the next frame goes on from it.
    void load(const std::vector<std::uint8_t>& state) {
        m3::State in(state.data(), state.size());
        board_.transfer_state(in);
        pc_ = board_.context().regs.pc;
        started_ = false;
    }

private:
    static recomp::BoardSettings clock() {
        recomp::BoardSettings s;
        s.game_hook = false;
        s.clock_seconds = 0;
        return s;
    }

    recomp::Board board_;
    std::uint32_t pc_ = entry;
    bool started_ = false;
};

std::vector<Frame> run_alone(const Tiers& t, const jit::LoadedCode& code) {
    FrameRun run(t, code);
    std::vector<Frame> out;
    for (int f = 0; f < frames; ++f) out.push_back(run.next_frame());
    return out;
}

TEST(TierRuns, EveryFrameIsTheSameWhicheverCodeRunsIt) {
    Tiers t;
    ASSERT_TRUE(t.fast && t.full);
    ASSERT_NE(t.fast->functions().data(), t.full->functions().data());
    const std::vector<Frame> fast = run_alone(t, *t.fast);
    const std::vector<Frame> full = run_alone(t, *t.full);
    ASSERT_GT(fast.back().external, 0u) << "the frame interrupts never came";
    for (int f = 1; f < frames; ++f) ASSERT_GT(fast[f].blocks, fast[f - 1].blocks + 16) << "frame " << f;
    for (int f = 0; f < frames; ++f) EXPECT_EQ(fast[f], full[f]) << "frame " << f + 1;

    std::random_device device;
    const int random_frame = 3 + static_cast<int>(device() % (frames - 5));
    for (int at : {1, 2, random_frame}) {
        SCOPED_TRACE("switched at frame " + std::to_string(at));
        FrameRun run(t, *t.fast);
        for (int f = 0; f < frames; ++f) {
            if (f == at) run.board().switch_code(t.full->functions(), t.full->blocks());
            EXPECT_EQ(run.next_frame(), full[f]) << "frame " << f + 1;
        }
    }

    // A rollback across the switch: the state of the frame before it, saved on the fast code, put
    // back on the full-speed code two frames after, goes on as the first time.
    SCOPED_TRACE("rolled back across the switch at frame " + std::to_string(random_frame));
    FrameRun run(t, *t.fast);
    std::vector<std::uint8_t> before;
    for (int f = 0; f < random_frame + 2; ++f) {
        if (f == random_frame) run.board().switch_code(t.full->functions(), t.full->blocks());
        run.next_frame();
        if (f == random_frame - 2) before = saved(run.board());
    }
    run.load(before);
    for (int f = random_frame - 1; f < frames; ++f) {
        // The ring of recent blocks is the run's record, not the guest's, and no saved state holds
        // it: after a rollback it goes on from where it was, whatever the tier.
        Frame got = run.next_frame(), want = full[f];
        got.ring = want.ring = {};
        got.ring_count = want.ring_count = 0;
        EXPECT_EQ(got, want) << "frame " << f + 1;
    }
}

TEST(TierRuns, TheCodeSwitchedToMustBeTheSameTranslation) {
    Tiers t;
    FrameRun run(t, *t.fast);
    std::vector<jit::EntryRow> other(t.full->functions().begin(), t.full->functions().end());
    ASSERT_FALSE(other.empty());
    other.back().address += 4;
    EXPECT_THROW(run.board().switch_code(other, t.full->blocks()), std::logic_error);
    EXPECT_THROW(run.board().switch_code(t.full->functions(), {}), std::logic_error) << "blocks dropped";
    EXPECT_EQ(run.board().context().function_rows, t.fast->functions().data());
}

}  // namespace

TEST(TierRuns, CodeBehindTheGameWaitsForTheBoardsFirstFrames) {
    // One process-wide fact, so the cases run in this order.
    std::atomic<bool> stop{false};
    auto waited = [&](int ms) {
        const auto start = std::chrono::steady_clock::now();
        const bool ran = jit::wait_for_first_frames(std::chrono::milliseconds(ms), stop);
        return std::pair{ran, std::chrono::steady_clock::now() - start};
    };
    auto [ran, took] = waited(60);
    EXPECT_FALSE(ran);
    EXPECT_GE(took, std::chrono::milliseconds(60));  // the bound, nothing said

    stop = true;
    std::tie(ran, took) = waited(60000);
    EXPECT_FALSE(ran);
    EXPECT_LT(took, std::chrono::seconds(10));  // a quit doesn't wait out the bound
    stop = false;

    std::thread boards([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        jit::boards_ran_first_frames();
    });
    std::tie(ran, took) = waited(60000);
    boards.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(took, std::chrono::seconds(10));
    std::tie(ran, took) = waited(60000);  // kept once said
    EXPECT_TRUE(ran);
}
