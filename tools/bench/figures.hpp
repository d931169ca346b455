// A benchmark reporter that keeps each run's real time per iteration in milliseconds, so that a
// benchmark program can end with its figures beside their references and goals.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

inline double seconds_of(const auto& work) {
    const auto t = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Each iteration: `prepare` untimed, then `measured` and `reference` timed one after the other;
// the counters give both means in us and their ratio.
inline void beside(benchmark::State& state, const char* measured_name, const auto& prepare, const auto& measured,
                   const auto& reference) {
    double measured_s = 0, reference_s = 0;
    for (auto _ : state) {
        prepare();
        const double m = seconds_of(measured);
        const double r = seconds_of(reference);
        measured_s += m;
        reference_s += r;
        state.SetIterationTime(m + r);
    }
    const double n = double(state.iterations());
    state.counters[measured_name] = measured_s / n * 1e6;
    state.counters["reference_us"] = reference_s / n * 1e6;
    state.counters["ratio"] = reference_s > 0 ? measured_s / reference_s : 0;
}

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
