// The session's datagrams from outside. A peer made here (its own key pair and socket) catches
// what a session sends: python3-cryptography opens every captured datagram with the peer's secret
// (X25519, blake2b for the pair keys, ChaCha20-Poly1305), and a flipped byte makes it refuse.
// Then the peer turns hostile, from the seat's own address and port: a changed byte, a replay,
// another key, another seat's byte, another room; and STUN answers from a server that isn't ours.
// Nothing is applied and the counts rise; the genuine datagram is taken once.
#include "net/session/session.hpp"
#include "net/session/channel.hpp"
#include "net/session/wire.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) s += {d[x >> 4], d[x & 15]};
    return s;
}

// Opens each datagram (13 bytes of clear header) sent by the holder of key a to the holder of b,
// given b's secret; prints the opened body of each as hex, or "refused".
const char* kOracle = R"py(
import sys
from hashlib import blake2b
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.exceptions import InvalidTag
lines = open(sys.argv[1]).read().split()
a_pk, b_pk, b_sk = bytes.fromhex(lines[0]), bytes.fromhex(lines[1]), bytes.fromhex(lines[2])
q = X25519PrivateKey.from_private_bytes(b_sk).exchange(X25519PublicKey.from_public_bytes(a_pk))
client, server = sorted([a_pk, b_pk])
h = blake2b(q + client + server, digest_size=64).digest()
to_client, to_server = h[:32], h[32:]
a_to_b = to_server if a_pk == client else to_client
for d in lines[3:]:
    d = bytes.fromhex(d)
    clear, counter, sealed = d[:13], d[13:21], d[21:]
    try:
        print(ChaCha20Poly1305(a_to_b).decrypt(bytes(4) + counter, sealed, clear).hex())
    except InvalidTag:
        print("refused")
)py";

struct Peer {
    net::KeyPair keys = net::KeyPair::generate();
    net::UdpSocket socket;
    std::optional<net::PeerChannel> channel;
    std::vector<Bytes> caught;

    void catch_for(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            socket.wait(5);
            while (auto d = socket.receive()) caught.push_back(std::move(d->bytes));
        }
    }
};

struct Rig {
    Peer peer;
    net::Session session{{}, 9};
    std::mutex lock;
    std::vector<Bytes> taken;

    Rig() {
        EXPECT_TRUE(peer.socket.open(0));
        peer.channel = net::PeerChannel::make(peer.keys, session.public_key());
        net::Session::TestPair pair;
        pair.session_id = 0xABC;
        pair.our_seat = 0;
        pair.peer_seat = 1;
        pair.peer = {kLoopback, peer.socket.port()};
        pair.peer_key = peer.keys.public_key();
        pair.on_message = [this](std::uint8_t, Bytes&& m) {
            std::lock_guard<std::mutex> hold(lock);
            taken.push_back(std::move(m));
        };
        EXPECT_TRUE(session.pair_for_tests(pair)) << session.failure();
    }
    void to_session(const Bytes& d) { peer.socket.send_to({kLoopback, session.port()}, d); }
    std::size_t taken_count() {
        std::lock_guard<std::mutex> hold(lock);
        return taken.size();
    }
};

// A data datagram from seat `sender` of room `room` carrying a one-piece message.
Bytes data_datagram(std::uint64_t room, std::uint8_t sender, std::uint32_t seq, const Bytes& message) {
    Bytes d = net::datagram_header(3, room, sender);
    net::put_u32(d, 0);
    d.push_back(0);  // no acknowledgement bits
    d.insert(d.end(), 13, 0);
    d.push_back(1);
    net::put_u32(d, seq);
    d.push_back(net::kFirst | net::kLast);
    d.insert(d.end(), message.begin(), message.end());
    return d;
}

Bytes seal(net::PeerChannel& c, const Bytes& d) {
    return c.seal(std::span(d).first(net::kHeaderBytes), std::span(d).subspan(net::kHeaderBytes));
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

TEST(SealedIntake, AnotherImplementationOpensWhatWeSend) {
    Rig r;
    r.session.send_reliable_for_tests(1, Bytes{19, 1, 2, 3});
    r.session.send_reliable_for_tests(1, Bytes(2500, 10));
    r.peer.catch_for(0.3);
    // The data datagrams; the inputs datagrams that keep the seat in touch are sealed alike.
    std::vector<Bytes> data;
    for (const Bytes& d : r.peer.caught)
        if (d.size() > 3 && d[3] == 3) data.push_back(d);
    ASSERT_GE(data.size(), 4u);
    const std::string folder = testsupport::fresh_folder("sealed");
    std::ofstream in(folder + "/in.txt");
    in << hex(r.session.public_key()) << "\n" << hex(r.peer.keys.public_key()) << "\n"
       << hex(r.peer.keys.secret_for_tests()) << "\n";
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < 4; ++i) {
        sent.push_back(data[i]);
        Bytes flipped = data[i];
        flipped[flipped.size() / 2] ^= 0x20;
        sent.push_back(flipped);
    }
    for (const Bytes& d : sent) in << hex(d) << "\n";
    in.close();
    std::ofstream(folder + "/oracle.py") << kOracle;
    auto out = testsupport::run_program({"/usr/bin/python3", folder + "/oracle.py", folder + "/in.txt"});
    ASSERT_EQ(out.exit_code, 0) << out.output;
    std::istringstream lines(out.output);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::string line;
        std::getline(lines, line);
        if (i % 2) {
            EXPECT_EQ(line, "refused") << i;
            continue;
        }
        // Ours opens it the same way, and it is a data datagram of our room from seat 1.
        auto mine = r.peer.channel->open(sent[i], net::kHeaderBytes);
        ASSERT_TRUE(mine) << i;
        EXPECT_EQ(line, hex(mine->body)) << i;
        EXPECT_EQ(sent[i][3], 3);
        EXPECT_EQ(sent[i][12], 0);
    }
}

TEST(SealedIntake, HostileDatagramsChangeNothing) {
    Rig r;
    const Bytes genuine = seal(*r.peer.channel, data_datagram(0xABC, 1, 0, Bytes{18}));
    // Sealed by someone else who knows the room id and the seat byte.
    auto stranger_keys = net::KeyPair::generate();
    auto stranger = net::PeerChannel::make(stranger_keys, r.session.public_key());
    const Bytes other_key = seal(*stranger, data_datagram(0xABC, 1, 0, Bytes{18}));
    Bytes flipped = genuine;
    flipped.back() ^= 1;
    Bytes flipped_header = seal(*r.peer.channel, data_datagram(0xABC, 1, 0, Bytes{18}));
    flipped_header[5] ^= 1;  // another room id in the clear part: not ours, dropped before opening
    Bytes header_seat = seal(*r.peer.channel, data_datagram(0xABC, 1, 0, Bytes{18}));
    header_seat[12] = 2;  // another seat's byte (no such seat)

    struct Case {
        const char* what;
        const Bytes* datagram;
        std::uint64_t refused_after;
        std::size_t taken_after;
    };
    const Case cases[] = {
        {"a wrong tag", &flipped, 1, 0},
        {"another key", &other_key, 2, 0},
        {"another room", &flipped_header, 2, 0},
        {"another seat's byte", &header_seat, 2, 0},
        {"the genuine one", &genuine, 2, 1},
        {"its replay", &genuine, 3, 1},
    };
    for (const Case& c : cases) {
        r.to_session(*c.datagram);
        settle();
        EXPECT_EQ(r.session.link_stats(1).refused, c.refused_after) << c.what;
        EXPECT_EQ(r.taken_count(), c.taken_after) << c.what;
    }
    // The address never moved: the session still sends to the peer's own port.
    EXPECT_EQ(r.session.link_stats(1).address, (net::Address{kLoopback, r.peer.socket.port()}));
}

TEST(SealedIntake, StunAnswersOnlyFromOurServer) {
    Rig r;
    net::UdpSocket server, elsewhere;
    ASSERT_TRUE(server.open(0) && elsewhere.open(0));
    r.session.set_stun_server({kLoopback, server.port()});
    std::optional<net::Datagram> request;
    for (int i = 0; i < 100 && !request; ++i) {
        server.wait(10);
        request = server.receive();
    }
    ASSERT_TRUE(request);
    auto asked = net::stun::parse(request->bytes);
    ASSERT_TRUE(asked);
    auto answer = [&](const net::stun::TransactionId& t, net::Address mapped) {
        Bytes b = net::stun::header(0x0101, t);
        const auto value = net::stun::xor_address_value(mapped);
        net::stun::put_attribute(b, 0x0020, value);
        net::stun::finish(b);
        return b;
    };
    // The right transaction from elsewhere, and another transaction from the server: ignored.
    elsewhere.send_to({kLoopback, r.session.port()}, answer(asked->transaction, {0x01020304, 5}));
    auto other = asked->transaction;
    other[0] ^= 1;
    server.send_to({kLoopback, r.session.port()}, answer(other, {0x01020305, 5}));
    settle();
    EXPECT_FALSE(r.session.internet_address());
    // The server's answer to our latest request counts. Requests come every 300 ms, so one may
    // cross the answer: then the next is answered.
    std::optional<net::Datagram> latest = request;
    for (int tries = 0; tries < 5 && !r.session.internet_address(); ++tries) {
        while (server.wait(1))
            if (auto d = server.receive()) latest = d;
        auto latest_asked = net::stun::parse(latest->bytes);
        server.send_to({kLoopback, r.session.port()}, answer(latest_asked->transaction, {0x01020306, 7}));
        settle();
    }
    ASSERT_TRUE(r.session.internet_address());
    EXPECT_EQ(*r.session.internet_address(), (net::Address{0x01020306, 7}));
}

}  // namespace
