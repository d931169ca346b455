// qdev turn: takes an allocation on a TURN server with the long-term credentials, prints the
// relayed address, asks permissions for the peers and relays a datagram to each of them every
// second, printing what they send back; then gives the allocation back. The password comes from
// a file and is printed nowhere (QUARREND_NET_DEBUG's lines included). Confined to loopback unless
// --lan is given.
#include "qdev/args.hpp"
#include "qdev/net_server.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/turn_client.hpp"
#include "net/transport/udp_socket.hpp"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Holds one allocation on a relay server for a limited time and passes datagrams through it. A
// single loop does the work on one socket: it ticks the client, hands it what comes in and, once
// there is a relayed address, asks for the permissions once and then sends to the peers every
// second. The client sends through the callback it is given, which uses the socket, so the socket
// must outlive those calls. A signal, a client failure or the deadline ends the loop, and an
// allocation that was obtained is then released.
struct Options {
    std::string server;
    std::string user;
    std::string password_file;
    std::vector<net::Address> peers;
    std::uint64_t seconds = 5;
    bool lan = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("SERVER", "the TURN server, a name or address with :PORT or not (3478)", o.server).required("give SERVER");
    t.value("--user", "NAME", "the relay's user name", o.user).required("give --user NAME");
    t.value("--password-file", "FILE", "a file whose first line is the password (never printed)", o.password_file)
        .required("give --password-file FILE");
    // Each use appends one peer, in the order given. The same address given twice stays in the
    // list twice and gets two datagrams a round.
    t.value("--peer", "ADDR", "a peer to relay to, a.b.c.d:port", [&o](const std::string& text) {
         const auto a = net::parse_address(text);
         if (!a) throw qdev::Refusal("--peer takes a.b.c.d:port");
         o.peers.push_back(*a);
     }).repeated();
    t.value("--seconds", "N", "how long it relays once allocated (5 without it)",
            qdev::whole("--seconds", o.seconds, 0, 3600));
    t.flag("--lan", "not confined to loopback", o.lan);
}

// The file's first line, without its line end.
std::optional<std::string> read_password(const std::string& path, std::string& why) {
    std::vector<std::uint8_t> bytes;
    why = qdev::read_image(path, 4096, bytes);
    if (!why.empty()) return std::nullopt;
    std::string password(bytes.begin(), bytes.end());
    // The raw bytes are wiped once the text is copied, so that the file's content does not stay
    // behind in freed memory. Unlike a plain memset, sodium_memzero is not optimized away.
    sodium_memzero(bytes.data(), bytes.size());
    // Cuts at the first CR or LF, so "abc\r\n" gives "abc"; spaces are kept as part of the
    // password. A file that begins with a line end leaves an empty text, which is refused next.
    if (const auto end = password.find_first_of("\r\n"); end != std::string::npos) password.resize(end);
    if (password.empty()) return why = "the password file " + path + " holds no password", std::nullopt;
    return password;
}

// Atomic because the signal handler sets it while the loop is reading it.
std::atomic<bool> stop_asked{false};
void ask_stop(int) { stop_asked = true; }

int turn_command(Options& o) {
    std::string why;
    if (!o.lan) net::confine_to_loopback();
    const auto server = qdev::server_address(o.server, 3478, why);
    // The file is read only once the server is known, so why still holds the server's error if
    // that step failed.
    auto password = server ? read_password(o.password_file, why) : std::nullopt;
    if (!server || !password) {
        std::fprintf(stderr, "turn: %s\n", why.c_str());
        return 1;
    }
    net::UdpSocket socket;
    if (!socket.open(0)) {
        std::fprintf(stderr, "turn: %s\n", socket.error().c_str());
        return 1;
    }
    net::TurnClient client({*server}, o.user, std::move(*password));
    sodium_memzero(password->data(), password->size());
    const net::TurnClient::SendFn send = [&](const net::Address& to, std::span<const std::uint8_t> b) {
        socket.send_to(to, b);
    };
    // From here on Ctrl-C leaves the loop and reaches the release, where the default action would
    // end the process with the allocation still held.
    std::signal(SIGINT, ask_stop);
    std::signal(SIGTERM, ask_stop);

    std::printf("turn: allocating at %s as %s\n", net::to_string(*server).c_str(), o.user.c_str());
    std::fflush(stdout);
    std::uint64_t relayed_in = 0, relayed_out = 0;
    bool announced = false;
    auto next_send = Clock::now();
    auto end = Clock::now() + std::chrono::seconds(10);  // for the allocation; then --seconds
    while (!stop_asked && Clock::now() < end && !client.failed()) {
        // Runs on every pass, also when nothing has arrived, so the client can act on time alone.
        client.tick(send);
        if (socket.wait(1)) {
            while (auto d = socket.receive()) {
                // The client sees every datagram first; only what it hands back as a peer's data
                // is counted and printed.
                auto peer = client.on_datagram(d->from, d->bytes, send);
                if (!peer) continue;
                ++relayed_in;
                std::printf("from %s (relayed): %zu bytes\n", net::to_string(peer->from).c_str(), peer->bytes.size());
                std::fflush(stdout);
            }
        }
        // Nothing below runs without a relayed address, so no permission or peer datagram is asked
        // for too early.
        if (!client.relayed_address()) continue;
        if (!announced) {
            announced = true;
            std::printf("relayed address: %s\n", net::to_string(*client.relayed_address()).c_str());
            std::fflush(stdout);
            for (const auto& p : o.peers) client.permit(p.ip);
            // The deadline starts anew: an allocation that took 2 s with the default 5 ends the
            // run about 7 s after the start. With --seconds 0 the loop ends before the first send
            // is due, 200 ms later.
            end = Clock::now() + std::chrono::seconds(o.seconds);
            next_send = Clock::now() + std::chrono::milliseconds(200);  // after the permissions
        }
        if (!o.peers.empty() && Clock::now() >= next_send) {
            // Counted from the planned time and not from now, so small delays don't add up: the
            // rounds fall due 0.2, 1.2, 2.2 s and so on after the allocation, five of them in the
            // default 5 s.
            next_send += std::chrono::seconds(1);
            for (const auto& p : o.peers) {
                // The number runs on over all peers: with two of them the first round carries 0
                // and 1, the second 2 and 3.
                const std::string text = "qdev turn datagram " + std::to_string(relayed_out);
                client.send_to_peer(p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), send);
                ++relayed_out;
            }
        }
    }
    if (!client.relayed_address()) {
        std::fprintf(stderr, "turn: %s\n", client.error().empty() ? "no allocation within 10 s" : client.error().c_str());
        return 1;
    }
    client.release(send);
    std::printf("turn: %llu datagrams sent to peers, %llu came back; released\n",
                static_cast<unsigned long long>(relayed_out), static_cast<unsigned long long>(relayed_in));
    return 0;
}

QDEV_COMMAND("turn", "an allocation on a TURN server, relaying to the peers", Options, table, turn_command);

}  // namespace
