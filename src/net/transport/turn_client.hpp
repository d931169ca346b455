// The TURN relay client (RFC 5766, RFC 8656) of a network game: one allocation on the first server
// of the lobby's list that grants one, kept alive, with a permission for every public peer the
// session hears of; outgoing datagrams wrapped in Send indications, incoming Data indications
// unwrapped. One request awaits its answer at a time, repeated every 500 ms up to seven sends.
//
// It never sends by itself: every call that may send is given the session's send function, and
// it has no lock of its own (the session's mutex covers every call). Successes to authenticated
// requests count only when their MESSAGE-INTEGRITY verifies, and datagrams count only from the
// server in use. The password never reaches a debug line.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class TurnClient {
public:
    using SendFn = std::function<void(const Address& to, std::span<const std::uint8_t> bytes)>;
    // Monotonic nanoseconds; tests give their own.
    using Clock = std::function<std::int64_t()>;
    // One debug line, "turn: ..." with its newline; by default printed to stderr when
    // QUARREND_NET_DEBUG is set, else dropped.
    using DebugFn = std::function<void(std::string_view line)>;

    static constexpr std::int64_t kRetryNs = 500'000'000;
    static constexpr int kSends = 7;
    static constexpr int kCredentialOffers = 4;
    static constexpr std::int64_t kRefreshNs = 300'000'000'000;
    static constexpr std::int64_t kRepermitNs = 240'000'000'000;

    TurnClient(std::vector<Address> servers, std::string username, std::string password);
    ~TurnClient();
    TurnClient(const TurnClient&) = delete;
    TurnClient& operator=(const TurnClient&) = delete;

    void set_clock(Clock clock) { clock_ = std::move(clock); }
    void set_debug(DebugFn debug) { debug_ = std::move(debug); }

    // Notes a peer for a permission; private addresses and repeats are dropped.
    void permit(std::uint32_t ip);
    // The time step: repeats what goes unanswered, sends what is due. Call it often.
    void tick(const SendFn& send);
    // One datagram that came from `from`; a peer's datagram when it was a Data indication from
    // the server in use. Anything else from elsewhere is dropped unread.
    std::optional<Datagram> on_datagram(const Address& from, std::span<const std::uint8_t> bytes, const SendFn& send);
    // A Send indication carrying data for the peer, to the server (dropped there before an allocation).
    void send_to_peer(const Address& peer, std::span<const std::uint8_t> data, const SendFn& send);
    // Gives the allocation back (a Refresh with lifetime 0, sent twice); the client sends no more
    // requests after it.
    void release(const SendFn& send);

    const std::optional<Address>& relayed_address() const { return relayed_address_; }
    const Address& server() const { return server_; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    const std::vector<std::uint32_t>& peers() const { return peers_; }
    const std::deque<std::uint32_t>& pending() const { return pending_; }
    std::uint16_t outstanding() const { return outstanding_; }
    const std::string& realm() const { return realm_; }

private:
    std::int64_t now() const;
    void debug(const std::string& line) const;
    std::vector<std::uint8_t> request(std::uint16_t method, const std::vector<stun::Attribute>& attributes,
                                      bool authenticate);
    void send_allocate(const SendFn& send);
    void send_refresh(const SendFn& send, std::uint32_t lifetime = 600);
    void send_permission(const SendFn& send);
    bool try_next_server(const SendFn& send);

    std::vector<Address> servers_;
    std::size_t server_index_ = 0;
    Address server_{};
    std::string username_;
    std::string password_;
    std::string realm_;
    std::string nonce_;
    stun::LongTermKey key_{};
    std::optional<Address> relayed_address_;
    bool failed_ = false;
    bool released_ = false;
    std::string error_;
    stun::TransactionId transaction_{};
    std::uint16_t outstanding_ = 0;
    bool outstanding_authenticated_ = false;
    std::int64_t last_sent_ = 0;
    std::int64_t refresh_due_ = 0;
    std::int64_t repermit_due_ = 0;
    int attempts_ = 0;
    std::vector<std::uint32_t> peers_;
    std::deque<std::uint32_t> pending_;
    Clock clock_;
    DebugFn debug_;
};

}  // namespace net
