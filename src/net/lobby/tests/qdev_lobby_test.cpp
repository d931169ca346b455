// qdev lobby as a user runs it against the test lobby: the welcome and the games; the switches in
// place of --ca; a certificate the given authority didn't sign; bad command lines. qdev lobby-link:
// a room hosted by one process and joined by its code from another.
#include "fake_lobby_process.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Puts the command and args behind the built program's path, runs it to its end and gives back
// exit code and output. The closed stdin and the 60 s bound are set last, so they win over the
// options passed in; env and watch are left as the test set them.
testsupport::RunResult qdev(const std::vector<std::string>& args, testsupport::RunOptions options = {},
                            const std::string& command = "lobby") {
    std::vector<std::string> argv{testsupport::built_program("qdev"), command};
    argv.insert(argv.end(), args.begin(), args.end());
    options.close_stdin = true;
    options.timeout_seconds = 60;
    return testsupport::run_program(argv, options);
}

TEST(QdevLobby, PrintsTheWelcomeAndWhatItWaitsFor) {
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    const std::string folder = testsupport::fresh_folder("qdev-lobby");
    lobbytest::FakeLobby lobby;
    ASSERT_TRUE(lobby.start(folder, "", why)) << why;

    // --send asks for the list and --wait ends the run once a message of that kind has come.
    auto r = qdev({lobby.url(), "--ca", lobby.ca_file(), "--send", R"({"t":"list"})", "--wait", "games"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The whole output is compared, so one extra line fails here. The next run also prints a
    // notice about the environment variable, so it is searched instead.
    EXPECT_EQ(r.output, "{\"t\":\"welcome\",\"country\":\"nl\",\"turn\":false}\n{\"t\":\"games\",\"games\":[]}\n");
    // Just one run has reached the lobby so far, so the front message is its hello, which goes out
    // ahead of the message of --send.
    EXPECT_EQ(lobby.received().front(),
              R"({"t":"hello","build":"444e455252415551","name":"qdev","version":"0.2.1"})");

    testsupport::RunOptions with_switch;
    with_switch.env["QUARREND_TEST_LOBBY_CA"] = lobby.ca_file();
    r = qdev({lobby.url(), "--kind", "direct", "--send", R"({"t":"echo","n":1})", "--wait", "echo"}, with_switch);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("lobby: QUARREND_TEST_LOBBY_CA in place of the build's setting: " + lobby.ca_file()),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{\"t\":\"echo\",\"n\":1}\n"), std::string::npos) << r.output;

    // The lobby is the one that just answered twice, so what fails now is the check of its
    // certificate. Exit code 1 means a failed run, 2 a refused command line.
    ASSERT_TRUE(lobbytest::make_other_ca(folder + "/other", why)) << why;
    r = qdev({lobby.url(), "--ca", folder + "/other/cert.pem"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "qdev lobby: No lobby: the lobby: SSL peer certificate or SSH remote key was not OK\n");

    // No list is asked for here, so no games message comes and the 1 s bound ends the wait.
    r = qdev({lobby.url(), "--ca", lobby.ca_file(), "--wait", "games", "--seconds", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("qdev lobby: no games within 1 s"), std::string::npos) << r.output;
}

TEST(QdevLobby, BadCommandLines) {
    // The first entry spells out its type because the braced list takes its element type from it.
    // The cases: no address, a message that is an array and not an object, an unknown kind, and a
    // wait of zero seconds.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"wss://x/v1/lobby", "--send", "[1]"},
                                               {"wss://x/v1/lobby", "--kind", "game"},
                                               {"wss://x/v1/lobby", "--seconds", "0"}}) {
        const auto r = qdev(bad);
        EXPECT_EQ(r.exit_code, 2) << r.output;
    }
}

TEST(QdevLobbyLink, ARoomHostedByOneProcessIsJoinedByItsCodeFromAnother) {
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    lobbytest::FakeLobby lobby;
    ASSERT_TRUE(lobby.start(testsupport::fresh_folder("qdev-lobby-link"), "", why)) << why;

    // Guards code, which the hosting thread's callbacks write and the test's own thread reads.
    // host needs no lock, as it is read after the join.
    std::mutex lock;
    std::condition_variable seen;
    std::string code;
    testsupport::RunResult host;
    // qdev() returns when its process ends, but the code must be read while the host still runs,
    // so the host gets a thread and a watcher on its output.
    std::thread hosting([&] {
        testsupport::RunOptions options;
        options.watch = [&](const std::string& output, int) {
            const auto at = output.find("lobby-link: code ");
            const auto end = output.find('\n', at);
            // Without the newline the line may be cut short and give half a code, so nothing is
            // taken until it is there.
            if (at == std::string::npos || end == std::string::npos) return;
            std::lock_guard<std::mutex> hold(lock);
            // 17 is the length of "lobby-link: code ", so "lobby-link: code R001" gives R001.
            if (code.empty()) code = output.substr(at + 17, end - at - 17);
            seen.notify_all();
        };
        host = qdev({lobby.url(), "host", "--ca", lobby.ca_file(), "--seats", "2", "--name", "Ann", "--full",
                     "--seconds", "60"},
                    options, "lobby-link");
        std::lock_guard<std::mutex> hold(lock);
        // If the host ends without printing a code, this wakes the wait below, which would
        // otherwise hang. The joiner then fails and the R001 check shows the host's output.
        if (code.empty()) code = "(none)";
        seen.notify_all();
    });
    std::string joining;
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate also covers a code that was found before the wait began.
        seen.wait(hold, [&] { return !code.empty(); });
        joining = code;
    }
    const auto joiner = qdev({lobby.url(), "join", joining, "--ca", lobby.ca_file(), "--name", "Bea", "--full",
                              "--seconds", "60"},
                             {}, "lobby-link");
    // The thread assigns host, so its fields may be read from here on.
    hosting.join();
    EXPECT_EQ(joining, "R001") << host.output;
    EXPECT_EQ(host.exit_code, 0) << host.output;
    EXPECT_EQ(joiner.exit_code, 0) << joiner.output;
    // Each process marks its own seat with (us), so the room line differs between host and joiner.
    EXPECT_NE(host.output.find("state: code R001, 2 of 2 seats, not started\nroom: [1 Ann (us)] [2 Bea]"),
              std::string::npos)
        << host.output;
    EXPECT_NE(joiner.output.find("lobby-link: code R001\n"), std::string::npos) << joiner.output;
    EXPECT_NE(joiner.output.find("state: code R001, 2 of 2 seats, not started\nroom: [1 Ann] [2 Bea (us)]"),
              std::string::npos)
        << joiner.output;
    // The host told the lobby of its second player.
    const auto got = lobby.received();
    // taken counts the host's own seat too, so one joiner makes it 2.
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"t":"update","taken":2,"started":false})"), got.end());
}

TEST(QdevLobbyLink, BadCommandLinesAndNoRoom) {
    // In order: neither host nor join, host without seats, five seats, host with a code, join
    // without a code, join with seats. These run even where the lobby can't; the skip below drops
    // the last check alone.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"wss://x/v1/lobby"}, {"wss://x/v1/lobby", "host"},
          {"wss://x/v1/lobby", "host", "--seats", "5"}, {"wss://x/v1/lobby", "host", "R1", "--seats", "2"},
          {"wss://x/v1/lobby", "join"}, {"wss://x/v1/lobby", "join", "R1", "--seats", "2"}}) {
        const auto r = qdev(bad, {}, "lobby-link");
        EXPECT_EQ(r.exit_code, 2) << r.output;
    }
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    lobbytest::FakeLobby lobby;
    ASSERT_TRUE(lobby.start(testsupport::fresh_folder("qdev-lobby-link-none"), "", why)) << why;
    // The command line is right and the room is what's missing, so the exit code is 1.
    const auto r = qdev({lobby.url(), "join", "Q9", "--ca", lobby.ca_file()}, {}, "lobby-link");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("qdev lobby-link: no room Q9\n"), std::string::npos) << r.output;
}

}  // namespace
