// The network game's records at its end: see run_statistics.hpp.
#include "play/run_statistics.hpp"

#include "helpers.hpp"
#include "net/session/session.hpp"
#include "run/shared.hpp"
#include "tools/catch_up.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/outbox.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/system_text.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace {

using tools::report::quote_json;

const char* json_bool(bool b) { return b ? "true" : "false"; }

// A counter that now stands below its starting value gives 0, where the plain unsigned subtraction
// would wrap to a huge number.
uint64_t since(uint64_t now, uint64_t at_start) { return now >= at_start ? now - at_start : 0; }

std::string room_text(uint64_t room) {
    char text[24];
    // Sixteen hex digits with leading zeros, so room 255 reads 00000000000000ff. With the
    // terminator that takes 17 of the 24 bytes.
    std::snprintf(text, sizeof text, "%016" PRIx64, room);
    return text;
}

// The bits set, ascending, as a JSON array.
std::string bit_list(const uint64_t* words, size_t count) {
    // The words {5, 1} give [0,2,64]: bits 0 and 2 of the first word, then bit 0 of the second,
    // which counts from 64. An output longer than its opening bracket means that an entry came
    // before, so a comma is due.
    std::string out = "[";
    for (size_t w = 0; w < count; ++w)
        for (unsigned b = 0; b < 64; ++b)
            if (words[w] >> b & 1) {
                if (out.size() > 1) out += ',';
                out += std::to_string(w * 64 + b);
            }
    return out + "]";
}

// Turns the counters into a JSON object of kind to number: `keep` picks the entries and `count`
// the number shown. The map's order makes the keys ascending, and with nothing kept the result is
// {}.
template <typename Keep, typename Count>
std::string problem_object(const std::map<std::string, tools::problems::BundleSaver::KindCount>& counts, Keep keep,
                           Count count) {
    std::string out = "{";
    for (const auto& [kind, c] : counts) {
        if (!keep(c)) continue;
        if (out.size() > 1) out += ',';
        out += quote_json(kind) + ":" + std::to_string(count(c));
    }
    return out + "}";
}

}  // namespace

RunStatisticsSources run_statistics_sources(Shared& sh, const net::Session* session, const tools::NetPlay* play,
                                            bool host, bool internet, std::optional<std::string> room_plan,
                                            const tools::history::History& history) {
    RunStatisticsSources s;
    s.version = program_version;
    s.os = tools::report::os_version();
    s.cpu = tools::report::cpu_and_memory();
    // Without " (" in the text, find returns npos and substr keeps the whole of it.
    s.cpu = s.cpu.substr(0, s.cpu.find(" ("));
    s.threads = std::thread::hardware_concurrency();
    s.room_id = sh.room_id;
    s.seats = sh.seats;
    s.spectator = sh.spectator;
    s.internet = internet;
    s.host = host;
    s.one_board = sh.one_board != nullptr;
    s.rollback = sh.rollback != nullptr;
    s.input_delay = sh.input_delay;
    const int64_t now = int64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    const int64_t started = sh.net_started_at;
    // Whole seconds, rounded down: 1.9 s gives 1. A start time of 0 or one not before now gives 0.
    s.seconds = started > 0 && now > started ? (now - started) / 1'000'000'000 : 0;
    s.frames = sh.paced_frames;
    s.stutters = sh.late_frames;
    s.longest_gap_ms = int64_t(sh.longest_frame_ms.load());
    s.sync_slowed = since(sh.time_sync_slowed, sh.slowed_at_start);
    s.sync_sooner = since(sh.time_sync_sooner, sh.sooner_at_start);
    s.sync_unpaced = since(sh.time_sync_unpaced, sh.unpaced_at_start);
    if (session) s.round_trips = session->round_trips();
    if (sh.rollback) s.rollback_report = sh.rollback->summary();
    if (play && !sh.spectator) s.room_plan = std::move(room_plan);
    s.areas = {sh.areas_seen[0].load(), sh.areas_seen[1].load()};
    s.stages = sh.stage_ids_seen;
    s.joins = tools::take_join_records();
    if (play) s.node_check = play->node_check_text();
    // Each object from its own copy of the counters.
    if (const auto* saver = dynamic_cast<const tools::problems::BundleSaver*>(sh.problems)) {
        s.problems = saver->kind_counts();
        s.problems_not_kept = saver->kind_counts();
    }
    s.own_board = sh.own_board;
    s.history_summary = history.summary_json();
    // Comes last because history_members reads the version, room, seat, spectator and host fields
    // of `s`, which must be filled by now.
    s.history_record = history.history_json(history_members(s));
    return s;
}

// Builds the object by hand in a fixed order. Free text goes through quote_json, but room_plan,
// joins and history_summary are put in as they are, so they must already be valid JSON; a bad one
// spoils the whole record.
std::string stats_record(const RunStatisticsSources& s) {
    std::string out = "{\"version\":" + quote_json(s.version) + ",\"os\":" + quote_json(s.os) +
                      ",\"room\":" + quote_json(room_text(s.room_id)) + ",\"cpu\":" + quote_json(s.cpu) +
                      ",\"threads\":" + std::to_string(s.threads) + ",\"seats\":" + std::to_string(s.seats) +
                      ",\"spectator\":" + json_bool(s.spectator) + ",\"internet\":" + json_bool(s.internet) +
                      ",\"host\":" + json_bool(s.host) + ",\"one_board\":" + json_bool(s.one_board) +
                      ",\"rollback\":" + json_bool(s.rollback) + ",\"input_delay\":" + std::to_string(s.input_delay) +
                      ",\"seconds\":" + std::to_string(s.seconds) + ",\"frames\":" + std::to_string(s.frames);
    out += ",\"smooth\":{\"stutters\":" + std::to_string(s.stutters) +
           ",\"longest_gap_ms\":" + std::to_string(s.longest_gap_ms) +
           ",\"sync_slowed\":" + std::to_string(s.sync_slowed) + ",\"sync_sooner\":" + std::to_string(s.sync_sooner) +
           ",\"sync_unpaced\":" + std::to_string(s.sync_unpaced) + "}";
    out += ",\"round_trips\":[";
    // Stops at the seats in the game or the array's four entries, whichever is less: a game of two
    // seats lists two values.
    for (size_t i = 0; i < std::min<uint64_t>(s.seats, s.round_trips.size()); ++i) {
        if (i) out += ',';
        out += std::to_string(s.round_trips[i]);
    }
    out += "],\"rollback_report\":" + quote_json(s.rollback_report);
    out += ",\"room_plan\":" + (s.room_plan ? *s.room_plan : std::string("null"));
    out += ",\"areas\":" + bit_list(s.areas.data(), s.areas.size());
    // bit_list reads 64-bit words, so the 32-bit field is widened into a local first. A pointer to
    // the field itself would have the wrong type and too few bytes behind it.
    const uint64_t stages = s.stages;
    out += ",\"stage_ids\":" + bit_list(&stages, 1);
    // Too long a list is replaced whole, as cutting the text would leave broken JSON. Exactly 3500
    // characters still go in; 3501 become [].
    out += ",\"joins\":" + (s.joins.size() <= kJoinRecordsMax ? s.joins : std::string("[]"));
    out += ",\"node_check\":" + quote_json(s.node_check);
    using Count = tools::problems::BundleSaver::KindCount;
    // Every kind is listed here, even with a count of 0, while the next object leaves out kinds
    // with nothing dropped.
    out += ",\"problems\":" + problem_object(s.problems, [](const Count&) { return true; },
                                             [](const Count& c) { return c.reported; });
    out += ",\"problems_not_kept\":" + problem_object(s.problems_not_kept, [](const Count& c) { return c.not_kept > 0; },
                                                      [](const Count& c) { return c.not_kept; });
    // No separator is added, because the summary brings its own leading comma. An empty summary
    // therefore still closes a valid object.
    return out + s.history_summary + "}";
}

std::string history_members(const RunStatisticsSources& s) {
    // Bare members without braces, so that they can stand inside another object.
    return "\"version\":" + quote_json(s.version) + ",\"room\":" + quote_json(room_text(s.room_id)) +
           ",\"seat\":" + std::to_string(s.spectator ? 0 : s.own_board + 1) + ",\"host\":" + json_bool(s.host);
}

RecordStore data_folder_outbox(std::string data_folder) {
    // The lambda owns its copy of the folder, so the store may outlive the caller's string.
    return [data_folder = std::move(data_folder)](const std::string& content, const std::string& kind) {
        tools::report::save_to_outbox(data_folder, content, kind);
    };
}

RecordStore folder_outbox(std::string folder) {
    // The file name is meant to follow directly, so "reports" becomes "reports/". An empty folder
    // stays empty; a slash there would turn it into the root directory.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return [folder = std::move(folder)](const std::string& content, const std::string& kind) {
        tools::report::save_json_into(folder, content, kind);
    };
}

void write_run_statistics(const RunStatisticsSources& s, const RecordStore& store) {
    store(stats_record(s), "stats");
    // A game without a history record stores "stats" alone.
    if (!s.history_record.empty()) store(s.history_record, "history");
}

bool reports_wanted(int32_t send_reports, bool frames_run, bool test_reports) {
    // Any setting other than 2 counts as no, whatever the other two say.
    return send_reports == 2 && (!frames_run || test_reports);
}
