// The translation driver in process: its progress stages, the cache's second start, the stop flag
// and the environment's switches.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "jit/cache.hpp"
#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "platform/tests/support/run_program.hpp"
#include "support/build_paths.hpp"

namespace {

struct Board {
    m3::GameSpec spec;
    m3::RomSet rom;
};

Board board_of(const char* fixture) {
    std::ifstream in(testsupport::binary_dir() + "/fixtures/jit/" + fixture, std::ios::binary);
    std::vector<std::uint8_t> code{std::istreambuf_iterator<char>(in), {}};
    Board b;
    b.spec.short_name = "test";
    b.spec.code_addresses = {0xFF800000};
    b.rom.regions[m3::crom].assign(0x800000, 0);
    std::copy(code.begin(), code.end(), b.rom.regions[m3::crom].begin());
    return b;
}

Board calls_board() { return board_of("calls.bin"); }

std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string{std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

struct Stages {
    std::mutex lock;
    std::vector<std::int32_t> stages;
    std::vector<std::uint32_t> parts;
    std::function<void(const jit::Progress&)> callback() {
        return [this](const jit::Progress& p) {
            std::lock_guard guard(lock);
            if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
            if (p.stage == 3) parts.push_back(p.part);
        };
    }
};

TEST(Prepare, StagesCacheAndStop) {
    Board board = calls_board();
    std::filesystem::path cache = testsupport::fresh_folder("prepare-cache");

    Stages cold;
    jit::Options options;
    options.progress = cold.callback();
    options.cache_folder = cache;
    options.threads = 3;
    options.log = false;
    options.tiers = 1;
    auto first = jit::prepare(board.spec, board.rom, options);
    EXPECT_EQ(cold.stages, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(cold.parts.size(), 50u);
    std::sort(cold.parts.begin(), cold.parts.end());
    EXPECT_EQ(cold.parts.front(), 0u);
    EXPECT_EQ(cold.parts.back(), 49u);
    EXPECT_FALSE(first.from_cache);
    EXPECT_TRUE(std::filesystem::equivalent(first.cache_folder.parent_path(), cache));
    EXPECT_EQ(first.threads, 3u);
    EXPECT_GT(first.object_bytes, 0u);

    Stages warm;
    options.progress = warm.callback();
    auto second = jit::prepare(board.spec, board.rom, options);
    EXPECT_TRUE(second.from_cache);
    EXPECT_EQ(second.cache_folder, first.cache_folder);
    EXPECT_EQ(warm.stages, (std::vector<std::int32_t>{0, 4}));
    EXPECT_EQ(second.function_rows, first.function_rows);
    EXPECT_EQ(second.compile_seconds, 0.0);

    // The code loaded last runs.
    jit_test::TestBus bus(board.rom.regions[m3::crom]);
    recomp::Context c(bus, jit::function_rows());
    c.regs.gpr[1] = 0x7FFFF0;
    c.regs.lr = 0xFFFFFFFC;
    c.run(0xFF800000, false);
    EXPECT_EQ(c.next_pc, 0xFFFFFFFCu);

    // A stop asked for before the start: honoured after the analysis, nothing written.
    std::atomic<bool> stop{true};
    Stages stopped;
    options.progress = stopped.callback();
    options.stop = &stop;
    options.use_cache = false;
    EXPECT_THROW(jit::prepare(board.spec, board.rom, options), jit::Cancelled);
    EXPECT_EQ(stopped.stages, (std::vector<std::int32_t>{0, 1}));
}

TEST(Prepare, NoCacheOnlyForExactlyOne) {
    Board board = calls_board();
    for (const char* value : {"1", "yes"}) {
        std::filesystem::path cache = testsupport::fresh_folder("env-cache");
        setenv("QUARREND_JIT_NO_CACHE", value, 1);
        jit::Options options;
        options.cache_folder = cache;
        options.log = false;
        auto result = jit::prepare(board.spec, board.rom, options);
        unsetenv("QUARREND_JIT_NO_CACHE");
        bool written = std::filesystem::exists(cache) && !std::filesystem::is_empty(cache);
        EXPECT_EQ(written, std::string(value) != "1") << value;
        EXPECT_EQ(result.cache_folder.empty(), std::string(value) == "1") << value;
    }
}

}  // namespace

namespace {

// The objects must not depend on how the parts met the threads: a cache written on one thread is
// the cache written on eight, byte for byte. The calls input's functions are cut into pieces of a
// few dozen instructions, which go on in each other across parts.
TEST(Prepare, OneAndEightThreadsWriteTheSameCache) {
    struct Case {
        const char* fixture;
        std::uint32_t piece_words;
    };
    for (auto [fixture, piece_words] :
         {Case{"generated_calls.bin", 24}, Case{"generated_branchy.bin", jit::default_piece_words}}) {
        SCOPED_TRACE(fixture);
        Board board = board_of(fixture);
        std::map<std::string, std::string> first;
        for (int threads : {1, 8}) {
            jit::Options options;
            options.cache_folder = testsupport::fresh_folder(("same-cache-" + std::to_string(threads)).c_str());
            options.threads = threads;
            options.opt_level = 1;
            options.log = false;
            options.piece_words = piece_words;
            jit::PrepareResult r = jit::prepare(board.spec, board.rom, options);
            ASSERT_FALSE(r.cache_folder.empty());
            EXPECT_GT(r.function_rows, 100u);
            std::map<std::string, std::string> files = files_in(r.cache_folder);
            EXPECT_EQ(files.size(), jit::code_parts + 2);  // the parts, the tables and "complete"
            if (first.empty()) {
                first = std::move(files);
                continue;
            }
            ASSERT_EQ(files.size(), first.size());
            for (const auto& [name, bytes] : first) {
                SCOPED_TRACE(name);
                EXPECT_TRUE(files[name] == bytes);
            }
        }
    }
}

}  // namespace

namespace {

std::size_t folders_in(const std::filesystem::path& root) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()));
}

// The guest function's result on the code loaded last.
std::uint32_t run_calls(const Board& board) {
    jit_test::TestBus bus(board.rom.regions[m3::crom]);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    c.regs.gpr[1] = 0x7FFFF0;
    c.regs.lr = 0xFFFFFFFC;
    c.run(0xFF800000, false);
    EXPECT_EQ(c.next_pc, 0xFFFFFFFCu);
    return c.regs.gpr[3];
}

jit::Options tier_options(const std::filesystem::path& cache) {
    jit::Options o;
    o.cache_folder = cache;
    o.threads = 2;
    o.log = false;
    o.tier_one_foreground = true;
    return o;
}

// A start that finds only the fast tier's entry (the user quit before tier 1 ended) loads it and
// compiles tier 1 again; the start after loads tier 1 and compiles nothing; every tier gives one
// result.
TEST(Tiers, TheFastEntryLoadsAndTierOneResumes) {
    Board board = calls_board();
    std::filesystem::path cache = testsupport::fresh_folder("tiers-resume");
    jit::Options o = tier_options(cache);

    jit::PrepareResult first = jit::prepare(board.spec, board.rom, o);
    EXPECT_EQ(first.tier, 0);
    EXPECT_FALSE(first.from_cache);
    ASSERT_TRUE(first.tier_one);
    // Stopped at once: on a slow build tier 1 could end while the calls run.
    first.tier_one->stop();
    const auto stopped = first.tier_one->wait().kind;
    if (stopped == jit::TierOne::Outcome::done) GTEST_SKIP() << "tier 1 ended before the stop: nothing to resume";
    EXPECT_EQ(stopped, jit::TierOne::Outcome::stopped);
    first.tier_one.reset();
    const std::uint32_t fast_result = run_calls(board);
    ASSERT_EQ(folders_in(cache), 1u);
    EXPECT_EQ(first.cache_folder, cache / first.cache_folder.filename());

    Stages resumed_stages;
    o.progress = resumed_stages.callback();
    jit::PrepareResult resumed = jit::prepare(board.spec, board.rom, o);
    EXPECT_TRUE(resumed.from_cache);
    EXPECT_EQ(resumed.tier, 0);
    EXPECT_EQ(resumed.cache_folder, first.cache_folder);
    EXPECT_EQ(resumed_stages.stages, (std::vector<std::int32_t>{0, 4}));
    ASSERT_TRUE(resumed.tier_one);
    jit::TierOne::Outcome done = resumed.tier_one->wait();
    ASSERT_EQ(done.kind, jit::TierOne::Outcome::done) << done.error;
    EXPECT_STREQ(done.priority, "normal priority");
    // The fast entry is dropped once the full-speed one is complete.
    EXPECT_FALSE(std::filesystem::exists(first.cache_folder));
    EXPECT_EQ(folders_in(cache), 1u);

    o.progress = nullptr;
    jit::PrepareResult warm = jit::prepare(board.spec, board.rom, o);
    EXPECT_TRUE(warm.from_cache);
    EXPECT_EQ(warm.tier, 1);
    EXPECT_EQ(warm.cache_folder, done.cache_folder);
    EXPECT_FALSE(warm.tier_one);
    EXPECT_EQ(warm.function_rows, first.function_rows);
    EXPECT_EQ(warm.block_rows, first.block_rows);
    EXPECT_EQ(run_calls(board), fast_result);
}

// A tier 1 left at a quit with parts in its workers' hands finishes them on its own, with
// nothing it uses released under it (its handle is gone), then ends without writing its entry.
TEST(Tiers, ALeftTierOneEndsOnItsOwnWritingNothing) {
    Board board = board_of("generated_calls.bin");
    std::filesystem::path cache = testsupport::fresh_folder("tiers-left");
    jit::PrepareResult first = jit::prepare(board.spec, board.rom, tier_options(cache));
    ASSERT_TRUE(first.tier_one);
    // Hang bounds, not measures.
    constexpr auto hang_bound = std::chrono::minutes(5);
    ASSERT_TRUE(first.tier_one->wait_for_parts(1, hang_bound));
    const std::uint32_t before = jit::tier_ones_left_running();
    EXPECT_TRUE(first.tier_one->leave());
    EXPECT_EQ(jit::tier_ones_left_running(), before + 1);
    const jit::TierOne::Parts at_leave = first.tier_one->parts();
    EXPECT_LT(at_leave.taken, at_leave.total);
    first.tier_one.reset();
    const auto until = std::chrono::steady_clock::now() + hang_bound;
    while (jit::tier_ones_left_running() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(jit::tier_ones_left_running(), before) << "the left tier 1 didn't end";
    ASSERT_EQ(folders_in(cache), 1u);
    EXPECT_EQ(first.cache_folder, cache / first.cache_folder.filename());
    EXPECT_TRUE(jit::load_cache(first.cache_folder, jit::code_parts + 1));
}

// A full-speed entry that can't be used, beside a fast one or alone: one line, the fast tier, and
// tier 1 compiled again into the entry.
TEST(Tiers, ADamagedFullSpeedEntryFallsBackToTheFastTier) {
    Board board = calls_board();
    for (bool fast_entry_kept : {true, false}) {
        SCOPED_TRACE(fast_entry_kept ? "the fast entry kept" : "no fast entry");
        std::filesystem::path cache = testsupport::fresh_folder("tiers-damaged");
        jit::Options o = tier_options(cache);
        jit::PrepareResult cold = jit::prepare(board.spec, board.rom, o);
        const std::filesystem::path fast_folder = cold.cache_folder;
        const std::map<std::string, std::string> fast_files = files_in(fast_folder);
        jit::TierOne::Outcome done = cold.tier_one->wait();
        ASSERT_EQ(done.kind, jit::TierOne::Outcome::done) << done.error;
        cold.tier_one.reset();
        if (fast_entry_kept) {
            std::filesystem::create_directory(fast_folder);
            for (const auto& [name, bytes] : fast_files) std::ofstream(fast_folder / name, std::ios::binary) << bytes;
        }
        std::filesystem::remove(done.cache_folder / "part7.o");

        testing::internal::CaptureStdout();
        jit::PrepareResult fallen = jit::prepare(board.spec, board.rom, o);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, "jit: the full-speed code in the cache (" + done.cache_folder.string() +
                            ") is incomplete or damaged; not using it\n");
        EXPECT_EQ(fallen.tier, 0);
        EXPECT_EQ(fallen.from_cache, fast_entry_kept);
        ASSERT_TRUE(fallen.tier_one);
        ASSERT_EQ(fallen.tier_one->wait().kind, jit::TierOne::Outcome::done);
        EXPECT_TRUE(jit::load_cache(done.cache_folder, jit::code_parts + 1));
        EXPECT_EQ(folders_in(cache), 1u);
    }
}

// Tier 1's workers leave the boards and the main thread theirs.
TEST(Tiers, WorkersLeaveTheGameItsThreads) {
    struct Case {
        unsigned hardware, boards, limit, workers;
    };
    for (Case c : {Case{16, 1, 0, 14}, Case{16, 4, 0, 11}, Case{16, 1, 8, 8}, Case{4, 1, 0, 2}, Case{4, 4, 0, 1},
                   Case{3, 1, 0, 1}, Case{2, 1, 8, 1}, Case{1, 1, 0, 1}})
        EXPECT_EQ(jit::tier_one_workers(c.hardware, c.boards, c.limit), c.workers)
            << c.hardware << " threads, " << c.boards << " boards, limit " << c.limit;
}

}  // namespace
