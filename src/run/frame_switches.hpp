// The per-frame step's test and diagnostic switches: each an environment variable read once per
// process (the callers keep the parsed value in a function-local static). A value that does not
// parse counts as not set. Also the game reads the switches and the step use: the text on the
// screen, the area the game is in, and the RAM page hashes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>
#include <span>
#include <string>

// QUARREND_TEST_PLAY_MS "first:ms:end": sleep ms on frames first <= F < end (a slow PC).
struct PlayMsSwitch {
    uint64_t first = ~0ull, ms = 0, end = ~0ull;
    bool applies(uint64_t frame) const { return ms != 0 && first <= frame && frame < end; }
};
PlayMsSwitch parse_play_ms(const char* value);

// QUARREND_TEST_DRAW_MS "ms[@frame][:ms2]": ms below the frame (every frame without one), ms2 from it.
struct DrawMsSwitch {
    uint64_t ms = 0;
    std::optional<uint64_t> from;
    uint64_t ms2 = 0;
    uint64_t sleep_ms(uint64_t frame) const { return from && frame >= *from ? ms2 : ms; }
};
DrawMsSwitch parse_draw_ms(const char* value);

// QUARREND_TEST_POKE "board:address=byte@frame".
struct PokeSwitch {
    unsigned board = 0;
    uint32_t address = 0;
    uint8_t byte = 0;
    uint64_t frame = 0;
};
std::optional<PokeSwitch> parse_poke(const char* value);

// QUARREND_TEST_FILL "address+size@frame" (hexadecimal address and size): at the frame's start every
// board writes size bytes from the address that don't pack (the same on every PC, each board its
// own), so that its state is as dense as a real game's.
struct FillSwitch {
    uint32_t address = 0, size = 0;
    uint64_t frame = 0;
};
std::optional<FillSwitch> parse_fill(const char* value);
// The fill's bytes for a board: xorshift64 from a seed of the board and the address.
std::vector<uint8_t> fill_bytes(const FillSwitch& fill, unsigned board);

// QUARREND_RAM_DUMP_RANGE "board:first-last@frame:count:path" (first < last).
struct RamDumpSwitch {
    unsigned board = 0;
    uint32_t first = 0, last = 0;
    uint64_t frame = 0, count = 0;
    std::string path;
};
std::optional<RamDumpSwitch> parse_ram_dump(const char* value);

// QUARREND_RAM_HASHES "board@frame:path".
struct RamHashesSwitch {
    unsigned board = 0;
    uint64_t frame = 0;
    std::string path;
};
std::optional<RamHashesSwitch> parse_ram_hashes(const char* value);

// QUARREND_TEST_PROBLEM_AT "frame[:kind]" (kind "stall" by default).
struct ProblemAtSwitch {
    uint64_t frame = 0;
    std::string kind = "stall";
};
std::optional<ProblemAtSwitch> parse_problem_at(const char* value);

// One 4096-byte page's hash in the RAM hash record.
uint32_t ram_page_hash(const uint8_t* page);
// The same values without vector instructions, for processors that lack them.
uint32_t ram_page_hash_lanes(const uint8_t* page);
// The record: F, the game-logic counter, then every whole page's hash, each 32-bit little-endian.
std::string ram_hash_record(uint64_t frame, uint32_t logic, std::span<const uint8_t> ram);

// The game-logic counter: the RAM word at 0x1000A8 (RAM in the guest's byte order).
uint32_t game_logic_counter(std::span<const uint8_t> ram);

// The first line of 64 characters of the four layers' name tables that holds the text (empty
// text: the first line); empty when none does. Tile memory in the guest's byte order.
std::string find_screen_text(std::span<const uint8_t> tile_memory, const std::string& text);
// The game's current area as 1 + its index in the game's table of 128 areas, 0 when not there.
unsigned area_of(std::span<const uint8_t> ram);

// QUARREND_TEST_WATCH_TEXT on one board thread: every 30 frames, a line when the text comes or goes.
class WatchText {
public:
    explicit WatchText(std::string text) : text_(std::move(text)) {}
    // The line to print for this frame, if any.
    std::optional<std::string> step(size_t board, uint64_t frame, std::span<const uint8_t> tile_memory);

private:
    std::string text_;
    bool seen_ = false;
};

// The QUARREND_FRAME_SPLIT line (sums over 300 frames; picture statistics of the window thread).
std::string frame_split_line(size_t board, uint64_t frame, double total, double two_d, double gpu, double pace,
                             uint64_t pictures, uint64_t drawn_us, uint64_t shown_us, bool unshown);
