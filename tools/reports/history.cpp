// The game history's state, its tick and rows, its thread and its record file: see history.hpp.
// The views over it are in history_views.cpp.
#include "tools/reports/history.hpp"

#include "platform/files.hpp"
#include "tools/crash.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tools::history {

namespace {

// A record file is a handful of short lines.
constexpr uint64_t kMostRecordBytes = 4096;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds to the given number of decimals, so 9.96 with 1 gives "10.0" and a row's time with 0
// gives whole seconds. Text past 63 characters would be cut by the buffer.
std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

// One "key=value" line a field, the form parse_game_record reads back. An empty "ended" is what
// marks a game still going on when the file was written.
std::string game_record_text(const GameRecord& r) {
    return "room=" + r.room + "\nbegan=" + std::to_string(r.began) + "\nseconds=" + std::to_string(r.seconds) +
           "\nwatching=" + (r.watching ? "1" : "0") + "\nended=" + r.ended + "\n";
}

// Lines may come in any order. Those without "=" and unknown keys are skipped, and a repeated
// key's last value wins. A number that can't be read becomes 0, which for "began" means no record
// at all.
std::optional<GameRecord> parse_game_record(std::string_view text) {
    GameRecord r;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // With no line end left, find gave npos: the line took the whole rest, and emptying the
        // text here ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        // Split at the first "=", so a reason that holds "=" itself comes back whole.
        const std::string value(line.substr(eq + 1));
        if (key == "room")
            r.room = value;
        else if (key == "ended")
            r.ended = value;
        else if (key == "began")
            r.began = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "seconds")
            r.seconds = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "watching")
            r.watching = value == "1";
    }
    if (r.room.empty() || r.began == 0) return std::nullopt;
    return r;
}

void FrameCounters::count(double work_ms, double draw_ms) {
    // Kept as whole microseconds, so that the adding is on integers: 17.384 ms adds 17384. The
    // clamp must come before the cast, as converting a negative double to an unsigned type is
    // undefined.
    work_us.fetch_add(static_cast<uint64_t>(std::max(work_ms, 0.0) * 1000), std::memory_order_relaxed);
    draw_us.fetch_add(static_cast<uint64_t>(std::max(draw_ms, 0.0) * 1000), std::memory_order_relaxed);
    frames.fetch_add(1, std::memory_order_relaxed);
}

// A negative value means not known, and the item is then left out of the line; 0 is a real reading
// and is shown.
void append_percent_item(std::string& line, const char* label, int32_t value) {
    if (value < 0) return;
    line += ", ";
    line += label;
    line += ' ';
    line += std::to_string(value);
    line += '%';
}

std::string row_text(const Row& r) {
    std::string line = fixed(r.t, 0) + " s: speed " + fixed(r.speed, 2) + ", work " + fixed(r.work, 1) +
                       " (drawing " + fixed(r.draw, 1) + "), boards " + r.mode + ", delay " + std::to_string(r.delay) +
                       ", run again " + std::to_string(r.rerun) + ", sent " + std::to_string(r.sent) +
                       " KB/s, got " + std::to_string(r.got) + " KB/s, ping";
    // A seat without a ping still gets its "-", so the position in the list tells the seat: 20,
    // -1, 35, -1 gives " 20 - 35 -".
    for (int32_t p : r.ping) line += p < 0 ? std::string(" -") : " " + std::to_string(p);
    // Seats count from 0 in the row and from 1 in the text: waits 1 with share 70 reads "seat 2
    // behind 70%".
    if (r.waits >= 0) line += ", seat " + std::to_string(r.waits + 1) + " behind " + std::to_string(r.share) + "%";
    append_percent_item(line, "processor", r.cpu);
    append_percent_item(line, "this game", r.own);
    append_percent_item(line, "clock", r.clock);
    if (r.saving == 1) line += ", POWER SAVING";
    if (r.heat > 0) line += ", HOT (" + std::to_string(r.heat) + ")";
    append_percent_item(line, "ON BATTERY", r.battery);
    return line;
}

// Merges rows 0 and 1, 2 and 3 and so on, so 5 rows become 3 with the last one untouched. A single
// row stays as it is, so a caller that shrinks until something fits must stop at one row itself.
void halve_rows(std::vector<Row>& rows) {
    std::vector<Row> out;
    out.reserve((rows.size() + 1) / 2);
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        const Row& a = rows[i];
        Row m = rows[i + 1];  // the later row's time, mode, delay, pings, battery, own, clock, saving, heat
        m.speed = (a.speed + m.speed) / 2;
        m.work = (a.work + m.work) / 2;
        m.draw = (a.draw + m.draw) / 2;
        // A count over the row's time, so the two add up, where speed and work are averaged.
        m.rerun = a.rerun + m.rerun;
        // Summed in 64 bits, as two large 32-bit rates could overflow before the halving.
        m.sent = int32_t((int64_t(a.sent) + m.sent) / 2);
        m.got = std::max(a.got, m.got);
        // The seat and its share move together, from the row where the wait was worse: 30% for
        // seat 1 and 60% for seat 3 gives seat 3 at 60%. On equal shares the later row's stay.
        if (a.share > m.share) {
            m.waits = a.waits;
            m.share = a.share;
        }
        m.cpu = std::max(a.cpu, m.cpu);
        out.push_back(std::move(m));
    }
    if (rows.size() % 2) out.push_back(std::move(rows.back()));
    rows = std::move(out);
}

std::string history_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // Compared as unsigned: where char is signed, the bytes of UTF-8 text from 0x80 up would
        // be negative and be dropped as control bytes.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The text is formatted on the caller's stack before the state lock is taken, so the lock is held
// just for the adding.
void note(const char* format, ...) {
    char text[300];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    History::instance().add_note(text);
}

History& History::instance() {
    // Never destroyed: threads may note into it while the process ends.
    static History* history = new History();
    return *history;
}

History::History(HistoryClock clock) : clock_(std::move(clock)) {}

// A std::thread destroyed while joinable ends the program, so the thread is joined here first.
History::~History() { stop(); }

// The times passed to begin, tick and end_game must come from this same clock: run and add_note
// take now() and subtract the game's start from it.
int64_t History::now() const { return clock_.steady_ns ? clock_.steady_ns() : steady_now_ns(); }

bool History::game_on() const {
    std::lock_guard g(lock_);
    return game_on_;
}

uint64_t History::games_begun() const {
    std::lock_guard g(lock_);
    return game_serial_;
}

// The new thread first needs the state lock, so it sees nothing until everything here is set.
// After a stop the history can be started again, as the joined thread is no longer joinable.
void History::start(std::string path, SamplerFactory factory, std::function<int32_t()> battery) {
    std::lock_guard g(lock_);
    if (thread_.joinable()) return;
    path_ = std::move(path);
    factory_ = std::move(factory);
    battery_reader_ = std::move(battery);
    last_game_.reset();
    if (!path_.empty()) {
        std::string bytes;
        platform::read_regular_file(path_, kMostRecordBytes, bytes);
        last_game_ = parse_game_record(bytes);
        // end_game gives a reason, so a record without one was last written in the middle of a
        // game. It is given this reason for the views.
        if (last_game_ && last_game_->ended.empty()) last_game_->ended = "the program stopped in it";
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void History::stop() {
    {
        // Set under the lock, so the thread can't check its wait condition, miss the change and
        // then sleep through the notify.
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the state lock, which the thread needs to finish its last write.
    if (thread_.joinable()) thread_.join();
    // No thread to write an ended game's record: write it here.
    std::optional<GameRecord> final;
    {
        std::lock_guard g(lock_);
        final.swap(final_record_);
    }
    if (final) {
        std::lock_guard f(file_lock_);
        write_record(*final);
    }
}

// Resets the counts of the game before, but leaves final_record_ alone: that game's record may
// still be waiting for the thread.
void History::begin(uint64_t room, const Status& status, int64_t now) {
    {
        std::lock_guard g(lock_);
        rows_.clear();
        events_.clear();
        game_on_ = true;
        game_start_ = last_row_ = now;
        began_ = clock_.unix_seconds ? clock_.unix_seconds()
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
        char id[24];
        // Sixteen hex digits with leading zeros, so 0x1f becomes "000000000000001f" and equal
        // rooms compare equal as text, also with a record from an earlier run.
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(room));
        room_ = id;
        ended_.clear();
        // Both start from the given status, so the first row's differences and the first tick's
        // change events are measured from the game's start and not from the last game's totals.
        current_ = previous_ = status;
        wait_counts_ = {};
        ticks_ = 0;
        watch_open_ = false;
        watch_times_ = 0;
        watch_seconds_ = watch_longest_ = 0;
        watch_noted_ = false;
        work_total_ms_ = work_frames_ = 0;
        slow_rows_ = 0;
        causes_.clear();
        // Zeroed so that frames counted before the game don't weigh on its first row.
        counters_.work_us.store(0);
        counters_.draw_us.store(0);
        counters_.frames.store(0);
        condition_ = {};
        // Taken now, because end_game will overwrite last_game_ with this game.
        game_before_ = last_game_;
        // The new number ends the thread's wait if it still sleeps for an earlier game, so this
        // one is sampled at once.
        ++game_serial_;
    }
    wake_.notify_all();
}

// A watch period stays open through the catching up that follows it, so those rows still read
// "+watching". Spectating goes before both.
std::string History::mode_locked(const Status& s) const {
    std::string mode = s.one_board ? "one" : "all";
    if (s.spectator)
        mode += "+spectator";
    else if (s.watching || watch_open_)
        mode += "+watching";
    else if (s.catching_up)
        mode += "+catching up";
    if (s.frame_skip) mode += "+skip";
    return mode;
}

// Compares the new status with the last one, logs what changed, follows the watch period and
// counts the seat waited for. Once 10 s have passed since the last row, it takes the next.
uint16_t History::tick(const Status& s, int64_t now) {
    std::lock_guard g(lock_);
    if (!game_on_) return 0;
    uint16_t result = 0;
    // A reference to current_, not a copy, so current_ may be replaced only after the last
    // comparison below.
    const Status& was = current_;
    if (s.one_board != was.one_board) add_event_locked(s.one_board ? "one board from here" : "every board from here", now);
    if (s.frame_skip != was.frame_skip) add_event_locked(s.frame_skip ? "frame skip on" : "frame skip off", now);
    if (s.input_delay != was.input_delay) add_event_locked("input delay " + std::to_string(s.input_delay), now);

    // Remembered from before the change: the tick that closes a watch period logs "playing again"
    // and must not log "caught up" too.
    const bool open_before = watch_open_;
    if (!watch_open_ && s.watching && !s.spectator) {
        watch_open_ = true;
        ++watch_times_;
        watch_start_ = now;
        watch_noted_ = false;
        add_event_locked("watching: this PC couldn't keep up, its seat kept", now);
        result |= kWatchingBegan;
    } else if (watch_open_ && !s.watching && !s.catching_up) {
        watch_open_ = false;
        const double d = double(now - watch_start_) / 1e9;
        watch_seconds_ += d;
        watch_longest_ = std::max(watch_longest_, d);
        add_event_locked("playing again after watching " + fixed(d, 0) + " s", now);
    } else if (watch_open_) {
        // Logged and reported once a period, at the first tick 30 s or more after its start; the
        // flag is cleared when the next period opens.
        if (!watch_noted_ && now - watch_start_ >= 30'000'000'000) {
            watch_noted_ = true;
            add_event_locked("still watching after " + fixed(30.0, 0) + " s", now);
            result |= kStillWatching;
        }
    }
    if (s.catching_up != was.catching_up && !open_before && !s.watching)
        add_event_locked(s.catching_up ? "catching up" : "caught up", now);

    // Ticks that waited for no seat still count in ticks_, so a row's share is of all its ticks.
    if (s.waited_seat >= 0 && s.waited_seat <= 3) ++wait_counts_[size_t(s.waited_seat)];
    ++ticks_;
    current_ = s;
    if (now - last_row_ >= 10'000'000'000) take_row(now);
    return result;
}

// Turns the totals since the last row into rates over the time that really passed, which may be
// more than 10 s. The caller holds the lock, and tick's check keeps dt from being 0.
void History::take_row(int64_t now) {
    const double dt = double(now - last_row_) / 1e9;
    // Reading and zeroing in one step, so a frame counted from another thread meanwhile goes into
    // this row or the next and isn't lost.
    const uint64_t W = counters_.work_us.exchange(0);
    const uint64_t D = counters_.draw_us.exchange(0);
    const uint64_t N = counters_.frames.exchange(0);
    const Status& c = current_;
    const Status& p = previous_;
    Row r;
    r.t = double(now - game_start_) / 1e9;
    // 546 frames in 10 s are 54.6 a second, a speed of 0.95. A total below the last one gives 0,
    // as the unsigned difference would wrap to a huge number.
    r.speed = c.frames < p.frames ? 0 : double(c.frames - p.frames) / dt / kArcadeRate;
    if (N > 0) {
        r.work = double(W) / 1000 / double(N);
        r.draw = double(D) / 1000 / double(N);
    }
    r.mode = mode_locked(c);
    r.delay = c.input_delay;
    r.ping = c.ping;
    r.battery = c.battery;
    r.cpu = condition_.cpu;
    r.own = condition_.own;
    r.clock = condition_.clock;
    r.saving = condition_.saving;
    r.heat = heat_;
    // If the total went down, it is taken as counted from zero again, and the new total is the
    // row's count.
    r.rerun = int32_t(c.rerun_frames < p.rerun_frames ? c.rerun_frames : c.rerun_frames - p.rerun_frames);
    const auto per_second = [dt](uint64_t now_bytes, uint64_t then_bytes) {
        // In KB of 1024 bytes: 512,000 bytes in 10 s give 50.
        return now_bytes < then_bytes ? 0 : int32_t(double(now_bytes - then_bytes) / dt / 1024);
    };
    r.sent = per_second(c.bytes_sent, p.bytes_sent);
    r.got = per_second(c.bytes_got, p.bytes_got);
    const auto most = std::max_element(wait_counts_.begin(), wait_counts_.end());  // the first of equals
    if (*most > 0 && ticks_ > 0) {
        r.waits = int32_t(most - wait_counts_.begin());
        // Whole percent, rounded down: 7 of 10 ticks give 70, 2 of 3 give 66.
        r.share = *most * 100 / ticks_;
    }
    // Totals and not row averages are kept, so the whole game's mean weighs each frame alike.
    work_total_ms_ += double(W) / 1000;
    work_frames_ += double(N);
    // Speed while catching up or spectating isn't blamed on a cause. Otherwise this PC's work is
    // judged first: 18 ms a frame is too slow even if a seat was waited for, while 9 ms with seat
    // index 1 behind 70% gives "waiting for seat 2".
    if (r.speed < kSlowSpeed && !c.catching_up && !c.spectator) {
        ++slow_rows_;
        std::string cause;
        if (r.work >= kArcadeFrameMs)
            cause = "this PC is too slow";
        else if (r.share < 50 || r.waits < 0)
            cause = "not this PC's work, the cause not known";
        else
            cause = "waiting for seat " + std::to_string(r.waits + 1);
        ++causes_[cause];
    }
    // The oldest row goes at the limit; 4000 rows of 10 s cover about 11 hours.
    if (rows_.size() > kMostRows - 1) rows_.pop_front();
    rows_.push_back(std::move(r));
    previous_ = current_;
    last_row_ = now;
    wait_counts_ = {};
    ticks_ = 0;
}

// At 400 events the one at index 100 goes, the oldest after the first 100. So the game's start and
// its latest part stay, and the gap grows between them.
void History::add_event_locked(std::string text, int64_t now) {
    if (events_.size() >= kMostEvents) events_.erase(events_.begin() + kKeptFirstEvents);
    events_.push_back({double(now - game_start_) / 1e9, std::move(text)});
}

// For callers without the lock. It isn't recursive, so code that holds it, such as tick, must use
// add_event_locked.
void History::add_event(std::string text, int64_t now) {
    std::lock_guard g(lock_);
    if (game_on_) add_event_locked(std::move(text), now);
}

void History::set_condition(const PcCondition& condition) {
    std::lock_guard g(lock_);
    if (game_on_) condition_ = condition;
}

void History::add_note(std::string text) { add_event(std::move(text), now()); }

// The caller holds the lock. The seconds are rounded down, and ended_ is empty until end_game sets
// it.
GameRecord History::record_locked(int64_t now) const {
    return {room_, began_, (now - game_start_) / 1'000'000'000, watch_open_, ended_};
}

// Does no disk work: it leaves the record for the thread, or for stop when no thread runs. A
// second call for the same game does nothing.
void History::end_game(const std::string& reason, int64_t now) {
    {
        std::lock_guard g(lock_);
        if (!game_on_) return;
        add_event_locked("the game ended here: " + reason, now);
        ended_ = reason;
        // The open period's time is added, but watch_open_ stays set, so the record and the
        // summary can tell that the game ended while watching.
        if (watch_open_) {
            const double d = double(now - watch_start_) / 1e9;
            watch_seconds_ += d;
            watch_longest_ = std::max(watch_longest_, d);
        }
        game_on_ = false;
        last_game_ = record_locked(now);
        final_record_ = last_game_;
    }
    // The thread writes it, after any periodic write of this game.
    wake_.notify_all();
}

void History::write_record(const GameRecord& record) {
    // Whole or not at all: the file is for a crash or a kill in the middle of a game.
    if (!path_.empty()) platform::replace_file(path_, game_record_text(record));
}

// Sleeps until there is a game, then samples and writes a record each period until it ends. The
// state lock is let go for sampling and disk writes, so tick doesn't wait for them, and the state
// must be checked again after each.
void History::run() {
    tools::report::name_thread("the game history");
    Sampler sampler;
    uint64_t sampled_game = 0;
    std::unique_lock lk(lock_);
    // The ended game's record, written under the file lock only.
    const auto write_final = [&] {
        if (!final_record_) return;
        const GameRecord record = std::move(*final_record_);
        final_record_.reset();
        // The file lock is taken only with the state lock released. The periodic write takes the
        // file lock first and the state lock second, so holding them in the other order here could
        // deadlock.
        lk.unlock();
        {
            std::lock_guard f(file_lock_);
            write_record(record);
        }
        lk.lock();
    };
    for (;;) {
        wake_.wait(lk, [&] { return stopping_ || game_on_ || final_record_; });
        // Before the check for stopping, so a game ended just before the stop still gets its
        // record written.
        write_final();
        if (stopping_) break;
        if (!game_on_) continue;
        // Woken from waiting for a game: a fresh sampler for it.
        lk.unlock();
        sampler = {};
        lk.lock();
        while (game_on_ && !stopping_) {
            sampled_game = game_serial_;
            const SamplerFactory factory = factory_;
            const std::function<int32_t()> battery = battery_reader_;
            lk.unlock();
            if (!sampler && factory) sampler = factory();
            const bool sampled = bool(sampler);
            const PcCondition condition = sampled ? sampler() : PcCondition{};
            if (battery) battery_.store(battery(), std::memory_order_relaxed);
            wakes_.fetch_add(1, std::memory_order_relaxed);
            // The period runs from before the write, so a slow disk doesn't lengthen it. This is
            // the real steady clock, whatever clock the history was given.
            const auto began = std::chrono::steady_clock::now();
            {
                std::lock_guard f(file_lock_);
                std::unique_lock s(lock_);
                // The game may have ended during the sampling; a record without a reason must not
                // be written for it then. If it ends during the write below, the final record
                // follows from this same thread and replaces it.
                if (game_on_) {
                    // Without a sampler the condition stays what set_condition gave (qdev history's).
                    if (sampled) condition_ = condition;
                    const GameRecord record = record_locked(now());
                    s.unlock();
                    write_record(record);
                }
            }
            lk.lock();
            // Wakes early for a stop, an ended game or a newly begun one, and otherwise after the
            // period for the next sample.
            wake_.wait_until(lk, began + clock_.period,
                             [&] { return stopping_ || final_record_ || game_serial_ != sampled_game; });
            write_final();
        }
        if (stopping_) break;
    }
    write_final();
    lk.unlock();
    sampler = {};
}

// A copy, so the caller can go through the rows without the lock while the game adds more.
std::vector<Row> History::rows() const {
    std::lock_guard g(lock_);
    return {rows_.begin(), rows_.end()};
}

std::vector<Event> History::events() const {
    std::lock_guard g(lock_);
    return events_;
}

std::optional<GameRecord> History::last_game() const {
    std::lock_guard g(lock_);
    return last_game_;
}

std::optional<GameRecord> History::game_before() const {
    std::lock_guard g(lock_);
    return game_before_;
}

// All taken under one lock, so the numbers belong to the same moment.
History::Counts History::counts() const {
    std::lock_guard g(lock_);
    return {watch_times_, watch_seconds_, watch_longest_, watch_open_, work_total_ms_, work_frames_, slow_rows_, causes_};
}

size_t History::memory_bytes() const {
    std::lock_guard g(lock_);
    size_t bytes = sizeof *this + events_.capacity() * sizeof(Event);
    // A deque holds its rows in blocks, its map of them besides; a block's waste is at most one block.
    bytes += rows_.size() * sizeof(Row) + 512 + (rows_.size() / 4 + 8) * sizeof(void*);
    // Counts text held outside the string object, with its end byte; a capacity up to 15 is taken
    // as held inside it and so already in sizeof.
    for (const Row& r : rows_)
        if (r.mode.capacity() > 15) bytes += r.mode.capacity() + 1;
    for (const Event& e : events_)
        if (e.text.capacity() > 15) bytes += e.text.capacity() + 1;
    return bytes;
}

}  // namespace tools::history
