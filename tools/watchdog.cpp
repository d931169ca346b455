// The hang watchdog: see watchdog.hpp. For now it keeps its state only; the thread that watches
// and reports comes next.
#include "watchdog.hpp"

#include <cstdio>

namespace tools::problems {

struct Watchdog::Impl {
    std::atomic<bool> armed{false}, alone{false};
    std::atomic<const char*> step{nullptr};
    std::atomic<int> limit{10};
};

Watchdog::Watchdog() : impl_(std::make_unique<Impl>()) {}
Watchdog::~Watchdog() { stop(); }

void Watchdog::start(Saver&, std::function<uint64_t()>) {}
void Watchdog::beat() { progress.fetch_add(1, std::memory_order_relaxed); }
void Watchdog::set_step(const char* step, int seconds) {
    impl_->step.store(step);
    impl_->limit.store(seconds);
    progress.fetch_add(1, std::memory_order_relaxed);
}
void Watchdog::arm(bool on) { impl_->armed.store(on); }
void Watchdog::set_alone(bool on) { impl_->alone.store(on); }
void Watchdog::stop() {}

}  // namespace tools::problems

namespace tools {

void start_step(problems::Watchdog& watchdog, const char* text) {
    std::printf("start: %s\n", text);
    std::fflush(stdout);
    watchdog.beat();
    watchdog.set_step(text, 60);
}

}  // namespace tools
