// qdev lobby as a user runs it against the test lobby: the welcome and the games; the switches in
// place of --ca; a certificate the given authority didn't sign; bad command lines.
#include "fake_lobby_process.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

namespace {

testsupport::RunResult qdev(const std::vector<std::string>& args, testsupport::RunOptions options = {}) {
    std::vector<std::string> argv{testsupport::built_program("qdev"), "lobby"};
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

    auto r = qdev({lobby.url(), "--ca", lobby.ca_file(), "--send", R"({"t":"list"})", "--wait", "games"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "{\"t\":\"welcome\",\"country\":\"nl\",\"turn\":false}\n{\"t\":\"games\",\"games\":[]}\n");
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

    ASSERT_TRUE(lobbytest::make_other_ca(folder + "/other", why)) << why;
    r = qdev({lobby.url(), "--ca", folder + "/other/cert.pem"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "qdev lobby: No lobby: the lobby: SSL peer certificate or SSH remote key was not OK\n");

    r = qdev({lobby.url(), "--ca", lobby.ca_file(), "--wait", "games", "--seconds", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("qdev lobby: no games within 1 s"), std::string::npos) << r.output;
}

TEST(QdevLobby, BadCommandLines) {
    for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"wss://x/v1/lobby", "--send", "[1]"},
                                               {"wss://x/v1/lobby", "--kind", "game"},
                                               {"wss://x/v1/lobby", "--seconds", "0"}}) {
        const auto r = qdev(bad);
        EXPECT_EQ(r.exit_code, 2) << r.output;
    }
}

}  // namespace
