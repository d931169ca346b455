// qdev stun and qdev turn as a user runs them, against coturn's turnserver in a namespace of the
// test's own (the server on 192.0.2.1, a peer that echoes on 198.51.100.2): the mapped address, an
// allocation, datagrams to the peer and back, and a password that shows in no printed line.
#include "net/transport/stun.hpp"

#include "support/namespace.hpp"
#include "support/run_program.hpp"
#include "support/turn_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

// Given to the server, written to qdev's password file, and finally searched for in what qdev
// printed.
const std::string kPassword = "qdev-turn-password";

// The timeout is always 30 seconds here, whatever the caller set; the environment in the options
// is passed on.
testsupport::RunResult qdev(const std::vector<std::string>& args, testsupport::RunOptions options = {}) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    options.close_stdin = true;
    options.timeout_seconds = 30;
    return testsupport::run_program(argv, options);
}

TEST(QdevTurn, BadArguments) {
    // Covers a missing server, one too many, an unknown option, a user without a password file and
    // the reverse, an unreadable peer and a negative time.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"stun"}, {"stun", "a", "b"}, {"stun", "--nope"},
          {"turn", "127.0.0.1", "--user", "u"}, {"turn", "127.0.0.1", "--password-file", "f"},
          {"turn", "127.0.0.1", "--user", "u", "--password-file", "f", "--peer", "nowhere"},
          {"turn", "127.0.0.1", "--user", "u", "--password-file", "f", "--seconds", "-1"}}) {
        auto r = qdev(bad);
        EXPECT_EQ(r.exit_code, 2) << bad[1] << "\n" << r.output;
        EXPECT_NE(r.output.find("qdev " + bad[0] + ": "), std::string::npos) << r.output;
    }
    auto port = qdev({"stun", "127.0.0.1:70000"});
    // A port out of range counts as a failure of the run, with code 1, while the cases above end
    // with 2.
    EXPECT_EQ(port.exit_code, 1);
    EXPECT_NE(port.output.find("the port of 127.0.0.1:70000 is not 1 to 65535"), std::string::npos) << port.output;
    // Confined, a server off loopback can't be reached, and says so.
    auto off = qdev({"stun", "192.0.2.1"});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_NE(off.output.find("can't send to 192.0.2.1:3478: operation not permitted"), std::string::npos) << off.output;
}

// Runs in the inner process only. It returns void because the ASSERT macros leave a failing
// function with a plain return.
void inside_the_namespace() {
    nettest::TurnServer server;
    nettest::TurnServerConfig config;
    config.folder = testsupport::fresh_folder("qdev-turn");
    config.password = kPassword;
    std::string why;
    ASSERT_TRUE(server.start(config, why)) << why;
    const std::string at = net::to_string(server.address());

    auto stun = qdev({"stun", at, "--lan"});
    EXPECT_EQ(stun.exit_code, 0) << stun.output;
    EXPECT_NE(stun.output.find("this PC's address as " + at + " sees it: 192.0.2.1:"), std::string::npos)
        << stun.output;

    // The peer echoes what comes, from its own address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroing the structure leaves the port at 0, so bind picks a free one and getsockname reads
    // it back for the --peer argument.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0xC6336402u);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const std::string peer = "198.51.100.2:" + std::to_string(ntohs(sa.sin_port));
    // Both are atomic because the echo thread and this one touch them at the same time.
    std::atomic<bool> stop{false};
    std::atomic<int> echoed{0};
    std::thread echo([&] {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // The poll gives up after 20 ms, so the loop notices stop even when no datagram comes.
            if (::poll(&p, 1, 20) != 1) continue;
            std::uint8_t b[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const auto n = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // Counts a datagram only when it went back whole.
            if (n > 0 && ::sendto(fd, b, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl) == n)
                ++echoed;
        }
    });
    const std::string file = config.folder + "/password";
    std::ofstream(file) << kPassword << "\n";
    testsupport::RunOptions debug;
    // The debug lines show the relay's first refusal, checked below, and they widen the output in
    // which the password must not appear.
    debug.env = {{"QUARREND_NET_DEBUG", "1"}};
    auto turn = qdev({"turn", at, "--user", config.user, "--password-file", file, "--peer", peer, "--seconds", "3",
                      "--lan"},
                     debug);
    stop = true;
    // The thread polls and reads fd, so it has to end before the socket is closed.
    echo.join();
    ::close(fd);
    EXPECT_EQ(turn.exit_code, 0) << turn.output;
    EXPECT_NE(turn.output.find("relayed address: 192.0.2.1:"), std::string::npos) << turn.output;
    // Method 3 is TURN's Allocate. The first one goes out without credentials and is answered 401,
    // which brings the realm and nonce for the next; the error is thus part of a run that
    // succeeds.
    EXPECT_NE(turn.output.find("turn: answer to method 3: error 401"), std::string::npos) << turn.output;
    EXPECT_NE(turn.output.find("from " + peer + " (relayed): "), std::string::npos) << turn.output;
    EXPECT_GE(echoed.load(), 3);
    EXPECT_NE(turn.output.find("came back; released"), std::string::npos) << turn.output;
    EXPECT_EQ(turn.output.find(kPassword), std::string::npos) << turn.output;

    // Opening the stream empties the file first, so only the wrong password is left in it.
    std::ofstream(file) << "wrong\n";
    auto refused = qdev({"turn", at, "--user", config.user, "--password-file", file, "--lan"});
    // Here the 401 is final: the relay still refuses once credentials were sent, and qdev ends
    // with 1.
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("turn: the relay refused its credentials"), std::string::npos) << refused.output;
}

TEST(QdevTurn, StunAndTurnAgainstTurnserver) {
    // The test runs twice. The outer process is not in the namespace, so it starts this same test
    // again by name inside one; the inner process takes this branch and does the work. The name
    // given below must therefore match the TEST line.
    if (nettest::in_namespace()) return inside_the_namespace();
    auto run = nettest::rerun_beside_turn_server("QdevTurn.StunAndTurnAgainstTurnserver");
    // Where the inner run could not take place, the test is skipped with the reason and not
    // failed.
    if (!run.ran) GTEST_SKIP() << run.why;
    nettest::expect_passed(run);
}

}  // namespace
