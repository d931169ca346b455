// The network event log: its lines by kind, the ring, the report's window and the events file,
// which python3 reads back line by line. The store is one per process, so the tests that need it
// fresh run in a child process of their own (gtest's threadsafe death-test style re-runs the test).
#include "net/event_log.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using net::events::Event;
using net::events::Kind;

Event event(Kind kind, std::uint8_t peer, std::uint8_t seat, std::uint64_t a, std::uint64_t b = 0, std::string text = {}) {
    return Event{12.5, static_cast<std::uint8_t>(kind), peer, seat, a, b, std::move(text), 7};
}

TEST(EventLog, LinesByKind) {
    const std::vector<std::uint8_t> bytes300(300, 0xa5);
    const std::string hex300 = net::hex_text(bytes300.data(), bytes300.size(), 256);
    struct Case {
        Event e;
        std::string line;
    };
    const Case cases[] = {
        {event(Kind::in, 1, 0, 120, 3), "12.5000 in 2 1 120 3\n"},
        {event(Kind::local, 255, 2, 999), "12.5000 local 3 999\n"},
        {event(Kind::taken, 255, 3, 40), "12.5000 taken 4 40\n"},
        {event(Kind::idle, 255, 1, 41), "12.5000 idle 2 41\n"},
        {event(Kind::started, 255, 4, 4, 1800), "12.5000 started 4 5 1800\n"},
        {event(Kind::note, 255, 255, 77, 0, "a send failed"), "12.5000 note a send failed\n"},
        {event(Kind::delay, 255, 255, 3, 600), "12.5000 delay 3 from 600\n"},
        {event(Kind::msg, 2, 255, 33, 300, hex300), "12.5000 msg 3 33 300 " + hex300 + "\n"},
        {event(Kind::sent, 0, 255, 19, 2, "1301"), "12.5000 sent 1 19 2 1301\n"},
        {event(Kind::sync, 255, 255, 2, 0, "slowed 1 sooner 0 unpaced 4"),
         "12.5000 sync ahead 2 behind 0 slowed 1 sooner 0 unpaced 4\n"},
        // Seat 255 ("none") is written as 256, as any held seat is written plus one.
        {event(Kind::in, 255, 255, 0, 0), "12.5000 in 256 256 0 0\n"},
        {event(static_cast<Kind>(11), 0, 0, 0, 0, "x"), ""},
        {event(static_cast<Kind>(0), 0, 0, 0, 0, "x"), ""},
        // The texts after a prefix are not cut to the prefix's buffer.
        {event(Kind::note, 255, 255, 0, 0, std::string(1000, 'n')), "12.5000 note " + std::string(1000, 'n') + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(net::events::format(c.e), c.line) << "kind " << int(c.e.kind);
    EXPECT_EQ(hex300.size(), 512u);
}

TEST(EventLog, HexText) {
    const std::uint8_t b[] = {0x00, 0x0f, 0xf0, 0xab, 0xff};
    EXPECT_EQ(net::hex_text(b, 5, 256), "000ff0abff");
    EXPECT_EQ(net::hex_text(b, 5, 2), "000f");
    EXPECT_EQ(net::hex_text(b, 0, 256), "");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string note_of(const std::string& line) {
    auto at = line.find(" note ");
    return at == std::string::npos ? std::string() : line.substr(at + 6);
}

TEST(EventLog, TheRingKeepsTheLast60000) {
    const std::size_t n = net::events::kRingSize + 1;
    for (std::size_t i = 0; i < n; ++i) net::events::record(Kind::note, 255, 255, 0, 0, "ring " + std::to_string(i));
    auto lines = lines_of(net::events::recent(300));
    ASSERT_EQ(lines.size(), 1 + net::events::kRingSize);
    EXPECT_EQ(lines[0] + "\n", net::events::kHeader);
    EXPECT_EQ(note_of(lines[1]), "ring 1");  // the first was replaced by the 60,001st
    EXPECT_EQ(note_of(lines.back()), "ring 60000");
    for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(note_of(lines[i]), "ring " + std::to_string(i));
}

TEST(EventLog, ReportWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing held gives no text; every event older than the window gives the
    // header alone (a negative window puts "now" in the future).
    EXPECT_EXIT(
        {
            bool empty = net::events::recent(300).empty();
            net::events::record(Kind::taken, 255, 0, 5, 0);
            bool header_only = net::events::recent(-1) == net::events::kHeader;
            auto lines = lines_of(net::events::recent(300));
            bool one = lines.size() == 2 && lines[1].find(" taken 1 5") != std::string::npos;
            std::exit(empty && header_only && one ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

int threads_of_this_process() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(EventLog, NoWriterThreadWhileNoFileOpens) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = threads_of_this_process();
            net::events::record_to("");  // no file open: nothing happens
            net::events::record(Kind::note, 255, 255, 0, 0, "x");
            net::events::record_to("/nonexistent-folder/run.events");
            net::events::record_to("/nonexistent-folder/again.events");
            std::exit(threads_of_this_process() == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Checks an events file as a reader that knows only the format would: the header, then lines of
// the known kinds; prints the notes in order.
const char* kReader = R"py(
import re, sys
text = open(sys.argv[1], "rb").read().decode()
lines = text.split("\n")
assert lines[0] == "# net-events 1: seconds since the run's first event; seats from 1; see src/net/event_log", lines[0]
assert lines[-1] == "", "the file ends with a line end"
forms = [r"in \d+ \d+ \d+ \d+", r"(local|taken|idle) \d+ \d+", r"started \d+ \d+ \d+", r"note .*",
         r"delay \d+ from \d+", r"(msg|sent) \d+ \d+ \d+ [0-9a-f]*", r"sync ahead \d+ behind \d+ .*"]
last = 0.0
for line in lines[1:-1]:
    m = re.fullmatch(r"(\d+\.\d{4}) (.*)", line)
    assert m and any(re.fullmatch(f, m.group(2)) for f in forms), line
    if m.group(2).startswith("note "):
        print(m.group(2)[5:])
)py";

std::vector<std::string> read_back(const std::string& folder, const std::string& path) {
    const std::string script = folder + "/reader.py";
    std::ofstream(script) << kReader;
    auto r = testsupport::run_program({"/usr/bin/python3", script, path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return lines_of(r.output);
}

TEST(EventLog, FilesBesideARecording) {
    const std::string folder = testsupport::fresh_folder("event_log");
    const std::string first = folder + "/first.events";
    const std::string second = folder + "/second.events";
    const int threads_before = threads_of_this_process();

    net::events::record(Kind::note, 255, 255, 0, 0, "before");
    net::events::record_to(first);
    EXPECT_EQ(threads_of_this_process(), threads_before + 1);
    net::events::record(Kind::in, 1, 0, 120, 3);
    net::events::record(Kind::msg, 1, 255, 1, 3, "010203");
    net::events::record(Kind::note, 255, 255, 0, 0, "during");
    // The writer thread flushes new events within about a second.
    std::vector<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = read_back(folder, first);
        if (!seen.empty() && seen.back() == "during") break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "during");
    // The file begins with the run's events so far.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "before"), seen.end());

    net::events::record(Kind::note, 255, 255, 0, 0, "last of the first");
    net::events::record_to(second);  // closes the first after its last events
    net::events::record(Kind::note, 255, 255, 0, 0, "after");
    net::events::record_to("");
    EXPECT_EQ(threads_of_this_process(), threads_before + 1);  // still the one writer thread

    auto a = read_back(folder, first);
    auto b = read_back(folder, second);
    EXPECT_EQ(a.back(), "last of the first");
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b.back(), "after");
    // The second repeats every event still held (all of the first's when the ring has not filled).
    ASSERT_LE(b.size() - 1, a.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end() - 1, a.end() - (b.size() - 1)));

    // Nothing is written once the file is ended.
    net::events::record(Kind::note, 255, 255, 0, 0, "unwritten");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(read_back(folder, second).back(), "after");
}

}  // namespace
