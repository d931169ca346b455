// The net board as the main bus sees it, and the one-way ring connection between net boards.
// Two models implement the board (the simulated board and the comm board); loopback links, ports
// of an in-process ring and the links of network play implement the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace m3 {

class State;

// A packet while it travels inside a link ring, and its saved form in the ring's state.
struct RingFrame {
  uint64_t due = 0;  // link time from which the receiver may take it
  uint64_t seq = 0;  // its number in the sender's stream, from 0
  std::vector<uint8_t> bytes;
  bool operator==(const RingFrame&) const = default;

  static constexpr uint64_t min_stream_size = 24;  // due, seq and the bytes' length
};

class NetLink {
public:
  virtual ~NetLink() = default;
  virtual void send(const uint8_t* bytes, size_t length) = 0;
  virtual std::vector<uint8_t> receive() = 0;
  virtual const std::vector<uint8_t>* peek() = 0;
  virtual bool alone() const = 0;
  virtual void set_time(uint64_t link_time) = 0;
  virtual bool exchanges_all() const = 0;
  virtual bool exchange_all(const uint8_t* bytes, size_t length, std::vector<std::vector<uint8_t>>* received) = 0;
  virtual void transfer_state(State& s) = 0;
};

class NetBoardDevice {
public:
  virtual ~NetBoardDevice() = default;
  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint32_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint8_t value) = 0;
  virtual void write16(uint32_t address, uint16_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  virtual void run_until(uint64_t link_time) = 0;
  virtual void frame_tick() = 0;
  virtual std::string describe() const = 0;
  virtual bool copy_shared_ram(uint8_t* buffer, uint32_t length) = 0;
  virtual void transfer_state(State& s) = 0;
};

}  // namespace m3
