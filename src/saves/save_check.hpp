// A save's check before it touches the running game: the file is read within its bound, its
// header and checksum verified, and its payload loaded in full into scratch boards built as the
// running game's are (the main board with its net board, the sound board with the music board),
// which are then released. The verified payload is kept: the load that follows hands these very
// bytes to the board, so a file changed or removed after the check can't half-load the game.
#pragma once

#include "jit/board_build.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace m3 {
struct RomSet;
}

namespace saves {

// The check's refusals, as the notices show them.
inline constexpr std::string_view kCantRead = "THE FILE CAN'T BE READ";
inline constexpr std::string_view kFileDamaged = "THE FILE IS DAMAGED";
inline constexpr std::string_view kFromNewer = "A SAVE FROM A NEWER VERSION";
inline constexpr std::string_view kDoesntLoad = "IT'S DAMAGED, OR MADE BY A VERSION THIS ONE CAN'T READ";

struct CheckedState {
    std::string path;
    std::string error;  // empty: it loads
    std::optional<uint64_t> frame;
    bool other_version = false;
    std::vector<uint8_t> payload;  // the verified stream, loaded once already
    explicit operator bool() const { return error.empty(); }
};

using CheckPrinter = std::function<void(const std::string&)>;  // null: standard output

// `fingerprint` is this run's; `settings` the running board's. Logs "quarrend: <path> doesn't
// load: <why>" for a stream the scratch boards refuse.
CheckedState check_save_file(const std::string& path, const m3::RomSet& rom, const recomp::BoardSettings& settings,
                             uint64_t fingerprint, const CheckPrinter& print = {});

// The same over bytes already read (the fuzzer's way in).
CheckedState check_save_bytes(std::string path, std::span<const uint8_t> file, const m3::RomSet& rom,
                              const recomp::BoardSettings& settings, uint64_t fingerprint,
                              const CheckPrinter& print = {});

}  // namespace saves
