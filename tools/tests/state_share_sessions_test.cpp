// Every board's state to a joiner through real sessions on loopback in one process: a host, a
// player that shares the sending and a joiner, each session's state worker cutting and packing
// through the session's own target. The joiner gets the state byte for byte from both senders;
// a chunk damaged on its way, or a sharer whose copy differs, ends with the host's copy; with
// QUARREND_NO_SHARE the host sends it all, whole (this test reruns itself with it set).
#include "tools/session_state_target.hpp"

#include "net/session/session_impl.hpp"
#include "net/session/tests/support/board_states.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t MiB = 1u << 20;
constexpr std::uint64_t kFrame = 600;
constexpr std::uint32_t kLoopback = 0x7F000001u;
// A busy machine: the transfer is a second or two when idle.
constexpr auto kHangBound = std::chrono::seconds(90);

// A lead and four alike boards: about 6 MiB.
const Bytes& every_board() {
    // Built on the first call and kept, so each later call returns the same 6,292,755 bytes (300 +
    // 3 x 1,572,864 + 1,573,863) and comparisons against it stay cheap.
    static const Bytes state = sessiontest::joined({Bytes(300, 0x5a), sessiontest::board(3 * MiB / 2, 1),
                                                    sessiontest::board(3 * MiB / 2, 2), sessiontest::board(3 * MiB / 2, 3),
                                                    sessiontest::board(3 * MiB / 2 + 999, 4)});
    return state;
}

// What one session has reported through its callbacks. The callbacks write it while the test polls
// it from its own thread, so everything below lock is touched only with lock held.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> notes;
    std::optional<Bytes> state;
    bool started = false;
    bool has(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& n : notes)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }
    // Takes the lock itself and the mutex isn't recursive, so a caller must have let go of it
    // first.
    std::string all() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (const auto& n : notes) out += "  " + n + "\n";
        return out;
    }
};

net::Session::Callbacks callbacks(Seen& seen) {
    net::Session::Callbacks c;
    c.on_notice = [&seen](const std::string& text) {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.notes.push_back(text);
        seen.changed.notify_all();
    };
    // Only a state taken at kFrame is kept. One that came for another frame leaves the optional
    // empty, and the wait in share() then runs out instead of passing on the wrong state.
    c.on_state_came = [&seen](std::uint8_t, std::uint64_t frame, Bytes state) {
        std::lock_guard<std::mutex> hold(seen.lock);
        if (frame == kFrame) seen.state = std::move(state);
        seen.changed.notify_all();
    };
    c.on_start = [&seen](const net::StartInfo&) {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.started = true;
        seen.changed.notify_all();
    };
    return c;
}

template <class F>
bool within_bound(F f) {
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    // The condition is tried before the clock, so one that turned true during the last sleep still
    // counts. It runs with no lock held here and has to take whatever it needs.
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Seat 0 hosts, seat 1 plays and runs every board, seat 2 joins the game in progress.
struct Room {
    // Declared before the sessions, whose callbacks hold references to these: members are
    // destroyed in reverse order, so each Seen outlives its session.
    Seen host_seen, sharer_seen, joiner_seen;
    net::Session host{callbacks(host_seen), 5}, sharer{callbacks(sharer_seen), 5}, joiner{callbacks(joiner_seen), 5};

    // Tells s about one peer. All six pairings carry the same session id and seat count and differ
    // only in the two seats, the peer's key and whether its address is given.
    bool pair(net::Session& s, std::uint8_t ours, std::uint8_t peer, net::Session& other, bool known) {
        net::Session::TestPair p;
        p.session_id = 40;
        p.seat_count = 3;
        p.our_seat = ours;
        p.peer_seat = peer;
        p.peer_key = other.public_key();
        if (known) p.peer = {kLoopback, other.port()};
        return s.pair_for_tests(p);
    }
    bool open() {
        // The host learns nobody's address; the others learn the host's from its first datagram.
        if (!pair(joiner, 2, 0, host, false) || !pair(sharer, 1, 0, host, false) || !pair(sharer, 1, 2, joiner, true) ||
            !pair(joiner, 2, 1, sharer, true) || !pair(host, 0, 1, sharer, true) || !pair(host, 0, 2, joiner, true))
            return false;
        {
            // The seats' state is set by hand, under the session's own lock. With seat 1 running
            // every board and seat 2 wanting the state, ask_for_parts should name seat 1 alone,
            // which share() checks.
            auto& h = host.impl_for_tests();
            std::lock_guard<std::mutex> hold(h.lock);
            for (std::uint8_t s : {1, 2}) h.seats[s].linked = true;
            h.seats[1].status.board_mode = 1;  // runs every board
            h.seats[2].wants_state = true;
        }
        // The host's lock was released with the block above, so two sessions' locks are never held
        // together here.
        auto& j = joiner.impl_for_tests();
        std::lock_guard<std::mutex> hold(j.lock);
        j.room.joining_in_progress = true;
        j.room.wants_every_board = true;
        return true;
    }
    // Stops all three while every session and every Seen still exists; the members are destroyed
    // only after this body has run.
    ~Room() {
        joiner.stop();
        sharer.stop();
        host.stop();
    }
};

// Only the first character counts: "1" turns sharing off, while unset, empty or "0" leaves it on.
bool no_share_set() {
    const char* v = std::getenv("QUARREND_NO_SHARE");
    return v && v[0] == '1';
}

struct Outcome {
    bool came = false;
    bool equal = false;
    std::string host_notes, sharer_notes, joiner_notes;
};

// Both workers hand their sessions the state taken at the frame (the sharer's as `sharer_state`).
Outcome share(Room& room, const Bytes& sharer_state) {
    Outcome out;
    // Asked before either worker gets a state. An empty answer means nobody shares, and the
    // sharer's worker is then handed nothing.
    const std::vector<std::uint8_t> asked = room.host.ask_for_parts(kFrame);
    // The targets come before the workers that use them, so the workers are destroyed first.
    tools::SessionStateTarget host_target(room.host), sharer_target(room.sharer);
    tools::StateWorker host_worker(host_target, [](const std::string&) {});
    tools::StateWorker sharer_worker(sharer_target, [](const std::string&) {});
    if (!asked.empty()) {
        EXPECT_EQ(asked, std::vector<std::uint8_t>{1});
        // The request travels over loopback, so it is waited for. A worker offers its chunks only
        // when the state's frame equals the target's share frame; handed over before the request
        // had set that to 600, the sharer's state would not take the offer path.
        EXPECT_TRUE(within_bound([&] { return room.sharer.take_share_pending(); })) << "the parts request came";
        EXPECT_EQ(room.sharer.share_frame(), kFrame);
        sharer_worker.hand(kFrame, sharer_state);
    }
    host_worker.hand(kFrame, every_board());
    // Both are needed: the bytes alone don't show that the joiner was also told to start.
    out.came = within_bound([&] {
        std::lock_guard<std::mutex> hold(room.joiner_seen.lock);
        return room.joiner_seen.state.has_value() && room.joiner_seen.started;
    });
    // Lets both workers finish what they were handed before the notes are gathered.
    host_worker.drain();
    sharer_worker.drain();
    {
        std::lock_guard<std::mutex> hold(room.joiner_seen.lock);
        // The first test guards the dereference: after a wait that ran out there may be no state,
        // and equal is then false.
        out.equal = room.joiner_seen.state && *room.joiner_seen.state == every_board();
    }
    out.host_notes = room.host_seen.all();
    out.sharer_notes = room.sharer_seen.all();
    out.joiner_notes = room.joiner_seen.all();
    return out;
}

TEST(StateShareSessions, TheJoinerGetsEveryBoardFromTheHostAndTheSharer) {
    if (no_share_set()) GTEST_SKIP() << "sharing is off in this run";
    Bytes differs = every_board();
    // Changes one byte in each 512 KiB stretch after the first: offsets 524,388, 1,048,676 and so
    // on, 12 in all, the last at 6,291,556. The XOR is with a nonzero value, so each of these
    // bytes really differs from the host's.
    for (std::size_t at = 512 * 1024 + 100; at < differs.size(); at += 512 * 1024) differs[at] ^= 0x11;
    struct Case {
        const char* what;
        bool damage_in_flight;
        bool sharer_differs;
        std::string sharer_line;  // part of it
        std::string joiner_line;
    };
    // The notes count seats from one: "seat 1" is the host (seat 0 in the code) and "seat 2" the
    // sharer (seat 1). So ", seat 2 " in the joiner's line shows that chunks came from the sharer.
    const Case cases[] = {
        {"both send their parts", false, false, "chunks of it sent to the joiner, 0 left to the host", ", seat 2 "},
        {"a chunk damaged on its way comes again from the host", true, false, "0 left to the host",
         " not as planned: asked of the host"},
        {"the sharer's copy differs: named in kind 29, the host sends them", false, true,
         ": 0 chunks of it sent to the joiner, ", "chunks here (seat 1 "},
    };
    for (const Case& c : cases) {
        Room room;
        ASSERT_TRUE(room.open()) << c.what;
        if (c.damage_in_flight) {
            // The hook has to be in place before share() starts the sending. It flips one bit in
            // the last byte of each message it is given, on the sharer's side only, so the host's
            // copies arrive whole.
            auto& s = room.sharer.impl_for_tests();
            std::lock_guard<std::mutex> hold(s.lock);
            s.test_chunk_damage = [](std::uint32_t, Bytes& message) { message.back() ^= 0x40; };
        }
        const Outcome o = share(room, c.sharer_differs ? differs : every_board());
        ASSERT_TRUE(o.came) << c.what << "\nhost:\n" << o.host_notes << "sharer:\n" << o.sharer_notes << "joiner:\n" << o.joiner_notes;
        EXPECT_TRUE(o.equal) << c.what;
        EXPECT_NE(o.host_notes.find("1 other player(s) asked to send parts of it"), std::string::npos) << c.what;
        EXPECT_NE(o.host_notes.find(" chunks) to 1 joiner(s): "), std::string::npos) << c.what << o.host_notes;
        EXPECT_NE(o.sharer_notes.find(c.sharer_line), std::string::npos) << c.what << "\n" << o.sharer_notes;
        EXPECT_NE(o.joiner_notes.find("every board's state at frame 600 coming in 9 chunks ("), std::string::npos)
            << c.what << "\n" << o.joiner_notes;
        EXPECT_NE(o.joiner_notes.find(c.joiner_line), std::string::npos) << c.what << "\n" << o.joiner_notes;
        if (c.sharer_differs)
            EXPECT_EQ(o.joiner_notes.find(", seat 2 "), std::string::npos) << "nothing of the sharer's was taken";
        EXPECT_NE(o.joiner_notes.find("every board's state from the host: frame 600"), std::string::npos) << c.what;
        // The figures: each sender's share and the joiner's memory against the state's size.
        const std::size_t at = std::min(o.joiner_notes.size(), o.joiner_notes.find("all 9 chunks"));
        std::printf("%s: %s; the joiner's transfer peak %zu KB (state %zu KB)\n", c.what,
                    o.joiner_notes.substr(at, o.joiner_notes.find('\n', at) - at).c_str(),
                    room.joiner.join_transfer_peak() / 1024, every_board().size() / 1024);
        // The peak can't be under the state's own size, as the joiner ends up holding all of it.
        // The upper bound, 12,585,510 bytes, fails a transfer that keeps more than a second copy's
        // worth beside it.
        EXPECT_GE(room.joiner.join_transfer_peak(), every_board().size()) << c.what;
        EXPECT_LE(room.joiner.join_transfer_peak(), 2 * every_board().size()) << c.what;
    }
}

TEST(StateShareSessions, WithNoShareTheHostSendsItWhole) {
    // Without the variable the test runs its own binary again with it set, filtered to this one
    // test. The child finds the variable and goes past this block, so the rerun happens once. Its
    // exit status is 0 only if its checks passed.
    if (!no_share_set()) {
        char self[4096] = {};
        // readlink writes no terminating zero. The zeroed buffer and the one byte held back supply
        // it.
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string command = std::string("QUARREND_NO_SHARE=1 '") + self +
                                    "' --gtest_filter=StateShareSessions.WithNoShareTheHostSendsItWhole > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "rerun with QUARREND_NO_SHARE=1 (run it so to see why)";
        return;
    }
    Room room;
    ASSERT_TRUE(room.open());
    const Outcome o = share(room, every_board());
    ASSERT_TRUE(o.came) << "\nhost:\n" << o.host_notes << "joiner:\n" << o.joiner_notes;
    EXPECT_TRUE(o.equal);
    // The sharer must stay out of it: its notes may not mention the state at all.
    EXPECT_EQ(o.sharer_notes.find("every board's state"), std::string::npos) << o.sharer_notes;
    EXPECT_NE(o.host_notes.find("every board's state (frame 600, "), std::string::npos) << o.host_notes;
    // Seat 3 is the joiner, seat 2 in the code.
    EXPECT_NE(o.host_notes.find(" KB) to seat 3"), std::string::npos) << o.host_notes;
    // "coming in" belongs to the notice of a transfer in chunks, which the other test requires.
    // Its absence here shows that the state came whole.
    EXPECT_EQ(o.joiner_notes.find("coming in"), std::string::npos) << o.joiner_notes;
}

}  // namespace
