// The synthetic set's test-card program run as the program runs it: the picture is the card, pixel
// for pixel, by either picture path; an input from a frame on shows in the input entry from that
// frame's picture; a sound command leaves the board every 30 frames. And qdev forge-set, which
// writes that set.
#include "run/game_board.hpp"

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "ppc/decoder.hpp"
#include "render/png_writer.hpp"
#include "run/tests/support/translated_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include "support/build_paths.hpp"

namespace {

const std::string card_checker = testsupport::source_dir() + "/src/m3/rom/tests/tools/test_card.py";

// The card set, translated once for the tests of this program that run it in this process.
class TestCard : public testing::Test {
protected:
    static void SetUpTestSuite() { rom_ = testsupport::translated_synthetic_set("card", "--program card").release(); }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }
    // Runs one board unpaced to the frame given, calling at each frame end before the frame step.
    static std::string run(uint64_t frames, const std::function<void(recomp::Board&, Shared&)>& at_frame_end) {
        Shared shared;
        shared.stop_at_frame = frames;
        shared.fast_forward = true;
        BoardThreads boards;
        BoardTimes times;
        start_boards(shared, boards);
        start_board_threads(shared, boards, [&](size_t b) {
            auto r = std::make_unique<GameBoardRun>(b, *rom_, boards.ring.get(), *boards.turns, shared, times);
            r->before_frame_step = [&](recomp::Board& board) { at_frame_end(board, shared); };
            return r;
        });
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        return shared.boards[0].status;
    }
    static m3::RomSet* rom_;
};
m3::RomSet* TestCard::rom_ = nullptr;

// Input words (system byte lowest, then the middle and the player byte; active low) from a frame
// on, as qdev run-game's --input gives them.
struct TimedInput {
    int word;
    uint64_t frame;
};

TEST_F(TestCard, PictureShowsTheInputsFromTheirFrame) {
    const std::string dir = testsupport::fresh_folder("test-card");
    const TimedInput inputs[] = {{0xffffff, 5}, {0x7fffff, 10}, {0xfffffe, 15}, {0xff7fff, 20}, {0xffdfff, 25}};
    // The input entry's colour in the picture of a frame.
    const std::map<uint64_t, std::string> colours = {
        {4, "000000"},   // before: the word 0, everything pressed
        {5, "ffffff"},   // everything released, from the frame it arrives
        {9, "ffffff"},
        {10, "ffff00"},  // a player input
        {15, "00ffff"},  // a system input
        {20, "ff00ff"},  // the middle byte
        {25, "ffffff"},  // ...whose bit 5 is the EEPROM's, not an input
    };
    std::vector<std::string> check{"/usr/bin/python3", card_checker, "check"};
    bool written = true;
    const std::string status = run(26, [&](recomp::Board& board, Shared& shared) {
        const uint64_t f = board.timing().frames;
        std::lock_guard<std::mutex> g(shared.lock);
        // The inputs of frame N are taken at the end of frame N - 1.
        for (const TimedInput& in : inputs)
            if (f + 1 == in.frame) shared.boards[0].window.input_word = in.word;
        // The picture published at the last frame end.
        const WindowExchange& w = shared.boards[0].window;
        if (w.frame + 1 == f && colours.count(w.frame)) {
            const std::string png = dir + "frame" + std::to_string(w.frame) + ".png";
            written = written && render::write_png(png, w.pixels.data(), kPictureWidth, kPictureHeight);
            check.insert(check.end(), {"--input", colours.at(w.frame), png});
        }
    });
    EXPECT_EQ(status, "quit");
    ASSERT_TRUE(written);
    ASSERT_EQ(check.size(), 3 + 3 * colours.size());
    EXPECT_EQ(testsupport::run_program(check).output, "ok\n");
}

TEST_F(TestCard, SoundCommandEveryThirtyFrames) {
    // The bytes the frame step hands to the sound output, by the frame whose end hands them over.
    std::map<uint64_t, std::vector<uint8_t>> sent;
    bool in_their_frame = true;
    const std::string status = run(95, [&](recomp::Board& board, Shared&) {
        const recomp::FrameTiming& t = board.timing();
        for (const m3::SentByte& s : board.bus().serial_out) {
            sent[t.frames].push_back(s.byte);
            in_their_frame = in_their_frame && s.end <= t.frame_start && s.end > t.frame_start - t.cycles_per_frame;
        }
    });
    EXPECT_EQ(status, "quit");
    const std::map<uint64_t, std::vector<uint8_t>> want = {{30, {1}}, {60, {2}}, {90, {3}}};
    EXPECT_EQ(sent, want);
    EXPECT_TRUE(in_their_frame);
}

// The card waits for its frames in a loop the run-time's idle skip knows, as the game does: nearly
// all of a frame's cycles are skipped passes, and the blocks that really run are a few a scan line,
// where a wait that polled the interrupt status ran hundreds of thousands a frame.
TEST_F(TestCard, FrameWaitIsSkipped) {
    struct Counts {
        uint64_t blocks, skipped;
    };
    std::map<uint64_t, Counts> at;
    uint64_t cycles_per_frame = 0;
    const std::string status = run(12, [&](recomp::Board& board, Shared&) {
        const recomp::Context& c = board.context();
        at[board.timing().frames] = {c.block_count, c.idle_skipped};
        cycles_per_frame = board.timing().cycles_per_frame;
    });
    EXPECT_EQ(status, "quit");
    ASSERT_TRUE(at.count(5) && at.count(11));
    for (uint64_t f = 6; f <= 11; ++f) {
        const uint64_t skipped = at[f].skipped - at[f - 1].skipped;
        const uint64_t ran = at[f].blocks - at[f - 1].blocks - skipped;
        EXPECT_GT(skipped * 4, cycles_per_frame * 9 / 10) << "frame " << f;
        EXPECT_LT(ran, 20'000u) << "frame " << f;
    }
}

// The tool's picture file, by the GPU picture's path (its 2D planes composed): the card, with an
// input given from a frame on: the first frame that takes one too, and one already passed when a
// run starts from a save.
TEST(TestCardRunGame, GpuPictureWithAnInput) {
    const std::string dir = testsupport::fresh_folder("test-card-run-game");
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "cache";
    o.timeout_seconds = 120;
    const std::string png = dir + "card.png", state = dir + "5.state";
    const std::string qdev = testsupport::built_program("qdev");
    auto saved = testsupport::run_program({qdev, "run-game", set, "--frames", "6", "--unpaced", "--save-at", "5:" + state}, o);
    ASSERT_EQ(saved.exit_code, 0) << saved.output;
    const std::vector<std::vector<std::string>> runs = {
        {"--frames", "10", "--input", "7fffff@10"},
        {"--frames", "2", "--input", "7fffff@2"},
        {"--load-state", state, "--frames", "8", "--input", "7fffff@3"},
    };
    for (const std::vector<std::string>& run : runs) {
        std::vector<std::string> args{qdev, "run-game", set, "--unpaced", "--gpu-picture", "--picture", png};
        args.insert(args.end(), run.begin(), run.end());
        auto r = testsupport::run_program(args, o);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(testsupport::run_program({"/usr/bin/python3", card_checker, "check", "--input", "ffff00", png}).output,
                  "ok\n")
            << run[0] << " " << run[1] << " " << run.back();
    }
}

TEST(ForgeSet, WritesTheCardSet) {
    const std::string dir = testsupport::fresh_folder("forge-set");
    const std::string sets = dir + "my sets";
    std::filesystem::create_directories(sets);
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "cache";
    o.timeout_seconds = 120;
    const std::string qdev = testsupport::built_program("qdev");
    // A name with a space that starts with a dash reaches the maker as a name.
    const std::string zip = sets + "/-card.zip";
    auto r = testsupport::run_program({qdev, "forge-set", zip}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("forge-set: wrote " + zip + ", the synthetic set with the test card (CROM layout as-is)\n"),
              std::string::npos)
        << r.output;
    const std::string png = dir + "forged.png";
    r = testsupport::run_program({qdev, "run-game", zip, "--frames", "3", "--unpaced", "--picture", png}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::run_program({"/usr/bin/python3", card_checker, "check", "--input", "000000", png}).output,
              "ok\n");

    const std::string swapped = sets + "/swapped.ZIP";
    r = testsupport::run_program({qdev, "forge-set", swapped, "--layout", "swap32"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = testsupport::run_program({qdev, "rom-check", swapped}, o);
    EXPECT_NE(r.output.find("CROM layout: swap32\n"), std::string::npos) << r.output;
}

TEST(ForgeSet, SaysWhatIsMissing) {
    const std::string dir = testsupport::fresh_folder("forge-set-missing");
    const std::string bare = dir + "bare", python_only = dir + "python-only", no_68000 = dir + "no-68000";
    std::filesystem::create_directories(bare);
    std::filesystem::create_directories(python_only);
    std::filesystem::create_directories(no_68000);
    std::filesystem::create_symlink("/usr/bin/python3", python_only + "/python3");
    std::filesystem::create_symlink("/usr/bin/python3", no_68000 + "/python3");
    std::filesystem::create_symlink("/usr/bin/powerpc-linux-gnu-as", no_68000 + "/powerpc-linux-gnu-as");
    const std::string qdev = testsupport::built_program("qdev");
    struct Case {
        std::vector<std::string> args;
        std::string path;  // PATH; empty: this process's
        int exit_code;
        std::string says;
    } cases[] = {
        {{"out.zip"}, bare, 1, "forge-set: python3 is missing: install Debian's python3"},
        {{"out.zip"}, python_only, 1, "forge-set: the PowerPC cross assembler powerpc-linux-gnu-as is missing"},
        {{"out.zip"}, no_68000, 1, "forge-set: the 68000 cross assembler m68k-linux-gnu-as is missing"},
        {{"no/such/folder/out.zip"}, "", 1, "forge-set: there is no folder no/such/folder to write the set into"},
        {{"out.bin"}, "", 2, "forge-set: the set is a zip, and its name must end in .zip: out.bin"},
        {{"out.zip", "--layout", "swap64"}, "", 2, "forge-set: no such layout: swap64"},
        {{}, "", 2, "forge-set: no file to write"},
    };
    for (const Case& c : cases) {
        testsupport::RunOptions o;
        o.folder = dir;
        if (!c.path.empty()) o.env["PATH"] = c.path;
        std::vector<std::string> argv{qdev, "forge-set"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testsupport::run_program(argv, o);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "out.zip"));
}

}  // namespace
