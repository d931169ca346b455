// A benchmark reporter that keeps each run's real time per iteration in milliseconds, so that a
// benchmark program can end with its figures beside their references and goals.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class Figures : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;

    // "what: A ms beside B ms, R x (goal G x or less)", when both ran.
    void ratio(const char* what, const char* a, const char* b, double goal) const {
        auto x = ms.find(a), y = ms.find(b);
        if (x == ms.end() || y == ms.end() || y->second <= 0) return;
        std::printf("%s: %.3f ms beside %.3f ms, %.2fx (goal %gx or less)\n", what, x->second, y->second,
                    x->second / y->second, goal);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the median stands for the benchmark.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians.insert(name);
            else if (r.run_type != Run::RT_Iteration || !r.iterations || medians.count(name))
                continue;
            ms[name] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1 : 1e-6);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> medians;
};

}  // namespace bench
