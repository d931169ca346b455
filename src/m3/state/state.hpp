// The board state stream: one byte stream through which every board device saves and restores its
// state. The same `transfer_state` walks a device's fields in a fixed order whichever way the stream
// goes. There is no header, version or checksum here; each device's record opens with a tag so that
// a mismatch fails at the first wrong device. Loaded bytes may come from another player's PC, so every
// read is bounded by the bytes left, and list counts by what the smallest record could fit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace m3 {

static_assert(std::endian::native == std::endian::little, "the stream's integers are little-endian in memory");

class State {
public:
  // The region sink: large board memories are handed over in place instead of through the stream.
  class Regions {
  public:
    virtual ~Regions() = default;
    virtual void add(void* data, uint64_t size) = 0;
  };

  std::vector<uint8_t> out;     // saving: the bytes written so far
  const uint8_t* in = nullptr;  // loading: first byte of the range
  uint64_t in_size = 0;
  uint64_t pos = 0;
  bool loading = false;
  Regions* regions = nullptr;  // not owned

  State() = default;  // saving
  State(const void* data, uint64_t size)
      : in(static_cast<const uint8_t*>(data)), in_size(size), loading(true) {}

  uint64_t left() const { return loading ? in_size - pos : 0; }

  void tag(const char* text);
  void bytes(void* data, uint64_t count);
  void byte_vector(std::vector<uint8_t>& v);
  void region(void* data, uint64_t size);

  // One integer or floating-point field at its own width.
  template <class T>
  void value(T& v) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "value() takes a plain field");
    static_assert(!std::is_same_v<T, bool>, "bools go through flag()");
    bytes(&v, sizeof v);
  }
  template <class... T>
  void values(T&... v) { (value(v), ...); }

  // A bool as one byte: written as 0 or 1, any non-zero byte reads as true.
  void flag(bool& b);

  // A list's count. Saving writes `n`; loading reads it and refuses a count whose records could not
  // fit in the bytes left even at `min_record` bytes each, so a damaged count cannot make the loader
  // allocate far beyond the input's size. Returns the count to use.
  uint64_t count(uint64_t n, uint64_t min_record);

  // A counted list of records: resizes on load (shrinking or growing with default records), then
  // transfers each record in order with `fn(State&, T&)`.
  template <class T, class Fn>
  void list(std::vector<T>& v, uint64_t min_record, Fn&& fn) {
    uint64_t n = count(v.size(), min_record);
    if (loading) v.resize(static_cast<size_t>(n));
    for (auto& r : v) fn(*this, r);
  }

  // Refuse a loaded value with the device's own message ("save state: ...").
  void check(bool ok, const char* message) const {
    if (!ok) fail(message);
  }
  [[noreturn]] static void fail(const char* message);
  [[noreturn]] static void fail(const std::string& message);

private:
  void need(uint64_t count) const;
};

// A region sink that keeps the (pointer, size) pairs it receives, in order.
class RegionList final : public State::Regions {
public:
  std::vector<std::pair<void*, uint64_t>> list;
  void add(void* data, uint64_t size) override { list.emplace_back(data, size); }
  uint64_t total() const {
    uint64_t t = 0;
    for (auto& r : list) t += r.second;
    return t;
  }
};

}  // namespace m3
