// A network game's recording: see net_recording.hpp.
#include "run/net_recording.hpp"

#include "net/event_log.hpp"
#include "saves/recording_state.hpp"
#include "tools/input_table.hpp"
#include "tools/net_recordings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void say(const NetPrint& print, const std::string& text) {
    if (print) {
        print(text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void write_frames(Shared& sh, const NetPrint& print, uint64_t last);

void put(std::ofstream& out, uint64_t value, int bytes) {
    char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(value >> (8 * i));
    out.write(b, bytes);
}

}  // namespace

// The recording's name: the stamp's, or with "-2", "-3"... when another recording holds it (two
// programs sharing a data folder start their games in the same second). Claimed by creating its
// inputs file, so that two starting at once can't both take it.
std::string free_recording_base(const std::string& folder_and_prefix) {
    for (int n = 1; n < 100; ++n) {
        const std::string base = n == 1 ? folder_and_prefix : folder_and_prefix + "-" + std::to_string(n);
        const int fd = ::open((base + ".inputs").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return base;
        }
        if (errno != EEXIST) return base;  // opening it below says it can't
    }
    return folder_and_prefix;
}

void start_net_recording(Shared& sh, uint64_t D, const std::string& stamp, const NetPrint& print) {
    const std::string base = free_recording_base(sh.data_folder + "net-game-" + stamp);
    sh.save_is_net = true;
    {
        std::lock_guard<std::mutex> g(sh.lock);
        sh.save_path = base + ".state";
        sh.on_saved = saves::recording_state_writer(print);
    }
    sh.save_at_frame = D;
    sh.recording.close();
    sh.recording.clear();
    sh.recording.open(base + ".inputs", std::ios::binary | std::ios::trunc);
    if (sh.recording.is_open()) {
        sh.recording_base = base;
        sh.recording_seats = sh.seats;
        sh.recording_next = D;
        sh.recording.write("QRDNETIN", 8);
        put(sh.recording, 2, 4);
        put(sh.recording, sh.seats, 4);
        put(sh.recording, D, 8);
        if (sh.recording.good()) {
            char line[600];
            std::snprintf(line, sizeof line,
                          "net: this game recorded from frame %llu: %s.state and .inputs (qdev run-game SET --net-replay BASE)\n",
                          static_cast<unsigned long long>(D), base.c_str());
            say(print, line);
            {
                std::lock_guard<std::mutex> g(sh.files_lock);
                sh.recording_files.push_back(base + ".inputs");
            }
            net::events::record_to(base + ".events");
        }
    }
    tools::prune_recordings(sh.data_folder.empty() ? "." : sh.data_folder, 5);
}

void close_net_recording(Shared& sh, const NetPrint& print) {
    if (!sh.recording.is_open()) return;
    // Without a last frame, the frames the boards ran: a seat held for good (a player gone) has
    // an input for every frame, and the table would never run out.
    write_frames(sh, print, sh.stop_at_frame ? sh.stop_at_frame : sh.frame_now.load());
    if (sh.recording.is_open()) sh.recording.close();
}

void leave_net_recording(Shared& sh, const NetPrint& print) {
    close_net_recording(sh, print);
    sh.record_wanted = false;
}

void write_net_recording(Shared& sh, const NetPrint& print) {
    // Past the run's last frame the PCs may hold more or fewer inputs: not part of the game.
    write_frames(sh, print, sh.stop_at_frame ? sh.stop_at_frame : ~0ull);
}

namespace {

void write_frames(Shared& sh, const NetPrint& print, uint64_t last) {
    tools::InputTable* table = sh.inputs;
    if (!table || !sh.recording.is_open()) return;
    const size_t S = sh.recording_seats;
    const size_t seats = std::min<uint64_t>(sh.seats, 4);
    std::vector<uint32_t> words(S, 0xFFFFFFFFu);
    while (sh.recording_next <= last) {
        const uint64_t f = sh.recording_next;
        const bool all_in = table->final_at(f, seats, tools::kNoFrame);
        bool let_go = false;
        {
            std::lock_guard<std::mutex> g(table->mutex);
            for (size_t s = 0; s < S && !let_go; ++s) {
                words[s] = 0xFFFFFFFFu;
                if (s >= seats) continue;
                tools::BoardInputs& row = table->boards[s];
                const std::optional<uint32_t> w = table->input_locked(row, f);
                if (w)
                    words[s] = *w;
                else
                    let_go = row.started && f < row.first;
            }
        }
        if (let_go) {
            say(print, "net: the recording stops at frame " + std::to_string(f) +
                           " (its inputs let go before it was written)\n");
            sh.recording.close();
            return;
        }
        if (!all_in) return;
        for (uint32_t w : words) put(sh.recording, w, 4);
        if (f > 0 && f % 120 == 0) {
            std::vector<uint64_t> values(S, 0);
            {
                std::lock_guard<std::mutex> g(sh.check_lock);
                if (auto it = sh.check_values.find(f - 120); it != sh.check_values.end())
                    for (size_t s = 0; s < S && s < it->second.size(); ++s) values[s] = it->second[s];
                sh.check_values.erase(sh.check_values.begin(), sh.check_values.upper_bound(f - 120));
            }
            for (uint64_t v : values) put(sh.recording, v, 8);
        }
        sh.recording_next = f + 1;
        if (sh.recording_next % 60 == 0) sh.recording.flush();
    }
}

}  // namespace
