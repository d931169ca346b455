// The side check: a job's inline copy against its live remote, one line for each that differs, and
// a worker's RAM against the snapshot it was brought up to; the switch counts by its presence.
#include "run/remote/cabinets.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using tools::remote::Cabinets;
using tools::remote::Remote;

namespace {

// Two remotes, boards 1 and 3, filled with the same contents, so a test has a difference only
// where it makes one. The printed seat is the board number plus one: board 1 shows as seat 2,
// board 3 as seat 4.
struct SideCheck : ::testing::Test {
    remote_test::RemoteBoard b;
    Cabinets& c = b.cabinets;
    void SetUp() override {
        c.add_remote(1, 0, {});
        c.add_remote(3, 0, {});
        for (Remote& r : c.remotes) {
            r.camera.assign(3072, 1);
            // One value for each own address, so an index into the values also picks the address
            // printed beside it: index 5 gives 00104005.
            r.own_values.assign(c.own_addresses.size(), 2);
            r.region_image.assign(0x48000, 3);
            r.views[{5, 0x1A4000}] = 9;
            r.headings[5] = 0x100;
        }
    }
    // Keeps the live remote's address beside its contents and the record as they are now, so only
    // what changes after this call can differ.
    void add_copy(Remote& r, uint32_t count) { c.side_copies.push_back({&r, r, c.record, count}); }
};

TEST_F(SideCheck, EqualResultsPassSilently) {
    c.record = {1, 2, 3};
    add_copy(c.remotes[0], 10);
    add_copy(c.remotes[1], 10);
    EXPECT_TRUE(c.compare_side_copies().empty());
    // The comparison also empties the list, which lets the table below queue one copy per case and
    // expect a single line each time.
    EXPECT_TRUE(c.side_copies.empty());
}

// In the expected lines -1 means equal, -2 a differing size, and any other number the index of the
// differing byte, such as 294911 for 0x47FFF. Views, headings and record are plain 0 or 1.
TEST_F(SideCheck, EachDifferenceByTable) {
    struct Case {
        const char* name;
        std::function<void(Remote&, Cabinets&)> change;  // to the live remote after the copy
        const char* line;
    } cases[] = {
        {"own byte 5", [](Remote& r, Cabinets&) { r.own_values[5] = 7; },
         "side check: seat 4 count 12 differs: camera -1, own 5 (00104005), regions -1, views 0, headings 0, record 0\n"},
        {"camera cut", [](Remote& r, Cabinets&) { r.camera.resize(3071); },
         "side check: seat 4 count 12 differs: camera -2, own -1 (00000000), regions -1, views 0, headings 0, record 0\n"},
        {"region byte", [](Remote& r, Cabinets&) { r.region_image[0x47FFF] = 0; },
         "side check: seat 4 count 12 differs: camera -1, own -1 (00000000), regions 294911, views 0, headings 0, record 0\n"},
        {"view and heading", [](Remote& r, Cabinets&) { r.views[{5, 0x1A4000}] = 8; r.headings[6] = 1; },
         "side check: seat 4 count 12 differs: camera -1, own -1 (00000000), regions -1, views 1, headings 1, record 0\n"},
        {"record", [](Remote&, Cabinets& c) { c.record.push_back(4); },
         "side check: seat 4 count 12 differs: camera -1, own -1 (00000000), regions -1, views 0, headings 0, record 1\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Undoes the previous case's change from the remote no case touches. This brings board 1
        // along, so the board number has to be set back to 3.
        c.remotes[1] = c.remotes[0];
        c.remotes[1].board = 3;
        c.record = {1, 2, 3};
        add_copy(c.remotes[1], 12);
        // Must follow the copy; made earlier, the change would be in both sides and nothing would
        // differ.
        k.change(c.remotes[1], c);
        testing::internal::CaptureStdout();
        const std::vector<std::string> lines = c.compare_side_copies();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], k.line);
    }
}

TEST_F(SideCheck, TheRecordCountsForTheLastJobOnly) {
    c.record = {1};
    add_copy(c.remotes[0], 20);
    c.record = {2};
    add_copy(c.remotes[1], 20);
    EXPECT_TRUE(c.compare_side_copies().empty());  // the last job's record is the one kept
    c.record = {1};
    add_copy(c.remotes[1], 21);
    c.record = {2};
    add_copy(c.remotes[0], 21);
    // Now neither copy's record matches, yet only the last one queued, seat 2's, is reported.
    c.record = {3};
    testing::internal::CaptureStdout();
    const auto lines = c.compare_side_copies();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("seat 2 count 21"), std::string::npos) << lines[0];
}

TEST(SideCheckSwitch, OnByPresenceAndChecksTheWorkersRam) {
    {
        remote_test::RemoteBoard b;
        EXPECT_FALSE(b.cabinets.side_check);
        std::vector<uint8_t> ram(m3::Bus::ram_size, 1);
        EXPECT_FALSE(b.cabinets.worker_ram_differs(ram.data()));  // off: never compared
    }
    // Even "0" turns the check on, since the value isn't looked at.
    setenv("QUARREND_SIDE_CHECK", "0", 1);
    remote_test::RemoteBoard b;
    // The switch was read while the board was constructed, so removing it here leaves this check
    // on and keeps it from later tests.
    unsetenv("QUARREND_SIDE_CHECK");
    Cabinets& c = b.cabinets;
    EXPECT_TRUE(c.side_check);
    c.snapshot.assign(m3::Bus::ram_size, 0);
    std::vector<uint8_t> ram(m3::Bus::ram_size, 0);
    EXPECT_FALSE(c.worker_ram_differs(ram.data()));
    ram[0x19FFFF] = 1;  // a page the worker's copy missed
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.worker_ram_differs(ram.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "side check: a worker's RAM differs from this board's\n");
}

}  // namespace
