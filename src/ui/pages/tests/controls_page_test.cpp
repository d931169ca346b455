// The Controls page on SDL's virtual pads: the device over two pads and the keyboard (by keys and
// by the arrows' clicks, also over two pads of one model), a pad unplugged while the page is open,
// Delete on each kind of row per device, each refusal's notice through the rows that start the
// captures, the reset with player 2 holding a hotkey's default key, and the page's picture against
// its golden image. No test may change player 2's bindings.
#include "ui/pages/controls_page.hpp"
#include "ui/top_page.hpp"

#include "ui/pages/tests/page_rows.hpp"
#include "ui/tests/pad_fixture.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

// Keeps a copy of player 2's bindings beside the live settings and compares the two after each
// test. A test that changes player 2's keys on purpose has to take p2_keys again, or the tear-down
// fails.
struct ControlsPage : PadFixture {
    StartedMenu m;
    tools::Settings settings;
    bool changed = false;
    NoticeBoard notices;
    // Holds references to the settings, the flag and the notices, so it is declared after them:
    // members are built in the order of declaration and destroyed in reverse.
    Controls controls{settings, changed, list, held, notices};
    // These start as zeros, so a test that doesn't go through open() must fill them itself.
    std::array<int32_t, 10> p2_keys{}, p2_pad_keys{};
    std::string p2_pad = "03000000de2800000512000010010000";

    void SetUp() override {
        // The base's set-up runs first here and its tear-down last below, so this class's part
        // lies within the base's.
        PadFixture::SetUp();
        settings.pads[1] = p2_pad;
    }
    void TearDown() override {
        EXPECT_EQ(settings.keys[1], p2_keys) << "player 2's keys changed";
        EXPECT_EQ(settings.pad_keys[1], p2_pad_keys) << "player 2's pad codes changed";
        EXPECT_EQ(settings.pads[1], p2_pad);
        PadFixture::TearDown();
    }
    // Opens the page over a top page; player 2's bindings as they are now are the ones to keep.
    void open() {
        p2_keys = settings.keys[1];
        p2_pad_keys = settings.pad_keys[1];
        // A page beneath gives Back somewhere to go: leaving the Controls page then shows as one
        // page left on the stack.
        m.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_controls_page({m.menu, controls});
    }
    Menu& menu() { return m.menu; }
    void give(const std::vector<SDL_Event>& es) {
        for (const SDL_Event& e : es) m.menu.handle_event(e);
    }
    void hit(SDL_Scancode k) { m.menu.handle_event(key(k)); }
    std::string drawn(const std::string& label) { return drawn_value(m, label); }
};

TEST_F(ControlsPage, RowsInOrder) {
    open();
    EXPECT_EQ(menu().pages.back().title, "Controls");
    EXPECT_EQ(m.inner("note"), "The keyboard or a pad: whose buttons to set below. Both play; the pad chosen here is "
                               "this player's. A pad's left stick moves too, and Guide (or Back + Start) opens the "
                               "menu.");
    EXPECT_EQ(labels(menu()),
              (std::vector<std::string>{"Device", "Coin", "Start", "Up", "Down", "Left", "Right", "Beat", "Charge",
                                        "Jump", "Shift", "Menu", "Save state", "Load state", "Screenshot",
                                        "Reset to defaults", "Back"}));
    // Each note below is that of the selected row, so the selection has to come first.
    select(menu(), "Charge");
    EXPECT_EQ(m.inner("note"), "Enter: change. Delete: none.");
    select(menu(), "Load state");
    EXPECT_EQ(m.inner("note"), "Opens your saves, newest first: Enter loads one. A key, or with a pad chosen above, a "
                               "button (any player's pad); not an action's. Delete (pad: Y): none.");
    select(menu(), "Back");
    hit(SDL_SCANCODE_RETURN);
    // Enter on Back has closed the Controls page and left the top page that open() put there.
    EXPECT_EQ(menu().pages.size(), 1u);
}

TEST_F(ControlsPage, DeviceOverTwoPadsAndTheKeyboard) {
    open();
    select(menu(), "Device");
    EXPECT_EQ(value_of(menu(), "Device"), "Keyboard (no pad connected)");
    // With no pad the keyboard is the only device, so Right, Left and Enter have nowhere to go.
    // The checks after the loop make sure that such a press doesn't mark the settings either.
    for (SDL_Scancode k : {SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN}) {
        hit(k);
        EXPECT_EQ(value_of(menu(), "Device"), "Keyboard (no pad connected)");
    }
    EXPECT_EQ(list.choice, 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(value_of(menu(), "Coin"), "5");
    EXPECT_EQ(value_of(menu(), "Beat"), "Z");

    VirtualPad& ps4 = attach("ps4");
    VirtualPad& xbox = attach("xbox");
    menu().refresh_page();  // as the main loop does when a pad comes
    // The pads came while the page was open: the row loses its "no pad connected", but the choice
    // stays on the keyboard until the player steps.
    EXPECT_EQ(drawn("Device"), "Keyboard");
    // One way of stepping the Device row and what must hold after it. The steps follow on from
    // each other, so their order matters.
    struct Step {
        enum { key_left, key_right, enter, click_left, click_right } how;
        const char* device;
        const char* beat;
        VirtualPad* saved;  // player 1's pad in the settings afterwards
    };
    // The ring is keyboard, PS4 pad, Xbox pad and round again, and Enter steps forward like Right.
    // The third step reaches the keyboard with the Xbox pad still saved; the sixth does the same
    // from the other side with the PS4 pad.
    const Step steps[] = {{Step::key_right, "Virtual PS4 pad", "Cross", &ps4},
                          {Step::enter, "Virtual Xbox 360 pad", "A", &xbox},
                          {Step::key_right, "Keyboard", "Z", &xbox},  // the keyboard leaves the saved pad
                          {Step::key_left, "Virtual Xbox 360 pad", "A", &xbox},
                          {Step::click_left, "Virtual PS4 pad", "Cross", &ps4},
                          {Step::click_left, "Keyboard", "Z", &ps4},
                          {Step::click_right, "Virtual PS4 pad", "Cross", &ps4}};
    for (const Step& s : steps) {
        switch (s.how) {
            case Step::key_left: hit(SDL_SCANCODE_LEFT); break;
            case Step::key_right: hit(SDL_SCANCODE_RIGHT); break;
            case Step::enter: hit(SDL_SCANCODE_RETURN); break;
            case Step::click_left: click_arrow(m, false); break;
            case Step::click_right: click_arrow(m, true); break;
        }
        EXPECT_EQ(value_of(menu(), "Device"), s.device) << s.how;
        EXPECT_EQ(drawn("Beat"), s.beat) << s.device;
        // The settings keep player 1's pad by its GUID, while the choice on the page goes by the
        // id of the connected pad.
        EXPECT_EQ(settings.pads[0], pad_guid(listed(*s.saved))) << s.device;
    }
    EXPECT_TRUE(changed);
    // The last step left the PS4 pad chosen, so these rows show the pad's bindings, which start
    // empty, and not the keyboard's Esc and F9.
    EXPECT_EQ(value_of(menu(), "Menu"), "None");
    EXPECT_EQ(value_of(menu(), "Save state"), "None");
}

TEST_F(ControlsPage, ArrowClicksStepThroughTwoPadsOfOneName) {
    VirtualPad& a = attach("ps4");
    VirtualPad& b = attach("ps4");
    open();
    select(menu(), "Device");
    // The choice is a pad's id plus one, as SDL counts ids from 0 and 0 here means the keyboard.
    // Ids tell apart two pads that read the same on the page.
    const uint32_t want[] = {uint32_t(a.id) + 1, uint32_t(b.id) + 1, 0, uint32_t(a.id) + 1};
    for (uint32_t choice : want) {
        click_arrow(m, true);
        EXPECT_EQ(list.choice, choice);
    }
    click_arrow(m, false);
    EXPECT_EQ(list.choice, 0u);
    // Left from the keyboard wraps round to the last pad.
    click_arrow(m, false);
    EXPECT_EQ(list.choice, uint32_t(b.id) + 1);
}

TEST_F(ControlsPage, APadUnpluggedMidPageLeavesTheKeyboard) {
    VirtualPad& ps4 = attach("ps4");
    open();
    select(menu(), "Device");
    hit(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(value_of(menu(), "Device"), "Virtual PS4 pad");
    // Taken before the pad goes: unplugging must move the choice to the keyboard but leave the
    // saved pad in the settings.
    const std::string guid = settings.pads[0];
    detach(ps4);
    menu().refresh_page();  // the main loop's, on the pad's removal
    EXPECT_EQ(drawn("Device"), "Keyboard (no pad connected)");
    EXPECT_EQ(list.choice, 0u);
    EXPECT_EQ(settings.pads[0], guid);
    EXPECT_EQ(drawn("Beat"), "Z");
    // Every row acts on the keyboard now.
    select(menu(), "Beat");
    hit(SDL_SCANCODE_DELETE);
    // Index 6 is Beat, counting the action rows from Coin at 0. The pad's code for it stays 1,
    // which is SDL's button A (0) plus one.
    EXPECT_EQ(settings.keys[0][6], 0);
    EXPECT_EQ(settings.pad_keys[0][6], 1);
    // Enter starts the wait for a key, and the prompt shows that it asks for a key, not a button,
    // now that the pad is gone.
    hit(SDL_SCANCODE_RETURN);
    EXPECT_EQ(m.inner("note"), "Press a key for Beat (Esc: cancel)");
    hit(SDL_SCANCODE_X);
    EXPECT_EQ(settings.keys[0][6], SDL_SCANCODE_X);
    EXPECT_EQ(drawn("Beat"), "X");
}

TEST_F(ControlsPage, DeleteClearsOnlyTheDeviceInUse) {
    // Names the binding that Delete must clear and the same row's binding on the other device,
    // which must stay. The pointers lead into the fixture's settings, so they see each change as
    // it is made.
    struct Case {
        bool pad;
        const char* row;
        int32_t* key;      // the binding Delete clears (null: none)
        int32_t* other;    // the other device's, which stays
        bool marks;
        const char* after;
    };
    // Beat is index 6 of the actions and Load state index 1 of the hotkeys. The keyboard's Menu
    // row has nothing to clear: it goes on showing Esc, and Delete there must not mark the
    // settings.
    const Case cases[] = {
        {false, "Beat", &settings.keys[0][6], &settings.pad_keys[0][6], true, "None"},
        {true, "Beat", &settings.pad_keys[0][6], &settings.keys[0][6], true, "None"},
        {false, "Load state", &settings.hotkeys[1], &settings.pad_hotkeys[1], true, "None"},
        {true, "Load state", &settings.pad_hotkeys[1], &settings.hotkeys[1], true, "None"},
        {false, "Menu", nullptr, &settings.pad_menu_button, false, "Esc"},
        {true, "Menu", &settings.pad_menu_button, nullptr, true, "None"},
    };
    VirtualPad& pad = attach("xbox");
    open();
    for (const Case& c : cases) {
        // The case before has cleared one of these, so all are set again. Pad bindings hold SDL's
        // button number plus one, leaving 0 for none.
        settings.keys[0][6] = SDL_SCANCODE_Z;
        settings.pad_keys[0][6] = 1;
        settings.hotkeys[1] = SDL_SCANCODE_F10;
        settings.pad_hotkeys[1] = SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1;
        settings.pad_menu_button = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER + 1;
        held = pad.id;
        // Sets the device directly, so that a case doesn't depend on stepping the Device row.
        list.choice = c.pad ? uint32_t(pad.id) + 1 : 0;
        changed = false;
        // Read after the bindings are set and before Delete, so it is the value that must survive.
        // It isn't compared when the row has no binding on the other device.
        const int32_t other = c.other ? *c.other : 0;
        select(menu(), c.row);
        hit(SDL_SCANCODE_DELETE);
        const std::string at = std::string(c.row) + (c.pad ? " on the pad" : " on the keyboard");
        if (c.key) EXPECT_EQ(*c.key, 0) << at;
        if (c.other) EXPECT_EQ(*c.other, other) << at;
        EXPECT_EQ(changed, c.marks) << at;
        EXPECT_EQ(value_of(menu(), c.row), c.after) << at;
        // Only clearing the pad's menu button empties held; the other five cases must leave it as
        // set above.
        EXPECT_EQ(bool(held), !(c.pad && std::string(c.row) == "Menu")) << at;
    }
}

TEST_F(ControlsPage, EachRefusalsNoticeFromItsRow) {
    VirtualPad& pad = attach("xbox");
    // One refused press: the row that starts the wait, an optional change that creates the clash,
    // the key or button pressed, and the texts that must appear.
    struct Case {
        bool pad;
        const char* row;
        std::function<void(tools::Settings&)> set;
        SDL_Scancode k;  // a key, else the button below
        int button;
        const char* prompt;  // "": no wait starts
        const char* notice;
    };
    const auto none = [](tools::Settings&) {};
    // Several cases lean on the default bindings: F9 is the Save state hotkey, Z is player 1's
    // Beat and the pad's A button is Beat too. The two Jump cases make their own clash first, by
    // giving the shoulder button they press to the menu or to a hotkey.
    const Case cases[] = {
        {false, "Coin", none, SDL_SCANCODE_F1, 0, "Press a key for Coin (Esc: cancel)", "THE WINDOW KEEPS THAT KEY"},
        {false, "Coin", none, SDL_SCANCODE_F9, 0, "Press a key for Coin (Esc: cancel)", "KEY USED BY A HOTKEY"},
        {false, "Save state", none, SDL_SCANCODE_Z, 0, "Press a key for Save state (Esc: cancel)", "KEY ALREADY USED"},
        // Player 2's Coin.
        {false, "Screenshot", none, SDL_SCANCODE_6, 0, "Press a key for Screenshot (Esc: cancel)", "KEY ALREADY USED"},
        {false, "Load state", none, SDL_SCANCODE_F6, 0, "Press a key for Load state (Esc: cancel)",
         "THE WINDOW KEEPS THAT KEY"},
        {false, "Menu", none, SDL_SCANCODE_UNKNOWN, 0, "", "ESC ALWAYS OPENS THE MENU"},
        {true, "Jump", [](tools::Settings& s) { s.pad_menu_button = SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1; },
         SDL_SCANCODE_UNKNOWN, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "Press a button for Jump (Guide or Esc: cancel)",
         "BUTTON OPENS THE MENU"},
        {true, "Jump", [](tools::Settings& s) { s.pad_hotkeys[2] = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER + 1; },
         SDL_SCANCODE_UNKNOWN, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "Press a button for Jump (Guide or Esc: cancel)",
         "BUTTON USED BY A HOTKEY"},
        {true, "Screenshot", none, SDL_SCANCODE_UNKNOWN, SDL_CONTROLLER_BUTTON_A,
         "Press a button for Screenshot (Guide or Esc: cancel)", "BUTTON ALREADY USED"},
        {true, "Menu", none, SDL_SCANCODE_UNKNOWN, SDL_CONTROLLER_BUTTON_X, "Press a button for the menu (B or Esc: cancel)",
         "BUTTON ALREADY USED"},
    };
    open();
    for (const Case& c : cases) {
        // Copied before the case makes its clash, and put back at the end of the pass so that the
        // clash doesn't reach the next case.
        const tools::Settings before = settings;
        c.set(settings);
        list.choice = c.pad ? uint32_t(pad.id) + 1 : 0;
        // Ends the notice of the case before, so the one checked below has to come from this
        // press.
        notices.expiry = 0;
        changed = false;
        select(menu(), c.row);
        hit(SDL_SCANCODE_RETURN);
        const std::string at = std::string(c.row) + " " + c.notice;
        // An empty prompt means that no wait may start: Enter on the keyboard's Menu row gives its
        // notice straight away.
        EXPECT_EQ(bool(menu().key_wait), *c.prompt != 0) << at;
        if (*c.prompt) {
            EXPECT_EQ(m.inner("note"), c.prompt) << at;
            if (c.k != SDL_SCANCODE_UNKNOWN) {
                hit(c.k);
            } else {
                give(press(pad, c.button));
                // Lets the button go so that the next press of it counts as a new one. The events
                // of the release are not passed to the menu.
                press(pad, c.button, false);
            }
            EXPECT_TRUE(menu().key_wait) << at;  // refused: still waiting
            // Esc ends the wait and nothing more: the page must still be Controls afterwards, and
            // the notice must still be there to read.
            hit(SDL_SCANCODE_ESCAPE);
            EXPECT_FALSE(menu().key_wait) << at;
        }
        EXPECT_EQ(notice_now(notices), c.notice) << at;
        // Neither the refused press nor the cancel may mark the settings as changed.
        EXPECT_FALSE(changed) << at;
        EXPECT_EQ(menu().pages.back().title, "Controls") << at;
        settings = before;
    }
    // The same rows take a free key or button.
    list.choice = 0;
    // X isn't bound to anything by default, so this wait takes it at the first press.
    select(menu(), "Coin");
    hit(SDL_SCANCODE_RETURN);
    hit(SDL_SCANCODE_X);
    EXPECT_EQ(settings.keys[0][0], SDL_SCANCODE_X);
    list.choice = uint32_t(pad.id) + 1;
    select(menu(), "Save state");
    hit(SDL_SCANCODE_RETURN);
    give(press(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK));
    // An accepted button ends the wait at once, without Esc, unlike the refused ones above.
    EXPECT_FALSE(menu().key_wait);
    EXPECT_EQ(settings.pad_hotkeys[0], SDL_CONTROLLER_BUTTON_RIGHTSTICK + 1);
    EXPECT_EQ(value_of(menu(), "Save state"), "Right stick press");
    // The pad's hotkey was set, so the keyboard's for the same row keeps its default.
    EXPECT_EQ(settings.hotkeys[0], SDL_SCANCODE_F9);
    EXPECT_TRUE(changed);
}

TEST_F(ControlsPage, ResetOnTheKeyboardSkipsAHotkeyKeyPlayer2Holds) {
    // A freshly made Settings holds the defaults that the reset is compared with.
    const tools::Settings defaults;
    // Where player 2's Coin sits, and the hotkeys that the reset must leave, as values and as the
    // rows' texts.
    struct Case {
        int32_t p2_coin;
        std::array<int32_t, 3> hotkeys;
        const char *save, *load, *screenshot;
    };
    // In the first three cases player 2's Coin takes the default key of one hotkey, which must end
    // as none while the other two get their defaults. With Coin on 6 nothing clashes and all three
    // come back.
    const Case cases[] = {{SDL_SCANCODE_F9, {0, SDL_SCANCODE_F10, SDL_SCANCODE_F12}, "None", "F10", "F12"},
                          {SDL_SCANCODE_F10, {SDL_SCANCODE_F9, 0, SDL_SCANCODE_F12}, "F9", "None", "F12"},
                          {SDL_SCANCODE_F12, {SDL_SCANCODE_F9, SDL_SCANCODE_F10, 0}, "F9", "F10", "None"},
                          {SDL_SCANCODE_6, {SDL_SCANCODE_F9, SDL_SCANCODE_F10, SDL_SCANCODE_F12}, "F9", "F10", "F12"}};
    for (const Case& c : cases) {
        tools::Settings& s = settings;
        s.keys[1][0] = c.p2_coin;
        // Player 1's keys and the hotkeys are moved first, so that the reset has something to
        // undo. The pad's values further down are there to show that it doesn't touch them.
        s.keys[0] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        s.hotkeys = {SDL_SCANCODE_F11, SDL_SCANCODE_F3, SDL_SCANCODE_F4};
        s.pad_keys[0][0] = 9;
        s.pad_hotkeys = {10, 11, 0};
        s.pad_menu_button = 17;
        changed = false;
        // The first case opens the page and the later ones go on with it, so the reset is also
        // tried repeatedly on one open page.
        if (menu().pages.empty()) open();
        // This case moved player 2's Coin on purpose, so the copy for the tear-down is taken again
        // before the reset. Any change after this point still fails there.
        p2_keys = s.keys[1];
        select(menu(), "Reset to defaults");
        hit(SDL_SCANCODE_RETURN);
        const std::string at = "player 2's Coin on " + std::to_string(c.p2_coin);
        EXPECT_EQ(s.keys[0], defaults.keys[0]) << at;
        EXPECT_EQ(s.hotkeys, c.hotkeys) << at;
        EXPECT_EQ(value_of(menu(), "Save state"), c.save) << at;
        EXPECT_EQ(value_of(menu(), "Load state"), c.load) << at;
        EXPECT_EQ(value_of(menu(), "Screenshot"), c.screenshot) << at;
        EXPECT_EQ(drawn("Coin"), "5") << at;
        // The pad's bindings are another device's.
        EXPECT_EQ(s.pad_keys[0][0], 9) << at;
        EXPECT_EQ(s.pad_hotkeys, (std::array<int32_t, 3>{10, 11, 0})) << at;
        EXPECT_EQ(s.pad_menu_button, 17) << at;
        EXPECT_TRUE(changed) << at;
    }
}

TEST_F(ControlsPage, ResetOnAPadTakesItsMenuButtonAndHotkeys) {
    VirtualPad& pad = attach("ps4");
    const tools::Settings defaults;
    // Pad and keyboard bindings are both given values of their own, so that the reset of one and
    // the keeping of the other can be told apart.
    settings.pad_keys[0] = {2, 3, 4, 1, 9, 10, 11, 1004, 1005, 1008};
    settings.pad_menu_button = SDL_CONTROLLER_BUTTON_PADDLE1 + 1;
    settings.pad_hotkeys = {10, 11, 22};
    settings.keys[0][0] = SDL_SCANCODE_X;
    settings.hotkeys[0] = SDL_SCANCODE_F11;
    open();
    select(menu(), "Device");
    // One step from the keyboard reaches the only pad, and choosing a pad also saves it in the
    // settings.
    hit(SDL_SCANCODE_RIGHT);
    held = pad.id;
    // Cleared after the Device step, so that the flag found set at the end comes from the reset.
    changed = false;
    select(menu(), "Reset to defaults");
    hit(SDL_SCANCODE_RETURN);
    EXPECT_EQ(settings.pad_keys[0], defaults.pad_keys[0]);
    // The pad has no menu button by default, so the reset empties it, and held goes with it as it
    // does on Delete.
    EXPECT_EQ(settings.pad_menu_button, 0);
    EXPECT_FALSE(held);
    EXPECT_EQ(settings.pad_hotkeys, (std::array<int32_t, 3>{0, 0, 0}));
    // The reverse of the keyboard's reset: the key and the hotkey set above must stay while the
    // pad is chosen.
    EXPECT_EQ(settings.keys[0][0], SDL_SCANCODE_X);
    EXPECT_EQ(settings.hotkeys[0], SDL_SCANCODE_F11);
    EXPECT_TRUE(changed);
    EXPECT_EQ(drawn("Menu"), "None");
    EXPECT_EQ(drawn("Beat"), "Cross");
}

TEST_F(ControlsPage, TheTopPageLeadsToGraphicsAndControls) {
    std::atomic<bool> running{true};
    // The null pointers leave out the picture set-up, so the pages opened below have only the
    // settings to read.
    DisplayPageInputs display{menu(), settings, changed, nullptr, nullptr, nullptr};
    FiltersPageInputs filters{menu(), settings, changed, nullptr, nullptr};
    GraphicsPageInputs graphics{menu(), settings, changed, nullptr, nullptr, nullptr};
    ControlsPageInputs inputs{menu(), controls};
    TopPageInputs top{menu(), running, &display, &filters};
    top.graphics = &graphics;
    top.controls = &inputs;
    // This test opens the top page itself and not through open(), so it takes the copies for the
    // tear-down by hand.
    p2_keys = settings.keys[1];
    p2_pad_keys = settings.pad_keys[1];
    open_top_page(top);
    EXPECT_EQ(labels(menu()), (std::vector<std::string>{"Resume", "Display", "Graphics", "Filters", "Controls", "Quit"}));
    select(menu(), "Graphics");
    EXPECT_EQ(m.inner("note"), "How sharp the 3D is: render scale, antialiasing, quads, the 3D renderer, smooth motion.");
    hit(SDL_SCANCODE_RETURN);
    EXPECT_EQ(menu().pages.back().title, "Graphics");
    // Without a picture set-up the page still reads.
    EXPECT_EQ(value_of(menu(), "Render scale"), "Auto");
    EXPECT_EQ(value_of(menu(), "3D renderer"), "GPU (not available: CPU)");
    hit(SDL_SCANCODE_ESCAPE);
    // Esc has gone back to the top page with the cursor still on Graphics; two steps down pass
    // Filters and reach Controls.
    hit(SDL_SCANCODE_DOWN);
    hit(SDL_SCANCODE_DOWN);
    EXPECT_EQ(m.inner("note"), "Your keys or pad buttons.");
    hit(SDL_SCANCODE_RETURN);
    EXPECT_EQ(menu().pages.back().title, "Controls");
    // A newly opened page starts on its first row, whatever row the page beneath was on.
    EXPECT_EQ(menu().cursor, 0);
}

TEST_F(ControlsPage, PictureMatchesItsGoldenImage) {
    // Empties the Load state hotkey, so the picture also holds a hotkey row without a key. This
    // and the selected row are part of what is compared, so changing either means a different
    // golden image.
    settings.hotkeys[1] = 0;
    open();
    select(menu(), "Jump");
    expect_page_like_golden(m, "controls");
}

}  // namespace
