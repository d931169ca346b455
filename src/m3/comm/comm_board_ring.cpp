// The comm board's ring transfers. Every board names a transmit area and a receive area in its bank
// of the shared RAM; a board whose receive area lies inside its transmit area relays, passing on its
// own part followed by what it received. In stream mode a relaying board forwards each received
// piece at once as a numbered chunk; in plain mode every transfer is one whole block.
#include <algorithm>
#include <cstring>

#include "m3/comm/comm_board.hpp"

namespace m3 {

uint32_t CommBoard::tx_span() const { return std::min<uint32_t>(tx_length & 0x7FFF, 0x10000 - tx_addr); }
uint32_t CommBoard::rx_span() const { return std::min<uint32_t>(rx_size & 0x7FFF, 0x10000 - rx_addr); }

void CommBoard::send_at(uint64_t at, const uint8_t* bytes, size_t length) {
  if (!loopback_link) link->set_time(to_link_time(at));
  link->send(bytes, length);
  ++packets_out;
}

void CommBoard::service_ring() {
  if (!loopback_link) link->set_time(to_link_time(clock()));
  if (config.stream_mode && config.relay) {
    stream_receive();
  } else {
    second_pass_step();
    plain_receive();
  }
}

void CommBoard::start_transmission() {
  tx_waiting = config.tx_waits_for_rx != 0;
  const uint32_t L = tx_span();
  const uint8_t* bank = cpu_bank();
  if (config.stream_mode && config.relay && relays()) {
    if (!stream_receiving) stream_received = 0;
    const uint32_t n = std::min(own_part(), L);
    stream_sending = true;
    stream_sent = n;
    tx_done = never;
    stream_start = clock();
    send_at(clock() + wire_cycles(n), bank + tx_addr, n);
    if (n >= L) {
      stream_sending = false;
      tx_done = stream_start + wire_cycles(n);
    }
    continue_stream();
  } else if (!config.stream_mode && config.relay && slave() && tx_addr < rx_addr && rx_addr < tx_addr + L) {
    tx_done = never;  // sent when the ring's block arrives
  } else {
    tx_done = clock() + wire_cycles(L);
    send_at(tx_done, bank + tx_addr, L);
  }
  service_ring();
}

void CommBoard::continue_stream() {
  if (!stream_sending) return;
  const uint32_t L = tx_span();
  const uint64_t ready = uint64_t(own_part()) + stream_received;
  const uint32_t limit = uint32_t(std::min<uint64_t>(ready, L));
  if (stream_sent >= limit) return;
  const uint64_t t = std::max(clock(), stream_start + wire_cycles(limit));
  const std::vector<uint8_t> chunk = stream_chunk(stream_sent, cpu_bank() + tx_addr + stream_sent, limit - stream_sent);
  send_at(t, chunk.data(), chunk.size());
  stream_sent = limit;
  if (ready >= L) {
    stream_sending = false;
    tx_done = t;
  }
}

void CommBoard::store_stream(const uint8_t* bytes, size_t length, uint64_t position) {
  const uint32_t N = rx_span();
  if (position < N) std::memcpy(cpu_bank() + rx_addr + position, bytes, std::min<uint64_t>(N - position, length));
  stream_received = uint32_t(std::max<uint64_t>(stream_received, std::min<uint64_t>(position + length, N)));
  continue_stream();
  if (stream_received >= N) {
    stream_receiving = false;
    rx_armed = false;
    tx_waiting = false;
    raise(6);
  }
}

void CommBoard::stream_receive() {
  for (;;) {
    const std::vector<uint8_t>* front = link->peek();
    if (!front) return;
    if (is_second_pass(*front)) {
      link->receive();
      continue;
    }
    if (is_stream_chunk(*front)) {
      std::vector<uint8_t> p = link->receive();
      if (stream_receiving) store_stream(p.data() + stream_header, p.size() - stream_header, chunk_position(p));
      continue;
    }
    if (!(rx_enabled && rx_armed)) return;
    std::vector<uint8_t> p = link->receive();
    if (p.empty()) return;
    ++packets_in;
    if (relays()) {
      stream_receiving = true;
      stream_received = 0;
      store_stream(p.data(), p.size(), 0);
    } else {
      rx_armed = false;
      tx_waiting = false;
      std::memcpy(cpu_bank() + rx_addr, p.data(), std::min<size_t>(p.size(), rx_span()));
      raise(6);
    }
  }
}

void CommBoard::plain_receive() {
  if (!(rx_enabled && rx_armed)) return;
  // A lone slave's forwarded second pass is still at the front; it is taken at the next service.
  const std::vector<uint8_t>* front = link->peek();
  if (front && is_second_pass(*front)) return;
  std::vector<uint8_t> got = link->receive();
  if (got.empty()) return;
  ++packets_in;
  const bool returning = relays() && config.host_bank_swap;
  uint8_t* dest = returning ? comm_ram + size_t((control ^ 1) & 1) * 0x10000 : cpu_bank();
  rx_armed = false;
  tx_waiting = false;
  const uint32_t N = rx_span(), L = tx_span();
  const uint32_t n = uint32_t(std::min<size_t>(got.size(), N));
  const uint32_t o = own_part();
  const bool table_ready = returning && table_geometry(o, n);

  if (tx_done == never) {
    // A waiting slave forwards its own part with the ring's block in place behind it.
    std::vector<uint8_t> copy(cpu_bank() + tx_addr, cpu_bank() + tx_addr + L);
    uint32_t x = L;
    if (rx_addr >= tx_addr) {
      const uint32_t off = rx_addr - tx_addr;
      if (off < L) std::memcpy(copy.data() + off, got.data(), std::min<size_t>(got.size(), L - off));
      x = off;
    }
    tx_done = clock() + wire_cycles(x);
    send_at(tx_done, copy.data(), L);
    if (table_ready && ring_position != 0 && ring_position < ring_size && L >= o) table_fill(got, o, n, copy.data());
    if (config.late_delivery && config.second_pass && returning && !config.table_slots &&
        late_delivery_step(got, n, dest))
      return;
  } else if (config.second_pass && config.relay && !slave() && returning) {
    master_second_pass(got, o, n, table_ready);
  }
  if (returning && config.table_slots) mark_complete_slots();
  std::memcpy(dest + rx_addr, got.data(), n);
  raise(6);
}

}  // namespace m3
