// The link a board run on from its backup copy is given: it plays back the packets the real board
// took, from the first one the copy had not taken, each no earlier in link time than it reached the
// real board, and counts what the board sends without sending it anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "m3/link/net_board.hpp"
#include "tools/backup/packet_history.hpp"

namespace tools::backup {

class ReplayLink final : public m3::NetLink {
public:
    PacketHistory* packet_history;  // not owned; outlives the link
    uint64_t next;                  // the number of the next packet to deliver
    uint64_t sent_count = 0;
    uint64_t now = 0;  // the link time last given
    std::optional<PacketHistory::Entry> pending_packet;  // looked up, not delivered yet

    ReplayLink(PacketHistory* history, uint64_t taken) : packet_history(history), next(taken) {}

    void send(const uint8_t*, size_t) override { ++sent_count; }
    std::vector<uint8_t> receive() override;
    const std::vector<uint8_t>* peek() override;
    bool alone() const override { return false; }
    void set_time(uint64_t link_time) override { now = link_time; }
    bool exchanges_all() const override { return false; }
    bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
    // Only the ring port's tag: a state saved here loads on a board with a ring port, and back.
    void transfer_state(m3::State& s) override;

private:
    // The next packet when it is due, else null.
    PacketHistory::Entry* due();
};

}  // namespace tools::backup
