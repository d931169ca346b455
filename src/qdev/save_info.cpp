// qdev save-info: what a save-state file's header says (version, format, fingerprint, frame, play
// time, the game bytes), whether its checksum holds, and for a file without a header what its
// stream begins with. Exit 1 when a file can't be read, is damaged or is one no load takes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "platform/files.hpp"
#include "ppc/decoder.hpp"
#include "qdev/option_table.hpp"
#include "qdev/qdev.hpp"
#include "run/build_hash.hpp"
#include "saves/linked_state.hpp"
#include "saves/save_check.hpp"
#include "saves/save_file.hpp"

namespace {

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

// A linked state's boards: the ring's count follows the two tags, and the whole is read with a ring
// of that many boards.
bool describe_linked(const std::vector<uint8_t>& bytes) {
    const size_t at = sizeof saves::kLinkedTag + sizeof "link ring";
    uint64_t n = 0;
    if (bytes.size() >= at + 8) std::memcpy(&n, bytes.data() + at, 8);
    if (n == 0 || n > 4) {
        std::printf("  its ring's section can't be read\n");
        return false;
    }
    m3::LinkRing ring(n);
    std::vector<std::vector<uint8_t>> boards(n);
    try {
        saves::read_linked_state(bytes, &ring, boards);
    } catch (const std::exception& e) {
        std::printf("  %llu linked boards, but %s\n", static_cast<unsigned long long>(n), e.what());
        return false;
    }
    std::printf("  %llu linked boards:", static_cast<unsigned long long>(n));
    for (const auto& b : boards) std::printf(" %zu", b.size());
    std::printf(" bytes\n");
    return true;
}

// The run's own identity and scratch boards, for --check.
struct Check {
    m3::RomSet rom;
    uint64_t fingerprint = 0;
};

bool describe_header(const saves::SaveHeader& h, const std::vector<uint8_t>& bytes, const Check* check);

// Prints one file's lines; false when it can't be read, is damaged or (with a ROM set) doesn't
// pass the check before a load.
bool describe(const std::string& path, const Check* check) {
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
    bool ok = true;
    if (h.version == 0) {
        // Without a header the stream's own tag is all a load goes by: a file with neither tag (an
        // empty one, stray bytes) is one no load takes.
        const bool board = starts_with_tag(bytes, "quarrend save state 1");
        const bool linked = starts_with_tag(bytes, "quarrend linked save state 1");
        std::printf("  no header: the whole file is the stream, which %s\n",
                    board ? "is a board's state" : linked ? "is a linked state of several boards"
                                                          : "begins with no known tag (no load takes it)");
        ok = board || linked;
        if (saves::is_linked_state(bytes)) ok = describe_linked(bytes) && ok;
    } else {
        ok = describe_header(h, bytes, check);
    }
    // A board's state is checked over scratch boards; a linked state isn't one board's.
    if (check && !saves::is_linked_state(bytes)) {
        const saves::CheckedState c = saves::check_save_bytes(path, bytes, check->rom, {}, check->fingerprint);
        if (c)
            std::printf("  loads into this build%s\n",
                        c.other_version ? ", as a save of another version (loading it asks first)" : "");
        else
            std::printf("  the check: %s\n", c.error.c_str());
        ok = ok && bool(c);
    }
    return ok;
}

// The header's lines; false when the checksum differs.
bool describe_header(const saves::SaveHeader& h, const std::vector<uint8_t>& bytes, const Check* check) {
    std::printf("  header version %llu\n", static_cast<unsigned long long>(h.version));
    if (check && h.has_fingerprint)
        std::printf("  %s fingerprint\n", h.fingerprint == check->fingerprint ? "this build's" : "another build's");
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

struct Options {
    std::vector<std::string> files;
    std::string check;  // a ROM set: the check before a load too
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the save files", [&o](const std::string& v) { o.files.push_back(v); }).required("no file").list();
    t.value("--check", "ROMSET", "also the check before a load over that set's scratch boards", o.check);
}

int save_info(Options& o) {
    std::unique_ptr<Check> check;
    if (!o.check.empty()) {
        if (std::string verdict = m3::check_rom_set(o.check); !verdict.empty()) {
            std::printf("%s\n", verdict.c_str());
            return 1;
        }
        check = std::make_unique<Check>();
        try {
            check->rom = m3::load_rom_set(m3::game_spec(), o.check, recomp::decode_insn);
            jit::prepare(m3::game_spec(), check->rom, jit::Options{}, recomp::game_hook_addresses);
        } catch (const std::exception& e) {
            std::printf("save-info: %s\n", e.what());
            return 1;
        }
        check->fingerprint = build_hash();
    }
    bool all = true;
    for (const std::string& path : o.files) all = describe(path, check.get()) && all;
    return all ? 0 : 1;
}

QDEV_COMMAND("save-info", "a save state's header, game bytes and checksum verdict, and the check before a load",
             Options, table, save_info);

}  // namespace
