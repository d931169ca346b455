#include "m3/link/link_ring.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "m3/state/tests/device_test_util.hpp"

namespace {

using m3::LinkRing;
using m3::LoopbackLink;
using m3::testing::error_of;
using Bytes = std::vector<uint8_t>;

void send(m3::NetLink& l, Bytes b) { l.send(b.data(), b.size()); }

TEST(LoopbackLink, GivesBackWhatItSends) {
  LoopbackLink l;
  EXPECT_TRUE(l.alone());
  EXPECT_EQ(l.peek(), nullptr);
  EXPECT_TRUE(l.receive().empty());
  send(l, {1, 2, 3});
  send(l, {});
  ASSERT_NE(l.peek(), nullptr);
  EXPECT_EQ(*l.peek(), (Bytes{1, 2, 3}));
  EXPECT_EQ(l.receive(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(l.receive().empty());
  EXPECT_EQ(l.peek(), nullptr);
  std::vector<Bytes> got;
  EXPECT_FALSE(l.exchange_all(nullptr, 0, &got));
  EXPECT_FALSE(l.exchanges_all());
}

TEST(LoopbackLink, SavesItsQueue) {
  LoopbackLink l;
  send(l, {1, 2, 3});
  send(l, {});
  auto bytes = m3::testing::saved(l);
  EXPECT_EQ(bytes.size(), 9u + 8 + 11 + 8);
  LoopbackLink m;
  send(m, {9});
  send(m, {9});
  send(m, {9});
  m3::testing::load(m, bytes);
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[0], (Bytes{1, 2, 3}));
  EXPECT_TRUE(m.packets[1].empty());
  EXPECT_EQ(m3::testing::saved(m), bytes);
  // A count that the bytes left cannot hold at 8 bytes a packet.
  bytes[9] = 3;
  EXPECT_EQ(error_of([&] { m3::testing::load(m, bytes); }), "save state: ends early");
}

TEST(LinkRing, OneBoardRingAndPortNumbers) {
  LinkRing r(0);
  auto p = r.make_port(0);
  EXPECT_TRUE(p->alone());
  send(*p, {5});
  EXPECT_EQ(p->receive(), (Bytes{5}));
  LinkRing three(3);
  EXPECT_EQ(three.make_port(4)->index, 1u);
  EXPECT_FALSE(three.make_port(0)->alone());
}

TEST(LinkRing, DelayHoldsFramesUntilDue) {
  LinkRing r(2);
  r.state->delay = 5;
  auto a = r.make_port(0), b = r.make_port(1);
  send(*a, {1});
  EXPECT_EQ(r.state->inbox[1].size(), 1u);
  EXPECT_EQ(b->peek(), nullptr);
  EXPECT_TRUE(b->receive().empty());
  b->set_time(4);
  EXPECT_TRUE(b->receive().empty());
  b->set_time(5);
  ASSERT_NE(b->peek(), nullptr);
  EXPECT_EQ(b->receive(), (Bytes{1}));
  EXPECT_EQ(r.state->received[1], 1u);
  EXPECT_EQ(r.state->taken[1], 1u);
}

TEST(LinkRing, OutboxModeDeliversAtTheFlushWithHooks) {
  LinkRing r(2);
  r.state->via_outboxes = true;
  std::vector<std::string> log;
  r.state->on_sent = [&](uint64_t s, uint64_t q, const Bytes&) { log.push_back("sent " + std::to_string(s) + " " + std::to_string(q)); };
  r.state->on_passed = [&](uint64_t to, uint64_t q, uint64_t due, const Bytes&) {
    log.push_back("passed " + std::to_string(to) + " " + std::to_string(q) + " " + std::to_string(due));
  };
  r.state->on_delivered = [&](uint64_t s, uint64_t at, const Bytes&) { log.push_back("delivered " + std::to_string(s) + " " + std::to_string(at)); };
  r.state->on_taken = [&](uint64_t b, uint64_t q, uint64_t due, uint64_t now) {
    log.push_back("taken " + std::to_string(b) + " " + std::to_string(q) + " " + std::to_string(due) + " " + std::to_string(now));
  };
  auto a = r.make_port(0), b = r.make_port(1);
  a->set_time(7);
  send(*a, {1});
  EXPECT_EQ(b->peek(), nullptr);
  b->set_time(100);
  EXPECT_TRUE(b->receive().empty());
  r.flush_outboxes();
  EXPECT_EQ(b->receive(), (Bytes{1}));
  EXPECT_EQ(log, (std::vector<std::string>{"sent 0 0", "passed 1 0 7", "delivered 0 7", "taken 1 0 7 100"}));
}

TEST(LinkRing, SkipSuppressAndHistory) {
  LinkRing r(2);
  auto a = r.make_port(0), b = r.make_port(1);
  r.state->to_skip[1] = 2;
  for (uint8_t i = 0; i < 3; ++i) send(*a, {i});
  EXPECT_EQ(r.state->taken[1], 2u);
  EXPECT_EQ(b->receive(), (Bytes{2}));
  r.state->to_suppress[0] = 1;
  send(*a, {9});
  EXPECT_EQ(r.state->sent[0], 3u);
  EXPECT_TRUE(b->receive().empty());
  for (int i = 0; i < 65; ++i) {
    send(*a, {uint8_t(i)});
    b->receive();
  }
  ASSERT_EQ(r.state->history[1].size(), 64u);
  EXPECT_EQ(r.state->history[1].front().bytes, (Bytes{1}));
  EXPECT_EQ(r.state->history[1].back().seq, 67u);
}

// Board 0 sends `sent` frames, board 1 takes `taken` of them; each saves after that.
struct TwoBoards {
  LinkRing r{2};
  std::unique_ptr<LinkRing::Port> a = r.make_port(0), b = r.make_port(1);
  void run(uint64_t sent, uint64_t taken, bool a_first) {
    auto save = [](m3::NetLink& l) { m3::testing::saved(l); };
    uint64_t s = 0, t = 0;
    if (!a_first) {
      // Board 1 runs ahead of board 0's save.
      for (; s < std::max(sent, taken); ++s) send(*a, {uint8_t(s)});
      for (; t < taken; ++t) b->receive();
      save(*b);
      // board 0 "saved" when it had sent `sent`: fake its mark from the counts then.
      r.state->saved[0] = 1;
      r.state->sent_at_save[0] = sent;
      return;
    }
    for (; s < sent; ++s) send(*a, {uint8_t(s)});
    save(*a);
    for (; t < taken; ++t) b->receive();
    save(*b);
  }
};

TEST(LinkRing, SavesTheFramesInFlight) {
  TwoBoards g;
  g.run(5, 3, true);
  ASSERT_TRUE(g.r.all_saved());
  auto bytes = m3::testing::saved(g.r);
  TwoBoards h;
  m3::testing::load(h.r, bytes);
  auto& s = *h.r.state;
  ASSERT_EQ(s.inbox[1].size(), 2u);
  EXPECT_EQ(s.inbox[1][0].seq, 3u);
  EXPECT_EQ(s.inbox[1][1].bytes, (Bytes{4}));
  EXPECT_EQ(s.taken[1], 3u);
  EXPECT_EQ(s.to_skip[1], 0u);
  EXPECT_EQ(s.sent[0], 5u);
  // Frames board 1 took after its save also count as in flight.
  TwoBoards late;
  late.run(5, 3, true);
  late.b->receive();
  auto again = m3::testing::saved(late.r);
  EXPECT_EQ(again, bytes);
}

TEST(LinkRing, LoadSkipsWhatALaterSaveAlreadyTook) {
  TwoBoards g;
  g.run(5, 7, false);
  auto bytes = m3::testing::saved(g.r);
  TwoBoards h;
  m3::testing::load(h.r, bytes);
  auto& s = *h.r.state;
  EXPECT_TRUE(s.inbox[1].empty());
  EXPECT_EQ(s.taken[1], 5u);
  EXPECT_EQ(s.to_skip[1], 2u);
  for (uint8_t i = 5; i < 8; ++i) send(*h.a, {i});
  EXPECT_EQ(h.b->receive(), (Bytes{7}));
}

TEST(LinkRing, SaveAndLoadRefusals) {
  LinkRing r(2);
  auto a = r.make_port(0);
  m3::testing::saved(*a);
  m3::State s;
  EXPECT_EQ(error_of([&] { r.transfer_state(s); }), "save state: not every linked board has saved");
  EXPECT_EQ(s.out.size(), 10u + 8u) << "nothing after the count";

  LinkRing three(3);
  for (uint64_t i = 0; i < 3; ++i) m3::testing::saved(*three.make_port(i));
  auto bytes = m3::testing::saved(three);
  EXPECT_EQ(error_of([&] { m3::testing::load(r, bytes); }), "save state: for another number of linked boards");
  // A frame count beyond what 24-byte frames could fill.
  bytes[18 + 24] = 2;
  EXPECT_EQ(error_of([&] { m3::testing::load(three, bytes); }), "save state: ends early");
  auto port = r.make_port(1);
  auto tag = m3::testing::saved(*port);
  EXPECT_EQ(tag, (Bytes{'r', 'i', 'n', 'g', ' ', 'p', 'o', 'r', 't', 0}));
  m3::testing::load(*port, tag);
}

TEST(LinkRing, Realignment) {
  LinkRing r(2);
  auto a = r.make_port(0), b = r.make_port(1);
  for (uint8_t i = 0; i < 4; ++i) send(*a, {i});
  for (int i = 0; i < 4; ++i) b->receive();
  r.align_sent(0, 4);
  EXPECT_EQ(r.state->to_suppress[0], 0u);
  r.align_sent(0, 1);
  EXPECT_EQ(r.state->to_suppress[0], 3u);
  // The board's new state had taken 2 frames: the last two are delivered again, oldest first.
  r.align_taken(1, 2);
  EXPECT_EQ(r.state->taken[1], 2u);
  EXPECT_EQ(r.state->received[1], 2u);
  EXPECT_EQ(b->receive(), (Bytes{2}));
  EXPECT_EQ(b->receive(), (Bytes{3}));
  // Having consumed more elsewhere: the difference is skipped on arrival.
  r.align_taken(1, 6);
  EXPECT_EQ(r.state->to_skip[1], 2u);
}

}  // namespace

namespace {

// Network play's use of the ring: three boards, each on its own thread, in outbox mode with a
// delay, flushed at the frame barrier; the game is saved at one barrier and a copy of the ring
// loaded from that record goes on exactly as the original.
struct LinkedGame {
  static constexpr uint64_t boards = 3, frame_cycles = 1000, delay = 2500;
  m3::LinkRing ring{boards};
  std::vector<std::unique_ptr<LinkRing::Port>> ports;
  std::vector<std::vector<Bytes>> got = std::vector<std::vector<Bytes>>(boards);

  LinkedGame() {
    ring.state->via_outboxes = true;
    ring.state->delay = delay;
    for (uint64_t i = 0; i < boards; ++i) ports.push_back(ring.make_port(i));
  }
  // Frames [from, to): every board sends one packet a frame and takes whatever is due.
  void run(uint64_t from, uint64_t to) {
    for (uint64_t f = from; f < to; ++f) {
      std::vector<std::thread> threads;
      for (uint64_t i = 0; i < boards; ++i)
        threads.emplace_back([&, i] {
          auto& p = *ports[i];
          p.set_time(f * frame_cycles);
          send(p, {uint8_t(i), uint8_t(f)});
          for (Bytes b = p.receive(); !b.empty(); b = p.receive()) got[i].push_back(b);
        });
      for (auto& t : threads) t.join();
      ring.flush_outboxes();  // the frame barrier
    }
  }
  Bytes save() {
    for (auto& p : ports) m3::testing::saved(*p);
    return m3::testing::saved(ring);
  }
};

TEST(LinkRing, ThreadedOutboxRingSavesAndGoesOnTheSame) {
  LinkedGame a;
  a.run(0, 10);
  // Board i takes board i - 1's packets, in order, each once, none before it is due.
  for (uint64_t i = 0; i < LinkedGame::boards; ++i) {
    uint64_t up = (i + LinkedGame::boards - 1) % LinkedGame::boards;
    ASSERT_EQ(a.got[i].size(), 7u) << "frames 0..6 are due by frame 9";
    for (size_t k = 0; k < a.got[i].size(); ++k) EXPECT_EQ(a.got[i][k], (Bytes{uint8_t(up), uint8_t(k)}));
  }
  Bytes record = a.save();
  LinkedGame b;
  m3::testing::load(b.ring, record);
  b.got = a.got;
  a.run(10, 20);
  b.run(10, 20);
  EXPECT_EQ(b.got, a.got);
  EXPECT_EQ(a.got[0].size(), 17u);
}

}  // namespace
