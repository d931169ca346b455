// Controller reports from SDL2's virtual gamepads, read back through python3's json.loads.
#include "tools/reports/pad_report.hpp"

#include "report_files.hpp"
#include "tools/settings.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

using namespace reports_test;
using tools::report::pad_report_json;

namespace {

struct VirtualPad {
    int index = -1;
    SDL_GameController* pad = nullptr;
    VirtualPad() {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
        index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index >= 0) pad = SDL_GameControllerOpen(index);
    }
    ~VirtualPad() {
        if (pad) SDL_GameControllerClose(pad);
        if (index >= 0) SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
};

}  // namespace

TEST(PadReport, AVirtualPadsReportReadsAsJson) {
    VirtualPad v;
    ASSERT_TRUE(v.pad) << SDL_GetError();
    const std::array<int32_t, 10> defaults = tools::Settings{}.pad_keys[0];
    EXPECT_EQ(pad_report_json(v.pad, defaults, "0.2.1"), "");
    EXPECT_EQ(pad_report_json(nullptr, {}, "0.2.1"), "");
    std::array<int32_t, 10> swapped = defaults;
    std::swap(swapped[6], swapped[8]);  // beat and jump
    const std::string json = pad_report_json(v.pad, swapped, "0.2.1");
    const std::string folder = testsupport::fresh_folder("pad-report");
    write_file(folder + "pad.json", json);
    const testsupport::RunResult r = python(
        {"-c",
         "import json,sys; d=json.loads(open(sys.argv[1]).read()); "
         "print(list(d)); print(d['kind'], d['version'], d['generic'], d['reached'] == '', len(d['guid']), "
         "d['type']); print(list(d['actions'].items())); print(d['name'] == sys.argv[2], d['mapping'] != '')",
         folder + "pad.json", SDL_GameControllerName(v.pad) ? SDL_GameControllerName(v.pad) : ""});
    ASSERT_EQ(r.exit_code, 0) << r.output << json;
    EXPECT_EQ(r.output,
              "['kind', 'version', 'os', 'name', 'ids', 'guid', 'reached', 'generic', 'type', 'mapping', 'actions']\n"
              "pad 0.2.1 False True 32 virtual\n"
              "[('coin', 5), ('start', 7), ('up', 12), ('down', 13), ('left', 14), ('right', 15), ('beat', 2), "
              "('charge', 3), ('jump', 1), ('shift', 4)]\n"
              "True True\n")
        << json;
}

TEST(PadReport, HowThePadIsReached) {
    const std::pair<const char*, const char*> cases[] = {
        {"XInput#0", "xinput"},       {"\\\\?\\HID#VID_045E", "hid"}, {"/dev/input/event7", "evdev"},
        {"/sys/devices/x", "other"}, {"", ""},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(tools::report::reached_by(path), want) << path;
}
