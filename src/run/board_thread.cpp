// The board threads: see board_thread.hpp.
#include "run/board_thread.hpp"

#include "jit/board_build.hpp"
#include "jit/frame_timing.hpp"
#include "jit/runtime_errors.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/link/link_ring.hpp"
#include "net/transport/direct_room.hpp"
#include "m3/switches.hpp"
#include "platform/thread.hpp"
#include "run/one_board/game.hpp"
#include "run/run_exceptions.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const char* report_thread_name(size_t board) {
    static const char* const names[] = {"game board 1", "game board 2", "game board 3", "game board 4"};
    return board < 4 ? names[board] : "a game board";
}

// From the count of running boards on: whatever way the run leaves, the board leaves its turn
// and waits at the end barrier until every board has finished its run.
class EndBarrier {
public:
    EndBarrier(size_t board, tools::Turns& turns, Shared& shared) : board_(board), turns_(turns), shared_(shared) {
        std::lock_guard<std::mutex> g(shared_.end_lock);
        ++shared_.running_boards;
    }
    ~EndBarrier() {
        turns_.leave(board_);  // a second leave is harmless
        std::unique_lock<std::mutex> g(shared_.end_lock);
        if (--shared_.running_boards == 0) {
            g.unlock();
            shared_.all_ended.notify_all();
        } else {
            shared_.all_ended.wait(g, [&] { return shared_.running_boards == 0; });
        }
    }

private:
    size_t board_;
    tools::Turns& turns_;
    Shared& shared_;
};

}  // namespace

void run_game(size_t b, BoardRun& run, tools::Turns& turns, Shared& shared) {
    run.set_up();
    EndBarrier end(b, turns, shared);
    turns.wait_turn(b);

    std::string status;
    bool resume = run.resume_at_start();
    bool failed = false;
    for (;;) {
        try {
            if (std::string e = run.load_error(); !e.empty())
                throw recomp::GuestError(run.guest_address(), "save state " + e);
            run.run(resume);
            status = "the reset code returned";
        } catch (const tools::rollback::Rewound&) {
            resume = true;
            continue;
        } catch (const CodeSwitch&) {
            run.switch_code();
            resume = true;
            continue;
        } catch (const tools::one_board::HandedBack& back) {
            // A shadow that its side runs took back: it runs on once it is a shadow again.
            if (OneBoardGame* game = shared.one_board; game && game->hand_back(b, turns, back.count, status)) {
                status.clear();
                resume = true;
                continue;
            }
            if (!shared.one_board) status = "handed back without a one-board game";
        } catch (const Stop&) {
        } catch (const tools::Turns::Aborted& e) {
            status = "the game stopped: " + e.reason;
        } catch (const recomp::MissingCode& e) {
            status = e.what();
            failed = true;
        } catch (const recomp::GuestError& e) {
            status = e.what();
            failed = true;
        } catch (const std::exception& e) {
            status = std::string("error: ") + e.what();
            failed = true;
        }
        break;
    }
    if (failed) {
        std::printf("quarrend: board %zu failed at frame %llu: %s: the game stops\n", b,
                    static_cast<unsigned long long>(run.frames()), status.c_str());
        std::fflush(stdout);
        const std::string fault = "board " + std::to_string(b) + " failed: " + status;
        shared.fault_record().record(fault);
        turns.abort(fault);
    }

    run.report();
    // Nothing of the one-board game waits on the staying board once its run is over.
    if (OneBoardGame* game = shared.one_board; game && b == shared.own_board) game->staying_board_ended();
    turns.leave(b);
    {
        std::lock_guard<std::mutex> g(shared.lock);
        if (b < kBoardSlots) {
            BoardSlot& slot = shared.boards[b];
            slot.status = status.empty() ? "quit" : status;
            run.write_back(slot);
            slot.bus = nullptr;
        }
    }
    run.free_private();
}

void board_thread(size_t b, const BoardRunMaker& make, tools::Turns& turns, Shared& shared) {
    platform::name_this_thread(b == 0 ? "game" : "game (another board)", report_thread_name(b));
    auto set_status = [&](const std::string& status) {
        std::lock_guard<std::mutex> g(shared.lock);
        if (b < kBoardSlots) shared.boards[b].status = status;
        turns.leave(b);
    };
    try {
        std::unique_ptr<BoardRun> run = make(b);
        run_game(b, *run, turns, shared);
    } catch (const tools::Turns::Aborted& e) {
        set_status("the game stopped: " + e.reason);
    } catch (const std::exception& e) {
        std::printf("quarrend: board %zu failed: %s: the game stops\n", b, e.what());
        std::fflush(stdout);
        turns.abort("board " + std::to_string(b) + " failed: error: " + e.what());
        set_status(std::string("error: ") + e.what());
    }
}

BoardThreads::BoardThreads() = default;

BoardThreads::~BoardThreads() {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

// The node check's record for this run: our seat (none for a spectator), the boards and the
// settle test, and the ring's packets after what the ring already hands them to: the receiving
// board's packet history first, then the check.
static void check_packets(Shared& shared, BoardThreads& boards, size_t n) {
    tools::NetPlay* play = shared.net_play;
    tools::rollback::Linked* linked = boards.rollback.get();
    std::function<bool(uint64_t)> settled;
    if (linked) settled = [linked](uint64_t frame) { return linked->settled(frame); };
    play->start_node_check(n, shared.spectator ? -1 : static_cast<int64_t>(shared.own_board),
                           recomp::FrameTiming::frame_cycles(recomp::board_clock), std::move(settled));
    if (!boards.ring) return;
    // The ring's stamps are link time, which the comm board counts at its link rate.
    constexpr uint64_t rate = m3::CommBoard::standard_preset().link_ticks_per_second;
    m3::LinkRing::State& ring = *boards.ring->state;
    ring.on_passed = [play, before = std::move(ring.on_passed)](uint64_t receiver, uint64_t seq, uint64_t due,
                                                               const std::vector<uint8_t>& bytes) {
        if (before) before(receiver, seq, due, bytes);
        play->ring_packet(receiver, seq, due, bytes);
        const uint64_t cycles = due / rate * recomp::board_clock + due % rate * recomp::board_clock / rate;
        play->node_packet(receiver, seq, cycles, bytes);
    };
}

// The ring's packets into the packet log, after what the ring already hands them to: each as its
// sender sent it and as the next board took it.
static void log_ring_packets(const std::function<void(const Shared::LinkPacket&)>& log, m3::LinkRing::State& ring,
                             size_t n) {
    ring.on_sent = [log, before = std::move(ring.on_sent)](uint64_t sender, uint64_t seq,
                                                           const std::vector<uint8_t>& bytes) {
        if (before) before(sender, seq, bytes);
        log({size_t(sender), 'S', 0, uint8_t(sender), seq, 0, bytes.data(), bytes.size()});
    };
    ring.on_passed = [log, n, before = std::move(ring.on_passed)](uint64_t receiver, uint64_t seq, uint64_t due,
                                                                  const std::vector<uint8_t>& bytes) {
        if (before) before(receiver, seq, due, bytes);
        log({size_t(receiver), 'R', 0, uint8_t((receiver + n - 1) % n), seq, due, bytes.data(), bytes.size()});
    };
}

// Every start of the boards begins with every board here and a one-board game of its own, in its
// first state, which the meetings switch to when asked (at once with one board from the start).
static void new_one_board_game(Shared& shared, BoardThreads& boards, size_t n, bool together) {
    if (shared.one_board == boards.one_board_run.get()) shared.one_board = nullptr;
    boards.one_board_run.reset();
    boards.one_board_game.reset();
    {
        std::lock_guard<std::mutex> g(shared.lock);
        shared.one_board_records.fill(nullptr);
    }
    shared.one_board_on = false;
    shared.back_to_every_board = false;
    shared.one_board_seat = -1;
    shared.one_board_from = ~0ull;
    if (!together || n < 2 || shared.net_board_mode == 2) return;
    boards.one_board_game = std::make_unique<tools::one_board::Game>();
    tools::one_board::Game::Settings& s = boards.one_board_game->settings;
    s.coin_window = 60;
    s.check_shadows = true;
    s.side_slack = 8;
    s.master_lead = 0;
    boards.one_board_run = std::make_unique<OneBoardRun>(*boards.one_board_game);
    shared.one_board_on = shared.net_board_mode == 1;
}

void start_boards(Shared& shared, BoardThreads& boards, std::function<void()> on_meeting) {
    const size_t n = shared.seats == 0 ? 1 : std::min<uint64_t>(shared.seats, kBoardSlots);
    shared.rollback = nullptr;
    boards.rollback.reset();
    shared.rollback_depth = 0;
    shared.rollback_window = 0;
    shared.time_sync = false;
    boards.ring.reset();
    if (n > 1) boards.ring = std::make_unique<m3::LinkRing>(n);
    const bool together = shared.net != nullptr;
    if (together) {
        if (boards.ring) {
            // 53 meetings a frame (every eighth of its 424 lines): a packet is due one meeting on.
            m3::LinkRing::State& ring = *boards.ring->state;
            ring.via_outboxes = true;
            ring.delay = (recomp::FrameTiming::frame_cycles(recomp::board_clock) + 52) / 53;
        }
        for (auto& ended : shared.frames_ended) ended = 0;
        for (auto& asked : shared.snapshots_asked) asked = 0;
        shared.guessed_frames = shared.last_guessed_frame = 0;
        boards.checked_frame = ~0ull;
        // A spectator has no seat of its own: it waits for every input.
        if (shared.rollback_asked != 0 && shared.inputs && !shared.spectator) {
            const tools::rollback::History h =
                tools::rollback::size_history(shared.rollback_asked, n, tools::rollback::rollback_memory(), true);
            shared.rollback_depth = h.history;
            shared.rollback_window = static_cast<double>(h.window);
            if (h.window != 0) {
                boards.rollback =
                    std::make_unique<tools::rollback::Linked>(h.history, boards.ring.get(), *shared.inputs, n);
                shared.rollback = boards.rollback.get();
                // A PC that may run ahead on guesses keeps level with the room.
                shared.time_sync = true;
            }
        }
        // The node check's: a frame is final here once no board's input of it can still change.
        if (shared.net_play)
            shared.net_play->set_timing(
                [&shared, n](uint64_t frame) {
                    return !shared.rollback || (shared.inputs && shared.inputs->final_at(frame, n, tools::kNoFrame));
                },
                recomp::FrameTiming::frame_cycles(recomp::board_clock));
    }
    if (together && shared.net_play) {
        shared.net_play->boards_start_again();
        check_packets(shared, boards, n);
    }
    if (boards.ring && shared.link_packets) log_ring_packets(shared.link_packets, *boards.ring->state, n);
    new_one_board_game(shared, boards, n, together);
    // A network game meets at a barrier with its frame work as the meeting's action. Boards of
    // one PC in single play share a ring whose queues one thread drives at a time: they take turns.
    std::function<void()> meeting;
    if (together)
        meeting = [&shared, &boards, on_meeting = std::move(on_meeting)] {
            boards_met(shared, boards);
            if (on_meeting) on_meeting();
        };
    boards.turns = std::make_unique<tools::Turns>(n, together, std::move(meeting));
}

// The rollback's look at the frame every board has ended; true when it went back.
static bool rollback_met(Shared& shared, BoardThreads& boards) {
    tools::rollback::Linked* linked = boards.rollback.get();
    if (!linked) return false;
    // Every board stands in the same frame at a meeting. Once every board has ended a frame, the
    // look waits for the meeting where every board's snapshot of it is taken (its guest's safe
    // point may come after the next meeting or two): the ring is cut at the boards' saves.
    const size_t n = std::min(linked->boards.size(), kBoardSlots);
    uint64_t least = ~0ull;
    for (size_t b = 0; b < n; ++b) least = std::min<uint64_t>(least, shared.frames_ended[b]);
    if (least == ~0ull || (boards.checked_frame != ~0ull && least <= boards.checked_frame)) return false;
    for (size_t b = 0; b < n; ++b)
        if (linked->boards[b].active && linked->boards[b].saved < shared.snapshots_asked[b]) return false;
    boards.checked_frame = least;
    // A going back to the game's start frame returns 0 as well: the count tells.
    const uint64_t times_back = linked->times_back, frames_again = linked->frames_again;
    const uint64_t back = linked->between();
    if (linked->times_back != times_back) {
        boards.depths.note(linked->frames_again - frames_again);
        boards.checked_frame = back;
        for (size_t b = 0; b < n; ++b) shared.frames_ended[b] = shared.snapshots_asked[b] = back;
        return true;
    }
    return false;
}

// QUARREND_TEST_SWITCH_MS: a test's hold of the way back to every board for that long after a
// seat switch began (read once; 0: none).
static int64_t test_switch_ms() {
    static const int64_t ms = [] {
        const char* v = std::getenv("QUARREND_TEST_SWITCH_MS");
        return v ? std::max<int64_t>(0, std::strtoll(v, nullptr, 10)) : int64_t{0};
    }();
    return ms;
}

// Into one board: once no catch-up runs and, with rollback, the crew stayed and every seat's input
// is in up to this board's frame, so that the game starts from a frame no going back reaches.
static void into_one_board(Shared& shared, BoardThreads& boards, bool went_back) {
    if (!boards.one_board_game || !shared.one_board_on || !boards.turns || !boards.one_board_start) return;
    if (shared.catch_up_percent.load() >= 0) return;
    if (boards.rollback) {
        const size_t n = boards.turns->boards();
        const uint64_t f = shared.own_board < kBoardSlots ? shared.frames_ended[shared.own_board].load() : uint64_t{0};
        if (went_back || static_cast<int64_t>(f) < shared.catch_up_mark.load()) return;
        if (!shared.inputs) return;
        {
            // A held seat (its player gone or idle) has no real inputs to start one board from.
            std::lock_guard<std::mutex> g(shared.inputs->mutex);
            for (size_t b = 0; b < n && b < shared.inputs->boards.size(); ++b)
                if (shared.inputs->boards[b].holding) return;
        }
        if (!shared.inputs->final_at(f, n, tools::kNoFrame)) return;
    }
    tools::one_board::Game& game = *boards.one_board_game;
    start_one_board(shared, *boards.one_board_run, [&] { return boards.one_board_start(game); });
    shared.one_board_seat = static_cast<int64_t>(shared.own_board);
}

// Back to every board once every other cabinet is whole here and no hand-back waits.
static void back_to_every_board(Shared& shared, BoardThreads& boards) {
    if (!boards.one_board_run || !shared.back_to_every_board) return;
    if (const int64_t hold = test_switch_ms(); hold > 0 && shared.switching) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now - shared.switch_started.load() < hold * 1000000) return;
    }
    OneBoardRun& run = *boards.one_board_run;
    if (run.pending_hand_back() || !run.all_others_shadows()) return;
    shared.one_board_from = ~0ull;
    shared.back_to_every_board = false;
    shared.one_board_seat = -1;
    std::printf("quarrend: every board here again (the other cabinet run whole), as plain network play\n");
    std::fflush(stdout);
}

void boards_met(Shared& shared, BoardThreads& boards) {
    if (boards.ring) boards.ring->flush_outboxes();
    // Before a going back, which would restore the ring a save of every board is cut from.
    if (shared.save_job) shared.save_job->at_meeting();
    const bool went_back = rollback_met(shared, boards);
    into_one_board(shared, boards, went_back);
    back_to_every_board(shared, boards);
}

void start_board_threads(Shared& shared, BoardThreads& boards, const BoardRunMaker& make) {
    const size_t n = boards.turns->boards();
    for (size_t b = 0; b < n; ++b)
        boards.threads.emplace_back([&shared, &boards, make, b] { board_thread(b, make, *boards.turns, shared); });
}

void stop_board_threads(Shared& shared, BoardThreads& boards) {
    shared.stop = true;
    if (shared.net) shared.net->stop_inputs();
    // A board waiting on the arcade link's room wakes; the room takes no more link calls.
    if (shared.direct_link) shared.direct_link->stop_waiting();
    for (std::thread& t : boards.threads)
        if (t.joinable()) t.join();
    boards.threads.clear();
}
