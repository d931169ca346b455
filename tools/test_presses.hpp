// Scripted presses for unattended network games: a press script (QUARREND_TEST_PRESS), a seeded
// random bot (QUARREND_TEST_BOT), or both, applied to this PC's own cabinet frame by frame. The bot
// is deterministic from its seed and seat, so every PC and every run plays the same game; its
// presses go through the same script reader as a written script, so both give the same records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The game's ten inputs that a script or the bot may press, as the script names them.
inline constexpr const char* kPressNames[10] = {"coin", "start", "up", "down", "left", "right",
                                                "beat", "charge", "jump", "shift"};

// One press of the bot: `name` points into kPressNames.
struct TestPress {
    const char* name = nullptr;
    uint64_t first = 0;
    uint64_t frames = 0;
    bool operator==(const TestPress&) const = default;
};

// The bot's presses in frame order, starting from `first` and covering 150,000 frames.
std::vector<TestPress> bot_presses(uint32_t seed, uint32_t seat, uint64_t first);
// The presses as a press script: "name@first:frames" entries joined by ",".
std::string press_script(const std::vector<TestPress>& presses);

// One press as the cabinet's input bytes see it. byte 0: the buttons and directions, 1: coin and
// start; inputs are active-low, so a press clears `bit`.
struct InputPress {
    uint8_t byte = 0;
    uint32_t bit = 0;
    uint64_t first = 0;
    uint64_t frames = 6;
    bool operator==(const InputPress&) const = default;
};

// Reads a press script: entries at ",", each "name@first[:frames]" with numbers in C notation
// (frames 6 when not given); entries without "@" or with an unknown name are skipped.
std::vector<InputPress> parse_presses(std::optional<std::string_view> text);

// QUARREND_TEST_BOT's value: the bot number and its first frame.
struct BotSwitch {
    uint32_t seed = 0;
    uint64_t first = 1200;
};
BotSwitch parse_bot_switch(std::string_view text);

// The list for a seat from the two variables' values (null: not set): the script's presses, then
// the bot's.
std::vector<InputPress> test_presses_from(const char* press, const char* bot, uint32_t seat);
// The same from this process's environment. The caller keeps the list: it is made once per process.
std::vector<InputPress> test_presses(uint32_t seat);

// The first and third input bytes of a frame under the presses (built from 0xFF; a byte-1 press
// clears its bit in the first byte, a byte-0 press in the third). False when the list is empty:
// the real controls count.
bool press_bytes(const std::vector<InputPress>& presses, uint64_t frame, uint8_t& first, uint8_t& third);

}  // namespace tools
