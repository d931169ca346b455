// The save of every cabinet over boards of the synthetic set on one link ring, called as the frame
// step of a network game will call it (each board at its safe point of the same frame): the linked
// state's file, the taker that replaces it, loading it into fresh boards on a fresh ring (which
// save it again byte for byte), the ring's two refusals, and the slots' generations.
#include "play/net_save_job.hpp"

#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "run/tests/support/translated_set.hpp"
#include "saves/linked_state.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
        // Saved again, to a taker this time: the same bytes.
        std::vector<uint8_t> again;
        std::string name;
        fresh.shared.save_path = "taken.state";
        fresh.shared.on_saved = [&](std::string n2, std::vector<uint8_t> state) {
            name = std::move(n2);
            again = std::move(state);
        };
        NetSaveJob job2(n, [&] { return &fresh.ring; }, [&](const std::string& l) { lines += l; });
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
