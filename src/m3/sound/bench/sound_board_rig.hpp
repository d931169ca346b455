// The sound board rig of the speed benchmark and the instruction count program: both SCSPs' 32 slots
// playing (LFOs, FM and DSP sends on), each chip's DSP running a full 128-step program with ring
// buffer traffic, the 68000 test program taking its interrupts, and the music board playing a looped
// Layer II track.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "m3/sound/sound_board.hpp"

namespace sound_bench {

inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(std::string(QUARREND_BINARY_DIR) + "/src/m3/sound_fixtures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Rig {
    std::vector<uint8_t> program = fixture("sound_board_program.bin");
    std::vector<uint8_t> samples = std::vector<uint8_t>(0x800000);
    std::vector<uint8_t> music_program = fixture("music_board_program.bin");
    std::vector<uint8_t> mpeg = fixture("stereo.mp2");
    std::unique_ptr<m3::SoundBoard> board;

    Rig(bool chips, bool music) {
        program.resize(0x10000);
        board = std::make_unique<m3::SoundBoard>(program.data(), program.size(), samples.data(), samples.size());
        if (music) {
            board->set_music(std::make_unique<m3::Dsb2>(music_program.data(), music_program.size(), mpeg.data(), mpeg.size()));
            const uint32_t n = uint32_t(mpeg.size());
            for (int b : {0x14, 0, 0, 0, 0x24, int(n >> 16), int(n >> 8 & 0xFF), int(n & 0xFF), 0x75, 0x14, 0, 0, 0})
                board->receive(uint8_t(b));
        }
        std::vector<int16_t> out(2 * 4410);
        board->render(out.data(), 4410, 2);  // the program sets itself up
        if (chips) {
            load_chip(board->scsp1, board->ram1);
            load_chip(board->scsp2, board->ram2);
        }
    }

    static void load_chip(m3::Scsp& chip, uint8_t* ram) {
        for (int i = 0; i < 0x8000; ++i) {
            const int16_t v = int16_t((i * 2654435761u) >> 16);
            ram[0x10000 + 2 * i] = uint8_t(uint16_t(v) >> 8);
            ram[0x10001 + 2 * i] = uint8_t(v);
        }
        for (int s = 0; s < 32; ++s) {
            auto reg = [&](int r, int v) { chip.write16(uint32_t(s * 0x20 + r * 2), uint16_t(v)); };
            reg(1, 0x0000 + s * 0x400);
            reg(2, 0x100);
            reg(3, 0x3F00);
            reg(4, 0x001F | 4 << 6);
            reg(5, 0x3C00 | 4 << 5 | 10);
            reg(6, s * 3);
            reg(7, s % 3 ? (6 << 12 | (s % 7) << 6 | (s % 5)) : 0);
            reg(8, (((s % 5) - 2) << 11 & 0x7800) | ((s * 37) & 0x3FF));
            reg(9, 20 << 10 | (s & 3) << 8 | 2 << 5 | (s & 3) << 3 | 2);
            reg(10, (s & 15) << 3 | 5);
            reg(11, 6 << 13 | (s & 31) << 8 | 5 << 5 | (s & 15));
            reg(0, 0x0800 | (1 + s % 3) << 5 | 0x1);
        }
        chip.write16(0x000, uint16_t(chip.slots[0].regs[0] | 0x1000));
        // The ring at word 0x20000 (byte 0x40000), 16384 words: clear of the 68000 program's vectors,
        // counters and stack in the first chip's RAM (word 0x40000 wrapped onto them).
        chip.write16(0x402, 0x0020 | 0x80);
        for (int i = 0; i < 64; ++i) chip.write16(uint32_t(0x700 + 2 * i), uint16_t(0x1000 + i * 97));
        for (int i = 0; i < 32; ++i) chip.write16(uint32_t(0x780 + 2 * i), uint16_t(i * 311));
        for (int pass = 0; pass < 2; ++pass)
        for (int st = 0; st < 128; ++st) {
            const uint16_t w0 = uint16_t((st * 5 & 0x7F) << 8 | 0x80 | (st * 3 & 0x7F));
            const uint16_t w1 = uint16_t((st & 1) << 15 | 1 << 13 | (0x20 + (st & 15)) << 6 | (st % 4 == 1 ? 0x20 | (st & 31) : 0));
            const uint16_t w2 = uint16_t((st & 1 ? 0x6000 : 0) | 0x1000 | (st & 15) << 8 | (st % 3) << 4 | (st & 2 ? 1 : 0));
            const uint16_t w3 = uint16_t((st % 4 == 3 ? 0x8000 : 0) | (st & 63) << 9 | (st & 31) << 2 | (st & 1));
            const uint16_t words[4] = {w0, w1, w2, w3};
            for (int w = 0; w < 4; ++w) chip.write16(uint32_t(0x800 + st * 8 + w * 2), words[w]);
        }
    }
};

}  // namespace sound_bench
