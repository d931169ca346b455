/*
 * Has a Python script write pairs of planes and a list of expected results to a temporary
 * directory, then checks find_2d_shift against each listed case.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "m3/tiles/shift_2d.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

// Planes moved by numpy.roll by known amounts give those amounts back.
TEST(Shift2d, FindsRolledPlanes) {
  const fs::path dir = temp_dir("shift");
  ASSERT_EQ(run_python("shift_cases.py", dir.string()), 0);
  std::ifstream cases(dir / "cases.txt");
  std::string line;
  int n = 0;
  while (std::getline(cases, line)) {
    std::istringstream in(line);
    std::string name;
    uint32_t es, ls;
    int found, want_dx, want_dy;
    in >> name >> std::hex >> es >> ls >> std::dec >> found >> want_dx >> want_dy;
    const auto earlier = read_array<uint32_t>(dir / (name + ".earlier"));
    const auto later = read_array<uint32_t>(dir / (name + ".later"));
    // Starting at 99 rather than 0 exposes a call that leaves its outputs unwritten where a shift
    // of 0 is expected.
    int dx = 99, dy = 99;
    EXPECT_EQ(find_2d_shift(earlier, later, es, ls, dx, dy), found != 0) << name;
    EXPECT_EQ(dx, want_dx) << name;
    EXPECT_EQ(dy, want_dy) << name;
    if (name == "same") {
      // Too short a plane fails.
      EXPECT_FALSE(find_2d_shift(std::span<const uint32_t>(earlier).first(earlier.size() - 1), later, es, ls, dx, dy));
      EXPECT_EQ(dx, 0);
    }
    ++n;
  }
  // An empty or cut-off cases.txt would end the loop early without a failure, so the count is
  // checked as well.
  EXPECT_EQ(n, 9);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace m3
