// The socket on loopback: binding, reuse, the bind failure's text, datagram sizes at the edges, a
// closed socket, and confinement refusing targets off loopback.
#include "net/transport/udp_socket.hpp"

#include "support/print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001u;

// Looks before it waits, so a datagram already queued comes back at once. Each pass waits at most
// about 1 ms, which bounds the whole at roughly `ms` milliseconds.
std::optional<net::Datagram> receive_within(net::UdpSocket& s, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (auto d = s.receive()) return d;
        s.wait(1);
    }
    return std::nullopt;
}

TEST(UdpSocket, PortZeroBindsAFreePortAndReuseSharesIt) {
    // The addresses expected in these tests hold only under confinement, so its absence stops the
    // test here.
    ASSERT_TRUE(net::confined_to_loopback());
    net::UdpSocket a, b, c;
    ASSERT_TRUE(a.open(0, true)) << a.error();
    EXPECT_NE(a.port(), 0);
    ASSERT_TRUE(b.open(a.port(), true)) << b.error();
    EXPECT_EQ(b.port(), a.port());

    net::UdpSocket lone, second;
    ASSERT_TRUE(lone.open(0, false));
    // Without reuse on either socket the kernel refuses the second bind.
    EXPECT_FALSE(second.open(lone.port(), false));
    EXPECT_EQ(second.error(), "bind to port " + std::to_string(lone.port()) + ": address already in use");
    EXPECT_FALSE(second.is_open());
    // open() closes the socket before it tries, so a failure leaves it closed with port 0.
    EXPECT_EQ(second.port(), 0);
    // A later success keeps the last failure's text for the owner to show.
    ASSERT_TRUE(second.open(0));
    EXPECT_FALSE(second.error().empty());

    // Opening an open socket again rebinds it, letting the old port go.
    ASSERT_TRUE(c.open(0));
    const std::uint16_t old_port = c.port();
    ASSERT_TRUE(c.open(0));
    EXPECT_NE(c.port(), old_port);
    // Binding without reuse succeeds only if nothing holds the port any more, which shows that the
    // reopening closed the first descriptor.
    net::UdpSocket taker;
    EXPECT_TRUE(taker.open(old_port, false)) << taker.error();
}

// The system's text starts with a capital, which socket_error_text() lowers. For 99999 the system
// says "Unknown error", and that is replaced by the bare number.
TEST(UdpSocket, ErrorsAreNamedInTheSystemsWords) {
    const std::pair<int, const char*> cases[] = {
        {ENETUNREACH, "network is unreachable"},
        {EPERM, "operation not permitted"},
        {EHOSTUNREACH, "no route to host"},
        {99999, "error 99999"},  // no words for it
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(net::socket_error_text(code), want) << code;
}

TEST(UdpSocket, DatagramsFromEmptyToTheLargestAndOneTooLarge) {
    net::UdpSocket a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    const net::Address to_b{kLoopback, b.port(), false};
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header. Size 0 is a real datagram too, and must arrive as an empty one, not as nothing
    // received.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1200}, std::size_t{65507}}) {
        std::vector<std::uint8_t> bytes(size);
        // The values run 3, 10, 17 and so on, repeating only after 256 bytes, so shifted or
        // swapped data would show.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_TRUE(a.send_to(to_b, bytes)) << size << ": errno " << a.last_send_error();
        auto got = receive_within(b, 1000);
        ASSERT_TRUE(got) << size;
        EXPECT_EQ(got->bytes, bytes) << size;
        EXPECT_EQ(got->from, (net::Address{kLoopback, a.port(), false}));
    }
    std::vector<std::uint8_t> too_large(65508);
    EXPECT_FALSE(a.send_to(to_b, too_large));
    EXPECT_EQ(a.last_send_error(), EMSGSIZE);
    // The refused datagram must not arrive in part either.
    EXPECT_FALSE(b.receive());
}

TEST(UdpSocket, AClosedSocketDoesNothing) {
    net::UdpSocket s;
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.wait(1000));  // at once: a wait would time this test out
    EXPECT_FALSE(s.receive());
    const std::uint8_t byte = 1;
    EXPECT_FALSE(s.send_to({kLoopback, 9, false}, {&byte, 1}));
    // A closed socket returns before any system call, so no error is recorded.
    EXPECT_EQ(s.last_send_error(), 0);
    ASSERT_TRUE(s.open(0));
    s.close();
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.port(), 0);
    EXPECT_FALSE(s.receive());
}

TEST(UdpSocket, ConfinedToLoopbackItRefusesOtherTargets) {
    net::UdpSocket s;
    ASSERT_TRUE(s.open(0));
    const std::uint8_t byte = 1;
    for (std::uint32_t ip : {0xFFFFFFFFu, 0xC0000201u, 0x0A000001u, 0x80000001u}) {
        EXPECT_FALSE(s.send_to({ip, 47327, false}, {&byte, 1})) << net::to_string({ip, 47327, false});
        EXPECT_EQ(s.last_send_error(), EPERM);
    }
    EXPECT_TRUE(s.send_to({0x7F000002u, 9, false}, {&byte, 1}));

    // Announcements to loopback's broadcast address reach the shared listeners of their port, and
    // an answer from a listener still comes from 127.0.0.1.
    net::UdpSocket first, second;
    ASSERT_TRUE(first.open(0, true));
    ASSERT_TRUE(second.open(first.port(), true));
    ASSERT_TRUE(s.send_to({0x7FFFFFFFu, first.port(), false}, {&byte, 1}));
    // A broadcast is copied to each socket sharing the port, so one send must satisfy both
    // listeners.
    for (net::UdpSocket* l : {&first, &second}) {
        ASSERT_TRUE(l->wait(1000));
        auto d = l->receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->from, (net::Address{kLoopback, s.port(), false}));
        ASSERT_TRUE(l->send_to(d->from, {&byte, 1}));
        ASSERT_TRUE(s.wait(1000));
        EXPECT_EQ(s.receive()->from.ip, kLoopback);
    }
    EXPECT_EQ(net::local_addresses(), std::vector<std::uint32_t>{kLoopback});
    EXPECT_EQ(net::broadcast_addresses(47327), (std::vector<net::Address>{{0x7FFFFFFFu, 47327, false}}));
}

// Gives 0 when the file can't be opened or holds no number, which the caller takes as a reason to
// skip.
int sysctl_value(const char* path) {
    int v = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%d", &v) != 1) v = 0;
        std::fclose(f);
    }
    return v;
}

TEST(UdpSocket, KernelBuffersAsGot) {
    net::UdpSocket s;
    ASSERT_TRUE(s.open(0));
    std::printf("receive buffer %d bytes, send buffer %d bytes (asked %d and %d)\n", s.receive_buffer_size(),
                s.send_buffer_size(), net::UdpSocket::kReceiveBuffer, net::UdpSocket::kSendBuffer);
    // Linux caps a request at net.core.rmem_max and wmem_max and then doubles it for its bookkeeping.
    const int rmem_max = sysctl_value("/proc/sys/net/core/rmem_max");
    const int wmem_max = sysctl_value("/proc/sys/net/core/wmem_max");
    if (rmem_max <= 0 || wmem_max <= 0) GTEST_SKIP() << "no net.core sysctls to compare with";
    // With rmem_max at 212992 and a larger request, for example, the size read back is 425984.
    EXPECT_EQ(s.receive_buffer_size(), 2 * std::min(rmem_max, net::UdpSocket::kReceiveBuffer));
    EXPECT_EQ(s.send_buffer_size(), 2 * std::min(wmem_max, net::UdpSocket::kSendBuffer));
}

TEST(UdpSocket, WaitSeesADatagram) {
    net::UdpSocket a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    EXPECT_FALSE(b.wait(1));
    const std::uint8_t byte = 9;
    ASSERT_TRUE(a.send_to({kLoopback, b.port(), false}, {&byte, 1}));
    // Waiting doesn't consume the datagram: the first receive still gets it, and the second finds
    // the queue empty and returns without blocking.
    EXPECT_TRUE(b.wait(1000));
    ASSERT_TRUE(b.receive());
    EXPECT_FALSE(b.receive());
}

}  // namespace
