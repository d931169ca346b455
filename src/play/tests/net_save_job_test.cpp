// The save of every cabinet over boards of the synthetic set on one link ring, called as the frame
// step of a network game will call it (each board at its safe point of the same frame): the linked
// state's file, the taker that replaces it, loading it into fresh boards on a fresh ring (which
// save it again byte for byte, into memory readied beforehand, and run on as the unbroken run
// did), the ring's two refusals, and the slots' generations.
#include "play/net_save_job.hpp"

#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "m3/switches.hpp"
#include "run/board_thread.hpp"
#include "run/game_board.hpp"
#include "run/tests/support/translated_set.hpp"
#include "saves/linked_state.hpp"
#include "tools/input_table.hpp"
#include "tools/rollback/linked.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

namespace {

class NetSaves : public testing::Test {
protected:
    static void SetUpTestSuite() { rom_ = testsupport::translated_synthetic_set("plain").release(); }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }

    // n boards on one ring, each in its slot of the record.
    struct Game {
        m3::LinkRing ring;
        std::vector<std::unique_ptr<recomp::Board>> boards;
        Shared shared;
        Game(const m3::RomSet& rom, size_t n) : ring(n) {
            for (size_t b = 0; b < n; ++b) {
                recomp::BoardSettings s;
                s.ring = &ring;
                s.ring_board = b;
                s.clock_seconds = 1234567890;  // states compared across games: not the host's clock
                boards.push_back(std::make_unique<recomp::Board>(rom, jit::function_rows(), jit::block_rows(), s));
                boards.back()->timing().frames = 40;
                boards.back()->context().block_count = 1;  // at a safe point: inside its first block
                boards.back()->bus().ram[0x1000 + b] = static_cast<uint8_t>(0xA0 + b);
                shared.boards[b].bus = &boards.back()->bus();
            }
        }
        void save(NetSaveJob& job, size_t b) {
            recomp::Board& board = *boards[b];
            job.save(board.context(), board.timing(), board.bus(), {}, shared);
        }
    };

    static m3::RomSet* rom_;
};
m3::RomSet* NetSaves::rom_ = nullptr;

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(NetSaves, EveryBoardsStateLinkedLoadsIntoFreshBoardsAndSavesTheSame) {
    for (size_t n : {2u, 4u}) {
        SCOPED_TRACE(n);
        const std::string path = testsupport::fresh_folder("net-save") + "quarrend-net-40.state";
        Game game(*rom_, n);
        game.shared.save_path = path;
        std::string lines;
        NetSaveJob job(n, [&] { return &game.ring; }, [&](const std::string& l) { lines += l; });
        for (size_t b = 0; b < n; ++b) game.save(job, b);
        job.wait();
        const std::vector<uint8_t> file = slurp(path);
        ASSERT_TRUE(saves::is_linked_state(file));
        EXPECT_EQ(lines, "Saved " + path + ": " + std::to_string(n) + " linked boards, " + std::to_string(file.size()) +
                             " bytes\n");

        auto info = testsupport::run_program({testsupport::built_program("qdev"), "save-info", path});
        EXPECT_EQ(info.exit_code, 0) << info.output;
        EXPECT_NE(info.output.find("  " + std::to_string(n) + " linked boards: "), std::string::npos) << info.output;

        // Into fresh boards on a fresh ring.
        Game fresh(*rom_, n);
        std::vector<std::vector<uint8_t>> states(n);
        saves::read_linked_state(file, &fresh.ring, states);
        for (size_t b = 0; b < n; ++b) {
            m3::State s(states[b].data(), states[b].size());
            fresh.boards[b]->transfer_state(s);
            EXPECT_EQ(fresh.boards[b]->bus().ram[0x1000 + b], 0xA0 + b);
            EXPECT_EQ(fresh.boards[b]->timing().frames, 40u);
            // The guest resumes at the block it was saved in, which counts it again.
            fresh.boards[b]->context().block_count += 1;
        }
        // Saved again, to a taker this time, into memory readied for the first saves: the same bytes.
        std::vector<uint8_t> again;
        std::string name;
        fresh.shared.save_path = "taken.state";
        fresh.shared.on_saved = [&](std::string n2, std::vector<uint8_t> state) {
            name = std::move(n2);
            again = std::move(state);
        };
        NetSaveJob job2(n, [&] { return &fresh.ring; }, [&](const std::string& l) { lines += l; });
        job2.prepare_first_saves();
        job2.wait();
        for (size_t b = 0; b < n; ++b) fresh.save(job2, b);
        job2.wait();
        EXPECT_EQ(name, "taken.state");
        EXPECT_TRUE(again == file);

        // Another number of boards, and a ring whose boards haven't all saved.
        m3::LinkRing other(n + 1);
        std::string error;
        try {
            saves::read_linked_state(file, &other, states);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "save state: for another number of linked boards");
        m3::State half;
        saves::save_without_sound(fresh.boards[0]->context(), fresh.boards[0]->timing(), fresh.boards[0]->bus());
        error.clear();
        try {
            fresh.ring.transfer_state(half);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "save state: not every linked board has saved");
    }
}

TEST_F(NetSaves, ABoardOfALaterFrameStartsTheSaveAfresh) {
    Game game(*rom_, 2);
    int taken = 0;
    std::vector<uint8_t> linked;
    game.shared.on_saved = [&](std::string, std::vector<uint8_t> state) {
        ++taken;
        linked = std::move(state);
    };
    NetSaveJob job(2, [&] { return &game.ring; });
    game.save(job, 0);  // frame 40
    game.boards[1]->timing().frames = 41;
    game.save(job, 1);  // frame 41: board 0's slot is dropped
    job.wait();
    EXPECT_EQ(taken, 0);
    game.boards[0]->timing().frames = 41;
    game.save(job, 0);
    job.wait();
    ASSERT_EQ(taken, 1);
    Game fresh(*rom_, 2);
    std::vector<std::vector<uint8_t>> states(2);
    saves::read_linked_state(linked, &fresh.ring, states);
    for (size_t b = 0; b < 2; ++b) {
        m3::State s(states[b].data(), states[b].size());
        fresh.boards[b]->transfer_state(s);
        EXPECT_EQ(fresh.boards[b]->timing().frames, 41u) << b;
    }
}

namespace {

// A board of the run loop that starts from a state of its own, as a network game's boards start
// from the host's: loaded once the board is built, before any board runs.
class LoadedBoardRun final : public BoardRun {
public:
    LoadedBoardRun(std::unique_ptr<GameBoardRun> run, std::vector<uint8_t> state)
        : run_(std::move(run)), state_(std::move(state)) {}
    void set_up() override {
        run_->set_up();
        m3::State s(state_.data(), state_.size());
        run_->board().transfer_state(s, run_->sound_section());
    }
    void run(bool) override { run_->run(true); }
    bool resume_at_start() const override { return true; }
    uint32_t guest_address() const override { return run_->guest_address(); }
    uint64_t frames() const override { return run_->frames(); }
    void switch_code() override { run_->switch_code(); }
    void report() override { run_->report(); }
    void write_back(BoardSlot& slot) override { run_->write_back(slot); }
    void free_private() override { run_->free_private(); }

private:
    std::unique_ptr<GameBoardRun> run_;
    std::vector<uint8_t> state_;
};

// Drives a board's simulated net board between frames as a game would: set up at the first frame
// ends (board 0 the ring's master, 0x20-byte frames), then once it runs, each frame the board's own
// slot carries its number and frame, and the slots that came round the ring are copied into work
// RAM, where the frame's hash sees them.
void drive_net_board(recomp::Board& board, size_t b) {
    constexpr uint32_t bank = 0xC0000000, regs = 0xC0010000, program = 0xC0020000;
    m3::NetBoardDevice& net = board.bus().net_device();
    const uint64_t f = board.timing().frames;
    if (f == 1) {
        const uint8_t setup[] = {0, uint8_t(b == 0 ? 0 : 1), 0x00, 0x08, 0x20, 0x00};
        for (uint32_t i = 0; i < sizeof setup; ++i) net.write8(program + 2 * (0x400 + i), setup[i]);
        net.write32(regs + 2 * 0xC0, 0x00010000);
    } else if (f == 2) {
        net.write32(regs + 2 * 0x88, 0x00F00000);
    } else if (f > 2) {
        net.write32(bank + 0x100, uint32_t(f << 8 | b));
        for (uint32_t o = 0; o < 0x80; ++o) board.bus().write8(0x2000 + o, net.read8(bank + 0x100 + o));
    }
}

// n linked boards run on their threads to frame `last`: each asks its part of the save of every
// cabinet at the frames given, and notes its work RAM's hash at the end of every frame after
// `from`. With states, each board starts from its own and the ring from the linked state's.
struct LinkedRun {
    std::vector<std::map<uint64_t, size_t>> ram_hashes;
    std::vector<std::vector<uint8_t>> saved;  // the linked states, in the order taken
    std::vector<std::string> net_boards;      // each net board at the last frame
    std::string out;
};

LinkedRun run_linked(const m3::RomSet& rom, size_t n, uint64_t from, uint64_t last, std::vector<uint64_t> save_at,
                     const std::vector<uint8_t>* linked = nullptr) {
    LinkedRun r;
    r.ram_hashes.resize(n);
    r.net_boards.resize(n);
    Shared shared;
    m3::FaultRecord faults;
    shared.faults = &faults;
    shared.seats = n;
    shared.stop_at_frame = last;
    shared.fast_forward = true;
    shared.real_net_board = false;
    std::mutex saved_lock;
    shared.on_saved = [&](std::string, std::vector<uint8_t> state) {
        std::lock_guard<std::mutex> g(saved_lock);
        r.saved.push_back(std::move(state));
    };
    BoardThreads boards;
    BoardTimes times;
    start_boards(shared, boards);
    NetSaveJob job(n, [&] { return boards.ring.get(); });
    shared.save_job = &job;
    std::vector<std::vector<uint8_t>> states(n);
    if (linked) saves::read_linked_state(*linked, boards.ring.get(), states);
    ::testing::internal::CaptureStdout();
    start_board_threads(shared, boards, [&](size_t b) -> std::unique_ptr<BoardRun> {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
        run->before_frame_step = [&, b](recomp::Board& board) {
            drive_net_board(board, b);
            const uint64_t f = board.timing().frames;
            if (f == last) r.net_boards[b] = board.bus().net_device().describe();
            if (f > from) {
                const auto* ram = reinterpret_cast<const char*>(board.bus().ram);
                r.ram_hashes[b][f] = std::hash<std::string_view>{}(std::string_view(ram, m3::Bus::ram_size));
            }
            if (std::find(save_at.begin(), save_at.end(), f) != save_at.end())
                board.context().at_safe_point([&job, &board, &shared](uint32_t) {
                    job.save(board.context(), board.timing(), board.bus(), {}, shared);
                });
        };
        if (!linked) return run;
        return std::make_unique<LoadedBoardRun>(std::move(run), std::move(states[b]));
    });
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    job.wait();
    r.out = ::testing::internal::GetCapturedStdout();
    for (size_t b = 0; b < n; ++b) EXPECT_EQ(shared.boards[b].status, "quit") << b << "\n" << r.out;
    EXPECT_EQ(faults.count(), 0u) << r.out;
    return r;
}

}  // namespace

// The save of every cabinet taken as the boards run on their ring, loaded into fresh boards on a
// fresh ring: each board's RAM equals the unbroken run's at the end of every later frame, and a save
// taken later is the same linked state byte for byte.
TEST_F(NetSaves, ALinkedStateLoadedRunsOnAsTheUnbrokenRun) {
    constexpr uint64_t kSaved = 20, kAgain = 50, kLast = 60;
    for (size_t n : {2u, 4u}) {
        SCOPED_TRACE(n);
        LinkedRun whole = run_linked(*rom_, n, kSaved, kLast, {kSaved, kAgain});
        ASSERT_EQ(whole.saved.size(), 2u) << whole.out;
        LinkedRun loaded = run_linked(*rom_, n, kSaved, kLast, {kAgain}, &whole.saved[0]);
        ASSERT_EQ(loaded.saved.size(), 1u) << loaded.out;
        for (size_t b = 0; b < n; ++b) {
            EXPECT_NE(whole.net_boards[b].find("state ready"), std::string::npos) << whole.net_boards[b];
            EXPECT_EQ(loaded.net_boards[b], whole.net_boards[b]);
            EXPECT_EQ(whole.ram_hashes[b].size(), kLast - kSaved) << b;
            EXPECT_TRUE(loaded.ram_hashes[b] == whole.ram_hashes[b]) << "board " << b << "'s RAM differs";
        }
        EXPECT_TRUE(loaded.saved[0] == whole.saved[1]) << "the later linked states differ";
        EXPECT_FALSE(whole.saved[0] == whole.saved[1]);
    }
}

TEST_F(NetSaves, WithARollbackTheRingsSaveMarksStayForItsCut) {
    // The rollback cuts the ring at the next meeting from the marks its snapshots set at this same
    // safe point: a save forgetting them left that frame impossible to go back to.
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback);
        Game game(*rom_, 2);
        tools::InputTable inputs;
        tools::rollback::Linked linked(8, &game.ring, inputs, 2);
        if (rollback) game.shared.rollback = &linked;
        game.shared.on_saved = [](std::string, std::vector<uint8_t>) {};
        NetSaveJob job(2, [&] { return &game.ring; });
        for (size_t b = 0; b < 2; ++b) game.save(job, b);
        job.wait();
        EXPECT_EQ(game.ring.all_saved(), rollback);
    }
}

TEST_F(NetSaves, ANetworkGamesSaveCutsTheRingAtTheNextMeeting) {
    // A network game's boards run at once between meetings: the ring is read only at one, where
    // every board waits, from the marks the boards' saves set; the state is the one a cut at the
    // last save gives.
    struct Net final : NetGame {
        void stop_inputs() override {}
    } net;
    std::map<bool, std::vector<uint8_t>> states;
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network);
        Game game(*rom_, 2);
        if (network) game.shared.net = &net;
        std::vector<uint8_t> got;
        game.shared.on_saved = [&](std::string, std::vector<uint8_t> state) { got = std::move(state); };
        NetSaveJob job(2, [&] { return &game.ring; });
        for (size_t b = 0; b < 2; ++b) game.save(job, b);
        job.wait();
        EXPECT_EQ(got.empty(), network);
        EXPECT_EQ(game.ring.all_saved(), network) << "the marks stay until the cut";
        job.at_meeting();
        job.wait();
        ASSERT_FALSE(got.empty());
        EXPECT_FALSE(game.ring.all_saved());
        job.at_meeting();  // once
        states[network] = got;
    }
    EXPECT_EQ(states[true], states[false]);
}
