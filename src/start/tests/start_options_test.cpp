/*
 * Feeds argument lists, a made-up environment and raw number texts to the start-up readers and
 * checks the values that come out. Command lines go through parse, which runs the hand-over,
 * reading and finishing steps on one StartOptions in the order they depend on. Option values can
 * then be laid over the saved settings, which must keep whatever no option named. The idle-skip
 * switches are the exception: parsing changes them for the whole process, so their test sets them
 * before and puts them back after.
 */
#include "start/start_options.hpp"

#include "jit/switches.hpp"
#include "m3/switches.hpp"
#include "tools/numbers.hpp"
#include "tools/settings.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

struct Parsed {
    // What the hand-over step returned. When it is true the other two steps were skipped, so o
    // holds nothing from them.
    bool version;
    StartOptions o;
};

// A --version found by the hand-over step ends the parse there. Otherwise finish_options runs
// last, because values such as the board grid and the default scale depend on all the arguments:
// "--boards 2" alone ends at scale 1, while "--boards 2 --scale 3" keeps 3.
Parsed parse(std::vector<std::string> args) {
    Parsed p{};
    p.version = read_handover_options(args, p.o);
    if (!p.version) {
        read_options(args, p.o);
        finish_options(p.o);
    }
    return p;
}

}  // namespace

TEST(CommandLine, EdgeCases) {
    using V = std::vector<std::string>;
    // The check is a function rather than an expected struct, so a row names just the fields it
    // cares about; what is printed when it fails.
    struct Case {
        V args;
        std::function<bool(const Parsed&)> check;
        const char* what;
    };
    // Numbers are read first and limited afterwards. "--boards -1" wraps to a huge unsigned value
    // and comes down to 4, shown as 2 by 2, and " +7x" reads as 7 and comes down to render scale
    // 6. An option that takes a value swallows the next argument whatever it looks like, so
    // "--updated-from --version" doesn't ask for the version; with no argument after it, the
    // option's own text becomes the ROM path.
    const Case cases[] = {
        {{}, [](auto& p) { return !p.version && p.o.boards == 1 && p.o.scale == 2 && p.o.columns == 1 && !p.o.rom_path; },
         "no arguments: one board, scale 2"},
        {{"--scale"}, [](auto& p) { return p.o.rom_path == "--scale" && p.o.scale == 2; },
         "a value-taking option as the last argument is the ROM path"},
        {{"--scale", "0"}, [](auto& p) { return p.o.scale == 1; }, "scale at least 1"},
        {{"--scale", "99999999999999999999"}, [](auto& p) { return p.o.scale == INT_MAX; }, "int overflow saturates"},
        {{"--scale", "-99999999999999999999"}, [](auto& p) { return p.o.scale == 1; }, "negative overflow saturates"},
        {{"--boards", "0"}, [](auto& p) { return p.o.boards == 1; }, "0 boards is one"},
        {{"--boards", "9"}, [](auto& p) { return p.o.boards == 4 && p.o.columns == 2 && p.o.rows == 2 && p.o.scale == 1; },
         "above 4 is 4"},
        {{"--boards", "0x3"}, [](auto& p) { return p.o.boards == 3; }, "hexadecimal"},
        {{"--boards", "010"}, [](auto& p) { return p.o.boards == 4; }, "octal 8"},
        {{"--boards", "-1"}, [](auto& p) { return p.o.boards == 4; }, "-1 is huge unsigned"},
        {{"--boards", "2"}, [](auto& p) { return p.o.columns == 2 && p.o.rows == 1 && p.o.scale == 1; }, "two boards"},
        {{"--boards", "2", "--scale", "3"}, [](auto& p) { return p.o.scale == 3; }, "an explicit scale stays"},
        {{"--frames", "99999999999999999999999"}, [](auto& p) { return p.o.frames == UINT64_MAX && p.o.frames_mode; },
         "unsigned overflow saturates"},
        {{"--net-rollback", "0"}, [](auto& p) { return p.o.net_rollback == 0u; }, "rollback present even at 0"},
        {{"--net-delay", "12"}, [](auto& p) { return p.o.net_delay == 8; }, "delay clamp"},
        {{"--sound-volume", "250", "--music-volume", "-5"},
         [](auto& p) { return p.o.sound_volume == 200 && p.o.music_volume == 0; }, "volume clamps"},
        {{"--sound-volume", "loud"}, [](auto& p) { return p.o.sound_volume == 0; }, "no number is 0"},
        {{"--render-scale", "0"}, [](auto& p) { return p.o.render_scale == 1; }, "given render scale is at least 1"},
        {{"--render-scale", " +7x"}, [](auto& p) { return p.o.render_scale == 6; }, "blanks, sign, junk after"},
        {{"--netboard", "sim"}, [](auto& p) { return !p.o.netboard_real; }, "simulated net board"},
        {{"--netboard", "real"}, [](auto& p) { return p.o.netboard_real; }, "real net board"},
        {{"a.zip", "b.zip"}, [](auto& p) { return p.o.rom_path == "a.zip"; }, "the first plain argument"},
        {{"--updated-from", "0.2.0", "x.zip"},
         [](auto& p) { return p.o.updated_from == "0.2.0" && p.o.rom_path == "x.zip" && p.o.remaining == V{"x.zip"}; },
         "hand-over value is not the ROM path"},
        {{"--updated-from"},
         [](auto& p) { return p.o.rom_path == "--updated-from" && p.o.remaining == V{"--updated-from"}; },
         "hand-over option last"},
        {{"--updated-from", "--version"}, [](auto& p) { return !p.version && p.o.updated_from == "--version"; },
         "--version as a value"},
        {{"--mute", "--no-gpu", "x", "--version"}, [](auto& p) { return p.version; }, "--version wins"},
        {{"--smooth-log"}, [](auto& p) { return p.o.smooth && p.o.smooth_log; }, "smooth log implies smooth"},
        {{"--net-one-board", "--net-every-board"}, [](auto& p) { return p.o.net_board_mode == 2; }, "last one wins"},
        {{"--record", "r.inputs", "--load-state", "s.state", "--list-audio"},
         [](auto& p) { return p.o.record_path == "r.inputs" && p.o.load_state_path == "s.state" && p.o.list_audio; },
         "paths and list-audio"},
        {{"--update-why", "it stopped twice", "--went-back-from", "0.3.0"},
         [](auto& p) { return p.o.update_why == "it stopped twice" && p.o.went_back_from == "0.3.0" && !p.o.rom_path; },
         "hand-over texts"},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(parse(c.args))) << c.what;
}

// The parsed result is thrown away here, since these two options show in the global switches and
// not in StartOptions. --no-net-idle-skip turns off the net one alone, --no-idle-skip turns off
// both.
TEST(CommandLine, IdleSkipSwitchesActAtOnce) {
    jit::set_idle_skip(true);
    m3::set_net_idle_skip(true);
    parse({"--no-net-idle-skip"});
    EXPECT_TRUE(jit::idle_skip());
    EXPECT_FALSE(m3::net_idle_skip());
    // On again, or the last check below would pass on what the first parse left behind.
    m3::set_net_idle_skip(true);
    parse({"--no-idle-skip"});
    EXPECT_FALSE(jit::idle_skip());
    EXPECT_FALSE(m3::net_idle_skip());
    // Both go back on for the tests that run later in this process.
    jit::set_idle_skip(true);
    m3::set_net_idle_skip(true);
}

TEST(CommandLine, OverridesReachTheSettings) {
    tools::Settings s;
    s.render_scale = 3;
    s.quads = false;
    // With no options given, the 3 and the false set above must survive, so a default in
    // StartOptions may not overwrite a setting.
    apply_option_overrides(parse({}).o, s);
    EXPECT_EQ(s.render_scale, 3);
    EXPECT_FALSE(s.quads);
    EXPECT_EQ(s.sound_volume, 100);
    apply_option_overrides(parse({"--render-scale", "5", "--quads", "--smooth", "--soft-3d", "--music-volume", "7"}).o, s);
    EXPECT_EQ(s.render_scale, 5);
    EXPECT_TRUE(s.quads && s.smooth_motion && !s.gpu_3d);
    EXPECT_EQ(s.music_volume, 7);
    // Still the default of Settings: giving the music volume doesn't touch the sound volume.
    EXPECT_EQ(s.sound_volume, 100);
}

TEST(StartEnv, DefaultsAndValues) {
    // Static, so that the lambda can read it without a capture. The pointers it hands out last
    // only until env changes, so each StartEnv is checked before the next set of variables goes
    // in.
    static std::map<std::string, std::string> env;
    // Null stands for a variable that isn't set and "" for one set to nothing; several variables
    // below tell the two apart.
    EnvGetter get = [](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    env.clear();
    StartEnv d = read_start_env(get);
    EXPECT_TRUE(d.log);
    EXPECT_EQ(d.test_bars, -1);
    EXPECT_FALSE(d.test_seat_bars);
    EXPECT_EQ(d.test_start_hang, 0);
    EXPECT_FALSE(d.test_virtual_pad);
    EXPECT_EQ(d.update_as, "0.2.1");
    EXPECT_FALSE(d.update_install_off || d.net_debug || d.test_reports || d.smooth_log || d.test_no_gpu_page);
    EXPECT_FALSE(d.test_net_state || d.menu_keys);
    EXPECT_TRUE(d.test_shot_at.empty());

    // The empty values are deliberate: for the net debug, reports, smooth log and no-GPU page
    // variables, being set is enough. "0off" still counts as 0 and turns the log off, and "40
    // seat" carries both a bar value and the seat flag.
    env = {{"QUARREND_LOG", "0off"},      {"QUARREND_TEST_BARS", "40 seat"}, {"QUARREND_TEST_START_HANG", "12"},
           {"QUARREND_TEST_VIRTUAL_PAD", "stick"}, {"QUARREND_UPDATE_AS", "0.1.0"}, {"QUARREND_UPDATE_INSTALL", "0"},
           {"QUARREND_NET_DEBUG", ""},    {"QUARREND_TEST_REPORTS", ""},   {"QUARREND_JIT_CACHE", "/c"},
           {"QUARREND_SMOOTH_LOG", ""},   {"QUARREND_TEST_NET_STATE", "s.state"}, {"QUARREND_MENU_KEYS", "down,enter"},
           {"QUARREND_TEST_NO_GPU_PAGE", ""}, {"QUARREND_TEST_SHOT_AT", "0x100,2627"}};
    StartEnv e = read_start_env(get);
    EXPECT_FALSE(e.log);
    EXPECT_EQ(e.test_bars, 40);
    EXPECT_TRUE(e.test_seat_bars);
    EXPECT_EQ(e.test_start_hang, 12);
    EXPECT_EQ(e.test_virtual_pad, "stick");
    EXPECT_EQ(e.test_shot_at, (std::vector<uint64_t>{256, 2627}));
    EXPECT_EQ(e.update_as, "0.1.0");
    EXPECT_TRUE(e.update_install_off && e.net_debug && e.test_reports && e.smooth_log && e.test_no_gpu_page);
    EXPECT_EQ(e.jit_cache, "/c");
    EXPECT_EQ(e.test_net_state, "s.state");
    EXPECT_EQ(e.menu_keys, "down,enter");

    // An empty QUARREND_UPDATE_AS falls back to the built-in version as if it weren't set.
    env = {{"QUARREND_LOG", "1"}, {"QUARREND_UPDATE_AS", ""}, {"QUARREND_UPDATE_INSTALL", "1"}};
    StartEnv f = read_start_env(get);
    EXPECT_TRUE(f.log);
    EXPECT_EQ(f.update_as, "0.2.1");
    EXPECT_FALSE(f.update_install_off);
    // Unlike the flags above, an empty QUARREND_LOG changes nothing: the log stays on.
    env = {{"QUARREND_LOG", ""}};
    EXPECT_TRUE(read_start_env(get).log);
}

// The pairs around 2147483647 and -2147483648 take the last value that fits and the first that
// doesn't, which must stick at the limit and not wrap. The unsigned reader follows C prefixes, so
// "017" is 8 + 7 = 15, and a minus sign wraps: "-2" is 2 below 2^64, that is UINT64_MAX - 1.
TEST(Numbers, ReadCIntAndU64) {
    EXPECT_EQ(tools::read_c_int(""), 0);
    EXPECT_EQ(tools::read_c_int("  -12abc"), -12);
    EXPECT_EQ(tools::read_c_int("2147483647"), INT_MAX);
    EXPECT_EQ(tools::read_c_int("2147483648"), INT_MAX);
    EXPECT_EQ(tools::read_c_int("-2147483648"), INT_MIN);
    EXPECT_EQ(tools::read_c_int("-2147483649"), INT_MIN);
    EXPECT_EQ(tools::read_c_u64("0x20"), 32u);
    EXPECT_EQ(tools::read_c_u64("017"), 15u);
    EXPECT_EQ(tools::read_c_u64("09"), 0u);  // an octal number stops at 9
    EXPECT_EQ(tools::read_c_u64("-2"), UINT64_MAX - 1);
    EXPECT_EQ(tools::read_c_u64("abc"), 0u);
}
