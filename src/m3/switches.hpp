// Process-wide switches and records of the board code, set up before the main function runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace m3 {

// Idle-loop skipping of the comm boards' 68000: on unless QUARREND_NO_IDLE_SKIP is present (any
// value); the command line's "--no-idle-skip" and "--no-net-idle-skip" turn it off.
bool net_idle_skip();
void set_net_idle_skip(bool on);

// Faults met by the board code: how many, and the text of the first one.
class FaultRecord {
public:
    // Counts a fault; the first one's text is stored before the count shows it, so a reader that
    // sees a count above 0 always finds the text.
    void record(std::string_view text);
    uint32_t count() const { return count_.load(std::memory_order_acquire); }
    std::string first() const;
    // "Faults: %u (the first: %s)\n", or "Faults: 0\n".
    std::string summary() const;

private:
    mutable std::mutex mutex_;
    std::atomic<uint32_t> count_{0};
    std::string first_;
};

FaultRecord& fault_record();

}  // namespace m3
