/*
 * Checks the clock's calendar arithmetic against two independent references, a file of dates made
 * with Python and glibc's `gmtime_r` and `timegm`, and then the registers built on it. Each access
 * passes its guest cycle explicitly, so a test can look just before and just after a second turns
 * without waiting. The later tests cover 12-hour display, the 30-second adjust, stop and reset,
 * digit writes that carry, and the saved record with its bounds.
 */
#include "m3/devices/rtc.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <random>

#include "m3/state/tests/device_test_util.hpp"
#include "support/build_paths.hpp"

namespace {

using m3::CivilTime;
using m3::RealTimeClock;
using m3::testing::error_of;

// Has to equal the clock's default `cycles_per_second`, as the tests never set that field.
constexpr uint64_t cps = 166'000'000;

// `std::tm` counts years from 1900 and months from 0.
CivilTime from_tm(const std::tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Digits of every time register as the guest reads them, from the civil fields.
void expect_registers(const RealTimeClock& c, uint64_t now, const CivilTime& t, int weekday) {
  // The remainder of a negative year is negative in C++, so 100 is added before the second
  // remainder: year -1 gives 99, and 2024 still gives 24.
  int yy = ((t.year % 100) + 100) % 100;
  // The hour digits carry no PM flag, so the clock passed in must be in 24-hour mode, as a new one
  // is.
  int want[13] = {t.second % 10, t.second / 10, t.minute % 10, t.minute / 10, t.hour % 10, t.hour / 10,
                  t.day % 10,    t.day / 10,    t.month % 10,  t.month / 10,  yy % 10,     yy / 10, weekday};
  for (unsigned n = 0; n < 13; ++n) EXPECT_EQ(c.read_register(n, now), want[n]) << "register " << n;
}

TEST(RealTimeClock, CalendarMatchesPythonDatetime) {
  const std::string dates = testsupport::binary_dir() + "/" M3_RTC_DATES;
  std::ifstream in(dates);
  ASSERT_TRUE(in) << dates;
  int64_t seconds, adjusted;
  CivilTime t;
  int weekday, lines = 0;
  // `adjusted` is the seconds count expected after a 30-second adjust. A line that fails to parse
  // ends the loop quietly, which is why the line count is checked afterwards.
  while (in >> seconds >> t.year >> t.month >> t.day >> t.hour >> t.minute >> t.second >> weekday >> adjusted) {
    ++lines;
    ASSERT_EQ(m3::civil_from_seconds(seconds), t) << seconds;
    ASSERT_EQ(m3::seconds_from_civil(t), seconds) << seconds;
    ASSERT_EQ(m3::weekday_from_seconds(seconds), weekday) << seconds;
    if (lines % 16) continue;  // the register path on a sample
    RealTimeClock c;
    c.set_time(seconds, 0);
    expect_registers(c, 0, t, weekday);
    c.write_register(13, 8, cps / 2);  // the 30-second adjust, half a second in
    EXPECT_EQ(c.seconds_at(cps / 2), adjusted) << seconds;
  }
  EXPECT_GT(lines, 5000);
}

TEST(RealTimeClock, CalendarMatchesGlibc) {
  // A fixed seed makes every run test the same dates.
  std::mt19937_64 rng(77);
  // Years -9999..99999 both ways, and unnormalised fields that carry as timegm carries them.
  std::uniform_int_distribution<int64_t> any(-377'705'116'800, 3'093'527'980'799);
  for (int i = 0; i < 4000; ++i) {
    int64_t s = any(rng);
    std::time_t tt = std::time_t(s);
    std::tm tm{};
    ASSERT_TRUE(gmtime_r(&tt, &tm));
    ASSERT_EQ(m3::civil_from_seconds(s), from_tm(tm)) << s;
    ASSERT_EQ(m3::seconds_from_civil(from_tm(tm)), s) << s;
    ASSERT_EQ(m3::weekday_from_seconds(s), tm.tm_wday) << s;

    // Months move by -20 to +19 and days by -40 to +39, so both can fall below 1 as well as past
    // the end; minutes and seconds only grow.
    CivilTime odd = from_tm(tm);
    odd.month += int(rng() % 40) - 20;
    odd.day += int(rng() % 80) - 40;
    odd.minute += int(rng() % 200);
    odd.second += int(rng() % 200);
    std::tm n{};
    n.tm_year = odd.year - 1900;
    n.tm_mon = odd.month - 1;
    n.tm_mday = odd.day;
    n.tm_hour = odd.hour;
    n.tm_min = odd.minute;
    n.tm_sec = odd.second;
    ASSERT_EQ(m3::seconds_from_civil(odd), int64_t(timegm(&n))) << s;
  }
}

TEST(RealTimeClock, KnownDates) {
  EXPECT_EQ(m3::seconds_from_civil({1970, 1, 1, 0, 0, 0}), 0);
  // This is 11,017 days of 86,400 seconds: 10,957 to the start of 2000, then 31 for January and 29
  // for February, as 2000 is a leap year.
  EXPECT_EQ(m3::seconds_from_civil({2000, 3, 1, 0, 0, 0}), 951'868'800);
  // One second before the epoch must round down to the previous day, not toward zero.
  EXPECT_EQ(m3::civil_from_seconds(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
}

TEST(RealTimeClock, RunsOnGuestCycles) {
  RealTimeClock c;
  c.set_time(0, 0);
  uint64_t now = cps * 61;
  EXPECT_EQ(c.read_register(0, now), 1);
  EXPECT_EQ(c.read_register(2, now), 1);
  EXPECT_EQ(c.read_register(12, now), 4);  // 1970-01-01 was a Thursday
  EXPECT_EQ(c.read_register(12 + 16, now), 4) << "index taken mod 16";
  EXPECT_EQ(c.seconds_at(5), 0);
  // Cycle 10 lies before base cycle 1000. An unsigned difference would wrap to a huge elapsed
  // time, so the clock must show its base seconds instead.
  c.set_time(100, 1000);
  EXPECT_EQ(c.seconds_at(10), 100) << "before the base cycle";
}

TEST(RealTimeClock, TwelveHourMode) {
  struct Case {
    int hour, minute;
    uint8_t units, tens;
  } cases[] = {{0, 30, 2, 1}, {13, 5, 1, 4}, {12, 0, 2, 5}, {23, 59, 1, 5}, {11, 0, 1, 1}};
  for (auto& c : cases) {
    RealTimeClock clock;
    clock.write_register(15, 0, 0);  // 12-hour mode, running
    clock.set_time(3600 * c.hour + 60 * c.minute, 0);
    EXPECT_EQ(clock.read_register(4, 0), c.units) << c.hour;
    EXPECT_EQ(clock.read_register(5, 0), c.tens) << c.hour;
  }
  // Writing the display hour: 11 PM by tens 1 with the PM flag, units 1.
  RealTimeClock clock;
  clock.write_register(15, 0, 0);
  clock.write_register(5, 1 | 4, 0);
  clock.write_register(4, 1, 0);
  EXPECT_EQ(m3::civil_from_seconds(clock.seconds_at(0)).hour, 23);
}

TEST(RealTimeClock, ThirtySecondAdjustAtTheBoundary) {
  int64_t ten = 10 * 3600;
  struct Case {
    uint64_t at;  // cycles after 10:00:00
    // 29.9 seconds round down to 10:00:00 and 30 seconds round up to 10:01:00; the tenths play no
    // part in the choice.
    int64_t want;
  } cases[] = {{29 * cps + cps * 9 / 10, ten}, {30 * cps, ten + 60}};
  for (auto& c : cases) {
    RealTimeClock clock;
    clock.set_time(ten, 0);
    clock.write_register(13, 8, c.at);
    EXPECT_EQ(clock.seconds_at(c.at), c.want);
    EXPECT_EQ(clock.seconds_at(c.at + cps - 1), c.want) << "the new second starts at the write";
    EXPECT_EQ(clock.seconds_at(c.at + cps), c.want + 1);
    EXPECT_EQ(clock.read_register(13, c.at), 0);
  }
}

TEST(RealTimeClock, StopKeepsTheFraction) {
  RealTimeClock c;
  c.set_time(0, 0);
  // One and a half seconds in, so half a second is held while the clock is stopped and only the
  // other half remains after the restart.
  uint64_t t = cps * 3 / 2;
  c.write_register(15, 6, t);  // stop, 24-hour
  EXPECT_EQ(c.seconds_at(t + 50 * cps), 1);
  uint64_t go = t + 1234567;
  c.write_register(15, 4, go);
  EXPECT_EQ(c.seconds_at(go + cps / 2 - 1), 1);
  EXPECT_EQ(c.seconds_at(go + cps / 2), 2);
  // This write comes earlier in guest time than the two queries above, which is allowed because
  // `seconds_at` is const and leaves no trace. It drops the half second and 10 cycles gathered so
  // far.
  c.write_register(15, 5, go + 10);  // reset: the second restarts
  EXPECT_EQ(c.seconds_at(go + 10 + cps - 1), 1);
  EXPECT_EQ(c.seconds_at(go + 10 + cps), 2);
}

TEST(RealTimeClock, DigitWritesCarryAndKeepTheWeekday) {
  RealTimeClock c;
  c.set_time(m3::seconds_from_civil({2024, 10, 15, 8, 0, 0}), 0);
  uint8_t weekday = c.read_register(12, 0);
  // Month 10 keeps its tens digit, and 10 + 5 = 15 means March of the next year. 2025-03-15 is a
  // Saturday (6) while the register must go on showing Tuesday (2), so the weekday offset has to
  // become 3.
  c.write_register(8, 5, 0);  // month 15
  CivilTime t = m3::civil_from_seconds(c.seconds_at(0));
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(c.read_register(12, 0), weekday);
  // 9 is stored modulo 7.
  c.write_register(12, 9, 0);
  EXPECT_EQ(c.read_register(12, 0), 2);
  EXPECT_GE(c.weekday_offset, 0);
  EXPECT_LT(c.weekday_offset, 7);
  c.write_register(0, 15, 0);  // second 15 of a tens digit 0 -> carries nothing beyond the minute
  c.write_register(1, 7, 0);   // second 75 -> next minute's 15th second
  t = m3::civil_from_seconds(c.seconds_at(0));
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 15);
  c.write_register(11, 9, 0);  // year 2095
  c.write_register(10, 1, 0);  // year 2091
  EXPECT_EQ(m3::civil_from_seconds(c.seconds_at(0)).year, 2091);
}

TEST(RealTimeClock, SavesAndLoadsByteForByte) {
  RealTimeClock c;
  c.set_time(1'700'000'000, 99);
  c.write_register(12, 3, 5 * cps);
  // Stopping part-way through a second gives the record a held fraction that is not zero.
  c.write_register(15, 2 | 4, 7 * cps + 12345);
  c.write_register(13, 5, 0);
  c.write_register(14, 9, 0);
  auto make = [] { return std::make_unique<RealTimeClock>(); };
  m3::testing::expect_round_trip(c, make, 36);
  RealTimeClock d;
  m3::testing::load(d, m3::testing::saved(c));
  for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(d.read_register(n, 9 * cps), c.read_register(n, 9 * cps));
}

TEST(RealTimeClock, LoadBoundsItsFields) {
  RealTimeClock c;
  auto good = m3::testing::saved(c);
  // Offsets count from the end of the 4-byte tag and values are stored low byte first. `seconds`
  // is at 0, `weekday_offset` at 25, and the three control registers at 29 to 31.
  auto with = [&](size_t offset, std::initializer_list<int> bytes) {
    auto b = good;
    size_t i = 4 + offset;
    for (int v : bytes) b.at(i++) = uint8_t(v);
    return b;
  };
  const char* range = "save state: the clock's state out of range";
  struct Case {
    std::vector<uint8_t> record;
    const char* error;
  } cases[] = {
      {with(0, {0, 0, 0, 0, 0, 0, 0, 0x80}), range},        // seconds far below any date
      {with(0, {1, 0, 0, 0, 0, 1, 0, 0}), range},           // 2^40 + 1
      {with(0, {0, 0, 0, 0, 0, 1, 0, 0}), ""},              // 2^40: the limit itself
      {with(29, {2}), range},                                // control_d holds bits 0 and 2 only
      {with(31, {16}), range},                               // control_f is 4 bits
      {with(25, {0xF9, 0xFF, 0xFF, 0x7F}), ""},              // any weekday offset loads
  };
  for (auto& k : cases) {
    RealTimeClock x;
    EXPECT_EQ(error_of([&] { m3::testing::load(x, k.record); }), k.error);
  }
  RealTimeClock x;
  // A loaded offset is reduced to 0..6, so -2 becomes 5. Second 0 is a Thursday (4), which gives
  // weekday 2.
  m3::testing::load(x, with(25, {0xFE, 0xFF, 0xFF, 0xFF}));  // -2
  EXPECT_EQ(x.weekday_offset, 5);
  EXPECT_EQ(x.read_register(12, 0), (4 + 5) % 7);

  // A clock loaded at the limit keeps working to the last guest cycle without overflow.
  RealTimeClock far;
  m3::testing::load(far, with(0, {0, 0, 0, 0, 0, 1, 0, 0}));
  // The last cycle alone adds about 111 billion seconds to the limit. Writing 15 to each time
  // digit then pushes the fields upward, and the stored seconds must still stay within the bound.
  for (unsigned n = 0; n < 16; ++n) far.read_register(n, ~uint64_t(0));
  for (unsigned n = 0; n < 12; ++n) far.write_register(n, 15, ~uint64_t(0));
  EXPECT_LE(far.seconds, m3::clock_seconds_limit);
}

}  // namespace
