// qdev direct-room processes as a user runs them: a host and one to three joiners under the
// room's own test loss and latency, and two seats through the seeded relay with loss, reordering
// and copies; every exchange and ring piece must arrive whole and in order on every seat.
#include "net/transport/udp_socket.hpp"

#include "support/run_program.hpp"
#include "support/udp_relay.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Blocks until the program has ended, so a test that needs several processes at once gives each
// call a thread of its own.
RunResult qdev(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.close_stdin = true;
    options.timeout_seconds = 150;
    options.env = env;
    return testsupport::run_program(argv, options);
}

// Opening on port 0 lets the system choose an unused port, which s.port() then reports; a result
// of 0 means that the socket could not be opened. The number goes on the command line of a program
// started later, so the socket is a local that ends with the call.
std::uint16_t free_port() {
    net::UdpSocket s;
    return s.open(0) ? s.port() : 0;
}

// A host on PORT and joiners reaching it at `join_at`, each exchanging and ringing n times.
std::vector<RunResult> room(int seats, int n, std::uint16_t port, const std::string& join_at,
                            const std::map<std::string, std::string>& env) {
    // Host and joiners get the same traffic arguments, so expect_complete can look for one and the
    // same line in each seat's output.
    const std::vector<std::string> traffic{"--ready", "--exchange", std::to_string(n), "--ring", std::to_string(n),
                                           "--wait", "30"};
    // Sized before any thread starts: each thread writes its own element through a reference,
    // which needs no lock as long as the vector isn't resized meanwhile.
    std::vector<RunResult> results(static_cast<std::size_t>(seats));
    std::vector<std::thread> threads;
    std::vector<std::string> host{"direct-room", "host", "--seats", std::to_string(seats), "--port",
                                  std::to_string(port), "--start", "--name", "seat1"};
    host.insert(host.end(), traffic.begin(), traffic.end());
    threads.emplace_back([&, host] { results[0] = qdev(host, env); });
    // Gives the host time to open its port before the first joiner calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 1; i < seats; ++i) {
        std::vector<std::string> join{"direct-room", "join", join_at, "--name", "seat" + std::to_string(i + 1)};
        join.insert(join.end(), traffic.begin(), traffic.end());
        // i and join are captured by value because both change or end with the loop's turn, while
        // the thread runs on.
        threads.emplace_back([&, i, join] { results[static_cast<std::size_t>(i)] = qdev(join, env); });
    }
    // The threads hold references to results and env, so they must end before this function
    // returns.
    for (auto& t : threads) t.join();
    return results;
}

// A seat passes only if it exits with 0 and prints the full tally. With n = 400 the text sought is
// "exchanges 400 of 400 (0 wrong), ring pieces 400 of 400 (0 wrong)", so a missing piece or a
// wrong one breaks the match. EXPECT rather than ASSERT lets the remaining seats report after one
// fails.
void expect_complete(const std::vector<RunResult>& results, int n, const std::string& context) {
    const std::string want = "exchanges " + std::to_string(n) + " of " + std::to_string(n) + " (0 wrong), ring pieces " +
                             std::to_string(n) + " of " + std::to_string(n) + " (0 wrong)";
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].exit_code, 0) << context << ", seat " << i + 1 << ":\n" << results[i].output;
        EXPECT_NE(results[i].output.find(want), std::string::npos) << context << ", seat " << i + 1 << ":\n"
                                                                   << results[i].output;
    }
}

TEST(QdevDirectRoom, TwoToFourSeatsUnderTheRoomsOwnLossAndLatency) {
    for (int seats = 2; seats <= 4; ++seats) {
        const std::uint16_t port = free_port();
        // The loss and latency settings go into the environment of the host and of each joiner, so
        // both ends of a link run under them.
        const auto results = room(seats, 400, port, "127.0.0.1:" + std::to_string(port),
                                  {{"QUARREND_TEST_LOSS", "20"}, {"QUARREND_TEST_LATENCY", "1"}});
        expect_complete(results, 400, std::to_string(seats) + " seats");
        EXPECT_NE(results[0].output.find("direct-room: started, seat 1 of " + std::to_string(seats)), std::string::npos)
            << results[0].output;
    }
}

// Only the joiner is pointed at the relay; the host listens on its own port and sees the relay as
// its peer. What the two seats say to each other thus crosses the relay both ways.
TEST(QdevDirectRoom, TwoSeatsThroughALossyReorderingCopyingRelay) {
    const std::uint16_t port = free_port();
    nettest::RelayConfig config;
    config.seed = 20270101;
    config.loss = 0.20;
    config.reorder = 0.10;
    config.dup = 0.05;
    config.jitter_ms = 0.5;
    // 0x7F000001 is 127.0.0.1. The first address is where the relay listens, with port 0 for one
    // the system picks; the second is the host it forwards to.
    nettest::UdpRelay relay({0x7F000001u, 0, false}, {0x7F000001u, port, false}, config);
    std::string why;
    ASSERT_TRUE(relay.start(why)) << why;
    // The relay has to be started by now, since its address, port included, is what the joiner is
    // told. The empty environment adds no loss of the room's own, which leaves the relay as the
    // source of the trouble.
    const auto results = room(2, 10000, port, net::to_string(relay.address()), {});
    expect_complete(results, 10000, relay.describe());
    const auto stats = relay.stats();
    // A complete room proves little if the relay let everything through untouched, so each kind of
    // trouble must have happened at least once.
    EXPECT_GT(stats.lost, 0u) << relay.describe();
    EXPECT_GT(stats.copied, 0u) << relay.describe();
    EXPECT_GT(stats.held_back, 0u) << relay.describe();
}

TEST(QdevDirectRoom, TheFinderListsAHostOnThisPc) {
    const std::uint16_t port = free_port();
    // The host waits 4 seconds and the finder searches for 3, so the two overlap even though
    // neither is told when the other is ready. Nobody joins: the one seat taken is the host's.
    std::thread host([&] { qdev({"direct-room", "host", "--seats", "3", "--port", std::to_string(port), "--name",
                                 "Cabinet", "--wait", "4"}, {}); });
    auto found = qdev({"room-finder", "--seconds", "3"}, {});
    // Joined before the checks, so that the thread has ended whatever they find.
    host.join();
    EXPECT_EQ(found.exit_code, 0) << found.output;
    // The leading spaces and the closing line break tie the match to one whole line of the list.
    EXPECT_NE(found.output.find("  Cabinet at 127.0.0.1:" + std::to_string(port) + ": 1 of 3 seats taken\n"),
              std::string::npos)
        << found.output;
    EXPECT_EQ(qdev({"room-finder", "--seconds", "x"}, {}).exit_code, 2);
}

TEST(QdevDirectRoom, BadArguments) {
    // The first list names its type so that the compiler can tell what the braces after it hold.
    // Among the cases are a missing and an unknown subcommand, a join without an address or with
    // an unreadable one, five seats, an address given to host, and a size of 70000. Exit code 2
    // marks a command line that was refused.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"direct-room"}, {"direct-room", "watch"}, {"direct-room", "join"},
          {"direct-room", "host", "--seats", "5"}, {"direct-room", "join", "nowhere"},
          {"direct-room", "host", "127.0.0.1:5"}, {"direct-room", "host", "--size", "70000"}}) {
        auto r = qdev(bad, {});
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find("qdev direct-room: "), std::string::npos) << r.output;
    }
    // A joiner of another build is told so.
    const std::uint16_t port = free_port();
    // The host keeps its own build number and stays for 3 seconds, long enough for the joiner
    // below to be answered.
    std::thread host([&] { qdev({"direct-room", "host", "--port", std::to_string(port), "--wait", "3"}, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto other = qdev({"direct-room", "join", "127.0.0.1:" + std::to_string(port), "--build", "0x77"}, {});
    host.join();
    // The arguments were fine and the room said no, hence 1 and not the 2 of a bad command line.
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.output.find("direct-room: that room is on another version of the game"), std::string::npos)
        << other.output;
}

}  // namespace
