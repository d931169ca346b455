// The program as a newcomer runs it: each case starts build/bin/quarrend with a data folder of
// its own.
#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using testsupport::run_program;

namespace {

struct AppRun {
    testsupport::RunResult result;
    std::string data;  // the data folder
};

// Each call gets a fresh home, so no run sees another's log or settings. emplace keeps an
// XDG_DATA_HOME that the case passes itself, but r.data would still point into the fresh home.
AppRun quarrend(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    AppRun r;
    std::string home = testsupport::fresh_folder("app");
    r.data = home + "quarrend-recomp/Quarrend/";
    env.emplace("XDG_DATA_HOME", home);
    std::vector<std::string> argv{testsupport::built_program("quarrend")};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.env = env;
    options.close_stdin = true;  // as under CI
    r.result = run_program(argv, options);
    return r;
}

}  // namespace

TEST(App, VersionWinsAndDoesNothingElse) {
    // The second list puts --version between other options, with --list-audio after it: the
    // version line must still be the whole output. The missing log shows that the run ended
    // without opening one.
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--mute", "rom.zip", "--version", "--list-audio"}}) {
        AppRun r = quarrend(args);
        EXPECT_EQ(r.result.exit_code, 0);
        EXPECT_EQ(r.result.output, "quarrend 0.2.1\n");
        EXPECT_FALSE(fs::exists(r.data + "quarrend.log"));
    }
}

TEST(App, ListAudio) {
    // SDL's dummy driver offers a device on a machine without sound hardware, so the list has a
    // line to match.
    AppRun r = quarrend({"--list-audio"}, {{"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_TRUE(std::regex_search(r.result.output, std::regex(R"(^.+: \d+ channels\n)"))) << r.result.output;
    AppRun bad = quarrend({"--list-audio"}, {{"SDL_AUDIODRIVER", "no-such-driver"}});
    EXPECT_EQ(bad.result.exit_code, 1);
    EXPECT_EQ(bad.result.output, "");
}

// A set named on the command line that isn't there ends the run right after the settings, with 1.
const std::vector<std::string> no_set{"--no-gpu", "/no/such/tolvenix.zip"};

TEST(App, PlainRunPrintsTheBannerAndLogsIt) {
    AppRun r = quarrend(no_set);
    EXPECT_EQ(r.result.exit_code, 1) << r.result.output;
    const std::string& out = r.result.output;
    // One pattern over several lines also fixes their order. The case sets no SDL driver itself,
    // so the dummy drivers named here come from the surroundings the run is given.
    EXPECT_TRUE(std::regex_search(out, std::regex("quarrend: version 0\\.2\\.1\nsystem: .+\nsystem: .+ threads, \\d+ MB "
                                                  "memory\\)\nsystem: SDL 2\\.\\d+\\.\\d+, video dummy, audio dummy\n")))
        << out;
    EXPECT_NE(out.find("controllers connected now: 0\n"), std::string::npos);
    EXPECT_NE(out.find("quarrend: ROM set incomplete; run ardvisk for details\n"), std::string::npos);

    std::string log = tools::read_whole_file(r.data + "quarrend.log");
    // The four spaces and the 0 hold the first line to the run's first second; the later patterns
    // take any time.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[    0\.\d{3}\] log: started )"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\[ +\d+\.\d{3}\] quarrend: version 0\.2\.1\n)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\[ +\d+\.\d{3}\] quarrend: the ROM set at /no/such/)"))) << log;
}

TEST(App, LogSwitchedOff) {
    // "0 please" must switch the log off just as "0" does.
    for (const char* value : {"0", "0 please"}) {
        AppRun r = quarrend(no_set, {{"QUARREND_LOG", value}});
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_NE(r.result.output.find("quarrend: version 0.2.1"), std::string::npos);
        EXPECT_FALSE(fs::exists(r.data + "quarrend.log")) << value;
    }
    // The counterpart: with 1 the same run leaves a log, so its absence above is due to the value.
    AppRun on = quarrend(no_set, {{"QUARREND_LOG", "1"}});
    EXPECT_TRUE(fs::exists(on.data + "quarrend.log"));
}

// Doesn't go through quarrend(), which makes its home folder itself and starts the program at
// once: here the mapping file has to be in the data folder before the start.
TEST(App, SettingsAndControllerDatabaseAreRead) {
    std::string home = testsupport::fresh_folder("app");
    std::string data = home + "quarrend-recomp/Quarrend/";
    fs::create_directories(data);
    // One mapping line SDL accepts, for a GUID no real pad has.
    std::FILE* f = std::fopen((data + "gamecontrollerdb.txt").c_str(), "w");
    // SDL counts only mappings for the platform it runs on, so the 1 expected below depends on the
    // platform field matching.
    std::fputs("03000000aaaa0000bbbb000000000000,Test Pad,a:b0,b:b1,platform:Linux,\n", f);
    std::fclose(f);
    testsupport::RunOptions options;
    options.env["XDG_DATA_HOME"] = home;
    auto r = run_program({testsupport::built_program("quarrend"), "--no-gpu", "/no/such/tolvenix.zip"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("controllers: 1 layouts from " + data + "gamecontrollerdb.txt\n"), std::string::npos) << r.output;
}

TEST(App, SdlThatWontStartEndsWithOne) {
    // No set is needed on the command line: SDL_Init fails before the run could wait for one in
    // the chooser.
    AppRun r = quarrend({}, {{"SDL_VIDEODRIVER", "no-such-driver"}});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.result.output.find("quarrend: SDL_Init: "), std::string::npos) << r.result.output;
    // The log was already running: the failure is in it too.
    EXPECT_NE(tools::read_whole_file(r.data + "quarrend.log").find("] quarrend: SDL_Init: "), std::string::npos);
}
