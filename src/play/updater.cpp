// The updater in the running program: see updater.hpp.
#include "play/updater.hpp"

#include <cstdio>

#include "helpers.hpp"
#include "net/formats/releases.hpp"
#include "tools/log.hpp"
#include "update/download_checks.hpp"
#include "update/go_back.hpp"
#include "update/install_place.hpp"
#include "update/update_state.hpp"
#include "update/web.hpp"

namespace {

std::string capitals(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

}  // namespace

bool start_update_health(UpdateRun& run, const StartOptions& options, const std::string& data) {
    run.args = options.remaining;
    run.data = data;
    run.folders = net::install::find_program_folders();
    if (!run.folders) return false;
    if (net::install::recover_update(*run.folders, run.args)) return true;
    net::install::clean_update_folder(*run.folders);
    return net::install::check_start_health(*run.folders, run.args);
}

void choose_release_key(UpdateRun& run, const std::string& update_key) {
    run.key_text = net::install::signing_key(update_key);
}

void start_update_check(UpdateRun& run, bool check_updates, const std::string& version) {
    if (check_updates && !net::is_dev_version(version)) run.check.start(version, "");
    else run.check_seen = true;
}

void watch_update_check(UpdateRun& run, ui::NoticeBoard& notices) {
    if (run.check_seen || !run.check.done()) return;
    run.check_seen = true;
    if (const auto release = run.check.release()) {
        std::printf("quarrend: version %s is out (%s)\n", release->version.c_str(), release->page_url.c_str());
        ui::post_notice(notices, "VERSION " + capitals(release->version) + " IS OUT: SEE THE MENU (ESC)", 8);
    } else if (const std::string error = run.check.error(); !error.empty()) {
        std::printf("quarrend: the update check: %s\n", error.c_str());
    }
    std::fflush(stdout);
}

void record_start_progress(UpdateRun& run, net::install::StartProgress progress) {
    if (!run.folders) return;
    if (progress == net::install::StartProgress::FirstPicture) {
        if (run.first_picture) return;
        run.first_picture = true;
    }
    net::install::record_start_progress(*run.folders, progress);
}

void announce_handover(const StartOptions& o, ui::NoticeBoard& notices) {
    const std::string own = capitals(program_version);
    if (!o.updated_from.empty()) {
        std::printf("quarrend: updated from version %s\n", o.updated_from.c_str());
        ui::post_notice(notices, "UPDATED TO VERSION " + own, 8);
    } else if (!o.update_failed.empty()) {
        std::printf("quarrend: the update to %s failed: %s\n", o.update_failed.c_str(), o.update_why.c_str());
        ui::post_notice(notices, "UPDATE TO " + capitals(o.update_failed) + " FAILED: STILL VERSION " + own, 10);
    } else if (!o.went_back_from.empty()) {
        std::printf("quarrend: went back from version %s\n", o.went_back_from.c_str());
        ui::post_notice(notices, "BACK ON VERSION " + own, 8);
    }
    std::fflush(stdout);
}

void finish_update_run(UpdateRun& run, int restart_request) {
    using net::install::DownloadState;
    if (run.folders && restart_request == 1 && run.download.state.load() == DownloadState::Ready) {
        const std::string to = run.download.release().version;
        std::printf("quarrend: restarting as version %s\n", to.c_str());
        tools::report::stop_log();
        const std::string failure = net::install::install_and_restart(*run.folders, run.download.staged_folder(),
                                                                      program_version, to, run.args);
        std::printf(failure.empty() ? "quarrend: version %s started\n" : "quarrend: version %s didn't start\n",
                    to.c_str());
    } else if (run.folders && restart_request == 2) {
        std::printf("quarrend: going back to the version before\n");
        tools::report::stop_log();
        if (const std::string failure = net::install::go_back_and_restart(*run.folders, run.args); !failure.empty())
            std::printf("quarrend: couldn't go back: %s\n", failure.c_str());
    } else {
        record_start_progress(run, net::install::StartProgress::FirstPicture);
    }
    std::fflush(stdout);
}

bool PlayUpdates::previous_version_kept() const { return run_.folders && net::install::can_go_back(*run_.folders); }

ui::LastUpdate PlayUpdates::read_last_update() const {
    if (!run_.folders) return {};
    const auto state = net::install::read_update_state(*run_.folders);
    if (!state) return {};
    return {true, state->from};
}

std::string PlayUpdates::program_path() const { return run_.folders ? run_.folders->running.string() : ""; }

std::optional<net::Release> PlayUpdates::release() const {
    if (!run_.check.done()) return std::nullopt;
    return run_.check.release();
}

ui::DownloadStatus PlayUpdates::download() const {
    const auto& d = run_.download;
    ui::DownloadStatus status;
    status.state = int(d.state.load());
    status.done = d.received.load();
    status.total = d.expected.load();
    if (status.state == ui::DownloadStatus::failed) status.error = d.failure();
    return status;
}

void PlayUpdates::start(net::Release release, std::string folder) {
    run_.download.start(std::move(release), folder, run_.key_text);
}

void PlayUpdates::stop() { run_.download.stop(); }

bool PlayUpdates::can_install_updates() const { return net::install::self_update_available(run_.key_text); }

std::string PlayUpdates::install_target_check(const std::string&) const {
    if (!run_.folders) return "the game can't find where its program is";
    return net::install::check_install_folder(*run_.folders, run_.data);
}

ui::LastTry PlayUpdates::last_try() const { return tried_; }
