/*
 * Delivers waiting files through the caller's upload function, first the outbox and then the
 * sealed bundles. send() starts run() on a thread at most once per object; run() can also be
 * called directly. An upload that fails ends the work, and whatever wasn't delivered stays on disk
 * for another run. Delivered outbox files are deleted, while bundles stay and are remembered by
 * name in sent.txt.
 */
#include "tools/reports/sender.hpp"

#include "platform/files.hpp"
#include "tools/crash.hpp"
#include "tools/files.hpp"
#include "tools/reports/bundles.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tools::problems {

Sender::~Sender() { wait(); }

void Sender::wait() {
    if (thread_.joinable()) thread_.join();
}

void Sender::send(const std::string& data_folder, Upload upload, std::function<bool()> allowed, bool all) {
    // The exchange lets exactly one caller through, even when two threads call at the same moment.
    if (started_.exchange(true)) return;
    // The folder and both functions are held by the thread itself, as it can outlive the caller's
    // variables.
    thread_ = std::thread([data_folder, upload = std::move(upload), allowed = std::move(allowed), all] {
        tools::report::name_thread("the report sender");
        run(data_folder, upload, allowed, all);
    });
}

void Sender::run(const std::string& data_folder, const Upload& upload, const std::function<bool()>& allowed,
                 bool all) {
    int numbers = 0, inputs = 0, bundles = 0;
    std::vector<std::string> outbox = folder_entries(data_folder + "saves/outbox/", "");
    std::sort(outbox.begin(), outbox.end());
    for (const std::string& path : outbox) {
        // A refusal here ends the whole run, bundles included.
        if (allowed && !allowed()) return;
        const std::string name = fs::path(path).filename().string();
        // "inputs-5" goes to the "inputs" collection as raw bytes; any other name goes to "stats"
        // as JSON.
        const bool is_inputs = name.size() > 6 && name.compare(0, 7, "inputs-") == 0;
        std::string body;
        const platform::FileRead read = platform::read_regular_file(path, kMostOutboxBytes, body);
        if (!read) {
            // Sent whole or not at all: a folder or an outsized file is left for the user to see.
            if (!read.missing) std::printf("reports: %s left in the outbox: %s\n", name.c_str(), read.error.c_str());
            continue;
        }
        // Returns before the remove below, so a file that wasn't delivered stays in the outbox.
        if (!upload(is_inputs ? "inputs" : "stats", body, is_inputs ? "application/octet-stream" : "application/json"))
            return;
        std::error_code ec;
        fs::remove(path, ec);
        (is_inputs ? inputs : numbers) += 1;
    }

    const std::string sent_path = data_folder + "saves/sent.txt";
    std::string sent = read_whole_file(sent_path);
    std::vector<std::string> list = newest_bundles(data_folder, kBundlesKept);
    // Stable, so each half stays newest first: stall 3, hang 2, hang 1 becomes hang 2, hang 1,
    // stall 3.
    std::stable_partition(list.begin(), list.end(), [](const std::string& p) {
        return is_serious_kind(bundle_kind(fs::path(p).filename().string()));
    });
    for (const std::string& path : list) {
        const std::string name = fs::path(path).filename().string();
        if (bundle_sent(sent, name)) continue;
        // The closing dot ties the match to the end of the kind: "-hang-alone." stays behind while
        // a plain "-hang." goes.
        if (!all && (name.find("-startup.") != std::string::npos || name.find("-hang-alone.") != std::string::npos))
            continue;
        if (allowed && !allowed()) break;
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        std::string body;
        // Checked before reading so that an outsized bundle gets its own message. If the size
        // can't be had, the read below decides.
        if (!ec && size > kMostBundleBytes) {
            std::printf("reports: %s not sent: too big\n", name.c_str());
            continue;
        }
        if (!platform::read_regular_file(path, kMostBundleBytes, body) || body.empty()) {
            std::printf("reports: %s not sent: it can't be read\n", name.c_str());
            continue;
        }
        // Leaves the loop, not the function, so the summary is still printed; the name isn't noted
        // as sent.
        if (!upload("problem", body, "application/octet-stream")) break;
        sent += name + "\n";
        // Added after each delivery, not once at the end, so names already noted survive if the
        // program stops midway.
        if (std::FILE* f = fopen_utf8(sent_path, "ab")) {
            std::fputs((name + "\n").c_str(), f);
            std::fclose(f);
        }
        bundles += 1;
    }
    if (numbers + inputs + bundles > 0)
        std::printf("reports: sent %d games' numbers, %d games' inputs and %d problem bundles to the project\n", numbers,
                    inputs, bundles);
    std::fflush(stdout);
}

}  // namespace tools::problems
