// Whether two PCs run the same game and build, as one 64-bit value every room compares: a hash of
// the ROM set (each region's length and a fixed sample of its bytes), the number of the translated
// game's entries and, for a game whose boards talk through the real net board, the board timing
// values its set-up reads. The link identity leaves the timing out and is kept apart from the game
// identity by a constant, so an arcade-link room never matches a network game's.
//
// The hash and its constants are part of what peers compare: changing any of them makes this
// build refuse to play with older ones.
#pragma once

#include "m3/rom/rom_set.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The timing values set before the game starts. "--net-old-link" gives the older link's values.
struct BoardTiming {
    int mode = 3;
    std::uint8_t flag_a = 0;
    std::uint64_t period_a = 10'000'000;
    std::uint64_t period_b = 100;
    int count_a = 1;
    std::uint64_t value_a = 0;
    std::uint8_t flag_b = 1;
    int link_a = 0;
    int link_b = 0;
    float scale_f = 2.0625f;
    std::array<std::uint8_t, 4> switches{1, 1, 1, 1};
    std::array<std::uint8_t, 2> switches2{1, 1};
    std::uint8_t flag_c = 1;
    double frame_rate = 57.52416;  // frames per second of the arcade's video
    std::uint64_t cpu_clock = 166'000'000;  // the game CPU's clock in Hz
    std::uint16_t count_b = 5;

    static BoardTiming with_old_link(bool old_link);
};

// Every region contributes every kIdentitySampleStep-th byte from its first.
inline constexpr std::size_t kIdentitySampleStep = 4099;

std::uint64_t game_identity(const m3::RomSet& rom, std::size_t entries, const BoardTiming* timing);
std::uint64_t link_identity(const m3::RomSet& rom, std::size_t entries);

// A test room started from a state file (QUARREND_TEST_NET_STATE): its whole 8-byte little-endian
// words (a shorter tail left out) folded a word at a time from FNV-1a's offset basis, and that
// folded into the identity with one more step, so that only PCs holding the same file meet.
std::uint64_t fold_state_identity(std::uint64_t identity, std::span<const std::uint8_t> state);

// Reads the state file named by QUARREND_TEST_NET_STATE (a regular file of at most 160 MiB, what a
// room's state may unpack to) and folds it into `identity`, saying so; the bytes, which every PC of
// a fresh room starts from. A file that doesn't read is said and not used: no fold, no bytes.
std::vector<std::uint8_t> read_test_net_state(const std::string& path, std::uint64_t& identity,
                                              const std::function<void(const std::string&)>& print = {});
