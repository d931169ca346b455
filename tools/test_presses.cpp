/*
 * Makes a list of timed presses from a written script, a seeded bot or both, and turns that list
 * into a frame's input bytes. The bot's presses are written out as a script by press_script() and
 * read back by parse_presses(), so both sources end as the same records. press_bytes() then goes
 * through the whole list for each frame and keeps nothing between calls, so frames can be asked
 * for in any order or again.
 */
#include "tools/test_presses.hpp"

#include <cerrno>
#include <cstdlib>
#include <random>

namespace tools {

namespace {

constexpr uint64_t kBotFrames = 150'000;

struct InputBit {
    const char* name;
    uint8_t byte;
    uint32_t bit;
};
// Each name must match its spelling in kPressNames, because parse_presses() drops an entry it
// can't find here, the bot's included.
constexpr InputBit kInputBits[] = {
    {"coin", 1, 0},   {"start", 1, 4}, {"beat", 0, 0}, {"charge", 0, 1}, {"shift", 0, 2},
    {"jump", 0, 3},   {"down", 0, 4},  {"up", 0, 5},   {"right", 0, 6},  {"left", 0, 7},
};

// strtoull's number at the start of the text (base 0: 0x hexadecimal, leading 0 octal); 0 when
// there are no digits. The view need not end in a NUL, so it is copied.
uint64_t c_number(std::string_view text, uint64_t most) {
    const std::string copy(text);
    // strtoull sets errno on overflow but doesn't clear it, so an old ERANGE would pass for a new
    // one.
    errno = 0;
    const unsigned long long n = std::strtoull(copy.c_str(), nullptr, 0);
    // Too large a number is held at the limit: with UINT32_MAX, "5000000000" gives 4294967295.
    if (errno == ERANGE || n > most) return most;
    return n;
}

}  // namespace

std::vector<TestPress> bot_presses(uint32_t seed, uint32_t seat, uint64_t first) {
    // Seats 0 to 3 get separate sequences for every bot number: seed 2 and seat 1 give 9, seed 2
    // and seat 2 give 10.
    std::mt19937 twister(static_cast<uint32_t>(seat + 4u * seed));
    // The raw output is used with % because the standard fixes mt19937's sequence but not the
    // results of its distributions. Adding, dropping or reordering a draw changes every press
    // after it.
    auto draw = [&twister] { return static_cast<uint32_t>(twister()); };
    std::vector<TestPress> out;
    const uint64_t end = first + kBotFrames;
    uint64_t c = first;
    while (c < end) {
        // In the first 30 frames of each 3000 it inserts a coin and then starts: at 3010 the coin
        // goes in, start follows at 3070 and play resumes at 3130.
        if (c % 3000 < 30) {
            out.push_back({"coin", c, 6});
            out.push_back({"start", c + 60, 6});
            c += 120;
            continue;
        }
        const uint32_t k = draw() % 10;
        if (k <= 3) {
            const char* name = kPressNames[2 + (draw() & 3)];  // up, down, left, right
            // Held 10 to 44 frames while the next press comes 8 to 27 frames later, so directions
            // can overlap each other and the buttons.
            const uint64_t held = draw() % 35 + 10;
            out.push_back({name, c, held});
            c += 8 + draw() % 20;
        } else if (k <= 6) {
            out.push_back({"beat", c, draw() % 5 + 2});
            c += 10 + draw() % 15;
        } else if (k == 7) {
            out.push_back({"jump", c, (draw() & 3) + 3});
            c += 20 + draw() % 20;
        } else if (k == 8) {
            out.push_back({"charge", c, draw() % 30 + 20});
            c += 40 + draw() % 20;
        } else {
            out.push_back({"shift", c, 4});
            c += 15 + draw() % 15;
        }
    }
    return out;
}

std::string press_script(const std::vector<TestPress>& presses) {
    std::string out;
    out.reserve(presses.size() * 16);
    for (const TestPress& p : presses) {
        if (!out.empty()) out += ',';
        out += p.name;
        out += '@';
        out += std::to_string(p.first);
        out += ':';
        out += std::to_string(p.frames);
    }
    return out;
}

std::vector<InputPress> parse_presses(std::optional<std::string_view> text) {
    std::vector<InputPress> out;
    if (!text) return out;
    std::string_view rest = *text;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (const size_t at = entry.find('@'); at != std::string_view::npos) {
            const std::string_view name = entry.substr(0, at);
            for (const InputBit& input : kInputBits) {
                if (name != input.name) continue;
                const std::string_view numbers = entry.substr(at + 1);
                // The number ends at the first character that can't belong to it, so "120:8" gives
                // 120 here and the part after the colon is read next.
                InputPress press{input.byte, input.bit, c_number(numbers, UINT64_MAX), 6};
                if (const size_t colon = numbers.find(':'); colon != std::string_view::npos)
                    press.frames = c_number(numbers.substr(colon + 1), UINT64_MAX);
                out.push_back(press);
                break;
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

BotSwitch parse_bot_switch(std::string_view text) {
    BotSwitch bot;
    bot.seed = static_cast<uint32_t>(c_number(text, UINT32_MAX));
    // "7@600" is bot 7 from frame 600; "7" alone keeps the default first frame.
    if (const size_t at = text.find('@'); at != std::string_view::npos)
        bot.first = c_number(text.substr(at + 1), UINT64_MAX);
    return bot;
}

std::vector<InputPress> test_presses_from(const char* press, const char* bot, uint32_t seat) {
    std::vector<InputPress> out =
        parse_presses(press ? std::optional<std::string_view>(press) : std::nullopt);
    if (bot) {
        const BotSwitch s = parse_bot_switch(bot);
        const std::vector<InputPress> more = parse_presses(press_script(bot_presses(s.seed, seat, s.first)));
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::vector<InputPress> test_presses(uint32_t seat) {
    return test_presses_from(std::getenv("QUARREND_TEST_PRESS"), std::getenv("QUARREND_TEST_BOT"), seat);
}

bool press_bytes(const std::vector<InputPress>& presses, uint64_t frame, uint8_t& first, uint8_t& third) {
    if (presses.empty()) return false;
    // Both bytes start with every input released, so once the list has entries the real controls
    // are replaced even in frames without a press.
    first = 0xFF;
    third = 0xFF;
    for (const InputPress& p : presses) {
        // Subtracting after the first test avoids first + frames, which could overflow for huge
        // counts. First 1200 with 6 frames holds 1200 to 1205. A bit of 8 or more lies outside the
        // byte and is passed over.
        if (frame < p.first || frame - p.first >= p.frames || p.bit >= 8) continue;
        uint8_t& byte = p.byte != 0 ? first : third;
        // Bit 5 turns 0xFF into 0xDF; overlapping presses only clear more bits, so their order
        // doesn't matter.
        byte = static_cast<uint8_t>(byte & ~(1u << p.bit));
    }
    return true;
}

}  // namespace tools
