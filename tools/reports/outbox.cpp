/*
 * Writes reports as files under the data folder, where each waits under a name built from its
 * kind, recording or GUID. The three ways in share outbox(), which makes the folder on demand, and
 * write_file. None of them returns a result, so a report that can't be written is simply not
 * there. data_folder must end with a separator.
 */
#include "tools/reports/outbox.hpp"

#include "platform/files.hpp"
#include "tools/files.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/reports/lock.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tools::report {

namespace {

// Mode "wb" replaces the file and "ab" adds to its end.
void write_file(const std::string& path, const std::string& bytes, const char* mode) {
    std::FILE* f = fopen_utf8(path, mode);
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string outbox(const std::string& data_folder) {
    std::error_code ec;
    fs::create_directories(data_folder + "saves/outbox/", ec);
    return data_folder + "saves/outbox/";
}

// Only hexadecimal digits pass, so no separator or dot can get from a GUID into a path.
bool guid_form(const std::string& guid) {
    return guid.size() == 32 && std::all_of(guid.begin(), guid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

void save_json_into(const std::string& folder, const std::string& content, const std::string& kind) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    write_file(folder + kind + "-" + time_stamp() + ".json", content, "wb");
}

void save_to_outbox(const std::string& data_folder, const std::string& content, const std::string& kind) {
    const std::string folder = outbox(data_folder);
    save_json_into(folder, content, kind);
    std::vector<std::string> list = problems::folder_entries(folder, "");
    // The paths share one folder, so they sort by file name: the kind weighs before the time
    // stamp.
    std::sort(list.begin(), list.end());
    // With 53 entries, i runs over 0, 1 and 2. Adding on the left avoids an unsigned subtraction
    // that would wrap below 50 entries.
    for (size_t i = 0; i + kOutboxEntries < list.size(); ++i) {
        std::error_code ec;
        fs::remove(list[i], ec);
    }
}

void seal_inputs_to_outbox(const std::string& data_folder, const std::string& recording_path) {
    // Asked first, so that without a key the recording isn't even read.
    const auto key = report_sealing_key();
    if (!key) return;
    std::string bytes;
    // Read whole or not at all: a file past the limit, or not a regular file, is left.
    if (!platform::read_regular_file(recording_path, kOutboxRecordingMax, bytes)) return;
    if (bytes.size() < kOutboxRecordingMin) return;
    const std::string sealed = seal(bytes, *key);
    if (sealed.empty()) return;
    write_file(outbox(data_folder) + "inputs-" + fs::path(recording_path).stem().string() + ".locked", sealed, "wb");
}

void save_pad_report(const std::string& data_folder, const std::string& guid, const std::string& json) {
    if (!guid_form(guid)) return;
    // The line feed is part of the search: without it, hash 12 would be found in a line that holds
    // 123.
    const std::string line = guid + " " + std::to_string(report_hash(json)) + "\n";
    const std::string sent_path = data_folder + "saves/pads-sent.txt";
    if (read_whole_file(sent_path).find(line) != std::string::npos) return;
    write_file(outbox(data_folder) + "pad-" + guid + ".json", json, "wb");
    // Noted after the report is written, so a stop in between leads to a second write, not a lost
    // report. Older lines stay, so going back to a layout noted before writes nothing.
    write_file(sent_path, line, "ab");
}

uint64_t report_hash(const std::string& bytes) {
    // The hashes are kept in pads-sent.txt; another seed or multiplier would make each known
    // controller look changed.
    uint64_t h = 0x14650fb0739d0383ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string quote_json(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace tools::report
