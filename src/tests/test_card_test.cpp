// The synthetic set's test-card program run as the program runs it: the picture is the card, pixel
// for pixel, by either picture path; an input from a frame on shows in the input entry from that
// frame's picture; a sound command leaves the board every 30 frames.
#include "game_board.hpp"

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "ppc/decoder.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

const std::string card_checker = std::string(QUARREND_SOURCE_DIR) + "/src/m3/rom/tests/tools/test_card.py";

TEST(TestCard, PictureAndInputsThroughRunGame) {
    const std::string dir = testsupport::fresh_folder("test-card");
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "/cache";
    o.timeout_seconds = 120;
    // Input words (system byte lowest, then the middle and the player byte; active low) from a
    // frame on, and the input entry's colour in the last picture of a run to that frame.
    const std::vector<std::string> inputs = {"ffffff@5", "7fffff@10", "fffffe@15", "ff7fff@20", "ffdfff@25"};
    struct Case {
        uint64_t frames;
        const char* colour;
        bool gpu = false;
    };
    const Case cases[] = {
        {4, "000000"},          // qdev's word 0 before: everything pressed
        {5, "ffffff"},          // everything released, from the frame it arrives
        {9, "ffffff"},
        {10, "ffff00"},         // a player input
        {10, "ffff00", true},   // the GPU picture's 2D planes
        {15, "00ffff"},         // a system input
        {20, "ff00ff"},         // the middle byte
        {25, "ffffff"},         // ...whose bit 5 is the EEPROM's, not an input
    };
    for (const Case& c : cases) {
        const std::string png = dir + "/card" + std::to_string(c.frames) + (c.gpu ? "-gpu" : "") + ".png";
        std::vector<std::string> argv{testsupport::built_program("qdev"), "run-game", set, "--frames",
                                      std::to_string(c.frames), "--unpaced", "--picture", png};
        for (const std::string& in : inputs) argv.insert(argv.end(), {"--input", in});
        if (c.gpu) argv.push_back("--gpu-picture");
        auto r = testsupport::run_program(argv, o);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        auto check = testsupport::run_program({"/usr/bin/python3", card_checker, "check", png, "--input", c.colour});
        EXPECT_EQ(check.output, "ok\n") << "frame " << c.frames << (c.gpu ? " (GPU picture)" : "");
    }
}

TEST(TestCard, SoundCommandEveryThirtyFrames) {
    m3::RomSet rom = m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("card", "--program card"),
                                      recomp::decode_insn);
    jit::Options o;
    o.use_cache = false;
    o.log = false;
    o.threads = 2;
    jit::prepare(m3::game_spec(), rom, o, recomp::game_hook_addresses);

    Shared shared;
    shared.stop_at_frame = 95;
    shared.fast_forward = true;
    BoardThreads boards;
    BoardTimes times;
    start_boards(shared, boards);
    // The bytes the frame step hands to the sound output, by the frame whose end hands them over.
    std::map<uint64_t, std::vector<uint8_t>> sent;
    bool in_their_frame = true;
    start_board_threads(shared, boards, [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
        run->before_frame_step = [&](recomp::Board& board) {
            const recomp::FrameTiming& t = board.timing();
            for (const m3::SentByte& s : board.bus().serial_out) {
                sent[t.frames].push_back(s.byte);
                in_their_frame = in_their_frame && s.end <= t.frame_start && s.end > t.frame_start - t.cycles_per_frame;
            }
        };
        return run;
    });
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    EXPECT_EQ(shared.boards[0].status, "quit");
    const std::map<uint64_t, std::vector<uint8_t>> want = {{30, {1}}, {60, {2}}, {90, {3}}};
    EXPECT_EQ(sent, want);
    EXPECT_TRUE(in_their_frame);
}

TEST(ForgeSet, WritesTheCardSet) {
    const std::string dir = testsupport::fresh_folder("forge-set");
    const std::string sets = dir + "/my sets";
    std::filesystem::create_directories(sets);
    testsupport::RunOptions o;
    o.folder = dir;
    o.env["QUARREND_JIT_CACHE"] = dir + "/cache";
    o.timeout_seconds = 120;
    const std::string qdev = testsupport::built_program("qdev");
    // A name with a space that starts with a dash reaches the maker as a name.
    const std::string zip = sets + "/-card.zip";
    auto r = testsupport::run_program({qdev, "forge-set", zip}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("forge-set: wrote " + zip + ", the synthetic set with the test card (CROM layout as-is)\n"),
              std::string::npos)
        << r.output;
    const std::string png = dir + "/forged.png";
    r = testsupport::run_program({qdev, "run-game", zip, "--frames", "3", "--unpaced", "--picture", png}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::run_program({"/usr/bin/python3", card_checker, "check", png, "--input", "000000"}).output,
              "ok\n");

    const std::string swapped = sets + "/swapped.ZIP";
    r = testsupport::run_program({qdev, "forge-set", swapped, "--layout", "swap32"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = testsupport::run_program({qdev, "rom-check", swapped}, o);
    EXPECT_NE(r.output.find("CROM layout: swap32\n"), std::string::npos) << r.output;
}

TEST(ForgeSet, SaysWhatIsMissing) {
    const std::string dir = testsupport::fresh_folder("forge-set-missing");
    const std::string bare = dir + "/bare", python_only = dir + "/python-only";
    std::filesystem::create_directories(bare);
    std::filesystem::create_directories(python_only);
    std::filesystem::create_symlink("/usr/bin/python3", python_only + "/python3");
    const std::string qdev = testsupport::built_program("qdev");
    struct Case {
        std::vector<std::string> args;
        std::string path;  // PATH; empty: this process's
        int exit_code;
        std::string says;
    } cases[] = {
        {{"out.zip"}, bare, 1, "forge-set: python3 is missing: install Debian's python3"},
        {{"out.zip"}, python_only, 1, "forge-set: the PowerPC cross assembler powerpc-linux-gnu-as is missing"},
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
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.zip"));
}

}  // namespace
