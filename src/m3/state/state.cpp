/*
 * Moves fields between memory and one byte stream, with `loading` choosing the direction inside
 * each call so a single field walk serves both. Saving appends to `out`; loading checks the bytes
 * left, copies, then advances `pos`, so a failed check throws with `pos` still before that item's
 * data.
 */
#include "m3/state/state.hpp"

namespace m3 {

void State::fail(const char* message) { throw std::runtime_error(message); }
void State::fail(const std::string& message) { throw std::runtime_error(message); }

// Compares by subtraction because `pos + count` could wrap for a huge loaded count and pass.
void State::need(uint64_t count) const {
  if (count > in_size - pos) fail("save state: ends early");
}

void State::tag(const char* text) {
  uint64_t n = std::strlen(text) + 1;
  if (!loading) {
    out.insert(out.end(), text, text + n);
    return;
  }
  // The zero byte is compared too, so "bus" does not match a stored "busy".
  if (n > in_size - pos || std::memcmp(in + pos, text, n) != 0)
    fail(std::string("save state: expected ") + text);
  pos += n;
}

void State::bytes(void* data, uint64_t count) {
  if (!loading) {
    auto p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + count);
    return;
  }
  need(count);
  if (count) std::memcpy(data, in + pos, count);
  pos += count;
}

void State::flag(bool& b) {
  uint8_t v = b ? 1 : 0;
  bytes(&v, 1);
  if (loading) b = v != 0;
}

void State::byte_vector(std::vector<uint8_t>& v) {
  uint64_t n = v.size();
  value(n);
  if (!loading) {
    out.insert(out.end(), v.begin(), v.end());
    return;
  }
  need(n);
  v.assign(in + pos, in + pos + n);
  pos += n;
}

// The size goes through the stream even with a sink, so a mismatch throws before the sink receives
// the buffer.
void State::region(void* data, uint64_t size) {
  uint64_t n = size;
  value(n);
  if (loading && n != size) fail("save state: a buffer has the wrong size");
  if (regions) {
    regions->add(data, size);
    return;
  }
  bytes(data, size);
}

uint64_t State::count(uint64_t n, uint64_t min_record) {
  value(n);
  if (loading && min_record && n > (in_size - pos) / min_record) fail("save state: ends early");
  return n;
}

}  // namespace m3
