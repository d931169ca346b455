/*
 * Models a serial transmitter with one waiting byte and one byte being sent. State changes only
 * inside calls: each access first runs `advance` to its guest cycle, so everything due by then
 * happens under the old settings, and writes run it again to start a byte they made ready.
 * Finished bytes collect in `sent` with their exact end cycles.
 */
#include "m3/devices/usart.hpp"

#include <algorithm>

#include "m3/state/state.hpp"

namespace m3 {

uint64_t Usart::character_cycles() const {
  static constexpr uint64_t factors[4] = {1, 1, 16, 64};
  static constexpr uint64_t stop_half_bits[4] = {2, 2, 3, 4};
  uint64_t factor = factors[mode & 3];
  uint64_t l = (mode >> 2) & 3, p = (mode >> 4) & 1;
  // Counts half bits so that one and a half stop bits stay whole. Asynchronous characters add a
  // start bit; synchronous ones have neither start nor stop bits.
  uint64_t h = (mode & 3) ? stop_half_bits[mode >> 6] + 2 * (6 + l + p) : 2 * (5 + l + p);
  return factor * cycles_per_second * h / (2 * clock_hz);
}

void Usart::advance(uint64_t now) {
  for (;;) {
    if (sending && now >= send_end) {
      sent.push_back({sending_byte, send_end});
      sending = false;
      continue;
    }
    // Start times come from the recorded events and not from `now`, so a late call gives the same
    // times as a prompt one.
    uint64_t start = std::max(holding_since, send_end);
    if (!sending && holding_full && !awaiting_mode && sync_left == 0 && now >= start) {
      // A byte starts when written, or when the previous one ended if that is later.
      holding_full = false;
      sending = true;
      sending_byte = holding;
      send_end = start + character_cycles();
      continue;
    }
    return;
  }
}

uint64_t Usart::next_event() const {
  if (sending) return send_end;
  if (holding_full && !awaiting_mode && sync_left == 0) return std::max(holding_since, send_end);
  return ~uint64_t(0);
}

// `sending` and `send_end` are left alone on purpose of timing: the byte under way keeps its end.
void Usart::reset() {
  awaiting_mode = true;
  sync_left = 0;
  mode = 0;
  command = 0;
  holding_full = false;
}

void Usart::write_control(uint8_t value, uint64_t now) {
  advance(now);
  if (awaiting_mode) {
    mode = value;
    awaiting_mode = false;
    if (value & 3) {
      sync_left = 0;
      // A byte written before the mode can start no earlier than this write.
      holding_since = std::max(holding_since, now);
    } else {
      sync_left = (value & 0x80) ? 1 : 2;
    }
  } else if (sync_left > 0) {
    if (--sync_left == 0) holding_since = std::max(holding_since, now);
  } else if (value & 0x40) {
    reset();  // a byte in the shift register goes on to its end
  } else {
    command = value;
    holding_since = std::max(holding_since, now);
  }
  advance(now);
}

void Usart::write_data(uint8_t value, uint64_t now) {
  // Lets a waiting byte whose start is already due move on before it could be overwritten.
  advance(now);
  holding = value;  // an overrun replaces a byte still waiting
  holding_full = true;
  holding_since = now;
  advance(now);
}

uint8_t Usart::read_status(uint64_t now) {
  advance(now);
  uint8_t status = 0x80;
  if (!holding_full) status |= 1;
  if (!holding_full && !sending) status |= 4;
  return status;
}

void Usart::transfer_sent_byte(State& s, SentByte& b) { s.values(b.byte, b.end); }

// The order of these calls is the record's layout.
void Usart::transfer_state(State& s) {
  s.tag("usart");
  s.flag(awaiting_mode);
  s.values(sync_left, mode, command);
  s.flag(holding_full);
  s.values(holding, holding_since);
  s.flag(sending);
  s.values(sending_byte, send_end);
  s.list(sent, sent_byte_size, transfer_sent_byte);
  // With a `sync_left` of -1 neither the sync branch nor the start condition would match, and a
  // waiting byte would never start until the next mode byte.
  if (s.loading)
    s.check(sync_left >= 0 && sync_left <= 2, "save state: the serial transmitter's state out of range");
}

}  // namespace m3
