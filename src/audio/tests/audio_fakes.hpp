// What the output tests share: SDL's audio started on a chosen driver for one test, a sound source
// that writes counters, the sound board over its assembled test program, and raw file reading.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/audio_output.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"
#include "support/build_paths.hpp"

namespace audio_test {

// Sets SDL_AUDIODRIVER and the rest of the environment given, and starts SDL's audio; undoes both at the end.
class AudioDriver {
public:
    explicit AudioDriver(const std::string& driver, std::map<std::string, std::string> env = {}) {
        env["SDL_AUDIODRIVER"] = driver;
        for (const auto& [k, v] : env) {
            const char* old = std::getenv(k.c_str());
            saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
            setenv(k.c_str(), v.c_str(), 1);
        }
        ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        EXPECT_TRUE(ok) << SDL_GetError();
    }
    ~AudioDriver() {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        for (const auto& [k, v] : saved_) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
    }
    bool ok = false;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Frame f carries its number in each pair: the low part (f mod 30000) + 1 on the first channel and
// the high part + 1 on the second, negated in the rear pair. No sample is 0, so SDL's silence
// stands apart, and any pair tells which frame it came from.
inline std::int16_t counter(std::uint64_t frame, int channel) {
    const int v = 1 + int(channel % 2 ? frame / 30000 % 30000 : frame % 30000);
    return std::int16_t(channel < 2 ? v : -v);
}
inline std::uint64_t frame_of(std::int16_t low, std::int16_t high) {
    return std::uint64_t(std::abs(low) - 1) + 30000 * std::uint64_t(std::abs(high) - 1);
}

class CounterSource final : public audio::SoundSource {
public:
    struct Seen {
        std::uint64_t rendered = 0;
        std::vector<std::pair<std::uint8_t, std::uint64_t>> fed;  // byte, frame
        std::int32_t effects = -1, music = -1;
        unsigned fill = 0;
    };
    explicit CounterSource(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void render(std::int16_t* out, std::size_t count, int channels) override {
        for (std::size_t i = 0; i < count; ++i, ++seen_->rendered)
            for (int c = 0; c < (channels == 4 ? 4 : 2); ++c) *out++ = counter(seen_->rendered, c);
    }
    void receive(std::uint8_t byte) override { seen_->fed.emplace_back(byte, seen_->rendered); }
    std::uint8_t midi_waiting() const override { return std::uint8_t(seen_->fill); }
    void set_levels(std::int32_t effects, std::int32_t music) override {
        seen_->effects = effects;
        seen_->music = music;
    }
    void transfer_state(m3::State& s) override {
        s.tag("counter");
        s.value(seen_->rendered);
    }

private:
    std::shared_ptr<Seen> seen_;
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<std::int16_t> read_samples(const std::string& path) {
    const auto bytes = read_file(path);
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return s;
}

// The ROM set of the sound board's test program: the program in its region, the other three sound
// regions empty or zero.
inline m3::RomSet test_program_rom_set() {
    m3::RomSet rom;
    rom.regions[m3::sound_program] = read_file(testsupport::binary_dir() + "/src/m3/sound_fixtures/sound_board_program.bin");
    EXPECT_FALSE(rom.regions[m3::sound_program].empty()) << "the assembled sound board program";
    rom.regions[m3::sound_program].resize(0x80000);
    rom.regions[m3::sound_samples].assign(0x800000, 0);
    return rom;
}

// How long a wait for the output may last before it counts as a hang: a loaded machine or a
// sanitizer build plays many times slower than a quiet one.
inline constexpr double kHangBound = 60;

inline bool wait_for(const std::function<bool()>& done, double seconds = kHangBound) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A temporary folder for one test's files.
inline std::string temp_folder(const std::string& name) {
    std::string path = ::testing::TempDir() + "audio-" + name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace audio_test
