// qdev history SCRIPT: a game history fed from a JSON script on a clock of the script's own, and
// every view of it printed: the rows as text, the bundle's text, the summary members, the history
// document and the speed verdicts over 3 and 6 rows. With --data the record file is written in that
// folder and read back (the last run's record in it is read first).
//
// The script: {"room": "0f3c9a2b5d7e1184", "steps": [STEP, ...]}, each step at a time in seconds
// ("at") and one of: "begin": STATUS (a game begins), "status": STATUS (a tick), "sample": {"cpu",
// "own", "clock", "saving"}, "frames": {"count", "work_ms", "draw_ms"} (frames measured), "note":
// TEXT, "end": REASON. A status names only what changes: "frames", "rerun_frames", "bytes_sent",
// "bytes_got", "one_board", "catching_up", "watching", "frame_skip", "spectator", "input_delay",
// "ping" (four numbers), "waited_seat", "battery".
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "net/formats/json.hpp"
#include "platform/files.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/reports/history.hpp"

namespace {

using tools::history::History;
using tools::history::Status;

constexpr int64_t kBase = 1'000'000'000'000;  // the script's time 0 on its steady clock
constexpr uint64_t kMostScriptBytes = 16u << 20;

struct Options {
    std::string script;
    std::string data;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("SCRIPT", "the JSON script of timed statuses, samples, notes and the game's begin and end", o.script)
        .required();
    t.value("--data", "DIR", "writes last-game.txt in this folder and reads it back", [&o](const std::string& text) {
        std::error_code error;
        if (!std::filesystem::is_directory(text, error)) throw qdev::refusal("--data takes a folder: {}", text);
        o.data = text;
    });
}

bool present(const net::Json& j, const char* key) { return j[key].kind != net::Json::Kind::null; }

// The status's fields that the step names; the others stay as they were.
void read_status(const net::Json& j, Status& s) {
    const auto count = [&](const char* key, uint64_t& into) {
        if (present(j, key)) into = uint64_t(j[key].number);
    };
    const auto flag = [&](const char* key, bool& into) {
        if (present(j, key)) into = j[key].number != 0;
    };
    const auto number = [&](const char* key, int32_t& into) {
        if (present(j, key)) into = int32_t(j[key].number);
    };
    count("frames", s.frames);
    count("rerun_frames", s.rerun_frames);
    count("bytes_sent", s.bytes_sent);
    count("bytes_got", s.bytes_got);
    flag("one_board", s.one_board);
    flag("catching_up", s.catching_up);
    flag("watching", s.watching);
    flag("frame_skip", s.frame_skip);
    flag("spectator", s.spectator);
    number("input_delay", s.input_delay);
    number("waited_seat", s.waited_seat);
    number("battery", s.battery);
    const net::Json& ping = j["ping"];
    for (size_t i = 0; i < ping.items.size() && i < s.ping.size(); ++i) s.ping[i] = int32_t(ping.items[i].number);
}

int history_script(Options& o) {
    std::string text;
    if (const auto read = platform::read_regular_file(o.script, kMostScriptBytes, text); !read) {
        std::fprintf(stderr, "qdev history: %s\n", read.error.c_str());
        return 1;
    }
    const std::optional<net::Json> script = net::parse_json(text);
    if (!script || script->kind != net::Json::Kind::object || script->operator[]("steps").kind != net::Json::Kind::array) {
        std::fprintf(stderr, "qdev history: %s isn't a script: a JSON object with a \"steps\" array\n",
                     o.script.c_str());
        return 1;
    }
    const std::string room_text = (*script)["room"].string_value();
    const uint64_t room = room_text.empty() ? 0 : std::strtoull(room_text.c_str(), nullptr, 16);

    auto now = std::make_shared<std::atomic<int64_t>>(kBase);
    tools::history::HistoryClock clock;
    clock.steady_ns = [now] { return now->load(); };
    clock.unix_seconds = [] { return int64_t(1'700'000'000); };
    History history(clock);
    const std::string record = o.data.empty() ? std::string() : o.data + "/last-game.txt";
    if (!record.empty()) {
        history.start(record, {});
        const std::optional<tools::history::GameRecord> last = history.last_game();
        std::printf("the last game in %s: %s\n", record.c_str(),
                    last ? (last->room + ", ended: " + last->ended).c_str() : "none");
    }

    Status status;
    size_t index = 0;
    for (const net::Json& step : (*script)["steps"].items) {
        ++index;
        if (!present(step, "at")) {
            std::fprintf(stderr, "qdev history: step %zu has no \"at\" (seconds)\n", index);
            return 1;
        }
        *now = kBase + int64_t(step["at"].number * 1e9);
        if (present(step, "begin")) {
            read_status(step["begin"], status);
            history.begin(room, status, *now);
        } else if (present(step, "status")) {
            read_status(step["status"], status);
            const uint16_t bits = history.tick(status, *now);
            if (bits & tools::history::kWatchingBegan) std::printf("%g s: watching began\n", step["at"].number);
            if (bits & tools::history::kStillWatching) std::printf("%g s: still watching\n", step["at"].number);
        } else if (present(step, "sample")) {
            const net::Json& c = step["sample"];
            tools::PcCondition condition;
            if (present(c, "cpu")) condition.cpu = int32_t(c["cpu"].number);
            if (present(c, "own")) condition.own = int32_t(c["own"].number);
            if (present(c, "clock")) condition.clock = int32_t(c["clock"].number);
            if (present(c, "saving")) condition.saving = int8_t(c["saving"].number);
            history.set_condition(condition);
        } else if (present(step, "frames")) {
            const net::Json& f = step["frames"];
            for (int64_t i = 0; i < int64_t(f["count"].number); ++i)
                history.counters().count(f["work_ms"].number, f["draw_ms"].number);
        } else if (present(step, "note")) {
            history.add_event(step["note"].string_value(), *now);
        } else if (present(step, "end")) {
            history.end_game(step["end"].string_value(), *now);
        } else {
            std::fprintf(stderr, "qdev history: step %zu does nothing known\n", index);
            return 1;
        }
    }

    std::printf("rows:\n");
    for (const tools::history::Row& r : history.rows()) std::printf("%s\n", tools::history::row_text(r).c_str());
    std::printf("history text:\n%s", history.history_text().c_str());
    const std::string summary = history.summary_json();
    std::printf("summary:\n{%s}\n", summary.empty() ? "" : summary.c_str() + 1);
    char members[96];
    std::snprintf(members, sizeof members, "\"version\":\"qdev\",\"room\":\"%016" PRIx64 "\",\"seat\":1,\"host\":false",
                  room);
    std::printf("document:\n%s\n", history.history_json(members).c_str());
    std::printf("verdict over 3 rows: %s\n", history.speed_verdict(3).c_str());
    std::printf("verdict over 6 rows: %s\n", history.speed_verdict(6).c_str());
    if (!record.empty()) {
        history.stop();
        std::string bytes;
        platform::read_regular_file(record, 4096, bytes);
        const std::optional<tools::history::GameRecord> back = tools::history::parse_game_record(bytes);
        std::printf("last-game.txt:\n%s", bytes.c_str());
        std::printf("read back: %s\n", back ? ("room " + back->room + ", " + std::to_string(back->seconds) +
                                                " s, ended: " + (back->ended.empty() ? "(not yet)" : back->ended))
                                                   .c_str()
                                            : "no game");
    }
    return 0;
}

QDEV_COMMAND("history", "feeds a game history from a JSON script and prints every view of it", Options, table,
             history_script);

}  // namespace
