// Bulk work on memory that no other thread can see yet (a ROM set being loaded and spread over its
// regions): the thread sanitizer's checks of this thread's accesses are off for the scope, since
// they can find nothing there and slow it several times over. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUARREND_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARREND_RACE_CHECKED 1
#endif
#endif

#ifdef QUARREND_RACE_CHECKED
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace platform {

class UnsharedWork {
public:
  UnsharedWork() {
#ifdef QUARREND_RACE_CHECKED
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
  }
  ~UnsharedWork() {
#ifdef QUARREND_RACE_CHECKED
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  UnsharedWork(const UnsharedWork&) = delete;
  UnsharedWork& operator=(const UnsharedWork&) = delete;
};

}  // namespace platform
