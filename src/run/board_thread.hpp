// The board threads: every board of this PC runs on a thread of its own inside the translated
// game's loop. A thread sets its board up, waits for its first turn, runs until the run ends (a
// stop, the reset code returning, an abort of every board, a guest failure), turns the ending into
// one status text, writes the board's memories back into its slot, and waits at the end barrier
// for the other boards before its board is taken down. `Shared` (run/shared.hpp) is the record
// all of them and the main thread share.
#pragma once

#include "run/linked_rollback.hpp"
#include "run/one_board_start.hpp"
#include "run/shared.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/turns.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace m3 {
class LinkRing;
}

namespace tools::one_board {
class Game;
}


// One board's run, as the board thread drives it: the board itself, its guest code and its hooks.
// The program's is built over the translated game; tests give their own.
class BoardRun {
public:
    virtual ~BoardRun() = default;
    // Builds the board and reads its start data (may throw). Until set_up returns the board
    // counts as not running.
    virtual void set_up() = 0;
    // Runs the guest code: from the reset address, or on from the loaded or rewound state when
    // `resume`. Returns when the game's reset code came back; otherwise ends by an exception.
    virtual void run(bool resume) = 0;
    virtual bool resume_at_start() const { return false; }
    // Not empty: reading the start state failed, and the run fails with it.
    virtual std::string load_error() const { return {}; }
    virtual uint32_t guest_address() const { return 0; }
    virtual uint64_t frames() const = 0;
    // After a CodeSwitch: onto the code that the board's frame end found; the run resumes.
    virtual void switch_code() {}
    // The end-of-run reports.
    virtual void report() {}
    // The board's EEPROM and backup RAM into its slot (under the game's lock).
    virtual void write_back(BoardSlot&) {}
    // Frees what no other board reaches (renderers, caches) before the end barrier.
    virtual void free_private() {}
};
using BoardRunMaker = std::function<std::unique_ptr<BoardRun>(size_t board)>;

// The body of a board thread after its naming: runs the board and passes the end barrier.
void run_game(size_t board, BoardRun& run, tools::Turns& turns, Shared& shared);
// A board thread: names itself, makes and runs its board, and turns what leaves into a status.
void board_thread(size_t board, const BoardRunMaker& make, tools::Turns& turns, Shared& shared);

// The boards of one run: their link ring, their rollback, their turns and their threads.
struct BoardThreads {
    std::unique_ptr<m3::LinkRing> ring;
    std::unique_ptr<tools::rollback::Linked> rollback;
    uint64_t checked_frame = ~0ull;  // the rollback's last frame looked at by the meeting; all ones: none
    RollbackDepths depths;
    std::unique_ptr<tools::Turns> turns;
    std::vector<std::thread> threads;
    // A network game's one-board game, made fresh by every start of the boards with more than one
    // board (none with every board always), and its seat in the run loop. `one_board_start` sets
    // the game up over the standing boards when a meeting switches to one board and returns the
    // frame it runs one board from; without it the switch waits.
    std::unique_ptr<tools::one_board::Game> one_board_game;
    std::unique_ptr<OneBoardRun> one_board_run;
    std::function<uint64_t(tools::one_board::Game&)> one_board_start;
    BoardThreads();  // out of line: the game is only declared here
    ~BoardThreads();
};

// Makes the link ring (for more than one board) and the turns. In a network game the boards run
// together and meet at a barrier; in single play linked boards take turns, since their ring may be
// driven by one thread at a time. A network game's ring delivers its packets only at the meetings,
// due a meeting's time after they were sent, so that every PC's boards see them at the same point;
// with `Shared::rollback_asked` and the input table it also gets its rollback, sized to the memory
// free, whose going back runs at the meetings. `on_meeting` runs after that, at every meeting.
void start_boards(Shared& shared, BoardThreads& boards, std::function<void()> on_meeting = {});
// The network game's meeting: the ring's packets delivered, and once a frame, when every board has
// ended it, the rollback's look at the inputs (going back when one was guessed wrong); then the
// switch into one board once the inputs are in up to this board's frame, and back to every board
// once every other cabinet is whole here and no hand-back waits.
void boards_met(Shared& shared, BoardThreads& boards);
// One thread per board, board 0 first.
void start_board_threads(Shared& shared, BoardThreads& boards, const BoardRunMaker& make);
// Stops the run, wakes every wait for inputs, and joins the threads.
void stop_board_threads(Shared& shared, BoardThreads& boards);
