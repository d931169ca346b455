/*
 * Keeps snapshots of linked boards with the ring's state at the same frames, and takes them all
 * back when a frame ran on a wrong guess. After a frame, `needs_snapshot` decides and `save`
 * stores a board; once the boards have saved, `between` records the ring and, if a wrong frame is
 * marked, restores boards and ring to an earlier saved frame. `running_again`, `take_rewound` and
 * `settled` then describe the repeated frames. Input marks, snapshot decisions, kept frames and
 * catch-up figures each have their own mutex.
 */
#include "tools/rollback/linked.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "m3/switches.hpp"

namespace tools::rollback {

namespace {

using ull = unsigned long long;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every byte a store holds: the newest copy of each buffer, and each frame's small state and pages.
uint64_t store_bytes(const m3::Snapshots& store) {
    uint64_t n = 0;
    for (const auto& r : store.regions) n += r.copy.size();
    for (const auto& s : store.saves) {
        n += s.small.size();
        for (const auto& p : s.undo) n += p.data.size();
    }
    return n;
}

std::string kept_list(const m3::Snapshots& store) {
    std::string out;
    for (const auto& s : store.saves) {
        out += ' ';
        out += std::to_string(s.frame);
    }
    return out;
}

}  // namespace

uint64_t rollback_memory() {
    // The variable is in units of 1,048,576 bytes and may be written in hexadecimal with 0x. Text
    // that isn't a number gives 0, which size_history treats as memory unknown.
    if (const char* mb = std::getenv("ROLLBACK_FREE_MB")) return std::strtoull(mb, nullptr, 0) * 1048576ull;
    return m3::free_memory();
}

History size_history(uint64_t window, size_t boards, uint64_t memory, bool network_game, FILE* out) {
    if (window == 0) return {};
    constexpr uint64_t base = 33554432, per_frame = 460800, full = 210;
    const uint64_t cap = std::max(window, full);
    if (memory == 0 || boards == 0) return {cap, window};
    // A third of the memory is split between the boards. With 600 MiB and 2 boards each gets
    // 104,857,600 bytes; less the base that leaves 71,303,168, or 154 frames. The test against
    // `base` keeps the unsigned subtraction from wrapping, and 30 frames is the floor.
    const uint64_t per = memory / 3 / boards;
    uint64_t history = per <= base ? 30 : std::max<uint64_t>((per - base) / per_frame, 30);
    history = std::min(history, cap);
    if (history < full && network_game && out)
        std::fprintf(out, "quarrend: rollback's history %llu frames, not %llu: what this machine's memory can keep\n",
                     ull(history), ull(full));
    // The window can't be longer than the history, or a guess could stay open past the oldest
    // frame there is to go back to.
    return {history, std::min(window, history)};
}

Linked::Linked(uint64_t history_frames, m3::LinkRing* link_ring, InputTable& table, size_t board_count)
    : history(history_frames), ring(link_ring), inputs(table), every_frame_(std::getenv("ROLLBACK_EVERY_FRAME")) {
    boards.resize(board_count);
    for (Board& b : boards) b.snapshots = make_store();
    // For one board, or one hardware thread, count_for gives 0 and `crew` stays null;
    // restore_boards then does the work on the calling thread.
    if (const unsigned long long n = Crew::count_for(board_count)) crew = std::make_unique<Crew>(n);
}

// The crew's threads may still be touching boards' stores: they go first.
Linked::~Linked() { crew.reset(); }

std::unique_ptr<m3::Snapshots> Linked::make_store() const {
    auto s = std::make_unique<m3::Snapshots>();
    s->history = history + 1;
    s->thin_after = every_frame_ ? 0 : 16;
    s->thin_every = every_frame_ ? 0 : 8;
    return s;
}

int64_t Linked::now() const { return now_ns ? now_ns() : steady_ns(); }

void Linked::fault(const std::string& text) { (faults ? *faults : m3::fault_record()).record(text); }

// Gives up on the marked frames, so that `between` doesn't try the same going back again at each
// meeting. It locks inputs.mutex itself, so the caller must not hold it.
void Linked::marks_to_none() {
    std::lock_guard<std::mutex> g(inputs.mutex);
    inputs.wrong_from = kNoFrame;
    inputs.inputs_wrong_from = kNoFrame;
    inputs.late_state_from = kNoFrame;
}

double Linked::save(size_t index, uint64_t frame) {
    const int64_t t0 = now();
    Board& b = boards[index];
    m3::Snapshots& store = *b.snapshots;
    {
        std::lock_guard<std::mutex> g(kept_mutex);
        // kept_frames only grows, and each board has its own position in it, so a board's store is
        // given each kept frame once. This comes before the save so that the store already knows
        // them when it saves.
        for (; b.kept_frames_passed < kept_frames.size(); ++b.kept_frames_passed)
            store.kept.insert(kept_frames[b.kept_frames_passed]);
    }
    store.save(frame, b.walk);
    b.saved = frame;
    // Until its first save a fresh board has nothing to go back to, and `between` leaves it out.
    b.fresh = false;
    if (b.keep_extra) {
        b.extras[frame] = b.keep_extra();
        // Extras whose frame the store has dropped are dropped with it, so the two cover the same
        // frames.
        for (auto it = b.extras.begin(); it != b.extras.end();)
            it = store.find(it->first) ? std::next(it) : b.extras.erase(it);
    }
    // Adding up the bytes walks every page the store holds, so it is done at one frame in 60; a
    // peak between two samples isn't seen.
    if (frame % 60 == 0) {
        b.most_bytes = std::max(b.most_bytes, store_bytes(store));
        b.frames_kept = store.saves.size();
    }
    ++b.saves;
    b.save_ms += double(now() - t0) / 1e6;
    return b.save_ms;
}

bool Linked::needs_snapshot(uint64_t frame) {
    static const bool every_save = std::getenv("ROLLBACK_EVERY_FRAME_SAVE") != nullptr;
    std::lock_guard<std::mutex> g(decision_mutex);
    // All boards must get the same answer for a frame, or `between` would find them saved at
    // different frames. The first to ask decides, and the others get the remembered answer even if
    // the inputs have changed since.
    if (auto it = decisions.find(frame); it != decisions.end()) return it->second;
    bool answer = every_save || frame % 32 == 0;
    if (!answer) {
        // inputs.mutex, and later kept_mutex, are taken while decision_mutex is held, so code
        // holding either of them must not call this function.
        std::lock_guard<std::mutex> t(inputs.mutex);
        answer = inputs.wrong_from != kNoFrame;
        const size_t rows = std::min(inputs.boards.size(), boards.size());
        for (size_t i = 0; !answer && i < rows; ++i) {
            BoardInputs& row = inputs.boards[i];
            const bool certain = i < certain_boards.size() && certain_boards[i];
            // Going back to this frame runs again from frame + 1, so it is that frame's input that
            // matters. An open guess on any row, or an input not yet locked for a board that isn't
            // certain, means this frame may be needed.
            answer = !row.guesses.empty() || (!certain && !inputs.input_locked(row, frame + 1));
        }
    }
    if (!answer) {
        std::lock_guard<std::mutex> k(kept_mutex);
        answer = std::find(kept_frames.begin(), kept_frames.end(), frame) != kept_frames.end();
    }
    decisions[frame] = answer;
    // At frame 300 the decisions before 44 go. The test on `frame` keeps the subtraction from
    // wrapping early in a run.
    if (frame > 256) decisions.erase(decisions.begin(), decisions.lower_bound(frame - 256));
    ++(answer ? frames_with_snapshot : frames_without_snapshot);
    return answer;
}

void Linked::restore_boards(uint64_t frame) {
    std::vector<size_t> list;
    for (size_t i = 0; i < boards.size(); ++i)
        if (boards[i].active && !boards[i].fresh) list.push_back(i);
    const uint64_t parts = crew ? std::min<uint64_t>(list.size(), crew->size() + 1) : 1;
    const Crew::Job job = [&](unsigned long long p) {
        // Parts step through the list so that no board is in two of them: with 5 boards and 3
        // parts, part 0 takes entries 0 and 3, part 1 takes 1 and 4, and part 2 takes 2.
        for (uint64_t j = p; j < list.size(); j += parts) {
            Board& b = boards[list[j]];
            b.snapshots->restore(frame, b.walk);
        }
    };
    if (parts > 1) crew->run(parts, job);
    else job(0);
}

uint64_t Linked::between(std::vector<unsigned char>* ring_copy) {
    if (ring && !ring->all_saved()) return 0;
    size_t u = boards.size();
    // The first board that is active and has saved sets the frame v which the others must match.
    for (size_t i = 0; i < boards.size() && u == boards.size(); ++i)
        if (boards[i].active && !boards[i].fresh) u = i;
    if (u == boards.size()) return 0;
    const uint64_t v = boards[u].saved;
    for (size_t i = u + 1; i < boards.size(); ++i) {
        const Board& b = boards[i];
        if (!b.active || b.fresh || b.saved == v) continue;
        if (!mismatch_reported) {
            std::fprintf(problems, "rollback: the boards saved different frames (board %zu %llu, board %zu %llu)\n", u,
                         ull(v), i, ull(b.saved));
            fault("rollback: the boards saved different frames");
        }
        // A mismatch is reported once, and again only after the boards have agreed in between.
        mismatch_reported = true;
        return 0;
    }
    mismatch_reported = false;

    std::vector<uint8_t> cut;
    if (ring) {
        m3::State s;
        ring->transfer_state(s);
        cut = std::move(s.out);
    }
    if (ring_copy) ring_copy->assign(cut.begin(), cut.end());
    // Without a ring an empty entry is still stored, because the presence of a frame here is part
    // of the test for whether it can be gone back to.
    ring_states[v] = std::move(cut);
    // With a history of 210 at frame 500, the states before 289 go. The comparison comes first so
    // that the subtraction can't wrap.
    if (history + 1 < v) ring_states.erase(ring_states.begin(), ring_states.lower_bound(v - history - 1));

    uint64_t Q;
    {
        std::lock_guard<std::mutex> g(inputs.mutex);
        Q = inputs.wrong_from;
    }
    // A wrong frame later than v isn't in any snapshot yet. kNoFrame has to compare above every
    // real frame for this to cover the case of nothing wrong.
    if (v < Q) return 0;

    bool any_inactive = false;
    for (const Board& b : boards) any_inactive |= !b.active;
    // Q - 1 is the last frame that ran on right input. With an inactive board one frame more is
    // taken: a wrong frame 50 gives target 48 instead of 49.
    uint64_t target = Q > 2 && any_inactive ? Q - 2 : Q - 1;
    if (target != Q - 1) {
        // A first wrong frame that comes from a late shadow state only needs no extra frame.
        std::lock_guard<std::mutex> g(inputs.mutex);
        // The lock was released after Q was read, so the mark is compared with Q again before the
        // extra frame is given up.
        if (inputs.wrong_from == Q && inputs.late_state_from != kNoFrame && inputs.late_state_from == Q &&
            inputs.late_state_from < inputs.inputs_wrong_from)
            target = Q - 1;
    }
    // Not every frame has a snapshot: with only 32 and 64 saved, target 49 goes back to 32 and the
    // frames from 33 on run again.
    const uint64_t X = boards[u].snapshots->newest_not_after(target);

    if (X == kNoFrame || !ring_states.count(X)) {
        std::fprintf(problems, "rollback: frame %llu guessed wrong, too far back to go (at %llu)\n", ull(Q), ull(v));
        print_state(problems, X, u);
        fault("rollback: frame " + std::to_string(Q) + " guessed wrong, too far back to go (at " + std::to_string(v) +
              ")");
        marks_to_none();
        return 0;
    }
    for (const Board& b : boards) {
        if (!b.active || b.fresh || b.snapshots->find(X)) continue;
        std::fprintf(problems, "rollback: going back to frame %llu (wrong from %llu, at %llu): a board hasn't kept it\n",
                     ull(X), ull(Q), ull(v));
        print_state(problems, X, u);
        fault("rollback: going back to frame " + std::to_string(X) + ": a board hasn't kept it");
        break;
    }
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board& b = boards[i];
        // switch_board starts a new store, so nothing from before the switch can be restored. A
        // board switched on at 40 allows going back to 41 but not to 40; a `since` of 0 means no
        // such limit.
        if (!b.active || b.since == 0 || b.since < X) continue;
        std::fprintf(problems,
                     "rollback: going back to frame %llu, past board %zu's switch at frame %llu (wrong from %llu, at "
                     "%llu): a guess before the switch wasn't settled; not gone back\n",
                     ull(X), i, ull(b.since), ull(Q), ull(v));
        fault("rollback: going back past a board's switch");
        marks_to_none();
        return 0;
    }

    const int64_t t0 = now();
    restore_boards(X);
    for (Board& b : boards) {
        if (!b.active || b.fresh) {
            b.back_to = X;
            continue;
        }
        if (b.put_back_extra)
            if (auto it = b.extras.find(X); it != b.extras.end()) b.put_back_extra(it->second.get());
        b.extras.erase(b.extras.upper_bound(X), b.extras.end());
        b.rewound = true;
        // running_again holds for this board up to v, the last frame that had already run once.
        b.again_until = v;
        // The store's newest frame is X now: the next snapshot the meeting waits for is X + 1's.
        b.saved = X;
    }
    if (ring) {
        const std::vector<uint8_t>& bytes = ring_states[X];
        // A State built on existing bytes makes the same transfer_state call load the ring, where
        // the empty one above collected it.
        m3::State s(bytes.data(), bytes.size());
        ring->transfer_state(s);
    }
    // Later ring states belong to the run being abandoned; they are recorded afresh as the frames
    // are repeated.
    ring_states.erase(ring_states.upper_bound(X), ring_states.end());
    {
        // back_pending is set before the wrong marks are cleared below. `settled` reads the marks
        // first and back_pending second, so with the steps swapped it could see neither and pass a
        // frame still to be repeated.
        std::lock_guard<std::mutex> g(catch_up_mutex);
        back_at = v;
        back_started = t0;
        back_to = X;
        back_pending = true;
        frames_again += v - X;
    }
    {
        std::lock_guard<std::mutex> g(inputs.mutex);
        // Guesses and marks after X are void, as those frames run again. A mark at X or earlier,
        // set since Q was read, stays for the next meeting.
        for (BoardInputs& row : inputs.boards) row.guesses.erase(row.guesses.upper_bound(X), row.guesses.end());
        for (uint64_t* mark : {&inputs.wrong_from, &inputs.inputs_wrong_from, &inputs.late_state_from})
            if (*mark != kNoFrame && *mark > X) *mark = kNoFrame;
    }
    {
        std::lock_guard<std::mutex> g(catch_up_mutex);  // the statistics line may be read meanwhile
        ++times_back;
        back_ms += double(now() - t0) / 1e6;
    }
    if (std::getenv("ROLLBACK_LOG")) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        std::fprintf(log, "rollback: at frame %llu, wrong from %llu: back to %llu [at %.3f s]\n", ull(v), ull(Q), ull(X),
                     double(ms % 3600000) / 1000.0);
    }
    return X;
}

bool Linked::running_again(size_t index, uint64_t frame) {
    const bool r = boards[index].again_until >= frame;
    // The unlocked read keeps the usual case cheap. After going back from 50 to 32, the first
    // board to ask about 51 ends the measurement; the second test under the lock makes sure it is
    // counted once.
    if (!r && back_pending.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(catch_up_mutex);
        if (back_pending && back_at < frame) {
            const double t = double(now() - back_started) / 1e6;
            back_pending = false;
            catch_up_ms += t;
            catch_up_max_ms = std::max(catch_up_max_ms, t);
            ++catch_ups;
            catch_ups_over_one += t > kFrameMs;
            catch_ups_over_two += t > kTwoFramesMs;
        }
    }
    return r;
}

bool Linked::take_rewound(size_t index) {
    if (!boards[index].rewound) return false;
    boards[index].rewound = false;
    return true;
}

bool Linked::settled(uint64_t frame) {
    // A frame is settled when its inputs are final, it lies before the first wrong frame, and no
    // repeat still under way started before it. The locks are taken one after the other, never
    // together.
    if (!inputs.final_at(frame, boards.size(), kNoFrame)) return false;
    {
        std::lock_guard<std::mutex> g(inputs.mutex);
        if (frame >= inputs.wrong_from) return false;
    }
    std::lock_guard<std::mutex> g(catch_up_mutex);
    return !(back_pending && back_to < frame);
}

std::string Linked::summary() {
    double save_ms = 0;
    uint64_t saves = 0, most_bytes = 0, frames_kept = 0;
    for (const Board& b : boards) {
        save_ms += b.save_ms;
        saves += b.saves;
        // The boards' peaks are added up although they may fall at different times, so the total
        // can be above what was ever held at once.
        most_bytes += b.most_bytes;
        frames_kept = std::max(frames_kept, b.frames_kept);
    }
    uint64_t with = 0, without = 0;
    {
        std::lock_guard<std::mutex> g(decision_mutex);
        with = frames_with_snapshot;
        without = frames_without_snapshot;
    }
    std::lock_guard<std::mutex> g(catch_up_mutex);
    char line[600];
    std::snprintf(line, sizeof line,
                  "went back %llu times, %llu frames run again; a snapshot %.2f ms, going back %.2f ms; %zu frames kept, "
                  "at most %.1f MB; snapshots taken for %llu frames, %llu not needed; back where it was again in %.1f "
                  "ms on average, %.1f at most, %llu over a frame's time, %llu over two",
                  ull(times_back), ull(frames_again), saves ? save_ms / double(saves) : 0.0,
                  times_back ? back_ms / double(times_back) : 0.0, size_t(frames_kept), double(most_bytes) / 1048576.0,
                  ull(with), ull(without), catch_ups ? catch_up_ms / double(catch_ups) : 0.0, catch_up_max_ms,
                  ull(catch_ups_over_one), ull(catch_ups_over_two));
    return line;
}

void Linked::print_state(FILE* file, uint64_t back, size_t first_board) {
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board& b = boards[i];
        std::fprintf(file, "  board %zu%s: active %d fresh %d since %llu saved %llu, kept:%s\n", i,
                     i == first_board ? " (first)" : "", int(b.active), int(b.fresh), ull(b.since), ull(b.saved),
                     kept_list(*b.snapshots).c_str());
    }
    std::string cuts;
    for (const auto& [frame, bytes] : ring_states) {
        cuts += ' ';
        cuts += std::to_string(frame);
    }
    std::fprintf(file, "  the ring's cuts:%s (back %llu)\n", cuts.c_str(), ull(back));
}

uint64_t Linked::frames_again_count() {
    std::lock_guard<std::mutex> g(catch_up_mutex);
    return frames_again;
}

std::pair<uint64_t, uint64_t> Linked::catch_ups_since_last() {
    std::lock_guard<std::mutex> g(catch_up_mutex);
    // Gives the growth since the previous call and moves the marks forward, so two callers would
    // split the counts between them.
    std::pair<uint64_t, uint64_t> since{catch_ups - catch_ups_reported, catch_ups_over_one - over_one_reported};
    catch_ups_reported = catch_ups;
    over_one_reported = catch_ups_over_one;
    return since;
}

void Linked::keep_frame(uint64_t frame) {
    std::lock_guard<std::mutex> g(kept_mutex);
    // The boards' stores learn of the frame at their next save. needs_snapshot remembers its
    // answers, so a frame has to be added before its decision is made.
    kept_frames.push_back(frame);
}

void Linked::switch_board(size_t index, bool active, uint64_t frame) {
    Board& b = boards[index];
    if (b.active == active) return;
    b.active = active;
    b.fresh = active;
    b.back_to = 0;
    b.since = active ? frame : 0;
    // Snapshots and extras from before the switch can't be used after it. The position in
    // kept_frames goes back to 0 so that the new store is given the whole list again.
    b.snapshots = make_store();
    b.extras.clear();
    b.kept_frames_passed = 0;
}

}  // namespace tools::rollback
