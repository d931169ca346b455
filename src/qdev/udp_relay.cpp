// qdev udp-relay: the network tests' seeded relay as a program, to replay a failing test's seed by
// hand or to put loss, delay, reordering and copies between qdev processes. Confined to loopback
// unless --lan is given.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "net/transport/address.hpp"
#include "support/udp_relay.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

// Runs the tests' relay between two addresses until a signal asks it to stop. The option table
// fills one configuration, which goes to the relay with both addresses; once started, the relay
// works by itself while the command sleeps and looks at this flag every 20 ms. After the stop the
// log is closed and the totals are printed. The flag is atomic because the signal handler sets it
// while the loop reads it.
std::atomic<bool> stop_asked{false};

// Does no more than set the flag, since little else is allowed in a signal handler; stopping and
// printing are left to the command.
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

struct Options {
    net::Address listen, target;
    nettest::RelayConfig config;
    bool lan = false;
    std::string log;
};

// A chance in percent, kept as a fraction.
qdev::Reader percent(double& into, const char* name) {
    // The reader keeps a reference to the field and the bare name pointer, so both must live until
    // the options are parsed.
    return [&into, name](const std::string& text) {
        const auto n = qdev::parse_number(text);
        if (!n || *n < 0 || *n > 100) throw qdev::Refusal(std::string(name) + " takes a number from 0 to 100");
        // For example 2.5 is stored as 0.025.
        into = *n / 100;
    };
}

void table(qdev::OptionTable& t, Options& o) {
    const char* give = "give LISTEN and TARGET";
    // The largest finite double, so in effect the delay and jitter have only the lower bound of 0.
    const double most = std::numeric_limits<double>::max();
    t.word("LISTEN", "where it listens, a.b.c.d:port (port 0: any free one)", [&o](const std::string& text) {
         const auto a = listen_address(text);
         if (!a) throw qdev::Refusal("LISTEN is no address (a.b.c.d:port, port 0 for any)");
         o.listen = *a;
     }).required(give);
    t.word("TARGET", "where it sends, a.b.c.d:port", [&o](const std::string& text) {
         const auto a = net::parse_address(text);
         if (!a) throw qdev::Refusal("TARGET is no address (a.b.c.d:port)");
         o.target = *a;
     }).required(give);
    // The full 64-bit range is taken, so that any seed a failing test used can be given here.
    t.value("--seed", "S", "the seed of its losses and copies",
            qdev::count(o.config.seed, 0, UINT64_MAX, "--seed takes a whole number"));
    t.value("--loss", "P", "the percentage of datagrams lost", percent(o.config.loss, "--loss"));
    t.value("--delay", "MS", "each datagram's delay",
            qdev::number(o.config.delay_ms, 0, most, "--delay takes a number of 0 or more"));
    t.value("--jitter", "MS", "the delay's spread",
            qdev::number(o.config.jitter_ms, 0, most, "--jitter takes a number of 0 or more"));
    t.value("--reorder", "P", "the percentage held back long enough to be overtaken", percent(o.config.reorder, "--reorder"));
    t.value("--dup", "P", "the percentage sent twice", percent(o.config.dup, "--dup"));
    t.flag("--lan", "not confined to loopback", o.lan);
    t.value("--log", "FILE", "each datagram's delay, a line each: > or < (towards TARGET or back), the client, ms",
            o.log);
}

int udp_relay(Options& o) {
    std::string why;
    // Set before the relay is made and started, so that its network use falls under the
    // confinement.
    if (!o.lan) net::confine_to_loopback();
    nettest::UdpRelay relay(o.listen, o.target, o.config);
    std::FILE* log = nullptr;
    if (!o.log.empty()) {
        // Opening with "w" empties a log left from an earlier run.
        log = std::fopen(o.log.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "udp-relay: can't write %s\n", o.log.c_str());
            return 1;
        }
        // Handed over before the start so that the first datagrams are logged too. The command
        // still owns the file and closes it at the end.
        relay.log_delays_to(log);
    }
    if (!relay.start(why)) {
        std::fprintf(stderr, "udp-relay: %s\n", why.c_str());
        return 1;
    }
    std::signal(SIGINT, ask_stop);
    std::signal(SIGTERM, ask_stop);
    // Prints the relay's own address and not o.listen: with port 0 the real port is known only
    // after the start.
    std::printf("udp-relay: listening on %s, to %s; %s\n", net::to_string(relay.address()).c_str(),
                net::to_string(o.target).c_str(), relay.describe().c_str());
    // Without the flush, a script reading through a pipe might wait for the port until the program
    // ends.
    std::fflush(stdout);
    while (!stop_asked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The relay may write to the log while it runs, so it has to stop before the file is closed.
    // The totals are read after the stop as well, so they are final.
    relay.stop();
    if (log) std::fclose(log);
    const auto s = relay.stats();
    std::printf("udp-relay: %llu clients, %llu datagrams in, %llu lost, %llu copied, %llu held back, %llu sent\n",
                static_cast<unsigned long long>(s.clients), static_cast<unsigned long long>(s.received),
                static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.copied),
                static_cast<unsigned long long>(s.held_back), static_cast<unsigned long long>(s.sent));
    return 0;
}

QDEV_COMMAND("udp-relay", "the tests' seeded relay (until Ctrl-C)", Options, table, udp_relay);

}  // namespace
