#include "m3/state/fuzz/loaders.hpp"

namespace m3::fuzz {

namespace {

template <class D>
std::vector<uint8_t> save(D& d) {
  State s;
  d.transfer_state(s);
  return s.out;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::logic_error(what);
}

// Loads into a fresh device; on success the saved form must load back to the same bytes.
template <class D, class Check>
bool try_load(const uint8_t* data, size_t size, Check&& check, bool exact = true) {
  auto d = std::make_unique<D>();
  State s(data, size);
  bool ok = true;
  try {
    d->transfer_state(s);
  } catch (const std::runtime_error& e) {
    require(std::string(e.what()).rfind("save state: ", 0) == 0, "a load failure without its prefix");
    ok = false;
  }
  require(s.pos <= size, "read past the end");
  check(*d, size);
  if (!ok) return false;
  std::vector<uint8_t> once = save(*d);
  auto e = std::make_unique<D>();
  State again(once.data(), once.size());
  e->transfer_state(again);
  require(again.pos == once.size(), "a loaded record does not reload");
  require(!exact || save(*e) == once, "a loaded record does not reload to itself");
  return true;
}

auto no_check = [](auto&, size_t) {};

}  // namespace

std::vector<uint8_t> sample(Target t) {
  switch (t) {
    case eeprom: {
      SerialEeprom e;
      e.words[3] = 0x1234;
      e.reading = true;
      e.bits_out = 4;
      return save(e);
    }
    case rtc: {
      RealTimeClock c;
      c.set_time(1'700'000'000, 5);
      c.write_register(12, 3, 100);
      return save(c);
    }
    case usart: {
      Usart u;
      u.write_control(0x4E, 0);
      u.write_data(1, 0);
      u.write_data(2, 1);
      u.advance(200'000);
      u.write_data(3, 200'000);
      return save(u);
    }
    case jtag: {
      JtagChain j;
      j.config_words = {1, 2, 3, 4, 5};
      j.state = 4;
      return save(j);
    }
    case loopback: {
      LoopbackLink l;
      uint8_t b[3] = {1, 2, 3};
      l.send(b, 3);
      l.send(b, 0);
      return save(l);
    }
    case ring: {
      Ring r;
      uint8_t b[2] = {7, 8};
      r.ports[0]->send(b, 2);
      r.ports[1]->send(b, 1);
      return save(r);
    }
    case simnetboard: {
      SimNetBoard n;
      n.state = SimNetBoard::ready;
      n.nodes = 1;
      n.frame_size = 0x20;
      return save(n);
    }
    default: {
      auto d = std::make_unique<Devices>();
      return save(*d);
    }
  }
}

bool load(Target t, const uint8_t* data, size_t size) {
  switch (t) {
    case eeprom: return try_load<SerialEeprom>(data, size, no_check);
    case rtc: return try_load<RealTimeClock>(data, size, no_check);
    case usart:
      return try_load<Usart>(data, size, [](Usart& u, size_t n) {
        require(u.sent.size() * Usart::sent_byte_size <= n, "more sent bytes than the record holds");
      });
    case jtag: return try_load<JtagChain>(data, size, no_check);
    case loopback:
      return try_load<LoopbackLink>(data, size, [](LoopbackLink& l, size_t n) {
        require(l.packets.size() * LoopbackLink::min_packet_size <= n, "more packets than the record holds");
      });
    case ring:
      return try_load<Ring>(data, size, [](Ring& r, size_t n) {
        require(r.frames() * RingFrame::min_stream_size <= n, "more frames than the record holds");
      }, false);  // a save keeps only the frames its counts call in flight
    case simnetboard: return try_load<SimNetBoard>(data, size, no_check);
    default:
      return try_load<Devices>(data, size, [](Devices& d, size_t n) {
        require(d.usart.sent.size() * Usart::sent_byte_size <= n, "more sent bytes than the stream holds");
      });
  }
}

}  // namespace m3::fuzz
