// The process-wide switches are read from the environment before main runs, so each case starts
// this test program again with the environment it needs and checks the values inside it.
#include "jit/switches.hpp"
#include "m3/switches.hpp"
#include "support/run_program.hpp"
#include "tools/switches.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

std::string self() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Runs Switches.Inside in a child with the environment; it prints the values it sees.
std::string values_with(std::map<std::string, std::string> env, std::vector<std::string> unset) {
    testsupport::RunOptions o;
    o.env = std::move(env);
    o.env.insert_or_assign("QUARREND_TEST_SWITCHES_CHILD", std::string("1"));
    o.unset = std::move(unset);
    auto r = testsupport::run_program({self(), "--gtest_filter=Switches.Inside"}, o);
    size_t at = r.output.find("switches:");
    return at == std::string::npos ? r.output : r.output.substr(at, r.output.find('\n', at) - at);
}

}  // namespace

TEST(Switches, Inside) {
    if (!std::getenv("QUARREND_TEST_SWITCHES_CHILD")) GTEST_SKIP() << "runs inside Switches.FromTheEnvironment";
    std::printf("switches: idle %d loop %d net %d calm %llu\n", jit::idle_skip(), jit::loop_restart(),
                m3::net_idle_skip(), static_cast<unsigned long long>(tools::oneboard_calm()));
}

TEST(Switches, FromTheEnvironment) {
    std::vector<std::string> all{"QUARREND_NO_IDLE_SKIP", "QUARREND_NO_LOOP_RESTART", "ONEBOARD_CALM"};
    EXPECT_EQ(values_with({}, all), "switches: idle 1 loop 1 net 1 calm 300");
    EXPECT_EQ(values_with({{"QUARREND_NO_IDLE_SKIP", ""}, {"ONEBOARD_CALM", "0x20"}}, {"QUARREND_NO_LOOP_RESTART"}),
              "switches: idle 0 loop 1 net 0 calm 32");
    EXPECT_EQ(values_with({{"QUARREND_NO_LOOP_RESTART", "0"}}, {"QUARREND_NO_IDLE_SKIP", "ONEBOARD_CALM"}),
              "switches: idle 1 loop 0 net 1 calm 300");
}

TEST(Switches, OneboardCalmRule) {
    const std::pair<const char*, uint64_t> cases[] = {{nullptr, 300}, {"5", 11},  {"0x20", 32},
                                                      {"abc", 11},    {"1000", 1000}, {"011", 11}, {"013", 11}, {"015", 13}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(tools::oneboard_calm_from(value), expected) << (value ? value : "unset");
}

TEST(Switches, FaultRecordKeepsTheFirstText) {
    m3::FaultRecord record;
    EXPECT_EQ(record.summary(), "Faults: 0\n");
    // Many threads at once: every fault counts, and a reader that sees a count finds a text.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&record, t] {
            for (int i = 0; i < 1000; ++i) {
                record.record("fault of thread " + std::to_string(t));
                if (record.count() > 0 && record.first().empty()) ADD_FAILURE() << "count without a text";
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(record.count(), 8000u);
    std::string first = record.first();
    EXPECT_EQ(first.rfind("fault of thread ", 0), 0u);
    EXPECT_EQ(record.summary(), "Faults: 8000 (the first: " + first + ")\n");
}
