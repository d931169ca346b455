/*
 * Carries packets between boards in one process. A port stamps each outgoing frame with a due time
 * and the sender's next number, then puts it in the next board's inbox, or in the sender's outbox
 * until flush_outboxes moves it on. The receiving port hands it over once its own time reaches the
 * due time. All ports of a ring share one State, and each port has to save before the ring does,
 * because the ring writes the marks the ports leave there.
 */
#include "m3/link/link_ring.hpp"

#include <algorithm>

#include "m3/state/state.hpp"

namespace m3 {

namespace {

void transfer_frame(m3::State& s, RingFrame& f) {
  s.values(f.due, f.seq);
  s.byte_vector(f.bytes);
}

}  // namespace

std::vector<uint8_t> LoopbackLink::receive() {
  if (packets.empty()) return {};
  std::vector<uint8_t> p = std::move(packets.front());
  packets.pop_front();
  return p;
}

void LoopbackLink::transfer_state(State& s) {
  s.tag("loopback");
  uint64_t n = s.count(packets.size(), min_packet_size);
  if (s.loading) packets.resize(size_t(n));
  for (auto& p : packets) s.byte_vector(p);
}

LinkRing::State::State(uint64_t count) {
  uint64_t n = count ? count : 1;
  inbox.resize(n);
  outbox.resize(n);
  received.assign(n, 0);
  sent.assign(n, 0);
  taken.assign(n, 0);
  to_skip.assign(n, 0);
  saved.assign(n, 0);
  sent_at_save.assign(n, 0);
  taken_at_save.assign(n, 0);
  received_at_save.assign(n, 0);
  after_save.resize(n);
  history.resize(n);
  to_suppress.assign(n, 0);
}

// A frame the receiver's state has already consumed is dropped here: it counts as taken but not as
// received, and never reaches the inbox.
void LinkRing::State::deliver(RingFrame frame, uint64_t to) {
  if (to_skip[to] > 0) {
    --to_skip[to];
    ++taken[to];
    return;
  }
  inbox[to].push_back(std::move(frame));
}

void LinkRing::Port::send(const uint8_t* bytes, size_t length) {
  auto& r = *ring_state;
  uint64_t i = index, next = (i + 1) % r.boards();
  if (r.to_suppress[i] > 0) {  // the ring already has this frame from the board's earlier life
    --r.to_suppress[i];
    return;
  }
  RingFrame f{r.delay + now, r.sent[i]++, std::vector<uint8_t>(bytes, bytes + length)};
  if (r.on_sending) r.on_sending(i, f.seq, f.bytes);
  if (r.on_sent) r.on_sent(i, f.seq, f.bytes);
  if (r.on_passed) r.on_passed(next, f.seq, f.due, f.bytes);
  // In outbox mode a send leaves the next board's inbox alone, so that board can read it on its
  // own thread until the flush.
  if (r.via_outboxes) {
    r.outbox[i].push_back(std::move(f));
    return;
  }
  if (r.on_delivered) r.on_delivered(i, now, f.bytes);
  r.deliver(std::move(f), next);
}

std::vector<uint8_t> LinkRing::Port::receive() {
  auto& r = *ring_state;
  uint64_t i = index;
  auto& in = r.inbox[i];
  if (in.empty() || in.front().due > now) return {};
  RingFrame& f = in.front();
  // The copies for a later save and for align_taken must be made before the bytes are moved out
  // below.
  if (r.saved[i]) r.after_save[i].push_back(f);
  if (r.on_taken) r.on_taken(i, f.seq, f.due, now);
  r.history[i].push_back(f);
  while (r.history[i].size() > history_limit) r.history[i].pop_front();
  std::vector<uint8_t> bytes = std::move(f.bytes);
  in.pop_front();
  ++r.received[i];
  ++r.taken[i];
  return bytes;
}

const std::vector<uint8_t>* LinkRing::Port::peek() {
  auto& in = ring_state->inbox[index];
  if (in.empty() || in.front().due > now) return nullptr;
  return &in.front().bytes;
}

void LinkRing::Port::transfer_state(m3::State& s) {
  s.tag("ring port");
  if (s.loading) return;
  // The board's save mark: how far it had got when its state was saved.
  auto& r = *ring_state;
  uint64_t i = index;
  r.saved[i] = 1;
  r.sent_at_save[i] = r.sent[i];
  // Frames still to be skipped were already consumed by this board's state, so they belong in its
  // mark.
  r.taken_at_save[i] = r.taken[i] + r.to_skip[i];
  r.received_at_save[i] = r.received[i];
  r.after_save[i].clear();
}

// Writes into other boards' inboxes without a lock, so it has to run while no port is in use.
void LinkRing::flush_outboxes() {
  auto& r = *state;
  uint64_t n = r.boards();
  for (uint64_t i = 0; i < n; ++i) {
    for (auto& f : r.outbox[i]) {
      if (r.on_delivered) r.on_delivered(i, f.due - r.delay, f.bytes);
      r.deliver(std::move(f), (i + 1) % n);
    }
    r.outbox[i].clear();
  }
}

bool LinkRing::all_saved() const {
  return std::all_of(state->saved.begin(), state->saved.end(), [](uint8_t f) { return f != 0; });
}

void LinkRing::forget_save(uint64_t board) {
  if (board >= state->boards()) return;
  state->saved[board] = 0;
  state->after_save[board].clear();
}

void LinkRing::transfer_state(m3::State& s) {
  auto& r = *state;
  s.tag("link ring");
  uint64_t n = r.boards();
  s.value(n);
  if (s.loading && n != r.boards()) s.fail("save state: for another number of linked boards");
  if (!s.loading && !all_saved()) s.fail("save state: not every linked board has saved");
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t p = (k + n - 1) % n;
    if (!s.loading) {
      uint64_t S = r.sent_at_save[p], L = r.taken_at_save[k], X = r.received_at_save[k];
      // Frames in flight between p's save and k's: those k took after saving, those not yet
      // taken, and those p had not yet flushed.
      std::vector<RingFrame> flight;
      for (const Queue* q : {&r.after_save[k], &r.inbox[k], &r.outbox[p]})
        for (auto& f : *q)
          if (f.seq >= L && f.seq < S) flight.push_back(f);
      s.values(S, L, X);
      s.list(flight, RingFrame::min_stream_size, transfer_frame);
      continue;
    }
    uint64_t S = 0, L = 0, X = 0;
    s.values(S, L, X);
    std::vector<RingFrame> flight;
    s.list(flight, RingFrame::min_stream_size, transfer_frame);
    // A receiver that saved later than its sender holds frames the restored sender will send
    // again: S = 5 and L = 7 give taken 5 and to_skip 2, so frames 5 and 6 are dropped on arrival.
    uint64_t t = std::min(S, L);
    r.sent[p] = S;
    r.taken[k] = t;
    r.to_skip[k] = L - t;
    r.received[k] = X;
    r.inbox[k].assign(std::make_move_iterator(flight.begin()), std::make_move_iterator(flight.end()));
    r.outbox[p].clear();
    auto& h = r.history[k];
    while (!h.empty() && h.back().seq >= t) h.pop_back();
  }
}

// Counts the frames a replaced board will send a second time: if the ring has 4 and the new state
// had sent 1, the next 3 sends are swallowed.
void LinkRing::align_sent(uint64_t b, uint64_t sent_there) {
  auto& r = *state;
  if (b >= r.boards()) return;
  if (r.sent[b] > sent_there) r.to_suppress[b] += r.sent[b] - sent_there;
}

void LinkRing::align_taken(uint64_t b, uint64_t there) {
  auto& r = *state;
  if (b >= r.boards()) return;
  uint64_t n = r.boards();
  uint64_t g = r.taken[b], l = r.to_skip[b];
  if (g + l < there) {  // consumed more elsewhere than delivered here: skip the rest on arrival
    r.to_skip[b] = there - g;
    return;
  }
  // Some skips are pending. With g = 5, l = 2 and there = 6, one skip remains and nothing is
  // delivered again; when there is below g, the skips are cancelled and redelivery follows.
  if (l > 0) {
    r.to_skip[b] = g < there ? there - g : 0;
    if (there == r.to_skip[b] + r.taken[b]) return;
  }
  // Deliver again what the replaced state has not seen yet, oldest first.
  Queue copies;
  for (auto& f : r.history[b])
    if (f.seq >= there && f.seq < g) copies.push_back(f);
  Queue& next = r.via_outboxes ? r.outbox[(b + n - 1) % n] : r.inbox[b];
  next.insert(next.begin(), copies.begin(), copies.end());
  uint64_t c = copies.size();
  // The copies will be counted again by receive, so both counters go back by the number found in
  // the history, which holds at most 64 frames.
  r.received[b] = r.received[b] > c ? r.received[b] - c : 0;
  r.taken[b] = r.taken[b] > c ? r.taken[b] - c : 0;
}

}  // namespace m3
