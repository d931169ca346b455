// qdev hang-test: threads that stand still, and the hang watchdog's report on them. Without --step
// the first thread beats once and stands still (a game that finishes no frame); with it the main
// thread names that start step and waits. The watchdog checks every 20 ms here, each check counting
// as a second, so the report comes after 0.2 s (a game) or 1.2 s (a start step).
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "platform/thread.hpp"
#include "tools/crash.hpp"
#include "tools/reports/lock.hpp"
#include "tools/reports/saver.hpp"
#include "tools/watchdog.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kMostThreads = 64;

struct Standing {
    std::mutex lock;
    std::condition_variable changed;
    bool beaten = false, released = false;
};

[[gnu::noinline]] void stand_still(Standing& s) {
    std::unique_lock<std::mutex> hold(s.lock);
    s.changed.wait(hold, [&] { return s.released; });
}

struct Options {
    std::optional<std::string> step;
    unsigned threads = 3;
    std::string data;
};

// The report printed, and with --data also sealed into a bundle there by a real saver.
class BothSavers final : public tools::problems::Saver {
public:
    BothSavers(tools::problems::StandInSaver& shown, tools::problems::Saver* kept) : shown_(shown), kept_(kept) {}
    void report(tools::problems::Problem p) override {
        if (kept_) kept_->report(p);
        shown_.report(std::move(p));
    }

private:
    tools::problems::StandInSaver& shown_;
    tools::problems::Saver* kept_;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--step", "TEXT", "the main thread names this start step and waits (without it, a game stands still)",
            [&o](const std::string& text) { o.step = text; });
    t.value("--threads", "N", "threads that stand still, 1 to 64 (3 without it)",
            qdev::count(o.threads, 1, kMostThreads, "--threads takes 1 to " + std::to_string(kMostThreads)));
    t.value("--data", "DIR", "also seal the report into a bundle in DIR's saves/ (needs a report key)", o.data);
}

int hang_test(Options& o) {
    const bool with_step = o.step.has_value();
    const std::string step = o.step.value_or("");
    const unsigned threads = o.threads;
    tools::report::name_thread("qdev's main thread");

    tools::problems::Pace pace;
    pace.period = std::chrono::milliseconds(20);
    tools::problems::Watchdog watchdog(pace);
    tools::problems::StandInSaver saver;
    std::unique_ptr<tools::problems::BundleSaver> bundles;
    if (!o.data.empty()) {
        if (!tools::report::report_sealing_key()) {
            std::fprintf(stderr, "hang-test: --data needs a report key (QUARREND_TEST_REPORT_KEY)\n");
            return 2;
        }
        tools::problems::SaverPace quick;
        quick.pause_ms = 0;
        bundles = std::make_unique<tools::problems::BundleSaver>(quick);
        bundles->start(o.data.back() == '/' ? o.data : o.data + "/", "Quarrend (qdev hang-test)\n", {});
    }
    BothSavers both(saver, bundles.get());
    watchdog.start(both, {});
    Standing standing;
    static std::vector<std::string> names;  // thread names live as long as the process
    names.clear();
    for (unsigned i = 0; i < threads; ++i) names.push_back("standing still " + std::to_string(i + 1));
    std::vector<std::thread> running;
    for (unsigned i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            platform::set_system_thread_name("standing still");
            tools::report::name_thread(names[i].c_str());
            if (i == 0 && !with_step) {
                watchdog.beat();
                std::lock_guard<std::mutex> hold(standing.lock);
                standing.beaten = true;
                standing.changed.notify_all();
            }
            stand_still(standing);
        });
    if (with_step) {
        tools::start_step(watchdog, step.c_str());
    } else {
        std::unique_lock<std::mutex> hold(standing.lock);
        standing.changed.wait(hold, [&] { return standing.beaten; });
    }
    watchdog.arm(true);
    for (int i = 0; i < 3000 && saver.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watchdog.stop();
    {
        std::lock_guard<std::mutex> hold(standing.lock);
        standing.released = true;
    }
    standing.changed.notify_all();
    for (auto& t : running) t.join();
    if (saver.count() == 0) {
        std::fprintf(stderr, "hang-test: no report came in 30 s\n");
        return 1;
    }
    if (bundles) bundles->stop();  // the bundle, and its follow-up at once
    tools::problems::Problem p = saver.last();
    std::printf("kind: %s\nframe: %llu\n%s\n", p.kind.c_str(), static_cast<unsigned long long>(p.frame), p.stacks.c_str());
    return 0;
}

}  // namespace

QDEV_COMMAND("hang-test", "threads stand still; prints the hang watchdog's report", Options, table, hang_test);
