// The sound board with its assembled 68000 test program (sound_board_program.s): slots keyed by the
// 68000, the DSP running, timer and MIDI interrupts taken; its rendered sound measured by sox; its
// memory map, mix and saved record, with the music board aboard.
#include "m3/sound/sound_board.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "m3/state/state.hpp"
#include "support/build_paths.hpp"

namespace {

using m3::Dsb2;
using m3::SoundBoard;

std::string error_of(auto&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(testsupport::binary_dir() + "/src/m3/sound_fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Roms {
    std::vector<uint8_t> program = fixture("sound_board_program.bin");
    std::vector<uint8_t> samples = std::vector<uint8_t>(0x1000000);
    std::vector<uint8_t> music_program = fixture("music_board_program.bin");
    std::vector<uint8_t> mpeg = fixture("stereo.mp2");
    Roms() {
        program.resize(0x10000);  // a power of two, as the board's window expects
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + (i >> 23));
    }
    std::unique_ptr<SoundBoard> board(bool with_music) const {
        auto b = std::make_unique<SoundBoard>(program.data(), program.size(), samples.data(), samples.size());
        if (with_music)
            b->set_music(std::make_unique<Dsb2>(music_program.data(), music_program.size(), mpeg.data(), mpeg.size()));
        return b;
    }
};

std::vector<int16_t> render(SoundBoard& b, size_t frames, int channels) {
    std::vector<int16_t> out(frames * size_t(channels == 4 ? 4 : 2));
    b.render(out.data(), frames, channels);
    return out;
}

// The music track: the whole MPEG ROM.
void play_music(SoundBoard& b, uint32_t size) {
    for (int byte : {0x14, 0, 0, 0, 0x24, int(size >> 16), int(size >> 8 & 0xFF), int(size & 0xFF), 0x75})
        b.receive(uint8_t(byte));
}

void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int channels) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(uint16_t(channels));
    u32(44100), u32(44100u * 2 * uint32_t(channels)), u16(uint16_t(2 * channels)), u16(16);
    f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// sox's "stat" figures of one channel of a WAV file.
std::map<std::string, double> sox_stat(const std::string& path, int channel) {
    std::map<std::string, double> m;
    std::string text = run("sox '" + path + "' -n remix " + std::to_string(channel) + " stat");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            m[key] = std::atof(line.c_str() + colon + 1);
        }
        at = end + 1;
    }
    return m;
}

TEST(SoundBoard, TestProgramKeysSlotsRunsTheDspAndTakesInterrupts) {
    Roms roms;
    auto b = roms.board(false);
    const std::vector<uint8_t> midi = {0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00};
    for (uint8_t byte : midi) b->receive(byte);
    std::vector<int16_t> pcm = render(*b, 44100, 4);

    EXPECT_EQ(b->samples, 44100u);
    EXPECT_GE(b->cpu->clock(), int64_t(44100 * 256));
    EXPECT_LT(b->cpu->clock(), int64_t(44100 * 256 + 200));
    EXPECT_TRUE(b->scsp1.slots[0].playing);
    EXPECT_TRUE(b->scsp2.slots[0].playing);
    EXPECT_FALSE(b->scsp1.dsp.stopped);
    EXPECT_EQ(b->scsp1.dsp.step_count, 2u);
    EXPECT_TRUE(b->scsp2.dsp.stopped);

    // Timer A every 128 ticks plus the handler's restart latency.
    const uint32_t timers = be32(&b->ram1[0x1000]);
    EXPECT_EQ(timers, b->irq_taken[4]);
    EXPECT_GE(timers, 300u);
    EXPECT_LE(timers, 44100u / 128);
    // Every MIDI byte read by the 68000, in order.
    EXPECT_EQ(be32(&b->ram1[0x1004]), midi.size());
    EXPECT_EQ(std::vector<uint8_t>(&b->ram1[0x1100], &b->ram1[0x1100 + midi.size()]), midi);
    EXPECT_EQ(b->midi_in, midi.size());
    EXPECT_EQ(b->midi_waiting(), 0);
    EXPECT_GT(be32(&b->ram1[0x1008]), 10000u);  // the main loop ran between interrupts
    // The DSP wrote its ring buffer at byte 0x40000 of the first chip's RAM.
    int written = 0;
    for (size_t i = 0x40000; i < 0x44000; i += 2) written += b->ram1[i] || b->ram1[i + 1];
    EXPECT_GT(written, 4000);

    // sox: rate, channels, level and pitch. The front pair is the sawtooth (from -16384, 64 samples a
    // period) through the direct path plus half of it through the DSP; the rear pair only the direct.
    const std::string wav = std::string(std::getenv("QUARREND_TEST_HOME")) + "/sound_board.wav";
    write_wav(wav, pcm, 4);
    EXPECT_EQ(std::stoi(run("sox --i -r '" + wav + "'")), 44100);
    EXPECT_EQ(std::stoi(run("sox --i -c '" + wav + "'")), 4);
    // sox's own sawtooth at the same pitch gives the reference for its rough frequency estimate.
    const std::string ref = std::string(std::getenv("QUARREND_TEST_HOME")) + "/sawtooth.wav";
    run("sox -n -r 44100 -c 1 -b 16 '" + ref + "' synth 1 sawtooth " + std::to_string(44100.0 / 64));
    const double ref_frequency = sox_stat(ref, 1)["Rough   frequency"];
    ASSERT_GT(ref_frequency, 0);
    const double saw_rms = 16384.0 / std::sqrt(3.0) / 32768.0;
    for (int ch : {1, 2, 3, 4}) {
        auto stat = sox_stat(wav, ch);
        const double level = ch <= 2 ? 1.5 : 1.0;
        EXPECT_NEAR(stat["RMS     amplitude"], level * saw_rms, 0.01) << ch;
        EXPECT_NEAR(stat["Minimum amplitude"], -level * 0.5, 0.01) << ch;
        EXPECT_NEAR(stat["Rough   frequency"], ref_frequency, ref_frequency * 0.05) << ch;
    }
}

TEST(SoundBoard, MemoryMap) {
    Roms roms;
    auto b = roms.board(false);
    SoundBoard::Cpu& cpu = *b->cpu;
    b->ram1[0x1234] = 0xAB;
    EXPECT_EQ(cpu.read8(0x081234), 0xAB);    // the 512 KB appear twice
    EXPECT_EQ(cpu.read8(0xFF001234), 0xAB);  // the top byte of the address is ignored
    EXPECT_EQ(cpu.read8(0x600000 + 0x10000), roms.program[0]);  // the window wraps at the ROM size
    EXPECT_EQ(cpu.read16(0x600000), uint16_t(roms.program[0] << 8 | roms.program[1]));
    EXPECT_EQ(cpu.read8(0x800005), roms.samples[5]);
    cpu.write8(0x400000, 0x10);  // the even byte is not the bank register
    EXPECT_EQ(b->bank, 0);
    cpu.write8(0x400001, 0x10);
    EXPECT_EQ(cpu.read8(0x800005), roms.samples[0x800005]);
    cpu.write16(0x400000, 0x0000);
    EXPECT_EQ(cpu.read8(0x800005), roms.samples[5]);
    cpu.write16(0x600000, 0xFFFF);  // ROM writes are dropped
    EXPECT_EQ(cpu.read16(0x600000), uint16_t(roms.program[0] << 8 | roms.program[1]));
    EXPECT_EQ(cpu.read16(0x500000), 0);
    cpu.write16(0x2FFFFE, 0x1234);
    EXPECT_EQ(b->ram2[0x7FFFE], 0x12);
    cpu.write16(0x300416, 0x7777);  // second chip's registers
    EXPECT_EQ(b->scsp2.common[11], 0x7777);

    // An 8 MB sample ROM reads its lower half under either bank; an odd-sized one ends in zeros.
    std::vector<uint8_t> small(0x800000, 0x5A);
    SoundBoard s(roms.program.data(), roms.program.size(), small.data(), small.size());
    s.cpu->write8(0x400001, 0x10);
    EXPECT_EQ(s.cpu->read8(0x800000), 0x5A);
    EXPECT_EQ(s.cpu->read16(0xFFFFFE), 0x5A5A);
    SoundBoard odd(roms.program.data(), roms.program.size(), small.data(), 0x7FFFFF);
    EXPECT_EQ(odd.cpu->read16(0xFFFFFE), 0x5A00);

    // The program window masks the address with the size less one, whatever the size; bytes the mask
    // does not bring inside the ROM read 0.
    for (size_t size : {size_t(5), size_t(6), size_t(8), size_t(0x10000)}) {
        std::vector<uint8_t> rom(std::max<size_t>(size, 16));
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(0x40 + i);
        SoundBoard p(rom.data(), size, small.data(), small.size());
        auto byte = [&](uint32_t a) { size_t at = a & (size - 1); return at < size ? rom[at] : 0; };
        for (uint32_t a = 0x600000; a < 0x600020; a += 2)
            ASSERT_EQ(p.cpu->read16(a), uint16_t(byte(a) << 8 | byte(a + 1))) << size << " " << std::hex << a;
    }

    // The 68000 runs code from the program window where its reads find it: at 0x600100 & (size - 1),
    // which for ROMs above 2 MB keeps address bits 21 and 22.
    for (size_t size : {size_t(0x10000), size_t(0x400000), size_t(0x800000)}) {
        std::vector<uint8_t> rom(size);
        const uint8_t vectors[8] = {0x00, 0x07, 0x00, 0x00, 0x00, 0x60, 0x01, 0x00};  // sp 0x70000, pc 0x600100
        std::copy(std::begin(vectors), std::end(vectors), rom.begin());
        const uint8_t code[8] = {0x31, 0xFC, 0x12, 0x34, 0x10, 0x00, 0x60, 0xFE};  // move.w #$1234,$1000.w; bra.s *
        std::copy(std::begin(code), std::end(code), rom.begin() + (0x600100 & (size - 1)));
        SoundBoard p(rom.data(), rom.size(), small.data(), small.size());
        std::vector<int16_t> out(8);
        p.render(out.data(), 4, 2);
        EXPECT_EQ(p.ram1[0x1000] << 8 | p.ram1[0x1001], 0x1234) << std::hex << size;
    }

    // The first chip's common registers move the 68000's interrupt level at once.
    b->cpu->write16(0x10041E, 0x0020);
    b->cpu->write16(0x100428, 0x0020);
    b->cpu->write8(0x100421, 0x20);
    EXPECT_EQ(b->cpu->interrupt_level(), 4);
}

TEST(SoundBoard, MixVolumesAndChannelLayouts) {
    Roms roms;
    auto b = roms.board(false);
    std::vector<int16_t> none = render(*b, 0, 2);
    EXPECT_EQ(b->samples, 0u);
    EXPECT_TRUE(b->music_frames.empty());

    auto board_at = [&](int volume) {
        auto x = roms.board(false);
        x->sound_volume = volume;
        return render(*x, 3000, 4);
    };
    const std::vector<int16_t> plain = board_at(100), silent = board_at(0), loud = board_at(200);
    int louder = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(silent[i], 0);
        ASSERT_EQ(loud[i], std::clamp(2 * plain[i], -32768, 32767));
        louder += std::abs(loud[i]) > std::abs(plain[i]);
    }
    EXPECT_GT(louder, 1000);

    // Two channels average the chips after the mix; front and rear are the same program's chips.
    auto two = roms.board(false);
    std::vector<int16_t> stereo = render(*two, 3000, 2);
    for (size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(stereo[2 * i], (plain[4 * i] + plain[4 * i + 2]) / 2) << i;
        ASSERT_EQ(stereo[2 * i + 1], (plain[4 * i + 1] + plain[4 * i + 3]) / 2) << i;
    }
}

TEST(SoundBoard, MusicIsMixedIntoTheFrontPair) {
    Roms roms;
    auto with = roms.board(true), without = roms.board(false);
    play_music(*with, uint32_t(roms.mpeg.size()));
    play_music(*without, uint32_t(roms.mpeg.size()));
    with->music_volume = 50;
    std::vector<int16_t> a = render(*with, 20000, 4), b = render(*without, 20000, 4);
    EXPECT_TRUE(with->music->player.playing);
    EXPECT_EQ(with->music->player.tracks_started, 1u);
    int differ = 0;
    for (size_t i = 0; i < 20000; ++i) {
        ASSERT_EQ(a[4 * i + 2], b[4 * i + 2]);  // the rear pair carries no music
        ASSERT_EQ(a[4 * i + 3], b[4 * i + 3]);
        const int16_t m = with->music_frames[2 * i];
        ASSERT_EQ(a[4 * i], std::clamp(b[4 * i] + 50 * m / 100, -32768, 32767)) << i;
        differ += m != 0;
    }
    EXPECT_GT(differ, 5000);
}

TEST(SoundBoard, ContinuesBitForBitAfterLoading) {
    Roms roms;
    auto a = roms.board(true);
    play_music(*a, uint32_t(roms.mpeg.size()));
    for (uint8_t byte : {0x90, 0x40, 0x60}) a->receive(byte);
    render(*a, 23456, 4);
    m3::State save;
    a->transfer_state(save);

    auto b = roms.board(true);
    m3::State load(save.out.data(), save.out.size());
    b->transfer_state(load);
    EXPECT_EQ(load.pos, save.out.size());
    for (uint8_t byte : {0x91, 0x41}) a->receive(byte), b->receive(byte);
    EXPECT_TRUE(render(*a, 30000, 4) == render(*b, 30000, 4));
    m3::State again_a, again_b;
    a->transfer_state(again_a);
    b->transfer_state(again_b);
    EXPECT_TRUE(again_a.out == again_b.out);  // the 68000s, the SCSPs and the RAMs, bit for bit

    // With a region sink the RAMs are handed over in place.
    m3::RegionList regions;
    m3::State small;
    small.regions = &regions;
    a->transfer_state(small);
    EXPECT_EQ(regions.list.size(), 3u);
    EXPECT_EQ(regions.total(), 2 * 0x80000u + 0x20000u);
    EXPECT_EQ(small.out.size() + regions.total(), again_a.out.size());
}

TEST(SoundBoard, LoadChecks) {
    Roms roms;
    auto a = roms.board(false);
    render(*a, 50000, 2);
    m3::State save;
    a->transfer_state(save);
    // The 68000 block follows the tag, both RAMs and both chip records.
    const size_t clock_at = 12 + 2 * (8 + 0x80000) + 2 * 5794 + 6;
    const int64_t clock = a->cpu->clock();
    ASSERT_EQ(std::memcmp(&save.out[clock_at], &clock, 8), 0);

    const int64_t at = 50000 * 256;
    for (auto [set, message] : std::initializer_list<std::pair<int64_t, const char*>>{
             {at + 11289600, ""},
             {at - 11289600, ""},
             {at + 11289601, "save state: the sound board's clock and its samples disagree"},
             {at - 11289601, "save state: the sound board's clock and its samples disagree"},
         }) {
        std::vector<uint8_t> bytes = save.out;
        std::memcpy(&bytes[clock_at], &set, 8);
        auto b = roms.board(false);
        m3::State load(bytes.data(), bytes.size());
        EXPECT_EQ(error_of([&] { b->transfer_state(load); }), message) << set - at;
    }

    auto music = roms.board(true);
    m3::State with_music;
    music->transfer_state(with_music);
    for (bool saved_with_music : {false, true}) {
        const std::vector<uint8_t>& bytes = saved_with_music ? with_music.out : save.out;
        auto other = roms.board(!saved_with_music);
        m3::State load(bytes.data(), bytes.size());
        EXPECT_EQ(error_of([&] { other->transfer_state(load); }), "save state: saved with the music board, or without it");
    }
    std::vector<uint8_t> wrong = save.out;
    wrong[0] = 'S';
    auto c = roms.board(false);
    m3::State load(wrong.data(), wrong.size());
    EXPECT_EQ(error_of([&] { c->transfer_state(load); }), "save state: expected sound board");
}

}  // namespace
