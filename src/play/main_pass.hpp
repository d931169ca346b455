// The main loop's passes, apart from the wiring around them so that tests and the benchmark can
// drive them over a record of their own. One pass: the screenshot copies, the wait for the next
// picture (or, with smooth motion, for the display's next refresh; the controls are handed over
// just before the board takes them), the events, the menu's opening and closing, the controls,
// then the boards' pictures and stops, the 3D frame taken, the end of a "--frames" run, the
// once-a-second line, and the drawing (with smooth motion, blended between two frames).
#pragma once

#include "play/display_setup.hpp"
#include "play/main_events.hpp"
#include "play/screenshots.hpp"
#include "play/smooth_motion.hpp"
#include "run/frame_pace.hpp"
#include "run/gpu_picture.hpp"
#include "ui/pages/report_pages.hpp"
#include "ui/pages/rom_set_page.hpp"
#include "ui/pages/update_page.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct GameShared;
struct GameStart;
class StateLoader;
class NetOverlays;
namespace audio {
class AudioOutput;
}
class LinkedGame;
namespace ui {
struct NetPageRefresh;
struct LinkMenu;
}

// The steps' marks, kept only while the smooth-motion log is on.
struct FrameMarks {
    bool on = false;
    std::vector<FrameMark> marks;
    void mark(const char* name, int64_t ns) {
        if (on) marks.push_back({name, uint64_t(ns)});
    }
};

class MainLoop {
public:
    MainLoop(GameStart& start, GameShared& shared, DisplaySetUp& display, ui::PadList& pads, PaceClock& clock);
    ~MainLoop();

    // One pass; false once the loop has ended.
    bool pass();
    // The exit value so far: 1 once a "--frames" run's picture couldn't be written.
    int exit_code = 0;

    std::atomic<bool> running{true};
    MainEvents events;
    FrameMarks marks;
    std::vector<uint32_t> composite;  // every board's picture, columns x rows tiles of 496 x 384
    int composite_w = 0, composite_h = 0;
    bool settings_changed = false;
    // Steady-clock times (ns) until which the arcade's test and service buttons are held pressed
    // (the Game page's test menu and service credit).
    int64_t test_hold_until = 0, service_hold_until = 0;
    // What the shutdown does after the loop: 0 nothing, 1 start the downloaded version, 2 go
    // back to the previous one (the updater reads it).
    int restart_request = 0;
    audio::AudioOutput* sound = nullptr;
    std::vector<int> menu_keys;  // QUARREND_MENU_KEYS' scancodes, for the menu-key script
    // What a pass's work took, less its waits and the present (the marks must be on).
    double last_work_ms = 0;

    // Smooth motion: its clock, rate and statistics; the log's stream (standard output or a file
    // the caller owns); QUARREND_FRAME_SPLIT's counters (µs drawing, draws, µs composing).
    SmoothMotion smooth;
    FILE* smooth_log = stdout;
    uint64_t split[3] = {};
    // This pass was paced by the display's refreshes rather than by the game's frames.
    bool smooth_paced = false;

    // The loads and their undo (null: the Save hotkey only saves, the Load hotkey does nothing).
    StateLoader* loader = nullptr;
    // Opens the menu at the Saves page (the Load hotkey, while the menu can be shown).
    std::function<void()> open_saves_page;
    // Run once the menu has closed and the game goes on (the arcade settings a page changed, a
    // load the Saves page chose).
    std::function<void()> after_menu_closed;
    // The ROM set page's dialogs answer into it; each pass applies what they chose.
    ui::RomSetChoices rom_choices;
    // The updater's, with the Update page's inputs; null: none (each pass then skips the download's
    // watch).
    const ui::UpdatePageInputs* update = nullptr;
    // The report desk, when reports can be sent somewhere: its pages follow the record's changes,
    // and, when the build can upload them, the first-run question is asked once after the first
    // picture. Null: neither.
    const ui::ReportPagesInputs* reports = nullptr;
    bool ask_about_reports = false;
    // Network play's pages: their refresh on the loop's clock while the menu is shown, and the
    // nearby-games lobby's news each pass. Null: no network pages. (The arcade link's room and the
    // quit it holds are the events'.)
    ui::NetPageRefresh* net_pages = nullptr;
    // The network overlays: the seat links log every pass, the overlays rebuilt when more than
    // 250 ms have passed since the last rebuild (never in the loop's first 250 ms). Null: none.
    NetOverlays* overlays = nullptr;
    static constexpr int64_t kOverlayEvery = 250'000'000;
    // The arcade link's run over its room, and the room's menu record (null: none).
    LinkedGame* linked = nullptr;
    ui::LinkMenu* link_menu = nullptr;
    // QUARREND_TEST_DIRECT's driver, with the network work at the loop's time (ns); null: none.
    std::function<void(int64_t now)> direct_driver;
    // The boards started again from a loaded state: their frame numbers start afresh.
    void boards_restarted();

private:
    void wait();
    void play_menu_keys();
    void hand_controls();
    void menu_state();
    void take_pictures();
    void take_frame_record();
    void apply_page_writes();
    void end_frames_run();
    // The shown board's picture of `frame` into its screenshot file, as the composite or (the GPU
    // drawing the 3D) the frame record holds it; false when it can't be written.
    bool write_shown_picture(uint64_t frame);
    void test_shot();
    void once_a_second();
    void draw();
    void arm_watchdog();
    void net_work();
    void net_overlays();
    void report_work();
    void take_screenshot();
    void save_key();
    void load_key();
    std::vector<uint32_t> record_picture(int& width);
    PictureSize base_size();
    // The tiles of the window's picture (its columns by its rows).
    size_t grid_tiles() const;
    size_t shown_board() const;
    void apply_display_change();
    int64_t now() { return clock_.now_ns(); }
    bool smooth_on();
    void draw_3d_path();
    class PictureIo;

    GameStart& start_;
    GameShared& shared_;
    DisplaySetUp& display_;
    ui::PadList& pads_;
    PaceClock& clock_;
    WakeMargin wake_;  // the timed waits sleep to it (the smooth pace then yields)
    Screenshots screenshots_;

    uint64_t pass_count_ = 0;
    uint64_t seen_pictures_ = 0;
    int64_t pass_time_ = 0;
    int64_t overlays_at_ = 0;  // the last overlay rebuild's pass time
    bool menu_was_open_ = false;
    size_t menu_keys_played_ = 0;
    int64_t next_menu_key_ = 0;  // the clock's time of the script's next key; 0: not started
    std::string settings_at_open_;
    bool early_inputs_ = false;  // QUARREND_EARLY_INPUTS

    uint64_t last_picture_[4] = {};
    bool restarted_[4] = {};  // the next picture's number starts the count afresh
    unsigned stopped_mask_ = 0;
    bool first_picture_shown_ = false;
    bool report_question_done_ = false;
    bool watchdog_armed_seen_ = false;
    bool watchdog_alone_seen_ = false;  // outside a network game a standstill is a "hang-alone"
    bool room_started_seen_ = false;  // the arcade link's room had started its game at the last pass
    uint64_t shown_pictures_ = 0, frames_run_ = 0;
    size_t counted_board_ = 0;  // the board whose frames the rate counts
    int64_t last_second_ = 0;
    bool net_debug_ = false;
    size_t test_shots_taken_ = 0;
    ui::DownloadWatch download_watch_;

    GpuPicture held_;               // the frame record the main thread draws
    std::vector<uint32_t> before_;  // the one held before it, its 2D plane below (smooth motion)
    uint32_t before_scroll_ = 0;
    // The taken and previous frames, the take time, the 2D shift and the last drawn frame.
    SmoothFrame frame_;
    bool new_data_ = false;
    bool taken_ = false;
    int64_t smooth_deadline_ = 0;
    std::vector<uint16_t> sheet_;   // the texture sheet as the 3D renderer reads it

    SDL_Texture* texture_ = nullptr;  // without the GPU: the composite's streaming texture
};
