/*
 * Runs a 68000 up to the cycle that belongs to each output frame, then takes that frame from the
 * MPEG player. Command bytes wait in a queue until run_until puts one in the latch; the program
 * reads it through the memory map and writes its commands to the player the same way. The flags
 * byte_pending and timer_pending are shared by the run loop, the register reads and the interrupt
 * callback, and the interrupt level follows from them. transfer_state passes the whole board
 * through one fixed sequence for both saving and loading.
 */
#include "m3/sound/dsb2.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "m3/state/state.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

// Both ROMs are borrowed and must outlive the board. ram points into ram_block, so ram_block has
// to stay declared before it.
Dsb2::Dsb2(const u8* program, std::size_t program_size_, const u8* mpeg, std::size_t mpeg_size_)
    : program_rom(program),
      program_size(program_size_),
      mpeg_rom(mpeg),
      mpeg_size(mpeg_size_),
      ram_block(ram_size),
      ram(ram_block.data()),
      cpu(std::make_unique<Cpu>(this)),
      player(mpeg, mpeg_size_) {
    // Instruction fetches from the RAM and the program ROM skip the map. A page that the ROM fills
    // is read in place; the others from a copy padded with the zeros that the map reads past the ROM.
    std::size_t padded = 0;
    // The padding is sized in a first pass, because the CPU keeps pointers into it and a later
    // resize could move it. With a ROM of 0x18000 bytes, page 0 is read in place and page 1 gets
    // 0x8000 ROM bytes followed by 0x8000 zeros.
    for (u32 page = 0; page < 2; ++page)
        if (program_size < (page + 1) << 16) padded += 0x10000;
    rom_padding.assign(padded, 0);
    u8* pad = rom_padding.data();
    for (u32 page = 0; page < 2; ++page) {
        const std::size_t from = std::size_t(page) << 16;
        if (program_size >= from + 0x10000) {
            cpu->set_fetch_page(page, program_rom + from);
        } else {
            if (program_size > from) std::copy(program_rom + from, program_rom + program_size, pad);
            cpu->set_fetch_page(page, pad);
            pad += 0x10000;
        }
        // Pages 0xF0 and 0xF1 are the RAM at 0xF00000 to 0xF1FFFF.
        cpu->set_fetch_page(0xF0 + page, ram + from);
    }
    // Comes after the pages are set, since a 68000 takes its stack pointer and start address from
    // memory at reset.
    reset();
}

Dsb2::~Dsb2() = default;

// The clock is carried over the reset because render works out its targets from output_samples,
// which goes on counting. From a clock of zero the CPU would have to run all the past cycles
// again. Queued bytes also survive and are delivered afterwards.
void Dsb2::reset() {
    const std::int64_t clock = cpu->clock();
    cpu->reset();
    cpu->set_clock(clock);
    byte_pending = timer_pending = false;
    next_timer = u64(clock) + timer_period;
    player.reset();
    cpu->set_interrupt_level(0);
}

// Only queues the byte; run_until delivers it and raises the interrupt during a later render.
void Dsb2::receive(u8 byte) { queue.push_back(byte); }

// The timer goes first. A byte pending at the same time gets its level 1 when the timer interrupt
// has been taken.
void Dsb2::update_level() { cpu->set_interrupt_level(timer_pending ? 2 : byte_pending ? 1 : 0); }

Dsb2::u8 Dsb2::read_byte(u32 a) {
    a &= 0xFFFFFF;
    if (a < 0x20000) return a < program_size ? program_rom[a] : 0;
    if (a >= 0xF00000 && a < 0xF20000) return ram[a & 0x1FFFF];
    switch (a) {
    // Reading the latch has a side effect: it acknowledges the byte, drops its interrupt and lets
    // the next one be delivered.
    case 0xC00001:
        byte_pending = false;
        update_level();
        return latch;
    case 0xC00003: return byte_pending ? 7 : 5;
    case 0xE80001: return 1;
    default: return 0;
    }
}

// Writes to the ROM or to an address not listed here are dropped.
void Dsb2::write_byte(u32 a, u8 value) {
    a &= 0xFFFFFF;
    if (a >= 0xF00000 && a < 0xF20000)
        ram[a & 0x1FFFF] = value;
    else if (a == 0xD00001)
        aux_register = value;
    else if (a == 0xE00003)
        player.decoder_command(value);
}

std::uint8_t Dsb2::Cpu::read8(std::uint32_t a) const { return board->read_byte(a); }

std::uint16_t Dsb2::Cpu::read16(std::uint32_t a) const {
    a &= 0xFFFFFE;
    // Program fetches and RAM first: a whole word inside the ROM, or in RAM.
    if (a + 1 < board->program_size && a < 0x20000)
        return std::uint16_t(board->program_rom[a] << 8 | board->program_rom[a + 1]);
    if ((a & 0xFE0000) == 0xF00000) {
        const std::uint8_t* p = board->ram + (a & 0x1FFFE);
        return std::uint16_t(p[0] << 8 | p[1]);
    }
    // Memory is big-endian; the registers answer a word access at the even address below them, in
    // the word's low byte.
    if (a < 0x20000 || (a >= 0xF00000 && a < 0xF20000))
        return std::uint16_t(board->read_byte(a) << 8 | board->read_byte(a + 1));
    // A word read at 0xC00000 thus reads the latch at 0xC00001 and acknowledges the byte too. The
    // high byte is zero.
    return board->read_byte(a | 1);
}

void Dsb2::Cpu::write8(std::uint32_t a, std::uint8_t v) const { board->write_byte(a, v); }

void Dsb2::Cpu::write16(std::uint32_t a, std::uint16_t v) const {
    a &= 0xFFFFFE;
    if ((a & 0xFE0000) == 0xF00000) {
        std::uint8_t* p = board->ram + (a & 0x1FFFE);
        p[0] = std::uint8_t(v >> 8);
        p[1] = std::uint8_t(v);
    } else {
        // Only the low byte reaches a register: a word written to 0xE00002 sends its low byte to
        // 0xE00003.
        board->write_byte(a | 1, std::uint8_t(v));
    }
}

// Taking level 2 clears the timer by itself. Level 1 stays up until the program reads the latch.
void Dsb2::Cpu::interrupt_taken(std::uint8_t level) {
    board->irq_taken[level & 7] += 1;
    if ((level & 7) == 2) {
        board->timer_pending = false;
        set_interrupt_level(board->byte_pending ? 1 : 0);
    }
}

// Each pass raises what is due, then runs the CPU to the nearest of the next tick, the next
// delivery and the target. The target is tested after the events, so one due exactly then is
// raised before returning.
void Dsb2::run_until(u64 target) {
    for (;;) {
        const u64 c = u64(cpu->clock());
        if (c >= next_timer) {
            // Counted from the tick's due time and not from the clock, so lateness does not add
            // up: a tick due at 11000 but seen at 11006 is still followed by one at 22000.
            next_timer += timer_period;
            timer_pending = true;
            update_level();
        }
        u64 end;
        // A byte is delivered only when the one before has been read and byte_spacing cycles have
        // passed since its delivery, so the latch is never overwritten unread.
        if (!byte_pending && !queue.empty()) {
            if (c >= next_delivery) {
                latch = queue.front();
                queue.pop_front();
                next_delivery = c + byte_spacing;
                byte_pending = true;
                update_level();
                if (c >= target) return;
                end = std::min(next_timer, target);
            } else {
                if (c >= target) return;
                end = std::min({next_timer, target, std::max(c + 1, next_delivery)});
            }
        } else {
            if (c >= target) return;
            end = std::min(next_timer, target);
        }
        cpu->execute_until(std::int64_t(end));
    }
}

void Dsb2::render(std::size_t count, i16* frames) {
    for (std::size_t i = 0; i < count; ++i) {
        output_samples += 1;
        // Worked out from the running total, so rounding never builds up: the first targets are
        // 249, 498 and 748 cycles. The CPU runs before the frame is taken, so player commands from
        // this slice come first.
        run_until(output_samples * cpu_hz / output_hz);
        const auto [l, r] = player.next_frame();
        frames[2 * i] = l;
        frames[2 * i + 1] = r;
    }
}

// The order and sizes of these calls are the saved format, so moving one makes existing states
// unreadable.
void Dsb2::transfer_state(State& st) {
    MpegPlayer& p = player;
    st.tag("dsb2");
    st.region(ram, ram_size);
    cpu->transfer_state(st);

    // The decoder keeps no state we can save: its record is zeros, and a load re-primes it.
    std::vector<u8> decoder_state(2304 + 3840 + 4 + 4 + 4 + 511, 0);
    st.bytes(decoder_state.data(), decoder_state.size());
    auto i32_at = [&](std::size_t at) {
        std::uint32_t v;
        std::copy_n(decoder_state.data() + at, 4, reinterpret_cast<u8*>(&v));
        return v;
    };
    // Zeros when saving; when loading they come from the state and are checked below.
    const std::uint32_t reservoir = i32_at(2304 + 3840), free_format = i32_at(2304 + 3840 + 4);

    std::vector<u8> bytes(queue.begin(), queue.end());
    const u64 n = st.count(bytes.size(), 1);
    if (st.loading) bytes.resize(std::size_t(n));
    st.bytes(bytes.data(), bytes.size());
    if (st.loading) queue.assign(bytes.begin(), bytes.end());

    st.value(latch);
    st.flag(byte_pending);
    st.flag(timer_pending);
    st.values(next_delivery, next_timer, aux_register);
    st.values(p.parser_state, p.start_address, p.end_address, p.mode, p.volume_left, p.volume_right);
    st.flag(p.playing);
    st.flag(p.looping);
    st.values(p.loop_start, p.stop_address, p.position);

    // Goes through a copy, so the player's buffer is written only after the loaded length has been
    // checked.
    std::vector<i16> pcm(p.pcm.get(), p.pcm.get() + MpegPlayer::pcm_samples);
    const u64 samples = st.count(pcm.size(), 2);
    if (st.loading) pcm.resize(std::size_t(samples));
    st.bytes(pcm.data(), pcm.size() * 2);

    st.values(p.frame_samples, p.frame_index, p.channels, p.layer, p.sample_rate);
    st.values(p.prev_left, p.prev_right, p.next_left, p.next_right, p.phase);
    st.values(output_samples, p.tracks_started, p.decoder_bytes);
    st.bytes(irq_taken, sizeof irq_taken);
    // What follows concerns loading only: it checks values that later serve as positions, indexes
    // and clocks.
    if (!st.loading) return;

    const u64 rom = p.rom_size;
    st.check(p.loop_start <= p.stop_address && p.stop_address <= rom && p.position <= rom,
             "save state: the music's place outside the MPEG ROM");
    st.check(pcm.size() == std::size_t(MpegPlayer::pcm_samples) && (p.channels == 1 || p.channels == 2) &&
                 p.frame_samples >= 0 && p.frame_index >= 0 && p.frame_index <= p.frame_samples &&
                 std::int64_t(p.channels) * p.frame_samples <= MpegPlayer::pcm_samples,
             "save state: the music's decoded samples out of range");
    std::copy(pcm.begin(), pcm.end(), p.pcm.get());
    st.check(reservoir <= 511 && free_format <= 2304, "save state: the music decoder's frame state out of range");
    const u64 clock = u64(cpu->clock());
    // The limit on output_samples also keeps its product with cpu_hz within 64 bits.
    st.check(clock <= (u64(1) << 50) && output_samples <= (u64(1) << 40),
             "save state: the music board's clock out of range");
    const u64 t = output_samples * cpu_hz / output_hz;
    // Within one second of cycles either way, written as sums because an unsigned difference would
    // wrap. A wide gap would leave run_until a huge stretch to catch up.
    auto near = [](u64 a, u64 b) { return a + cpu_hz >= b && b + cpu_hz >= a; };
    st.check(near(t, clock) && near(next_timer, clock), "save state: the music board's clock and its samples disagree");
    auto sample_ok = [](std::int32_t v) { return v >= -65536 && v <= 65536; };
    st.check(sample_ok(p.prev_left) && sample_ok(p.prev_right) && sample_ok(p.next_left) && sample_ok(p.next_right) &&
                 p.phase <= 0xFFFF && p.mode <= 2,
             "save state: the music board's output out of range");
    st.check(p.parser_state <= 13, "save state: the music player's command state out of range");
    p.reprime();
}

}  // namespace m3
