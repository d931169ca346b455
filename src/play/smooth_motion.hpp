// Smooth motion in the main loop: with it on and the 3D drawn on the GPU, pictures come at the
// display's rate, each placed by a clock between the last two frames the game finished; the 3D is
// the newer frame blended back to that point (through the matcher thread's result, or guessed) and
// the 2D layers are shifted by the same fraction. Once a second the display period is read again,
// the rate drops to half while a fast display keeps missing refreshes, and the smooth-motion log
// gets its statistics line.
//
// The main loop owns one SmoothMotion; what it draws with and when it is are behind
// SmoothPictureIo, so the clock and the rate control run the same under a test's fake clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "m3/real3d/scene.hpp"
#include "m3/smoothing/smooth_matcher.hpp"

struct SDL_Window;

// The environment switches of smooth motion, read once.
struct SmoothEnv {
    double hz = 0;             // QUARREND_SMOOTH_HZ: the display rate to assume (0: ask the display)
    bool full = false;         // QUARREND_SMOOTH_FULL: never drop to half rate
    double slow_ms = 100;      // QUARREND_SMOOTH_SLOW_MS: a pass longer than this is logged
    bool guess = false;        // QUARREND_SMOOTH_GUESS: guess the picture between, without the matcher
    bool camera_only = false;  // QUARREND_SMOOTH_CAMERA_ONLY: the matcher pairs the camera only
    bool frame_split = false;  // QUARREND_FRAME_SPLIT: split timing of the 3D drawing
};
const SmoothEnv& smooth_env();

// The refresh rate of the window's display in whole hertz (0 when the display doesn't say), or
// nothing when there is no display mode.
std::optional<int> display_refresh_hz(SDL_Window* window);

// What the frame take leaves for the 3D path.
struct SmoothFrame {
    uint64_t taken = 0, taken_sub = 0;  // the frame record held, and its sub-count
    uint64_t previous = 0;              // the one held before the last take
    int64_t take_time = 0;              // steady ns of the last take
    int32_t shift_x = 0, shift_y = 0;   // how far the 2D layers moved from previous to taken
    uint64_t last_drawn = 0;            // the frame whose 3D was last drawn unblended (0 forces a draw)
    bool no_3d = false;                 // the held record shows no 3D
};

// What the 3D path draws with.
class SmoothPictureIo {
public:
    virtual ~SmoothPictureIo() = default;
    virtual int64_t now() = 0;  // steady ns
    virtual void draw_held_3d() = 0;
    // The held record with its scene replaced by this one.
    virtual void draw_3d(const m3::Real3dScene& scene) = 0;
    virtual void compose_and_present(float shift_x, float shift_y) = 0;
    virtual void mark(const char* label) = 0;
    virtual const std::vector<FrameMark>& marks() = 0;
    // One line of the smooth-motion log (ends with a newline); flushed.
    virtual void log(const std::string& line) = 0;
    // The split-timing counters (µs drawing, draws, µs composing).
    virtual void add_split(uint64_t draw_us, uint64_t draws, uint64_t compose_us) = 0;
};

struct SmoothStatistics {
    uint64_t pictures = 0, between = 0, frame_before = 0;
    uint64_t steps = 0;
    double step_sum = 0, step_squares = 0;
    double longest_gap = 0;
    double drawing = 0, blending = 0, presenting = 0;  // seconds
};

class SmoothMotion {
public:
    static constexpr double kFramePeriod = 1.0 / 57.52416;

    explicit SmoothMotion(const SmoothEnv& env = smooth_env());
    ~SmoothMotion();

    // The frame take: before the held record is swapped for the game's newest (the guesser keeps
    // a copy), and after, with the new record's scene, number and sub-count (to the matcher).
    void before_take(const m3::Real3dScene& held);
    void after_take(const m3::Real3dScene& held, uint64_t frame, uint64_t sub);

    // One picture on the 3D path: the clock and the blend (smooth on), the held 3D drawn once per
    // new frame otherwise, compose and present, and the slow-pass line (log on). pass_time is the
    // loop's, updated where the loop's is.
    void draw_picture(bool smooth_on, bool log_on, SmoothFrame& frame, const m3::Real3dScene& held, int64_t& pass_time,
                      SmoothPictureIo& io);

    // Once a second, in this order. take_missed gives the refreshes missed this second and starts
    // counting anew; then the display period (display_hz as display_refresh_hz gives it), the rate
    // control, and (the caller calls it only while the smooth-motion log is on) the statistics line,
    // which also reads and zeroes the matcher's time; reset_second starts the statistics anew.
    int take_missed();
    void update_period(std::optional<int> display_hz);
    void control_rate(int64_t pass_time, bool smooth_on, int missed_this_second, SmoothPictureIo& io);
    void statistics_line(int missed_this_second, uint64_t frames_run, size_t polygons, int render_scale,
                         SmoothPictureIo& io);
    void reset_second() { stats = {}; }

    double smooth_period = 1.0 / 60;
    bool half_rate = false;
    int64_t half_rate_until = 0;
    double hold = 0;  // seconds
    bool full_again_known = false;
    int64_t full_again = 0;
    int bad_streak = 0;

    double clock = 0;                     // frames
    double smoothed_interval = 1.0 / 60;  // seconds between pictures
    int64_t last_picture_time = 0;
    double clock_at_last_picture = 0;
    int refreshes_missed = 0;
    SmoothStatistics stats;

    // Released in reverse: the matcher (its thread joined) first, then the result, then the scenes.
    m3::Real3dScene guess_previous;  // the guesser's copy of the frame before
    m3::Real3dScene between;         // the picture between two frames
    std::unique_ptr<m3::MatchResult> result;
    std::unique_ptr<m3::SmoothMatcher> matcher;

private:
    SmoothEnv env_;
};
