#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "m3/bus/board_state.hpp"
#include "m3/state/snapshots.hpp"
#include "m3/bus/tests/bus_fixture.hpp"
#include "m3/state/tests/device_test_util.hpp"
#include "m3/state/tracked_memory.hpp"
#include "m3/state/write_watch.hpp"

namespace m3 {
namespace {

using testing::error_of;

// Brings the method back after a test that changed it.
struct MethodScope {
  PageMethod before = page_method();
  explicit MethodScope(PageMethod m) { set_page_method(m); }
  ~MethodScope() { set_page_method(before); }
};

// A deterministic frame of guest work: words through the bus into RAM, the tile memory, backup
// RAM and the Real3D memories, and a few registers.
void run_frame(Bus& bus, uint64_t frame) {
  uint32_t x = uint32_t(frame * 2654435761u + 12345);
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 200; ++i) bus.write32((next() % 0x800000) & ~3u, next());
  for (int i = 0; i < 20; ++i) bus.write(0xF1000000 + (next() % 0x120000 & ~3u), next(), 4);
  for (int i = 0; i < 8; ++i) bus.write(0xF00C0000 + (next() % 0x20000), next(), 1);
  for (int i = 0; i < 20; ++i) bus.write(0x8C000000 + (next() % 0x400000 & ~3u), next(), 4);
  for (int i = 0; i < 20; ++i) bus.write(0x98000000 + (next() % 0x400000 & ~3u), next(), 4);
  bus.write(0xF0100014, uint8_t(frame), 1);
  bus.write(0xF1180000 + (frame % 64) * 4, next(), 4);
}

uint64_t board_hash(Bus& bus) {
  std::vector<std::vector<uint8_t>> contents;
  std::vector<uint8_t> small;
  capture_state([&](State& s) { bus.transfer_state(s); }, contents, small);
  uint64_t h = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(small.data()), small.size()));
  for (auto& c : contents)
    h = h * 31 + std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
  return h;
}

TEST(Snapshots, RollbackReplaysExactly) {
  for (PageMethod method : {PageMethod::write_watch, PageMethod::compared}) {
    MethodScope scope(method);
    auto bus = testing::make_bus();
    const BoardStateFn state = [&](State& s) { serialize_game_state(s, {}, {}, *bus, {}); };
    Snapshots store;
    store.history = 20;
    constexpr uint64_t frames = 12;
    std::vector<uint64_t> first(frames + 1);
    for (uint64_t f = 0; f <= frames; ++f) {
      if (f) run_frame(*bus, f);
      store.save(f, state);
      EXPECT_EQ(store.was_full, f == 0);
      first[f] = board_hash(*bus);
    }
    EXPECT_EQ(store.use_written, method != PageMethod::compared) << page_method_name(method);
    EXPECT_GT(store.pages, 0u);
    EXPECT_LT(store.pages, 600u) << "an incremental save copies only the pages the frame wrote";
    for (uint64_t k : {uint64_t(9), uint64_t(3), uint64_t(0)}) {
      run_frame(*bus, 99);  // writes after the newest save are undone too
      store.restore(k, state);
      EXPECT_EQ(board_hash(*bus), first[k]) << page_method_name(method) << " frame " << k;
      ASSERT_EQ(store.saves.back().frame, k);
      for (uint64_t f = k + 1; f <= frames; ++f) {
        run_frame(*bus, f);
        store.save(f, state);
        EXPECT_FALSE(store.was_full);
        EXPECT_EQ(board_hash(*bus), first[f]) << page_method_name(method) << " replay " << f;
      }
    }
    // Reading an old frame leaves the board alone and gives that frame's bytes.
    std::vector<std::vector<uint8_t>> contents;
    std::vector<uint8_t> small;
    ASSERT_TRUE(store.read(4, contents, small));
    EXPECT_EQ(board_hash(*bus), first[frames]);
    // ...and loads into another board as that frame, the buffers handed in through the sink.
    struct Fill final : State::Regions {
      std::vector<std::vector<uint8_t>>* contents;
      size_t next = 0;
      void add(void* data, uint64_t size) override {
        ASSERT_EQ((*contents)[next].size(), size);
        std::memcpy(data, (*contents)[next++].data(), size);
      }
    } fill;
    fill.contents = &contents;
    auto copy = testing::make_bus();
    State load(small.data(), small.size());
    load.regions = &fill;
    serialize_game_state(load, {}, {}, *copy, {});
    EXPECT_EQ(board_hash(*copy), first[4]);
    // A store started from those contents restores that frame to it.
    const BoardStateFn copy_state = [&](State& s) { serialize_game_state(s, {}, {}, *copy, {}); };
    ASSERT_TRUE(store.start_from(4, copy_state, contents, small));
    run_frame(*copy, 5);
    store.restore(4, copy_state);
    EXPECT_EQ(board_hash(*copy), first[4]);
  }
}

// A small board: one buffer of three and a bit pages and a counter.
struct Fake {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(3 * 4096 + 100);
  uint32_t counter = 0;
  bool extra = false;
  BoardStateFn fn() {
    return [this](State& s) {
      s.tag("fake");
      s.value(counter);
      s.region(buffer.data(), buffer.size());
      if (extra) s.value(counter);
    };
  }
  void frame(uint64_t f) {
    counter = uint32_t(f);
    buffer[(f * 977) % buffer.size()] = uint8_t(f + 1);
  }
};

std::vector<uint64_t> frames_of(const Snapshots& s) {
  std::vector<uint64_t> f;
  for (auto& save : s.saves) f.push_back(save.frame);
  return f;
}

std::vector<uint64_t> range(uint64_t a, uint64_t b) {
  std::vector<uint64_t> r;
  for (uint64_t f = a; f <= b; ++f) r.push_back(f);
  return r;
}

TEST(Snapshots, FirstSaveIsFullAndAnOlderFrameStartsAgain) {
  Fake b;
  Snapshots s;
  s.history = 5;
  s.save(10, b.fn());
  EXPECT_EQ(s.was_full, 1);
  EXPECT_EQ(s.pages, 4u);
  EXPECT_TRUE(s.saves[0].undo.empty());
  b.frame(11);
  s.save(11, b.fn());
  EXPECT_EQ(s.was_full, 0);
  EXPECT_EQ(s.pages, 1u);
  s.save(11, b.fn());
  EXPECT_EQ(frames_of(s), std::vector<uint64_t>{11});
  EXPECT_EQ(s.was_full, 1);
  // Buffers elsewhere: a full save.
  b.frame(12);
  s.save(12, b.fn());
  b.buffer = std::vector<uint8_t>(b.buffer);
  s.save(13, b.fn());
  EXPECT_EQ(frames_of(s), std::vector<uint64_t>{13});
}

TEST(Snapshots, ThinningAndTrimming) {
  {
    Fake b;
    Snapshots s;
    s.history = 41;
    s.thin_after = 16;
    s.thin_every = 8;
    for (uint64_t f = 0; f <= 100; ++f) {
      b.frame(f);
      if (f == 75) s.kept.insert(75);
      s.save(f, b.fn());
    }
    std::vector<uint64_t> want = {56, 64, 72, 75, 80};
    for (uint64_t f : range(84, 100)) want.push_back(f);
    EXPECT_EQ(frames_of(s), want);
    EXPECT_EQ(error_of([&] { s.restore(45, b.fn()); }), "snapshots: frame 45 isn't kept");
    EXPECT_EQ(s.newest_not_after(77), 75u);
    EXPECT_EQ(s.newest_not_after(10), ~uint64_t(0));
    // Every kept frame still restores to its own bytes after the merges.
    std::vector<uint8_t> expect(b.buffer.size());
    for (uint64_t f = 0; f <= 64; ++f) expect[(f * 977) % expect.size()] = uint8_t(f + 1);
    s.restore(64, b.fn());
    EXPECT_EQ(b.buffer, expect);
    EXPECT_EQ(b.counter, 64u);
  }
  {
    Fake b;
    Snapshots s;
    s.history = 10;
    for (uint64_t f = 0; f <= 29; ++f) {
      b.frame(f);
      s.save(f, b.fn());
    }
    EXPECT_EQ(frames_of(s), range(19, 29));
  }
}

TEST(Snapshots, GivenContentsReadsAndFailures) {
  Fake b;
  Snapshots s;
  s.history = 10;
  s.save(1, b.fn());
  std::vector<std::vector<uint8_t>> contents{std::vector<uint8_t>(b.buffer.size() - 1)};
  std::vector<uint8_t> small;
  EXPECT_FALSE(s.save_given(2, b.fn(), contents, small));
  EXPECT_EQ(frames_of(s), std::vector<uint64_t>{1});

  b.frame(2);
  s.save(2, b.fn());
  ASSERT_TRUE(s.read(2, contents, small));
  EXPECT_EQ(contents[0], b.buffer) << "the newest frame is the copies as they are";
  ASSERT_TRUE(s.read(1, contents, small));
  EXPECT_NE(contents[0], b.buffer);
  contents[0][0] = 0x77;
  ASSERT_TRUE(s.save_given(3, b.fn(), contents, small));
  s.restore(3, b.fn());
  EXPECT_EQ(b.buffer[0], 0x77);
  EXPECT_FALSE(s.read(99, contents, small));

  b.extra = true;
  s.save(4, b.fn());
  b.extra = false;
  EXPECT_EQ(error_of([&] { s.restore(4, b.fn()); }), "snapshots: the small state is longer than the board's");
  s.save(5, b.fn());
  Fake other;
  EXPECT_EQ(error_of([&] { s.restore(5, other.fn()); }), "snapshots: the board's buffers moved");
}

// A restore puts pages back behind the write watch (through the buffer's unwatched view where it
// has one): the next save must still find exactly the pages written after it, and another watcher
// of the buffer every page the restore changed.
TEST(Snapshots, WritesRightAfterARestoreAreSaved) {
  MethodScope scope(PageMethod::write_watch);
  struct Case {
    bool protection, one_view;
  } const cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    const bool scan = std::string(write_watch::mechanism_name()) == "PAGEMAP_SCAN";
#ifdef QUARREND_SANITIZED
    if (c.protection) continue;  // the sanitizer runtimes take SIGSEGV
#endif
    if (!c.protection && !scan) continue;
    SCOPED_TRACE(std::string(c.protection ? "write protection" : "PAGEMAP_SCAN") + (c.one_view ? ", one view" : ""));
    write_watch::prefer_write_protection(c.protection);
    write_watch::prefer_one_view(c.one_view);
    TrackedBlock block(8 * 4096);
    write_watch::prefer_write_protection(false);
    write_watch::prefer_one_view(false);
    ASSERT_EQ(unwatched_view(block.data(), block.size()) == nullptr, c.one_view);
    uint32_t counter = 0;
    const BoardStateFn fn = [&](State& s) {
      s.tag("tracked");
      s.value(counter);
      s.region(block.data(), block.size());
    };
    auto write = [&](std::initializer_list<uint64_t> pages, uint8_t value) {
      for (uint64_t p : pages) block.data()[p * 4096 + p] = value;
    };
    Snapshots store;
    store.history = 10;
    store.save(0, fn);
    ASSERT_TRUE(store.use_written);
    write({1, 2}, 1);
    store.save(1, fn);
    write({2, 3}, 2);
    store.save(2, fn);
    write({5}, 3);  // after the newest save
    const int32_t side = new_page_watcher();
    watch_pages(side, block.data(), block.size());
    store.restore(0, fn);
    EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + block.size()), std::vector<uint8_t>(block.size()));
    std::vector<uint64_t> pages;
    ASSERT_TRUE(pages_written(side, block.data(), block.size(), pages));
    EXPECT_EQ(pages, (std::vector<uint64_t>{1, 2, 3, 5})) << "what the side watcher hears";

    write({2, 4, 5}, 4);  // a restored page, one never written, one put back from the copy
    store.save(1, fn);
    std::vector<uint64_t> saved;
    for (const Snapshots::Page& p : store.saves.back().undo) saved.push_back(p.page);
    EXPECT_EQ(saved, (std::vector<uint64_t>{2, 4, 5}));
    store.restore(0, fn);
    EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + block.size()), std::vector<uint8_t>(block.size()));
    forget_block(block.data());
  }
}

// Rollback's store and the backups' store on one board: each save must hold every page written
// since that store's own last save, whatever the other store asked meanwhile, and a store that goes
// away must not take marks the other has not seen yet.
TEST(Snapshots, TwoStoresOnOneBoardEachSeeTheirOwnWrites) {
  MethodScope scope(PageMethod::write_watch);
  auto bus = testing::make_bus();
  const BoardStateFn state = [&](State& s) { serialize_game_state(s, {}, {}, *bus, {}); };
  auto matches_board = [&](const Snapshots& store, uint64_t frame) {
    std::vector<std::vector<uint8_t>> kept, now;
    std::vector<uint8_t> kept_small, now_small;
    if (!store.read(frame, kept, kept_small)) return false;
    capture_state(state, now, now_small);
    return kept == now && kept_small == now_small;
  };
  auto every = std::make_unique<Snapshots>();
  Snapshots sometimes;
  every->history = sometimes.history = 30;
  every->save(0, state);
  sometimes.save(0, state);
  ASSERT_TRUE(every->use_written && sometimes.use_written);
  std::vector<uint64_t> hashes{board_hash(*bus)};
  for (uint64_t f = 1; f <= 12; ++f) {
    run_frame(*bus, f);
    hashes.push_back(board_hash(*bus));
    every->save(f, state);
    EXPECT_TRUE(matches_board(*every, f)) << "saved every frame, frame " << f;
    if (f % 3 == 0) {
      sometimes.save(f, state);
      EXPECT_FALSE(sometimes.was_full);
      EXPECT_TRUE(matches_board(sometimes, f)) << "saved every third frame, frame " << f;
    }
  }
  // Written after both stores' last saves, and seen by the system's marks only once: the store that
  // goes leaves them to the one that stays.
  run_frame(*bus, 13);
  every->save(13, state);
  run_frame(*bus, 14);
  every.reset();
  sometimes.save(14, state);
  EXPECT_TRUE(matches_board(sometimes, 14)) << "after the other store went";
  run_frame(*bus, 15);
  sometimes.save(15, state);
  EXPECT_TRUE(matches_board(sometimes, 15)) << "alone again";
  sometimes.restore(6, state);
  EXPECT_EQ(board_hash(*bus), hashes[6]);
}

TEST(Snapshots, FreeMemoryIsReported) { EXPECT_GT(free_memory(), 0u); }

}  // namespace
}  // namespace m3
