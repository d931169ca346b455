// SDL's joystick and gamepad subsystems with virtual pads attached, whose events go through the
// game's pad list as the main loop's do; the button and axis events are kept for the test.
#pragma once

#include "ui/pads.hpp"
#include "ui/virtual_pads.hpp"

#include <SDL.h>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace ui::test {

struct PadFixture : testing::Test {
    PadList list;
    std::optional<SDL_JoystickID> held;
    std::deque<VirtualPad> attached;  // references stay good as pads are added
    std::vector<SDL_Event> events;  // the gamepad button and axis events, as SDL sent them

    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        for (SDL_GameController* p : list.pads) SDL_GameControllerClose(p);
        list.pads.clear();
        for (auto& v : attached) detach_virtual_pad(v);
        SDL_Quit();
    }
    VirtualPad& attach(const std::string& kind) {
        attached.push_back(attach_virtual_pad(kind));
        EXPECT_GE(attached.back().device_index, 0) << SDL_GetError();
        pump();
        return attached.back();
    }
    void detach(VirtualPad& v) {
        detach_virtual_pad(v);
        pump();
    }
    void pump() {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (handle_pad_event(list, e, held)) continue;
            if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP || e.type == SDL_CONTROLLERAXISMOTION)
                events.push_back(e);
        }
    }
    // The events of one press (or one axis move).
    std::vector<SDL_Event> press(VirtualPad& v, int button, bool down = true) {
        events.clear();
        press_virtual_button(v, button, down);
        pump();
        return events;
    }
    std::vector<SDL_Event> tilt(VirtualPad& v, int axis, int value) {
        events.clear();
        move_virtual_axis(v, axis, value);
        pump();
        return events;
    }
    SDL_GameController* listed(const VirtualPad& v) {
        for (SDL_GameController* p : list.pads)
            if (pad_id(p) == v.id) return p;
        return nullptr;
    }
};

}  // namespace ui::test
