// A pace clock for the main loop's tests: time moves only when the loop sleeps or yields.
#pragma once

#include "run/frame_pace.hpp"

#include <algorithm>
#include <cstdint>

namespace testsupport {

class TestPaceClock final : public PaceClock {
public:
    int64_t t = 1'000'000'000;
    int64_t now_ns() override { return t; }
    void sleep_until_ns(int64_t until) override { t = std::max(t, until); }
    void yield() override { t += 1000; }
    int64_t wall_ms() override { return t / 1'000'000; }
};

}  // namespace testsupport
