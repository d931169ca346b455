// The peer keys against another implementation (python3-cryptography recomputes the session keys
// from the public keys and one secret, opens our datagrams and seals one of its own for us), and
// every way a datagram is refused: a changed byte, a replay, a counter below the window, a seal of
// another peer, a datagram too short.
#include "net/transport/peer_keys.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string hex(std::span<const std::uint8_t> b) {
    std::string out;
    char two[3];
    for (std::uint8_t x : b) {
        std::snprintf(two, sizeof two, "%02x", x);
        out += two;
    }
    return out;
}

std::vector<std::uint8_t> unhex(const std::string& h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

struct Pair {
    net::KeyPair a = net::KeyPair::generate();
    net::KeyPair b = net::KeyPair::generate();
    net::PeerChannel a_to_b = *net::PeerChannel::make(a, b.public_key());
    net::PeerChannel b_to_a = *net::PeerChannel::make(b, a.public_key());
};

// Given a's and b's public keys, b's secret and datagrams a sealed for b, the oracle prints each
// body, then one datagram that it seals from b to a (clear "py", counter 1, body "from python").
const char* kOracle = R"(
import sys
from hashlib import blake2b
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
lines = open(sys.argv[1]).read().split()
a_pk, b_pk, b_sk, clear_len = bytes.fromhex(lines[0]), bytes.fromhex(lines[1]), bytes.fromhex(lines[2]), int(lines[3])
secret = X25519PrivateKey.from_private_bytes(b_sk)
raw = serialization.Encoding.Raw
assert secret.public_key().public_bytes(raw, serialization.PublicFormat.Raw) == b_pk
q = secret.exchange(X25519PublicKey.from_public_bytes(a_pk))
client, server = sorted([a_pk, b_pk])
h = blake2b(q + client + server, digest_size=64).digest()
to_client, to_server = h[:32], h[32:]
a_to_b = to_server if a_pk == client else to_client
b_to_a = to_client if a_pk == client else to_server
for d in lines[4:]:
    d = bytes.fromhex(d)
    clear, counter, sealed = d[:clear_len], d[clear_len:clear_len + 8], d[clear_len + 8:]
    body = ChaCha20Poly1305(a_to_b).decrypt(bytes(4) + counter, sealed, clear)
    print(int.from_bytes(counter, "little"), "b" + body.hex())
counter = (1).to_bytes(8, "little")
print("sealed", (b"py" + counter + ChaCha20Poly1305(b_to_a).encrypt(bytes(4) + counter, b"from python", b"py")).hex())
)";

TEST(PeerKeys, AnotherImplementationOpensOurSealsAndWeOpenItsSeal) {
    Pair p;
    const std::vector<std::string> bodies{"", "x", std::string(1200, 'q'), "the last one"};
    const std::string clear = "QD\x02\x01";
    std::ostringstream input;
    input << hex(p.a.public_key()) << "\n" << hex(p.b.public_key()) << "\n" << hex(p.b.secret_for_tests()) << "\n"
          << clear.size() << "\n";
    for (const std::string& body : bodies) {
        auto sealed = p.a_to_b.seal(bytes_of(clear), bytes_of(body));
        EXPECT_EQ(sealed.size(), clear.size() + body.size() + 24);
        EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), clear);
        input << hex(sealed) << "\n";
    }
    const std::string folder = testsupport::fresh_folder("peer-keys");
    std::ofstream(folder + "datagrams.txt") << input.str();
    std::ofstream(folder + "oracle.py") << kOracle;
    auto r = testsupport::run_program({"/usr/bin/python3", folder + "oracle.py", folder + "datagrams.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::istringstream out(r.output);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        std::string counter, body_hex;
        out >> counter >> body_hex;
        EXPECT_EQ(counter, std::to_string(i + 1));
        EXPECT_EQ(body_hex.substr(0, 1), "b");
        EXPECT_EQ(body_hex.substr(1), hex(bytes_of(bodies[i]))) << i;
    }
    std::string word, theirs;
    out >> word >> theirs;
    ASSERT_EQ(word, "sealed") << r.output;
    auto opened = p.a_to_b.open(unhex(theirs), 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->body.begin(), opened->body.end()), "from python");
    EXPECT_TRUE(opened->highest);
}

TEST(PeerKeys, BothEndsAgreeWhicheverMakesTheChannel) {
    Pair p;
    for (int i = 0; i < 3; ++i) {
        auto there = p.a_to_b.seal(bytes_of("h"), bytes_of("to b " + std::to_string(i)));
        auto back = p.b_to_a.seal(bytes_of("h"), bytes_of("to a " + std::to_string(i)));
        auto at_b = p.b_to_a.open(there, 1);
        auto at_a = p.a_to_b.open(back, 1);
        ASSERT_TRUE(at_b && at_a);
        EXPECT_EQ(std::string(at_b->body.begin(), at_b->body.end()), "to b " + std::to_string(i));
        EXPECT_EQ(std::string(at_a->body.begin(), at_a->body.end()), "to a " + std::to_string(i));
        EXPECT_EQ(at_b->counter, static_cast<std::uint64_t>(i + 1));
    }
    // Our own datagram, reflected back at us, was sealed under the other direction's key.
    auto ours = p.a_to_b.seal(bytes_of("h"), bytes_of("echo"));
    EXPECT_FALSE(p.a_to_b.open(ours, 1));
    EXPECT_EQ(p.a_to_b.refused().bad_seal, 1u);
    // No channel to ourselves, nor to a point with no shared secret.
    EXPECT_FALSE(net::PeerChannel::make(p.a, p.a.public_key()));
    EXPECT_FALSE(net::PeerChannel::make(p.a, net::PublicKey{}));
}

TEST(PeerKeys, RefusesChangedReplayedAndForeignDatagrams) {
    Pair p;
    net::KeyPair stranger = net::KeyPair::generate();
    net::PeerChannel stranger_to_b = *net::PeerChannel::make(stranger, p.b.public_key());
    const auto good = p.a_to_b.seal(bytes_of("QD12"), bytes_of("a body of some length"));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
        std::size_t clear_length;
        net::RefusedCounts counted;
    };
    auto changed = [&](std::size_t at) {
        auto d = good;
        d[at] ^= 0x01;
        return d;
    };
    const Case cases[] = {
        {"a changed clear byte", changed(1), 4, {1, 0}},
        {"a changed counter", changed(5), 4, {1, 0}},
        {"a changed body byte", changed(14), 4, {1, 0}},
        {"a changed tag byte", changed(good.size() - 1), 4, {1, 0}},
        // Read one byte on, the counter is seven zero bytes and the body's first: a counter of 0, a
        // replay, when that byte is 0 (one seal in 256).
        {"a clear part said longer", good, 5, good[12] == 0 ? net::RefusedCounts{0, 1} : net::RefusedCounts{1, 0}},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 27), 4, {1, 0}},
        {"counter 0", std::vector<std::uint8_t>(28, 0), 4, {0, 1}},
        {"another peer's seal", stranger_to_b.seal(bytes_of("QD12"), bytes_of("take my seat")), 4, {1, 0}},
    };
    net::RefusedCounts total;
    for (const Case& c : cases) {
        EXPECT_FALSE(p.b_to_a.open(c.datagram, c.clear_length)) << c.what;
        total.bad_seal += c.counted.bad_seal;
        total.replayed += c.counted.replayed;
        EXPECT_EQ(p.b_to_a.refused(), total) << c.what;
    }
    // The untouched datagram still opens after all that, once.
    ASSERT_TRUE(p.b_to_a.open(good, 4));
    EXPECT_FALSE(p.b_to_a.open(good, 4));
    EXPECT_EQ(p.b_to_a.refused().replayed, total.replayed + 1);
}

TEST(PeerKeys, TheReplayWindowTakesLateDatagramsOnce) {
    Pair p;
    constexpr std::uint64_t W = net::PeerChannel::kWindow;
    const std::uint64_t top = W + 100;
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::uint64_t i = 0; i < top + 40; ++i) sent.push_back(p.a_to_b.seal({}, bytes_of(std::to_string(i + 1))));
    // Counter top first, then late ones: within the window of the highest they open once, older
    // ones are refused.
    auto first = p.b_to_a.open(sent[top - 1], 0);
    ASSERT_TRUE(first && first->highest);
    struct Case {
        std::uint64_t counter;
        bool opens;
        bool highest;
    };
    const Case cases[] = {
        {top - W, false, false}, {top - W + 1, true, false}, {top - W + 1, false, false},
        {top - 1, true, false},  {top, false, false},         {top + 2, true, true},
        {top + 1, true, false},  {top - W + 2, false, false}, {top - W + 3, true, false},
        {top + 30, true, true},  {top + 30 - W, false, false}, {top + 31 - W, true, false},
        {top + 29, true, false}, {top + 30, false, false},
        // Leaping past the whole window: every bit is cleared, and what came before is refused.
        {top + 30 + W + 5, false, false},
    };
    std::uint64_t refused = 0;
    for (const Case& c : cases) {
        if (c.counter > sent.size()) {
            for (std::uint64_t i = sent.size(); i < c.counter; ++i) sent.push_back(p.a_to_b.seal({}, bytes_of(std::to_string(i + 1))));
            auto o = p.b_to_a.open(sent[c.counter - 1], 0);
            ASSERT_TRUE(o && o->highest);
            EXPECT_FALSE(p.b_to_a.open(sent[top + 28], 0));  // below the new window
            ++refused;
            EXPECT_TRUE(p.b_to_a.open(sent[c.counter - 2], 0));  // just below the highest: never opened
            continue;
        }
        auto o = p.b_to_a.open(sent[c.counter - 1], 0);
        EXPECT_EQ(o.has_value(), c.opens) << c.counter;
        if (o) {
            EXPECT_EQ(o->highest, c.highest) << c.counter;
            EXPECT_EQ(std::string(o->body.begin(), o->body.end()), std::to_string(c.counter));
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(p.b_to_a.refused(), (net::RefusedCounts{0, refused}));
}

}  // namespace
