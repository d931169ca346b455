// The saves the Saves page lists: the "quarrend-*.state" files of the saves folder (never the undo
// state nor a linked "quarrend-net-" one), newest first, at most 30, each known by its first 64
// bytes only. What a file's header said is cached by its time and size, so that a file is read
// again only when it changed. The damaged list ("damaged.txt" beside them) names the saves that
// failed to load, by name and size, so that a newer file of the same name isn't marked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace saves {

inline constexpr size_t kListedSaves = 30;

struct SaveEntry {
    std::string path;
    std::filesystem::file_time_type time{};
    uint64_t size = 0;
    bool damaged = false;
    bool other_version = false;
    uint64_t frame = 0;
    bool has_format = false, has_game_info = false;
    uint8_t stage = 0, area = 0, difficulty = 0;
};

class SaveInfoCache {
public:
    // The facts of a file as its header gave them (from the cache when its time and size hold).
    SaveEntry facts(const std::string& path, std::filesystem::file_time_type time, uint64_t size, uint64_t fingerprint);
    void forget(const std::string& path) { entries_.erase(path); }
    uint64_t files_read() const { return files_read_; }  // headers read from disk so far

private:
    std::map<std::string, SaveEntry> entries_;
    uint64_t files_read_ = 0;
};

// saves_folder ends with its separator.
std::vector<SaveEntry> list_saves(const std::string& saves_folder, uint64_t fingerprint, SaveInfoCache& cache);

std::string damaged_list_path(const std::string& saves_folder);
// "<file name> <size>", the damaged list's line for a save.
std::string damaged_key(const std::string& path, uint64_t size);
std::set<std::string> read_damaged_list(const std::string& saves_folder);
// Adds the save's line unless it is there; false when the list can't be written.
bool add_to_damaged_list(const std::string& saves_folder, const std::string& path, uint64_t size);

}  // namespace saves
