/*
 * Holds an idle-skip flag that starts from the environment, and a fault tally that keeps only the
 * first fault's text.
 */
#include "m3/switches.hpp"

#include <cstdlib>

namespace m3 {

namespace {
// Read once at static initialisation; later environment changes have no effect.
std::atomic<bool> net_idle_skip_on{std::getenv("QUARREND_NO_IDLE_SKIP") == nullptr};
}

bool net_idle_skip() { return net_idle_skip_on.load(std::memory_order_relaxed); }
void set_net_idle_skip(bool on) { net_idle_skip_on.store(on, std::memory_order_relaxed); }

void FaultRecord::record(std::string_view text) {
    if (count_.load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        // Two threads may both see 0 above; the second to lock finds 1 here, leaves the text alone
        // and makes the count 2 below.
        if (count_.load(std::memory_order_relaxed) == 0) {
            first_.assign(text);
            count_.store(1, std::memory_order_release);
            return;
        }
    }
    count_.fetch_add(1, std::memory_order_acq_rel);
}

std::string FaultRecord::first() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return first_;
}

std::string FaultRecord::summary() const {
    // Read once, so the test and the printed number agree even if faults arrive meanwhile.
    uint32_t n = count();
    if (n == 0) return "Faults: 0\n";
    return "Faults: " + std::to_string(n) + " (the first: " + first() + ")\n";
}

FaultRecord& fault_record() {
    static FaultRecord* record = new FaultRecord;  // board threads may still report during exit
    return *record;
}

}  // namespace m3
