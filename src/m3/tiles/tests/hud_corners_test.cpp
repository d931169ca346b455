#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <cstring>

#include "m3/tiles/hud_corners.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tests/device_test_util.hpp"

namespace m3 {
namespace {

using testing::error_of;

std::unique_ptr<HudCorners> fresh() { return std::make_unique<HudCorners>(); }

TEST(HudCorners, MoveClassesOfRuns) {
  struct Case {
    int first, last;  // columns holding the id, inclusive
    uint8_t move;
  };
  const Case cases[] = {{2, 9, 1}, {50, 57, 2}, {26, 33, 0}};
  for (const Case& c : cases) {
    auto h = fresh();
    for (int col = c.first; col <= c.last; ++col) h->id_at(0, 5, col) = 9;
    h->end_layer(0);
    for (int col = c.first; col <= c.last; ++col) EXPECT_EQ(h->move_at(0, 5, col), c.move) << c.first;
    EXPECT_EQ(h->move_at(0, 5, c.last + 1), 0);
  }
  // A gap of two keeps one run (10..13 centred at 24: left); a gap of three makes two runs.
  auto h = fresh();
  h->id_at(1, 0, 10) = 7;
  h->id_at(1, 0, 13) = 7;
  h->id_at(1, 1, 28) = 7;  // 28 + 29 = 57: stays
  h->id_at(1, 1, 32) = 7;  // its own run, 32 + 33 = 65: stays too
  h->id_at(1, 2, 61) = 4;  // the last column alone goes right
  h->end_layer(1);
  EXPECT_EQ(h->move_at(1, 0, 10), 1);
  EXPECT_EQ(h->move_at(1, 0, 13), 1);
  EXPECT_EQ(h->move_at(1, 1, 28), 0);
  EXPECT_EQ(h->move_at(1, 1, 32), 0);
  EXPECT_EQ(h->move_at(1, 2, 61), 2);
}

TEST(HudCorners, PictureCodesAndMirror) {
  auto h = fresh();
  h->element_drawn(0, 127, 0, 48);
  EXPECT_EQ(h->picture_code[0], 127);
  h->element_drawn(0, 5, 0, 47);  // not the whole screen: untouched
  EXPECT_EQ(h->picture_code[0], 127);
  h->element_drawn(0, 5, 0, 60);
  EXPECT_EQ(h->picture_code[0], 0);
  h->element_drawn(2, 232, 10, 12);
  EXPECT_EQ(h->mirror, 1);
  h->element_drawn(2, 5, 0, 64);
  EXPECT_EQ(h->mirror, 0);
  int calls = 0;
  h->observer = [&](int layer, int code, int, int) {
    ++calls;
    EXPECT_EQ(layer, 9);
    EXPECT_EQ(code, 1);
  };
  h->element_drawn(9, 1, 0, 1);  // the observer sees it even for a layer out of range
  EXPECT_EQ(calls, 1);
}

TEST(HudCorners, FreshCellsSurviveUntilTheLayerEnds) {
  auto h = fresh();
  h->put_tile(0, 3, -1, 0x0085, 40);
  h->put_blank(0, 3, 62, 40);
  h->element_drawn(0, 40, 0, 10);  // its own code, same frame: fresh, so kept
  h->clear_row_side(0, 3, 0);
  h->end_layer(0);
  EXPECT_EQ(h->cell(0, 3, -1), int32_t(0x0085 | 0x4000)) << "bit 7 copied into bit 14";
  EXPECT_EQ(h->cell(0, 3, 62), -2);
  EXPECT_TRUE(h->side_used(0, 3, 0, 1));
  EXPECT_FALSE(h->side_used(0, 3, 0, 0));
  // Next frame: no longer fresh, so the element's draw clears it.
  h->element_drawn(0, 40, 3, 4);
  h->end_layer(0);
  EXPECT_EQ(h->cell(0, 3, -1), -1);
  EXPECT_EQ(h->cell(0, 3, 62), -1);
  // Out-of-range positions do nothing.
  h->put_tile(0, 3, 61, 1, 1);
  h->put_tile(0, 3, -27, 1, 1);
  h->put_tile(4, 3, -1, 1, 1);
  h->end_layer(0);
  for (int c = 0; c < HudCorners::positions; ++c) EXPECT_EQ(h->lookup[c], -1);
  EXPECT_EQ(h->cell(0, 64, -1), -1);
}

TEST(HudCorners, ClearLayerKeepsTheLookupUntilItEnds) {
  auto h = fresh();
  h->put_tile(2, 0, 87, 3, 1);
  h->id_at(2, 0, 0) = 5;
  h->end_layer(2);
  h->picture_code[2] = 125;
  h->clear_layer(2);
  EXPECT_EQ(h->cell(2, 0, 87), 3);
  EXPECT_EQ(h->picture_code[2], 0);
  EXPECT_EQ(h->id_at(2, 0, 0), 0);
  h->end_layer(2);
  EXPECT_EQ(h->cell(2, 0, 87), -1);
}

std::vector<uint8_t> saved(HudCorners& h) {
  State s;
  h.save_or_load(s);
  return s.out;
}
void load(HudCorners& h, const std::vector<uint8_t>& bytes) {
  State s(bytes.data(), bytes.size());
  h.save_or_load(s);
  if (s.pos != bytes.size()) throw std::runtime_error("bytes left over");
}

TEST(HudCornersState, RoundTripAndOlderForms) {
  auto h = fresh();
  h->put_tile(3, 63, -26, 0x1234, 9);
  h->end_layer(3);
  h->id_at(1, 1, 1) = 3;
  h->text_buffer[0] = 0x00123456;
  h->pending_routine = -5;
  h->text_copy[100] = 1;
  h->picture_code[0] = 125;
  const auto bytes = saved(*h);
  ASSERT_EQ(bytes.size(), HudCorners::saved_size);
  auto g = fresh();
  g->mirror = 1;
  load(*g, bytes);
  EXPECT_EQ(saved(*g), bytes);
  EXPECT_EQ(g->picture_code[0], 0) << "not saved";
  EXPECT_EQ(g->mirror, 0);

  // "tile sides 26": only the cells and the lookup; the rest stays cleared.
  std::vector<uint8_t> form26(14 + 79872 + 53248);
  std::memcpy(form26.data(), "tile sides 26", 14);
  std::memcpy(form26.data() + 14, bytes.data() + 15, 79872 + 53248);
  load(*g, form26);
  EXPECT_EQ(g->cell(3, 63, -26), h->cell(3, 63, -26));
  EXPECT_EQ(g->id_at(1, 1, 1), 0);
  EXPECT_EQ(g->pending_routine, 0);

  // "tile sides": 12 cells a side; the rest cleared and -1.
  constexpr size_t cells_at = 11, lookup_at = cells_at + 512 * 12 * 6;
  std::vector<uint8_t> old(lookup_at + 512 * 12 * 4, 0);
  std::memcpy(old.data(), "tile sides", 11);
  std::fill(old.begin() + lookup_at, old.end(), uint8_t(0xFF));
  old[cells_at] = 0x34;  // layer 0 row 0 left, cell 0: tile 0x0034, state 1
  old[cells_at + 4] = 1;
  old[lookup_at] = 0x34;
  old[lookup_at + 1] = old[lookup_at + 2] = old[lookup_at + 3] = 0;
  load(*g, old);
  EXPECT_EQ(g->cell(0, 0, -1), 0x34);
  EXPECT_EQ(g->cells[0].state, 1);
  EXPECT_EQ(g->cell(3, 63, -26), -1);
  EXPECT_EQ(g->cells[12].state, 0);

  old.resize(old.size() - 1);
  EXPECT_EQ(error_of([&] { load(*g, old); }), "save state: ends early");
  auto wrong = bytes;
  wrong[5] = 'X';
  EXPECT_EQ(error_of([&] { load(*g, wrong); }), "save state: expected tile sides hud");
  wrong.assign(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(error_of([&] { load(*g, wrong); }), "save state: ends early");
}

}  // namespace
}  // namespace m3
