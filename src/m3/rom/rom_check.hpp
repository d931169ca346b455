// Where a ROM set's files come from (a zip, or a folder of loose chip files), and the quick check
// the chooser and the start-up run before accepting a set: names, sizes and, for a zip, the CRC-32
// its directory records, without unpacking anything.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/zip_reader.hpp"

namespace m3 {

struct RomSource {
    // A path with a ".zip" extension (any case) opens as a zip, and the zip reader's errors pass
    // through; anything else is listed as a folder (an unlistable path gives no files).
    explicit RomSource(const std::filesystem::path& path);

    std::optional<ZipReader> zip;
    std::map<std::string, std::filesystem::path> files;  // lower-cased file name -> its path
};

// Every byte through the C library's lower-case mapping (so only ASCII letters change).
std::string lower_case(std::string_view text);

// One result per expected file, in the description's order. Never raises for a bad set.
std::vector<FileResult> survey_rom_set(const GameSpec& spec, const std::filesystem::path& path);

// The sentence for the user, empty when the set is accepted.
std::string check_rom_set(const GameSpec& spec, const std::filesystem::path& path);
std::string check_rom_set(const std::filesystem::path& path);

}  // namespace m3
