// The hooks through which the one-board game reaches network play, the input table, rollback
// and the copies of the other boards, without knowing them. Each hook is a small closure over
// pointers to objects that outlive the game; none owns what it points to, and none holds two of
// their locks at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/backup/copies.hpp"
#include "run/one_board/game.hpp"

namespace m3 {
class Bus;
class LinkRing;
}  // namespace m3

namespace tools {
class InputTable;
class NetPlay;
namespace rollback {
class Linked;
}
}  // namespace tools

namespace tools::net_frame {

struct OneBoardSetUp {
    NetPlay* play = nullptr;
    InputTable* inputs = nullptr;           // null: no input table
    rollback::Linked* rollback = nullptr;   // null: no rollback links
    m3::LinkRing* ring = nullptr;           // null: no link ring
    std::vector<one_board::Board*> boards;  // the game's, by index
    bool own_seat = true;                   // false: a spectator, every other board run on
    uint64_t own_board = 0;
    uint64_t board_count = 1;
    bool copies = false;   // board copies kept here: copy_of and fetch_state
    bool search = false;   // fetch_state may take an older copy at or before the frame
    uint64_t rollback_reach = 0;
    uint64_t limit_frame = 0;  // frame_free answers false below it (0: none)
    bool arcade_link = false;   // the boards' link goes out through the arcade link
    bool real_packets = false;  // the other cabinets' real packets come (the node check's)
    int node_correct = -1;      // the safety net asked for: 1 yes, 0 no, -1 NODE_CORRECT's (read once)
    // The game's own numbers (side runs, coin window, ...); the set-up fills the rest.
    one_board::Game::Settings game;
    std::string prefix = "quarrend";

    // The session, each defaulting to play->session: the ask for a board's state at a frame, a
    // seat's kind (the room's seat view), and this board's frame.
    std::function<void(uint64_t board, uint64_t frame, bool whole)> ask_state;
    std::function<uint8_t(uint64_t board)> seat_kind;
    // A seat's frame as its timing report gives it: frame, ms since heard, round trip (ms, < 0:
    // unknown), age of the report (ms), backlog (frames). Nothing: no report.
    struct SeatReport {
        uint64_t frame = 0;
        int64_t heard_ms = -1, trip_ms = -1, age_ms = -1;
        uint64_t backlog = 0;
    };
    std::function<std::optional<SeatReport>(uint64_t board)> seat_report;
    // The other boards' frames as the side runs estimate them (nothing: no estimate).
    std::function<std::optional<uint64_t>(uint64_t board)> seats_ahead;
    // The frame this PC's own board is first backed up at: kNone while pending and unnamed;
    // empty: none pending.
    std::function<uint64_t()> ours_from;
    std::function<uint64_t()> own_frame;  // this PC's board's current frame
    // A copy of a board run on to the end of `frame` (the run loop's backup replay, a fresh board
    // of its own with the game's plain guest hook and the set-up's bus work each frame); nothing
    // when `go_on` or the inputs stopped it first. Throws what the run throws.
    struct RunOn {
        std::vector<uint8_t> state;
        uint64_t taken = 0, sent = 0;
        double seconds = 0;
    };
    using RunInputs = std::function<std::optional<std::array<uint8_t, 4>>(uint64_t frame)>;
    std::function<std::optional<RunOn>(uint64_t board, const backup::Copy& copy, backup::PacketHistory& history,
                                       const RunInputs& inputs, const one_board::Game::Settings::KeepGoing& go_on,
                                       uint64_t frame)>
        run_on;
    std::function<void(const std::string& line)> print;  // standard output when empty
    std::function<void(const std::string& text)> notice;
};

// Switches a network game to one-board mode while the boards stand: the game set up over the
// boards with its hooks, every other board whole here from now, rollback's kept extras and the
// safety net (NODE_CORRECT) installed. Returns this board's frame now (set_up.cpp).
uint64_t set_up_one_board(one_board::Game& game, const OneBoardSetUp& set_up);

// Fills the game's settings with its hooks and installs network play's.
void fill_one_board_hooks(one_board::Game& game, one_board::Game::Settings& settings, const OneBoardSetUp& set_up);
// Rollback keeps the staying board's Cabinets' state beside each of its snapshots and puts it back
// (kept_extras.cpp: the large buffers in pages shared with the keep before).
void install_kept_extras(rollback::Linked& linked, uint64_t own_board, remote::Cabinets& cabinets,
                         std::mutex& board_mutex);

// A seat's input word as the node check reads it: the word's first and third bytes active high
// (its second dropped), bit 32 set for present.
uint64_t node_input(uint32_t word);

// How many copies are being run on in this process just now.
int copies_running_on();

// The copy a board runs on from for `frame`: its current copy, else with `search` the newest older
// one at or before the frame. Nothing when neither is of a frame from 1 to `frame`.
std::optional<backup::Copy> copy_for(backup::Copies& copies, uint64_t board, uint64_t frame, bool search);

// NODE_SPOIL "N[,K]": from this board's frame N the first packet of another board (2304 bytes
// or more, not a ring record) picks that board and packet P; its packets P to P + 3K - 1 get bit
// 0x40 of byte 267 flipped. Chosen once for the process (several ring threads may ask).
class PacketSpoiler {
public:
    static constexpr size_t kMinPacket = 2304;
    static constexpr size_t kByte = 267;
    // `text` as the switch reads ("N", "N,K"; bases as in C); empty or N of 0: off.
    explicit PacketSpoiler(const char* text);
    bool on() const { return from_ != 0; }
    // True when it flipped the byte; `line` then says so.
    bool check(uint64_t board, uint64_t own_board, uint64_t own_frame, uint64_t number, std::vector<uint8_t>& bytes,
               std::string& line);

private:
    uint64_t from_ = 0, count_ = 1;
    std::atomic<uint64_t> board_{one_board::kNone}, first_{one_board::kNone};
};

// The spoiler on the ring's packets as their boards send them, so that the boards, the packet
// histories and the node check all take the spoiled bytes; each spoil's line to `print`.
void spoil_ring_packets(m3::LinkRing& ring, uint64_t own_board, std::function<uint64_t()> own_frame,
                        PacketSpoiler& spoiler, std::function<void(const std::string& line)> print);

}  // namespace tools::net_frame
