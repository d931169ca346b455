// The network event log: what happened in network play (inputs that arrived, our own inputs, seats
// taken and idle, starts, delays, room messages handled and sent, the pacer's state, notes), kept
// in memory for the whole run in a ring of the last 60,000 events. Two readers turn it into text:
// a problem report (the last 300 seconds, as "net-events.txt") and a file beside a network game's
// recording (every event as it happens, flushed once a second by a detached writer thread).
//
// Recording formats nothing and takes one lock for a few assignments, so any thread may record.
// Lock order: the file writer's lock, then the store's; nothing takes them the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace net {

// Two lower-case hexadecimal digits per byte of the first min(length, maximum) bytes.
std::string hex_text(const std::uint8_t* bytes, std::size_t length, std::size_t maximum);

namespace events {

// The kinds and their numbers are the file's; the numbers never change.
enum class Kind : std::uint8_t {
    in = 1,       // peer: sender of an inputs message; seat: whose inputs; a: first frame; b: frames
    local = 2,    // seat: ours; a: the frame of our own inputs
    taken = 3,    // seat; a: the frame from which its player has the cabinet
    idle = 4,     // seat; a: the first frame with no more inputs from it
    started = 5,  // seat: ours (at or past the seat count: we watch); a: seats; b: join frame or 0
    note = 6,     // text: the note (a: the producer's number, not written)
    delay = 7,    // a: input delay in frames; b: the frame from which it holds
    msg = 8,      // peer: sender; a: the message's kind byte; b: its length; text: its first bytes in hex
    sent = 9,     // the same for a reliable message sent
    sync = 10,    // a: frames ahead; b: frames behind; text: the pacer's counters' growth
};

constexpr std::uint8_t kNoSeat = 255;

struct Event {
    double time = 0;  // seconds since the store was created (steady clock)
    std::uint8_t kind = 0;
    std::uint8_t peer_seat = kNoSeat;
    std::uint8_t seat = kNoSeat;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::string text;
    std::uint64_t seq = 0;  // from 1, without gaps, over the run
};

constexpr std::size_t kRingSize = 60000;

// The first line of every events file and report member.
extern const char* const kHeader;

void record(std::uint8_t kind, std::uint8_t peer_seat, std::uint8_t seat, std::uint64_t a, std::uint64_t b,
            std::string text = {});
inline void record(Kind kind, std::uint8_t peer_seat, std::uint8_t seat, std::uint64_t a, std::uint64_t b,
                   std::string text = {}) {
    record(static_cast<std::uint8_t>(kind), peer_seat, seat, a, b, std::move(text));
}

// The header and the events of the last `seconds` seconds; empty when no event is held.
std::string recent(double seconds);

// Ends the file being written (after writing its last events); with a non-empty path starts a new
// file there holding every event still held. A path that can't be opened is skipped silently.
void record_to(const std::string& path);

// One line of the file; empty for an unknown kind.
std::string format(const Event& event);

}  // namespace events
}  // namespace net
