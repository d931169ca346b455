// The workers' snapshot of this board's RAM: whole at first, then by the pages written since, each
// watcher of the RAM seeing its own pages.
#include "run/remote/cabinets.hpp"

#include "m3/state/tracked_memory.hpp"
#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SideRunSnapshot, WholeFirstThenByWrittenPages) {
    remote_test::RemoteBoard b;
    tools::remote::Cabinets& c = b.cabinets;
    b.ram()[0x1234] = 7;
    EXPECT_TRUE(c.refresh_snapshot());
    ASSERT_EQ(c.snapshot.size(), m3::Bus::ram_size);
    EXPECT_EQ(c.snapshot[0x1234], 7);

    // Another watcher of the same RAM asking in between hides nothing from the snapshot's.
    const int32_t other = m3::new_page_watcher();
    m3::watch_pages(other, b.ram(), m3::Bus::ram_size);
    b.ram()[0x19FFFF] = 1;  // the last byte of page 0x19F
    b.ram()[0x7FFFFF] = 2;  // and of the last page
    std::vector<uint64_t> pages;
    m3::pages_written(other, b.ram(), m3::Bus::ram_size, pages);

    const bool whole = c.refresh_snapshot();
    EXPECT_EQ(0, std::memcmp(c.snapshot.data(), b.ram(), m3::Bus::ram_size));
    if (m3::page_method() == m3::PageMethod::compared) {
        EXPECT_TRUE(whole);  // the pages can't be told: copied whole
    } else {
        EXPECT_FALSE(whole);
        EXPECT_EQ(c.snapshot_pages, (std::vector<uint64_t>{0x19F, 0x7FF}));
    }
    b.ram()[0x200000] = 3;
    c.snapshot_valid = false;  // a snapshot dropped is taken whole
    EXPECT_TRUE(c.refresh_snapshot());
    EXPECT_EQ(c.snapshot[0x200000], 3);
}

}  // namespace
