/*
 * Delivers the packets by number: receive and peek both go through due, which copies the next
 * packet out of the shared history once and keeps it until receive hands it over.
 */
#include "tools/backup/replay_link.hpp"

#include <mutex>

#include "m3/state/state.hpp"

namespace tools::backup {

PacketHistory::Entry* ReplayLink::due() {
    if (!pending_packet) {
        // Copied under the history's lock: trimming or renumbering later can't touch it.
        std::lock_guard lock(packet_history->mutex);
        const auto& e = packet_history->entries;
        // With 5 to 9 held, 4 and 10 find nothing; testing below the front first keeps the
        // subtraction from wrapping.
        if (e.empty() || next < e.front().number || next - e.front().number >= e.size()) return nullptr;
        pending_packet = e[size_t(next - e.front().number)];
    }
    return pending_packet->stamp <= now ? &*pending_packet : nullptr;
}

std::vector<uint8_t> ReplayLink::receive() {
    PacketHistory::Entry* p = due();
    if (!p) return {};
    std::vector<uint8_t> bytes = std::move(p->bytes);
    pending_packet.reset();
    ++next;
    return bytes;
}

const std::vector<uint8_t>* ReplayLink::peek() {
    PacketHistory::Entry* p = due();
    return p ? &p->bytes : nullptr;
}

void ReplayLink::transfer_state(m3::State& s) { s.tag("ring port"); }

}  // namespace tools::backup
