// menu-pages --update: see menu_update.hpp.
#include "qdev/menu_update.hpp"

#include "qdev/fixture_reader.hpp"
#include "platform/files.hpp"

#include <algorithm>

namespace qdev {

using net::Json;

// Plays a scripted updater: read_update_script turns the JSON into a release, flags and lists of
// steps, and advance applies one step to the status at each call. start() picks the next list and
// rewinds to its first entry. Nothing moves before a start, outside the downloading and checking
// states, or once the list has run out.
bool ScriptedUpdates::advance() {
    if (status.state != ui::DownloadStatus::downloading && status.state != ui::DownloadStatus::checking) return false;
    if (starts == 0 || tries.empty()) return false;
    // starts counts from 1 and stops at the last list: with two lists, starts 1, 2 and 3 play
    // lists 0, 1 and 1.
    const std::vector<Step>& steps = tries[std::min(starts, tries.size()) - 1];
    if (next >= steps.size()) return false;
    const Step& s = steps[next++];
    if (s.state >= 0) status.state = s.state;
    if (s.done >= 0) status.done = uint64_t(s.done);
    if (s.total >= 0) status.total = uint64_t(s.total);
    // Unlike the numbers, the error is replaced at every step, so an entry without one clears the
    // earlier text.
    status.error = s.error;
    return true;
}

std::string read_update_script(const std::string& path, ScriptedUpdates& out) {
    std::string bytes;
    if (const platform::FileRead read = platform::read_regular_file(path, 1 << 20, bytes); !read) return read.error;
    const std::optional<Json> script = net::parse_json(bytes);
    if (!script || script->kind != Json::Kind::object) return path + " isn't a JSON object";
    FixtureReader r;
    const Json& found = (*script)["release"];
    if (found.kind == Json::Kind::object) {
        net::Release release;
        r.text(found, "version", release.version);
        r.text(found, "page_url", release.page_url);
        r.text(found, "asset_name", release.asset_name);
        r.text(found, "download_url", release.download_url);
        r.count(found, "size", release.size, 1e15);
        r.text(found, "digest", release.digest);
        r.text(found, "signature_url", release.signature_url);
        out.found = release;
    } else if (found.kind != Json::Kind::null) {
        r.fail("release", "an object");
    }
    r.flag(*script, "can_install", out.can_install);
    r.text(*script, "program_path", out.path);
    r.text(*script, "target_problem", out.target_problem);
    r.flag(*script, "installs_off", out.installs_off);
    r.flag(*script, "network_game", out.network_game);
    // Presence decides, not content: an empty string still counts as a kept version.
    out.kept = (*script)["previous_version"].kind != Json::Kind::null;
    r.text(*script, "previous_version", out.previous_version);
    const Json& tried = (*script)["last_try"];
    if (tried.kind == Json::Kind::object) {
        r.text(tried, "version", out.tried.version);
        r.text(tried, "outcome", out.tried.outcome);
    } else if (tried.kind != Json::Kind::null) {
        r.fail("last_try", "an object");
    }
    // One list for every start, or a list of lists, one a start.
    const Json& download = (*script)["download"];
    // A bad entry ends its list there; the entries before it stay in out.
    const auto read_steps = [&r](const Json& list, std::vector<ScriptedUpdates::Step>& out) {
        for (const Json& entry : list.items) {
            if (entry.kind != Json::Kind::object) return r.fail("download", "a list of objects, or of such lists");
            ScriptedUpdates::Step s;
            r.count(entry, "state", s.state, 4);
            r.count(entry, "done", s.done, 1e15);
            r.count(entry, "total", s.total, 1e15);
            r.text(entry, "error", s.error);
            out.push_back(s);
        }
    };
    // The first item settles the shape. An empty list falls to the next branch and gives one try
    // with no steps, so advance returns false.
    if (download.kind == Json::Kind::array && !download.items.empty() && download.items[0].kind == Json::Kind::array) {
        for (const Json& list : download.items) {
            out.tries.emplace_back();
            if (list.kind != Json::Kind::array) r.fail("download", "a list of objects, or of such lists");
            read_steps(list, out.tries.back());
        }
    } else if (download.kind == Json::Kind::array) {
        out.tries.emplace_back();
        read_steps(download, out.tries.back());
    } else if (download.kind != Json::Kind::null) {
        r.fail("download", "a list of objects, or of such lists");
    }
    // The error is looked at once everything has been read, so out may already be partly filled
    // when a sentence comes back.
    return r.error.empty() ? "" : path + ": " + r.error;
}

}  // namespace qdev
