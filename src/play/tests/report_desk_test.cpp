// The report desk's controller reports: a changed binding of a player's pad, on SDL2's virtual
// gamepad, leaves the pad's report in the outbox (read by python3's json.loads) only with the
// user's yes to reports.
#include "play/report_desk.hpp"

#include "support/run_program.hpp"
#include "tools/files.hpp"
#include "tools/settings.hpp"
#include "ui/pads.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(ReportDesk, AChangedPadBindingLeavesItsReportWithTheUsersYes) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int index =
        SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    ui::PadList pads;
    pads.pads.push_back(SDL_GameControllerOpen(index));
    ASSERT_TRUE(pads.pads[0]) << SDL_GetError();
    const std::string guid = ui::pad_guid(pads.pads[0]);

    struct Case {
        const char* what;
        int32_t send_reports;
        bool changed, same_guid, kept;
    };
    const Case cases[] = {
        {"a change with the yes", 2, true, true, true},
        {"asked, not answered", 1, true, true, false},
        {"no", 0, true, true, false},
        {"nothing changed", 2, false, true, false},
        {"another player's pad", 2, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = testsupport::fresh_folder("report-desk");
        tools::Settings before, now;
        now.send_reports = c.send_reports;
        now.pads[0] = c.same_guid ? guid : std::string(32, '0');
        if (c.changed) std::swap(now.pad_keys[0][6], now.pad_keys[0][8]);
        report_changed_pads(data, before, now, pads, "0.2.1");
        const std::string report = data + "saves/outbox/pad-" + guid + ".json";
        ASSERT_EQ(fs::exists(report), c.kept);
        if (!c.kept) continue;
        const testsupport::RunResult r = testsupport::run_program(
            {"/usr/bin/python3", "-c",
             "import json,sys; d=json.load(open(sys.argv[1])); print(d['guid'], d['actions']['beat'], d['actions']['jump'])",
             report});
        EXPECT_EQ(r.output, guid + " 2 1\n");
        EXPECT_NE(tools::read_whole_file(data + "saves/pads-sent.txt").find(guid + " "), std::string::npos);
    }
    SDL_GameControllerClose(pads.pads[0]);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
