// The SCSP chip: MIDI queue, timers and interrupts, slot playback, envelopes and loops, the DSP, and the
// chip's saved record.
#include "m3/sound/scsp.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "m3/sound/scsp_dsp_x64.hpp"
#include "m3/state/state.hpp"

namespace {

using m3::Scsp;

std::string error_of(auto&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct Chip {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x80000);
    Scsp scsp;
    explicit Chip(bool first = true) : scsp(ram.data(), ram.size(), first) {}

    void slot(int s, int reg, uint16_t v) { scsp.write16(s * 0x20 + reg * 2, v); }
    void put16(uint32_t at, int16_t v) {
        ram[at] = uint8_t(uint16_t(v) >> 8);
        ram[at + 1] = uint8_t(v);
    }
    // A 100-sample sine period of 16-bit samples at `at`, looped, played at one sample per tick with
    // full level and an instant attack.
    void sine_slot(int s, uint32_t at, int amplitude = 20000) {
        for (int i = 0; i < 100; ++i) put16(at + 2 * i, int16_t(std::lround(amplitude * std::sin(i * 2 * M_PI / 100))));
        slot(s, 1, uint16_t(at));
        slot(s, 2, 0);
        slot(s, 3, 100);
        slot(s, 4, 0x1F);          // attack rate 31
        slot(s, 5, 0xF << 10);     // no key scaling, decay level 0
        slot(s, 6, 0);             // total level 0
        slot(s, 8, 0);             // octave 0, fns 0: one sample per tick
        slot(s, 11, 7 << 13);      // direct level 7, centre
        slot(s, 0, uint16_t(0x0800 | (1 << 5) | ((at >> 16) & 0xF)));  // key on, loop
    }
    void key_exec(int s) { slot(s, 0, uint16_t(scsp.slots[s].regs[0] | 0x1000)); }
};

TEST(ScspTables, DocumentedValues) {
    const m3::ScspTables& t = m3::scsp_tables();
    EXPECT_EQ(t.attenuation[1023], 4096);
    EXPECT_EQ(t.attack[2], 187);
    EXPECT_EQ(t.attack[62], 0x4000000);
    EXPECT_EQ(t.attack[63], 0x4000000);
    EXPECT_EQ(t.decay[2], 12);
    EXPECT_EQ(t.level_left[0xE000], 16384);
    EXPECT_EQ(t.level_right[0xE000], 16384);
    EXPECT_EQ(t.level_left[0xEF00], 0);      // pan 15 silences the panned side
    EXPECT_EQ(t.level_right[0xEF00], 16384);
    EXPECT_EQ(t.level_left[0xFF00], 16384);  // side bit moves the pan to the right
    EXPECT_EQ(t.level_right[0xFF00], 0);
    EXPECT_EQ(t.level_left[0x0000], 0);      // send level 0 is off
    for (int j = 0; j < 256; ++j) EXPECT_LT(t.plfo_wave[3][j], 128) << j;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(t.plfo_depth[k][128], 256);
        EXPECT_EQ(t.alfo_depth[k][0], 256);
    }
}

TEST(ScspSlot, LfoStepsPerFrequency) {
    const int expected[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3,
                              4, 4, 5, 7, 9, 10, 12, 16, 21, 25, 31, 42, 64, 85, 127, 256};
    Chip c;
    for (int f = 0; f < 32; ++f) {
        c.slot(0, 9, uint16_t(f << 10 | 1 << 5 | 1));
        EXPECT_EQ(c.scsp.slots[0].plfo_step, expected[f]) << f;
        EXPECT_EQ(c.scsp.slots[0].alfo_step, expected[f]) << f;
    }
}

// Both LFOs at their fastest (the phase's top byte one step a sample) over a constant sample, for
// each waveform at large depths: each sample's move is the step times the pitch depth factor of
// the waveform's value, and its output the sample times the amplitude depth factor (after the first
// sample's attack), from the documented tables.
TEST(ScspSlot, LfosScaleThePitchAndLevelByTheirTables) {
    const m3::ScspTables& t = m3::scsp_tables();
    for (int wave = 0; wave < 4; ++wave) {
        Chip c;
        c.sine_slot(0, 0x1000);
        for (int i = 0; i < 2000; ++i) c.put16(0x1000 + 2 * i, 0x2000);
        c.slot(0, 3, 1000);
        c.slot(0, 9, uint16_t(31 << 10 | wave << 8 | 7 << 5 | wave << 3 | 6));
        c.key_exec(0);
        const Scsp::Slot& s = c.scsp.slots[0];
        uint16_t plfo = s.plfo_phase, alfo = s.alfo_phase;
        for (int n = 0; n < 300; ++n) {
            const uint32_t pos = s.pos;
            plfo = uint16_t(plfo + 256);
            alfo = uint16_t(alfo + 256);
            const int32_t out = c.scsp.sample(0, 0).first;
            const int64_t factor = t.plfo_depth[7][(t.plfo_wave[wave][plfo >> 8] + 128) & 0xFF] * 16;
            ASSERT_EQ(s.pos - pos, uint32_t((0x1000 * factor) >> 12)) << wave << " " << n;
            int32_t v = (t.alfo_depth[6][t.alfo_wave[wave][alfo >> 8] & 0xFF] * 16 * 0x2000) >> 12;
            if (n == 0) v = (0xFFC * v) >> 12;
            ASSERT_EQ(out, v) << wave << " " << n;
        }
    }
}

TEST(ScspSlot, PitchSteps) {
    struct Case {
        int octave_field, fns;
        uint32_t step;
    } cases[] = {{0, 0, 0x1000}, {8, 0x3FF, 31}, {7, 0, 0x80000}, {0xF, 0, 0x800}, {1, 0x200, 0x3000}};
    Chip c;
    for (auto& k : cases) {
        c.slot(0, 8, uint16_t(k.octave_field << 11 | k.fns));
        EXPECT_EQ(c.scsp.slots[0].step, k.step) << k.octave_field << " " << k.fns;
    }
}

TEST(ScspMidi, QueueFillsAndPops) {
    Chip c;
    for (int i = 0; i < 256; ++i) c.scsp.receive_midi(uint8_t(i));
    EXPECT_EQ(c.scsp.midi_dropped, 1u);
    EXPECT_EQ(c.scsp.midi_waiting(), 255);
    EXPECT_EQ(c.scsp.read8(0x404), 0x0A);  // byte read of the high half: status only, no pop
    EXPECT_EQ(c.scsp.midi_waiting(), 255);
    EXPECT_EQ(c.scsp.read16(0x404), 0xA00);  // full, oldest byte 0, popped
    EXPECT_EQ(c.scsp.read8(0x405), 1);       // low byte read pops too
    EXPECT_EQ(c.scsp.midi_waiting(), 253);
    while (c.scsp.midi_waiting() > 1) c.scsp.read16(0x404);
    c.scsp.write16(0x41E, 0x08);
    c.scsp.write16(0x424, 0x08);  // MIDI at level 1
    EXPECT_EQ(c.scsp.interrupt_level(), 1);
    EXPECT_EQ(c.scsp.read16(0x404), 0x800 | 254);
    EXPECT_EQ(c.scsp.read16(0x420) & 8, 0);  // the last byte clears its pending bit
    EXPECT_EQ(c.scsp.read16(0x404) & 0xF00, 0x900);
    EXPECT_EQ(c.scsp.interrupt_level(), 0);
    c.scsp.receive_midi(7);
    EXPECT_EQ(c.scsp.interrupt_level(), 1);  // set again while bytes wait
    EXPECT_EQ(c.scsp.read16(0x420) & 8, 8);
}

TEST(ScspTimers, ExpireOnTheDocumentedTick) {
    struct Case {
        uint16_t reg;
        int ticks;
    } cases[] = {{0x00FF, 1}, {0x0700, 32641}, {0x0080, 128}, {0x0301, 254 * 8 + 1}};
    for (auto& k : cases) {
        Chip c;
        c.scsp.write16(0x418, k.reg);
        int n = 0;
        while (!(c.scsp.read16(0x420) & 0x40) && n < 40000) {
            c.scsp.tick();
            ++n;
        }
        EXPECT_EQ(n, k.ticks) << std::hex << k.reg;
        EXPECT_EQ(c.scsp.read16(0x418) & 0xFF, 0xFF);
    }
}

TEST(ScspTimers, ResetKeepsExpiredTimersAndSecondChipIsQuiet) {
    Chip c;
    c.scsp.write16(0x418, 0x00FF);
    c.scsp.write16(0x41A, 0x0700);  // B and C running, far from expiring
    c.scsp.write16(0x41C, 0x0700);
    c.scsp.tick();
    c.scsp.write16(0x422, 0xFFFF);
    EXPECT_EQ(c.scsp.read16(0x420), 0x40);  // bits 9 and 10 cleared, timer A set again
    c.scsp.write16(0x41E, 0x40);
    c.scsp.write16(0x424, 0x40);
    c.scsp.write16(0x426, 0x40);
    c.scsp.write16(0x428, 0x40);
    EXPECT_EQ(c.scsp.interrupt_level(), 7);

    Chip second(false);
    second.scsp.write16(0x418, 0x00FF);
    EXPECT_EQ(second.scsp.timers[0], 0xFFFFu);
    second.scsp.write16(0x41E, 0x7FF);
    second.scsp.write16(0x424, 0x7FF);
    second.scsp.write8(0x421, 0x20);
    EXPECT_EQ(second.scsp.interrupt_level(), 0);
}

TEST(ScspInterrupts, LevelsPerBitAndTheSharedHighBits) {
    Chip c;
    for (uint32_t timer : {0x418u, 0x41Au, 0x41Cu}) c.scsp.write16(timer, 0x0700);  // none expired
    c.scsp.write16(0x41E, 0x7FF);
    c.scsp.write16(0x424, 0x0080);  // bit 7: level bit 0, shared by bits 8..10
    c.scsp.write16(0x426, 0x0020);  // bit 5: level bit 1
    c.scsp.tick();                  // raises bits 9 and 10
    EXPECT_EQ(c.scsp.interrupt_level(), 1);
    c.scsp.write8(0x420, 0x20);  // a byte write to the high half is dropped
    EXPECT_EQ(c.scsp.interrupt_level(), 1);
    c.scsp.write8(0x421, 0x20);
    EXPECT_EQ(c.scsp.interrupt_level(), 2);
    c.scsp.write16(0x420, 0xFFFF);  // only bit 5 can be set by the 68000
    EXPECT_EQ(c.scsp.read16(0x420), 0x620);
    c.scsp.write16(0x422, 0x0620);
    EXPECT_EQ(c.scsp.interrupt_level(), 0);
}

TEST(ScspSlot, PlaysALoopedSampleAtFullLevel) {
    Chip c;
    c.sine_slot(3, 0x10000);
    c.key_exec(3);
    ASSERT_TRUE(c.scsp.slots[3].playing);
    EXPECT_EQ(c.scsp.slots[3].regs[0] & 0x1000, 0);  // key_exec clears itself
    for (int t = 0; t < 300; ++t) {
        auto [l, r] = c.scsp.sample(0, 0);
        int16_t x = int16_t(c.ram[0x10000 + 2 * (t % 100)] << 8 | c.ram[0x10001 + 2 * (t % 100)]);
        int want = t == 0 ? (4092 * x) >> 12 : x;  // the attack's one sample is linear
        ASSERT_EQ(l, want) << t;
        ASSERT_EQ(r, want) << t;
    }
    EXPECT_EQ(c.scsp.playing_slots(), 1u);

    // 18-bit output: the same slot four times louder, up to 0x1FFFF.
    c.scsp.write16(0x400, 0x0100);
    int peak = 0;
    for (int t = 0; t < 100; ++t) peak = std::max(peak, c.scsp.sample(0, 0).first);
    EXPECT_EQ(peak, 80000);
}

TEST(ScspSlot, KeyExecReleasesOtherSlotsAndStopsAtTheEnd) {
    Chip c;
    c.sine_slot(0, 0x1000);
    c.sine_slot(1, 0x2000);
    c.slot(1, 5, 0xF << 10 | 31);  // fast release
    c.key_exec(0);
    EXPECT_TRUE(c.scsp.slots[1].playing);
    c.slot(1, 0, c.scsp.slots[1].regs[0] & ~0x0800);
    c.key_exec(0);  // slot 0 is still in its attack and is not restarted, slot 1 goes to release
    EXPECT_EQ(c.scsp.slots[0].env_state, Scsp::attack);
    EXPECT_EQ(c.scsp.slots[1].env_state, Scsp::release);
    for (int t = 0; t < 2000 && c.scsp.slots[1].playing; ++t) c.scsp.sample(0, 0);
    EXPECT_FALSE(c.scsp.slots[1].playing);
    EXPECT_TRUE(c.scsp.slots[0].playing);
    c.scsp.key_off(0, true);
    EXPECT_EQ(c.scsp.slots[0].env_state, Scsp::release);
    EXPECT_TRUE(c.scsp.slots[0].playing);
    c.scsp.key_off(0, false);
    EXPECT_FALSE(c.scsp.slots[0].playing);
    EXPECT_EQ(c.scsp.slots[0].regs[0] & 0x0800, 0);

    // No loop: the slot stops once the partner reaches max(loop_start, loop_end); the stopping
    // sample is still mixed.
    Chip d;
    d.sine_slot(2, 0x1000);
    d.slot(2, 2, 40);
    d.slot(2, 3, 30);
    d.slot(2, 0, d.scsp.slots[2].regs[0] & ~0x60);
    d.key_exec(2);
    int played = 0;
    while (d.scsp.slots[2].playing && played < 100) {
        d.scsp.sample(0, 0);
        ++played;
    }
    EXPECT_EQ(played, 39);
    EXPECT_EQ(d.scsp.slots[2].regs[0] & 0x0800, 0);
}

TEST(ScspSlot, SilentSourcesHoldingReleaseAndDirect) {
    Chip c;
    c.sine_slot(0, 0x1000);
    c.slot(0, 0, c.scsp.slots[0].regs[0] | 2 << 7);  // source 2: silence
    c.key_exec(0);
    for (int t = 0; t < 50; ++t) EXPECT_EQ(c.scsp.sample(0, 0).first, 0);
    EXPECT_TRUE(c.scsp.slots[0].playing);
    EXPECT_EQ(c.scsp.slots[0].pos >> 12, 50u);  // the position still runs

    // Release rate 0 keeps a released slot playing at its level.
    Chip r;
    r.sine_slot(0, 0x1000);
    r.key_exec(0);
    r.scsp.sample(0, 0);
    r.slot(0, 0, r.scsp.slots[0].regs[0] & ~0x0800);
    r.key_exec(0);
    int32_t level = r.scsp.slots[0].env_level;
    for (int t = 0; t < 500; ++t) r.scsp.sample(0, 0);
    EXPECT_TRUE(r.scsp.slots[0].playing);
    EXPECT_EQ(r.scsp.slots[0].env_level, level);

    // Direct slots skip the envelope, so a key-off does not silence them.
    Chip d;
    d.sine_slot(0, 0x1000);
    d.slot(0, 5, 0xF << 10 | 31);
    d.slot(0, 6, 0x100);
    d.key_exec(0);
    d.slot(0, 0, d.scsp.slots[0].regs[0] & ~0x0800);
    d.key_exec(0);
    for (int t = 0; t < 500; ++t) d.scsp.sample(0, 0);
    EXPECT_TRUE(d.scsp.slots[0].playing);
    EXPECT_EQ(d.scsp.slots[0].env_level, 0x17F0000);
}

TEST(ScspSlot, LoopLinkHoldsTheAttackUntilTheLoopStart) {
    Chip c;
    c.sine_slot(0, 0x1000);
    c.slot(0, 2, 20);
    c.slot(0, 5, 0x4000 | 0xF << 10 | 0 << 5);  // loop link, decay level 0: limit 31
    c.slot(0, 4, 0x1F | 5 << 6);
    c.key_exec(0);
    for (int t = 0; t < 19; ++t) c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.slots[0].env_state, Scsp::attack);
    EXPECT_EQ(c.scsp.slots[0].env_level, 0x3FF0000);
    c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.slots[0].env_state, Scsp::decay1);
    EXPECT_TRUE(c.scsp.slots[0].decay_passed);  // already at the limit: it never leaves decay 1
    for (int t = 0; t < 5000; ++t) c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.slots[0].env_state, Scsp::decay1);
}

TEST(ScspSlot, LoopModesKeepThePositionInsideTheLoop) {
    // Loop, reverse loop and alternating loop over samples 10..20 at 1.5 samples a tick.
    for (int mode : {1, 2, 3}) {
        Chip c;
        c.sine_slot(0, 0x1000);
        c.slot(0, 2, 10);
        c.slot(0, 3, 20);
        c.slot(0, 8, 0x200);  // fns 0x200: step 0x1800
        c.slot(0, 0, uint16_t((c.scsp.slots[0].regs[0] & ~0x60) | mode << 5));
        c.key_exec(0);
        int backward = 0, lowest = 99, highest = 0;
        uint32_t last = 0;
        for (int t = 0; t < 2000; ++t) {
            c.scsp.sample(0, 0);
            const uint32_t p = c.scsp.slots[0].pos >> 12;
            if (t >= 20) {
                lowest = std::min(lowest, int(p));
                highest = std::max(highest, int(p));
                backward += p < last;
            }
            last = p;
        }
        EXPECT_TRUE(c.scsp.slots[0].playing) << mode;
        EXPECT_GE(lowest, 8) << mode;
        EXPECT_LE(highest, 21) << mode;
        if (mode == 1) {
            EXPECT_GT(backward, 100);  // each wrap goes back to the loop start
        } else {
            EXPECT_GT(backward, 800) << mode;  // reverse: backwards throughout; alternating: half the time
        }
    }
}

TEST(ScspDsp, FloatFormat) {
    struct Case {
        int32_t value;
        uint16_t word;
    } encode[] = {{0x7FFFFF, 0x07FF}, {0, 0x6000}, {-1, 0xE7FF}, {0x000800, 0x5800}, {-0x800000, 0x8000}};
    for (auto& k : encode) EXPECT_EQ(Scsp::float_encode(k.value), k.word) << std::hex << k.value;
    EXPECT_EQ(Scsp::float_decode(0x07FF), 0x7FF800);
    EXPECT_EQ(Scsp::float_decode(0x6000), 0);
    for (int w = 0; w < 0x10000; ++w) {
        // Decoding then encoding is stable once a value has been through the format.
        int32_t v = Scsp::float_decode(uint16_t(w));
        EXPECT_EQ(Scsp::float_decode(Scsp::float_encode(v)), v) << std::hex << w;
    }
}

// Writes a DSP program (4 words per step) from 0x800 upward; the start happens at the word at 0xBF0.
void load_program(Chip& c, const std::vector<std::array<uint16_t, 4>>& steps) {
    for (int i = 0; i < 128; ++i)
        for (int w = 0; w < 4; ++w)
            c.scsp.write16(0x800 + i * 8 + w * 2, i < int(steps.size()) ? steps[i][w] : 0);
}

TEST(ScspDsp, StartsAtTheWordOfStep126AndEndsOnABadInput) {
    Chip c;
    load_program(c, {{0, 0x20 << 6, 0, 0}, {0, 0x20 << 6, 0, 0}});
    EXPECT_FALSE(c.scsp.dsp.stopped);
    EXPECT_EQ(c.scsp.dsp.step_count, 2u);
    c.scsp.write16(0xBF8, 0x1234);  // step 127 after the start: not counted
    EXPECT_EQ(c.scsp.dsp.step_count, 2u);

    // input 0x32 ends the run; dec still moves and mixs are cleared.
    Chip e;
    std::array<uint16_t, 4> efwrite = {0, 0x8000 | 0x30 << 6 | 0x20 << 8, 0x1000 | 1 << 8 | 3 << 4, 0};
    load_program(e, {{0, 0x30 << 6, 0, 0}, {0, 0x32 << 6, 0, 0}, efwrite});
    e.scsp.dsp.mixs[0] = 5;
    e.scsp.sample(0, 0);
    EXPECT_EQ(e.scsp.dsp.dec, -1);
    EXPECT_EQ(e.scsp.dsp.mixs[0], 0);
    EXPECT_EQ(e.scsp.dsp.efreg[1], 0);
}

TEST(ScspDsp, DecWrapsPastTheMostNegativeValue) {
    // dec falls by one per sample from 0, so after 2^31 samples (some 13.5 hours) it wraps.
    Chip c;
    load_program(c, {{0, 0x20 << 6, 0, 0}});
    c.scsp.dsp.dec = INT32_MIN;
    c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.dsp.dec, INT32_MAX);
    c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.dsp.dec, INT32_MAX - 1);
}

TEST(ScspDsp, AccumulatesShiftsAndAddsEffectOutputs) {
    // Step 0: acc = exts[0] << 8 * coef 0x7FF8 (>>3 = 0xFFF: ~1.0). Step 1: S = acc, efreg[2] += S >> 8,
    // acc again. Step 2: efreg[2] += S >> 8 a second time.
    Chip c;
    c.scsp.write16(0x700, 0x7FF8);
    std::array<uint16_t, 4> mul = {0, uint16_t(0x8000 | 1 << 13 | 0x30 << 6), 0x0002, 0};
    std::array<uint16_t, 4> out = {0, uint16_t(0x8000 | 1 << 13 | 0x30 << 6), uint16_t(0x1000 | 2 << 8 | 3 << 4 | 2), 0};
    load_program(c, {mul, out, out});
    c.scsp.sample(1000, 0);
    int32_t acc = int32_t((int64_t(1000 << 8) * 0xFFF) >> 12);
    EXPECT_EQ(c.scsp.dsp.efreg[2], int16_t(2 * (acc >> 8)));
    c.scsp.sample(1000, 0);
    EXPECT_EQ(c.scsp.dsp.efreg[2], int16_t(2 * (acc >> 8)));  // starts from 0 every sample

    // shift 2 wraps an accumulator of 0x400000 to -0x800000 while shift 1 clamps it.
    for (int shift : {1, 2}) {
        Chip s;
        s.scsp.write16(0x700, 0x7FF8);
        std::array<uint16_t, 4> st = {uint16_t(0x80), uint16_t(0x8000 | 1 << 13 | 0x30 << 6), uint16_t(shift << 4 | 2), 0};
        load_program(s, {mul, st});
        s.scsp.sample(0x4000 * 0x1000 / 0xFFF + 1, 0);  // acc just over 0x400000
        int32_t acc = int32_t((int64_t(s.scsp.dsp.exts[0]) * 256 * 0xFFF) >> 12);
        ASSERT_GT(acc, 0x400000);
        EXPECT_EQ(s.scsp.dsp.temp[0], shift == 1 ? 0x7FFFFF : int32_t(uint32_t(2 * acc) << 8) >> 8) << shift;
    }
}

TEST(ScspDsp, MemoryReadsOnlyOnOddSteps) {
    Chip c;
    c.scsp.write16(0x780, 0x0010);  // madrs[0] = 16
    c.put16(0x20, 0x1234);          // word 16 of the ring at base 0 (dec 0)
    std::array<uint16_t, 4> read = {0, 0, 0x2000, 0x8000};  // mem_read, no_float, madrs 0
    std::array<uint16_t, 4> keep3 = {0, uint16_t(0x20 | 3), 0, 0};  // mems[3] = memval
    std::array<uint16_t, 4> keep4 = {0, uint16_t(0x20 | 4), 0, 0};
    load_program(c, {read, keep3, {0, 0, 0, 0}, read, keep4});
    c.scsp.sample(0, 0);
    EXPECT_EQ(c.scsp.dsp.mems[3], 0);            // the read on step 0 (even) did nothing
    EXPECT_EQ(c.scsp.dsp.mems[4], 0x1234 << 8);  // the one on step 3 did
}

TEST(ScspState, ContinuesBitForBitAfterLoading) {
    Chip a;
    a.sine_slot(0, 0x1000);
    a.sine_slot(5, 0x3000);
    a.slot(5, 9, uint16_t(20 << 10 | 2 << 8 | 4 << 5 | 1 << 3 | 3));  // both LFOs
    a.slot(5, 7, uint16_t(9 << 12 | 3 << 6 | 60));                   // FM from the stack
    a.slot(5, 10, 2 << 3 | 7);
    a.slot(0, 11, 7 << 13 | 3 << 5 | 4);
    a.scsp.write16(0x700, 0x4000);
    load_program(a, {{0, uint16_t(0x8000 | 1 << 13 | 0x22 << 6), 0x0002, 0},
                     {0x0080, uint16_t(0x8000 | 1 << 13 | 0x22 << 6), uint16_t(0x4000 | 0x1000 | 0 << 8 | 2), 0}});
    a.key_exec(0);
    for (int t = 0; t < 777; ++t) a.scsp.sample(0, 0), a.scsp.tick();
    a.scsp.receive_midi(0x90);

    m3::State save;
    a.scsp.transfer_state(save);
    EXPECT_EQ(save.out.size(), 5794u);
    std::vector<uint8_t> ram_copy = a.ram;

    Chip b;
    b.ram = ram_copy;
    m3::State load(save.out.data(), save.out.size());
    b.scsp.transfer_state(load);
    EXPECT_EQ(load.pos, save.out.size());
    for (int t = 0; t < 3000; ++t) {
        ASSERT_EQ(a.scsp.sample(0, 0), b.scsp.sample(0, 0)) << t;
        a.scsp.tick();
        b.scsp.tick();
    }
    EXPECT_EQ(a.ram, b.ram);
    m3::State again_a, again_b;
    a.scsp.transfer_state(again_a);
    b.scsp.transfer_state(again_b);
    EXPECT_EQ(again_a.out, again_b.out);
}

TEST(ScspState, LoadChecks) {
    Chip a;
    a.sine_slot(4, 0x1000);
    a.slot(4, 9, uint16_t(20 << 10 | 4 << 5));
    a.key_exec(4);
    m3::State save;
    a.scsp.transfer_state(save);
    const std::vector<uint8_t> good = save.out;
    const size_t slot4 = 6 + 48 + 4 * 105;
    const size_t dsp_steps = 6 + 48 + 32 * 105 + 8 + 128 + 64 + 1024 + 512 + 128 + 4 + 64 + 4 + 32 + 1;
    const size_t stack_pos = dsp_steps + 4 + 128;

    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"env_state 4", slot4 + 54, {4}, "save state: an SCSP envelope out of range"},
        {"level too high", slot4 + 50, {1, 0, 0xFF, 0x03}, "save state: an SCSP envelope out of range"},
        {"attack step off the table", slot4 + 55, {1, 0, 0, 0}, "save state: an SCSP envelope out of range"},
        {"release step off the table", slot4 + 67, {13, 0, 0, 0}, "save state: an SCSP envelope out of range"},
        {"wave table 4", slot4 + 89, {4, 0, 0, 0}, "save state: an SCSP LFO table out of range"},
        {"depth table -2", slot4 + 93, {0xFE, 0xFF, 0xFF, 0xFF}, "save state: an SCSP LFO table out of range"},
        {"pitch LFO without tables", slot4 + 89, {0xFF, 0xFF, 0xFF, 0xFF},
         "save state: an SCSP LFO switched on without its tables"},
        {"129 steps", dsp_steps, {129, 0, 0, 0}, "save state: the SCSP DSP's last step out of range"},
        {"stack position 64", stack_pos, {64}, "save state: the SCSP ring buffer's position out of range"},
        {"ends early", good.size() - 1, {}, "save state: ends early"},
    };
    for (auto& k : cases) {
        std::vector<uint8_t> bad = good;
        if (k.bytes.empty())
            bad.resize(k.at);
        else
            std::copy(k.bytes.begin(), k.bytes.end(), bad.begin() + long(k.at));
        Chip b;
        m3::State load(bad.data(), bad.size());
        EXPECT_EQ(error_of([&] { b.scsp.transfer_state(load); }), k.message) << k.what;
    }

    Chip second(false);
    m3::State load(good.data(), good.size());
    EXPECT_EQ(error_of([&] { second.scsp.transfer_state(load); }), "save state: expected scsp2");
}

}  // namespace

namespace {

// Random register traffic over the whole window of both chip roles: nothing may read or write outside
// the chip and its RAM, the output stays in its range, and a saved chip continues identically.
TEST(ScspRandom, RegisterTrafficStaysInBoundsAndSavesExactly) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (bool first : {true, false}) {
        Chip a(first);
        for (auto& b : a.ram) b = uint8_t(next());
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 300; ++i) {
                const uint32_t at = next() & 0xFFF, v = next();
                switch (next() % 4) {
                case 0: a.scsp.write16(at, uint16_t(v)); break;
                case 1: a.scsp.write8(at, uint8_t(v)); break;
                case 2: a.scsp.read16(at); break;
                default: a.scsp.read8(at); break;
                }
            }
            // Key on a random set of slots now and then.
            a.scsp.write16(0, uint16_t(a.scsp.slots[0].regs[0] | 0x1800));
            for (int t = 0; t < 100; ++t) {
                auto [l, r] = a.scsp.sample(int16_t(next()), int16_t(next()));
                const int32_t limit = a.scsp.common[0] & 0x100 ? 0x20000 : 0x8000;
                ASSERT_TRUE(l >= -limit && l < limit && r >= -limit && r < limit);
                a.scsp.tick();
                a.scsp.interrupt_level();
            }
        }
        m3::State save;
        a.scsp.transfer_state(save);
        Chip b(first);
        b.ram = a.ram;
        m3::State load(save.out.data(), save.out.size());
        b.scsp.transfer_state(load);
        for (int t = 0; t < 2000; ++t) ASSERT_EQ(a.scsp.sample(0, 0), b.scsp.sample(0, 0)) << t;
        EXPECT_EQ(a.ram, b.ram);
    }
}

}  // namespace

namespace {

// The generated code against the step interpreter on random programs, registers and inputs: every
// effect output, work register, memory register and ring buffer word the same after every sample.
TEST(ScspDsp, GeneratedCodeMatchesTheInterpreter) {
    if (!m3::dsp::Code::available()) GTEST_SKIP() << "no code generator on this host";
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int program = 0; program < 40; ++program) {
        Chip a, b;
        for (auto& v : a.ram) v = uint8_t(next());
        b.ram = a.ram;
        for (Chip* c : {&a, &b}) c->scsp.write16(0x402, 0);
        const uint16_t ring = uint16_t(next() & 0x1FF);
        std::vector<uint16_t> words(512);
        for (auto& w : words) w = uint16_t(next());
        // Some programs end early through a bad input, some are short.
        const int length = program % 3 == 0 ? 128 : int(1 + next() % 128);
        for (int i = 0; i < 512; ++i)
            if (i >= 4 * length) words[size_t(i)] = 0;
            else if ((i & 3) == 1 && program % 5 != 0) words[size_t(i)] = uint16_t((words[size_t(i)] & ~0x0FC0) | (next() % 0x32) << 6);
        std::vector<uint16_t> coef(64), madrs(32);
        for (auto& v : coef) v = uint16_t(next());
        for (auto& v : madrs) v = uint16_t(next());
        std::vector<int32_t> temp(128), mems(32);
        for (auto& v : temp) v = int32_t(next());
        for (auto& v : mems) v = int32_t(next());
        for (Chip* c : {&a, &b}) {
            c->scsp.write16(0x402, ring);
            for (int i = 0; i < 64; ++i) c->scsp.write16(uint32_t(0x700 + 2 * i), coef[size_t(i)]);
            for (int i = 0; i < 32; ++i) c->scsp.write16(uint32_t(0x780 + 2 * i), madrs[size_t(i)]);
            for (int i = 0; i < 512; ++i) c->scsp.write16(uint32_t(0x800 + 2 * i), words[size_t(i)]);
            std::copy(temp.begin(), temp.end(), c->scsp.dsp.temp);
            std::copy(mems.begin(), mems.end(), c->scsp.dsp.mems);
        }
        for (int t = 0; t < 200; ++t) {
            const int16_t e0 = int16_t(next()), e1 = int16_t(next());
            for (int i = 0; i < 16; ++i) a.scsp.dsp.mixs[i] = b.scsp.dsp.mixs[i] = int32_t(next() % 0x200000) - 0x100000;
            Scsp::Dsp::codegen = true;
            a.scsp.sample(e0, e1);
            Scsp::Dsp::codegen = false;
            b.scsp.sample(e0, e1);
            ASSERT_TRUE(std::equal(std::begin(a.scsp.dsp.efreg), std::end(a.scsp.dsp.efreg), std::begin(b.scsp.dsp.efreg)))
                << "program " << program << " sample " << t;
            ASSERT_TRUE(std::equal(std::begin(a.scsp.dsp.temp), std::end(a.scsp.dsp.temp), std::begin(b.scsp.dsp.temp)))
                << "program " << program << " sample " << t;
            ASSERT_TRUE(std::equal(std::begin(a.scsp.dsp.mems), std::end(a.scsp.dsp.mems), std::begin(b.scsp.dsp.mems)))
                << "program " << program << " sample " << t;
        }
        Scsp::Dsp::codegen = true;
        ASSERT_TRUE(a.ram == b.ram) << "program " << program;
    }
}

}  // namespace

namespace {

// The loop shortcut against the full loop handling: loops of every mode, short and long, forward
// and backward, 8- and 16-bit, with the loop link and modulation on some slots, the loop points
// (also around the position), modes and pitch rewritten while the slots play. Positions,
// directions, envelope states and the output the same after every sample.
TEST(ScspSlot, LoopShortcutMatchesTheFullHandling) {
    uint32_t seed = 4242;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    Chip a, b;
    for (auto& v : a.ram) v = uint8_t(next());
    b.ram = a.ram;
    auto both = [&](int s, int reg, uint32_t v) {
        a.slot(s, reg, uint16_t(v));
        b.slot(s, reg, uint16_t(v));
    };
    auto loop_points = [&](int s) {
        // Loops of one sample to a few thousand, some with the end before the start.
        const uint32_t start = next() % 64, length = next() % 4 == 0 ? next() % 3 : next() % 3000;
        both(s, 2, start);
        both(s, 3, next() % 16 == 0 ? next() % 64 : start + length);
    };
    for (int s = 0; s < 32; ++s) {
        both(s, 1, next());
        loop_points(s);
        both(s, 4, 0x1F | (next() % 32) << 6);
        both(s, 5, (next() & 1) << 14 | 0xF << 10 | (next() % 32) << 5);
        both(s, 6, 0);
        both(s, 7, s % 4 == 0 ? next() : 0);
        both(s, 8, next() & 0x7FFF);
        both(s, 11, 7 << 13);
        both(s, 0, 0x0800 | (next() % 4) << 5 | (next() & 1) << 4 | (next() & 0xF));
    }
    a.key_exec(0);
    b.key_exec(0);
    for (int t = 0; t < 20000; ++t) {
        if (t % 97 == 96) {
            const int s = int(next() % 32);
            const uint32_t at = a.scsp.slots[s].pos >> 12;
            switch (next() % 5) {
            case 0: loop_points(s); break;
            case 4:  // loop points at the position, where the shortcut's bounds lie
                both(s, 2, at - next() % 3);
                both(s, 3, at + next() % 3);
                break;
            case 1: both(s, 0, (a.scsp.slots[s].regs[0] & ~0x60) | (next() % 4) << 5); break;
            case 2: both(s, 8, next() & 0x7FFF); break;
            default: both(s, 5, a.scsp.slots[s].regs[5] ^ 0x4000); break;
            }
        }
        Scsp::loop_shortcut = true;
        const auto out_a = a.scsp.sample(0, 0);
        Scsp::loop_shortcut = false;
        const auto out_b = b.scsp.sample(0, 0);
        Scsp::loop_shortcut = true;
        ASSERT_EQ(out_a, out_b) << t;
        for (int s = 0; s < 32; ++s) {
            const Scsp::Slot &x = a.scsp.slots[s], &y = b.scsp.slots[s];
            ASSERT_TRUE(x.pos == y.pos && x.partner == y.partner && x.backwards == y.backwards &&
                        x.env_state == y.env_state && x.playing == y.playing)
                << "sample " << t << " slot " << s;
        }
    }
}

}  // namespace
