// The game history: the story of the network game being played, kept so that a problem bundle,
// the numbers sent to the project and the next run can tell what the game was like. A row of
// numbers every 10 seconds (speed, work and drawing, traffic, pings, the seat waited for, the PC's
// condition), dated events, counters of the whole game, and the record of the game kept in
// "last-game.txt" so that a game cut short by a crash or a kill is known at the next start.
//
// One History per process (`instance`). The main thread hands it the game's status once a second
// (`tick`); its own thread samples the PC and rewrites the record every 10 s of a game and writes
// the final record when the game ends, so that a leave never waits for the disk. The views
// (history_views.cpp) read it under the same lock.
#pragma once

#include "tools/pc_watch.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tools::history {

// The arcade's frame rate, and one of its frames in ms.
inline constexpr double kArcadeRate = 57.524;
inline constexpr double kArcadeFrameMs = 17.38404839719074;
// Below this speed a row is slow.
inline constexpr double kSlowSpeed = 0.95;
inline constexpr size_t kMostRows = 4000;
inline constexpr size_t kMostEvents = 400;
inline constexpr size_t kKeptFirstEvents = 100;

// The game's status, handed to `tick` once a second.
struct Status {
    uint64_t frames = 0;
    uint64_t rerun_frames = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_got = 0;
    bool one_board = false;
    bool catching_up = false;
    bool watching = false;  // only watching because this PC couldn't keep up (its seat kept)
    bool frame_skip = false;
    bool spectator = false;
    int32_t input_delay = 0;
    std::array<int32_t, 4> ping{-1, -1, -1, -1};  // ms to each seat, -1 none
    int32_t waited_seat = -1;                      // the seat that held this PC back, -1 none
    int32_t battery = -1;                          // percent while on battery, else -1
};

// One row, every 10 s; the fields carry the history document's column names.
struct Row {
    double t = 0;
    double speed = 0;
    double work = 0;
    double draw = 0;
    std::string mode;
    int32_t delay = 0;
    int32_t rerun = 0;
    int32_t sent = 0;
    int32_t got = 0;
    std::array<int32_t, 4> ping{-1, -1, -1, -1};
    int32_t waits = -1;
    int32_t share = 0;
    int32_t battery = -1;
    int32_t cpu = -1, own = -1, clock = -1, saving = -1, heat = -1;
};

struct Event {
    double t = 0;
    std::string text;
};

// "last-game.txt".
struct GameRecord {
    std::string room;
    int64_t began = 0;    // seconds since 1970
    int64_t seconds = 0;  // of the game when written
    bool watching = false;
    std::string ended;  // empty while the game goes on
};

// The record file's text, and the record read back (nothing unless it names a room and a start).
std::string game_record_text(const GameRecord& record);
std::optional<GameRecord> parse_game_record(std::string_view text);

// The per-frame step's work and drawing counters; the history takes and zeroes them at each row.
struct FrameCounters {
    std::atomic<uint64_t> work_us{0};
    std::atomic<uint64_t> draw_us{0};
    std::atomic<uint64_t> frames{0};
    // One measured frame (ms, below 0 counted as 0).
    void count(double work_ms, double draw_ms);
};

// A row as one line of text (no line end), the rows merged pairwise, and a string as a JSON literal
// (quotes and backslashes escaped, control bytes dropped).
std::string row_text(const Row& row);
void append_percent_item(std::string& line, const char* label, int32_t value);
void halve_rows(std::vector<Row>& rows);
std::string history_json_string(std::string_view text);

// The history document of rows and events with the caller's members: built once, its rounds
// (events dropped, rows halved) counted on lengths until it fits 7,000 characters. `rounds`, when
// given, gets the number of rounds taken.
std::string history_document(std::vector<Row> rows, std::vector<Event> events, const std::string& members,
                             size_t* rounds = nullptr);

// The sentence on the speed of the last `count` rows (all when fewer): full speed, or why not, with
// the work and drawing a frame and the seat waited for most.
std::string speed_verdict_of(const std::deque<Row>& rows, size_t count);

// A note into the current game's events, from any thread (dropped with no game on). Outside text (a
// name, a room's words) goes only through "%s". At most 299 characters are kept.
[[gnu::format(printf, 1, 2)]] void note(const char* format, ...);

using Sampler = std::function<PcCondition()>;
using SamplerFactory = std::function<Sampler()>;

// Where the history's time comes from; tests give their own.
struct HistoryClock {
    std::function<int64_t()> steady_ns;     // null: the steady clock
    std::function<int64_t()> unix_seconds;  // null: the system clock
    std::chrono::milliseconds period{10000};  // the thread's sampling and writing
};

// tick's result bits.
inline constexpr uint16_t kWatchingBegan = 1u << 0;
inline constexpr uint16_t kStillWatching = 1u << 8;

class History {
public:
    static History& instance();

    explicit History(HistoryClock clock = {});
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Reads the last run's record at `path` ("" keeps no file) and starts the thread, which asks
    // `factory` for a sampler at each game's start. `battery` (may be null) is read beside each
    // sample, on the thread. Nothing when the thread runs.
    void start(std::string path, SamplerFactory factory, std::function<int32_t()> battery = {});
    // Ends the thread once a pending final record is written. Safe more than once.
    void stop();

    void begin(uint64_t room, const Status& status, int64_t now);
    // Once a second of a network game: kWatchingBegan, kStillWatching or 0.
    uint16_t tick(const Status& status, int64_t now);
    void end_game(const std::string& reason, int64_t now);
    void add_event(std::string text, int64_t now);
    // An event at the history clock's now.
    void add_note(std::string text);

    FrameCounters& counters() { return counters_; }
    // The PC's condition as a sample gave it (the thread's; tools give their own). Nothing with no
    // game on.
    void set_condition(const PcCondition& condition);
    int64_t now() const;
    // The battery as the thread last read it.
    int32_t battery() const { return battery_.load(std::memory_order_relaxed); }
    bool game_on() const;
    // Games begun in this process.
    uint64_t games_begun() const;

    // Views (history_views.cpp), each under the state lock.
    std::string history_json(const std::string& members) const;
    std::string summary_json() const;
    std::string history_text() const;
    std::string speed_verdict(size_t rows) const;

    // For tests, tools and the views' users.
    std::vector<Row> rows() const;
    std::vector<Event> events() const;
    std::optional<GameRecord> last_game() const;
    std::optional<GameRecord> game_before() const;
    struct Counts {
        int32_t watch_times = 0;
        double watch_seconds = 0, watch_longest = 0;
        bool watching_now = false;
        double work_total_ms = 0, work_frames = 0;
        int32_t slow_rows = 0;
        std::map<std::string, int32_t> causes;
    };
    Counts counts() const;
    // Times the thread woke to sample or write.
    uint64_t wakes() const { return wakes_.load(std::memory_order_relaxed); }
    // Bytes the history holds (rows, events and their texts), counted.
    size_t memory_bytes() const;

private:
    void add_event_locked(std::string text, int64_t now);
    void take_row(int64_t now);
    std::string mode_locked(const Status& s) const;
    GameRecord record_locked(int64_t now) const;
    void write_record(const GameRecord& record);
    void run();
    std::string game_before_text() const;
    std::string event_line(size_t index) const;

    HistoryClock clock_;
    mutable std::mutex lock_;  // the state
    std::mutex file_lock_;
    std::condition_variable wake_;
    std::thread thread_;

    std::string path_;
    SamplerFactory factory_;
    std::function<int32_t()> battery_reader_;
    bool stopping_ = false;
    bool game_on_ = false;
    int64_t game_start_ = 0, last_row_ = 0;
    int64_t began_ = 0;
    std::string room_, ended_;
    Status previous_, current_;
    std::deque<Row> rows_;
    std::vector<Event> events_;
    std::array<int32_t, 4> wait_counts_{};
    int32_t ticks_ = 0;
    PcCondition condition_;
    int32_t heat_ = -1;  // no source here
    bool watch_open_ = false;
    int64_t watch_start_ = 0;
    int32_t watch_times_ = 0;
    double watch_seconds_ = 0, watch_longest_ = 0;
    bool watch_noted_ = false;
    double work_total_ms_ = 0, work_frames_ = 0;
    int32_t slow_rows_ = 0;
    std::map<std::string, int32_t> causes_;
    std::optional<GameRecord> last_game_, game_before_;
    std::optional<GameRecord> final_record_;  // the ended game's, for the thread to write
    uint64_t game_serial_ = 0;                 // games begun

    FrameCounters counters_;
    std::atomic<int32_t> battery_{-1};
    std::atomic<uint64_t> wakes_{0};
};

}  // namespace tools::history
