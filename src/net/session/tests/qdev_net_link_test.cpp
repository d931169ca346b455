// qdev net-link as a user runs it: two processes swap their keys through files and move a large
// message and urgent ones both ways over loopback, each saying at the end that all came whole;
// and what it refuses.
#include "net/transport/udp_socket.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

testsupport::RunResult qdev(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.close_stdin = true;
    options.timeout_seconds = 90;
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
