// A network game's switch to one board over the standing boards: see net_one_board.hpp.
#include "run/net_one_board.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "jit/board_build.hpp"
#include "run/cabinet_side_runs.hpp"
#include "run/game_board.hpp"
#include "run/one_board/game.hpp"
#include "run/one_board/set_up_hooks.hpp"
#include "run/remote/clock.hpp"

// Makes a record over each running board, has the one-board game set up from those records, then
// gives the staying board's Cabinets to its frame step as side runs. Board threads enter their
// runs through board_made, and switch_on needs an entry for every board it covers. The records and
// side runs stay owned here because the game, the step and the shared state hold plain pointers to
// them.
struct NetOneBoard::Record {
    explicit Record(recomp::FrameTiming& timing) : clock(timing) {}
    tools::remote::Clock clock;
    tools::one_board::Board board;
};

NetOneBoard::NetOneBoard(Shared& shared) : shared_(shared) {}

NetOneBoard::~NetOneBoard() = default;

void NetOneBoard::board_made(size_t board, GameBoardRun* run) {
    if (board < kBoardSlots) runs_[board] = run;
}

uint64_t NetOneBoard::switch_on(tools::one_board::Game& game, m3::LinkRing* ring, tools::rollback::Linked* rollback) {
    // No seats counts as one board, so with 0 seats only own_board 0 gets past the check below;
    // more seats than slots are cut to kBoardSlots.
    const size_t n = shared_.seats == 0 ? 1 : std::min<uint64_t>(shared_.seats, kBoardSlots);
    const size_t own = static_cast<size_t>(shared_.own_board);
    if (own >= n) throw std::runtime_error("no board of our own to run one board from");
    std::array<std::unique_ptr<Record>, kBoardSlots> records;
    std::vector<tools::one_board::Board*> boards(n, nullptr);
    for (size_t b = 0; b < n; ++b) {
        GameBoardRun* run = runs_[b];
        // Throwing here leaves the records and side runs of an earlier switch as they were.
        if (!run) throw std::runtime_error("board " + std::to_string(b) + " isn't running");
        recomp::Board& real = run->board();
        // On the heap, so the board and clock addresses taken below stay good when the array is
        // moved into records_.
        records[b] = std::make_unique<Record>(real.timing());
        tools::one_board::Board& g = records[b]->board;
        g.context = &real.context();
        g.bus = &real.bus();
        g.timing = &real.timing();
        g.clock = &records[b]->clock;
        g.index = b;
        g.inputs = shared_.inputs;
        boards[b] = &g;
    }

    tools::net_frame::OneBoardSetUp up;
    up.play = shared_.net_play;
    up.inputs = shared_.inputs;
    up.rollback = rollback;
    up.ring = ring;
    up.boards = boards;
    up.own_seat = !shared_.spectator;
    up.own_board = own;
    up.board_count = n;
    up.copies = shared_.net_play != nullptr;
    up.real_packets = shared_.net_play != nullptr;
    up.game = game.settings;
    up.prefix = prefix;
    const uint64_t now = tools::net_frame::set_up_one_board(game, up);

    // The game points at the new records from here: the old ones (a switch before) go now.
    records_ = std::move(records);
    tools::one_board::Board& staying = records_[own]->board;
    GameBoardRun& run = *runs_[own].load();
    auto side = std::make_unique<CabinetSideRuns>(*staying.cabinets, own);
    run.step().set_side_runs(side.get());
    run.side_runs = side.get();
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        shared_.one_board_records[own] = side.get();
    }
    // Frees an earlier switch's side runs, so it comes after this board's step, run and shared
    // entry point at the new ones.
    side_runs_ = std::move(side);
    return now;
}
