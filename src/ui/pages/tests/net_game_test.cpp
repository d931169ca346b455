// The menu's network game: the status line it shows and logs, a failure, the code, and a flow
// thread writing them while the main thread reads.
#include "ui/pages/net_game.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tools/input_table.hpp"

using ui::NetGame;

TEST(NetGame, ShowLogsOnlyAChangeAndFailLogsAndMarks) {
    NetGame game;
    std::vector<std::string> lines;
    game.print = [&](const std::string& l) { lines.push_back(l); };
    game.show("Connecting to the lobby...");
    game.show("Connecting to the lobby...");
    game.show("Finding our address on the internet...");
    EXPECT_FALSE(game.failed);
    game.fail("No lobby: this build names no lobby");
    game.fail("No lobby: this build names no lobby");  // each failure is logged
    EXPECT_TRUE(game.failed);
    EXPECT_EQ(game.shown_text(), "No lobby: this build names no lobby");
    game.show("No lobby: this build names no lobby");  // what a failure showed is not shown again
    EXPECT_EQ(lines, (std::vector<std::string>{"net: shown: Connecting to the lobby...\n",
                                               "net: shown: Finding our address on the internet...\n",
                                               "net: failed: No lobby: this build names no lobby\n",
                                               "net: failed: No lobby: this build names no lobby\n"}));
}

TEST(NetGame, AFlowThreadWritesWhileTheMenuReadsAndTheGameJoinsIt) {
    std::mutex lines_lock;
    std::vector<std::string> lines;
    std::string last_read;
    {
        NetGame game;
        game.print = [&](const std::string& l) {
            std::lock_guard<std::mutex> hold(lines_lock);
            lines.push_back(l);
        };
        game.worker = std::thread([&game] {
            for (int i = 0; i < 200; ++i) game.show("step " + std::to_string(i));
            game.set_code("K7Q2ZD");
            game.in_room = true;
        });
        while (!game.in_room) last_read = game.shown_text();
        EXPECT_EQ(game.code(), "K7Q2ZD");
        EXPECT_EQ(game.shown_text(), "step 199");
    }  // the destructor joins the flow thread
    std::lock_guard<std::mutex> hold(lines_lock);
    EXPECT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.back(), "net: shown: step 199\n");
}

// Leaving with backups queued: the job under way is handed to a session still there, the others
// never go, and nothing reaches the session once it is gone.
TEST(NetGame, LeavingWithBackupsQueuedStopsTheSenderBeforeTheSession) {
    std::atomic<int> made{0}, with_session{0};
    {
        NetGame game;
        game.session = std::make_unique<net::Session>(net::Session::Callbacks{}, 1);
        game.inputs = std::make_unique<tools::InputTable>();
        game.net_play = std::make_unique<tools::NetPlay>(*game.inputs, 1, nullptr);
        game.net_play->session = game.session.get();
        std::atomic<bool> started{false};
        for (uint64_t frame : {120, 240, 360})
            game.net_play->backup_queue(frame, {1, 2}, [&] {
                started = true;
                ++made;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (game.session) ++with_session;
                return std::vector<uint8_t>(64, 1);
            });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(with_session.load(), 1);
}
