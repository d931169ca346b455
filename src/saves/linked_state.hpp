// Linked save states: a game of several linked cabinets saved as one stream (no file header): the
// tag "quarrend linked save state 1", the link ring's section as the ring writes it, each linked
// board's state as a blob in seat order, and the tag "end". Each board fills its slot at the end
// of its frame; the last one takes the ring's state and a worker thread assembles the whole off
// the frame. Also the state writer without the sound section (backups, rollback copies).
#pragma once

#include "m3/bus/board_state.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace m3 {
class Bus;
class LinkRing;
}  // namespace m3
namespace recomp {
class Context;
class FrameTiming;
}  // namespace recomp

namespace saves {

inline constexpr char kLinkedTag[] = "quarrend linked save state 1";

struct LinkedStateParts {
    std::vector<uint8_t> ring;                 // the link ring's section
    std::vector<std::vector<uint8_t>> boards;  // each board's state, in seat order
};

std::vector<uint8_t> write_linked_state(const LinkedStateParts& parts);
// The ring reads its own section (refusing another number of boards); each board's state goes
// into its buffer. A game without a ring (one board) has no ring section. Throws the state
// stream's "save state: ..." refusals.
void read_linked_state(std::span<const uint8_t> bytes, m3::LinkRing* ring, std::vector<std::vector<uint8_t>>& boards);
// True when the bytes begin with the linked state's tag.
bool is_linked_state(std::span<const uint8_t> bytes);

// One board's whole state into a 30 MiB reservation, with the sound section when one is given;
// `buffer` (its bytes dropped) is taken over.
std::vector<uint8_t> save_board_state(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                                      const m3::StateSection& sound, std::vector<uint8_t> buffer = {});
std::vector<uint8_t> save_without_sound(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus);

// The boards' slots of one save of every cabinet. A slot filled again in the same generation
// keeps the newer state; the first slot of a new generation empties the others.
class BoardSlots {
public:
    explicit BoardSlots(size_t boards) : slots_(boards) {}
    // True when every slot is filled after this one.
    bool put(size_t board, uint64_t generation, std::vector<uint8_t> state);
    // The filled states, the slots emptied.
    std::vector<std::vector<uint8_t>> take();
    size_t filled();
    uint64_t generation();

private:
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> slots_;
    size_t filled_ = 0;
    uint64_t generation_ = 0;
};

// The worker that assembles linked states off the frame, one after another, on a thread it starts
// on first use; releasing it finishes what is queued.
class LinkedStateWorker {
public:
    using Done = std::function<void(std::vector<uint8_t> state)>;
    LinkedStateWorker() = default;
    ~LinkedStateWorker();
    LinkedStateWorker(const LinkedStateWorker&) = delete;
    LinkedStateWorker& operator=(const LinkedStateWorker&) = delete;

    void queue(LinkedStateParts parts, Done done);
    // Waits until every queued state is done.
    void drain();

private:
    void run();
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::pair<LinkedStateParts, Done>> jobs_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

using LinkedPrinter = std::function<void(const std::string&)>;  // null: standard output
// Writes a complete linked state to its path, whole or not at all, with the log line ("Saved
// <path>: <n> linked boards, <bytes> bytes" or "cannot write <path>"); false when it failed.
bool write_linked_state_file(const std::string& path, std::span<const uint8_t> state, size_t boards,
                             const LinkedPrinter& print = {});

}  // namespace saves
