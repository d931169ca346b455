// The join-or-watch choice's offers, and the translated game's size in whole megabytes.
#include "ui/pages/game_choice.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ui;

// A seat is free while taken is below seats, and watching is open while watchers is below four:
// {4, 1, 4} has seats left but a full set of watchers, so it offers join and not watch.
TEST(GameChoice, JoinWhileASeatIsFreeWatchWhileFewerThanFourWatch) {
    struct Case {
        int seats, taken, watchers;
        bool join, watch;
    };
    const Case cases[] = {{2, 1, 0, true, true}, {2, 2, 0, false, true}, {4, 1, 4, true, false}, {3, 3, 4, false, false}};
    for (const Case& c : cases) {
        // Fresh in each case, so an offer left from the case before can't pass the check.
        std::optional<JoinOrWatch> opened;
        std::string acted;
        choose_listed_game({"K7QX", "BOB'S GAME", c.seats, c.taken, c.watchers},
                           [&](JoinOrWatch choice) { opened = std::move(choice); },
                           [&](const ListedGame& g, bool watch) { acted = g.code + (watch ? " watch" : " join"); });
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->title, "BOB'S GAME");
        EXPECT_EQ(opened->join, c.join) << c.taken << "/" << c.seats;
        EXPECT_EQ(opened->watch, c.watch) << c.watchers;
        // Both callbacks run whatever the flags say, and after the ListedGame passed in is gone,
        // so the offer has to carry its own copy of the game.
        opened->on_watch();
        EXPECT_EQ(acted, "K7QX watch");
        opened->on_join();
        EXPECT_EQ(acted, "K7QX join");
    }
    std::optional<JoinOrWatch> nearby;
    choose_nearby_game({"ANN", 2, 0, 0}, [&](JoinOrWatch c) { nearby = std::move(c); }, [](const NearbyGame&, bool) {});
    ASSERT_TRUE(nearby);
    EXPECT_TRUE(nearby->join && nearby->watch);
}

TEST(GameChoice, TheTranslatedGamesSizeRoundsToWholeMegabytes) {
    const std::string dir = testsupport::fresh_folder("translated-size");
    EXPECT_EQ(translated_game_size(std::nullopt, ""), "Not kept");
    EXPECT_EQ(translated_game_size(std::string("Removed"), dir), "Removed");
    // A folder that doesn't exist yet counts as empty, not as an error.
    EXPECT_EQ(translated_game_size(std::nullopt, dir + "not-yet"), "0 MB");
    std::filesystem::create_directory(dir + "sub");
    // Counted, these bytes would show as 3 MB; the 0 MB below proves that subfolders are left out.
    std::ofstream(dir + "sub/ignored", std::ios::binary) << std::string(3000000, 'x');
    std::ofstream(dir + "a", std::ios::binary) << std::string(499999, 'x');
    EXPECT_EQ(translated_game_size(std::nullopt, dir), "0 MB");
    // The 500,000th byte tips the rounding up, which also fixes a megabyte at 1,000,000 bytes: in
    // units of 1,048,576 this would still be 0.
    std::ofstream(dir + "b", std::ios::binary) << std::string(1, 'x');
    EXPECT_EQ(translated_game_size(std::nullopt, dir), "1 MB");
}
