// The boards' memories between runs: see board_memories.hpp.
#include "play/board_memories.hpp"

#include "tools/reports/outbox.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <mutex>

// Carries the boards' EEPROM and backup RAM between the slots in Shared and the files in the data
// folder, and puts the slots back to local play after a network game. Board files are read and
// written outside shared.lock, which is held just while slots are copied or changed.
// back_to_local_play sets the order: the recording is closed, the played seat's board is kept as
// board 0, the network game is released, the own boards are loaded and the recordings are sealed
// last.
void load_board_memories(const std::string& data_folder, Shared& shared, size_t boards) {
    for (size_t b = 0; b < std::min(boards, kBoardSlots); ++b) {
        saves::BoardMemory m = saves::read_board_files(data_folder, b);
        std::lock_guard<std::mutex> g(shared.lock);
        shared.boards[b].eeprom = std::move(m.eeprom);
        shared.boards[b].backup_ram = std::move(m.backup);
    }
}

// One slot at a time is copied under the lock and written after it is released, so a slow disk
// doesn't hold up other users of the lock. A board's two memories come from the same moment; two
// boards' memories may not.
void write_board_memories(const std::string& data_folder, Shared& shared, size_t boards,
                          const saves::BoardFilePrinter& print) {
    for (size_t b = 0; b < std::min(boards, kBoardSlots); ++b) {
        saves::BoardMemory m;
        {
            std::lock_guard<std::mutex> g(shared.lock);
            m.eeprom = shared.boards[b].eeprom;
            m.backup = shared.boards[b].backup_ram;
        }
        saves::write_board_files(data_folder, b, m, print);
    }
}

void write_arcade_settings_task(Shared& shared, size_t boards, const saves::ArcadeSettings& settings,
                                const std::string& data_folder, bool keep_files) {
    {
        std::lock_guard<std::mutex> g(shared.lock);
        for (size_t b = 0; b < std::min(boards, kBoardSlots); ++b) {
            std::vector<uint8_t>& image = shared.boards[b].eeprom;
            // An empty or odd-sized image is skipped before the copy below, which relies on
            // kEepromFileBytes being no more than the 128 bytes of the 64 words.
            if (image.size() != saves::kEepromFileBytes) continue;
            std::array<uint16_t, 64> words;
            std::memcpy(words.data(), image.data(), image.size());
            if (saves::apply_arcade_settings(words, settings)) std::memcpy(image.data(), words.data(), image.size());
        }
    }
    // Stands outside the locked block because write_board_memories takes the same mutex, which a
    // thread can't lock twice.
    if (keep_files) write_board_memories(data_folder, shared, boards);
}

void keep_seat_board(Shared& shared, size_t seat, unsigned region_setting, const std::string& data_folder,
                     bool keep_files, const saves::BoardFilePrinter& print) {
    // The range test comes first, so a seat outside the slots doesn't use up the flag; after that
    // the exchange lets just the first caller through.
    if (seat >= kBoardSlots || shared.seat_board_kept.exchange(true)) return;
    saves::BoardMemory own;
    {
        std::lock_guard<std::mutex> g(shared.lock);
        own = saves::seat_board_as_own({shared.boards[seat].eeprom, shared.boards[seat].backup_ram}, region_setting);
        shared.boards[0].eeprom = own.eeprom;
        shared.boards[0].backup_ram = own.backup;
    }
    if (keep_files) saves::write_board_files(data_folder, 0, own, print);
    const std::string line = "quarrend: seat " + std::to_string(seat + 1) + "'s board kept as this computer's cabinet\n";
    print_line(print, line);
}

void back_to_local_play(Shared& shared, const LocalPlay& local, const saves::BoardFilePrinter& print) {
    // While the game's seats and input table stand: what is in of its frames goes into the file.
    if (local.close_recording) local.close_recording();
    // A spectator played no seat: its own cabinet stays as it was.
    if (!shared.spectator)
        keep_seat_board(shared, local.seat, local.region_setting, local.data_folder, local.keep_files, print);
    if (local.release_network_game) local.release_network_game();
    shared.seats = local.own_boards;
    // Must follow keep_seat_board: loading overwrites the slots, and board 0 then reads back the
    // seat's board just written to its files. Without keep_files the slots stay as they are.
    if (local.keep_files) load_board_memories(local.data_folder, shared, local.own_boards);
    if (local.seal_recordings) {
        std::lock_guard<std::mutex> g(shared.files_lock);
        for (const std::string& path : shared.recording_files) tools::report::seal_inputs_to_outbox(local.data_folder, path);
        shared.recording_files.clear();  // sealed once: the next game's are its own
    }
}
