// The rules behind the shadow and team decisions, apart from the boards they read, so that each
// threshold can be tried on its own: a board's look and least time from its RAM, whether a
// shadow is calm, whether one is wanted, and why a spoken board is wanted whole.
#pragma once

#include <cstdint>

namespace tools::one_board {

inline constexpr uint64_t kLookValid = 1ull << 63;
inline constexpr uint32_t kCalmTime = 960;    // 15 s in 1/64 s: above it a player's time is calm
inline constexpr uint32_t kShadowTime = 320;  // 5 s: at or below it a shadow is always wanted
inline constexpr uint64_t kMaskSettle = 60;   // frames after a mask change that want a shadow
inline constexpr uint64_t kOutBeforeSpoken = 30;
inline constexpr uint64_t kCoinForgotten = 1200;
inline constexpr uint64_t kNearCounts = 10;   // the hand-back is near this many counts ahead

// The switches of the decisions, read once for the process: ONEBOARD_CALM (the calm counts before
// a shadow goes back), ONEBOARD_NO_SHADOWS, ONEBOARD_WHY (every 300th frame, why a shadow stays
// whole), ONEBOARD_NO_OWN_MODE, SPEAK_DEBUG and ONEBOARD_WAIT_SHADOWS. A game copies them, so
// that a test can set its own.
struct DecisionSwitches {
    uint64_t calm = 300;
    bool no_shadows = false, why = false, no_own_mode = false, speak_debug = false, no_wait_shadows = false;
    static const DecisionSwitches& from_environment();
};

// The look of a board from its 8 MB of RAM: valid, its mode, its free places, its player mask.
uint64_t look_of(const uint8_t* ram);
inline uint8_t look_mode(uint64_t look) { return uint8_t(look >> 40); }
inline uint8_t look_free(uint64_t look) { return uint8_t(look >> 32); }
inline uint32_t look_mask(uint64_t look) { return uint32_t(look); }
// Place i free: it exists (fewer than `places` below it) and is neither in play nor joined.
uint8_t free_places(uint8_t places, uint8_t joined_top, uint32_t mask);
// The smallest time left of the players in `mask`; 0xFFFF when none plays.
uint32_t least_time(const uint8_t* ram, uint32_t mask);
uint32_t be32(const uint8_t* ram, uint32_t address);

// A calm count of a shadow of the partner (no speaking mode).
struct PartnerCalm {
    bool whole = false;  // every other board wanted whole
    uint32_t least = 0;
    uint8_t mode = 0;    // the staying board's
    uint64_t look = 0;   // the partner's
    uint32_t mask = 0;   // the staying board's
    bool buttons = false;
};
bool partner_calm(const PartnerCalm& c);

// Whether a shadow of the partner is wanted.
struct ShadowWant {
    uint32_t least = 0;
    bool whole = false;
    uint8_t mode = 0;
    bool buttons = false;
    uint64_t frame = 0, mask_changed_at = 0;
};
bool shadow_wanted(const ShadowWant& w);

// Why a spoken board is wanted whole; the first that holds, in this order.
struct SpokenWhy {
    bool all_whole = false;  // this board whole, or whole for a state
    bool coin = false;       // its coin or start coming, or seen while out
    bool in_team = false;
    bool packets_coming = false;
    bool full_member = false;
    bool same_team = false;
    bool player_gone = false;
    bool seat_open_hook = false, seat_open = false;
};
const char* spoken_reason(const SpokenWhy& w);

}  // namespace tools::one_board
