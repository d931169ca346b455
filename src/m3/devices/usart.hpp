// The transmit side of the USART that carries the main board's MIDI bytes to the sound board. It
// keeps no tick: each access works out, from the cycles stored in it, which bytes have started and
// finished by then, and a finished byte is listed with the guest cycle its last bit left the line.
#pragma once

#include <cstdint>
#include <vector>

namespace m3 {

class State;

struct SentByte {
  uint8_t byte = 0;
  uint64_t end = 0;
  bool operator==(const SentByte&) const = default;
};

class Usart {
public:
  uint64_t cycles_per_second = 166'000'000;  // not saved
  uint64_t clock_hz = 500'000;               // not saved
  bool awaiting_mode = true;
  int32_t sync_left = 0;
  uint8_t mode = 0;
  uint8_t command = 0;
  bool holding_full = false;
  uint8_t holding = 0;
  uint64_t holding_since = 0;
  bool sending = false;
  uint8_t sending_byte = 0;
  uint64_t send_end = 0;
  std::vector<SentByte> sent;

  uint64_t character_cycles() const;
  void advance(uint64_t now);
  uint64_t next_event() const;
  void write_control(uint8_t value, uint64_t now);
  void write_data(uint8_t value, uint64_t now);
  uint8_t read_status(uint64_t now);
  void reset();
  bool transmitter_ready() const {
    return !awaiting_mode && sync_left == 0 && (command & 1) && !holding_full;
  }
  void transfer_state(State& s);
  static void transfer_sent_byte(State& s, SentByte& b);

  static constexpr uint64_t sent_byte_size = 9;  // a SentByte's bytes in the stream
};

}  // namespace m3
