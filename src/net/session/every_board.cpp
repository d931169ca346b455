// Every board's state to joiners, on the session's side: the host asks the players that run every
// board for parts of it at a coming frame, plans who sends which chunk and sends its own; a sharing
// player sends its planned chunks (or names those it can't); the joiner places each checked chunk,
// asks the plan's sender again for any that is not as planned, and hands the finished state on.
// Seats and spectators the chunks don't serve get it packed whole. All under the session's lock.
#include "net/session/session_impl.hpp"

#include "net/formats/pack.hpp"

#include <algorithm>
#include <cstdlib>

namespace net {

namespace {

constexpr std::uint8_t kStateSize = 24, kWholeState = 10, kPartsRequest = 26, kChunk = 28, kChunksMissing = 29,
                       kChunksResend = 30;

// QUARREND_NO_SHARE: the host sends every chunk itself. Read once per run.
bool no_share() {
    // An empty value or one that begins with 0 leaves sharing on.
    static const bool set = [] {
        const char* v = std::getenv("QUARREND_NO_SHARE");
        return v && v[0] != '\0' && v[0] != '0';
    }();
    return set;
}

// The check stands for the contents: where a sharer's boards have drifted from the host's it
// differs, and send_our_chunks then names the chunk as missing instead of sending it.
bool same_chunk(const StateChunk& c, const ChunkPlanEntry& e) {
    return c.offset == e.offset && c.size == e.size && c.base == e.base && c.check == e.check;
}

// Frame, count (at most 4096) and that many chunk numbers (kinds 29 and 30).
std::optional<std::pair<std::uint64_t, std::vector<std::uint32_t>>> read_numbers(Reader& in) {
    const std::uint64_t frame = in.u64();
    const std::uint32_t n = in.u32();
    // Tested before the vector is made, so the count in the message can't decide how much is
    // allocated.
    if (!in.ok() || n > kMaxPlanChunks) return std::nullopt;
    std::vector<std::uint32_t> numbers(n);
    for (std::uint32_t& k : numbers) k = in.u32();
    if (!in.ok()) return std::nullopt;
    return std::make_pair(frame, std::move(numbers));
}

std::vector<std::uint8_t> numbers_message(std::uint8_t kind, std::uint64_t frame, const std::vector<std::uint32_t>& numbers) {
    std::vector<std::uint8_t> msg{kind};
    put_u64(msg, frame);
    put_u32(msg, static_cast<std::uint32_t>(numbers.size()));
    for (std::uint32_t n : numbers) put_u32(msg, n);
    return msg;
}

}  // namespace

// The seat count is tested first: a number past it must not index seats.
bool Session::Impl::can_share(std::uint8_t s) const {
    // A player whose PC runs every board and who plays (not one that only watches, nor left).
    return s < seat_count && seats[s].status.board_mode == 1 && describe_seat(s).kind == 4;
}

// Asks the sharers for their parts and returns their seats. An empty answer means nobody was
// asked: no linked seat waits for a state, no other player can share, sharing is switched off, or
// a waiting seat asked for every board itself. The sharers are remembered in kept.sharers, where
// send_every_board finds them once the frame's state has been cut.
std::vector<std::uint8_t> Session::Impl::ask_for_parts(std::uint64_t frame) {
    bool joiner = false;
    std::vector<std::uint8_t> sharers;
    for (std::uint8_t s = 0; s < 4; ++s) {
        const Seat& seat = seats[s];
        if (s == our_seat || !seat.present || seat.left || !seat.linked) continue;
        if (seat.wants_state) {
            // One such seat ends the request for all. A PC in a game drops a chunk plan that names
            // it (take_state_message), so a seat asking in mid-game has to be served by the whole
            // state.
            if (checks.asked_boards[s]) return {};
            joiner = true;
        } else if (can_share(s)) {
            sharers.push_back(s);
        }
    }
    if (!joiner || sharers.empty() || no_share()) return {};
    joiner_frame = frame;
    kept.sharers = sharers;
    std::vector<std::uint8_t> msg{kPartsRequest};
    put_u64(msg, frame);
    // Urgent, to pass the pieces still waiting to go out: the frame is a coming one, and a sharer
    // has to hear of it before its boards get there.
    for (std::uint8_t s : sharers) send_urgent(s, msg);
    note("every board's state for a joiner at frame " + std::to_string(frame) + ": " + std::to_string(sharers.size()) +
         " other player(s) asked to send parts of it");
    return sharers;
}

// The number is the chunk's index in the plan, the same on every PC that follows that plan. The
// test hook may change the finished message just before it is queued.
void Session::Impl::send_chunk(std::uint8_t seat, std::uint64_t frame, std::uint32_t number,
                               std::span<const std::uint8_t> packed) {
    std::vector<std::uint8_t> msg{kChunk};
    put_u64(msg, frame);
    put_u32(msg, number);
    write_blob(msg, packed);
    if (test_chunk_damage) test_chunk_damage(number, msg);
    send_reliable(seat, msg);
}

// The host's side of a shared transfer: collects the waiting seats, divides the chunks among
// itself and the sharers, sends the plan, then its own chunks. What it sent stays in kept, since a
// joiner may ask for any chunk of this frame again.
void Session::Impl::send_every_board(std::uint64_t frame, std::uint32_t total, std::vector<StateChunk> chunks) {
    std::vector<std::uint8_t> joiners;
    for (std::uint8_t s = 0; s < 4; ++s) {
        if (s == our_seat || !seats[s].present || !seats[s].wants_state) continue;
        // Cleared as the seat is taken into the joiners, so that a later send_whole_state doesn't
        // send it the state a second time.
        seats[s].wants_state = false;
        checks.asked_boards[s] = false;
        joiners.push_back(s);
    }
    joiner_frame = 0;
    if (joiners.empty() || chunks.empty()) return;
    // We stand first, so index 0 means this PC below. The sharers are tested again because one may
    // have left since ask_for_parts; a chunk given to it would never come.
    std::vector<std::uint8_t> senders{our_seat};
    for (std::uint8_t s : kept.sharers)
        if (s < 4 && seats[s].present && !seats[s].left) senders.push_back(s);

    std::vector<std::uint32_t> sizes;
    std::uint64_t packed_total = 0;
    for (const StateChunk& c : chunks) {
        sizes.push_back(static_cast<std::uint32_t>(c.packed.size()));
        packed_total += c.packed.size();
    }
    // Each result is an index into senders, not a seat: with senders {0, 2}, a 1 gives the chunk
    // to seat 2. The packed sizes are what is divided, as they are what goes over the links.
    const std::vector<std::size_t> who = assign_chunks(sizes, senders.size());
    kept.chunks.clear();
    kept.plan.clear();
    kept.kept_frame = frame;
    kept.joiners = joiners;
    // Our share counts as sent from the start because the loop below sends it; send_our_chunks
    // would otherwise send it again.
    kept.plan_active = kept.own_share_sent = true;
    // The entries are made before the chunks are moved into kept on the next line, as plan_entry
    // reads the sizes and checks from them.
    for (std::size_t i = 0; i < chunks.size(); ++i) kept.plan.push_back(plan_entry(chunks[i], senders[who[i]]));
    kept.chunks = std::move(chunks);

    ChunkPlan plan{frame, total, kept.plan, joiners};
    const std::vector<std::uint8_t> plan_message = write_chunk_plan(plan);
    // The plan is queued before our chunks: a channel delivers in order, so a joiner has the plan
    // when the host's first chunk comes. The sharers' chunks come over other links and may still
    // be earlier (keep_early).
    for (std::uint8_t j : joiners) send_reliable(j, plan_message);
    for (std::size_t i = 1; i < senders.size(); ++i) send_reliable(senders[i], plan_message);
    std::size_t here = 0;
    for (std::size_t i = 0; i < kept.chunks.size(); ++i) {
        if (who[i] != 0) continue;
        ++here;
        for (std::uint8_t j : joiners) send_chunk(j, frame, static_cast<std::uint32_t>(i), kept.chunks[i].packed);
    }
    note("every board's state (frame " + std::to_string(frame) + ", " + std::to_string(total / 1024) + " KB, " +
         std::to_string(packed_total / 1024) + " KB packed in " + std::to_string(kept.chunks.size()) + " chunks) to " +
         std::to_string(joiners.size()) + " joiner(s): " + std::to_string(here) + " chunks from here, the rest from " +
         std::to_string(senders.size() - 1) + " other player(s)");
}

// A sharer's own chunks and the host's plan for them come in either order. Both this and the
// plan's case in take_state_message store their half and call send_our_chunks, which does nothing
// until both are there. Chunks for a frame other than the last one asked for are dropped.
void Session::Impl::offer_chunks(std::uint64_t frame, std::vector<StateChunk> chunks) {
    if (frame != share_frame) return;
    // If the plan came first, kept_frame is this frame already and the plan must stay. Otherwise
    // what is kept belongs to another frame, and our chunks must not be compared with its plan.
    if (frame != kept.kept_frame) {
        kept.chunks.clear();
        kept.plan.clear();
        kept.joiners.clear();
        kept.kept_frame = frame;
        kept.plan_active = kept.own_share_sent = false;
    }
    kept.chunks = std::move(chunks);
    send_our_chunks();
}

// Sends our part once for each plan. A chunk goes out only if ours matches the plan's entry; the
// numbers of the others go to the joiners in one message, so that they needn't wait for the quiet
// time to run out.
void Session::Impl::send_our_chunks() {
    if (!kept.plan_active || kept.chunks.empty() || kept.own_share_sent) return;
    kept.own_share_sent = true;
    std::size_t sent = 0;
    std::vector<std::uint32_t> missing;
    for (std::uint32_t i = 0; i < kept.plan.size(); ++i) {
        if (kept.plan[i].sender != our_seat) continue;
        // Our state may have been cut into fewer chunks than the host's, so the index is tested
        // against ours first.
        if (i < kept.chunks.size() && same_chunk(kept.chunks[i], kept.plan[i])) {
            for (std::uint8_t j : kept.joiners) send_chunk(j, kept.kept_frame, i, kept.chunks[i].packed);
            ++sent;
        } else {
            missing.push_back(i);
        }
    }
    if (!missing.empty()) {
        const auto msg = numbers_message(kChunksMissing, kept.kept_frame, missing);
        for (std::uint8_t j : kept.joiners) send_reliable(j, msg);
    }
    note("every board's state at frame " + std::to_string(kept.kept_frame) + ": " + std::to_string(sent) +
         " chunks of it sent to the joiner, " + std::to_string(missing.size()) + " left to the host (ours differ)");
}

// Sends the whole packed state in one message to each waiting seat and to each watcher that needs
// it. The size goes ahead in a small message of its own, because a message this long is handed on
// only when its last piece is in, and the other side could show no total before then.
void Session::Impl::send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed) {
    std::vector<std::uint8_t> whole{kWholeState};
    put_u64(whole, frame);
    write_blob(whole, packed);
    std::vector<std::uint8_t> size{kStateSize};
    // The length of the whole message with its kind, frame and blob length, not of the packed
    // state alone: transfer_progress compares it with bytes counted in the channel, which include
    // them.
    put_u32(size, static_cast<std::uint32_t>(whole.size()));
    const std::string kb = std::to_string(packed.size() / 1024);
    for (std::uint8_t s = 0; s < 4; ++s) {
        Seat& seat = seats[s];
        if (s == our_seat || !seat.present || !seat.wants_state) continue;
        seat.wants_state = false;
        send_reliable(s, size);
        // start and end are read just before and just after the queueing and enclose the message's
        // pieces, end being one past the last. With next_seq at 100, a message of 2500 bytes takes
        // 3 pieces: start 100, end 103.
        seat.large.start = seat.channel.next_seq;
        send_reliable(s, whole);
        seat.large.end = seat.channel.next_seq;
        seat.large.active = true;
        note("every board's state (frame " + std::to_string(frame) + ", " + kb + " KB) to " + display_name(s));
    }
    bool watched = false;
    for (WatcherSlot& w : watchers) {
        if (!w.taken || !w.needs_every_board) continue;
        w.needs_every_board = false;
        // A watcher runs from the frame after the state's (take_every_board_state), hence frame +
        // 1.
        w.frames_held.fill(frame + 1);
        w.channel.queue(size);
        w.channel.queue(whole);
        w.game_sending = true;
        w.game_end = static_cast<std::int32_t>(w.channel.next_seq);
        w.game_started_at = now();
        w.game_size = whole.size();
        note("every board's state (frame " + std::to_string(frame) + ", " + kb + " KB) to " + w.name + ", watching");
        watched = true;
    }
    if (watched) {
        // Moved only here, after both loops have read it. With no watcher served, an earlier
        // message is emptied, so that it doesn't stay on for a frame long past.
        kept.whole_message = std::move(whole);
        kept.whole_frame = frame;
        kept.whole_at = now();
    } else {
        kept.whole_message.clear();
    }
}

// Puts a finished state to use in one of three ways: a watcher starts from the frame after it, a
// joining player starts from its frame, and a PC already in a game is put back in step. In each,
// on_state_came gets the state before the game starts or goes on.
void Session::Impl::take_every_board_state(std::uint8_t s, std::uint64_t frame, std::vector<std::uint8_t> state,
                                           bool /*from_chunks*/) {
    // In a game the state must be one we asked for; before it, one we are joining with. Any other
    // would move every board to a frame nobody here expects.
    const bool asked = in_game ? asked_for_boards : room.joining_in_progress && room.wants_every_board;
    if (!asked) {
        note("a state from seat " + std::to_string(s + 1) + " not asked for: ignored");
        return;
    }
    every_board_state_taken(frame);
    if (!in_game) {
        StartInfo info = room.join_start.value_or(StartInfo{});
        info.our_seat = our_seat;
        info.joined_at = frame;
        note("every board's state from the host: frame " + std::to_string(frame));
        if (watching && !room.joined_state_applied) {
            // A watcher runs from the frame after the state's, from the inputs the host sends.
            room.joined_state_applied = true;
            // Each input timeline is cut to begin at frame + 1. With first at 100 and a state of
            // frame 149, 50 words go and the next is frame 150's. One that doesn't reach that far
            // starts empty. first is set last, as the erase counts from its old value.
            for (std::uint8_t c = 0; c < seat_count && c < 4; ++c) {
                InputTimeline& t = room.timelines[c];
                if (t.started && frame + 1 >= t.first && frame + 1 <= t.front())
                    t.words.erase(t.words.begin(), t.words.begin() + static_cast<std::ptrdiff_t>(frame + 1 - t.first));
                else
                    t.words.clear();
                t.started = true;
                t.first = frame + 1;
            }
            room.release_started = false;
            if (callbacks.on_state_came) callbacks.on_state_came(s, frame, std::move(state));
            start_game(info);
            return;
        }
        // A second state for the same join is ignored: the game has started from the first one,
        // and cutting the timelines again would lose inputs.
        if (room.joined_state_applied || watching) return;
        room.joined_state_applied = true;
        // From here transfer_progress shows stage 3, with the whole size as received.
        seating = true;
        // As for a watcher, but a player's timelines keep the state's own frame: with first at 100
        // and a state of frame 149, 49 words go, and frame 149's stays.
        for (std::uint8_t c = 0; c < seat_count && c < 4; ++c) {
            InputTimeline& t = room.timelines[c];
            if (t.started && frame >= t.first && frame <= t.front()) {
                t.words.erase(t.words.begin(), t.words.begin() + static_cast<std::ptrdiff_t>(frame - t.first));
            } else {
                t.words.clear();
            }
            t.started = true;
            t.first = frame;
        }
        if (callbacks.on_state_came) callbacks.on_state_came(s, frame, std::move(state));
        start_game(info);
        return;
    }
    if (!callbacks.on_put_back) return;
    StartInfo info = room.start.value_or(StartInfo{});
    note("put back in step with the host's boards at frame " + std::to_string(frame));
    if (callbacks.on_state_came) callbacks.on_state_came(s, frame, std::move(state));
    callbacks.on_put_back(info);
}

// True means the message has been dealt with and the caller must stop. Once a plan is active it
// returns false, which lets the kept messages through when they are replayed.
bool Session::Impl::keep_early(std::uint8_t s, std::span<const std::uint8_t> message) {
    // A sharer's chunks and its list of those it can't send travel on other links than the host's
    // plan and may come first: kept (up to the largest state) for the plan, not lost.
    if (intake.active() || in_game || !room.wants_every_board) return false;
    // Past the limit the message is dropped, yet still counts as dealt with. Its chunk isn't lost
    // for good: missing_chunks_turn asks for it when it stays away.
    if (early_state_bytes + message.size() > kMaxJoinState) return true;
    early_state_bytes += message.size();
    early_state.emplace_back(s, std::vector<std::uint8_t>(message.begin(), message.end()));
    return true;
}

// Handles the messages of all three roles: the joiner takes sizes, states, plans, chunks and lists
// of missing ones; the sharer takes requests and plans; whoever has kept chunks answers a resend.
void Session::Impl::take_state_message(std::uint8_t s, std::span<const std::uint8_t> message) {
    if (s > 3) return;
    Reader in(message, 1);
    // Sizes, whole states, requests and plans count only from the authority or the host. Chunks
    // and the lists in kinds 29 and 30 are taken from any seat, as sharers and joiners send them
    // too.
    const bool from_leader = s == authority_seat() || s == host_seat;
    switch (message[0]) {
        case kStateSize: {
            const std::uint32_t length = in.u32();
            if (in.ok() && from_leader && !in_game) game_size = length;
            if (in.ok() && from_leader && watching)
                note("the game coming from the host: " + std::to_string(length / 1024) + " KB");
            return;
        }
        case kWholeState: {
            const std::uint64_t frame = in.u64();
            const auto packed = read_blob(in);
            if (!in.ok() || !from_leader) return;
            // The limit bounds what a small packed message may unpack to.
            auto state = decompress(packed, kMaxJoinState);
            if (!state) {
                note("every board's state from " + display_name(s) + " does not unpack: ignored");
                return;
            }
            take_every_board_state(s, frame, std::move(*state), false);
            return;
        }
        case kPartsRequest: {
            const std::uint64_t frame = in.u64();
            // A request for the same or an earlier frame is ignored, so a repeat can't start the
            // work again and share_frame only rises here.
            if (!in.ok() || !from_leader || frame <= share_frame) return;
            share_frame = frame;
            share_pending = true;
            return;
        }
        case kChunkPlanKind: {
            auto plan = read_chunk_plan(message);
            if (!plan || !from_leader) return;
            const bool for_us =
                std::find(plan->joiners.begin(), plan->joiners.end(), our_seat) != plan->joiners.end();
            if (for_us) {
                // A state for a PC in a game comes whole (kind 10), so a plan that names us then
                // isn't followed.
                if (in_game || !room.wants_every_board) return;
                const std::int64_t t = now();
                // The intake must be active before the early messages are replayed below;
                // keep_early would otherwise store them again.
                intake.begin(*plan, s, t);
                room.incoming = IncomingTransfer{true, plan->frame, std::vector<bool>(plan->entries.size()), s, t};
                game_size = intake.planned_bytes();
                note("every board's state at frame " + std::to_string(plan->frame) + " coming in " +
                     std::to_string(intake.count()) + " chunks (" + std::to_string(intake.planned_bytes() / 1024) +
                     " KB) from " + std::to_string(intake.bytes_by_seat().size()) + " players");
                // What the sharers sent before the plan reached us, now that it has.
                last_intake_peak = std::max(last_intake_peak, intake.memory() + early_state_bytes);
                // The list is moved out before the walk, since the replay calls this method again
                // and may even finish the state. The clear is needed because a moved-from
                // container's contents are not specified.
                auto early = std::move(early_state);
                early_state.clear();
                early_state_bytes = 0;
                for (auto& [from, bytes] : early) take_state_message(from, bytes);
                return;
            }
            if (plan->frame != share_frame) return;
            // The counterpart of offer_chunks: chunks of ours that came first for this frame stay,
            // those of another frame go.
            if (kept.kept_frame != plan->frame) {
                kept.chunks.clear();
                kept.own_share_sent = false;
                kept.kept_frame = plan->frame;
            }
            kept.plan = std::move(plan->entries);
            kept.joiners = std::move(plan->joiners);
            kept.plan_active = true;
            send_our_chunks();
            return;
        }
        case kChunk: {
            const std::uint64_t frame = in.u64();
            const std::uint32_t number = in.u32();
            auto packed = read_blob(in);
            if (!in.ok()) return;
            if (keep_early(s, message)) return;
            if (!intake.active() || frame != intake.frame()) return;
            const ChunkIntake::Taken taken = intake.take(number, s, std::move(packed), now());
            if (!taken.bad.empty()) {
                for (std::uint32_t n : taken.bad)
                    note("every board's state: chunk " + std::to_string(n) + " not as planned: asked of the host");
                ask_chunks(taken.bad);
            }
            if (!taken.done) return;
            // Ends the transfer for missing_chunks_turn, which would otherwise go on asking for
            // chunks.
            room.incoming.active = false;
            note("every board's state at frame " + std::to_string(frame) + ": " + intake.summary());
            last_intake_peak = std::max(last_intake_peak, intake.peak_memory());
            // The state counts as the plan sender's, whoever sent the last chunk. The summary,
            // peak and sender are all read before finish() hands the state out.
            const std::uint8_t sender = intake.plan_sender();
            take_every_board_state(sender, frame, intake.finish(), true);
            return;
        }
        case kChunksMissing: {
            auto numbers = read_numbers(in);
            if (!numbers || keep_early(s, message)) return;
            if (!intake.active() || numbers->first != intake.frame()) return;
            ask_chunks(numbers->second);
            return;
        }
        case kChunksResend: {
            auto numbers = read_numbers(in);
            // Answered only for the frame still kept: once a newer one has replaced it, the same
            // numbers would mean other bytes.
            if (!numbers || numbers->second.empty() || numbers->first != kept.kept_frame) return;
            for (std::uint32_t n : numbers->second)
                if (n < kept.chunks.size()) send_chunk(s, kept.kept_frame, n, kept.chunks[n].packed);
            return;
        }
        default: return;
    }
}

// Chunks that don't come are asked of the host: at once those of a helper quiet for 5 s, and every
// one still missing after 15 s with no chunk at all (a sharer that left, or a part of its stream
// lost); at most one ask every 2 s, and the 15 s count again from each such ask.
void Session::Impl::missing_chunks_turn(std::int64_t t) {
    IncomingTransfer& in = room.incoming;
    // With the last ask at 10 s, a turn at 11.9 s returns here and one at 12.0 s goes on.
    if (!in.active || !intake.active() || intake.frame() != in.frame || t - in.last_ask <= 1'999'999'999) return;
    const bool quiet = t - intake.last_chunk_at() >= 15'000'000'000;
    std::vector<std::uint32_t> missing;
    for (std::uint32_t n = 0; n < intake.count(); ++n) {
        // A held chunk has come as well, so asking for it again would only send it twice.
        if (intake.received(n) || intake.held(n)) continue;
        const std::uint8_t helper = intake.plan().entries[n].sender;
        // The 5 s rule leaves out the plan sender's own chunks and those already asked for; for
        // these only the 15 s rule counts. If seat 2 falls silent, its chunks are asked for after
        // 5 s, and then not again until nothing at all has come for 15 s.
        const bool helper_quiet = helper != in.sender && !(n < in.asked.size() && in.asked[n]) &&
                                  t - intake.heard_from(helper) > 4'999'999'999;
        if (helper_quiet || quiet) missing.push_back(n);
    }
    if (missing.empty()) return;
    note("every board's state: " + std::to_string(missing.size()) + " chunks not come" +
         (quiet ? " (nothing for 15 s)" : " from a quiet helper") + ": asked of the host");
    ask_chunks(missing);
    if (quiet) intake.restart_quiet(t);
}

// The public side, each under the lock.
std::vector<std::uint8_t> Session::ask_for_parts(std::uint64_t frame) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->ask_for_parts(frame);
}
void Session::send_every_board(std::uint64_t frame, std::uint32_t total_size, std::vector<StateChunk> chunks) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->send_every_board(frame, total_size, std::move(chunks));
}
void Session::offer_chunks(std::uint64_t frame, std::vector<StateChunk> chunks) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->offer_chunks(frame, std::move(chunks));
}
void Session::send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->send_whole_state(frame, std::move(packed));
}
// Empty when no chunks are coming. Otherwise it reads like: chunks in 12 of 40 (seat 1 512 KB,
// seat 3 256 KB), asked again 2.
std::string Session::transfer_line() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    const ChunkIntake& in = impl_->intake;
    if (!in.active()) return {};
    std::string line = "chunks in " + std::to_string(in.chunks_in()) + " of " + std::to_string(in.count()) + " (";
    bool first = true;
    for (const auto& [seat, bytes] : in.bytes_by_seat()) {
        line += (first ? "seat " : ", seat ") + std::to_string(seat + 1) + " " + std::to_string(bytes / 1024) + " KB";
        first = false;
    }
    const auto& asked = impl_->room.incoming.asked;
    return line + "), asked again " + std::to_string(std::count(asked.begin(), asked.end(), true));
}
// Gives the stage, the bytes received and the total: 2 while the state is coming, 3 once a joining
// player has it. The host, a closed session and a PC that waits for no state get the default.
Session::TransferProgress Session::transfer_progress() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    const Impl& m = *impl_;
    if (m.is_host || m.closed) return {};
    if (m.seating) return {3, m.game_size, m.game_size};
    // Every board's state is wanted until it is applied: a joiner of a game in progress, a watcher.
    const bool wanted = !m.room.joined_state_applied && (m.watching || (m.room.wants_every_board && !m.in_game));
    if (!wanted) return {};
    std::uint64_t received = 0;
    if (m.intake.active()) {
        received = m.intake.bytes_in();
    } else if (m.host_seat <= 3) {
        // A whole state has no intake, so its progress is read from the host's channel: what both
        // assemblies hold, plus the pieces that came ahead of a gap. With 3000 bytes assembled and
        // two full pieces held, that is 5000. Other messages in the channel count too while they
        // are there.
        const Channel& c = m.seats[m.host_seat].channel;
        received = c.assembly.size() + c.urgent_assembly.size();
        for (const auto& [seq, piece] : c.in) received += piece.bytes.size();
    }
    return {2, received, m.game_size};
}

// The larger of the peak noted earlier, which includes early messages kept beside the intake, and
// that of the intake as it stands, so it can be read during a transfer or after it.
std::size_t Session::join_transfer_peak() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return std::max(impl_->last_intake_peak, impl_->intake.peak_memory());
}

}  // namespace net
