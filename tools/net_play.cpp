/*
 * Joins the network session to the board being played here: session callbacks put incoming inputs,
 * seat changes, board states and backups into shared tables under locks, for other threads to pick
 * up. An ask for our board's state is sorted by frame into pending, deferred or gone-by;
 * due_state_requests sorts the lists again as frames pass, hold_until_final and send_final_states
 * keep a state back until its frame is final, and answer_gone_requests answers what came too late.
 * Backups go out through a queue with a sender thread of its own. Boards of other seats arrive in
 * a mailbox that take_board_state waits on. Locks are mostly held just long enough to copy or swap
 * data out, so that sending, saving and packing run without them.
 */
#include "tools/net_play.hpp"

#include "net/formats/pack.hpp"
#include "tools/backup/message.hpp"
#include "tools/input_table.hpp"
#include "tools/node_check.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace tools {

namespace {

// An idle player's last input stands this many frames before the cabinet reads idle.
constexpr uint64_t kIdleRepeat = 8;

// The input as it comes: one word a frame from the row's first input on, a missing frame reading
// the newest input before it; an old or repeated one changes nothing and wakes nobody.
void take_input(InputTable& table, uint8_t seat, uint64_t frame, uint32_t word) {
    // A seat above 3 has no row in the table.
    if (seat > 3) return;
    {
        std::lock_guard lock(table.mutex);
        BoardInputs& row = table.boards[seat];
        // row.end is the first frame the row doesn't have yet, so anything below it is already in.
        if (row.started && frame < row.end) return;
        // A row begins at its first input's frame, not at 0. If that is 10, end becomes 10 and the
        // filling loop adds nothing; if 13 comes after 10, frames 11 and 12 repeat 10's word and
        // then 13's own goes in.
        if (!row.started) row.end = frame;
        while (row.end < frame) table.push(row, row.inputs.empty() ? kNeutralInput : row.inputs.back());
        table.push(row, word);
    }
    // Woken after the mutex is let go, so that a waiting thread can take it at once.
    table.changed.notify_all();
}

}  // namespace

// The table is kept by pointer and must outlive this object.
NetPlay::NetPlay(InputTable& table, uint64_t game_value, Log log_line)
    : value(game_value), log(std::move(log_line)), inputs(&table) {}

// The sender thread uses the members, so it has to end before they are destroyed.
NetPlay::~NetPlay() { stop_backup_sender(); }

void NetPlay::set_callbacks(KeptState kept, ProblemEvent problem) {
    std::lock_guard lock(problem_lock);
    game_callback = std::move(kept);
    problem_event = std::move(problem);
}

// Takes the lock the callbacks run under: once this returns, no problem event is running and none
// will start until set_callbacks gives a new one. The kept-state callback stays.
void NetPlay::drop_problem_event() {
    std::lock_guard lock(problem_lock);
    problem_event = nullptr;
}

// The callbacks run under the lock, so that leaving, which empties them, waits for a call under way.
void NetPlay::keep_state(uint64_t frame, const std::vector<uint8_t>& packed) {
    std::lock_guard lock(problem_lock);
    if (game_callback) game_callback(frame, packed);
}

void NetPlay::note_problem(const std::string& kind, const std::string& text, uint64_t frame) {
    std::lock_guard lock(problem_lock);
    if (problem_event) problem_event(kind, text, frame);
}

void NetPlay::trace_board(const std::string& text) const {
    // The environment is read at the first call and holds for the rest of the process.
    static const bool on = std::getenv("NET_BOARD_TRACE") != nullptr;
    if (on && log) log("board trace: " + text);
}

// Each callback holds a bare `this`, so the session must stop calling them before this object
// goes. They copy what they were given under a lock and wake the waiters after it.
net::Session::Callbacks NetPlay::session_callbacks() {
    net::Session::Callbacks c;
    c.on_start = [this](const net::StartInfo& info) {
        {
            std::lock_guard lock(play_lock);
            start_info = info;
        }
        play_changed.notify_all();
    };
    c.on_input = [this](uint8_t seat, uint64_t frame, std::array<uint8_t, 4> b) {
        // The first byte is the lowest: bytes 1, 2, 0, 0 make the word 0x0201.
        take_input(*inputs, seat, frame, uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
        // The clock is read only while sampling is on. A clock that was set must count nanoseconds
        // on the same scale as the deadline given to set_paced_mark.
        if (sampling.load(std::memory_order_relaxed) && seat <= 3)
            record_lateness(seat, frame, clock ? clock() : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                               std::chrono::steady_clock::now().time_since_epoch())
                                                               .count());
    };
    c.on_idle = [this](uint8_t seat, uint64_t frame) {
        if (seat > 3) return;
        bool gone;
        {
            std::lock_guard lock(play_lock);
            // Copied out, so that play_lock is free again before the input table is called.
            gone = let_go[seat] != 0;
        }
        // A cabinet let go reads idle at once.
        inputs->hold_from(seat, frame, kNeutralInput, gone ? 0 : kIdleRepeat);
        {
            std::lock_guard lock(play_lock);
            idle_drops.push_back({seat, frame});
            idle_held[seat] = 1;
        }
        play_changed.notify_all();
    };
    c.on_quiet = [this](uint8_t seat, bool quiet) {
        if (seat > 3) return;
        inputs->set_quiet(seat, quiet);
    };
    // The value carries the board in its low two bits and the frame above them: 4002 is board 2 at
    // frame 1000.
    c.on_desync = [this](uint8_t seat, uint64_t value_) {
        ++desyncs;
        const std::string text = "board " + std::to_string(value_ & 3) + " differs from seat " + std::to_string(seat + 1) +
                                 "'s at frame " + std::to_string(value_ >> 2);
        if (log) log(text);
        note_problem("desync", text, value_ >> 2);
    };
    c.on_every_board_wanted = [this] { every_board_wanted = true; };
    c.on_put_back = [this](const net::StartInfo& info) {
        {
            // Stored before the flag below is raised, so that whoever sees the flag finds the new
            // info.
            std::lock_guard lock(play_lock);
            put_back_info = info;
        }
        put_back = true;
    };
    c.on_taken = [this](uint8_t seat, uint64_t frame) {
        if (seat > 3) return;
        {
            std::lock_guard lock(play_lock);
            // Cleared before anything else: an idle call from now on gets the usual kIdleRepeat
            // frames again instead of reading idle at once.
            let_go[seat] = 0;
        }
        // From the frame on the seat's inputs are real again (all ones: not known yet, held on).
        inputs->hold_until(seat, frame);
        // No input was pushed here, yet what the held frames read has changed, so the table's
        // waiters must look again.
        inputs->changed.notify_all();
        if (auto check = node_check()) check->seat_taken(seat, frame);
        {
            std::lock_guard lock(play_lock);
            taken_seats.push_back(seat);
            taken_frames[seat] = frame;
            idle_held[seat] = 0;
        }
    };
    // Takes back what on_taken set: the hold ends at kNoFrame instead of the agreed frame, and
    // that frame is forgotten.
    c.on_not_taken = [this](uint8_t seat) {
        if (seat > 3) return;
        inputs->hold_until(seat, kNoFrame);
        std::lock_guard lock(play_lock);
        taken_frames.erase(seat);
    };
    // With go false the leaving is just recorded: the inputs aren't held and nobody is woken.
    c.on_let_go = [this](uint8_t seat, uint64_t frame, bool go) {
        if (go && seat <= 3) {
            {
                std::lock_guard lock(play_lock);
                let_go[seat] = 1;
            }
            // The seat's own input still counts at `frame`; the neutral one begins with the frame
            // after it.
            inputs->hold_from(seat, frame + 1, kNeutralInput, 0);
        }
        {
            std::lock_guard lock(play_lock);
            left_cabinet.push_back({seat, frame});
        }
        if (go) play_changed.notify_all();
    };
    // Unlike on_let_go this always holds the inputs, and it also takes the seat out of the node
    // check. The leaving goes in both lists under one lock, so no reader finds it in just one of
    // them.
    c.on_steps_aside = [this](uint8_t seat, uint64_t frame) {
        if (auto check = node_check()) check->exclude_from(seat, frame);
        if (seat <= 3) {
            inputs->hold_from(seat, frame + 1, kNeutralInput, 0);
        }
        {
            std::lock_guard lock(play_lock);
            left_cabinet.push_back({seat, frame});
            steps_aside.push_back({seat, frame});
        }
        play_changed.notify_all();
    };
    c.on_seat_dropped = [this](uint8_t seat) {
        std::lock_guard lock(play_lock);
        dropped_seats.push_back(seat);
    };
    c.on_speak_packet = [this](uint8_t seat, uint64_t number, std::vector<uint8_t> packet) {
        if (auto check = node_check()) check->speak(seat, number, packet);
    };
    c.on_comm_error = [this](uint8_t seat, uint64_t frame, std::string text) {
        const std::string who = seat <= 3 ? "seat " + std::to_string(seat + 1) : std::string("a spectator");
        const std::string message = who + " saw the game's Communication error just after joining, at frame " +
                                    std::to_string(frame) + " (" + text + "): this room's report, its history before it";
        if (log) log(message);
        note_problem("comm-error-room", message, frame);
    };
    c.on_notice = [this](const std::string& text) {
        if (log) log(text);
    };
    c.on_state_asked = [this](uint8_t seat, uint64_t frame, bool whole) { on_state_asked(seat, frame, whole); };
    c.on_backup_came = [this](uint8_t seat, uint64_t frame, std::vector<uint8_t> packed) {
        on_backup_came(seat, frame, packed);
    };
    c.on_board_state = [this](uint8_t seat, uint64_t frame, std::vector<uint8_t> body) {
        on_board_state(seat, frame, std::move(body));
    };
    return c;
}

// Called again with the same number of boards and the same own seat, it keeps the running check
// and what that has gathered; otherwise a new one takes its place. Either way the difference
// callback and the hooks are set anew.
void NetPlay::start_node_check(uint64_t boards, int64_t own_seat, uint64_t cycles_per_frame,
                               std::function<bool(uint64_t)> settled) {
    std::shared_ptr<NodeCheck> check;
    {
        std::lock_guard lock(node_lock);
        const bool same = node_check_ && node_record_.board_count == boards && node_record_.own_seat == own_seat;
        node_record_ = {boards, own_seat, 1};
        if (same) {
            check = node_check_;
        } else {
            // A spectator's seat is none of the boards: every packet is another seat's.
            const size_t own = own_seat < 0 ? SIZE_MAX : static_cast<size_t>(own_seat);
            node_check_ = check = std::make_shared<NodeCheck>(
                boards, own, cycles_per_frame, [this](uint64_t number, std::vector<uint8_t> packet, bool provisional) {
                    // The session is looked up for each packet, since the check can run while
                    // there is none; a packet made then is dropped.
                    if (!session) return;
                    if (provisional)
                        session->send_unreliable(number, packet);
                    else
                        session->send_side_data(number, packet);
                });
        }
    }
    // From here on the local pointer is used, without node_lock, and it keeps the check alive even
    // if another call replaces the member.
    check->set_difference([this](const std::string& text, uint64_t frame) { note_problem("node", text, frame); });
    NodeCheck::Hooks hooks;
    hooks.settled = std::move(settled);
    check->set_hooks(std::move(hooks));
}

// Keeps the newest kPacketsKept ring packets for each other board's receiver.
void NetPlay::ring_packet(size_t receiver, uint64_t seq, uint64_t due, const std::vector<uint8_t>& bytes) {
    if (receiver >= backup::Copies::boards) return;
    // A spectator's own seat is negative and equals no receiver, so nothing is left out for it.
    if (int64_t(receiver) == node_record().own_seat) return;
    backup::PacketHistory& history = copies.packet_histories[receiver];
    // put is called before the history's mutex is taken here; the lock below covers the trimming
    // alone.
    history.put(seq, due, bytes);
    std::lock_guard lock(history.mutex);
    while (history.entries.size() > kPacketsKept) history.entries.pop_front();
}

void NetPlay::node_packet(size_t position, uint64_t number, uint64_t cycles, const std::vector<uint8_t>& bytes) {
    if (auto check = node_check()) check->packet(position, number, cycles, bytes);
}

// Hands out a shared pointer instead of a reference: a caller can go on using the check after
// node_lock is released, even when start_node_check replaces it meanwhile.
std::shared_ptr<NodeCheck> NetPlay::node_check() const {
    std::lock_guard lock(node_lock);
    return node_check_;
}

std::string NetPlay::node_check_text() const {
    auto check = node_check();
    return check ? check->summary() : std::string();
}

NetPlay::NodeRecord NetPlay::node_record() const {
    std::lock_guard lock(node_lock);
    return node_record_;
}

// Frame and deadline change together under the lock, since record_lateness measures from the pair;
// a frame of one mark with the deadline of another would shift each sample.
void NetPlay::set_paced_mark(uint64_t frame, int64_t deadline) {
    std::lock_guard lock(pacing_lock);
    paced_frame = frame;
    paced_deadline = deadline;
}

std::pair<uint64_t, int64_t> NetPlay::paced_mark() const {
    std::lock_guard lock(pacing_lock);
    return {paced_frame, paced_deadline};
}

void NetPlay::set_timing(FrameFinal frame_final, uint64_t cycles_per_frame) {
    std::lock_guard lock(timing_lock);
    timing_callback = std::move(frame_final);
    timing_value = cycles_per_frame;
}

std::pair<NetPlay::FrameFinal, uint64_t> NetPlay::timing() const {
    std::lock_guard lock(timing_lock);
    return {timing_callback, timing_value};
}

void NetPlay::set_sampling(bool on) {
    // The exchange lets just the call that really turns sampling off clear the samples. Turning it
    // on clears nothing.
    if (sampling.exchange(on) && !on) {
        std::lock_guard lock(pacing_lock);
        for (auto& q : lateness) q.clear();
        // Frame 0 means there is no mark: record_lateness takes no samples until set_paced_mark
        // gives a new one.
        paced_frame = 0;
        paced_deadline = 0;
    }
}

// Notes how many milliseconds after its expected moment an input came, negative when early. The
// expected moment is the mark's deadline moved on by one frame length for each frame between them.
void NetPlay::record_lateness(uint8_t seat, uint64_t frame, int64_t now) {
    if (seat > 3 || !sampling.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(pacing_lock);
    if (paced_frame == 0) return;
    // An input for a frame before the mark's is later than one for the mark's own frame.
    const double frames = frame >= paced_frame ? double(frame - paced_frame) : -double(paced_frame - frame);
    // A frame counts about 17.384 ms. With the mark at frame 100, an input for frame 102 that
    // comes 40 ms after the deadline is 40 - 34.768, about 5.2 ms late; one for frame 99 that
    // comes right at the deadline is 17.4 ms late.
    const double late_ns = double(now - paced_deadline) - frames * 17384000.04450304;
    // Clamped while still a double, so that a wild value can't overflow the 16 bits it is stored
    // in. The cast then cuts towards zero: 5.2 is kept as 5, -5.2 as -5.
    const double ms = std::clamp(late_ns / 1e6, double(-kLatenessClampMs), double(kLatenessClampMs));
    std::deque<int16_t>& q = lateness[seat];
    q.push_back(static_cast<int16_t>(ms));
    while (q.size() > kLatenessKept) q.pop_front();
}

// Returns a copy made under the lock, as samples go on coming in from the session.
std::vector<int16_t> NetPlay::lateness_of(uint64_t seat) const {
    if (seat > 3) return {};
    std::lock_guard lock(pacing_lock);
    return {lateness[seat].begin(), lateness[seat].end()};
}

// Packs one 16-bit jitter for each of the four seats, seat 0 lowest: the 95th percentile of its
// lateness less the median. A constant delay drops out this way and only the spread is left. With
// a 95th percentile of 12 ms and a median of 3, seat 1 gets 9 in bits 16 to 31.
uint64_t NetPlay::seat_jitter(uint64_t own_seat) const {
    constexpr size_t kFewest = 300;
    uint64_t packed = 0;
    std::vector<int16_t> v;
    v.reserve(kLatenessKept);
    for (uint64_t i = 0; i < 4; ++i) {
        // -32768 stands for no value: our own seat, or one with fewer than kFewest samples. A real
        // jitter is never negative.
        int16_t jitter = -32768;
        if (i != own_seat) {
            v.clear();
            {
                std::lock_guard lock(pacing_lock);
                // Only the copying is done under the lock; the selection below works on the copy
                // and doesn't hold up new samples.
                if (lateness[i].size() >= kFewest) v.assign(lateness[i].begin(), lateness[i].end());
            }
            if (!v.empty()) {
                const size_t n = v.size();
                // Selects the one rank instead of sorting everything: with 300 samples that is
                // index 285, and the median is index 150.
                std::nth_element(v.begin(), v.begin() + n * 95 / 100, v.end());
                const int p95 = v[n * 95 / 100];
                // p50's rank lies below p95's: the selection left it in the part before.
                std::nth_element(v.begin(), v.begin() + n / 2, v.begin() + n * 95 / 100);
                const int p50 = v[n / 2];
                jitter = static_cast<int16_t>(std::clamp(p95 - p50, 0, kLatenessClampMs));
            }
        }
        // The cast to 16 unsigned bits comes first: widened directly, a negative value would set
        // all the bits of the seats above it.
        packed |= uint64_t(uint16_t(jitter)) << (16 * i);
    }
    return packed;
}

NetPlay::LateStats NetPlay::late_stats(uint64_t seat) const {
    std::vector<int16_t> v = lateness_of(seat);
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // The ranks stay inside the list for any size from 1 up: one sample gives index 0 three times,
    // 100 samples give 5, 50 and 95.
    return {uint32_t(n), v[n * 5 / 100], v[n / 2], v[n * 95 / 100]};
}

SeatLead NetPlay::seat_lead(uint64_t seat, uint64_t our_frame) const {
    if (!session) return {};
    return tools::seat_lead(seat_reports(session->seat_overview(), seat, our_frame), session->timing_plan(), seat);
}

Estimate NetPlay::room_frame_estimate(uint64_t our_seat) const {
    if (!session) return {};
    return tools::room_frame_estimate(seat_reports(session->seat_overview(), our_seat, 0), session->timing_plan(),
                                      our_seat);
}

// The earliest frame that has to be run again, by the input table or by the rerun_from hook,
// whichever is lower. The table's lock is released before the hook is called. Call it without the
// requests lock.
uint64_t NetPlay::rerun_frame() {
    uint64_t from;
    {
        std::lock_guard lock(inputs->mutex);
        from = inputs->wrong_from;
    }
    if (rerun_from) from = std::min(from, rerun_from());
    return from;
}

// Adds an ask to one of the request lists, with at most kAsksKept per seat in each, so that a seat
// that keeps asking can't push out another's. The caller holds the requests lock.
void NetPlay::keep_ask(std::vector<StateAsk>& list, StateAsk ask, const char* what) {
    size_t held = 0;
    for (const StateAsk& a : list) held += a.seat == ask.seat;
    if (held >= kAsksKept) {
        // New asks go in at the end, so the first one found for the seat is the one longest in the
        // list, not necessarily the one with the lowest frame.
        auto oldest = std::find_if(list.begin(), list.end(), [&](const StateAsk& a) { return a.seat == ask.seat; });
        // Said once per seat for all the lists together. The insert comes first in the test, so
        // the seat is marked even without a log.
        if (told_dropped.insert(ask.seat).second && log)
            log("net: seat " + std::to_string(ask.seat + 1) + " has more than " + std::to_string(kAsksKept) + " " +
                what + " requests for this board's state: the oldest (frame " + std::to_string(oldest->frame) +
                ") dropped, and any more after it");
        list.erase(oldest);
    }
    list.push_back(ask);
}

// Sorts an ask by where our board stands. At frame 500, one for 510 waits as pending; one for 480
// is deferred if frames from 470 on are to be run again, since the board will pass 480 once more,
// and is gone by if that begins at 490.
void NetPlay::on_state_asked(uint8_t seat, uint64_t frame, bool whole) {
    const uint64_t here = due_frame.load();
    trace_board("asked by seat " + std::to_string(seat + 1) + " for frame " + std::to_string(frame) + " (here " +
                std::to_string(here) + ")" + (whole ? ", whole" : ""));
    // Read before the requests lock: the input table's lock is never taken under it.
    const uint64_t rerun = frame != 0 && frame < here ? rerun_frame() : kNoFrame;
    std::lock_guard lock(requests_lock);
    // Remembered apart from the ask itself, so the wish holds for whichever state goes to this
    // seat next; split_seats uses the first mark up.
    if (whole) {
        whole_next_time.insert(seat);
        whole_backup_next.insert(seat);
    }
    // Frame `here` counts as pending even if its requests were already handed out; the next
    // due_state_requests finds it in the past and sorts it again.
    if (frame >= here) {
        keep_ask(pending_requests, {seat, frame}, "waiting");
    } else if (frame != 0 && frame >= rerun) {
        trace_board("kept: frame " + std::to_string(frame) + " to be run again here");
        keep_ask(deferred_requests, {seat, frame}, "deferred");
    } else {
        keep_ask(gone_by_requests, {seat, frame}, "gone-by");
    }
}

// Returns the seats to be served at frame `now`: those that asked for this very frame, and those
// whose deferred frame has become final. A seat with several such asks is in the list more than
// once.
std::vector<uint8_t> NetPlay::due_state_requests(uint64_t now, uint64_t seats) {
    // Set first, so that asks coming in during this call are sorted against the new frame.
    due_frame.store(now);
    std::vector<uint8_t> ask;
    {
        std::lock_guard lock(requests_lock);
        // Swapped out, so that the session is called without the requests lock.
        ask.swap(whole_asked);
    }
    if (session)
        for (uint8_t seat : ask) session->ask_board_state(seat, now, true);
    const uint64_t rerun = rerun_frame();
    // Which deferred frames are final now, found before the requests lock (the table locks itself).
    std::vector<StateAsk> waiting;
    {
        std::lock_guard lock(requests_lock);
        waiting = deferred_requests;
    }
    std::set<uint64_t> final_frames;
    // The state at a frame rests on the inputs before it, so frame - 1 is what must be final.
    // Frame 0 is ruled out first, as 0 - 1 would wrap.
    for (const StateAsk& a : waiting)
        if (a.frame != 0 && a.frame < now && a.frame < rerun && seats != 0 && !final_frames.count(a.frame) &&
            inputs->final_at(a.frame - 1, seats, kNoFrame))
            final_frames.insert(a.frame);

    std::vector<uint8_t> due;
    // The lock was open while the table was asked. An ask that came in meanwhile for a frame not
    // tested above just waits for the next call.
    std::lock_guard lock(requests_lock);
    std::vector<StateAsk> later;
    // At frame 600 an ask for 605 stays and one for 600 is due; one for 590 is deferred if 590
    // will be run again, else gone by. What is deferred here passes through the loop below in this
    // same call.
    for (const StateAsk& a : pending_requests) {
        if (a.frame > now)
            later.push_back(a);
        else if (a.frame == now)
            due.push_back(a.seat);
        else if (a.frame != 0 && a.frame >= rerun)
            keep_ask(deferred_requests, a, "deferred");
        else
            keep_ask(gone_by_requests, a, "gone-by");
    }
    pending_requests.swap(later);
    later.clear();
    for (const StateAsk& a : deferred_requests) {
        if (a.frame == now || final_frames.count(a.frame))
            due.push_back(a.seat);
        else if (a.frame + kRerunReach >= now)
            later.push_back(a);
        else
            keep_ask(gone_by_requests, a, "gone-by");
    }
    deferred_requests.swap(later);
    return due;
}

// Tells each seat that its frame has passed. The answer is a board state whose body is just our
// frame in eight bytes, lowest first; on_board_state knows it by that size, because a real state
// begins with two 64-bit counts.
void NetPlay::answer_gone_requests(uint64_t now) {
    std::vector<StateAsk> gone;
    {
        std::lock_guard lock(requests_lock);
        gone.swap(gone_by_requests);
    }
    std::vector<uint8_t> body(8);
    for (int i = 0; i < 8; ++i) body[i] = uint8_t(now >> (8 * i));
    for (const StateAsk& a : gone) {
        // A one-board spectator (16 + slot) is named by its slot.
        const std::string who = a.seat >= 16 ? "spectator " + std::to_string(a.seat - 16 + 1)
                                             : "seat " + std::to_string(a.seat + 1);
        if (log)
            log("net: " + who + " asked for this board's state at frame " +
                std::to_string(a.frame) + ", gone by here (frame " + std::to_string(now) + "): told so");
        send_state(a.seat, a.frame, body);
    }
}

void NetPlay::send_state(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& body) {
    trace_board("board of frame " + std::to_string(frame) + " to the session, " + std::to_string(body.size()) +
                " bytes");
    // state_out, when set, takes the session's place entirely.
    if (state_out)
        state_out(seat, frame, body);
    else if (session)
        session->send_board_state(seat, frame, body);
}

// Divides the seats into those served by a backup (first) and those that need the whole state
// (second).
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> NetPlay::split_seats(const std::vector<uint8_t>& seats) {
    std::array<net::SeatView, 4> views{};
    if (session) views = session->room_seats();
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> out;
    for (uint8_t a : seats) {
        // The views cover seats 0 to 3; a spectator's higher number must not index them.
        bool whole = a <= 3 && views[a].kind == 1;
        {
            std::lock_guard lock(requests_lock);
            // The erase stands first so that it runs even when `whole` is already true: the mark
            // holds for one state and would otherwise force a later one as well.
            whole = whole_next_time.erase(a) != 0 || whole;
        }
        if (whole || (session && session->wants_whole(a)))
            out.second.push_back(a);
        else
            out.first.push_back(a);
    }
    return out;
}

// The two ring counts go uncompressed in front of the packed state. on_board_state relies on this
// layout when it reads a body of 16 bytes as counts without a state.
std::vector<uint8_t> NetPlay::state_body(std::pair<uint64_t, uint64_t> counts, const std::vector<uint8_t>& saved) {
    std::vector<uint8_t> body;
    backup::put_u64(body, counts.first);
    backup::put_u64(body, counts.second);
    const std::vector<uint8_t> packed = net::compress(saved, backup::pack_level);
    body.insert(body.end(), packed.begin(), packed.end());
    return body;
}

// Saves and packs once and sends the same body to all the seats. The save runs right here on the
// calling thread, so the board must stand at `frame` during the call.
void NetPlay::send_whole_state(uint64_t frame, const std::vector<uint8_t>& seats, std::pair<uint64_t, uint64_t> counts,
                               const SaveState& save) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::vector<uint8_t> saved;
    save(saved);
    const auto t1 = Clock::now();
    const std::vector<uint8_t> body = state_body(counts, saved);
    const auto t2 = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (uint8_t seat : seats) {
        if (log) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "quarrend: this board's state at frame %llu to seat %u (%zu KB packed, %zu KB; saved in "
                          "%.1f ms, compressed in %.1f ms)",
                          (unsigned long long)frame, seat + 1u, body.size() / 1024, saved.size() / 1024, ms(t1 - t0),
                          ms(t2 - t1));
            log(line);
        }
        send_state(seat, frame, body);
    }
}

// Keeps a state back while its frame could still change. Whole states are saved now, backups are
// made later by send_final_states. A second call for the same frame joins its seats to the first
// ones and replaces counts and saved bytes with the newer run's.
void NetPlay::hold_until_final(uint64_t frame, const std::vector<uint8_t>& seats, std::pair<uint64_t, uint64_t> counts,
                               const SaveState& save, bool by_backup) {
    std::vector<uint8_t> backup, whole;
    if (by_backup)
        std::tie(backup, whole) = split_seats(seats);
    else
        whole = seats;
    bool wants_saved = false;
    size_t by_backup_n = 0, whole_n = 0;
    {
        std::lock_guard lock(requests_lock);
        size_t saved_frames = 0;
        // Only other frames that hold a whole save are counted: those are the large ones, and more
        // seats for this frame share its one save.
        for (const auto& [f, h] : held_states) saved_frames += !h.whole_seats.empty() && f != frame;
        Held& h = held_states[frame];
        h.counts = counts;
        auto add = [](std::vector<uint8_t>& to, uint8_t seat) {
            if (std::find(to.begin(), to.end(), seat) == to.end()) to.push_back(seat);
        };
        for (uint8_t seat : backup) add(h.backup_seats, seat);
        const bool room = !h.whole_seats.empty() || saved_frames < kSavedHeld;
        for (uint8_t seat : whole) {
            // Past kSavedHeld frames the seat's ask goes back to the deferred list, so it is put
            // off and not lost.
            if (room)
                add(h.whole_seats, seat);
            else
                keep_ask(deferred_requests, {seat, frame}, "deferred");
        }
        wants_saved = !h.whole_seats.empty();
        by_backup_n = h.backup_seats.size();
        whole_n = h.whole_seats.size();
        // held_states[frame] made the entry above; if no seat ended up in it, it has to go, or
        // send_final_states would find a state for nobody.
        if (h.whole_seats.empty() && h.backup_seats.empty()) held_states.erase(frame);
    }
    if (wants_saved) {
        std::vector<uint8_t> bytes;
        // Saving is slow and runs without the lock. The entry is looked up afresh afterwards, as
        // it can have been sent or cleared in the meantime.
        save(bytes);
        std::lock_guard lock(requests_lock);
        auto it = held_states.find(frame);
        if (it != held_states.end()) it->second.saved = std::move(bytes);
    }
    if (log)
        log("quarrend: this board's state at frame " + std::to_string(frame) +
            ": sent once that frame is final here (" + std::to_string(by_backup_n) + " seat(s) by its backup, " +
            std::to_string(whole_n) + " whole)");
}

// Takes the held states from the front, as long as they are final. One that isn't holds up those
// behind it until it is kFinalWithin frames old; then its seats go back to the deferred list.
void NetPlay::send_final_states(uint64_t now, const std::function<bool(uint64_t)>& is_final,
                                const BackupJobFor& backup_job) {
    for (;;) {
        uint64_t d;
        {
            std::lock_guard lock(requests_lock);
            auto it = held_states.begin();
            // Frames from `now` on are left alone, which also keeps now - d below from wrapping.
            if (it == held_states.end() || it->first >= now) return;
            d = it->first;
        }
        // Asked outside the requests lock: the test takes the input table's and rollback's locks.
        const bool ready = is_final && is_final(d);
        // A later frame is final only once this one is, and is younger: it waits as well.
        if (!ready && now - d < kFinalWithin) return;
        Held h;
        {
            std::lock_guard lock(requests_lock);
            auto it = held_states.find(d);
            // The entry went while the lock was open for the test: begin again with whichever is
            // first now.
            if (it == held_states.end()) continue;
            h = std::move(it->second);
            held_states.erase(it);
            // Done under the same lock as the erase, so that an ask is at no moment missing from
            // both places.
            if (!ready) {
                for (uint8_t seat : h.whole_seats) keep_ask(deferred_requests, {seat, d}, "deferred");
                for (uint8_t seat : h.backup_seats) keep_ask(deferred_requests, {seat, d}, "deferred");
            }
        }
        if (!ready) {
            if (log) log("quarrend: this board's state at frame " + std::to_string(d) + ": not final in time: asked again");
            continue;
        }
        if (!h.backup_seats.empty()) {
            // Without a backup_job, or when that gives nothing for the frame, the seats are
            // deferred below and stay in line.
            MakeBackup make = backup_job ? backup_job(d, h.backup_seats) : nullptr;
            if (make) {
                if (log)
                    log("quarrend: this board's state at frame " + std::to_string(d) + " to " +
                        std::to_string(h.backup_seats.size()) + " seat(s), now final (at frame " +
                        std::to_string(now) + "): its backup");
                backup_queue(d, h.backup_seats, std::move(make));
            } else {
                if (log)
                    log("quarrend: this board's state at frame " + std::to_string(d) +
                        ": no backup of it could be made: asked again");
                std::lock_guard lock(requests_lock);
                for (uint8_t seat : h.backup_seats) keep_ask(deferred_requests, {seat, d}, "deferred");
            }
        }
        if (!h.whole_seats.empty()) {
            // Uses the counts kept with the saved bytes, not the current ones: the two must be of
            // the same frame.
            const std::vector<uint8_t> body = state_body(h.counts, h.saved);
            for (uint8_t seat : h.whole_seats) {
                if (log)
                    log("quarrend: this board's state at frame " + std::to_string(d) + " to seat " +
                        std::to_string(seat + 1) + ", now final (at frame " + std::to_string(now) + "; " +
                        std::to_string(body.size() >> 10) + " KB packed)");
                send_state(seat, d, body);
            }
        }
    }
}

// For boards that begin anew: the held states belong to the earlier run and can't become final any
// more. Their seats move to the gone-by list, so that answer_gone_requests still gives them an
// answer.
void NetPlay::boards_start_again() {
    {
        std::lock_guard lock(requests_lock);
        for (const auto& [frame, h] : held_states) {
            for (uint8_t seat : h.whole_seats) keep_ask(gone_by_requests, {seat, frame}, "gone-by");
            for (uint8_t seat : h.backup_seats) keep_ask(gone_by_requests, {seat, frame}, "gone-by");
        }
        held_states.clear();
        board_counts.clear();
    }
    // With 0 here an ask for any frame counts as pending until due_state_requests sets the new
    // frame.
    due_frame = 0;
}

void NetPlay::note_board_frame(size_t board, uint64_t frame, uint64_t taken, uint64_t sent) {
    std::lock_guard lock(requests_lock);
    auto& frames = board_counts[board];
    // A frame run again replaces its earlier counts, so the lookup gives those of the last run.
    frames[frame] = {taken, sent};
    while (frames.size() > kCountsKept) frames.erase(frames.begin());
}

// Finds the exact frame or nothing; neighbouring counts are not used in its place.
std::optional<std::pair<uint64_t, uint64_t>> NetPlay::counts_at(size_t board, uint64_t frame) {
    std::lock_guard lock(requests_lock);
    auto b = board_counts.find(board);
    if (b == board_counts.end()) return std::nullopt;
    auto f = b->second.find(frame);
    if (f == b->second.end()) return std::nullopt;
    return f->second;
}

// Throws away our copy of the board and notes that it is wanted whole. Nothing is sent here: the
// next due_state_requests sends the ask with its own frame.
void NetPlay::ask_board_whole(size_t board) {
    if (board < backup::Copies::boards) {
        copies.expect(board, kNoFrame);
        std::lock_guard lock(copies.mutex);
        copies.copies[board] = backup::Copy{};
    }
    std::lock_guard lock(requests_lock);
    // A board already on the list isn't added again, so several failed backups before the next
    // frame end lead to one ask.
    if (std::find(whole_asked.begin(), whole_asked.end(), uint8_t(board)) == whole_asked.end())
        whole_asked.push_back(uint8_t(board));
}

void NetPlay::on_backup_came(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& packed) {
    // Spectators (16 and up) have no board: nothing of theirs is kept, nor asked for.
    if (seat >= backup::Copies::boards) return;
    // False means the backup doesn't build on the copy held here. Later ones would miss the same
    // step, so the board is asked for whole below.
    const bool kept = copies.receive_backup(seat, packed);
    static const bool told = std::getenv("NET_BACKUPS_IN") != nullptr;
    if (told && log)
        log("backup of seat " + std::to_string(seat + 1) + " at frame " + std::to_string(frame) + ", " +
            std::to_string(packed.size() >> 10) + " KB packed: " + (kept ? "kept" : "not from one here"));
    if (!kept) ask_board_whole(seat);
}

// Takes three kinds of body, told apart by size: 8 bytes say that the frame had gone by and name
// the sender's own, 16 bytes are counts alone, where the state is the copy we built from backups,
// and the rest carry a state. All of them go in the mailbox, so a waiter wakes for each kind.
void NetPlay::on_board_state(uint8_t seat, uint64_t frame, std::vector<uint8_t> body) {
    trace_board("board of seat " + std::to_string(seat + 1) + " for frame " + std::to_string(frame) + " came, " +
                std::to_string(body.size()) + " bytes");
    if (body.size() == 8) {
        uint64_t at = 0;
        for (int i = 0; i < 8; ++i) at |= uint64_t(body[i]) << (8 * i);
        std::lock_guard lock(requests_lock);
        uint64_t& highest = gone_by_frames[seat];
        // Only ever raised, so an older answer that arrives late can't lower it.
        highest = std::max(highest, at);
    }
    std::optional<backup::Copy> own;
    if (body.size() == 16 && seat < backup::Copies::boards) {
        std::lock_guard lock(copies.mutex);
        // Copied at once, because the next backup moves the copy on to another frame. If it
        // doesn't stand at this frame yet, take_kept_backup waits for it.
        if (copies.copies[seat].frame == frame) own = copies.copies[seat];
    }
    {
        std::lock_guard lock(mailbox_lock);
        // Stored under the same lock as the mailbox entry and before it: who finds the body finds
        // its copy too.
        if (own) {
            std::erase_if(kept_backups, [&](const auto& e) {
                return e.first.first == seat && e.first.second + kKeptBackupSpan < frame;
            });
            kept_backups[{seat, frame}] = std::move(*own);
        }
        mailbox[{seat, frame}] = std::move(body);
        // The keys sort by seat and then frame, so a seat's entries lie together and `first` is
        // its lowest frame. That one is dropped when there are too many, whatever order they came
        // in.
        auto first = mailbox.lower_bound({seat, 0});
        size_t held = 0;
        for (auto it = first; it != mailbox.end() && it->first.first == seat; ++it) ++held;
        if (held > kMailboxKept) mailbox.erase(first);
    }
    mailbox_changed.notify_all();
}

// Wakes take_board_state, so that nobody waits the full time for a board whose seat has left.
void NetPlay::set_seat_gone(uint64_t board, bool gone) {
    if (board >= seat_gone_flags.size()) return;
    {
        std::lock_guard lock(mailbox_lock);
        seat_gone_flags[board] = gone;
    }
    mailbox_changed.notify_all();
}

void NetPlay::note_frame_heard(uint64_t board, uint64_t frame) {
    std::lock_guard lock(mailbox_lock);
    auto [it, fresh] = frame_heard.try_emplace(board, frame);
    if (!fresh) it->second = std::max(it->second, frame);
}

std::optional<std::vector<uint8_t>> NetPlay::take_board_state(uint64_t board, uint64_t frame,
                                                              std::chrono::milliseconds wait) {
    // The key holds 8 bits: 256 would be cut to 0 and find another board's state.
    if (board > 0xFF) return std::nullopt;
    const std::pair<uint8_t, uint64_t> key{static_cast<uint8_t>(board), frame};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mailbox_lock);
    const auto gone = [&] { return board < seat_gone_flags.size() && seat_gone_flags[board]; };
    mailbox_changed.wait_until(lock, deadline, [&] { return mailbox.count(key) != 0 || gone(); });
    // Looked up whatever ended the wait: a state that came before its seat left is still handed
    // out. It is removed as well, so a second call for the same frame finds nothing.
    auto it = mailbox.find(key);
    if (it == mailbox.end()) return std::nullopt;
    std::vector<uint8_t> body = std::move(it->second);
    mailbox.erase(it);
    return body;
}

// Just tells whether the state is in and leaves it for take_board_state. A seat that has gone
// doesn't end this wait early.
bool NetPlay::board_state_in(uint64_t board, uint64_t frame, std::chrono::milliseconds wait) {
    if (board > 0xFF) return false;
    const std::pair<uint8_t, uint64_t> key{static_cast<uint8_t>(board), frame};
    std::unique_lock lock(mailbox_lock);
    return mailbox_changed.wait_until(lock, std::chrono::steady_clock::now() + wait,
                                      [&] { return mailbox.count(key) != 0; });
}

// The copy that belongs to a body of counts alone: the one on_board_state put aside, or else the
// running copy, once the backups on their way have brought it to the frame.
std::optional<backup::Copy> NetPlay::take_kept_backup(uint64_t seat, uint64_t frame) {
    if (seat >= backup::Copies::boards) return std::nullopt;
    {
        std::lock_guard lock(mailbox_lock);
        auto it = kept_backups.find({static_cast<uint8_t>(seat), frame});
        if (it != kept_backups.end()) {
            backup::Copy copy = std::move(it->second);
            kept_backups.erase(it);
            return copy;
        }
    }
    const auto until = std::chrono::steady_clock::now() + kKeptBackupWait;
    for (;;) {
        {
            std::lock_guard lock(copies.mutex);
            const uint64_t at = copies.copies[seat].frame;
            // No use in waiting when no backup is expected for the seat, or when the copy has
            // reached or passed the frame. Otherwise it is polled each millisecond until
            // kKeptBackupWait is over.
            if (!copies.expected.count(seat) || (at != 0 && at >= frame)) break;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(copies.mutex);
    // A copy that has moved past the frame is no substitute. Frame 0 means there is no copy, so it
    // never matches.
    if (copies.copies[seat].frame != frame || frame == 0) return std::nullopt;
    // Copied and not moved, as later backups still build on this one.
    return copies.copies[seat];
}

void NetPlay::step_aside_holds(uint64_t seat, uint64_t frame) {
    if (seat > 3) return;
    inputs->hold_from(seat, frame + 1, kNeutralInput, 0);
    // The copies have an input table of their own; it needs the same hold, or the copied boards
    // would read other inputs than ours from frame + 1 on.
    copies.seat_inputs.hold_from(seat, frame + 1, kNeutralInput, 0);
    if (auto check = node_check()) check->exclude_from(seat, frame);
}

void NetPlay::keep_one_board_copies() {
    std::lock_guard lock(copies.mutex);
    copies.keep = kOneBoardCopiesKept;
}

void NetPlay::backup_queue(uint64_t frame, std::vector<uint8_t> seats, std::vector<uint8_t> message) {
    queue_job({frame, std::move(seats), std::move(message), nullptr});
}

// For a message that is costly to make: `make` runs later on the sender thread, so whatever it
// captures must still be valid then.
void NetPlay::backup_queue(uint64_t frame, std::vector<uint8_t> seats, MakeBackup make) {
    queue_job({frame, std::move(seats), {}, std::move(make)});
}

void NetPlay::queue_job(BackupJob job) {
    {
        std::lock_guard lock(backup_lock);
        // Stopped (leaving): the session may be gone, so nothing more is handed to it.
        if (sender_closed_) return;
        // Counted under the lock that puts the job in the queue, so the sender can't count it down
        // first.
        for (uint8_t seat : job.seats) ++waiting_backups[seat];
        backup_jobs.push_back(std::move(job));
    }
    start_backup_sender();
}

void NetPlay::start_backup_sender() {
    {
        std::lock_guard lock(backup_lock);
        // The thread starts with the first job. It is created under the lock, so two callers can't
        // both start one, and none starts after the closing.
        if (!backup_sender.joinable() && !sender_closed_)
            backup_sender = std::jthread([this](std::stop_token stop) { run_backup_sender(stop); });
    }
    backup_wake.notify_all();
}

// Ends the sender for good: sender_closed_ is never reset here, and later jobs are refused. It
// waits for the job under way, not for those still queued. A second call finds no joinable thread
// and returns.
void NetPlay::stop_backup_sender() {
    std::jthread sender;
    {
        std::lock_guard lock(backup_lock);
        sender_closed_ = true;
        if (!backup_sender.joinable()) return;
        backup_sender.request_stop();
        // Called from the sender itself, out of a callback, a join would wait for its own end; the
        // stop request is enough to make it return after the job.
        if (backup_sender.get_id() == std::this_thread::get_id()) return;
        // Moved out so that the join runs without the lock, which the sender needs to finish its
        // job.
        sender = std::move(backup_sender);
    }
    backup_wake.notify_all();
    sender.join();
}

int32_t NetPlay::backups_waiting(uint8_t seat) const {
    std::lock_guard lock(backup_lock);
    auto it = waiting_backups.find(seat);
    return it == waiting_backups.end() ? 0 : it->second;
}

uint64_t NetPlay::backup_jobs_sent() const {
    std::lock_guard lock(backup_lock);
    return backup_jobs_sent_;
}

bool NetPlay::backups_idle() const {
    std::lock_guard lock(backup_lock);
    // Both are needed: a job being made or packed has left the queue but hasn't been sent.
    return backup_jobs.empty() && jobs_under_way == 0;
}

void NetPlay::run_backup_sender(std::stop_token stop) {
    for (;;) {
        BackupJob job;
        {
            std::unique_lock lock(backup_lock);
            // The stop token wakes the wait too, even with nothing in the queue.
            backup_wake.wait(lock, stop, [&] { return !backup_jobs.empty(); });
            // Stopping: what is still queued is not sent.
            if (stop.stop_requested()) return;
            job = std::move(backup_jobs.front());
            backup_jobs.pop_front();
            ++jobs_under_way;
        }
        // Making and packing run without the lock, so queueing a job never waits for them. The
        // message is packed once for all its seats.
        if (job.make) job.message = job.make();
        const std::vector<uint8_t> packed = net::compress(job.message, backup::pack_level);
        for (uint8_t seat : job.seats) {
            if (backup_out)
                backup_out(seat, job.frame, packed);
            else if (session)
                session->send_backup(seat, job.frame, packed);
        }
        trace_board("backup of frame " + std::to_string(job.frame) + " to the session, " +
                    std::to_string(packed.size() >> 10) + " KB packed");
        std::lock_guard lock(backup_lock);
        ++backup_jobs_sent_;
        // Lowered after the hand-over, so backups_waiting still counts the job under way.
        for (uint8_t seat : job.seats) --waiting_backups[seat];
        --jobs_under_way;
    }
}

}  // namespace tools
