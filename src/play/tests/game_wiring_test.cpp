// The game's wiring: F10's last save among the saves folder's files, and the scripted menu keys.
#include "play/game_wiring.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(GameWiring, LastSaveIsTheNewestNumberedState) {
    const std::string dir = testsupport::fresh_folder("saves") + "/";
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct File {
        const char* name;
        int minutes;  // after the base time
    } files[] = {
        {"quarrend-12.state", 5},  {"quarrend-7.state", 9},        {"quarrend-.state", 30},
        {"quarrend-1a.state", 30}, {"quarrend-9.state.old", 30},   {"quarrend-99.stat", 30},
        {"other-5.state", 30},     {"quarrend-undo.state", 30},
    };
    for (const File& f : files) {
        std::ofstream(dir + f.name) << "x";
        fs::last_write_time(dir + f.name, base + std::chrono::minutes(f.minutes));
    }
    fs::create_directory(dir + "quarrend-5.state");  // not a regular file
    fs::last_write_time(dir + "quarrend-5.state", base + std::chrono::minutes(40));
    EXPECT_EQ(find_last_save(dir), dir + "quarrend-7.state");
    fs::last_write_time(dir + "quarrend-12.state", base + std::chrono::minutes(20));
    EXPECT_EQ(find_last_save(dir), dir + "quarrend-12.state");
    EXPECT_EQ(find_last_save(dir + "none/"), "");
}

TEST(GameWiring, MenuKeys) {
    struct Case {
        const char* value;
        std::vector<int> keys;
    } cases[] = {
        {"esc,enter,NoSuchKey,Down", {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN, SDL_SCANCODE_DOWN}},
        {"esc, enter", {SDL_SCANCODE_ESCAPE}},  // not trimmed: " enter" is no key
        {",,Return,", {SDL_SCANCODE_RETURN}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_menu_keys(c.value), c.keys) << c.value;
}
