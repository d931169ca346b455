#include "tools/join_bases.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/backup/maker.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

namespace tools::net_frame {

namespace {

using ull = unsigned long long;

std::string printed(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

void say(NetPlay& play, const std::string& line) {
    if (play.log) play.log(line);
}

std::pair<uint64_t, uint64_t> counts_now(const FrameEnd& board) {
    return board.ring_counts ? board.ring_counts() : std::pair<uint64_t, uint64_t>{0, 0};
}


// Rollback's kept state of the board at `frame`, when it still keeps it.
bool kept_state(rollback::Linked* linked, size_t board, uint64_t frame, backup::Copy& into) {
    if (!linked || board >= linked->boards.size()) return false;
    const auto& store = linked->boards[board].snapshots;
    if (!store || !store->find(frame)) return false;
    return store->read(frame, into.buffers, into.state);
}

std::array<net::SeatView, 4> seat_views(const NetPlay& play) {
    std::array<net::SeatView, 4> views{};
    if (play.session) return play.session->room_seats();
    for (auto& v : views) v.kind = 4;  // without a room every seat plays
    return views;
}

}  // namespace

void JoinBases::own_frame_end(NetPlay& play, uint64_t seats, size_t own, uint64_t c,
                              rollback::Linked* linked, backup::Maker& maker, const FrameEnd& board) {
    // Our own board never waits for a copy of itself.
    bool waits_for_itself;
    {
        std::lock_guard lock(play.copies.mutex);
        waits_for_itself = play.copies.expected.count(own) != 0;
    }
    if (waits_for_itself) play.copies.expect(own, kNoFrame);

    const std::array<net::SeatView, 4> views = seat_views(play);
    uint8_t bases = 0;
    for (size_t i = 0; i < 4; ++i)
        if (views[i].kind == 1 || views[i].kind == 3) bases |= uint8_t(1u << i);
    if (own < 4 && (!play.session || play.session->our_cabinet_ours())) bases |= uint8_t(1u << own);
    play.set_base_seats(bases);

    bool ours = false;
    const uint64_t N = play.taking_frame(&ours);
    // Another seat's taking frame counts only heard ahead of it: every PC makes its base there.
    if (N != 0 && (ours || c < N) && (play.own_base == NetPlay::kBaseWaiting || play.heard_taking_frame == 0) &&
        N != play.heard_taking_frame) {
        play.heard_taking_frame = N;
        // Every other player's board (the one taken too, its player still watching) gets its base
        // at the taking frame: every PC makes its own copy there.
        for (size_t i = 0; i < seats && i < 4; ++i)
            if (i != own && (views[i].kind == 4 || views[i].kind == 3 || play.taken_at(uint8_t(i)) == N))
                play.copies.expect(i, N);
        // Rollback keeps every board's state of that frame, for a base made once it has passed.
        if (linked && c < N) linked->keep_frame(N);
        if (c < N) {
            play.own_base = NetPlay::kBaseWaiting;
        } else {
            play.own_base = NetPlay::kBaseGivenUp;
            say(play, printed("our seat's frame %llu heard of at frame %llu: our first backup whole, as before", ull(N),
                              ull(c)));
        }
    }

    // The ring's counts at our board's frame ends, for a base or a copy made at one of them.
    if (c % kNoteEvery == 0 || (N != 0 && c == N))
        board.request([&play, own, c, counts = board.ring_counts](unsigned) {
            const auto [taken, sent] = counts ? counts() : std::pair<uint64_t, uint64_t>{0, 0};
            play.note_board_frame(own, c, taken, sent);
        });

    if (N != 0 && c == N && play.own_base == NetPlay::kBaseWaiting && play.final_here(linked != nullptr, seats, c)) {
        board.request([&play, &maker, c, seats, own, board](unsigned) {
            if (play.own_base != NetPlay::kBaseWaiting) return;
            const auto [taken, sent] = counts_now(board);
            maker.take(c, board.walk, taken, sent);
            if (board.ring_backed_up) board.ring_backed_up();
            play.first_backup_made(c, seats, own);
            say(play, printed("our first backup at our seat's frame %llu, sent to none: each machine makes its own copy",
                              ull(c)));
        });
    } else if (N != 0 && N < c && play.own_base == NetPlay::kBaseWaiting && linked &&
               play.final_here(linked != nullptr, seats, N)) {
        // Rollback's state of a frame run on guesses may still be wrong: only once it is final.
        const auto counts = play.counts_at(own, N);
        backup::Copy kept;
        const bool state = counts && kept_state(linked, own, N, kept);
        if (counts && state) {
            board.request([&play, &maker, N, c, seats, own, walk = board.walk, counts = *counts,
                           kept = std::move(kept)](unsigned) {
                if (play.own_base != NetPlay::kBaseWaiting) return;
                maker.held.clear();
                maker.history.clear();
                maker.previous_frame = 0;
                if (!maker.snapshots.save_given(N, walk, kept.buffers, kept.state)) return;
                maker.taken_now(N, counts.first, counts.second);
                play.first_backup_made(N, seats, own);
                say(play, printed("our first backup at our seat's frame %llu, from rollback's at frame %llu, sent to "
                                  "none: each machine makes its own copy",
                                  ull(N), ull(c)));
            });
        } else {
            say(play, printed("our seat's frame %llu not kept here (%s): our first backup whole, as before", ull(N),
                              counts ? "rollback's frames" : "its counts"));
            play.own_base = NetPlay::kBaseGivenUp;
        }
    }
    if (N != 0 && N + kBaseReach < c && play.own_base == NetPlay::kBaseWaiting) play.own_base = NetPlay::kBaseGivenUp;

    std::map<size_t, uint64_t> bases_by_board;
    {
        std::lock_guard lock(play.copies.mutex);
        bases_by_board = play.copies.expected;
    }
    for (const auto& [k, S] : bases_by_board)
        if (S + kBaseReach < c) {
            say(play, printed("board %zu: no copy of it made here at frame %llu: its whole asked for", k, ull(S)));
            play.ask_board_whole(k);
        }
}

void JoinBases::board_frame_end(NetPlay& play, size_t k, size_t own, uint64_t b,
                                rollback::Linked* linked, uint64_t seats, const FrameEnd& board) {
    if (k == own) return;
    std::optional<uint64_t> g;
    {
        std::lock_guard lock(play.copies.mutex);
        if (auto e = play.copies.expected.find(k); e != play.copies.expected.end()) g = e->second;
    }
    bool expected = false;
    if (g && b == *g) {
        expected = play.final_here(linked != nullptr, seats, b);
    } else if (g && b % kNoteEvery != 0) {
        // The base frame passed here on guessed inputs: rollback's state of it, once it is final.
        if (!linked || *g > b || !play.final_here(linked != nullptr, seats, *g)) return;
        const auto counts = play.counts_at(k, *g);
        backup::Copy copy;
        if (counts && kept_state(linked, k, *g, copy)) {
            copy.frame = *g;
            copy.taken = counts->first;
            copy.sent = counts->second;
            play.copies.put_copy(k, std::move(copy));
            say(play, printed("board %zu: its copy made here at frame %llu from rollback's, at frame %llu (its machine "
                              "sends changes, not the whole)",
                              k, ull(*g), ull(b)));
        } else {
            say(play, printed("board %zu: frame %llu not kept here (%s): its whole asked for", k, ull(*g),
                              counts ? "rollback's frames" : "its counts"));
            play.ask_board_whole(k);
        }
        return;
    }
    // The ring's counts every 32nd frame and at the base frame (final or not: a later copy from
    // rollback's state needs them); the copy itself only once the frame is final.
    if (b % kNoteEvery != 0 && !(g && b == *g)) return;
    board.request([&play, k, b, expected, board](unsigned) {
        const auto [taken, sent] = counts_now(board);
        play.note_board_frame(k, b, taken, sent);
        if (!expected) return;
        {
            std::lock_guard lock(play.copies.mutex);
            const auto e = play.copies.expected.find(k);
            if (e == play.copies.expected.end() || e->second != b) return;
        }
        backup::Copy copy;
        m3::capture_state(board.walk, copy.buffers, copy.state);
        copy.frame = b;
        copy.taken = taken;
        copy.sent = sent;
        play.copies.put_copy(k, std::move(copy));
        say(play, printed("board %zu: its copy made here at frame %llu (its machine sends changes, not the whole)", k,
                          ull(b)));
    });
}

}  // namespace tools::net_frame
