#include "m3/state/tracked_memory.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "m3/state/write_watch.hpp"

namespace {

using m3::PageMethod;
using Pages = std::vector<uint64_t>;

// Runs a test body under one page method and puts the method back afterwards.
struct MethodScope {
  PageMethod saved = m3::page_method();
  explicit MethodScope(PageMethod m) { m3::set_page_method(m); }
  ~MethodScope() { m3::set_page_method(saved); }
};

struct Block {
  size_t size;
  uint8_t* p;
  explicit Block(size_t n) : size(n), p(static_cast<uint8_t*>(m3::tracked_allocate(n))) {}
  ~Block() { m3::tracked_release(p, size); }
};

TEST(TrackedMemory, MethodsAndNames) {
  MethodScope keep(m3::page_method());
  EXPECT_TRUE(m3::set_page_method(PageMethod::compared));
  EXPECT_FALSE(m3::set_page_method(PageMethod::pagemap_scan));
  EXPECT_FALSE(m3::set_page_method(PageMethod::write_protection));
  EXPECT_EQ(m3::page_method(), PageMethod::compared);
  EXPECT_STREQ(m3::page_method_name(PageMethod(9)), "compared");
  EXPECT_STREQ(m3::page_method_name(PageMethod::write_watch), "write watch");
  EXPECT_STREQ(m3::page_method_name(PageMethod::pagemap_scan), "PAGEMAP_SCAN");
  EXPECT_STREQ(m3::page_method_name(PageMethod::write_protection), "write protection");
#ifndef QUARREND_SANITIZED
  EXPECT_EQ(keep.saved, PageMethod::write_watch) << "the default on this platform";
#endif
}

TEST(TrackedMemory, WatcherIdsCountUp) {
  int32_t a = m3::new_page_watcher(), b = m3::new_page_watcher();
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
}

TEST(TrackedMemory, ComparedBlocksCannotTell) {
  MethodScope m(PageMethod::compared);
  Block b(10000);
  ASSERT_NE(b.p, nullptr);
  for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], 0);
  b.p[5000] = 1;
  Pages pages = {7};
  m3::watch_pages_default(b.p, b.size);
  EXPECT_FALSE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  EXPECT_FALSE(m3::written_pages(b.p, b.size, pages));
  EXPECT_FALSE(m3::pages_written_so_far(0, b.p, b.size, pages));
  EXPECT_EQ(m3::unwatched_view(b.p, b.size), nullptr) << "its writes go through the block";
  std::vector<uint8_t> outside(8192);
  EXPECT_FALSE(m3::written_pages(outside.data(), outside.size(), pages)) << "memory from elsewhere";
}

// The write watch's behaviour is the same by either mechanism underneath (see write_watch.hpp).
class WriteWatch : public ::testing::TestWithParam<bool> {
protected:
  bool protection() const { return GetParam(); }
  void SetUp() override {
#ifdef QUARREND_SANITIZED
    if (protection()) GTEST_SKIP() << "sanitizer runtimes take SIGSEGV";
#endif
    m3::write_watch::prefer_write_protection(protection());
    if (!protection() && std::string(m3::write_watch::mechanism_name()) != "PAGEMAP_SCAN")
      GTEST_SKIP() << "this kernel has no PAGEMAP_SCAN";
  }
  void TearDown() override { m3::write_watch::prefer_write_protection(false); }
  MethodScope method{PageMethod::write_watch};
};
INSTANTIATE_TEST_SUITE_P(Mechanisms, WriteWatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WriteProtection" : "PagemapScan"; });

// What only the write-protection mechanism does: its SIGSEGV handler.
using WriteProtection = WriteWatch;
INSTANTIATE_TEST_SUITE_P(Handler, WriteProtection, ::testing::Values(true));

TEST_P(WriteWatch, ReportsTheWrittenPages) {
  Block b(4097);
  ASSERT_NE(b.p, nullptr);
  EXPECT_EQ(b.p[4096], 0);
  Pages pages;
  int32_t w = m3::new_page_watcher();
  m3::watch_pages(w, b.p, b.size);
  ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  b.p[4096] = 0;  // the value it held still counts
  ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
  EXPECT_EQ(pages, Pages{1});
  ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  // Reads never count.
  volatile uint8_t sink = b.p[0];
  (void)sink;
  ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(m3::pages_written(w, b.p, 0, pages));
  EXPECT_TRUE(pages.empty());
  EXPECT_FALSE(m3::pages_written(m3::new_page_watcher(), b.p, b.size, pages)) << "a watcher never started";
}

TEST_P(WriteWatch, SizeZeroGivesAUsableBlock) {
  Block b(0);
  ASSERT_NE(b.p, nullptr);
  b.p[0] = 7;
  b.p[4095] = 7;
  Pages pages;
  EXPECT_TRUE(m3::written_pages(b.p, 1, pages));
  EXPECT_EQ(pages, Pages{0});
}

TEST_P(WriteWatch, SeveralWatchersEachSeeEveryWrite) {
  Block b(8 * 4096);
  int32_t a = m3::new_page_watcher(), c = m3::new_page_watcher();
  Pages pages;
  m3::watch_pages(a, b.p, b.size);
  b.p[2 * 4096] = 1;
  m3::watch_pages(c, b.p, b.size);  // a keeps its write, c starts clean
  b.p[5 * 4096 + 9] = 1;
  ASSERT_TRUE(m3::pages_written(a, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{2, 5}));
  ASSERT_TRUE(m3::pages_written(c, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{5}));
  ASSERT_TRUE(m3::pages_written(a, b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  b.p[7 * 4096] = 1;
  ASSERT_TRUE(m3::pages_written(c, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{7}));
  ASSERT_TRUE(m3::pages_written(a, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{7}));
}

// A watcher that stops (a snapshot store going away) leaves the watcher that stays alone, which from
// then on asks the system directly: what the marks had been shared out to it must not be lost, nor
// what it is told was written through the unwatched view.
TEST_P(WriteWatch, AWatcherLeftAloneKeepsWhatItWasTold) {
  Block b(8 * 4096);
  int32_t a = m3::new_page_watcher(), c = m3::new_page_watcher();
  Pages pages;
  m3::watch_pages(a, b.p, b.size);
  m3::watch_pages(c, b.p, b.size);
  b.p[2 * 4096] = 1;
  ASSERT_TRUE(m3::pages_written(a, b.p, b.size, pages));  // shares page 2 out to c
  b.p[5 * 4096] = 1;
  m3::unwatch_pages(a, b.p);
  m3::unwatch_pages(a, b.p);  // not a watcher any more: nothing
  ASSERT_TRUE(m3::pages_written_so_far(c, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{2, 5}));
  ASSERT_TRUE(m3::pages_written(c, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{2, 5}));
  ASSERT_TRUE(m3::pages_written(c, b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  b.p[7 * 4096] = 1;
  m3::written_unwatched(a, b.p, Pages{4});  // another's restore wrote page 4 through its view
  ASSERT_TRUE(m3::pages_written(c, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{4, 7}));
  ASSERT_FALSE(m3::pages_written(a, b.p, b.size, pages)) << "a watcher that stopped is asked of nothing";
  m3::unwatch_pages(c, b.p);
  ASSERT_FALSE(m3::pages_written(c, b.p, b.size, pages));
}

// The second view a restore writes through: its writes show in the block but are reported to no
// one, and a later write through the block itself still is, whether the page was there before or
// first made by the other view.
TEST_P(WriteWatch, UnwatchedViewWritesGoUnreported) {
  Block b(6 * 4096);
  uint8_t* view = m3::unwatched_view(b.p, b.size);
  ASSERT_NE(view, nullptr) << "no shared memory file for the block";
  EXPECT_EQ(m3::unwatched_view(b.p + 2 * 4096, 4096), view + 2 * 4096);
  Pages pages;
  m3::watch_pages_default(b.p, b.size);
  b.p[1 * 4096] = 5;  // present in the block before the view writes it
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, Pages{1});
  view[1 * 4096] = 6;
  view[3 * 4096 + 7] = 8;  // never touched through the block
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(b.p[1 * 4096], 6);
  EXPECT_EQ(b.p[3 * 4096 + 7], 8);
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_TRUE(pages.empty()) << "reading what the view wrote";
  b.p[1 * 4096 + 1] = 1;
  b.p[3 * 4096] = 1;
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{1, 3}));

  // Only the watchers that did not write there themselves hear of it.
  int32_t writer = m3::new_page_watcher(), other = m3::new_page_watcher();
  m3::watch_pages(writer, b.p, b.size);
  m3::watch_pages(other, b.p, b.size);
  view[4 * 4096] = 1;
  m3::written_unwatched(writer, b.p, Pages{4});
  b.p[5 * 4096] = 1;
  ASSERT_TRUE(m3::pages_written(other, b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{4, 5}));
  ASSERT_TRUE(m3::pages_written(writer, b.p, b.size, pages));
  EXPECT_EQ(pages, Pages{5});

  std::vector<uint8_t> outside(8192);
  EXPECT_EQ(m3::unwatched_view(outside.data(), outside.size()), nullptr);
  m3::write_watch::prefer_one_view(true);
  Block plain(4096);
  m3::write_watch::prefer_one_view(false);
  ASSERT_NE(plain.p, nullptr);
  EXPECT_EQ(m3::unwatched_view(plain.p, plain.size), nullptr);
}

TEST_P(WriteWatch, AQuestionSoFarLeavesTheMarks) {
  Block b(4 * 4096);
  Pages pages;
  for (bool two : {false, true}) {
    int32_t w = m3::new_page_watcher();
    m3::watch_pages(w, b.p, b.size);
    if (two) m3::watch_pages(m3::new_page_watcher(), b.p, b.size);
    b.p[2 * 4096] = 1;
    ASSERT_TRUE(m3::pages_written_so_far(w, b.p, b.size, pages));
    EXPECT_EQ(pages, Pages{2}) << "watchers: " << (two ? 2 : 1);
    b.p[2 * 4096 + 1] = 1;  // no fault lost while marked
    b.p[3 * 4096] = 1;
    ASSERT_TRUE(m3::pages_written_so_far(w, b.p, b.size, pages));
    EXPECT_EQ(pages, (Pages{2, 3}));
    ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
    EXPECT_EQ(pages, (Pages{2, 3}));
    ASSERT_TRUE(m3::pages_written(w, b.p, b.size, pages));
    EXPECT_TRUE(pages.empty());
    m3::forget_block(b.p);
  }
}

TEST_P(WriteWatch, ReleaseForgetsTheBlocksWatchers) {
  Pages pages;
  int32_t w = m3::new_page_watcher();
  void* first;
  {
    Block b(3 * 4096);
    first = b.p;
    m3::watch_pages(w, b.p, b.size);
  }
  for (int i = 0; i < 8; ++i) {
    Block again(3 * 4096);
    if (again.p == first) {
      EXPECT_FALSE(m3::pages_written(w, again.p, again.size, pages));
      return;
    }
  }
  // The address was not reused: the record must still be gone.
  EXPECT_FALSE(m3::pages_written(w, first, 3 * 4096, pages));
}

TEST_P(WriteWatch, ManyRunsOfPages) {
  Block b(512 * 4096);
  Pages pages;
  m3::watch_pages_default(b.p, b.size);
  Pages want;
  for (uint64_t i = 0; i < 512; i += 3) {
    b.p[i * 4096 + 100] = 1;
    want.push_back(i);
  }
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, want);
  for (uint64_t i = 0; i < 512; i += 3) b.p[i * 4096 + 200] = 2;  // protected again after the question
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, want);
}

TEST_P(WriteWatch, WritesBySystemCalls) {
  Block b(16 * 4096);
  Pages pages;
  m3::watch_pages_default(b.p, b.size);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  errno = 0;
  ssize_t got = read(fds[0], b.p + 10 * 4096 + 1, 3);
  close(fds[0]);
  close(fds[1]);
  if (protection()) {
    // A closed page refuses the kernel's write instead of faulting.
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, EFAULT);
    return;
  }
  EXPECT_EQ(got, 3);
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, Pages{10});
}

TEST_P(WriteWatch, ThreadsWritingWhileAnotherAsks) {
  constexpr size_t pages_n = 256;
  Block b(pages_n * 4096);
  m3::watch_pages_default(b.p, b.size);
  std::atomic<bool> stop{false};
  // Each writer bumps counters on its own pages; every change must show in some answer.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      uint32_t x = 12345 + t;
      while (!stop.load(std::memory_order_relaxed)) {
        x = x * 1103515245 + 12345;
        size_t page = (x >> 8) % (pages_n / 4) * 4 + t;
        ++b.p[page * 4096 + (x & 0xFFF)];
      }
    });
  // A page is copied when it is reported, as a snapshot would; under the thread sanitizer that
  // copy races with the writers by design, so the pages reported are copied after they stop,
  // which still shows that no written page went unreported.
#ifdef __SANITIZE_THREAD__
  constexpr bool copy_at_once = false;
#else
  constexpr bool copy_at_once = true;
#endif
  std::vector<uint8_t> copy(b.size);
  std::vector<bool> later(pages_n);
  auto take = [&](const Pages& pages, bool now) {
    for (uint64_t p : pages) {
      if (now)
        std::memcpy(copy.data() + p * 4096, b.p + p * 4096, 4096);
      else
        later[p] = true;
    }
  };
  Pages pages;
  size_t reported = 0;
  // Up to 20,000 pages reported or two seconds, whichever comes first, but at least 1,000 however
  // slow the machine; the last bound only guards against a hang.
  const auto start = std::chrono::steady_clock::now();
  const auto enough = start + std::chrono::seconds(2), hang_bound = start + std::chrono::seconds(60);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (reported >= 20'000 || (reported >= 1'000 && now >= enough) || now >= hang_bound) break;
    ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
    take(pages, copy_at_once);
    reported += pages.size();
  }
  EXPECT_GE(reported, 1'000u) << "the writers ran during the questions";
  stop = true;
  for (auto& w : writers) w.join();
  // After the writers stop, one last answer brings the copy up to date, page for page.
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  take(pages, true);
  for (uint64_t p = 0; p < pages_n; ++p)
    if (later[p]) std::memcpy(copy.data() + p * 4096, b.p + p * 4096, 4096);
  EXPECT_EQ(std::memcmp(copy.data(), b.p, b.size), 0);
}

TEST_P(WriteWatch, AllocatorForBoardVectors) {
  std::vector<uint8_t, m3::TrackedAllocator<uint8_t>> v(3 * 4096);
  Pages pages;
  m3::watch_pages_default(v.data(), v.size());
  v[4096 * 2 + 1] = 3;
  ASSERT_TRUE(m3::pages_written_default(v.data(), v.size(), pages));
  EXPECT_EQ(pages, Pages{2});
}

// Opening one page of a block splits its mapping. When the process has no mappings left, the
// handler opens the whole block instead; either way the code it interrupted keeps its errno.
TEST_P(WriteProtection, OutOfMappingsKeepsErrnoAndTheWrite) {
  long limit = 0;
  if (FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  if (limit <= 0 || limit > 1'000'000) GTEST_SKIP() << "mapping limit " << limit;
  Block b(4 * 4096);
  m3::watch_pages_default(b.p, b.size);
  size_t n = size_t(limit) + 16;
  auto* r = static_cast<uint8_t*>(
      mmap(nullptr, n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(r, MAP_FAILED);
  // Alternating protections: one more mapping a call, until there are none left.
  size_t i = 0;
  while (i < n && mprotect(r + i * 4096, 4096, (i & 1) ? PROT_NONE : PROT_READ) == 0) ++i;
  int stopped_by = errno;
  errno = 0;
  static_cast<volatile uint8_t*>(b.p)[2 * 4096 + 5] = 7;  // a middle page: two more mappings to open alone
  int after = errno;
  munmap(r, n * 4096);
  ASSERT_EQ(stopped_by, ENOMEM) << "the mappings ran out after " << i;
  EXPECT_EQ(after, 0);
  Pages pages;
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, (Pages{0, 1, 2, 3})) << "the whole block counts as written";
  EXPECT_EQ(b.p[2 * 4096 + 5], 7);
  b.p[4096] = 1;
  ASSERT_TRUE(m3::pages_written_default(b.p, b.size, pages));
  EXPECT_EQ(pages, Pages{1}) << "closed again, page by page";
}

// Faults outside tracked memory reach the handler that was there before, in whichever form it
// was installed. Each case runs in a child process that sets its handler up first.
void previous_info(int, siginfo_t*, void*) {
  static const char text[] = "previous handler (siginfo)\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(3);
}
void previous_plain(int) {
  static const char text[] = "previous handler (plain)\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(4);
}

void fault_outside_after_tracked_writes() {
  void* guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto* p = static_cast<uint8_t*>(m3::tracked_allocate(3 * 4096));
  if (!p || !m3::write_watch::handler_current()) _exit(9);
  p[0] = 1;  // handled by the watch, which must not disturb what follows
  p[8192] = 1;
  *static_cast<volatile uint8_t*>(guard) = 1;
  _exit(0);
}

void install(void (*info)(int, siginfo_t*, void*), void (*plain)(int)) {
  struct sigaction sa {};
  if (info) {
    sa.sa_sigaction = info;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = plain;
  }
  sigaction(SIGSEGV, &sa, nullptr);
}

TEST_P(WriteProtection, ChainsToThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((install(previous_info, nullptr), fault_outside_after_tracked_writes()), ::testing::ExitedWithCode(3),
              "previous handler \\(siginfo\\)");
  EXPECT_EXIT((install(nullptr, previous_plain), fault_outside_after_tracked_writes()), ::testing::ExitedWithCode(4),
              "previous handler \\(plain\\)");
  EXPECT_EXIT((install(nullptr, SIG_DFL), fault_outside_after_tracked_writes()), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT((install(nullptr, SIG_IGN), fault_outside_after_tracked_writes()), ::testing::KilledBySignal(SIGSEGV), "")
      << "a real fault cannot be ignored";
}

TEST_P(WriteProtection, ReplacedHandlerGivesPlainMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* first = m3::tracked_allocate(4096);  // installs the watch's handler
        install(previous_info, nullptr);           // a later handler that passes nothing on
        auto* p = static_cast<uint8_t*>(m3::tracked_allocate(4096));
        p[0] = 1;
        Pages pages;
        _exit(first && !m3::written_pages(p, 4096, pages) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
