/*
 * Gathers the parts of a report in memory as named members and writes them out as one zip.
 * report_members does the gathering; write_report_zip_at hands its list to write_zip, and
 * write_report_bundle picks a stamped path and goes through the same call. Text members pass
 * through scrub_private first. The recording goes in only in sealed form, and the problem bundles
 * are copied as they lie on disk. A part that is absent or empty is mostly left out, so the member
 * list varies from one computer to the next.
 */
#include "tools/reports/report_zip.hpp"

#include "net/event_log.hpp"
#include "tools/files.hpp"
#include "tools/log.hpp"
#include "tools/privacy.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/reports/lock.hpp"
#include "tools/system_text.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tools::report {

namespace {

// Asks about the path itself without following a link, so a link whose target is gone still counts
// as there. An error while asking counts as not there.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Reads a file a report takes whole; log files are at most 20 MiB, and these are bounded anyway.
constexpr uint64_t kReportFileBytes = 64u << 20;

}  // namespace

// Two pads give the line "pads in the game's list: 2" and then one indented name a line; no pads
// give a 0 and no names.
std::string report_header_text(const std::vector<std::string>& pad_names, const std::string& version) {
    std::string t = "Quarrend " + version + "\npads in the game's list: " + std::to_string(pad_names.size()) + "\n";
    for (const std::string& name : pad_names) t += "  " + name + "\n";
    return t;
}

std::vector<ZipMember> report_members(const std::string& data_folder, const std::string& header,
                                      const std::string& description) {
    // Pushes out what printf still buffers before the log files are read below.
    std::fflush(stdout);
    std::vector<ZipMember> m;
    m.push_back({"system.txt", scrub_private(header + describe_system() + describe_controllers())});
    if (!description.empty()) m.push_back({"what-happened.txt", scrub_private(description)});
    // The order here is the order in the zip: this run's log, the earlier ones from the latest
    // back, then the settings.
    const std::string names[] = {problems::this_run_log_name(), previous_log_name(1), previous_log_name(2),
                                 previous_log_name(3), previous_log_name(4), "settings.ini"};
    for (const std::string& name : names)
        if (exists(data_folder + name))
            m.push_back({name, scrub_private(read_whole_file(data_folder + name, kReportFileBytes))});
    const std::string events = net::events::recent(300.0);
    if (!events.empty()) m.push_back({"net-events.txt", scrub_private(events)});

    // The newest crash texts, newest first; their memory images stay out (see the file's head).
    std::vector<std::string> crashes = problems::folder_entries(data_folder, "crash-");
    std::sort(crashes.begin(), crashes.end(), std::greater<>());
    int texts = 0;
    for (const std::string& path : crashes) {
        // Skipped before the counter moves, so other files with the "crash-" prefix don't use up
        // the two places.
        if (fs::path(path).extension() != ".txt") continue;
        m.push_back({name_of(path), scrub_private(read_whole_file(path, kReportFileBytes))});
        if (++texts == 2) break;
    }

    // Without a key the recording is left out altogether; it is never added in plain form.
    if (const auto key = report_sealing_key()) {
        const std::string newest = problems::newest_recording(data_folder);
        // The recording counts only when its ".state" file is there; with ".inputs" alone none of
        // its files go in.
        if (!newest.empty() && exists(fs::path(newest).replace_extension(".state").string())) {
            for (const char* ext : {".inputs", ".state", ".events"}) {
                const std::string path = fs::path(newest).replace_extension(ext).string();
                if (!exists(path)) continue;
                const std::string sealed = seal(read_whole_file(path, kReportFileBytes), *key);
                // An empty result means nothing was sealed, so that file is dropped while the
                // others still go in.
                if (!sealed.empty()) m.push_back({name_of(path) + ".locked", sealed});
            }
        }
    }

    // These are sealed already: scrubbing would change their bytes and they could no longer be
    // opened.
    const std::vector<std::string> bundles = problems::newest_bundles(data_folder, 3);
    for (const std::string& path : bundles) m.push_back({name_of(path), read_whole_file(path, kReportFileBytes)});
    return m;
}

bool write_report_zip_at(const std::string& path, const std::string& data_folder, const std::string& header,
                         const std::string& description) {
    return write_zip(path, report_members(data_folder, header, description));
}

std::string write_report_bundle(const std::string& data_folder, const std::string& header,
                                const std::string& description) {
    const std::string path = data_folder + "quarrend-report-" + time_stamp() + ".zip";
    return write_report_zip_at(path, data_folder, header, description) ? path : std::string();
}

}  // namespace tools::report
