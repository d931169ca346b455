// A small board for the backup tests: two tracked buffers (one not a whole number of pages, so
// that its last page is short) and a counter as its small state, written page by page by the test.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "m3/state/snapshots.hpp"
#include "m3/state/tracked_memory.hpp"
#include "tools/backup/copies.hpp"

namespace backup_test {

struct FakeBoard {
    static constexpr uint64_t big = 12 * 4096, small = 3 * 4096 + 100;
    m3::TrackedBlock ram{big};
    m3::TrackedBlock vram{small};
    uint32_t counter = 0;
    m3::BoardStateFn walk = [this](m3::State& s) {
        s.tag("fake board");
        s.value(counter);
        s.region(ram.data(), ram.size());
        s.region(vram.data(), vram.size());
    };

    uint8_t* region(uint32_t r) const { return r == 0 ? ram.data() : vram.data(); }
    uint64_t size(uint32_t r) const { return r == 0 ? big : small; }

    // One byte of the page changes (and the counter, so the state does too).
    void write(uint32_t r, uint32_t page, uint8_t value) {
        const uint64_t at = uint64_t(page) * 4096;
        const uint64_t len = m3::page_length(size(r), page);
        region(r)[at + (value * 131u) % len] = value;
        ++counter;
    }
    // A few random pages; returns them as (region, page).
    std::set<std::pair<uint32_t, uint32_t>> scribble(std::mt19937& rng, int n) {
        std::set<std::pair<uint32_t, uint32_t>> written;
        for (int i = 0; i < n; ++i) {
            const uint32_t r = rng() % 4 == 0 ? 1 : 0;
            const uint32_t p = uint32_t(rng() % ((size(r) + 4095) / 4096));
            write(r, p, uint8_t(rng() | 1));
            written.insert({r, p});
        }
        return written;
    }
    // The board as a copy would hold it.
    bool equals(const tools::backup::Copy& c) const {
        if (c.buffers.size() != 2 || c.buffers[0].size() != big || c.buffers[1].size() != small) return false;
        std::vector<std::vector<uint8_t>> contents;
        std::vector<uint8_t> state;
        m3::capture_state(walk, contents, state);
        return c.buffers == contents && c.state == state;
    }
};

}  // namespace backup_test
