// The single-play save: see save_job.hpp.
#include "play/save_job.hpp"

#include "jit/frame_timing.hpp"
#include "run/build_hash.hpp"
#include "ui/notices.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

GameSaveJob::GameSaveJob(GameShared& game, uint64_t fingerprint, LinePrinter print)
    : game_(game), fingerprint_(fingerprint), print_(std::move(print)) {
    writer_.run([this] {
        std::vector<uint8_t> buffer(saves::kSaveReserve);
        std::memset(buffer.data(), 1, buffer.size());  // written to, so that its pages are in
        // clear() drops the contents but keeps the capacity, so the memory just touched stays with
        // the buffer for the first save.
        buffer.clear();
        std::lock_guard<std::mutex> g(spare_lock_);
        spare_.push_back(std::move(buffer));
    });
}

// The writer's callbacks use this object's lock, spare buffers and game reference, so a save under
// way must end before any of them goes.
GameSaveJob::~GameSaveJob() { wait(); }

void GameSaveJob::wait() { writer_.wait(); }

void GameSaveJob::say(const std::string& line) {
    print_line(print_, line);
}

void GameSaveJob::save(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                       const m3::StateSection& sound, Shared&) {
    std::string path = saves::default_save_path(game_.saves_folder, timing.frames);
    bool quiet = false;
    {
        std::lock_guard<std::mutex> g(game_.lock);
        if (!game_.next_save_name.empty()) {
            // Taken and cleared under one lock, so the requested name serves a single save and the
            // next one gets the default path again.
            path = std::exchange(game_.next_save_name, {});
            quiet = true;
        }
    }
    // Settled at the first save and kept: the constructor's value, else the game's, else the one
    // worked out by build_hash().
    if (fingerprint_ == 0) fingerprint_ = game_.build_hash != 0 ? game_.build_hash : build_hash();
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> g(spare_lock_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    saves::SaveJob job;
    try {
        job = saves::take_save_state(context, timing, bus, sound, path, quiet, fingerprint_, std::move(buffer));
    } catch (const std::exception& e) {
        // A failed collection goes through finished() as well. It raises save_count, without which
        // a load waiting for this save would go on waiting.
        saves::SaveJob failed;
        failed.path = path;
        failed.quiet = quiet;
        finished(failed, e.what());
        return;
    }
    // The callback gets the job back with its state buffer, which returns to the spares after the
    // news is out.
    writer_.start(std::move(job), [this](saves::SaveJob& done, const saves::SaveWritten& written) {
        if (written)
            say(saves::saved_line(done, written.ms));
        finished(done, written.reason);
        std::lock_guard<std::mutex> g(spare_lock_);
        // Two spares at most are kept; a further buffer is freed with its job.
        if (spare_.size() < 2) spare_.push_back(std::move(done.state));
    });
}

void GameSaveJob::finished(const saves::SaveJob& job, const std::string& reason) {
    if (!reason.empty()) {
        say(saves::not_saved_line(job.path, reason));
        if (!job.quiet) ui::post_notice(game_.notices, saves::not_saved_notice(reason), 3);
    } else if (!job.quiet) {
        ui::post_notice(game_.notices, saves::saved_notice(job.frame), 3);
    }
    // The path and the count change under the same lock, so whoever sees the new count also sees
    // the path that belongs to it. Failed and quiet saves raise the count too but leave last_save
    // and last_save_path alone.
    std::lock_guard<std::mutex> g(game_.lock);
    if (reason.empty() && !job.quiet) {
        game_.last_save = job.path;
        game_.last_save_path = job.path;
    }
    if (job.quiet) game_.quiet_save_written = reason.empty();
    ++game_.save_count;
}

SavedBoardState SaveFileReader::parse(std::vector<uint8_t> file) {
    saves::SaveHeader h = saves::read_save_header(file, true);
    SavedBoardState out;
    out.board_state = std::move(h.payload);
    // A format beyond 32 bits leaves the tag unset. Cutting it down could produce a valid looking
    // tag: 0x100000000 would become 0.
    if (h.has_format && h.format <= 0xFFFFFFFFu) out.build_tag = static_cast<uint32_t>(h.format);
    if (h.has_fingerprint) out.build_hash = h.fingerprint;
    return out;
}
