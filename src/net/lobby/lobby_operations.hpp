// The exchanges with the lobby that put a machine in a room: connecting an arcade-link room's
// client, our addresses and the relay, hosting and joining a network game or an arcade-link room,
// and the host's service of its room (joiners announced, the room's state told). Hosting and
// joining block their caller, a flow's own thread, for up to the lobby's time limits; serving
// never waits. A connection that ended makes every wait return at once.
//
// The peers' public keys travel through the lobby's TLS connection: "host" and "join" carry ours,
// "joining" the host's and "joiner" the joiner's. An answer without one (a lobby that relays
// none) still goes on: that peer's key is then pinned at first contact, as on a LAN, and a line
// says so.
#pragma once

#include "net/lobby/lobby_client.hpp"
#include "net/lobby/lobby_session.hpp"
#include "net/transport/direct_room.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace net {

// The protocol's time limits and where STUN is; tests shorten and replace them.
struct LobbyLimits {
    std::int32_t welcome_ms = 10000;
    std::int32_t answer_ms = 10000;   // hosted, joining
    std::int32_t turn_ms = 5000;
    std::int32_t address_ms = 5000;   // a network game's internet (and relayed) address, looked at every 20 ms
    int link_address_looks = 40;      // an arcade-link room's public address, 50 ms apart
    std::optional<std::string> stun;  // "host:port"; none: the build's (or QUARREND_TEST_STUN)
    // The operations' lines; by default "net: " lines on standard error and notes in the event log.
    std::function<void(const std::string&)> log;
};

// An arcade-link room's lobby connection and what its host last told the lobby. The room's flow
// thread writes `code` while the menu's busy flag is set; the pages read it once the flag is clear.
struct LinkLobby {
    explicit LinkLobby(LobbyOptions options = {}) : lobby(std::move(options)) {}

    LobbyClient lobby;
    std::string code;          // empty until the lobby gave one
    std::uint32_t taken = 1;   // seats present, as last sent (a lone host sends nothing)
    bool started = false;
};

// The arcade link's connection: the hello with kind "direct", then the welcome within the limit.
// false with the client's error text, or "can't reach the lobby" when it has none.
bool lobby_open_link(LobbyClient& client, std::uint64_t build_id, const std::string& name, const std::string& url,
                     std::string& error, const LobbyLimits& limits = {});

// The STUN server to the session; with a relay wanted, the lobby's first usable "turn:" server
// and its credentials; then a wait for our internet address (and relayed one). Never fails.
void lobby_set_up_relay(LobbyClient& client, LobbySession& session, bool relay_wanted,
                        const LobbyLimits& limits = {});

// A relay server's address from one of the lobby's urls: "turn:HOST:PORT[?...]" with
// "transport=udp" somewhere; none for "turns:", other transports, port 0 or a host that doesn't
// resolve.
std::optional<Address> turn_url_address(const std::string& url);

// A network game listed by the lobby: its code, or none when the lobby answered anything else or
// nothing.
std::optional<std::string> lobby_host(LobbyClient& client, LobbySession& session, const std::string& name,
                                      unsigned seats, bool is_public, const std::string& takeover,
                                      const LobbyLimits& limits = {});

// An arcade-link room hosted on `room` and listed by the lobby; its code goes to `link`.
bool lobby_host_link(LinkLobby& link, DirectRoom& room, std::uint64_t build_id, const std::string& name,
                     unsigned seats, bool is_public, std::string& error, const std::string& url,
                     const LobbyLimits& limits = {});

// A network game joined (or watched) by its code.
bool lobby_join(LobbyClient& client, LobbySession& session, std::uint64_t build_id, const std::string& code,
                const std::string& name, std::string& error, bool watch, const LobbyLimits& limits = {});

// An arcade-link room joined by its code; true once the room's join started.
bool lobby_join_link(LinkLobby& link, DirectRoom& room, std::uint64_t build_id, const std::string& name,
                     const std::string& code, std::string& error, const std::string& url,
                     const LobbyLimits& limits = {});

// The host's pass: each waiting joiner to the session (its addresses, country and key); every
// other waiting message dropped. Never waits.
void lobby_take_joiners(LobbyClient& client, LobbySession& session, const LobbyLimits& limits = {});

// The arcade-link host's pass: each waiting joiner's addresses punched, the rest dropped; then the
// room's seats present and started flag told the lobby when either changed. Never waits.
void lobby_serve_link(LinkLobby& link, DirectRoom& room);

}  // namespace net
