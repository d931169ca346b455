// Small file helpers shared by the log, the crash handling, the reports and the menu: opening and
// reading files by UTF-8 path, the time stamp in file names, and paths shortened for a menu line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tools {

// Paths are UTF-8 here and on the system alike, so this is fopen; null when the open fails.
std::FILE* fopen_utf8(const std::string& path, const char* mode);

// The whole file, read as bytes; empty when it can't be read (and for an empty file): anything but a
// regular file, or one larger than max_bytes, is not read at all.
inline constexpr std::uint64_t kWholeFileBytes = 64u << 20;
std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes = kWholeFileBytes);

// Local time as "%Y%m%d-%H%M%S", the stamp in log, crash and report file names.
std::string time_stamp();

// A path for a menu line: whole when it is at most 48 characters or has three parts or fewer (the
// root counts as one); else the root, "...", and the last two parts, joined by "/".
std::string short_path(const std::filesystem::path& path);
std::string short_path_text(const std::string& path);

}  // namespace tools
