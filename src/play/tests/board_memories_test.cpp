// The boards' memories between runs and the arcade settings written into them: each board keeps its
// own settings block (only the four values change), a fresh board is left alone, and the files
// follow when they are kept.
#include "play/board_memories.hpp"

#include "m3/devices/eeprom.hpp"
#include "support/run_program.hpp"
#include "tools/files.hpp"
#include "tools/reports/lock.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::vector<uint8_t> block_with(uint16_t own_setting) {
    std::array<uint16_t, 64> w{};
    w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741;
    w[11] = 0x0101, w[16] = 1, w[20] = own_setting;
    for (size_t i = 35; i < 64; ++i) w[i] = w[i - 29];
    w[3] = m3::eeprom_settings_crc(w);
    std::vector<uint8_t> image(128);
    std::memcpy(image.data(), w.data(), 128);
    return image;
}

uint16_t word(const std::vector<uint8_t>& image, size_t k) {
    uint16_t w;
    std::memcpy(&w, image.data() + 2 * k, 2);
    return w;
}

}  // namespace

TEST(BoardMemories, ArcadeSettingsIntoEveryBoardsOwnBlock) {
    const std::string data = testsupport::fresh_folder("board-memories");
    Shared shared;
    shared.boards[0].eeprom = block_with(0xAAAA);
    shared.boards[1].eeprom = block_with(0xBBBB);
    shared.boards[2].eeprom = std::vector<uint8_t>(128, 0xFF);  // a fresh board
    saves::ArcadeSettings s;
    s.difficulty = 4;
    s.free_play = true;
    write_arcade_settings_task(shared, 3, s, data, false);
    EXPECT_FALSE(std::filesystem::exists(data + "nvram")) << "no files when the memories aren't kept";
    for (size_t b = 0; b < 2; ++b) {
        const std::vector<uint8_t>& image = shared.boards[b].eeprom;
        EXPECT_EQ(word(image, 16), 4);
        EXPECT_EQ(word(image, 11) & 0xFF, 27);
        EXPECT_EQ(word(image, 20), b == 0 ? 0xAAAA : 0xBBBB) << "the board's own setting";
        std::array<uint16_t, 64> w;
        std::memcpy(w.data(), image.data(), 128);
        EXPECT_TRUE(m3::eeprom_settings_valid(w));
    }
    EXPECT_EQ(shared.boards[2].eeprom, std::vector<uint8_t>(128, 0xFF));

    write_arcade_settings_task(shared, 3, s, data, true);
    const saves::BoardMemory back = saves::read_board_files(data, 1);
    EXPECT_EQ(back.eeprom, shared.boards[1].eeprom);
}

TEST(BoardMemories, TheSeatsBoardKeptOnceAndTheOwnBoardsBack) {
    const std::string data = testsupport::fresh_folder("board-memories");
    Shared shared;
    shared.seats = 2;
    shared.boards[1].eeprom = block_with(0x1111);  // region byte 0
    shared.boards[1].backup_ram.assign(131072, 0x42);
    std::string lines;
    auto print = [&](const std::string& l) { lines += l; };
    int released = 0, closed = 0;
    LocalPlay local;
    local.seat = 1;
    local.region_setting = 0x200;
    local.own_boards = 1;
    local.data_folder = data;
    local.release_network_game = [&] { ++released; };
    local.close_recording = [&] { ++closed; };
    back_to_local_play(shared, local, print);
    EXPECT_EQ(lines, "quarrend: seat 2's board kept as this computer's cabinet\n");
    EXPECT_EQ(released, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(shared.seats, 1u);
    // Board 0 is the seat's, with this computer's region; read back from its files.
    EXPECT_EQ(word(shared.boards[0].eeprom, 12) >> 8, 2);
    EXPECT_EQ(word(shared.boards[0].eeprom, 41) >> 8, 2);
    EXPECT_EQ(word(shared.boards[0].eeprom, 20), 0x1111);
    EXPECT_EQ(shared.boards[0].backup_ram, std::vector<uint8_t>(131072, 0x42));
    std::array<uint16_t, 64> w;
    std::memcpy(w.data(), shared.boards[0].eeprom.data(), 128);
    EXPECT_TRUE(m3::eeprom_settings_valid(w));

    // Kept once: a second end keeps nothing again.
    lines.clear();
    keep_seat_board(shared, 1, 0x200, data, true, print);
    EXPECT_EQ(lines, "");
}

// Who keeps the seat's board at a game's end: a player, also one that stepped aside (the room kept
// its seat while it watched); never a spectator, whose own cabinet comes back as it was.
TEST(BoardMemories, TheSeatsBoardKeptByAPlayerNotBySpectator) {
    struct Case {
        const char* name;
        bool spectator, stepped_aside;
        bool kept;
    } const cases[] = {
        {"a player", false, false, true},
        {"a player that stepped aside", false, true, true},
        {"a spectator", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::fresh_folder("board-memories-who");
        Shared shared;
        shared.seats = 2;
        shared.spectator = c.spectator;
        shared.watching = shared.seat_kept = c.stepped_aside;
        shared.boards[0].eeprom = block_with(0x2222);
        shared.boards[0].backup_ram.assign(131072, 0x10);
        shared.boards[1].eeprom = block_with(0x1111);
        shared.boards[1].backup_ram.assign(131072, 0x42);
        std::string lines;
        LocalPlay local;
        local.seat = c.spectator ? 0 : 1;
        local.data_folder = data;
        local.keep_files = false;
        back_to_local_play(shared, local, [&](const std::string& l) { lines += l; });
        EXPECT_EQ(lines, c.kept ? "quarrend: seat 2's board kept as this computer's cabinet\n" : "");
        EXPECT_EQ(word(shared.boards[0].eeprom, 20), c.kept ? 0x1111 : 0x2222);
        EXPECT_EQ(shared.boards[0].backup_ram[0], c.kept ? 0x42 : 0x10);
    }
}

// At a game's end, with the user's yes to reports, the game's input recordings go sealed into the
// outbox once (opened again with the test's key); without it nothing is written.
TEST(BoardMemories, TheGamesRecordingsAreSealedIntoTheOutboxWithTheYes) {
    std::array<uint8_t, 32> secret{};
    tools::report::PublicKey key{};
    tools::report::new_key_pair(secret, key);
    setenv("QUARREND_TEST_REPORT_KEY", tools::report::key_hex(key).c_str(), 1);
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        const std::string data = testsupport::fresh_folder("seal-recordings");
        const std::string recording = data + "saves/net-game-20270103-101010.inputs";
        std::filesystem::create_directories(data + "saves");
        std::ofstream(recording, std::ios::binary) << std::string(100, 'i');
        Shared shared;
        shared.spectator = true;
        shared.recording_files.push_back(recording);
        LocalPlay local;
        local.data_folder = data;
        local.keep_files = false;
        local.seal_recordings = yes;
        back_to_local_play(shared, local);
        const std::string sealed = data + "saves/outbox/inputs-net-game-20270103-101010.locked";
        ASSERT_EQ(std::filesystem::exists(sealed), yes);
        if (!yes) continue;
        std::string plain, error;
        ASSERT_TRUE(tools::report::unlock_bytes(tools::read_whole_file(sealed), secret, plain, error)) << error;
        EXPECT_EQ(plain, std::string(100, 'i'));
        EXPECT_TRUE(shared.recording_files.empty());
    }
    unsetenv("QUARREND_TEST_REPORT_KEY");
}
