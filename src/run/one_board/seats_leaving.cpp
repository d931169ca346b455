// The notices of players leaving, gone and taken, turned into the boards this PC runs whole.
#include "run/one_board/seats_leaving.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "run/one_board/game.hpp"

namespace tools::one_board {

namespace {

// ONEBOARD_UNTIL_EXTRA "board:frames": this board's whole-from frames come that much later
// (read each time, so a test run can change it).
uint64_t until_extra(uint64_t own) {
    const char* text = std::getenv("ONEBOARD_UNTIL_EXTRA");
    unsigned long long board = 0, extra = 0;
    // Anything but two numbers naming this PC's own board adds nothing: "2:90" gives 90 on the PC
    // of board 2 and 0 on the rest.
    if (!text || std::sscanf(text, "%llu:%llu", &board, &extra) != 2 || board != own) return 0;
    return extra;
}

bool is_other(const Game& game, uint64_t board) {
    const auto& others = game.settings.others;
    return std::find(others.begin(), others.end(), board) != others.end();
}

// Reads the board's shadow flag, so the callers hold the game's mutex; a number past the end or an
// empty entry counts as not run here.
bool runs_whole(const Game& game, uint64_t board) {
    return board < game.boards.size() && game.boards[board] && game.boards[board]->is_shadow;
}

}  // namespace

// Needs copy_at no later than now, as the differences are unsigned. Gone at 1000 and noticed at
// 1010 with a copy at 900, the board is whole from 1600. Noticed at 1550 with a copy at 1300, 1600
// is under 1800 (as far ahead of now as the copy is behind), so it is 1800.
uint64_t gone_whole_from(uint64_t gone_at, uint64_t now, uint64_t copy_at) {
    const uint64_t from = gone_at + kGoneLead;
    if (from < std::max(2 * now - copy_at, now + kLeastRunOn)) return now + std::max(now - copy_at, kLeastRunOn);
    return from;
}

void seats_leaving(LeavingList& leaving, NetPlay& play, Game* game, uint64_t now, bool keep_not_due) {
    std::vector<NetPlay::SeatFrame> gone;
    std::vector<uint8_t> taken;
    {
        // All three queues are emptied in one go and the lock let go before the game's mutex is
        // taken or a line logged. The leavings are appended, since earlier ones may still be
        // waiting in the list.
        std::lock_guard lock(play.play_lock);
        leaving.insert(leaving.end(), play.left_cabinet.begin(), play.left_cabinet.end());
        play.left_cabinet.clear();
        gone.swap(play.idle_drops);
        taken.swap(play.taken_seats);
    }
    if (!game) {
        leaving.clear();
        return;
    }
    Game& g = *game;
    const auto own = static_cast<size_t>(g.settings.own);
    const bool shadows = !g.settings.others.empty();

    std::erase_if(leaving, [&](const NetPlay::SeatFrame& e) {
        // An entry kept here is looked at again next frame; every other way out of this lambda but
        // this one removes it.
        if (keep_not_due && e.frame >= now) return false;
        const uint64_t b = e.seat;
        if (!shadows || !is_other(g, b)) return true;
        std::unique_lock lock(g.mutex);
        // A board already run here needs no state fetched. The mark makes the later gone notice
        // for it skip the backup path below.
        if (runs_whole(g, b)) {
            g.gone_with_backup.insert(b);
            return true;
        }
        // At frame 500 a leaving after 501 is too late and one after 502 is still taken. The late
        // one gets no mark, so its gone notice goes through the backup path.
        if (e.frame < now + 2) {
            lock.unlock();
            g.log("board %zu: board %zu's player leaving after frame %llu, told at frame %llu: too late; its board "
                  "from its backup once it has gone\n",
                  own, static_cast<size_t>(b), static_cast<unsigned long long>(e.frame),
                  static_cast<unsigned long long>(now));
            return true;
        }
        g.gone_with_backup.insert(b);
        g.asked_whole[b] = e.frame;
        lock.unlock();
        g.log("board %zu: board %zu's player leaving after frame %llu: a shadow of it from its state then, whole from "
              "there on\n",
              own, static_cast<size_t>(b), static_cast<unsigned long long>(e.frame));
        return true;
    });

    for (const auto& [seat, at] : gone) {
        const uint64_t b = seat;
        const auto bz = static_cast<size_t>(b);
        bool whole;
        {
            std::lock_guard lock(g.mutex);
            // A board marked before, by its leaving or an earlier notice, is not started a second
            // time.
            if (g.gone_with_backup.count(b) || g.gone_without_backup.count(b) || !shadows || !is_other(g, b)) continue;
            whole = runs_whole(g, b);
            if (whole) g.gone_with_backup.insert(b);
        }
        if (whole) {
            g.log("board %zu: board %zu's player gone, its board whole here: on from here\n", own, bz);
            continue;
        }
        const std::optional<uint64_t> copy = g.settings.copy_of ? g.settings.copy_of(b) : std::nullopt;
        // A copy at or after now would wrap the subtraction in gone_whole_from, so it counts as no
        // backup.
        if (copy && *copy < now && g.settings.fetch_state) {
            uint64_t from = gone_whole_from(at, now, *copy);
            if (from != at + kGoneLead)
                g.log("board %zu: board %zu's player gone at frame %llu, noticed at %llu: whole from %llu, not %llu "
                      "(this machine's own)\n",
                      own, bz, static_cast<unsigned long long>(at), static_cast<unsigned long long>(now),
                      static_cast<unsigned long long>(from), static_cast<unsigned long long>(at + kGoneLead));
            // Added after the comparison above, so the test delay is not reported as a late
            // notice.
            from += until_extra(own);
            g.log("board %zu: board %zu's player gone: its board run on here from its backup at frame %llu, whole from "
                  "frame %llu\n",
                  own, bz, static_cast<unsigned long long>(*copy), static_cast<unsigned long long>(from));
            // Marks it gone, whole from `from`, its run-on entry fresh, and fetches on a thread of its own.
            g.seat_gone(b, from);
            continue;
        }
        {
            std::lock_guard lock(g.mutex);
            g.gone_without_backup.insert(b);
        }
        g.log("board %zu: board %zu's player gone, no backup of its board: had nowhere whole\n", own, bz);
    }

    for (uint8_t seat : taken) {
        bool was_gone;
        {
            std::lock_guard lock(g.mutex);
            // The counts are added rather than joined with ||, which would skip the second erase
            // when the first found something.
            was_gone = g.gone_with_backup.erase(seat) + g.gone_without_backup.erase(seat) != 0;
        }
        if (was_gone)
            g.log("board %zu: board %zu taken by a new player: its machine's from here, handed back when calm\n", own,
                  static_cast<size_t>(seat));
    }
}

}  // namespace tools::one_board
