// This board's backups to the other seats: when one may be taken, the step that takes it and
// serves each seat, the jobs of requests held until final, and our first backup.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

namespace tools {

namespace {

// Read once, on the first call: changing BACKUP_LOG later has no effect, and a variable set to
// nothing still counts as on.
bool backup_log_on() {
    static const bool on = std::getenv("BACKUP_LOG") != nullptr;
    return on;
}

// Cuts the text at 255 characters. The values go straight to snprintf, so each must match its
// format specifier, hence the casts to unsigned long long at the calls.
std::string printed(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

}  // namespace

bool NetPlay::backup_may_be_taken(const backup::Maker& maker, bool rollback, uint64_t seats, uint64_t frame) {
    const bool ours = !session || session->our_cabinet_ours();
    const uint64_t catch_up = session ? session->catch_up_frame() : 0;
    const uint8_t base = own_base.load();
    // Both checks are lambdas so that a frame that logs nothing doesn't pay for them or for the
    // inputs lock.
    const auto all_in = [&] { return inputs->final_at(frame, seats, kNoFrame); };
    const auto wrong = [&] {
        std::lock_guard lock(inputs->mutex);
        return inputs->wrong_from;
    };
    // Logs only once the last backup is 360 frames old, and then on multiples of 300: with the
    // last at 1000, the first line comes at 1500.
    if (backup_log_on() && log && frame >= maker.frame + 360 && frame % 300 == 0) {
        // Asks about the first board, then the first two, and so on; the first count to fail names
        // the board, counted from 0. If two boards pass and three don't, it is board 2.
        for (uint64_t i = 0; i < seats; ++i)
            if (!inputs->final_at(frame, i + 1, kNoFrame)) {
                log(printed("backup held up at frame %llu: board %llu's inputs not in", (unsigned long long)frame,
                            (unsigned long long)i));
                break;
            }
        const uint64_t w = wrong();
        log(printed("backup held up at frame %llu (the last at %llu): seated %d, from its seat %d, own base %d, every "
                    "input in %d, none wrong %d (wrong from %llu)",
                    (unsigned long long)frame, (unsigned long long)maker.frame, int(ours), int(frame >= catch_up),
                    int(base != kBaseWaiting), int(all_in()), int(frame < w), (unsigned long long)w));
    }
    if (maker.busy || frame < maker.frame + kBackupEvery) return false;
    if (!ours || frame < catch_up || base == kBaseWaiting) return false;
    return final_here(rollback, seats, frame);
}

// Without rollback a frame is final as soon as it is run. With it, the inputs of all seats must be
// in and the frame must lie before wrong_from: with wrong_from at 500, frame 499 passes and 500
// doesn't.
bool NetPlay::final_here(bool rollback, uint64_t seats, uint64_t frame) {
    if (!rollback) return true;
    if (!inputs->final_at(frame, seats, kNoFrame)) return false;
    std::lock_guard lock(inputs->mutex);
    return frame < inputs->wrong_from;
}

void NetPlay::backup_step(backup::Maker& maker, const BackupBoard& board, uint64_t frame, bool settled) {
    // Cleared before the early returns below, since backup_may_be_taken refuses for as long as it
    // is set.
    maker.busy = false;
    // A rewind may bring a frame end back to a frame already taken: the maker keeps the first.
    if (frame <= maker.frame) {
        // This frame won't reach take_settled, so its stored state is dropped here rather than
        // left in the map.
        if (settled) maker.settled_states.erase(frame);
        return;
    }
    if (settled) {
        maker.take_settled(frame, board.walk);
        // The maker didn't move to this frame, so there is nothing to serve and the seats' records
        // must stay as they are.
        if (maker.frame != frame) return;
    } else {
        const auto [taken, sent] = board.ring_counts ? board.ring_counts() : std::pair<uint64_t, uint64_t>{0, 0};
        maker.take(frame, board.walk, taken, sent);
        if (board.ring_backed_up) board.ring_backed_up();
    }

    std::array<net::SeatView, 4> views{};
    if (session) views = session->room_seats();
    std::vector<uint8_t> shared_changes, whole;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> own_messages;
    std::map<uint8_t, uint64_t> given;
    std::set<uint8_t> whole_wanted;
    {
        // The choices below work on copies, so the lock isn't held while messages are built and
        // queued.
        std::lock_guard lock(requests_lock);
        given = seat_backup_frames;
        whole_wanted = whole_backup_next;
    }
    std::vector<uint8_t> targets;
    for (uint64_t i = 0; i < board.seats && i < 4; ++i) {
        if (i == board.own_board) continue;
        // With a session only a seat with a player there: a free or left seat holds nothing.
        if (session && views[i].kind != 3 && views[i].kind != 4) continue;
        targets.push_back(uint8_t(i));
    }
    // One-board spectators (16 + slot) run only the board they watch: they keep our copy too.
    for (uint8_t watcher : one_board_watchers ? one_board_watchers()
                           : session          ? session->one_board_spectators()
                                              : std::vector<uint8_t>{})
        if (watcher >= 16) targets.push_back(watcher);
    {
        // A spectator gone (its slot free, or another's now) holds nothing of ours any more.
        std::lock_guard lock(requests_lock);
        for (auto it = seat_backup_frames.begin(); it != seat_backup_frames.end();)
            if (it->first >= 16 && std::find(targets.begin(), targets.end(), it->first) == targets.end()) {
                // All three records go together. Should another spectator later get the same
                // number, it is found neither held nor given, and so starts with a whole backup.
                maker.held.erase(it->first);
                given.erase(it->first);
                it = seat_backup_frames.erase(it);
            } else {
                ++it;
            }
    }
    std::vector<uint8_t> served;
    for (const uint8_t seat : targets) {
        // A seat that asked for our whole board holds no copy it can build on, whatever it was given:
        // one whole backup for each ask (the session's and the state answer's marks stay set until
        // a state goes to it, which may be never: a whole every backup after).
        if (whole_wanted.count(seat)) {
            maker.held.erase(seat);
            whole.push_back(seat);
            served.push_back(seat);
            continue;
        }
        const auto g = given.find(seat);
        const bool held = maker.held.count(seat) != 0;
        // The maker's latest changes fit only a seat whose last backup is the one just before
        // this. With previous_frame 600, a seat given 600 shares the common message, one given 480
        // tries changes_since(480), and one with no record gets a whole backup.
        const bool has_base = maker.previous_frame != 0 && g != given.end() && g->second == maker.previous_frame;
        if (has_base || held) {
            // A seat still waiting for earlier backups gets nothing new. It is marked held and
            // left out of served, so its recorded frame stays at what it was really given; once
            // its queue clears, make_for builds its message.
            if (backups_waiting(seat) > 0 || (session && !session->delivered(seat))) {
                maker.hold(seat);
                continue;
            }
            if (held)
                own_messages.emplace_back(seat, maker.make_for(seat));
            else
                shared_changes.push_back(seat);
        } else if (std::optional<std::vector<uint8_t>> m;
                   g != given.end() && maker.previous_frame != 0 && (m = maker.changes_since(g->second))) {
            own_messages.emplace_back(seat, std::move(*m));
        } else {
            whole.push_back(seat);
        }
        served.push_back(seat);
    }
    {
        std::lock_guard lock(requests_lock);
        for (uint8_t seat : served) {
            seat_backup_frames[seat] = frame;
            // Clears only the asks seen in the copy above: one from another seat that arrived
            // since then stays for the next backup.
            if (whole_wanted.count(seat)) whole_backup_next.erase(seat);
        }
    }
    // Seats on the same base share one message, and make_whole runs only if some seat needs it.
    if (!shared_changes.empty()) backup_queue(frame, shared_changes, maker.changes());
    for (auto& [seat, message] : own_messages) backup_queue(frame, {seat}, std::move(message));
    if (!whole.empty()) backup_queue(frame, whole, maker.make_whole());
}

// The returned function keeps references to this object and to maker, so both must outlive it; the
// walk is copied.
NetPlay::BackupJobFor NetPlay::backup_job_factory(backup::Maker& maker, const BackupBoard& board) {
    return [this, &maker, walk = board.walk](uint64_t frame, const std::vector<uint8_t>& seats) -> MakeBackup {
        // Comes before the check for empty seats, so the maker takes the frame even when nobody is
        // to be served.
        maker.take_settled(frame, walk);
        if (maker.frame != frame || seats.empty()) return nullptr;
        // One message must fit all the seats, so changes are used only if they were all last given
        // the same frame. Seats at 600 and 600 get the changes since 600 if the maker can make
        // them; 600 and 480, or no record at all, means a whole backup.
        std::optional<uint64_t> common;
        bool same = true;
        {
            std::lock_guard lock(requests_lock);
            for (uint8_t seat : seats) {
                const auto g = seat_backup_frames.find(seat);
                const std::optional<uint64_t> f =
                    g == seat_backup_frames.end() ? std::nullopt : std::optional<uint64_t>(g->second);
                if (seat == seats.front())
                    common = f;
                else if (f != common)
                    same = false;
            }
            for (uint8_t seat : seats) seat_backup_frames[seat] = frame;
        }
        std::optional<std::vector<uint8_t>> message;
        if (same && common && maker.previous_frame != 0) message = maker.changes_since(*common);
        if (!message) message = maker.make_whole();
        // The job owns its bytes and returns a copy on each call, so it doesn't touch the maker,
        // which may have moved on by then.
        return [m = std::move(*message)] { return m; };
    };
}

void NetPlay::first_backup_made(uint64_t frame, uint64_t seats, size_t own_board) {
    std::array<net::SeatView, 4> views{};
    if (session) views = session->room_seats();
    {
        std::lock_guard lock(requests_lock);
        // Marks the other boards as holding this frame, so that later backups can be sent to them
        // as changes. With a session, only seats of kind 4 are marked; the others start from a
        // whole backup.
        for (uint64_t i = 0; i < seats && i < 4; ++i)
            if (i != own_board && (!session || views[i].kind == 4)) seat_backup_frames[uint8_t(i)] = frame;
    }
    // Set after the marks, as backup_may_be_taken refuses while the base is still waiting.
    own_base = kBaseMade;
}

void NetPlay::set_base_seats(uint8_t seats) {
    std::lock_guard lock(base_seats_lock);
    base_seats_ = seats;
}

uint8_t NetPlay::base_seats() const {
    std::lock_guard lock(base_seats_lock);
    return base_seats_;
}

// Gives 0 both for a seat with no entry and for one marked ~0.
uint64_t NetPlay::taken_at(uint8_t seat) {
    std::lock_guard lock(play_lock);
    const auto it = taken_frames.find(seat);
    return it == taken_frames.end() || it->second == ~0ull ? 0 : it->second;
}

uint64_t NetPlay::taking_frame(bool* ours) {
    if (ours) *ours = false;
    // If own_taking_frame is set it alone decides, even when it returns 0; the session is asked
    // only without it. A result of 0 falls through to the other seats.
    if (const uint64_t frame = own_taking_frame ? own_taking_frame() : session ? session->catch_up_frame() : 0) {
        if (ours) *ours = true;
        return frame;
    }
    uint64_t newest = 0;
    std::lock_guard lock(play_lock);
    // The newest frame among the seats, or 0 if there is none. The ~0 marks must be skipped, or
    // they would win as the largest: 900, ~0 and 1200 give 1200.
    for (const auto& [seat, frame] : taken_frames)
        if (frame != ~0ull && frame > newest) newest = frame;
    return newest;
}

}  // namespace tools
