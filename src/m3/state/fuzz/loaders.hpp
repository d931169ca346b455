// The state loaders that take bytes from other players' PCs, for the fuzz targets and the bounded
// random-input test: each loads a record into a fresh device and, when it loads, saves it again
// and checks that the new record loads back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/devices/eeprom.hpp"
#include "m3/devices/jtag.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/devices/rtc.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/state/state.hpp"
#include "m3/devices/usart.hpp"

namespace m3::fuzz {

// A board's devices in one stream, as the bus will put them after each other.
struct Devices {
  SerialEeprom eeprom;
  RealTimeClock rtc;
  Usart usart;
  JtagChain jtag;
  SimNetBoard net;
  void transfer_state(State& s) {
    s.tag("devices");
    jtag.transfer_state(s);
    eeprom.transfer_state(s);
    rtc.transfer_state(s);
    usart.transfer_state(s);
    net.transfer_state(s);
    s.tag("end");
  }
};

// A ring of three boards whose ports have all saved.
struct Ring {
  LinkRing ring{3};
  std::vector<std::unique_ptr<LinkRing::Port>> ports;
  Ring() {
    for (uint64_t i = 0; i < 3; ++i) {
      ports.push_back(ring.make_port(i));
      State s;
      ports.back()->transfer_state(s);
    }
  }
  void transfer_state(State& s) { ring.transfer_state(s); }
  // Everything the loaded record made the ring hold, in frames.
  size_t frames() const {
    size_t n = 0;
    for (auto& q : ring.state->inbox) n += q.size();
    return n;
  }
};

enum Target { eeprom, rtc, usart, jtag, loopback, ring, simnetboard, stream, target_count };
inline const char* const target_names[target_count] = {"eeprom",   "rtc",  "usart",       "jtag",
                                                       "loopback", "ring", "simnetboard", "stream"};

// A valid record of each target, with a little of everything in it.
std::vector<uint8_t> sample(Target t);

// Loads the bytes; returns true when they loaded. Throws std::logic_error when a loader let
// through something it must not (a list larger than its bytes could hold, a record that does not
// reload to itself).
bool load(Target t, const uint8_t* data, size_t size);

}  // namespace m3::fuzz
