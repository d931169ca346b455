/*
 * One mutex guards the pending, ready and spare slots, the totals and the stop flag, and is held
 * just long enough to swap pointers or read and reset values; scene copies, matching and freeing
 * happen outside it. post() fills pending and wakes run(), which matches the job against the last
 * scene it kept and publishes through ready. take() collects that and hands a used result back
 * through spare. saved_ and saved_frame_ belong to the worker alone and need no lock.
 */
#include "m3/smoothing/smooth_matcher.hpp"

#include <chrono>
#include <utility>

#include "platform/thread.hpp"

namespace m3 {
namespace {

uint64_t steady_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

SmoothMatcher::SmoothMatcher(TestHook hook) : hook_(std::move(hook)), worker([this] { run(); }) {}

SmoothMatcher::~SmoothMatcher() {
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  wake.notify_one();
  // A match under way finishes first, because run() looks at stop only when it waits for a job.
  // After the join no other thread uses the slots, so they are cleared without the lock.
  worker.join();
  spare.reset();
  ready.reset();
  pending.reset();
}

void SmoothMatcher::post(const Real3dScene& scene, uint64_t frame, uint64_t stamp, bool pair_models) {
  auto job = std::make_unique<MatchJob>();
  job->scene = scene;
  job->frame = frame;
  job->stamp = stamp;
  job->pair_models = pair_models ? 1 : 0;
  std::unique_ptr<MatchJob> dropped;
  {
    std::lock_guard<std::mutex> g(lock);
    dropped = std::exchange(pending, std::move(job));
  }
  wake.notify_one();
  // A job the thread never took is freed outside the lock.
}

void SmoothMatcher::take(std::unique_ptr<MatchResult>& slot) {
  std::unique_ptr<MatchResult> old_spare;
  {
    std::lock_guard<std::mutex> g(lock);
    if (!ready) return;
    old_spare = std::exchange(spare, std::move(slot));
    slot = std::move(ready);
  }
}

void SmoothMatcher::take_statistics(double& seconds, uint64_t& n) {
  std::lock_guard<std::mutex> g(lock);
  seconds = std::exchange(total_seconds, 0.0);
  n = std::exchange(count, 0);
}

bool SmoothMatcher::stop_requested() {
  std::lock_guard<std::mutex> g(lock);
  return stop;
}

void SmoothMatcher::run() {
  platform::name_this_thread("smooth matching", "smooth matching");
  for (;;) {
    std::unique_ptr<MatchJob> job;
    std::unique_ptr<MatchResult> result;
    {
      std::unique_lock<std::mutex> g(lock);
      wake.wait(g, [this] { return stop || pending; });
      if (stop) return;
      job = std::move(pending);
      result = std::move(spare);
    }
    if (!result) result = std::make_unique<MatchResult>();
    if (hook_) hook_(job->frame);
    const uint64_t start = steady_ns();
    // Swaps rather than moves, so that each scene's storage comes back for the next copy.
    std::swap(result->frame_b, job->scene);
    result->b_frame = int64_t(job->frame);
    result->stamp = int64_t(job->stamp);
    result->ready = 0;
    // Only consecutive frames pair: after 8, frame 9 does, but frame 10 gives 9 != 10 and a_frame
    // -1. That result is still published, not ready, and 10 is saved so that 11 can pair.
    if (saved_frame_ < 0 || uint64_t(saved_frame_) + 1 != job->frame) {
      result->a_frame = -1;
    } else {
      std::swap(result->frame_a, saved_);
      result->a_frame = saved_frame_;
    }
    // A copy, because the result leaves for the display while the next job needs this scene as its
    // frame_a.
    saved_ = result->frame_b;
    saved_frame_ = int64_t(job->frame);
    if (result->a_frame >= 0)
      result->ready = match_frames(result->match, result->frame_a, result->frame_b, job->pair_models != 0) ? 1 : 0;
    result->seconds = double(steady_ns() - start) / 1e9;
    std::unique_ptr<MatchResult> replaced;
    {
      std::lock_guard<std::mutex> g(lock);
      replaced = std::exchange(ready, std::move(result));
      // Read through ready, since result was emptied by the move.
      total_seconds += ready->seconds;
      ++count;
    }
    // The result the display never picked up and the job are freed outside the lock.
  }
}

}  // namespace m3
