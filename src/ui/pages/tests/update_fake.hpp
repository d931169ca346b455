// The updater as the page tests and qdev menu-pages see it: every call that asks for something is
// recorded, and the download moves only when the test (or the script) says so. `start` does what the
// real one does to the state: downloading from 0 of the release's size.
#pragma once

#include "ui/pages/update_page.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ui::test {

struct RecordingUpdates : UpdateState {
    // The go-back row's facts.
    bool kept = true;
    std::string previous_version = "0.2.0";
    std::string path = "/opt/quarrend/quarrend";
    // The update page's.
    std::optional<net::Release> found;
    DownloadStatus status;
    bool can_install = true;
    std::string target_problem;  // install_target_check's answer
    LastTry tried;
    // "start VERSION into FOLDER", "stop", "check FOLDER", in order.
    mutable std::vector<std::string> calls;
    std::optional<net::Release> started;  // the release the last start was given

    bool previous_version_kept() const override { return kept; }
    LastUpdate read_last_update() const override { return {true, previous_version}; }
    std::string program_path() const override { return path; }
    std::optional<net::Release> release() const override { return found; }
    DownloadStatus download() const override { return status; }
    void start(net::Release release, std::string folder) override {
        calls.push_back("start " + release.version + " into " + folder);
        status = DownloadStatus{DownloadStatus::downloading, 0, release.size, ""};
        started = std::move(release);
    }
    void stop() override {
        calls.push_back("stop");
        status = DownloadStatus{};
    }
    bool can_install_updates() const override { return can_install; }
    std::string install_target_check(const std::string& folder) const override {
        calls.push_back("check " + folder);
        return target_problem;
    }
    LastTry last_try() const override { return tried; }
};

}  // namespace ui::test
