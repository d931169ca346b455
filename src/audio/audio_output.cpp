/*
 * Turns queued command bytes into sound by letting SDL's callback play the board, and swaps the
 * output devices while that goes on. Bytes enter through add_sound_commands with a sample time,
 * and fill_sound_stream passes them on with the board and the buffers. A reopen has three stages:
 * the ids are taken out under lock_, a worker thread closes and opens devices with neither lock
 * held, and put_in installs the result. Where both locks are needed, pause_lock_ is taken before
 * lock_. reopen_count_ tells the worker whether a newer request has overtaken the one it serves.
 */
#include "audio/audio_output.hpp"

#include "audio/alsa_messages.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "m3/rom/rom_set.hpp"
#include "m3/sound/sound_board.hpp"
#include "m3/state/state.hpp"
#include "platform/thread.hpp"
#include "tools/settings.hpp"

namespace audio {

SoundOutputs sound_outputs_of(const tools::Settings& settings) {
    return {settings.speakers, settings.front_output, settings.rear_output};
}

Levels levels_of(const tools::Settings& settings) {
    // Multiplied before dividing, since these are whole numbers: 75 and 75 give 5625 / 100 = 56,
    // where dividing first would give 0. Nothing is clamped here; board_level does that on the way
    // to the board.
    return {settings.volume * settings.sound_volume / 100, settings.volume * settings.music_volume / 100};
}

namespace {

class BoardSource final : public SoundSource {
public:
    explicit BoardSource(std::unique_ptr<m3::SoundBoard> b) : board(std::move(b)) {}
    explicit BoardSource(const m3::RomSet& rom) {
        const auto& r = rom.regions;
        const auto& program = r[m3::sound_program];
        const auto& samples = r[m3::sound_samples];
        board = std::make_unique<m3::SoundBoard>(program.data(), program.size(), samples.data(), samples.size());
        const auto& music_program = r[m3::mpeg_program];
        const auto& music = r[m3::mpeg_music];
        board->set_music(std::make_unique<m3::Dsb2>(music_program.data(), music_program.size(), music.data(), music.size()));
    }
    void render(std::int16_t* out, std::size_t count, int channels) override { board->render(out, count, channels); }
    void receive(std::uint8_t byte) override { board->receive(byte); }
    std::uint8_t midi_waiting() const override { return board->midi_waiting(); }
    void set_levels(std::int32_t effects, std::int32_t music) override {
        board->sound_volume = effects;
        board->music_volume = music;
    }
    void transfer_state(m3::State& state) override { board->transfer_state(state); }
    // The fields are read straight from the live player, so AudioOutput calls this with lock_ held
    // to keep the callback from moving them meanwhile.
    std::optional<MusicState> music_state() const override {
        if (!board->music) return std::nullopt;
        const m3::MpegPlayer& p = board->music->player;
        return MusicState{p.playing, p.start_address, p.end_address, p.position, p.volume_left, p.volume_right};
    }

    std::unique_ptr<m3::SoundBoard> board;
};

// The rear device, fed from the front device's callback through SDL's queue.
struct SdlRear {
    SDL_AudioDeviceID id;
    std::uint32_t queued() const { return SDL_GetQueuedAudioSize(id); }
    void clear() const { SDL_ClearQueuedAudio(id); }
    void queue(const void* data, std::uint32_t bytes) const { SDL_QueueAudio(id, data, bytes); }
};

// A level of 250 reaches the board as 200 and a negative one as 0.
std::int32_t board_level(std::int32_t level) { return std::clamp(level, 0, 200); }

SDL_AudioDeviceID open_device(const std::string& name, int channels, AudioOutput* callback_output) {
    route_alsa_messages();
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16LSB;
    want.channels = Uint8(channels);
    want.samples = AudioOutput::kDeviceFrames;
    // Without a callback SDL opens the device in queue mode, which SdlRear's queue calls depend
    // on; the rear device is opened that way.
    if (callback_output) {
        want.callback = fill_sound_stream;
        want.userdata = callback_output;
    }
    // No changes allowed: SDL converts to whatever the device takes.
    return SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, nullptr, 0);
}

}  // namespace

std::unique_ptr<SoundSource> make_board_source(const m3::RomSet& rom) { return std::make_unique<BoardSource>(rom); }
std::unique_ptr<SoundSource> make_board_source(std::unique_ptr<m3::SoundBoard> board) {
    return std::make_unique<BoardSource>(std::move(board));
}

std::unique_ptr<AudioOutput> make_audio_output(std::unique_ptr<SoundSource> source, std::int32_t effects_level,
                                               std::int32_t music_level, const SoundOutputs& outputs,
                                               DeviceNames devices) {
    // The constructor is private and this function is a friend, so std::make_unique could not be
    // used here.
    std::unique_ptr<AudioOutput> o(new AudioOutput());
    // An empty function handed in falls back to SDL's own list, so devices_ can be called without
    // a check later.
    o->devices_ = devices ? std::move(devices) : DeviceNames(sdl_playback_device_names);
    o->board_ = std::move(source);
    o->set_levels(effects_level, music_level);
    o->mode_ = layout_of(outputs.speakers);
    // At start-up the first devices open on the caller's thread: there is nothing to close.
    const AudioOutput::Opened opened = o->open_devices(outputs);
    // No other thread knows the object yet, but put_in expects pause_lock_ to be held.
    std::lock_guard paused(o->pause_lock_);
    o->put_in(opened);
    return o;
}

std::unique_ptr<AudioOutput> make_audio_output(const m3::RomSet& rom, std::int32_t effects_level,
                                               std::int32_t music_level, const SoundOutputs& outputs,
                                               DeviceNames devices) {
    return make_audio_output(make_board_source(rom), effects_level, music_level, outputs, std::move(devices));
}

// The join comes first because the worker could still put in new devices, which would then stay
// open. The ids are then moved out under lock_ and closed without it: closing waits for the audio
// thread, which may be waiting for lock_ in the callback. With front_ at 0 a late callback only
// writes silence.
AudioOutput::~AudioOutput() {
    if (reopener_.joinable()) reopener_.join();
    std::vector<std::uint32_t> closing;
    {
        std::lock_guard g(lock_);
        closing = std::move(to_close_);
        for (std::uint32_t d : {front_, rear_})
            if (d) closing.push_back(d);
        front_ = rear_ = 0;
    }
    for (std::uint32_t d : closing) SDL_CloseAudioDevice(d);
}

// Opens without any lock held; the devices come paused, as SDL opens them.
AudioOutput::Opened AudioOutput::open_devices(const SoundOutputs& outputs) {
    const int mode = layout_of(outputs.speakers);
    Opened o;
    Streams& opened = o.streams;
    opened.mode = mode;
    const std::vector<std::string> names = mode == stereo ? std::vector<std::string>() : devices_();
    // Stereo always plays on the system's default output.
    opened.front_device = mode == stereo ? std::string() : device_to_open(outputs.front_output, names);
    opened.front_channels = mode == four_channels ? kWideChannels : 2;
    o.front = open_device(opened.front_device, opened.front_channels, this);
    // A front device that fails ends the attempt: the rear one is not tried, since the front
    // callback is what feeds it. A rear device that fails leaves the front one playing alone.
    // Either way the caller gets a usable Opened, with 0 for what is absent.
    if (!o.front) {
        std::fprintf(stderr, "quarrend: no sound: %s\n", SDL_GetError());
        opened.front_device.clear();
        opened.front_channels = 0;
    } else if (mode == two_outputs) {
        opened.rear_device = device_to_open(outputs.rear_output, names);
        o.rear = open_device(opened.rear_device, 2, nullptr);
        if (!o.rear) {
            std::fprintf(stderr, "quarrend: no rear output: %s\n", SDL_GetError());
            opened.rear_device.clear();
        }
    }
    opened.front = o.front != 0;
    opened.rear = o.rear != 0;
    return o;
}

void AudioOutput::put_in(const Opened& o) {
    bool held;
    {
        std::lock_guard g(lock_);
        front_ = o.front;
        rear_ = o.rear;
        mode_ = o.streams.mode;
        held = held_;
        opened_ = o.streams;
        // The assignment above replaced the whole record with one that knows nothing of the held
        // state or the last close time, so both are filled in again. It also cleared the reopening
        // mark.
        opened_.held = held;
        opened_.close_seconds = close_seconds_;
    }
    // A new device starts paused, so a held output needs no call here. pause_lock_, held by the
    // caller, keeps pause and resume from changing held_ between its reading above and these
    // calls.
    if (!held) {
        if (o.front) SDL_PauseAudioDevice(o.front, 0);
        if (o.rear) SDL_PauseAudioDevice(o.rear, 0);
    }
}

void AudioOutput::reopen(const SoundOutputs& outputs) {
    bool start;
    {
        // Once the devices are out, the callback of a front device not yet closed renders nothing
        // and the board thread queues nothing.
        std::lock_guard paused(pause_lock_);
        // Ids, wanted layout and count change under one lock, so the worker sees a request whole
        // or not at all. If a reopen is already under way, both ids are 0 and only the layout and
        // the count change.
        std::lock_guard g(lock_);
        for (std::uint32_t d : {front_, rear_})
            if (d) to_close_.push_back(d);
        front_ = rear_ = 0;
        opened_.front = opened_.rear = false;
        opened_.reopening = true;
        wanted_ = outputs;
        reopen_count_ += 1;
        // One worker at a time: a request that finds reopening_ set leaves its layout for the
        // running thread to pick up.
        start = !reopening_;
        reopening_ = true;
    }
    if (!start) return;
    // The last thread has said it is done; what is left of it is its return.
    if (reopener_.joinable()) reopener_.join();
    reopener_ = std::thread([this] { reopen_thread(); });
}

void AudioOutput::reopen_thread() {
    platform::name_this_thread("sound reopen", "the sound devices' reopening");
    for (;;) {
        std::vector<std::uint32_t> closing;
        SoundOutputs wanted;
        std::uint64_t asked;
        {
            std::lock_guard g(lock_);
            closing = std::move(to_close_);
            to_close_.clear();
            // The decision to stop is made under the lock that reopen tests reopening_ with. A
            // request therefore either arrives before it and is served by this loop, or finds
            // reopening_ false and starts a new thread.
            if (!wanted_ && closing.empty()) {
                reopening_ = false;
                opened_.reopening = false;
                reopened_.notify_all();
                break;
            }
            wanted = wanted_.value_or(SoundOutputs{});
            // The count is the request's identity. If layout A is request 1 and B arrives while
            // A's devices open, the count is 2 against asked 1: A's devices go to to_close_, and
            // the next round closes them and opens B with asked 2.
            asked = reopen_count_;
        }
        // The old devices first: some drivers (SDL's dummy one) hold one device at a time.
        if (!closing.empty()) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::uint32_t d : closing) closer_ ? closer_(d) : SDL_CloseAudioDevice(d);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::lock_guard g(lock_);
            close_seconds_ = took;
            opened_.close_seconds = took;
            if (reopen_count_ != asked) continue;  // a newer layout: open that one
        }
        const Opened opened = open_devices(wanted);
        // Held from the check to the end of put_in. reopen takes this lock first, so no newer
        // request can slip in after the check and have its cleared ids overwritten with these
        // devices.
        std::lock_guard paused(pause_lock_);
        {
            std::lock_guard g(lock_);
            if (reopen_count_ != asked) {
                // Replaced while opening: these go too, then the newer layout opens.
                for (std::uint32_t d : {opened.front, opened.rear})
                    if (d) to_close_.push_back(d);
                continue;
            }
            // Cleared only once these devices are sure to go in; with nothing new to close, the
            // next round then ends the thread.
            wanted_.reset();
        }
        put_in(opened);
    }
    // SDL keeps its error text per thread and frees it only for threads it made itself.
    SDL_TLSCleanup();
}

// Returns at once if no reopen was ever asked for. It joins reopener_, so it belongs on the thread
// that calls reopen.
void AudioOutput::wait_for_reopen() {
    {
        std::unique_lock g(lock_);
        reopened_.wait(g, [this] { return !reopening_; });
    }
    if (reopener_.joinable()) reopener_.join();
}

// The worker reads closer_ without a lock, so it must be set before that thread exists.
void AudioOutput::set_device_closer(DeviceCloser closer) { closer_ = std::move(closer); }

void AudioOutput::pause() {
    std::lock_guard paused(pause_lock_);
    SDL_AudioDeviceID front, rear;
    {
        std::lock_guard g(lock_);
        // Set even when no device is in: during a reopen both ids are 0 and no SDL call follows,
        // but put_in reads held_ later and leaves the new devices paused.
        held_ = opened_.held = true;
        front = front_;
        rear = rear_;
    }
    if (front) SDL_PauseAudioDevice(front, 1);
    if (rear) SDL_PauseAudioDevice(rear, 1);
}

void AudioOutput::resume() {
    std::lock_guard paused(pause_lock_);
    SDL_AudioDeviceID front, rear;
    {
        std::lock_guard g(lock_);
        // During a reopen this flag is all that changes, and put_in then starts the new devices
        // itself.
        held_ = opened_.held = false;
        front = front_;
        rear = rear_;
    }
    if (front) SDL_PauseAudioDevice(front, 0);
    if (rear) SDL_PauseAudioDevice(rear, 0);
}

void AudioOutput::add_sound_commands(std::span<const m3::SentByte> bytes) {
    std::lock_guard g(lock_);
    // Without a front device no callback would take the bytes, and the queue would grow without
    // end.
    if (!front_) return;
    for (const m3::SentByte& b : bytes) clock_.events.push_back({b.byte, sample_time_of_cycle(b.end)});
}

void AudioOutput::set_levels(std::int32_t effects_level, std::int32_t music_level) {
    std::lock_guard g(lock_);
    // The levels are stored unclamped, so the getters return what was given and replace_source can
    // apply them to a new board.
    effects_level_ = effects_level;
    music_level_ = music_level;
    board_->set_levels(board_level(effects_level), board_level(music_level));
}

std::int32_t AudioOutput::effects_level() {
    std::lock_guard g(lock_);
    return effects_level_;
}

std::int32_t AudioOutput::music_level() {
    std::lock_guard g(lock_);
    return music_level_;
}

// The order of these three steps is the saved format, for writing and reading alike. The reserved
// field is written as 0, and what a load reads into it is ignored.
void transfer_sound_section(m3::State& s, SoundSource& source, std::vector<std::uint8_t>& queued) {
    source.transfer_state(s);
    std::uint64_t reserved = 0;
    s.value(reserved);
    s.byte_vector(queued);
}

// The lock is held throughout, so the callback cannot render between the board's state and the
// queue and leave the two out of step. When loading, bytes starts empty and is filled from the
// state.
void AudioOutput::save_sound_state(m3::State& s, std::uint64_t board_cycles) {
    std::lock_guard g(lock_);
    std::vector<std::uint8_t> bytes;
    if (!s.loading)
        for (const SoundEvent& e : clock_.events) bytes.push_back(e.byte);
    transfer_sound_section(s, *board_, bytes);
    if (!s.loading) return;
    // The times are not kept: the bytes count as sent now, and the callback places them anew.
    clock_.events.clear();
    const double now = sample_time_of_cycle(board_cycles);
    // All restored bytes get the same time and keep their order: three bytes loaded at sample time
    // 1000 are three events at 1000.
    for (std::uint8_t b : bytes) clock_.events.push_back({b, now});
    clock_.anchored = false;
}

// The source must not be null. Its levels are set before the exchange, so the first request it
// renders already uses them. Queue and anchor are reset under the same lock, which keeps bytes
// meant for the old board from reaching the new one. A board without music counts as not playing.
bool AudioOutput::replace_source(std::unique_ptr<SoundSource> source) {
    std::unique_ptr<SoundSource> old;
    bool playing = false;
    {
        std::lock_guard g(lock_);
        const std::optional<MusicState> music = board_->music_state();
        playing = music && music->playing;
        source->set_levels(board_level(effects_level_), board_level(music_level_));
        old = std::exchange(board_, std::move(source));
        clock_.events.clear();
        clock_.anchored = false;
    }
    return playing;  // the old boards go outside the lock
}

std::optional<MusicState> AudioOutput::music_state() {
    std::lock_guard g(lock_);
    return board_->music_state();
}

// Returns a copy, so the caller can read the names and flags together while a reopen changes the
// original.
AudioOutput::Streams AudioOutput::streams() {
    std::lock_guard g(lock_);
    return opened_;
}

std::uint64_t AudioOutput::frames_made() {
    std::lock_guard g(lock_);
    return clock_.frames_made;
}

std::size_t AudioOutput::queued_bytes() {
    std::lock_guard g(lock_);
    return clock_.events.size();
}

void AudioOutput::keep_feed_log(std::size_t capacity) {
    // Allocated before the lock is taken, so that a large capacity does not hold up the audio
    // callback.
    auto log = std::make_unique<FeedLog>(capacity);
    std::lock_guard g(lock_);
    log_ = std::move(log);
}

// Taking the log also ends the logging, since the callback then passes a null log. If none was
// kept, the result is a log of capacity 0.
FeedLog AudioOutput::take_feed_log() {
    std::unique_ptr<FeedLog> log;
    {
        std::lock_guard g(lock_);
        log = std::move(log_);
    }
    return log ? std::move(*log) : FeedLog(0);
}

// Holds lock_ for the whole rendering, so a call from another thread that needs it can wait for
// one request to finish: in stereo 512 frames of two 16-bit samples, or 2048 bytes. Zero bytes are
// silence in this signed format.
void fill_sound_stream(void* output, std::uint8_t* stream, int len) {
    auto& o = *static_cast<AudioOutput*>(output);
    std::lock_guard g(o.lock_);
    if (!o.front_ || len <= 0) {
        // Taken out for a reopen: nothing is rendered until the new devices are in.
        if (len > 0) std::memset(stream, 0, std::size_t(len));
        return;
    }
    // Built anew for each request because rear_ can change between requests; with no rear device a
    // null pointer is passed instead.
    const SdlRear rear{o.rear_};
    fill_stream_bytes(*o.board_, o.clock_, o.buffers_, o.mode_, stream, std::size_t(len), o.rear_ ? &rear : nullptr,
                      o.log_.get());
}

}  // namespace audio
