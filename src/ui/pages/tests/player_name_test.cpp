// The player's name: where it comes from, the Player name page through the code keyboard, and the
// seat label.
#include "ui/pages/player_name.hpp"

#include "tools/settings.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace ui;
using namespace ui::test;

namespace {

// An environment of the test's own: the process's is left alone.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

}  // namespace

TEST(PlayerName, TheNameComesFromTheSettingsThenTheSystemUserThenTheFallback) {
    struct Case {
        const char* stored;
        std::map<std::string, std::string> env;
        const char* want;
    };
    const Case cases[] = {
        {"", {{"USERNAME", "Dev-Box.Lab2"}}, "DEV-BOX.LA"},
        {"", {{"USERNAME", "caf\xC3\xA9"}}, "CAF"},
        {"", {{"USERNAME", "\xC3\xA9!?*"}, {"USER", "dev box"}}, "DEV BOX"},
        {"", {{"USERNAME", ""}, {"USER", "ann"}}, "ANN"},
        {"", {{"USERNAME", "   "}, {"USER", "!!"}}, "PLAYER"},
        {"", {}, "PLAYER"},
        {"ace b", {{"USERNAME", "bob"}}, "ace b"},  // stored: as stored, the rules not applied again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        tools::Settings s;
        s.player_name = c.stored;
        EXPECT_EQ(current_player_name(s, environment(c.env)), c.want);
    }
}

TEST(PlayerName, OkStoresTheCleanedNameOrKeepsTheOldOneAndClosesThePage) {
    struct Case {
        const char* typed;  // through the keyboard, after the current name is deleted
        const char* stored;
        bool changed;
    };
    const Case cases[] = {
        {" ace ", "ACE", true},
        {"   ", "OLD", false},
        {"a-b_c.d 12345", "A-B_C.D 12", true},  // ten places: the rest is not typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        StartedMenu m;
        tools::Settings s;
        s.player_name = "OLD";
        bool changed = false;
        m.menu.open(MenuPage("Network play", "", {MenuItem("Player name", "")}));
        open_player_name_page(s, changed, m.menu);
        const MenuPage& page = m.menu.top();
        ASSERT_TRUE(page.code);
        EXPECT_EQ(page.title, "Player name");
        EXPECT_EQ(page.code->entered, "OLD");
        m.menu.handle_event(key(SDL_SCANCODE_DELETE));
        m.menu.type_code(c.typed);
        m.menu.handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_EQ(s.player_name, c.stored);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(m.menu.top().title, "Network play");
    }
}

TEST(PlayerName, ThePageIsTheNameKeyboardWithAnOkReadyFromOneLetter) {
    StartedMenu m;
    tools::Settings s;
    bool changed = false;
    m.menu.open(MenuPage("Network play", "", {MenuItem("Player name", "")}));
    m.menu.push(build_player_name_page(m.menu, s, changed, environment({{"USER", "kim"}})));
    const CodeInput& input = *m.menu.top().code;
    EXPECT_EQ(input.alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.");
    EXPECT_EQ(input.slots, 10u);
    EXPECT_EQ(input.entered, "KIM");
    EXPECT_EQ(m.menu.top().note,
              "The name the other players see (up to 10: A-Z, 0-9, space, - _ .). Type it, or pick its letters below. "
              "Backspace / Y: delete. Enter / Start: OK.");
    // 40 letters in rows of 8, the space key labelled, then DELETE and OK.
    EXPECT_EQ(m.inner("k36"), "SPACE");
    EXPECT_EQ(m.inner("k40"), "DELETE");
    EXPECT_EQ(m.inner("k41"), "OK");
    EXPECT_TRUE(m.element("k41")->is_class_set("ready"));
    // Emptied, OK is not ready and Enter does nothing; one letter makes it ready.
    m.menu.handle_event(key(SDL_SCANCODE_DELETE));
    EXPECT_FALSE(m.element("k41")->is_class_set("ready"));
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(m.menu.top().title, "Player name");
    // Enter left the lit key on OK: down from it is the top row's fifth letter.
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_A));
    EXPECT_TRUE(m.element("k41")->is_class_set("ready"));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(s.player_name, "E");
    EXPECT_TRUE(changed);
    EXPECT_EQ(m.menu.top().title, "Network play");
}

TEST(PlayerName, SeatLabels) {
    struct Case {
        std::vector<std::string> names;
        size_t seat;
        const char* want;
    };
    const Case cases[] = {
        {{"HOST", "", "ace"}, 2, "ACE (3P)"},
        {{"HOST", "", ""}, 2, "3P"},
        {{"HOST"}, 3, "4P"},                   // beyond the list: no name
        {{"\xC3\xA9\xC3\xA9"}, 0, "1P"},       // nothing of the name survives the rules
        {{"a very long name"}, 0, "A VERY LON (1P)"},
    };
    for (const Case& c : cases) EXPECT_EQ(seat_label(c.names, c.seat), c.want) << c.want;
}
