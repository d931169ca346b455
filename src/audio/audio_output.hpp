// The game's sound on the computer's speakers. One AudioOutput, made at start-up unless sound is off,
// owns the sound board (with the music board), the queue of command bytes the main board sent it,
// and one or two SDL audio devices; a save state keeps its sound part.
//
// Threads: SDL's audio thread pulls the front device, whose callback plays the board forward and
// feeds it the queued bytes; the board thread appends the bytes; the main thread changes the levels,
// asks for reopens and pauses and resumes the devices, and the reopen's thread closes and opens
// them; save states read and write from the thread that takes them. All of them share one lock.
// SDL's close, pause and lock calls wait for the audio thread, which may itself be waiting for that
// lock in the callback, so no SDL device call is made with the lock held: the devices are taken out
// under the lock, closed and opened without it, and put back under it. Closing a device can take
// seconds (PulseAudio: up to 2 s), so a reopen only takes the devices out: a short-lived thread of
// its own closes them and opens the new ones, and nothing the menu or the main loop calls waits
// for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback_devices.hpp"
#include "audio/sound_stream.hpp"
#include "m3/devices/usart.hpp"

namespace m3 {
class SoundBoard;
class State;
struct RomSet;
}  // namespace m3
namespace tools {
struct Settings;
}

namespace audio {

// The speaker layout and the two devices' names (empty: the system's default output).
struct SoundOutputs {
    int speakers = stereo;
    std::string front_output;
    std::string rear_output;
};

SoundOutputs sound_outputs_of(const tools::Settings& settings);

// The output's two levels from the settings: `volume` times each of the other two, in percent.
struct Levels {
    std::int32_t effects = 100;
    std::int32_t music = 100;
};
Levels levels_of(const tools::Settings& settings);

// The music board's player as a diagnostic line shows it.
struct MusicState {
    bool playing = false;
    std::uint32_t start = 0, end = 0, position = 0;
    std::uint8_t volume_left = 0, volume_right = 0;
};

// What the output plays: the sound board in the program, a fake one in tests.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    // `channels` 4: first chip's pair then the second's; otherwise 2, mixed.
    virtual void render(std::int16_t* out, std::size_t count, int channels) = 0;
    virtual void receive(std::uint8_t byte) = 0;
    virtual std::uint8_t midi_waiting() const = 0;
    // Percent of the arcade's level, already held to 0..200.
    virtual void set_levels(std::int32_t effects, std::int32_t music) = 0;
    virtual void transfer_state(m3::State& state) = 0;
    // None without a music board.
    virtual std::optional<MusicState> music_state() const { return std::nullopt; }
};

// The sound section of a board state, both ways, as the running game and a save's check read it:
// the source's board state, a reserved 8-byte field (0), and the bytes queued for the board, oldest
// first (their times are not kept).
void transfer_sound_section(m3::State& state, SoundSource& source, std::vector<std::uint8_t>& queued);

// The sound board over the ROM set's two sound regions, with the music board over its two.
std::unique_ptr<SoundSource> make_board_source(const m3::RomSet& rom);
// A sound board made elsewhere (the benchmark's busy one).
std::unique_ptr<SoundSource> make_board_source(std::unique_ptr<m3::SoundBoard> board);

class AudioOutput;
std::unique_ptr<AudioOutput> make_audio_output(std::unique_ptr<SoundSource> source, std::int32_t effects_level,
                                               std::int32_t music_level, const SoundOutputs& outputs,
                                               DeviceNames devices = sdl_playback_device_names);

class AudioOutput {
public:
    // What was opened, for qdev and the tests.
    struct Streams {
        int mode = stereo;
        bool front = false;
        bool rear = false;
        int front_channels = 0;
        std::string front_device;  // the name opened; empty: the default output
        std::string rear_device;
        bool held = false;
        bool reopening = false;    // the devices are out, a reopen's thread at work
        double close_seconds = 0;  // what the last reopen's close of the old devices took
    };
    // Closes one SDL device; tests hand in a slow one.
    using DeviceCloser = std::function<void(std::uint32_t device)>;

    // Frames per device request: 512 (11.6 ms), below the one-arcade-frame lead, so that a byte
    // handed over within an arcade frame of being sent still lands in a buffer not yet rendered.
    static constexpr int kDeviceFrames = 512;

    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The bytes the main board sent since the last call, with the cycle each one's last bit left
    // the line. Queued only while the front device is open.
    void add_sound_commands(std::span<const m3::SentByte> bytes);
    // Kept as given; the board gets them held to 0..200.
    void set_levels(std::int32_t effects_level, std::int32_t music_level);
    std::int32_t effects_level();
    std::int32_t music_level();
    // Takes the devices out (the sound stops) and has the reopen's thread close them and open the
    // layout and names given; returns at once. A reopen asked for while one is at work replaces the
    // layout that one opens.
    void reopen(const SoundOutputs& outputs);
    // Until the reopen's thread is done (the tests and benchmarks, which look at what opened).
    void wait_for_reopen();
    // The main loop's pause and resume: while held, the devices are paused and newly opened ones
    // stay paused. Neither waits for a reopen.
    void pause();
    void resume();
    // Before any reopen: how the reopen's thread closes a device (SDL_CloseAudioDevice).
    void set_device_closer(DeviceCloser closer);
    // The sound part of a board state, both ways: the board's state, a reserved 8-byte field, the
    // queued bytes (not their times). Loaded bytes are queued again as sent at `board_cycles` (the
    // main board's cycle count now), and the schedule starts afresh.
    void save_sound_state(m3::State& state, std::uint64_t board_cycles);

    // A load's fresh start: the new source (the boards as at power-on) takes the old one's place
    // with the levels set, and the bytes queued for the old one are dropped. Returns whether the
    // old one's music was playing.
    bool replace_source(std::unique_ptr<SoundSource> source);

    // The music board's player now; none without a music board.
    std::optional<MusicState> music_state();
    Streams streams();
    std::uint64_t frames_made();
    std::size_t queued_bytes();
    // Starts keeping a log of the bytes fed and the rear clears (the old log is dropped).
    void keep_feed_log(std::size_t capacity);
    FeedLog take_feed_log();

    // The front device's pull callback (SDL's audio thread): fills exactly `len` bytes.
    friend void fill_sound_stream(void* output, std::uint8_t* stream, int len);

private:
    friend std::unique_ptr<AudioOutput> make_audio_output(std::unique_ptr<SoundSource>, std::int32_t, std::int32_t,
                                                          const SoundOutputs&, DeviceNames);
    AudioOutput() = default;
    struct Opened {
        std::uint32_t front = 0, rear = 0;
        Streams streams;
    };
    Opened open_devices(const SoundOutputs& outputs);
    // Puts opened devices in and starts them unless held; pause_lock_ held, lock_ free.
    void put_in(const Opened& opened);
    void reopen_thread();

    DeviceNames devices_;
    DeviceCloser closer_;
    std::unique_ptr<SoundSource> board_;  // under lock_
    std::thread reopener_;                // the caller's thread only
    // Held around the device pause calls and the putting in of new devices, so that the held state
    // and the devices' own agree; never held while a device closes or opens, nor by the callback.
    std::mutex pause_lock_;
    std::mutex lock_;  // everything below
    std::condition_variable reopened_;
    std::vector<std::uint32_t> to_close_;     // taken out, for the reopen's thread
    std::optional<SoundOutputs> wanted_;      // the layout the reopen's thread is to open
    std::uint64_t reopen_count_ = 0;          // reopens asked for
    bool reopening_ = false;                  // the reopen's thread runs
    double close_seconds_ = 0;
    std::int32_t effects_level_ = 100;
    std::int32_t music_level_ = 100;
    StreamClock clock_;
    StreamBuffers buffers_;
    std::uint32_t front_ = 0;  // SDL device ids; 0: none
    std::uint32_t rear_ = 0;
    int mode_ = stereo;
    bool held_ = false;
    Streams opened_;
    std::unique_ptr<FeedLog> log_;
};

void fill_sound_stream(void* output, std::uint8_t* stream, int len);

// The output over the ROM set's boards, as start-up makes it. The boards read the ROM set in place,
// so it must outlive the output.
std::unique_ptr<AudioOutput> make_audio_output(const m3::RomSet& rom, std::int32_t effects_level,
                                               std::int32_t music_level, const SoundOutputs& outputs,
                                               DeviceNames devices = sdl_playback_device_names);

}  // namespace audio
