/*
 * Derives calendar digits from a count of seconds plus the guest cycles elapsed since base_cycle,
 * so nothing has to tick. Writing a digit goes the other way: the current time is split into
 * fields, one digit is replaced, and the fields are turned back into seconds with a new base.
 * While stopped, seconds stands still and held_fraction keeps the part-second for the restart. The
 * weekday is the calendar's own plus a stored offset, which lets it be set independently of the
 * date.
 */
#include "m3/devices/rtc.hpp"

#include <algorithm>

#include "m3/state/state.hpp"

namespace m3 {

namespace {

// Rounds toward minus infinity where C++ division truncates: -1 second is day -1, leaving 86399
// seconds of that day, not a negative time.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t clamp_seconds(int64_t s) { return std::clamp(s, -clock_seconds_limit, clock_seconds_limit); }

int32_t mod7(int64_t v) { return int32_t(((v % 7) + 7) % 7); }

// Setting the tens digit of a value to t.
int32_t with_tens(int32_t value, int32_t t) { return value - 10 * ((value / 10) % 10) + 10 * t; }

}  // namespace

CivilTime civil_from_seconds(int64_t seconds) {
  int64_t days = floor_div(seconds, 86400);
  int64_t s = seconds - 86400 * days;
  CivilTime t;
  t.hour = int32_t(s / 3600);
  t.minute = int32_t((s / 60) % 60);
  t.second = int32_t(s % 60);
  // Day 0 is 1 January 1970; the shift counts from 1 March of year 0 instead. Years starting in
  // March put the leap day last, so month lengths follow one formula. Day 0 gives era 4, year 369
  // of it and day 306, which is 1 January 1970.
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - 146097 * era;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  t.day = int32_t(doy - (153 * mp + 2) / 5 + 1);
  t.month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  t.year = int32_t(yoe + 400 * era + (t.month <= 2 ? 1 : 0));
  return t;
}

int64_t seconds_from_civil(const CivilTime& t) {
  // Fields may be out of range, as digit writes can leave them: month 0 of 2024 becomes December
  // 2023, and 31 February 2023 runs on to 3 March.
  int64_t m = 12 * int64_t(t.year) + (int64_t(t.month) - 1);
  int64_t y = floor_div(m, 12);
  int64_t month = m - 12 * y + 1;
  if (month <= 2) y -= 1;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - 400 * era;
  int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + int64_t(t.day) - 1;
  int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + doy - 719468;
  return 86400 * days + 3600 * int64_t(t.hour) + 60 * int64_t(t.minute) + int64_t(t.second);
}

// Day 0 was a Thursday, hence 4 with Sunday as 0.
int weekday_from_seconds(int64_t seconds) { return mod7(floor_div(seconds, 86400) + 4); }

void RealTimeClock::set_time(int64_t s, uint64_t base) {
  seconds = clamp_seconds(s);
  base_cycle = base;
  held_fraction = 0;
}

int64_t RealTimeClock::seconds_at(uint64_t now) const {
  // A base later than now counts as no time elapsed, since the unsigned difference would wrap.
  if (stopped || now < base_cycle) return seconds;
  // Guest cycles cannot carry the count past the limit by more than 2^64 / 166e6 seconds.
  return seconds + int64_t((now - base_cycle) / cycles_per_second);
}

uint64_t RealTimeClock::fraction_at(uint64_t now) const {
  return now < base_cycle ? 0 : (now - base_cycle) % cycles_per_second;
}

int RealTimeClock::weekday_at(int64_t s) const { return mod7(int64_t(weekday_from_seconds(s)) + weekday_offset); }

uint8_t RealTimeClock::read_register(unsigned index, uint64_t now) const {
  index %= 16;
  if (index == 13) return control_d & 0xFD;
  if (index == 14) return control_e;
  if (index == 15) return control_f;
  int64_t s = seconds_at(now);
  if (index == 12) return uint8_t(weekday_at(s));
  CivilTime t = civil_from_seconds(s);
  bool twelve = (control_f & 4) == 0;
  int32_t hour = t.hour;
  // Midnight and noon both show as 12, told apart by the 4 added to register 5. At 13:00 register
  // 4 reads 1 and register 5 reads 4.
  if (twelve) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  // Values are non-negative except a year before 0; the two-digit year is taken mod 100 first.
  int32_t yy = ((t.year % 100) + 100) % 100;
  switch (index) {
    case 0: return uint8_t(t.second % 10);
    case 1: return uint8_t(t.second / 10 % 10);
    case 2: return uint8_t(t.minute % 10);
    case 3: return uint8_t(t.minute / 10 % 10);
    case 4: return uint8_t(hour % 10);
    case 5: return uint8_t(hour / 10 % 10 + (twelve && t.hour >= 12 ? 4 : 0));
    case 6: return uint8_t(t.day % 10);
    case 7: return uint8_t(t.day / 10 % 10);
    case 8: return uint8_t(t.month % 10);
    case 9: return uint8_t(t.month / 10 % 10);
    case 10: return uint8_t(yy % 10);
    default: return uint8_t(yy / 10);
  }
}

void RealTimeClock::write_register(unsigned index, uint8_t value, uint64_t now) {
  index %= 16;
  int32_t v = value & 0xF;
  if (index == 13) {
    if ((value & 8) && !(control_d & 8)) {
      // The 30-second adjust: to the nearest minute, the new second starting now.
      int64_t s = seconds_at(now);
      base_cycle = now;
      held_fraction = 0;
      int64_t sec = ((s % 60) + 60) % 60;
      // Second 29 falls back to the start of its minute, while 30 goes on to the next.
      seconds = clamp_seconds(s - sec + (sec >= 30 ? 60 : 0));
    }
    control_d = value & 5;
    return;
  }
  if (index == 14) {
    control_e = uint8_t(v);
    return;
  }
  if (index == 15) {
    if ((value & 2) && !stopped) {
      // Stopping banks the whole seconds and keeps the remainder, because seconds_at no longer
      // looks at the cycles once stopped is set.
      uint64_t e = now < base_cycle ? 0 : now - base_cycle;
      seconds = clamp_seconds(seconds + int64_t(e / cycles_per_second));
      held_fraction = e % cycles_per_second;
      stopped = true;
    } else if (!(value & 2) && stopped) {
      stopped = false;
      // Moving the base back by the held part resumes mid-second: stopped half way through, the
      // next second comes half a second after the restart.
      base_cycle = now < held_fraction ? 0 : now - held_fraction;
    }
    // This runs after the stop or start above, so it sees the new state. Elapsed whole seconds are
    // banked before the base moves, and only the fraction is lost.
    if (value & 1) {
      if (!stopped && now >= base_cycle)
        seconds = clamp_seconds(seconds + int64_t((now - base_cycle) / cycles_per_second));
      base_cycle = now;
      held_fraction = 0;
    }
    control_f = uint8_t(v);
    return;
  }
  int64_t s = seconds_at(now);
  if (index == 12) {
    // With a calendar weekday of 4, writing 2 stores offset 5, and (4 + 5) mod 7 reads back as 2.
    weekday_offset = mod7(int64_t(v % 7) - weekday_from_seconds(s));
    return;
  }

  int w_old = weekday_from_seconds(s);
  CivilTime t = civil_from_seconds(s);
  bool twelve = (control_f & 4) == 0;
  switch (index) {
    // A digit above 9 is not refused: writing 12 at second 50 gives 62, which carries into the
    // minute on conversion.
    case 0: t.second = 10 * (t.second / 10) + v; break;
    case 1: t.second = with_tens(t.second, value & 7); break;
    case 2: t.minute = 10 * (t.minute / 10) + v; break;
    case 3: t.minute = with_tens(t.minute, value & 7); break;
    case 4:
    case 5:
      if (!twelve) {
        t.hour = index == 4 ? 10 * (t.hour / 10) + v : with_tens(t.hour, value & 3);
      } else {
        int32_t hd = t.hour % 12;
        if (hd == 0) hd = 12;
        bool pm = t.hour >= 12;
        if (index == 4) {
          hd = 10 * (hd / 10) + v;
        } else {
          hd = 10 * (value & 1) + hd % 10;
          pm = (value & 4) != 0;
        }
        // Taking hd mod 12 turns 12 into 0 and keeps the hour within 0 to 23 even for digits such
        // as 19, which becomes 7.
        t.hour = hd % 12 + (pm ? 12 : 0);
      }
      break;
    case 6: t.day = 10 * (t.day / 10) + v; break;
    case 7: t.day = with_tens(t.day, value & 3); break;
    case 8: t.month = 10 * (t.month / 10) + v; break;
    case 9: t.month = with_tens(t.month, value & 1); break;
    case 10:
    case 11: {
      int32_t yy = ((t.year % 100) + 100) % 100;
      // Only the last two digits change, so the century stays: tens digit 0 written in 1999 gives
      // 1909.
      t.year += index == 10 ? v - yy % 10 : 10 * v - 10 * (yy / 10);
      break;
    }
  }
  // Taken before the base changes, so a digit write keeps the phase within the second.
  uint64_t f = stopped ? held_fraction : fraction_at(now);
  seconds = clamp_seconds(seconds_from_civil(t));
  if (stopped)
    held_fraction = f;
  else
    base_cycle = now - f;
  // Keep the weekday register reading as it did before the write.
  weekday_offset = mod7(int64_t(weekday_offset) + w_old - weekday_from_seconds(seconds));
}

void RealTimeClock::transfer_state(State& s) {
  s.tag("rtc");
  s.values(seconds, base_cycle);
  s.flag(stopped);
  s.values(held_fraction, weekday_offset, control_d, control_e, control_f);
  if (s.loading) {
    s.check(seconds >= -clock_seconds_limit && seconds <= clock_seconds_limit && control_d <= 5 &&
                (control_d & 2) == 0 && control_f <= 15,
            "save state: the clock's state out of range");
    // The offset is reduced to 0 to 6, not rejected.
    weekday_offset = mod7(weekday_offset);
  }
}

}  // namespace m3
