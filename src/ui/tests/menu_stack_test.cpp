// The page stack and the handling of keys, pads, the stick, the wheel and key waits.
#include "menu_fixture.hpp"

#include <cstdlib>

using namespace ui;
using namespace ui::test;

namespace {

// A page whose rows follow the pattern: '.' a row, 'i' an info row. Each row counts its activations.
MenuPage page_of(const std::string& pattern, std::vector<int>* activations = nullptr, const std::string& title = "T") {
    std::vector<MenuItem> rows;
    for (size_t i = 0; i < pattern.size(); ++i) {
        MenuItem item("row " + std::to_string(i), "");
        // Only 'i' is special; any other character makes a selectable row.
        item.info = pattern[i] == 'i';
        // The vector is held by pointer and indexed without a check, so it must outlive the page
        // and have at least one entry for each character of the pattern.
        if (activations) item.activate = [activations, i] { ++(*activations)[i]; };
        rows.push_back(std::move(item));
    }
    return MenuPage(title, "", std::move(rows));
}

// With no selectable row the cursor is 0, the same as on an empty page, so a cursor of 0 doesn't
// prove that there is a row to activate.
TEST(MenuStack, OpenPutsTheCursorOnTheFirstSelectableRow) {
    struct Case {
        const char* rows;
        int cursor;
    } cases[] = {{"...", 0}, {"ii.", 2}, {"iii", 0}, {"", 0}};
    for (auto& c : cases) {
        StartedMenu m;
        m.menu.open(page_of(c.rows));
        EXPECT_TRUE(m.menu.menu_open);
        EXPECT_EQ(m.menu.cursor, c.cursor) << c.rows;
        // Up, Down and the wheel do nothing on a page of info rows.
        if (std::string(c.rows) == "iii") {
            for (SDL_Event e : {key(SDL_SCANCODE_UP), key(SDL_SCANCODE_DOWN), wheel(1), wheel(-1)}) {
                // True means that the event was taken, which an open menu does even when the
                // cursor has nowhere to go.
                EXPECT_TRUE(m.menu.handle_event(e));
                EXPECT_EQ(m.menu.cursor, 0);
            }
        }
    }
}

// The expected row is found by cutting the old cursor to the last row, then going up past info
// rows, and going down only if that finds nothing. From 5 on "..i" the cut gives 2, an info row,
// so the answer is 1. From 1 on "ii.." rows 1 and 0 are both info rows, so it is 2.
TEST(MenuStack, ReplaceKeepsTheCursorOnTheNearestSelectableRowAtOrAbove) {
    struct Case {
        int cursor;
        const char* rows;
        int want;
    } cases[] = {
        {5, "...", 2},     // fewer rows: the new last row
        {5, "..i", 1},     // ... or the nearest selectable above it
        {1, "....", 1},    // as many rows: stays
        {2, "..i.", 1},    // its row is an info row now: the one above
        {1, "ii..", 2},    // every row up to the first is info: the first selectable below
        {1, "iii", 0},     // none at all
        {0, "", 0},
    };
    for (auto& c : cases) {
        StartedMenu m;
        // Six selectable rows, so that select_row() can reach each starting cursor in the table,
        // up to 5.
        m.menu.open(page_of("......"));
        m.menu.select_row(c.cursor);
        m.menu.replace(page_of(c.rows));
        EXPECT_EQ(m.menu.cursor, c.want) << c.cursor << " on " << c.rows;
    }
    Menu never_started;
    never_started.replace(page_of(".."));  // an empty stack: nothing
    EXPECT_TRUE(never_started.pages.empty());
}

TEST(MenuStack, BackRestoresTheCursorAndClosesOnTheRoot) {
    StartedMenu m;
    m.menu.open(page_of("....", nullptr, "Root"));
    m.menu.select_row(2);
    m.menu.push(page_of("i..", nullptr, "Sub"));
    // A pushed page starts on its own first selectable row, here 1 because row 0 is an info row.
    // The root's cursor of 2 has to be kept apart from it for back() to restore.
    EXPECT_EQ(m.menu.cursor, 1);
    EXPECT_EQ(m.menu.top().title, "Sub");
    EXPECT_EQ(m.inner("crumb"), "Sub");
    m.menu.push(page_of("..", nullptr, "Third"));
    // The crumb joins the titles above the root; the root's own title is left out, which is why it
    // is empty again once both pages are gone.
    EXPECT_EQ(m.inner("crumb"), "Sub  /  Third");
    m.menu.back();
    m.menu.back();
    EXPECT_EQ(m.menu.top().title, "Root");
    EXPECT_EQ(m.menu.cursor, 2);
    EXPECT_EQ(m.inner("crumb"), "");
    m.menu.back();
    EXPECT_FALSE(m.menu.menu_open);
    EXPECT_FALSE(m.menu.ui.page->is_shown());
    EXPECT_FALSE(m.menu.handle_event(key(SDL_SCANCODE_DOWN)));  // closed: takes nothing
    EXPECT_EQ(m.menu.top().title, "");                          // the shared empty page
}

// The cursor starts on row 1, so a step either way shows. The wheel's NaN case is expected to step
// down as -1 does, while 0 stays put: NaN compares unequal to 0, so a test for 0 alone doesn't
// catch it.
TEST(MenuStack, KeysAndRepeats) {
    struct Case {
        SDL_Event event;
        int cursor;       // after, from row 1 of "....."
        int activations;  // of row 1
        bool open;
    } cases[] = {
        {key(SDL_SCANCODE_DOWN), 2, 0, true},
        {key(SDL_SCANCODE_DOWN, true), 2, 0, true},  // arrows act on repeats
        {key(SDL_SCANCODE_UP, true), 0, 0, true},
        {key(SDL_SCANCODE_RETURN), 1, 1, true},
        {key(SDL_SCANCODE_RETURN, true), 1, 0, true},  // Enter does not repeat
        {key(SDL_SCANCODE_SPACE), 1, 1, true},
        {key(SDL_SCANCODE_KP_ENTER), 1, 1, true},
        {key(SDL_SCANCODE_ESCAPE), 1, 0, false},
        {key(SDL_SCANCODE_ESCAPE, true), 1, 0, true},
        {key(SDL_SCANCODE_BACKSPACE), 1, 0, false},
        {pad_button(SDL_CONTROLLER_BUTTON_A), 1, 1, true},
        {pad_button(SDL_CONTROLLER_BUTTON_B), 1, 0, false},
        {pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), 2, 0, true},
        {pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP), 0, 0, true},
        {pad_button(SDL_CONTROLLER_BUTTON_X), 1, 0, true},
        {pad_button(SDL_CONTROLLER_BUTTON_START), 1, 0, false},
        {pad_button(SDL_CONTROLLER_BUTTON_BACK), 1, 0, false},
        {pad_button(SDL_CONTROLLER_BUTTON_GUIDE), 1, 0, false},
        {pad_button(SDL_CONTROLLER_BUTTON_TOUCHPAD), 1, 0, false},
        {wheel(1), 0, 0, true},
        {wheel(-1), 2, 0, true},
        {wheel(std::nanf("")), 2, 0, true},
        {wheel(0), 1, 0, true},
    };
    for (auto& c : cases) {
        StartedMenu m;
        std::vector<int> act(5);
        m.menu.open(page_of(".....", &act));
        m.menu.select_row(1);
        EXPECT_TRUE(m.menu.handle_event(c.event));
        // The event is a union, so of the key and the button printed here only the one that fits
        // the event's type means anything.
        SCOPED_TRACE(testing::Message() << "event " << c.event.type << " key " << c.event.key.keysym.scancode
                                        << " button " << int(c.event.cbutton.button));
        EXPECT_EQ(m.menu.menu_open, c.open);
        // Once the menu has closed, the cursor in the table is only a filler and isn't compared.
        if (c.open) {
            EXPECT_EQ(m.menu.cursor, c.cursor);
        }
        EXPECT_EQ(act[1], c.activations);
    }
    StartedMenu m;
    m.menu.open(page_of(".."));
    SDL_Event other{};
    other.type = SDL_JOYBUTTONDOWN;
    EXPECT_FALSE(m.menu.handle_event(other));  // not the menu's
    // A release moves nothing, yet an open menu takes it, unlike the raw joystick event above.
    EXPECT_TRUE(m.menu.handle_event(key_up(SDL_SCANCODE_DOWN)));
}

// A step needs the stick to leave the dead zone, and the next one needs it to come back or to
// cross over. On the Y axis 30000 steps to row 1 and 32767 adds nothing; 16000 arms it again, so
// 16001 steps to row 2. The jump to -32768 steps back to 1 without a stop in the middle.
TEST(MenuStack, TheStickStepsOncePerTilt) {
    StartedMenu m;
    std::vector<int> steps;
    std::vector<MenuItem> rows;
    for (int i = 0; i < 6; ++i) rows.emplace_back("r", "", nullptr, [&steps](int s) { steps.push_back(s); });
    m.menu.open(MenuPage("T", "", rows));
    struct Step {
        int axis, value, cursor;
    } moves[] = {
        {SDL_CONTROLLER_AXIS_LEFTY, 30000, 1}, {SDL_CONTROLLER_AXIS_LEFTY, 32767, 1},  // held: one step
        {SDL_CONTROLLER_AXIS_LEFTY, 16000, 1}, {SDL_CONTROLLER_AXIS_LEFTY, 16001, 2},  // 16000 is the dead zone
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 1},                                         // across to the other side
        {SDL_CONTROLLER_AXIS_LEFTY, -16000, 1}, {SDL_CONTROLLER_AXIS_LEFTY, -20000, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, 30000, 0},                                         // other axes: nothing
    };
    for (auto& s : moves) {
        EXPECT_TRUE(m.menu.handle_event(pad_axis(s.axis, s.value)));
        EXPECT_EQ(m.menu.cursor, s.cursor) << s.value;
    }
    // 20000 steps by 1 and 25000 is still the same tilt. 0 arms the stick again, so the second
    // 20000 gives another 1. -16000 is still inside the dead zone, and -16001 gives the -1.
    for (int v : {20000, 25000, 0, 20000, -16000, -16001}) m.menu.handle_event(pad_axis(SDL_CONTROLLER_AXIS_LEFTX, v));
    EXPECT_EQ(steps, (std::vector<int>{1, 1, -1}));
}

TEST(MenuStack, KeyWaitTakesKeysAndPadsAndEscCancels) {
    StartedMenu m;
    std::vector<int> act(3);
    m.menu.open(page_of("...", &act));
    std::vector<Uint32> seen;
    bool finish = false;
    // The callback's result says whether the wait is over. It reads finish by reference, so the
    // test can let several events through and end the wait later.
    m.menu.wait_for_key("Press a key", [&](const SDL_Event& e) {
        seen.push_back(e.type);
        return finish;
    });
    EXPECT_EQ(m.inner("note"), "Press a key");
    // These are taken but never reach the callback: a repeat, releases, mouse buttons and the
    // wheel. A key still held from opening the wait therefore can't answer it.
    for (SDL_Event e : {key(SDL_SCANCODE_A, true), key_up(SDL_SCANCODE_A), mouse_button(SDL_BUTTON_LEFT, true),
                        mouse_button(SDL_BUTTON_LEFT, false), wheel(1), pad_button(0, 0, false)})
        EXPECT_TRUE(m.menu.handle_event(e));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_BACK)));  // given to the wait, not a close
    // 100 is far inside the menu's dead zone and still reaches the callback, so judging how far an
    // axis has moved is left to the callback.
    EXPECT_TRUE(m.menu.handle_event(pad_axis(0, 100)));
    EXPECT_TRUE(m.menu.handle_event(key(SDL_SCANCODE_RETURN)));
    EXPECT_EQ(seen, (std::vector<Uint32>{SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERAXISMOTION, SDL_KEYDOWN}));
    EXPECT_TRUE(m.menu.menu_open);
    // The Enter given to the wait must not also activate the selected row.
    EXPECT_EQ(act[0], 0);
    finish = true;
    EXPECT_TRUE(m.menu.handle_event(key(SDL_SCANCODE_B)));
    EXPECT_FALSE(m.menu.key_wait);
    EXPECT_EQ(m.inner("note"), "");

    // This callback would end the wait on its first event, so key_wait alone can't show who ended
    // it. The unchanged size of seen does.
    m.menu.wait_for_key("again", [&](const SDL_Event&) { return seen.push_back(0), true; });
    size_t before = seen.size();
    EXPECT_TRUE(m.menu.handle_event(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(m.menu.key_wait);
    EXPECT_EQ(seen.size(), before);  // cancelled without a call
    // Escape ends only the wait; the page under it stays open, where a second Escape would close
    // it.
    EXPECT_TRUE(m.menu.menu_open);
}

// Both rows take away the page that holds the function being run, so activate_selected() must not
// rely on that page or its row after the call.
TEST(MenuStack, ARowMayReplaceOrCloseWhileItRuns) {
    StartedMenu m;
    std::vector<MenuItem> rows;
    rows.emplace_back("replace", "", nullptr, nullptr, [&m] {
        m.menu.replace(MenuPage("New", "", {MenuItem("a", ""), MenuItem("b", "")}));
    });
    rows.emplace_back("close", "", nullptr, nullptr, [&m] { m.menu.back(); });
    m.menu.open(MenuPage("Old", "", rows));
    m.menu.activate_selected();
    EXPECT_EQ(m.menu.top().title, "New");
    EXPECT_EQ(m.inner("rows"), "ab");
    m.menu.open(MenuPage("Old", "", rows));
    m.menu.select_row(1);
    // Counted after select_row(), so that only rows written by the activation itself could change
    // it.
    uint64_t written = m.menu.rows_written;
    m.menu.activate_selected();
    EXPECT_FALSE(m.menu.menu_open);
    EXPECT_EQ(m.menu.rows_written, written);  // closed: not drawn again
}

TEST(MenuStack, EnterIsLoggedWhenAsked) {
    StartedMenu m;
    m.menu.key_log = true;
    std::vector<int> act(2);
    m.menu.open(page_of("..", &act, "Display"));
    // Capture starts after the page is open, so only what the two key events print is compared.
    testing::internal::CaptureStdout();
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));
    m.menu.handle_event(key(SDL_SCANCODE_RETURN, true));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quarrend: menu: Enter on \"row 0\" (item 0 of 2 on \"Display\")\n"
                   "quarrend: menu: Enter on \"row 0\" (item 0 of 2 on \"Display\") (a repeat)\n");
    // The repeat is logged but doesn't activate, so two lines go with one activation.
    EXPECT_EQ(act[0], 1);
}

// Uses a bare Menu because StartedMenu would start it. The last close() has no check of its own:
// it only has to return on a menu that was never opened.
TEST(MenuStack, ClosedOrUnstartedMenuTakesNothing) {
    Menu menu;  // never started: open does nothing
    menu.open(page_of(".."));
    EXPECT_FALSE(menu.menu_open);
    EXPECT_FALSE(menu.handle_event(key(SDL_SCANCODE_RETURN)));
    menu.close();
}

}  // namespace
