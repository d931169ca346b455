// What rollback keeps of the staying board's side runs: each keep put back gives the cabinets as
// a plain copy of them (the cabinets' own keep) had them, whatever was kept or changed between,
// and a keep leaves the side runs' buffers in their storage.
#include "run/one_board/set_up_hooks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "run/remote/tests/remote_board.hpp"
#include "tools/input_table.hpp"
#include "tools/rollback/linked.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using tools::remote::Cabinets;

// Checks live cabinets `c` against a plain copy `e`. The ASSERTs on sizes come before any
// indexing, and a failed one ends only this helper: the calling test goes on.
void expect_same(const Cabinets& c, const Cabinets::Kept& e, const char* what) {
    ASSERT_EQ(c.remotes.size(), e.remotes.size()) << what;
    for (size_t i = 0; i < e.remotes.size(); ++i) {
        const auto &r = c.remotes[i], &x = e.remotes[i];
        EXPECT_EQ(r.region_image, x.region_image) << what << ", remote " << i;
        EXPECT_EQ(r.link_copy, x.link_copy) << what << ", remote " << i;
        EXPECT_EQ(r.camera, x.camera) << what << ", remote " << i;
        EXPECT_EQ(r.views, x.views) << what << ", remote " << i;
        ASSERT_EQ(r.link_copies.size(), x.link_copies.size()) << what << ", remote " << i;
        // Equal sizes, with each kept count found by `at`, mean the two maps hold the same counts;
        // a count left over from a later change would already fail the size check.
        for (const auto& [count, l] : x.link_copies) {
            EXPECT_EQ(r.link_copies.at(count).link_copy, l.link_copy) << what << ", count " << count;
            EXPECT_EQ(r.link_copies.at(count).switches, l.switches) << what << ", count " << count;
        }
        ASSERT_EQ(r.shadows.size(), x.shadows.size()) << what << ", remote " << i;
        for (const auto& [count, s] : x.shadows) {
            EXPECT_EQ(r.shadows.at(count).region_image, s.region_image) << what << ", count " << count;
            EXPECT_EQ(r.shadows.at(count).camera, s.camera) << what << ", count " << count;
        }
    }
    EXPECT_EQ(c.master_ram, e.master_ram) << what;
    EXPECT_EQ(c.record, e.record) << what;
    EXPECT_EQ(c.player_frames.size(), e.player_frames.size()) << what;
}

// `own` and `mutex` are declared before `linked`, so they outlive the hooks installed on it. The
// fixed seed gives the same bytes on every run, as long as the order of the `random` calls stays
// as it is.
struct Side {
    remote_test::RemoteBoard own;
    std::mutex mutex;
    tools::InputTable table;
    tools::rollback::Linked linked{210, nullptr, table, 1};
    std::mt19937 rng{69};

    Side() {
        Cabinets& c = own.cabinets;
        for (uint64_t b : {1, 2}) c.add_remote(b, 0, nullptr);
        for (auto& r : c.remotes) {
            r.region_image = random(0x48000);
            r.link_copy = random(0x10000);
            r.camera = random(3072);
            // Count 5 starts out equal to the live buffers; later changes to those must not show
            // in it.
            r.link_copies[5] = {r.link_copy, random(25)};
            r.shadows[5] = {random(8), r.camera, r.region_image};
            r.views[{5, 0x1A4000}] = 1;
        }
        c.master_ram = random(10001);  // its last page short
        c.record = {1, 2};
        tools::net_frame::install_kept_extras(linked, 0, c, mutex);
    }
    Bytes random(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    }
    // A count's changes: a few pages of each large buffer, a new count's link copy, the oldest
    // shadow gone.
    void change(uint32_t count) {
        Cabinets& c = own.cabinets;
        for (auto& r : c.remotes) {
            // Five flips, an odd number: even if some hit the same byte and cancel in pairs, at
            // least one byte of the image ends up different.
            for (int i = 0; i < 5; ++i) r.region_image[rng() % r.region_image.size()] ^= 0x5A;
            r.link_copy[rng() % r.link_copy.size()] ^= 1;
            r.camera[7] ^= 3;
            r.link_copies[count] = {r.link_copy, random(25)};
            r.shadows[count] = {random(8), r.camera, r.region_image};
            // Added before the erase, so the map never runs empty: {5} becomes {5, 6}, then {6}.
            // Link copies are not erased and grow instead.
            r.shadows.erase(r.shadows.begin());
            r.views[{count, 0x1A8000}] = count;
        }
        // The last byte, so the short page changes each time; the flip below stays under 4096 and
        // can't cancel this one.
        c.master_ram[10000] ^= 0xFF;
        c.master_ram[rng() % 4096] ^= 0xFF;
        c.record.push_back(count);
    }
    // The kept data lives as long as the returned pointer, and `put_back` passes on only the raw
    // one, so the caller holds it until then.
    std::shared_ptr<const void> keep() { return linked.boards[0].keep_extra(); }
    void put_back(const std::shared_ptr<const void>& k) { linked.boards[0].put_back_extra(k.get()); }
};

TEST(OneBoardKeptExtras, EachKeepPutBackIsThePlainCopyOfItsTime) {
    Side s;
    Cabinets& c = s.own.cabinets;
    // Addresses taken before the first keep: one that moved or reallocated these buffers would
    // fail the checks below, even with equal contents.
    const uint8_t* image = c.remotes[0].region_image.data();
    const uint8_t* copy = c.remotes[1].link_copies.at(5).link_copy.data();
    const auto k1 = s.keep();
    const auto e1 = c.keep();
    EXPECT_EQ(c.remotes[0].region_image.data(), image) << "the side runs' storage";
    EXPECT_EQ(c.remotes[1].link_copies.at(5).link_copy.data(), copy) << "the side runs' storage";
    expect_same(c, *e1, "after the keep");

    s.change(6);
    const auto k2 = s.keep();
    const auto e2 = c.keep();
    // Counts 7 and 8 are never kept, so putting `k1` back has to undo them as well as count 6,
    // which `k2` holds.
    s.change(7);
    s.change(8);
    s.put_back(k1);
    expect_same(c, *e1, "the first keep put back");
    const auto k3 = s.keep();  // after the second keep: its pages differ
    // Forward again, from the first state to the second: link copy 6 has to return and shadow 5
    // give way to 6.
    s.put_back(k2);
    expect_same(c, *e2, "the second keep put back");
    s.put_back(k3);
    expect_same(c, *e1, "a keep of the first put back");
    s.put_back(nullptr);
    expect_same(c, *e1, "nothing kept: nothing put back");
}

}  // namespace
