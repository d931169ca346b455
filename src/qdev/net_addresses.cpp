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

std::optional<Options> read_options(const std::vector<std::string>& args, std::string& why) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--lan") {
            o.lan = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            auto p = qdev::parse_count(args[++i]);
            if (!p || *p < 1 || *p > 65535) return why = "--port takes 1 to 65535", std::nullopt;
            o.port = static_cast<std::uint16_t>(*p);
        } else {
            return why = "no option " + args[i], std::nullopt;
        }
    }
    return o;
}

int net_addresses(const std::vector<std::string>& args) {
    std::string why;
    auto o = read_options(args, why);
    if (!o) {
        std::fprintf(stderr, "net-addresses: %s\nusage: qdev net-addresses [--port P] [--lan]\n", why.c_str());
        return 2;
    }
    if (!o->lan) net::confine_to_loopback();
    std::printf("this PC's addresses:\n");
    for (std::uint32_t ip : net::local_addresses()) std::printf("  %s\n", net::ip_to_string(ip).c_str());
    std::printf("broadcast targets:\n");
    for (const net::Address& a : net::broadcast_addresses(o->port)) std::printf("  %s\n", net::to_string(a).c_str());
    net::UdpSocket s;
    if (s.open(0))
        std::printf("a socket's buffers: %d bytes to receive, %d to send (asked for %d and %d)\n",
                    s.receive_buffer_size(), s.send_buffer_size(), net::UdpSocket::kReceiveBuffer,
                    net::UdpSocket::kSendBuffer);
    else
        std::printf("no socket: %s\n", s.error().c_str());
    return 0;
}

QDEV_COMMAND("net-addresses", "[--port P] [--lan]: this PC's addresses and broadcast targets", net_addresses);

}  // namespace
