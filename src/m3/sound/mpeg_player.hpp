// The music board's MPEG player: the byte-wise command interpreter that the board's 68000 writes to,
// track start, stop and looping over byte ranges of the MPEG ROM, frame decoding, and one 16-bit stereo
// frame per 44,100 Hz output tick through per-side volume, a channel mode and a fixed-step linear
// resampler. It lives inside the music board (dsb2.hpp), whose record saves its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "m3/sound/mpeg_decoder.hpp"

namespace m3 {

class MpegPlayer {
public:
    using u8 = std::uint8_t;
    using u32 = std::uint32_t;
    using i16 = std::int16_t;
    using i32 = std::int32_t;

    // The MPEG ROM is not owned; it outlives the player.
    MpegPlayer(const u8* rom, std::size_t rom_size);

    void decoder_command(u8 byte);
    std::pair<i16, i16> next_frame();
    void start_track();
    // The board reset's part: the command state and the track stop; the decoded frame, the place in
    // the ROM and the resampler stay.
    void reset();
    // After a load: brings the decoder to the state it would have at `position` by decoding a few
    // frames before it, found by a backward search whose frame lengths chain exactly onto `position`.
    void reprime();
    // Decodes the next frame of the track into `pcm` (up to 8 attempts); false when the track ended.
    bool decode_next_frame();

    const u8* rom;
    u32 rom_size;  // bounded to 4 GB: addresses are 32-bit

    std::uint64_t tracks_started = 0;
    std::uint64_t decoder_bytes = 0;
    u32 parser_state = 0;
    u32 start_address = 0;
    u32 end_address = 0;
    u8 mode = 0;
    u8 volume_left = 255;
    u8 volume_right = 255;
    bool playing = false;
    bool looping = false;
    u32 loop_start = 0;
    u32 stop_address = 0;
    u32 position = 0;
    std::unique_ptr<MpegDecoder> decoder;
    std::unique_ptr<i16[]> pcm;  // 2304 samples, interleaved by channel
    i32 frame_samples = 0;
    i32 frame_index = 0;
    i32 channels = 2;
    i32 layer = 0;
    i32 sample_rate = 0;
    i32 prev_left = 0, prev_right = 0;
    i32 next_left = 0, next_right = 0;
    u32 phase = 0;

    static constexpr int pcm_samples = 2304;
    static constexpr u32 step = 47554;  // 1/65536 source samples per output frame: ~32 kHz into 44.1 kHz
    static constexpr int reprime_frames = 4;

private:
    void fetch();
    // Decodes the frame found at `position`, returns the bytes it took (0 when none was found).
    u32 decode_at(int& samples, MpegHeader& header);
};

}  // namespace m3
