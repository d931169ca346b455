// A snapshot store: the recent history of one board's state in memory, for rollback, for backups
// read without disturbing the board, and for copies of all of a board's buffers at once.
//
// The small state goes through the board state stream; the large buffers are handed over in place
// by the stream's region sink. The store keeps one copy of every buffer as of its newest save, and
// each later save holds undo pages: the bytes, as of the save before, of every 4096-byte page that
// may have changed since. Going back applies the undo pages from the newest save down.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "m3/state/state.hpp"

namespace m3 {

using BoardStateFn = std::function<void(State&)>;

class Snapshots {
public:
  struct Region {
    uint8_t* data;
    uint64_t size;
    std::vector<uint8_t> copy;  // the buffer as of the newest save
  };
  struct Page {
    uint32_t region;
    uint32_t page;
    std::vector<uint8_t> data;
  };
  struct Save {
    uint64_t frame;
    std::vector<uint8_t> small;
    std::vector<Page> undo;
  };

  uint64_t history = 0;
  uint64_t thin_after = 0;
  uint64_t thin_every = 0;
  std::set<uint64_t> kept;
  std::vector<Region> regions;
  std::deque<Save> saves;  // oldest first
  std::vector<std::vector<uint8_t>> free_pages;
  uint64_t pages = 0;
  uint64_t load_pages = 0;
  uint8_t use_written = 0;
  uint8_t compare_only = 0;
  uint8_t was_full = 0;
  std::vector<uint8_t> spare;
  std::vector<uint64_t> scratch;

  // Each store watches its buffers' pages as a watcher of its own: two stores on one board (rollback's
  // and the backups') each see every page written since their own last save.
  Snapshots() = default;
  ~Snapshots();
  Snapshots(Snapshots&& other) noexcept;
  Snapshots& operator=(Snapshots&& other) noexcept;
  Snapshots(const Snapshots&) = delete;
  Snapshots& operator=(const Snapshots&) = delete;

  void save(uint64_t frame, const BoardStateFn& state);
  bool save_given(uint64_t frame, const BoardStateFn& state, const std::vector<std::vector<uint8_t>>& contents,
                  const std::vector<uint8_t>& small);
  // The same when the caller knows that `contents` differs from the newest save only in
  // `candidates` (each region's pages, ascending): only those are compared.
  bool save_given(uint64_t frame, const BoardStateFn& state, const std::vector<std::vector<uint8_t>>& contents,
                  const std::vector<uint8_t>& small, const std::vector<std::vector<uint64_t>>& candidates);
  bool start_from(uint64_t frame, const BoardStateFn& state, std::vector<std::vector<uint8_t>>& contents,
                  std::vector<uint8_t>& small);
  void restore(uint64_t frame, const BoardStateFn& state);
  bool find(uint64_t frame, size_t* position = nullptr) const;
  uint64_t newest_not_after(uint64_t frame) const;
  bool read(uint64_t frame, std::vector<std::vector<uint8_t>>& contents, std::vector<uint8_t>& small) const;

private:
  using Walked = std::vector<std::pair<void*, uint64_t>>;
  Walked walk(const BoardStateFn& state, std::vector<uint8_t>& small);
  // The region's pages written since the newest save, into `scratch`; `leave_marked` keeps them
  // marked for the next question.
  void changed_pages(const Region& r, bool leave_marked = false);
  void take(uint64_t frame, const BoardStateFn& state, const std::vector<std::vector<uint8_t>>* contents,
            const std::vector<uint8_t>* small, const std::vector<std::vector<uint64_t>>* candidates = nullptr);
  void merge_into_next(size_t i);
  void thin_and_trim(uint64_t newest);
  void drop_oldest();
  bool same_regions(const Walked& walked) const;
  std::vector<uint8_t> page_buffer();
  void watch_regions();
  void unwatch_regions();

  int32_t watcher = -1;  // none until the first save that uses written pages
};

// A full copy of the board's state now: its small state and one copy of each buffer.
void capture_state(const BoardStateFn& state, std::vector<std::vector<uint8_t>>& contents,
                   std::vector<uint8_t>& small);

// Available physical memory in bytes (MemAvailable), 0 when it can't be read.
uint64_t free_memory();

inline uint64_t page_length(uint64_t size, uint64_t page) {
  const uint64_t at = page * 4096;
  return size - at < 4096 ? size - at : 4096;
}

}  // namespace m3
