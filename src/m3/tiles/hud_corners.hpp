// The HUD corner record of one board: what the game's HUD routines drew, where and for which HUD
// element, so that the 2D renderer can move the corner elements out into the side columns of a
// wider picture. Hooks on the game's drawing routines fill it; the renderer reads it line by line.
// It is the bus's tile generator state and ends the board's saved state.
//
// Positions are tiles of the name tables: layer 0..3, row 0..63, column 0..63; side columns are
// screen tile columns -1 down to -26 on the left and 62 up to 87 on the right.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace m3 {

class State;

class HudCorners {
public:
  static constexpr int layers = 4, rows = 64, columns = 64, side_cells = 26;
  static constexpr int positions = layers * rows * 2 * side_cells;

  struct Cell {
    uint16_t value = 0;
    uint16_t code = 0;
    uint8_t state = 0;  // 0 empty, 1 tile, 2 blank
    uint8_t fresh = 0;  // put since the layer's last end_layer
  };
  static_assert(sizeof(Cell) == 6, "cells are saved as they lie in memory");

  std::function<void(int layer, int code, int first_row, int end_row)> observer;
  std::array<uint32_t, layers> text_buffer{};
  int32_t pending_routine = 0;
  std::array<uint8_t, 8192> text_snapshot{};
  std::array<uint8_t, 8192> text_copy{};
  std::array<uint8_t, 4096> changed{};
  std::array<Cell, positions> cells{};
  std::array<int32_t, positions> lookup;
  std::array<int16_t, layers> picture_code{};
  uint8_t mirror = 0;
  uint8_t caller_a168_drew = 0;  // the row clearing was called from the game's A168; not saved
  std::array<uint8_t, layers * rows * columns> ids{};
  std::array<uint8_t, layers * rows * columns> moves{};  // 0 stay, 1 left, 2 right

  static constexpr uint64_t saved_size = 186403;

  HudCorners() { lookup.fill(-1); }

  void element_drawn(int layer, int code, int first_row, int end_row);
  void put_tile(int layer, int row, int side_column, uint16_t value, uint16_t code);
  void put_blank(int layer, int row, int side_column, uint16_t code);
  void clear_row_side(int layer, int row, int side);
  void clear_layer(int layer);
  void end_layer(int layer);
  int32_t cell(int layer, int row, int side_column) const;
  bool side_used(int layer, int row, int side, int n) const;
  static bool is_picture_code(int code) {
    const uint16_t c = uint16_t(code);
    return (c >= 125 && c <= 128) || c == 130;
  }
  uint8_t& id_at(int layer, int row, int column) { return ids[(layer * rows + row) * columns + column]; }
  uint8_t move_at(int layer, int row, int column) const { return moves[(layer * rows + row) * columns + column]; }

  void save_or_load(State& s);

private:
  // Index of the first cell of a row's side, or -1 out of range.
  static int row_side(int layer, int row, int side) {
    if (layer < 0 || layer >= layers || row < 0 || row >= rows || side < 0 || side > 1) return -1;
    return ((layer * rows + row) * 2 + side) * side_cells;
  }
  static int position(int layer, int row, int side_column);
};

}  // namespace m3
