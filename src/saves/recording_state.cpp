// The recording's state file: see recording_state.hpp.
#include "saves/recording_state.hpp"

#include "net/formats/pack.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <string_view>
#include <thread>

namespace saves {

// Compresses a state and replaces the target file with the packed bytes, on the caller's thread or
// a detached one. recording_state_writer returns a callable that passes path and state to
// start_recording_state_writer, whose thread runs write_recording_state. On that route the
// returned bool is dropped, so the printed line is the one report of a failure.
bool write_recording_state(RecordingStateJob job, const RecordingPrinter& print) {
    const std::vector<uint8_t> packed = net::compress(job.state, 3);
    // Empty output counts as a failed compression, and the && then leaves the existing file
    // untouched.
    const bool ok = !packed.empty() &&
                    platform::replace_file(job.path, std::string_view(reinterpret_cast<const char*>(packed.data()),
                                                                      packed.size()))
                        .empty();
    const std::string line = ok ? "net: the recording's state: " + job.path + " (" + std::to_string(job.state.size() / 1024) +
                                      " KB, " + std::to_string(packed.size() / 1024) + " KB packed)\n"
                                : "net: the recording's state can't be written: " + job.path + "\n";
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    return ok;
}

void start_recording_state_writer(std::string path, std::vector<uint8_t> state, RecordingPrinter print) {
    // Everything is captured by value because the thread outlives this call. A given print runs on
    // that thread, so whatever it refers to must live long enough.
    std::thread([job = RecordingStateJob{std::move(path), std::move(state)}, print = std::move(print)]() mutable {
        write_recording_state(std::move(job), print);
    }).detach();
}

std::function<void(std::string, std::vector<uint8_t>)> recording_state_writer(RecordingPrinter print) {
    return [print = std::move(print)](std::string path, std::vector<uint8_t> state) {
        // Copies print instead of moving it, so the callable can serve several saves.
        start_recording_state_writer(std::move(path), std::move(state), print);
    };
}

}  // namespace saves
