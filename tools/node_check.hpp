// The node check: in the one-board mode this PC makes the other cabinets' link packets itself
// (made packets) while their own PCs send the real ones as speak packets. The check keeps both
// per seat, pairs each made packet with its real one, compares and counts the differences, asks
// the boards to go back when a packet already used was wrong, puts real packets in place of made
// ones for the linked team (waiting a bounded time, else guessing), and sends this PC's own
// packets as speak packets. One object per network game behind one mutex; network sends, the
// going-back call and the difference report happen after it is released.
//
// Map: the per-seat tables (Seat); the sender of our own packets; the entries (packet, speak,
// take_real, fix_slot and the session's marks); the pairing and comparing; the guess.
#pragma once

#include "tools/node_check_summary.hpp"
#include "tools/speak_packet.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tools {

// Whether our seat's packets go out at once (provisional, then final once settled) rather than
// only once settled: from the game's RAM (guest byte order), our seat out of the linked team. The
// team count is RAM byte 0x10065A, the team word 0x140128 and the sync word 0x14002C.
bool speaks_at_once(std::span<const std::uint8_t> ram, std::size_t seat);

// A node's link records by frame: those the slot fix corrected and the others, and how far its
// corrected records lie from the frames asked, once that is known.
struct NodeRecords {
    std::optional<std::int64_t> frame_offset;
    std::map<std::uint64_t, std::vector<std::uint8_t>> corrected, other;
};
// The node's corrected record at the frame moved by its offset; else, with `allow_other`, its
// other record at the frame itself; null when neither is there.
const std::vector<std::uint8_t>* find_node_record(const std::map<std::uint64_t, NodeRecords>& records,
                                                  std::uint64_t node, std::uint64_t frame, bool allow_other);

class NodeCheck {
public:
    static constexpr std::uint64_t kNone = ~0ull;
    static constexpr std::uint64_t kKeep = 600;       // numbers kept behind a seat's newest
    static constexpr std::size_t kOwnKept = 4096;     // our unsettled packets

    // A speak packet to send: final ones reliably, provisional ones as plain datagrams.
    using Send = std::function<void(std::uint64_t number, std::vector<std::uint8_t> packet, bool provisional)>;
    using Log = std::function<void(const std::string& line)>;

    struct Switches {
        std::uint64_t log_limit = 3;  // report lines of each kind
        bool debug = false;           // NODE_CHECK_DEBUG
        bool fix = false;             // NODE_FIX beginning with 1
        std::uint64_t fix_trace = 0;  // NODE_FIX_TRACE
        static Switches from_environment();
    };

    // What the one-board set-up and network play hand in; each may be empty.
    struct Hooks {
        std::function<bool(std::uint64_t frame)> settled;      // no rollback: none installed
        std::function<std::uint64_t()> own_frame;              // this PC's board's frame
        std::function<bool(std::uint64_t frame)> wait_test;    // true: don't wait for a late packet
        std::function<std::optional<std::uint64_t>(std::size_t seat, std::uint64_t frame)> board_input;
        std::function<void(std::uint64_t frame)> hold_frame, release_frame;
        std::function<void(std::uint64_t frame)> go_back;      // run the boards again from a frame
        std::function<void(const std::string& text, std::uint64_t frame)> difference;
    };

    NodeCheck(std::size_t seats, std::size_t own_seat, std::uint64_t cycles_per_frame, Send send, Log log = {},
              Switches switches = Switches::from_environment());
    ~NodeCheck();
    NodeCheck(const NodeCheck&) = delete;
    NodeCheck& operator=(const NodeCheck&) = delete;

    // Set before the boards run, or under way from the set-up's hooks.
    void set_hooks(Hooks hooks);
    void set_difference(std::function<void(const std::string&, std::uint64_t)> difference);
    void set_check_on(bool on);
    void set_speaking(bool on);
    void set_correct(bool on);
    void set_team(std::size_t seat, bool in);
    void set_not_compared(std::size_t seat, bool not_compared);

    // A link packet seen on this PC's ring after the board at `position`.
    void packet(std::size_t position, std::uint64_t number, std::uint64_t cycles, const std::vector<std::uint8_t>& bytes);
    // A seat's speak packet from the session.
    void speak(std::size_t seat, std::uint64_t number, const std::vector<std::uint8_t>& packet);
    // Just before made packet `number` of a seat goes into the ring: may put the real one in its place.
    void take_real(std::size_t seat, std::uint64_t number, std::vector<std::uint8_t>& bytes);
    // The slot fix of a made slot (NODE_FIX), from the seat's newest real areas.
    void fix_slot(std::size_t seat, std::array<std::uint32_t, 576>& area, std::uint32_t slot_offset);

    // The session's marks: a seat taken from a frame, a seat stepping aside after one.
    void seat_taken(std::size_t seat, std::uint64_t frame);
    void exclude_from(std::size_t seat, std::uint64_t frame);

    NodeCheckStats stats() const;
    std::string summary() const { return node_check_summary(stats()); }

    std::size_t seats() const;

    struct Seat;

private:
    struct Own {
        std::uint64_t frame = 0;
        bool area = false;
        std::uint32_t size = 0;
        std::uint64_t hash = 0;
        speak::Area bytes{};
    };
    // What an entry does once the mutex is released.
    struct After {
        std::vector<std::tuple<std::uint64_t, std::vector<std::uint8_t>, bool>> sends;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::uint64_t>> differences;
        std::uint64_t go_back = kNone;
        std::vector<std::uint64_t> releases, holds;
    };
    void flush(After& after);

    bool logs(std::uint64_t& count) const { return count++ < switches_.log_limit; }
    bool made_settled(std::uint64_t frame) const;
    std::uint64_t board_frame() const { return hooks_.own_frame ? hooks_.own_frame() : 0; }
    void own_packet(std::uint64_t number, std::uint64_t frame, const std::vector<std::uint8_t>& bytes, After& after);
    void made_packet(std::size_t s, std::uint64_t number, std::uint64_t frame, const std::vector<std::uint8_t>& bytes,
                     After& after);
    void team_packet(std::size_t s, std::uint64_t number, After& after);
    void take_area(std::size_t s, std::uint64_t number, const speak::Header& h, const std::vector<std::uint8_t>& packet,
                   After& after, bool& woke);
    void revisit_aside(std::size_t s, After& after);
    void whole_test(std::size_t s, std::uint64_t n, After& after);
    void pair(std::size_t s, std::uint64_t n, bool real_came, After& after);
    void compare(std::size_t s, std::uint64_t real_n, std::uint64_t made_n, After& after);
    void drop_old_made(std::size_t s, After& after);
    void back_to_frame_asked(After& after);
    void ask_back(std::uint64_t passed_at);
    bool guess(std::size_t s, std::uint64_t number, speak::Area& out) const;
    bool excluded(std::size_t s, std::uint64_t frame) const;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    const std::uint64_t cycles_per_frame_;
    const std::size_t own_seat_;
    const Send send_;
    const Log log_;
    const Switches switches_;
    Hooks hooks_;
    bool check_on_ = true, speaking_ = false, correct_ = false;
    std::vector<Seat> seats_;
    // Our own packets not yet sent final, and the sender's delta base.
    std::map<std::uint64_t, Own> own_;
    speak::Encoder encoder_;
    std::uint64_t asked_frame_ = kNone;
    NodeCheckStats stats_;
    std::uint64_t speak_differences_ = 0;
    std::array<bool, 512> slot_mask_{};
    std::array<bool, 256> header_mask_{};
    bool numbered_apart_said_ = false;
    // Report counts, one per kind of line.
    std::uint64_t said_whole_ = 0, said_bytes_ = 0, said_none_came_ = 0, said_other_count_ = 0, said_fix_ = 0;
};

}  // namespace tools
