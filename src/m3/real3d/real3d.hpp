// The Real3D graphics device as the game's code sees it through the main bus: culling RAM, polygon
// RAM, the texture sheet, four configuration registers, the texture FIFO and the handshake flags
// that decide when queued textures are stored and when the picture has no 3D. It draws nothing;
// the scene builder reads its memories once per picture.
//
// Every word here is the little-endian reading of the guest's big-endian word: the device sits on
// a PCI bus, and the main bus turns each word around before it calls in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace m3 {

class State;

// The game tag this program writes into its frame dumps ("QRND").
constexpr uint32_t frame_dump_game_tag = 0x444E5251;

class Real3d {
public:
  static constexpr uint32_t cull_low_words = 1u << 20;   // 4 MB
  static constexpr uint32_t cull_high_words = 1u << 18;  // 1 MB
  static constexpr uint32_t polygon_words = 1u << 20;    // 4 MB
  static constexpr uint32_t sheet_side = 2048;
  static constexpr uint32_t sheet_texels = sheet_side * sheet_side;
  static constexpr uint32_t fifo_limit = 1u << 18;  // words
  static constexpr uint32_t no_run = 0xFFFFFFFF;

  // Writes kept aside in low culling RAM while a frame is drawn, applied when it ends.
  struct UpdateBuffer {
    uint32_t end = 0;          // next free word of low culling RAM
    uint32_t last_run = no_run;  // header of the run being extended
    uint8_t active = 0;
  };

  const uint8_t* vrom = nullptr;  // not owned
  size_t vrom_bytes = 0;
  uint32_t* cull_low = nullptr;   // tracked blocks
  uint32_t* cull_high = nullptr;
  uint32_t* polygon = nullptr;
  uint16_t* sheet = nullptr;
  uint32_t config[4] = {};
  UpdateBuffer buffers[2];  // 0: high culling RAM, 1: polygon RAM
  uint8_t busy = 0;
  uint8_t flush_pending = 0;
  uint8_t swap_pending = 0;
  uint8_t blank = 0;
  std::vector<uint32_t> fifo;
  uint64_t uploads = 0;  // texture headers accepted
  std::vector<uint8_t> dirty_rows;  // one per sheet row

  Real3d(const uint8_t* vrom, size_t length);
  ~Real3d();
  Real3d(const Real3d&) = delete;
  Real3d& operator=(const Real3d&) = delete;

  uint32_t read_cull(uint32_t address) const;
  const uint32_t* cull_span(uint32_t address, uint32_t count) const;
  uint32_t read_model(uint32_t address) const;

  void write_cull_low(uint32_t offset, uint32_t value) {
    if (offset / 4 < cull_low_words) cull_low[offset / 4] = value;
  }
  void write_cull_high(uint32_t offset, uint32_t value) { write_deferred(0, offset / 4, value); }
  void write_polygon(uint32_t offset, uint32_t value) { write_deferred(1, offset / 4, value); }
  void push_fifo(uint32_t value) {
    if (fifo.size() < fifo_limit) fifo.push_back(value);
  }

  // The handshake; `board_word` is the JTAG chain's kind-0 word, of which only bit 2 counts.
  void flush(uint32_t board_word);
  void swap_request(uint32_t board_word);
  void begin_frame();
  void end_frame(uint32_t board_word);

  // Texture FIFO and upload.
  void drain_fifo();
  void upload_texture(uint32_t header, const uint16_t* units, size_t count);
  size_t store_texture_level(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint16_t* units,
                             size_t count, bool wide, bool low_byte, bool high_byte);
  std::vector<std::pair<uint32_t, uint32_t>> take_dirty_rows();

  void save_state(State& s);

  // The whole picture-making state in one block: the four memories, the registers and `blank`.
  // Reading checks everything before it changes anything; on a refusal `message` says why.
  std::vector<uint8_t> write_frame_dump(uint32_t game_tag) const;
  bool read_frame_dump(std::span<const uint8_t> bytes, uint32_t game_tag, std::string& message);

private:
  void write_deferred(int which, uint32_t index, uint32_t value);
  void apply(int which);
  uint32_t* target(int which) const { return which == 0 ? cull_high : polygon; }
  uint32_t target_size(int which) const { return which == 0 ? cull_high_words : polygon_words; }
  uint32_t buffer_start(int which) const;
  uint32_t buffer_limit(int which) const;
  void complete_swap(uint32_t board_word);
  void release_blocks();
};

}  // namespace m3
