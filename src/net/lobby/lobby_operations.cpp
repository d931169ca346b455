/*
 * Puts a machine in a room through the lobby: a message is built from the session's or the room's
 * port, addresses and key, sent, and answered within a time limit. Each answer is checked by its
 * type, since a wait can also hand back the lobby's error. The arcade-link functions open the
 * connection, then the room, then look for a public address, because the message carries only what
 * the room has by then. The network game's functions leave connecting to their caller, and setting
 * up the addresses belongs before them for the same reason. Messages no wait took stay queued for
 * the host's passes.
 */
#include "net/lobby/lobby_operations.hpp"

#include "net/event_log.hpp"
#include "net/lobby/lobby_address.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace net {

namespace {

// Told only when a wait ended with no message at all; an answer of the wrong type gives its own
// "why" instead.
constexpr const char* kNoAnswer = "the lobby didn't answer";

// A log function in the limits replaces both outputs, so a test that sets one sees the line there
// and nothing reaches standard error or the event log.
void say(const LobbyLimits& limits, const std::string& line) {
    if (limits.log) return limits.log(line);
    std::fprintf(stderr, "net: %s\n", line.c_str());
    events::record(events::Kind::note, events::kNoSeat, events::kNoSeat, 0, 0, line);
}

// For log lines only: two addresses read as "a, b", and an empty list still gives words to print.
std::string addresses_text(const std::vector<Address>& addresses) {
    std::string s;
    for (const auto& a : addresses) s += (s.empty() ? "" : ", ") + to_string(a);
    return s.empty() ? "no address" : s;
}

// "host:port" (3478 without a port) resolved; none when empty or it doesn't resolve.
std::optional<Address> stun_address(const LobbyLimits& limits) {
    // A value in the limits wins even when it is empty, so an empty text there turns STUN off
    // instead of falling back to the build's server.
    const std::string text = limits.stun ? *limits.stun : stun_server();
    if (text.empty()) return std::nullopt;
    const auto colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    unsigned long port = 3478;
    if (colon != std::string::npos) {
        char* end = nullptr;
        port = std::strtoul(text.c_str() + colon + 1, &end, 10);
        // The whole rest must be digits: "host:3478x" stops at the x and is refused, and "host:"
        // reads as port 0. The upper bound matters because the cast below would turn 70000 into
        // 4464.
        if (*end || port == 0 || port > 65535) return std::nullopt;
    }
    const auto ip = resolve_ipv4(host);
    if (!ip) return std::nullopt;
    return Address{*ip, static_cast<std::uint16_t>(port), false};
}

// The room's addresses for the lobby: those on this PC's networks, then the public one.
std::vector<Address> room_addresses(const DirectRoom& room) {
    std::vector<Address> out = room.local_addresses();
    if (auto a = room.public_address()) out.push_back(*a);
    return out;
}

// Must run after the room is open and before its addresses are read for a message. By default it
// blocks for at most 40 looks of 50 ms, about 2 s, and ends early once the public address is
// known. Running out of looks is no error: the room then goes on with its local addresses.
void link_stun(DirectRoom& room, const LobbyLimits& limits) {
    const auto server = stun_address(limits);
    if (!server) return;  // nothing would ever give a public address
    room.set_stun_server(*server);
    for (int i = 0; i < limits.link_address_looks && !room.public_address(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

bool lobby_open_link(LobbyClient& client, std::uint64_t build_id, const std::string& name, const std::string& url,
                     std::string& error, const LobbyLimits& limits) {
    client.connect(id_text(build_id), name, url, "direct");
    // The wait can end with an error message as well as with the welcome, hence the second look at
    // the type.
    const auto m = client.wait_for("welcome", limits.welcome_ms);
    if (m && message_type(*m) == "welcome") return true;
    error = client.error();
    if (error.empty()) error = "can't reach the lobby";
    return false;
}

std::optional<Address> turn_url_address(const std::string& url) {
    // The prefix must stand at position 0 with its colon, which is what keeps "turns:" out.
    if (url.rfind("turn:", 0) != 0 || url.find("transport=udp") == std::string::npos) return std::nullopt;
    const std::size_t start = 5;
    const std::size_t colon = url.find(':', start);
    const std::string host = url.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    unsigned long port = 0;
    if (colon != std::string::npos) {
        const std::size_t mark = url.find('?', colon + 1);
        const std::string digits = url.substr(colon + 1, mark == std::string::npos ? std::string::npos : mark - colon - 1);
        port = std::strtoul(digits.c_str(), nullptr, 10);
    }
    if (port == 0 || port > 65535) return std::nullopt;
    const auto ip = resolve_ipv4(host);
    if (!ip) return std::nullopt;
    return Address{*ip, static_cast<std::uint16_t>(port), false};
}

void lobby_set_up_relay(LobbyClient& client, LobbySession& session, bool relay_wanted, const LobbyLimits& limits) {
    // The STUN server goes to the session before the relay exchange, so the session has it while
    // the lobby's answer is awaited.
    const auto server = stun_address(limits);
    if (server) session.set_stun_server(*server);
    bool relay_used = false;
    if (relay_wanted) {
        client.send(turn_request());
        const auto answer = client.wait_for("turn", limits.turn_ms);
        if (answer && message_type(*answer) == "turn") {
            for (const auto& entry : read_ice_servers(*answer)) {
                // An entry without a user name, or with no url that gives an address, is passed
                // over; the first one left is used with all its usable addresses, and the later
                // ones are ignored.
                if (entry.username.empty()) continue;
                std::vector<Address> servers;
                for (const auto& url : entry.urls)
                    if (auto a = turn_url_address(url)) servers.push_back(*a);
                if (servers.empty()) continue;
                session.use_relay(servers, entry.username, entry.credential);
                relay_used = true;
                break;
            }
        }
    }
    // Without a STUN server or a relay nothing would give an address: no wait then.
    if (!server && !relay_used) return;
    // The clock starts after the relay exchange, so the two limits add up: with the defaults, up
    // to 5 s for the answer and 5 s more for the addresses.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.address_ms);
    // The relayed address is waited for only when a relay was handed to the session; otherwise the
    // internet address alone ends the wait. Passing the limit just returns, and the caller goes on
    // with the addresses found.
    while (!(session.internet_address() && (!relay_used || session.relayed_address()))) {
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> lobby_host(LobbyClient& client, LobbySession& session, const std::string& name,
                                      unsigned seats, bool is_public, const std::string& takeover,
                                      const LobbyLimits& limits) {
    // The flag for a network game keeps its default of true, and the session's id goes along. The
    // session must already be hosting on its port, as port, id and key are read here once.
    LobbyHost h;
    h.name = name;
    h.seats = static_cast<int>(seats);
    h.is_public = is_public;
    h.session = session.session_id();
    h.port = session.port();
    h.candidates = session.candidates();
    h.key = session.public_key();
    h.takeover = takeover;
    client.send(host_message(h));
    const auto answer = client.wait_for("hosted", limits.answer_ms);
    if (!answer || message_type(*answer) != "hosted") return std::nullopt;
    return read_text(*answer, "code");
}

bool lobby_host_link(LinkLobby& link, DirectRoom& room, std::uint64_t build_id, const std::string& name,
                     unsigned seats, bool is_public, std::string& error, const std::string& url,
                     const LobbyLimits& limits) {
    if (!lobby_open_link(link.lobby, build_id, name, url, error, limits)) return false;
    // Clamped before the cast to 8 bits: 300 seats become 255, where the bare cast would give 44.
    // The room must be open before the port, addresses and key are read below.
    if (!room.host(name, static_cast<std::uint8_t>(seats > 255 ? 255 : seats), 0)) {
        error = room.failure();
        return false;
    }
    link_stun(room, limits);
    LobbyHost h;
    h.name = name;
    h.seats = static_cast<int>(seats);
    h.is_public = is_public;
    // The session id stays 0, which the message maker sends as an empty text for this kind of
    // room.
    h.network_game = false;
    h.port = room.port();
    h.candidates = room_addresses(room);
    h.key = room.public_key();
    link.lobby.send(host_message(h));
    const auto answer = link.lobby.wait_for("hosted", limits.answer_ms);
    if (answer && message_type(*answer) == "hosted") {
        link.code = read_text(*answer, "code");
        return true;
    }
    // An answer without a "why" leaves the error empty, though the result is still false.
    error = answer ? read_text(*answer, "why") : kNoAnswer;
    return false;
}

bool lobby_join(LobbyClient& client, LobbySession& session, std::uint64_t build_id, const std::string& code,
                const std::string& name, std::string& error, bool watch, const LobbyLimits& limits) {
    LobbyJoin j;
    j.code = code;
    j.port = session.port();
    j.watch = watch;
    j.candidates = session.candidates();
    j.key = session.public_key();
    client.send(join_message(j));
    const auto answer = client.wait_for("joining", limits.answer_ms);
    if (!answer) {
        error = kNoAnswer;
        return false;
    }
    // What isn't "joining" here is the lobby's error, such as a full room, and its reason goes to
    // the caller as it came.
    if (message_type(*answer) != "joining") {
        error = read_text(*answer, "why");
        return false;
    }
    const LobbyJoining room = read_joining(*answer);
    if (!room.key)
        say(limits, "the lobby gave room " + code + " without its host's key: the key is taken at first contact");
    // Both calls take the same room, and just one is made. Their failure text comes from the
    // session, unlike the lobby's reasons above.
    const bool ok = watch ? session.watch(room, build_id, name) : session.join(room, build_id, name);
    if (!ok) error = session.failure();
    return ok;
}

bool lobby_join_link(LinkLobby& link, DirectRoom& room, std::uint64_t build_id, const std::string& name,
                     const std::string& code, std::string& error, const std::string& url,
                     const LobbyLimits& limits) {
    if (!lobby_open_link(link.lobby, build_id, name, url, error, limits)) return false;
    // Opened before the lobby is asked, so that the join message can carry this room's port and
    // addresses for the host to punch towards.
    if (!room.open(0)) {
        error = room.failure();
        return false;
    }
    link_stun(room, limits);
    LobbyJoin j;
    j.code = code;
    j.port = room.port();
    j.candidates = room_addresses(room);
    j.key = room.public_key();
    link.lobby.send(join_message(j));
    const auto answer = link.lobby.wait_for("joining", limits.answer_ms);
    if (!answer || message_type(*answer) != "joining") {
        error = answer ? read_text(*answer, "why") : kNoAnswer;
        return false;
    }
    const LobbyJoining host = read_joining(*answer);
    if (!host.key)
        say(limits, "the lobby gave room " + code + " without its host's key: the key is taken at first contact");
    // The host's key goes along as an optional: with one the room knows whom to expect, with none
    // it is taken at first contact.
    if (!room.join(host.candidates, name, host.key)) {
        error = room.failure();
        return false;
    }
    return true;
}

void lobby_take_joiners(LobbyClient& client, LobbySession& session, const LobbyLimits& limits) {
    // A limit of 0 takes only what is already queued, so the loop ends when the queue is empty.
    // Joiners that came while another answer was awaited are still in it and are handled here.
    while (auto m = client.next(0)) {
        if (message_type(*m) != "joiner") continue;
        const LobbyJoiner joiner = read_joiner(*m);
        if (!joiner.key)
            say(limits, "the lobby gave a joiner (" + addresses_text(joiner.candidates) +
                            ") without its key: the key is taken at its first contact");
        session.expect_joiner(joiner.candidates, joiner.country, joiner.key);
    }
}

void lobby_serve_link(LinkLobby& link, DirectRoom& room) {
    // Empties the queue as the network game's pass does, but the joiner's key and country are not
    // used here.
    while (auto m = link.lobby.next(0))
        if (message_type(*m) == "joiner") room.punch(read_joiner(*m).candidates);
    const DirectRoomView view = room.view();
    std::uint32_t taken = 0;
    // Stops at the fourth seat whatever count the view gives, which keeps the index within 0 to 3.
    for (int i = 0; i < view.seat_count && i < 4; ++i) taken += view.seats[i].taken;
    // Compared with what was last sent, so a pass that runs often sends only on a change. The
    // count starts at 1, hence a host alone in a room not started sends nothing; when a second
    // player sits down, 2 differs from 1 and one update goes out.
    if (taken == link.taken && view.started == link.started) return;
    link.taken = taken;
    link.started = view.started;
    LobbyUpdate u;
    u.taken = static_cast<int>(taken);
    u.started = view.started;
    link.lobby.send(update_message(u));
}

}  // namespace net
