// Boards of the synthetic ROM set's translated program run on their threads as the program runs
// them: one board and two linked ones, to the frame --frames names, with a recording.
#include "run/game_board.hpp"

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "m3/switches.hpp"
#include "ppc/decoder.hpp"
#include "run/tests/support/translated_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class GameBoards : public testing::Test {
protected:
    static void SetUpTestSuite() { rom_ = testsupport::translated_synthetic_set("plain").release(); }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }
    static m3::RomSet* rom_;
};
m3::RomSet* GameBoards::rom_ = nullptr;

}  // namespace

TEST_F(GameBoards, RunToTheFrameAskedForAndRecord) {
    const std::string dir = testsupport::fresh_folder("game-boards");
    for (uint64_t seats : {1u, 2u}) {
        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        shared.seats = seats;
        shared.stop_at_frame = 40;
        shared.fast_forward = true;  // unpaced: the test needs no wall-clock time
        shared.record_path = dir + "/run" + std::to_string(seats) + ".bin";
        BoardThreads boards;
        BoardTimes times;
        start_boards(shared, boards);
        EXPECT_EQ(boards.ring != nullptr, seats > 1);
        start_board_threads(shared, boards, [&](size_t b) {
            return std::make_unique<GameBoardRun>(b, *rom_, boards.ring.get(), *boards.turns, shared, times);
        });
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        for (size_t b = 0; b < seats; ++b) {
            EXPECT_EQ(shared.boards[b].status, "quit") << seats << " boards, board " << b;
            EXPECT_EQ(shared.boards[b].eeprom.size(), 128u);
            EXPECT_EQ(shared.boards[b].backup_ram.size(), 131072u);
            EXPECT_EQ(shared.boards[b].bus, nullptr);
            EXPECT_GE(shared.boards[b].window.frame, 39u);
        }
        EXPECT_GE(shared.pictures_made, 40u * seats - 1);
        EXPECT_EQ(faults.count(), 0u);
        // Board 0's recording: the header, then an input entry each frame and a hash each 60.
        const std::string path = shared.record_path;
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> rec{std::istreambuf_iterator<char>(f), {}};
        ASSERT_GE(rec.size(), 148u + 131072u) << path;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data())), "QRDREC1");
        const size_t entries = rec.size() - 148 - 131072;
        EXPECT_EQ(entries, 40 * 9u) << path;  // frames 1-40, none a multiple of 60
    }
}

TEST(RunGameCommand, RunsTheBoardsToTheFrameAndEnds) {
    const std::string dir = testsupport::fresh_folder("run-game");
    const std::string set = m3::testing::synthetic_set("plain").string();
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "/cache";
    o.timeout_seconds = 120;
    auto r = testsupport::run_program({testsupport::built_program("qdev"), "run-game", set, "--boards", "2", "--frames",
                                       "60", "--unpaced", "--record", dir + "/rec.bin"},
                                      o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("quarrend: recording to " + dir + "/rec.bin\n"), std::string::npos) << r.output;
    // The window stand-in's line a second, and the translator's tier-1 lines, may still land among
    // the end-of-run lines, printed by other threads as the boards stop; they are no part of them.
    std::string ends;
    for (size_t at = 0, next; at < r.output.size(); at = next) {
        next = r.output.find('\n', at);
        next = next == std::string::npos ? r.output.size() : next + 1;
        if (r.output.compare(at, 15, "run-game: frame") != 0 && r.output.compare(at, 5, "jit: ") != 0)
            ends.append(r.output, at, next - at);
    }
    EXPECT_NE(ends.find("Faults: 0\nboard 0: quit\nboard 1: quit\n"), std::string::npos) << r.output;
    // Unpaced, the run has no paced frames to report.
    EXPECT_EQ(r.output.find("speed: in all"), std::string::npos) << r.output;

    // The last picture of board 0, by either path: the synthetic program draws no layer, so it is black.
    for (bool gpu : {false, true}) {
        const std::string png = dir + (gpu ? "/gpu.png" : "/soft.png");
        std::vector<std::string> argv{testsupport::built_program("qdev"), "run-game", set, "--frames", "3", "--unpaced",
                                      "--picture", png};
        if (gpu) argv.push_back("--gpu-picture");
        auto p = testsupport::run_program(argv, o);
        EXPECT_EQ(p.exit_code, 0) << p.output;
        auto check = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'\x89PNG\r\n\x1a\n'
w, h, depth, kind = struct.unpack('>IIBB', b[16:26])
p, data = 8, b''
while p < len(b):
    n, = struct.unpack('>I', b[p:p + 4])
    if b[p + 4:p + 8] == b'IDAT': data += b[p + 8:p + 8 + n]
    p += 12 + n
raw = zlib.decompress(data)
print(w, h, depth, kind, len(raw), max(raw[i] for i in range(len(raw)) if i % (1 + w * 3)))
)", png});
        EXPECT_EQ(check.output, "496 384 8 2 " + std::to_string(384 * (1 + 496 * 3)) + " 0\n") << check.output;
    }

    // Board 0's inputs from a frame on and its RAM at a frame's end: the recording's input entries
    // carry them (the entry of frame N holds what frame N + 1 reads), its RAM hash of frame 60 is
    // the dump's.
    auto r2 = testsupport::run_program({testsupport::built_program("qdev"), "run-game", set, "--frames", "61",
                                        "--unpaced", "--record", dir + "/rec2.bin", "--input", "123456@10", "--ram-at",
                                        "60:" + dir + "/ram60.bin"},
                                       o);
    EXPECT_EQ(r2.exit_code, 0) << r2.output;
    auto check = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import struct, sys
d = sys.argv[1]
b = open(d + '/rec2.bin', 'rb').read()
ram = open(d + '/ram60.bin', 'rb').read()
assert len(ram) == 0x800000
h = 0xcbf29ce484222325
for (w,) in struct.iter_unpack('<Q', ram):
    h = ((h ^ w) * 0x100000001b3) & 0xffffffffffffffff
p, seen = 148 + 131072, []
while p < len(b):
    if b[p:p + 1] == b'H':
        kind, f, hh = struct.unpack_from('<cIQ', b, p)
        assert f == 60 and hh == h, (f, hh, h)
        seen.append('H')
        p += 13
        continue
    kind, f = struct.unpack_from('<cI', b, p)
    want = bytes([0x56, 0x34, 0x12, 0xff]) if f >= 9 else bytes([0, 0, 0, 0xff])
    assert b[p + 5:p + 9] == want, (f, b[p + 5:p + 9].hex())
    p += 9
    seen.append(f)
assert seen == list(range(1, 60)) + ['H', 60, 61], seen
print('ok')
)", dir});
    EXPECT_EQ(check.output, "ok\n");

    auto bad = testsupport::run_program({testsupport::built_program("qdev"), "run-game", set, "--boards", "5"}, o);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.output.find("run-game: the boards are 1 to 4, not 5"), std::string::npos) << bad.output;
}

namespace {

// Records each save it is asked for: where the board stood and what it was given.
struct FakeSaveJob final : SaveJob {
    struct Call {
        recomp::Context* context;
        recomp::FrameTiming* timing;
        m3::Bus* bus;
        bool with_sound;
        uint64_t frame;
        int64_t frame_start;  // the frame step's, as the save sees it
        std::thread::id thread;
    };
    std::vector<Call> calls;  // on board 0's thread only
    GameBoardRun* board0 = nullptr;
    void save(recomp::Context& c, recomp::FrameTiming& t, m3::Bus& bus, const m3::StateSection& sound, Shared&) override {
        calls.push_back({&c, &t, &bus, bool(sound), t.frames, board0->step().frame_start, std::this_thread::get_id()});
    }
};

}  // namespace

TEST_F(GameBoards, ASaveAskedForRunsTheSaveJobAtTheNextSafePoint) {
    audio_test::AudioDriver driver("dummy");
    auto sound = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(
                                              std::make_shared<audio_test::CounterSource::Seen>()),
                                          100, 100, {}, [] { return std::vector<std::string>{}; });
    for (bool with_job : {true, false}) {
        Shared shared;
        m3::FaultRecord faults;
        FakeSaveJob job;
        shared.faults = &faults;
        shared.seats = 2;
        shared.stop_at_frame = 40;
        shared.fast_forward = true;
        shared.sound = sound.get();
        if (with_job) shared.save_job = &job;
        BoardThreads boards;
        BoardTimes times;
        start_boards(shared, boards);
        std::thread::id board0;
        FakeSaveJob::Call want{};  // board 0's, taken on its thread (the runs end with it)
        int64_t asked_in_frame_started = 0;
        ::testing::internal::CaptureStdout();
        start_board_threads(shared, boards, [&](size_t b) {
            auto run = std::make_unique<GameBoardRun>(b, *rom_, boards.ring.get(), *boards.turns, shared, times);
            if (b == 0) job.board0 = run.get();
            // Board 1 asks at frame 20, board 0 twice in a row at frame 10: one save each time
            // the flag was seen set.
            run->before_frame_step = [&, b](recomp::Board& board) {
                const uint64_t f = board.timing().frames;
                if (b == 0 && f == 1) {
                    board0 = std::this_thread::get_id();
                    want.context = &board.context();
                    want.timing = &board.timing();
                    want.bus = &board.bus();
                }
                if (b == 0 && f == 10) asked_in_frame_started = job.board0->step().frame_start;
                if ((b == 0 && f == 10) || (b == 1 && f == 20)) shared.save_wanted = true;
            };
            return run;
        });
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(faults.count(), 0u) << out;
        const size_t dropped = [&] {
            size_t n = 0;
            for (size_t p = 0; (p = out.find("quarrend: no save taken: this build writes no save states\n", p)) !=
                               std::string::npos;
                 ++p)
                ++n;
            return n;
        }();
        if (!with_job) {
            EXPECT_EQ(dropped, 2u) << out;
            continue;
        }
        EXPECT_EQ(dropped, 0u) << out;
        ASSERT_EQ(job.calls.size(), 2u);
        for (const FakeSaveJob::Call& c : job.calls) {
            EXPECT_EQ(c.thread, board0);
            EXPECT_EQ(c.context, want.context);
            EXPECT_EQ(c.timing, want.timing);
            EXPECT_EQ(c.bus, want.bus);
            EXPECT_TRUE(c.with_sound);  // board 0's sound is the one played
        }
        // Taken once the frame step that saw the request is over (it has started the next frame),
        // before the next frame ends. Board 1's request is seen by board 0 at its next frame end,
        // its frame 20 or 21 by the turns.
        EXPECT_EQ(job.calls[0].frame, 10u);
        EXPECT_NE(job.calls[0].frame_start, asked_in_frame_started);
        EXPECT_GE(job.calls[1].frame, 20u);
        EXPECT_LE(job.calls[1].frame, 21u);
    }
}

TEST_F(GameBoards, ALoadStateThatCantBeLoadedFailsTheBoardAtOnce) {
    const std::string dir = testsupport::fresh_folder("game-boards-load");
    const std::string there = dir + "/there.state";
    std::ofstream(there, std::ios::binary) << "QRDSTATE";
    struct Case {
        std::string path, why;
    };
    // Until save states land no parser reads the file; one that can't be read says so first.
    const Case cases[] = {{dir + "/missing.state", ""}, {there, "this build reads no save files yet"}};
    for (const Case& c : cases) {
        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        shared.load_state_path = c.path;
        BoardThreads boards;
        BoardTimes times;
        start_boards(shared, boards);
        ::testing::internal::CaptureStdout();
        start_board_threads(shared, boards, [&](size_t b) {
            return std::make_unique<GameBoardRun>(b, *rom_, boards.ring.get(), *boards.turns, shared, times);
        });
        stop_board_threads(shared, boards);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string status = shared.boards[0].status;
        const std::string error = status.substr(std::min<size_t>(status.size(), 21 + c.path.size() + 2));
        EXPECT_EQ(status.rfind("fff00100: save state " + c.path + ": ", 0), 0u) << status;
        if (!c.why.empty()) {
            EXPECT_EQ(error, c.why);
        }
        EXPECT_NE(out.find("quarrend: can't load " + c.path + ": " + error + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("quarrend: board 0 failed at frame 0: " + status + ": the game stops\n"), std::string::npos)
            << out;
        EXPECT_EQ(faults.count(), 1u);
        EXPECT_EQ(shared.pictures_made, 0u);  // it never ran
    }
}

TEST(RunGameCommand, PacedOneBoardAndFour) {
    const std::string dir = testsupport::fresh_folder("run-game-paced");
    const std::string set = m3::testing::synthetic_set("plain").string();
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "/cache";
    o.timeout_seconds = 120;
    // Every board quits at the frame, and the shown board's speed line covers the paced frames.
    for (const char* n : {"1", "4"}) {
        auto p = testsupport::run_program({testsupport::built_program("qdev"), "run-game", set, "--boards", n, "--frames",
                                           "30"},
                                          o);
        EXPECT_EQ(p.exit_code, 0) << p.output;
        EXPECT_NE(p.output.find("speed: in all, frames 1-30 in "), std::string::npos) << p.output;
        EXPECT_NE(p.output.find("Faults: 0\n"), std::string::npos) << p.output;
        std::string quits;
        for (int b = 0; b < std::atoi(n); ++b) quits += "board " + std::to_string(b) + ": quit\n";
        EXPECT_NE(p.output.find(quits), std::string::npos) << p.output;
    }
}
