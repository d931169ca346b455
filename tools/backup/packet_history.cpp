/*
 * Holds packets as one unbroken run of numbers, so that a packet's position follows from its
 * number.
 */
#include "tools/backup/packet_history.hpp"

namespace tools::backup {

void PacketHistory::put(uint64_t number, uint64_t stamp, const std::vector<uint8_t>& bytes) {
    Entry e{number, stamp, bytes};  // copied before the lock
    std::lock_guard lock(mutex);
    // With 5 to 9 held, putting 7 cuts the run to 5 and 6, then appends it.
    if (!entries.empty() && number >= entries.front().number && number <= entries.back().number)
        entries.resize(size_t(number - entries.front().number));
    if (!entries.empty() && number != entries.back().number + 1) entries.clear();
    entries.push_back(std::move(e));
}

void PacketHistory::trim_below(uint64_t number) {
    std::lock_guard lock(mutex);
    while (!entries.empty() && entries.front().number < number) entries.pop_front();
}

}  // namespace tools::backup
