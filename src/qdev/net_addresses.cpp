// qdev net-addresses: this PC's addresses and the broadcast targets as the network code sees them,
// and the socket buffers the kernel grants. Confined to loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/address.hpp"
#include "net/transport/udp_socket.hpp"

#include <cstdio>

namespace {

struct Options {
    std::uint16_t port = 47327;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--port", "P", "the port of the broadcast targets, 1 to 65535 (47327 without it)",
            qdev::count(o.port, 1, 65535, "--port takes 1 to 65535"));
    t.flag("--lan", "not confined to loopback", o.lan);
}

int net_addresses(Options& o) {
    if (!o.lan) net::confine_to_loopback();
    std::printf("this PC's addresses:\n");
    for (std::uint32_t ip : net::local_addresses()) std::printf("  %s\n", net::ip_to_string(ip).c_str());
    std::printf("broadcast targets:\n");
    for (const net::Address& a : net::broadcast_addresses(o.port)) std::printf("  %s\n", net::to_string(a).c_str());
    net::UdpSocket s;
    if (s.open(0))
        std::printf("a socket's buffers: %d bytes to receive, %d to send (asked for %d and %d)\n",
                    s.receive_buffer_size(), s.send_buffer_size(), net::UdpSocket::kReceiveBuffer,
                    net::UdpSocket::kSendBuffer);
    else
        std::printf("no socket: %s\n", s.error().c_str());
    return 0;
}

QDEV_COMMAND("net-addresses", "this PC's addresses and broadcast targets", Options, table, net_addresses);

}  // namespace
