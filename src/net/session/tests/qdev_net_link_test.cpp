// qdev net-link as a user runs it: two processes swap their keys through files and move a large
// message and urgent ones both ways over loopback and through qdev udp-relay (loss, delay,
// jitter, reordering, copies), each saying at the end that all came whole; the debug traffic
// line under the old pacing; and what it refuses.
#include "net/transport/udp_socket.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace {

testsupport::RunResult qdev(const std::vector<std::string>& args, testsupport::RunOptions options = {}) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    options.close_stdin = true;
    if (options.timeout_seconds == 60) options.timeout_seconds = 90;
    return testsupport::run_program(argv, options);
}

std::uint16_t free_port() {
    net::UdpSocket s;
    EXPECT_TRUE(s.open(0));
    return s.port();
}

TEST(QdevNetLink, TwoProcessesOverLoopback) {
    const std::string dir = testsupport::fresh_folder("net-link");
    const std::uint16_t port1 = free_port();
    testsupport::RunResult host, joiner;
    // Seat 2 learns seat 1's address from its first datagram.
    std::thread second([&] {
        joiner = qdev({"net-link", "--seat", "1", "--port", std::to_string(port1), "--peer", "0.0.0.0:0", "--key-out",
                       dir + "/k1", "--peer-key", dir + "/k0", "--urgent", "300", "--send-bytes", "100000",
                       "--seconds", "60"});
    });
    host = qdev({"net-link", "--seat", "0", "--port", "0", "--peer", "127.0.0.1:" + std::to_string(port1), "--key-out",
                 dir + "/k0", "--peer-key", dir + "/k1", "--send-bytes", std::to_string(8 << 20), "--urgent", "2000",
                 "--seconds", "60"});
    second.join();
    for (const auto* r : {&host, &joiner}) {
        EXPECT_EQ(r->exit_code, 0) << r->output;
        EXPECT_NE(r->output.find("received all of it whole and in order"), std::string::npos) << r->output;
        EXPECT_NE(r->output.find("all acknowledged: yes"), std::string::npos) << r->output;
        EXPECT_NE(r->output.find("dropped unopened 0, goodput"), std::string::npos) << r->output;
    }
    EXPECT_NE(joiner.output.find("the large message whole, 2000 of 2000 urgent ones in order"), std::string::npos)
        << joiner.output;
    EXPECT_NE(host.output.find("the large message whole, 300 of 300 urgent ones in order"), std::string::npos)
        << host.output;
}

TEST(QdevNetLink, TwoProcessesThroughALossyRelay) {
    const std::string dir = testsupport::fresh_folder("net-link-relay");
    const std::uint16_t port1 = free_port();
    const std::string seed = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
    std::atomic<bool> links_done{false};
    std::string relay_at;
    std::mutex relay_lock;
    testsupport::RunOptions relay_options;
    relay_options.timeout_seconds = 200;
    relay_options.watch = [&](const std::string& output, int pid) {
        const std::size_t at = output.find("listening on ");
        const std::size_t comma = at == std::string::npos ? at : output.find(',', at);
        if (comma != std::string::npos) {
            std::lock_guard<std::mutex> hold(relay_lock);
            relay_at = output.substr(at + 13, comma - at - 13);
        }
        if (links_done) kill(pid, SIGINT);
    };
    testsupport::RunResult relay;
    std::thread relay_thread([&] {
        relay = qdev({"udp-relay", "127.0.0.1:0", "127.0.0.1:" + std::to_string(port1), "--seed", seed, "--loss", "5",
                      "--delay", "30", "--jitter", "10", "--reorder", "1", "--dup", "1"},
                     relay_options);
    });
    std::string through;
    for (int i = 0; i < 1000 && through.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> hold(relay_lock);
        through = relay_at;
    }
    testsupport::RunResult host, joiner;
    if (!through.empty()) {
        // Each side lists only where it is reached through the relay, so nothing goes round it.
        testsupport::RunOptions one, zero;
        one.env["QUARREND_TEST_CANDIDATES"] = "127.0.0.1:" + std::to_string(port1);
        zero.env["QUARREND_TEST_CANDIDATES"] = through;
        std::thread second([&] {
            joiner = qdev({"net-link", "--seat", "1", "--port", std::to_string(port1), "--peer", "0.0.0.0:0", "--key-out",
                           dir + "/k1", "--peer-key", dir + "/k0", "--urgent", "200", "--send-bytes", "300000",
                           "--seconds", "150"},
                          one);
        });
        host = qdev({"net-link", "--seat", "0", "--port", "0", "--peer", through, "--key-out", dir + "/k0", "--peer-key",
                     dir + "/k1", "--send-bytes", std::to_string(4 << 20), "--urgent", "1000", "--seconds", "150"},
                    zero);
        second.join();
    }
    links_done = true;
    relay_thread.join();
    ASSERT_FALSE(through.empty()) << "seed " << seed << "\n" << relay.output;
    for (const auto* r : {&host, &joiner}) {
        EXPECT_EQ(r->exit_code, 0) << "seed " << seed << "\n" << r->output;
        EXPECT_NE(r->output.find("received all of it whole and in order"), std::string::npos)
            << "seed " << seed << "\n" << r->output;
    }
    EXPECT_NE(joiner.output.find("the large message whole, 1000 of 1000 urgent ones in order"), std::string::npos)
        << "seed " << seed << "\n" << joiner.output;
    EXPECT_NE(host.output.find("where others may reach us: " + through + "\n"), std::string::npos) << host.output;
    // The relay's losses and copies were there to get through.
    EXPECT_NE(relay.output.find(" lost, "), std::string::npos) << relay.output;
    std::printf("%s", relay.output.substr(relay.output.rfind("udp-relay: ")).c_str());
}

// Under the old pacing, with QUARREND_NET_DEBUG, a link whose peer never answers keeps resending;
// every five seconds it prints what went out by datagram type and the seat's queue and pace (the
// first period only starts the count). And the test switch that sends only through the relay.
TEST(QdevNetLink, TheDebugTrafficLine) {
    const std::string dir = testsupport::fresh_folder("net-link-debug");
    testsupport::RunOptions options;
    options.env["QUARREND_NET_DEBUG"] = "1";
    options.env["QUARREND_OLD_PACE"] = "1";
    // A host that made its key and left: nobody answers at the free port. The sender is the joiner:
    // a host whose room is gathering frees a seat quiet for 3 s, with its queue, while a joiner keeps
    // its host's seat and only notes the silence.
    qdev({"net-link", "--seat", "0", "--port", "0", "--peer", "0.0.0.0:0", "--key-out", dir + "/k0", "--peer-key",
          dir + "/none", "--seconds", "1"});
    auto r = qdev({"net-link", "--seat", "1", "--port", "0", "--peer", "127.0.0.1:" + std::to_string(free_port()),
                   "--key-out", dir + "/k1", "--peer-key", dir + "/k0", "--send-bytes", "200000", "--seconds", "7"},
                  options);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    std::smatch m;
    const std::regex line(R"(sent: type 3: ([0-9]+) KB/s;(?: type [0-9]+: [0-9]+ KB/s;)* inputs known: 0 0; )"
                          R"(seat 1: ([0-9]+) pieces queued, )"
                          R"(pace ([0-9]+) KB/s, rtt -1, refused 0, front 0 type 19; uplink ([0-9]+) KB/s;\n)");
    ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
    EXPECT_EQ(std::stoi(m[2]), 201);  // the plan and the message's 200 pieces: nothing acknowledged
    // Old pacing: a seat on this network starts at 8,000,000 B/s and eases under the resends, never
    // below 32,000; the uplink starts at 16,000,000.
    EXPECT_LE(std::stoi(m[3]), 7812);
    EXPECT_GE(std::stoi(m[3]), 31);
    EXPECT_LE(std::stoi(m[4]), 15625);
    EXPECT_EQ(r.output.find("sent:", r.output.find("sent:") + 1), std::string::npos) << "one line in 7 s: " << r.output;

    // Only through the relay, and no relay: nowhere to be reached.
    testsupport::RunOptions relay_only;
    relay_only.env["QUARREND_TEST_RELAY_ONLY"] = "1";
    auto o = qdev({"net-link", "--seat", "0", "--port", "0", "--peer", "127.0.0.1:" + std::to_string(free_port()),
                   "--key-out", dir + "/k2", "--peer-key", dir + "/k1", "--seconds", "1"},
                  relay_only);
    EXPECT_NE(o.output.find("where others may reach us: nowhere\n"), std::string::npos) << o.output;
}

TEST(QdevNetLink, Refusals) {
    const std::string dir = testsupport::fresh_folder("net-link-refused");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"net-link", "--seat", "2", "--port", "0", "--peer", "127.0.0.1:9", "--key-out", "a",
                                   "--peer-key", "b"},
          {"net-link", "--seat", "0", "--port", "0", "--peer", "nowhere", "--key-out", "a", "--peer-key", "b"},
          {"net-link", "--seat", "0", "--port", "0", "--peer", "127.0.0.1:9", "--key-out", "a"}}) {
        auto r = qdev(bad);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find("qdev net-link: "), std::string::npos) << r.output;
    }
    // A peer key that never comes ends it after --seconds.
    auto r = qdev({"net-link", "--seat", "0", "--port", "0", "--peer", "127.0.0.1:9", "--key-out", dir + "/a",
                   "--peer-key", dir + "/none", "--seconds", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("no key in"), std::string::npos) << r.output;
}

}  // namespace
