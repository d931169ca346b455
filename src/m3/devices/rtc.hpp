// The main board's real-time clock: sixteen 4-bit registers of BCD time and date digits, a weekday
// and three control registers. It keeps no ticking counter: a seconds count exact at a known guest
// cycle gives the time of every access at 166,000,000 guest cycles per second, so two boards set
// alike show the same time at the same guest cycle and the host clock is never read while running.
#pragma once

#include <cstdint>

namespace m3 {

class State;

struct CivilTime {
  int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const CivilTime&) const = default;
};

// Proleptic Gregorian calendar; seconds count from 1970-01-01 00:00:00. Day, hour, minute and
// second carry linearly, and months outside 1..12 carry into the year. Both stay exact for
// |seconds| up to `clock_seconds_limit` and the civil times that give them.
CivilTime civil_from_seconds(int64_t seconds);
int64_t seconds_from_civil(const CivilTime& t);
int weekday_from_seconds(int64_t seconds);  // 0 = Sunday

// The clock keeps its seconds within this bound (about 34,800 years either side of 1970), so the
// calendar arithmetic of every access stays far from overflow; every real host date lies inside.
constexpr int64_t clock_seconds_limit = int64_t(1) << 40;

class RealTimeClock {
public:
  uint64_t cycles_per_second = 166'000'000;  // not saved
  int64_t seconds = 0;
  uint64_t base_cycle = 0;
  bool stopped = false;
  uint64_t held_fraction = 0;
  int32_t weekday_offset = 0;
  uint8_t control_d = 0;
  uint8_t control_e = 0;
  uint8_t control_f = 4;  // 24-hour mode, running

  void set_time(int64_t seconds, uint64_t base_cycle);
  int64_t seconds_at(uint64_t now) const;
  uint8_t read_register(unsigned index, uint64_t now) const;
  void write_register(unsigned index, uint8_t value, uint64_t now);
  void transfer_state(State& s);

private:
  uint64_t fraction_at(uint64_t now) const;
  int weekday_at(int64_t s) const;
};

}  // namespace m3
