// A network game's recording starts from every board's state, kept beside the recording's inputs
// in a file of its own: one zstd frame of the linked state (level 3), packed and written whole on
// a detached thread of its own so that the game's threads don't wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace saves {

struct RecordingStateJob {
    std::string path;
    std::vector<uint8_t> state;
};

using RecordingPrinter = std::function<void(const std::string&)>;  // null: standard output

// Packs and writes; logs "net: the recording's state: <path> (<n> KB, <m> KB packed)" or
// "net: the recording's state can't be written: <path>". False when it failed.
bool write_recording_state(RecordingStateJob job, const RecordingPrinter& print = {});
// The same on a detached thread.
void start_recording_state_writer(std::string path, std::vector<uint8_t> state, RecordingPrinter print = {});
// What a recording's start puts into Shared::on_saved: the saved state to that writer.
std::function<void(std::string, std::vector<uint8_t>)> recording_state_writer(RecordingPrinter print = {});

}  // namespace saves
