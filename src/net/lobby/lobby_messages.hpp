// The lobby's messages, both ways: makers of what the program sends and readers of what the lobby
// answers. Members go in the protocol's order; a member that is missing or of another JSON type
// reads as its default, numbers as the integer part of the double, and unreadable candidates are
// skipped. The peers' public keys travel through the lobby's TLS connection, which binds them.
#pragma once

#include "net/formats/json.hpp"
#include "net/transport/address.hpp"
#include "net/transport/peer_keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

// A JSON array of "a.b.c.d:port" texts, and back (texts that aren't addresses skipped).
Json addresses_to_json(const std::vector<Address>& addresses);
std::vector<Address> addresses_from_json(const Json& array);

// 16 lower-case hexadecimal digits; the reader takes what strtoull takes in base 16, else 0.
std::string id_text(std::uint64_t id);
std::uint64_t id_from_text(const std::string& text);
// 64 lower-case hexadecimal digits; anything else reads as no key.
std::string key_text(const PublicKey& key);
std::optional<PublicKey> key_from_text(const std::string& text);

struct LobbyHost {
    std::string name;
    int seats = 0;
    bool is_public = false;
    std::uint64_t session = 0;  // 0 for an arcade-link room: sent as ""
    bool network_game = true;
    std::uint16_t port = 0;
    std::vector<Address> candidates;
    PublicKey key{};
    std::string takeover;  // sent only when not empty
};
Json host_message(const LobbyHost& host);

struct LobbyJoin {
    std::string code;
    std::uint16_t port = 0;
    bool watch = false;  // sent only when true
    std::vector<Address> candidates;
    PublicKey key{};
};
Json join_message(const LobbyJoin& join);

Json turn_request();
// from < 0: no "from".
Json list_message(int from = -1);

struct LobbyUpdate {
    int taken = 0;
    bool started = false;
    bool with_game = false;  // a network game's pass of the main loop: stage, area and difficulty
    int stage = 0, area = 0, difficulty = 0;
};
Json update_message(const LobbyUpdate& update);

// The lobby's answers.
struct LobbyWelcome {
    std::string country;
    bool turn = false;
};
LobbyWelcome read_welcome(const Json& m);

struct LobbyJoining {
    std::uint64_t session = 0;
    std::string name;
    int seats = 2;
    std::vector<Address> candidates;
    std::optional<PublicKey> key;  // none: pinned at first contact
};
LobbyJoining read_joining(const Json& m);

struct LobbyJoiner {
    std::string country;
    std::vector<Address> candidates;
    std::optional<PublicKey> key;
};
LobbyJoiner read_joiner(const Json& m);

struct IceServer {
    std::string username;
    std::vector<std::string> urls;
    std::string credential;
};
std::vector<IceServer> read_ice_servers(const Json& m);

struct LobbyGame {
    std::string name, session, code, country;
    bool started = false;
    int taken = 0, seats = 0, watchers = 0, difficulty = 0, area = 0, stage = 0;
    int ms = -1;
};
struct LobbyGames {
    std::vector<LobbyGame> games;
    int total = 0, others = 0;
};
LobbyGames read_games(const Json& m);

// The "t" of a message, "" when it has none.
const std::string& message_type(const Json& m);
// An error's "why", "hosted"'s "code".
std::string read_text(const Json& m, const char* member);

}  // namespace net
