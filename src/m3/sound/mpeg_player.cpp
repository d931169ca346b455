/*
 * Turns command bytes into playback of a byte range of ROM and hands out resampled stereo samples.
 * decoder_command collects addresses, mode and volumes and starts or stops the track, while
 * next_frame pulls audio down a chain: it interpolates between two source samples, fetch takes the
 * next one from pcm, and decode_next_frame refills pcm when it runs dry. Both sides share playing,
 * position and stop_address: a stop lets the samples already in pcm play out, a start drops them.
 * After a load, reprime must run before the next frame is decoded.
 */
#include "m3/sound/mpeg_player.hpp"

#include <algorithm>
#include <vector>

namespace m3 {

MpegPlayer::MpegPlayer(const u8* rom_, std::size_t size)
    : rom(rom_),
      rom_size(u32(std::min<std::size_t>(size, 0xFFFFFFFFu))),
      decoder(std::make_unique<MpegDecoder>()),
      pcm(std::make_unique<i16[]>(pcm_samples)) {}

// Zeroed frame counters with playing off make the next fetch yield silence. looping, position and
// the loop bounds can stay, since start_track sets them before playing turns true again.
void MpegPlayer::reset() {
    parser_state = 0;
    start_address = 0;
    end_address = 0;
    mode = 0;
    playing = false;
    frame_samples = 0;
    frame_index = 0;
    volume_left = 255;
    volume_right = 255;
}

void MpegPlayer::start_track() {
    const u32 end = std::min(end_address, rom_size);
    // The end is exclusive. An empty or reversed range stops playback and is not counted as a
    // start.
    if (start_address >= end) {
        playing = false;
        return;
    }
    decoder->restart();
    tracks_started += 1;
    loop_start = position = start_address;
    stop_address = end;
    playing = true;
    looping = false;
    frame_samples = frame_index = 0;
}

// In state 0 the byte is a command; in any other state it is an operand. The bytes 0x14, 0x01,
// 0x23, 0x45 walk states 1, 2 and 3 and build 0x010000, 0x012300, then 0x012345.
void MpegPlayer::decoder_command(u8 byte) {
    decoder_bytes += 1;
    if (parser_state == 0) {
        switch (byte) {
        case 0x14: case 0x15: parser_state = 1; break;
        case 0x24: case 0x25: parser_state = 4; break;
        case 0x74: case 0x75: start_track(); break;
        case 0x84: case 0x85: playing = false; break;
        case 0xA0: parser_state = 7; break;
        case 0xA1: case 0xA7: parser_state = 10; break;
        case 0xA3: case 0xA5: case 0xB2: case 0xB5: parser_state = 13; break;
        case 0xA4: parser_state = 11; break;
        case 0xB0: case 0xB6: parser_state = 9; break;
        case 0xB1: parser_state = 8; break;
        case 0xB4: parser_state = 12; break;
        default: break;
        }
        return;
    }
    const u32 next[14] = {0, 2, 3, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    const u32 state = parser_state;
    parser_state = state < 14 ? next[state] : 0;
    switch (state) {
    case 1: start_address = u32(byte) << 16; break;
    case 2: start_address = (start_address & ~0xFF00u) | u32(byte) << 8; break;
    case 3:
        start_address = (start_address & ~0xFFu) | byte;
        // A loop start past the ROM would send the player reading beyond it: such a loop is not
        // taken and the track plays on to its end.
        if (playing && start_address < rom_size) {
            // position is left alone, so the current pass plays on to the new stop_address and
            // only then jumps. The end address is taken up here, so a loop's end has to be sent
            // before its start.
            loop_start = start_address;
            looping = true;
            stop_address = std::max(start_address, std::min(end_address, rom_size));
        }
        break;
    case 4: end_address = u32(byte) << 16; break;
    case 5: end_address = (end_address & ~0xFF00u) | u32(byte) << 8; break;
    case 6:
        end_address = (end_address & ~0xFFu) | byte;
        mode = 0;
        break;
    case 7: mode = byte ? 1 : 0; break;
    case 8: mode = byte ? 2 : 0; break;
    case 9: volume_left = byte; break;
    case 10: volume_right = byte; break;
    case 11:
        if (byte == 0x75) start_track();
        break;
    case 12:
        if (byte == 0x96) playing = false;
        break;
    default: break;
    }
}

// Needs position below stop_address, or the size wraps. A result above 0 with samples at 0 means
// bytes were passed without audio, and the caller steps on.
MpegPlayer::u32 MpegPlayer::decode_at(int& samples, MpegHeader& header) {
    samples = 0;
    const MpegFind f = find_mpeg_frame(rom + position, stop_address - position);
    if (f.found) {
        int ch = 1;
        samples = decoder->decode(rom + position + f.offset, u32(f.header.length), pcm.get(), ch);
        header = f.header;
        header.channels = ch;
    }
    return f.consumed;
}

bool MpegPlayer::decode_next_frame() {
    // The limit keeps a loop range that holds no decodable frame from spinning forever; after
    // eight tries the track ends.
    for (int attempt = 0; attempt < 8 && playing; ++attempt) {
        // The sum is 64-bit so that a position near 4 GB cannot wrap. With a stop of 0x1000, 0xFFB
        // still decodes and 0xFFC counts as the end.
        if (std::uint64_t(position) + 4 >= stop_address) {
            if (!looping) break;
            position = loop_start;
        }
        int samples = 0;
        MpegHeader h;
        const u32 length = position < stop_address ? decode_at(samples, h) : 0;
        if (length < 1) {
            if (!looping) break;
            position = loop_start;
            continue;
        }
        position += length;
        if (samples > 0) {
            frame_samples = samples;
            frame_index = 0;
            channels = std::max(h.channels, 1);
            layer = h.layer;
            sample_rate = h.sample_rate;
            return true;
        }
    }
    playing = false;
    return false;
}

void MpegPlayer::fetch() {
    if (frame_index >= frame_samples && (!playing || !decode_next_frame())) {
        next_left = next_right = 0;
        return;
    }
    // With one channel, first and last are the same sample, so mono reaches both sides. Volume 255
    // is unity: 1000 at 128 gives 501.
    const i16* s = pcm.get() + frame_index * channels;
    frame_index += 1;
    const i32 first = s[0], last = s[channels - 1];
    switch (mode) {
    case 1: next_left = next_right = first * volume_left / 255; break;
    case 2: next_left = next_right = last * volume_right / 255; break;
    default:
        next_left = first * volume_left / 255;
        next_right = last * volume_right / 255;
        break;
    }
}

std::pair<MpegPlayer::i16, MpegPlayer::i16> MpegPlayer::next_frame() {
    auto lerp = [this](i32 a, i32 b) {
        // A difference of up to 65535 times the phase overflows 32 bits, hence the 64-bit product.
        // From 0 to 1000 at phase 47554 this gives 725.
        const i32 v = a + i32((std::int64_t(b - a) * phase) >> 16);
        return i16(std::clamp(v, -32768, 32767));
    };
    const std::pair<i16, i16> out{lerp(prev_left, next_left), lerp(prev_right, next_right)};
    phase += step;
    while (phase > 0xFFFF) {
        phase -= 0x10000;
        prev_left = next_left;
        prev_right = next_right;
        fetch();
    }
    return out;
}

void MpegPlayer::reprime() {
    decoder->restart();
    if (!playing) return;
    // The frames to decode again, oldest first: (start, length).
    std::vector<std::pair<u32, u32>> frames;

    // A track that has not looped played straight from its start: walk it forward the way the player
    // stepped. Priming from the start itself (a short way in), or with a count that matches the frames
    // played modulo 8, leaves the synthesis filter's ring at the same place as an unbroken run, which
    // makes the output identical.
    if (!looping && position >= loop_start) {
        std::vector<std::pair<u32, u32>> recent;
        std::uint64_t played = 0;
        u32 at = loop_start;
        while (at < position && std::uint64_t(at) + 4 < stop_address) {
            const MpegFind f = find_mpeg_frame(rom + at, stop_address - at);
            if (!f.consumed) break;
            if (f.found) {
                if (recent.size() == 12) recent.erase(recent.begin());
                recent.emplace_back(at + f.offset, u32(f.header.length));
                ++played;
            }
            at += f.consumed;
        }
        if (at == position) {
            // The count skips a multiple of 8 frames and never exceeds the 12 kept: 30 played
            // gives 6, skipping 24.
            const std::size_t k = played <= 11 ? std::size_t(played) : std::size_t(4 + (played - 4) % 8);
            frames.assign(recent.end() - std::ptrdiff_t(k), recent.end());
        }
    }

    // Otherwise walk back from `position`: each earlier frame must end exactly where the next one
    // starts. Frames before the loop start were never decoded since the track started there.
    if (frames.empty()) {
        u32 at = position;
        const u32 longest = 2881;  // the longest frame any layer and rate can have, plus its padding
        while (int(frames.size()) < reprime_frames && at >= loop_start + 4) {
            bool found = false;
            const u32 low = std::max(at > longest ? at - longest : 0, loop_start);
            // Tries starts from at - 4, the last place a header fits, down to low inclusive.
            // Decrementing inside the test keeps a low of 0 from wrapping.
            for (u32 q = at - 4 + 1; q-- > low;) {
                MpegHeader h;
                if (parse_mpeg_header(rom + q, h) && q + u32(h.length) == at) {
                    frames.insert(frames.begin(), {q, u32(h.length)});
                    at = q;
                    found = true;
                    break;
                }
            }
            if (!found) break;
        }
    }

    // Decoding goes to scratch because pcm may still hold a half-played frame that fetch continues
    // from.
    i16 scratch[pcm_samples];
    for (auto [at, length] : frames) {
        int ch = 1;
        decoder->decode(rom + at, length, scratch, ch);
    }
}

}  // namespace m3
