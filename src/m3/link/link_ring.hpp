// Two links between net boards in one process. A loopback link joins a board to itself, as on a
// cabinet whose link cable loops back. A link ring joins the net boards of several cabinets: board
// i sends to board i + 1 and the last to board 0. Every frame carries a due time and a sequence
// number, and the ring keeps the counters that let a linked game be saved consistently while its
// boards run on their own threads (outbox mode), and realigned when one board's state is replaced.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "m3/link/net_board.hpp"

namespace m3 {

class LoopbackLink final : public NetLink {
public:
  std::deque<std::vector<uint8_t>> packets;

  void send(const uint8_t* bytes, size_t length) override { packets.emplace_back(bytes, bytes + length); }
  std::vector<uint8_t> receive() override;
  const std::vector<uint8_t>* peek() override { return packets.empty() ? nullptr : &packets.front(); }
  bool alone() const override { return true; }
  void set_time(uint64_t) override {}
  bool exchanges_all() const override { return false; }
  bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
  void transfer_state(State& s) override;

  static constexpr uint64_t min_packet_size = 8;  // a packet's length in the stream
};

class LinkRing {
public:
  using Queue = std::deque<RingFrame>;

  struct State {
    std::vector<Queue> inbox, outbox;
    std::vector<uint64_t> received, sent, taken, to_skip;
    uint64_t delay = 0;
    bool via_outboxes = false;
    std::function<void(uint64_t sender, uint64_t sent_at, const std::vector<uint8_t>&)> on_delivered;
    std::function<void(uint64_t board, uint64_t seq, uint64_t due, uint64_t now)> on_taken;
    std::function<void(uint64_t receiver, uint64_t seq, uint64_t due, const std::vector<uint8_t>&)> on_passed;
    std::function<void(uint64_t sender, uint64_t seq, const std::vector<uint8_t>&)> on_sent;
    // A packet as its board sends it, before anything else sees it: the one hook that may change
    // its bytes (a test switch spoils some to try the check of the boards' packets).
    std::function<void(uint64_t sender, uint64_t seq, std::vector<uint8_t>&)> on_sending;
    std::vector<uint8_t> saved;
    std::vector<uint64_t> sent_at_save, taken_at_save, received_at_save;
    std::vector<Queue> after_save, history;
    std::vector<uint64_t> to_suppress;

    explicit State(uint64_t n);
    uint64_t boards() const { return received.size(); }
    void deliver(RingFrame frame, uint64_t to);
  };

  class Port final : public NetLink {
  public:
    std::shared_ptr<LinkRing::State> ring_state;
    uint64_t index = 0;
    uint64_t now = 0;

    Port(std::shared_ptr<LinkRing::State> state, uint64_t board)
        : ring_state(std::move(state)), index(board % ring_state->boards()) {}
    void send(const uint8_t* bytes, size_t length) override;
    std::vector<uint8_t> receive() override;
    const std::vector<uint8_t>* peek() override;
    bool alone() const override { return ring_state->boards() == 1; }
    void set_time(uint64_t link_time) override { now = link_time; }
    bool exchanges_all() const override { return false; }
    bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
    void transfer_state(m3::State& s) override;
  };

  static constexpr size_t history_limit = 64;

  explicit LinkRing(uint64_t count) : state(std::make_shared<State>(count)) {}

  std::unique_ptr<Port> make_port(uint64_t board) const {
    return std::make_unique<Port>(state, board);
  }
  void flush_outboxes();
  bool all_saved() const;
  void forget_save(uint64_t board);
  void transfer_state(m3::State& s);
  void align_sent(uint64_t board, uint64_t sent_there);
  void align_taken(uint64_t board, uint64_t taken_there);

  std::shared_ptr<State> state;
};

}  // namespace m3
