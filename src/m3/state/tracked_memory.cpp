#include "m3/state/tracked_memory.hpp"

#include <sys/mman.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "m3/state/write_watch.hpp"

namespace m3 {

namespace {

std::atomic<uint8_t> method{uint8_t(PageMethod::write_watch)};

// Every block handed out, with its mapped size and whether it is write-watched.
struct Allocation {
  size_t bytes;
  bool watched;
};
std::mutex allocations_mutex;
std::map<uintptr_t, Allocation>& allocations() {
  static auto* m = new std::map<uintptr_t, Allocation>;  // outlives any board freed at exit
  return *m;
}

// The registry of blocks that have watchers or have been asked about.
struct BlockRecord {
  std::mutex mutex;
  std::map<int32_t, std::vector<uint8_t>> watchers;  // per watcher: one written flag per page
  // A lone watcher's flags hold pages too: it was left alone after the marks were shared out.
  bool lone_flags = false;
};
struct TrackedMemoryRegistry {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<BlockRecord>> blocks;
};
// Kept past static destruction: a board freed during exit still finds it.
TrackedMemoryRegistry& registry = *new TrackedMemoryRegistry;

std::mutex watcher_mutex;
int32_t next_watcher = 1;

std::shared_ptr<BlockRecord> record_for(const void* start) {
  std::lock_guard lock(registry.mutex);
  auto& r = registry.blocks[reinterpret_cast<uintptr_t>(start)];
  if (!r) r = std::make_shared<BlockRecord>();
  return r;
}

uint64_t page_count(size_t size) { return (size + tracked_page_size - 1) / tracked_page_size; }

// The operating system's answer, with the marks cleared.
bool ask(const void* start, size_t size, std::vector<uint64_t>& pages) {
  return write_watch::query(start, size, pages, true);
}

// Shares one answer out among all watchers of a block (its record locked).
bool share_out(BlockRecord& r, const void* start, size_t size) {
  thread_local std::vector<uint64_t> scratch;
  scratch.clear();
  if (size != 0 && !ask(start, size, scratch)) return false;
  for (auto& [id, flags] : r.watchers)
    for (uint64_t p : scratch)
      if (p < flags.size()) flags[p] = 1;
  return true;
}

}  // namespace

PageMethod page_method() { return PageMethod(method.load()); }

bool set_page_method(PageMethod m) {
  if (uint8_t(m) > 1) return false;
  method.store(uint8_t(m));
  return true;
}

const char* page_method_name(PageMethod m) {
  switch (m) {
    case PageMethod::write_watch: return "write watch";
    case PageMethod::pagemap_scan: return "PAGEMAP_SCAN";
    case PageMethod::write_protection: return "write protection";
    default: return "compared";
  }
}

void* tracked_allocate(size_t size) {
  if (size == 0) size = 1;
  size_t bytes = page_count(size) * tracked_page_size;
  if (bytes < size) return nullptr;
  bool watched = false;
  void* p = nullptr;
  if (page_method() == PageMethod::write_watch) {
    p = write_watch::allocate(size);
    watched = p != nullptr;
  }
  if (!p) {
    // Plain memory: every question about it answers that it cannot tell.
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
  }
  try {
    std::lock_guard lock(allocations_mutex);
    allocations()[reinterpret_cast<uintptr_t>(p)] = {bytes, watched};
  } catch (...) {
    if (!watched || !write_watch::release(p)) munmap(p, bytes);
    return nullptr;
  }
  return p;
}

void tracked_release(void* start, size_t) {
  if (!start) return;
  forget_block(start);
  Allocation a{};
  {
    std::lock_guard lock(allocations_mutex);
    auto it = allocations().find(reinterpret_cast<uintptr_t>(start));
    if (it == allocations().end()) return;  // not ours: nothing to give back
    a = it->second;
    allocations().erase(it);
  }
  if (!a.watched || !write_watch::release(start)) munmap(start, a.bytes);
}

bool written_pages(const void* start, size_t size, std::vector<uint64_t>& pages) {
  pages.clear();
  if (size == 0) return true;
  return ask(start, size, pages);
}

void reset_written(const void* start, size_t size) {
  if (size) write_watch::clear(start, size);
}

int32_t new_page_watcher() {
  std::lock_guard lock(watcher_mutex);
  return next_watcher++;
}

void watch_pages(int32_t watcher, const void* start, size_t size) {
  auto r = record_for(start);
  std::lock_guard lock(r->mutex);
  if (!r->watchers.empty())
    share_out(*r, start, size);  // the other watchers keep the writes made so far
  else if (size != 0)
    reset_written(start, size);
  auto& flags = r->watchers[watcher];
  flags.assign(page_count(size), 0);
  if (r->watchers.size() == 1) r->lone_flags = false;
}

namespace {

// A watcher's pages written since its last question; `take` clears its marks (and, for a lone
// watcher, the operating system's).
bool watcher_pages(int32_t watcher, const void* start, size_t size, std::vector<uint64_t>& pages, bool take) {
  pages.clear();
  auto r = record_for(start);
  std::lock_guard lock(r->mutex);
  auto it = r->watchers.find(watcher);
  if (it == r->watchers.end()) return false;
  auto& flags = it->second;
  if (r->watchers.size() == 1 && !r->lone_flags) return size == 0 || write_watch::query(start, size, pages, take);
  if (!share_out(*r, start, size)) return false;
  if (take && r->watchers.size() == 1) r->lone_flags = false;
  for (uint64_t p = 0; p < flags.size(); ++p)
    if (flags[p]) {
      pages.push_back(p);
      if (take) flags[p] = 0;
    }
  return true;
}

}  // namespace

bool pages_written(int32_t watcher, const void* start, size_t size, std::vector<uint64_t>& pages) {
  return watcher_pages(watcher, start, size, pages, true);
}

bool pages_written_so_far(int32_t watcher, const void* start, size_t size, std::vector<uint64_t>& pages) {
  return watcher_pages(watcher, start, size, pages, false);
}

uint8_t* unwatched_view(const void* start, size_t size) { return write_watch::unwatched_view(start, size); }

void written_unwatched(int32_t knowing, const void* start, const std::vector<uint64_t>& pages) {
  auto r = record_for(start);
  std::lock_guard lock(r->mutex);
  for (auto& [id, flags] : r->watchers)
    if (id != knowing)
      for (uint64_t p : pages)
        if (p < flags.size()) {
          flags[p] = 1;
          if (r->watchers.size() == 1) r->lone_flags = true;
        }
}

void unwatch_pages(int32_t watcher, const void* start) {
  std::shared_ptr<BlockRecord> r;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.blocks.find(reinterpret_cast<uintptr_t>(start));
    if (it == registry.blocks.end()) return;  // released already
    r = it->second;
  }
  std::lock_guard lock(r->mutex);
  auto it = r->watchers.find(watcher);
  if (it == r->watchers.end()) return;
  if (r->watchers.size() == 1) {
    r->watchers.erase(it);
    r->lone_flags = false;
    return;
  }
  // The system's marks are shared out first: once one watcher is left it asks the system directly,
  // so what it had been told goes along with that answer until it next asks.
  const size_t size = it->second.size() * tracked_page_size;
  share_out(*r, start, size);
  r->watchers.erase(it);
  r->lone_flags = false;
  if (r->watchers.size() == 1)
    for (uint8_t f : r->watchers.begin()->second)
      if (f) {
        r->lone_flags = true;
        break;
      }
}

void forget_block(const void* start) {
  std::lock_guard lock(registry.mutex);
  registry.blocks.erase(reinterpret_cast<uintptr_t>(start));
}

TrackedBlock::TrackedBlock(size_t size) : data_(static_cast<uint8_t*>(tracked_allocate(size))), size_(size) {
  if (!data_) throw std::bad_alloc();
}

TrackedBlock::~TrackedBlock() { tracked_release(data_, size_); }

}  // namespace m3
