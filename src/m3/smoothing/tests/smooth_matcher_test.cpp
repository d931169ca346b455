// The matcher thread's hand-over: which jobs are matched, what a post while busy does, take with
// nothing ready, stopping during a match and with a job pending, and that once results cycle nothing
// is allocated on the thread. Every wait is bounded.
#include "m3/smoothing/smooth_matcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "m3/smoothing/tests/motion_gen.hpp"

// Allocations on threads that asked to be counted.
namespace {
// Off by default and separate for each thread, so what gtest and the test's own thread allocate
// stays out of the count.
thread_local bool count_here = false;
std::atomic<uint64_t> counted_allocations{0};
// A request for zero bytes becomes one byte, because malloc(0) may return null and that would be
// taken here for a failure.
void* counted(std::size_t n) {
  if (count_here) counted_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
// This form reports failure by a null pointer, so the bad_alloc from counted must not leave it.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Each replaced new takes its memory from malloc, so each delete form has to give it back with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace m3 {
namespace {

using namespace std::chrono_literals;

// Built once and shared, so scenes from different calls belong to one motion and differ only in
// tau.
const motion::MotionScene& generator() {
  static const motion::MotionScene gen(motion::MotionConfig{.scenery = 6, .movers = 6, .bodies = 2, .followers = 2});
  return gen;
}

Real3dScene scene_at(double tau) {
  Real3dScene s;
  generator().make(tau, s);
  return s;
}

// Takes results until one for frame b arrives (at most 10 s).
bool wait_for(SmoothMatcher& m, std::unique_ptr<MatchResult>& slot, int64_t b) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // The slot keeps its last result when nothing new is ready, so the frame number is compared on
    // each pass. Results for other frames are passed over.
    m.take(slot);
    if (slot && slot->b_frame == b) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

template <class F>
bool eventually(F f) {
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

TEST(SmoothMatcher, MatchesOnlyFramesThatFollowTheOneBefore) {
  SmoothMatcher m;
  std::unique_ptr<MatchResult> slot;
  // Frame 10 has nothing before it and 13 comes after a gap, so both report a as -1. Frame 14
  // still matches 13: an unmatched frame is kept as the predecessor of the next one.
  const struct {
    uint64_t frame;
    bool ready;
    int64_t a;
  } jobs[] = {{10, false, -1}, {11, true, 10}, {13, false, -1}, {14, true, 13}};
  for (const auto& j : jobs) {
    m.post(scene_at(double(j.frame) - 10), j.frame, 5, true);
    ASSERT_TRUE(wait_for(m, slot, int64_t(j.frame))) << j.frame;
    EXPECT_EQ(slot->ready != 0, j.ready) << j.frame;
    EXPECT_EQ(slot->a_frame, j.a) << j.frame;
    EXPECT_EQ(slot->stamp, 5);
    EXPECT_EQ(slot->blends(j.frame, 5), j.ready);
    // The right frame with another stamp must be refused.
    EXPECT_FALSE(slot->blends(j.frame, 6));
    if (j.ready) {
      // The match must point at the frames inside the same result, since the two travel together
      // when the result changes hands.
      EXPECT_EQ(slot->match.a, &slot->frame_a);
      EXPECT_EQ(slot->match.b, &slot->frame_b);
      EXPECT_GT(slot->match.body_pairs.size(), 0u);
    }
  }
  double seconds = -1;
  uint64_t count = 0;
  m.take_statistics(seconds, count);
  EXPECT_EQ(count, 4u);
  EXPECT_GT(seconds, 0.0);
  // Reading the statistics also clears them, so a second read gives zeros. The four counted before
  // include the two unmatched jobs.
  m.take_statistics(seconds, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(seconds, 0.0);
}

TEST(SmoothMatcher, TwoPostsWhileBusyMatchOnlyTheSecond) {
  std::atomic<bool> inside{false}, release{false};
  std::vector<uint64_t> seen;  // written on the matcher thread, read after it is stopped
  auto m = std::make_unique<SmoothMatcher>([&](uint64_t frame) {
    seen.push_back(frame);
    if (frame != 1) return;
    inside = true;
    eventually([&] { return release.load(); });
  });
  std::unique_ptr<MatchResult> slot;
  m->post(scene_at(0), 1, 0, true);
  // Frame 1 must be in the thread's hands before the next posts, or they could replace it.
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  m->post(scene_at(1), 2, 0, true);
  m->post(scene_at(2), 3, 0, true);
  release = true;
  ASSERT_TRUE(wait_for(*m, slot, 3));
  // Compared with frame 1, the last one the thread saw: not consecutive.
  EXPECT_FALSE(slot->ready);
  EXPECT_EQ(slot->a_frame, -1);
  // Destroying the matcher ends its thread, and only then can seen be read without a lock.
  m.reset();
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 3}));
}

TEST(SmoothMatcher, TakeWithNothingReadyChangesNothing) {
  SmoothMatcher m;
  std::unique_ptr<MatchResult> slot;
  m.take(slot);
  EXPECT_EQ(slot, nullptr);
  m.post(scene_at(0), 1, 0, true);
  ASSERT_TRUE(wait_for(m, slot, 1));
  MatchResult* held = slot.get();
  m.take(slot);
  EXPECT_EQ(slot.get(), held);
}

TEST(SmoothMatcher, DestroyingDuringAMatchWaitsForIt) {
  std::atomic<bool> inside{false}, finished{false};
  auto m = std::make_unique<SmoothMatcher>([&](uint64_t) {
    inside = true;
    // Keeps the hook running while reset is called. A destructor that did not wait would return
    // with finished still false.
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  m->post(scene_at(0), 1, 0, true);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  m.reset();
  EXPECT_TRUE(finished);
}

TEST(SmoothMatcher, StoppingWithAJobPendingEndsUnmatched) {
  std::atomic<bool> inside{false};
  // The hook needs the matcher's address, but is made before the matcher exists, hence the null
  // test. It can't go through m, because unique_ptr::reset clears its pointer before it runs the
  // destructor.
  std::atomic<SmoothMatcher*> self{nullptr};
  std::vector<uint64_t> seen;
  auto m = std::make_unique<SmoothMatcher>([&](uint64_t frame) {
    seen.push_back(frame);
    inside = true;
    // Holds the first match until the destructor has asked the thread to stop.
    eventually([&] { return self.load() && self.load()->stop_requested(); });
  });
  self = m.get();
  m->post(scene_at(0), 1, 0, true);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  m->post(scene_at(1), 2, 0, true);
  m.reset();
  // Frame 2 was still waiting when the stop came, so it never reaches the hook.
  EXPECT_EQ(seen, std::vector<uint64_t>{1});
}

TEST(SmoothMatcher, NothingIsAllocatedOnceResultsCycle) {
  std::atomic<uint64_t> at_start{0};
  // The hook runs on the matcher thread, so this switches counting on for that thread alone.
  SmoothMatcher m([&](uint64_t) { count_here = true; });
  std::unique_ptr<MatchResult> slot;
  std::vector<Real3dScene> scenes(20);
  for (size_t i = 0; i < scenes.size(); ++i) generator().make(double(i), scenes[i]);
  for (uint64_t f = 0; f < 20; ++f) {
    // Frames 1 to 8 are the warm-up and may allocate. The count is taken once the result for frame
    // 8 has arrived, and the twelve later frames must add nothing to it.
    if (f == 8) at_start = counted_allocations.load();
    m.post(scenes[f], f + 1, 0, true);
    ASSERT_TRUE(wait_for(m, slot, int64_t(f + 1)));
    if (f > 0) EXPECT_TRUE(slot->ready) << f;
  }
  EXPECT_GT(at_start.load(), 0u);  // the counter sees the warm-up
  EXPECT_EQ(counted_allocations.load() - at_start.load(), 0u);
}

}  // namespace
}  // namespace m3
