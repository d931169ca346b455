// One PC's side of a direct room of the arcade link: hosting (seat 0, 2 to 4 seats) or joining,
// the room's own UDP socket and thread, link measurement, readiness and the start, and then the
// cabinets' link data on two reliable, ordered channels (the ring to the next seat, the exchange
// with every seat). A direct room never goes through a relay.
//
// Every datagram but the join, the announcement and the punch is sealed for its one receiver under
// keys from the room's X25519 pair and the peer's (peer_keys.hpp): a joiner's key is pinned at its
// join, the host's comes with its welcome (or from the lobby), and the others' with the host's room
// state. What does not open under the sender seat's key is counted and dropped, and a seat's
// address moves only with an opened datagram newer than any before, so hearing the room's id
// gives nobody a seat's traffic.
//
// Threads: the room thread receives and does the timed work; the owner's threads call the locked
// operations below. `lock` is taken before `send_lock`, never the other way round.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/direct_protocol.hpp"
#include "net/transport/peer_keys.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace net {

struct DirectLinkStats {
    std::uint64_t exchanges = 0;
    std::uint64_t slow_exchanges = 0;  // waited, and took more than 1 ms
    double total_wait_s = 0;
    double longest_wait_ms = 0;
    std::uint64_t resends = 0;
    double wait_per_seat_s[4] = {0, 0, 0, 0};
};

struct DirectRoomView {
    struct Seat {
        bool taken = false;
        bool ready = false;
        std::string name;
    };
    std::uint8_t seat_count = 0;
    std::uint8_t our_seat = 255;
    bool started = false;
    Seat seats[4];
    direct::Link links[4][4];  // symmetric: the worse direction of each pair
    std::string failure;
};

class DirectRoom {
public:
    using Link = direct::Link;
    using LogFn = std::function<void(const std::string& line)>;

    // What tests change; by default the monotonic clock, and the loss and latency of
    // QUARREND_TEST_LOSS (percent) and QUARREND_TEST_LATENCY (ms), read once per process.
    struct Options {
        std::function<std::int64_t()> clock;
        std::optional<double> loss_percent;
        std::optional<double> latency_ms;
    };

    // How much link data a seat may have held here: numbers from the next one the link takes, and
    // bytes received and not yet taken.
    static constexpr std::uint32_t kAheadNumbers = 1024;
    static constexpr std::size_t kAheadBytes = 16u << 20;

    DirectRoom(std::uint64_t build_id, LogFn log, Options options = {});
    ~DirectRoom();
    DirectRoom(const DirectRoom&) = delete;
    DirectRoom& operator=(const DirectRoom&) = delete;

    bool open(std::uint16_t port);
    bool host(const std::string& player_name, std::uint8_t seat_count, std::uint16_t port);
    // The host's key, when the lobby gave it, is the only one its welcome may come under; without
    // it the first welcome that opens pins its key.
    bool join(std::vector<Address> addresses, const std::string& player_name,
              std::optional<PublicKey> host_key = std::nullopt);
    bool join(const Address& address, const std::string& player_name) {
        return join(std::vector<Address>{address}, player_name);
    }
    void leave();
    // Why the last open, host or join failed.
    const std::string& failure() const { return failure_; }

    // The view and the controls.
    DirectRoomView view() const;
    void set_ready(bool ready);
    bool can_start(std::string* why = nullptr) const;
    bool start();
    bool started() const;
    std::string error() const;
    std::uint16_t port() const;
    std::vector<Address> local_addresses() const;
    std::optional<Address> public_address() const;
    void set_stun_server(const Address& server);
    void punch(std::vector<Address> addresses);
    // This room's public key, which the lobby hands to joiners.
    PublicKey public_key() const;
    // Datagrams of the sealed kinds that didn't open (bad seals) or were seen before (replays).
    RefusedCounts refused() const;

    // The link channels.
    void ring_send(std::span<const std::uint8_t> bytes);
    bool ring_receive(std::vector<std::uint8_t>& out);
    bool exchange(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& out);
    std::pair<std::uint8_t, std::uint32_t> waiting_for() const;
    DirectLinkStats link_stats() const;
    void stop_waiting();

    // One datagram handled as the room thread handles what it receives (for tests and fuzzing).
    void handle_for_tests(std::span<const std::uint8_t> bytes, const Address& from);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string failure_;
};

}  // namespace net
