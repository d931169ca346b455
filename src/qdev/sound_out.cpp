// qdev sound-out: makes the audio output as the program does, over the user's ROM set or over a
// 68000 sound program alone, hands it command bytes at set times as the board thread would (once an
// arcade frame), plays for a while and says what happened: the devices, the streams opened, the
// frames made, where each byte reached the sound board and the rear clears. It plays for a stretch
// of real time (--seconds) or until the sound stream has made a number of frames (--frames): what
// the latter makes doesn't depend on how fast the machine is, so the tests use it.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/decoder.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

struct Send {
    std::uint8_t byte;
    double ms;
};

bool parse_send(const std::string& text, Send& out) {
    const auto at = text.find('@');
    if (at == std::string::npos) return false;
    const std::string byte = text.substr(0, at);
    std::uint64_t v = 0;
    if (byte.rfind("0x", 0) == 0 || byte.rfind("0X", 0) == 0) {
        auto h = qdev::parse_hex32(byte);
        if (!h) return false;
        v = *h;
    } else {
        auto d = qdev::parse_count(byte);
        if (!d) return false;
        v = *d;
    }
    const auto ms = qdev::parse_number(std::string_view(text).substr(at + 1));
    if (v > 0xFF || !ms || *ms < 0 || *ms > 1e9) return false;
    out = {std::uint8_t(v), *ms};
    return true;
}

void print_devices() {
    const auto names = audio::sdl_playback_device_names();
    std::printf("devices (%s driver): %zu\n", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no",
                names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SDL_AudioSpec spec{};
        const int channels = SDL_GetAudioDeviceSpec(int(i), 0, &spec) == 0 ? spec.channels : 0;
        std::printf("  %zu: \"%s\", %d channels\n", i, names[i].c_str(), channels);
    }
}

const char* device_text(const std::string& name) { return name.empty() ? "the default output" : name.c_str(); }

// What the board rendered, all channels together. Written on SDL's audio thread under the output's
// lock, read once the output is gone.
struct Levels {
    int peak = 0;
    double squares = 0;
    std::uint64_t samples = 0;
};

class MeteredSource final : public audio::SoundSource {
public:
    MeteredSource(std::unique_ptr<audio::SoundSource> source, std::shared_ptr<Levels> levels)
        : source_(std::move(source)), levels_(std::move(levels)) {}
    void render(std::int16_t* out, std::size_t count, int channels) override {
        source_->render(out, count, channels);
        const std::size_t n = count * (channels == 4 ? 4 : 2);
        for (std::size_t i = 0; i < n; ++i) {
            levels_->peak = std::max(levels_->peak, std::abs(int(out[i])));
            levels_->squares += double(out[i]) * double(out[i]);
        }
        levels_->samples += n;
    }
    void receive(std::uint8_t byte) override { source_->receive(byte); }
    std::uint8_t midi_waiting() const override { return source_->midi_waiting(); }
    void set_levels(std::int32_t effects, std::int32_t music) override { source_->set_levels(effects, music); }
    void transfer_state(m3::State& state) override { source_->transfer_state(state); }
    std::optional<audio::MusicState> music_state() const override { return source_->music_state(); }

private:
    std::unique_ptr<audio::SoundSource> source_;
    std::shared_ptr<Levels> levels_;
};

void print_level(const Levels& l) {
    if (l.peak == 0) {
        std::printf("level: silence\n");
        return;
    }
    const double rms = std::sqrt(l.squares / double(l.samples));
    std::printf("level: peak %d (%.1f dB of full scale), RMS %.1f dB\n", l.peak, 20 * std::log10(l.peak / 32768.0),
                20 * std::log10(rms / 32768.0));
}

struct Options {
    std::string rom_path, program_path;
    audio::SoundOutputs outputs;
    double seconds = 2;
    std::optional<std::uint64_t> frames_wanted;
    bool list = false;
    std::vector<Send> sends;
};

void table(qdev::OptionTable& t, Options& o) {
    const qdev::Row rom = t.value("--rom", "PATH", "the ROM set whose sound programs play", o.rom_path);
    t.value("--sound-program", "FILE", "a 68000 sound program alone", o.program_path).excludes(rom);
    t.value("--speakers", "0|1|2", "the speakers: 0 stereo, 1 four channels, 2 two outputs", [&o](const std::string& v) {
        if (v != "0" && v != "1" && v != "2") throw qdev::Refusal("--speakers is 0, 1 or 2");
        o.outputs.speakers = v[0] - '0';
    });
    t.value("--front", "NAME", "the front output's device", o.outputs.front_output);
    t.value("--rear", "NAME", "the rear output's device", o.outputs.rear_output);
    const qdev::Row seconds = t.value("--seconds", "S", "how long it plays, up to 3600 (2 without it)",
                                      qdev::number(o.seconds, 0, 3600, "--seconds needs a number up to 3600"));
    t.value("--frames", "N", "how many frames of sound it plays (up to an hour's)", [&o](const std::string& v) {
         const auto n = qdev::parse_count(v);
         if (!n || *n == 0 || *n > 3600ull * audio::kSampleRate)
             throw qdev::Refusal("--frames needs a count from 1 to 158760000");
         o.frames_wanted = *n;
     }).excludes(seconds);
    t.value("--send", "BYTE@MS", "a command byte handed over at that time", [&o](const std::string& v) {
         Send s;
         if (!parse_send(v, s)) throw qdev::Refusal("--send needs BYTE@MS (a byte up to 0xff, milliseconds)");
         o.sends.push_back(s);
     }).repeated();
    t.flag("--list", "lists the playback devices", o.list);
    t.check([&o] {
        if (o.rom_path.empty() && o.program_path.empty() && !o.list)
            throw qdev::Refusal("--rom or --sound-program is needed");
    });
}

int sound_out(Options& o) {
    const std::string &rom_path = o.rom_path, &program_path = o.program_path;
    const audio::SoundOutputs& outputs = o.outputs;
    const double seconds = o.seconds;
    const std::optional<std::uint64_t>& frames_wanted = o.frames_wanted;
    std::vector<Send>& sends = o.sends;

    m3::RomSet rom;
    if (!rom_path.empty()) {
        const std::string problem = m3::check_rom_set(rom_path);
        if (!problem.empty()) {
            std::fprintf(stderr, "qdev sound-out: %s\n", problem.c_str());
            return 1;
        }
        try {
            rom = m3::load_rom_set(m3::game_spec(), rom_path, recomp::decode_insn);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qdev sound-out: %s\n", e.what());
            return 1;
        }
    } else if (!program_path.empty()) {
        // The program alone: the sound board's program window holds it, the sample ROM and the music
        // board's ROMs are empty.
        std::vector<std::uint8_t>& program = rom.regions[m3::sound_program];
        // The board's 512 KB program window bounds the read.
        if (const std::string why = qdev::read_image(program_path, 0x80000, program); !why.empty()) {
            std::fprintf(stderr, "qdev sound-out: %s\n", why.c_str());
            return 1;
        }
        program.resize(0x80000);
        rom.regions[m3::sound_samples].assign(0x800000, 0);
    }

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "qdev sound-out: SDL's audio didn't start: %s\n", SDL_GetError());
        return 1;
    }
    print_devices();
    if (rom_path.empty() && program_path.empty()) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }

    // SDL's disk driver opens any other name as a file path, so there the two names are devices too:
    // two outputs can then go to two files.
    audio::DeviceNames devices = audio::sdl_playback_device_names;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver && std::string(driver) == "disk")
        devices = [outputs] {
            auto names = audio::sdl_playback_device_names();
            for (const std::string& n : {outputs.front_output, outputs.rear_output})
                if (!n.empty()) names.push_back(n);
            return names;
        };
    const auto levels = std::make_shared<Levels>();
    auto output = audio::make_audio_output(std::make_unique<MeteredSource>(audio::make_board_source(rom), levels), 100,
                                           100, outputs, devices);
    output->keep_feed_log(1 << 16);
    const auto opened = output->streams();
    const char* layouts[] = {"stereo", "four channels", "two outputs"};
    std::printf("layout: %s\n", layouts[opened.mode]);
    if (opened.front)
        std::printf("front: %s, %d channels\n", device_text(opened.front_device), opened.front_channels);
    else
        std::printf("front: none\n");
    if (opened.mode == audio::two_outputs) {
        if (opened.rear)
            std::printf("rear: %s, 2 channels\n", device_text(opened.rear_device));
        else
            std::printf("rear: none\n");
    }
    std::fflush(stdout);

    // The board thread's part: once an arcade frame, the bytes sent by then, stamped with the main
    // board's cycle of their time.
    std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.ms < b.ms; });
    const auto start = std::chrono::steady_clock::now();
    const auto frame = std::chrono::duration<double>(1 / 57.52416);
    std::size_t next = 0;
    std::vector<m3::SentByte> batch;
    // With --frames the end is the stream's, and these only guard against a device that stopped
    // pulling or bytes the board never takes: generous, since a loaded machine or a sanitizer build
    // may play far slower than real time.
    const auto stall_bound = std::chrono::seconds(30);
    const auto queue_bound = std::chrono::seconds(30);
    std::uint64_t last_frames = 0;
    auto last_progress = start;
    std::optional<std::chrono::steady_clock::time_point> frames_reached;
    bool stalled = false;
    for (auto due = start;; ) {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start).count();
        batch.clear();
        for (; next < sends.size() && sends[next].ms <= ms; ++next)
            batch.push_back({sends[next].byte, std::uint64_t(sends[next].ms * (audio::kBoardClock / 1000))});
        output->add_sound_commands(batch);
        if (!frames_wanted) {
            if (ms >= seconds * 1000) break;
        } else {
            if (!opened.front) break;
            const std::uint64_t made = output->frames_made();
            if (made != last_frames) last_frames = made, last_progress = now;
            if (now - last_progress > stall_bound) {
                stalled = true;
                break;
            }
            // Enough frames, and the bytes handed over so far fed (or given up on).
            if (made >= *frames_wanted) {
                if (!frames_reached) frames_reached = now;
                if (output->queued_bytes() == 0 || now - *frames_reached > queue_bound) break;
            }
        }
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(frame);
        std::this_thread::sleep_until(due);
    }
    output->pause();
    const std::uint64_t frames = output->frames_made();
    const audio::FeedLog log = output->take_feed_log();
    std::printf("frames rendered: %llu (%.3f s)\n", (unsigned long long)frames, double(frames) / audio::kSampleRate);
    // Each byte with the frame its send time is (on the board's clock) and the frame it was fed at.
    std::size_t i = 0;
    for (const auto& f : log.fed) {
        const Send& s = sends[i++];
        std::printf("byte 0x%02x sent at %.3f ms (frame %.1f): fed at frame %llu\n", f.byte, s.ms,
                    s.ms * audio::kSampleRate / 1000, (unsigned long long)f.frame);
    }
    for (; i < sends.size(); ++i)
        std::printf("byte 0x%02x sent at %.3f ms: %s\n", sends[i].byte, sends[i].ms,
                    !opened.front ? "not queued (no front device)" : i < next ? "still queued" : "not sent (after the end)");
    if (opened.mode == audio::two_outputs) std::printf("rear clears: %llu\n", (unsigned long long)log.rear_clears);
    output.reset();
    print_level(*levels);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (stalled) {
        std::fprintf(stderr, "qdev sound-out: the sound stream stopped at frame %llu, short of %llu\n",
                     (unsigned long long)frames, (unsigned long long)*frames_wanted);
        return 1;
    }
    return 0;
}

}  // namespace

QDEV_COMMAND("sound-out", "plays the sound board through the audio output and says where each byte landed", Options,
             table, sound_out);
