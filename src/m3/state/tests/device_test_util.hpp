// Helpers shared by the device tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "m3/state/state.hpp"

namespace m3::testing {

template <class Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

template <class Device>
std::vector<uint8_t> saved(Device& d) {
  State s;
  d.transfer_state(s);
  return s.out;
}

template <class Device>
void load(Device& d, const std::vector<uint8_t>& bytes) {
  State s(bytes.data(), bytes.size());
  d.transfer_state(s);
  if (s.pos != bytes.size()) throw std::runtime_error("bytes left over");
}

// Saves, loads into a fresh device and saves again: the two records must be the same bytes.
template <class Device, class Make>
void expect_round_trip(Device& d, Make&& make, size_t expected_size) {
  std::vector<uint8_t> a = saved(d);
  if (expected_size && a.size() != expected_size) throw std::runtime_error("record size " + std::to_string(a.size()));
  auto fresh = make();
  load(*fresh, a);
  if (saved(*fresh) != a) throw std::runtime_error("round trip changed the record");
}

}  // namespace m3::testing
