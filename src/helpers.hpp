// Small helpers that the main function and the subsystems around it share: the version text, the
// arcade frame period, the log sink, the system's thread names, frame marks, time measures, reads
// of guest memory in the board's byte order, text drawn without the GPU, and the pads' list text.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* program_version = "0.2.1";

// The Model 3 runs at 57.52416 frames a second; a slow frame takes more than 1.5 periods.
inline constexpr double kArcadeFramePeriodMs = 1000.0 / 57.52416;
inline constexpr double kSlowFrameMs = 1.5 * kArcadeFramePeriodMs;

// Writes "quarrend: <text>\n" to standard output in one locked call (the log copies it).
void program_log(const std::string& text);

// Names the calling thread for the system (debuggers, top: "window", "game", "smooth matching");
// the system keeps 15 bytes. The full names of crash and hang texts are tools::report::name_thread's.
void name_thread(std::string_view name);

// Frame marks of the main loop, recorded only while marking is on (with the smooth-motion log).
struct FrameMark {
    const char* label;  // a static string
    uint64_t time_ns;   // steady clock
};
extern std::vector<FrameMark> frame_marks;
extern bool frame_marking;
void mark(const char* label);

struct Stopwatch {
    double* total;  // seconds, owned by the caller
    uint64_t start_ns;
};
uint64_t steady_now_ns();
// Sleeps that many milliseconds (nothing for 0 or less); a signal does not cut it short.
void sleep_ms(int64_t ms);
Stopwatch start_stopwatch(double* total);
void add_elapsed(const Stopwatch& watch);

// The four bytes of work RAM at a guest address as a big-endian value (the caller keeps the address
// inside work RAM).
uint32_t read_be32(const uint8_t* work_ram, uint32_t address);
// The same from a copy kept as host-order 32-bit words (guest byte x at host offset x ^ 3); any
// alignment.
uint32_t read_be32_swapped(const uint8_t* copy_base, uint32_t address);

// Whether the game lets a seat's cabinet speak on the link this frame, from its work RAM: the seat
// must be below the game's seat count (byte 0x10065A), not held back (word 0x14002C) and clear in
// the word at 0x140128.
bool seat_speaks(const uint8_t* work_ram, unsigned seat);

// A cabinet of one-board mode as its stepping clock counts it: normally the clock's frame less the
// board's offset; in held mode the steps count from the held start frame, the left-out frames not
// counted, each step's frame kept once known.
struct SteppedBoard {
    bool held = false;
    uint64_t held_start = 0;
    uint64_t counted = 0;                  // steps counted so far
    std::map<uint64_t, uint64_t> frames;   // step -> its frame, once counted
    std::set<uint64_t> left_out;
    uint64_t frame_offset = 0;
};
// The frame whose inputs the board's step `steps` takes.
uint64_t input_frame(uint64_t clock_frame, const SteppedBoard& board, uint64_t steps);

// Mean of the newest min(n, count) samples; 0.0 when that is 0.
double mean_of_last(const std::deque<uint64_t>& samples, int n);

struct TextRect {
    float x, y, w, h;
};
// Draws text centred across the renderer's output at a vertical fraction, in the built-in 8x8
// font, shrinking the scale while it is wider than 95% of the output (never below 1).
TextRect draw_centred_text(SDL_Renderer* renderer, const std::string& text, float y_fraction, float scale,
                           uint8_t red, uint8_t green, uint8_t blue);
// Draws text with its top-left corner at (x, y) in the renderer's current (scaled) units.
void draw_text_at(SDL_Renderer* renderer, const std::string& text, float x, float y, uint8_t red, uint8_t green,
                  uint8_t blue);
// The scale draw_centred_text ends up using for a text of that many bytes on an output that wide.
float centred_text_scale(size_t chars, int output_width, float scale);

// "Quarrend <version>\n", "pads in the game's list: <n>\n", then "  <name>\n" per pad.
std::string controller_list_text(const std::vector<SDL_GameController*>& pads);
