// The main loop's event chain: what ends the loop, what the menu sees first, the seat keys, the
// screenshot hotkey, the window's place for the settings, and the Controls page's raw log and its
// device row as pads come and go, and the quit that a playing arcade link room holds.
#include "play/main_events.hpp"

#include "tools/settings.hpp"
#include "tools/system_text.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/controls_page.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/top_page.hpp"
#include "ui/virtual_pads.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

namespace {

class MainEventsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    std::atomic<bool> running{true};
    ui::PadList pads;
    tools::Settings settings;

    static SDL_Event key(SDL_Scancode code, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        e.key.repeat = repeat;
        return e;
    }
};

}  // namespace

TEST_F(MainEventsTest, WithoutAMenuQuitAndEscEndTheLoop) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    for (const SDL_Event& e : {quit, key(SDL_SCANCODE_ESCAPE)}) {
        running = true;
        MainEvents events(running, nullptr, pads, settings, 1, false);
        events.handle(e);
        EXPECT_FALSE(running) << e.type;
    }
    running = true;
    MainEvents events(running, nullptr, pads, settings, 1, false);
    events.handle(key(SDL_SCANCODE_ESCAPE, true));  // a repeat is no press
    EXPECT_TRUE(running);
}

TEST_F(MainEventsTest, EscOpensTheMenuAndReachesIt) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(640, 480), nullptr, 640, 480)) << menu.error;
    MainEvents events(running, &menu, pads, settings, 1, false);
    int shots = 0;
    events.screenshot = [&] { ++shots; };
    events.handle(key(SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(menu.menu_open);
    events.handle(key(SDL_SCANCODE_ESCAPE));  // the menu's own back: from its first page it closes
    EXPECT_FALSE(menu.menu_open);
    EXPECT_TRUE(running);
    // The screenshot hotkey (F12) acts when the menu doesn't take it.
    events.handle(key(SDL_SCANCODE_F12));
    events.handle(key(SDL_SCANCODE_F12, true));
    EXPECT_EQ(shots, 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    events.handle(quit);  // no linked game: the loop ends after this pass
    EXPECT_FALSE(running);
    menu.stop_menu_ui();
}

TEST_F(MainEventsTest, SeatKeys) {
    struct Case {
        uint64_t boards;
        SDL_Scancode key;
        bool repeat;
        uint64_t seat;
    } cases[] = {
        {2, SDL_SCANCODE_F6, false, 1}, {2, SDL_SCANCODE_F6, true, 1}, {2, SDL_SCANCODE_F7, false, 0},
        {3, SDL_SCANCODE_F7, false, 2}, {4, SDL_SCANCODE_F8, false, 3}, {1, SDL_SCANCODE_F5, false, 0},
        {4, SDL_SCANCODE_2, false, 0},  // choosing the watched seat waits for network play
    };
    for (const Case& c : cases) {
        MainEvents events(running, nullptr, pads, settings, c.boards, false);
        events.handle(key(c.key, c.repeat));
        EXPECT_EQ(events.input_seat, c.seat) << c.boards << " boards, key " << c.key;
    }
}

TEST_F(MainEventsTest, TheWindowsPlaceForTheSettings) {
    SDL_Window* window = SDL_CreateWindow("t", 40, 50, 640, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    moved.window.windowID = SDL_GetWindowID(window);
    for (bool frames_mode : {true, false}) {
        tools::Settings s;
        MainEvents events(running, nullptr, pads, s, 1, frames_mode);
        int setups = 0;
        events.display_setup = [&] { ++setups; };
        events.handle(moved);
        EXPECT_EQ(events.window_moved, !frames_mode);
        EXPECT_EQ(s.window_x, frames_mode ? tools::kNoWindowPosition : 40);
        EXPECT_EQ(s.window_w, frames_mode ? 0 : 640);
        // A new pixel size re-runs the display set-up only while the scale or the shape follows it.
        SDL_Event sized = moved;
        sized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        events.handle(sized);
        s.render_scale = 2;
        events.handle(sized);
        s.picture_shape = 1;
        events.handle(sized);
        EXPECT_EQ(setups, 2);
    }
    SDL_DestroyWindow(window);
}

TEST_F(MainEventsTest, PadButtonsThatOpenTheMenu) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(640, 480), nullptr, 640, 480)) << menu.error;
    MainEvents events(running, &menu, pads, settings, 1, false);
    auto pump = [&] {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e)) events.handle(e);
    };
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ui::VirtualPad pad = ui::attach_virtual_pad("xbox");
    ASSERT_GE(pad.device_index, 0) << SDL_GetError();
    pump();
    ASSERT_EQ(pads.pads.size(), 1u);
    auto press = [&](int button, bool down) {
        ui::press_virtual_button(pad, button, down);
        pump();
    };

    press(SDL_CONTROLLER_BUTTON_START, true);  // Start alone: nothing
    press(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_FALSE(menu.menu_open);
    press(SDL_CONTROLLER_BUTTON_BACK, true);  // Back held, then Start
    press(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_TRUE(menu.menu_open);
    press(SDL_CONTROLLER_BUTTON_START, false);
    press(SDL_CONTROLLER_BUTTON_BACK, false);
    menu.close();
    press(SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_TRUE(menu.menu_open);
    press(SDL_CONTROLLER_BUTTON_GUIDE, false);
    menu.close();

    // The extra menu button opens and closes the menu; its release is swallowed.
    settings.pad_menu_button = SDL_CONTROLLER_BUTTON_Y + 1;
    press(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_TRUE(menu.menu_open);
    EXPECT_EQ(events.menu_pad, pad.id);
    press(SDL_CONTROLLER_BUTTON_Y, false);
    EXPECT_FALSE(events.menu_pad.has_value());
    EXPECT_TRUE(menu.menu_open);
    press(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_FALSE(menu.menu_open);

    // A pad that leaves is dropped from the list, and lets the menu button go.
    ui::detach_virtual_pad(pad);
    pump();
    EXPECT_TRUE(pads.pads.empty());
    EXPECT_FALSE(events.menu_pad.has_value());
    menu.stop_menu_ui();
}

TEST_F(MainEventsTest, TheControlsPageLogsRawEventsAndFollowsThePads) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(640, 480), nullptr, 640, 480)) << menu.error;
    MainEvents events(running, &menu, pads, settings, 1, false);
    ui::NoticeBoard notices;
    bool changed = false;
    const ui::ControlsPageInputs controls{menu, ui::Controls{settings, changed, pads, events.menu_pad, notices}};
    auto pump = [&] {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e)) events.handle(e);
    };
    auto device_row = [&] {
        ui::doc::Element* row = menu.ui.page->get_element_by_id("r0");
        return row ? row->inner_text() : "<missing>";
    };
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    ui::open_controls_page(controls);
    EXPECT_NE(device_row().find("Keyboard (no pad connected)"), std::string::npos) << device_row();

    ui::VirtualPad pad = ui::attach_virtual_pad("xbox");
    ASSERT_GE(pad.device_index, 0) << SDL_GetError();
    pump();
    ASSERT_EQ(pads.pads.size(), 1u);
    EXPECT_EQ(device_row().find("(no pad connected)"), std::string::npos) << device_row();
    const std::string number = std::to_string(tools::report::controller_number(pad.id));

    // The shoulder button does nothing in the menu: only the log shows it.
    testing::internal::CaptureStdout();
    ui::press_virtual_button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    pump();
    ui::press_virtual_button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    ui::move_virtual_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 30000);
    pump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("controls: " + number + " raw button "), std::string::npos) << out;
    EXPECT_NE(out.find("controls: " + number + " pad leftshoulder\n"), std::string::npos) << out;
    EXPECT_NE(out.find("controls: " + number + " rightx 2 + (30000)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("controls: " + number + " raw axis "), std::string::npos) << out;

    // Another page on top: nothing logged.
    events.handle(key(SDL_SCANCODE_ESCAPE));
    ASSERT_TRUE(menu.menu_open);
    testing::internal::CaptureStdout();
    ui::press_virtual_button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    pump();
    ui::press_virtual_button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    ui::move_virtual_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 0);
    pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("controls: "), std::string::npos) << out;

    // The pad chosen, then unplugged: the device row says so without another key.
    ui::open_controls_page(controls);
    events.handle(key(SDL_SCANCODE_RIGHT));
    EXPECT_NE(device_row().find("Virtual Xbox 360 pad"), std::string::npos) << device_row();
    ui::detach_virtual_pad(pad);
    pump();
    EXPECT_TRUE(pads.pads.empty());
    EXPECT_NE(device_row().find("Keyboard (no pad connected)"), std::string::npos) << device_row();
    EXPECT_EQ(pads.choice, 0u);
    menu.stop_menu_ui();
}

// A close request while the arcade link's room plays asks "Leave the game?" once, however many
// come; Stay lets a later one ask again; Leave leaves the room and quits through SDL's queue. With
// the room not playing (or no room) a close request ends the loop.
TEST_F(MainEventsTest, AQuitWhileTheRoomPlaysAsksFirst) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(640, 480), nullptr, 640, 480)) << menu.error;
    auto clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeLinkRooms link(clock);
    ui::test::FakeRoomFlows flows(clock);
    flows.room = &link;
    net::DirectRoomView playing;
    playing.seat_count = 2;
    playing.our_seat = 0;
    playing.started = true;
    bool quit_pending = false;
    const ui::TopPageInputs top{menu, running};
    const ui::LeaveGameContext leave{&quit_pending, &menu, &flows, [&] { return ui::build_top_page(top); }, {}};
    MainEvents events(running, &menu, pads, settings, 1, false);
    events.top = &top;
    events.leave = &leave;
    events.link = &link;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    link.views = {{0, playing}};
    events.handle(quit);
    events.handle(quit);  // SDL2 sends one for each SIGTERM
    ASSERT_TRUE(menu.menu_open);
    EXPECT_TRUE(running);
    EXPECT_TRUE(quit_pending);
    ASSERT_EQ(menu.pages.size(), 2u) << "asked once";
    EXPECT_EQ(menu.top().title, "Leave the game?");

    menu.select_row(0);  // Stay
    menu.activate_selected();
    EXPECT_FALSE(quit_pending);
    EXPECT_EQ(menu.pages.size(), 1u);
    events.handle(quit);
    EXPECT_EQ(menu.top().title, "Leave the game?");
    EXPECT_TRUE(running);

    menu.select_row(1);  // Leave
    menu.activate_selected();
    EXPECT_EQ(clock->calls, std::vector<std::string>{"flows: leave_direct_room \"\""});
    EXPECT_TRUE(running) << "the quit goes through the queue";
    EXPECT_FALSE(link.in_room());
    SDL_Event e;
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    events.handle(e);
    EXPECT_FALSE(running);
    menu.close();

    // A room that hasn't started, and no room: a close request quits.
    playing.started = false;
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room);
        running = true;
        link.views.clear();
        if (room) link.views = {{0, playing}};
        events.handle(quit);
        EXPECT_FALSE(running);
        EXPECT_FALSE(menu.menu_open);
    }
    menu.stop_menu_ui();
}
