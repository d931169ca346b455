// qdev room-plan: one planning job as run-game's --plan-log writes them (a JSON object a line; the
// file's first line is taken) searched here as the room's authority would: its delays, aheads and
// cost, and how long the search took.
#include "qdev/qdev.hpp"

#include "platform/files.hpp"
#include "tools/room_plan_search.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kMostJobBytes = 1 << 20;

struct Options {
    std::string path;
};

void table(qdev::OptionTable& t, Options& o) { t.word("JOB", "a job in the --plan-log form (its first line)", o.path).required(); }

std::string list(const std::array<int32_t, 4>& v, uint64_t seats) {
    std::string text;
    for (uint64_t i = 0; i < std::min<uint64_t>(seats, 4); ++i) text += (i ? " " : "") + std::to_string(v[i]);
    return text;
}

int room_plan(Options& o) {
    std::string bytes, error;
    if (const platform::FileRead read = platform::read_regular_file(o.path, kMostJobBytes, bytes); !read) {
        std::fprintf(stderr, "room-plan: %s\n", read.error.c_str());
        return 1;
    }
    const std::string first = bytes.substr(0, bytes.find('\n'));
    std::optional<tools::net_frame::RoomPlanJob> job = tools::net_frame::read_job_json(first, error);
    if (!job) {
        std::fprintf(stderr, "room-plan: %s: %s\n", o.path.c_str(), error.c_str());
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    tools::net_frame::plan_job(*job);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!std::isfinite(job->cost)) {
        std::printf("room-plan: no plan is possible (the search %.2f ms)\n", ms);
        return 0;
    }
    std::printf("room-plan: delays %s, aheads %s, cost %.6f (the search %.2f ms)\n",
                list(job->best_delay, job->seats).c_str(), list(job->best_ahead, job->seats).c_str(), job->cost, ms);
    return 0;
}

QDEV_COMMAND("room-plan", "searches one room timing job (run-game's --plan-log form): its plan and time", Options,
             table, room_plan);

}  // namespace
