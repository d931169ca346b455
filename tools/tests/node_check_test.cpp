// The node check with two checks wired back to back (one PC's own packets sent as speak packets
// into the other's check, where its side runs' made packets meet them): pairs that agree, poked
// bytes and whole packets that differ, numbering apart, the log limit, the settle test, excluded
// frames, the tables' bounds with numbers in any order, foreign seats, deltas that meet the wrong
// base, the linked team's wait and guess, the slot fix and the summary line.
#include "tools/node_check.hpp"
#include "tools/node_dump.hpp"
#include "tools/node_check_summary.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::NodeCheck;
using tools::speak::Area;
constexpr std::uint64_t kCycles = 1000;  // a frame's cycles in these checks

void put(Area& a, std::size_t at, std::uint32_t v) { std::memcpy(a.data() + at, &v, 4); }
void put(Bytes& a, std::size_t at, std::uint32_t v) { std::memcpy(a.data() + at, &v, 4); }
std::uint32_t get(const Area& a, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, a.data() + at, 4);
    return v;
}
std::size_t slot(std::uint32_t count) { return 0x100 + 0x200 * (count & 3); }

// An area as the game keeps it: frame word, count, sequence, and the count's slot marked. Made as
// a vector: GCC 12's -O3 lost the count's store when an array built here was returned by value
// and copied into one (seen with -fno-tree-sra, -fno-ipa-cp or -fno-tree-fre it kept it).
Bytes area(std::uint32_t count, std::uint32_t frame_word, std::uint32_t sequence = 0) {
    Bytes a(tools::speak::kAreaSize, 0);
    for (std::size_t i = 0x100; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 5);
    put(a, 0x000, frame_word);
    put(a, 0x01C, count);
    put(a, 0x058, sequence);
    put(a, slot(count) + 0xDC, count);
    a[slot(count) + (0xDA ^ 3)] = static_cast<std::uint8_t>(count & 3);
    return a;
}
Area as_area(const Bytes& b) {
    Area a;
    std::memcpy(a.data(), b.data(), a.size());
    return a;
}
Bytes bytes(const Area& a) { return Bytes(a.begin(), a.end()); }

NodeCheck::Switches quiet(std::uint64_t limit = 20) {
    NodeCheck::Switches s;
    s.log_limit = limit;
    return s;
}

// One PC's check with what it printed, reported and sent.
struct Pc {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::uint64_t>> differences;
    struct Sent {
        std::uint64_t number;
        Bytes packet;
        bool provisional;
    };
    std::vector<Sent> sent;
    NodeCheck check;
    Pc(std::size_t own, NodeCheck::Switches switches = quiet(), std::size_t seats = 2)
        : check(seats, own, kCycles, [this](std::uint64_t n, Bytes p, bool prov) { sent.push_back({n, std::move(p), prov}); },
                [this](const std::string& l) { lines.push_back(l); }, switches) {
        check.set_difference([this](const std::string& t, std::uint64_t f) { differences.emplace_back(t, f); });
    }
    // Seat 1's own packet n at frame f (its ring's board after seat 1 sees it).
    void own(std::uint64_t n, std::uint64_t frame, const Bytes& b) { check.packet(check.seats() > 1 ? 1 : 0, n, frame * kCycles, b); }
    std::size_t said(const std::string& part) const {
        std::size_t k = 0;
        for (const auto& l : lines) k += l.find(part) != std::string::npos;
        return k;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines) s += l;
        return s;
    }
};

// Everything `from` sent, into `to` as seat 1's (index 0's) speak packets; provisional ones only
// when asked.
void deliver(Pc& from, Pc& to, bool provisional = true) {
    for (auto& s : from.sent)
        if (provisional || !s.provisional) to.check.speak(0, s.number, s.packet);
    from.sent.clear();
}

// Seat 1 (index 0) sends its packets; seat 2's check (index 1) makes them too.
struct Pair {
    Pc sender{0}, receiver{1};
    Pair(NodeCheck::Switches switches = quiet()) : receiver(1, switches) {}
    // The sender speaks at once, a frame final once at most `settled_to` (the receiver's made ones
    // too when asked).
    void speak_at_once(const std::uint64_t& settled_to, bool receiver_too = false) {
        NodeCheck::Hooks hooks;
        hooks.settled = [&settled_to](std::uint64_t f) { return f <= settled_to; };
        if (receiver_too) receiver.check.set_hooks(hooks);
        sender.check.set_hooks(hooks);
        sender.check.set_speaking(true);
    }
    void both(std::uint64_t n, std::uint64_t frame, const Bytes& real, const Bytes& made) {
        sender.own(n, frame, real);
        receiver.check.packet(1, n, frame * kCycles, made);
        deliver(sender, receiver);
    }
};

TEST(NodeCheck, AgreeingPacketsPairAndAPokedByteIsReportedOnce) {
    Pair p;
    for (std::uint32_t n = 1; n <= 20; ++n) p.both(n, n, area(n, 1000 + n, n), area(n, 1000 + n, n));
    Bytes poked = area(21, 1021, 21);
    poked[0x345] ^= 0x10;
    p.both(21, 21, area(21, 1021, 21), poked);
    const auto st = p.receiver.check.stats();
    EXPECT_EQ(st.compared, 21u) << p.receiver.all();
    EXPECT_EQ(st.differed, 1u);
    EXPECT_EQ(st.whole_compared, 21u);
    EXPECT_EQ(st.whole_differed, 1u);
    EXPECT_EQ(st.offset_counts[0x345], 1u);
    ASSERT_EQ(p.receiver.differences.size(), 1u);
    char pair[32];
    std::snprintf(pair, sizeof pair, " +345 %02x/%02x", poked[0x345] ^ 0x10, poked[0x345]);
    EXPECT_EQ(p.receiver.differences[0].first, std::string("seat 1's made packet 21: 1 bytes differ from its real one (real/made):") + pair);
    EXPECT_EQ(p.receiver.differences[0].second, 21u);
    EXPECT_EQ(p.receiver.said(std::string("node check: seat 1 packet 21 (frame 21): 1 bytes differ (real/made):") + pair + "\n"), 1u)
        << p.receiver.all();
    EXPECT_EQ(p.receiver.said("the whole packet differs (2304 bytes real, 2304 made)"), 1u);
    EXPECT_NE(p.receiver.check.summary().find("; most often: +345 (1)"), std::string::npos);
}

TEST(NodeCheck, DifferencesListedAndLoggedWithinTheirLimits) {
    const struct {
        std::uint64_t limit;
        int poked;
        std::size_t lines, listed;
    } cases[] = {{20, 14, 2, 13}, {20, 3, 2, 3}, {0, 14, 0, 13}};
    for (const auto& c : cases) {
        Pair p(quiet(c.limit));
        Bytes made = area(1, 7);
        for (int i = 0; i < c.poked; ++i) made[0x900 - 1 - 16 * i] ^= 1;
        p.both(1, 1, area(1, 7), made);
        EXPECT_EQ(p.receiver.lines.size(), c.lines) << c.limit << " " << p.receiver.all();
        ASSERT_EQ(p.receiver.differences.size(), 1u);
        const std::string& text = p.receiver.differences[0].first;
        EXPECT_NE(text.find(": " + std::to_string(c.poked) + " bytes differ"), std::string::npos) << text;
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '+')), c.listed) << text;
        EXPECT_EQ(p.receiver.check.stats().differed, 1u) << "counted whatever is logged";
    }
}

TEST(NodeCheck, RingPacketsAndShortOnesAreComparedWholeOnly) {
    Pair p;
    Bytes ring(3000, 4);
    std::memcpy(ring.data(), "M3RINGP3", 8);
    Bytes other = ring;
    other[2999] = 5;
    p.both(1, 1, ring, ring);
    p.both(2, 2, ring, other);
    p.both(3, 3, Bytes(100, 1), Bytes(90, 1));
    const auto st = p.receiver.check.stats();
    EXPECT_EQ(st.compared, 0u);
    EXPECT_EQ(st.whole_compared, 3u);
    EXPECT_EQ(st.whole_differed, 2u);
    EXPECT_EQ(p.receiver.said("node check: seat 1 packet 2: the whole packet differs (3000 bytes real, 3000 made)\n"), 1u);
    EXPECT_EQ(p.receiver.said("node check: seat 1 packet 3: the whole packet differs (100 bytes real, 90 made)\n"), 1u);
    // The ring packet travels as a header alone.
    p.sender.own(4, 4, ring);
    ASSERT_EQ(p.sender.sent.size(), 1u);
    EXPECT_EQ(p.sender.sent[0].packet.size(), tools::speak::kHeaderSize);
}

TEST(NodeCheck, RealPacketsNumberedApartPairByCountAndTheOffsetIsLearnedOnce) {
    Pair p;
    for (std::uint32_t n = 1; n <= 10; ++n) {
        p.receiver.check.packet(1, n, n * kCycles, area(n, 500 + n, n));
        p.sender.own(n + 3, n, area(n, 500 + n, n));
        deliver(p.sender, p.receiver);
    }
    const auto st = p.receiver.check.stats();
    EXPECT_EQ(st.compared, 10u);
    EXPECT_EQ(st.differed, 0u);
    EXPECT_EQ(p.receiver.said("node check: seat 1's real packets numbered 3 from the made ones\n"), 1u) << p.receiver.all();
    EXPECT_EQ(p.receiver.said("node check: seat 1's packets numbered apart (real 4, made 1, count 1): paired by count\n"), 1u)
        << p.receiver.all();
    EXPECT_EQ(p.receiver.said("numbered apart"), 1u);
}

TEST(NodeCheck, MadePacketsWaitForTheirFrameToSettle) {
    Pair p;
    std::uint64_t settled_to = 0;
    p.speak_at_once(settled_to, true);
    Bytes poked = area(5, 5);
    poked[0x200] ^= 1;
    p.both(5, 5, area(5, 5), poked);
    ASSERT_TRUE(p.sender.sent.empty()) << "delivered";
    EXPECT_EQ(p.receiver.check.stats().compared, 0u) << "nothing final yet";
    settled_to = 6;
    p.sender.own(6, 6, area(6, 6));
    deliver(p.sender, p.receiver);
    EXPECT_EQ(p.receiver.check.stats().compared, 0u) << "frame 5 + 2 isn't settled";
    settled_to = 7;
    p.both(7, 7, area(7, 7), area(7, 7));
    const auto st = p.receiver.check.stats();
    EXPECT_EQ(st.differed, 1u);
    EXPECT_EQ(p.receiver.differences.size(), 1u);
}

TEST(NodeCheck, ExcludedFramesAndTheCompareFromFrame) {
    Pair p;
    Bytes poked;
    auto differing = [&](std::uint32_t n) {
        poked = area(n, n);
        poked[0x010] ^= 1;
        p.both(n, n, area(n, n), poked);
        return p.receiver.check.stats().differed;
    };
    EXPECT_EQ(differing(100), 1u);
    p.receiver.check.exclude_from(0, 100);
    EXPECT_EQ(differing(101), 1u) << "from the frame after";
    EXPECT_EQ(differing(150), 1u);
    p.receiver.check.seat_taken(0, 200);
    EXPECT_EQ(differing(199), 1u) << "below the compare-from frame";
    EXPECT_EQ(differing(201), 2u) << "the range closed at 200";
    // This PC's own steps aside count for every seat.
    p.receiver.check.exclude_from(1, 210);
    EXPECT_EQ(differing(220), 2u);
    EXPECT_EQ(p.receiver.check.stats().seats_unsent, 4u);
}

TEST(NodeCheck, TablesHoldTheNewest600NumbersInAnyOrder) {
    const struct {
        bool made_first;
        const char* what;
    } orders[] = {{true, "made descending, then reals"}, {false, "reals descending, then made"}};
    for (const auto& o : orders) {
        Pair p;
        std::function<void(std::uint32_t)> made = [&](std::uint32_t n) { p.receiver.check.packet(1, n, n * kCycles, area(n, n)); };
        std::function<void(std::uint32_t)> real = [&](std::uint32_t n) {
            p.sender.own(n, n, area(n, n));
            deliver(p.sender, p.receiver);
        };
        for (std::uint32_t n = 2000; n >= 1; --n) (o.made_first ? made : real)(n);
        for (std::uint32_t n : {1500u, 1000u}) (o.made_first ? real : made)(n);
        EXPECT_EQ(p.receiver.check.stats().compared, 1u) << o.what << ": only 1500 is within 600 of 2000";
    }
}

TEST(NodeCheck, PacketsForSeatsTheGameHasNotAreDropped) {
    Pair p;
    p.sender.own(1, 1, area(1, 1));
    for (std::size_t seat : {std::size_t{16}, std::size_t{2}, std::size_t{1}})
        p.receiver.check.speak(seat, 1, p.sender.sent[0].packet);
    Bytes b = area(1, 1);
    const Bytes before = b;
    p.receiver.check.take_real(16, 1, b);
    std::array<std::uint32_t, 576> words{};
    p.receiver.check.fix_slot(16, words, 0x100);
    p.receiver.check.exclude_from(16, 5);
    p.receiver.check.seat_taken(16, 5);
    EXPECT_EQ(b, before);
    const auto st = p.receiver.check.stats();
    EXPECT_EQ(st.whole_compared, 0u);
    EXPECT_TRUE(p.receiver.lines.empty());
}

// The team's seat: its made packets are replaced by the real ones before they enter the ring.
struct Team {
    Pc sender{0}, receiver{1};
    std::vector<std::uint64_t> back, held, released;
    bool no_wait = true;
    std::uint64_t board = 50;
    explicit Team(bool settle = true) {
        NodeCheck::Hooks h;
        if (settle) h.settled = [](std::uint64_t) { return false; };
        sender.check.set_hooks(h);
        sender.check.set_speaking(true);
        NodeCheck::Hooks r;
        r.own_frame = [this] { return board; };
        r.wait_test = [this](std::uint64_t) { return no_wait; };
        r.go_back = [this](std::uint64_t f) { back.push_back(f); };
        r.hold_frame = [this](std::uint64_t f) { held.push_back(f); };
        r.release_frame = [this](std::uint64_t f) { released.push_back(f); };
        receiver.check.set_hooks(r);
        receiver.check.set_team(0, true);
    }
    Bytes take(std::uint64_t n, const Bytes& made) {
        Bytes b = made;
        receiver.check.take_real(0, n, b);
        return b;
    }
};

TEST(NodeCheck, DeltasThatMeetAnotherBaseThanTheSendersAreDropped) {
    Team t;
    std::uint64_t settled_to = 0;
    NodeCheck::Hooks h;
    h.settled = [&](std::uint64_t f) { return f <= settled_to; };
    t.sender.check.set_hooks(h);
    // Provisional 10 arrives; provisional 11 and the remade 10 are lost; final 10 (the remade
    // area) names 10 as its base, which the receiver holds, but its own provisional 10.
    const Bytes p10 = area(10, 10), f10 = area(10, 10, 7), a12 = area(12, 12);
    t.sender.own(10, 10, p10);
    t.receiver.check.speak(0, 10, t.sender.sent.back().packet);
    t.sender.own(11, 11, area(11, 11));
    t.sender.own(10, 10, f10);  // the boards went back and made it again
    settled_to = 10;
    t.sender.own(12, 12, a12);
    t.sender.sent.erase(t.sender.sent.begin(), t.sender.sent.begin() + 3);
    ASSERT_EQ(t.sender.sent.size(), 2u);
    EXPECT_TRUE(t.sender.sent[0].provisional);  // 12, on the remade 10 as the sender's base
    EXPECT_FALSE(t.sender.sent[1].provisional);  // 10, final
    for (auto& s : t.sender.sent) t.receiver.check.speak(0, s.number, s.packet);
    // Neither decoded: 12 is a guess from the newest area that did, provisional 10 (two numbers
    // on: 2 / 6 = 0 added), and 10 stays what came.
    EXPECT_EQ(t.take(12, area(12, 99)), p10);
    EXPECT_EQ(t.take(10, area(10, 99)), p10);
    EXPECT_EQ(t.receiver.check.stats().guessed, 1u);
}

// Speaking at once with a frame's lag, the sender's chain of deltas runs provisional n, final
// n - 1, provisional n + 1, ...: each final names the provisional built just before it. Whether
// the provisionals (datagrams) come ahead of the finals (reliable messages) or each final ahead of
// the provisional it names, every final finds its base: among the areas taken before the newest,
// or once the base comes.
TEST(NodeCheck, AFinalFindsTheProvisionalBaseItNamesBehindTheNewestOrOnceItComes) {
    for (const bool finals_first : {false, true}) {
        SCOPED_TRACE(finals_first ? "each final ahead of its base" : "the provisionals first");
        Pair p;
        std::uint64_t settled_to = 0;
        p.speak_at_once(settled_to);
        constexpr std::uint32_t kLast = 12;
        for (std::uint32_t n = 1; n <= kLast + 1; ++n) {
            settled_to = n - 1;
            p.sender.own(n, n, area(n, 100 + n, n));
            if (n <= kLast) p.receiver.check.packet(1, n, n * kCycles, area(n, 100 + n, n));
        }
        std::vector<Pc::Sent> order, finals;
        for (auto& s : p.sender.sent) {
            if (!s.provisional && finals_first) order.insert(order.end() - 1, s);
            else if (s.provisional || finals_first) order.push_back(s);
            else finals.push_back(s);
        }
        order.insert(order.end(), finals.begin(), finals.end());
        ASSERT_EQ(order.size(), std::size_t(2 * kLast + 1));
        for (auto& s : order) p.receiver.check.speak(0, s.number, s.packet);
        const auto st = p.receiver.check.stats();
        EXPECT_EQ(st.compared, kLast) << p.receiver.all();
        EXPECT_EQ(st.differed, 0u) << p.receiver.all();
    }
}

TEST(NodeCheck, TheTeamTakesRealAreasAndAskedBackWhenTheFinalDiffers) {
    struct Case {
        std::size_t offset;  // from slot 1's start
        bool reported;
    };
    for (const Case c : {Case{0x30, false}, Case{0xDC, true}}) {
        Team t;
        Area provisional = as_area(area(5, 5));
        t.sender.own(5, 5, bytes(provisional));
        ASSERT_EQ(t.sender.sent.size(), 1u);
        t.receiver.check.speak(0, 5, t.sender.sent[0].packet);
        t.board = 60;
        EXPECT_EQ(t.take(5, area(5, 77)), bytes(provisional));
        t.receiver.check.packet(1, 5, 60 * kCycles, bytes(provisional));  // it passes the ring at frame 60
        EXPECT_EQ(t.held, std::vector<std::uint64_t>{60});
        // The final area: the same number settled with another value.
        Area settled = provisional;
        settled[0x300 + c.offset] ^= 1;
        tools::speak::Encoder fresh;
        const Bytes final_packet = fresh.build(&settled, 2304, tools::speak::fnv1a(settled), 5, false);
        t.board = 61;
        t.receiver.check.speak(0, 5, final_packet);
        EXPECT_EQ(t.back, c.reported ? std::vector<std::uint64_t>{59} : std::vector<std::uint64_t>{}) << c.offset;
        EXPECT_EQ(t.released, std::vector<std::uint64_t>{60}) << "the final one lets the frame go";
        EXPECT_EQ(t.receiver.check.stats().sent_again_changed, c.reported ? 1u : 0u);
    }
}

TEST(NodeCheck, ALatePacketIsWaitedForAndOneThatNeverComesIsGuessed) {
    Team t;
    t.no_wait = false;
    t.sender.own(1, 1, area(1, 100, 1));
    t.receiver.check.speak(0, 1, t.sender.sent[0].packet);
    t.sender.sent.clear();
    t.sender.own(2, 2, area(2, 101, 2));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.receiver.check.speak(0, 2, t.sender.sent[0].packet);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(t.take(2, area(2, 0)), area(2, 101, 2));
    late.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
    ASSERT_EQ(t.receiver.said("node check: seat 1's packet 2 waited for "), 1u) << t.receiver.all();
    EXPECT_EQ(t.receiver.said("ms at frame 50 (came; its newest here 2)\n"), 1u) << t.receiver.all();

    // Number 14 never comes: 2 s, then a guess 12 past the newest, 2 on each word.
    const Bytes guessed = t.take(14, area(14, 0));
    EXPECT_EQ(t.receiver.said("(never came, guessed; its newest here 2)\n"), 1u) << t.receiver.all();
    Area a;
    std::memcpy(a.data(), guessed.data(), a.size());
    EXPECT_EQ(get(a, 0x000), 103u);
    EXPECT_EQ(get(a, 0x058), 4u);
    EXPECT_EQ(get(a, 0x01C), 4u);
    EXPECT_EQ(get(a, slot(4) + 0xDC), 4u) << "the slots moved on with the count";
    EXPECT_EQ(a[slot(4) + (0xDA ^ 3)], 0);
    // A seat that missed once isn't waited for again.
    const auto t1 = std::chrono::steady_clock::now();
    t.take(15, area(15, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));
    const auto st = t.receiver.check.stats();
    EXPECT_EQ(st.waited, 2u);
    EXPECT_EQ(st.never_came, 1u);
    EXPECT_EQ(st.guessed, 2u);
}

TEST(NodeCheck, TheSlotFix) {
    NodeCheck::Switches fix = quiet();
    fix.fix = true;
    fix.fix_trace = 10;
    Pc pc(1, fix);
    std::array<std::uint32_t, 576> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x01010101u * static_cast<std::uint32_t>(i & 0xFF);
    const auto before = words;
    pc.check.fix_slot(0, words, 0x300);
    EXPECT_EQ(words, before);
    EXPECT_EQ(pc.lines, std::vector<std::string>{"fix: seat 0 record at +300: no real node yet\n"});

    // A real node whose three newest slots hold enemy 1 (record 4) all zero and enemy 2 alike.
    Area real = as_area(area(6, 6));
    for (std::uint32_t c : {4u, 5u, 6u, 3u}) put(real, slot(c) + 0xDC, c);
    for (std::size_t k = 0; k < 4; ++k) {
        std::memset(real.data() + 0x100 + 0x200 * k + 0x14 + 48, 0, 12);
        put(real, 0x100 + 0x200 * k + 0x14 + 60, 0x11);
        put(real, 0x100 + 0x200 * k + 0x14 + 64, 0x22);
    }
    tools::speak::Encoder e;
    pc.check.speak(0, 6, e.build(&real, 2304, tools::speak::fnv1a(real), 6, false));
    pc.check.fix_slot(0, words, 0x300);
    for (std::size_t w = 0; w < 3; ++w) EXPECT_EQ(words[(0x300 + 0x14 + 48) / 4 + w], 0u) << "enemy 1 cleared";
    EXPECT_EQ(words[(0x300 + 0x14 + 60) / 4], 0x11u);
    EXPECT_EQ(words[(0x300 + 0x14 + 64) / 4], 0x22u);
    EXPECT_EQ(words[(0x300 + 0x14 + 68) / 4], before[(0x300 + 0x14 + 68) / 4]) << "word +8 kept";
    // The fixture's slots repeat every 0x200 bytes, so the six other enemies agree in all three
    // and take the real words +0 and +4 too: 3 words cleared and 7 pairs set.
    EXPECT_EQ(words[(0x300 + 0x14 + 12 * 7) / 4], get(real, 0x300 + 0x14 + 12 * 7));
    EXPECT_EQ(pc.check.stats().bytes_fixed, 3u + 7 * 2);
    ASSERT_EQ(pc.lines.size(), 2u);
    EXPECT_EQ(pc.lines[1].rfind("fix: seat 0 record at +300 (count ", 0), 0u) << pc.lines[1];
    EXPECT_NE(pc.lines[1].find("real node 6, its counts 4 5 6 3;"), std::string::npos) << pc.lines[1];
}

TEST(NodeCheck, OurPacketsGoAtOnceWhileOurSeatIsOutOfTheTeam) {
    const struct {
        std::uint8_t count;
        std::uint32_t team, sync;
        std::size_t seat;
        bool at_once;
    } cases[] = {
        {2, 0, 0, 0, true},                    // nobody linked
        {2, 0xC0000000, 0, 0, false},          // linked, not yet in sync
        {2, 0xC0000000, 0xC0000000, 1, false}, // in the team with seat 1
        {2, 0x80000000, 0x80000000, 0, true},  // the other seat out of it
        {1, 0, 0, 0, true},
        {1, 0, 0x80000000, 0, false},
        {2, 0, 0, 2, false},                   // past the team count
        {4, 0x30000000, 0x30000000, 0, true},  // seats 3 and 4 linked without us
        {4, 0xB0000000, 0x30000000, 0, false},
        {4, 0xB0000000, 0xB0000000, 0, false},
    };
    std::vector<std::uint8_t> ram(0x800000, 0);
    for (const auto& c : cases) {
        ram[0x10065A] = c.count;
        for (int i = 0; i < 4; ++i) {
            ram[0x140128 + i] = static_cast<std::uint8_t>(c.team >> (24 - 8 * i));
            ram[0x14002C + i] = static_cast<std::uint8_t>(c.sync >> (24 - 8 * i));
        }
        EXPECT_EQ(tools::speaks_at_once(ram, c.seat), c.at_once) << int(c.count) << " " << std::hex << c.team << " " << c.sync
                                                                    << " seat " << c.seat;
    }
    EXPECT_FALSE(tools::speaks_at_once(std::vector<std::uint8_t>(100, 0), 0));
}

TEST(NodeCheck, TheSummaryLine) {
    tools::NodeCheckStats st;
    const std::string zero = tools::node_check_summary(st);
    EXPECT_EQ(zero,
              "0 packets compared, 0 differed; 0 bytes of made records taken from real ones; 0 made packets sent as "
              "their real ones, 0 times gone back for one, 0 real ones sent again changed; whole packets: 0 compared, 0 "
              "differed; 0 compared by count (numbered apart); 0 bytes of sums no game reads left out; 0 made with no "
              "real one of their count (0: none of their number came; 0: it had another count); 0 of seats no machine "
              "sent for; 0 made twice; out of the team (spoken): 0 packets guessed, 0 guessed wrong; 0 made in runs "
              "gone back over, not compared; 0 waited for at a switch (0.000 s, 0 never came)");
    st.offset_counts[0x010] = 5;
    st.offset_counts[0x200] = 5;
    st.offset_counts[0x003] = 9;
    EXPECT_EQ(tools::node_check_summary(st), zero + "; most often: +003 (9) +200 (5) +010 (5)");
    for (std::size_t i = 0; i < 20; ++i) st.offset_counts[0x400 + i] = 100 + i;
    const std::string many = tools::node_check_summary(st);
    EXPECT_EQ(std::count(many.begin(), many.end(), '+'), 12);
    EXPECT_NE(many.find("+413 (119) +412 (118)"), std::string::npos);

    // Thirteen: the least often one is left out.
    tools::NodeCheckStats thirteen;
    for (std::size_t i = 0; i < 13; ++i) thirteen.offset_counts[0x8F0 + i] = 1 + i;
    const std::string twelve = tools::node_check_summary(thirteen);
    EXPECT_EQ(std::count(twelve.begin(), twelve.end(), '+'), 12);
    EXPECT_TRUE(twelve.ends_with("; most often: +8fc (13) +8fb (12) +8fa (11) +8f9 (10) +8f8 (9) +8f7 (8) +8f6 (7) +8f5 (6) +8f4 (5) +8f3 (4) +8f2 (3) +8f1 (2)")) << twelve;
    EXPECT_EQ(twelve.find("+8f0"), std::string::npos);
}

// The summary against python's own %-formatting of the same counters, each piece cut at 511
// characters as its 512-byte buffer would: random counters of every size and random offsets, and
// last every counter at its largest with the largest wait (no piece then reaches the cut: the
// longest, the second, is 430 characters).
TEST(NodeCheck, TheSummaryAgreesWithPython) {
    const char* reference = R"(
import sys
v = [int(x) for x in sys.argv[1].split()]
seconds = float(sys.argv[2])
offsets = [int(x) for x in sys.argv[3].split()]
pieces = [
    '%d packets compared, %d differed; %d bytes of made records taken from real ones; %d made packets sent as their real ones, %d times gone back for one, %d real ones sent again changed' % tuple(v[0:6]),
    '; whole packets: %d compared, %d differed; %d compared by count (numbered apart); %d bytes of sums no game reads left out; %d made with no real one of their count (%d: none of their number came; %d: it had another count); %d of seats no machine sent for; %d made twice' % tuple(v[6:15]),
    '; out of the team (spoken): %d packets guessed, %d guessed wrong; %d made in runs gone back over, not compared' % tuple(v[15:18]),
    '; %d waited for at a switch (%.3f s, %d never came)' % (v[18], seconds, v[19]),
]
out = ''.join(p[:511] for p in pieces)
often = sorted(((offsets[i], i) for i in range(len(offsets)) if offsets[i]), reverse=True)
if often:
    out += '; most often:' + ''.join((' +%03x (%d)' % (o, c))[:511] for c, o in often[:12])
sys.stdout.write(out)
)";
    std::mt19937_64 random(0x5eed);
    for (int round = 0; round < 6; ++round) {
        tools::NodeCheckStats st;
        std::uint64_t* const fields[] = {
            &st.compared,       &st.differed,       &st.bytes_fixed,  &st.taken_as_real,  &st.gone_back,
            &st.sent_again_changed, &st.whole_compared, &st.whole_differed, &st.by_count, &st.sums_left_out,
            &st.never_paired,   &st.none_of_number, &st.other_count,  &st.seats_unsent,   &st.made_twice,
            &st.guessed,        &st.guessed_wrong,  &st.gone_over,    &st.waited,         &st.never_came};
        std::string values;
        for (std::uint64_t* f : fields) {
            *f = round == 5 ? UINT64_MAX : random() >> (random() % 64);  // from 0 or 1 up to 20 digits
            values += std::to_string(*f) + " ";
        }
        st.waited_s = round == 5 ? DBL_MAX : double(random() % 100000000) / 1024;
        std::string offsets;
        const int differing = round == 0 ? 0 : int(random() % 40);
        for (int i = 0; i < differing; ++i) st.offset_counts[random() % 2304] = 1 + random() % 6;
        for (std::uint64_t c : st.offset_counts) offsets += std::to_string(c) + " ";
        char seconds[400];
        std::snprintf(seconds, sizeof seconds, "%.17g", st.waited_s);
        const testsupport::RunResult r =
            testsupport::run_program({"/usr/bin/python3", "-c", reference, values, seconds, offsets});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string summary = tools::node_check_summary(st);
        EXPECT_EQ(summary, r.output) << "round " << round;
    }
}

}  // namespace

TEST(FindNodeRecord, CorrectedAtTheMovedFrameElseTheOtherWhenAllowed) {
    std::map<std::uint64_t, tools::NodeRecords> records;
    records[2].frame_offset = 3;
    records[2].corrected[13] = {1};
    records[2].other[10] = {2};
    records[2].other[11] = {3};
    records[3].corrected[5] = {4};  // no offset yet: the frame itself
    records[4].frame_offset = -2;
    records[4].corrected[0] = {5};
    records[4].other[1] = {6};
    struct Case {
        const char* what;
        std::uint64_t node, frame;
        bool allow;
        int want;  // the record's one byte, 0 for none
    } cases[] = {
        {"corrected at frame + offset", 2, 10, false, 1},
        {"corrected wins over the other", 2, 10, true, 1},
        {"no corrected: none without the allow flag", 2, 11, false, 0},
        {"no corrected: the other at the frame itself", 2, 11, true, 3},
        {"neither", 2, 12, true, 0},
        {"no offset: the corrected at the frame", 3, 5, false, 4},
        {"a negative offset", 4, 2, false, 5},
        {"a frame moved below 0 has no corrected one", 4, 1, true, 6},
        {"no such node", 9, 10, true, 0},
    };
    for (const Case& c : cases) {
        const auto* r = tools::find_node_record(records, c.node, c.frame, c.allow);
        EXPECT_EQ(r ? int((*r)[0]) : 0, c.want) << c.what;
    }
}

TEST(NodeDump, TheSwitchIsFolderColonFirstDashLast) {
    struct Case {
        const char* value;
        bool read;
        const char* folder;
        std::uint64_t first, last;
    } cases[] = {
        {"/tmp/d:10-20", true, "/tmp/d", 10, 20},
        {"c:/x:y:5-5", true, "c:/x:y", 5, 5},  // the last colon splits
        {"/tmp/d:10", false, "", 0, 0},
        {":1-2", false, "", 0, 0},
        {"/tmp/d", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        const auto s = tools::parse_node_dump(c.value);
        ASSERT_EQ(s.has_value(), c.read) << c.value;
        if (!s) continue;
        EXPECT_EQ(s->folder, c.folder);
        EXPECT_EQ(s->first, c.first);
        EXPECT_EQ(s->last, c.last);
    }
}

// The check's packets numbered in range are kept, in (seat, number) order, and written in the
// dump's layout, read back here by python3's struct.
TEST(NodeDump, PacketsInRangeWrittenInSeatAndNumberOrder) {
    const std::string folder = ::testing::TempDir() + "node_dump_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    ::setenv("NODE_DUMP", (folder + ":3-4").c_str(), 1);
    Pc pc(1);
    for (std::uint32_t n = 1; n <= 5; ++n) {
        pc.check.packet(1, n, n * kCycles + 7, area(n, 100 + n));  // seat 1 (index 0): another's
        pc.check.packet(0, n, n * kCycles, Bytes{std::uint8_t(n)});  // index 1: our own, short
    }
    ASSERT_TRUE(tools::write_node_dump());
    const std::string script =
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read(); at = 0\n"
        "while at < len(d):\n"
        "    seat, n, stamp, size = struct.unpack_from('<BQQI', d, at); at += 21\n"
        "    print(seat, n, stamp, size, d[at + 0x1c] if size > 0x1c else d[at]); at += size\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + folder + "/m2.bin";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(::pclose(p), 0);
    const std::uint64_t c = kCycles;
    EXPECT_EQ(out, "0 3 " + std::to_string(3 * c + 7) + " 2304 3\n0 4 " + std::to_string(4 * c + 7) + " 2304 4\n1 3 " +
                       std::to_string(3 * c) + " 1 3\n1 4 " + std::to_string(4 * c) + " 1 4\n");
    std::filesystem::remove_all(folder);
}
