// The rollback crew: which thread runs which part, what a job of fewer parts leaves idle, errors
// from either side, jobs in a row, and many jobs over disjoint data (for the thread sanitizer).
#include "tools/rollback/crew.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tools::rollback::Crew;

TEST(RollbackCrew, CrewSizeForTheBoards) {
    struct Case {
        size_t boards;
        unsigned hardware;
        bool serial;
        unsigned long long want;
    } const cases[] = {
        {4, 16, false, 3}, {2, 16, false, 1}, {4, 2, false, 1}, {1, 16, false, 0},
        {4, 1, false, 0},  {4, 0, false, 0},  {4, 16, true, 0}, {0, 16, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crew::count_for(c.boards, c.hardware, c.serial), c.want)
            << c.boards << " boards, " << c.hardware << " threads, serial " << c.serial;
}

TEST(RollbackCrew, PartsRunOnTheirThreads) {
    Crew crew(3);
    ASSERT_EQ(crew.size(), 3u);
    struct Case {
        unsigned long long parts;
        size_t on_crew;  // parts that must run on a crew thread
    } const cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}};
    for (const Case& c : cases) {
        std::mutex m;
        std::vector<unsigned long long> ran;
        std::set<std::thread::id> threads;
        crew.run(c.parts, [&](unsigned long long p) {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(p);
            threads.insert(std::this_thread::get_id());
        });
        std::sort(ran.begin(), ran.end());
        std::vector<unsigned long long> want;
        for (unsigned long long p = 0; p < c.parts; ++p) want.push_back(p);
        EXPECT_EQ(ran, want) << c.parts << " parts: each exactly once";
        EXPECT_EQ(threads.size(), c.parts) << "every part on a thread of its own";
        EXPECT_EQ(threads.count(std::this_thread::get_id()), c.parts ? 1u : 0u) << "part 0 is the caller's";
    }
}

TEST(RollbackCrew, ErrorsReachTheCallerAfterEveryPart) {
    Crew crew(3);
    struct Case {
        const char* what;
        std::set<unsigned long long> throwing;
        const char* want;
    } const cases[] = {
        {"a crew part", {2}, "part 2"},
        {"the caller's own wins", {0, 1, 3}, "part 0"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        std::atomic<int> finished{0};
        std::string got;
        try {
            crew.run(4, [&](unsigned long long p) {
                if (p == 1 || p == 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
                if (c.throwing.count(p)) throw std::runtime_error("part " + std::to_string(p));
            });
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(finished.load(), 4) << c.what << ": run returned before every part was done";
        EXPECT_EQ(got, c.want) << c.what;
    }
    // More parts than threads to run them: refused rather than waited for.
    EXPECT_THROW(crew.run(5, [](unsigned long long) {}), std::invalid_argument);
    // The crew is still whole after errors.
    std::atomic<int> n{0};
    crew.run(4, [&](unsigned long long) { ++n; });
    EXPECT_EQ(n.load(), 4);
}

// Jobs in a row over disjoint slots: every part writes only its own, and every job sees the
// previous job's results.
TEST(RollbackCrew, ManyJobsOverDisjointData) {
    for (unsigned long long threads : {0ull, 1ull, 3ull}) {
        Crew crew(threads);
        const unsigned long long parts = threads + 1;
        std::vector<uint64_t> slots(64, 0);
        for (uint64_t job = 1; job <= 300; ++job) {
            crew.run(parts, [&](unsigned long long p) {
                for (size_t j = p; j < slots.size(); j += parts) {
                    EXPECT_EQ(slots[j], (job - 1) * (j + 1));
                    slots[j] += j + 1;
                }
            });
        }
        for (size_t j = 0; j < slots.size(); ++j) EXPECT_EQ(slots[j], 300 * (j + 1));
    }
}

TEST(RollbackCrew, AnIdleCrewStopsAtOnce) {
    for (int k = 0; k < 20; ++k) {
        Crew crew(3);
        if (k % 2) crew.run(2, [](unsigned long long) {});
    }
}
