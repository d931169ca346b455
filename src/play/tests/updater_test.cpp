// The updater as the program holds it: PlayUpdates' answers to the pages over a program folder of
// the test's own, the hand-over options' lines and notices, and the shutdown's good-start mark.
#include "play/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers.hpp"
#include "support/run_program.hpp"
#include "update/download_checks.hpp"
#include "update/update_state.hpp"

namespace fs = std::filesystem;
using net::install::UpdateState;

namespace {

struct Folder {
    fs::path root = fs::path(testsupport::fresh_folder("updater")).parent_path();
    fs::path game = root / "data" / "program";
    UpdateRun run;
    Folder() {
        fs::create_directories(game / "quarrend-update" / "previous");
        fs::permissions(root, fs::perms(0755));
        run.folders = net::install::make_program_folders(game / "quarrend");
        run.data = (root / "data").string() + "/";
        std::ofstream(game / "quarrend") << "new";
        std::ofstream(game / "quarrend-update" / "previous" / "quarrend") << "old";
    }
};

}  // namespace

TEST(Updater, WhatThePagesAreTold) {
    Folder f;
    PlayUpdates updates(f.run);
    EXPECT_FALSE(updates.previous_version_kept());
    EXPECT_FALSE(updates.read_last_update().valid);
    ASSERT_TRUE(net::install::write_update_state(*f.run.folders,
                                                 UpdateState{"0.2.0", "0.2.1", {"quarrend"}, {"quarrend"}, 0, true, true}));
    EXPECT_TRUE(updates.previous_version_kept());
    EXPECT_EQ(updates.read_last_update().previous_version, "0.2.0");
    EXPECT_EQ(updates.program_path(), (f.game / "quarrend").string());
    EXPECT_EQ(updates.download().state, ui::DownloadStatus::idle);
    EXPECT_FALSE(updates.release()) << "no check was started";

    choose_release_key(f.run, "");
    EXPECT_EQ(updates.can_install_updates(), !net::install::download_signing_key().empty());
    choose_release_key(f.run, std::string(64, 'a'));
    EXPECT_TRUE(updates.can_install_updates());
    EXPECT_EQ(updates.install_target_check(f.game.string()), "") << "the data folder's program folder";
    f.run.data = (f.root / "elsewhere").string() + "/";
    EXPECT_EQ(updates.install_target_check(f.game.string()).rfind("it isn't a portable copy", 0), 0u);

    UpdateRun no_folders;
    PlayUpdates none(no_folders);
    EXPECT_EQ(none.install_target_check(""), "the game can't find where its program is");
    EXPECT_FALSE(none.previous_version_kept());
}

TEST(Updater, HandOverNoticesAndTheGoodStart) {
    struct Case {
        StartOptions options;
        std::string line, notice;
    };
    const std::string own(program_version);
    std::vector<Case> cases(3);
    cases[0].options.updated_from = "0.2.0";
    cases[0].line = "quarrend: updated from version 0.2.0";
    cases[0].notice = "UPDATED TO VERSION " + own;
    cases[1].options.update_failed = "0.3.0-beta";
    cases[1].options.update_why = "it didn't open its window";
    cases[1].line = "quarrend: the update to 0.3.0-beta failed: it didn't open its window";
    cases[1].notice = "UPDATE TO 0.3.0-BETA FAILED: STILL VERSION " + own;
    cases[2].options.went_back_from = "0.3.0";
    cases[2].line = "quarrend: went back from version 0.3.0";
    cases[2].notice = "BACK ON VERSION " + own;
    for (const Case& c : cases) {
        ui::NoticeBoard notices;
        testing::internal::CaptureStdout();
        announce_handover(c.options, notices);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(ui::notice_now(notices), c.notice);
    }

    Folder f;
    ASSERT_TRUE(net::install::write_update_state(*f.run.folders,
                                                 UpdateState{"0.2.0", "0.2.1", {"quarrend"}, {"quarrend"}, 1, true, false}));
    fs::create_directories(f.game / "quarrend-update" / "download");
    finish_update_run(f.run, 0);
    const auto state = net::install::read_update_state(*f.run.folders);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->ok);
    EXPECT_EQ(state->starts, 0);
    EXPECT_FALSE(fs::exists(f.game / "quarrend-update" / "download"));
}
