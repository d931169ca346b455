// What the command line and the environment asked for: start-up reads them (start/start_options)
// and hands them to the game (play/), so both folders use these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct StartOptions {
    std::string updated_from;
    std::string update_failed;
    std::string update_why;
    std::string went_back_from;
    std::vector<std::string> remaining;  // every argument pass 1 did not take, in order

    int scale = 0;  // 0: chosen from the board count
    uint64_t boards = 1;
    bool netboard_real = true;
    bool net_old_link = false;
    bool net_save_key = false;
    int net_board_mode = 0;  // 0 automatic, 1 one board, 2 every board
    std::optional<uint64_t> net_rollback;
    int net_delay = -1;
    bool fog_over_nothing = false;
    uint64_t frames = 0;  // 0: no limit
    bool quads = false;
    bool smooth = false;
    bool smooth_log = false;
    std::string record_path;
    std::string load_state_path;
    bool midi_burst = false;
    bool dma_instant = false;
    bool mute = false;
    bool gpu = true;
    bool soft_3d = false;
    bool fifo = false;
    bool sleep_pacing = false;
    bool list_audio = false;
    int render_scale = 0;   // 0: not given
    int sound_volume = -1;  // -1: not given
    int music_volume = -1;
    std::optional<std::string> rom_path;

    // Derived after pass 2.
    int columns = 1;
    int rows = 1;
    bool frames_mode = false;
};

// The environment variables that start-up reads, with their defaults. A variable counts as set
// when it is present.
struct StartEnv {
    bool log = true;  // QUARREND_LOG: a value beginning with "0" turns the log file off
    int test_bars = -1;            // QUARREND_TEST_BARS
    bool test_seat_bars = false;   // ... whose value also holds "seat"
    int test_start_hang = 0;       // QUARREND_TEST_START_HANG, seconds
    std::optional<std::string> test_virtual_pad;  // QUARREND_TEST_VIRTUAL_PAD
    std::string update_as;         // QUARREND_UPDATE_AS when not empty, else the version
    bool update_install_off = false;  // QUARREND_UPDATE_INSTALL beginning with "0"
    bool net_debug = false;        // QUARREND_NET_DEBUG is set
    bool test_reports = false;     // QUARREND_TEST_REPORTS is set
    std::string jit_cache;         // QUARREND_JIT_CACHE
    bool smooth_log = false;       // QUARREND_SMOOTH_LOG is set
    std::optional<std::string> test_net_state;  // QUARREND_TEST_NET_STATE
    std::optional<std::string> menu_keys;       // QUARREND_MENU_KEYS
    // QUARREND_TEST_SHOT_AT ("F,F,..." rising): for each frame the first shown picture at or past
    // it is written as a "--frames" run's last is, the run going on.
    std::vector<uint64_t> test_shot_at;
    bool test_no_gpu_page = false;  // QUARREND_TEST_NO_GPU_PAGE: the page even where no display shows it
};
