// qdev stun: asks a STUN server for this PC's address as others see it, as the network code does
// (up to 10 Binding requests 300 ms apart; only the server's answer to the latest counts).
// Confined to loopback unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/net_server.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"

#include <chrono>
#include <cstdio>

namespace {

// Asks one server which address this PC's datagrams seem to come from, and exits with 0 as soon as
// an answer is printed. The command resolves the server, opens one UDP socket and keeps it for all
// attempts, so the requests leave from the same local port. Each attempt makes a new transaction
// id, and binding_answer is given that id, the server and the sender, so other datagrams are
// passed over.
struct Options {
    std::string server;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("SERVER", "the STUN server, a name or address with :PORT or not (3478)", o.server).required("give SERVER");
    t.flag("--lan", "not confined to loopback", o.lan);
}

int stun_command(Options& o) {
    std::string why;
    // Comes before the name is resolved and the socket opened, so that both already run under the
    // confinement.
    if (!o.lan) net::confine_to_loopback();
    const auto server = qdev::server_address(o.server, 3478, why);
    if (!server) {
        std::fprintf(stderr, "stun: %s\n", why.c_str());
        return 1;
    }
    net::UdpSocket socket;
    if (!socket.open(0)) {
        std::fprintf(stderr, "stun: %s\n", socket.error().c_str());
        return 1;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto id = net::stun::new_transaction_id();
        if (!socket.send_to(*server, net::stun::binding_request(id))) {
            std::fprintf(stderr, "stun: can't send to %s: %s\n", net::to_string(*server).c_str(),
                         net::socket_error_text(socket.last_send_error()).c_str());
            return 1;
        }
        // A deadline and not a single wait: a stray datagram must not use up the attempt. Ten
        // unanswered attempts take about 3 seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            if (!socket.wait(10)) continue;
            // Several datagrams may be queued after one wait, so the queue is emptied before
            // waiting again.
            while (auto d = socket.receive()) {
                if (auto mapped = net::stun::binding_answer(*server, id, d->from, d->bytes)) {
                    std::printf("this PC's address as %s sees it: %s\n", net::to_string(*server).c_str(),
                                net::to_string(*mapped).c_str());
                    return 0;
                }
            }
        }
    }
    std::fprintf(stderr, "stun: no answer from %s to 10 requests\n", net::to_string(*server).c_str());
    return 1;
}

QDEV_COMMAND("stun", "this PC's address as a STUN server sees it", Options, table, stun_command);

}  // namespace
