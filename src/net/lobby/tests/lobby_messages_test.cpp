// The lobby's messages as they go out, byte for byte, and as they are read back, defaults and all.
#include "net/lobby/lobby_messages.hpp"

#include <gtest/gtest.h>

namespace {

net::Json parse(const std::string& t) { return *net::parse_json(t); }

// Consecutive bytes, so a swapped, dropped or repeated byte shows in the text: key_of(0xa0) runs
// from a0 to bf over its 32 bytes. The cast wraps past 255.
net::PublicKey key_of(std::uint8_t first) {
    net::PublicKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

// key_of(0xa0) as text, two lower-case digits for each byte, first byte first.
const std::string kKeyText = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

TEST(LobbyMessages, WrittenInTheProtocolsOrder) {
    // Addresses are numbers with the first part in the highest byte: 0xc0a80102 is written
    // 192.168.1.2.
    const std::vector<net::Address> two = {{0x7f000001, 4000}, {0xc0a80102, 4001}};
    net::LobbyHost game{"Ann", 4, true, 0x1234abcd, true, 4000, two, key_of(0xa0), ""};
    net::LobbyHost link = game;
    // The copy keeps its session id 0x1234abcd, yet the message must say "session":"". As a
    // network game the same id is padded to sixteen digits.
    link.network_game = false;
    link.takeover = "QX7";
    // Optional fields are left out, not written as false or zero: "watch" appears only for a
    // watcher, "from" only when a start is given, "takeover" only when a code is named, and an
    // update without stage, area and difficulty ends after "started".
    const struct {
        net::Json message;
        const char* text;
    } cases[] = {
        {net::host_message(game),
         R"({"t":"host","name":"Ann","seats":4,"public":true,"session":"000000001234abcd","port":4000,)"
         R"("candidates":["127.0.0.1:4000","192.168.1.2:4001"],"key":")" "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf" R"("})"},
        {net::host_message(link),
         R"({"t":"host","name":"Ann","seats":4,"public":true,"session":"","port":4000,)"
         R"("candidates":["127.0.0.1:4000","192.168.1.2:4001"],"key":")" "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf" R"(","takeover":"QX7"})"},
        {net::join_message({"AB12", 5000, true, {}, key_of(0)}),
         R"({"t":"join","code":"AB12","port":5000,"watch":true,"candidates":[],"key":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})"},
        {net::join_message({"AB12", 5000, false, {two[0]}, key_of(0)}),
         R"({"t":"join","code":"AB12","port":5000,"candidates":["127.0.0.1:4000"],"key":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})"},
        {net::turn_request(), R"({"t":"turn"})"},
        {net::list_message(), R"({"t":"list"})"},
        {net::list_message(50), R"({"t":"list","from":50})"},
        {net::update_message({2, false, true, 3, 1, 5}),
         R"({"t":"update","taken":2,"started":false,"stage":3,"area":1,"difficulty":5})"},
        {net::update_message({2, true}), R"({"t":"update","taken":2,"started":true})"},
    };
    // Compares text rather than parsed values, so a change in field order fails too.
    for (const auto& c : cases) EXPECT_EQ(c.message.write(), c.text);
}

TEST(LobbyMessages, ReadWithTheirDefaults) {
    auto w = net::read_welcome(parse(R"({"t":"welcome","country":"NL","turn":true})"));
    EXPECT_EQ(w.country, "NL");
    EXPECT_TRUE(w.turn);
    w = net::read_welcome(parse(R"({"t":"welcome","turn":1})"));
    EXPECT_EQ(w.country, "");
    EXPECT_FALSE(w.turn);  // not a boolean

    auto j = net::read_joining(parse(R"({"t":"joining","session":"00000000deadBEEF","name":"Bo",)"
                                     R"("candidates":["10.0.0.1:9","nonsense","10.0.0.2:0",7,"10.0.0.3:10"],)"
                                     R"("key":")" + kKeyText + R"("})"));
    // Leading zeros and mixed-case digits are accepted in a session id, unlike in a key.
    EXPECT_EQ(j.session, 0xdeadbeefu);
    EXPECT_EQ(j.name, "Bo");
    // The message names no seats, and a room without a number counts as one for two.
    EXPECT_EQ(j.seats, 2);
    ASSERT_EQ(j.candidates.size(), 2u);
    EXPECT_EQ(net::to_string(j.candidates[1]), "10.0.0.3:10");
    EXPECT_EQ(j.key, key_of(0xa0));
    // A key that isn't 64 lower-case hex digits is none.
    for (const std::string& bad : {std::string(""), kKeyText.substr(1), kKeyText + "0", std::string(64, 'A'),
                                  "g" + kKeyText.substr(1)})
        EXPECT_FALSE(net::read_joining(parse(R"({"t":"joining","seats":3.9,"key":")" + bad + R"("})")).key) << bad;
    // A fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(net::read_joining(parse(R"({"t":"joining","seats":3.9})")).seats, 3);

    const auto joiner = net::read_joiner(parse(R"({"t":"joiner","country":"de","candidates":["1.2.3.4:5"]})"));
    EXPECT_EQ(joiner.country, "de");
    EXPECT_EQ(joiner.candidates.size(), 1u);
    EXPECT_FALSE(joiner.key);

    const auto ice = net::read_ice_servers(parse(
        R"({"t":"turn","iceServers":[{"username":"","urls":["turn:a:1?transport=udp"]},)"
        R"({"username":"u","urls":["turn:b:3478?transport=udp",5],"credential":"c"}, 7]})"));
    // The bare 7 still counts as an entry, with nothing in it, so entries keep their positions.
    ASSERT_EQ(ice.size(), 3u);
    EXPECT_EQ(ice[1].username, "u");
    // The 5 among the urls is dropped, while the entry and its usable url stay.
    EXPECT_EQ(ice[1].urls, std::vector<std::string>{"turn:b:3478?transport=udp"});
    EXPECT_EQ(ice[1].credential, "c");
    EXPECT_TRUE(ice[2].urls.empty());

    const auto g = net::read_games(parse(R"({"t":"games","total":120,"games":[{"name":"Cy","code":"Q","started":true,)"
                                         R"("taken":1,"seats":4,"ms":35},{}]})"));
    // The total is the lobby's own figure, not the length of the list, which holds just two games
    // here.
    EXPECT_EQ(g.total, 120);
    EXPECT_EQ(g.others, 0);
    ASSERT_EQ(g.games.size(), 2u);
    EXPECT_EQ(g.games[0].ms, 35);
    EXPECT_TRUE(g.games[0].started);
    // An empty game reads as -1 ms, which keeps "not measured" apart from a real 0.
    EXPECT_EQ(g.games[1].ms, -1);
    EXPECT_EQ(g.games[1].seats, 0);
    EXPECT_EQ(net::read_text(parse(R"({"t":"error","why":"no such room"})"), "why"), "no such room");
    // A type that isn't a string reads as empty, so it matches no message.
    EXPECT_EQ(net::message_type(parse(R"({"t":5})")), "");
}

TEST(LobbyMessages, AddressesRoundTrip) {
    // The edges of what an address can hold: ports 1 and 65535, and an address with every bit set.
    const std::vector<net::Address> list = {{0x01020304, 1}, {0xffffffff, 65535}};
    EXPECT_EQ(net::addresses_from_json(net::addresses_to_json(list)), list);
    // An object where a list belongs gives no addresses rather than an error.
    EXPECT_TRUE(net::addresses_from_json(parse(R"({"a":1})")).empty());
}

}  // namespace
