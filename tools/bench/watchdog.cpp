// What the frame step pays for a watchdog beat (the thread is known after the first), against the
// bare atomic addition it should cost; and what one report costs the watchdog's thread with a few
// dozen threads to stop and look at. Google Benchmark.
#include "tools/watchdog.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void BM_BareAtomicAdd(benchmark::State& state) {
    std::atomic<uint64_t> count{0};
    for (auto _ : state) count.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(count.load());
}
BENCHMARK(BM_BareAtomicAdd);

void BM_Beat(benchmark::State& state) {
    tools::problems::Watchdog dog;
    dog.beat();
    for (auto _ : state) dog.beat();
    benchmark::DoNotOptimize(dog.progress.load());
}
BENCHMARK(BM_Beat);

// One report over threads that wait on a condition (as most of the program's threads do).
void BM_Report(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < state.range(0); ++i)
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> hold(lock);
            cv.wait(hold, [&] { return done; });
        });
    for (auto _ : state) {
        state.PauseTiming();
        std::mutex tick_lock;
        std::condition_variable tick;
        int allowed = 0, entered = 0;
        tools::problems::Pace pace;
        pace.wait = [&] {
            std::unique_lock<std::mutex> hold(tick_lock);
            ++entered;
            tick.notify_all();
            tick.wait(hold, [&] { return allowed >= entered || allowed < 0; });
        };
        tools::problems::StandInSaver saver;
        {
            tools::problems::Watchdog dog(pace);
            dog.start(saver, {});
            dog.arm(true);
            {
                std::unique_lock<std::mutex> hold(tick_lock);
                tick.wait(hold, [&] { return entered == 1; });
                allowed = 9;  // nine checks count up to the limit
                tick.notify_all();
                tick.wait(hold, [&] { return entered == 10; });
            }
            state.ResumeTiming();
            {
                std::unique_lock<std::mutex> hold(tick_lock);
                allowed = 10;  // the tenth reports
                tick.notify_all();
                tick.wait(hold, [&] { return entered == 11; });
            }
            state.PauseTiming();
            {
                std::lock_guard<std::mutex> hold(tick_lock);
                allowed = -1;
                tick.notify_all();
            }
            dog.stop();
        }
        if (saver.count() != 1) state.SkipWithError("no report");
        state.ResumeTiming();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
}
BENCHMARK(BM_Report)->Arg(8)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
