// Write watching on Linux, by one of two mechanisms chosen once per block:
//
// "PAGEMAP_SCAN" (Linux 6.7 on): the kernel write-protects the block through an asynchronous
// userfaultfd, resolves the first write to each page itself, and one PAGEMAP_SCAN call lists the
// written pages and protects them again. No signals; system calls may write into the block.
//
// "write protection" (any kernel): the block is kept read-only between questions; a SIGSEGV
// handler marks the page of the first write and opens that page, and a question hands out the
// marked pages and closes them again. The handler sits in front of whatever SIGSEGV handler was
// installed before it (the crash handler) and passes every other fault on. A system call that
// writes into a closed page fails with EFAULT. Several threads may write while another asks: a
// page is opened before it is marked and marked pages are cleared before they are closed, so an
// open page is always marked or about to be, and no write goes unreported (at worst a page is
// reported once too often).
//
// Either way a block lives in a shared memory file where the system allows (memfd, and for
// PAGEMAP_SCAN userfaultfd's write protection of shared memory), mapped twice: the watched view
// the board uses, and an unwatched one (`unwatched_view`) through which a snapshot puts pages back
// without a fault per page and without protecting them again afterwards.
//
// The benchmark bench_m3_write_watch measures both against comparing pages.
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

// The same bytes as [start, start + size) through a second view of the block, writable without a
// fault and whose writes no question reports: for a writer that keeps its own record of what it
// wrote (a snapshot's restore). Null when the range is not inside one block that has such a view.
uint8_t* unwatched_view(const void* start, size_t size);

// Whether the SIGSEGV handler is installed and still the process's handler.
bool handler_current();

// The mechanism new blocks get: "PAGEMAP_SCAN" where the kernel has it, else "write protection".
const char* mechanism_name();
// Tests and benchmarks: give new blocks write protection even where PAGEMAP_SCAN works.
void prefer_write_protection(bool only);
// Tests and benchmarks: give new blocks no unwatched view (private memory, as without memfd).
void prefer_one_view(bool only);

}  // namespace m3::write_watch
