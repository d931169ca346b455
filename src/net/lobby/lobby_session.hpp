// The network game's session as the lobby's operations use it, in the lobby's own terms: the
// room's id, our port, addresses and key to hand the lobby, and the room the lobby names to join.
// The lobby reaches no session but through this; the program's adapter sits beside the flows.
#pragma once

#include "net/lobby/lobby_messages.hpp"
#include "net/transport/address.hpp"
#include "net/transport/peer_keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

class LobbySession {
public:
    virtual ~LobbySession() = default;

    // Openings: false with the reason in failure().
    virtual bool start() = 0;
    virtual bool host(const std::string& name, unsigned seats) = 0;
    // The room of a joining answer; only a welcome under its key counts when it brought one.
    virtual bool join(const LobbyJoining& room, std::uint64_t build_id, const std::string& name) = 0;
    virtual bool watch(const LobbyJoining& room, std::uint64_t build_id, const std::string& name) = 0;
    virtual std::string failure() const = 0;

    virtual std::uint16_t port() const = 0;
    virtual std::uint64_t session_id() const = 0;
    virtual PublicKey public_key() const = 0;
    virtual bool hosting() const = 0;
    // Each seat's player name, empty for a free seat: as many as the room has seats.
    virtual std::vector<std::string> seat_names() const = 0;

    virtual void set_country(const std::string& country) = 0;
    virtual void set_stun_server(const Address& server) = 0;
    virtual void use_relay(const std::vector<Address>& servers, const std::string& user,
                           const std::string& password) = 0;
    virtual std::vector<Address> candidates() = 0;
    virtual void expect_joiner(const std::vector<Address>& addresses, const std::string& country,
                               std::optional<PublicKey> key) = 0;
    virtual std::optional<Address> internet_address() const = 0;
    virtual std::optional<Address> relayed_address() const = 0;
};

}  // namespace net
