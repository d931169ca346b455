// The problem saver on a clock of the test's own: its per-run limits, the follow-ups a minute
// later, the bundle's members in order (read back through python3's zipfile after the outside
// opener has opened the sealed file), the events file's cut and what never reaches a bundle.
#include "tools/reports/saver.hpp"

#include "report_files.hpp"
#include "tools/log.hpp"
#include "tools/reports/lock.hpp"
#include "tools/system_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace reports_test;
namespace fs = std::filesystem;
using namespace tools::problems;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

struct TestClock {
    std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1000 * kSecond);
    SaverPace pace() const {
        auto n = ns;
        return SaverPace{[n] { return n->load(); }, 0};
    }
    void advance(int64_t seconds) { *ns += seconds * kSecond; }
};

Problem problem(std::string kind, std::string text = "it went wrong", uint64_t frame = 0) {
    Problem p;
    p.kind = std::move(kind);
    p.text = std::move(text);
    p.frame = frame;
    return p;
}

std::vector<std::string> bundles_in(const std::string& data) {
    std::vector<std::string> out;
    if (!fs::exists(data + "saves/")) return out;
    for (const auto& e : fs::directory_iterator(data + "saves/")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool wait_for_saved(const BundleSaver& s, uint32_t n) {
    for (int i = 0; i < 1000 && s.saved() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s.saved() >= n;
}

// Opens a sealed bundle with the outside opener and lists its members through zipfile.
struct OpenedBundle {
    std::string zip_path;
    std::string members;  // "name size" lines
    std::string member(const std::string& name) const {
        return python({script("zip_members.py"), zip_path, name}).output;
    }
};
OpenedBundle open_bundle(const TestKey& key, const std::string& path) {
    bool ok = false;
    const std::string zip = key.open_with_python(path, ok);
    EXPECT_TRUE(ok) << zip;
    OpenedBundle b{path + ".zip", {}};
    write_file(b.zip_path, zip);
    const testsupport::RunResult r = python({script("zip_members.py"), b.zip_path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    b.members = r.output;
    return b;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string names_only(const std::string& members) {
    std::string out;
    for (size_t at = 0; at < members.size();) {
        const size_t end = members.find('\n', at);
        const std::string line = members.substr(at, end - at);
        out += line.substr(0, line.rfind(' ')) + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(ProblemSaver, PerRunLimits) {
    // Each step: seconds since the last, the kind, and whether it is kept.
    struct Step {
        int64_t after;
        std::string kind;
        bool kept;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    std::vector<Case> cases = {
        {"a kind once a minute, a serious one three times",
         {{0, "hang", true}, {30, "hang", false}, {31, "hang", true}, {100, "hang", true}, {1000, "hang", false}}},
        {"watching kinds twice, minor kinds twice",
         {{0, "watching", true},
          {0, "watching-stuck", true},
          {0, "stall", true},
          {61, "watching", true},
          {0, "watching-stuck", true},
          {0, "stall", true},
          {61, "watching", false},
          {0, "watching-stuck", false},
          {0, "stall", false}}},
        {"a kind that can't name a file", {{0, "../../x", false}, {0, "Hang", false}, {0, "", false}}},
    };
    {
        Case c{"seven minor ones, then serious ones up to fourteen", {}};
        for (int i = 0; i < 7; ++i) c.steps.push_back({0, "minor" + std::to_string(i), true});
        c.steps.push_back({0, "minor7", false});
        const char* serious[] = {"hang", "hang-alone", "desync", "comm-error", "crash", "startup", "watching"};
        for (const char* k : serious) c.steps.push_back({0, k, true});
        c.steps.push_back({0, "watching-stuck", false});
        c.steps.push_back({100, "hang", false});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        TestClock clock;
        const std::string data = testsupport::fresh_folder("saver-limits");
        unsetenv("QUARREND_TEST_REPORT_KEY");  // without a key nothing is written: only the limits count
        BundleSaver saver(clock.pace());
        saver.report(problem("hang"));  // before start: dropped, not even counted
        EXPECT_TRUE(saver.kind_counts().empty());
        saver.start(data, "Quarrend 0.2.1\n", {});
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            clock.advance(s.after);
            const uint32_t before = saver.kind_counts()[s.kind].not_kept;
            saver.report(problem(s.kind));
            EXPECT_EQ(saver.kind_counts()[s.kind].not_kept == before, s.kept) << c.what << ", step " << i << " " << s.kind;
        }
        saver.stop();
        EXPECT_TRUE(bundles_in(data).empty()) << c.what;
    }
}

TEST(ProblemSaver, AStallAndItsFollowUp) {
    TestKey key;
    TestClock clock;
    const std::string data = testsupport::fresh_folder("saver-follow");
    BundleSaver saver(clock.pace());
    saver.start(data, "Quarrend 0.2.1\nsystem: GPU test\n", {});
    saver.report(problem("stall", "a frame 900 ms late", 1200));
    saver.report(problem("join", "joined at 5", 5));  // no follow-up
    ASSERT_TRUE(wait_for_saved(saver, 2));
    clock.advance(59);
    saver.wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(saver.saved(), 2u);
    clock.advance(1);
    saver.wake();
    ASSERT_TRUE(wait_for_saved(saver, 3));
    saver.stop();
    const std::vector<std::string> names = bundles_in(data);
    ASSERT_EQ(names.size(), 3u);
    std::string after;
    for (const std::string& n : names) {
        EXPECT_EQ(n.substr(n.size() - 11), ".zip.locked") << n;
        if (n.find("-stall-after.") != std::string::npos) after = n;
    }
    ASSERT_FALSE(after.empty());
    const std::string text = open_bundle(key, data + "saves/" + after).member("problem.txt");
    EXPECT_EQ(text.substr(0, text.find("\nat ")),
              "Quarrend problem: stall-after\nthe stall at frame 1200: the game's recording and timeline since (a frame "
              "900 ms late)\nframe 1200");
    // The header named the GPU already, and there is no status: the header ends it.
    EXPECT_TRUE(ends_with(text, "\n\nQuarrend 0.2.1\nsystem: GPU test\n")) << text;
}

TEST(ProblemSaver, StoppingSavesThePendingFollowUpsAtOnce) {
    TestKey key;
    TestClock clock;
    const std::string data = testsupport::fresh_folder("saver-stop");
    {
        BundleSaver saver(clock.pace());
        saver.start(data, "Quarrend 0.2.1\n", [] { return std::string("input delay 2\n"); });
        saver.report(problem("hang", "the game stood still 10 s (no frame finished)", 77));
        saver.report(problem("startup", "the start stood still 60 s: opening the GPU"));
        clock.advance(10);
    }
    const std::vector<std::string> names = bundles_in(data);
    ASSERT_EQ(names.size(), 3u);
    // (Each name's stamp is its own second: found by its end, not its place.)
    auto named = [&](const std::string& end) {
        for (const std::string& n : names)
            if (ends_with(n, end)) return n;
        return std::string();
    };
    EXPECT_FALSE(named("-hang-after.zip.locked").empty());
    EXPECT_FALSE(named("-hang.zip.locked").empty());
    ASSERT_FALSE(named("-startup.zip.locked").empty());
    const std::string text = open_bundle(key, data + "saves/" + named("-startup.zip.locked")).member("problem.txt");
    EXPECT_TRUE(ends_with(text, "\n\nQuarrend 0.2.1\n" + tools::report::gpu_line() + "\ninput delay 2\n")) << text;
}

TEST(ProblemSaver, LeavingTheGameSavesTheFollowUpsAtOnce) {
    TestKey key;
    TestClock clock;
    const std::string data = testsupport::fresh_folder("saver-now");
    BundleSaver saver(clock.pace());
    saver.start(data, "Quarrend 0.2.1\n", {});
    saver.report(problem("desync", "board 1 differs from seat 2's at frame 600", 600));
    ASSERT_TRUE(wait_for_saved(saver, 1));
    clock.advance(5);
    saver.save_follow_ups_now();
    ASSERT_TRUE(wait_for_saved(saver, 2));
    const std::vector<std::string> names = bundles_in(data);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find("-desync-after.zip.locked") != std::string::npos; }),
              1);
    // A second desync within the minute is refused: its kind's minute, not its follow-up's.
    saver.report(problem("desync", "again", 700));
    EXPECT_EQ(saver.kind_counts()["desync"].not_kept, 1u);
    saver.stop();
}

TEST(ProblemSaver, MembersInOrder) {
    TestKey key;
    TestClock clock;
    const std::string data = testsupport::fresh_folder("saver-members");
    // Two recordings: the later one's files, its missing ".state" left out.
    write_file(data + "saves/net-game-20270101-101010.inputs", "old inputs");
    write_file(data + "saves/net-game-20270101-101010.state", "old state");
    write_file(data + "saves/net-game-20270102-101010.inputs", "new inputs");
    write_file(data + "saves/net-game-20270102-101010.events", "new events\n");
    const std::vector<uint8_t> join = {'j', 'o', 'i', 'n'};
    keep_join_state(4321, join);
    BundleSaver saver(clock.pace());
    saver.set_history([] { return std::string("frame 1: all well\n"); });
    saver.start(data, "Quarrend 0.2.1\n", {});
    Problem p = problem("hang", "stood still", 10);
    p.stacks = "the game thread's stack:\n  f\n";
    p.dump = {0x7f, 'E', 'L', 'F'};
    p.attachments.push_back({"comm-error.state", {1, 2, 3}});
    saver.report(std::move(p));
    ASSERT_TRUE(wait_for_saved(saver, 1));
    keep_join_state(0, {});
    const std::vector<std::string> names = bundles_in(data);
    std::string hang;
    for (const std::string& n : names)
        if (n.find("problem-") == 0) hang = n;
    const OpenedBundle b = open_bundle(key, data + "saves/" + hang);
    EXPECT_EQ(names_only(b.members),
              "problem.txt\nlog-last-lines.txt\nhang-stacks.txt\nhistory.txt\nhang.dmp\ncomm-error.state\n"
              "net-game-20270102-101010.inputs\nnet-game-20270102-101010.events\njoin-state-4321.state\n");
    EXPECT_EQ(b.member("hang.dmp"), "\x7f" "ELF");
    EXPECT_EQ(b.member("join-state-4321.state"), "join");
    EXPECT_EQ(b.member("net-game-20270102-101010.inputs"), "new inputs");
    saver.stop();
}

TEST(ProblemSaver, PrivateThingsStayOut) {
    TestKey key;
    TestClock clock;
    const std::string data = testsupport::fresh_folder("saver-private");
    setenv("USER", "tessa", 1);
    unsetenv("USERNAME");
    {
        tools::report::LogState& log = tools::report::log_state();
        std::lock_guard<std::mutex> g(log.lock);
        log.last_lines.push_back("[  1.000] net: peer 192.0.2.77:5000 at /home/tessa/game and fe80::1ff:fe23:4567:890a");
    }
    BundleSaver saver(clock.pace());
    saver.set_history([] { return std::string("seat 2 at 198.51.100.3\n"); });
    saver.start(data, "Quarrend 0.2.1\nsystem: data in /home/tessa/.local\n",
                [] { return std::string("room with 203.0.113.9\n"); });
    saver.report(problem("desync", "board 1 differs from 192.0.2.8's"));
    ASSERT_TRUE(wait_for_saved(saver, 1));
    saver.stop();
    std::string desync;
    for (const std::string& n : bundles_in(data))
        if (n.find("-desync.zip.locked") != std::string::npos) desync = n;
    const OpenedBundle b = open_bundle(key, data + "saves/" + desync);
    for (const char* member : {"problem.txt", "log-last-lines.txt", "history.txt"}) {
        const std::string text = b.member(member);
        EXPECT_FALSE(text.empty()) << member;
        for (const char* secret : {"tessa", "192.0.2.", "198.51.100.", "203.0.113.", "fe80:"})
            EXPECT_EQ(text.find(secret), std::string::npos) << member << " holds " << secret << ":\n" << text;
    }
    {
        tools::report::LogState& log = tools::report::log_state();
        std::lock_guard<std::mutex> g(log.lock);
        log.last_lines.clear();
    }
}

TEST(ProblemSaver, NoKeyNoBundle) {
    unsetenv("QUARREND_TEST_REPORT_KEY");
    const std::string data = testsupport::fresh_folder("saver-nokey");
    TestClock clock;
    BundleSaver saver(clock.pace());
    saver.start(data, "Quarrend 0.2.1\n", {});
    saver.report(problem("crash"));
    saver.stop();
    EXPECT_TRUE(bundles_in(data).empty());
    EXPECT_EQ(saver.kind_counts()["crash"].reported, 1u);
}

TEST(ProblemSaver, EventsCutToFit) {
    // The estimate: 30,000,000 bytes, 8,000,000 of them the events file's (names and 128 a member count).
    std::string events;
    for (int i = 0; events.size() < 8000000 - 40; ++i) events += "event " + std::to_string(i) + " at some time\n";
    events.resize(8000000, 'e');
    events[8000000 - 1] = '\n';
    std::vector<tools::report::ZipMember> members = {{"a.events", events}, {"pad", ""}};
    const uint64_t fixed = 2 * 8 + 128 + 2 * 3 + 128;
    members[1].data.assign(30000000 - 8000000 - fixed, 'p');
    shorten_events(members);
    const size_t head_end = events.rfind('\n', 524288);
    const size_t tail_start = events.find('\n', 8000000 - 2379192);
    EXPECT_EQ(members[0].data, events.substr(0, head_end + 1) + "# (the middle left out: too long to send)\n" +
                                   events.substr(tail_start + 1));
    // Under the limit, or a member without line feeds, stays whole.
    std::vector<tools::report::ZipMember> small = {{"a.events", std::string(3000000, 'x')}, {"pad", std::string(23000000, 'p')}};
    shorten_events(small);
    EXPECT_EQ(small[0].data.size(), 3000000u);
    small[1].data.append(2000000, 'p');
    shorten_events(small);
    EXPECT_EQ(small[0].data.size(), 3000000u);
}

TEST(ProblemSaver, KeptJoinStateFromTwoThreads) {
    // Each kept state is its frame's byte repeated frame % 97 + 1 times: a reader sees one whole.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t frame = 1; frame <= 2000; ++frame) {
            std::vector<uint8_t> bytes(frame % 97 + 1, uint8_t(frame));
            keep_join_state(frame, bytes);
        }
        done = true;
    });
    uint64_t reads = 0, last = 0;
    while (!done || reads == 0) {
        const KeptJoinState s = kept_join_state();
        ++reads;
        if (s.bytes.empty()) continue;
        ASSERT_EQ(s.bytes.size(), s.frame % 97 + 1);
        for (uint8_t b : s.bytes) ASSERT_EQ(b, uint8_t(s.frame));
        ASSERT_GE(s.frame, last);  // never an older one after a newer
        last = s.frame;
    }
    writer.join();
    const KeptJoinState s = kept_join_state();
    EXPECT_EQ(s.frame, 2000u);
    EXPECT_EQ(s.bytes.size(), 2000u % 97 + 1);
    keep_join_state(0, {});
    EXPECT_TRUE(kept_join_state().bytes.empty());
}
