// The node check: see node_check.hpp. In this file: the per-seat tables, the switches, our own
// packets' sender, the entries, the pairing and comparing, the old packets' drop, the guess and
// the slot fix (the summary line is node_check_summary's).
#include "tools/node_check.hpp"

#include "tools/node_dump.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

using speak::Area;
using speak::kAreaSize;

// The area is a header of 0x100 bytes followed by four slots of 0x200 bytes. Offsets below kSlots
// count from the start of the area, and offsets within a slot count from that slot's own start.
constexpr std::size_t kSlot = 0x200, kSlots = 0x100;
// Upper bound on the numbers set aside for one seat. When it is passed the oldest number is
// dropped, and only a later call for that same number can bring it up again.
constexpr std::size_t kAside = 600;
constexpr std::size_t kExcluded = 8;
// Differing bytes written out in one line. Further ones are only counted, which also keeps the
// list within format's buffer: 13 entries of 11 characters make 143.
constexpr unsigned kListed = 13;
constexpr std::uint64_t kSpeakDebugLines = 60;

// memcpy rather than a cast, so that offsets need no alignment and the byte array is never read
// through a pointer of another type.
std::uint32_t word(const Area& a, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, a.data() + offset, 4);
    return v;
}
void set_word(Area& a, std::size_t offset, std::uint32_t v) { std::memcpy(a.data() + offset, &v, 4); }
// The area holds host-order words: the big-endian byte p of a word sits at p ^ 3.
std::size_t be(std::size_t p) { return p ^ 3; }

std::uint32_t frame_word(const Area& a) { return word(a, 0x000); }
std::uint32_t count_of(const Area& a) { return word(a, 0x01C); }
std::uint32_t sequence_of(const Area& a) { return word(a, 0x058); }
// The count fills the high half and the frame word the low half, so a single compare tests both.
// Count 2 with frame word 0x10 gives 0x0000000200000010.
std::uint64_t key_of(const Area& a) { return std::uint64_t{count_of(a)} << 32 | frame_word(a); }
// The two low bits of a count choose its slot, so four counts in a row fill all four slots and the
// fifth overwrites the first: count 5 lands at 0x100 + 0x200 * 1 = 0x300.
std::size_t slot_at(std::uint32_t count) { return kSlots + kSlot * (count & 3); }

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    // Longer text is cut at 1023 characters instead of overrunning. Lines that may grow are
    // therefore put together from several calls with std::string.
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// Answers -1 when the number has no frame, so callers test the sign before turning the result back
// into an unsigned frame.
long long frame_or_none(const std::map<std::uint64_t, std::uint64_t>& frames, std::uint64_t n) {
    auto it = frames.find(n);
    return it == frames.end() ? -1 : static_cast<long long>(it->second);
}

// A table keyed by packet number keeps the newest 600 numbers and never more than 600 entries,
// whatever order the numbers came in.
template <typename Map>
void trim(Map& m, std::uint64_t newest) {
    // Stays at 0 while the numbers are still small, since the unsigned subtraction would otherwise
    // wrap and empty the set. With 600 kept and 1000 the newest, the floor is 400: 399 goes and
    // 400 stays.
    const std::uint64_t floor = newest > NodeCheck::kKeep ? newest - NodeCheck::kKeep : 0;
    while (!m.empty() && *m.begin() < floor) m.erase(m.begin());
    while (m.size() > NodeCheck::kKeep) m.erase(m.begin());
}
template <typename K, typename V>
void trim(std::map<K, V>& m, std::uint64_t newest) {
    const std::uint64_t floor = newest > NodeCheck::kKeep ? newest - NodeCheck::kKeep : 0;
    while (!m.empty() && m.begin()->first < floor) m.erase(m.begin());
    while (m.size() > NodeCheck::kKeep) m.erase(m.begin());
}

// Uses the same floor as trim, so a number let in here isn't erased as too low by the trim that
// follows.
bool too_old(std::uint64_t n, std::uint64_t newest) { return newest > NodeCheck::kKeep && n < newest - NodeCheck::kKeep; }

}  // namespace

// Everything remembered about one seat, read and written under mutex_. Most tables are keyed by
// packet number. The made side is filled by packet, the real side by speak, and pair brings the
// two together.
struct NodeCheck::Seat {
    // Size and hash of a whole packet, enough to tell whether two packets are equal without
    // keeping their bytes. Packets that carry no link area are compared this way alone.
    struct Note {
        std::uint32_t size = 0;
        std::uint64_t hash = 0;
        bool area = false;
    };
    // The newest real areas: what a guess and the slot fix start from.
    struct Node {
        // newest follows each decoded area. earlier moves only when a higher number comes, and its
        // old number and frame word then become the earliest ones. A final that repeats its
        // provisional's number leaves that pair alone, so guess still has two different numbers to
        // measure a rate between.
        Area newest{}, earlier{};
        std::uint64_t number = 0, earlier_number = 0;
        bool valid = false, earlier_valid = false;
        std::uint64_t earliest_number = 0;
        std::uint32_t earliest_frame_word = 0;
        bool earliest = false;
        std::array<Area, 3> ring{};
        std::uint64_t received = 0;
    };
    // Made packets.
    std::map<std::uint64_t, Area> made;
    // Two different clocks: made_frames holds the frame worked out from the packet's cycles,
    // made_passed the board's frame when the packet went by. Settling and exclusion go by the
    // first, going back by the second.
    std::map<std::uint64_t, std::uint64_t> made_frames, made_passed;
    std::map<std::uint64_t, Note> made_notes;
    std::uint64_t newest_made = 0;
    // Real packets.
    std::map<std::uint64_t, Note> real_notes;
    // For a seat outside the team only finals enter here. For a team seat provisional areas enter
    // too, and the final then overwrites its provisional.
    std::map<std::uint64_t, Area> real;
    // Numbers of real packets already dealt with, including those passed over without a
    // comparison. A number in here is not paired a second time.
    std::set<std::uint64_t> paired;
    std::uint64_t newest_real = 0;
    // Numbers whose made packet belongs to a frame the boards may still run again. They wait here
    // for revisit_aside.
    std::deque<std::uint64_t> aside;
    // Real number minus made number, learned from the first pair that compares equal. It is unset
    // again when a seat is taken or excluded, because the numbering may then start afresh.
    std::optional<std::int64_t> offset;
    Node node;
    // An end of kNone marks a span still open. seat_taken closes it.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> excluded;  // [from, until)
    std::uint64_t compare_from = 0;
    bool not_compared = false;
    std::uint64_t last_board_frame = 0;
    // The linked team: areas given to the board in place of made ones, and the board frames held
    // open until their final real packet comes.
    bool team = false;
    // taken holds the area last given to the board for a number, so that a later one can be
    // checked against it. It goes when the final comes, when the seat leaves the team, or by age.
    std::map<std::uint64_t, Area> taken;
    // The first is the board frame at which take_real gave the area out, the second the frame at
    // which the packet then passed in team_packet. Each entry of the second stands for a hold that
    // has to be released when the entry goes.
    std::map<std::uint64_t, std::uint64_t> taken_area_frames, taken_frames;
    // took marks packets filled by take_real that team_packet hasn't seen pass yet. finals marks
    // those that need no hold, as nothing newer is to come for them.
    std::set<std::uint64_t> finals, took;
    std::map<std::uint64_t, Area> provisional;
    std::map<std::uint64_t, Area> guesses;
    // Set when a wait in take_real ran out, so that the following packets of a silent seat don't
    // each cost the full wait. take_area clears it when the seat is heard again.
    bool missed = false;
    // The last areas decoded, newest last: a delta's base among them. A provisional and a final
    // share a number and travel apart (datagram, reliable message), so the sender's base may be
    // one that came before the newest.
    static constexpr std::size_t kRecent = 16;
    std::array<std::pair<std::uint64_t, Area>, kRecent> recent{};
    std::size_t recent_count = 0;  // ever decoded; the newest at (count - 1) % kRecent
    // Deltas whose base is still to come, as they came.
    static constexpr std::size_t kWaiting = 8;
    std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> waiting;
};

// The corrected record is looked for at the moved frame, the other one at the frame as given. The
// result points into the caller's map and is good only while that entry stays.
const std::vector<std::uint8_t>* find_node_record(const std::map<std::uint64_t, NodeRecords>& records,
                                                  std::uint64_t node, std::uint64_t frame, bool allow_other) {
    const auto it = records.find(node);
    if (it == records.end()) return nullptr;
    const NodeRecords& r = it->second;
    // A negative offset works through unsigned wrap: with -2, frame 10 finds the record of frame
    // 8, while frame 1 fails the test below instead of wrapping to a huge number.
    const std::int64_t offset = r.frame_offset.value_or(0);
    // A frame moved below 0 or past the last has no corrected record.
    const bool moved_fits = offset >= 0 ? frame <= UINT64_MAX - std::uint64_t(offset) : frame >= std::uint64_t(-offset);
    if (moved_fits) {
        const auto c = r.corrected.find(frame + std::uint64_t(offset));
        if (c != r.corrected.end()) return &c->second;
    }
    if (!allow_other) return nullptr;
    const auto o = r.other.find(frame);
    return o == r.other.end() ? nullptr : &o->second;
}

// True when, in each of the two words, either this seat's bit is clear or no other present seat's
// bit is set. Seats count from the top bit. A lone seat must instead have its bit clear in both
// words.
bool speaks_at_once(std::span<const std::uint8_t> ram, std::size_t seat) {
    if (ram.size() < 0x10065B) return false;
    auto be32 = [&](std::size_t a) {
        return std::uint32_t{ram[a]} << 24 | std::uint32_t{ram[a + 1]} << 16 | std::uint32_t{ram[a + 2]} << 8 | ram[a + 3];
    };
    const std::size_t count = ram[0x10065A];
    // Seats past 31 have no bit, and a shift that wide would be undefined.
    if (seat >= count || seat > 31) return false;
    const std::uint32_t team = be32(0x140128), sync = be32(0x14002C), bit = 0x80000000u >> seat;
    if (count == 1) return seat == 0 && !(sync & bit) && !(team & bit);
    // With three seats, seat 1 has bit 0x40000000 and the others together 0xA0000000. A word of
    // 0xC0000000 then holds both this seat and seat 0, and the answer is false.
    std::uint32_t others = 0;
    for (std::size_t i = 0; i < count && i < 32; ++i)
        if (i != seat) others |= 0x80000000u >> i;
    return (!(team & bit) || !(team & others)) && (!(sync & bit) || !(sync & others));
}

// NODE_CHECK_LOG wins over QUARREND_NET_DEBUG and may be decimal or 0x hex. NODE_CHECK_DEBUG
// counts as set even when empty, while NODE_FIX needs a value that begins with 1.
NodeCheck::Switches NodeCheck::Switches::from_environment() {
    Switches s;
    if (const char* v = std::getenv("NODE_CHECK_LOG"))
        s.log_limit = std::strtoull(v, nullptr, 0);
    else if (std::getenv("QUARREND_NET_DEBUG"))
        s.log_limit = 20;
    s.debug = std::getenv("NODE_CHECK_DEBUG") != nullptr;
    const char* fix = std::getenv("NODE_FIX");
    s.fix = fix && fix[0] == '1';
    if (const char* t = std::getenv("NODE_FIX_TRACE")) s.fix_trace = std::strtoull(t, nullptr, 10);
    return s;
}

// A cycles_per_frame of 0 becomes 1, because packet divides by it.
NodeCheck::NodeCheck(std::size_t seats, std::size_t own_seat, std::uint64_t cycles_per_frame, Send send, Log log,
                     Switches switches)
    : cycles_per_frame_(cycles_per_frame ? cycles_per_frame : 1),
      own_seat_(own_seat),
      send_(std::move(send)),
      log_(std::move(log)),
      switches_(switches),
      seats_(seats) {}

// Defined here because Seat is complete only in this file, and destroying seats_ needs the whole
// type.
NodeCheck::~NodeCheck() = default;

std::size_t NodeCheck::seats() const { return seats_.size(); }

// Keeps a difference hook that was set earlier when the new hooks bring none, so set_hooks and
// set_difference may be called in either order.
void NodeCheck::set_hooks(Hooks hooks) {
    std::lock_guard<std::mutex> g(mutex_);
    auto difference = std::move(hooks_.difference);
    hooks_ = std::move(hooks);
    if (!hooks_.difference) hooks_.difference = std::move(difference);
}

void NodeCheck::set_difference(std::function<void(const std::string&, std::uint64_t)> difference) {
    std::lock_guard<std::mutex> g(mutex_);
    hooks_.difference = std::move(difference);
}

// While this is off, speak still decodes areas and keeps them as bases and for guess and fix_slot,
// but files none of them for pairing or for the team.
void NodeCheck::set_check_on(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    check_on_ = on;
}
// Governs only the provisional copies of our own packets. Finals are sent whether it is on or off.
void NodeCheck::set_speaking(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    speaking_ = on;
}
// Lets a difference ask the boards back and lets take_real put real areas in for seats outside the
// team. A team seat's areas are put in without it.
void NodeCheck::set_correct(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    correct_ = on;
}
// A seat that leaves the team gives back each board frame it still holds, since no final will be
// matched to it any more. The notify lets a take_real waiting on this seat see the change and
// stop.
void NodeCheck::set_team(std::size_t seat, bool in) {
    After after;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (seat >= seats_.size()) return;
        Seat& s = seats_[seat];
        if (s.team && !in) {
            for (auto& [n, frame] : s.taken_frames) after.releases.push_back(frame);
            s.taken_frames.clear();
            s.taken.clear();
            s.taken_area_frames.clear();
        }
        s.team = in;
    }
    arrived_.notify_all();
    flush(after);
}
// Set on our own seat this stops the comparing for all seats, because pair looks at both the
// packet's seat and ours.
void NodeCheck::set_not_compared(std::size_t seat, bool not_compared) {
    std::lock_guard<std::mutex> g(mutex_);
    if (seat < seats_.size()) seats_[seat].not_compared = not_compared;
}

// Called once mutex_ has been let go, so these callbacks may enter this object again. The order is
// fixed: lines, sends, holds, releases, differences, and going back last. The sent bytes are moved
// out, so an After is good for one flush.
void NodeCheck::flush(After& after) {
    for (const std::string& line : after.lines) {
        if (log_) {
            log_(line);
        } else {
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    if (send_)
        for (auto& [n, bytes, provisional] : after.sends) send_(n, std::move(bytes), provisional);
    for (std::uint64_t f : after.holds)
        if (hooks_.hold_frame) hooks_.hold_frame(f);
    for (std::uint64_t f : after.releases)
        if (hooks_.release_frame) hooks_.release_frame(f);
    for (auto& [text, frame] : after.differences)
        if (hooks_.difference) hooks_.difference(text, frame);
    if (after.go_back != kNone && hooks_.go_back) hooks_.go_back(after.go_back);
}

// A frame counts as settled once the hook vouches for the frame two later: frame 10 waits for
// settled(12). Without a hook everything is settled at once. The hook is asked with mutex_ held,
// so it must not call back into this object.
bool NodeCheck::made_settled(std::uint64_t frame) const { return !hooks_.settled || hooks_.settled(frame + 2); }

// A frame is left out when it lies in a span of the packet's seat or of our own seat.
bool NodeCheck::excluded(std::size_t s, std::uint64_t f) const {
    for (std::size_t i : {s, own_seat_}) {
        if (i >= seats_.size()) continue;
        for (auto [from, until] : seats_[i].excluded)
            if (from <= f && f < until) return true;
    }
    return false;
}

// Going back must land before the frame where the packet passed, so that the packet is made again:
// passed at 120 asks for 119. Several requests within one entry fold into the lowest, which
// satisfies them all.
void NodeCheck::ask_back(std::uint64_t passed_at) {
    const std::uint64_t f = passed_at == 0 ? 0 : passed_at - 1;
    asked_frame_ = std::min(asked_frame_, f);
}

// --- our own packets --------------------------------------------------------------------------

void NodeCheck::own_packet(std::uint64_t n, std::uint64_t frame, const std::vector<std::uint8_t>& bytes, After& after) {
    // A packet may go out twice: at once as provisional, and again as final when its frame can no
    // longer be run again. In between it waits in own_, where a packet made again under the same
    // number replaces the earlier one.
    Own o;
    o.frame = frame;
    o.area = speak::is_link_area(bytes);
    o.size = static_cast<std::uint32_t>(bytes.size());
    o.hash = speak::fnv1a(bytes);
    if (o.area) std::memcpy(o.bytes.data(), bytes.data(), kAreaSize);
    // With nothing to tell when a frame settles, the packet is final straight away and isn't kept.
    if (!hooks_.settled) {
        after.sends.emplace_back(n, encoder_.build(o.area ? &o.bytes : nullptr, o.size, o.hash, n, false), false);
        return;
    }
    if (speaking_)
        after.sends.emplace_back(n, encoder_.build(o.area ? &o.bytes : nullptr, o.size, o.hash, n, true), true);
    own_[n] = o;
    while (own_.size() > kOwnKept) own_.erase(own_.begin());
    // Final in number order, up to the newest settled one.
    auto last = own_.end();
    // Searched from the newest down, and everything up to the first settled one found goes out.
    // With 5, 6 and 7 kept and 6 settled, base() points at 7, so 5 and 6 are sent and 7 stays.
    for (auto it = own_.rbegin(); it != own_.rend(); ++it)
        if (hooks_.settled(it->second.frame)) {
            last = it.base();
            break;
        }
    // end() has two meanings here: the newest packet itself is settled, or none is. Asking about
    // the newest once more tells them apart; without it, unsettled packets would go out as final.
    if (last == own_.end() && !hooks_.settled(own_.rbegin()->second.frame)) return;
    for (auto it = own_.begin(); it != last;) {
        const Own& p = it->second;
        after.sends.emplace_back(it->first, encoder_.build(p.area ? &p.bytes : nullptr, p.size, p.hash, it->first, false),
                                 false);
        it = own_.erase(it);
    }
}

// --- entries ----------------------------------------------------------------------------------

void NodeCheck::packet(std::size_t position, std::uint64_t number, std::uint64_t cycles,
                       const std::vector<std::uint8_t>& bytes) {
    After after;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const std::size_t n_seats = seats_.size();
        if (n_seats == 0) return;
        // Positions count from 1 and position 0 means the last seat: with four seats, 1 becomes
        // seat 0 and 0 becomes seat 3. The return above keeps the modulo from dividing by zero.
        const std::size_t s = (position + n_seats - 1) % n_seats;
        const std::uint64_t frame = cycles / cycles_per_frame_;
        node_dump_add(own_seat_, s, number, cycles, bytes);
        if (s == own_seat_) {
            own_packet(number, frame, bytes, after);
        } else if (seats_[s].team) {
            team_packet(s, number, after);
        } else {
            made_packet(s, number, frame, bytes, after);
        }
        // Done after the packet is handled, so that all requests raised on the way become a single
        // one.
        back_to_frame_asked(after);
    }
    flush(after);
}

// A team seat's packet passes with the area take_real put in it. Unless that area's final has
// come, the board frame is held open, so that the boards can still go back there if the final
// differs.
void NodeCheck::team_packet(std::size_t si, std::uint64_t n, After& after) {
    Seat& s = seats_[si];
    // This number passing means that it and all higher ones are being passed anew. Their holds
    // belong to an earlier run and are let go before a new one is taken.
    for (auto it = s.taken_frames.lower_bound(n); it != s.taken_frames.end();) {
        after.releases.push_back(it->second);
        it = s.taken_frames.erase(it);
    }
    if (s.took.count(n) && !s.finals.count(n)) {
        const std::uint64_t f = board_frame();
        s.taken_frames[n] = f;
        after.holds.push_back(f);
    }
    // The highest number held may be above n, so the age limit is measured from the larger. A hold
    // that ages out is released like any other, or its frame would stay open.
    const std::uint64_t newest = s.taken_frames.empty() ? n : std::max(n, s.taken_frames.rbegin()->first);
    while (!s.taken_frames.empty() && too_old(s.taken_frames.begin()->first, newest)) {
        after.releases.push_back(s.taken_frames.begin()->second);
        s.taken_frames.erase(s.taken_frames.begin());
    }
    s.took.erase(n);
    trim(s.took, newest);
}

// Files a packet our side made for another seat, then gives it its chances: the older numbers set
// aside, its whole-packet test, its pairing. Dropping comes last, so a packet about to age out
// isn't reported as unpaired before those had their turn.
void NodeCheck::made_packet(std::size_t si, std::uint64_t n, std::uint64_t frame, const std::vector<std::uint8_t>& bytes,
                            After& after) {
    Seat& s = seats_[si];
    if (too_old(n, s.newest_made)) return;
    const std::uint64_t now = board_frame();
    if (hooks_.own_frame && now < s.last_board_frame) {
        // The boards went back: what passed from here on will be made again.
        for (auto it = s.made_passed.begin(); it != s.made_passed.end();) {
            // If the board stood at 120 and is now at 100, the packets that passed at 100 or later
            // are forgotten and one that passed at 99 stays.
            if (it->second >= now) {
                if (!s.paired.count(it->first)) ++stats_.gone_over;
                s.made.erase(it->first);
                s.made_frames.erase(it->first);
                s.made_notes.erase(it->first);
                it = s.made_passed.erase(it);
            } else {
                ++it;
            }
        }
    }
    s.last_board_frame = now;
    if (s.made_frames.count(n)) ++stats_.made_twice;
    s.newest_made = std::max(s.newest_made, n);
    s.made_frames[n] = frame;
    s.made_passed[n] = now;
    const bool area = speak::is_link_area(bytes);
    s.made_notes[n] = {static_cast<std::uint32_t>(bytes.size()), speak::fnv1a(bytes), area};
    if (area) std::memcpy(s.made[n].data(), bytes.data(), kAreaSize);
    else s.made.erase(n);
    // An area is kept only while the latest packet of that number is one. The erase just above
    // removes what an earlier run left under the same number.
    revisit_aside(si, after);
    whole_test(si, n, after);
    pair(si, n, false, after);
    drop_old_made(si, after);
}

void NodeCheck::revisit_aside(std::size_t si, After& after) {
    Seat& s = seats_[si];
    if (s.aside.empty()) return;
    // Swapped into a local queue first, since whole_test and pair may set a number aside again
    // while this loop runs.
    std::deque<std::uint64_t> waiting;
    waiting.swap(s.aside);
    for (std::uint64_t n : waiting) {
        const long long f = frame_or_none(s.made_frames, n);
        // A number whose made packet is gone gives -1 and goes on to the tests, where it finds
        // nothing and leaves the queue.
        if (f >= 0 && !made_settled(static_cast<std::uint64_t>(f))) {
            s.aside.push_back(n);
            continue;
        }
        whole_test(si, n, after);
        pair(si, n, false, after);
    }
}

// Compares the packets as wholes, by size and hash, under the same number on both sides. It is
// called when either side arrives and does nothing until both are here.
void NodeCheck::whole_test(std::size_t si, std::uint64_t n, After& after) {
    Seat& s = seats_[si];
    auto made = s.made_notes.find(n);
    auto real = s.real_notes.find(n);
    if (made == s.made_notes.end() || real == s.real_notes.end()) return;
    // Already waiting to settle. revisit_aside empties the queue before it calls here, so its own
    // calls get past this.
    if (std::find(s.aside.begin(), s.aside.end(), n) != s.aside.end()) return;
    const long long f = frame_or_none(s.made_frames, n);
    if (hooks_.settled && f >= 0 && !made_settled(static_cast<std::uint64_t>(f))) {
        s.aside.push_back(n);
        while (s.aside.size() > kAside) s.aside.pop_front();
        return;
    }
    ++stats_.whole_compared;
    if (made->second.size != real->second.size || made->second.hash != real->second.hash) {
        ++stats_.whole_differed;
        if (logs(said_whole_))
            after.lines.push_back(format("node check: seat %zu packet %llu: the whole packet differs (%u bytes real, %u made)\n",
                                         si + 1, static_cast<unsigned long long>(n), real->second.size, made->second.size));
    }
    // Removes the made side so that the same pair isn't counted again by pair or by a later
    // arrival. A packet made again files a new note and is tested anew.
    s.made_notes.erase(made);
}

// Finds the made and real areas that belong together and hands them to compare once. n is a real
// number when real_came is set and a made number otherwise. Partners are sought by number first,
// then by key.
void NodeCheck::pair(std::size_t si, std::uint64_t n, bool real_came, After& after) {
    Seat& s = seats_[si];
    // The partners by number.
    std::uint64_t made_n = n, real_n = n;
    // With an offset of 3, real 10 looks for made 7 and made 7 looks for real 10.
    if (s.offset) {
        if (real_came) made_n = n - static_cast<std::uint64_t>(*s.offset);
        else real_n = n + static_cast<std::uint64_t>(*s.offset);
    }
    auto m = s.made.find(made_n);
    auto r = s.real.find(real_n);
    // Equal numbers alone aren't enough: the count and frame word must agree too, otherwise two
    // different moments would be compared.
    const bool by_number = m != s.made.end() && r != s.real.end() && !s.paired.count(real_n) &&
                           key_of(m->second) == key_of(r->second);
    if (!by_number) {
        // The first packet of the other kind with the same key (and sequence, when one has it).
        const auto& mine = real_came ? s.real : s.made;
        auto at = mine.find(n);
        if (at == mine.end()) return;
        const std::uint64_t key = key_of(at->second);
        const std::uint32_t seq = sequence_of(at->second);
        // The search runs in number order. The first area with the same key and sequence ends it.
        // Failing that, the first with the same key is taken.
        std::optional<std::uint64_t> same_seq, same_key;
        if (real_came) {
            for (auto& [k, a] : s.made) {
                if (key_of(a) != key) continue;
                if (!same_key) same_key = k;
                if (sequence_of(a) == seq) {
                    same_seq = k;
                    break;
                }
            }
        } else {
            for (auto& [k, a] : s.real) {
                if (s.paired.count(k) || key_of(a) != key) continue;
                if (!same_key) same_key = k;
                if (sequence_of(a) == seq) {
                    same_seq = k;
                    break;
                }
            }
        }
        const std::optional<std::uint64_t> partner = same_seq ? same_seq : same_key;
        if (!partner) return;
        if (real_came) {
            made_n = *partner;
            real_n = n;
        } else {
            made_n = n;
            real_n = *partner;
        }
        if (s.paired.count(real_n)) return;
        ++stats_.by_count;
    }
    const long long made_frame = frame_or_none(s.made_frames, made_n);
    if (hooks_.settled && made_frame >= 0 && !made_settled(static_cast<std::uint64_t>(made_frame))) {
        if (std::find(s.aside.begin(), s.aside.end(), n) == s.aside.end()) s.aside.push_back(n);
        while (s.aside.size() > kAside) s.aside.pop_front();
        return;
    }
    // A made packet without a known frame counts as frame 0, so any start mark above 0 leaves it
    // out.
    const std::uint64_t f = made_frame < 0 ? 0 : static_cast<std::uint64_t>(made_frame);
    const std::uint64_t own_from = own_seat_ < seats_.size() ? seats_[own_seat_].compare_from : 0;
    const bool own_not = own_seat_ < seats_.size() && seats_[own_seat_].not_compared;
    // Both seats' marks apply, the sender's and our own. The pair is still entered in paired, so
    // that it isn't sought again or reported later as never paired.
    if (f < s.compare_from || f < own_from || s.not_compared || own_not || excluded(si, f)) {
        s.paired.insert(real_n);
        trim(s.paired, s.newest_real);
        ++stats_.seats_unsent;
        return;
    }
    // Said once for the whole check, not once per seat.
    if (real_n != made_n && !numbered_apart_said_) {
        numbered_apart_said_ = true;
        after.lines.push_back(format("node check: seat %zu's packets numbered apart (real %llu, made %llu, count %u): paired by count\n",
                                     si + 1, static_cast<unsigned long long>(real_n),
                                     static_cast<unsigned long long>(made_n), count_of(s.real[real_n])));
    }
    // Marked before the comparison, so a pair that differs isn't compared again when either number
    // comes up later.
    s.paired.insert(real_n);
    trim(s.paired, s.newest_real);
    whole_test(si, made_n, after);
    compare(si, real_n, made_n, after);
}

// Both areas must be present, which pair has made sure of: the lookups would otherwise insert
// empty ones. A difference is counted, reported and may ask the boards back. Equality teaches the
// offset.
void NodeCheck::compare(std::size_t si, std::uint64_t real_n, std::uint64_t made_n, After& after) {
    Seat& s = seats_[si];
    const Area& real = s.real[real_n];
    const Area& made = s.made[made_n];
    ++stats_.compared;
    std::size_t differing = 0;
    std::string list;
    for (std::size_t i = 0; i < kAreaSize; ++i) {
        // Whole equal words are passed over at once: most of a frame's bytes agree.
        if ((i & 3) == 0 && i + 4 <= kAreaSize && std::memcmp(real.data() + i, made.data() + i, 4) == 0) {
            // The loop's own step adds the fourth byte, so the next one looked at begins the next
            // word.
            i += 3;
            continue;
        }
        if (i >= kSlots) {
            const std::size_t in_slot = (i - kSlots) % kSlot;
            // Each slot has twelve records of 12 bytes from 0x14 on. The last four bytes of a
            // record count only if the low bit of its first word is set on either side. Byte 0x129
            // is 0x29 into slot 0, 21 bytes past 0x14, so byte 9 of the record at 0x120, and may
            // be left out.
            if (in_slot >= 0x14 && in_slot < 0x14 + 12 * 12) {
                const std::size_t record = i - (in_slot - 0x14) % 12;
                const std::size_t within = (in_slot - 0x14) % 12;
                if (within >= 8 && !(word(real, record) & 1) && !(word(made, record) & 1)) {
                    if (real[i] != made[i]) ++stats_.sums_left_out;
                    continue;
                }
            }
        }
        if (real[i] == made[i]) continue;
        ++stats_.offset_counts[i];
        // The slot positions of all four slots are folded into one mask. fix_slot reads it later
        // and touches, outside its records 4 to 11, only positions that have differed here.
        if (i < kSlots) header_mask_[i] = true;
        else slot_mask_[(i - kSlots) % kSlot] = true;
        if (differing < kListed) list += format(" +%03zx %02x/%02x", i, real[i], made[i]);
        ++differing;
    }
    const long long frame = frame_or_none(s.made_frames, made_n);
    if (differing) {
        ++stats_.differed;
        if (logs(said_bytes_))
            after.lines.push_back(format("node check: seat %zu packet %llu (frame %lld): %zu bytes differ (real/made):%s\n",
                                         si + 1, static_cast<unsigned long long>(made_n), frame, differing, list.c_str()));
        if (hooks_.difference)
            after.differences.emplace_back("seat " + std::to_string(si + 1) + "'s made packet " + std::to_string(made_n) +
                                               ": " + std::to_string(differing) +
                                               " bytes differ from its real one (real/made):" + list,
                                           frame < 0 ? 0 : static_cast<std::uint64_t>(frame));
        if (hooks_.go_back && correct_) {
            // The board frame where the packet passed is used, not the frame worked out from its
            // cycles. If the boards have already gone back past it, there is no entry and nothing
            // is asked.
            auto passed = s.made_passed.find(made_n);
            if (passed != s.made_passed.end()) ask_back(passed->second);
        }
        return;
    }
    if (!s.offset) {
        // Only reached when no counted byte differed, so a chance match of keys can't set the
        // offset. The unsigned difference is read as signed: real 5 and made 8 give -3.
        s.offset = static_cast<std::int64_t>(real_n - made_n);
        if (*s.offset != 0)
            after.lines.push_back(format("node check: seat %zu's real packets numbered %lld from the made ones\n", si + 1,
                                         static_cast<long long>(*s.offset)));
    }
}

// Removes made packets past the age or the number limit, oldest first, and counts those whose area
// never found a partner, split by whether a real one of the expected number is here.
void NodeCheck::drop_old_made(std::size_t si, After& after) {
    Seat& s = seats_[si];
    while (!s.made_frames.empty() &&
           (too_old(s.made_frames.begin()->first, s.newest_made) || s.made_frames.size() > kKeep)) {
        const std::uint64_t m = s.made_frames.begin()->first;
        const std::uint64_t real_n = s.offset ? m + static_cast<std::uint64_t>(*s.offset) : m;
        auto made = s.made.find(m);
        if (!s.paired.count(real_n) && made != s.made.end()) {
            ++stats_.never_paired;
            const std::uint32_t count = count_of(made->second);
            const long long frame = static_cast<long long>(s.made_frames.begin()->second);
            auto real = s.real.find(real_n);
            if (real == s.real.end()) {
                ++stats_.none_of_number;
                if (logs(said_none_came_))
                    after.lines.push_back(format("node check: seat %zu's made packet %llu (count %u, frame %lld) never paired: no real one of its number came\n",
                                                 si + 1, static_cast<unsigned long long>(m), count, frame));
            } else {
                ++stats_.other_count;
                if (logs(said_other_count_)) {
                    std::string line = format(
                        "node check: seat %zu's made packet %llu (count %u, frame %lld) never paired: the real one of its number has count %u, %s",
                        si + 1, static_cast<unsigned long long>(m), count, frame, count_of(real->second),
                        s.paired.count(real_n) ? "paired with another made one" : "never compared");
                    line += format("  made: frame word %08x, sequence %08x; real: frame word %08x, sequence %08x",
                                   frame_word(made->second), sequence_of(made->second), frame_word(real->second),
                                   sequence_of(real->second));
                    // Looks for the made packet that does have the real one's count, so that the
                    // line shows how far apart the two sides are.
                    for (auto& [k, a] : s.made)
                        if (count_of(a) == count_of(real->second)) {
                            line += format("; made %llu of its count: frame word %08x, sequence %08x",
                                           static_cast<unsigned long long>(k), frame_word(a), sequence_of(a));
                            break;
                        }
                    after.lines.push_back(line + "\n");
                }
            }
        }
        // made_frames has an entry for each made packet and drives this loop, so the other tables
        // must lose theirs along with it, or they would keep entries that nothing here would
        // remove.
        s.made.erase(m);
        s.made_notes.erase(m);
        s.made_passed.erase(m);
        s.made_frames.erase(s.made_frames.begin());
    }
}

// Turns the lowest frame asked for during this entry into one request and clears it, so that the
// next entry starts with none. The hook itself is called by flush.
void NodeCheck::back_to_frame_asked(After& after) {
    if (asked_frame_ == kNone) return;
    ++stats_.gone_back;
    const std::uint64_t f = asked_frame_;
    asked_frame_ = kNone;
    if (switches_.debug)
        after.lines.push_back(format("node check: back to frame %llu asked (the board at %llu)\n",
                                     static_cast<unsigned long long>(f), static_cast<unsigned long long>(board_frame())));
    after.go_back = f;
}

// Entry for the real packets of other seats. The header is read before the lock is taken, and a
// packet without a valid one is dropped. The lock is let go before waiting threads are woken and
// the collected calls are made.
void NodeCheck::speak(std::size_t si, std::uint64_t n, const std::vector<std::uint8_t>& packet) {
    const std::optional<speak::Header> h = speak::read_header(packet);
    if (!h) return;
    After after;
    bool woke = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // A spectator's packet, or a seat this game hasn't.
        if (si >= seats_.size() || si == own_seat_) return;
        Seat& s = seats_[si];
        if (too_old(n, s.newest_real)) return;
        const bool is_final = !h->provisional;
        // Only a final may stand as the real packet, since a provisional one can still change.
        // Size and hash come from the header, so the whole-packet test works even when the area
        // can't be decoded.
        if (is_final && check_on_) {
            s.newest_real = std::max(s.newest_real, n);
            s.real_notes[n] = {h->size, h->hash, h->kind != speak::no_area};
            trim(s.real_notes, s.newest_real);
            whole_test(si, n, after);
        }
        take_area(si, n, *h, packet, after, woke);
        back_to_frame_asked(after);
    }
    if (woke) arrived_.notify_all();
    flush(after);
}

// A speak packet's area, decoded and put where the check keeps real areas; a delta whose base
// hasn't come yet (a provisional datagram behind the final that names it) waits for it.
void NodeCheck::take_area(std::size_t si, std::uint64_t n, const speak::Header& h, const std::vector<std::uint8_t>& packet,
                          After& after, bool& woke) {
    Seat& s = seats_[si];
    const bool is_final = !h.provisional;
    Area area;
    bool decoded = false;
    if (h.kind != speak::no_area && h.size == kAreaSize && speak::unpack_body(packet, area)) {
        if (h.kind == speak::whole) {
            // The header's hash must fit the unpacked area. One that doesn't fit is neither filed
            // nor kept as a base.
            decoded = speak::fnv1a(area) == h.hash;
        } else if (h.kind == speak::delta) {
            // A base of the reference's number may be another area than the sender's (the
            // provisional or the final of it): the header's hash tells the one it was.
            const std::size_t held = std::min(s.recent_count, Seat::kRecent);
            // Runs from the newest area back through the ring. With 20 decoded and room for 16, k
            // = 1 reads index 3 and k = 16 reads index 4.
            for (std::size_t k = 1; k <= held && !decoded; ++k) {
                const auto& [number, base] = s.recent[(s.recent_count - k) % Seat::kRecent];
                if (number != h.reference) continue;
                for (std::size_t i = 0; i < kAreaSize; ++i) area[i] ^= base[i];
                decoded = speak::fnv1a(area) == h.hash;
                // The same XOR a second time undoes a base that didn't fit, so that the next
                // candidate starts from the delta itself.
                if (!decoded)
                    for (std::size_t i = 0; i < kAreaSize; ++i) area[i] ^= base[i];
            }
        }
    }
    if (decoded) {
        s.recent[s.recent_count++ % Seat::kRecent] = {n, area};
        Seat::Node& node = s.node;
        // Must run before newest is replaced by number and area together. After 10, 11 and 11
        // again, earlier stays at 11 and earliest at 10.
        if (!node.earlier_valid) {
            node.earlier = area;
            node.earlier_number = n;
            node.earlier_valid = true;
        } else if (node.earlier_number < n) {
            node.earliest_number = node.earlier_number;
            node.earliest_frame_word = frame_word(node.earlier);
            node.earliest = true;
            node.earlier = area;
            node.earlier_number = n;
        }
        node.newest = area;
        node.number = n;
        node.valid = true;
        node.ring[node.received % 3] = area;
        ++node.received;
        // For a team seat the area is filed for take_real and checked against what the board was
        // already given. For other seats finals go on to pair and provisional ones wait aside.
        if (check_on_ && s.team) {
            s.real[n] = area;
            if (is_final) {
                s.finals.insert(n);
                trim(s.finals, s.newest_real);
                s.missed = false;
                woke = true;
                auto tf = s.taken_frames.find(n);
                // The board is now before the frame where this packet passed, so the packet will
                // pass again, this time with its final here. The old hold has no more use.
                if (tf != s.taken_frames.end() && board_frame() < tf->second) {
                    after.releases.push_back(tf->second);
                    s.taken_frames.erase(tf);
                }
            } else {
                woke = true;
            }
            auto taken = s.taken.find(n);
            if (taken != s.taken.end()) {
                std::optional<std::size_t> first;
                // Steps word by word and stops at the first difference. The header is compared in
                // full, but of each slot only the ranges named below, so a difference elsewhere
                // doesn't send the boards back.
                auto differs = [&](std::size_t from, std::size_t to) {
                    for (std::size_t i = from; i < to && !first; i += 4)
                        if (std::memcmp(taken->second.data() + i, area.data() + i, 4) != 0) first = i;
                };
                differs(0, kSlots);
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::size_t base = kSlots + kSlot * k;
                    differs(base + 4, base + 8);
                    differs(base + 16, base + 20);
                    differs(base + 212, base + 224);
                    differs(base + 256, base + 260);
                }
                if (first && hooks_.go_back) {
                    ++speak_differences_;
                    ++stats_.sent_again_changed;
                    if (std::getenv("SPEAK_DEBUG") && speak_differences_ <= kSpeakDebugLines)
                        after.lines.push_back(format("speak packet differed: seat %u packet %llu (%s): +%03zx taken %08x, its %08x\n",
                                                     static_cast<unsigned>(si), static_cast<unsigned long long>(n),
                                                     is_final ? "final" : "provisional", *first,
                                                     word(taken->second, *first), word(area, *first)));
                    // Where the taken packet passed the ring, else where it was taken.
                    auto passed = s.taken_frames.find(n);
                    if (passed != s.taken_frames.end()) ask_back(passed->second);
                    else if (s.taken_area_frames.count(n)) ask_back(s.taken_area_frames[n]);
                }
                // A provisional area becomes the new yardstick, so the final is measured against
                // the latest one that came. A final ends the matter: the records go and the held
                // frame is released.
                if (!is_final) {
                    taken->second = area;
                } else {
                    s.taken.erase(taken);
                    s.taken_area_frames.erase(n);
                    auto held = s.taken_frames.find(n);
                    if (held != s.taken_frames.end()) {
                        after.releases.push_back(held->second);
                        s.taken_frames.erase(held);
                    }
                }
            }
        } else if (check_on_) {
            if (!is_final) {
                s.provisional[n] = area;
                trim(s.provisional, std::max(s.newest_real, n));
                s.missed = false;
                woke = true;
            } else {
                auto guess = s.guesses.find(n);
                if (guess != s.guesses.end()) {
                    if (guess->second != area) ++stats_.guessed_wrong;
                    s.guesses.erase(guess);
                }
                auto made = s.made.find(n);
                // Asks back as soon as the final is seen to differ from the made area of the same
                // number, before pair has to wait for the frame to settle.
                if (made != s.made.end() && made->second != area && hooks_.go_back && correct_) {
                    ++stats_.sent_again_changed;
                    auto passed = s.made_passed.find(n);
                    if (passed != s.made_passed.end()) ask_back(passed->second);
                }
                s.real[n] = area;
                revisit_aside(si, after);
                pair(si, n, true, after);
            }
        }
        // A provisional number may be ahead of newest_real, which follows finals only, so the
        // larger of the two sets the floor.
        trim(s.real, std::max(s.newest_real, n));
    }
    bool base_here = false;
    for (std::size_t k = 1; k <= std::min(s.recent_count, Seat::kRecent); ++k)
        base_here = base_here || s.recent[(s.recent_count - k) % Seat::kRecent].first == h.reference;
    // Only a delta whose base number isn't among the recent areas waits. The oldest waiting one
    // makes room when all eight places are taken.
    if (!decoded && h.kind == speak::delta && !base_here && h.size == kAreaSize) {
        if (s.waiting.size() == Seat::kWaiting) s.waiting.pop_front();
        s.waiting.push_back({n, packet});
        return;
    }
    if (!decoded) return;
    // The packets that named this one as their base.
    std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> due;
    // Moved out of the queue before any is decoded, because each call below works on the same
    // queue and would upset this loop. Calling itself resolves chains: once 5 arrives, a waiting 6
    // built on it is decoded, then a 7 built on 6.
    for (auto it = s.waiting.begin(); it != s.waiting.end();) {
        const auto wh = speak::read_header(it->second);
        if (wh && wh->reference == n) {
            due.push_back(std::move(*it));
            it = s.waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [wn, wp] : due)
        if (!too_old(wn, s.newest_real)) take_area(si, wn, *speak::read_header(wp), wp, after, woke);
}

// --- the linked team's real packets -----------------------------------------------------------

void NodeCheck::take_real(std::size_t si, std::uint64_t n, std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kAreaSize || !speak::is_link_area(bytes)) return;
    After after;
    {
        std::unique_lock<std::mutex> g(mutex_);
        if (si >= seats_.size()) return;
        Seat& s = seats_[si];
        auto put = [&](const Area& a) {
            if (std::memcmp(bytes.data(), a.data(), kAreaSize) != 0) ++stats_.taken_as_real;
            std::memcpy(bytes.data(), a.data(), kAreaSize);
        };
        if (si != own_seat_ && s.team && hooks_.go_back) {
            auto have = [&] { return s.real.count(n) != 0 || s.provisional.count(n) != 0; };
            auto real_area = [&]() -> const Area& { return s.real.count(n) ? s.real[n] : s.provisional[n]; };
            const std::uint64_t frame = board_frame();
            // No wait when the area is here, when wait_test answers true for the frame before, or
            // when this seat already let one wait run out.
            if (!have() && !(hooks_.wait_test && hooks_.wait_test(frame == 0 ? 0 : frame - 1)) && !s.missed) {
                const auto t0 = std::chrono::steady_clock::now();
                // The wait lets go of mutex_, without which speak could not bring the area in. It
                // also ends early if the seat leaves the team or the go_back hook goes away.
                arrived_.wait_for(g, std::chrono::seconds(2), [&] { return have() || !hooks_.go_back || !s.team; });
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                ++stats_.waited;
                stats_.waited_s += seconds;
                if (seconds > 0.1)
                    after.lines.push_back(format("node check: seat %zu's packet %llu waited for %.0f ms at frame %llu (%s; its newest here %llu)\n",
                                                 si + 1, static_cast<unsigned long long>(n), seconds * 1000,
                                                 static_cast<unsigned long long>(frame),
                                                 have() ? "came" : "never came, guessed",
                                                 static_cast<unsigned long long>(s.node.number)));
                if (!have()) {
                    ++stats_.never_came;
                    s.missed = true;
                }
            }
            Area a;
            if (have()) {
                a = real_area();
            } else if (guess(si, n, a)) {
                ++stats_.guessed;
                s.guesses[n] = a;
                trim(s.guesses, n);
            } else {
                // Nothing to guess from, so the packet keeps its made area and isn't recorded as
                // taken.
                g.unlock();
                flush(after);
                return;
            }
            put(a);
            s.taken[n] = a;
            // frame was read before the wait. It is where take_area sends the boards back to if
            // the packet hasn't passed by then.
            s.taken_area_frames[n] = frame;
            s.took.insert(n);
            trim(s.taken, n);
            trim(s.taken_area_frames, n);
        } else if (correct_) {
            auto real = s.real.find(n);
            if (real != s.real.end()) put(real->second);
        }
    }
    flush(after);
}

// Builds the area of packet b from the newest real one by moving its counters on and repeating its
// last slot. It fails without a real area or when the newest one isn't older than b.
bool NodeCheck::guess(std::size_t si, std::uint64_t b, Area& out) const {
    const Seat& s = seats_[si];
    const Seat::Node& node = s.node;
    if (!node.valid || node.number >= b) return false;
    const std::uint64_t c = node.number;
    // One step for each six packets, used until two numbers give a measured rate.
    std::uint64_t d = (b - c) / 6;
    if (node.earliest && node.earliest_number < c) {
        const std::uint64_t e = node.earliest_number;
        const std::uint32_t g = node.earliest_frame_word, f = frame_word(node.newest);
        const std::uint32_t fg = f - g;
        // The measured rate, rounded to nearest. With frame words 50 at packet 100 and 52 at 104,
        // packet 110 gives (6 * 2 + 2) / 4 = 3. A frame word that went backwards wraps to a large
        // difference and fails the test above.
        if (f != g && fg < c - e) d = ((b - c) * fg + (c - e) / 2) / (c - e);
    }
    out = node.newest;
    const std::uint32_t old_count = count_of(out);
    const std::uint32_t add = static_cast<std::uint32_t>(d);
    set_word(out, 0x000, frame_word(out) + add);
    set_word(out, 0x058, sequence_of(out) + add);
    const std::uint32_t new_count = old_count + add;
    set_word(out, 0x01C, new_count);
    // The slots are moved on only if the one for the old count really carries it. Otherwise they
    // stay as received.
    if (word(out, slot_at(old_count) + 0xDC) == old_count) {
        const std::uint64_t own = board_frame();
        // Tested with != so that a count wrapping past its top still ends. With the count going
        // from 10 to 12 and the board at 500, slot 11 gets frame 499 and slot 12 gets 500, each
        // looking up the input of the frame before.
        for (std::uint32_t i = old_count + 1; i != new_count + 1; ++i) {
            std::memcpy(out.data() + slot_at(i), out.data() + slot_at(i - 1), kSlot);
            set_word(out, slot_at(i) + 0xDC, i);
            out[slot_at(i) + be(0xDA)] = static_cast<std::uint8_t>(i & 3);
            const std::uint64_t frame = own + i - new_count;
            if (frame != 0 && hooks_.board_input)
                if (auto input = hooks_.board_input(si, frame - 1))
                    set_word(out, slot_at(i) + 0x004, static_cast<std::uint32_t>(*input));
        }
    }
    return true;
}

// Corrects one made slot towards what the real area's three newest slots agree on. words is
// changed in place, offset is where the slot begins, and a slot that would run past the area is
// refused.
void NodeCheck::fix_slot(std::size_t si, std::array<std::uint32_t, 576>& words, std::uint32_t offset) {
    if (!switches_.fix || offset + kSlot > kAreaSize) return;
    After after;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (si >= seats_.size()) return;
        const Seat::Node& node = seats_[si].node;
        auto trace = [&] { return said_fix_++ < switches_.fix_trace; };
        if (!node.valid) {
            if (trace()) after.lines.push_back(format("fix: seat %zu record at +%03x: no real node yet\n", si, offset));
        } else {
            std::array<std::size_t, 4> order{0, 1, 2, 3};
            auto slot_count = [&](std::size_t k) { return word(node.newest, kSlots + kSlot * k + 0xDC); };
            // Highest count first. The stable sort keeps equal counts in slot order, so the choice
            // is the same each time.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return slot_count(a) > slot_count(b); });
            const std::size_t n1 = kSlots + kSlot * order[0], n2 = kSlots + kSlot * order[1], n3 = kSlots + kSlot * order[2];
            Area made;
            std::memcpy(made.data(), words.data(), kAreaSize);
            const Area& real = node.newest;
            const std::size_t enemy2 = 0x14 + 12 * 5;
            if (trace())
                after.lines.push_back(format("fix: seat %zu record at +%03x (count %u): real node %llu, its counts %u %u %u %u; enemy 2's +7 real %02x %02x %02x, made %02x, its flags %08x\n",
                                             si, offset, word(made, offset + 0xDC), static_cast<unsigned long long>(node.number),
                                             slot_count(0), slot_count(1), slot_count(2), slot_count(3),
                                             real[n1 + enemy2 + be(7)], real[n2 + enemy2 + be(7)], real[n3 + enemy2 + be(7)],
                                             made[offset + enemy2 + be(7)], word(made, offset + enemy2)));
            std::uint64_t fixes = 0;
            auto set = [&](std::size_t at, std::uint32_t v) {
                if (word(made, at) != v) {
                    set_word(made, at, v);
                    ++fixes;
                }
            };
            // Records 4 to 11. The first two words must be equal in all three real slots,
            // otherwise the made record is left as it is.
            for (std::size_t e = 4; e < 12; ++e) {
                const std::size_t r = 0x14 + 12 * e;
                bool same = true, zero = true;
                for (std::size_t w : {0, 4})
                    same &= word(real, n1 + r + w) == word(real, n2 + r + w) && word(real, n1 + r + w) == word(real, n3 + r + w);
                if (!same) continue;
                for (std::size_t n : {n1, n2, n3})
                    for (std::size_t i = 0; i < 12; ++i) zero &= real[n + r + i] == 0;
                // A record that is zero throughout in all three slots is cleared whole. For any
                // other the third word stays as made, and only the first two are copied.
                if (zero) {
                    for (std::size_t w : {0, 4, 8}) set(offset + r + w, 0);
                } else {
                    for (std::size_t w : {0, 4}) set(offset + r + w, word(real, n1 + r + w));
                }
            }
            for (std::size_t p = 0; p < kSlot; ++p) {
                // Positions 68 to 163 are the records dealt with above. Of records 0 to 3, one
                // whose first word is zero in the made slot is left alone: position 45 belongs to
                // the record at 20 + 2 * 12 = 44.
                if (!slot_mask_[p] || (p >= 68 && p <= 163)) continue;
                if (p >= 20 && p < 68 && word(made, offset + 20 + (p - 20) / 12 * 12) == 0) continue;
                const std::uint8_t v = real[n1 + p];
                // A byte is changed only when all three real slots hold the same value and the
                // made one differs, so bytes that vary from slot to slot stay as made.
                if (real[n2 + p] != v || real[n3 + p] != v || made[offset + p] == v) continue;
                made[offset + p] = v;
                ++fixes;
            }
            stats_.bytes_fixed += fixes;
            std::memcpy(words.data(), made.data(), kAreaSize);
        }
    }
    flush(after);
}

// --- the session's marks ----------------------------------------------------------------------

void NodeCheck::seat_taken(std::size_t si, std::uint64_t frame) {
    std::lock_guard<std::mutex> g(mutex_);
    if (si >= seats_.size()) return;
    Seat& s = seats_[si];
    s.compare_from = frame;
    if (si == own_seat_) {
        for (Seat& o : seats_) o.offset.reset();
    } else {
        s.offset.reset();
    }
    if (!s.excluded.empty() && s.excluded.back().second == kNone) s.excluded.back().second = frame;
}

// The frame itself still counts and the span begins with the one after. exclude_from at 200
// followed by seat_taken at 260 leaves the span from 201 up to, but without, 260.
void NodeCheck::exclude_from(std::size_t si, std::uint64_t frame) {
    std::lock_guard<std::mutex> g(mutex_);
    if (si >= seats_.size()) return;
    Seat& s = seats_[si];
    s.excluded.emplace_back(frame + 1, kNone);
    while (s.excluded.size() > kExcluded) s.excluded.pop_front();
    s.offset.reset();
}

// Returns a copy made under the lock, so the figures belong to one moment.
NodeCheckStats NodeCheck::stats() const {
    std::lock_guard<std::mutex> g(mutex_);
    return stats_;
}

}  // namespace tools
