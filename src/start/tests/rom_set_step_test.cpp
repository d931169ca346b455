#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "m3/rom/tests/synthetic_set.hpp"
#include "ppc/decoder.hpp"
#include "start/rom_set_step.hpp"
#include "support/build_paths.hpp"

namespace {

struct ProgramRun {
    int exit_code;
    std::string output;  // standard output and error together
};

ProgramRun run_quarrend(const std::string& args) {
    // Without a window's GPU: the dummy video driver has no Vulkan, and the "no GPU" page would wait.
    const std::string cmd = testsupport::shell_quoted(testsupport::binary_dir() + "/bin/quarrend") + " --no-gpu " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ProgramRun r{-1, ""};
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string incomplete = "quarrend: ROM set incomplete; run ardvisk for details\n";

TEST(RomSetStep, ProgramPassesTheGoodSetAndStopsOnDamagedOnes) {
    const std::string good = m3::testing::synthetic_set("good").string();
    const ProgramRun ok = run_quarrend("--frames 3 '" + good + "'");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_NE(ok.output.find("quarrend: ROM set " + good + "\n"), std::string::npos) << ok.output;

    struct Case {
        std::string path;
        std::string lines;  // what the run prints, in order
    } cases[] = {
        {m3::testing::synthetic_set("missing", "--drop mpr-21640.33").string(),
         "1 of the set's 46 files aren't in it.\n"},
        {m3::testing::synthetic_set("dir-crc", "--dir-crc mpr-21630.24").string(),
         "1 file differs from the real set (a bad dump?).\n"},
        {m3::testing::synthetic_set("altered", "--alter epr-21657.21").string(),
         "It can't be read (a damaged zip?).\n"},
        {m3::testing::synthetic_set("folder-swap32", "--folder --layout swap32 --alter mpr-21645.38", "tolvenix")
             .string(),
         "1 file differs from the real set (a bad dump?).\n"},
        {"/no/such/tolvenix.zip", "That file isn't there any more.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run_quarrend("'" + c.path + "'");
        EXPECT_EQ(r.exit_code, 1) << c.path;
        EXPECT_NE(r.output.find("quarrend: the ROM set at " + c.path + ": " + c.lines), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(incomplete), std::string::npos) << r.output;
    }
    const ProgramRun altered = run_quarrend("'" + cases[2].path + "'");
    EXPECT_NE(altered.output.find("quarrend: epr-21657.21: damaged in the zip (its CRC differs)\n"), std::string::npos);
    const ProgramRun folder = run_quarrend("'" + cases[3].path + "'");
    EXPECT_NE(folder.output.find("quarrend: mpr-21645.38's CRC is "), std::string::npos);
    EXPECT_NE(folder.output.find(", not 71396f52\n"), std::string::npos);
}

TEST(RomSetStep, SettingAndChooser) {
    const std::string good = m3::testing::synthetic_set("good").string();
    const std::string missing = m3::testing::synthetic_set("missing", "--drop mpr-21640.33").string();

    // The setting's path is used without a plain argument, and a good chosen path is to be stored.
    // (In a scope: a loaded set is large, and the thread sanitizer's shadow makes it five times so.)
    {
        std::vector<std::string> problems;
        std::vector<std::optional<std::string>> answers = {std::string(""), missing, good};
        std::size_t next = 0;
        auto chooser = [&](const std::string& problem) {
            problems.push_back(problem);
            return answers[next++];
        };
        RomSetStepResult r = run_rom_set_step({std::nullopt, "/gone/tolvenix.zip", chooser});
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_EQ(r.path, good);
        EXPECT_TRUE(r.store_setting);
        EXPECT_EQ(r.rom.results.size(), 46u);
        // An empty choice shows the chooser again with the same problem; a bad choice shows its own.
        EXPECT_EQ(problems, (std::vector<std::string>{"That file isn't there any more.", "That file isn't there any more.",
                                                      "1 of the set's 46 files aren't in it."}));
    }

    // The setting's own good path needs no storing; leaving the chooser ends with 0.
    EXPECT_FALSE(run_rom_set_step({std::nullopt, good, {}}).store_setting);
    EXPECT_EQ(run_rom_set_step({std::nullopt, missing, [](const std::string&) { return std::nullopt; }}).exit_code, 0);
    // A plain argument is never stored, and a bad one never shows the chooser.
    bool shown = false;
    auto watch = [&](const std::string&) {
        shown = true;
        return std::optional<std::string>();
    };
    EXPECT_FALSE(run_rom_set_step({good, "", watch}).store_setting);
    EXPECT_EQ(run_rom_set_step({missing, good, watch}).exit_code, 1);
    EXPECT_EQ(run_rom_set_step({std::string(""), good, watch}).exit_code, 1);
    EXPECT_FALSE(shown);
    // No path at all and no chooser yet: the run ends as if the chooser had been left.
    EXPECT_EQ(run_rom_set_step({std::nullopt, "", {}}).exit_code, 0);
}

}  // namespace

namespace {

// The real decoder finds each byte order of the synthetic program (the m3 tests use a stand-in).
TEST(RomSetStep, RealDecoderFindsEveryLayout) {
    m3::RomSet rom = m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("good"), recomp::decode_insn);
    ASSERT_EQ(rom.crom_layout, m3::RomLayout::as_is);
    auto window = std::span(rom.regions[m3::crom]).subspan(0x700100, 256);
    for (auto layout : {m3::RomLayout::as_is, m3::RomLayout::swap16, m3::RomLayout::swap32, m3::RomLayout::reverse32}) {
        m3::apply_layout(window, layout);  // each layout is its own inverse
        EXPECT_EQ(m3::detect_crom_layout(rom.regions[m3::crom], recomp::decode_insn), layout) << m3::layout_name(layout);
        m3::apply_layout(window, layout);
    }
}

TEST(RomSetStep, QdevSubcommands) {
    const std::string qdev = testsupport::shell_quoted(testsupport::binary_dir() + "/bin/qdev") + " ";
    const std::string good = m3::testing::synthetic_set("good").string();
    auto output_of = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        char buf[4096];
        std::size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p) pclose(p);
        return out;
    };
    const std::string check = output_of(qdev + "rom-check '" + good + "'");
    EXPECT_NE(check.find(": accepted\n"), std::string::npos) << check;
    EXPECT_NE(check.find("  mpr-21630.24   sound_samples at 0x0400000, 1 byte every 1, 0x400000 bytes swapped, crc "
                         "9f2deadd: ok\n"),
              std::string::npos)
        << check;
    EXPECT_NE(check.find("CROM layout: as-is\n"), std::string::npos);
    const std::string missing = m3::testing::synthetic_set("missing", "--drop mpr-21640.33").string();
    EXPECT_EQ(output_of(qdev + "rom-check '" + missing + "'"), "1 of the set's 46 files aren't in it.\n");

    const std::string list = output_of(qdev + "zip-list '" + good + "'");
    EXPECT_NE(list.find(" 8388608 2900bdd8 000600 mpr-21616.4\n"), std::string::npos) << list;
    EXPECT_NE(list.find("46 members, 46 base names\n"), std::string::npos);

    const std::string out = std::string(std::getenv("QUARREND_TEST_HOME")) + "/member.bin";
    EXPECT_EQ(output_of(qdev + "inflate '" + good + "' MPEG-21658.IC2 '" + out + "'"), "MPEG-21658.IC2: not in the zip\n");
    EXPECT_EQ(output_of(qdev + "inflate '" + good + "' EPR-21658.IC2 '" + out + "'"),
              "epr-21658.ic2: 131072 bytes, crc 50bad8cb\n");
    EXPECT_EQ(std::system(("unzip -p '" + good + "' epr-21658.ic2 | cmp -s - '" + out + "'").c_str()), 0);
}

}  // namespace
