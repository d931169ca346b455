/*
 * Wraps file opening, whole-file reads and time stamps, and shortens long paths for display.
 */
#include "tools/files.hpp"

#include "platform/files.hpp"

#include <vector>

namespace tools {

std::FILE* fopen_utf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    std::string data;
    platform::read_regular_file(path.string(), max_bytes, data);
    return data;
}

std::string time_stamp() { return platform::local_time_text("%Y%m%d-%H%M%S"); }

std::string short_path(const std::filesystem::path& path) {
    std::string whole = path.string();
    if (whole.size() <= 48) return whole;
    // A trailing slash yields an empty last part, dropped below so that the count and the result
    // use real names. A long /a/b/c/d/ becomes /.../c/d, and a long relative a/b/c/d becomes
    // .../c/d.
    std::vector<std::string> parts;
    for (const auto& part : path) parts.push_back(part.string());
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    if (parts.size() <= 3) return whole;
    return path.root_path().string() + "..." + "/" + parts[parts.size() - 2] + "/" + parts.back();
}

std::string short_path_text(const std::string& path) { return short_path(std::filesystem::path(path)); }

}  // namespace tools
