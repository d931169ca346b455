/*
 * Shared helpers for logging, timing, reading big-endian memory and drawing text. Marks and
 * stopwatches read one steady clock, so their times can be compared. Centred text is first given a
 * scale that fits, then placed in units of that scale, then drawn as rectangles.
 */
#include "helpers.hpp"

#include "font8x8.hpp"
#include "platform/thread.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

void program_log(const std::string& text) {
    // One stdio call holds the stream's lock for the whole line.
    std::fprintf(stdout, "quarrend: %s\n", text.c_str());
}

void name_thread(std::string_view name) {
    platform::ensure_signal_stack();
    platform::set_system_thread_name(name);
}

std::vector<FrameMark> frame_marks;
bool frame_marking = false;

void sleep_ms(int64_t ms) {
    // sleep_for sleeps again for what is left when a signal interrupts it.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t steady_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void mark(const char* label) {
    if (frame_marking) frame_marks.push_back({label, steady_now_ns()});
}

Stopwatch start_stopwatch(double* total) { return {total, steady_now_ns()}; }

// Adds seconds to the watch's total, which must still exist. The start time is kept, so a second
// call on one watch counts the first stretch again.
void add_elapsed(const Stopwatch& watch) {
    *watch.total += static_cast<double>(steady_now_ns() - watch.start_ns) / 1e9;
}

uint32_t read_be32(const uint8_t* ram, uint32_t a) {
    return uint32_t(ram[a]) << 24 | uint32_t(ram[a + 1]) << 16 | uint32_t(ram[a + 2]) << 8 | ram[a + 3];
}

// Reads a big-endian value from memory whose 32-bit words are stored byte-reversed. Flipping each
// byte's address on its own lets the read cross words: a = 2 takes bytes 1, 0, 7 and 6.
uint32_t read_be32_swapped(const uint8_t* base, uint32_t a) {
    return uint32_t(base[a ^ 3]) << 24 | uint32_t(base[(a + 1) ^ 3]) << 16 | uint32_t(base[(a + 2) ^ 3]) << 8 |
           base[(a + 3) ^ 3];
}

bool seat_speaks(const uint8_t* ram, unsigned seat) {
    if (seat >= ram[0x10065A]) return false;
    uint32_t bit = 0x80000000u >> seat;
    if (read_be32(ram, 0x14002C) & bit) return false;
    return (read_be32(ram, 0x140128) & bit) == 0;
}

uint64_t input_frame(uint64_t clock_frame, const SteppedBoard& board, uint64_t steps) {
    if (!board.held || board.held_start == 0) return clock_frame - board.frame_offset;
    if (const auto it = board.frames.find(steps); it != board.frames.end()) return it->second;
    // With no frame recorded for this step, walks on from held_start, counting only frames not in
    // left_out. With held_start 100, counted 5, steps 7 and frame 101 left out, 102 is the sixth
    // and 103 the seventh, so 103 is returned.
    uint64_t frame = board.held_start;
    for (uint64_t count = board.counted; count < steps;) {
        ++frame;
        if (!board.left_out.count(frame)) ++count;
    }
    return frame;
}

double mean_of_last(const std::deque<uint64_t>& samples, int n) {
    // A negative n becomes 0 before the cast, which would otherwise make it huge and take every
    // sample.
    size_t take = n <= 0 ? 0 : std::min(samples.size(), static_cast<size_t>(n));
    if (take == 0) return 0.0;
    double sum = 0;
    for (size_t i = samples.size() - take; i < samples.size(); ++i) sum += static_cast<double>(samples[i]);
    return sum / static_cast<double>(take);
}

// Drops the scale by whole steps until the text fits 95% of the width: 40 characters on 1,000
// pixels at 4 need 1,280, at 3 need 960, at 2 need 640, so 2 is used. It stops at 1 or below even
// if the text is still too wide.
float centred_text_scale(size_t chars, int output_width, float scale) {
    if (scale <= 1) return scale;
    while (8.0f * static_cast<float>(chars) * scale > 0.95f * static_cast<float>(output_width)) {
        scale -= 1;
        if (scale <= 1) break;
    }
    return scale;
}

void draw_text_at(SDL_Renderer* renderer, const std::string& text, float x, float y, uint8_t red, uint8_t green,
                  uint8_t blue) {
    SDL_SetRenderDrawColor(renderer, red, green, blue, 255);
    // One 1x1 rectangle per lit pixel: under the render scale each becomes a scale-sized block.
    std::vector<SDL_FRect> points;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Keeps the glyph index within 0 to 94. Text is taken byte by byte, so a multi-byte UTF-8
        // character shows as several question marks.
        if (c < 32 || c > 126) c = '?';
        const unsigned char* glyph = kFont8x8[c - 32];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (glyph[row] & (0x80 >> col))
                    points.push_back({x + 8.0f * static_cast<float>(i) + static_cast<float>(col),
                                      y + static_cast<float>(row), 1.0f, 1.0f});
    }
    if (!points.empty()) SDL_RenderFillRectsF(renderer, points.data(), static_cast<int>(points.size()));
}

TextRect draw_centred_text(SDL_Renderer* renderer, const std::string& text, float yf, float scale, uint8_t red,
                           uint8_t green, uint8_t blue) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    float width = 8.0f * static_cast<float>(text.size());
    scale = centred_text_scale(text.size(), w, scale);
    SDL_RenderSetScale(renderer, scale, scale);
    // SDL multiplies coordinates by the render scale, so the output size is divided by it first.
    // For 40 characters at scale 2 on 1,000 pixels, x is (500 - 320) / 2 = 90, returned as pixel
    // 180.
    float x = (static_cast<float>(w) / scale - width) * 0.5f;
    float y = static_cast<float>(h) * yf / scale;
    draw_text_at(renderer, text, x, y, red, green, blue);
    SDL_RenderSetScale(renderer, 1, 1);
    return {x * scale, y * scale, width * scale, 8 * scale};
}

std::string controller_list_text(const std::vector<SDL_GameController*>& pads) {
    std::string t = std::string("Quarrend ") + program_version + "\n";
    t += "pads in the game's list: " + std::to_string(pads.size()) + "\n";
    for (SDL_GameController* pad : pads) {
        const char* name = pad ? SDL_GameControllerName(pad) : nullptr;
        t += std::string("  ") + (name ? name : "?") + "\n";
    }
    return t;
}
