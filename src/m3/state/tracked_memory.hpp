// Tracked memory: the large buffers of the emulated boards, whose 4096-byte pages can be asked which
// were written since the asker last asked. Snapshots copy only the pages a frame touched, and the
// side runs of other cabinets keep their copies current, each as its own watcher of the same block.
//
// Two methods: "write watch" (pages are write-protected after each question and the first write to
// a page marks it, see write_watch.hpp) and "compared" (plain memory; every question answers that
// it cannot tell, and consumers compare whole buffers). The method in force when a block is
// allocated decides how it is tracked for its whole life.
//
// On a kernel without PAGEMAP_SCAN a write-watched block is read-only to the kernel between
// questions: a system call that writes into it (read(2), recv(2), a large fread(3)) fails with
// EFAULT. Read into an ordinary buffer and copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace m3 {

enum class PageMethod : uint8_t { compared = 0, write_watch = 1, pagemap_scan = 2, write_protection = 3 };

constexpr size_t tracked_page_size = 4096;

PageMethod page_method();
bool set_page_method(PageMethod method);  // only compared and write_watch can be chosen
const char* page_method_name(PageMethod method);

void* tracked_allocate(size_t size);           // zero-filled; null on failure
void tracked_release(void* start, size_t size);  // null gives nothing back

// A tracked block owned by a board: zero-filled, released with the board; std::bad_alloc when
// there is no memory for it.
class TrackedBlock {
public:
  explicit TrackedBlock(size_t size);
  ~TrackedBlock();
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

private:
  uint8_t* data_;
  size_t size_;
};

// One-consumer question and reset of a block's write marks.
bool written_pages(const void* start, size_t size, std::vector<uint64_t>& pages);
void reset_written(const void* start, size_t size);

// Several consumers of one block, each seeing every write since its own last question.
int32_t new_page_watcher();
void watch_pages(int32_t watcher, const void* start, size_t size);
bool pages_written(int32_t watcher, const void* start, size_t size, std::vector<uint64_t>& pages);
inline void watch_pages_default(const void* start, size_t size) { watch_pages(0, start, size); }
inline bool pages_written_default(const void* start, size_t size, std::vector<uint64_t>& pages) {
  return pages_written(0, start, size, pages);
}
void forget_block(const void* start);
// The watcher stops watching the block; what it had not asked about yet stays with the others.
void unwatch_pages(int32_t watcher, const void* start);
// The pages written since the watcher's last question, left marked for its next one.
bool pages_written_so_far(int32_t watcher, const void* start, size_t size, std::vector<uint64_t>& pages);
// A view of [start, start + size) whose writes no question reports (see write_watch.hpp); null for
// a block without one, whose writes must go through `start`.
uint8_t* unwatched_view(const void* start, size_t size);
// Tells every watcher of the block but `knowing` that `pages` were written through the unwatched
// view.
void written_unwatched(int32_t knowing, const void* start, const std::vector<uint64_t>& pages);

// An allocator over tracked blocks for the boards' byte vectors and arrays.
template <class T>
struct TrackedAllocator {
  using value_type = T;
  TrackedAllocator() = default;
  template <class U>
  TrackedAllocator(const TrackedAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t n) { tracked_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TrackedAllocator<U>&) const { return true; }
};

}  // namespace m3

#include <new>

template <class T>
T* m3::TrackedAllocator<T>::allocate(size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
  void* p = tracked_allocate(n * sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}
