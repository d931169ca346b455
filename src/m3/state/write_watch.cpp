#include "m3/state/write_watch.hpp"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  std::atomic<bool> scanned{false};   // tracked by the kernel (PAGEMAP_SCAN), not by the handler
  std::atomic<uintptr_t> twin{0};     // the unwatched view of the same pages, or 0
};

Slot slots[max_blocks];
std::atomic<size_t> slots_used{0};  // high-water mark of slots the handler scans
std::mutex slots_mutex;             // guards taking and freeing slots (never used by the handler)

struct sigaction previous;  // the handler before ours, to pass other faults to
std::atomic<bool> installed{false};

// The kernel's own write tracking (Linux 6.7): asynchronous userfaultfd write protection, which
// the kernel resolves itself on the first write to a page (no signal, no split mappings, and
// system calls may write into the block), and PAGEMAP_SCAN, which lists the written pages and
// protects them again in one call. Debian 12's headers predate it.
#ifndef UFFD_FEATURE_WP_UNPOPULATED
#define UFFD_FEATURE_WP_UNPOPULATED (1 << 13)
#endif
#ifndef UFFD_FEATURE_WP_ASYNC
#define UFFD_FEATURE_WP_ASYNC (1 << 15)
#endif
struct PageRegion {
  uint64_t start, end, categories;
};
struct PmScanArg {
  uint64_t size, flags, start, end, walk_end, vec, vec_len, max_pages, category_inverted, category_mask,
      category_anyof_mask, return_mask;
};
constexpr unsigned long pagemap_scan_ioctl = _IOWR('f', 16, PmScanArg);
constexpr uint64_t scan_wp_matching = 1, scan_check_wpasync = 2, page_is_written = 2;

// A block's memory and a second, unwatched view of it.
struct Views {
  void* watched = nullptr;
  void* unwatched = nullptr;
};

// `bytes` of zeroed memory, readable and (`writable`) writable, with an unwatched second view of
// the same pages when `twin` is asked and the system has shared memory files.
Views map_views(size_t bytes, bool writable, bool twin) {
  const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  int fd = twin ? memfd_create("quarrend tracked", MFD_CLOEXEC) : -1;
  if (fd >= 0) {
    void* watched = MAP_FAILED;
    void* unwatched = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) {
      watched = mmap(nullptr, bytes, prot, MAP_SHARED, fd, 0);
      unwatched = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);  // the mappings keep the file
    if (watched != MAP_FAILED && unwatched != MAP_FAILED) {
      madvise(unwatched, bytes, MADV_NOHUGEPAGE);
      return {watched, unwatched};
    }
    if (watched != MAP_FAILED) munmap(watched, bytes);
    if (unwatched != MAP_FAILED) munmap(unwatched, bytes);
  }
  // Private memory: no second view, and a restore's writes are seen like any other.
  void* p = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return {p == MAP_FAILED ? nullptr : p, nullptr};
}

void unmap_views(const Views& v, size_t bytes) {
  if (v.watched) munmap(v.watched, bytes);
  if (v.unwatched) munmap(v.unwatched, bytes);
}

struct Scanner {
  int uffd = -1, pagemap = -1;
  bool shared = false;  // shared memory files can be watched too
  Scanner() {
    pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap >= 0) {
      // A failed UFFDIO_API leaves its descriptor unusable: each attempt opens its own.
      for (bool with_shared : {true, false}) {
        uffd = int(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
        if (uffd < 0) break;
        uint64_t features = UFFD_FEATURE_WP_ASYNC | UFFD_FEATURE_WP_UNPOPULATED;
        if (with_shared) features |= UFFD_FEATURE_WP_HUGETLBFS_SHMEM;
        uffdio_api api{UFFD_API, features, 0};
        if (ioctl(uffd, UFFDIO_API, &api) == 0 && probe(false)) {
          shared = with_shared && probe(true);
          return;
        }
        close(uffd);
        uffd = -1;
      }
    }
    if (pagemap >= 0) close(pagemap);
    uffd = pagemap = -1;
  }
  bool works() const { return uffd >= 0; }
  // Write-protects a fresh mapping; its pages count as unwritten.
  bool protect(void* p, size_t bytes) const {
    uffdio_register reg{{uint64_t(uintptr_t(p)), bytes}, UFFDIO_REGISTER_MODE_WP, 0};
    uffdio_writeprotect wp{{uint64_t(uintptr_t(p)), bytes}, UFFDIO_WRITEPROTECT_MODE_WP};
    return ioctl(uffd, UFFDIO_REGISTER, &reg) == 0 && ioctl(uffd, UFFDIO_WRITEPROTECT, &wp) == 0;
  }
  // Appends the written pages of [a, a + count pages) as indexes from a.
  bool scan(uintptr_t a, uint64_t count, bool reset, std::vector<uint64_t>& pages) const {
    thread_local std::vector<PageRegion> regions;
    if (regions.size() < 256) regions.resize(256);
    uint64_t from = a, end = a + (count << page_shift);
    size_t base = pages.size();
    auto fail = [&] {
      pages.resize(base);
      return false;
    };
    while (from < end) {
      PmScanArg arg{sizeof(PmScanArg), scan_check_wpasync | (reset ? scan_wp_matching : 0), from, end, 0,
                    uint64_t(uintptr_t(regions.data())), regions.size(), 0, 0, page_is_written, 0, page_is_written};
      long n = ioctl(pagemap, pagemap_scan_ioctl, &arg);
      if (n < 0) return fail();
      for (long r = 0; r < n; ++r)
        for (uint64_t q = regions[r].start; q < regions[r].end; q += page) pages.push_back((q - a) >> page_shift);
      if (arg.walk_end <= from) return fail();
      from = arg.walk_end;
    }
    return true;
  }
  // The whole round trip once on scratch pages, so a kernel that takes the calls but tracks
  // nothing is found out at start. With `twin`, on a shared memory file, whose unwatched view's
  // writes must go unreported and still show in the watched one.
  bool probe(bool twin) const {
    Views v = map_views(2 * page, true, twin);
    if (!v.watched || twin != (v.unwatched != nullptr)) {
      unmap_views(v, 2 * page);
      return false;
    }
    std::vector<uint64_t> before, after;
    bool ok = protect(v.watched, 2 * page) && scan(uintptr_t(v.watched), 2, true, before) && before.empty();
    if (ok && twin) {
      static_cast<volatile uint8_t*>(v.unwatched)[0] = 1;
      ok = scan(uintptr_t(v.watched), 2, true, after) && after.empty() &&
           static_cast<volatile uint8_t*>(v.watched)[0] == 1;
    }
    if (ok) {
      static_cast<volatile uint8_t*>(v.watched)[page] = 1;
      ok = scan(uintptr_t(v.watched), 2, true, after) && after == std::vector<uint64_t>{1};
    }
    unmap_views(v, 2 * page);
    return ok;
  }
};

const Scanner& scanner() {
  static const Scanner* s = new Scanner;  // its descriptors stay open for the process's life
  return *s;
}

std::atomic<bool> protection_only{false};
std::atomic<bool> one_view{false};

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

// The interrupted code may be about to read errno, and a failed mprotect below sets it.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

void on_fault(int sig, siginfo_t* info, void* context) {
  KeepErrno keep;
  if (info->si_code == SEGV_ACCERR) {
    uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
    size_t n = slots_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
      Slot& s = slots[i];
      uintptr_t b = s.begin.load(std::memory_order_acquire);
      if (!b || a < b || a >= s.end.load(std::memory_order_relaxed)) continue;
      if (s.scanned.load(std::memory_order_relaxed)) break;  // the kernel tracks it: not our fault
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

void prefer_write_protection(bool only) { protection_only.store(only); }
void prefer_one_view(bool only) { one_view.store(only); }

const char* mechanism_name() {
  return !protection_only.load() && scanner().works() ? "PAGEMAP_SCAN" : "write protection";
}

void* allocate(size_t size) {
  if (size == 0) size = 1;
  size_t pages = (size + page - 1) / page;
  size_t bytes = pages * page;
  bool scanned = !protection_only.load() && scanner().works();
  // With write protection, a handler installed after ours that does not pass faults on would turn
  // the first write into a crash: such a process gets plain memory. So do the sanitizer builds,
  // whose runtimes take SIGSEGV for themselves; the kernel's scan needs no signal.
#ifdef QUARREND_SANITIZED
  if (!scanned) return nullptr;
#endif
  if (!scanned && !install()) return nullptr;
  Views v = map_views(bytes, scanned, !one_view.load() && (!scanned || scanner().shared));
  void* p = v.watched;
  if (!p) return nullptr;
  madvise(p, bytes, MADV_NOHUGEPAGE);  // pages are tracked one by one, never as a huge page
  if (scanned && !scanner().protect(p, bytes)) {
    unmap_views(v, bytes);
    return nullptr;
  }
  std::atomic<uint64_t>* bits = nullptr;
  if (!scanned) {
    bits = new (std::nothrow) std::atomic<uint64_t>[(pages + 63) / 64]{};
    if (!bits) {
      unmap_views(v, bytes);
      return nullptr;
    }
  }
  std::lock_guard lock(slots_mutex);
  size_t used = slots_used.load();
  for (size_t i = 0; i < max_blocks; ++i) {
    Slot& s = slots[i];
    if (s.begin.load()) continue;
    s.end.store(reinterpret_cast<uintptr_t>(p) + bytes);
    s.bits.store(bits);
    s.all_open.store(false);
    s.scanned.store(scanned);
    s.twin.store(reinterpret_cast<uintptr_t>(v.unwatched));
    s.begin.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    if (i >= used) slots_used.store(i + 1, std::memory_order_release);
    return p;
  }
  delete[] bits;
  unmap_views(v, bytes);
  return nullptr;
}

bool release(void* start) {
  uintptr_t b = reinterpret_cast<uintptr_t>(start);
  std::atomic<uint64_t>* bits = nullptr;
  uintptr_t e = 0, twin = 0;
  {
    std::lock_guard lock(slots_mutex);
    size_t n = slots_used.load();
    Slot* s = nullptr;
    for (size_t i = 0; i < n && !s; ++i)
      if (slots[i].begin.load() == b) s = &slots[i];
    if (!s || !b) return false;
    e = s->end.load();
    bits = s->bits.load();
    twin = s->twin.load();
    s->begin.store(0, std::memory_order_release);
    s->bits.store(nullptr);
    s->end.store(0);
    s->twin.store(0);
  }
  unmap_views({start, reinterpret_cast<void*>(twin)}, e - b);
  delete[] bits;
  return true;
}

uint8_t* unwatched_view(const void* start, size_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(start);
  Slot* s = find(a, a + size);
  if (!s) return nullptr;
  uintptr_t t = s->twin.load(std::memory_order_relaxed);
  return t ? reinterpret_cast<uint8_t*>(t + (a - s->begin.load(std::memory_order_relaxed))) : nullptr;
}

bool query(const void* start, size_t size, std::vector<uint64_t>& pages, bool reset) {
  uintptr_t a = reinterpret_cast<uintptr_t>(start);
  if (a % page) return false;
  size_t count = (size + page - 1) / page;
  Slot* s = find(a, a + count * page);
  if (!s) return false;
  uintptr_t b = s->begin.load(std::memory_order_acquire);
  if (s->scanned.load()) return scanner().scan(a, count, reset, pages);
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
