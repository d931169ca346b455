// The updater in the running program: the update check, the start health and its marks, the
// download behind the Update page (`PlayUpdates`, the pages' `ui::UpdateState`), the hand-over
// options' log lines and notices, and what the shutdown does when the user chose to restart as
// the downloaded version or to go back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "ui/notices.hpp"
#include "ui/pages/update_page.hpp"
#include "update/download.hpp"
#include "update/program_folders.hpp"
#include "update/start_health.hpp"
#include "update/update_check.hpp"

namespace tools {
struct Settings;
}

// What the updater keeps for the whole run: made by the start-up, handed to the game.
struct UpdateRun {
    std::optional<net::install::ProgramFolders> folders;  // none: nothing is installed or watched
    std::vector<std::string> args;                        // the arguments, hand-over options left out
    std::string data;                                     // the data folder, ending with "/"
    std::string key_text;                                 // the release key: the setting, else the build's
    net::UpdateCheck check;
    bool check_seen = false;
    bool first_picture = false;
    net::install::Download download;
};

// At start, before SDL: the folders, an interrupted install or going back put right, the update
// folder tidied and the start counted. True: the version before was started, this run ends.
bool start_update_health(UpdateRun& run, const StartOptions& options, const std::string& data);
// The release key from the setting update_key (64 hexadecimal digits) or the build.
void choose_release_key(UpdateRun& run, const std::string& update_key);
// The check, when the setting is on and this isn't a development version.
void start_update_check(UpdateRun& run, bool check_updates, const std::string& version);
// Once a pass until the check is done: its release logged and shown, or its error logged.
void watch_update_check(UpdateRun& run, ui::NoticeBoard& notices);
void record_start_progress(UpdateRun& run, net::install::StartProgress progress);
// The hand-over options this run was started with: logged, and a notice.
void announce_handover(const StartOptions& options, ui::NoticeBoard& notices);
// After "closed normally": 1 installs and restarts as the download, 2 goes back; else the run
// counts as a good start.
void finish_update_run(UpdateRun& run, int restart_request);

// The Update and Game pages' view of the updater.
class PlayUpdates : public ui::UpdateState {
public:
    explicit PlayUpdates(UpdateRun& run) : run_(run) {}
    bool previous_version_kept() const override;
    ui::LastUpdate read_last_update() const override;
    std::string program_path() const override;
    std::optional<net::Release> release() const override;
    ui::DownloadStatus download() const override;
    void start(net::Release release, std::string folder) override;
    void stop() override;
    bool can_install_updates() const override;
    std::string install_target_check(const std::string& program_folder) const override;
    ui::LastTry last_try() const override;
    void set_last_try(ui::LastTry tried) { tried_ = std::move(tried); }

private:
    UpdateRun& run_;
    ui::LastTry tried_;
};
