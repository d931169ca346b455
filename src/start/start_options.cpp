/*
 * Turns the argument list and a set of environment variables into plain structs, and lays the
 * command line's choices over loaded settings. The arguments are walked in two passes:
 * read_handover_options sorts out the hand-over values and collects the rest, and read_options
 * fills in the other options and steps over any hand-over pair it meets. finish_options must run
 * after read_options, because it derives the grid and the default scale from the board count.
 * apply_option_overrides then writes just those values that differ from their unset marker, so an
 * option that was not given leaves the setting as it was.
 */
#include "start/start_options.hpp"

#include "helpers.hpp"
#include "jit/switches.hpp"
#include "m3/switches.hpp"
#include "tools/numbers.hpp"
#include "tools/settings.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

// Must name the same options as read_handover_options. One missing here would reach the last
// branch of read_options, and its name could end up as the ROM path.
const char* const kHandoverOptions[] = {"--updated-from", "--update-failed", "--update-why", "--went-back-from"};

bool is_handover(const std::string& a) {
    return std::find(std::begin(kHandoverOptions), std::end(kHandoverOptions), a) != std::end(kHandoverOptions);
}

}  // namespace

bool read_handover_options(const std::vector<std::string>& args, StartOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns at once, so the arguments after it are not looked at and `remaining` holds just
        // those before it.
        if (a == "--version") return true;
        bool has_value = i + 1 < args.size();
        // The ++i consumes the value, so neither name nor value lands in `remaining`. A repeated
        // option overwrites the earlier value.
        if (has_value && a == "--updated-from") o.updated_from = args[++i];
        else if (has_value && a == "--update-failed") o.update_failed = args[++i];
        else if (has_value && a == "--update-why") o.update_why = args[++i];
        else if (has_value && a == "--went-back-from") o.went_back_from = args[++i];
        else o.remaining.push_back(a);
    }
    return false;
}

// The first argument that no branch matches becomes rom_path; later unmatched ones are dropped.
void read_options(const std::vector<std::string>& args, StartOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value-taking option as the last argument is not that option: it ends as a plain one.
        bool v = i + 1 < args.size();
        // Moves i onto the value, so a branch may call it once at most, and only after testing v,
        // which keeps the index in range. `a` stays bound to the option's name.
        auto value = [&]() -> const std::string& { return args[++i]; };
        // Held to 1 or more because finish_options reads 0 as "no scale given": "--scale 0" gives
        // 1, not the default.
        if (v && a == "--scale") o.scale = std::max(1, tools::read_c_int(value()));
        else if (v && a == "--netboard") o.netboard_real = value() == "real";
        else if (a == "--net-old-link") o.net_old_link = true;
        else if (a == "--net-save-key") o.net_save_key = true;
        else if (a == "--net-one-board") o.net_board_mode = 1;
        else if (a == "--net-every-board") o.net_board_mode = 2;
        else if (a == "--net-auto-board") o.net_board_mode = 0;
        else if (v && a == "--net-rollback") o.net_rollback = tools::read_c_u64(value());
        else if (v && a == "--net-delay") o.net_delay = std::clamp(tools::read_c_int(value()), 0, 8);
        else if (a == "--no-idle-skip") {
            // The wider option turns both switches off; "--no-net-idle-skip" leaves the jit one
            // alone.
            jit::set_idle_skip(false);
            m3::set_net_idle_skip(false);
        } else if (a == "--no-net-idle-skip") m3::set_net_idle_skip(false);
        else if (a == "--fog-over-nothing") o.fog_over_nothing = true;
        else if (v && a == "--frames") o.frames = tools::read_c_u64(value());
        else if (v && a == "--boards") o.boards = std::clamp<uint64_t>(tools::read_c_u64(value()), 1, 4);
        else if (a == "--quads") o.quads = true;
        else if (a == "--smooth") o.smooth = true;
        else if (v && a == "--record") o.record_path = value();
        else if (v && a == "--load-state") o.load_state_path = value();
        else if (a == "--smooth-log") o.smooth_log = o.smooth = true;
        else if (a == "--midi-burst") o.midi_burst = true;
        else if (a == "--dma-instant") o.dma_instant = true;
        else if (a == "--mute") o.mute = true;
        else if (a == "--no-gpu") o.gpu = false;
        else if (a == "--soft-3d") o.soft_3d = true;
        else if (a == "--fifo") o.fifo = true;
        else if (a == "--sleep-pacing") o.sleep_pacing = true;
        else if (a == "--list-audio") o.list_audio = true;
        else if (v && a == "--render-scale") o.render_scale = std::clamp(tools::read_c_int(value()), 1, 6);
        else if (v && a == "--sound-volume") o.sound_volume = std::clamp(tools::read_c_int(value()), 0, 200);
        else if (v && a == "--music-volume") o.music_volume = std::clamp(tools::read_c_int(value()), 0, 200);
        else if (v && is_handover(a)) ++i;  // pass 1 took the value
        else if (!o.rom_path) o.rom_path = a;
    }
}

// The grid is two columns wide from two boards on: 2 boards give 2 x 1, while 3 and 4 both give 2
// x 2, with one cell spare for 3.
void finish_options(StartOptions& o) {
    if (o.boards <= 1) {
        o.columns = o.rows = 1;
        // With plan_window's 496 x 384 per board, scale 2 for one board and scale 1 for four both
        // come to 992 x 768.
        if (o.scale == 0) o.scale = 2;
    } else {
        o.columns = 2;
        o.rows = o.boards == 2 ? 1 : 2;
        if (o.scale == 0) o.scale = 1;
    }
    o.frames_mode = o.frames != 0;
}

// The flags work one way: they can turn quads and smooth motion on and the GPU's 3D off, but not
// the reverse.
void apply_option_overrides(const StartOptions& o, tools::Settings& s) {
    if (o.render_scale > 0) s.render_scale = o.render_scale;
    if (o.quads) s.quads = true;
    if (o.smooth) s.smooth_motion = true;
    if (o.soft_3d) s.gpu_3d = false;
    // The unset marker is -1 here because 0 is a valid volume. The render scale can use 0, since
    // its range starts at 1.
    if (o.sound_volume != -1) s.sound_volume = o.sound_volume;
    if (o.music_volume != -1) s.music_volume = o.music_volume;
}

// The lookup is passed in, so the variables can come from something other than the process
// environment.
StartEnv read_start_env(EnvGetter get) {
    StartEnv e;
    // Looks at the first character alone: "0" turns the log off, and other values, even an empty
    // one, turn it on.
    if (const char* v = get("QUARREND_LOG")) e.log = v[0] != '0';
    if (const char* v = get("QUARREND_TEST_BARS")) {
        e.test_bars = tools::read_c_int(v);
        e.test_seat_bars = std::string(v).find("seat") != std::string::npos;
    }
    if (const char* v = get("QUARREND_TEST_START_HANG")) e.test_start_hang = tools::read_c_int(v);
    if (const char* v = get("QUARREND_TEST_VIRTUAL_PAD")) e.test_virtual_pad = v;
    const char* as = get("QUARREND_UPDATE_AS");
    // An empty variable counts as unset and gives the program's own version.
    e.update_as = as && *as ? as : program_version;
    if (const char* v = get("QUARREND_UPDATE_INSTALL")) e.update_install_off = v[0] == '0';
    // Presence is what counts here, so even the value "0" turns this on, unlike QUARREND_LOG.
    e.net_debug = get("QUARREND_NET_DEBUG") != nullptr;
    e.test_reports = get("QUARREND_TEST_REPORTS") != nullptr;
    if (const char* v = get("QUARREND_JIT_CACHE")) e.jit_cache = v;
    e.smooth_log = get("QUARREND_SMOOTH_LOG") != nullptr;
    if (const char* v = get("QUARREND_TEST_NET_STATE")) e.test_net_state = v;
    if (const char* v = get("QUARREND_MENU_KEYS")) e.menu_keys = v;
    // A comma-separated list of frame numbers; base 0 also admits hex and octal. "60,0x10,0,x"
    // stores 60 and 16, skips the 0 and stops at "x", where strtoull moves no further and end
    // equals at.
    if (const char* v = get("QUARREND_TEST_SHOT_AT"))
        for (const char* at = v;; ++at) {
            char* end = nullptr;
            const uint64_t frame = std::strtoull(at, &end, 0);
            if (end == at) break;
            if (frame != 0) e.test_shot_at.push_back(frame);
            if (*end != ',') break;
            // Leaves `at` on the comma; the loop's ++at then steps past it.
            at = end;
        }
    e.test_no_gpu_page = get("QUARREND_TEST_NO_GPU_PAGE") != nullptr;
    return e;
}

StartEnv read_start_env() {
    // A lambda without captures converts to the plain function pointer that EnvGetter is.
    return read_start_env([](const char* name) -> const char* { return std::getenv(name); });
}
