/*
 * Translates between the program's lobby structs and the JSON objects exchanged with the lobby.
 * Builders start from an object holding the type in "t" and add members, some only when they
 * apply. Readers go through small typed getters that put a default in place of a member of the
 * wrong kind, so a malformed message yields a partly filled struct rather than an error. Keys are
 * the exception: they come back as an optional that is empty when the text isn't exact.
 */
#include "net/lobby/lobby_messages.hpp"

#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

Json text(std::string s) { return Json::of_text(std::move(s)); }
Json number(double v) { return Json::of_number(v); }

Json message(const char* type) {
    Json m = Json::empty_object();
    m.set("t", text(type));
    return m;
}

std::string string_of(const Json& m, const char* member) {
    const Json& v = m[member];
    return v.kind == Json::Kind::string ? v.text : std::string();
}

int int_of(const Json& m, const char* member, int fallback) {
    const Json& v = m[member];
    // Casting a double outside int's range is undefined, so such values give the fallback. Written
    // as a negated range so that NaN, which fails both comparisons, is caught too. Fractions are
    // cut toward zero: 3.9 gives 3.
    if (v.kind != Json::Kind::number || !(v.number > -2147483648.0 && v.number < 2147483648.0)) return fallback;
    return static_cast<int>(v.number);
}

bool bool_of(const Json& m, const char* member) {
    const Json& v = m[member];
    // A boolean keeps its value in number; a plain JSON number 1 is not taken as true.
    return v.kind == Json::Kind::boolean && v.number != 0;
}

}  // namespace

Json addresses_to_json(const std::vector<Address>& addresses) {
    Json a = Json::empty_array();
    for (const auto& address : addresses) a.items.push_back(text(to_string(address)));
    return a;
}

// Entries that aren't strings or don't parse are skipped, and the others keep their order.
std::vector<Address> addresses_from_json(const Json& array) {
    std::vector<Address> out;
    if (array.kind != Json::Kind::array) return out;
    for (const auto& item : array.items)
        if (item.kind == Json::Kind::string)
            if (auto a = parse_address(item.text)) out.push_back(*a);
    return out;
}

std::string id_text(std::uint64_t id) {
    // 16 digits and the terminating zero. Leading zeros are kept, so 255 becomes
    // "00000000000000ff".
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(id));
    return buffer;
}

// Text that doesn't begin with a hex number gives 0, which is also how the empty session of a game
// without network play reads back.
std::uint64_t id_from_text(const std::string& t) { return std::strtoull(t.c_str(), nullptr, 16); }

std::string key_text(const PublicKey& key) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // High half first: the byte 0xa7 gives "a7".
    for (auto b : key) s += {digits[b >> 4], digits[b & 15]};
    return s;
}

// The inverse of key_text, and as strict: exactly 64 digits, lower case only.
std::optional<PublicKey> key_from_text(const std::string& t) {
    if (t.size() != 64) return std::nullopt;
    PublicKey key{};
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = t[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return std::nullopt;
        // Two digits share a byte, the first moved up by the second: "a7" makes 10, then 10 * 16 +
        // 7 = 167. This relies on key starting as zeros.
        key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | v);
    }
    return key;
}

Json host_message(const LobbyHost& h) {
    Json m = message("host");
    m.set("name", text(h.name));
    m.set("seats", number(h.seats));
    m.set("public", Json::of_bool(h.is_public));
    // The member is sent in either case, as an empty string when there is no session id to give.
    m.set("session", text(h.network_game ? id_text(h.session) : ""));
    m.set("port", number(h.port));
    m.set("candidates", addresses_to_json(h.candidates));
    m.set("key", text(key_text(h.key)));
    if (!h.takeover.empty()) m.set("takeover", text(h.takeover));
    return m;
}

Json join_message(const LobbyJoin& j) {
    Json m = message("join");
    m.set("code", text(j.code));
    m.set("port", number(j.port));
    // Left out when false, so only watchers carry it.
    if (j.watch) m.set("watch", Json::of_bool(true));
    m.set("candidates", addresses_to_json(j.candidates));
    m.set("key", text(key_text(j.key)));
    return m;
}

Json turn_request() { return message("turn"); }

Json list_message(int from) {
    Json m = message("list");
    // A negative from means no starting point and leaves the member out; 0 is sent.
    if (from >= 0) m.set("from", number(from));
    return m;
}

Json update_message(const LobbyUpdate& u) {
    Json m = message("update");
    m.set("taken", number(u.taken));
    m.set("started", Json::of_bool(u.started));
    // Without with_game the three members are absent, so the lobby isn't sent values that were
    // never filled in.
    if (u.with_game) {
        m.set("stage", number(u.stage));
        m.set("area", number(u.area));
        m.set("difficulty", number(u.difficulty));
    }
    return m;
}

LobbyWelcome read_welcome(const Json& m) { return {string_of(m, "country"), bool_of(m, "turn")}; }

LobbyJoining read_joining(const Json& m) {
    LobbyJoining j;
    j.session = id_from_text(string_of(m, "session"));
    j.name = string_of(m, "name");
    j.seats = int_of(m, "seats", 2);
    j.candidates = addresses_from_json(m["candidates"]);
    j.key = key_from_text(string_of(m, "key"));
    return j;
}

LobbyJoiner read_joiner(const Json& m) {
    return {string_of(m, "country"), addresses_from_json(m["candidates"]), key_from_text(string_of(m, "key"))};
}

std::vector<IceServer> read_ice_servers(const Json& m) {
    std::vector<IceServer> out;
    const Json& list = m["iceServers"];
    if (list.kind != Json::Kind::array) return out;
    for (const auto& entry : list.items) {
        // Filled by position, so the order here has to follow IceServer's members. An entry whose
        // urls isn't an array is still added, with no urls.
        IceServer s{string_of(entry, "username"), {}, string_of(entry, "credential")};
        const Json& urls = entry["urls"];
        if (urls.kind == Json::Kind::array)
            for (const auto& u : urls.items)
                if (u.kind == Json::Kind::string) s.urls.push_back(u.text);
        out.push_back(std::move(s));
    }
    return out;
}

LobbyGames read_games(const Json& m) {
    LobbyGames g;
    g.total = int_of(m, "total", 0);
    g.others = int_of(m, "others", 0);
    const Json& list = m["games"];
    // The two counts are already read, so they survive a missing or malformed list.
    if (list.kind != Json::Kind::array) return g;
    for (const auto& e : list.items) {
        LobbyGame game;
        game.name = string_of(e, "name");
        game.session = string_of(e, "session");
        game.code = string_of(e, "code");
        game.country = string_of(e, "country");
        game.started = bool_of(e, "started");
        game.taken = int_of(e, "taken", 0);
        game.seats = int_of(e, "seats", 0);
        game.watchers = int_of(e, "watchers", 0);
        game.difficulty = int_of(e, "difficulty", 0);
        game.area = int_of(e, "area", 0);
        game.stage = int_of(e, "stage", 0);
        // -1 tells "no usable number" from a real 0, unlike the counts above.
        game.ms = int_of(e, "ms", -1);
        g.games.push_back(std::move(game));
    }
    return g;
}

const std::string& message_type(const Json& m) { return m["t"].string_value(); }

// Returns a copy, which stays valid after m is gone; a member that isn't a string gives an empty
// one.
std::string read_text(const Json& m, const char* member) { return string_of(m, member); }

}  // namespace net
