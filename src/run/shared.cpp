// The record the board threads and the main thread share: see shared.hpp.
#include "run/shared.hpp"

#include "m3/switches.hpp"

m3::FaultRecord& Shared::fault_record() { return faults ? *faults : m3::fault_record(); }

void note_network_pace(Shared& shared, double ms) {
    shared.paced_frames.fetch_add(1, std::memory_order_relaxed);
    if (ms > StutterLog::kStutterMs) shared.late_frames.fetch_add(1, std::memory_order_relaxed);
    // Whole milliseconds, rounded down: 16.7 counts as 16. Converting a negative value to unsigned
    // would be undefined.
    const uint64_t whole = ms > 0 ? static_cast<uint64_t>(ms) : 0;
    uint64_t longest = shared.longest_frame_ms.load(std::memory_order_relaxed);
    // A failed exchange reloads `longest`, so the loop ends once this time is stored or another
    // thread's is at least as long.
    while (whole > longest && !shared.longest_frame_ms.compare_exchange_weak(longest, whole, std::memory_order_relaxed)) {
    }
}
