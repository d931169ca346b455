// qdev's network commands as a user runs them: net-addresses confined to loopback, and udp-relay
// carrying datagrams with the losses its seed gives, twice alike, ended by Ctrl-C's signal.
#include "net/transport/udp_socket.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Options come by value, so a caller's watch callback is kept while stdin is closed here. A
// timeout of 60 is shortened to 30; any other value the caller set stands.
RunResult qdev(const std::vector<std::string>& args, RunOptions options = {}) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    options.close_stdin = true;
    if (options.timeout_seconds == 60) options.timeout_seconds = 30;
    return testsupport::run_program(argv, options);
}

// The expected text runs from one heading through the single address to the next heading, so a
// second address listed between them would fail the test.
TEST(QdevNet, AddressesOnLoopback) {
    auto r = qdev({"net-addresses"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("this PC's addresses:\n  127.0.0.1\nbroadcast targets:\n  127.255.255.255:47327\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("a socket's buffers: "), std::string::npos) << r.output;
    auto p = qdev({"net-addresses", "--port", "5000"});
    EXPECT_NE(p.output.find("  127.255.255.255:5000\n"), std::string::npos) << p.output;
    // Refused here are a port of 0, an unknown option, a relay with no target, a loss above 100
    // percent, a negative seed and an unreadable listening address. The message must open with the
    // command's own name, which is bad[0].
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"net-addresses", "--port", "0"},
                                                {"net-addresses", "--nope"},
                                                {"udp-relay", "127.0.0.1:0"},
                                                {"udp-relay", "127.0.0.1:0", "127.0.0.1:9", "--loss", "101"},
                                                {"udp-relay", "127.0.0.1:0", "127.0.0.1:9", "--seed", "-1"},
                                                {"udp-relay", "somewhere", "127.0.0.1:9"}}) {
        auto b = qdev(bad);
        EXPECT_EQ(b.exit_code, 2) << bad[1] << "\n" << b.output;
        EXPECT_NE(b.output.find("qdev " + bad[0] + ": "), std::string::npos) << b.output;
    }
}

// Runs qdev udp-relay toward a target of ours, sends 400 datagrams through it once it listens, and
// ends it; gives its output and how many datagrams reached the target.
std::pair<RunResult, int> relay_run(const std::string& seed) {
    // Both sockets are open before qdev starts, because the target's port is part of its command
    // line.
    net::UdpSocket target, client;
    EXPECT_TRUE(target.open(0) && client.open(0));
    int arrived = 0;
    bool sent = false;
    RunOptions options;
    // The callback looks for the listening line in the output it is handed and does nothing until
    // that is there. The sent flag keeps a further call from sending a second batch.
    options.watch = [&](const std::string& output, int pid) {
        const std::size_t at = output.find("listening on ");
        // Waiting for the comma after the address keeps a half-printed line from being parsed.
        const std::size_t comma = at == std::string::npos ? at : output.find(',', at);
        if (sent || comma == std::string::npos) return;
        sent = true;
        // 13 is the length of "listening on ", so the text between that and the comma is the
        // address.
        const auto relay = net::parse_address(output.substr(at + 13, comma - at - 13));
        ASSERT_TRUE(relay) << output;
        for (std::uint32_t i = 0; i < 400; ++i) {
            // The low byte goes first, so 399 is sent as 8F 01 and no two of the 400 datagrams are
            // alike.
            const std::uint8_t bytes[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            client.send_to(*relay, bytes);
        }
        // Counts until a wait brings nothing more, so delayed datagrams and copies are in before
        // the relay is stopped.
        while (target.wait(300))
            while (target.receive()) ++arrived;
        // SIGINT is what Ctrl-C sends. The relay must answer it by printing its totals and leaving
        // with 0, which the test below checks.
        kill(pid, SIGINT);
    };
    auto r = qdev({"udp-relay", "127.0.0.1:0", "127.0.0.1:" + std::to_string(target.port()), "--seed", seed, "--loss",
                   "30", "--delay", "2", "--jitter", "1", "--dup", "5"},
                  options);
    return {r, arrived};
}

TEST(QdevNet, UdpRelayReplaysASeed) {
    auto [first, arrived] = relay_run("42");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::size_t at = first.output.find("udp-relay: 1 clients, 400 datagrams in, ");
    ASSERT_NE(at, std::string::npos) << first.output;
    // Cuts out the totals line without its line break, to be compared whole with the second run.
    const std::string stats = first.output.substr(at, first.output.find('\n', at) - at);
    int lost = -1, copied = -1, sent = -1;
    // sscanf gives 3 only if the words before the last number match too, among them "0 held back":
    // no reordering was asked for.
    ASSERT_EQ(std::sscanf(stats.c_str(), "udp-relay: 1 clients, 400 datagrams in, %d lost, %d copied, 0 held back, %d sent",
                          &lost, &copied, &sent),
              3)
        << stats;
    // 30 percent of 400 is 120, with a standard deviation of about 9, so a margin of 40 is wide
    // for a fair draw.
    EXPECT_NEAR(lost, 120, 40);
    // A lost datagram is sent zero times and a copied one twice: 115 lost and 13 copied would make
    // 400 - 115 + 13 = 298.
    EXPECT_EQ(sent, 400 - lost + copied);
    EXPECT_EQ(arrived, sent);
    EXPECT_NE(first.output.find("relay seed 42: loss 30 %"), std::string::npos) << first.output;

    auto [again, arrived_again] = relay_run("42");
    // The same seed has to give the same line to the last digit, not merely similar losses.
    EXPECT_NE(again.output.find(stats), std::string::npos) << again.output;
    EXPECT_EQ(arrived_again, arrived);
}

}  // namespace
