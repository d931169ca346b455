#include "m3/comm/comm_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "comm_board_fixture.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/switches.hpp"

namespace {

using m3::CommBoard;
using namespace m3::testing;

TEST(CommBoard, NewBoardIsHeldAndKeepsPace) {
  CommBoard b;
  EXPECT_TRUE(b.held_in_reset);
  b.run_until(166'000'000 * 3 + 83'000'000);  // 3.5 seconds of link time
  EXPECT_EQ(b.clock(), 35'000'000u);
  EXPECT_EQ(b.to_link_time(b.clock()), 166'000'000u * 3 + 83'000'000);
  host_poke16(b, 0x1234, 0xBEEF);
  EXPECT_EQ(ram16(b, 0x1234), 0xBEEF);
  EXPECT_EQ(host_peek(b, 0x1234), 0xBE);
  EXPECT_EQ(b.read8(host_ram + 0x1234 * 2 + 2), 0);  // slot bytes 2 and 3 read 0
  EXPECT_EQ(b.describe(),
            "68000 board, held in reset, PC 000000, 35000000 cycles; status0 0000, status1 0000; IRQs 2:0 4:0 5:0 "
            "6:0; packets 0 out, 0 in, 0 second passes; table reads 0 of the count, 0 earlier, 0 as came; set up "
            "as master");
  host_poke(b, 0x401, 1);
  EXPECT_NE(b.describe().find("set up as slave"), std::string::npos);
  std::vector<uint8_t> buf(0x10001);
  EXPECT_FALSE(b.copy_shared_ram(buf.data(), 0x10001));
}

TEST(CommBoard, RegisterFileFromBothSides) {
  CommBoard b;
  b.write16(host_regs + 4 * 5, 0x1234);
  EXPECT_EQ(b.regs[5], 0x3412);
  EXPECT_EQ(b.cpu->read16(0xC0000 + 2 * 5), 0x3412);
  EXPECT_EQ(b.cpu->read16(0xC0100 + 2 * 5), 0x3412);  // the register window repeats every 256 bytes
  EXPECT_EQ(b.read32(host_regs + 4 * 5), 0x12340000u);
  EXPECT_EQ(b.read16(host_regs + 4 * 5), 0x1234u);
  b.write32(host_regs + 4 * 6, 0xABCD5678);
  EXPECT_EQ(b.regs[6], 0xCDAB);
  b.write8(host_regs + 4 * 7 + 1, 0x99);
  b.write8(host_regs + 4 * 7 + 2, 0x77);  // slot bytes 2 and 3 are ignored
  EXPECT_EQ(b.regs[7], 0x9900);

  cpu_reg_byte(b, 0x20, 0x34);
  cpu_reg_byte(b, 0x20, 0x12);
  EXPECT_EQ(b.rx_addr, 0x1234);

  for (unsigned r : {0x08u, 0x0Cu, 0x41u}) {
    b.write16(host_regs + 4 * r, 0xFFFF);
    b.cpu->write16(0xC0000 + 2 * r, 0x5555);
    EXPECT_EQ(b.regs[r], 0x5555);
    EXPECT_EQ(b.cpu->read16(0xC0000 + 2 * r), r == 0x41 ? 0x00A0 : 5) << r;
    EXPECT_EQ(b.read8(host_regs + 4 * r), r == 0x41 ? 0xA0 : 5) << r;
  }
}

TEST(CommBoard, SharedRamBanksAndAddressXor) {
  CommBoard b;
  // With the bank swap the PowerPC sees bank 1 while the 68000 works in bank 0.
  b.write32(host_bank_window + 0x40, 0x11223344);
  EXPECT_EQ(b.comm_ram[0x10000 + 0x43], 0x11);
  EXPECT_EQ(b.comm_ram[0x10000 + 0x40], 0x44);
  EXPECT_EQ(b.cpu->read16(0x80040), 0);
  b.cpu->write16(0x40000, 1);  // the 68000 flips its bank
  EXPECT_EQ(b.control, 1);
  EXPECT_EQ(b.cpu->read16(0x80042), 0x2211);
  EXPECT_EQ(b.cpu->read8(0x40001), 1);
  EXPECT_EQ(b.read32(host_bank_window + 0x40), 0u);  // now the PowerPC sees bank 0
  std::vector<uint8_t> buf(0x10000);
  b.comm_ram[0x7F] = 0x5A;
  ASSERT_TRUE(b.copy_shared_ram(buf.data(), uint32_t(buf.size())));
  EXPECT_EQ(buf[0x7C], 0x5A);

  CommBoard::Config c = CommBoard::old_link_preset();
  CommBoard old(nullptr, c);
  old.write8(host_bank_window + 0x10, 0x66);
  EXPECT_EQ(old.comm_ram[0x13], 0x66);  // no swap: both see bank 0
  EXPECT_EQ(old.cpu->read8(0x80013), 0x66);
}

TEST(CommBoard, InterruptSourcesAndLevels) {
  CommBoard b;
  b.write8(host_regs + 4 * 0x44, 1);
  EXPECT_EQ(b.irq_pending, 0x04);
  EXPECT_EQ(b.cpu->interrupt_level(), 2);
  b.cpu->write16(0x400E0, 0);  // self-raised level 5
  EXPECT_EQ(b.cpu->interrupt_level(), 5);
  b.cpu->write16(0x40040, 0);
  EXPECT_EQ(b.cpu->interrupt_level(), 2);
  b.cpu->write16(0x400A0, 0);
  EXPECT_EQ(b.cpu->interrupt_level(), 0);
  EXPECT_EQ(b.regs[0] & 1, 1);
  b.regs[0] = 0;
  b.cpu->write8(0x400A1, 0);  // again, with nothing pending: bit 0 still set
  EXPECT_EQ(b.regs[0], 1);
  EXPECT_EQ(b.latches[0xA0 / 2], 0);
  b.cpu->write8(0x40001, 0x33);  // a byte at an odd address is the low half
  EXPECT_EQ(b.control, 0x33);

  CommBoard::Config c;
  c.self_irq5 = 0;
  CommBoard quiet(nullptr, c);
  quiet.cpu->write16(0x400E0, 0);
  EXPECT_EQ(quiet.irq_pending, 0);
}

TEST(CommBoard, FrameTicks) {
  const std::vector<uint8_t> image = comm_program();
  struct Case {
    const char* name;
    bool slave;
    uint32_t frame_irqs;
    int32_t slave_frame_irqs;
    uint64_t ticks;  // level-5 interrupts after one frame
  } cases[] = {
      {"master", false, 1, 0, 1},
      {"slave", true, 1, 0, 0},
      {"old-link slave", true, 1, -1, 1},
      {"three per frame", false, 3, 0, 3},
  };
  for (const Case& k : cases) {
    CommBoard::Config c;
    c.frame_irqs = k.frame_irqs;
    c.slave_frame_irqs = k.slave_frame_irqs;
    CommBoard b(nullptr, c);
    b.frame_tick();  // held: nothing
    EXPECT_EQ(b.irq_pending, 0) << k.name;
    boot(b, image, 1, 0);
    host_poke16(b, 0x400, k.slave ? 1 : 0);
    b.frame_tick();
    if (k.frame_irqs == 3) {
      EXPECT_EQ(b.frame_irq_interval, 57'946u);
      EXPECT_EQ(b.next_frame_irq, b.clock() + 57'946);
      EXPECT_EQ(b.frame_irqs_left, 2u);
    }
    EXPECT_EQ((b.irq_pending >> 5) & 1, k.ticks ? 1 : 0) << k.name;
    if (k.slave) continue;  // a slave alone on its loopback link only ever hears itself
    b.run_until(frame_link_time);
    EXPECT_EQ(b.irqs_taken[5], k.ticks) << k.name;
    EXPECT_EQ(ram16(b, prog::frames), k.ticks) << k.name;
  }
}

TEST(CommBoard, FirstInterruptDelayAndTimerMode) {
  const std::vector<uint8_t> image = comm_program();
  CommBoard::Config c;
  c.first_irq_delay = 0.5;
  CommBoard delayed(nullptr, c);
  boot(delayed, image, 1, 0);
  delayed.frame_tick();
  EXPECT_EQ(delayed.irq_pending, 0);
  delayed.run_until(frame_link_time / 2 - 1000);
  EXPECT_EQ(delayed.irqs_taken[5], 0u);
  delayed.run_until(frame_link_time / 2 + 1000);
  EXPECT_EQ(delayed.irqs_taken[5], 1u);

  c = CommBoard::Config{};
  c.frame_irqs = 0;  // the periodic timer at 100 Hz
  CommBoard timed(nullptr, c);
  timed.run_until(166'000'000);  // held for a second
  boot(timed, image, 1, 0);
  EXPECT_EQ(timed.clock(), 10'000'000u);  // the release keeps the clock
  EXPECT_EQ(timed.next_timer, 10'100'000u);
  timed.run_until(2 * 166'000'000 + 166'000);
  EXPECT_EQ(timed.irqs_taken[5], 100u);
}

TEST(CommBoard, TimerFarBehindTheClockCatchesUpAtOnce) {
  // A looped-back link that counts the ring services, so that a run spinning on the timer ends the test.
  struct Counting final : m3::NetLink {
    m3::LoopbackLink inner;
    int peeks = 0;
    void send(const uint8_t* bytes, size_t length) override { inner.send(bytes, length); }
    std::vector<uint8_t> receive() override { return inner.receive(); }
    const std::vector<uint8_t>* peek() override {
      if (++peeks > 1000) throw std::runtime_error("the run keeps servicing without moving on");
      return inner.peek();
    }
    bool alone() const override { return true; }
    void set_time(uint64_t) override {}
    bool exchanges_all() const override { return false; }
    bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
    void transfer_state(m3::State& s) override { inner.transfer_state(s); }
  };
  CommBoard::Config c;
  c.frame_irqs = 0;
  CommBoard b(std::make_unique<Counting>(), c);
  boot(b, comm_program(), 1, 0);
  // As a damaged state may leave it: the timer's next firing long before the clock.
  b.cpu->set_clock(int64_t(1) << 40);
  b.next_timer = 0;
  ASSERT_NO_THROW(b.run_until(b.to_link_time(b.clock()) + 20'000));
  EXPECT_GT(b.next_timer, b.clock());
  EXPECT_LE(b.next_timer, b.clock() + 100'000);
}

TEST(CommBoard, HoldStopsTheSliceAndOnlyMovesTheClock) {
  CommBoard b;
  boot(b, comm_program(), 1, 0);
  b.run_until(1'000'000);
  const uint32_t pc = b.cpu->pc();
  b.write8(host_regs + 4 * 0x60, 0);
  EXPECT_TRUE(b.held_in_reset);
  b.run_until(50'000'000);
  EXPECT_EQ(b.cpu->pc(), pc);
  EXPECT_EQ(b.clock(), b.to_clock(50'000'000));
  b.write8(host_regs + 4 * 0x60, 2);  // released again: the program starts over at the main board's time
  EXPECT_FALSE(b.held_in_reset);
  EXPECT_EQ(b.cpu->pc(), 0x600u);
  EXPECT_EQ(b.clock(), b.to_clock(50'000'000));
  b.write8(host_regs + 4 * 0x60, 3);  // non-zero while running changes nothing
  EXPECT_EQ(b.cpu->pc(), 0x600u);
}

uint32_t find(const std::vector<uint8_t>& image, std::vector<uint8_t> pattern) {
  auto at = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
  if (at == image.end()) throw std::runtime_error("pattern not in the program");
  return uint32_t(at - image.begin());
}

// Runs single instructions until the 68000 stands at `pc` with nothing pending.
void step_to(CommBoard& b, uint32_t pc) {
  for (int i = 0; i < 100'000 && !(b.cpu->pc() == pc && b.cpu->flags() == 0); ++i) b.cpu->execute_one();
  ASSERT_EQ(b.cpu->pc(), pc);
}

// Idle loops of both forms, run with and without the skip through frames that wake them: the same RAM,
// registers and clock at the end, with iterations skipped on the way.
TEST(CommBoard, IdleSkipChangesOnlyTime) {
  const std::vector<uint8_t> image = comm_program();
  const bool was = m3::net_idle_skip();
  for (uint16_t kind : {uint16_t(0), uint16_t(1)}) {
    CommBoard fast, slow;
    boot(fast, image, 1, 0, kind);
    boot(slow, image, 1, 0, kind);
    for (uint64_t t = 0, frame = 0; t < 8 * frame_link_time; t += 7'777) {
      m3::set_net_idle_skip(true);
      fast.run_until(t);
      m3::set_net_idle_skip(false);
      slow.run_until(t);
      EXPECT_LT(fast.clock(), fast.to_clock(t) + 200);  // no further past the time than an instruction
      if (t / frame_link_time != frame) {
        frame = t / frame_link_time;
        fast.frame_tick();
        slow.frame_tick();
      }
    }
    EXPECT_GT(fast.idle_iterations_skipped, 1000u) << kind;
    EXPECT_EQ(slow.idle_iterations_skipped, 0u) << kind;
    EXPECT_EQ(ram16(fast, prog::wakes), 7u) << kind;  // one per frame tick
    EXPECT_EQ(std::vector<uint8_t>(fast.ram, fast.ram + CommBoard::ram_size),
              std::vector<uint8_t>(slow.ram, slow.ram + CommBoard::ram_size))
        << kind;
    EXPECT_EQ(fast.clock(), slow.clock()) << kind;
    for (int r = 0; r < 8; ++r) EXPECT_EQ(fast.cpu->d(r), slow.cpu->d(r)) << kind << " D" << r;
    EXPECT_EQ(fast.cpu->pc(), slow.cpu->pc()) << kind;
  }
  m3::set_net_idle_skip(was);
}

TEST(CommBoard, IdleSkipStaysBelowItsTarget) {
  const std::vector<uint8_t> image = comm_program();
  const uint32_t idle = find(image, {0x4A, 0x38, 0x05, 0x00, 0x67, 0xFA});
  // Whatever the distance, skipping and then running to the target ends where running alone ends.
  for (uint64_t distance : {1u, 5u, 12u, 13u, 29u, 1000u, 123'457u}) {
    CommBoard skipped, plain;
    for (CommBoard* b : {&skipped, &plain}) {
      boot(*b, image, 1, 0);
      step_to(*b, idle);
    }
    const uint64_t target = skipped.clock() + distance;
    skipped.skip_idle(target);
    if (skipped.idle_iterations_skipped) {
      EXPECT_LT(skipped.clock(), target) << distance;
    }
    if (distance > 100) {
      EXPECT_GT(skipped.idle_iterations_skipped, 0u) << distance;
    }
    skipped.cpu->execute_until(int64_t(target));
    plain.cpu->execute_until(int64_t(target));
    EXPECT_EQ(skipped.clock(), plain.clock()) << distance;
    EXPECT_EQ(skipped.cpu->pc(), plain.cpu->pc()) << distance;
  }

  // Form B with the counter near its limit: the skip stops where the next iteration leaves the loop.
  const uint32_t count_loop = find(image, {0x52, 0x42, 0x52, 0x43, 0x4A, 0x38});
  CommBoard b;
  boot(b, image, 1, 0, 1);
  step_to(b, count_loop);
  b.cpu->set_d(3, 0xABCD0000u + 29'990);
  const uint32_t d2 = b.cpu->d(2);
  b.skip_idle(b.clock() + 100'000);
  EXPECT_EQ(b.idle_iterations_skipped, 30'000u - 1 - 29'991);
  EXPECT_EQ(b.cpu->d(3), 0xABCD0000u + 29'999);
  EXPECT_EQ(uint16_t(b.cpu->d(2) - d2), 9);
  EXPECT_EQ(b.cpu->pc(), count_loop);
  b.cpu->execute_until(int64_t(b.clock() + 200));
  EXPECT_EQ(ram16(b, prog::counted), 1);
  b.cpu->set_d(3, 30'000 - 1);  // a counter at f - 1 is never skipped
  step_to(b, count_loop);
  const uint64_t before = b.idle_iterations_skipped;
  b.skip_idle(b.clock() + 100'000);
  EXPECT_EQ(b.idle_iterations_skipped, before);
}

}  // namespace
