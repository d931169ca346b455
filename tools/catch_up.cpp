/*
 * Closes a catch-up and keeps its summary until the statistics report collects it. Starts are
 * counted in a process-wide list; `end_catch_up` takes that count, adds one JSON record to the
 * list and clears the per-run fields, and `take_join_records` empties the list. The mutex guards
 * only that shared list: a `CatchUp` itself is read and changed without a lock, so its owner must
 * not share it between threads unguarded.
 */
#include "tools/catch_up.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tools {

namespace {

constexpr size_t kMostJoinRecords = 32;

struct JoinRecords {
    std::mutex mutex;
    std::vector<std::string> records;  // oldest first
    int restarts = 0;                  // catch-ups started since the last record
};

JoinRecords& join_records() {
    static JoinRecords list;
    return list;
}

}  // namespace

int catch_up_percent(const CatchUp& c) {
    // Falling further behind has to be caught here, as the unsigned subtraction below would wrap.
    // Short by 200 at the start and 50 now gives 150 * 100 / 200 = 75.
    if (c.start_frame == 0 || c.start_short == 0 || c.short_now > c.start_short) return 0;
    return static_cast<int>((c.start_short - c.short_now) * 100 / c.start_short);
}

void note_catch_up_start() {
    JoinRecords& list = join_records();
    std::lock_guard lock(list.mutex);
    ++list.restarts;
}

std::string take_join_records() {
    JoinRecords& list = join_records();
    std::vector<std::string> taken;
    {
        std::lock_guard lock(list.mutex);
        // Swapping under the lock keeps it short; the text is joined after it is released.
        taken.swap(list.records);
    }
    std::string out = "[";
    for (size_t i = 0; i < taken.size(); ++i) out += (i ? "," : "") + taken[i];
    return out + "]";
}

void CatchUp::end_catch_up(const char* ended, bool spectator, uint64_t frame, double seconds) {
    auto say = [this](const std::string& text) {
        if (print) print(text);
        else std::fputs(text.c_str(), stdout), std::fflush(stdout);
    };
    JoinRecords& list = join_records();
    int restarts;
    {
        std::lock_guard lock(list.mutex);
        // Taken and zeroed in one locked step, so a start noted meanwhile counts for the next
        // record. Three starts are reported as 2 restarts, and none as 0.
        restarts = list.restarts;
        list.restarts = 0;
    }
    const uint64_t frames = frame > start_frame ? frame - start_frame : 0;
    // A multiple of the game's speed: 5,752 frames in 50 seconds are about 115 a second, or 2.00.
    const double speed = seconds > 0 ? static_cast<double>(frames) / seconds / kGameFramesPerSecond : 0;
    char record[256];
    // `ended` goes into the JSON as it is, so it must be a word that needs no escaping.
    std::snprintf(record, sizeof record,
                  "{\"spectator\":%s,\"ended\":\"%s\",\"seconds\":%.1f,\"start_behind\":%llu,\"frames\":%llu,"
                  "\"speed\":%.2f,\"restarts\":%d}",
                  spectator ? "true" : "false", ended, seconds, static_cast<unsigned long long>(start_short),
                  static_cast<unsigned long long>(frames), speed, std::max(restarts - 1, 0));
    {
        std::lock_guard lock(list.mutex);
        // When the list is full the new record is dropped and the older ones stay.
        if (list.records.size() < kMostJoinRecords) list.records.emplace_back(record);
    }

    caught_speed = 0;
    // Unlike `speed` above, this counts only frames run without waiting for inputs, and it takes
    // at least 120 of them to give a figure.
    if (behind_count > 119 && behind_seconds > 0) {
        caught_speed = static_cast<double>(behind_count) / behind_seconds / kGameFramesPerSecond;
        if (caught_speed > 0) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "this PC catching up, drawing nothing: %.2fx the game's speed over %llu frames that had "
                          "their inputs\n",
                          caught_speed, static_cast<unsigned long long>(behind_count));
            say(line);
        }
    }

    // To rest: what the run loop still reads (the ask, its watching and measuring, the speed just
    // written, the notice) stays.
    if (seat_asked) say(std::string("watching ended: the seat asked for (") + ended + ")\n");
    // Cleared only after the lines above have used them. A zero `start_frame` means not started,
    // so `catch_up_percent` gives 0 from here on.
    start_frame = start_time = start_short = short_now = 0;
    no_inputs_logged = not_gaining = seat_asked = false;
    samples.clear();
    last_time = 0;
    behind = false;
    behind_seconds = 0;
    behind_count = 0;
    boards_asked = false;
    short_at_reset = 0;
    reset_pending = false;
    close_since = 0;
    window_started = false;
    window_frame = window_time = progress_time = progress_frame = 0;
    twenty_noticed = false;
    waiting.clear();
}

}  // namespace tools
