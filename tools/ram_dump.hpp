// QUARREND_RAM_DUMP, a debugging switch: a board's RAM written to a file of its own on the frames
// the network frame step checks (every 120th). The value is a folder, optionally followed by
// "@FIRST-LAST" to keep to those frames (LAST 0: no end); QUARREND_RAM_DUMP_TAG names the run in the
// file names ("run" without it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tools {

class RamDumper {
public:
    // The switch's value, split once: the folder up to the last '@', the frames after it.
    explicit RamDumper(const std::string& value);

    // The file for this board and frame, or nothing outside the frames asked for.
    std::optional<std::string> file_for(const char* tag, uint64_t board, uint64_t frame) const;
    // Writes the bytes to that file, replacing an older one; a file that can't be opened is skipped
    // (the folder is not made: the switch's user names one that exists).
    void dump(const char* tag, uint64_t board, uint64_t frame, std::span<const uint8_t> bytes) const;

    const std::string& folder() const { return folder_; }
    uint64_t first() const { return first_; }
    uint64_t last() const { return last_; }

private:
    std::string folder_;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
};

// The switch as the process has it: the variable read once (absent: never anything), the tag on
// every call. Safe from every board thread.
void dump_ram(uint64_t board, uint64_t frame, std::span<const uint8_t> bytes);

}  // namespace tools
