// qdev udp-relay: the network tests' seeded relay as a program, to replay a failing test's seed by
// hand or to put loss, delay, reordering and copies between qdev processes. Confined to loopback
// unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/address.hpp"
#include "support/udp_relay.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stop_asked{false};

void ask_stop(int) { stop_asked = true; }

// An address whose port may be 0 (any free one), for LISTEN.
std::optional<net::Address> listen_address(const std::string& text) {
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0) {
        auto a = net::parse_address(text.substr(0, text.size() - 1) + "1");
        if (a) a->port = 0;
        return a;
    }
    return net::parse_address(text);
}

std::optional<double> parse_number(const std::string& text) {
    double v = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || at != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

struct Options {
    net::Address listen, target;
    nettest::RelayConfig config;
    bool lan = false;
};

// The arguments alone: LISTEN TARGET [--seed S] [--loss P] [--delay MS] [--jitter MS] [--reorder P]
// [--dup P] [--lan], chances in percent.
std::optional<Options> read_options(const std::vector<std::string>& args, std::string& why) {
    Options o;
    std::vector<std::string> places;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--lan") {
            o.lan = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            places.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) {
            why = a + " needs a value";
            return std::nullopt;
        }
        const std::string& v = args[++i];
        if (a == "--seed") {
            auto seed = qdev::parse_count(v);
            if (!seed) return why = "--seed takes a whole number", std::nullopt;
            o.config.seed = *seed;
            continue;
        }
        auto n = parse_number(v);
        const bool chance = a == "--loss" || a == "--reorder" || a == "--dup";
        if (!n || (chance && *n > 100)) return why = a + " takes a number" + (chance ? " from 0 to 100" : " of 0 or more"), std::nullopt;
        if (a == "--loss") o.config.loss = *n / 100;
        else if (a == "--reorder") o.config.reorder = *n / 100;
        else if (a == "--dup") o.config.dup = *n / 100;
        else if (a == "--delay") o.config.delay_ms = *n;
        else if (a == "--jitter") o.config.jitter_ms = *n;
        else return why = "no option " + a, std::nullopt;
    }
    if (places.size() != 2) return why = "give LISTEN and TARGET", std::nullopt;
    auto listen = listen_address(places[0]);
    auto target = net::parse_address(places[1]);
    if (!listen) return why = "LISTEN is no address (a.b.c.d:port, port 0 for any)", std::nullopt;
    if (!target) return why = "TARGET is no address (a.b.c.d:port)", std::nullopt;
    o.listen = *listen;
    o.target = *target;
    return o;
}

int udp_relay(const std::vector<std::string>& args) {
    std::string why;
    auto o = read_options(args, why);
    if (!o) {
        std::fprintf(stderr, "udp-relay: %s\nusage: qdev udp-relay LISTEN TARGET [--seed S] [--loss P] [--delay MS] "
                             "[--jitter MS] [--reorder P] [--dup P] [--lan]\n", why.c_str());
        return 2;
    }
    if (!o->lan) net::confine_to_loopback();
    nettest::UdpRelay relay(o->listen, o->target, o->config);
    if (!relay.start(why)) {
        std::fprintf(stderr, "udp-relay: %s\n", why.c_str());
        return 1;
    }
    std::signal(SIGINT, ask_stop);
    std::signal(SIGTERM, ask_stop);
    std::printf("udp-relay: listening on %s, to %s; %s\n", net::to_string(relay.address()).c_str(),
                net::to_string(o->target).c_str(), relay.describe().c_str());
    std::fflush(stdout);
    while (!stop_asked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    relay.stop();
    const auto s = relay.stats();
    std::printf("udp-relay: %llu clients, %llu datagrams in, %llu lost, %llu copied, %llu held back, %llu sent\n",
                static_cast<unsigned long long>(s.clients), static_cast<unsigned long long>(s.received),
                static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.copied),
                static_cast<unsigned long long>(s.held_back), static_cast<unsigned long long>(s.sent));
    return 0;
}

QDEV_COMMAND("udp-relay", "LISTEN TARGET [--seed S] [--loss P] [--delay MS] [--jitter MS] [--reorder P] [--dup P]: "
                          "the tests' seeded relay (until Ctrl-C)", udp_relay);

}  // namespace
