/*
 * Finds, sorts and thins out the problem bundles in the saves folder below the data folder, going
 * by file names alone. The kind read out of a name and the list of sent names give each bundle a
 * rank, and pruning deletes from the lowest rank up. Paths are built by plain joining, so the data
 * folder must end with a slash.
 */
#include "tools/reports/bundles.hpp"

#include "tools/files.hpp"
#include "tools/log.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tools::problems {

namespace {

constexpr const char* kSeriousKinds[] = {"hang",  "hang-alone", "desync",   "comm-error",
                                         "crash", "startup",    "watching", "watching-stuck"};

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Lower ranks are deleted first: 0 sent, 1 unsent of an ordinary kind, 2 unsent and serious. A
// name without a readable kind gets 1.
int prune_rank(const std::string& sent, const std::string& path) {
    const std::string name = file_name_of(path);
    if (bundle_sent(sent, name)) return 0;
    return is_serious_kind(bundle_kind(name)) ? 2 : 1;
}

}  // namespace

// Cuts the name at ".zip", then drops three parts that end in a dash:
// "problem-a-b-hang-after.zip.locked" leaves "hang-after", then "hang". Too few parts give an
// empty kind, which kind_form refuses.
std::string bundle_kind(const std::string& file_name) {
    std::string rest = file_name.substr(0, file_name.find(".zip"));
    for (int i = 0; i < 3; ++i) {
        const size_t dash = rest.find('-');
        if (dash == std::string::npos) return {};
        rest.erase(0, dash + 1);
        if (rest.empty()) return {};
    }
    if (rest.size() > 5 && ends_with(rest, "-after")) rest.resize(rest.size() - 6);
    return rest;
}

bool is_serious_kind(const std::string& kind) {
    return std::any_of(std::begin(kSeriousKinds), std::end(kSeriousKinds), [&](const char* k) { return kind == k; });
}

bool kind_form(const std::string& kind) {
    if (kind.empty() || kind.size() > 32) return false;
    return std::all_of(kind.begin(), kind.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool bundle_sent(const std::string& sent, const std::string& file_name) {
    // The line end is part of the match, so a longer name that merely starts with this one doesn't
    // count.
    return sent.find(file_name + "\n") != std::string::npos;
}

bool bundle_order(const std::string& sent, const std::string& a, const std::string& b) {
    const int ra = prune_rank(sent, a), rb = prune_rank(sent, b);
    return ra != rb ? ra < rb : a < b;
}

std::vector<std::string> folder_entries(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that can't be opened gives an empty list, and an error midway ends the walk with
    // what was found. The order is unspecified, so callers sort or compare.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(it->path().string());
    }
    return out;
}

std::string newest_recording(const std::string& data_folder) {
    std::string newest;
    for (const std::string& p : folder_entries(data_folder + "saves/", "net-game-"))
        if (fs::path(p).extension() == ".inputs" && file_name_of(p) > file_name_of(newest)) newest = p;
    return newest;
}

std::string this_run_log_name() {
    tools::report::LogState& s = tools::report::log_state();
    // Held until the returned copy is made.
    std::lock_guard<std::mutex> g(s.lock);
    return s.file_name;
}

void prune_bundles(const std::string& data_folder) {
    std::vector<std::string> list = folder_entries(data_folder + "saves/", "problem-");
    if (list.size() <= kBundlesKept) return;
    const std::string sent = read_whole_file(data_folder + "saves/sent.txt");
    std::sort(list.begin(), list.end(),
              [&](const std::string& a, const std::string& b) { return bundle_order(sent, a, b); });
    // Adding on the left avoids unsigned wrap-around. With three bundles too many, the first three
    // go; one that can't be removed is passed over.
    for (size_t i = 0; i + kBundlesKept < list.size(); ++i) {
        std::error_code ec;
        fs::remove(list[i], ec);
    }
}

std::vector<std::string> newest_bundles(const std::string& data_folder, size_t max_count) {
    std::vector<std::string> list;
    for (std::string& p : folder_entries(data_folder + "saves/", "problem-")) {
        const std::string name = file_name_of(p);
        // ".zip.locked" has 11 characters, so something must stand before it.
        if (name.size() > 11 && ends_with(name, ".zip.locked")) list.push_back(std::move(p));
    }
    std::sort(list.begin(), list.end(), std::greater<>());
    if (list.size() > max_count) list.resize(max_count);
    return list;
}

}  // namespace tools::problems
