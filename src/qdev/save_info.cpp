// qdev save-info: what a save-state file's header says (version, format, fingerprint, frame, play
// time, the game bytes), whether its checksum holds, and for a file without a header what its
// stream begins with. Exit 1 when a file can't be read or is damaged.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "qdev/qdev.hpp"
#include "saves/save_file.hpp"

namespace {

const char* const usage = "usage: qdev save-info FILE...\n";

// The game's frame rate: a play time from a frame count.
constexpr double kFramesPerSecond = 57.52416;

std::string play_time(uint64_t frame) {
    const uint64_t s = static_cast<uint64_t>(double(frame) / kFramesPerSecond);
    char b[48];
    std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return b;
}

std::string game_words(const saves::SaveHeader& h) {
    static const char* const stages[] = {"Stage 1", "Stage 2", "Stage 3", "Final Stage"};
    static const char* const difficulties[] = {"Easiest", "Easy", "Normal", "Hard", "Hardest"};
    std::string out = h.stage >= 1 && h.stage <= 4 ? stages[h.stage - 1] : "not in play";
    if (h.area != 0) out += ", area " + std::to_string(h.area);
    out += ", difficulty ";
    out += h.difficulty >= 1 && h.difficulty <= 5 ? difficulties[h.difficulty - 1] : "unknown";
    return out;
}

bool starts_with_tag(const std::vector<uint8_t>& bytes, const char* tag) {
    const size_t n = std::strlen(tag) + 1;
    return bytes.size() >= n && std::memcmp(bytes.data(), tag, n) == 0;
}

// Prints one file's lines; false when it can't be read or is damaged.
bool describe(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (platform::FileRead r = platform::read_regular_file(path, saves::kMaxStateFileBytes, bytes); !r) {
        std::printf("%s: %s\n", path.c_str(), r.error.c_str());
        return false;
    }
    saves::SaveHeader h;
    try {
        h = saves::read_save_header(bytes, false);
    } catch (const std::exception& e) {
        std::printf("%s: %s\n", path.c_str(), e.what());
        return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    if (h.version == 0) {
        std::printf("  no header: the whole file is the stream, which %s\n",
                    starts_with_tag(bytes, "quarrend save state 1")          ? "is a board's state"
                    : starts_with_tag(bytes, "quarrend linked save state 1") ? "is a linked state of several boards"
                                                                             : "begins with no known tag");
        return true;
    }
    std::printf("  header version %llu\n", static_cast<unsigned long long>(h.version));
    if (h.has_format)
        std::printf("  state format %llu%s\n", static_cast<unsigned long long>(h.format),
                    h.format == saves::kStateFormat ? " (this program's)" : " (another program's)");
    if (h.has_fingerprint) std::printf("  fingerprint %016llx\n", static_cast<unsigned long long>(h.fingerprint));
    std::printf("  frame %llu (play time %s)\n", static_cast<unsigned long long>(h.frame), play_time(h.frame).c_str());
    if (h.has_game_info) std::printf("  game: %s\n", game_words(h).c_str());
    if (!h.has_checksum) {
        std::printf("  no checksum\n");
        return true;
    }
    const bool ok = saves::save_checksum(std::span(bytes).subspan(h.payload_offset)) == h.checksum;
    std::printf("  checksum %016llx: %s\n", static_cast<unsigned long long>(h.checksum),
                ok ? "holds" : "differs (the file is damaged)");
    return ok;
}

int save_info(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "save-info: no file\n%s", usage);
        return 2;
    }
    bool all = true;
    for (const std::string& path : args) all = describe(path) && all;
    return all ? 0 : 1;
}

QDEV_COMMAND("save-info", "FILE...: a save state's header, game bytes and checksum verdict", save_info);

}  // namespace
