// Comm boards joined by an in-process link ring, each running the test program, driven by the
// test's own clock in place of the main boards.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "comm_board_fixture.hpp"
#include "m3/link/link_ring.hpp"

namespace m3::testing {

struct Passed {
  uint64_t seq, due;
  std::vector<uint8_t> bytes;
};

struct CommRing {
  LinkRing ring;
  std::vector<std::unique_ptr<CommBoard>> boards;
  std::vector<std::vector<Passed>> sent;  // by sender
  uint64_t frame = 0;
  bool threads = false;

  // Outbox mode runs every board on its own thread and flushes the outboxes at each frame's end;
  // direct mode steps the boards one after another in slices on this thread.
  CommRing(size_t n, const CommBoard::Config& config, bool outbox, bool boot_them = true) : ring(n), sent(n) {
    ring.state->via_outboxes = outbox;
    threads = outbox;
    ring.state->on_passed = [this, n](uint64_t receiver, uint64_t seq, uint64_t due, const std::vector<uint8_t>& b) {
      sent[(receiver + n - 1) % n].push_back({seq, due, b});
    };
    const std::vector<uint8_t> image = comm_program();
    for (size_t i = 0; i < n; ++i) {
      boards.push_back(std::make_unique<CommBoard>(ring.make_port(i), config));
      if (boot_them) boot(*boards.back(), image, uint16_t(n), uint16_t(i));
    }
  }

  static void run_frame(CommBoard& b, uint64_t from, uint64_t to) {
    for (int s = 1; s <= 16; ++s) b.run_until(from + (to - from) * s / 16);
    b.frame_tick();
  }

  void run(int frames) {
    for (int f = 0; f < frames; ++f, ++frame) {
      const uint64_t from = frame * frame_link_time, to = from + frame_link_time;
      if (threads) {
        std::vector<std::thread> run;
        for (auto& b : boards) run.emplace_back([&b, from, to] { run_frame(*b, from, to); });
        for (auto& t : run) t.join();
        ring.flush_outboxes();
      } else {
        for (int s = 1; s <= 16; ++s)
          for (auto& b : boards) b->run_until(from + (to - from) * s / 16);
        for (auto& b : boards) b->frame_tick();
      }
    }
  }
};

}  // namespace m3::testing
