// Saving a state: see save_writer.hpp.
#include "saves/save_writer.hpp"

#include "jit/frame_timing.hpp"
#include "jit/guest_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/state/state.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

namespace saves {

namespace {

double ms_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

// Two saves taken at the same frame get the same path, so the later one replaces the earlier.
std::string default_save_path(const std::string& saves_folder, uint64_t frame) {
    return saves_folder + "quarrend-" + std::to_string(frame) + ".state";
}

SaveJob take_save_state(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                        const m3::StateSection& sound, std::string path, bool quiet, uint64_t fingerprint,
                        std::vector<uint8_t> buffer) {
    const auto start = std::chrono::steady_clock::now();
    SaveJob job;
    job.path = std::move(path);
    job.quiet = quiet;
    job.fingerprint = fingerprint;
    m3::State s;
    // Clearing keeps the capacity, so a buffer handed in that already holds kSaveReserve makes the
    // reserve below cost nothing. The state later leaves by a move, without a copy of its
    // megabytes.
    s.out = std::move(buffer);
    s.out.clear();
    s.out.reserve(kSaveReserve);
    recomp::transfer_board_state(s, context, timing, bus, sound);
    job.frame = timing.frames;
    job.game = save_game_bytes({bus.ram, m3::Bus::ram_size}, bus.eeprom.words);
    job.state = std::move(s.out);
    job.in_frame_ms = ms_since(start);
    return job;
}

void prefault_board_memories(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus) {
    // The stream hands its large memories to a sink in place: those are what to map.
    struct Sink final : m3::State::Regions {
        void add(void* data, uint64_t size) override { platform::prefault_for_reading(data, size); }
    } sink;
    // This state gets a sink and no reserved buffer: the same walk as a save's is used to reach
    // the memories, and what it produces is dropped at the end.
    m3::State s;
    s.regions = &sink;
    recomp::transfer_board_state(s, context, timing, bus, {});
}

SaveWritten write_save_file(const SaveJob& job) {
    const auto start = std::chrono::steady_clock::now();
    // The checksum runs over the whole state, which is why it is computed here and not in the
    // frame.
    const auto header = make_save_header(job.fingerprint, job.frame, save_checksum(job.state), job.game);
    // Header and state go in as two pieces, so that the large state needn't be copied behind its
    // header.
    const platform::FileWrite w = platform::replace_file(
        job.path, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
        std::string_view(reinterpret_cast<const char*>(job.state.data()), job.state.size()));
    SaveWritten out;
    if (!w) {
        // not_saved_notice knows this failure by its first words, "can't write"; change both
        // together.
        out.reason = "can't write it";
        if (w.error_number != 0) out.reason += " (" + std::string(std::strerror(w.error_number)) + ")";
    }
    out.ms = ms_since(start);
    return out;
}

std::string saved_line(const SaveJob& job, double write_ms) {
    char times[96];
    // Only the two times go through the fixed buffer; the path is joined outside it and may be of
    // any length. Times of 4.26 and 87.4 read "4.3 ms" and "87 ms".
    std::snprintf(times, sizeof times, " (taken in %.1f ms in the frame, written in %.0f ms off it)\n", job.in_frame_ms,
                  write_ms);
    return "quarrend: saved " + job.path + times;
}

std::string not_saved_line(const std::string& path, const std::string& reason) {
    return "quarrend: no save state " + path + ": " + reason + "\n";
}

std::string saved_notice(uint64_t frame) { return "STATE SAVED (FRAME " + std::to_string(frame) + ")"; }

std::string not_saved_notice(const std::string& reason) {
    if (reason.rfind("can't write", 0) == 0) return "CAN'T SAVE: THE SAVES FOLDER CAN'T BE WRITTEN";
    return "CAN'T SAVE: " + reason;
}

SaveWriter::~SaveWriter() { wait(); }

// May be called again and again: after a join the thread is no longer joinable. The work itself
// must not call it, since a thread can't join itself.
void SaveWriter::wait() {
    if (thread_.joinable()) thread_.join();
}

void SaveWriter::run(std::function<void()> work) {
    // Assigning to a thread that is still joinable ends the program, so the one before is joined
    // first. Nothing locks thread_, so start, run and wait belong to one calling thread.
    wait();
    thread_ = std::thread(std::move(work));
}

void SaveWriter::start(SaveJob job, Done done) {
    // The closure owns the job until the write and done are over. It is mutable because done gets
    // the job by plain reference and may change it, for instance to take its buffer back.
    run([job = std::move(job), done = std::move(done)]() mutable {
        const SaveWritten written = write_save_file(job);
        if (done) done(job, written);
    });
}

}  // namespace saves
