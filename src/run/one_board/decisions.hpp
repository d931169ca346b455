// The rules behind the shadow and team decisions, apart from the boards they read, so that each
// threshold can be tried on its own: whether a shadow is calm, whether one is wanted, and why a
// spoken board is wanted whole.
#pragma once

#include <cstdint>

#include "run/one_board/look.hpp"

namespace tools::one_board {

inline constexpr uint32_t kCalmTime = 960;    // 15 s in 1/64 s: above it a player's time is calm
inline constexpr uint32_t kShadowTime = 320;  // 5 s: at or below it a shadow is always wanted
inline constexpr uint64_t kMaskSettle = 60;   // frames after a mask change that want a shadow
inline constexpr uint64_t kOutBeforeSpoken = 30;
inline constexpr uint64_t kCoinForgotten = 1200;
inline constexpr uint64_t kNearCounts = 10;   // the hand-back is near this many counts ahead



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
