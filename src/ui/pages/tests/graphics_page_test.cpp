// The Graphics page over a recording fake of the picture set-up: the scale's and antialiasing's
// holds by key and wraps by click, the flags, which changes set the picture up again, the value
// texts worked back from the renderer's scale, and the page's picture against its golden image.
#include "ui/pages/graphics_page.hpp"
#include "ui/top_page.hpp"

#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

// Stands in for the game's picture set-up. The page works on `settings` and `changed`, and calls
// back through three lambdas that capture `this`, so a fixture has to stay where it is while its
// page is open. `applied` counts the set-ups the page asked for, and `effective` holds the scale
// the renderer ended up with, antialiasing included.
struct GraphicsFixture {
    StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    int applied = 0;
    bool gpu = true;  // whether the fake's set-up gives a GPU renderer
    // Render scale times antialiasing as the renderer runs it. 0 means the processor draws, which
    // is also what the third callback reports as no GPU.
    int effective = 0;
    GraphicsPageInputs inputs() {
        return {started.menu, settings, changed,
                [this] {
                    // Counted here and not in set_up(), so the set-up made by open() leaves
                    // `applied` at 0 and the tests see the page's requests alone.
                    ++applied;
                    set_up();
                },
                [this] { return effective; }, [this] { return effective > 0; }};
    }
    // As the set-up does in a 1920x1080 window: Auto is 3.
    void set_up() {
        // A stored render_scale of 0 is Auto, any positive value is taken as it is.
        const int scale = settings.render_scale > 0 ? settings.render_scale : 3;
        // The product is held to 8: Auto with 4x antialiasing would be 3 * 4 = 12 and becomes 8.
        // Either switch being off, the fake's or the setting's, gives 0.
        effective = gpu && settings.gpu_3d ? std::min(8, scale * settings.antialiasing) : 0;
    }
    // set_up() runs first so that the page finds a renderer's scale to show as soon as it is
    // built. The "Resume" page underneath gives Back a page to return to.
    void open() {
        set_up();
        started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_graphics_page(inputs());
    }
    Menu& menu() { return started.menu; }
};

}  // namespace

TEST(GraphicsPage, ValueTexts) {
    struct Scale {
        int render_scale, effective, antialiasing;
        const char* text;
    };
    // With Auto, the number shown is effective divided by antialiasing: 6 / 2 reads 3x and 8 / 4
    // reads 2x. An effective scale of 0 leaves the bare "Auto". A chosen scale is shown as chosen,
    // so 2 stays "2x" even when the renderer was held to 8 or isn't on the GPU. An antialiasing of
    // 0 must not be divided by, and 1 with 4x must read 1x where whole-number division would give
    // 0.
    const Scale scales[] = {{0, 0, 1, "Auto"},       {0, 3, 1, "Auto (3x)"}, {0, 6, 2, "Auto (3x)"},
                            {0, 8, 4, "Auto (2x)"},  {0, 0, 4, "Auto"},      {2, 8, 4, "2x"},
                            {2, 0, 1, "2x"},         {6, 6, 1, "6x"},        {0, 5, 0, "Auto (5x)"},
                            {0, 1, 4, "Auto (1x)"}};  // a CPU device's Auto, the antialiasing left out
    for (const Scale& c : scales)
        EXPECT_EQ(render_scale_text(c.render_scale, c.effective, c.antialiasing), c.text)
            << c.render_scale << " " << c.effective << " " << c.antialiasing;
    EXPECT_EQ(antialiasing_text(1), "Off");
    EXPECT_EQ(antialiasing_text(2), "2x");
    EXPECT_EQ(antialiasing_text(4), "4x");
    // The first argument is what the settings ask for, the second whether the GPU really draws.
    // The second matters only when the GPU was asked for.
    EXPECT_EQ(renderer_label(false, false), "CPU");
    EXPECT_EQ(renderer_label(false, true), "CPU");
    EXPECT_EQ(renderer_label(true, true), "GPU");
    EXPECT_EQ(renderer_label(true, false), "GPU (not available: CPU)");
}

TEST(GraphicsPage, ScaleAndAntialiasingHeldByKeysWrappedByTheArrowClick) {
    struct Case {
        const char* row;
        int start;
        enum { left, right, enter, click_left, click_right } how;
        int want;
        const char* text;
    };
    // The scale runs from 0 (Auto) to 6 and antialiasing through 1, 2 and 4. At either end an
    // arrow key stays put while a click on the arrow goes round to the other end: Right at 6 keeps
    // 6, a click gives 0. Enter moves one step up.
    const Case cases[] = {
        {"Render scale", 6, Case::right, 6, "6x"},           {"Render scale", 0, Case::left, 0, "Auto (3x)"},
        {"Render scale", 6, Case::click_right, 0, "Auto (3x)"}, {"Render scale", 0, Case::click_left, 6, "6x"},
        {"Render scale", 2, Case::enter, 3, "3x"},           {"Render scale", 1, Case::left, 0, "Auto (3x)"},
        {"Render scale", 3, Case::click_left, 2, "2x"},      {"Antialiasing", 1, Case::left, 1, "Off"},
        {"Antialiasing", 4, Case::right, 4, "4x"},           {"Antialiasing", 4, Case::click_right, 1, "Off"},
        {"Antialiasing", 1, Case::click_left, 4, "4x"},      {"Antialiasing", 1, Case::enter, 2, "2x"},
    };
    for (const Case& c : cases) {
        GraphicsFixture f;
        const bool scale = std::string(c.row) == "Render scale";
        (scale ? f.settings.render_scale : f.settings.antialiasing) = c.start;
        f.open();
        select(f.menu(), c.row);
        switch (c.how) {
            case Case::left: f.menu().handle_event(key(SDL_SCANCODE_LEFT)); break;
            case Case::right: f.menu().handle_event(key(SDL_SCANCODE_RIGHT)); break;
            case Case::enter: f.menu().handle_event(key(SDL_SCANCODE_RETURN)); break;
            case Case::click_left: click_arrow(f.started, false); break;
            case Case::click_right: click_arrow(f.started, true); break;
        }
        // The way is printed as its enum number, from 0 for left to 4 for click_right.
        const std::string at = std::string(c.row) + " from " + std::to_string(c.start) + " way " + std::to_string(c.how);
        EXPECT_EQ(scale ? f.settings.render_scale : f.settings.antialiasing, c.want) << at;
        EXPECT_EQ(value_of(f.menu(), c.row), c.text) << at;
        // Holds for the cases at a held end too: Right at 6 leaves the value alone, yet the page
        // still flags a change and sets the picture up.
        EXPECT_TRUE(f.changed) << at;
        EXPECT_GE(f.applied, 1) << at;
        // The change must leave the cursor on the row it was made from, so that repeated presses
        // keep working on the same setting.
        EXPECT_EQ(f.menu().pages.back().items[size_t(f.menu().cursor)].label, c.row) << at;
    }
}

TEST(GraphicsPage, AutoReadsTheScaleItChoseOnlyWhileTheGpuDraws) {
    GraphicsFixture f;
    f.settings.antialiasing = 2;
    f.open();
    // The set-up gave 3 * 2 = 6, and 6 / 2 reads back as 3.
    EXPECT_EQ(value_of(f.menu(), "Render scale"), "Auto (3x)");
    EXPECT_EQ(value_of(f.menu(), "3D renderer"), "GPU");
    // Auto's 3 with 4x antialiasing is held to 8: the scale worked back reads 2.
    select(f.menu(), "Antialiasing");
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    // The first press goes from 2x to 4x, the second is held at 4x but still counts as a set-up.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(value_of(f.menu(), "Antialiasing"), "4x");
    EXPECT_EQ(value_of(f.menu(), "Render scale"), "Auto (2x)");
    // The processor draws: no scale to show.
    select(f.menu(), "3D renderer");
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    EXPECT_FALSE(f.settings.gpu_3d);
    EXPECT_EQ(value_of(f.menu(), "3D renderer"), "CPU");
    EXPECT_EQ(value_of(f.menu(), "Render scale"), "Auto");
    // Two presses on antialiasing and one on the renderer. A held press that no longer set the
    // picture up would make this 2.
    EXPECT_EQ(f.applied, 3);
    // The GPU asked for, but its renderer can't be set up.
    f.gpu = false;
    // Enter flips the flag back on. The fake now answers 0, so the setting keeps the wish while
    // the row's text tells that the processor draws.
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_TRUE(f.settings.gpu_3d);
    EXPECT_EQ(value_of(f.menu(), "3D renderer"), "GPU (not available: CPU)");
    EXPECT_EQ(value_of(f.menu(), "Render scale"), "Auto");
    // What the page shows is what is drawn now.
    EXPECT_EQ(drawn_value(f.started, "Render scale"), "Auto");
    EXPECT_EQ(drawn_value(f.started, "3D renderer"), "GPU (not available: CPU)");
}

TEST(GraphicsPage, QuadsSetTheRendererUpSmoothMotionOnlyTheSetting) {
    GraphicsFixture f;
    f.open();
    EXPECT_EQ(f.menu().pages.back().title, "Graphics");
    EXPECT_EQ(f.menu().pages.back().note, "");
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Render scale", "Antialiasing", "Quads drawn whole",
                                                           "3D renderer", "Smooth motion", "Back"}));
    select(f.menu(), "Quads drawn whole");
    EXPECT_EQ(value_of(f.menu(), "Quads drawn whole"), "On");
    // A flag has two values, so the right arrow's click on "On" wraps round to "Off".
    click_arrow(f.started, true);
    EXPECT_FALSE(f.settings.quads);
    EXPECT_EQ(value_of(f.menu(), "Quads drawn whole"), "Off");
    EXPECT_EQ(f.applied, 1);
    EXPECT_TRUE(f.changed);

    // Cleared so that the check below sees smooth motion's own change. `applied` is left at 1, and
    // must still be 1 after three presses on this row.
    f.changed = false;
    select(f.menu(), "Smooth motion");
    // Left gives Off, Enter flips to On and Right holds there, so the row ends On.
    f.menu().handle_event(key(SDL_SCANCODE_LEFT));
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_TRUE(f.settings.smooth_motion);
    EXPECT_EQ(value_of(f.menu(), "Smooth motion"), "On");
    EXPECT_TRUE(f.changed);
    EXPECT_EQ(f.applied, 1);

    select(f.menu(), "Back");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // Only the "Resume" page from open() is left.
    EXPECT_EQ(f.menu().pages.size(), 1u);
}

TEST(GraphicsPage, PictureMatchesItsGoldenImage) {
    GraphicsFixture f;
    // Set before open() so that the first build already has it. The picture also depends on the
    // fixture's Auto of 3, so changing that number changes the expected image.
    f.settings.antialiasing = 2;
    f.open();
    select(f.menu(), "Antialiasing");
    expect_page_like_golden(f.started, "graphics");
}
