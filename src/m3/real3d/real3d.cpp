/*
 * Holds the device's memories and decides when the game's writes and requests take effect. Between
 * begin_frame and end_frame, writes to high culling RAM and polygon RAM are logged as runs inside
 * low culling RAM and replayed at the end, so the drawn frame's data stays put unless a log fills
 * up. A flush and a swap request may come in either order, and `blank` changes once both are
 * pending and no frame is being drawn.
 */
#include "m3/real3d/real3d.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "m3/state/bus_region.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

namespace {

template <class T>
T* allocate_words(size_t count) {
  void* p = tracked_allocate(count * sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

Real3d::Real3d(const uint8_t* vrom_image, size_t length) : vrom(vrom_image), vrom_bytes(vrom_image ? length : 0) {
  // Members built so far are released if a later allocation fails.
  struct Guard {
    Real3d* d;
    ~Guard() {
      if (d) d->release_blocks();
    }
  } guard{this};
  cull_low = allocate_words<uint32_t>(cull_low_words);
  cull_high = allocate_words<uint32_t>(cull_high_words);
  polygon = allocate_words<uint32_t>(polygon_words);
  sheet = allocate_words<uint16_t>(sheet_texels);
  fifo.reserve(fifo_limit);
  dirty_rows.assign(sheet_side, 0);
  // Disarmed only after the two vectors, whose allocations can throw as well; a constructor that
  // throws never gets its destructor run.
  guard.d = nullptr;
}

Real3d::~Real3d() { release_blocks(); }

void Real3d::release_blocks() {
  tracked_release(sheet, sheet_texels * sizeof(uint16_t));
  tracked_release(polygon, polygon_words * sizeof(uint32_t));
  tracked_release(cull_high, cull_high_words * sizeof(uint32_t));
  tracked_release(cull_low, cull_low_words * sizeof(uint32_t));
  sheet = nullptr;
  polygon = cull_high = cull_low = nullptr;
}

uint32_t Real3d::read_cull(uint32_t address) const {
  address &= 0xFFFFFF;
  if (address & 0x800000) {
    uint32_t i = address - 0x800000;
    return i < cull_high_words ? cull_high[i] : 0;
  }
  return address < cull_low_words ? cull_low[address] : 0;
}

// Gives a pointer only if all `count` words fit in one bank, else null. The 64-bit sum cannot
// wrap: address 0x83FFFF with count 2 gives index 0x3FFFF and end 0x40001, past the bank's 0x40000
// words.
const uint32_t* Real3d::cull_span(uint32_t address, uint32_t count) const {
  address &= 0xFFFFFF;
  const bool high = address & 0x800000;
  const uint64_t index = high ? address - 0x800000 : address;
  const uint64_t size = high ? cull_high_words : cull_low_words;
  if (index + count > size) return nullptr;
  return (high ? cull_high : cull_low) + index;
}

uint32_t Real3d::read_model(uint32_t address) const {
  address &= 0xFFFFFF;
  if ((address & 0xF00000) == 0) return address < polygon_words ? polygon[address] : 0;
  // VROM is indexed by the same word address, so address 0x100000 reads byte 0x400000. With no
  // image the length is 0 and every such read gives 0.
  const uint64_t at = uint64_t(address) * 4;
  if (at + 3 >= vrom_bytes) return 0;
  uint32_t w;
  std::memcpy(&w, vrom + at, 4);
  return w;
}

// Log 0 occupies words 0 up to config[0] and log 1 config[0] up to config[2], both clamped to the
// size of low culling RAM.
uint32_t Real3d::buffer_start(int which) const { return which == 0 ? 0 : std::min(config[0], cull_low_words); }
uint32_t Real3d::buffer_limit(int which) const {
  return std::min(which == 0 ? config[0] : config[2], cull_low_words);
}

// A run is first index, last index, then the values. With config[0] = 0x1000, polygon writes to 5
// and 6 leave 5, 6 and the two values at 0x1000 to 0x1003, and `end` at 0x1004. Outside a frame,
// or when config[0] is not below config[2], the write goes straight through.
void Real3d::write_deferred(int which, uint32_t index, uint32_t value) {
  uint32_t* t = target(which);
  if (index >= target_size(which)) return;
  if (!busy || config[0] >= config[2]) {
    t[index] = value;
    return;
  }
  UpdateBuffer& b = buffers[which];
  const uint64_t limit = buffer_limit(which);
  if (!b.active) {
    b.active = 1;
    b.end = buffer_start(which);
    b.last_run = no_run;
  }
  if (b.last_run != no_run && index == cull_low[b.last_run + 1] + 1) {
    if (limit < uint64_t(b.end) + 1) {
      apply(which);
      t[index] = value;
      return;
    }
    cull_low[b.end++] = value;
    cull_low[b.last_run + 1] = index;
    return;
  }
  // A new run needs three free words. When they are missing, the log is applied first so that
  // older values cannot later overwrite this one.
  if (limit < uint64_t(b.end) + 3) {
    apply(which);
    t[index] = value;
    return;
  }
  b.last_run = b.end;
  cull_low[b.end] = index;
  cull_low[b.end + 1] = index;
  cull_low[b.end + 2] = value;
  b.end += 3;
}

void Real3d::apply(int which) {
  UpdateBuffer& b = buffers[which];
  if (!b.active) return;
  uint32_t* t = target(which);
  const uint32_t size = target_size(which);
  const uint64_t end = std::min(b.end, cull_low_words);
  uint64_t p = buffer_start(which);
  while (p + 2 <= end) {
    const uint32_t first = cull_low[p], last = cull_low[p + 1];
    const uint32_t count = last - first + 1;  // a damaged run may claim the rest of the buffer
    p += 2;
    // The headers lie in RAM that write_cull_low can overwrite, so each word is checked against
    // both the log's end and the target's size.
    for (uint64_t k = 0; k < count && p < end; ++k, ++p)
      if (first + k < size) t[first + k] = cull_low[p];
  }
  b = UpdateBuffer{};
}

void Real3d::complete_swap(uint32_t board_word) {
  flush_pending = 0;
  swap_pending = 0;
  blank = (board_word >> 2) & 1;
}

void Real3d::flush(uint32_t board_word) {
  flush_pending = 1;
  if (busy) return;
  drain_fifo();
  if (swap_pending) complete_swap(board_word);
}

void Real3d::swap_request(uint32_t board_word) {
  swap_pending = 1;
  if (!busy && flush_pending) complete_swap(board_word);
}

// Requests still incomplete from before the frame are dropped here.
void Real3d::begin_frame() {
  busy = 1;
  flush_pending = 0;
  swap_pending = 0;
}

// A flush that arrived during the frame only set its flag, so its FIFO is drained here. A swap
// without a flush stays pending until flush() completes it.
void Real3d::end_frame(uint32_t board_word) {
  apply(0);
  apply(1);
  if (flush_pending) drain_fifo();
  busy = 0;
  if (flush_pending && swap_pending) complete_swap(board_word);
}

void Real3d::save_state(State& s) {
  s.tag("real3d");
  counted_region(s, cull_low, cull_low_words, 4);
  counted_region(s, cull_high, cull_high_words, 4);
  counted_region(s, polygon, polygon_words, 4);
  counted_region(s, sheet, sheet_texels, 2);
  for (UpdateBuffer& b : buffers) {
    s.values(b.end, b.last_run, b.active);
    if (s.loading) b.active = b.active != 0;
  }
  for (uint8_t* f : {&busy, &flush_pending, &swap_pending, &blank}) {
    s.value(*f);
    if (s.loading) *f = *f != 0;
  }
  s.bytes(config, sizeof config);
  const uint64_t n = s.count(fifo.size(), 4);
  // Sized before the next call, which needs the storage to read into.
  if (s.loading) fifo.resize(static_cast<size_t>(n));
  s.bytes(fifo.data(), n * 4);
  s.value(uploads);
  if (!s.loading) return;
  for (const UpdateBuffer& b : buffers) {
    if (!b.active) continue;
    bool ok = b.end <= cull_low_words;
    // `end` is tested first because the subtraction is unsigned: an end of 2 would wrap to
    // 0xFFFFFFFF and let any header pass.
    if (b.last_run != no_run) ok = ok && b.end >= 3 && b.last_run <= b.end - 3;
    s.check(ok, "save state: a 3D update buffer outside low culling RAM");
  }
  // The whole sheet was just replaced, so every row counts as changed.
  std::fill(dirty_rows.begin(), dirty_rows.end(), uint8_t(1));
}

}  // namespace m3
