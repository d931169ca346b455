// A replay that can't run says why and runs no board: a recording that doesn't read or holds no
// frame to run, a --to outside it, a state that is missing, doesn't unpack or isn't every board's.
// (The replay itself, over recorded games, is net_game.py's replay case.)
#include "play/net_replay.hpp"

#include "m3/rom/rom_set.hpp"
#include "net/formats/pack.hpp"
#include "play/game_wiring.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Two boards from frame 5, `frames` records.
std::vector<uint8_t> recording(uint64_t frames) {
    std::vector<uint8_t> out = {'Q', 'R', 'D', 'N', 'E', 'T', 'I', 'N', 2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), 8 * frames, 0xFF);
    return out;
}

TEST(NetReplay, RefusedBeforeAnyBoardRuns) {
    const std::string folder = testsupport::fresh_folder("net_replay");
    const std::string base = folder + "game";
    struct Case {
        const char* what;
        std::vector<uint8_t> inputs, state;
        uint64_t to;
        std::string said;
    };
    const std::vector<uint8_t> not_packed = {1, 2, 3, 4};
    const std::vector<uint8_t> one_board = net::compress(std::vector<uint8_t>(64, 7), 3);
    const Case cases[] = {
        {"no recording", {}, {}, 0, "can't read " + base + ".inputs"},
        {"one frame", recording(1), not_packed, 0, base + ".inputs holds no frame after its first"},
        {"--to its first frame", recording(20), not_packed, 5, "--to 5 is outside the recording (frames 6 to 24 can be run)"},
        {"--to past it", recording(20), not_packed, 25, "--to 25 is outside the recording (frames 6 to 24 can be run)"},
        {"no state", recording(20), {}, 0, "can't open " + base + ".state (No such file or directory)"},
        {"a state not packed", recording(20), not_packed, 24, base + ".state doesn't unpack"},
        {"one board's state for two", recording(20), one_board, 0,
         base + ".state: every board's state doesn't read (it holds 1 boards, not 2)"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(base + ".inputs");
        std::filesystem::remove(base + ".state");
        if (!c.inputs.empty()) write(base + ".inputs", c.inputs);
        if (!c.state.empty()) write(base + ".state", c.state);
        GameShared shared;
        const m3::RomSet rom;
        std::string said;
        NetReplay replay{base, c.to, "", [&](const std::string& line) { said += line; }};
        EXPECT_EQ(replay_net_recording(shared, rom, replay), 1) << c.what;
        EXPECT_EQ(said, "run-game: replay: " + c.said + "\n") << c.what;
        EXPECT_TRUE(shared.boards[0].status.empty()) << c.what;
    }
}

}  // namespace
