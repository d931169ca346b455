/*
 * A background thread compares a progress counter with its last value once per period and, after
 * enough unchanged checks in a row while armed, builds a problem report and hands it to the saver.
 * The watched code raises that counter through beats, step changes and translation progress, while
 * atomics carry the step, limit and flags across to the checking thread. Reporting stops threads
 * one at a time to collect their stacks, both as text and, while time allows, into a memory image.
 * The functions at the end connect the start sequence, the translator and the running game's frame
 * number to this mechanism.
 */
#include "watchdog.hpp"

#include "platform/core_image.hpp"
#include "platform/thread.hpp"
#include "platform/thread_stacks.hpp"
#include "tools/crash.hpp"

#include <condition_variable>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace tools::problems {

namespace {

// Every address buffer given to take() must hold this many entries, since take() passes this
// constant on and gets no length from its caller.
constexpr int kMaxAddresses = 48;
// A thread waits at most this long in its handler while its stack is copied into the image, and
// the image takes threads for this long in all (the rest give their stacks as text only).
constexpr std::chrono::milliseconds kHoldTime{500};
constexpr std::chrono::milliseconds kImageTime{2000};

Pace pace_from_environment() {
    Pace pace;
    if (const char* ms = std::getenv("QUARREND_TEST_WATCHDOG_MS")) {
        char* end = nullptr;
        long v = std::strtol(ms, &end, 10);
        // The whole value must be a number from 1 to 60000: "250" gives a 250 ms period, while
        // "250x", "0" and "60001" leave the default.
        if (end != ms && *end == 0 && v > 0 && v <= 60000) pace.period = std::chrono::milliseconds(v);
    }
    return pace;
}

// The calling thread's kernel id, asked once: a beat stays one atomic addition.
uint32_t this_thread_id() {
    thread_local uint32_t id = 0;
    // Zero marks an id not yet asked for, separately in each thread.
    if (id == 0) id = platform::current_thread_id();
    return id;
}

using Names = std::vector<std::pair<uint32_t, const char*>>;

// Gives for example "a thread (thread 12, loader)", or "a thread (thread 12)" when the id has no
// entry or its name is null. The first entry with a name wins.
std::string thread_title(const char* title, uint32_t id, const Names& names) {
    std::string text = std::string(title) + " (thread " + std::to_string(id);
    for (const auto& [tid, name] : names)
        if (tid == id && name) {
            text += ", ";
            text += name;
            break;
        }
    return text + ")";
}

// The text is made after the thread runs again: nothing is made while it is stopped.
std::string stack_lines(const uintptr_t* addresses, int count) {
    std::string lines;
    for (const std::string& place : tools::report::code_places(std::vector<uintptr_t>(addresses, addresses + count)))
        lines += "\n  " + place;
    return lines;
}

}  // namespace

struct Watchdog::Impl {
    explicit Impl(Pace p) : pace(std::move(p)) {}

    Pace pace;
    std::mutex lock;  // guards watched_id and the change of owner
    std::atomic<uint32_t> watched_id{0};  // read without the lock to leave it out of the others
    // Holds the same id as watched_id, but is what beat() compares without the lock. The two
    // change together under the lock.
    std::atomic<uint32_t> owner{0};
    std::atomic<bool> armed{false}, stopping{false}, alone{false};
    std::atomic<const char*> step{nullptr};
    // Counted in checks, so it equals seconds only with a period of 1000 ms.
    std::atomic<int> limit{10};
    Saver* saver = nullptr;
    std::function<uint64_t()> frame;
    std::atomic<uint32_t> own_id{0};
    std::thread thread;
    std::mutex sleep_lock;  // with wake: lets stop() end the sleep at once
    std::condition_variable wake;

    void run(std::atomic<uint64_t>& progress);
    void sleep_one_period();
    void report(int seconds);
    std::string other_threads_stacks(const Names& names);
    std::string watched_section(const Names& names, bool in_step);
    // A thread's stack; while a report's image is made, its registers and stack go into it too.
    int take(uint32_t id, uintptr_t* addresses);
    // Points at a local of report(), so it is set only while that runs and must be null again
    // before it returns. Only the watchdog's thread uses it.
    platform::CoreImage* image = nullptr;
    std::chrono::steady_clock::time_point image_until{};
};

void Watchdog::Impl::sleep_one_period() {
    if (pace.wait) {
        pace.wait();
        return;
    }
    std::unique_lock<std::mutex> hold(sleep_lock);
    // The predicate keeps a spurious wake-up from counting as a full period, and returns at once
    // if the stop flag was set before the wait began.
    wake.wait_for(hold, pace.period, [&] { return stopping.load(); });
}

void Watchdog::Impl::run(std::atomic<uint64_t>& progress) {
    platform::set_system_thread_name("hang watchdog");
    tools::report::name_thread("the hang watchdog");
    // Stored before the first check so that other_threads_stacks() can leave out the thread that
    // does the looking.
    own_id.store(platform::current_thread_id());
    uint64_t seen = progress.load();
    int count = 0;
    bool reported = false;
    while (!stopping.load()) {
        sleep_one_period();
        // Looked at again after the sleep, so a stop that ended it early isn't counted as a check
        // without progress.
        if (stopping.load()) break;
        const uint64_t now = progress.load();
        // Being disarmed acts like progress: the count stays at zero, so arming again gives the
        // full limit.
        if (now != seen || !armed.load()) {
            seen = now;
            count = 0;
            reported = false;
            continue;
        }
        ++count;
        // With a limit of 10, nine unchanged checks pass quietly and the tenth reports.
        if (count < limit.load() || reported) continue;
        report(count);
        // The count goes on, but the next report needs progress or a disarm first.
        reported = true;
    }
}

std::string Watchdog::Impl::other_threads_stacks(const Names& names) {
    std::vector<uint32_t> ids;
    if (!platform::list_threads(ids)) return "(the other threads couldn't be listed)";
    const uint32_t self = own_id.load(), watched = watched_id.load();
    std::vector<uint32_t> others;
    for (uint32_t id : ids)
        if (id != self && id != watched) others.push_back(id);
    std::string text = "the other threads (" + std::to_string(others.size()) + "):";
    uintptr_t addresses[kMaxAddresses];
    for (uint32_t id : others) {
        int n = take(id, addresses);
        if (n == platform::kThreadGone) continue;  // ended since the list: still counted above
        std::string lines = n < 0 ? "\n  (couldn't be stopped to look)" : stack_lines(addresses, n);
        text += "\n\n" + thread_title("a thread", id, names) + ":" + lines;
    }
    return text;
}

std::string Watchdog::Impl::watched_section(const Names& names, bool in_step) {
    // Held while the stack is taken, so the watched id can't change midway. A beat from the thread
    // already watched doesn't need this lock; one from a new thread waits here.
    std::lock_guard<std::mutex> hold(lock);
    const uint32_t id = watched_id.load();
    if (id == 0) return "(the game thread not known)";
    uintptr_t addresses[kMaxAddresses];
    int n = take(id, addresses);
    if (n < 0) return "(the game thread couldn't be stopped to look)";
    return thread_title(in_step ? "the stuck thread's stack" : "the game thread's stack", id, names) + ":" +
           stack_lines(addresses, n);
}

int Watchdog::Impl::take(uint32_t id, uintptr_t* addresses) {
    // The deadline is tested only before a thread is taken: one begun at 1.9 s still goes into the
    // image and may end after 2 s, and the next gives text only.
    if (!image || std::chrono::steady_clock::now() >= image_until)
        return platform::take_thread_stack(id, addresses, kMaxAddresses, pace.stack_wait);
    platform::CoreRegisters regs;
    const int n = platform::take_thread_stack(id, addresses, kMaxAddresses, pace.stack_wait, &regs, kHoldTime);
    if (n >= 0) {
        // Must come before the release, because the thread is held only until then and its stack
        // could change once it runs.
        image->add_thread(id, regs, 0);
        platform::release_thread_stack();
    }
    return n;
}

void Watchdog::Impl::report(int seconds) {
    Problem problem;
    // Read once, so the kind, the text and the stack's title agree even if the step changes during
    // the report.
    const char* in_step = step.load();
    if (in_step) {
        problem.kind = "startup";
        problem.text = "the start stood still " + std::to_string(seconds) + " s: " + in_step;
    } else {
        problem.kind = alone.load() ? "hang-alone" : "hang";
        problem.text = "the game stood still " + std::to_string(seconds) + " s (no frame finished)";
    }
    problem.frame = frame ? frame() : 0;
    const Names names = tools::report::thread_names();
    // The image: the stuck thread first, then the others, each held while its stack is copied.
    std::unique_ptr<platform::CoreScratch, void (*)(platform::CoreScratch*)> scratch(platform::new_core_scratch(),
                                                                                   platform::delete_core_scratch);
    platform::StringCoreSink sink;
    // Declared after the scratch it refers to, so it is destroyed first.
    platform::CoreImage core(*scratch);
    std::vector<uint32_t> ids;
    platform::list_threads(ids);
    if (core.begin(sink, int(ids.size()))) {
        image = &core;
        image_until = std::chrono::steady_clock::now() + kImageTime;
    }
    std::string watched = watched_section(names, in_step != nullptr);
    std::string others = other_threads_stacks(names);
    // Without a single thread added, the image is dropped and the report goes out with its text
    // alone.
    if (image && core.threads() > 0) {
        core.finish();
        problem.dump.assign(sink.bytes.begin(), sink.bytes.end());
    }
    image = nullptr;
    problem.stacks = watched + "\n\n" + others;
    std::printf("problem: %s\n", problem.text.c_str());
    std::fflush(stdout);
    // Comes last because it moves the problem away, after its text was printed.
    if (saver) saver->report(std::move(problem));
}

Watchdog::Watchdog() : Watchdog(pace_from_environment()) {}
Watchdog::Watchdog(Pace pace) : impl_(std::make_unique<Impl>(std::move(pace))) {}
Watchdog::~Watchdog() { stop(); }

void Watchdog::start(Saver& saver, std::function<uint64_t()> frame) {
    // A second call while the thread exists changes nothing, not even the saver or the callback.
    if (impl_->thread.joinable()) return;
    impl_->saver = &saver;
    impl_->frame = std::move(frame);
    platform::prepare_thread_stacks();
    // The saver and callback are stored before this, so the new thread sees them without a lock.
    // It uses this object's counter, which is why the destructor has to join it.
    impl_->thread = std::thread([this] { impl_->run(progress); });
}

void Watchdog::beat() {
    const uint32_t me = this_thread_id();
    // The last thread to beat becomes the watched one. The usual case, the same thread again,
    // skips the lock.
    if (impl_->owner.load(std::memory_order_relaxed) != me) {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->owner.store(me, std::memory_order_relaxed);
        impl_->watched_id.store(me);
    }
    progress.fetch_add(1, std::memory_order_relaxed);
}

void Watchdog::set_step(const char* step, int seconds) {
    impl_->step.store(step);
    impl_->limit.store(seconds);
    // Raised after the two stores, so a check that sees the new count also sees the new step and
    // limit.
    progress.fetch_add(1);
}

void Watchdog::arm(bool on) { impl_->armed.store(on); }
void Watchdog::set_alone(bool on) { impl_->alone.store(on); }

void Watchdog::stop() {
    {
        // Without this lock the flag and the notify could fall between the sleeper's test and its
        // wait, and stop() would then last a whole period, up to 60 s with the longest test
        // setting.
        std::lock_guard<std::mutex> hold(impl_->sleep_lock);
        impl_->stopping.store(true);
    }
    impl_->wake.notify_all();
    // The test lets the destructor call stop() again after an explicit one.
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tools::problems

namespace tools {

void start_step(problems::Watchdog& watchdog, const char* text) {
    std::printf("start: %s\n", text);
    std::fflush(stdout);
    // Beating first makes the calling thread the watched one before its step is shown.
    watchdog.beat();
    watchdog.set_step(text, 60);
}

void translation_progress(problems::Watchdog& watchdog, TranslationProgress& shown, int32_t stage,
                          uint32_t part, uint32_t parts) {
    // Adds to the counter directly instead of calling beat(), which would make a translation
    // worker the watched thread.
    watchdog.progress.fetch_add(1, std::memory_order_relaxed);
    shown.stage.store(stage, std::memory_order_relaxed);
    if (stage != 3) return;
    shown.parts.store(parts, std::memory_order_relaxed);
    // Part 0 starts the count afresh; the loop below only raises it and would keep an earlier,
    // higher value.
    if (part == 0) {
        shown.part.store(0, std::memory_order_relaxed);
        return;
    }
    // Workers finish out of order: the count shown never goes back.
    uint32_t was = shown.part.load(std::memory_order_relaxed);
    // A failed exchange reloads the shown value: if 7 lands while a worker tries to change 5 to 6,
    // the loop sees 7 and ends.
    while (was < part && !shown.part.compare_exchange_weak(was, part, std::memory_order_relaxed)) {
    }
}

namespace {

struct CurrentGame {
    std::mutex lock;
    std::function<uint64_t()> frame;
};

CurrentGame& current_game() {
    static CurrentGame* slot = new CurrentGame;  // the watchdog may still ask during exit
    return *slot;
}

}  // namespace

void set_current_game(std::function<uint64_t()> frame) {
    CurrentGame& game = current_game();
    std::lock_guard<std::mutex> hold(game.lock);
    game.frame = std::move(frame);
}

uint64_t current_frame() {
    CurrentGame& game = current_game();
    std::lock_guard<std::mutex> hold(game.lock);
    // Called with the lock held, so the callback must not call current_frame() or
    // set_current_game() itself.
    return game.frame ? game.frame() : 0;
}

void test_start_hang() {
    const char* value = std::getenv("QUARREND_TEST_START_HANG");
    if (!value) return;
    char* end = nullptr;
    long seconds = std::strtol(value, &end, 10);
    if (end == value || *end != 0 || seconds <= 0) return;
    // Sleeping raises no progress. Under a 60-check limit a report needs more than 60 s at the
    // normal period, but about 6 s at 100 ms.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace tools
