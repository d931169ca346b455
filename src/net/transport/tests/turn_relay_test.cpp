// The relay client against a real TURN server (coturn's turnserver), each test in a network
// namespace of its own with the server on 192.0.2.1 and a peer on 198.51.100.2, both on the
// namespace's loopback: the credential round and an allocation whose success verifies, a
// permission, datagrams both ways, a stale nonce, a wrong password and the release.
#include "net/transport/turn_client.hpp"

#include "support/namespace.hpp"
#include "support/print.hpp"
#include "support/run_program.hpp"
#include "support/turn_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kServerIp = 0xC0000201u;  // 192.0.2.1
constexpr std::uint32_t kPeerIp = 0xC6336402u;    // 198.51.100.2
const std::string kPassword = "relay-test-password";

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// The peer's socket, bound to its own address so that its datagrams come from it.
class PeerSocket {
public:
    explicit PeerSocket(std::uint32_t ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ip);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            address_ = {ip, ntohs(sa.sin_port), false};
    }
    ~PeerSocket() { ::close(fd_); }
    const net::Address& address() const { return address_; }
    void send(const net::Address& to, const Bytes& bytes) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(to.ip);
        sa.sin_port = htons(to.port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    std::optional<net::Datagram> receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
        std::uint8_t buffer[2048];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0) return std::nullopt;
        return net::Datagram{{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port), false}, Bytes(buffer, buffer + n)};
    }

private:
    int fd_ = -1;
    net::Address address_{};
};

// A client on its own socket with every debug line kept.
struct Client {
    net::UdpSocket socket;
    net::TurnClient turn;
    std::vector<std::string> lines;
    std::vector<net::Datagram> relayed;  // what Data indications brought
    net::TurnClient::SendFn send = [this](const net::Address& to, std::span<const std::uint8_t> b) {
        socket.send_to(to, b);
    };

    Client(const net::Address& server, const std::string& password) : turn({server}, "quarrend", password) {
        EXPECT_TRUE(socket.open(0)) << socket.error();
        turn.set_debug([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Ticks and hands on what comes until done() or the time is up.
    bool pump(const std::function<bool()>& done, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            turn.tick(send);
            if (socket.wait(1))
                while (auto d = socket.receive())
                    if (auto peer = turn.on_datagram(d->from, d->bytes, send)) relayed.push_back(std::move(*peer));
            if (done()) return true;
        }
        return done();
    }
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::string all_lines() const {
        std::string s;
        for (const auto& l : lines) s += l;
        return s;
    }
};

// Runs this test again inside a namespace whose loopback carries the two TEST-NET addresses.
void run_in_its_namespace(const std::string& test) {
    auto run = nettest::rerun_beside_turn_server(test);
    if (!run.ran) GTEST_SKIP() << run.why;
    nettest::expect_passed(run);
}

bool start_server(nettest::TurnServer& server, int stale_nonce = 0) {
    nettest::TurnServerConfig config;
    config.folder = testsupport::fresh_folder("turnserver");
    config.ip = kServerIp;
    config.password = kPassword;
    config.stale_nonce_seconds = stale_nonce;
    std::string why;
    const bool ok = server.start(config, why);
    EXPECT_TRUE(ok) << why;
    return ok;
}

bool allocated(Client& c) {
    return c.pump([&] { return c.turn.relayed_address().has_value() || c.turn.failed(); }, 10) &&
           c.turn.relayed_address().has_value();
}

TEST(TurnRelay, AllocatesPermitsRelaysBothWaysAndReleases) {
    if (!nettest::in_namespace()) return run_in_its_namespace("TurnRelay.AllocatesPermitsRelaysBothWaysAndReleases");
    nettest::TurnServer server;
    if (!start_server(server)) return;
    Client c(server.address(), kPassword);
    ASSERT_TRUE(allocated(c)) << c.turn.error() << "\n" << c.all_lines() << server.log();
    // 401 with REALM and NONCE first, then a success whose integrity verified (no other way in).
    EXPECT_TRUE(c.saw("turn: answer to method 3: error 401\n")) << c.all_lines();
    EXPECT_TRUE(c.saw("turn: answer to method 3: success 0\n")) << c.all_lines();
    EXPECT_EQ(c.turn.realm(), "quarrend.test");
    EXPECT_EQ(c.turn.relayed_address()->ip, kServerIp);

    PeerSocket peer(kPeerIp);
    ASSERT_NE(peer.address().port, 0);
    c.turn.permit(kPeerIp);
    ASSERT_TRUE(c.pump([&] { return c.turn.pending().empty() && c.turn.outstanding() == 0; }, 5)) << c.all_lines();
    EXPECT_TRUE(c.saw("turn: answer to method 8: success 0\n")) << c.all_lines();

    // Out through a Send indication, back through a Data indication.
    const Bytes out = text("to the peer through the relay");
    c.turn.send_to_peer(peer.address(), out, c.send);
    auto got = peer.receive(2000);
    ASSERT_TRUE(got) << server.log();
    EXPECT_EQ(got->from, *c.turn.relayed_address());
    EXPECT_EQ(got->bytes, out);
    const Bytes back = text("and back");
    peer.send(*c.turn.relayed_address(), back);
    ASSERT_TRUE(c.pump([&] { return !c.relayed.empty(); }, 2));
    EXPECT_EQ(c.relayed[0].from, (net::Address{kPeerIp, peer.address().port, true}));
    EXPECT_EQ(c.relayed[0].bytes, back);

    // Given back, the relayed address carries nothing more once the server's timer has dropped it
    // (within a second of the release).
    const net::Address relayed = *c.turn.relayed_address();
    c.turn.release(c.send);
    EXPECT_FALSE(c.turn.relayed_address());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    peer.send(relayed, text("after the release"));
    c.relayed.clear();
    EXPECT_FALSE(c.pump([&] { return !c.relayed.empty(); }, 0.5)) << server.log();
    EXPECT_EQ(c.all_lines().find(kPassword), std::string::npos);
}

TEST(TurnRelay, AStaleNonceIsRenewedAndABadPasswordRefused) {
    if (!nettest::in_namespace()) return run_in_its_namespace("TurnRelay.AStaleNonceIsRenewedAndABadPasswordRefused");
    nettest::TurnServer server;
    if (!start_server(server, 3)) return;

    Client bad(server.address(), "not the password");
    EXPECT_TRUE(bad.pump([&] { return bad.turn.failed(); }, 10)) << bad.all_lines();
    EXPECT_EQ(bad.turn.error(), "the relay refused its credentials");

    Client c(server.address(), kPassword);
    ASSERT_TRUE(allocated(c)) << c.turn.error() << "\n" << c.all_lines() << server.log();
    // The server calls a nonce stale some seconds after its stale-nonce time; 9 s is enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(9500));
    c.turn.permit(kPeerIp);
    ASSERT_TRUE(c.pump([&] { return c.turn.pending().empty() && c.turn.outstanding() == 0; }, 5)) << c.all_lines();
    EXPECT_TRUE(c.saw("turn: answer to method 8: error 438\n")) << c.all_lines() << server.log();
    EXPECT_TRUE(c.saw("turn: answer to method 8: success 0\n")) << c.all_lines();
    EXPECT_FALSE(c.turn.failed());
}

}  // namespace
