// The single-play save behind Shared::save_job: on board 0's thread at the guest's safe point it
// collects the state (quiet under the next save name the undo asks for), and its writer thread
// writes the file and brings the news: the notice, the log line, F10's last save and the path
// whose picture the main loop writes, and the count of finished saves that a waiting load watches.
#pragma once

#include "play/game_wiring.hpp"
#include "run/start_data.hpp"
#include "saves/save_writer.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

class GameSaveJob final : public SaveJob {
public:
    // fingerprint 0: this build's.
    explicit GameSaveJob(GameShared& game, uint64_t fingerprint = 0, LinePrinter print = {});
    ~GameSaveJob() override;

    void save(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus, const m3::StateSection& sound,
              Shared& shared) override;
    // Waits for the save being written.
    void wait();

private:
    void say(const std::string& line);
    void finished(const saves::SaveJob& job, const std::string& reason);

    GameShared& game_;
    uint64_t fingerprint_;
    LinePrinter print_;
    std::mutex spare_lock_;
    // Written states' buffers, for the next saves: their pages are the process's already, so a
    // save doesn't fault 28 MB in inside the frame. The first is made ready at start.
    std::vector<std::vector<uint8_t>> spare_;
    saves::SaveWriter writer_;
};

// The save file's reader for a board's start state: the checked payload, with the format and the
// fingerprint that tell this build's files.
class SaveFileReader final : public SaveFileParser {
public:
    SavedBoardState parse(std::vector<uint8_t> file) override;
};
