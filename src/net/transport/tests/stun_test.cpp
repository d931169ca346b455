// The STUN codec: RFC 5769's sample messages (parsed, their integrity verified, the long-term one
// rebuilt byte for byte), the parser's edges, the XOR addresses, error codes, public addresses,
// and the integrity check that keeps a forged or extended answer out.
#include "net/transport/stun.hpp"

#include "support/print.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace stun = net::stun;
using Bytes = std::vector<std::uint8_t>;

// Pairs up hex digits and skips everything else, so spaces and the joints between string literals
// don't matter. A lone digit at the end is dropped.
Bytes from_hex(const char* text) {
    Bytes out;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        const char c = static_cast<char>(*p | 0x20);  // either case
        int v = *p >= '0' && *p <= '9' ? *p - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        // high holds the first digit of a pair, or -1 between pairs: for "2C" it becomes 2, then 2
        // * 16 + 12 = 44 is stored and it goes back to -1.
        if (high < 0) high = v;
        else out.push_back(static_cast<std::uint8_t>(high * 16 + v)), high = -1;
    }
    return out;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 5769 2.1: a request with short-term credentials, 2.2: its IPv4 answer, 2.4: a request with
// long-term credentials.
const Bytes kRequest = from_hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c"
    "69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09 65 76 74 6a 3a 68 36 76"
    "59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2 80 28 00 04 e5 7a 3b cf");
const Bytes kAnswer = from_hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43 00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");
const Bytes kLongTerm = from_hex(
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e 00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83"
    "e3 82 af e3 82 b9 00 00 00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79"
    "36 34 73 41 00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00 00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71"
    "2e 85 c9 a2 8c a8 96 66");
// With short-term credentials the password's bytes are the HMAC key as they stand; the long-term
// key is derived by long_term_key instead.
const Bytes kShortTermKey = text("VOkJxbRl1RmTxUk/WvJxBt");
// The username is "matrix" in katakana; the password after SASLprep is "TheMatrIX" (we do no string
// preparation: the bytes as they stand).
const std::string kUser = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";

TEST(Stun, TheRfcSamples) {
    auto request = stun::parse(kRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, stun::kBindingRequest);
    ASSERT_EQ(request->attributes.size(), 6u);
    // The username is 9 bytes and the sample pads it with three spaces (20 20 20), which must not
    // show up in the value.
    EXPECT_EQ(*stun::find_attribute(*request, stun::kUsername), text("evtj:h6vY"));
    // A FINGERPRINT follows the integrity in this sample. The HMAC is taken with a header length
    // that ends at the integrity, so the check has to adjust that length before computing.
    EXPECT_TRUE(stun::verify_integrity(kRequest, kShortTermKey));

    auto answer = stun::parse(kAnswer);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(stun::is_success(answer->type));
    EXPECT_EQ(answer->transaction, request->transaction);
    // The port on the wire is A147, and A147 xor 2112 is 8055, or 32853. The address E112A643 xor
    // the cookie 2112A442 is C0000201, or 192.0.2.1.
    EXPECT_EQ(stun::read_xor_address(*answer, stun::kXorMappedAddress), (net::Address{0xC0000201u, 32853, false}));
    EXPECT_TRUE(stun::verify_integrity(kAnswer, kShortTermKey));
    // Only the key's last letter differs, t against u.
    EXPECT_FALSE(stun::verify_integrity(kAnswer, text("VOkJxbRl1RmTxUk/WvJxBu")));

    const auto key = stun::long_term_key(kUser, "example.org", "TheMatrIX");
    EXPECT_TRUE(stun::verify_integrity(kLongTerm, key));
    // Our builders make the same request byte for byte.
    stun::TransactionId id;
    // The transaction id sits in bytes 8 to 19 of the header, after the type, the length and the
    // cookie.
    std::copy(kLongTerm.begin() + 8, kLongTerm.begin() + 20, id.begin());
    Bytes built = stun::header(stun::kBindingRequest, id);
    // The attributes go in the sample's order, since the comparison is byte for byte. The
    // username's 18 bytes need two of padding and the realm's 11 need one, so padding with zeros
    // is checked as well.
    stun::put_attribute(built, stun::kUsername, text(kUser));
    stun::put_attribute(built, stun::kNonce, text("f//499k954d6OL34oL9FSTvy64sA"));
    stun::put_attribute(built, stun::kRealm, text("example.org"));
    // Comes last because the HMAC covers what stands before it.
    stun::put_integrity(built, key);
    EXPECT_EQ(built, kLongTerm);
}

TEST(Stun, IntegrityKeepsForgeriesOut) {
    const auto key = stun::long_term_key("user", "realm", "secret");
    stun::TransactionId id = stun::new_transaction_id();
    Bytes success = stun::header(stun::kAllocate | stun::kSuccessBit, id);
    stun::put_attribute(success, stun::kXorRelayedAddress, stun::xor_address_value({0xC0000201u, 50000, false}));
    // 0x0258 is 600 seconds.
    stun::put_attribute(success, stun::kLifetime, Bytes{0, 0, 2, 0x58});
    stun::put_integrity(success, key);
    ASSERT_TRUE(stun::authenticated(success, key));

    // A FINGERPRINT after the integrity is allowed; any other attribute there is dropped.
    Bytes extended = success;
    stun::put_attribute(extended, stun::kFingerprint, Bytes{1, 2, 3, 4});
    stun::put_attribute(extended, stun::kXorMappedAddress, stun::xor_address_value({0x08080808u, 1, false}));
    // Sets the header's length to take in the two attributes added, so the parser does reach them
    // and it is the integrity check that must leave them out.
    stun::finish(extended);
    auto m = stun::authenticated(extended, key);
    ASSERT_TRUE(m);
    // The list ends at the integrity: even the permitted FINGERPRINT isn't handed on.
    EXPECT_EQ(m->attributes.back().type, stun::kMessageIntegrity);
    // An address added behind the integrity, without knowing the key, must not be readable from
    // the result.
    EXPECT_FALSE(stun::read_xor_address(*m, stun::kXorMappedAddress));
    EXPECT_EQ(stun::read_xor_address(*m, stun::kXorRelayedAddress), (net::Address{0xC0000201u, 50000, false}));

    Bytes without = stun::header(stun::kAllocate | stun::kSuccessBit, id);
    stun::put_attribute(without, stun::kXorRelayedAddress, stun::xor_address_value({0x0A000001u, 1, false}));
    stun::finish(without);
    Bytes short_mac = without;
    // An HMAC-SHA1 is 20 bytes long, so 19 is one short.
    stun::put_attribute(short_mac, stun::kMessageIntegrity, Bytes(19, 0));
    stun::finish(short_mac);
    Bytes other_key = without;
    // Well formed and of the right size, but made with another password, so only comparing the
    // HMAC can tell.
    stun::put_integrity(other_key, stun::long_term_key("user", "realm", "guess"));
    const std::pair<const char*, Bytes> refused[] = {
        {"no integrity", without},
        {"a short integrity", short_mac},
        {"another key", other_key},
        {"not a message", Bytes(10, 0)},
    };
    // authenticated must refuse whatever verify_integrity refuses, including ten bytes that are
    // shorter than a header.
    for (const auto& [what, datagram] : refused) {
        EXPECT_FALSE(stun::verify_integrity(datagram, key)) << what;
        EXPECT_FALSE(stun::authenticated(datagram, key)) << what;
    }
    // Flips one bit in each byte in turn. Both attributes are a multiple of four long, so there is
    // no padding, and each position belongs to the header, an attribute or the HMAC itself.
    for (std::size_t i = 0; i < success.size(); ++i) {
        Bytes changed = success;
        changed[i] ^= 0x20;
        EXPECT_FALSE(stun::authenticated(changed, key)) << "byte " << i;
    }
}

TEST(Stun, ParserEdges) {
    const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes bare = stun::binding_request(id);
    ASSERT_EQ(bare.size(), 20u);
    auto m = stun::parse(bare);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->attributes.empty());
    EXPECT_EQ(m->transaction, id);

    // Builds a message around raw attribute bytes, which may be malformed. finish writes the true
    // length first; length_change then falsifies it, and the bytes in after are added without
    // being counted.
    auto with = [&](std::initializer_list<Bytes> attrs, int length_change = 0, Bytes after = {}) {
        Bytes b = stun::header(0x0101, id);
        for (const Bytes& a : attrs) b.insert(b.end(), a.begin(), a.end());
        stun::finish(b);
        // The length is big-endian in bytes 2 and 3. For five alone it is 12, and a change of 4
        // makes the header claim 16 while 12 follow.
        const int length = ((b[2] << 8) | b[3]) + length_change;
        b[2] = static_cast<std::uint8_t>(length >> 8);
        b[3] = static_cast<std::uint8_t>(length);
        b.insert(b.end(), after.begin(), after.end());
        return b;
    };
    const Bytes five = from_hex("12 34 00 05 aa bb cc dd ee 00 00 00");  // 5 bytes and 3 of padding
    const Bytes next = from_hex("43 21 00 02 01 02 00 00");
    struct Case {
        const char* what;
        Bytes datagram;
        int attributes;  // -1: no message
    };
    // A truncated value, 8 bytes announced and 4 present, spoils the whole message, while three
    // leftover bytes, too few for an attribute's header, just end the list. STUN keeps the first
    // byte's top two bits at zero, which 0x40 breaks, and byte 7 is the cookie's last. The checks
    // after the loop pick cases 0, 1 and 5 by index, so the order matters.
    const Case cases[] = {
        {"padding skipped", with({five, next}), 2},
        {"the length promises more", with({five}, 4), -1},
        {"bytes after the length ignored", with({five}, 0, Bytes(7, 0xEE)), 1},
        {"a value past the length", with({from_hex("00 01 00 08 01 02 03 04")}, 0), -1},
        {"three bytes left end the parse", with({five, from_hex("00 00 00")}), 1},
        {"a first byte of 64", [&] { Bytes b = bare; b[0] = 0x40; return b; }(), -1},
        {"no cookie", [&] { Bytes b = bare; b[7] ^= 1; return b; }(), -1},
        {"19 bytes", Bytes(bare.begin(), bare.end() - 1), -1},
    };
    for (const Case& c : cases) {
        auto got = stun::parse(c.datagram);
        EXPECT_EQ(got ? static_cast<int>(got->attributes.size()) : -1, c.attributes) << c.what;
    }
    auto two = stun::parse(cases[0].datagram);
    ASSERT_TRUE(two);
    // Five bytes: the three of padding are stepped over to find the next attribute but are not
    // part of the value.
    EXPECT_EQ(two->attributes[0].value, from_hex("aa bb cc dd ee"));
    EXPECT_EQ(two->attributes[1].type, 0x4321);
    // looks_like_stun doesn't look at the length; parse does.
    EXPECT_TRUE(stun::looks_like_stun(cases[1].datagram));
    EXPECT_FALSE(stun::looks_like_stun(cases[5].datagram));
}

TEST(Stun, AddressesAndErrorCodes) {
    const auto value = stun::xor_address_value({0xC0000201u, 3478, false});
    // Family 1 is IPv4. Port 3478 is 0D96, and xor 2112 makes it 2C84; the address is masked with
    // the whole cookie.
    EXPECT_EQ(Bytes(value.begin(), value.end()), from_hex("00 01 2C 84 E1 12 A6 43"));

    // Fills a Message directly, so the readers are tested on values without the parser in between.
    auto message_of = [](std::initializer_list<std::pair<std::uint16_t, Bytes>> attrs) {
        stun::Message m;
        for (const auto& [type, v] : attrs) m.attributes.push_back({type, v});
        return m;
    };
    const Bytes good(value.begin(), value.end());
    // The same bytes under family 2, IPv6, which must not be read as an IPv4 address.
    const Bytes six = from_hex("00 02 2C 84 E1 12 A6 43");
    // In the fourth case the first attribute of the type decides: a good one after an unusable one
    // is not tried. In the last, a relayed address must not pass for a mapped one.
    const std::pair<stun::Message, std::optional<net::Address>> addresses[] = {
        {message_of({{stun::kXorMappedAddress, good}}), net::Address{0xC0000201u, 3478, false}},
        {message_of({{stun::kXorMappedAddress, six}}), std::nullopt},
        {message_of({{stun::kXorMappedAddress, from_hex("00 01 2C 84")}}), std::nullopt},
        {message_of({{stun::kXorMappedAddress, six}, {stun::kXorMappedAddress, good}}), std::nullopt},
        {message_of({{stun::kXorRelayedAddress, good}}), std::nullopt},
    };
    for (const auto& [m, want] : addresses) EXPECT_EQ(stun::read_xor_address(m, stun::kXorMappedAddress), want);

    // The third byte is the hundreds and the fourth the rest: 04 26 is 4 * 100 + 38 = 438. Three
    // bytes are too few for a code and give 0. In fc the low three bits are 4, so fc 01 is still
    // 401.
    const std::pair<Bytes, int> codes[] = {
        {from_hex("00 00 04 01"), 401}, {from_hex("00 00 04 26"), 438}, {from_hex("00 00 04"), 0},
        {from_hex("00 00 fc 01"), 401},  // only the class's low three bits count
    };
    for (const auto& [v, want] : codes) EXPECT_EQ(stun::error_code(message_of({{stun::kErrorCode, v}})), want);
    // 0 also stands for a message with no error attribute.
    EXPECT_EQ(stun::error_code(message_of({})), 0);

    auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; };
    const std::pair<std::uint32_t, bool> public_cases[] = {
        {ip(100, 64, 0, 1), false},   {ip(100, 127, 255, 255), false}, {ip(100, 128, 0, 1), true},
        {ip(100, 63, 255, 255), true}, {ip(172, 15, 0, 1), true},       {ip(172, 32, 0, 1), true},
        {ip(172, 16, 0, 1), false},   {ip(224, 0, 0, 1), false},       {ip(255, 255, 255, 255), false},
        {ip(0, 1, 2, 3), false},      {ip(10, 1, 1, 1), false},        {ip(127, 0, 0, 1), false},
        {ip(169, 254, 1, 1), false},  {ip(192, 168, 7, 7), false},     {ip(192, 0, 2, 1), true},
        {ip(198, 51, 100, 2), true},  {ip(223, 255, 255, 255), true},
    };
    for (auto [a, want] : public_cases) EXPECT_EQ(stun::is_public(a), want) << net::to_string({a, 0, false});
}

TEST(Stun, ABindingAnswerCountsOnlyFromItsServerAndForItsRequest) {
    const net::Address server{0xC0000201u, 3478, false}, mapped{0xCB007105u, 40001, false};
    const auto id = stun::new_transaction_id();
    auto other = id;
    // One bit of the last byte differs, so the whole id has to be compared.
    other[11] ^= 0x80;
    auto answer = [&](std::uint16_t type, const stun::TransactionId& t, bool with_address) {
        auto m = stun::header(type, t);
        if (with_address) stun::put_attribute(m, stun::kXorMappedAddress, stun::xor_address_value(mapped));
        stun::finish(m);
        return m;
    };
    // Each refused case departs from the first in one respect: the sender's port or IP, the id,
    // the type, or the missing address.
    const struct {
        const char* what;
        net::Address from;
        Bytes datagram;
        bool counts;
    } cases[] = {
        {"the answer", server, answer(stun::kBindingSuccess, id, true), true},
        {"from another port", {server.ip, 3479, false}, answer(stun::kBindingSuccess, id, true), false},
        {"from another address", {0xC0000202u, 3478, false}, answer(stun::kBindingSuccess, id, true), false},
        {"to another request", server, answer(stun::kBindingSuccess, other, true), false},
        {"an error", server, answer(stun::kBindingRequest | stun::kErrorBits, id, true), false},
        {"without an address", server, answer(stun::kBindingSuccess, id, false), false},
    };
    for (const auto& c : cases) {
        const auto got = stun::binding_answer(server, id, c.from, c.datagram);
        EXPECT_EQ(got.has_value(), c.counts) << c.what;
        // The EXPECT above doesn't stop the test, so got is checked again before it is read.
        if (c.counts && got) {
            EXPECT_EQ(*got, mapped);
        }
    }
}

TEST(Stun, TransactionIdsAreFreshEachTime) {
    std::set<stun::TransactionId> ids;
    // A set keeps equal ids once, so a single repeat would leave fewer than 10000.
    for (int i = 0; i < 10000; ++i) ids.insert(stun::new_transaction_id());
    EXPECT_EQ(ids.size(), 10000u);
    const auto request = stun::binding_request(*ids.begin());
    // The id must come back unchanged from a request that was built and parsed.
    EXPECT_EQ(stun::parse(request)->transaction, *ids.begin());
}

}  // namespace
