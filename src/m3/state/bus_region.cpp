#include "m3/state/bus_region.hpp"

#include <cstring>

#include "m3/state/state.hpp"

namespace m3 {

namespace {

void transfer(State& s, void* data, uint64_t bytes) {
  if (s.regions) {
    s.regions->add(data, bytes);
    return;
  }
  if (!s.loading) {
    s.bytes(data, bytes);
    return;
  }
  if (s.left() < bytes) State::fail("save state: ends early");
  auto* to = static_cast<uint8_t*>(data);
  const uint8_t* from = s.in + s.pos;
  for (uint64_t at = 0; at < bytes; at += 4096) {
    const uint64_t n = bytes - at < 4096 ? bytes - at : 4096;
    if (std::memcmp(to + at, from + at, n) != 0) std::memcpy(to + at, from + at, n);
  }
  s.pos += bytes;
}

}  // namespace

void buffer_region(State& s, void* data, uint64_t size) {
  uint64_t n = size;
  s.value(n);
  if (s.loading && n != size) State::fail("save state: a buffer has the wrong size");
  transfer(s, data, size);
}

void counted_region(State& s, void* data, uint64_t count, uint64_t element_size) {
  uint64_t n = count;
  s.value(n);
  if (s.loading && n != count) State::fail("save state: a buffer has the wrong size");
  transfer(s, data, count * element_size);
}

}  // namespace m3
