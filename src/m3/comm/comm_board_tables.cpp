// Plain-mode options of the comm board: the master's second pass around the ring, late delivery of
// received blocks, and table slots that serve the PowerPC the newest complete table whose count is not
// after the one the game last wrote. None of them is on in stream mode.
#include <algorithm>
#include <cstring>

#include "m3/comm/comm_board.hpp"

namespace m3 {

// Means something only once count_bytes_seen is 15, which choose_slot checks before calling this.
uint32_t CommBoard::current_count() const {
  return uint32_t(count_bytes[0]) << 24 | uint32_t(count_bytes[1]) << 16 | uint32_t(count_bytes[2]) << 8 |
         count_bytes[3];
}

// The big-endian count at offset 0x1C of a part as the PowerPC addresses it; bytes past `available`
// read as 0.
uint32_t CommBoard::count_at(const uint8_t* part, size_t available) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // With an address_xor of 3, for example, the four bytes come from 0x1F, 0x1E, 0x1D and 0x1C in
    // that order.
    const size_t at = ((0x1C + i) ^ config.address_xor) & 0xFFFF;
    v = v << 8 | (at < available ? part[at] : 0);
  }
  return v;
}

// The table bytes themselves stay as they are: a serial of 0 marks a slot as empty, and the slot
// searches skip it.
void CommBoard::clear_tables() {
  std::memset(slot_count, 0, sizeof slot_count);
  std::memset(slot_serial, 0, sizeof slot_serial);
  std::memset(slot_parts, 0, sizeof slot_parts);
  std::memset(part_length, 0, sizeof part_length);
  std::memset(slot_ready, 0, sizeof slot_ready);
  serial_counter = 0;
  ring_size = ring_position = 0;
  table_rx_addr = table_tx_addr = part_size = 0;
  std::memset(count_bytes, 0, sizeof count_bytes);
  count_bytes_seen = 0;
}

// Empty slots have serial 0 and so are taken first. The slot reused may be the chosen one, hence
// choose_again.
int CommBoard::open_oldest_slot(uint32_t count) {
  int s = 0;
  for (int i = 1; i < int(slots); ++i)
    if (slot_serial[i] < slot_serial[s]) s = i;
  slot_count[s] = count;
  slot_serial[s] = ++serial_counter;
  slot_parts[s] = 0;
  slot_ready[s] = 0;
  std::fill(part_length[s], part_length[s] + parts, uint16_t(0));
  choose_again = true;
  return s;
}

int CommBoard::newest_slot() const {
  int s = -1;
  for (int i = 0; i < int(slots); ++i)
    if (slot_serial[i] != 0 && (s < 0 || slot_serial[i] > slot_serial[s])) s = i;
  return s;
}

// Part `part` of slot `slot` takes up to o bytes (and at most one part's room) of the `available` ones.
void CommBoard::fill_part(int slot, unsigned part, const uint8_t* bytes, int64_t available, uint32_t o) {
  // `available` goes negative when a part starts past the block's end; the clamp turns that into a
  // length of 0 and nothing is copied.
  const uint32_t len = uint32_t(std::clamp<int64_t>(std::min<int64_t>(o, available), 0, part_bytes));
  if (len) std::memcpy(tables + (size_t(slot) * parts + part) * part_bytes, bytes, len);
  part_length[slot][part] = uint16_t(len);
}

// Also records the areas that count_watch and choose_slot rely on, even when the answer is false
// for another reason. A ring_size of 0, as clear_tables leaves it, gives false.
bool CommBoard::table_geometry(uint32_t o, uint32_t n) {
  if (o == 0 || o > part_bytes) return false;
  if (table_rx_addr != rx_addr || table_tx_addr != tx_addr || part_size != o) choose_again = true;
  table_rx_addr = rx_addr;
  table_tx_addr = tx_addr;
  part_size = uint16_t(o);
  // With ring_size 3 and o 0x0C00, n must be at least 2 * 3072 + 2304 = 8448.
  return config.table_slots && ring_size >= 2 && ring_size <= 4 && n >= (ring_size - 1u) * o + 2304;
}

// Needs ring_position of at least 1 and o readable bytes at `own`; plain_receive checks both. The
// block starts with the part of the board just before, so at position 2 offset 0 holds part 1 and
// offset o holds part 0, whose count names the slot. Parts after this board's own come with the
// second pass.
void CommBoard::table_fill(const std::vector<uint8_t>& got, uint32_t o, uint32_t n, const uint8_t* own) {
  const unsigned k = ring_position;
  const size_t at = size_t(k - 1) * o;
  const uint32_t c = at < n ? count_at(got.data() + at, n - at) : 0;
  const int s = open_oldest_slot(c);
  for (unsigned i = 0; i < k; ++i) fill_part(s, k - 1 - i, got.data() + size_t(i) * o, int64_t(n) - int64_t(i) * o, o);
  fill_part(s, k, own, o, o);
  slot_parts[s] = uint8_t((1u << (k + 1)) - 1);
}

// True means an earlier block was delivered and the interrupt raised, so the caller must stop. The
// first block is held and also delivered by the caller: arrivals A, B, C are delivered as A, A, B.
bool CommBoard::late_delivery_step(const std::vector<uint8_t>& got, uint32_t n, uint8_t* dest) {
  if (late_length != 0) {
    std::memcpy(dest + rx_addr, late_buffer, std::min(late_length, n));
    std::memcpy(late_buffer, got.data(), n);
    late_length = n;
    raise(6);
    return true;
  }
  std::memcpy(late_buffer, got.data(), n);
  late_length = n;
  return false;
}

void CommBoard::master_second_pass(const std::vector<uint8_t>& got, uint32_t o, uint32_t n, bool table_ready) {
  const uint8_t* own = cpu_bank() + tx_addr;
  const uint32_t L = tx_span();
  SecondPassHeader h;
  h.hops = 1;
  h.rx_addr = rx_addr;
  h.rx_size = rx_size & 0x7FFF;
  h.part_size = uint16_t(o);
  h.ring_size = ring_size;
  // The count occupies bytes 0x1C to 0x1F, so a part shorter than 32 bytes has none.
  h.count = o > 31 ? count_at(own, L) : 0;
  if (table_ready) {
    const int s = open_oldest_slot(h.count);
    for (unsigned i = 0; i < ring_size; ++i)
      fill_part(s, ring_size - 1 - i, got.data() + size_t(i) * o, int64_t(n) - int64_t(i) * o, o);
    slot_parts[s] = uint8_t((1u << ring_size) - 1);
  }
  std::vector<uint8_t> p = second_pass_packet(h);
  const uint32_t mine = std::min(o, L);
  p.insert(p.end(), own, own + mine);
  // Own part and received bytes together fill at most L: with L 0x300 and o 0x100, 0x200 received
  // bytes follow.
  const size_t theirs = std::min<size_t>(L > o ? L - o : 0, got.size());
  p.insert(p.end(), got.begin(), got.begin() + ptrdiff_t(theirs));
  if (!loopback_link) link->set_time(to_link_time(clock()));
  link->send(p.data(), p.size());
  ++second_passes;
}

// Takes packets only while a second pass is at the front, leaving a plain block for plain_receive.
// The master ends the round by not forwarding, and learns the ring's size from the hops.
void CommBoard::second_pass_step() {
  for (;;) {
    const std::vector<uint8_t>* front = link->peek();
    if (!front || !is_second_pass(*front)) return;
    const std::vector<uint8_t> got = link->receive();
    const SecondPassHeader h = second_pass_fields(got);
    if (!slave()) {
      ring_size = h.hops < 5 ? h.hops : 0;
      ring_position = 0;
      choose_again = true;
      continue;
    }
    const uint32_t a = h.rx_addr, o = h.part_size;
    // This board's own part is read from the o bytes before a, so a must not be below o.
    if (a < o || o == 0) continue;
    const uint8_t* payload = got.data() + second_pass_header;
    const uint32_t P = uint32_t(got.size() - second_pass_header);
    uint32_t S = std::min({0x10000 - a, uint32_t(h.rx_size), P});
    // The first `hops` parts already came with the plain block, so only what follows is copied.
    // With three boards and 0x100-byte parts, hops 1 copies 0x100 to 0x1FF of a 0x200 area; hops 2
    // copies nothing.
    const uint64_t U = uint64_t(h.hops) * o;
    uint8_t* dest = config.host_bank_swap ? comm_ram + size_t((control ^ 1) & 1) * 0x10000 : cpu_bank();
    if (config.late_delivery && !config.table_slots && late_length != 0) {
      // The block still held back is completed in the buffer, within its own length, and not in
      // the bank.
      S = std::min(S, late_length);
      if (U < S) std::memcpy(late_buffer + U, payload + U, S - U);
    } else if (U < S) {
      std::memcpy(dest + a + U, payload + U, S - U);
    }
    if (config.table_slots) {
      const uint8_t p = got[15] < 5 ? got[15] : 0;
      if (ring_size != p || ring_position != h.hops) choose_again = true;
      ring_size = p;
      ring_position = h.hops;
      const int s = newest_slot();
      // Equal counts keep parts of different rounds out of one table.
      if (s >= 0 && slot_count[s] == h.count && o <= part_bytes && h.hops < p) {
        for (unsigned i = h.hops + 1u; i < p; ++i) {
          const uint64_t from = uint64_t(i - 1) * o;
          if (from > P || P - from < 2304) break;
          // With p 4 and hops 1, offset o holds part 3 and offset 2 * o part 2.
          const unsigned part = p + h.hops - i;
          fill_part(s, part, payload + from, int64_t(P - from), o);
          slot_parts[s] = uint8_t(slot_parts[s] | 1u << part);
        }
        choose_again = true;
      }
    }
    // Pass it on with this board's own part in front of what it received.
    std::vector<uint8_t> out(got.begin(), got.begin() + second_pass_header);
    out[8] = uint8_t(h.hops + 1);
    const uint8_t* own = cpu_bank() + (a - o);
    out.insert(out.end(), own, own + o);
    // The last part is dropped, being this board's own from before: parts 0, 2, 1 reaching board 1
    // leave as 1, 0, 2.
    if (P > o) out.insert(out.end(), payload, payload + (P - o));
    link->send(out.data(), out.size());
    ++second_passes;
    // Alone in the ring, the forward is the next packet here: take it at the next service, or a
    // slave would pass it to itself for ever.
    if (link->alone()) return;
  }
}

void CommBoard::mark_complete_slots() {
  // Filling sets only bits 0 to 3, so with an unusable ring size the mask 0xFF matches no filled
  // slot.
  const uint8_t m = ring_size >= 2 && ring_size <= 4 ? uint8_t((1u << ring_size) - 1) : 0xFF;
  for (size_t s = 0; s < slots; ++s)
    if (slot_serial[s] != 0 && !slot_ready[s] && (slot_parts[s] & m) == m) {
      slot_ready[s] = 1;
      choose_again = true;
    }
}

void CommBoard::count_watch(uint32_t w, uint8_t value) {
  // A table_tx_addr of 0 counts as no area recorded yet.
  if (table_tx_addr == 0 || w < table_tx_addr + 28u || w >= table_tx_addr + 32u) return;
  const uint32_t i = w - table_tx_addr - 28;
  count_bytes[i] = value;
  count_bytes_seen = uint8_t(count_bytes_seen | 1u << i);
  choose_again = true;
}

void CommBoard::choose_slot() {
  choose_again = false;
  chosen_slot = -1;
  if (count_bytes_seen != 15 || ring_size < 2 || ring_size > 4 || part_size == 0) return;
  const uint8_t m = uint8_t((1u << ring_size) - 1);
  const uint32_t cur = current_count();
  int32_t best_d = 0;
  for (int s = 0; s < int(slots); ++s) {
    if (slot_serial[s] == 0 || !slot_ready[s] || (slot_parts[s] & m) != m) continue;
    // The signed difference survives wrap-around: count 0xFFFFFFFE against 1 gives -3, still
    // earlier. With counts 5, 7 and 9 and a current count of 8, 7 wins; equal counts go to the
    // higher serial.
    const int32_t d = int32_t(slot_count[s] - cur);
    if (d > 0) continue;
    if (chosen_slot < 0 || d > best_d || (d == best_d && slot_serial[s] > slot_serial[chosen_slot])) {
      chosen_slot = s;
      best_d = d;
    }
  }
}

}  // namespace m3
