/*
 * Keeps cells for the side columns and element ids for the name table columns, and turns them into
 * what the readers see. element_drawn, the put methods and the clearing methods change the cells;
 * end_layer then works out moves from ids and lookup from cells, and clears fresh. cell and
 * side_used read lookup, so a change shows there only after end_layer for that layer.
 */
#include "m3/tiles/hud_corners.hpp"

#include <algorithm>
#include <cstring>

#include "m3/state/state.hpp"

namespace m3 {

int HudCorners::position(int layer, int row, int side_column) {
  int side, i;
  if (side_column >= -side_cells && side_column <= -1) {
    side = 0;
    // i counts outwards from the picture: columns -1 and 62 give 0, -26 and 87 give 25. Layer 1,
    // row 2, column 63 becomes ((64 + 2) * 2 + 1) * 26 + 1 = 3459.
    i = -1 - side_column;
  } else if (side_column >= 62 && side_column < 62 + side_cells) {
    side = 1;
    i = side_column - 62;
  } else {
    return -1;
  }
  const int first = row_side(layer, row, side);
  return first < 0 ? -1 : first + i;
}

void HudCorners::element_drawn(int layer, int code, int first_row, int end_row) {
  if (observer) observer(layer, code, first_row, end_row);
  if (layer < 0 || layer >= layers) return;
  const int last = std::min(end_row, rows);
  const bool mirror_code = code >= 231 && code <= 234;
  int start;
  // A draw over at least rows 0 to 47 sets the layer's picture code and can turn mirror off; a
  // smaller one can only turn mirror on. mirror is one value shared by all layers.
  if (first_row < 1 && end_row > 47) {
    picture_code[layer] = is_picture_code(code) ? int16_t(code) : int16_t(0);
    mirror = mirror_code ? 1 : 0;
    start = 0;
  } else {
    if (mirror_code) mirror = 1;
    start = std::max(first_row, 0);
    if (start >= last) return;
  }
  for (int row = start; row < last; ++row) {
    for (int side = 0; side < 2; ++side) {
      Cell* c = &cells[row_side(layer, row, side)];
      // Drops what an earlier round put for this element. Fresh cells belong to the current round
      // and stay, whichever of put and draw came first.
      for (int i = 0; i < side_cells; ++i)
        if (c[i].state != 0 && c[i].code == uint16_t(code) && !c[i].fresh) c[i] = Cell{};
    }
  }
}

void HudCorners::put_tile(int layer, int row, int side_column, uint16_t value, uint16_t code) {
  const int p = position(layer, row, side_column);
  if (p >= 0) cells[p] = Cell{value, code, 1, 1};
}

void HudCorners::put_blank(int layer, int row, int side_column, uint16_t code) {
  const int p = position(layer, row, side_column);
  if (p >= 0) cells[p] = Cell{0, code, 2, 1};
}

void HudCorners::clear_row_side(int layer, int row, int side) {
  const int first = row_side(layer, row, side);
  if (first < 0) return;
  for (int i = 0; i < side_cells; ++i)
    if (!cells[first + i].fresh) cells[first + i] = Cell{};
}

void HudCorners::clear_layer(int layer) {
  if (layer < 0 || layer >= layers) return;
  picture_code[layer] = 0;
  std::fill_n(&ids[layer * rows * columns], rows * columns, uint8_t(0));
  std::fill_n(&cells[row_side(layer, 0, 0)], rows * 2 * side_cells, Cell{});
}

void HudCorners::end_layer(int layer) {
  if (layer < 0 || layer >= layers) return;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* id = &ids[(layer * rows + row) * columns];
    uint8_t* move = &moves[(layer * rows + row) * columns];
    std::fill_n(move, columns, uint8_t(0));
    bool visited[62] = {};
    for (int i = 0; i <= 60; ++i) {
      const uint8_t d = id[i];
      if (d == 0 || visited[i]) continue;
      int end = i + 1;
      // end is one past the last match, so up to two columns of other ids may lie inside a run; a
      // third one ends it.
      for (int j = i + 1; j <= 61 && j <= end + 2; ++j)
        if (id[j] == d) end = j + 1;
      // i + end is twice the run's centre. Columns 2..9 give 2 + 10 = 12 and move left, 26..35
      // give 62 and stay, 50..59 give 110 and move right.
      const uint8_t kind = (i + end >= 55 && i + end <= 69) ? 0 : (i + end < 62 ? 1 : 2);
      for (int k = i; k < end; ++k) {
        if (id[k] != d) continue;
        visited[k] = true;
        move[k] = kind;
      }
    }
    if (id[61] != 0 && !visited[61]) move[61] = 2;
  }
  const int first = row_side(layer, 0, 0);
  for (int p = first; p < first + rows * 2 * side_cells; ++p) {
    Cell& c = cells[p];
    // A tile keeps the low 14 bits of its value and has bit 7 copied to bit 14, so 0x0080 becomes
    // 0x4080. The result is at least 0, which leaves -1 for empty and -2 for blank.
    lookup[p] = c.state == 1 ? int32_t((c.value & 0x3FFF) | ((c.value << 7) & 0x4000)) : c.state == 2 ? -2 : -1;
    c.fresh = 0;
  }
}

int32_t HudCorners::cell(int layer, int row, int side_column) const {
  const int p = position(layer, row, side_column);
  return p < 0 ? -1 : lookup[p];
}

bool HudCorners::side_used(int layer, int row, int side, int n) const {
  const int first = row_side(layer, row, side);
  if (first < 0 || n <= 0) return false;
  for (int i = 0; i < std::min(n, int(side_cells)); ++i)
    if (lookup[first + i] != -1) return true;
  return false;
}

void HudCorners::save_or_load(State& s) {
  // The older forms lack most of these fields, and no form holds picture_code or mirror, so they
  // are reset here rather than left over from before the load.
  if (s.loading) {
    picture_code.fill(0);
    mirror = 0;
    ids.fill(0);
    moves.fill(0);
    text_buffer.fill(0);
    pending_routine = 0;
    text_snapshot.fill(0);
    text_copy.fill(0);
    changed.fill(0);
  }
  const auto matches = [&](const char* t) {
    const uint64_t n = std::strlen(t) + 1;
    return s.left() >= n && std::memcmp(s.in + s.pos, t, n) == 0;
  };
  if (s.loading && !matches("tile sides hud")) {
    if (matches("tile sides 26")) {
      s.tag("tile sides 26");
      s.bytes(cells.data(), sizeof cells);
      s.bytes(lookup.data(), sizeof lookup);
      return;
    }
    if (!matches("tile sides")) State::fail("save state: expected tile sides hud");
    // The oldest form: 12 cells a side.
    s.tag("tile sides");
    constexpr int old_cells = 12, row_sides = layers * rows * 2;
    std::array<Cell, row_sides * old_cells> old;
    std::array<int32_t, row_sides * old_cells> old_lookup;
    s.bytes(old.data(), sizeof old);
    s.bytes(old_lookup.data(), sizeof old_lookup);
    for (int rs = 0; rs < row_sides; ++rs) {
      for (int i = 0; i < side_cells; ++i) {
        cells[rs * side_cells + i] = i < old_cells ? old[rs * old_cells + i] : Cell{};
        lookup[rs * side_cells + i] = i < old_cells ? old_lookup[rs * old_cells + i] : -1;
      }
    }
    return;
  }
  s.tag("tile sides hud");
  // The order of these calls is the format. The fields take 186388 bytes, and the 15 of the tag
  // with its terminator make that the 186403 of saved_size.
  s.bytes(cells.data(), sizeof cells);
  s.bytes(lookup.data(), sizeof lookup);
  s.bytes(ids.data(), sizeof ids);
  s.bytes(moves.data(), sizeof moves);
  s.bytes(text_buffer.data(), sizeof text_buffer);
  s.value(pending_routine);
  s.bytes(text_snapshot.data(), sizeof text_snapshot);
  s.bytes(text_copy.data(), sizeof text_copy);
  s.bytes(changed.data(), sizeof changed);
}

}  // namespace m3
