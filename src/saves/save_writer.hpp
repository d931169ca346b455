// Saving a state in two halves: in the frame, at the guest's safe point, the whole board is
// serialized into a buffer reserved up front (take_save_state); off the frame, one writer thread
// per save adds the header and checksum and puts the file in place whole (write_save_file), so a
// full disk or a crash mid-write leaves the old file as it was. The program's save job (play/)
// joins the halves and says how each save ended.
#pragma once

#include "m3/bus/board_state.hpp"
#include "saves/save_file.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace m3 {
class Bus;
}
namespace recomp {
class Context;
class FrameTiming;
}  // namespace recomp

namespace saves {

// Large enough that a whole game's state (about 28 MB with its sound) appends without moving.
inline constexpr size_t kSaveReserve = 30u << 20;

// What the writer thread gets: the collected state and what its header and lines say.
struct SaveJob {
    std::string path;
    bool quiet = false;  // the undo state: no notice, no change of the last save
    uint64_t frame = 0;
    GameBytes game;
    uint64_t fingerprint = 0;
    double in_frame_ms = 0;
    std::vector<uint8_t> state;
};

// "quarrend-<frame>.state" in the saves folder (which ends with its separator).
std::string default_save_path(const std::string& saves_folder, uint64_t frame);

// The in-frame half: the board's whole state with its sound section, the game bytes and the time
// it took. `buffer` is taken over and reserved to kSaveReserve. Throws what the board throws.
SaveJob take_save_state(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                        const m3::StateSection& sound, std::string path, bool quiet, uint64_t fingerprint,
                        std::vector<uint8_t> buffer = {});

// Maps the pages of the board's large memories for reading, so that the first save of a board just
// made doesn't map them inside the frame (about 10 ms of faults for the untouched ones).
void prefault_board_memories(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus);

// How a write ended: the reason when it failed ("can't write it (<the system's text>)"), and the
// milliseconds it took.
struct SaveWritten {
    std::string reason;
    double ms = 0;
    explicit operator bool() const { return reason.empty(); }
};
SaveWritten write_save_file(const SaveJob& job);

// The log lines and notices of a save's end.
std::string saved_line(const SaveJob& job, double write_ms);
std::string not_saved_line(const std::string& path, const std::string& reason);
std::string saved_notice(uint64_t frame);
std::string not_saved_notice(const std::string& reason);

// The writer threads: at most one runs; a new save waits for the one before (inside the frame,
// after its time is taken). Releasing the writer waits for the last write.
class SaveWriter {
public:
    using Done = std::function<void(SaveJob& job, const SaveWritten& written)>;
    SaveWriter() = default;
    ~SaveWriter();
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    // Waits for the previous writer, then writes the job on a new thread and calls done there.
    void start(SaveJob job, Done done);
    // Any other work in the writer's place (the first save's buffer made ready off the frame).
    void run(std::function<void()> work);
    void wait();

private:
    std::thread thread_;
};

}  // namespace saves
