// The shared rows' steps and texts, the level slider through the menu, and the file URL: its text
// against python3's urllib.parse.quote, and what SDL hands xdg-open (a stub first on PATH).
#include "ui/pages/shared_rows.hpp"
#include "ui/pages/stage_area.hpp"

#include "support/run_program.hpp"
#include "ui/pages/tests/xdg_open_stub.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace ui;
using ui::test::python_quote;

TEST(SharedRows, WrapAndClampSteps) {
    struct Wrap {
        int value, step, count, want;
    };
    // A value outside the range is brought to the nearest end before the step: -3 counts as 0, and
    // one step back gives 4, where a plain remainder of -4 by 5 would give 1. With a count of 1
    // every step stays at 0.
    const Wrap wraps[] = {{0, -1, 5, 4}, {4, 1, 5, 0}, {2, 1, 5, 3}, {0, -1, 6, 5}, {2, 1, 3, 0},
                          {9, 1, 5, 0}, {-3, -1, 5, 4}, {1, -1, 2, 0}, {0, 1, 1, 0}};
    for (const Wrap& w : wraps)
        EXPECT_EQ(wrap_step(w.value, w.step, w.count), w.want) << w.value << "+" << w.step << " of " << w.count;
    struct Clamp {
        int value, step, size, lo, hi, want;
    };
    // The step is multiplied by the size and the sum held to the limits: 97 + 5 = 102 becomes 100,
    // and 3 - 5 = -2 becomes 0.
    const Clamp clamps[] = {{100, 1, 5, 0, 100, 100}, {0, -1, 5, 0, 100, 0}, {25, 1, 5, 0, 100, 30},
                            {97, 1, 5, 0, 100, 100}, {3, -1, 5, 0, 100, 0}, {50, -1, 5, 0, 100, 45}};
    for (const Clamp& c : clamps)
        EXPECT_EQ(clamp_step(c.value, c.step, c.size, c.lo, c.hi), c.want) << c.value << "+" << c.step;
    const char* const names[] = {"Arcade", "The window's", "16:10", "16:9", "21:9"};
    EXPECT_STREQ(choice_text(names, 9), "21:9");
    EXPECT_STREQ(choice_text(names, -2), "Arcade");
    EXPECT_STREQ(choice_text(names, 2), "16:10");
}

TEST(SharedRows, ValueTexts) {
    EXPECT_EQ(on_off_text(true), "On");
    EXPECT_EQ(on_off_text(false), "Off");
    EXPECT_EQ(name_or_default(""), "Default");
    EXPECT_EQ(name_or_default("Pair"), "Pair");
    EXPECT_EQ(visibility_text(0), "This network");
    EXPECT_EQ(visibility_text(1), "Internet (listed)");
    // Values other than 0 and 1, negative ones too, read as private, so an odd stored number is
    // not shown as a listed game.
    EXPECT_EQ(visibility_text(7), "Internet (private)");
    EXPECT_EQ(visibility_text(-1), "Internet (private)");
    EXPECT_EQ(link_state_text(4), "NO LINK");
    EXPECT_EQ(link_state_text(0), "...");
    // Here a megabyte is 1048576 bytes, so 1572864 is 1.5, and one byte short of a megabyte rounds
    // up to 1.0.
    EXPECT_EQ(megabytes_text(1572864), "1.5");
    EXPECT_EQ(megabytes_text(0), "0.0");
    EXPECT_EQ(megabytes_text(1048575), "1.0");
    // Progress counts in millions of bytes instead: 12345678 reads 12.3, where the unit used above
    // would give 11.8.
    EXPECT_EQ(download_progress_text(3000000, 12345678), "3.0 of 12.3 MB");
    EXPECT_EQ(download_progress_text(0, 0), "0.0 of 0.0 MB");
}

// A step adds or takes 10 and a pick goes to the nearest 5, both held to 0 and the maximum: 195 +
// 10 stops at 200, 42 becomes 40 and 43 becomes 45.
TEST(SharedRows, LevelSliderStepsPicksAndApplies) {
    struct Case {
        int maximum, start;
        bool pick;
        int arg, want;
    };
    const Case cases[] = {{200, 195, false, 1, 200}, {200, 5, false, -1, 0},  {100, 50, false, 1, 60},
                          {200, 0, true, 42, 40},    {200, 0, true, 43, 45},  {200, 50, true, -3, 0},
                          {200, 0, true, 250, 200},  {100, 0, true, 97, 95},  {100, 0, true, 98, 100}};
    for (const Case& c : cases) {
        // The slider writes straight into this variable, so it has to outlive the item.
        int32_t level = c.start;
        int applied = 0;
        MenuItem item = make_level_slider("Volume", "help", level, c.maximum, [&] { ++applied; });
        if (c.pick)
            item.set_slider(c.arg);
        else
            item.change(c.arg);
        EXPECT_EQ(level, c.want) << c.start << (c.pick ? " picked " : " stepped ") << c.arg;
        EXPECT_EQ(applied, 1);
        EXPECT_EQ(item.value(), std::to_string(c.want) + "%");
        EXPECT_EQ(item.slider_level(), c.want);
        // A slider that goes to 200 has its mark at 100; one that ends at 100 has none, given as
        // -1.
        EXPECT_EQ(item.slider_mark, c.maximum == 200 ? 100 : -1);
        EXPECT_EQ(item.slider_max, c.maximum);
    }
}

TEST(SharedRows, BackRowGoesBackOnItsMenu) {
    test::StartedMenu m;
    m.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
    m.menu.push(MenuPage("Inner", "", {make_back_item(m.menu)}));
    ASSERT_EQ(m.menu.pages.size(), 2u);
    // Copied, because activating the row drops the page that holds it.
    const MenuItem back = m.menu.pages.back().items[0];
    EXPECT_EQ(back.label, "Back");
    EXPECT_EQ(back.help, "Back to the previous page.");
    EXPECT_FALSE(back.value);
    EXPECT_FALSE(back.change);
    m.menu.activate_selected();
    EXPECT_EQ(m.menu.pages.size(), 1u);
}

TEST(SharedRows, FileUrlKeepsEveryByteOfTheName) {
    // Spaces, UTF-8 bytes, a backslash, quotes, a tab and the characters that have a meaning in a
    // URL, such as # and ?, all have to come through.
    const std::string paths[] = {"/tmp/x",
                                 "/home/ann/My games/Quarrend/",
                                 "/data/\xc3\xa9t\xc3\xa9 #1/50% done?/",
                                 "/odd\\name/a&b=c;d'e\"f",
                                 "/tab\there/~user/a+b,c!(d)"};
    for (const std::string& p : paths) EXPECT_EQ(file_url(p), "file://" + python_quote(p)) << p;
    // A drive letter or an empty path gets the third slash.
    EXPECT_EQ(file_url("C:/games/zips"), "file:///C:/games/zips");
    EXPECT_EQ(file_url(""), "file:///");
}

TEST(SharedRows, OpenFileUrlHandsXdgOpenTheUrlAsOneArgument) {
    // The stub has to be in place before the call, so that the search along PATH finds it first.
    test::XdgOpenStub stub;
    const std::string folder = testsupport::fresh_folder("url") + "My game \xc3\xa9 #2\\x/";
    fs::create_directories(folder);
    EXPECT_TRUE(open_file_url(folder)) << SDL_GetError();
    // The stub writes the number of arguments and then the argument itself, so a URL split at the
    // space in the folder's name would not give 1.
    EXPECT_EQ(stub.call(), "1\nfile://" + python_quote(folder) + "\n");
}
