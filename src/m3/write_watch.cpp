#include "m3/write_watch.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <mutex>

namespace m3::write_watch {

namespace {

constexpr size_t page = 4096;
constexpr unsigned page_shift = 12;
constexpr size_t max_blocks = 4096;
// Past this many runs of written pages, one mprotect over the range is cheaper than one per run.
constexpr size_t close_whole_after = 32;

// One watched block. The handler finds blocks by scanning these without locks: `begin` is
// published last and withdrawn first.
struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<std::atomic<uint64_t>*> bits{nullptr};  // one bit per page
  std::atomic<bool> all_open{false};  // the handler had to open the whole block: every page counts as written
};

Slot slots[max_blocks];
std::atomic<size_t> slots_used{0};  // high-water mark of slots the handler scans
std::mutex slots_mutex;             // guards taking and freeing slots (never used by the handler)

struct sigaction previous;  // the handler before ours, to pass other faults to
std::atomic<bool> installed{false};

void pass_on(int sig, siginfo_t* info, void* context) {
  struct sigaction old = previous;
  bool sent = info->si_code <= 0;  // kill(2) or raise(3) rather than a fault
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_flags & SA_RESETHAND) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(sig, &dfl, nullptr);
    }
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &old.sa_mask, &saved);
    old.sa_sigaction(sig, info, context);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  if (old.sa_handler == SIG_IGN && sent) return;
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    if (old.sa_flags & SA_RESETHAND) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(sig, &dfl, nullptr);
    }
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &old.sa_mask, &saved);
    old.sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  // The default action (a real fault cannot be ignored either): restore it; the faulting
  // instruction runs again and faults for good, and a sent signal is sent again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  if (sent) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  if (info->si_code == SEGV_ACCERR) {
    uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
    size_t n = slots_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
      Slot& s = slots[i];
      uintptr_t b = s.begin.load(std::memory_order_acquire);
      if (!b || a < b || a >= s.end.load(std::memory_order_relaxed)) continue;
      uint64_t p = (a - b) >> page_shift;
      // Open first, mark second (see the header).
      if (mprotect(reinterpret_cast<void*>(b + (p << page_shift)), page, PROT_READ | PROT_WRITE) == 0) {
        s.bits.load(std::memory_order_relaxed)[p >> 6].fetch_or(uint64_t(1) << (p & 63), std::memory_order_release);
        return;
      }
      // Out of mappings to split: open the whole block, which merges them again.
      if (mprotect(reinterpret_cast<void*>(b), s.end.load(std::memory_order_relaxed) - b, PROT_READ | PROT_WRITE) == 0) {
        s.all_open.store(true, std::memory_order_release);
        return;
      }
      break;
    }
  }
  pass_on(sig, info, context);
}

bool install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sysconf(_SC_PAGESIZE) != long(page)) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, &previous) == 0) installed.store(true);
  });
  return handler_current();
}

Slot* find(uintptr_t start, uintptr_t end_of_range) {
  size_t n = slots_used.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    uintptr_t b = slots[i].begin.load(std::memory_order_acquire);
    if (b && start >= b && end_of_range <= slots[i].end.load(std::memory_order_relaxed)) return &slots[i];
  }
  return nullptr;
}

}  // namespace

bool handler_current() {
  if (!installed.load()) return false;
  struct sigaction now {};
  if (sigaction(SIGSEGV, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fault;
}

void* allocate(size_t size) {
  if (size == 0) size = 1;
  // A handler installed after ours that does not pass faults on would turn the first write into a
  // crash: such a process gets plain memory.
  if (!install()) return nullptr;
  size_t pages = (size + page - 1) / page;
  size_t bytes = pages * page;
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* bits = new (std::nothrow) std::atomic<uint64_t>[(pages + 63) / 64]{};
  if (!bits) {
    munmap(p, bytes);
    return nullptr;
  }
  std::lock_guard lock(slots_mutex);
  size_t used = slots_used.load();
  for (size_t i = 0; i < max_blocks; ++i) {
    Slot& s = slots[i];
    if (s.begin.load()) continue;
    s.end.store(reinterpret_cast<uintptr_t>(p) + bytes);
    s.bits.store(bits);
    s.all_open.store(false);
    s.begin.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    if (i >= used) slots_used.store(i + 1, std::memory_order_release);
    return p;
  }
  delete[] bits;
  munmap(p, bytes);
  return nullptr;
}

bool release(void* start) {
  uintptr_t b = reinterpret_cast<uintptr_t>(start);
  std::atomic<uint64_t>* bits = nullptr;
  uintptr_t e = 0;
  {
    std::lock_guard lock(slots_mutex);
    size_t n = slots_used.load();
    Slot* s = nullptr;
    for (size_t i = 0; i < n && !s; ++i)
      if (slots[i].begin.load() == b) s = &slots[i];
    if (!s || !b) return false;
    e = s->end.load();
    bits = s->bits.load();
    s->begin.store(0, std::memory_order_release);
    s->bits.store(nullptr);
    s->end.store(0);
  }
  munmap(start, e - b);
  delete[] bits;
  return true;
}

bool query(const void* start, size_t size, std::vector<uint64_t>& pages, bool reset) {
  uintptr_t a = reinterpret_cast<uintptr_t>(start);
  if (a % page) return false;
  size_t count = (size + page - 1) / page;
  Slot* s = find(a, a + count * page);
  if (!s) return false;
  uintptr_t b = s->begin.load(std::memory_order_acquire);
  std::atomic<uint64_t>* bits = s->bits.load();
  uint64_t first = (a - b) >> page_shift;

  // Only a question about the whole block takes back its all-open state.
  bool whole = a == b && a + (count << page_shift) == s->end.load(std::memory_order_relaxed);
  bool all = reset && whole ? s->all_open.exchange(false, std::memory_order_acq_rel) : s->all_open.load();
  // Clear the marks first, close their pages second (see the header).
  size_t base = pages.size(), runs = 0;
  for (uint64_t i = 0; i < count;) {
    uint64_t p = first + i;
    uint64_t word = p >> 6, bit = p & 63;
    uint64_t span = std::min<uint64_t>(64 - bit, count - i);
    uint64_t mask = (span == 64 ? ~uint64_t(0) : ((uint64_t(1) << span) - 1)) << bit;
    uint64_t got = reset ? bits[word].fetch_and(~mask, std::memory_order_acq_rel) & mask
                         : bits[word].load(std::memory_order_acquire) & mask;
    if (all) got = mask;
    while (got) {
      uint64_t q = (word << 6) + std::countr_zero(got) - first;
      got &= got - 1;
      if (pages.size() == base || pages.back() + 1 != q) ++runs;
      pages.push_back(q);
    }
    i += span;
  }
  if (!reset || pages.size() == base) return true;

  bool failed = false;
  if (all || runs > close_whole_after) {
    // One call for the whole range: it also merges the mappings that opening pages split.
    failed = mprotect(reinterpret_cast<void*>(a), count << page_shift, PROT_READ) != 0;
  } else {
    for (size_t k = base; k < pages.size();) {
      size_t e = k + 1;
      while (e < pages.size() && pages[e] == pages[e - 1] + 1) ++e;
      if (mprotect(reinterpret_cast<void*>(a + (pages[k] << page_shift)), (e - k) << page_shift, PROT_READ) != 0)
        failed = true;
      k = e;
    }
  }
  if (failed) {
    if (all && whole) s->all_open.store(true);
    // Pages that could not be closed stay open: keep them marked so no later write is missed.
    for (size_t k = base; k < pages.size(); ++k) {
      uint64_t p = first + pages[k];
      bits[p >> 6].fetch_or(uint64_t(1) << (p & 63));
    }
  }
  return true;
}

bool clear(const void* start, size_t size) {
  thread_local std::vector<uint64_t> scratch;
  scratch.clear();
  return query(start, size, scratch, true);
}

}  // namespace m3::write_watch
