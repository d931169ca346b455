// The game history's views: the history document and the summary members the game's numbers
// carry to the project, the text a problem bundle holds as "history.txt", and the sentence on the
// recent speed that the slow and watching problems give. Each reads the history under its lock.
#include "tools/reports/history.hpp"

#include <cstdio>

namespace tools::history {

namespace {

// The document is kept to this many characters where the data allows.
constexpr size_t kDocumentLimit = 7000;
// Events weighing more than this (text + 10 each) go first, a quarter of the way in.
constexpr size_t kEventWeightLimit = 2800;
// The shortest a row's array can be beside its mode: 17 values of a character or more (the speed 4,
// the work and the drawing 3, the pings 7), the mode's quotes, 17 commas, the pings' quotes and the
// brackets.
constexpr size_t kShortestRow = 53;

constexpr std::string_view kColumns =
    ",\"columns\":[\"t\",\"speed\",\"work\",\"draw\",\"mode\",\"delay\",\"rerun\",\"sent\",\"got\",\"ping\",\"waits\","
    "\"share\",\"cpu\",\"own\",\"clock\",\"saving\",\"heat\",\"battery\"],\"rows\":[";
constexpr std::string_view kEventsHead = "],\"events\":[";
constexpr std::string_view kTail = "]}";
constexpr std::string_view kHeading =
    "seconds from this PC's start in the game; speed 1.00 is the arcade's; work and drawing in ms a frame (a frame is ";

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void add_int(std::string& out, int64_t v) {
    out += ',';
    out += std::to_string(v);
}

// A row's array, as the columns name its values.
std::string row_json(const Row& r) {
    std::string s = "[" + fixed(r.t, 0) + "," + fixed(r.speed, 2) + "," + fixed(r.work, 1) + "," + fixed(r.draw, 1) +
                    "," + history_json_string(r.mode);
    add_int(s, r.delay);
    add_int(s, r.rerun);
    add_int(s, r.sent);
    add_int(s, r.got);
    s += ",\"" + std::to_string(r.ping[0]) + "/" + std::to_string(r.ping[1]) + "/" + std::to_string(r.ping[2]) + "/" +
         std::to_string(r.ping[3]) + "\"";
    add_int(s, r.waits + 1);
    for (int32_t v : {r.share, r.cpu, r.own, r.clock, r.saving, r.heat, r.battery}) add_int(s, v);
    s += ']';
    return s;
}

std::string event_json(const Event& e) { return "[" + fixed(e.t, 0) + "," + history_json_string(e.text) + "]"; }

size_t pieces_length(const std::vector<std::string>& pieces) {
    size_t n = pieces.empty() ? 0 : pieces.size() - 1;  // the commas between them
    for (const std::string& p : pieces) n += p.size();
    return n;
}

void append_pieces(std::string& out, const std::vector<std::string>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ',';
        out += pieces[i];
    }
}

// The game before's distance from this one: 0 when, by the clocks, it ended after this one began.
int64_t gap_seconds(int64_t began, const GameRecord& before) {
    const int64_t gap = began - before.began - before.seconds;
    return gap < 0 ? 0 : gap;
}

}  // namespace

std::string history_document(std::vector<Row> rows, std::vector<Event> events, const std::string& members,
                             size_t* rounds) {
    // An empty run of members would leave two commas side by side.
    const std::string head = "{\"kind\":\"history\"" + (members.empty() ? std::string() : "," + members);
    const size_t fixed_length = head.size() + kColumns.size() + kEventsHead.size() + kTail.size();
    std::vector<std::string> row_pieces, event_pieces;
    event_pieces.reserve(events.size());
    size_t event_weight = 0;
    for (const Event& e : events) {
        event_pieces.push_back(event_json(e));
        event_weight += e.text.size() + 10;
    }
    size_t events_length = pieces_length(event_pieces);
    // Each round is judged on lengths and the text is built once. A round's choice needs only
    // whether the text is too long, so the rows are written out only once the shortest they could
    // be no longer says so.
    const auto shortest_rows = [&] {
        size_t n = rows.empty() ? 0 : rows.size() - 1;
        for (const Row& r : rows) n += kShortestRow + r.mode.size();
        return n;
    };
    const auto write_rows = [&] {
        row_pieces.clear();
        row_pieces.reserve(rows.size());
        for (const Row& r : rows) row_pieces.push_back(row_json(r));
    };
    size_t rows_floor = shortest_rows();
    bool rows_written = false;
    size_t taken = 0;
    for (;;) {
        const size_t rows_length = rows_written ? pieces_length(row_pieces) : rows_floor;
        if (fixed_length + rows_length + events_length <= kDocumentLimit) {
            if (rows_written) break;
            write_rows();
            rows_written = true;
            continue;
        }
        if (event_weight > kEventWeightLimit || rows.size() <= 1) {
            if (events.empty()) break;
            const size_t at = events.size() / 4;
            event_weight -= events[at].text.size() + 10;
            events_length -= event_pieces[at].size() + (events.size() > 1 ? 1 : 0);
            events.erase(events.begin() + ptrdiff_t(at));
            event_pieces.erase(event_pieces.begin() + ptrdiff_t(at));
        } else {
            halve_rows(rows);
            rows_floor = shortest_rows();
            rows_written = false;
        }
        ++taken;
    }
    if (!rows_written) write_rows();
    if (rounds) *rounds = taken;
    std::string out;
    out.reserve(fixed_length + pieces_length(row_pieces) + events_length);
    out += head;
    out += kColumns;
    append_pieces(out, row_pieces);
    out += kEventsHead;
    append_pieces(out, event_pieces);
    out += kTail;
    return out;
}

std::string History::history_json(const std::string& members) const {
    std::lock_guard g(lock_);
    return history_document({rows_.begin(), rows_.end()}, events_, members);
}

std::string History::summary_json() const {
    std::lock_guard g(lock_);
    std::string s = ",\"ended\":" + history_json_string(ended_);
    s += ",\"watching\":{\"times\":" + std::to_string(watch_times_) + ",\"seconds\":" + fixed(watch_seconds_, 0) +
         ",\"longest\":" + fixed(watch_longest_, 0) + ",\"at_end\":" + (watch_open_ ? "true" : "false") + "}";
    s += ",\"work_ms\":" + (work_frames_ > 0 ? fixed(work_total_ms_ / work_frames_, 1) : std::string("0.0"));
    s += ",\"slow_seconds\":" + std::to_string(int64_t(slow_rows_) * 10);
    s += ",\"slow_why\":{";
    bool first = true;
    for (const auto& [why, count] : causes_) {
        if (!first) s += ',';
        first = false;
        s += history_json_string(why) + ":" + std::to_string(int64_t(count) * 10);
    }
    s += '}';
    if (game_before_) {
        const GameRecord& b = *game_before_;
        s += ",\"before\":{\"same_room\":" + std::string(b.room == room_ ? "true" : "false") +
             ",\"room\":" + history_json_string(b.room) + ",\"ended\":" + history_json_string(b.ended) +
             ",\"seconds\":" + std::to_string(b.seconds) + ",\"watching\":" + (b.watching ? "true" : "false") +
             ",\"ago\":" + std::to_string(gap_seconds(began_, b)) + "}";
    }
    return s;
}

std::string History::game_before_text() const {
    const GameRecord& b = *game_before_;
    std::string line = b.room == room_ ? "this same room" : "another room (" + b.room + ")";
    line += ", " + std::to_string(b.seconds) + " s of it";
    if (b.watching) line += ", watching at its end";
    line += ", ended: " + b.ended;
    line += ", " + std::to_string(gap_seconds(began_, b)) + " s before this one";
    return line;
}

std::string History::event_line(size_t index) const {
    const Event& e = events_[index];
    return "    " + fixed(e.t, 0) + " s: " + e.text + "\n";
}

std::string History::history_text() const {
    std::lock_guard g(lock_);
    if (began_ == 0) return {};
    std::string out = "room " + room_ + "\n";
    if (game_before_) out += "the game before: " + game_before_text() + "\n";
    out += kHeading;
    out += fixed(kArcadeFrameMs, 1) + ")\n\n";
    size_t next = 0;
    for (const Row& r : rows_) {
        while (next < events_.size() && events_[next].t <= r.t) out += event_line(next++);
        out += row_text(r);
        out += '\n';
    }
    while (next < events_.size()) out += event_line(next++);
    return out;
}

std::string History::speed_verdict(size_t count) const {
    std::lock_guard g(lock_);
    return speed_verdict_of(rows_, count);
}

std::string speed_verdict_of(const std::deque<Row>& rows, size_t count) {
    if (rows.empty()) return "not measured yet";
    const size_t first = count < rows.size() ? rows.size() - count : 0;
    bool any_slow = false;
    for (size_t i = first; i < rows.size(); ++i) any_slow = any_slow || rows[i].speed < kSlowSpeed;
    size_t n = 0;
    double speed = 0, work = 0, draw = 0;
    std::array<int64_t, 4> seat_totals{};
    for (size_t i = first; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (any_slow && !(r.speed < kSlowSpeed)) continue;
        ++n;
        speed += r.speed;
        work += r.work;
        draw += r.draw;
        if (r.waits >= 0 && r.waits <= 3) seat_totals[size_t(r.waits)] += r.share;
    }
    size_t seat = 0;
    for (size_t s = 1; s < seat_totals.size(); ++s)
        if (seat_totals[s] > seat_totals[seat]) seat = s;
    const bool waited = seat_totals[seat] > 0;
    const int64_t percent = waited ? seat_totals[seat] / int64_t(n) : 0;
    speed /= double(n);
    work /= double(n);
    draw /= double(n);
    std::string line;
    if (speed >= kSlowSpeed)
        line = "full speed";
    else if (work >= kArcadeFrameMs)
        line = "this PC is too slow";
    else if (!waited || percent < 50)
        line = "not this PC's work, the cause not known";
    else
        line = "waiting for seat " + std::to_string(seat + 1);
    line += "; this PC's work " + fixed(work, 1) + " ms a frame (a frame is " + fixed(kArcadeFrameMs, 1) + "), " +
            fixed(draw, 1) + " of it drawing";
    if (waited) line += "; seat " + std::to_string(seat + 1) + " behind " + std::to_string(percent) + "% of the time";
    return line;
}

}  // namespace tools::history
