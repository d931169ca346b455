// The pad list, the players' pads, hotkeys, captures and pad names, on SDL's virtual joysticks: a
// PlayStation 4 pad (054c:09cc), a Switch Pro pad (057e:2009), an Xbox 360 pad and a stick SDL has
// no layout for. The events are SDL's own.
#include "menu_fixture.hpp"
#include "pad_fixture.hpp"

#include "tools/pad_layouts.hpp"
#include "ui/bindings.hpp"

using namespace ui;
using namespace ui::test;

namespace {

using Pads = PadFixture;

// Attaching pumps SDL's events, so a pad is in the list when attach returns. The printed number is
// the joystick id plus 1, and the bracket holds the list's size after the add.
TEST_F(Pads, TheListFollowsSdlsEvents) {
    testing::internal::CaptureStdout();
    VirtualPad& ps4 = attach("ps4");
    VirtualPad& stick = attach("stick");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.pads.size(), 2u);
    EXPECT_EQ(pad_id(list.pads[0]), ps4.id);
    EXPECT_EQ(pad_id(list.pads[1]), stick.id);  // given a layout, then added without SDL's event
    EXPECT_NE(out.find("controller " + std::to_string(ps4.id + 1) + ": in the game's list of pads (1 now)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(": in the game's list of pads (2 now)\n"), std::string::npos) << out;
    // SDL opens a joystick as a game controller only when it has a mapping, so the stick needs a
    // layout first; its GUID is recorded in this set.
    EXPECT_TRUE(tools::generic_layout_guids().count(pad_guid(list.pads[1])));
    // A second added event for a listed pad changes nothing.
    add_pad(list, ps4.device_index);
    EXPECT_EQ(list.pads.size(), 2u);
    // Removals: an id never listed changes nothing; the holder of the menu button lets it go.
    remove_pad(list, 4242, held);
    EXPECT_EQ(list.pads.size(), 2u);
    // Stands for a menu button still held down on this pad. Once the pad is gone its release
    // cannot arrive, so the removal has to clear the holder.
    held = ps4.id;
    detach(ps4);
    ASSERT_EQ(list.pads.size(), 1u);
    EXPECT_EQ(pad_id(list.pads[0]), stick.id);
    EXPECT_FALSE(held);
}

TEST_F(Pads, DeviceChoiceAndItsName) {
    tools::Settings s;
    bool changed = false;
    EXPECT_EQ(device_name(list), "Keyboard (no pad connected)");
    choose_device(list, s, changed, 1);
    EXPECT_EQ(list.choice, 0u);
    VirtualPad& a = attach("ps4");
    VirtualPad& b = attach("xbox");
    EXPECT_EQ(device_name(list), "Keyboard");
    choose_device(list, s, changed, 1);
    EXPECT_EQ(device_name(list), "Virtual PS4 pad");
    // Choosing a pad saves its GUID as player 1's and marks the settings changed. The steps go
    // round: keyboard, first pad, second pad, keyboard; -1 from the keyboard goes to the last pad.
    EXPECT_EQ(s.pads[0], pad_guid(listed(a)));
    EXPECT_TRUE(changed);
    choose_device(list, s, changed, 1);
    EXPECT_EQ(device_name(list), "Virtual Xbox 360 pad");
    choose_device(list, s, changed, 1);
    EXPECT_EQ(device_name(list), "Keyboard");
    EXPECT_EQ(s.pads[0], pad_guid(listed(b)));  // the keyboard leaves the saved pad
    choose_device(list, s, changed, -1);
    EXPECT_EQ(device_name(list), "Virtual Xbox 360 pad");
    // Unplugged: the next look-up answers the keyboard; plugged again, it is not chosen by itself,
    // but player 1 gets it back by its GUID.
    detach(b);
    EXPECT_EQ(device_name(list), "Keyboard");
    EXPECT_EQ(list.choice, 0u);
    VirtualPad& again = attach("xbox");
    EXPECT_EQ(pad_id(list.pads.back()), again.id);
    EXPECT_EQ(list.choice, 0u);
    // The saved GUID is the Xbox pad's, and an equal description gives an equal GUID, so the
    // replugged pad goes to player 1 although the PS4 pad stands before it in the list. Player 2
    // gets the one left.
    EXPECT_EQ(players_pads(list, s)[0], listed(again));
    EXPECT_EQ(players_pads(list, s)[1], listed(a));
}

TEST_F(Pads, PlayersGetPadsBySavedGuidThenInOrder) {
    VirtualPad& first = attach("ps4");
    VirtualPad& second = attach("ps4");  // the same description: the same GUID
    VirtualPad& third = attach("switch");
    ASSERT_EQ(pad_guid(listed(first)), pad_guid(listed(second)));
    tools::Settings s;
    // Saved GUIDs are matched first, gaps are filled in list order, and a pad does not go to both
    // players. With the first pad's GUID saved twice, player 1 takes the first and player 2 its
    // twin; with the third saved for player 1, player 2 falls back to the first.
    struct Case {
        std::string p1, p2;
        SDL_JoystickID want1, want2;
    } cases[] = {
        {"", "", first.id, second.id},
        {pad_guid(listed(first)), "", first.id, second.id},
        {pad_guid(listed(first)), pad_guid(listed(first)), first.id, second.id},
        {"", pad_guid(listed(third)), first.id, third.id},
        {pad_guid(listed(third)), "", third.id, first.id},
        {"00000000000000000000000000000000", "", first.id, second.id},  // not connected: the first free one
    };
    for (auto& c : cases) {
        s.pads = {c.p1, c.p2};
        auto p = players_pads(list, s);
        EXPECT_EQ(pad_id(p[0]), c.want1) << c.p1 << " / " << c.p2;
        EXPECT_EQ(pad_id(p[1]), c.want2) << c.p1 << " / " << c.p2;
    }
}

TEST_F(Pads, HotkeysFireOnPlayersPadsAndFreshKeys) {
    VirtualPad& a = attach("xbox");
    VirtualPad& b = attach("xbox");
    VirtualPad& c = attach("xbox");
    tools::Settings s;
    // Pad buttons are stored as SDL's number plus 1, so that 0 can mean none: the left shoulder, 9
    // in SDL, is stored as 10.
    s.pad_hotkeys[0] = SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1;
    EXPECT_TRUE(hotkey_pressed(key(SDL_SCANCODE_F9), 0, s, list));
    EXPECT_FALSE(hotkey_pressed(key(SDL_SCANCODE_F9, true), 0, s, list));  // a repeat
    EXPECT_FALSE(hotkey_pressed(key(SDL_SCANCODE_F9), 1, s, list));
    // No GUID is saved, so the first two pads belong to the players and the third to nobody; its
    // press of the same button must not fire.
    for (VirtualPad* v : {&a, &b, &c}) {
        auto got = press(*v, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(hotkey_pressed(got[0], 0, s, list), v != &c) << "pad " << v->id;  // a third pad plays no one
        EXPECT_FALSE(hotkey_pressed(got[0], 1, s, list));
        press(*v, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    }
    // 0 means no key, and SDL_SCANCODE_UNKNOWN is 0 as well: an unset hotkey must not fire on a
    // key SDL cannot name.
    s.hotkeys[0] = 0;
    EXPECT_FALSE(hotkey_pressed(key(SDL_SCANCODE_UNKNOWN), 0, s, list));
}

TEST_F(Pads, HotkeyNamesForKeysPadsAndNone) {
    VirtualPad& ps4 = attach("ps4");
    attach("xbox");
    tools::Settings s;
    struct Case {
        int key, button;
        std::string name, upper, text;
    };
    // A key wins over a button when both are set, as in the second row. With neither, the two
    // names are empty and the text falls back to a sentence naming the action.
    const Case cases[] = {
        {SDL_SCANCODE_F9, 0, "F9", "F9", "F9"},
        {SDL_SCANCODE_KP_ENTER, SDL_CONTROLLER_BUTTON_A + 1, "Keypad Enter", "KEYPAD ENTER", "Keypad Enter"},
        // No key: the button as player 1's pad (the PlayStation one, listed first) prints it.
        {0, SDL_CONTROLLER_BUTTON_A + 1, "Cross", "CROSS", "Cross"},
        {0, 0, "", "", "Save state's hotkey (none set: Controls)"},
    };
    for (const Case& c : cases) {
        s.hotkeys[0] = c.key;
        s.pad_hotkeys[0] = c.button;
        EXPECT_EQ(hotkey_name(0, s, list), c.name);
        EXPECT_EQ(hotkey_name_upper(0, s, list), c.upper);
        EXPECT_EQ(hotkey_text(0, s, list), c.text);
    }
    s.hotkeys[1] = s.pad_hotkeys[1] = 0;
    s.hotkeys[2] = s.pad_hotkeys[2] = 0;
    EXPECT_EQ(hotkey_text(1, s, list), "Load state's hotkey (none set: Controls)");
    EXPECT_EQ(hotkey_text(2, s, list), "Screenshot's hotkey (none set: Controls)");
    (void)ps4;
}

TEST_F(Pads, CodeNamesOnEachKindOfPad) {
    VirtualPad& ps4 = attach("ps4");
    VirtualPad& sw = attach("switch");
    VirtualPad& stick = attach("stick");
    SDL_GameController* p = listed(ps4);
    SDL_GameController* n = listed(sw);
    SDL_GameController* g = listed(stick);
    ASSERT_TRUE(p && n && g);
    // Codes from 1 are SDL's button number plus 1; from 1000 they are 1000 + 2 * axis, plus 1 for
    // the positive side. So 13 is button 12, D-pad down, and 1006 is axis 3 towards minus, right
    // stick up. Code 1 is A without a pad, Cross on the PlayStation pad and B on the Switch pad.
    // The stick with the generic layout gets its own button, axis and hat numbers instead.
    struct Case {
        int code;
        SDL_GameController* pad;
        const char* name;
    } cases[] = {
        {0, p, "None"}, {-3, nullptr, "None"},
        {1, nullptr, "A"}, {2, nullptr, "B"}, {3, nullptr, "X"}, {4, nullptr, "Y"},
        {1, p, "Cross"}, {2, p, "Circle"}, {3, p, "Square"}, {4, p, "Triangle"},
        {1, n, "B"}, {2, n, "A"}, {3, n, "Y"}, {4, n, "X"},
        {3, g, "Button 3"}, {1001, g, "Axis 1 +"}, {1000, g, "Axis 1 -"}, {1007, g, "Axis 4 +"},
        {1009, g, "Button 7"}, {1010, g, "Button 8"}, {13, g, "Hat down"}, {12, g, "Hat up"},
        {10, g, "Button 5"}, {6, g, "Button 13"}, {21, g, "Button 19"}, {22, g, "Button 20"}, {26, g, "Button 24"},
        {3, p, "Square"}, {1001, p, "Left stick right"}, {1009, p, "LT"}, {13, p, "D-pad down"},
        {1003, nullptr, "Left stick down"}, {1006, nullptr, "Right stick up"}, {1011, nullptr, "RT"},
        {5, nullptr, "Back"}, {10, nullptr, "LB"}, {16, nullptr, "Misc"}, {21, nullptr, "Touchpad"},
        {22, p, "Button 21"}, {26, p, "Button 25"}, {17, p, "Right paddle 1"}, {20, p, "Left paddle 2"},
        {999, p, "None"},
    };
    // Codes past SDL's named buttons still get a name from their number, 22 giving Button 21 on
    // the PlayStation pad, while 0, -3 and 999, which lies between the two ranges, give None.
    for (auto& c : cases) EXPECT_EQ(pad_code_name(c.code, c.pad), c.name) << c.code;
}

// Ties settings, pad list, holder and notice board to one Controls object, so a test can read a
// capture's result straight from these members. Those that Controls is built from stand before it,
// because members are initialised in the order they are declared.
struct Captures : Pads {
    tools::Settings settings;
    bool changed = false;
    NoticeBoard notices;
    Controls controls{settings, changed, list, held, notices};
    StartedMenu m;
    std::string last_notice() { return notice_now(notices); }
    void open_controls() { m.menu.open(MenuPage("Controls", "", {MenuItem("Beat", "")})); }
};

TEST_F(Captures, PlayerKeysAndTheirRefusals) {
    open_controls();
    testing::internal::CaptureStdout();
    struct Case {
        SDL_Scancode sc;
        const char* notice;  // "" taken
    } cases[] = {{SDL_SCANCODE_F9, "KEY USED BY A HOTKEY"}, {SDL_SCANCODE_F1, "THE WINDOW KEEPS THAT KEY"},
                 {SDL_SCANCODE_F7, "THE WINDOW KEEPS THAT KEY"}, {SDL_SCANCODE_X, ""}};
    for (auto& c : cases) {
        start_player_capture(m.menu, controls, 0, 6);
        EXPECT_EQ(m.inner("note"), "Press a key for Beat (Esc: cancel)");
        m.menu.handle_event(key(c.sc));
        // A refused key leaves the wait running for another try, and the accepted one ends it. The
        // wait is then cleared by hand, so the next case starts from nothing.
        EXPECT_EQ(bool(m.menu.key_wait), *c.notice != 0) << c.sc;
        EXPECT_EQ(last_notice(), *c.notice ? c.notice : last_notice());
        m.menu.key_wait = nullptr;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "notice: KEY USED BY A HOTKEY\nnotice: THE WINDOW KEEPS THAT KEY\n");  // the same text once
    EXPECT_EQ(settings.keys[0][6], SDL_SCANCODE_X);  // shared with Charge: accepted
    EXPECT_TRUE(changed);
    EXPECT_EQ(player_binding_text(controls, 0, 6), "X");
    start_player_capture(m.menu, controls, 0, 6);
    m.menu.handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(m.menu.key_wait);
    EXPECT_EQ(settings.keys[0][6], SDL_SCANCODE_X);
    clear_player_binding(controls, 0, 6);
    EXPECT_EQ(player_binding_text(controls, 0, 6), "None");
}

TEST_F(Captures, PlayerPadFromSdlsOwnEvents) {
    VirtualPad& pad = attach("ps4");
    VirtualPad& other = attach("xbox");
    open_controls();
    // The chosen device decides what a capture asks for: a key while it is the keyboard, a button
    // once it is a pad.
    choose_device(list, settings, changed, 1);
    start_player_capture(m.menu, controls, 0, 6);
    EXPECT_EQ(m.inner("note"), "Press a button for Beat (Guide or Esc: cancel)");
    auto give = [&](const std::vector<SDL_Event>& es) {
        for (const SDL_Event& e : es) m.menu.handle_event(e);
    };
    give(tilt(pad, SDL_CONTROLLER_AXIS_RIGHTX, 24000));  // a slight push: nothing
    give(press(other, SDL_CONTROLLER_BUTTON_A));          // another pad: ignored
    EXPECT_TRUE(m.menu.key_wait);
    // 24000 was too little, while the full push ends the wait. It is stored as 1005: 1000 + 2 * 2
    // for the right stick's x axis, plus 1 for the positive side.
    give(tilt(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767));
    EXPECT_FALSE(m.menu.key_wait);
    EXPECT_EQ(settings.pad_keys[0][6], 1005);
    EXPECT_EQ(player_binding_text(controls, 0, 6), "Right stick right");
    give(tilt(pad, SDL_CONTROLLER_AXIS_RIGHTX, 0));

    // Both shoulders are given a job first, so the presses below are refused for two different
    // reasons. One wait lasts through both refusals, until the Guide button cancels it.
    settings.pad_menu_button = SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1;
    settings.pad_hotkeys[1] = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER + 1;
    start_player_capture(m.menu, controls, 0, 7);
    give(press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    EXPECT_EQ(last_notice(), "BUTTON OPENS THE MENU");
    give(press(pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
    EXPECT_EQ(last_notice(), "BUTTON USED BY A HOTKEY");
    give(press(pad, SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_FALSE(m.menu.key_wait);
    EXPECT_EQ(settings.pad_keys[0][7], 3);  // cancelled: unchanged
    start_player_capture(m.menu, controls, 0, 7);
    give(press(pad, SDL_CONTROLLER_BUTTON_DPAD_UP));  // another input's button: accepted
    EXPECT_EQ(settings.pad_keys[0][7], 12);
    EXPECT_EQ(player_binding_text(controls, 0, 7), "D-pad up");
}

TEST_F(Captures, HotkeysAndTheirRefusals) {
    open_controls();
    struct Keys {
        SDL_Scancode sc;
        const char* notice;
    } keys[] = {{SDL_SCANCODE_Z, "KEY ALREADY USED"}, {SDL_SCANCODE_F10, "KEY ALREADY USED"},
                {SDL_SCANCODE_ESCAPE, ""}, {SDL_SCANCODE_F2, "THE WINDOW KEEPS THAT KEY"}, {SDL_SCANCODE_F11, ""}};
    for (auto& k : keys) {
        // Ends the notice of the case before, so an empty result means that this case posted none.
        notices.expiry = 0;
        start_hotkey_capture(m.menu, controls, 0);
        m.menu.handle_event(key(k.sc));
        EXPECT_EQ(last_notice(), k.notice) << k.sc;
        m.menu.key_wait = nullptr;
    }
    EXPECT_EQ(settings.hotkeys[0], SDL_SCANCODE_F11);
    EXPECT_EQ(hotkey_binding_text(controls, 0), "F11");

    VirtualPad& pad = attach("xbox");
    choose_device(list, settings, changed, 1);
    settings.pad_hotkeys[1] = SDL_CONTROLLER_BUTTON_LEFTSTICK + 1;
    struct Buttons {
        int button;
        const char* notice;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_TOUCHPAD, "BUTTON ALREADY USED"}, {SDL_CONTROLLER_BUTTON_A, "BUTTON ALREADY USED"},
                   {SDL_CONTROLLER_BUTTON_LEFTSTICK, "BUTTON ALREADY USED"}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, ""}};
    for (auto& b : buttons) {
        notices.expiry = 0;
        // With a pad chosen, the same call now waits for a button. The left stick's press is
        // refused because the line above gave it to another hotkey.
        start_hotkey_capture(m.menu, controls, 0);
        for (const SDL_Event& e : press(pad, b.button)) m.menu.handle_event(e);
        press(pad, b.button, false);
        EXPECT_EQ(last_notice(), b.notice) << b.button;
        m.menu.key_wait = nullptr;
    }
    EXPECT_EQ(settings.pad_hotkeys[0], SDL_CONTROLLER_BUTTON_RIGHTSTICK + 1);
    EXPECT_EQ(hotkey_binding_text(controls, 0), "Right stick press");
    clear_hotkey_binding(controls, 0);
    EXPECT_EQ(hotkey_binding_text(controls, 0), "None");
}

TEST_F(Captures, MenuButton) {
    open_controls();
    EXPECT_EQ(menu_button_text(controls), "Esc");
    // With the keyboard chosen the capture is refused at once, before any wait begins, as Esc is
    // fixed. Clearing does nothing either and must not mark the settings changed.
    start_menu_button_capture(m.menu, controls);
    EXPECT_EQ(last_notice(), "ESC ALWAYS OPENS THE MENU");
    EXPECT_FALSE(m.menu.key_wait);
    clear_menu_button(controls);  // keyboard: nothing
    EXPECT_FALSE(changed);

    VirtualPad& pad = attach("xbox");
    choose_device(list, settings, changed, 1);
    EXPECT_EQ(menu_button_text(controls), "None");
    const int refused[] = {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_Y,
                           SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START,
                           SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_TOUCHPAD};
    for (int b : refused) {
        notices.expiry = 0;
        start_menu_button_capture(m.menu, controls);
        for (const SDL_Event& e : press(pad, b)) m.menu.handle_event(e);
        press(pad, b, false);
        EXPECT_EQ(last_notice(), "BUTTON ALREADY USED") << b;
        m.menu.key_wait = nullptr;
    }
    // These are SDL's own button numbers, without the plus 1 of the settings: 9 and 10 are the
    // shoulders, 7 and 8 the stick presses. 20 is left out, being the touchpad from the refused
    // list above.
    for (int b : {9, 10, 7, 8, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25}) EXPECT_FALSE(never_menu_button(b)) << b;
    start_menu_button_capture(m.menu, controls);
    for (const SDL_Event& e : press(pad, SDL_CONTROLLER_BUTTON_B)) m.menu.handle_event(e);
    EXPECT_FALSE(m.menu.key_wait);  // B cancels
    press(pad, SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_EQ(settings.pad_menu_button, 0);

    start_menu_button_capture(m.menu, controls);
    for (const SDL_Event& e : press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER)) m.menu.handle_event(e);
    EXPECT_EQ(settings.pad_menu_button, SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1);
    EXPECT_EQ(menu_button_text(controls), "LB");
    // The button is still down when the capture ends. Recording the pad as its holder is what lets
    // the coming release be swallowed, and that release clears the record.
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, pad.id);
    // Its release goes no further: the main loop swallows it, the menu never sees it.
    auto up = press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(menu_button_event(up[0], settings, list, held, false), MenuButton::swallow);
    EXPECT_FALSE(held);
    // Then a press toggles, its repeats and release are swallowed; during a key wait it goes on.
    auto down = press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    // The first press toggles and records the holder; with a holder set, the same event again
    // counts as a repeat.
    EXPECT_EQ(menu_button_event(down[0], settings, list, held, false), MenuButton::toggle);
    EXPECT_EQ(menu_button_event(down[0], settings, list, held, false), MenuButton::swallow);
    EXPECT_EQ(menu_button_event(press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false)[0], settings, list, held, false),
              MenuButton::swallow);
    // The last argument says that a key wait is on: the menu button then passes through, so that
    // the capture gets to see it.
    EXPECT_EQ(menu_button_event(down[0], settings, list, held, true), MenuButton::pass);
    EXPECT_EQ(menu_button_event(press(pad, SDL_CONTROLLER_BUTTON_A)[0], settings, list, held, false), MenuButton::pass);
    clear_menu_button(controls);
    EXPECT_EQ(settings.pad_menu_button, 0);
}

TEST_F(Pads, TheMenusPadTableFromRealEvents) {
    VirtualPad& pad = attach("ps4");
    StartedMenu m;
    std::vector<int> act(3);
    std::vector<MenuItem> rows;
    for (int i = 0; i < 3; ++i) rows.emplace_back("r", "", nullptr, nullptr, [&act, i] { ++act[size_t(i)]; });
    m.menu.open(MenuPage("T", "", rows));
    auto give = [&](const std::vector<SDL_Event>& es) {
        for (const SDL_Event& e : es) EXPECT_TRUE(m.menu.handle_event(e));
    };
    give(press(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    give(press(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false));
    EXPECT_EQ(m.menu.cursor, 1);
    // A tilt moves the cursor once: 32000 is still the same tilt. Falling to 16000 arms the stick
    // again, so 20000 counts as a new one and takes the cursor from the last row round to row 0.
    give(tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 30000));
    give(tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 32000));
    EXPECT_EQ(m.menu.cursor, 2);
    give(tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 16000));
    give(tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 20000));
    EXPECT_EQ(m.menu.cursor, 0);
    give(press(pad, SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(act[0], 1);
    give(press(pad, SDL_CONTROLLER_BUTTON_A, false));
    give(press(pad, SDL_CONTROLLER_BUTTON_START));
    EXPECT_FALSE(m.menu.menu_open);
}

TEST(AxisLog, LinesWhenAnAxisEntersOrLeavesItsMiddle) {
    testing::internal::CaptureStdout();
    // A line is printed when the axis changes between the middle and a side. The middle is -16000
    // to 16000 inclusive: 30000 prints +, 25000 nothing, 0 prints back, and -16001 prints -
    // although -16000 printed nothing.
    struct Step {
        int key, value;
    } steps[] = {{2, 0}, {2, 30000}, {2, 25000}, {2, 0}, {102, 20000}, {2, 16000}, {2, -16000}, {2, -16001}};
    // Key 102 has axis number 2 like key 2, but a state of its own: rightx going out leaves raw
    // axis 2 in its middle, so the later 16000 prints nothing.
    for (auto& s : steps) log_axis(s.key >= 100 ? "rightx" : "raw axis", 6, s.key, s.key % 100, s.value);
    // Printed as controller 8, the number passed plus 1. An axis not seen before counts as being
    // in the middle, so a first value past it gives a line.
    log_axis("raw axis", 7, 1, 1, 20000);  // another controller, first seen past the middle
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "controls: 7 raw axis 2 + (30000)\n"
                   "controls: 7 raw axis 2 back (0)\n"
                   "controls: 7 rightx 2 + (20000)\n"
                   "controls: 7 raw axis 2 - (-16001)\n"
                   "controls: 8 raw axis 1 + (20000)\n");
}

}  // namespace
