// A network game's session as the lobby's operations see it: the room the lobby names becomes the
// session's room offer (our build id, the host's address left for the session to take from the
// first candidate, the host's key when the lobby relayed one), and the rest passes straight on.
#pragma once

#include "net/lobby/lobby_session.hpp"
#include "net/session/session.hpp"

namespace ui {

class SessionForLobby : public net::LobbySession {
public:
    explicit SessionForLobby(net::Session& session) : session_(session) {}

    // The offer a joining answer makes.
    static net::RoomOffer offer(const net::LobbyJoining& room, std::uint64_t build_id);

    bool start() override;
    bool host(const std::string& name, unsigned seats) override;
    bool join(const net::LobbyJoining& room, std::uint64_t build_id, const std::string& name) override;
    bool watch(const net::LobbyJoining& room, std::uint64_t build_id, const std::string& name) override;
    std::string failure() const override;
    std::uint16_t port() const override;
    std::uint64_t session_id() const override;
    net::PublicKey public_key() const override;
    bool hosting() const override;
    std::vector<std::string> seat_names() const override;
    void set_country(const std::string& country) override;
    void set_stun_server(const net::Address& server) override;
    void use_relay(const std::vector<net::Address>& servers, const std::string& user,
                   const std::string& password) override;
    std::vector<net::Address> candidates() override;
    void expect_joiner(const std::vector<net::Address>& addresses, const std::string& country,
                       std::optional<net::PublicKey> key) override;
    std::optional<net::Address> internet_address() const override;
    std::optional<net::Address> relayed_address() const override;

private:
    net::Session& session_;
};

}  // namespace ui
