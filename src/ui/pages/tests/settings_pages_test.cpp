// The Display and Filters pages over recording fakes of the window, the picture set-up and the
// presenter: each row's change by key and by click, what reaches the fakes, the rows that come and
// go, the settings flag, and each page's picture on the CPU rasteriser against its golden image.
#include "ui/pages/display_page.hpp"
#include "ui/pages/filters_page.hpp"
#include "ui/top_page.hpp"

#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

// The page is handed references to these fields and callbacks that capture this, so a fixture has
// to stay in place for as long as its menu is used.
struct DisplayFixture {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    // Each request is kept in order, so a test sees both how often the window was asked and for
    // what.
    std::vector<bool> fullscreen_calls;
    int applied = 0;
    int side = 0;  // what the set-up worked out last
    // Every call gives a new set of inputs over the same fields, so a page built later sees what
    // an earlier one changed.
    DisplayPageInputs inputs() {
        return {started.menu, settings, changed, [this](bool on) { fullscreen_calls.push_back(on); },
                [this] {
                    // The side is worked out again within the apply call, so a page that asks for
                    // it afterwards gets the new shape's answer. Shape 0 gives 0, and any other
                    // value gives 64.
                    ++applied;
                    // As the GPU set-up would: wider shapes give sides.
                    side = settings.picture_shape == 0 ? 0 : 64;
                },
                [this] { return side; }};
    }
    void open() {
        // No apply has run yet, so the side is set here from the stored shape. Without it a page
        // opened at shape 3 would find side 0 and leave out the Widescreen HUD row, and calling
        // apply instead would spoil the count in applied.
        side = settings.picture_shape == 0 ? 0 : 64;
        // A page has to lie below the one under test, or Back and Escape would have nothing to
        // return to.
        started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_display_page(inputs());
    }
    Menu& menu() { return started.menu; }
};

struct FiltersFixture {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    // Looks hold CRT colours, then screen filter; scalings hold the 2D kind, then its softness in
    // percent. Keeping every pair lets a test check the order and the number of calls.
    std::vector<std::pair<int, int>> looks, scalings;
    FiltersPageInputs inputs() {
        return {started.menu, settings, changed, [this](int c, int f) { looks.emplace_back(c, f); },
                [this](int k, int p) { scalings.emplace_back(k, p); }};
    }
    void open() {
        started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_filters_page(inputs());
    }
    Menu& menu() { return started.menu; }
};

}  // namespace

// A step starts from the value shown, not the raw stored one: a stored 9 shows as 21:9, which is
// 4, so Right wraps to 0, and a stored -2 shows as Arcade, so Left wraps to 4. Enter steps forward
// like Right, so 1 becomes 2.
TEST(DisplayPage, PictureShapeWrapsBothWaysFromTheStoredValue) {
    struct Case {
        int stored;
        SDL_Scancode k;
        const char *before, *after;
        int stored_after;
    };
    const Case cases[] = {{0, SDL_SCANCODE_LEFT, "Arcade", "21:9", 4},
                          {4, SDL_SCANCODE_RIGHT, "21:9", "Arcade", 0},
                          {9, SDL_SCANCODE_RIGHT, "21:9", "Arcade", 0},  // the loader's clamp to 4
                          {-2, SDL_SCANCODE_LEFT, "Arcade", "21:9", 4},
                          {1, SDL_SCANCODE_RETURN, "The window's", "16:10", 2},
                          {2, SDL_SCANCODE_RIGHT, "16:10", "16:9", 3}};
    for (const Case& c : cases) {
        // A new fixture for each case starts the flag at false and the apply count at 0, so the
        // checks below speak of one key press.
        DisplayFixture f;
        f.settings.picture_shape = c.stored;
        f.open();
        select(f.menu(), "Picture shape");
        EXPECT_EQ(value_of(f.menu(), "Picture shape"), c.before) << c.stored;
        f.menu().handle_event(key(c.k));
        EXPECT_EQ(value_of(f.menu(), "Picture shape"), c.after) << c.stored;
        EXPECT_EQ(f.settings.picture_shape, c.stored_after);
        EXPECT_TRUE(f.changed);
        EXPECT_EQ(f.applied, 1);
        // Going from Arcade to 21:9 adds the HUD row and going back removes it, so the cursor is
        // checked by label to prove that rebuilding the rows did not move it to another one.
        EXPECT_EQ(f.menu().pages.back().items[size_t(f.menu().cursor)].label, "Picture shape");
    }
}

TEST(DisplayPage, WidescreenHudRowFollowsTheSidesInEffect) {
    const std::vector<std::string> narrow = {"Fullscreen", "Picture shape", "Show FPS", "Network status", "Back"};
    {
        // Any shape without sides (the 3D drawn by the processor) shows no row.
        DisplayFixture cpu;
        cpu.settings.picture_shape = 3;
        cpu.open();
        // open() has just set the side to 64 for shape 3, so it is put back to 0 afterwards. The
        // rows are chosen when the page is built, which is why the page is then built anew and
        // replaced.
        cpu.side = 0;
        cpu.menu().replace(build_display_page(cpu.inputs()));
        EXPECT_EQ(labels(cpu.menu()), narrow);
    }
    DisplayFixture f;
    f.settings.picture_shape = 3;
    f.open();
    const std::vector<std::string> wide = {"Fullscreen", "Picture shape", "Widescreen HUD", "Show FPS", "Network status",
                                           "Back"};
    EXPECT_EQ(labels(f.menu()), wide);
    EXPECT_EQ(f.menu().pages.back().title, "Display");
    select(f.menu(), "Widescreen HUD");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_TRUE(f.settings.hud_corners);
    // The HUD flag goes through the same apply callback as the shape, once for one press.
    EXPECT_EQ(f.applied, 1);
    EXPECT_EQ(value_of(f.menu(), "Widescreen HUD"), "On");
    // "Arcade" removes the row at once, the cursor kept on the shape.
    select(f.menu(), "Picture shape");
    // The shape goes from 3 to 4 and then wraps to 0. The side stays 64 after the first press and
    // drops to 0 after the second, and that takes the row away.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(value_of(f.menu(), "Picture shape"), "Arcade");
    EXPECT_EQ(labels(f.menu()), narrow);
    // Picture shape is at index 1 in both lists because the HUD row sits below it, so its going
    // leaves the index right.
    EXPECT_EQ(f.menu().cursor, 1);
}

TEST(DisplayPage, FlagsFlipWhateverTheStepAndActAtOnce) {
    DisplayFixture f;
    f.open();
    select(f.menu(), "Fullscreen");
    // Left, Enter and Right each flip the flag, so starting from off the window is asked for on,
    // off and on. A Left that meant "off" would break the first value.
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(f.fullscreen_calls, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(f.settings.fullscreen);
    EXPECT_EQ(value_of(f.menu(), "Fullscreen"), "On");
    EXPECT_TRUE(f.changed);

    // Cleared so that the check further down can be met by the Network status row alone.
    f.changed = false;
    select(f.menu(), "Network status");
    EXPECT_EQ(value_of(f.menu(), "Network status"), "On");
    // The second argument picks the arrow, false being the left one. For a flag it flips the
    // value, here from On to Off.
    click_arrow(f.started, false);
    EXPECT_FALSE(f.settings.show_net);
    EXPECT_TRUE(f.changed);
    EXPECT_EQ(f.applied, 0);  // neither touches the picture
}

TEST(DisplayPage, ShowFpsOffHidesTheLineBeforeTheMenuCloses) {
    DisplayFixture f;
    f.settings.show_fps = true;
    f.open();
    f.menu().show_fps("57.5 FPS");
    // The line has to be up first, or the later check that it is hidden would pass without the row
    // doing anything.
    ASSERT_TRUE(f.menu().fps_shown);
    select(f.menu(), "Show FPS");
    // Turning the setting off has to take the line down itself, as the menu is still open and
    // nothing else in the test would hide it.
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_FALSE(f.settings.show_fps);
    EXPECT_FALSE(f.menu().fps_shown);
    EXPECT_TRUE(f.menu().menu_open);
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_TRUE(f.settings.show_fps);
    EXPECT_FALSE(f.menu().fps_shown);  // the main loop writes it at its next measurement
}

// Opening the page and leaving it again must not set the settings flag, since no row was changed.
TEST(DisplayPage, BackReturnsToThePageBelow) {
    DisplayFixture f;
    f.open();
    select(f.menu(), "Back");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().pages.size(), 1u);
    EXPECT_FALSE(f.changed);
}

// CRT colours has six choices, so Left from 0 gives 5, and Screen filter has three, so Right from
// 2 gives 0. The presenter gets both values whichever row moved: from colours 3 and filter 2,
// stepping the filter sends 3 and 0.
TEST(FiltersPage, ChoicesWrapAndReachThePresenter) {
    struct Case {
        const char* row;
        int crt, filter;
        SDL_Scancode k;
        const char* after;
        std::pair<int, int> look;
    };
    const Case cases[] = {{"CRT colours", 0, 0, SDL_SCANCODE_LEFT, "PAL (6500 K)", {5, 0}},
                          {"CRT colours", 5, 2, SDL_SCANCODE_RIGHT, "Off", {0, 2}},
                          {"CRT colours", 1, 1, SDL_SCANCODE_RETURN, "Sony PVM (9300 K)", {2, 1}},
                          {"Screen filter", 3, 2, SDL_SCANCODE_RIGHT, "Off", {3, 0}},
                          {"Screen filter", 0, 0, SDL_SCANCODE_LEFT, "CRT", {0, 2}}};
    for (const Case& c : cases) {
        FiltersFixture f;
        f.settings.crt_colours = c.crt;
        f.settings.screen_filter = c.filter;
        f.open();
        select(f.menu(), c.row);
        f.menu().handle_event(key(c.k));
        EXPECT_EQ(value_of(f.menu(), c.row), c.after) << c.row << " " << c.crt << "," << c.filter;
        // Comparing the whole list proves that one key makes one call and that opening the page
        // makes none.
        EXPECT_EQ(f.looks, (std::vector<std::pair<int, int>>{c.look})) << c.row;
        EXPECT_TRUE(f.scalings.empty());
        EXPECT_TRUE(f.changed);
    }
}

// Kind 0, Sharp, has no softness row. The other four kinds each keep their own percentage in the
// slot of layers_2d_softness that has the kind's number.
TEST(FiltersPage, SoftnessRowComesWithAKindAndKeepsEachKindsOwn) {
    FiltersFixture f;
    f.settings.layers_2d = 0;
    f.open();
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"CRT colours", "Screen filter", "2D scaling", "Back"}));
    select(f.menu(), "2D scaling");
    // Kind 0 becomes 1, and the softness row appears directly below the cursor, which therefore
    // stays at 2.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(value_of(f.menu(), "2D scaling"), "Sharp-smooth");
    EXPECT_EQ(labels(f.menu()),
              (std::vector<std::string>{"CRT colours", "Screen filter", "2D scaling", "2D softness", "Back"}));
    EXPECT_EQ(value_of(f.menu(), "2D softness"), "25%");
    EXPECT_EQ(f.menu().cursor, 2);
    // Smooth at 60%, then Bicubic shows its own, and Smooth its 60% again.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    select(f.menu(), "2D softness");
    // Each press takes off 5, so eight of them bring Smooth from 100 down to 60.
    for (int i = 0; i < 8; ++i) f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(value_of(f.menu(), "2D softness"), "60%");
    select(f.menu(), "2D scaling");
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(value_of(f.menu(), "2D softness"), "100%");
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(value_of(f.menu(), "2D scaling"), "Smooth");
    EXPECT_EQ(value_of(f.menu(), "2D softness"), "60%");
    // Each kind change sends the new kind's own softness.
    ASSERT_GE(f.scalings.size(), 4u);
    EXPECT_EQ(f.scalings.front(), std::make_pair(1, 25));
    // The last two calls are the move to Bicubic and the move back to Smooth. Counting from the
    // end skips the calls made while the softness was being stepped.
    EXPECT_EQ(f.scalings[f.scalings.size() - 2], std::make_pair(3, 100));
    EXPECT_EQ(f.scalings.back(), std::make_pair(2, 60));
    // Sharp again: the row goes; Left from Sharp wraps to Biquintic.
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    // Two presses go from 2 through 1 to 0. For a label that is not on the page value_of answers
    // "<no row>".
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(value_of(f.menu(), "2D softness"), "<no row>");
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(value_of(f.menu(), "2D scaling"), "Biquintic");
    // Of the five slots just Smooth's differs from what the rows showed at first, so passing
    // through the other kinds wrote nothing into theirs.
    EXPECT_EQ(f.settings.layers_2d_softness, (std::array<int32_t, 5>{0, 25, 60, 100, 100}));
}

// Keys stop at the ends and arrow clicks go round: at 100 a Right key leaves 100, while a click on
// the right arrow gives 0. Between the ends both move by 5, so 25 becomes 30 or 20.
TEST(FiltersPage, SoftnessHeldByKeysAndWrappedByTheArrowClick) {
    struct Case {
        int start;
        bool click;
        bool right;
        int want;
    };
    const Case cases[] = {{100, false, true, 100}, {0, false, false, 0},  {100, true, true, 0},
                          {0, true, false, 100},   {25, false, true, 30}, {25, true, false, 20}};
    for (const Case& c : cases) {
        FiltersFixture f;
        f.settings.layers_2d = 2;
        // The slot has to match the kind set above, as the row edits the softness of the kind in
        // use.
        f.settings.layers_2d_softness[2] = c.start;
        f.open();
        select(f.menu(), "2D softness");
        if (c.click)
            click_arrow(f.started, c.right);
        else
            f.menu().handle_event(key(c.right ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT));
        EXPECT_EQ(f.settings.layers_2d_softness[2], c.want) << c.start << (c.click ? " click " : " key ") << c.right;
        EXPECT_EQ(value_of(f.menu(), "2D softness"), std::to_string(c.want) + "%");
        // A step held at an end still reaches the presenter: Right at 100 sends kind 2 with 100
        // again.
        ASSERT_FALSE(f.scalings.empty());
        EXPECT_EQ(f.scalings.back(), std::make_pair(2, c.want));
    }
}

TEST(SettingsPages, TheTopPageLeadsToEachSection) {
    DisplayFixture f;
    // Filters gets a flag of its own while sharing the menu and settings with Display, so the end
    // of the test can tell which page set what.
    bool filters_changed = false;
    std::vector<std::pair<int, int>> looks;
    // There is no scaling callback here, so the test must keep to the CRT colours row and step no
    // 2D row.
    FiltersPageInputs filters{f.menu(), f.settings, filters_changed, [&](int c, int s) { looks.emplace_back(c, s); },
                              nullptr};
    std::atomic<bool> running{true};
    const DisplayPageInputs display = f.inputs();
    // The top page takes its sections by address, so both inputs are named locals that outlast the
    // key presses. A section that is not given, such as Sound here, gets no row.
    TopPageInputs top{f.menu(), running, &display, &filters};
    open_top_page(top);
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Display", "Filters", "Quit"}));
    EXPECT_EQ(f.menu().cursor, 0);
    f.menu().handle_event(key(SDL_SCANCODE_DOWN));
    EXPECT_EQ(f.started.inner("note"),
              "Fullscreen, the picture's shape, the widescreen HUD, the frame rate and the network status.");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().pages.back().title, "Display");
    f.menu().handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(f.menu().pages.size(), 1u);
    // Coming back puts the cursor on Display again, so one Down is enough to reach Filters.
    EXPECT_EQ(f.menu().cursor, 1);
    f.menu().handle_event(key(SDL_SCANCODE_DOWN));
    EXPECT_EQ(f.started.inner("note"),
              "The arcade picture's look: CRT colours, the screen filter, the 2D's scaling and softness.");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().pages.back().title, "Filters");
    // The new page starts on its first row, CRT colours, so Right takes 0 to 1 and sends it with
    // filter 0.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(looks, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_TRUE(filters_changed);
    EXPECT_FALSE(f.changed);
}

TEST(SettingsPages, PicturesMatchTheirGoldenImages) {
    {
        DisplayFixture f;
        // A shape with sides, so that the Widescreen HUD row is in the picture too.
        f.settings.picture_shape = 3;
        f.open();
        select(f.menu(), "Picture shape");
        expect_page_like_golden(f.started, "display");
    }
    {
        FiltersFixture f;
        f.settings.crt_colours = 1;
        f.open();
        // The 2D kind is left at its default, and this row is on the page as long as that default
        // is not Sharp.
        select(f.menu(), "2D softness");
        expect_page_like_golden(f.started, "filters");
    }
}
