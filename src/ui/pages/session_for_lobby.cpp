/*
 * Turns the lobby's answer about a room into the offer a session takes, and forwards the other
 * calls to the session unchanged. Joining and watching both go through the same conversion, so a
 * player and a watcher reach a room with the same data. Nothing is kept here besides the reference
 * to the session, which must outlive this object; what the lobby reads back is whatever the
 * session holds at the moment of the call.
 */
#include "ui/pages/session_for_lobby.hpp"

#include <algorithm>

namespace ui {

// Needs no session, being static, so the conversion can be run on its own. A lobby count of 300
// becomes 255 and -1 becomes 0, where a bare cast to the byte would give 44 and 255.
net::RoomOffer SessionForLobby::offer(const net::LobbyJoining& room, std::uint64_t build_id) {
    net::RoomOffer o;
    o.session_id = room.session;
    o.build_id = build_id;
    o.host_name = room.name;
    // The lobby's count as it stands, kept within what the byte holds rather than wrapped.
    o.seat_count = static_cast<std::uint8_t>(std::clamp(room.seats, 0, 255));
    o.candidates = room.candidates;
    o.host_key = room.key;
    return o;
}

bool SessionForLobby::start() { return session_.start(); }
bool SessionForLobby::host(const std::string& name, unsigned seats) { return session_.host(name, seats); }
bool SessionForLobby::join(const net::LobbyJoining& room, std::uint64_t build_id, const std::string& name) {
    // The offer is a temporary built for this call; the session's own result is handed back as it
    // is.
    return session_.join(offer(room, build_id), name);
}
bool SessionForLobby::watch(const net::LobbyJoining& room, std::uint64_t build_id, const std::string& name) {
    return session_.watch(offer(room, build_id), name);
}
std::string SessionForLobby::failure() const { return session_.failure(); }
std::uint16_t SessionForLobby::port() const { return session_.port(); }
std::uint64_t SessionForLobby::session_id() const { return session_.session_id(); }
net::PublicKey SessionForLobby::public_key() const { return session_.public_key(); }
bool SessionForLobby::hosting() const { return session_.hosting(); }
std::vector<std::string> SessionForLobby::seat_names() const { return session_.seat_names(); }
void SessionForLobby::set_country(const std::string& country) { session_.set_country(country); }
void SessionForLobby::set_stun_server(const net::Address& server) { session_.set_stun_server(server); }
void SessionForLobby::use_relay(const std::vector<net::Address>& servers, const std::string& user,
                                const std::string& password) {
    session_.use_relay(servers, user, password);
}
std::vector<net::Address> SessionForLobby::candidates() { return session_.candidates(); }
void SessionForLobby::expect_joiner(const std::vector<net::Address>& addresses, const std::string& country,
                                    std::optional<net::PublicKey> key) {
    session_.expect_joiner(addresses, country, key);
}
std::optional<net::Address> SessionForLobby::internet_address() const { return session_.internet_address(); }
std::optional<net::Address> SessionForLobby::relayed_address() const { return session_.relayed_address(); }

}  // namespace ui
