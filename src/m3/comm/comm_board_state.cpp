// The comm board's record in the board state stream. Its last three sections are optional, so that a
// record written before they existed still loads with their fields at their defaults.
#include <algorithm>
#include <cstring>

#include "m3/comm/comm_board.hpp"
#include "m3/state/state.hpp"

namespace m3 {

namespace {

bool optional_section(State& s, const char* text) {
  if (!s.loading) {
    s.tag(text);
    return true;
  }
  const size_t n = std::strlen(text) + 1;
  if (s.left() < n || std::memcmp(s.in + s.pos, text, n) != 0) return false;
  s.pos += n;
  return true;
}

}  // namespace

void CommBoard::transfer_state(State& s) { transfer(s, nullptr); }

void CommBoard::transfer_state(State& s, uint64_t link_time) { transfer(s, &link_time); }

void CommBoard::transfer(State& s, const uint64_t* link_time) {
  s.tag("commboard");
  link->transfer_state(s);
  cpu->transfer_state(s);
  s.region(ram, ram_size);
  s.region(comm_ram, comm_ram_size);
  s.bytes(regs, sizeof regs);
  s.bytes(latches, sizeof latches);
  s.value(control);
  s.flag(held_in_reset);
  s.values(irq_pending, next_timer, next_frame_irq, frame_irq_interval, frame_irqs_left);
  s.values(rx_addr, rx_size, tx_addr, tx_length);
  s.flag(rx_enabled);
  s.flag(rx_armed);
  s.value(tx_done);
  s.flag(tx_irq_enabled);
  s.flag(tx_waiting);
  s.bytes(irqs_taken, sizeof irqs_taken);
  s.values(packets_out, packets_in);
  if (s.loading) {
    s.check(!(frame_irqs_left == 0 && next_frame_irq != never),
            "save state: the comm board has a frame interrupt due but none left in its frame");
    // A frame tick leaves at most its own count; more, with an interval of 0, would all fall due
    // at once and keep run_until raising them one pass at a time.
    s.check(frame_irqs_left <= most_frame_irqs(),
            "save state: the comm board has more frame interrupts left than a frame has");
    if (link_time) {
      // Within a second of the main board, either way.
      const int64_t have = cpu->clock();
      const uint64_t want = to_clock(*link_time), second = config.cpu_clock_hz;
      s.check(have >= 0 && uint64_t(have) + second >= want && want + second >= uint64_t(have),
              "save state: the comm board's 68000 clock is far from the main board's time");
    }
  }

  if (optional_section(s, "commboard stream")) {
    s.flag(stream_receiving);
    s.value(stream_received);
    s.flag(stream_sending);
    s.value(stream_sent);
    s.value(stream_start);
    if (s.loading && (stream_received > 0x10000 || stream_sent > 0x10000)) {
      stream_receiving = stream_sending = false;
      stream_received = stream_sent = 0;
    }
  } else {
    stream_receiving = stream_sending = false;
    stream_received = stream_sent = 0;
    stream_start = 0;
  }
  if (s.loading) choose_again = true;

  if (!optional_section(s, "commboard late")) {
    late_length = 0;
    clear_tables();
    return;
  }
  s.region(late_buffer, late_size);
  s.value(late_length);
  if (s.loading && late_length > late_size) late_length = 0;

  if (!optional_section(s, "commboard tables")) {
    clear_tables();
    return;
  }
  s.region(tables, tables_size);
  s.bytes(slot_count, sizeof slot_count);
  s.bytes(slot_serial, sizeof slot_serial);
  s.bytes(slot_parts, sizeof slot_parts);
  s.value(serial_counter);
  s.values(ring_size, ring_position, table_rx_addr, table_tx_addr, part_size);
  s.bytes(count_bytes, sizeof count_bytes);
  s.value(count_bytes_seen);
  s.bytes(part_length, sizeof part_length);
  s.bytes(slot_ready, sizeof slot_ready);
  if (s.loading) {
    if (ring_size > 4 || ring_position > 3 || part_size > part_bytes) clear_tables();
    for (auto& slot : part_length)
      for (auto& l : slot) l = std::min<uint16_t>(l, part_bytes);
  }
}

}  // namespace m3
