// The network game's records at its end, read back by python3's json with the members in the order
// they were written: the "stats" record's members and values by case, the history record's lead,
// the sources as a game leaves them in `Shared`, and the consent rule.
#include "play/run_statistics.hpp"

#include "run/shared.hpp"
#include "support/run_program.hpp"
#include "tools/catch_up.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using Count = tools::problems::BundleSaver::KindCount;

// Prints the order check and the members a case looks at, one line each, from the two records.
constexpr const char* kReader = R"(import glob, json, sys
folder = sys.argv[1]
def pairs(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=lambda p: p)
stats = pairs(glob.glob(folder + "/stats-*.json")[0])
keys = [k for k, _ in stats]
order = ["version", "os", "room", "cpu", "threads", "seats", "spectator", "internet", "host", "one_board",
         "rollback", "input_delay", "seconds", "frames", "smooth", "round_trips", "rollback_report", "room_plan",
         "areas", "stage_ids", "joins", "node_check", "problems", "problems_not_kept", "ended", "watching"]
print("order", "ok" if keys[:len(order)] == order else keys)
d = dict(stats)
print("smooth", [k for k, _ in d["smooth"]], [v for _, v in d["smooth"]])
for k in ["os", "room", "seats", "spectator", "host", "one_board", "rollback", "seconds", "round_trips",
          "rollback_report", "areas", "stage_ids", "node_check", "ended"]:
    print(k, json.dumps(d[k]))
print("joins", len(d["joins"]), json.dumps(d["joins"])[:60])
print("room_plan", json.dumps(d["room_plan"] and dict(d["room_plan"])))
print("problems", d["problems"], d["problems_not_kept"])
history = glob.glob(folder + "/history-*.json")
print("history", pairs(history[0])[:5] if history else None)
)";

// Builds one finished game on the first call and hands out the same object after that. The
// reference stays good for the whole program because the history is a static local.
tools::history::History& ended_history() {
    static tools::history::History history;
    // An ended game is what last_game() reports, so begin and end_game run once however many cases
    // ask; a second game would change the summary that later cases read.
    if (!history.last_game()) {
        history.begin(0x1234, {}, history.now());
        history.end_game("left", history.now());
    }
    return history;
}

// The history's views as the sources take them, for the seat and room they name.
void with_history(RunStatisticsSources& s) {
    // Both views are texts made at this moment, not links to the history or to s. A later change
    // of seat, host or room in s doesn't reach them until this runs again.
    s.history_summary = ended_history().summary_json();
    s.history_record = ended_history().history_json(history_members(s));
}

// The base that the cases change. own_board keeps its default, which the history record gives as
// seat 1, since seats are written from 1 and boards count from 0.
RunStatisticsSources two_seat_host() {
    RunStatisticsSources s;
    s.version = "0.2.1";
    s.os = "Debian GNU/Linux 12 (bookworm), Linux 6.1";
    s.cpu = "Some CPU";
    s.threads = 16;
    s.room_id = 0xab12;
    s.seats = 2;
    s.host = true;
    s.rollback = true;
    s.input_delay = 2;
    s.seconds = 61;
    s.frames = 3000;
    s.stutters = 4;
    s.longest_gap_ms = 41;
    s.sync_slowed = 1;
    // With two seats only the first two trips are written, [0, 38]. The 40 in the third place
    // looks like a real figure, so it would show if the count of seats were ignored.
    s.round_trips = {0, 38, 40, -1};
    s.rollback_report = "went back 3 times";
    // Already JSON text: the record takes it in as an object, and the reader gets members out of
    // it, not a quoted string.
    s.room_plan = R"({"plans":2,"room":6})";
    // A bit's number across both words is the area written: bit 3 of the first word gives 3, bit 6
    // of the second gives 64 + 6 = 70.
    s.areas = {1ull << 3, 1ull << 6};
    // The first figure of a Count goes to "problems", the second to "problems_not_kept". A zero is
    // left out there, so desync {3, 0} appears only in the first and node {2, 1} in both.
    s.problems = {{"desync", Count{3, 0}}, {"node", Count{2, 1}}};
    s.problems_not_kept = s.problems;
    // Last, because the history record's lead is made from the version, room, seat and host set
    // above.
    with_history(s);
    return s;
}

// Each name gets a folder of its own, since the reader opens the first stats-*.json it finds. The
// exit code is checked with EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::string read_back(const RunStatisticsSources& s, const std::string& name) {
    const std::string folder = testsupport::fresh_folder("run_statistics_" + name);
    write_run_statistics(s, folder_outbox(folder));
    std::ofstream(folder + "/reader.py") << kReader;
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "/reader.py", folder});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

TEST(RunStatistics, TheRecordsByCase) {
    struct Case {
        const char* name;
        std::function<void(RunStatisticsSources&)> change;
        // Lines are looked up as plain substrings, so the closing newline is what pins a value's
        // end: "seats 2\n" doesn't match "seats 21". The joins line at the limit has none because
        // the reader prints only 60 characters of it.
        std::vector<std::string> lines;  // each found in what the reader printed
    };
    // The two limit cases differ by one byte. Brackets and quotes add 4, so kJoinRecordsMax - 4
    // letters make a text of exactly the limit, which is kept, and one letter more makes it limit
    // + 1, which is written as an empty list.
    const Case cases[] = {
        {"a host of two seats",
         [](RunStatisticsSources&) {},
         {"order ok\n", "smooth ['stutters', 'longest_gap_ms', 'sync_slowed', 'sync_sooner', 'sync_unpaced'] [4, 41, 1, 0, 0]\n",
          "room \"000000000000ab12\"\n", "seats 2\n", "host true\n", "rollback true\n", "seconds 61\n",
          "round_trips [0, 38]\n", "rollback_report \"went back 3 times\"\n", "areas [3, 70]\n", "stage_ids []\n",
          "joins 0 []\n", "ended \"left\"\n", "room_plan {\"plans\": 2, \"room\": 6}\n",
          "problems [('desync', 3), ('node', 2)] [('node', 1)]\n",
          "history [('kind', 'history'), ('version', '0.2.1'), ('room', '000000000000ab12'), ('seat', 1), ('host', True)]\n"}},
        {"a spectator of four",
         [](RunStatisticsSources& s) {
             s.spectator = true;
             s.host = false;
             s.seats = 4;
             // A board is set here and the history must still say seat 0, as it does for a
             // spectator.
             s.own_board = 2;
             s.room_plan.reset();
             s.round_trips = {-1, 52, 0, 17};
             // The lowest and the highest bit of the 32, to give ids 0 and 31 and nothing between.
             s.stages = 1u | 1u << 31;
             s.problems_not_kept.clear();
         },
         {"order ok\n", "spectator true\n", "room_plan null\n", "round_trips [-1, 52, 0, 17]\n",
          "stage_ids [0, 31]\n", "problems [('desync', 3), ('node', 2)] []\n",
          "history [('kind', 'history'), ('version', '0.2.1'), ('room', '000000000000ab12'), ('seat', 0), ('host', False)]\n"}},
        {"a player on seat 3, no rollback, its texts with quotes and control bytes",
         [](RunStatisticsSources& s) {
             s.own_board = 2;
             s.host = false;
             s.rollback = false;
             s.rollback_report.clear();
             s.one_board = true;
             s.os = "a \"quoted\"\\ system\x01\ttab";
             s.node_check = "node: 2 packets\nalike";
             s.longest_gap_ms = -1;
         },
         {"order ok\n", "rollback false\n", "one_board true\n", "rollback_report \"\"\n",
          "os \"a \\\"quoted\\\"\\\\ system\\u0001\\ttab\"\n", "node_check \"node: 2 packets\\nalike\"\n",
          "smooth ['stutters', 'longest_gap_ms', 'sync_slowed', 'sync_sooner', 'sync_unpaced'] [4, -1, 1, 0, 0]\n",
          "history [('kind', 'history'), ('version', '0.2.1'), ('room', '000000000000ab12'), ('seat', 3), ('host', False)]\n"}},
        {"catch-up records at the limit",
         [](RunStatisticsSources& s) { s.joins = "[\"" + std::string(kJoinRecordsMax - 4, 'x') + "\"]"; },
         {"order ok\n", "joins 1 [\"xxxx"}},
        {"catch-up records past it",
         [](RunStatisticsSources& s) { s.joins = "[\"" + std::string(kJoinRecordsMax - 3, 'x') + "\"]"; },
         {"order ok\n", "joins 0 []\n"}},
        {"catch-up records well under it",
         [](RunStatisticsSources& s) { s.joins = R"([{"ended":"caught"},{"ended":"anyway"}])"; },
         {"joins 2 [[[\"ended\", \"caught\"]], [[\"ended\", \"anyway\"]]]\n"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunStatisticsSources s = two_seat_host();
        c.change(s);
        // The history texts in s were made before the change; without this second call the lead
        // would still name the first host's seat.
        with_history(s);
        const std::string out = read_back(s, std::to_string(index++));
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    }
}

// Empty history texts mean no history file at all, and a stats record that stops after
// "problems_not_kept", with no "ended" or "watching" behind it.
TEST(RunStatistics, WithoutAHistoryOnlyTheStatsRecordWithoutItsSummary) {
    RunStatisticsSources s = two_seat_host();
    s.history_summary.clear();
    s.history_record.clear();
    const std::string folder = testsupport::fresh_folder("run_statistics_no_history");
    write_run_statistics(s, folder_outbox(folder));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // ASSERT, since names[0] is read next.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("stats-", 0), 0u) << names[0];
    const std::string record = stats_record(s);
    // The two braces close the inner object and the record itself, so nothing can follow the last
    // member.
    EXPECT_TRUE(record.ends_with(R"(,"problems_not_kept":{"node":1}})")) << record;
}

TEST(RunStatistics, TheSourcesAsAGameLeavesThem) {
    struct Case {
        const char* name;
        bool spectator;
        bool play;
        bool plan_kept;
    };
    // The plan's text is passed in each case, but it is kept only for a player who also has a play
    // record; either condition failing drops it.
    const Case cases[] = {
        {"a player with the play record", false, true, true},
        {"a spectator", true, true, false},
        {"no play record", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shared sh;
        sh.seats = 3;
        sh.spectator = c.spectator;
        sh.own_board = 1;
        sh.room_id = 0x77;
        sh.input_delay = 3;
        sh.paced_frames = 900;
        sh.late_frames = 5;
        sh.longest_frame_ms = 120;
        // Counts are given less their value at the start: 10 - 4 = 6 slowed, 2 - 2 = 0 sooner. For
        // unpaced, 1 - 3 must come out as 0 and not wrap round to a huge unsigned number.
        sh.time_sync_slowed = 10;
        sh.slowed_at_start = 4;
        sh.time_sync_sooner = 2;
        sh.sooner_at_start = 2;
        sh.time_sync_unpaced = 1;
        sh.unpaced_at_start = 3;  // a baseline past the count gives none
        sh.areas_seen[1] = 1;
        sh.stage_ids_seen = 1u << 5;
        // Started 5.5 s ago, in the steady clock's nanoseconds. Whole seconds are cut, not
        // rounded, so 5 is expected, and the half second leaves a slow machine time before it
        // would turn 6.
        sh.net_started_at = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        (std::chrono::steady_clock::now() - std::chrono::milliseconds(5500)).time_since_epoch())
                                        .count());
        tools::InputTable inputs;
        tools::NetPlay play(inputs, 0, nullptr);
        // Two catch-ups ended: the records are taken, and the list is empty after.
        tools::CatchUp catch_up;
        catch_up.print = [](const std::string&) {};
        // The ended records go to a list outside this object: the call below is never given
        // catch_up and still finds both.
        catch_up.end_catch_up("caught", false, 100, 2.0);
        catch_up.end_catch_up("anyway", false, 200, 3.0);
        const RunStatisticsSources s = run_statistics_sources(sh, nullptr, c.play ? &play : nullptr, true, false,
                                                              std::string("{}"), ended_history());
        EXPECT_EQ(s.seats, 3u);
        EXPECT_EQ(s.spectator, c.spectator);
        EXPECT_EQ(s.room_id, 0x77u);
        EXPECT_EQ(s.input_delay, 3u);
        EXPECT_EQ(s.seconds, 5);
        EXPECT_EQ(s.frames, 900u);
        EXPECT_EQ(s.stutters, 5u);
        EXPECT_EQ(s.longest_gap_ms, 120);
        EXPECT_EQ(s.sync_slowed, 6u);
        EXPECT_EQ(s.sync_sooner, 0u);
        EXPECT_EQ(s.sync_unpaced, 0u);
        EXPECT_FALSE(s.one_board);
        EXPECT_FALSE(s.rollback);
        EXPECT_EQ(s.round_trips, (std::array<int32_t, 4>{-1, -1, -1, -1}));
        EXPECT_EQ(s.room_plan.has_value(), c.plan_kept);
        EXPECT_EQ(s.areas[1], 1u);
        EXPECT_EQ(s.stages, 1u << 5);
        EXPECT_NE(s.joins.find("\"ended\":\"caught\""), std::string::npos) << s.joins;
        EXPECT_NE(s.joins.find("\"ended\":\"anyway\""), std::string::npos) << s.joins;
        // Taking empties the list, so the next case starts with none and sees only its own two
        // records.
        EXPECT_EQ(tools::take_join_records(), "[]");
        // The processor's name comes from the machine the test runs on, so only its form can be
        // checked: no part in brackets.
        EXPECT_EQ(s.cpu.find(" ("), std::string::npos) << s.cpu;
        EXPECT_FALSE(s.os.empty());
        EXPECT_EQ(s.version, "0.2.1");
        // The summary begins with a comma because it is a piece to be put behind the stats
        // record's last member, not a JSON text by itself. rfind with position 0 tests for a
        // beginning.
        EXPECT_EQ(s.history_summary.rfind(",\"ended\":\"left\",", 0), 0u) << s.history_summary;
        // Room 77 comes from Shared, not the 0x1234 the history was begun with, and board 1
        // becomes seat 2.
        const std::string lead = std::string(R"({"kind":"history","version":"0.2.1","room":"0000000000000077","seat":)") +
                                 (c.spectator ? "0" : "2") + R"(,"host":true,)";
        EXPECT_EQ(s.history_record.rfind(lead, 0), 0u) << s.history_record;
    }
}

TEST(RunStatistics, CatchUpRecordsOfAWholeListArePastTheLimit) {
    tools::CatchUp catch_up;
    catch_up.print = [](const std::string&) {};
    // Long catch-ups of a long game: each record near its longest.
    catch_up.start_short = 1'000'000'000'000;
    // Numbers of 13 digits and a long reason make each record long, so that forty of them together
    // pass the limit.
    for (int i = 0; i < 40; ++i) catch_up.end_catch_up("anyway", i % 2 == 0, uint64_t(1'000'000'000'000) + i, 12345.5);
    Shared sh;
    RunStatisticsSources s = run_statistics_sources(sh, nullptr, nullptr, false, false, {}, ended_history());
    // Checked first, because an empty list in the record would prove nothing if the text had been
    // short enough to keep.
    ASSERT_GT(s.joins.size(), kJoinRecordsMax);
    const std::string record = stats_record(s);
    // Past the limit the whole list is dropped, not cut, which keeps the record valid JSON. The
    // sources still hold the full text; stats_record does the dropping.
    EXPECT_NE(record.find(",\"joins\":[],"), std::string::npos);
    EXPECT_EQ(tools::take_join_records(), "[]");
}

// Reports need send_reports at 2; -1, 0 and 1 refuse even when both flags are set. At 2, a run
// with frames_run set also needs test_reports, so {2, true, false} is refused and {2, true, true}
// is wanted.
TEST(RunStatistics, TheConsentRule) {
    struct Case {
        int32_t send_reports;
        bool frames_run, test_reports, wanted;
    };
    const Case cases[] = {
        {-1, false, false, false}, {0, false, false, false}, {1, false, false, false}, {1, true, true, false},
        {2, false, false, true},   {2, true, false, false},  {2, true, true, true},   {0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.send_reports << " frames " << c.frames_run << " test " << c.test_reports);
        EXPECT_EQ(reports_wanted(c.send_reports, c.frames_run, c.test_reports), c.wanted);
    }
}

}  // namespace
