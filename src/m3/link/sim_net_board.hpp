// The simulated net board: answers the game at the level of its ring protocol instead of running
// the board's 68000 program. It reads a few set-up words from the uploaded program, answers the
// start-up sequence, counts the cabinets with a test around the ring, and then once per video frame
// swaps frames with the other cabinets into a double-banked shared memory.
#pragma once

#include <memory>

#include "m3/link/net_board.hpp"

namespace m3 {

class SimNetBoard final : public NetBoardDevice {
public:
  enum : uint8_t { start, init, testing, ready, error };
  static constexpr size_t program_size = 0x10000, banks_size = 0x20000;

  std::unique_ptr<NetLink> link;
  uint8_t* program = nullptr;  // tracked block, the 68000's big-endian byte order
  uint8_t* banks = nullptr;    // tracked block: bank 0, then bank 1
  uint8_t bank = 0;
  uint8_t state = start;
  bool running = false;
  uint16_t reg00 = 0;
  uint16_t status0 = 0;
  uint16_t status1 = 0;
  uint8_t nodes = 0;
  uint16_t frame_counter = 0;
  uint16_t frame_size = 0;

  // Takes the link out of `owned` (a loopback link when it is null). Refuses a link it cannot
  // finish its ring test on (see `link_refusal`).
  explicit SimNetBoard(std::unique_ptr<NetLink>& owned);
  explicit SimNetBoard(std::unique_ptr<NetLink>&& owned = nullptr) : SimNetBoard(owned) {}
  ~SimNetBoard() override;
  SimNetBoard(const SimNetBoard&) = delete;
  SimNetBoard& operator=(const SimNetBoard&) = delete;

  // Why the board cannot run its ring test on this link, or empty when it can. The board takes
  // only packets that are due at once, within one frame step: a link ring that delays frames or
  // holds them until its frame barrier never completes the test.
  static std::string link_refusal(const NetLink& link);

  uint8_t read8(uint32_t address) override;
  uint32_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  void run_until(uint64_t) override {}
  void frame_tick() override;
  std::string describe() const override;
  bool copy_shared_ram(uint8_t*, uint32_t) override { return false; }
  void transfer_state(State& s) override;

  // The ring-test value, the same on every board.
  static constexpr uint8_t ring_test_value[8] = {'Q', 'R', 'D', 'R', 'I', 'N', 'G', 1};

private:
  uint8_t* working() { return banks + size_t(bank) * 0x10000; }
  uint8_t* seen() { return banks + size_t(bank ^ 1) * 0x10000; }
  uint16_t read_register(unsigned index) const;
  void write_register(unsigned index, uint16_t value);
  void write_run(bool on);
  void stop();
  void ring_test();
  void complete_test(uint8_t others, uint8_t place);
  void exchange();
  bool master() const { return program[0x400] == 0 && program[0x401] == 0; }
  std::string refusal;  // set when the link turned out to be one the test can't finish on
};

}  // namespace m3
