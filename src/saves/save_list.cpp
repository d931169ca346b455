// The Saves page's listing: see save_list.hpp.
#include "saves/save_list.hpp"

#include "platform/files.hpp"
#include "saves/save_file.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace fs = std::filesystem;

namespace saves {

namespace {

constexpr uint64_t kMaxDamagedList = 1u << 20;

// Takes a name by its first nine and last six characters, so "quarrend-120.state" is listed and
// "quarrend-120.state.tmp" isn't. The length test comes first because compare throws when its
// start, size minus 6, lies past the end.
bool listed_name(const std::string& name) {
    return name.size() >= 9 && name.rfind("quarrend-", 0) == 0 && name.size() > 6 &&
           name.compare(name.size() - 6, 6, ".state") == 0 && name != "quarrend-undo.state" &&
           name.rfind("quarrend-net-", 0) != 0;
}

// Cuts at the last separator of either kind: "saves/quarrend-120.state" gives
// "quarrend-120.state", and a path without one comes back whole.
std::string file_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// The cache is looked up by path, and an entry holds while both time and size match. The
// fingerprint isn't compared on a hit, so other_version keeps the answer of the fingerprint the
// header was read with: use one cache with one fingerprint.
SaveEntry SaveInfoCache::facts(const std::string& path, fs::file_time_type time, uint64_t size, uint64_t fingerprint) {
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.time == time && it->second.size == size) return it->second;
    ++files_read_;
    SaveEntry e;
    e.path = path;
    e.time = time;
    e.size = size;
    std::vector<uint8_t> head(kHeaderBytes);
    std::string error;
    std::FILE* f = platform::open_regular_file(path, error);
    // A file that can't be opened counts as zero bytes read and so takes the same branch as one
    // too short for a header.
    const size_t got = f ? std::fread(head.data(), 1, head.size(), f) : 0;
    if (f) std::fclose(f);
    head.resize(got);
    if (got < kHeaderBytes) {
        e.damaged = true;
    } else {
        try {
            // Only the first 64 bytes are at hand, so the payload's checksum can't be checked
            // here. A file broken further in passes this step and is marked through the damaged
            // list instead.
            const SaveHeader h = read_save_header(head, false);
            e.other_version = !is_this_version(h, fingerprint);
            e.frame = h.frame;
            e.has_format = h.has_format;
            e.has_game_info = h.has_game_info;
            e.stage = h.stage;
            e.area = h.area;
            e.difficulty = h.difficulty;
        } catch (const std::exception&) {
            e.damaged = true;
        }
    }
    // Damaged results are kept too, so a bad file isn't opened again at each listing.
    entries_[path] = e;
    return e;
}

std::vector<SaveEntry> list_saves(const std::string& saves_folder, uint64_t fingerprint, SaveInfoCache& cache) {
    struct Found {
        std::string path;
        fs::file_time_type time;
        uint64_t size;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(saves_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!listed_name(name)) continue;
        // An error code of its own for each file: one that vanishes or can't be queried is
        // skipped, while an error in ec ends the walk with what was found so far.
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const fs::file_time_type t = it->last_write_time(e);
        if (e) continue;
        const uint64_t size = it->file_size(e);
        if (e) continue;
        found.push_back({saves_folder + name, t, size});
    }
    // Newest first; the same time falls back to the name, so that the order doesn't depend on the
    // folder's own.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    // The cut comes before the headers are read, so a folder of 500 saves costs at most 30 reads.
    if (found.size() > kListedSaves) found.resize(kListedSaves);
    const std::set<std::string> damaged = read_damaged_list(saves_folder);
    std::vector<SaveEntry> out;
    for (const Found& f : found) {
        SaveEntry e = cache.facts(f.path, f.time, f.size, fingerprint);
        // The mark goes on the copy, not into the cache, so a change of the damaged list shows at
        // the next listing even though the file itself is unchanged.
        if (damaged.count(damaged_key(f.path, f.size))) {
            e.damaged = true;
        }
        // Damaged wins: an entry never carries both marks.
        if (e.damaged) e.other_version = false;
        out.push_back(std::move(e));
    }
    return out;
}

std::string damaged_list_path(const std::string& saves_folder) { return saves_folder + "damaged.txt"; }

std::string damaged_key(const std::string& path, uint64_t size) { return file_name(path) + " " + std::to_string(size); }

std::set<std::string> read_damaged_list(const std::string& saves_folder) {
    std::set<std::string> lines;
    std::string text;
    if (!platform::read_regular_file(damaged_list_path(saves_folder), kMaxDamagedList, text)) return lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

bool add_to_damaged_list(const std::string& saves_folder, const std::string& path, uint64_t size) {
    const std::string key = damaged_key(path, size);
    // A line already there counts as success and nothing is written.
    if (read_damaged_list(saves_folder).count(key)) return true;
    std::string text;
    platform::read_regular_file(damaged_list_path(saves_folder), kMaxDamagedList, text);
    // Ends an unfinished last line first, or the new key would be joined to it and neither would
    // match again.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += key + "\n";
    return platform::replace_file(damaged_list_path(saves_folder), text).empty();
}

}  // namespace saves
