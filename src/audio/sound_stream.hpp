// The heart of the sound stream's callback: it plays the sound board forward by the frames the
// device asks for and feeds it, on the way, the command bytes the main board sent, each at the frame
// that matches the moment it was sent.
//
// The picture runs at the arcade's 57.52416 frames a second and the sound at 44,100 frames a second,
// so one arcade frame is 766.634 sound frames. A byte's time is on the main board's clock; an offset
// turns it into a frame of this stream, chosen so that the first byte plays one arcade frame after
// the frame being rendered when it is met. That lead absorbs the jitter between the board thread,
// which hands the bytes over once a frame, and the device, which pulls a buffer at a time. The
// offset is set again only when a byte falls behind the stream or more than four arcade frames ahead
// of it; in between every byte keeps its spacing to the others.
//
// Written over any board with render, receive and midi_waiting, so that tests can watch where each
// byte lands.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace audio {

inline constexpr double kLead = 766.6344019625841;          // one arcade frame, in sound frames
inline constexpr double kLargestLead = 3066.5376078503364;  // four arcade frames
inline constexpr unsigned kMidiFillLimit = 191;             // of the board's 256-byte MIDI input
inline constexpr std::uint32_t kRearQueueLimit = 12266;     // bytes: about four arcade frames of stereo
inline constexpr int kSampleRate = 44100;
inline constexpr std::uint64_t kBoardClock = 166'000'000;  // the main board's PowerPC

// The sound frame (at 44,100 Hz) of a main-board cycle, with its fraction. Whole seconds and the
// remainder apart, so that no product overflows 64 bits whatever the count.
inline double sample_time_of_cycle(std::uint64_t cycle) {
    const std::uint64_t seconds = cycle / kBoardClock, rest = cycle % kBoardClock;
    return double(seconds * kSampleRate) + double(rest * kSampleRate) / double(kBoardClock);
}

struct SoundEvent {
    std::uint8_t byte;
    double time;  // sound frames on the main board's clock
};

// Where the callback stands: the bytes still to feed, the frames made so far, and the offset from
// the main board's clock to this stream's.
struct StreamClock {
    std::deque<SoundEvent> events;
    std::uint64_t frames_made = 0;
    double offset = 0;
    bool anchored = false;
};

// What qdev and the tests watch: each byte with the frame it was fed at, and the rear clears. It is
// sized up front, so that keeping it allocates nothing in the callback; entries past the capacity
// are dropped (and counted).
struct FeedLog {
    struct Fed {
        std::uint8_t byte;
        std::uint64_t frame;
    };
    std::vector<Fed> fed;
    std::size_t capacity = 0;
    std::uint64_t dropped = 0;
    std::uint64_t rear_clears = 0;

    explicit FeedLog(std::size_t capacity_ = 4096) : capacity(capacity_) { fed.reserve(capacity); }
    void add(std::uint8_t byte, std::uint64_t frame) {
        if (fed.size() < capacity)
            fed.push_back({byte, frame});
        else
            dropped += 1;
    }
};

// Renders `count` frames of `channels` (2 or 4) into `out` and moves the clock on by `count`,
// feeding the due bytes between renders while the board's MIDI input has room. Rendering stops only
// at bytes, so a buffer without bytes is rendered in one piece.
template <class Board>
void render_scheduled(Board& board, StreamClock& clock, std::int16_t* out, std::size_t count, int channels,
                      FeedLog* log = nullptr) {
    std::size_t l = 0;
    while (l < count) {
        std::size_t m = count;
        while (!clock.events.empty() && unsigned(board.midi_waiting()) <= kMidiFillLimit) {
            const SoundEvent& e = clock.events.front();
            const double u = double(clock.frames_made + l);
            double v = clock.offset + e.time;
            if (!clock.anchored || v < u || v > u + kLargestLead) {
                v = u + kLead;
                clock.offset = v - e.time;
                clock.anchored = true;
            }
            const double ahead = v - double(clock.frames_made);
            if (ahead >= double(count)) break;
            const std::size_t at = std::size_t(ahead);
            if (at > l) {
                m = at;
                break;
            }
            board.receive(e.byte);
            if (log) log->add(e.byte, clock.frames_made + l);
            clock.events.pop_front();
        }
        board.render(out + l * std::size_t(channels), m - l, channels);
        l = m;
    }
    clock.frames_made += count;
}

// The speaker layouts, as the `speakers` setting numbers them.
enum Speakers : int { stereo = 0, four_channels = 1, two_outputs = 2 };
// A stored value out of range plays stereo.
inline int layout_of(int speakers) { return speakers == four_channels || speakers == two_outputs ? speakers : stereo; }

// Four channels go out as a 5.1 stream (front left, front right, centre, LFE, rear left, rear
// right): a 4-channel stream is labelled front, centre and LFE by some sound servers, which would put
// the rear pair in the wrong speakers, while a 6-channel one is downmixed or remapped correctly.
inline constexpr int kWideChannels = 6;

inline int output_frame_bytes(int mode) { return mode == four_channels ? 2 * kWideChannels : 4; }
inline int rendered_channels(int mode) { return mode == stereo ? 2 : 4; }

// The working buffers; they keep their capacity between calls, so a steady stream allocates nothing.
struct StreamBuffers {
    std::vector<std::int16_t> mix;    // the board's frames, 2 or 4 channels
    std::vector<std::int16_t> front;  // Four channels: the 6-channel frames; Two outputs: the front pair
    std::vector<std::int16_t> rear;   // Two outputs: the rear pair
};

// Fills exactly `len` bytes of the front stream for the layout `mode` (rendering whole frames, the
// last one cut when `len` is not a multiple of a frame). In Two outputs the same frames' rear pair
// goes to `rear` when there is one, which is first cleared when it already holds more than
// kRearQueueLimit bytes (a rear device that stopped playing must not make its queue grow without
// end). `Rear` has queued() in bytes, clear() and queue(data, bytes).
template <class Board, class Rear>
void fill_stream_bytes(Board& board, StreamClock& clock, StreamBuffers& b, int mode, std::uint8_t* stream,
                       std::size_t len, Rear* rear, FeedLog* log = nullptr) {
    const std::size_t frame_bytes = std::size_t(output_frame_bytes(mode));
    const std::size_t count = (len + frame_bytes - 1) / frame_bytes;
    const int channels = rendered_channels(mode);
    if (b.mix.size() < count * std::size_t(channels)) b.mix.resize(count * std::size_t(channels));
    render_scheduled(board, clock, b.mix.data(), count, channels, log);
    const std::int16_t* m = b.mix.data();
    auto copy_out = [&](const std::int16_t* from) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(from);
        std::copy(p, p + len, stream);
    };
    if (mode == stereo) {
        copy_out(m);
        return;
    }
    if (b.front.size() < count * std::size_t(kWideChannels)) b.front.resize(count * std::size_t(kWideChannels));
    std::int16_t* f = b.front.data();
    if (mode == four_channels) {
        for (std::size_t i = 0; i < count; ++i, m += 4, f += kWideChannels) {
            f[0] = m[0], f[1] = m[1], f[2] = 0, f[3] = 0, f[4] = m[2], f[5] = m[3];
        }
        copy_out(b.front.data());
        return;
    }
    if (b.rear.size() < count * 2) b.rear.resize(count * 2);
    std::int16_t* r = b.rear.data();
    for (std::size_t i = 0; i < count; ++i, m += 4, f += 2, r += 2) {
        f[0] = m[0], f[1] = m[1], r[0] = m[2], r[1] = m[3];
    }
    copy_out(b.front.data());
    if (!rear) return;
    if (rear->queued() > kRearQueueLimit) {
        rear->clear();
        if (log) log->rear_clears += 1;
    }
    rear->queue(b.rear.data(), std::uint32_t(count * 4));
}

}  // namespace audio
