/*
 * Finds whole MPEG audio frames in a byte buffer and decodes them to 16-bit samples with
 * libmpg123. The header parser gives a frame's length, the search uses it to step over junk and to
 * say how many bytes were used up, and the decoder takes one such frame at a time. The decoder
 * carries state from frame to frame, so frames must go in by stream order, with a restart before
 * an unrelated stream.
 */
#include "m3/sound/mpeg_decoder.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace m3 {
namespace {

// Bitrates in kbit/s by [MPEG-1 or not][layer - 1][index].
constexpr int bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Sample rates by [version: MPEG-1, MPEG-2, MPEG-2.5][index].
constexpr int sample_rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Junk scanned per search before giving up on finding a frame.
constexpr std::uint32_t search_limit = 0x10000;

// The masks leave out the CRC bit, bitrate and padding, which may differ between frames of one
// stream.
bool compatible(const std::uint8_t* a, const std::uint8_t* b) {
    // Same version, layer and sample rate.
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

}  // namespace

// Needs four readable bytes at p. The length it gives includes the header; h is meaningful only
// when it returns true.
bool parse_mpeg_header(const std::uint8_t* p, MpegHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version_bits = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer_bits = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int rate_index = (p[2] >> 4) & 0xF;
    const int freq_index = (p[2] >> 2) & 3;
    // Rate index 0 is free format, whose length can't be worked out from the header; the others
    // are reserved or invalid values.
    if (version_bits == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 || freq_index == 3) return false;
    const int version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
    const bool lsf = version != 0;
    const int padding = (p[2] >> 1) & 1;
    h.layer = 4 - layer_bits;
    h.sample_rate = sample_rates[version][freq_index];
    h.channels = ((p[3] >> 6) & 3) == 3 ? 1 : 2;
    const int bitrate = bitrates[lsf][h.layer - 1][rate_index] * 1000;
    if (h.layer == 1) {
        h.samples = 384;
        h.length = (12 * bitrate / h.sample_rate + padding) * 4;
    } else if (h.layer == 2) {
        h.samples = 1152;
        // For example, 192 kbit/s at 44,100 Hz gives 626 bytes, or 627 with padding.
        h.length = 144 * bitrate / h.sample_rate + padding;
    } else {
        h.samples = lsf ? 576 : 1152;
        h.length = (lsf ? 72 : 144) * bitrate / h.sample_rate + padding;
    }
    return h.length >= 4;
}

MpegFind find_mpeg_frame(const std::uint8_t* p, std::uint32_t size) {
    MpegFind r;
    if (size < 4) return r;
    // Stops four bytes before the end, so a header is never read past the buffer.
    const std::uint32_t last = std::min(size - 4, search_limit);
    for (std::uint32_t i = 0; i <= last; ++i) {
        MpegHeader h;
        if (!parse_mpeg_header(p + i, h) || std::uint64_t(i) + std::uint32_t(h.length) > size) continue;
        const std::uint32_t end = i + std::uint32_t(h.length);
        // Junk can look like a header, so after any skipped byte the following frame must agree.
        // At offset 0, or with too little data left to look, the header is accepted alone.
        if (i > 0 && end + 4 <= size) {
            MpegHeader next;
            if (!parse_mpeg_header(p + end, next) || !compatible(p + i, p + end)) continue;
        }
        r.found = true;
        r.offset = i;
        r.header = h;
        r.consumed = end;
        return r;
    }
    // When the whole buffer was searched, its last three bytes are left over, as a header could
    // begin there.
    r.consumed = last + 1;  // the junk looked at
    return r;
}

MpegDecoder::MpegDecoder() {
    mpg123_init();  // a no-op on current libraries, needed by older ones
    int error = 0;
    handle = mpg123_new("generic", &error);
    if (!handle) throw std::runtime_error(std::string("the MPEG decoder could not start: ") + mpg123_plain_strerror(error));
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    // The info frame is decoded like any other and no following header is awaited, which keeps one
    // frame out for each frame in.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD | MPG123_QUIET, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    // Only 16-bit output is allowed, which decode relies on when it counts two bytes per sample.
    for (size_t i = 0; i < count; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    restart();
}

MpegDecoder::~MpegDecoder() { mpg123_delete(handle); }

void MpegDecoder::restart() {
    mpg123_close(handle);
    mpg123_open_feed(handle);
}

// Returns samples per channel, or 0 if nothing was decoded, and then leaves channels alone. pcm
// needs room for 2304 values, 1152 stereo pairs.
int MpegDecoder::decode(const std::uint8_t* frame, std::uint32_t length, std::int16_t* pcm, int& channels) {
    if (mpg123_feed(handle, frame, length) != MPG123_OK) return 0;
    int samples = 0;
    // One whole frame in gives one frame out; anything more the decoder still holds is drained so it
    // cannot shift later frames.
    for (int guard = 0; guard < 8; ++guard) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(handle, &num, &audio, &bytes);
        // A format change is reported without audio, so the next call fetches the frame itself.
        if (r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_OK) break;
        long rate = 0;
        int ch = 0, encoding = 0;
        mpg123_getformat(handle, &rate, &ch, &encoding);
        if (samples || ch < 1 || ch > 2 || !audio) continue;
        // Dividing and multiplying by ch drops an incomplete last stereo pair.
        const size_t n = std::min<size_t>(bytes / 2, 2304) / size_t(ch) * size_t(ch);
        std::memcpy(pcm, audio, n * 2);
        channels = ch;
        samples = int(n / size_t(ch));
    }
    return samples;
}

}  // namespace m3
