// The network input table: guesses and how pushes check them, holds and their cuts, forgetting,
// finality, the input delay, stopping, and board threads reading while the network thread pushes.
#include "tools/input_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using tools::InputTable;
using tools::kNoFrame;

namespace {

// Pushes words for frames end, end + 1, ... of a board, notifying as the session does.
void push(InputTable& t, size_t board, std::vector<uint32_t> words) {
    {
        // The mutex is held around the whole batch, so readers see all of its words or none.
        // t.push can't take this mutex itself: it is not recursive.
        std::lock_guard<std::mutex> g(t.mutex);
        for (uint32_t w : words) t.push(t.boards[board], w);
    }
    // Notified after the unlock, so that a woken reader does not block at once on the mutex.
    t.changed.notify_all();
}

// Asks without waiting: nullopt means that the frame has no answer yet.
std::optional<uint32_t> read(InputTable& t, size_t board, uint64_t frame) {
    std::lock_guard<std::mutex> g(t.mutex);
    return t.input_locked(t.boards[board], frame);
}

// Fails the test if the frame already has a real answer. The window of 64 reaches every frame
// guessed through this helper, so the call does not wait: with end 10, frame 60 is below 10 + 64.
uint32_t guess(InputTable& t, size_t board, uint64_t frame, uint64_t window = 64) {
    bool guessed = false;
    auto got = t.input_or_guess(board, frame, window, guessed, 0);
    EXPECT_TRUE(got.has_value());
    EXPECT_TRUE(guessed) << "frame " << frame;
    return got.value_or(0);
}

// Fills frames 0 .. n-1 of a board with word 0x100 + frame.
void fill(InputTable& t, size_t board, uint64_t n) {
    // The word tells its frame: 0x109 is the input of frame 9. The row must be empty, since pushes
    // append at its end.
    std::vector<uint32_t> words;
    for (uint64_t f = 0; f < n; ++f) words.push_back(0x100 + static_cast<uint32_t>(f));
    push(t, board, words);
}

}  // namespace

TEST(InputTable, GuessesAreTheNewestInputNearTheEndAndNeutralBeyond) {
    struct Case {
        const char* what;
        uint64_t stored;  // frames 0 .. stored-1
        uint64_t frame;
        uint32_t want;
    };
    // With 10 inputs stored the end is 10: frames 10 to 17 repeat the newest word, and from 18 on
    // the guess is neutral, all bits set.
    const Case cases[] = {
        {"no input at all", 0, 3, 0xFFFFFFFF},
        {"just past the end", 10, 10, 0x109},
        {"end + 7", 10, 17, 0x109},
        {"end + 8", 10, 18, 0xFFFFFFFF},
        {"far ahead", 10, 60, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        InputTable t;
        fill(t, 0, c.stored);
        EXPECT_EQ(guess(t, 0, c.frame), c.want) << c.what;
        // Frame 17 shows why guesses are remembered: after the push the end is 11, and a new guess
        // would give 0x55. With the frame right at the end this push would be its real input, so
        // it is left out.
        if (c.frame > c.stored) push(t, 0, {0x55});  // the row moves on: the same frame keeps its guess
        EXPECT_EQ(guess(t, 0, c.frame), c.want) << c.what << ", asked again";
    }
}

TEST(InputTable, APushChecksTheGuessAndWrongFramesFormRuns) {
    InputTable t;
    fill(t, 1, 10);
    for (uint64_t f = 10; f < 16; ++f) EXPECT_EQ(guess(t, 1, f), 0x109u);
    // frames 10, 11 right; 12, 13 wrong; 14 right; 15 wrong
    push(t, 1, {0x109, 0x109, 0x1, 0x2, 0x109, 0x3});
    // The lowest wrong frame is kept, and the later wrong ones, 13 and 15, do not move it. Wrong
    // inputs leave late_state_from alone.
    EXPECT_EQ(t.wrong_from, 12u);
    EXPECT_EQ(t.inputs_wrong_from, 12u);
    EXPECT_EQ(t.late_state_from, kNoFrame);
    EXPECT_TRUE(t.boards[1].guesses.empty());
    using Run = std::pair<uint64_t, uint64_t>;
    // Neighbouring wrong frames share one run, first and last frame included; the right guess of
    // 14 separates 12-13 from 15.
    EXPECT_EQ(t.boards[1].wrong_runs, (std::deque<Run>{{12, 13}, {15, 15}}));
    // Runs are counted, not frames: from frame 0 there are 2 runs for 3 wrong frames, and from 14
    // only the run of 15 is left.
    EXPECT_EQ(t.wrong_guesses_since(1, 14), 1u);
    EXPECT_EQ(t.wrong_guesses_since(1, 0), 2u);
    EXPECT_EQ(t.wrong_guesses_since(4, 0), 0u);
    EXPECT_EQ(t.wrong_guesses_since(0, 0), 0u);

    InputTable right;
    fill(right, 0, 4);
    EXPECT_EQ(guess(right, 0, 4), 0x103u);
    push(right, 0, {0x103});
    EXPECT_EQ(right.wrong_from, kNoFrame);
    EXPECT_TRUE(right.boards[0].wrong_runs.empty());
}

TEST(InputTable, OldWrongRunsAreDroppedButTheNewestStays) {
    InputTable t;
    // Pads the row with unguessed words until its end is f, then guesses f and pushes that guess
    // with its lowest bit flipped, which is wrong whatever the guess was. Frames must be given in
    // rising order, as the row only grows.
    auto wrong_at = [&](uint64_t f) {
        std::vector<uint32_t> pad;
        for (uint64_t e = t.boards[0].end; e < f; ++e) pad.push_back(7);
        push(t, 0, pad);
        push(t, 0, {guess(t, 0, f) ^ 1});
    };
    fill(t, 0, 1);
    wrong_at(5);
    wrong_at(1205);  // 5 + 1200 is not below 1205: kept
    EXPECT_EQ(t.boards[0].wrong_runs.size(), 2u);
    wrong_at(1206);  // joins the newest run; the run of 5 now lies over 1200 frames back
    ASSERT_EQ(t.boards[0].wrong_runs.size(), 1u);
    EXPECT_EQ(t.boards[0].wrong_runs.back(), (std::pair<uint64_t, uint64_t>{1205, 1206}));
}

TEST(InputTable, HoldsGiveTheLastInputThenTheHeldWord) {
    // A repeat copies the input of the frame before the hold. With the hold from 10 and 8 repeats,
    // frames 10 to 17 give frame 9's word and 18 is the first to give the held word. While frame 9
    // is missing, the repeats have no answer, yet 18 already has one.
    struct Case {
        const char* what;
        uint64_t stored;  // frames 0 .. stored-1 before the hold from 10
        uint64_t repeat;
        std::vector<std::pair<uint64_t, std::optional<uint32_t>>> reads;
        uint64_t from = 10;  // the hold's first frame
    };
    const Case cases[] = {
        {"no repeat", 10, 0, {{9, 0x109}, {10, 0xFFFFFFFF}, {500, 0xFFFFFFFF}}},
        {"8 repeats, the last input stored", 10, 8, {{10, 0x109}, {17, 0x109}, {18, 0xFFFFFFFF}}},
        {"8 repeats, the last input not come", 9, 8, {{10, std::nullopt}, {17, std::nullopt}, {18, 0xFFFFFFFF}}},
        {"inputs stored inside the hold are not read", 20, 0, {{12, 0xFFFFFFFF}, {19, 0xFFFFFFFF}}},
        // A seat dropped before its first input: no input of its own ever comes before the hold.
        {"8 repeats from frame 0, nothing to repeat", 12, 8, {{0, 0xFFFFFFFF}, {7, 0xFFFFFFFF}, {8, 0xFFFFFFFF}}, 0},
        {"8 repeats from frame 0, nothing stored", 0, 8, {{0, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, 0},
    };
    for (const Case& c : cases) {
        InputTable t;
        fill(t, 2, c.stored);
        t.hold_from(2, c.from, 0xFFFFFFFF, c.repeat);
        for (const auto& [frame, want] : c.reads) EXPECT_EQ(read(t, 2, frame), want) << c.what << " frame " << frame;
    }
}

TEST(InputTable, GuessesInsideARepeatAreCheckedWhenTheLastInputComes) {
    for (uint32_t last : {0x108u, 0x42u}) {  // the guess was right; wrong
        InputTable t;
        fill(t, 0, 9);  // frames 0..8
        t.hold_from(0, 10, 0xFFFFFFFF, 8);
        // These frames repeat frame 9, which has not come, so each is guessed from frame 8's word.
        // Frame 17 would repeat it too, but its guess would be neutral and so wrong for either
        // value of last.
        for (uint64_t f = 10; f < 17; ++f) EXPECT_EQ(guess(t, 0, f), 0x108u);  // 17 is end + 8
        EXPECT_EQ(t.boards[0].guesses.size(), 7u);
        push(t, 0, {last});  // frame 9, the hold's last input
        // One push settles all seven guesses, because they all stood for frame 9's input.
        EXPECT_TRUE(t.boards[0].guesses.empty());
        EXPECT_EQ(read(t, 0, 12), last);
        // The first wrong frame is 10, not 9: frame 9 itself was never guessed.
        EXPECT_EQ(t.wrong_from, last == 0x108 ? kNoFrame : 10u);
        EXPECT_TRUE(t.boards[0].wrong_runs.empty()) << "a held frame is no wrong run";
    }
}

TEST(InputTable, AHoldChecksTheGuessesItCovers) {
    InputTable t;
    fill(t, 0, 10);
    EXPECT_EQ(guess(t, 0, 12), 0x109u);
    EXPECT_EQ(guess(t, 0, 30), 0xFFFFFFFFu);
    t.hold_from(0, 11, 0xFFFFFFFF, 0);  // 12 was guessed 0x109 and now reads neutral; 30 agrees
    // The hold starts at 11, but only frames that were guessed are checked, so 12 is the first
    // wrong one.
    EXPECT_EQ(t.wrong_from, 12u);
    EXPECT_TRUE(t.boards[0].guesses.empty());
}

TEST(InputTable, CuttingAHoldRechecksWhatWasReadAsHeld) {
    struct Case {
        const char* what;
        bool hold_old;
        uint64_t stored;  // real inputs 0 .. stored-1, pushed after the reads
        uint64_t want_wrong;
        size_t want_guesses;
    };
    const Case cases[] = {
        {"real inputs differ", false, 30, 20, 0},
        {"real inputs not come: the held words become guesses", false, 10, kNoFrame, 6},
    };
    for (const Case& c : cases) {
        InputTable t;
        fill(t, 1, 10);
        t.hold_from(1, 10, 0xFFFFFFFF, 0);
        // Reading is what matters here: the table notes how far held words were handed out, and
        // the cut has to go over frames 20 to 25 again.
        for (uint64_t f = 20; f <= 25; ++f) EXPECT_EQ(read(t, 1, f), 0xFFFFFFFFu);
        {
            // Inputs pushed under a hold are stored though not read, so the cut can compare them
            // at once. With 30 stored, frame 20 holds 0x114 where the held word was read, and
            // wrong_from becomes 20. With 10 stored this loop does nothing, and the six frames
            // wait as guesses.
            std::lock_guard<std::mutex> g(t.mutex);
            for (uint64_t f = 10; f < c.stored; ++f) t.push(t.boards[1], 0x100 + static_cast<uint32_t>(f));
        }
        testing::internal::CaptureStdout();
        t.hold_until(1, 20);
        const std::string out = testing::internal::GetCapturedStdout();
        // The message counts boards from 1, so index 1 is board 2.
        EXPECT_NE(out.find("inputs: board 2's hold cut at frame 20, frames to 25 already read as held\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(t.wrong_from, c.want_wrong) << c.what;
        EXPECT_EQ(t.boards[1].guesses.size(), c.want_guesses) << c.what;
        // The cut frame is the first one outside the hold: 19 still gives the held word, 20 its
        // own input or no answer.
        EXPECT_EQ(read(t, 1, 19), 0xFFFFFFFFu);
        EXPECT_EQ(read(t, 1, 20), c.stored > 20 ? std::optional<uint32_t>(0x114) : std::nullopt) << c.what;
    }
    InputTable idle;
    fill(idle, 0, 5);
    idle.hold_until(0, 2);
    EXPECT_FALSE(idle.boards[0].cut) << "a board that holds nothing is not cut";
    EXPECT_EQ(read(idle, 0, 3), 0x103u);
}

TEST(InputTable, HoldOldLeavesCutFramesUnchecked) {
    // INPUTS_HOLD_OLD is read once per process: run the cut in a child that has it set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the program anew for the child, so the variable is set before
    // anything there reads it. Frames 10 to 15 were read as held and their real inputs are 1; exit
    // code 0 means that the cut neither marked them wrong nor kept them as guesses.
    EXPECT_EXIT(
        {
            setenv("INPUTS_HOLD_OLD", "1", 1);
            InputTable t;
            fill(t, 0, 10);
            t.hold_from(0, 10, 0xFFFFFFFF, 0);
            for (uint64_t f = 10; f < 16; ++f) (void)read(t, 0, f);
            {
                std::lock_guard<std::mutex> g(t.mutex);
                for (uint64_t f = 10; f < 20; ++f) t.push(t.boards[0], 1);
            }
            t.hold_until(0, 10);
            std::exit(t.wrong_from == kNoFrame && t.boards[0].guesses.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InputTable, ForgettingKeepsTheNewestInput) {
    struct Case {
        uint64_t before;
        uint64_t want_first;
    };
    const Case cases[] = {{0, 10}, {11, 11}, {12, 12}, {100, 12}};
    for (const Case& c : cases) {
        InputTable t;
        // Must be set before the first push, which then becomes frame 10; the row holds 10, 11 and
        // 12 and its end is 13.
        t.boards[0].end = 10;  // the row starts at frame 10
        push(t, 0, {10, 11, 12});
        // Asked to forget everything before 100, the row still keeps frame 12, since later guesses
        // copy the newest input.
        t.forget_before(0, c.before);
        EXPECT_EQ(t.boards[0].first, c.want_first) << c.before;
        EXPECT_EQ(t.boards[0].inputs.size(), 13 - c.want_first);
        EXPECT_EQ(read(t, 0, 12), 12u);
    }
}

TEST(InputTable, FinalOnlyWithEveryInputInNoGuessBeforeAndNoOpenFrame) {
    InputTable t;
    fill(t, 0, 20);
    fill(t, 1, 20);
    fill(t, 2, 15);
    // The arguments are the frame, how many boards count and the index of a board to leave out.
    // Board 3 of the messages is index 2, whose last input is frame 14.
    EXPECT_TRUE(t.final_at(14, 3, kNoFrame));
    EXPECT_FALSE(t.final_at(15, 3, kNoFrame)) << "board 3's input of 15 not in";
    EXPECT_TRUE(t.final_at(15, 3, 2)) << "board 3 excepted";
    EXPECT_TRUE(t.final_at(15, 2, kNoFrame)) << "only two boards";
    EXPECT_FALSE(t.final_at(0, 4, kNoFrame)) << "board 4 has nothing";

    t.hold_from(3, 0, 0xFFFFFFFF, 0);
    EXPECT_TRUE(t.final_at(14, 4, kNoFrame)) << "a held board is final";
    // The new hold repeats frame 4 for frames 5 to 12. This board never had an input, so frame 6
    // has no answer any more.
    t.hold_from(3, 5, 0xFFFFFFFF, 8);
    EXPECT_FALSE(t.final_at(6, 4, kNoFrame)) << "repeating an input that has not come";


    // A pending guess before a held frame: the frame is not final though every row answers it.
    InputTable g;
    fill(g, 0, 40);
    fill(g, 1, 20);
    EXPECT_EQ(guess(g, 1, 22), 0x113u);
    g.hold_from(1, 25, 0xFFFFFFFF, 0);
    EXPECT_FALSE(g.final_at(30, 2, kNoFrame));
    EXPECT_TRUE(g.final_at(19, 2, kNoFrame));
    // Frame 22 gets 3 where 0x113 was guessed. The frame is final all the same: finality asks that
    // no guess is pending, not that the guesses were right.
    push(g, 1, {1, 2, 3, 4, 5});  // frames 20 .. 24, the guess of 22 checked
    EXPECT_TRUE(g.final_at(30, 2, kNoFrame));
    g.open_frames.insert(28);
    // An open frame holds back itself and the later frames, not the one before it.
    EXPECT_TRUE(g.final_at(27, 2, kNoFrame));
    EXPECT_FALSE(g.final_at(28, 2, kNoFrame));
    EXPECT_FALSE(g.final_at(30, 2, kNoFrame));
}

TEST(InputTable, DelayForLatency) {
    struct Case {
        double ms;
        bool rollback;
        uint64_t frames;
    };
    // Without rollback the delay steps up between 8 and 9 ms and again between 25.384 and 26 ms.
    // Rollback needs less delay for the same latency: 2 frames instead of 12 at 200 ms.
    const Case cases[] = {{0, false, 0},   {8, false, 0},  {9, false, 1},   {26, false, 2},
                          {60, false, 3},  {60, true, 1},  {200, true, 2},  {25.384, false, 1},
                          {200, false, 12}, {9, true, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(InputTable::delay_for_latency(c.ms, c.rollback), c.frames) << c.ms << " " << c.rollback;
}

TEST(InputTable, StopEndsWaitsWithoutGuessingAndResetRevivesTheTable) {
    InputTable t;
    fill(t, 0, 3);
    std::thread plain([&] { EXPECT_FALSE(t.input(0, 50).has_value()); });
    std::thread windowed([&] {
        // Starts as true, so the check below proves that the call clears it.
        bool guessed = true;
        EXPECT_FALSE(t.input_or_guess(0, 50, 4, guessed, 0).has_value());
        EXPECT_FALSE(guessed);
    });
    // Gives both threads time to be waiting: the end is 3, so frame 50 is past the window of 4. A
    // thread that comes later finds the table stopped and gets no input either.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stop();
    plain.join();
    windowed.join();
    bool guessed = true;
    // Frame 4 lies within the window and would be guessed in a running table.
    EXPECT_FALSE(t.input_or_guess(0, 4, 64, guessed, 0).has_value()) << "stopped: no guess";
    EXPECT_TRUE(t.boards[0].guesses.empty());

    t.open_frames.insert(7);
    t.wrong_from = 3;
    t.reset();
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.wrong_from, kNoFrame);
    EXPECT_FALSE(t.boards[0].started);
    // Reset clears the rows, the stop and wrong_from, but open frames stay; code that wants them
    // gone has to erase them itself.
    EXPECT_EQ(t.open_frames.size(), 1u);
    EXPECT_EQ(guess(t, 0, 0), 0xFFFFFFFFu);
    // The row begins again at frame 0, so this word is the input of frame 0.
    push(t, 0, {5});
    EXPECT_EQ(t.input(0, 0), 5u);
}

TEST(InputTable, WaitsEndWhenTheInputComesOrTheWindowReachesIt) {
    InputTable t;
    fill(t, 0, 10);
    std::atomic<bool> done{false};
    std::optional<uint32_t> got;
    bool guessed = false;
    std::thread reader([&] {
        got = t.input_or_guess(0, 20, 4, guessed, 0);  // needs end > 16
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done) << "frame 20 lies 10 past the end, the window is 4";
    // The seventh word brings the end to 17, and 17 + 4 is past 20. The guess is then the newest
    // word, 7, as 20 is also below 17 + 8.
    push(t, 0, {1, 2, 3, 4, 5, 6, 7});  // end 17
    // The join comes before the reads of got and guessed, which are plain variables written by the
    // thread.
    reader.join();
    EXPECT_TRUE(guessed);
    EXPECT_EQ(got, 7u);

    // For a quiet board the last argument is the window: 10 + 12 is past 17, while the usual 10 +
    // 4 would leave the thread waiting.
    t.set_quiet(1, true);
    fill(t, 1, 10);
    std::thread quiet([&] {
        bool g = false;
        EXPECT_EQ(t.input_or_guess(1, 17, 4, g, 12), 0x109u) << "a quiet board's wider window";
        EXPECT_TRUE(g);
    });
    quiet.join();

    std::thread plain([&] { EXPECT_EQ(t.input(2, 0), 9u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No notify follows here, so the hold itself has to wake the waiting thread.
    t.hold_from(2, 0, 9, 0);  // a hold answers a plain wait too
    plain.join();
}

// Board threads read every frame while the network thread pushes and holds; TSan watches the
// locking, and every board reads exactly what was pushed for it.
TEST(InputTable, BoardThreadsReadWhileTheNetworkThreadPushes) {
    constexpr uint64_t kFrames = 3000;
    InputTable t;
    // Frames stay below 3000 and fit under the board's bits, so no two boards or frames share a
    // word and a mixed-up read is counted.
    auto word = [](size_t board, uint64_t f) { return static_cast<uint32_t>(board << 24 | f); };
    std::vector<std::thread> boards;
    std::atomic<int> mismatches{0};
    for (size_t b = 0; b < 4; ++b)
        boards.emplace_back([&, b] {
            for (uint64_t f = 0; f < kFrames; ++f) {
                const auto got = t.input(b, f);
                const uint32_t want = b == 3 && f >= 1000 ? 0xFFFFFFFFu : word(b, f);
                if (got != want) ++mismatches;
                // The test on f keeps f - 16 from wrapping below zero. Each thread forgets only in
                // its own row and behind its own reading, so no frame that is still to be read is
                // lost.
                if (f > 20) t.forget_before(b, f - 16);
            }
        });
    std::thread network([&] {
        for (uint64_t f = 0; f < kFrames; ++f) {
            {
                std::lock_guard<std::mutex> g(t.mutex);
                for (size_t b = 0; b < 4; ++b)
                    if (b != 3 || f < 1000) t.push(t.boards[b], word(b, f));
            }
            t.changed.notify_all();
            // Called outside the locked block, as the other tests also call it without the mutex.
            // Board 3's last input is frame 999, so its thread can finish only through this hold.
            if (f == 999) t.hold_from(3, 1000, 0xFFFFFFFF, 0);
        }
    });
    network.join();
    for (auto& b : boards) b.join();
    EXPECT_EQ(mismatches, 0);
    // Board 3 is final through its hold, the others through their inputs, though the older ones
    // were forgotten.
    EXPECT_TRUE(t.final_at(kFrames - 1, 4, kNoFrame));
}
