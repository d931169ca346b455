// The comm board that links cabinets: its own 68000 runs a program that the PowerPC uploads into the
// board's RAM, talks to the PowerPC through a shared register file and a double-banked shared RAM,
// and moves blocks of that RAM to and from the other cabinets over a NetLink.
//
// The 68000 never runs ahead of the main board: the bus calls run_until with its time before every
// access to the window, and the board runs its 68000 there in slices of at most 256 cycles, servicing
// the ring after each. Ring packets come in three forms (plain blocks, "M3RINGS1" stream chunks and
// "M3RINGP3" second-pass packets); the second pass, late delivery and table slots act in plain mode
// only, and every preset in use runs in stream mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "m3/link/net_board.hpp"
#include "m3/m68k/saved_m68k.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

class CommBoard final : public NetBoardDevice {
public:
  struct Config {
    uint32_t address_xor = 3;
    uint8_t host_bank_select = 0;
    uint64_t cpu_clock_hz = 10'000'000;
    uint64_t timer_hz = 100;
    uint32_t frame_irqs = 1;
    double first_irq_delay = 0;
    uint8_t self_irq5 = 1;
    int32_t slave_frame_irqs = 0;
    double cycles_per_byte = 2.5;
    uint8_t tx_waits_for_rx = 1;
    uint8_t relay = 1;
    uint8_t host_bank_swap = 1;
    uint8_t second_pass = 1;
    uint8_t late_delivery = 1;
    uint8_t table_slots = 1;
    uint8_t stream_mode = 1;
    double frames_per_second = 57.52416;
    uint64_t link_ticks_per_second = 166'000'000;
    uint16_t id_value = 5;
  };

  // The standard preset is the defaults above; the old link runs plain transfers with one frame
  // interrupt on every board.
  static constexpr Config standard_preset() { return Config{}; }
  static constexpr Config old_link_preset() {
    Config c;
    c.slave_frame_irqs = -1;
    c.relay = c.host_bank_swap = c.second_pass = c.late_delivery = c.table_slots = c.stream_mode = 0;
    return c;
  }

  class Cpu final : public SavedM68k {
  public:
    explicit Cpu(CommBoard* board) : board(board) {}
    uint8_t read8(uint32_t address) const override;
    uint16_t read16(uint32_t address) const override;
    void write8(uint32_t address, uint8_t value) const override;
    void write16(uint32_t address, uint16_t value) const override;
    void interrupt_taken(uint8_t level) override { board->irqs_taken[level & 7] += 1; }
    CommBoard* board;
  };

  static constexpr size_t ram_size = 0x10000, comm_ram_size = 0x20000, late_size = 0x8000;
  static constexpr size_t slots = 6, parts = 4, part_bytes = 3072, tables_size = slots * parts * part_bytes;
  static constexpr uint64_t never = ~uint64_t(0);
  static constexpr char stream_magic[9] = "M3RINGS1", second_pass_magic[9] = "M3RINGP3";
  static constexpr size_t stream_header = 12, second_pass_header = 20;

  uint64_t irqs_taken[8] = {};
  uint64_t packets_out = 0, packets_in = 0, second_passes = 0;
  uint64_t table_reads_of_count = 0, table_reads_earlier = 0, table_reads_as_came = 0;
  bool stream_receiving = false;
  uint32_t stream_received = 0;
  bool stream_sending = false;
  uint32_t stream_sent = 0;
  uint64_t stream_start = 0;
  Config config;
  std::unique_ptr<NetLink> link;
  std::unique_ptr<Cpu> cpu;
  TrackedBlock ram_block, comm_ram_block, late_block, tables_block;
  uint8_t* ram;       // the 68000's RAM, big-endian words
  uint8_t* comm_ram;  // bank 0, then bank 1
  uint8_t* late_buffer;
  uint32_t late_length = 0;
  uint8_t* tables;  // slot s, part p at (s * parts + p) * part_bytes
  uint32_t slot_count[slots] = {};
  uint32_t slot_serial[slots] = {};
  uint8_t slot_parts[slots] = {};
  uint16_t part_length[slots][parts] = {};
  uint8_t slot_ready[slots] = {};
  uint32_t serial_counter = 0;
  uint8_t ring_size = 0, ring_position = 0;
  uint16_t table_rx_addr = 0, table_tx_addr = 0, part_size = 0;
  uint8_t count_bytes[4] = {};
  uint8_t count_bytes_seen = 0;
  int32_t chosen_slot = -1;
  bool choose_again = true;
  uint16_t regs[128] = {};
  uint16_t latches[128] = {};
  uint16_t control = 0;
  bool held_in_reset = true;
  uint8_t irq_pending = 0;
  uint64_t next_timer = 0;
  uint64_t next_frame_irq = never;
  uint64_t frame_irq_interval = 0;
  uint32_t frame_irqs_left = 0;
  uint16_t rx_addr = 0, rx_size = 0, tx_addr = 0, tx_length = 0;
  bool rx_enabled = false, rx_armed = false;
  uint64_t tx_done = 0;
  bool tx_irq_enabled = false;
  bool tx_waiting = false;
  // Idle-loop iterations jumped over since construction; not saved (only tests and benchmarks read it).
  uint64_t idle_iterations_skipped = 0;

  // Takes the link (a loopback link of its own when it is null).
  explicit CommBoard(std::unique_ptr<NetLink> link = nullptr, const Config& config = standard_preset());
  ~CommBoard() override = default;
  CommBoard(const CommBoard&) = delete;
  CommBoard& operator=(const CommBoard&) = delete;

  uint8_t read8(uint32_t address) override;
  uint32_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  void run_until(uint64_t link_time) override;
  void frame_tick() override;
  std::string describe() const override;
  bool copy_shared_ram(uint8_t* buffer, uint32_t length) override;
  // Saving, or loading without a main board to check the 68000's clock against.
  void transfer_state(State& s) override;
  // Loading a board that runs against a main board: the loaded 68000 clock must lie within a second
  // of `link_time` (the context's cycles), or the next access would run it across the whole gap, or
  // stall it. Saving writes the same record as above.
  void transfer_state(State& s, uint64_t link_time);

  // One write to the register file, by the PowerPC (from_host) or the 68000, with its actions.
  void write_register(unsigned index, uint16_t value, uint16_t mask, bool from_host);
  uint16_t read_register(unsigned index) const;
  // Jumps the 68000's clock over the iterations of a polling loop at its PC that cannot change
  // anything before `target`; the clock stays below `target`.
  void skip_idle(uint64_t target);

  uint64_t clock() const { return uint64_t(cpu->clock()); }
  uint64_t to_clock(uint64_t link_time) const;
  uint64_t to_link_time(uint64_t clock) const;
  bool slave() const { return ram[0x400] != 0 || ram[0x401] != 0; }
  // The most frame interrupts a frame tick schedules, as master or as slave.
  uint32_t most_frame_irqs() const;
  uint8_t* cpu_bank() const { return comm_ram + size_t(control & 1) * 0x10000; }
  uint8_t* host_bank() const;
  uint32_t current_count() const;

  // Ring packet forms.
  static std::vector<uint8_t> stream_chunk(uint32_t position, const uint8_t* bytes, size_t length);
  static bool is_stream_chunk(const std::vector<uint8_t>& packet);
  static uint32_t chunk_position(const std::vector<uint8_t>& packet);
  struct SecondPassHeader {
    uint8_t hops = 0;
    uint16_t rx_addr = 0, rx_size = 0, part_size = 0;
    uint8_t ring_size = 0;
    uint32_t count = 0;
  };
  static std::vector<uint8_t> second_pass_packet(const SecondPassHeader& h);  // the header; payload follows
  static bool is_second_pass(const std::vector<uint8_t>& packet);
  static SecondPassHeader second_pass_fields(const std::vector<uint8_t>& packet);

private:
  friend class Cpu;
  bool loopback_link = false;

  // 68000 side.
  uint8_t cpu_read8(uint32_t address);
  uint16_t cpu_read16(uint32_t address);
  void cpu_write(uint32_t address, uint16_t value, bool word);
  void control_write(uint32_t offset, uint16_t value);

  // Interrupts.
  void raise(unsigned level);
  void lower(unsigned level);
  void update_level();
  void release();
  void tx_check();

  // Ring transfers.
  uint32_t tx_span() const;  // L
  uint32_t rx_span() const;  // N
  uint32_t own_part() const { return rx_addr > tx_addr ? uint32_t(rx_addr - tx_addr) : 0; }
  bool relays() const { return tx_addr < rx_addr && rx_addr < uint32_t(tx_addr) + (tx_length & 0x7FFF); }
  uint64_t wire_cycles(uint64_t bytes) const { return uint64_t(double(bytes) * config.cycles_per_byte); }
  void send_at(uint64_t at, const uint8_t* bytes, size_t length);
  void service_ring();
  void start_transmission();
  void continue_stream();
  void store_stream(const uint8_t* bytes, size_t length, uint64_t position);
  void stream_receive();
  void plain_receive();

  // Second pass, late delivery and table slots.
  void second_pass_step();
  bool table_geometry(uint32_t o, uint32_t n);
  void table_fill(const std::vector<uint8_t>& got, uint32_t o, uint32_t n, const uint8_t* own);
  bool late_delivery_step(const std::vector<uint8_t>& got, uint32_t n, uint8_t* dest);
  void master_second_pass(const std::vector<uint8_t>& got, uint32_t o, uint32_t n, bool table_ready);
  void mark_complete_slots();
  void count_watch(uint32_t offset, uint8_t value);
  int open_oldest_slot(uint32_t count);
  int newest_slot() const;
  void fill_part(int slot, unsigned part, const uint8_t* bytes, int64_t available, uint32_t o);
  void choose_slot();
  uint8_t host_window0(uint32_t offset, bool counting);
  void clear_tables();
  uint32_t count_at(const uint8_t* part, size_t available) const;

  void transfer(State& s, const uint64_t* link_time);
};

}  // namespace m3
