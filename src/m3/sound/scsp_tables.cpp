// The SCSP's shared tables: envelope attenuation and rates, the level/pan/send factors, LFO waveforms,
// depths and frequencies. Floating point is used only here. Single-precision steps are evaluated in
// double and rounded to float, so the result is the correctly rounded float whatever the host's powf.
#include "m3/sound/scsp.hpp"

#include <cmath>
#include <memory>

namespace m3 {
namespace {

using i32 = std::int32_t;

// Entry r - 2 is the time in milliseconds for rate r over the whole level range; a time of 0 means
// at once.
constexpr double attack_ms[62] = {
    8100, 6900, 6000, 4800, 4000, 3400, 3000, 2400, 2000, 1700, 1500, 1200, 1000, 860, 760, 600,
    500, 430, 380, 300, 250, 220, 190, 150, 130, 110, 95, 76, 63, 55, 47, 38,
    31, 27, 24, 19, 15, 13, 12, 9.4, 7.9, 6.8, 6, 4.7, 3.8, 3.4, 3, 2.4,
    2, 1.8, 1.6, 1.3, 1.1, 0.93, 0.85, 0.65, 0.53, 0.44, 0.4, 0.35, 0, 0,
};
constexpr double decay_ms[62] = {
    118200, 101300, 88600, 70900, 59100, 50700, 44300, 35500, 29600, 25300, 22200, 17700, 14800,
    12700, 11100, 8900, 7400, 6300, 5500, 4400, 3700, 3200, 2800, 2200, 1800, 1600, 1400, 1100,
    920, 790, 690, 550, 460, 390, 340, 270, 230, 200, 170, 140, 110, 98, 85, 68, 57, 49, 43, 34,
    28, 25, 22, 18, 14, 12, 11, 8.5, 7.1, 6.1, 5.4, 4.3, 3.6, 3.1,
};
constexpr float total_level_db[8] = {0.4f, 0.8f, 1.5f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f};
// Entry 0 is not full level: build mutes level 0 before this table is consulted.
constexpr float send_db[8] = {0, -36, -30, -24, -18, -12, -6, 0};
constexpr double pitch_cents[8] = {0, 7, 13.5, 27, 55, 112, 230, 494};
constexpr float amp_db[8] = {0, 0.4f, 0.8f, 1.5f, 3.0f, 6.0f, 12.0f, 24.0f};
constexpr float lfo_hz[32] = {
    0.17f, 0.19f, 0.23f, 0.27f, 0.34f, 0.39f, 0.45f, 0.55f, 0.68f, 0.78f, 0.92f, 1.1f, 1.39f, 1.6f,
    1.87f, 2.27f, 2.87f, 3.31f, 3.92f, 4.79f, 6.15f, 7.18f, 8.6f, 10.8f, 14.4f, 17.2f, 21.5f, 28.7f,
    43.1f, 57.4f, 86.1f, 172.3f,
};

float pow10f(float x) { return float(std::pow(10.0, double(x))); }

// Fills the tables in order of dependence: the combined LFO factors at the end are read from the
// waves and depths made before them.
void build(ScspTables& t) {
    // Level 1023 is 4096, a factor of one, and each level below takes off 0.09375 dB: level 959,
    // 64 lower, is 6 dB down at 2052.
    for (int i = 0; i < 1024; ++i)
        t.attenuation[i] = i32(std::pow(10.0, (i - 1023) * 3 * 0.03125 / 20) * 4096);

    t.attack[0] = t.attack[1] = t.decay[0] = t.decay[1] = 0;
    for (int r = 2; r < 64; ++r) {
        double a = attack_ms[r - 2], d = decay_ms[r - 2];
        // The step is 1023 levels spread over the time's samples, with 16 fraction bits: 1000 ms
        // gives 1520. The value for a zero time exceeds the whole range, so the first sample
        // completes the attack.
        t.attack[r] = a == 0 ? 0x4000000 : i32(1023000 / (a * 44100) * 65536);
        t.decay[r] = i32(1023000 / (d * 44100) * 65536);
    }

    for (int i = 0; i < 65536; ++i) {
        // The index packs total level, 4 bits of pan, the side to lower and the send level. Each
        // pan step is 3 dB and 15 mutes that side. Index 0xE200 has full send and pan 2 on the
        // left: left 8211, right 16384.
        int tl = i & 0xFF, n = (i >> 8) & 0xF, side = (i >> 12) & 1, v = i >> 13;
        float d = 0;
        if ((tl & 3) == 3)
            d = 1.2f;
        else if (tl & 1)
            d = 0.4f;
        else if (tl & 2)
            d = 0.8f;
        for (int b = 2; b < 8; ++b)
            if (tl & (1 << b)) d += total_level_db[b];
        float tf = pow10f(-d / 20);
        float p = n == 15 ? 0.0f : pow10f(float(-3.0 * n / 20));
        float g = v == 0 ? 0.0f : pow10f(send_db[v] / 20);
        float left = side ? 1.0f : p, right = side ? p : 1.0f;
        t.level_left[i] = i32(left * 4 * tf * g * 4096);
        t.level_right[i] = i32(right * 4 * tf * g * 4096);
    }

    // A fixed seed makes the noise waves the same in every run.
    std::uint32_t c = 0x12345678;
    for (int j = 0; j < 256; ++j) {
        c = c * 1103515245u + 12345u;
        int r = (c >> 16) & 0xFF;
        t.plfo_wave[0][j] = j < 128 ? j : j - 256;
        t.plfo_wave[1][j] = j < 128 ? 127 : -128;
        t.plfo_wave[2][j] = j < 64 ? 2 * j : j < 128 ? 255 - 2 * j : j < 192 ? -2 * (j - 128) : 2 * j - 511;
        t.plfo_wave[3][j] = 128 - r;
        t.alfo_wave[0][j] = 255 - j;
        t.alfo_wave[1][j] = j < 128 ? 255 : 0;
        t.alfo_wave[2][j] = j < 128 ? 255 - 2 * j : 2 * (j - 128);
        t.alfo_wave[3][j] = r;
    }

    for (int k = 0; k < 8; ++k) {
        // 256 is a factor of one. Depth 7 at w = -128 lowers the pitch by 494 cents, giving 192.
        for (int w = -128; w < 128; ++w)
            t.plfo_depth[k][w + 128] = i32(std::pow(2.0, w * pitch_cents[k] * 0.0078125 / 1200) * 256);
        // The amplitude LFO only attenuates: depth 7 at w = 255 is nearly 24 dB down, giving 16 of
        // 256.
        for (int w = 0; w < 256; ++w)
            t.alfo_depth[k][w] = i32(std::pow(10.0, w * -double(amp_db[k]) * 0.00390625 / 20) * 256);
    }
    for (int i = 0; i < 32; ++i) t.lfo_freq[i] = lfo_hz[i];
    for (int w = 0; w < 4; ++w)
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 256; ++j) {
                // Joining wave and depth here leaves one lookup per sample, and the factor 16
                // brings 256 up to the 4096 that slot_output shifts out. The mask keeps the index
                // within the table's 256 entries.
                t.plfo_factor[w][k][j] = t.plfo_depth[k][(t.plfo_wave[w][j] + 128) & 0xFF] * 16;
                t.alfo_factor[w][k][j] = t.alfo_depth[k][t.alfo_wave[w][j] & 0xFF] * 16;
            }
    for (int j = 0; j < 256; ++j) t.unity[j] = 4096;
}

}  // namespace

// Callers share one object that lasts until exit. Slots keep pointers into it and update_lfo
// identifies tables by address, so a second copy would not match.
const ScspTables& scsp_tables() {
    // A function-local static is built once under the compiler's own guard and freed at exit.
    static const std::unique_ptr<ScspTables> tables = [] {
        auto t = std::make_unique<ScspTables>();
        build(*t);
        return t;
    }();
    return *tables;
}

}  // namespace m3
