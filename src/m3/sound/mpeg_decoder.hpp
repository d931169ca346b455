// MPEG audio frames for the music board: our own frame-header parse, which decides where every frame
// starts and how long it is, and a one-frame-at-a-time decoder over libmpg123.
//
// libmpg123 buffers what it is fed, so it never tells us frame boundaries; the player steps through
// the ROM by our parse and feeds the decoder exactly one whole frame at a time. The decoder is created
// by name with the plain C core and gapless and Info-frame handling off, so every PC decodes the same
// bits.
#pragma once

#include <cstddef>
#include <cstdint>

struct mpg123_handle_struct;

namespace m3 {

struct MpegHeader {
    int layer = 0;        // 1..3
    int channels = 0;     // 1 or 2
    int sample_rate = 0;  // Hz
    int samples = 0;      // per channel in the frame
    int length = 0;       // bytes, header included
};

// Parses the four header bytes at `p`; false when they are not a frame header we can step over
// (free-format frames included: their length is not in the header).
bool parse_mpeg_header(const std::uint8_t* p, MpegHeader& header);

struct MpegFind {
    std::uint32_t consumed = 0;  // bytes from the start of the search to the end of the frame (or of
                                 // the junk skipped when no frame is found); 0 when nothing can be read
    std::uint32_t offset = 0;    // where the frame's header starts, relative to the search
    MpegHeader header;
    bool found = false;
};

// Finds the next frame in `size` bytes. A frame at the first byte needs only to fit; one found after
// junk must be followed by a matching header (or end the data), so that junk bytes that look like a
// header are not taken for a frame. The search is bounded so bad data costs little.
MpegFind find_mpeg_frame(const std::uint8_t* p, std::uint32_t size);

class MpegDecoder {
public:
    MpegDecoder();
    ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    // Starts a new stream: every buffer of the decoder back to its initial state.
    void restart();
    // Decodes one whole frame into `pcm` (interleaved, up to 2304 samples). Returns the samples per
    // channel (0 when the decoder gave nothing) and sets `channels`.
    int decode(const std::uint8_t* frame, std::uint32_t length, std::int16_t* pcm, int& channels);

private:
    mpg123_handle_struct* handle = nullptr;
};

}  // namespace m3
