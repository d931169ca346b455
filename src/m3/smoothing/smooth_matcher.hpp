// The smoothing matcher: one lasting thread, "smooth matching", that pairs each new scene with the
// one before it, so that the display thread only blends. The display posts every new scene as a job
// and picks up finished results; at most one job waits (a newer one replaces it, so a slow match
// skips frames rather than queueing them) and at most one result waits (a newer one replaces it).
// Results cycle between the thread, the ready slot, the display and the spare slot, so in steady
// state nothing is allocated for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "m3/real3d/scene.hpp"
#include "m3/smoothing/frame_match.hpp"

namespace m3 {

struct MatchJob {
  Real3dScene scene;
  uint64_t frame = 0;
  uint64_t stamp = 0;  // the display's sub-count, compared on every result
  uint8_t pair_models = 1;
};

// Never copied or moved once made: its match points into it.
struct MatchResult {
  Real3dScene frame_a, frame_b;
  FrameMatch match;
  uint8_t ready = 0;
  int64_t a_frame = -1;  // -1: a is not the frame directly before b
  int64_t b_frame = -1;
  int64_t stamp = -1;
  double seconds = 0;

  MatchResult() = default;
  MatchResult(const MatchResult&) = delete;
  MatchResult& operator=(const MatchResult&) = delete;

  // Whether the pictures between frames f-1 and f may blend with it.
  bool blends(uint64_t f, uint64_t current_stamp) const {
    return ready && f > 0 && a_frame == int64_t(f - 1) && b_frame == int64_t(f) && stamp == int64_t(current_stamp);
  }
};

class SmoothMatcher {
 public:
  // Called on the matcher's thread before each match with the job's frame number (tests slow the
  // thread down or watch what it allocates with it).
  using TestHook = std::function<void(uint64_t frame)>;

  explicit SmoothMatcher(TestHook hook = {});
  ~SmoothMatcher();
  SmoothMatcher(const SmoothMatcher&) = delete;
  SmoothMatcher& operator=(const SmoothMatcher&) = delete;

  // Hands over a copy of the scene; a job the thread had not taken yet is dropped.
  void post(const Real3dScene& scene, uint64_t frame, uint64_t stamp, bool pair_models);
  // With a result ready: it moves into slot and slot's old result becomes the spare. Otherwise
  // nothing changes.
  void take(std::unique_ptr<MatchResult>& slot);
  // The matching time and the results published since the last call; both start again from 0.
  void take_statistics(double& total_seconds, uint64_t& count);
  // Whether the destructor has begun (a test hook waits for it).
  bool stop_requested();

 private:
  void run();

  std::mutex lock;
  std::condition_variable wake;
  std::unique_ptr<MatchJob> pending;
  std::unique_ptr<MatchResult> ready;
  std::unique_ptr<MatchResult> spare;
  double total_seconds = 0;
  uint64_t count = 0;
  bool stop = false;
  TestHook hook_;
  // The thread's own: the last frame it saw and its number (-1 none).
  Real3dScene saved_;
  int64_t saved_frame_ = -1;
  std::thread worker;  // last, so that everything it uses exists before it starts
};

}  // namespace m3
