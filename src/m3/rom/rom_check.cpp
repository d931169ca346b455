/*
 * Looks up each expected chip file by its lower-cased name in a zip's directory or a folder
 * listing, grades what it finds, and boils the grades down to one sentence for the user. RomSource
 * does the opening and listing, survey_rom_set turns it into one verdict per file, and
 * check_rom_set counts the verdicts. File contents are not read here, so a folder's files are
 * judged by name and size alone.
 */
#include "m3/rom/rom_check.hpp"

#include <cctype>
#include <exception>
#include <system_error>

namespace m3 {

namespace {

// u8string gives UTF-8 whatever the platform's own path encoding is, but in char8_t, so the bytes
// are copied over into a plain string.
std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string lower_case(std::string_view text) {
    std::string s(text);
    // The cast matters: tolower is undefined for negative values, which bytes of 0x80 and up are
    // where char is signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

RomSource::RomSource(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Both tests are needed: a folder named "set.zip" is still listed as a folder.
    if (!ec && fs::is_regular_file(st) && lower_case(utf8(path.extension())) == ".zip") {
        zip.emplace(path);
        return;
    }
    // If the folder can't be opened, ec is set and the loop never starts. An error while stepping
    // ends the loop but keeps the files found so far.
    fs::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one unreadable entry is skipped and doesn't end the loop,
        // which watches ec.
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec) || kind_ec) continue;  // follows links, so a link to a file counts
        // The first of two names that differ only in case is kept; directory order is unspecified,
        // so it may be either.
        files.try_emplace(lower_case(utf8(it->path().filename())), it->path());
    }
}

std::vector<FileResult> survey_rom_set(const GameSpec& spec, const std::filesystem::path& path) {
    std::optional<RomSource> source;
    try {
        source.emplace(path);
    } catch (const std::exception&) {
        source.reset();  // an unreadable zip: every file counts as missing
    }
    std::vector<FileResult> results;
    for (const auto& region : spec.regions)
        for (const auto& file : region.files) {
            // Starting from missing lets every lookup that fails below leave the result as it is.
            FileResult r{region.kind, file.name, FileVerdict::missing, 0, 0, file.crc};
            const std::string key = lower_case(file.name);
            if (source && source->zip) {
                const auto& index = source->zip->by_name();
                if (auto found = index.find(key); found != index.end()) {
                    r.size = found->second.uncompressed_size;
                    // Size is judged first, so the directory's CRC is compared only for a file of
                    // the right length.
                    if (r.size != file.size) {
                        r.verdict = FileVerdict::wrong_size;
                    } else {
                        r.crc = found->second.crc;
                        r.verdict = r.crc == file.crc ? FileVerdict::ok : FileVerdict::crc_differs;
                    }
                }
            } else if (source) {
                if (auto found = source->files.find(key); found != source->files.end()) {
                    std::error_code ec;
                    const auto size = std::filesystem::file_size(found->second, ec);
                    if (!ec) {
                        r.size = size;
                        r.verdict = size == file.size ? FileVerdict::ok : FileVerdict::wrong_size;
                    }
                }
            }
            results.push_back(std::move(r));
        }
    return results;
}

std::string check_rom_set(const GameSpec& spec, const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return "That file isn't there any more.";
    const auto results = survey_rom_set(spec, path);
    std::size_t missing = 0, differ = 0;
    for (const auto& r : results) {
        missing += r.verdict == FileVerdict::missing;
        differ += r.verdict == FileVerdict::wrong_size || r.verdict == FileVerdict::crc_differs;
    }
    const std::size_t total = total_files(spec);
    // The order of these tests decides the message: with 3 files missing and 2 differing out of
    // 46, only the 3 are reported. A zip that can't be opened also ends here, as all its files
    // count as missing.
    if (missing == total) return "That isn't Quarrend's set.";
    if (missing > 0)
        return std::to_string(missing) + " of the set's " + std::to_string(total) + " files aren't in it.";
    if (differ > 0)
        return std::to_string(differ) + (differ == 1 ? " file differs" : " files differ") +
               " from the real set (a bad dump?).";
    return "";
}

std::string check_rom_set(const std::filesystem::path& path) { return check_rom_set(game_spec(), path); }

}  // namespace m3
