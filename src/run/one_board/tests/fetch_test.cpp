// A cabinet state as its machine sends it (fixtures packed by the zstd program behind a head that
// python3's struct packs), the fetch of one through network play's mailbox, and the threads that
// fetch a gone seat's state.
#include "run/one_board/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "tools/input_table.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using tools::one_board::CabinetState;
using tools::one_board::Game;
using tools::one_board::RemoteBoard;

// A file that can't be opened reads as empty bytes, so a failed fixture shows up later as a wrong
// kind or size rather than here.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// another program opens it.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, but index 256 gives
// 1792 + 1, which is 1 in a byte. A piece put back at the wrong offset therefore compares unequal.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// The head (taken, sent) by python3's struct, then the zstd program's frame of `raw` made with
// `zstd_args` and cut to `keep` bytes (all when kAll), as a seat's PC would send it.
constexpr size_t kAll = ~size_t{0};
// Each call writes the same file names in `folder`, which must exist already, and returns the
// bytes read back, so earlier results stay good when a later call overwrites the files.
Bytes cabinet_state(const std::string& folder, const Bytes& raw, const std::vector<std::string>& zstd_args,
                    uint64_t taken, uint64_t sent, size_t keep = kAll) {
    write_file(folder + "/raw", raw);
    // -f lets zstd replace the raw.zst that an earlier call left in the same folder.
    std::vector<std::string> args{"/usr/bin/zstd", "-q", "-f"};
    args.insert(args.end(), zstd_args.begin(), zstd_args.end());
    args.insert(args.end(), {folder + "/raw", "-o", folder + "/raw.zst"});
    const auto z = testsupport::run_program(args);
    // gtest's ASSERT forms need a void function, so a failed program is only recorded here and the
    // next step still runs.
    EXPECT_EQ(z.exit_code, 0) << z.output;
    // '<QQ' packs two little-endian 8-byte counts without padding, `taken` first, so the frame
    // starts at byte 16. A `keep` of kAll goes over as -1, which the script takes as "don't cut".
    const auto p = testsupport::run_program(
        {"/usr/bin/python3", "-c",
         "import struct, sys\n"
         "body = open(sys.argv[1], 'rb').read()\n"
         "keep = int(sys.argv[4])\n"
         "open(sys.argv[5], 'wb').write(struct.pack('<QQ', int(sys.argv[2]), int(sys.argv[3])) + "
         "(body if keep < 0 else body[:keep]))\n",
         folder + "/raw.zst", std::to_string(taken), std::to_string(sent),
         keep == kAll ? "-1" : std::to_string(keep), folder + "/state"});
    EXPECT_EQ(p.exit_code, 0) << p.output;
    return read_file(folder + "/state");
}

}  // namespace

TEST(CabinetState, ReadsOnlyAHeadAndABodyWithinTheLimit) {
    const std::string folder = testsupport::fresh_folder("cabinet_state");
    const Bytes raw = pattern(70000);
    // All eight bytes of `taken` differ, so a wrong byte order shows, and `sent` is far from it,
    // so swapped counts show too.
    const Bytes whole = cabinet_state(folder, raw, {}, 0x1122334455667788ull, 9);
    struct Case {
        const char* what;
        Bytes bytes;
        CabinetState::Kind kind;
    };
    // The head is 16 bytes, so 16 bytes are a head alone and 15 are too few. The limit is on the
    // unpacked size: 0x3000000 zeros (50331648 bytes) pack to very little, yet one more byte makes
    // the state unusable.
    const Case cases[] = {
        {"the head and a frame", whole, CabinetState::kWhole},
        {"the head alone: its backup", Bytes(whole.begin(), whole.begin() + 16), CabinetState::kCountsOnly},
        {"short of the head", Bytes(whole.begin(), whole.begin() + 15), CabinetState::kUnusable},
        {"nothing", {}, CabinetState::kUnusable},
        {"a frame cut short", cabinet_state(folder, raw, {}, 1, 2, 200), CabinetState::kUnusable},
        {"a frame that doesn't say its size", cabinet_state(folder, raw, {"--no-content-size"}, 1, 2),
         CabinetState::kUnusable},
        {"a frame of exactly the limit", cabinet_state(folder, Bytes(0x3000000, 0), {}, 1, 2), CabinetState::kWhole},
        {"a frame one byte over the limit", cabinet_state(folder, Bytes(0x3000001, 0), {}, 1, 2),
         CabinetState::kUnusable},
    };
    for (const auto& c : cases) {
        const CabinetState got = tools::one_board::read_cabinet_state(c.bytes);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        // A head alone is usable but brings no board of its own, so `present` must stay false
        // until a backup fills it.
        EXPECT_EQ(got.board.present, c.kind == CabinetState::kWhole) << c.what;
        // A frame that fails must leave no partly unpacked bytes behind for a caller to load.
        if (c.kind == CabinetState::kUnusable) {
            EXPECT_TRUE(got.board.state.empty()) << c.what;
        }
    }
    const CabinetState got = tools::one_board::read_cabinet_state(whole);
    EXPECT_EQ(got.board.state, raw);
    EXPECT_EQ(got.board.taken, 0x1122334455667788ull);
    EXPECT_EQ(got.board.sent, 9u);
}

namespace {

// `play` is built from `table`, so `table` has to be declared first. The hooks that fetch() hands
// out hold `this`, so a Machine must stay in place for as long as they are used.
struct Machine {
    tools::InputTable table;
    tools::NetPlay play{table, 1, [](const std::string&) {}};
    std::vector<std::string> lines, notices;
    std::vector<std::pair<uint64_t, uint64_t>> whole_asks;
    std::optional<RemoteBoard> backup;
    tools::one_board::MachineFetch fetch() {
        tools::one_board::MachineFetch f;
        f.play = &play;
        f.print = [this](const std::string& l) { lines.push_back(l); };
        f.notice = [this](const std::string& t) { notices.push_back(t); };
        f.ask_whole = [this](uint64_t b, uint64_t fr) { whole_asks.emplace_back(b, fr); };
        // Gives whatever `backup` holds, for any board and frame; the choice by frame is tested
        // with kept_backup further down.
        f.from_backup = [this](uint64_t, uint64_t) { return backup; };
        // The tests put a state in before they fetch, so this short wait is run out only when
        // nothing came.
        f.wait = 20ms;
        return f;
    }
};

}  // namespace

TEST(CabinetState, FetchedFromTheMachineOrItsBackup) {
    const std::string folder = testsupport::fresh_folder("cabinet_fetch");
    const Bytes raw = pattern(5000);
    // The same counts as `from_copy` below, so one pair of checks does for both sources; the state
    // bytes tell which source was used.
    const Bytes whole = cabinet_state(folder, raw, {}, 40, 41);
    RemoteBoard from_copy;
    from_copy.state = Bytes(30, 1);
    from_copy.taken = 40;  // the backup's counts, the same as the machine's here
    from_copy.sent = 41;
    from_copy.present = true;
    struct Case {
        const char* what;
        std::optional<Bytes> body;  // put for board 2, frame 600
        bool with_backup;
        bool got;
        const char* line;  // the start of the one line printed, or nothing
        const char* notice;
        bool asked_whole;
    };
    // The 8-byte body is shorter than the head, so it gives a line but neither a notice nor an ask
    // for the whole board. In the last case a backup is there and still isn't used, because no
    // head came to call for it. The notices count seats from 1, so board 2 is seat 3.
    const Case cases[] = {
        {"whole", whole, false, true, "quarrend: board 2's state for frame 600: waited",
         "seat 3's cabinet state loaded (whole), waited", false},
        {"the head alone, a copy here", Bytes(whole.begin(), whole.begin() + 16), true, true,
         "quarrend: board 2's state for frame 600 (its backup): waited", "seat 3's cabinet state loaded (its backup)",
         false},
        {"the head alone, no copy", Bytes(whole.begin(), whole.begin() + 16), false, false,
         "quarrend: board 2's backup of frame 600 not here: its whole board asked for next\n",
         "seat 3's cabinet state can't be used: asked for whole", true},
        {"the frame the seat is at (our ask gone by)", Bytes(8, 1), false, false,
         "quarrend: board 2's state for frame 600 doesn't unpack", nullptr, false},
        {"nothing came", std::nullopt, true, false, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        Machine m;
        if (c.with_backup) m.backup = from_copy;
        // Goes in by the callback the session itself uses for an arriving state, so the fetch
        // finds it in the mailbox under board 2, frame 600.
        if (c.body) m.play.session_callbacks().on_board_state(2, 600, *c.body);
        m.play.session_callbacks().on_board_state(2, 601, whole);  // another frame: never taken
        auto got = tools::one_board::fetch_from_machine(m.fetch(), 2, 600);
        // Fatal, since the checks below read through `got`; the line and notice counts further
        // down are fatal for the same reason.
        ASSERT_EQ(got.has_value(), c.got) << c.what;
        if (c.got) {
            EXPECT_EQ(got->state, c.with_backup ? from_copy.state : raw) << c.what;
            EXPECT_EQ(got->taken, 40u) << c.what;
            EXPECT_EQ(got->sent, 41u) << c.what;
        }
        ASSERT_EQ(m.lines.size(), c.line ? 1u : 0u) << c.what;
        if (c.line) {
            // rfind from position 0 matches only at the start: the time waited follows in the text
            // and differs from run to run.
            EXPECT_EQ(m.lines[0].rfind(c.line, 0), 0u) << c.what << ": " << m.lines[0];
        }
        ASSERT_EQ(m.notices.size(), c.notice ? 1u : 0u) << c.what;
        if (c.notice) {
            EXPECT_EQ(m.notices[0].rfind(c.notice, 0), 0u) << c.what << ": " << m.notices[0];
        }
        EXPECT_EQ(m.whole_asks.size(), c.asked_whole ? 1u : 0u) << c.what;
        // The state of frame 601 must still be in the mailbox after the fetch of 600; 0ms looks
        // without waiting.
        EXPECT_TRUE(m.play.board_state_in(2, 601, 0ms)) << c.what;
    }
}

namespace {

struct Fetching {
    std::vector<std::string> lines;
    std::mutex lines_lock;
    // Held by pointer so that a test can destroy the game while its fetches still wait.
    std::unique_ptr<Game> game = std::make_unique<Game>();
    // `calls` rises as the hook is entered and `ended` once its wait is over, so the two being
    // equal means that no fetch is still waiting.
    std::atomic<int> calls{0}, ended{0};
    std::atomic<int> stopped_waits{0};

    // Each fetch waits for the game to reach frame + 1, then gives `result` (nothing: no copy
    // usable).
    void set_up(std::function<std::optional<RemoteBoard>(uint64_t frame)> result, bool with_copy = true) {
        // Fetch threads print through this too, hence the lock around `lines`.
        game->write_line = [this](const std::string& l) {
            std::lock_guard lock(lines_lock);
            lines.push_back(l);
        };
        game->settings.own = 0;
        // With no copy_of hook, seat_gone finds no copy of the board and starts no fetch.
        if (with_copy) game->settings.copy_of = [](uint64_t) { return std::optional<uint64_t>(100); };
        // `result` is captured by value because the hook runs long after set_up has returned.
        game->settings.fetch_state = [this, result](uint64_t, uint64_t frame, const Game::Settings::KeepGoing& go) {
            ++calls;
            // Blocks until progress() reports the frame after the one fetched, or until the fetch
            // is stopped, which gives false. A fetch of frame 1620 goes on at 1621.
            const bool reached = go(frame + 1);
            if (!reached) ++stopped_waits;
            // Counted before result() is called, as that may throw.
            ++ended;
            return reached ? result(frame) : std::nullopt;
        };
    }
    // Waits up to 10 s for the board's entry to be done and returns a copy, which the test can
    // read without the lock. If the time runs out, at() throws for a missing entry, or the entry
    // comes back not done and the caller's checks fail.
    Game::Fetched entry(uint64_t board) {
        std::unique_lock lock(game->mutex);
        // count() goes first so that operator[] doesn't create the very entry being waited for.
        game->states_changed.wait_for(lock, 10s, [&] { return game->states.count(board) && game->states[board].done; });
        return game->states.at(board);
    }
};

// The fill byte tells which fetch made the state: tests pass the frame cut to a byte, so 1620
// gives 84.
RemoteBoard state_of(uint8_t fill) {
    RemoteBoard b;
    b.state = Bytes(8, fill);
    b.present = true;
    return b;
}

}  // namespace

TEST(SeatGoneFetch, WaitsForTheGameAndLeavesTheStateDone) {
    Fetching f;
    f.set_up([](uint64_t frame) { return std::optional(state_of(uint8_t(frame))); });
    // Returns while the fetch still waits, so the entry can be seen here present but not done.
    f.game->seat_gone(2, 1620);
    {
        std::lock_guard lock(f.game->mutex);
        EXPECT_EQ(f.game->gone_with_backup, std::set<uint64_t>{2});
        EXPECT_EQ(f.game->asked_whole.at(2), 1620u);
        EXPECT_FALSE(f.game->states.at(2).done);
    }
    f.game->progress(1620);  // not yet 1621
    // Gives a fetch that wrongly went on at 1620 the time to finish and be noticed.
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(f.game->mutex);
        EXPECT_FALSE(f.game->states.at(2).done);
    }
    f.game->progress(1621);
    const auto e = f.entry(2);
    EXPECT_TRUE(e.present);
    EXPECT_EQ(e.state.state, Bytes(8, uint8_t(1620)));
}

TEST(SeatGoneFetch, WithoutACopyNoThreadAndGoneWithoutBackup) {
    Fetching f;
    // The result hook would give a state, so an empty `states` shows that it was never asked.
    f.set_up([](uint64_t) { return std::optional(state_of(1)); }, false);
    f.game->seat_gone(1, 900);
    EXPECT_EQ(f.game->fetch_threads(), 0u);
    std::lock_guard lock(f.game->mutex);
    EXPECT_EQ(f.game->gone_without_backup, std::set<uint64_t>{1});
    EXPECT_TRUE(f.game->gone_with_backup.empty());
    EXPECT_EQ(f.game->states.count(1), 0u);
}

// A seat gone, back and gone again: the earlier fetch is stopped and joined before the new one
// starts (they would race for the board's entry), so one thread a board; and a fetch that gives
// nothing clears what an earlier one left.
TEST(SeatGoneFetch, ANewFetchOfABoardStopsTheOldOneAndNothingClearsTheEntry) {
    Fetching f;
    // Atomic because the fetch threads read it while the test changes it.
    std::atomic<bool> give{true};
    f.set_up([&](uint64_t frame) { return give ? std::optional(state_of(uint8_t(frame))) : std::nullopt; });
    f.game->seat_gone(3, 500);
    f.game->seat_gone(3, 700);  // the first still waits for frame 501
    // Can be read at once, since the second seat_gone joined the first fetch before it returned.
    EXPECT_EQ(f.stopped_waits.load(), 1);
    EXPECT_EQ(f.game->fetch_threads(), 1u);
    f.game->progress(701);
    // 700 cut to a byte is 188, while the stopped fetch of frame 500 would have filled with 244.
    EXPECT_EQ(f.entry(3).state.state, Bytes(8, uint8_t(700)));

    // A third fetch giving nothing over a board whose fetched state nobody took.
    give = false;
    f.game->seat_gone(3, 800);
    {
        // The third fetch is waiting for frame 801, so the leftover is in place before it ends;
        // its thread shares the entry, hence the lock.
        std::lock_guard lock(f.game->mutex);
        f.game->states[3].state = state_of(9);  // as an earlier fetch would have left it
        f.game->states[3].present = true;
    }
    f.game->progress(801);
    const auto e = f.entry(3);
    EXPECT_FALSE(e.present);
    EXPECT_TRUE(e.state.state.empty());
    // The stopped fetch counts too: frames 500, 700 and 800.
    EXPECT_EQ(f.calls.load(), 3);
}

TEST(SeatGoneFetch, TheGameGoingStopsEveryWaitAndJoinsTheThreads) {
    Fetching f;
    f.set_up([](uint64_t) { return std::optional(state_of(1)); });
    // No progress is ever reported, so only the game's going can end these two waits. The loop
    // below lets both hooks be entered first, or the counts at the end could fall short.
    f.game->seat_gone(1, 5000);
    f.game->seat_gone(2, 6000);
    while (f.calls.load() < 2) std::this_thread::sleep_for(1ms);
    f.game.reset();  // would wait for frame 5001 for ever otherwise
    // Needs no waiting: destroying the game has joined both threads.
    EXPECT_EQ(f.stopped_waits.load(), 2);
    EXPECT_EQ(f.ended.load(), 2);
}

// A fetch that throws (or has no hook) leaves the entry done without a state, so that the board
// waiting for it goes on, and says why.
TEST(SeatGoneFetch, AFailedFetchIsDoneWithNothing) {
    Fetching f;
    // Thrown on the fetch's own thread once frame 101 is reached; there it has to become a printed
    // line and a done entry.
    f.set_up([](uint64_t) -> std::optional<RemoteBoard> { throw std::runtime_error("save state: a buffer's size"); });
    f.game->seat_gone(2, 100);
    f.game->progress(101);
    EXPECT_FALSE(f.entry(2).present);
    f.game->settings.fetch_state = nullptr;
    f.game->seat_gone(1, 100);
    EXPECT_FALSE(f.entry(1).present);
    // An entry being done doesn't show that its line is in, so the fetches are ended before the
    // lines are counted.
    f.game->stop_fetchers();
    std::lock_guard lock(f.lines_lock);
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], "board 0: board 2's state for frame 100 not fetched: save state: a buffer's size\n");
    // Only the start is compared, as the reason for a missing hook isn't text this test fixes.
    EXPECT_EQ(f.lines[1].rfind("board 0: board 1's state for frame 100 not fetched: ", 0), 0u);
}

// A head-only state is completed from the copy here at that very frame: the one kept as the
// state came (the copy may move on meanwhile), else the current copy once it is of that frame.
TEST(CabinetState, AHeadAloneTakesTheBackupKeptAtItsFrame) {
    struct Case {
        const char* what;
        // The frame board 2's copy is at when the head arrives, and again when the fetch runs; the
        // state asked for is of frame 900.
        uint64_t copy_at_arrival, copy_at_fetch;
        bool expected;  // the seat's whole copy on its way
        bool found;
    };
    // In the first case the copy has moved on to 1020 by the fetch, so only one kept at arrival
    // can serve. In the second nothing matched at arrival, but the current copy is at 900 by then.
    // Frames 600 and 700 never match, so the whole board is asked for.
    const Case cases[] = {
        {"the copy of the frame when the state came", 900, 1020, false, true},
        {"the copy reaching the frame later", 600, 900, false, true},
        {"a copy of another frame only", 600, 700, false, false},
        {"no copy at all", 0, 0, false, false},
        {"a whole copy on its way that never comes (5 s)", 600, 600, true, false},
    };
    for (const auto& c : cases) {
        Machine m;
        // Replaces the whole entry under the copies' lock, as a newer copy would. The state is
        // filled from the frame, so 900 gives bytes of 132 and 1020 gives 252.
        const auto set_copy = [&](uint64_t frame) {
            std::lock_guard lock(m.play.copies.mutex);
            m.play.copies.copies[2] = {};
            m.play.copies.copies[2].frame = frame;
            m.play.copies.copies[2].taken = 7;
            m.play.copies.copies[2].state = Bytes(12, uint8_t(frame));
            m.play.copies.copies[2].buffers = {Bytes(4, 1)};
            if (c.expected) m.play.copies.expected[2] = 0;
        };
        set_copy(c.copy_at_arrival);
        // A head alone with both counts 0, so the `taken` of 7 checked below can only come from
        // the copy. It must arrive between the two set_copy calls, because arrival is when the
        // matching copy is kept.
        m.play.session_callbacks().on_board_state(2, 900, Bytes(16, 0));
        set_copy(c.copy_at_fetch);
        auto f = m.fetch();
        // Puts the real lookup in place of the fixed backup that Machine gives.
        f.from_backup = [&](uint64_t b, uint64_t fr) { return tools::one_board::kept_backup(m.play, b, fr); };
        auto got = tools::one_board::fetch_from_machine(f, 2, 900);
        ASSERT_EQ(got.has_value(), c.found) << c.what;
        if (!c.found) {
            // With no backup of the frame, the fetch asks for the whole board exactly once, also
            // after waiting in vain for a copy on its way.
            EXPECT_EQ(m.whole_asks.size(), 1u) << c.what;
            continue;
        }
        EXPECT_EQ(got->state, Bytes(12, uint8_t(900))) << c.what;
        // The copy's buffers have to come along with its state.
        EXPECT_EQ(got->buffers, std::vector<Bytes>{Bytes(4, 1)}) << c.what;
        EXPECT_EQ(got->taken, 7u) << c.what;
        EXPECT_EQ(m.lines.at(0).rfind("quarrend: board 2's state for frame 900 (its backup): waited", 0), 0u) << c.what;
    }
}
