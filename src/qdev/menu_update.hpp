// menu-pages --update: the updater the pages see, read from a JSON script: the release found, what
// this copy may install, the last start's try, and the download's progress, one entry a step once a
// download has started. "download" is one list that every start plays from its first entry, or a
// list of such lists, one for each start in turn (the last for every start after).
//
// {"release": {"version": "1.2.3", "page_url": "https://...", "asset_name": "...", "download_url": "...",
//              "size": 12345678, "digest": "sha256:...", "signature_url": "..."},
//  "can_install": true, "program_path": "/opt/quarrend/quarrend", "target_problem": "",
//  "installs_off": false, "network_game": false, "previous_version": "0.2.0",
//  "last_try": {"version": "1.2.3", "outcome": "..."},
//  "download": [[{"done": 3000000}, {"state": 4, "error": "..."}], [{"done": 12345678}, {"state": 3}]]}
#pragma once

#include "ui/pages/tests/update_fake.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qdev {

struct ScriptedUpdates : ui::test::RecordingUpdates {
    struct Step {
        int state = -1;      // -1: as it stands
        int64_t done = -1;   // -1: as it stands
        int64_t total = -1;  // -1: as it stands
        std::string error;
    };
    std::vector<std::vector<Step>> tries;
    size_t starts = 0, next = 0;
    bool installs_off = false, network_game = false;

    void start(net::Release release, std::string folder) override {
        RecordingUpdates::start(std::move(release), std::move(folder));
        ++starts;
        next = 0;
    }
    // The next entry while a download runs (downloading or checking); false when nothing moved.
    bool advance();
};

// Fills the updater from the script; the sentence that says what is wrong, else "".
std::string read_update_script(const std::string& path, ScriptedUpdates& out);

}  // namespace qdev
