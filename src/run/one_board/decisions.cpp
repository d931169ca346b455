// At every "count done" of the staying board each other cabinet's board is weighed: whether it
// must become a shadow, whether a shadow has been calm long enough to go back to side runs, and
// in the speaking mode (the game asks other machines for whole states) whether a cabinet out of
// its team play has its link packets from its own machine and its whole state asked from there.
#include "run/one_board/decisions.hpp"

#include <bit>
#include <cstdlib>
#include <vector>

#include "helpers.hpp"
#include "m3/bus/bus.hpp"
#include "run/one_board/game.hpp"
#include "tools/input_table.hpp"

namespace tools::one_board {

namespace {

// Weighs the other boards once a count and turns what it finds into marks on their remotes,
// requests to their machines and log lines. shadow_check is the entry: with settings.ask_whole set
// it leaves everything to team_check, else it looks at the one partner only. Both read the staying
// board's RAM, the other board's look and the coming inputs. What must last from one count to the
// next is kept in the game's maps under `mutex`, which is let go before a settings hook is called.
constexpr uint32_t bit_of(uint64_t board) { return board < 32 ? 0x80000000u >> board : 0; }

using ull = unsigned long long;

}  // namespace

// Everything must hold in the same count. The time limit is strict: 960 is not calm, 961 is. The
// two boards must also agree on the player mask, with at least two players in it.
bool partner_calm(const PartnerCalm& c) {
    return !c.whole && c.least > kCalmTime && c.mode == cell::normal_play && look_mode(c.look) == cell::normal_play &&
           look_mask(c.look) == c.mask && std::popcount(c.mask) > 1 && !c.buttons;
}

// A least time of 320 wants a shadow and 321 doesn't. Between 321 and 960 neither this rule nor
// partner_calm acts on the time, so a board near one limit doesn't go back and forth. A mask
// change at frame 1000 wants a shadow up to frame 1059.
bool shadow_wanted(const ShadowWant& w) {
    if (w.least <= kShadowTime || w.whole || w.mode != cell::normal_play) return true;
    return w.buttons || w.frame < w.mask_changed_at + kMaskSettle;
}

// Each test is reached only when those before it didn't hold, so changing their order changes the
// reason logged. The texts are literals and need no freeing.
const char* spoken_reason(const SpokenWhy& w) {
    if (w.all_whole) return "every board wanted whole";
    if (w.coin) return "its coin or start";
    if (w.in_team) return "in the team";
    if (!w.packets_coming) return "its packets not coming";
    if (!w.full_member) return "this cabinet not a full member";
    if (!w.same_team) return "in another cabinet's team";
    if (w.player_gone) return "its player gone";
    return !w.seat_open_hook || !w.seat_open ? "rollback off" : "its seat open";
}

// True only when wait_at itself is set too, so a caller may call that hook after this without
// testing it.
bool Game::wait_shadows() const {
    return settings.settled && settings.state_ready && settings.run_again_from && settings.wait_at && !switches.no_wait_shadows;
}

// Takes `mutex` itself, so call it without the lock held. settings.settled must be set: it is
// called here untested, and team_check tests it first.
bool Game::hand_back_may_go(uint64_t board, uint64_t frame) const {
    {
        std::lock_guard lock(mutex);
        // A hand-back once entered keeps its leave in the checks that follow, whatever their
        // frame.
        if (pending_hand_back.count(board)) return true;
    }
    // Keeps the subtraction below from wrapping under frame 12; frame 13 is the first to ask,
    // about frame 1.
    if (frame < 13) return true;
    return settings.settled(frame - 12);
}

namespace {

// The board's look: from its RAM while side runs make it, else as its last "count done" left it.
uint64_t board_look(const Game& game, Board& staying, uint64_t b) {
    const remote::Remote* r = staying.cabinets->find_remote(b);
    const Board* board = b < game.boards.size() ? game.boards[b] : nullptr;
    // Side runs change this RAM without a "count done" of that board, so its stored look would be
    // out of date.
    if (r && r->linked && board && board->bus) return look_of(board->bus->ram);
    const uint64_t look = board ? board->look.load() : 0;
    // Without the valid bit the stored look is given as 0, so its other bits are never taken for a
    // mode or a mask.
    return look & kLookValid ? look : 0;
}

// A coin or start of `b` within [frame, frame + window): byte 0 of its input word pressed.
bool coin_in_table(InputTable* table, uint64_t b, uint64_t frame, uint64_t window) {
    if (!table || b >= table->boards.size()) return false;
    std::lock_guard lock(table->mutex);
    for (uint64_t f = frame; f < frame + window; ++f) {
        // An empty result counts as not pressed. A pressed button clears its bit: 0xFF is nothing
        // pressed, 0xFE is one.
        auto w = table->input_locked(table->boards[b], f);
        if (w && (*w & 0xFF) != 0xFF) return true;
    }
    return false;
}

}  // namespace

void Game::shadow_check(Board& s) {
    if (settings.ask_whole) {
        team_check(s);
        return;
    }
    const uint64_t f = s.clock->frame();
    const uint64_t p = s.partner;
    remote::Remote* r = s.cabinets->find_remote(p);
    // This comes before the mask is stored, so while the partner is neither linked nor a shadow no
    // mask change is noted.
    if (!r || !(r->linked || r->shadow)) return;
    const uint8_t* ram = s.bus->ram;
    const uint32_t mask = read_be32(ram, cell::player_mask);
    if (mask != s.mask) {
        // Going from mask 0 to a first mask is no change and leaves 0 here. From 0xC0000000 to
        // 0x80000000 at frame 800 stores 800, which wants a shadow up to frame 859.
        s.mask_changed_at = s.mask == 0 ? 0 : f;
        s.mask = mask;
    }
    const uint32_t least = least_time(ram, mask);
    const uint8_t mode = ram[cell::mode];
    bool buttons = false;
    // The input table goes first when this board takes its inputs from it; otherwise the input_at
    // hook is asked frame by frame. With neither, no button is seen.
    if (s.table_inputs && s.inputs) {
        buttons = coin_in_table(s.inputs, p, f, s.coin_window);
    } else if (settings.input_at) {
        for (uint64_t fr = f; fr < f + s.coin_window && !buttons; ++fr) {
            const InputBytes in = settings.input_at(p, fr);
            buttons = in.valid && in.b0 != 0xFF;
        }
    }

    if (r->shadow) {
        Board* partner = p < boards.size() ? boards[p] : nullptr;
        const bool calm = partner_calm({s.whole, least, mode, board_look(*this, s, p), mask, buttons});
        // Calm counts must follow one another: a single count that isn't calm starts again from 0.
        const uint64_t counts = calm ? s.calm.load() + 1 : 0;
        s.calm = counts;
        const uint64_t calm_needed = switches.calm;
        if (partner && partner->hand_back_when_calm) {
            // With 60 calm counts needed, the hand-back is near from the 50th on.
            const bool near = counts + kNearCounts >= calm_needed;
            partner->hand_back_near = near;
            s.hand_back_near = near;
        }
        if (counts >= calm_needed) {
            if (partner) partner->hand_back_when_calm = false;
            s.cabinets->wait_workers();
            // A hand-back already under way keeps the hand_back_at it has; only a new one starts
            // from 0. The change comes after wait_workers() has returned, and that order must
            // stay.
            if (!r->hand_back) {
                r->hand_back = true;
                r->hand_back_at = 0;
            }
            // Without this the next calm count would pass the limit again at once; now a full run
            // of calm counts is needed.
            s.calm = 0;
            log("board %zu: board %zu handed back to side runs from frame %llu\n", size_t(s.index), size_t(p), ull(f));
        }
        return;
    }
    // The switch stops new shadows only; one already there has been counted and handed back above.
    if (switches.no_shadows) return;
    std::unique_lock lock(mutex);
    const bool wanted = shadow_wanted({least, s.whole, mode, buttons, f, s.mask_changed_at});
    // While a shadow state is held, only the first frame at which a shadow was wanted is noted,
    // and 0 stands for none.
    if (shadow_state_frame != kNone) {
        if (s.shadow_wanted_at == 0 && wanted) s.shadow_wanted_at = f;
        return;
    }
    if (!wanted) return;
    // Clearing state_asked makes this branch run once for each state asked for, so the log isn't
    // filled count after count. This frame replaces an earlier one, and the lock is let go before
    // the line is written.
    if (s.state_asked && !master_shadow_ready) {
        s.shadow_wanted_at = f;
        s.state_asked = false;
        lock.unlock();
        log("board %zu: a shadow of board %zu wanted at frame %llu (least time %u/64 s, mode %u, mask %08x%s)\n",
            size_t(s.index), size_t(p), ull(f), least, unsigned(mode), mask, buttons ? ", its buttons" : "");
    }
    if (s.shadow_wanted_at == 0) s.shadow_wanted_at = f;
}

bool Game::team_check(Board& s) {
    const uint64_t f = s.clock->frame();
    const uint64_t calm_needed = switches.calm;

    // 1. Hand-backs rollback can no longer go back over are done with.
    if (settings.settled) {
        // The entries are copied out first so that settings.settled is called without `mutex`.
        // kNone is a hand-back entered without a frame yet and is passed over. One at frame 100 is
        // due from frame 103.
        std::vector<std::pair<uint64_t, uint64_t>> due;
        {
            std::lock_guard lock(mutex);
            for (const auto& [b, at] : pending_hand_back)
                if (at != kNone && at + 2 < f) due.emplace_back(b, at);
        }
        for (const auto& [b, at] : due) {
            if (!settings.settled(at)) continue;
            std::lock_guard lock(mutex);
            auto it = pending_hand_back.find(b);
            // The entry is looked up again because it may have gone or been given another frame
            // while the lock was free.
            if (it != pending_hand_back.end() && it->second == at) pending_hand_back.erase(it);
        }
    }

    // 2. The staying board's view.
    const uint8_t* ram = s.bus->ram;
    const uint32_t mask = read_be32(ram, cell::player_mask);
    if (mask != s.mask) {
        s.mask_changed_at = s.mask == 0 ? 0 : f;
        s.mask = mask;
    }
    const uint32_t joined = read_be32(ram, cell::joined_mask);
    const uint32_t least = least_time(ram, mask);
    const uint8_t mode = ram[cell::mode];
    // Read once, so that all boards in this check are weighed against the same values.
    const bool whole = s.whole, for_state = s.whole_for_state;
    const auto open = [&](uint64_t b) { return settings.seat_open && settings.seat_open(b, f); };
    struct Other {
        uint64_t board;
        remote::Remote* remote;
        uint64_t look;
        bool open;
    };
    // Looks and open seats are taken before the loop, so marking one board doesn't change what the
    // next is measured by. The remotes are pointers, though, and their flags are read live.
    std::vector<Other> others;
    for (uint64_t b : settings.others)
        if (remote::Remote* r = s.cabinets->find_remote(b)) others.push_back({b, r, board_look(*this, s, b), open(b)});
    // Only shadows in closed seats have a say beside this board: a linked board, or one whose seat
    // is open, doesn't hold the others back.
    bool all_in_play = mode == cell::normal_play;
    for (const Other& o : others)
        if (o.remote->shadow && !o.open && look_mode(o.look) != cell::normal_play) all_in_play = false;
    std::vector<bool> coin(4, false);
    bool coin_any = false;
    // All four places are looked at, this board's own included, so its own coin or start also ends
    // the others' calm.
    for (uint64_t b = 0; b < 4; ++b) {
        coin[b] = coin_in_table(s.inputs, b, f, s.coin_window);
        coin_any = coin_any || coin[b];
    }
    // Masks count boards from the top bit: board 0 is 0x80000000 and board 1 is 0x40000000. Being
    // in play without having joined is not enough.
    const bool full_member = mode == cell::normal_play && (mask & bit_of(s.index)) && (joined & bit_of(s.index));
    const bool settled_now = settings.settled && settings.settled(f);
    const bool all_whole = whole || (for_state && settings.settled);
    bool near_any = false;

    for (const Other& o : others) {
        const uint64_t b = o.board;
        remote::Remote* r = o.remote;
        if (!(r->linked || r->shadow)) continue;
        Board* board = b < boards.size() ? boards[b] : nullptr;

        // a. Its team.
        // Out of its team: a place of the link neither joined nor in play, whose cabinet speaks.
        const bool in_team = b >= 4 || !seat_speaks(ram, unsigned(b));
        // b. Its buttons, its player, our membership, its team's places.
        const bool coin_b = b < coin.size() && coin[b];
        bool gone, same_team = true;
        uint64_t out_from, seen;
        {
            std::lock_guard lock(mutex);
            // Holds the first frame out of the team, and 0 while in it, so a board that comes back
            // must wait its full time again.
            uint64_t& out = out_since[b];
            if (!in_team) {
                if (out == 0) out = f;
            } else {
                if (out != 0 && switches.speak_debug)
                    log("board %zu: board %zu back in its team at frame %llu (out since %llu)\n", size_t(s.index),
                        size_t(b), ull(f), ull(out));
                out = 0;
            }
            out_from = out;
            gone = gone_with_backup.count(b) || gone_without_backup.count(b);
            uint64_t& c = coin_seen[b];
            if (in_team)
                c = 0;
            else if (coin_b)
                c = f;
            // A coin noted at frame 1000 keeps the board from being spoken up to frame 2200 and is
            // forgotten at 2201. Each further press moves that on, and being back in the team
            // clears it at once.
            if (c != 0 && f > c + kCoinForgotten) c = 0;
            seen = c;
        }
        // Each shadow in a closed seat must show place `b` as free, and `b`'s own look is among
        // them when it is a shadow. look_free counts places from the lowest bit, unlike bit_of.
        for (const Other& w : others)
            if (w.remote->shadow && !w.open && !(b < 4 && (look_free(w.look) & (1u << b)))) same_team = false;

        // c. Spoken.
        bool marked_now = false;
        const bool packets = settings.packets_coming && settings.packets_coming(b) != 0;
        // The board must have been out for 30 frames: one out since frame 1000 can be spoken from
        // 1030.
        if (!all_whole && settings.settled && settings.packets_coming && packets && !in_team && full_member &&
            same_team && f >= out_from + kOutBeforeSpoken && !coin_b && seen == 0 && !o.open && !gone && !r->spoken &&
            !r->spoken_hand_back) {
            if (r->shadow && !r->hand_back && hand_back_may_go(b, f)) {
                {
                    std::lock_guard lock(mutex);
                    // try_emplace leaves an entry that is already there alone, so a frame it was
                    // given isn't lost. The entry keeps hand_back_may_go true until this frame is
                    // settled and the shadow can really go.
                    pending_hand_back.try_emplace(b, kNone);
                }
                marked_now = true;  // counts as spoken in this check until it is settled
                if (settled_now) {
                    if (board) {
                        board->hand_back_when_calm = false;
                        board->hand_back_near = true;
                    }
                    s.cabinets->mark_spoken(b);
                    log("board %zu: board %zu out of the team since frame %llu: handed back as spoken from frame %llu\n",
                        size_t(s.index), size_t(b), ull(out_from), ull(f));
                }
            } else if (!r->shadow) {
                // A board made by side runs has no whole board to give back, so it is marked at
                // once, without waiting for the frame to be settled.
                s.cabinets->mark_spoken(b);
                marked_now = true;
                log("board %zu: board %zu out of the team since frame %llu: its packets its machine's (spoken) from "
                    "frame %llu\n",
                    size_t(s.index), size_t(b), ull(out_from), ull(f));
            }
        }

        // d. The network game told; a spoken hand-back keeps it near.
        if (settings.spoken_note) settings.spoken_note(b, r->spoken);
        if (r->spoken_hand_back) {
            if (board) board->hand_back_near = true;
            near_any = true;
        }

        // The hook may choose another frame than the earliest. ask_whole is called untested, as
        // shadow_check comes here only when it is set. The frame is noted before the request goes
        // out, so later checks find it and don't ask again.
        const auto ask = [&](uint64_t earliest) {
            const uint64_t at = settings.ask_frame ? settings.ask_frame(b, earliest) : earliest;
            {
                std::lock_guard lock(mutex);
                asked_whole[b] = at;
            }
            settings.ask_whole(b, at);
            if (wait_shadows()) settings.wait_at(at);
            return at;
        };
        // A board gone without a copy counts here too, so its machine is never asked for a state.
        // The flag adds boards that run on from their copy.
        const auto asked_or = [&](bool with_backup_too) {
            std::lock_guard lock(mutex);
            return asked_whole.count(b) || gone_without_backup.count(b) || (with_backup_too && gone_with_backup.count(b));
        };

        // e. A spoken board is wanted whole from its machine.
        if (r->spoken && !marked_now && !asked_or(false)) {
            // The values are matched to SpokenWhy by position. They are nearly all bools, so a
            // field moved there compiles without complaint and gives wrong reasons.
            const SpokenWhy why{whole || for_state, coin_b || seen != 0, in_team, packets, full_member, same_team, gone,
                                bool(settings.seat_open), o.open};
            const uint64_t at = ask(f + kOutBeforeSpoken);
            log("board %zu: spoken board %zu wanted whole at frame %llu (%s): its machine's state asked for frame %llu\n",
                size_t(s.index), size_t(b), ull(f), spoken_reason(why), ull(at));
        }

        // f. A shadow's calm.
        bool gone_backup;
        {
            std::lock_guard lock(mutex);
            gone_backup = gone_with_backup.count(b) != 0;
        }
        // A board that runs on from a gone seat's copy isn't counted, so calm never hands it back.
        if (r->shadow && !r->spoken && !r->spoken_hand_back && !gone_backup && !o.open) {
            const bool ours = (mask & bit_of(s.index)) && (!settings.ours_in || settings.ours_in(f));
            const bool time_low = least <= kCalmTime;
            const bool mask_differs = mask != look_mask(o.look);
            // A least time of exactly 960 is still low. The last test takes in a coin at any of
            // the four places, not only at this board's.
            const bool calm = !whole && !for_state && !time_low && !mask_differs && all_in_play &&
                              std::popcount(mask) > 1 && ours && !coin_any;
            uint64_t counts;
            {
                std::lock_guard lock(mutex);
                uint64_t& c = calm_of[b];
                c = calm ? c + 1 : 0;
                counts = c;
            }
            if (switches.why && f % 300 == 0)
                log("board %zu: board %zu whole: calm %llu%s%s%s%s%s%s%s (least %u/64 s, mask %08x, its %08x)\n",
                    size_t(s.index), size_t(b), ull(counts), whole ? ", this board whole" : "",
                    for_state ? ", whole for a state" : "", time_low ? ", a player's time low" : "",
                    all_in_play ? "" : ", a cabinet out of the game", mask_differs ? ", its mask differs" : "",
                    ours ? "" : ", ours not in yet", coin_any ? ", a coin or start coming" : "", least, mask,
                    look_mask(o.look));
            if (board && board->hand_back_when_calm) board->hand_back_near = counts + kNearCounts >= calm_needed;
            if (board && board->hand_back_near) near_any = true;
            if (counts >= calm_needed) {
                // Without rollback the board goes at once. With it, the hand-back is entered first
                // and goes only in a check whose own frame is settled, so it can't be undone; the
                // calm count runs on meanwhile.
                bool go = !settings.settled;
                if (!go && hand_back_may_go(b, f)) {
                    {
                        std::lock_guard lock(mutex);
                        pending_hand_back.try_emplace(b, kNone);
                    }
                    go = settled_now;
                }
                if (go) {
                    if (board) board->hand_back_when_calm = false;
                    s.cabinets->mark_take(b);
                    {
                        std::lock_guard lock(mutex);
                        calm_of[b] = 0;
                    }
                    log("board %zu: board %zu handed back to side runs from frame %llu\n", size_t(s.index), size_t(b),
                        ull(f));
                }
            }
        }

        // g. A shadow wanted of a board made by side runs.
        if (!r->shadow && !r->spoken && !r->spoken_hand_back) {
            const uint8_t own_mode = s.cabinets->own_byte(*r, cell::mode);
            // 0xFF is not taken as a mode, so it alone never asks for a shadow.
            const bool mode_differs = own_mode != 0xFF && own_mode != cell::normal_play && !switches.no_own_mode;
            // The limits are those of shadow_wanted: 320 is not quiet and 321 is, and a mask
            // change at frame 1000 is over at 1060.
            const bool quiet = !whole && !for_state && least > kShadowTime && all_in_play &&
                               f >= s.mask_changed_at + kMaskSettle && !coin_any && !mode_differs;
            if (!quiet && !asked_or(true)) {
                const uint64_t at = ask(f + kOutBeforeSpoken);
                log("board %zu: a shadow of board %zu wanted at frame %llu (least time %u/64 s, mode %u, mask "
                    "%08x%s): its machine's state asked for frame %llu\n",
                    size_t(s.index), size_t(b), ull(f), least, unsigned(mode), mask, coin_any ? ", its buttons" : "",
                    ull(at));
            }
        }
    }
    // The flag is rebuilt in each check and drops once no board is near; the caller gets the value
    // it had before.
    return s.hand_back_near.exchange(near_any);
}

}  // namespace tools::one_board
