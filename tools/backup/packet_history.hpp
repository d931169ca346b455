// The link packets that reached one board, by their number in its stream, kept so that a board run
// on from a backup copy takes the same packets as the real board did. Written by network play's link
// hook, trimmed by the copies, read by a replay link on its own thread: all under the one mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tools::backup {

class PacketHistory {
public:
    struct Entry {
        uint64_t number = 0;  // the board takes it after taking `number` packets
        uint64_t stamp = 0;   // the link time from which it may take it (the ring's due time)
        std::vector<uint8_t> bytes;
    };

    std::mutex mutex;
    std::deque<Entry> entries;  // oldest first, consecutive in number

    // A number held already replaces that packet and drops all after it; a gap drops everything.
    void put(uint64_t number, uint64_t stamp, const std::vector<uint8_t>& bytes);
    // Drops the entries numbered below `number`.
    void trim_below(uint64_t number);
};

}  // namespace tools::backup
