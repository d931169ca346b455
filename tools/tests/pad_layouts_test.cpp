/*
 * Checks the SDL mapping text built from a stick's button, axis and hat counts, then tries it on
 * SDL's virtual joysticks: a stick without a mapping must become a game controller, and one that
 * comes and goes must leave its log lines. Each SDL test starts and quits SDL itself.
 */
#include "tools/pad_layouts.hpp"

#include "tools/system_text.hpp"

#include <gtest/gtest.h>

TEST(PadLayouts, GenericLayoutText) {
    // The comma in the name becomes a space, since commas separate the fields of an SDL mapping;
    // with the space already there, that makes two. Twelve buttons end at rightstick, b11.
    EXPECT_EQ(tools::generic_layout("0300aa", "Arcade, Stick", 12, 2, 1),
              "0300aa,Arcade  Stick (generic layout),a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,"
              "lefttrigger:b6,righttrigger:b7,back:b8,start:b9,leftstick:b10,rightstick:b11,"
              "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,");
    // Counts beyond the names there are get cut off: the last of 30 buttons used is b23, the last
    // of 6 axes a3.
    std::string many = tools::generic_layout("g", "n", 30, 6, 0);
    EXPECT_NE(many.find(",misc6:b23,"), std::string::npos);
    EXPECT_EQ(many.find(":b24"), std::string::npos);
    EXPECT_NE(many.find(",righty:a3,"), std::string::npos);
    EXPECT_EQ(many.find(":a4"), std::string::npos);
    EXPECT_EQ(tools::generic_layout("g", "n", 0, 0, 0), "");
}

// A virtual stick that SDL knows no layout for: the program makes one, once per kind.
TEST(PadLayouts, AddsALayoutForAnUnknownStickOnce) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    int first = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 12, 1);
    ASSERT_GE(first, 0) << SDL_GetError();
    // Were SDL to know this stick already, the same check after the call would prove nothing.
    ASSERT_FALSE(SDL_IsGameController(first));
    testing::internal::CaptureStdout();
    tools::add_generic_layouts();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": no layout known: a generic one made (buttons 12, axes 2, hats 1; Controls names them as the "
                       "stick has them)\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(SDL_IsGameController(first));
    std::string described = tools::report::describe_controllers();
    EXPECT_EQ(described.rfind("controllers connected now: 1\n  controller ", 0), 0u) << described;
    EXPECT_NE(described.find(", a gamepad to SDL ("), std::string::npos);
    EXPECT_NE(described.find("(generic layout)"), std::string::npos);

    // A second stick of the same kind: nothing more.
    int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 12, 1);
    ASSERT_GE(second, 0);
    testing::internal::CaptureStdout();
    tools::add_generic_layouts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Device indexes can shift when a stick goes, so the later one is detached first.
    SDL_JoystickDetachVirtual(second);
    SDL_JoystickDetachVirtual(first);
    SDL_Quit();
}

TEST(PadLayouts, ControllerWatchLogsComingAndGoing) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
    // Added before the attach, as a watch sees only the events posted after it.
    SDL_AddEventWatch(tools::report::log_controller_events, nullptr);
    testing::internal::CaptureStdout();
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_PumpEvents();
    // Asked while the stick is still attached: after the detach its index no longer names it.
    unsigned number = tools::report::controller_number(SDL_JoystickGetDeviceInstanceID(index));
    SDL_JoystickDetachVirtual(index);
    SDL_PumpEvents();
    std::string out = testing::internal::GetCapturedStdout();
    std::string id = std::to_string(number);
    EXPECT_NE(out.find("controller " + id + ": \"Virtual Controller\", "), std::string::npos) << out;
    EXPECT_NE(out.find(": connected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("controller " + id + ": SDL offers it as a gamepad\n"), std::string::npos) << out;
    EXPECT_NE(out.find("controller " + id + ": removed\n"), std::string::npos) << out;
    SDL_DelEventWatch(tools::report::log_controller_events, nullptr);
    SDL_Quit();
}
