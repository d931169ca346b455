// Linked boards on the board threads, meeting at a together-mode barrier whose action runs the
// rollback's step between frames: boards go back and run on (the Rewound path), and an error out
// of the step (a board that hasn't kept the frame to go back to) ends the run through the board
// thread's failure path, every board stopped with its text rather than left waiting.
#include "run/board_thread.hpp"

#include "m3/switches.hpp"
#include "run/run_exceptions.hpp"
#include "tools/rollback/tests/linked_boards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

struct MeetingRun final : BoardRun {
    rollback_test::Play* play = nullptr;
    tools::Turns* turns = nullptr;
    const uint64_t* next = nullptr;
    uint64_t* at = nullptr;
    size_t board = 0;
    uint64_t frame = 1;
    int runs = 0;

    void set_up() override {}
    void run(bool) override {
        ++runs;
        for (;;) {
            play->frame_work(board, frame);
            if (board == 0) *at = frame;  // read by the meeting, after every board has arrived
            turns->pass(board, true);
            frame = *next;
            if (frame == 0) throw Stop{};
            if (play->linked.take_rewound(board)) throw tools::rollback::Rewound{};
        }
    }
    uint64_t frames() const override { return frame; }
};

}  // namespace

TEST(RollbackMeeting, AnErrorOutOfTheStepStopsEveryBoardWithItsText) {
    for (size_t n : {2u, 4u}) {
        std::vector<int64_t> lags = {0, 3, 1, 2};
        lags.resize(n);
        rollback_test::Play play(n, lags, 40, 400);
        char* problems_text = nullptr;
        size_t problems_size = 0;
        FILE* problems = open_memstream(&problems_text, &problems_size);
        m3::FaultRecord rollback_faults;
        play.linked.problems = problems;
        play.linked.faults = &rollback_faults;

        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        shared.seats = n;
        BoardThreads boards;
        start_boards(shared, boards);
        uint64_t next = 1, at = 0;
        constexpr uint64_t sabotage_at = 30;
        boards.turns = std::make_unique<tools::Turns>(n, true, [&] {
            if (at == sabotage_at) {
                // Frame 19 is gone from the last board's store, and frame 20 turns out wrong.
                auto& saves = play.linked.boards[n - 1].snapshots->saves;
                for (auto it = saves.begin(); it != saves.end(); ++it)
                    if (it->frame == 19) {
                        saves.erase(it);
                        break;
                    }
                std::lock_guard<std::mutex> g(play.table.mutex);
                play.table.wrong_from = play.table.inputs_wrong_from = 20;
            }
            next = play.meeting(at);
        });
        tools::Turns* turns = boards.turns.get();

        // The hang bound: a run that doesn't end by itself is stopped with a text of its own.
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        std::thread bound([&] {
            std::unique_lock<std::mutex> g(m);
            if (!cv.wait_for(g, std::chrono::seconds(120), [&] { return ended; }))
                turns->abort("the test's hang bound of 120 s passed");
        });

        std::vector<MeetingRun*> runs(n);
        start_board_threads(shared, boards, [&](size_t b) {
            auto r = std::make_unique<MeetingRun>();
            r->play = &play;
            r->turns = turns;
            r->next = &next;
            r->at = &at;
            r->board = b;
            runs[b] = r.get();
            return r;
        });
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        {
            std::lock_guard<std::mutex> g(m);
            ended = true;
        }
        cv.notify_all();
        bound.join();
        std::fclose(problems);
        const std::string problem_lines(problems_text, problems_size);
        std::free(problems_text);

        const std::string error = "snapshots: frame 19 isn't kept";
        size_t failed = n;
        for (size_t b = 0; b < n; ++b)
            if (shared.boards[b].status == "error: " + error) failed = b;
        ASSERT_LT(failed, n) << n << " boards: the board that ran the meeting fails with the restore's text";
        const std::string reason = "board " + std::to_string(failed) + " failed: error: " + error;
        for (size_t b = 0; b < n; ++b) {
            if (b == failed) continue;
            EXPECT_EQ(shared.boards[b].status, "the game stopped: " + reason) << n << " boards";
        }
        EXPECT_EQ(faults.first(), reason);
        EXPECT_EQ(problem_lines.substr(0, problem_lines.find('\n') + 1),
                  "rollback: going back to frame 19 (wrong from 20, at 30): a board hasn't kept it\n");
        EXPECT_EQ(rollback_faults.first(), "rollback: going back to frame 19: a board hasn't kept it");
        EXPECT_FALSE(play.backs.empty()) << "the boards went back before, and ran on";
        EXPECT_GT(runs.size(), 0u);
    }
}
