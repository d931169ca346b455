// The Update page: the newer release the update check found, whether this copy can install it, and
// the download into the program's folder, its check and the restart as the new version; "What's new"
// opens the release's page. The updater sits behind `UpdateState`; its download runs on a thread of
// its own, and the main loop watches it on each pass (`watch_download`): notices, and the page drawn
// again as the whole percentage moves.
#pragma once

#include "net/formats/releases.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pads.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tools {
struct Settings;
}

namespace ui {

// The updater's facts the go-back row needs.
struct LastUpdate {
    bool valid = false;
    std::string previous_version;  // the version before the last update
};

// The download of a release, as read under its lock.
struct DownloadStatus {
    enum : int { idle = 0, downloading = 1, checking = 2, ready = 3, failed = 4 };
    int state = idle;
    uint64_t done = 0, total = 0;  // bytes
    std::string error;             // why it failed
};

// The version the last start tried to update to, and how that ended; an empty version: none.
struct LastTry {
    std::string version, outcome;
};

// The updater, as the pages and the main loop see it. The download runs on the updater's own
// thread; nothing here waits for it.
class UpdateState {
public:
    virtual ~UpdateState() = default;
    // The version before the last update still lies beside the game.
    virtual bool previous_version_kept() const = 0;
    virtual LastUpdate read_last_update() const = 0;
    // The program's own path; empty when it isn't known.
    virtual std::string program_path() const = 0;
    // The release the update check found newer than this program; none until then.
    virtual std::optional<net::Release> release() const = 0;
    virtual DownloadStatus download() const = 0;
    // Downloads the release into the folder (a download still running is stopped first), checks
    // it (size, SHA-256, signature) and only then reports it ready.
    virtual void start(net::Release release, std::string folder) = 0;
    virtual void stop() = 0;
    virtual bool can_install_updates() const = 0;
    // Why the program's folder can't take the update; empty when it can.
    virtual std::string install_target_check(const std::string& program_folder) const = 0;
    virtual LastTry last_try() const = 0;
};

// What the game hands the page; everything outlives the menu.
struct UpdatePageInputs {
    Menu& menu;
    UpdateState& update;
    std::atomic<bool>& running;  // the main loop's: "Restart as" clears it
    int& restart_request;        // 1: start the downloaded version after the shutdown
    const tools::Settings& settings;  // with the pads, the Save hotkey's name
    const PadList& pads;
    std::string version{};  // this program's
    bool installs_off = false;  // QUARREND_UPDATE_INSTALL began with "0"
    std::function<bool()> network_game{};  // one exists; null: none
};

MenuPage build_update_page(const UpdatePageInputs& in);
void open_update_page(const UpdatePageInputs& in);

// The top page's version row's value: the percent while downloading ("" while the size is
// unknown), "Checking", "Ready", "Failed", else "".
std::string update_state_text(const DownloadStatus& download);

// "quarrend-update" in the program's folder, where a download goes; empty without the program's path.
std::string update_folder(const std::string& program_path);

// "Install now" and "Try again": the release downloaded (again, from the start) into the update
// folder, and the page built afresh in the top page's place, the cursor where it was.
void install_offered_release(UpdateState& update, const net::Release& release, const std::string& folder, Menu& menu,
                             const std::function<MenuPage()>& build);

// What the main loop saw of the download at its last pass.
struct DownloadWatch {
    int state_seen = DownloadStatus::idle;
    uint64_t percent_seen = 0;
};
// The main loop's pass: the notices of a download that has just become ready or failed, and, when
// its state or whole percentage moved, the Update page built again in place (or the open page
// drawn again).
void watch_download(DownloadWatch& watch, const UpdatePageInputs& in, NoticeBoard& notices);

}  // namespace ui
