// The one-board game's hooks into network play. Every hook takes at most one of the copies',
// mailbox, input table, rollback, game and board locks at a time, and calls the session or
// prints only once it has let go.
#include "run/one_board/set_up_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "m3/link/link_ring.hpp"
#include "run/one_board/fetch.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/node_check.hpp"
#include "tools/rollback/linked.hpp"

namespace tools::net_frame {

namespace {

using one_board::Game;
using one_board::kNone;
using one_board::RemoteBoard;
using one_board::format_line;

// The arcade frame in ms, the timing report's unit for frames ahead.
constexpr double kReportFrameMs = 17.38400004450304;
constexpr uint64_t kAskLead = 20;
constexpr auto kInputWait = std::chrono::seconds(5);

// How many backups are being run on at this moment, over all threads that fetch.
std::atomic<int> replays_running{0};

// Counts one run for as long as it lives, so a run that ends in an exception is taken off the
// count too.
struct RunningOn {
    RunningOn() { replays_running.fetch_add(1); }
    ~RunningOn() { replays_running.fetch_sub(1); }
};

}  // namespace

int copies_running_on() { return replays_running.load(); }

// Packs the word's upper half and its lowest byte into 24 bits and inverts them; bits 8 to 15 are
// dropped. Word 0x00120034 packs to 0x001234 and gives 0x100FFEDCB. Bit 32 is set on every result,
// so an input whose packed bits are all 0 still differs from plain 0.
uint64_t node_input(uint32_t word) {
    const uint32_t packed = ~(((word >> 16) << 8) | (word & 0xFF)) & 0xFFFFFF;
    return (uint64_t{1} << 32) | packed;
}

// Gives a copy of the backup by value, so the caller can use it after the lock is gone. A frame of
// 0 marks an empty entry. With the current backup at 900 and frame 800 asked for, the older ones
// are tried only when `search` is set, from the back of their list.
std::optional<backup::Copy> copy_for(backup::Copies& copies, uint64_t board, uint64_t frame, bool search) {
    if (board >= backup::Copies::boards || frame == 0) return std::nullopt;
    std::lock_guard lock(copies.mutex);
    const backup::Copy& current = copies.copies[board];
    if (current.frame != 0 && current.frame <= frame) return current;
    if (!search) return std::nullopt;
    const auto& older = copies.older[board];
    for (auto it = older.rbegin(); it != older.rend(); ++it)
        if (it->frame != 0 && it->frame <= frame) return *it;
    return std::nullopt;
}

// Takes "from,count"; base 0 lets either be decimal or hex, so "0x100,5" starts at frame 256 with
// a count of 5. A missing or zero count keeps the default, and no text leaves the spoiler off.
PacketSpoiler::PacketSpoiler(const char* text) {
    if (!text || !*text) return;
    char* end = nullptr;
    from_ = std::strtoull(text, &end, 0);
    if (end && *end == ',') {
        const uint64_t k = std::strtoull(end + 1, nullptr, 0);
        if (k != 0) count_ = k;
    }
}

bool PacketSpoiler::check(uint64_t board, uint64_t own_board, uint64_t own_frame, uint64_t number,
                          std::vector<uint8_t>& bytes, std::string& line) {
    if (from_ == 0 || board == own_board || bytes.size() < kMinPacket) return false;
    // Packets that open with either of these tags pass untouched and do not take part in the
    // choice of a board below.
    if (std::memcmp(bytes.data(), "M3RINGP3", 8) == 0 || std::memcmp(bytes.data(), "M3RINGS1", 8) == 0) return false;
    // The choice is made once for the spoiler's life, by the first fitting packet once this PC's
    // own frame has reached from_.
    if (board_.load() == kNone) {
        if (own_frame < from_) return false;
        uint64_t none = kNone;
        // The first board seen picks the number too; a racing thread keeps the winner's choice.
        if (board_.compare_exchange_strong(none, board)) first_.store(number);
    }
    const uint64_t first = first_.load();
    // With first 100 and a count of 2, packets 100 to 105 of the chosen board are spoiled. A
    // thread that sees the board set but the number not yet stored finds kNone and leaves its
    // packet alone.
    if (board != board_.load() || first == kNone || number < first || number - first >= 3 * count_) return false;
    bytes[kByte] ^= 0x40;
    line = format_line("node spoil: board %zu's packet %llu spoiled (frame %llu)\n", static_cast<size_t>(board),
                       static_cast<unsigned long long>(number), static_cast<unsigned long long>(own_frame));
    return true;
}

// The ring's callback keeps a bare pointer to the spoiler, which therefore has to outlive the
// callback.
void spoil_ring_packets(m3::LinkRing& ring, uint64_t own_board, std::function<uint64_t()> own_frame,
                        PacketSpoiler& spoiler, std::function<void(const std::string& line)> print) {
    // Put in place of an earlier set-up's, not beside it: a second check would flip the bit back.
    ring.state->on_sending = [own_board, own_frame = std::move(own_frame), s = &spoiler,
                              print = std::move(print)](uint64_t sender, uint64_t number, std::vector<uint8_t>& bytes) {
        std::string line;
        // Without own_frame the frame is 0, below any from_ that turns the spoiler on, so no board
        // is ever chosen.
        if (s->check(sender, own_board, own_frame ? own_frame() : 0, number, bytes, line)) print(line);
    };
}

// Completes a private copy of the set-up with defaults drawn from the session, then fills the
// game's settings and network play's callbacks from it. The order counts: fetch_remote may wrap
// the fetch_state set before it. The hooks hold bare pointers to the game, network play, ring,
// input table and rollback, so those must outlive them.
void fill_one_board_hooks(Game& game, Game::Settings& s, const OneBoardSetUp& in) {
    // The hooks outlive this call: they keep their own copy of the set-up.
    auto u = std::make_shared<OneBoardSetUp>(in);
    // May be null: several hooks below check it when called, and others are only installed when it
    // is set.
    NetPlay* play = u->play;
    const auto print = [u](const std::string& line) {
        if (u->print)
            u->print(line);
        else
            std::fputs(line.c_str(), stdout);
    };
    // This default and the two after it fill only what the caller left empty, so a caller can run
    // the game without a session.
    if (!u->ask_state)
        u->ask_state = [play](uint64_t board, uint64_t frame, bool whole) {
            if (play && play->session) play->session->ask_board_state(static_cast<uint8_t>(board), frame, whole);
        };
    if (!u->seat_kind)
        u->seat_kind = [play](uint64_t board) -> uint8_t {
            // Seats go from 0 to 3; the bound keeps a higher board number from indexing past them.
            if (!play || !play->session || board > 3) return 0;
            return play->session->room_seats()[board].kind;
        };
    // The session's view of a seat: the frame it last reported and how long ago.
    if (!u->seat_report)
        u->seat_report = [play](uint64_t board) -> std::optional<OneBoardSetUp::SeatReport> {
            if (!play || !play->session || board > 3) return std::nullopt;
            const net::SeatOverview seat = play->session->seat_overview()[board];
            // A negative time means there is no report to go by, so ask_frame falls back on its
            // other sources.
            if (seat.ms_since_report < 0) return std::nullopt;
            // The session gives a single time since the report, which serves both as when it was
            // heard and as its age; the backlog stays 0.
            return OneBoardSetUp::SeatReport{seat.reported_frame, seat.ms_since_report, seat.round_trip_ms,
                                             seat.ms_since_report, 0};
        };
    // Points into the shared set-up, so each hook that captures it captures `u` as well to keep it
    // alive.
    const auto* pfx = &u->prefix;

    if (u->own_seat) {
        s.ask_whole = [u, play, print, pfx](uint64_t board, uint64_t frame) {
            bool whole = true;
            if (board < backup::Copies::boards) {
                std::lock_guard lock(play->copies.mutex);
                // With no current copy, or one still listed as expected, there is nothing here to
                // put a partial state on, so the whole state is asked for.
                whole = play->copies.copies[board].frame == 0 || play->copies.expected.count(board) != 0;
            }
            if (whole)
                print(format_line("%s: board %zu's state for frame %llu asked for whole: no copy of it here to put its "
                                  "backup on\n",
                                  pfx->c_str(), static_cast<size_t>(board), static_cast<unsigned long long>(frame)));
            u->ask_state(board, frame, whole);
        };
    } else {
        s.ask_whole = [](uint64_t, uint64_t) {};
    }

    // Raises the frame to ask for until it lies kAskLead beyond where the board is thought to be.
    // Each source can only push it later, never earlier than the caller's frame.
    s.ask_frame = [u, play](uint64_t board, uint64_t f) {
        std::optional<OneBoardSetUp::SeatReport> r;
        if (board <= 3 && u->seat_report) r = u->seat_report(board);
        // A report older than a second, or one without a frame, is not extrapolated; seats_ahead
        // is used in its place.
        if (r && r->frame != 0 && r->heard_ms >= 0 && r->age_ms <= 1000) {
            // The board has moved on since it reported, by the time since then plus half the round
            // trip. Frame 1000 heard 100 ms ago with a 40 ms trip gives 120 / 17.384, about 6.9
            // frames, so 1007 after rounding and 1027 with the lead.
            double x = (double(r->heard_ms) + (r->trip_ms >= 1 ? double(r->trip_ms) * 0.5 : 0)) / kReportFrameMs +
                       double(r->frame);
            bool counts = true;
            if (r->backlog >= 1) {
                x -= double(r->backlog);
                // A backlog larger than the estimate would leave a negative value, which cannot be
                // converted to an unsigned frame, so the estimate is dropped.
                counts = x > 0;
            }
            if (counts) f = std::max(f, uint64_t(std::floor(x + 0.5)) + kAskLead);
        } else if (u->seats_ahead) {
            if (auto ahead = u->seats_ahead(board)) f = std::max(f, *ahead + kAskLead);
        }
        if (play) {
            // A frame heard from the board itself counts whichever branch was taken above, as it
            // may be ahead of both.
            std::lock_guard lock(play->mailbox_lock);
            if (auto it = play->frame_heard.find(board); it != play->frame_heard.end())
                f = std::max(f, it->second + kAskLead);
        }
        return f;
    };

    if (u->copies && play) {
        s.copy_of = [play](uint64_t board) -> std::optional<uint64_t> {
            if (board >= backup::Copies::boards) return std::nullopt;
            std::lock_guard lock(play->copies.mutex);
            const uint64_t at = play->copies.copies[board].frame;
            // Frame 0 is an empty slot, so it becomes "no copy" and not a backup at frame 0.
            if (at == 0) return std::nullopt;
            return at;
        };
        // Runs a board's backup on to `frame` with the inputs and packets kept for it. It blocks
        // its thread for the whole run, and each failure ends in an empty result, not an exception
        // from the runner.
        s.fetch_state = [u, play, print, pfx](uint64_t board, uint64_t frame,
                                             const Game::Settings::KeepGoing& go_on) -> std::optional<RemoteBoard> {
            const auto b = static_cast<size_t>(board);
            const auto f = static_cast<unsigned long long>(frame);
            // A PC without a seat of its own looks through the older backups even when the set-up
            // did not ask for the search.
            std::optional<backup::Copy> copy = copy_for(play->copies, board, frame, u->search || !u->own_seat);
            if (!copy) {
                print(format_line("%s: board %zu: no backup of it at or before frame %llu here\n", pfx->c_str(), b, f));
                return std::nullopt;
            }
            if (!u->run_on) {
                print(format_line("%s: board %zu's backup can't be run on: %s\n", pfx->c_str(), b, "no runner here"));
                return std::nullopt;
            }
            InputTable& seat_inputs = play->copies.seat_inputs;
            // The run may get ahead of the inputs that have come in, so each one is waited for, up
            // to kInputWait. The lock is let go before every sleep, or the thread that adds inputs
            // could not get in.
            const OneBoardSetUp::RunInputs inputs = [&seat_inputs,
                                                     board](uint64_t at) -> std::optional<std::array<uint8_t, 4>> {
                const auto until = std::chrono::steady_clock::now() + kInputWait;
                for (;;) {
                    {
                        std::lock_guard lock(seat_inputs.mutex);
                        if (auto word = seat_inputs.input_locked(seat_inputs.boards[board], at)) {
                            std::array<uint8_t, 4> bytes{};
                            // Lowest byte first: word 0x11223344 becomes 44, 33, 22, 11.
                            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(*word >> (8 * i));
                            return bytes;
                        }
                    }
                    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            std::optional<OneBoardSetUp::RunOn> result;
            try {
                const RunningOn running;
                result = u->run_on(board, *copy, play->copies.packet_histories[board], inputs, go_on, frame);
            } catch (const std::exception& e) {
                print(format_line("%s: board %zu's backup can't be run on: %s\n", pfx->c_str(), b, e.what()));
                return std::nullopt;
            }
            // The runner gave up without an exception, so there is no state to hand on and no time
            // to report.
            if (!result) return std::nullopt;
            print(format_line("%s: board %zu run on from its backup at frame %llu to %llu in %.1f s\n", pfx->c_str(), b,
                              static_cast<unsigned long long>(copy->frame), f, result->seconds));
            RemoteBoard out;
            out.state = std::move(result->state);
            out.taken = result->taken;
            out.sent = result->sent;
            out.present = true;
            return out;
        };
    }

    if (u->own_seat && play) {
        // With a seat of its own this PC asks the board's machine for the state and hands the
        // fetch the kept backup as another source. Its ask_whole always asks for a whole state,
        // unlike the settings' hook of that name.
        s.fetch_remote = [u, play, print](uint64_t board, uint64_t frame) {
            one_board::MachineFetch fetch;
            fetch.play = play;
            fetch.prefix = u->prefix;
            fetch.from_backup = [play](uint64_t b, uint64_t f) { return one_board::kept_backup(*play, b, f); };
            fetch.ask_whole = [u](uint64_t b, uint64_t f) { u->ask_state(b, f, true); };
            fetch.notice = u->notice;
            fetch.print = print;
            return one_board::fetch_from_machine(fetch, board, frame);
        };
    } else if (s.fetch_state) {
        // Without a seat the state comes from the backup alone, and the keep-going check always
        // says yes, so that check never cuts the run short. The hook takes its own copy of
        // fetch_state as it stands now.
        s.fetch_remote = [fetch_state = s.fetch_state](uint64_t board, uint64_t frame) {
            return fetch_state(board, frame, [](uint64_t) { return true; });
        };
    }

    m3::LinkRing* ring = u->ring;
    s.port_log = [ring, print](uint64_t board, const RemoteBoard& there) {
        if (!ring) return;
        m3::LinkRing::State& r = *ring->state;
        if (board >= r.boards()) return;
        // Packets still to be skipped count as taken already, so that a pending skip does not look
        // like a difference from the other side.
        const uint64_t taken = r.taken[board] + r.to_skip[board], sent = r.sent[board];
        const uint64_t taken0 = r.taken[0] + r.to_skip[0], sent0 = r.sent[0];
        print(format_line("one board: board %zu's port there: taken %llu, sent %llu; here: taken %llu, sent %llu "
                          "(board 0 here: taken %llu, sent %llu)\n",
                          static_cast<size_t>(board), static_cast<unsigned long long>(there.taken),
                          static_cast<unsigned long long>(there.sent), static_cast<unsigned long long>(taken),
                          static_cast<unsigned long long>(sent), static_cast<unsigned long long>(taken0),
                          static_cast<unsigned long long>(sent0)));
        // Both counts are set even when just one differs, which leaves the port matching the state
        // that came with it.
        if (there.taken != taken || there.sent != sent) {
            ring->align_taken(board, there.taken);
            ring->align_sent(board, there.sent);
        }
    };

    // A frame is refused while ours_from gives kNone, and from then on until it reaches the given
    // start. A PC without a seat, or a set-up without ours_from, has nothing to wait for.
    s.ours_in = [u](uint64_t frame) {
        if (!u->own_seat || !u->ours_from) return true;
        const uint64_t from = u->ours_from();
        return from != kNone && frame >= from;
    };
    s.seat_open = [u, play](uint64_t board, uint64_t frame) {
        if (board > 3) return false;
        const uint8_t kind = u->seat_kind(board);
        if (kind == 1 || kind == 3) return true;
        if (!play) return false;
        std::lock_guard lock(play->mailbox_lock);
        auto it = play->state_frames.find(board);
        // For other kinds of seat, a state noted for a frame later than the one asked about also
        // shows the seat open.
        return it != play->state_frames.end() && it->second > frame;
    };

    if (play) {
        s.node_sums = [play](uint64_t board, remote::LinkArea& area, uint32_t slot_offset) {
            // The check is looked up at each call because there may be none at the time.
            if (auto check = play->node_check()) check->fix_slot(board, area, slot_offset);
        };
    }

    rollback::Linked* linked = u->rollback;
    InputTable* table = u->inputs;
    if (linked) {
        s.rollback_reach = u->rollback_reach;
        s.rollback_span = linked->history;
        // Stops at 0 for a history under 10 frames, where the unsigned subtraction would wrap to a
        // huge span.
        s.rollback_span_less_10 = linked->history >= 10 ? linked->history - 10 : 0;
        s.rollback_note = [linked](uint64_t board, bool active, uint64_t frame) {
            if (board < linked->boards.size()) linked->switch_board(board, active, frame);
        };
        // The lock is moved out to the caller, so the game mutex stays held until the caller drops
        // it.
        s.lock_game = [linked] { return std::unique_lock<std::mutex>(linked->game_mutex); };
        s.take_restart_frame = [linked](uint64_t board) -> uint64_t {
            if (board >= linked->boards.size()) return 0;
            // Reads and clears in one step, so a restart frame is acted on once; 0 means there is
            // none.
            return std::exchange(linked->boards[board].back_to, 0);
        };
        s.wait_at = [linked](uint64_t frame) { linked->keep_frame(frame); };
        if (play)
            s.state_ready = [play](uint64_t board, uint64_t frame, uint32_t ms) {
                return play->board_state_in(board, frame, std::chrono::milliseconds(ms));
            };
        if (table) {
            // Without a seat of its own no board is left out: ~0 is a number no board has.
            const size_t except = u->own_seat ? static_cast<size_t>(u->own_board) : ~size_t{0};
            const size_t count = static_cast<size_t>(u->board_count);
            // final_at takes the table's mutex itself.
            s.settled = [table, count, except](uint64_t frame) {
                if (!table->final_at(frame, count, except)) return false;
                std::lock_guard lock(table->mutex);
                // Final inputs are not enough: a frame at or after wrong_from is still due to be
                // run again, so it is not settled yet.
                return frame < table->wrong_from;
            };
            s.run_again_from = [table](uint64_t frame) {
                std::lock_guard lock(table->mutex);
                if (std::getenv("ROLLBACK_LOG"))
                    std::printf("rollback: run again from frame %llu (a shadow's state late)\n",
                                static_cast<unsigned long long>(frame));
                // The smaller frame wins, so a later request cannot cancel an earlier one that has
                // not been run yet.
                table->wrong_from = std::min(table->wrong_from, frame);
                table->late_state_from = std::min(table->late_state_from, frame);
            };
        }
        if (play)
            play->needed_frame = [g = &game] {
                std::lock_guard lock(g->mutex);
                uint64_t least = kNone;
                // Arrivals asked at 300 and 250 give 251, the earliest frame still needed; with
                // none waiting the answer is kNone.
                for (const auto& [board, arrival] : g->arrivals) least = std::min(least, arrival.asked + 1);
                return least;
            };
    }

    // The node check's callbacks need rollback to run frames again, the ring for the packets and
    // the table for the inputs, so they go in only when all are there and this PC has a seat.
    if (linked && ring && table && u->own_seat && play) {
        play->own_frame = u->own_frame;
        // NODE_SPOIL, read once: its choice of board and packet holds for the process.
        static PacketSpoiler spoiler(std::getenv("NODE_SPOIL"));
        if (spoiler.on()) spoil_ring_packets(*ring, u->own_board, u->own_frame, spoiler, print);
        play->run_again_node = [table](uint64_t frame) {
            static const bool log = std::getenv("ROLLBACK_LOG") != nullptr;
            std::lock_guard lock(table->mutex);
            if (log && frame != kNone)
                std::printf("rollback: frame %llu wrong: %s\n", static_cast<unsigned long long>(frame),
                            "run again (the node check)");
            table->wrong_from = std::min(table->wrong_from, frame);
            // Kept apart from the late_state_from that run_again_from sets, so the two causes of a
            // rerun can be told apart.
            table->inputs_wrong_from = std::min(table->inputs_wrong_from, frame);
        };
        play->frame_free = [g = &game, limit = u->limit_frame](uint64_t frame) {
            if (limit != 0 && frame < limit) return false;
            std::lock_guard lock(g->mutex);
            // With a hand-back pending at 500, frames up to 500 are not free and 501 is.
            for (const auto& [board, at] : g->pending_hand_back)
                if (at >= frame) return false;
            return true;
        };
        // Pairs with release_frame: the frame stays in the table's open set until that is called.
        play->hold_frame = [table](uint64_t frame) {
            std::lock_guard lock(table->mutex);
            table->open_frames.insert(frame);
        };
        play->release_frame = [table](uint64_t frame) {
            {
                std::lock_guard lock(table->mutex);
                table->open_frames.erase(frame);
            }
            // Told after the mutex is let go, so a woken waiter can take it at once and look at
            // the open frames again.
            table->changed.notify_all();
        };
        play->board_input = [table](uint64_t board, uint64_t frame) -> std::optional<uint64_t> {
            if (board >= table->boards.size()) return std::nullopt;
            std::lock_guard lock(table->mutex);
            auto word = table->input_locked(table->boards[board], frame);
            if (!word) return std::nullopt;
            // The table's word is turned into the node check's layout here; a board or frame
            // without an input gives nothing, not a made-up idle one.
            return node_input(*word);
        };
    }
}

}  // namespace tools::net_frame
