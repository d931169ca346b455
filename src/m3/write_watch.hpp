// Write watching on Linux: a watched block is mapped privately and kept read-only between
// questions; a SIGSEGV handler marks the page of the first write and opens that page, and a
// question hands out the marked pages and closes them again. The handler sits in front of whatever
// SIGSEGV handler was installed before it (the crash handler) and passes every other fault on.
//
// Several threads may write to a block while another asks about it: a page is opened before it is
// marked and marked pages are cleared before they are closed, so an open page is always marked or
// about to be, and a write can never go unreported (at worst a page is reported once too often).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace m3::write_watch {

// Maps a new watched block of `size` bytes, zero-filled and unwritten; null when write watching
// can't be had here (another page size, the handler replaced, too many blocks, no memory).
void* allocate(size_t size);
// Unmaps a block from `allocate`; false (and nothing done) when `start` is not one.
bool release(void* start);
// The pages of [start, start + size) written since the last reset, as indexes from start, in
// ascending order; the marks are cleared when `reset` is true. False when the range is not
// page-aligned inside one watched block.
bool query(const void* start, size_t size, std::vector<uint64_t>& pages, bool reset);
bool clear(const void* start, size_t size);

// Whether the SIGSEGV handler is installed and still the process's handler.
bool handler_current();

}  // namespace m3::write_watch
