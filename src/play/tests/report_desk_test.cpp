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

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// The outbox file is named after the pad's guid, so each case can look for it by path in a fresh
// data folder.
TEST(ReportDesk, AChangedPadBindingLeavesItsReportWithTheUsersYes) {
    // The game controller subsystem has to be up before a virtual pad can be attached or opened.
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
        // 2 is the yes, 1 means asked but not answered and 0 is a no; just 2 lets a report out.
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
        // The guid saved for the first player ties the bindings to a pad. In the last case it
        // differs from the open pad's, so the change isn't reported for that pad.
        now.pads[0] = c.same_guid ? guid : std::string(32, '0');
        // Swapping two bindings makes `now` differ from the defaults still in `before`. The report
        // must hold the new ones: python3 reads beat as 2 and jump as 1.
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
        // A report that was written also leaves its guid in this list, followed by a space.
        EXPECT_NE(tools::read_whole_file(data + "saves/pads-sent.txt").find(guid + " "), std::string::npos);
    }
    // Taken down in the reverse order: the controller is closed before its virtual device is
    // detached, and the subsystem goes last.
    SDL_GameControllerClose(pads.pads[0]);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The background sender starts only with the user's yes, outside a --frames run (unless the test
// switch), with an upload, and not while closing or in a network game; it stops between two items
// once the yes is taken back.
TEST(ReportDesk, TheBackgroundSenderAsksForTheUsersYes) {
    struct Case {
        const char* what;
        int32_t send_reports;
        bool frames, test_reports, closing, network, upload, started;
    };
    const Case cases[] = {
        {"the yes", 2, false, false, false, false, true, true},
        {"not answered", 1, false, false, false, false, true, false},
        {"no", 0, false, false, false, false, true, false},
        {"never asked", -1, false, false, false, false, true, false},
        {"a --frames run", 2, true, false, false, false, true, false},
        {"a --frames run with the test switch", 2, true, true, false, false, true, true},
        {"closing", 2, false, false, true, false, true, false},
        {"in a network game", 2, false, false, false, true, true, false},
        {"no upload in this build", 2, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = testsupport::fresh_folder("background-sender");
        fs::create_directories(data + "saves/outbox");
        // With a single item in the outbox, a sender that runs uploads exactly once, which is what
        // `sent` is compared with below.
        std::ofstream(data + "saves/outbox/stats-a.json") << "{}";
        std::atomic<int32_t> setting{c.send_reports};
        std::atomic<int> sent{0};
        tools::problems::Sender sender;
        // The callbacks refer to this iteration's case and counters, so the sender has to be
        // waited for before the iteration ends.
        BackgroundSending how{data, &setting, c.frames, c.test_reports, [&] { return c.closing; },
                              [&] { return c.network; }, {}};
        // Without this the upload stays an empty function, which is how a build without an upload
        // looks to the sender.
        if (c.upload)
            how.upload = [&](const std::string&, const std::string&, const std::string&) {
                ++sent;
                return true;
            };
        EXPECT_EQ(start_background_sender(sender, how), c.started);
        sender.wait();
        EXPECT_EQ(sent.load(), c.started ? 1 : 0);
        // A sender that has run refuses a second start even though its thread is done; the other
        // cases are refused again for the same reason as before.
        EXPECT_FALSE(start_background_sender(sender, how));  // once a run
    }
    // The yes taken back while it sends: the next item stays.
    const std::string data = testsupport::fresh_folder("background-sender");
    fs::create_directories(data + "saves/outbox");
    std::ofstream(data + "saves/outbox/stats-a.json") << "{}";
    std::ofstream(data + "saves/outbox/stats-b.json") << "{}";
    std::atomic<int32_t> setting{2};
    int sent = 0;
    tools::problems::Sender sender;
    // The closing and network callbacks are left empty here, and the sender still starts.
    BackgroundSending how{data, &setting, false, false, {}, {}, [&](const std::string&, const std::string&, const std::string&) {
                              ++sent;
                              // The yes goes during the first upload, which still finishes and
                              // counts; the setting is looked at again before the next item, so
                              // stats-b stays in the outbox.
                              setting = 0;
                              return true;
                          }};
    ASSERT_TRUE(start_background_sender(sender, how));
    sender.wait();
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(fs::exists(data + "saves/outbox/stats-b.json"));
}
