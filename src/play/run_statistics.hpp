// A network game's two records for the project, written when the game ends here: "stats", how the
// game ran on this PC (its settings, smoothness, round trips, rollback, the room's timing plan,
// where the players went, joins and problems), and "history", the game history's table. They go
// to the report outbox, which the sender takes with the next reports, and only with the user's
// yes to sending reports. The leave writes them, once a game, while the session and the game's
// fields of `Shared` still stand.
#pragma once

#include "tools/reports/saver.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct Shared;
namespace net {
class Session;
}
namespace tools {
class NetPlay;
}
namespace tools::history {
class History;
}

// Everything the records say, read at the moment of writing (tests fill it themselves).
struct RunStatisticsSources {
    std::string version;  // the program's
    std::string os, cpu;  // the system, the processor (its name alone)
    uint64_t threads = 0;
    uint64_t room_id = 0;
    uint64_t seats = 1;
    bool spectator = false, internet = false, host = false, one_board = false, rollback = false;
    uint64_t input_delay = 0;
    int64_t seconds = 0;  // since the game's start
    uint64_t frames = 0, stutters = 0;
    int64_t longest_gap_ms = 0;
    // The time sync's counters less their values at the game's start.
    uint64_t sync_slowed = 0, sync_sooner = 0, sync_unpaced = 0;
    std::array<int32_t, 4> round_trips{-1, -1, -1, -1};  // ms; -1 unknown, 0 our own seat
    std::string rollback_report;                         // empty without rollback
    std::optional<std::string> room_plan;                // the planner's JSON object; none: null
    std::array<uint64_t, 2> areas{};                     // areas 0..127 seen, one bit each
    uint32_t stages = 0;                                 // stage ids 0..31 seen, one bit each
    std::string joins = "[]";                            // the catch-up records as taken
    std::string node_check;
    // Two copies of the problem counters, one for each object.
    std::map<std::string, tools::problems::BundleSaver::KindCount> problems, problems_not_kept;
    uint64_t own_board = 0;
    // The game history's views: its summary members (each led by a comma), which close "stats",
    // and its own record, "history"; empty: none.
    std::string history_summary, history_record;
};

// Catch-up records past this, all together, are sent as none.
inline constexpr size_t kJoinRecordsMax = 3500;

// The sources as they stand: `shared`'s game fields, the session (its round trips, may be null),
// the play record (its node check, may be null), the room plan (none: null) and the history's
// views. The catch-up records are taken (the list is emptied) and the problem counters copied,
// each under its own lock.
RunStatisticsSources run_statistics_sources(Shared& shared, const net::Session* session, const tools::NetPlay* play,
                                            bool host, bool internet, std::optional<std::string> room_plan,
                                            const tools::history::History& history);

// The "stats" record, one JSON object.
std::string stats_record(const RunStatisticsSources& s);
// What leads the history's own record: "version", "room", "seat" (0 watching, else ours + 1), "host".
std::string history_members(const RunStatisticsSources& s);

// Where a record goes: its content and kind ("stats", "history").
using RecordStore = std::function<void(const std::string& content, const std::string& kind)>;
// Into the data folder's outbox ("saves/outbox/", pruned), or into `folder` itself (qdev's own).
RecordStore data_folder_outbox(std::string data_folder);
RecordStore folder_outbox(std::string folder);

// Both records into the store, "stats" first (the history's only when it has one).
void write_run_statistics(const RunStatisticsSources& s, const RecordStore& store);

// The user's yes to reports (setting 2) and, in a "--frames" run, the test switch too.
bool reports_wanted(int32_t send_reports, bool frames_run, bool test_reports);
