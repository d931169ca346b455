#include "m3/state/snapshots.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "m3/state/tracked_memory.hpp"

namespace m3 {

namespace {

// Process-wide save profile, on when ROLLBACK_SAVE_PROFILE is set.
struct Profile {
  std::atomic<uint64_t> walk{0}, asked{0}, copied{0}, undo_pages{0}, thinning{0}, saves{0};
};

Profile* profile() {
  static Profile* p = std::getenv("ROLLBACK_SAVE_PROFILE") ? new Profile : nullptr;
  return p;
}

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint64_t page_count(uint64_t size) { return (size + 4095) / 4096; }

void differing_pages(const uint8_t* a, const uint8_t* b, uint64_t size, std::vector<uint64_t>& out) {
  out.clear();
  for (uint64_t p = 0; p < page_count(size); ++p)
    if (std::memcmp(a + p * 4096, b + p * 4096, page_length(size, p)) != 0) out.push_back(p);
}

}  // namespace

Snapshots::Walked Snapshots::walk(const BoardStateFn& state, std::vector<uint8_t>& small) {
  RegionList collect;
  State s;
  s.out = std::move(spare);
  s.out.clear();
  spare = {};
  s.regions = &collect;
  state(s);
  small = std::move(s.out);
  return std::move(collect.list);
}

bool Snapshots::same_regions(const Walked& walked) const {
  if (walked.size() != regions.size()) return false;
  for (size_t i = 0; i < walked.size(); ++i)
    if (walked[i].first != regions[i].data || walked[i].second != regions[i].size) return false;
  return true;
}

Snapshots::~Snapshots() { unwatch_regions(); }

Snapshots::Snapshots(Snapshots&& other) noexcept { *this = std::move(other); }

Snapshots& Snapshots::operator=(Snapshots&& other) noexcept {
  if (this == &other) return *this;
  unwatch_regions();
  history = other.history;
  thin_after = other.thin_after;
  thin_every = other.thin_every;
  kept = std::move(other.kept);
  regions = std::move(other.regions);
  saves = std::move(other.saves);
  free_pages = std::move(other.free_pages);
  pages = other.pages;
  load_pages = other.load_pages;
  use_written = other.use_written;
  compare_only = other.compare_only;
  was_full = other.was_full;
  spare = std::move(other.spare);
  scratch = std::move(other.scratch);
  watcher = other.watcher;
  other.watcher = -1;
  other.regions.clear();
  return *this;
}

// QUARREND_TEST_SHARED_WATCHER (read once): every store asks one watcher, as before each had its
// own, so that the game tests can show a board's second store taking the first one's marks.
static bool one_shared_watcher() {
  static const bool on = std::getenv("QUARREND_TEST_SHARED_WATCHER") != nullptr;
  return on;
}

// Called once the regions are set and `use_written` decided.
void Snapshots::watch_regions() {
  if (!use_written) return;
  if (watcher < 0) watcher = one_shared_watcher() ? 0 : new_page_watcher();
  for (const Region& r : regions) watch_pages(watcher, r.data, r.size);
}

// Before the regions are replaced: a block this store leaves must not keep a watcher no one asks.
void Snapshots::unwatch_regions() {
  if (watcher < 0) return;
  for (const Region& r : regions) unwatch_pages(watcher, r.data);
}

void Snapshots::changed_pages(const Region& r, bool leave_marked) {
  if (use_written && (leave_marked ? pages_written_so_far(watcher, r.data, r.size, scratch)
                                   : pages_written(watcher, r.data, r.size, scratch)))
    return;
  differing_pages(r.data, r.copy.data(), r.size, scratch);
}

std::vector<uint8_t> Snapshots::page_buffer() {
  if (free_pages.empty()) return {};
  std::vector<uint8_t> b = std::move(free_pages.back());
  free_pages.pop_back();
  return b;
}

void Snapshots::take(uint64_t frame, const BoardStateFn& state, const std::vector<std::vector<uint8_t>>* contents,
                     const std::vector<uint8_t>* given_small, const std::vector<std::vector<uint64_t>>* candidates) {
  Profile* prof = profile();
  const uint64_t t0 = prof ? now_ns() : 0;
  std::vector<uint8_t> small;
  Walked walked = walk(state, small);
  if (given_small) {
    spare = std::move(small);
    small = *given_small;
  }
  const uint64_t t1 = prof ? now_ns() : 0;
  if (prof) prof->walk += t1 - t0;

  if (!saves.empty() && saves.back().frame < frame && same_regions(walked)) {
    was_full = 0;
    pages = 0;
    Save sv{frame, std::move(small), {}};
    uint64_t asked = 0;
    for (uint32_t i = 0; i < regions.size(); ++i) {
      Region& r = regions[i];
      const uint8_t* source = contents ? (*contents)[i].data() : r.data;
      const uint64_t q0 = prof ? now_ns() : 0;
      if (contents && candidates) {
        scratch.clear();
        for (uint64_t p : (*candidates)[i])
          if (p < page_count(r.size) &&
              std::memcmp(source + p * 4096, r.copy.data() + p * 4096, page_length(r.size, p)) != 0)
            scratch.push_back(p);
      } else if (contents) {
        differing_pages(source, r.copy.data(), r.size, scratch);
      } else {
        changed_pages(r);
      }
      if (prof) asked += now_ns() - q0;
      for (uint64_t p : scratch) {
        const uint64_t at = p * 4096, len = page_length(r.size, p);
        std::vector<uint8_t> b = page_buffer();
        b.assign(r.copy.data() + at, r.copy.data() + at + len);
        sv.undo.push_back({i, uint32_t(p), std::move(b)});
        std::memcpy(r.copy.data() + at, source + at, len);
      }
      pages += scratch.size();
    }
    saves.push_back(std::move(sv));
    const uint64_t t2 = prof ? now_ns() : 0;
    thin_and_trim(frame);
    if (prof) {
      const uint64_t t3 = now_ns();
      prof->asked += asked;
      prof->copied += t2 - t1 - asked;
      prof->undo_pages += pages;
      prof->thinning += t3 - t2;
      const uint64_t n = ++prof->saves;
      if (n % 2000 == 0) {
        const double d = double(n) * 1e6;
        std::fprintf(stderr,
                     "snapshot profile, %llu saves: walk %.3f ms, written pages asked %.3f ms, pages copied %.3f ms "
                     "(%.0f pages), thinning %.3f ms\n",
                     (unsigned long long)n, double(prof->walk) / d, double(prof->asked) / d,
                     double(prof->copied) / d, double(prof->undo_pages) / double(n), double(prof->thinning) / d);
      }
    }
    return;
  }

  was_full = 1;
  saves.clear();
  unwatch_regions();
  regions.clear();
  use_written = page_method() != PageMethod::compared && !compare_only;
  pages = 0;
  for (size_t i = 0; i < walked.size(); ++i) {
    auto* data = static_cast<uint8_t*>(walked[i].first);
    const uint64_t size = walked[i].second;
    Region r{data, size, contents ? (*contents)[i] : std::vector<uint8_t>(data, data + size)};
    pages += page_count(size);
    regions.push_back(std::move(r));
  }
  watch_regions();
  saves.push_back({frame, std::move(small), {}});
}

void Snapshots::save(uint64_t frame, const BoardStateFn& state) { take(frame, state, nullptr, nullptr); }

bool Snapshots::save_given(uint64_t frame, const BoardStateFn& state,
                           const std::vector<std::vector<uint8_t>>& contents, const std::vector<uint8_t>& small) {
  std::vector<uint8_t> walked_small;
  Walked walked = walk(state, walked_small);
  spare = std::move(walked_small);
  if (contents.size() != walked.size()) return false;
  for (size_t i = 0; i < walked.size(); ++i)
    if (contents[i].size() != walked[i].second) return false;
  take(frame, state, &contents, &small);
  return true;
}

bool Snapshots::save_given(uint64_t frame, const BoardStateFn& state,
                           const std::vector<std::vector<uint8_t>>& contents, const std::vector<uint8_t>& small,
                           const std::vector<std::vector<uint64_t>>& candidates) {
  std::vector<uint8_t> walked_small;
  Walked walked = walk(state, walked_small);
  spare = std::move(walked_small);
  if (contents.size() != walked.size() || candidates.size() != walked.size()) return false;
  for (size_t i = 0; i < walked.size(); ++i)
    if (contents[i].size() != walked[i].second) return false;
  take(frame, state, &contents, &small, &candidates);
  return true;
}

bool Snapshots::start_from(uint64_t frame, const BoardStateFn& state, std::vector<std::vector<uint8_t>>& contents,
                           std::vector<uint8_t>& small) {
  std::vector<uint8_t> walked_small;
  Walked walked = walk(state, walked_small);
  spare = std::move(walked_small);
  if (contents.size() != walked.size()) return false;
  for (size_t i = 0; i < walked.size(); ++i)
    if (contents[i].size() != walked[i].second) return false;
  saves.clear();
  unwatch_regions();
  regions.clear();
  was_full = 1;
  use_written = page_method() != PageMethod::compared && !compare_only;
  pages = 0;
  for (size_t i = 0; i < walked.size(); ++i) {
    auto* data = static_cast<uint8_t*>(walked[i].first);
    regions.push_back({data, walked[i].second, std::move(contents[i])});
    pages += page_count(walked[i].second);
  }
  watch_regions();
  saves.push_back({frame, std::move(small), {}});
  return true;
}

void Snapshots::thin_and_trim(uint64_t newest) {
  if (thin_every == 0) {
    while (saves.size() > history + 1) drop_oldest();
    return;
  }
  for (size_t i = 1; i + 1 < saves.size();) {
    const uint64_t f = saves[i].frame;
    if (newest - f > thin_after && f % thin_every != 0 && !kept.count(f)) merge_into_next(i);
    else ++i;
  }
  while (saves.size() > 1 && saves[1].frame + history <= newest) drop_oldest();
  kept.erase(kept.begin(), kept.lower_bound(saves.front().frame));
}

void Snapshots::merge_into_next(size_t i) {
  Save& older = saves[i];
  Save& next = saves[i + 1];
  std::unordered_map<uint64_t, size_t> index;
  index.max_load_factor(1.0f);
  index.reserve(next.undo.size());
  for (size_t j = 0; j < next.undo.size(); ++j)
    index.emplace(uint64_t(next.undo[j].region) << 32 | next.undo[j].page, j);
  for (Page& p : older.undo) {
    auto it = index.find(uint64_t(p.region) << 32 | p.page);
    if (it != index.end()) {
      free_pages.push_back(std::move(next.undo[it->second].data));
      next.undo[it->second].data = std::move(p.data);
    } else {
      next.undo.push_back(std::move(p));
    }
  }
  spare = std::move(older.small);
  saves.erase(saves.begin() + std::ptrdiff_t(i));
}

void Snapshots::drop_oldest() {
  for (Page& p : saves.front().undo) free_pages.push_back(std::move(p.data));
  spare = std::move(saves.front().small);
  saves.pop_front();
}

bool Snapshots::find(uint64_t frame, size_t* position) const {
  for (size_t i = 0; i < saves.size(); ++i) {
    if (saves[i].frame != frame) continue;
    if (position) *position = i;
    return true;
  }
  return false;
}

uint64_t Snapshots::newest_not_after(uint64_t frame) const {
  uint64_t best = ~uint64_t(0);
  for (const Save& s : saves) {
    if (s.frame > frame) break;
    best = s.frame;
  }
  return best;
}

void Snapshots::restore(uint64_t frame, const BoardStateFn& state) {
  if (!find(frame)) throw std::runtime_error("snapshots: frame " + std::to_string(frame) + " isn't kept");
  // The pages written since the newest save go back first. They stay marked: the one reset below
  // protects them again together with whatever else this writes through the watched view.
  for (Region& r : regions) {
    changed_pages(r, true);
    for (uint64_t p : scratch) std::memcpy(r.data + p * 4096, r.copy.data() + p * 4096, page_length(r.size, p));
  }
  // The undo pages go in through each buffer's unwatched view where it has one: no fault per page,
  // and nothing to protect again, as the copy gets the same bytes. Other watchers hear of them.
  std::vector<uint8_t*> into(regions.size());
  std::vector<std::vector<uint64_t>> behind(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    uint8_t* view = use_written ? unwatched_view(regions[i].data, regions[i].size) : nullptr;
    into[i] = view ? view : regions[i].data;
  }
  while (saves.back().frame != frame) {
    for (Page& p : saves.back().undo) {
      Region& r = regions[p.region];
      const uint64_t at = uint64_t(p.page) * 4096;
      std::memcpy(into[p.region] + at, p.data.data(), p.data.size());
      std::memcpy(r.copy.data() + at, p.data.data(), p.data.size());
      if (into[p.region] != r.data) behind[p.region].push_back(p.page);
      free_pages.push_back(std::move(p.data));
    }
    saves.pop_back();
  }
  if (use_written)
    for (size_t i = 0; i < regions.size(); ++i) {
      if (!behind[i].empty()) written_unwatched(watcher, regions[i].data, behind[i]);
      watch_pages(watcher, regions[i].data, regions[i].size);
    }
  const std::vector<uint8_t> small = saves.back().small;
  State s(small.data(), small.size());
  RegionList collect;
  s.regions = &collect;
  state(s);
  if (s.pos != s.in_size) throw std::runtime_error("snapshots: the small state is longer than the board's");
  if (!same_regions(collect.list)) throw std::runtime_error("snapshots: the board's buffers moved");
  for (Region& r : regions) {
    changed_pages(r);
    for (uint64_t p : scratch) {
      const uint64_t at = p * 4096, len = page_length(r.size, p);
      if (std::memcmp(r.data + at, r.copy.data() + at, len) == 0) continue;
      std::memcpy(r.copy.data() + at, r.data + at, len);
      ++load_pages;
    }
  }
}

bool Snapshots::read(uint64_t frame, std::vector<std::vector<uint8_t>>& contents, std::vector<uint8_t>& small) const {
  size_t pos;
  if (!find(frame, &pos)) return false;
  contents.resize(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) contents[i] = regions[i].copy;
  for (size_t j = saves.size() - 1; j > pos; --j)
    for (const Page& p : saves[j].undo)
      std::memcpy(contents[p.region].data() + uint64_t(p.page) * 4096, p.data.data(), p.data.size());
  small = saves[pos].small;
  return true;
}

void capture_state(const BoardStateFn& state, std::vector<std::vector<uint8_t>>& contents,
                   std::vector<uint8_t>& small) {
  State s;
  RegionList collect;
  s.regions = &collect;
  state(s);
  small = std::move(s.out);
  contents.resize(collect.list.size());
  for (size_t i = 0; i < collect.list.size(); ++i) {
    auto* p = static_cast<const uint8_t*>(collect.list[i].first);
    contents[i].assign(p, p + collect.list[i].second);
  }
}

uint64_t free_memory() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  uint64_t value;
  std::string unit;
  while (f >> key >> value) {
    std::getline(f, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return 0;
}

}  // namespace m3
