// Save states through qdev run-game on the synthetic set, as the program saves and loads them: a
// state saved at frame 300 and loaded runs on as the unbroken run did (the RAM and the state saved
// later equal byte for byte), qdev save-info reads what the saver wrote, and a full disk (a
// file-size limit) loses no old save and leaves no temporary.
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SaveRuns : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::fresh_folder("save-run");
        set_ = m3::testing::synthetic_set("plain").string();
    }
    testsupport::RunResult qdev(std::vector<std::string> args, long file_size_limit = 0) {
        args.insert(args.begin(), testsupport::built_program("qdev"));
        testsupport::RunOptions o;
        o.folder = dir_;
        o.env["QUARREND_JIT_CACHE"] = dir_ + "/cache";
        o.timeout_seconds = 120;
        if (file_size_limit) o.limits.push_back({RLIMIT_FSIZE, file_size_limit});
        return testsupport::run_program(args, o);
    }
    testsupport::RunResult run_game(std::vector<std::string> args, long file_size_limit = 0,
                                    const std::string& frames = "600") {
        args.insert(args.begin(), {"run-game", set_, "--unpaced", "--frames", frames});
        return qdev(args, file_size_limit);
    }
    std::string dir_, set_;
};

}  // namespace

TEST_F(SaveRuns, ALoadedStateRunsOnAsTheUnbrokenRun) {
    const std::string d = dir_ + "/";
    auto whole = run_game({"--save-at", "300:" + d + "a.state", "--save-at", "550:" + d + "whole-550.state", "--ram-at",
                           "600:" + d + "whole.ram"});
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    EXPECT_NE(whole.output.find("quarrend: saved " + d + "a.state (taken in "), std::string::npos) << whole.output;

    auto loaded = run_game({"--load-state", d + "a.state", "--save-at", "550:" + d + "loaded-550.state", "--ram-at",
                            "600:" + d + "loaded.ram"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
    EXPECT_NE(loaded.output.find("quarrend: loaded " + d + "a.state (frame 300)\n"), std::string::npos) << loaded.output;
    const std::vector<uint8_t> ram = slurp(d + "whole.ram");
    ASSERT_EQ(ram.size(), 0x800000u);
    EXPECT_TRUE(ram == slurp(d + "loaded.ram"));
    const std::vector<uint8_t> state = slurp(d + "whole-550.state");
    ASSERT_GT(state.size(), 64u);
    EXPECT_TRUE(state == slurp(d + "loaded-550.state"));

    // Another build's fingerprint (the checksum covers the payload only): it loads, and says so.
    std::vector<uint8_t> other = slurp(d + "a.state");
    other[24] ^= 0x5A;
    std::ofstream(d + "other.state", std::ios::binary).write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
    auto tried = run_game({"--load-state", d + "other.state"}, 0, "301");
    EXPECT_EQ(tried.exit_code, 0) << tried.output;
    EXPECT_NE(tried.output.find("quarrend: loaded " + d + "other.state (frame 300) (a save from another version of the "
                                "game, or from before saves said theirs: tried)\n"),
              std::string::npos)
        << tried.output;

    auto info = qdev({"save-info", d + "a.state"});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("  frame 300 (play time 0:00:05)\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(": holds\n"), std::string::npos) << info.output;
    info = qdev({"save-info", d + "a.state", "--check", set_});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("  this build's fingerprint\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("  loads into this build\n"), std::string::npos) << info.output;

    // A cut file: save-info says it is damaged, and the run refuses to start from it.
    std::vector<uint8_t> cut(state.begin(), state.begin() + 4096);
    std::ofstream(d + "cut.state", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), 4096);
    info = qdev({"save-info", d + "cut.state"});
    EXPECT_EQ(info.exit_code, 1) << info.output;
    EXPECT_NE(info.output.find("differs (the file is damaged)"), std::string::npos) << info.output;
    // Files no load takes: empty, and stray bytes without a header or a stream's tag.
    std::ofstream(d + "empty.state", std::ios::binary).flush();
    std::mt19937 random(58);
    std::string stray(4096, 0);
    for (char& c : stray) c = static_cast<char>(random());
    std::ofstream(d + "stray.state", std::ios::binary) << stray;
    for (const char* name : {"empty.state", "stray.state"}) {
        info = qdev({"save-info", d + name});
        EXPECT_EQ(info.exit_code, 1) << name << "\n" << info.output;
        EXPECT_NE(info.output.find("begins with no known tag (no load takes it)"), std::string::npos) << info.output;
    }
    auto refused = run_game({"--load-state", d + "cut.state"}, 0, "301");
    EXPECT_NE(refused.output.find("quarrend: can't load " + d + "cut.state: the save state is damaged (its checksum differs)\n"),
              std::string::npos)
        << refused.output;
}

TEST_F(SaveRuns, AFullDiskLosesNoOldSaveAndLeavesNoTemporary) {
    const std::string d = dir_ + "/saves/";
    fs::create_directories(d);
    auto first = run_game({"--save-at", "300:" + d + "kept.state"}, 0, "310");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::vector<uint8_t> kept = slurp(d + "kept.state");
    ASSERT_GT(kept.size(), 20u << 20);

    // 16 MB: the cache and the RAM fit, a 28 MB state doesn't.
    auto full = run_game({"--save-at", "300:" + d + "kept.state", "--save-at", "400:" + d + "new.state"}, 16 << 20, "410");
    EXPECT_NE(full.output.find("quarrend: no save state " + d + "kept.state: can't write it (File too large)\n"),
              std::string::npos)
        << full.output;
    EXPECT_NE(full.output.find("quarrend: no save state " + d + "new.state: can't write it (File too large)\n"),
              std::string::npos)
        << full.output;
    EXPECT_TRUE(slurp(d + "kept.state") == kept);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.state"});
}

// The boards' memory files through a run: a file of the wrong size is ignored and written anew
// from the board, a whole one reaches the board and comes back as the board left it.
TEST_F(SaveRuns, BoardMemoryFilesOutliveTheRun) {
    const std::string nvram = dir_ + "/data/nvram/";
    fs::create_directories(nvram);
    std::vector<uint8_t> backup(131072);
    for (size_t i = 0; i < backup.size(); ++i) backup[i] = static_cast<uint8_t>(i * 13 + 1);
    std::ofstream(nvram + "board0.backup", std::ios::binary).write(reinterpret_cast<const char*>(backup.data()), 131072);
    std::ofstream(nvram + "board0.eeprom", std::ios::binary) << std::string(127, 'x');
    auto r = qdev({"run-game", set_, "--unpaced", "--frames", "60", "--board-files", dir_ + "/data"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(slurp(nvram + "board0.backup") == backup);  // the synthetic program leaves it alone
    EXPECT_EQ(slurp(nvram + "board0.eeprom"), std::vector<uint8_t>(128, 0xFF)) << "the blank EEPROM";

    std::vector<uint8_t> eeprom(128);
    for (size_t i = 0; i < 128; ++i) eeprom[i] = static_cast<uint8_t>(i);
    std::ofstream(nvram + "board0.eeprom", std::ios::binary).write(reinterpret_cast<const char*>(eeprom.data()), 128);
    r = qdev({"run-game", set_, "--unpaced", "--frames", "60", "--board-files", dir_ + "/data"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(slurp(nvram + "board0.eeprom") == eeprom);
}

// A full disk for real: a 40 MB tmpfs of the test's own mount namespace holds one state; saving it
// again, and a new one, fail with the system's words, and the old state stays whole.
TEST_F(SaveRuns, AFullTmpfsKeepsTheOldSave) {
    const std::string full = dir_ + "/full";
    fs::create_directories(full);
    auto probe = testsupport::run_program({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                           "mount -t tmpfs -o size=40m tmpfs '" + full + "'"});
    if (probe.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << probe.output;
    const std::string q = testsupport::built_program("qdev");
    const std::string run = "'" + q + "' run-game '" + set_ + "' --unpaced --frames 450";
    const std::string script = "set -e; mount -t tmpfs -o size=40m tmpfs '" + full + "'; " + run + " --save-at 300:'" +
                               full + "/kept.state' >/dev/null; cp '" + full + "/kept.state' '" + dir_ +
                               "/kept.copy'; " + run + " --save-at 300:'" + full + "/kept.state' --save-at 400:'" +
                               full + "/new.state'; cmp '" + full + "/kept.state' '" + dir_ + "/kept.copy'; echo \"files: $(ls -A '" + full +
                               "' | tr '\\n' ' ')\"";
    testsupport::RunOptions o;
    o.env["QUARREND_JIT_CACHE"] = dir_ + "/cache";
    o.timeout_seconds = 120;
    auto r = testsupport::run_program({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("quarrend: no save state " + full + "/kept.state: can't write it (No space left on device)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("quarrend: no save state " + full + "/new.state: can't write it (No space left on device)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("files: kept.state \n"), std::string::npos) << "no temporary stays: " << r.output;
}
