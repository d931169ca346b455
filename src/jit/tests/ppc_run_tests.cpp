// qdev ppc-run end to end, each run its own process: the stops, the refusals, and the translation
// cache's warm start, damage and permission rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "jit/cache.hpp"
#include "m3/rom/crc32.hpp"
#include "platform/tests/support/run_program.hpp"
#include "support/build_paths.hpp"

namespace fs = std::filesystem;

namespace {

// Tests name a fixture by its stem. The raw .bin goes to ppc-run and, for results compared with
// QEMU, qemu_r3 runs the .elf of the same stem, so the two must hold the same program.
std::string fixture(const char* name) { return testsupport::binary_dir() + "/fixtures/jit/" + name + ".bin"; }

// Takes the list by value so it can put the program and subcommand in front. Callers pass the
// image first and then its options, and the options struct carries what concerns the process, such
// as a timeout.
testsupport::RunResult ppc_run_with(std::vector<std::string> args, const testsupport::RunOptions& options) {
    args.insert(args.begin(), {testsupport::built_program("qdev"), "ppc-run"});
    return testsupport::run_program(args, options);
}

testsupport::RunResult ppc_run(std::vector<std::string> args) { return ppc_run_with(std::move(args), {}); }

// Gets the expected r3 from QEMU rather than from a constant. The program's output is read as raw
// bytes, and bytes 12 to 15, the fourth 32-bit word, are printed in the order they come: 00 00 00
// 2a gives "0000002a", the form ppc-run prints after "r3: ".
std::string qemu_r3(const char* name) {
    auto r = testsupport::run_program({"/usr/bin/qemu-ppc", "-cpu", "603e",
                                       testsupport::binary_dir() + "/fixtures/jit/" + name + ".elf"});
    // Too short an output gives a text that is no hex number, so the comparison in the test fails
    // and shows why, instead of reading past the end.
    if (r.output.size() < 16) return "(no dump)";
    char text[16];
    // Without the casts a byte of 0x80 or more could be sign-extended where char is signed and
    // print as eight digits instead of two.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", static_cast<unsigned char>(r.output[12]),
                  static_cast<unsigned char>(r.output[13]), static_cast<unsigned char>(r.output[14]),
                  static_cast<unsigned char>(r.output[15]));
    return text;
}

TEST(PpcRun, StopsAtTheReturnATrapAndTheCycleLimit) {
    auto back = ppc_run({fixture("calls"), "--base", "ff800000", "--entry", "ff800000", "--threads", "2"});
    EXPECT_EQ(back.exit_code, 0) << back.output;
    // rfind with position 0 can only match at the very start, so this is a prefix test: no message
    // may come before the stop line, while more lines may follow the result.
    EXPECT_EQ(back.output.rfind("stop: returned\nr3: " + qemu_r3("calls") + "\n", 0), 0u) << back.output;

    auto trap = ppc_run({fixture("trap"), "--base", "ff900000", "--entry", "ff900000", "--opt", "0"});
    EXPECT_EQ(trap.exit_code, 0) << trap.output;
    // The stop names the trapping instruction, the second word of the image at base + 4, and r3
    // keeps the value it had when the trap was hit.
    EXPECT_EQ(trap.output.rfind("stop: trap at ff900004\nr3: 00000005\n", 0), 0u) << trap.output;

    // This program never returns by itself, so only the cycle limit ends the run. Reaching the
    // limit still counts as a normal stop with exit code 0.
    auto spin = ppc_run({fixture("spin"), "--base", "ff800000", "--entry", "ff800000", "--max-cycles", "100000",
                         "--dump", "0:4", "--time"});
    EXPECT_EQ(spin.exit_code, 0) << spin.output;
    EXPECT_EQ(spin.output.rfind("stop: cycle limit at ff800000", 0), 0u) << spin.output;
    // The dump asked for with 0:4 is one line: the address in eight digits, then the four bytes.
    EXPECT_NE(spin.output.find("\n00000000: 00 00 00 00\n"), std::string::npos) << spin.output;
    EXPECT_NE(spin.output.find("analyse: "), std::string::npos);
    EXPECT_NE(spin.output.find(" ms, run: "), std::string::npos);
}

TEST(PpcRun, RefusesImagesOutsideTheRomWindow) {
    // From fffffff0 only 16 bytes are left up to ffffffff, and the image is longer than that.
    // Refusals exit with 2, which keeps them apart from a run that stopped.
    auto past = ppc_run({fixture("calls"), "--base", "fffffff0", "--entry", "fffffff0"});
    EXPECT_EQ(past.exit_code, 2);
    EXPECT_NE(past.output.find("runs past 0xffffffff"), std::string::npos) << past.output;
    auto low = ppc_run({fixture("calls"), "--base", "1000", "--entry", "1000"});
    EXPECT_EQ(low.exit_code, 2);
    EXPECT_NE(low.output.find("ROM window"), std::string::npos) << low.output;
}

TEST(PpcRun, RefusesValuesThatAreNotWholeNumbers) {
    // strtoull would take a sign, leading spaces or an overflow and run with a wrapped value.
    const std::vector<std::vector<std::string>> cases = {
        {"--max-cycles", "-5"}, {"--max-cycles", "18446744073709551616"}, {"--entry", " ff800000"},
        {"--dump", "0:+16"},    {"--opt", "4"},                           {"--seed", "1ff800000"},
    };
    // Each pair spoils one value: a minus sign, 2^64 (one more than 64 bits hold), a leading
    // space, a plus sign in the second half of a pair, a level out of range, and nine hex digits
    // where an address has eight.
    for (const auto& extra : cases) {
        std::vector<std::string> args = {fixture("calls"), "--base", "ff800000", "--entry", "ff800000"};
        // The bad pair goes after a valid command line, so the refusal can only be due to it. For
        // --entry this means a good value comes first and the repeated one must still be checked.
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = ppc_run(args);
        EXPECT_EQ(r.exit_code, 2) << extra[0] << " " << extra[1] << ": " << r.output;
        EXPECT_NE(r.output.find("ppc-run: "), std::string::npos) << r.output;
    }
    // The stricter parsing must still let a hex prefix through, in either case.
    auto prefixed = ppc_run({fixture("calls"), "--base", "0xff800000", "--entry", "0XFF800000"});
    EXPECT_EQ(prefixed.exit_code, 0) << prefixed.output;
}

// Returns the last entry the iterator yields, so the answer is only meaningful when root holds
// exactly one. An empty root gives an empty path.
fs::path only_folder(const fs::path& root) {
    fs::path found;
    for (const auto& e : fs::directory_iterator(root)) found = e.path();
    return found;
}

// Copies the marker line by line and replaces only the line of the given part with its present
// size and CRC-32, in the form "name size crc". Call it after the part has been changed and
// closed, or the numbers describe the old bytes.
void rewrite_marker_for(const fs::path& folder, int part) {
    // Make "complete" vouch for the damaged part, so that only linking can notice.
    std::ifstream in(folder / "complete");
    std::stringstream out;
    std::string line;
    std::string name = "part" + std::to_string(part) + ".o";
    while (std::getline(in, line)) {
        // The trailing space makes the whole first field match, not just the start of a longer
        // name.
        if (line.rfind(name + " ", 0) == 0) {
            std::ifstream p(folder / name, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(p)), {});
            char text[96];
            std::snprintf(text, sizeof text, "%s %zu %08x", name.c_str(), bytes.size(), m3::crc32(bytes.data(), bytes.size()));
            line = text;
        }
        out << line << "\n";
    }
    // The marker is read in full and closed before the same path is opened for writing, which
    // truncates it. The temporary stream is flushed and closed at the end of its statement, so the
    // next process sees the new marker.
    in.close();
    std::ofstream(folder / "complete", std::ios::binary) << out.str();
}

TEST(PpcRun, TheCacheStartsWarmAndDamageCostsOneTranslation) {
    fs::path root = testsupport::fresh_folder("ppc-cache");
    std::vector<std::string> args = {fixture("calls"), "--base", "ff800000", "--entry", "ff800000", "--cache",
                                     root.string(), "--time"};
    std::string expected = "stop: returned\nr3: " + qemu_r3("calls") + "\n";
    auto cold = ppc_run(args);
    ASSERT_EQ(cold.output.rfind(expected, 0), 0u) << cold.output;
    fs::path folder = only_folder(root);
    // The translation is split into 49 parts, part0.o to part48.o. This must hold before the steps
    // below damage single parts, hence the ASSERT.
    ASSERT_TRUE(jit::load_cache(folder, 49)) << folder;
    // The entry holds code that will be run, so its owner alone has access: mode 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    auto warm = ppc_run(args);
    EXPECT_EQ(warm.output.rfind(expected, 0), 0u) << warm.output;
    // All three times at zero show that nothing was translated; a correct r3 alone would not tell
    // a warm start from a cold one.
    EXPECT_NE(warm.output.find("analyse: 0.0 ms, translate: 0.0 ms, compile: 0.0 ms"), std::string::npos) << warm.output;

    // A part that no longer matches its marker: said in one line, translated again, the folder
    // written anew.
    {
        // Opening for both reading and writing keeps the contents, so one byte is changed in
        // place. The length still agrees with the marker and the checksum has to notice. The block
        // closes the stream before the next run starts.
        std::fstream part(folder / "part0.o", std::ios::in | std::ios::out | std::ios::binary);
        part.seekp(100);
        part.put('\x5a');
    }
    auto checked = ppc_run(args);
    const std::string damaged = "jit: the full-speed code in the cache (" + folder.string() +
                                ") is incomplete or damaged; not using it\n";
    EXPECT_EQ(checked.output.rfind(damaged + expected, 0), 0u) << checked.output;
    // A compile time other than zero is the proof that the code was translated again.
    EXPECT_EQ(checked.output.find("compile: 0.0 ms"), std::string::npos) << "the damaged folder was used";
    EXPECT_TRUE(jit::load_cache(folder, 49));

    // A part that passes the check but can't be linked: dropped, translated once more.
    {
        std::ofstream part(folder / "part48.o", std::ios::binary | std::ios::trunc);
        part << "not an object file";
    }
    // The marker line becomes "part48.o 18" and the checksum of those 18 bytes, so the check
    // passes and the failure comes only when the object is added to the JIT.
    rewrite_marker_for(folder, 48);
    auto relinked = ppc_run(args);
    EXPECT_EQ(relinked.output.rfind("jit: adding an object: ", 0), 0u) << relinked.output;
    EXPECT_NE(relinked.output.find("; translating the cached code anew\n" + expected), std::string::npos)
        << relinked.output;
    // The second translation also has to replace the bad entry, or every later start would fail to
    // link and translate again.
    EXPECT_TRUE(jit::load_cache(folder, 49));

    // Cached code is run: a root that others can write is not used, and the run goes on.
    fs::permissions(root, fs::perms::others_write, fs::perm_options::add);
    auto shared = ppc_run(args);
    // Only the root got the extra permission, not the entry inside it, so this shows that the
    // parent folder is checked as well. The result follows right after the message.
    EXPECT_NE(shared.output.find("can be written by other users; running without the cache\n" + expected),
              std::string::npos)
        << shared.output;
    fs::permissions(root, fs::perms::others_write, fs::perm_options::remove);
}

}  // namespace

namespace {

// A first start runs on the fast tier and fills the cache with the full-speed one behind it, which
// the next start loads, as does a start with one tier: the two name one entry.
TEST(PpcRun, TheFastTierFirstTheFullSpeedOneInTheCache) {
    fs::path root = testsupport::fresh_folder("ppc-tiers");
    std::vector<std::string> args = {fixture("calls"), "--base", "ff800000", "--entry", "ff800000", "--cache",
                                     root.string(), "--time"};
    const std::string expected = "stop: returned\nr3: " + qemu_r3("calls") + "\n";
    auto cold = ppc_run(args);
    ASSERT_EQ(cold.exit_code, 0) << cold.output;
    EXPECT_EQ(cold.output.rfind(expected, 0), 0u) << cold.output;
    // "(tier 0)" straight after the time, without "from the cache", means the fast tier was
    // compiled in this run. The tier 1 line after it reports the compile behind the run.
    EXPECT_NE(cold.output.find(" ms (tier 0)\ntier 1: compiled in "), std::string::npos) << cold.output;
    // The fast tier's entry is gone with the full-speed one complete.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    fs::path folder = only_folder(root);
    ASSERT_TRUE(jit::load_cache(folder, 49)) << folder;

    auto warm = ppc_run(args);
    EXPECT_EQ(warm.output.rfind(expected, 0), 0u) << warm.output;
    EXPECT_NE(warm.output.find("compile: 0.0 ms, load: "), std::string::npos) << warm.output;
    EXPECT_NE(warm.output.find("(tier 1, from the cache)\n"), std::string::npos) << warm.output;
    // With the colon, "tier 1: " is found only in the report of a compile behind the run. The load
    // line has "tier 1," with a comma and doesn't match.
    EXPECT_EQ(warm.output.find("tier 1: "), std::string::npos) << "a full-speed entry was compiled again";

    std::vector<std::string> one = args;
    one.insert(one.end(), {"--tiers", "1"});
    auto single = ppc_run(one);
    EXPECT_NE(single.output.find("(tier 1, from the cache)\n"), std::string::npos) << single.output;

    // One tier on an empty cache: today's translation, straight into the full-speed entry.
    fs::remove_all(folder);
    // The same command line as above, now with its entry removed, so the full-speed code has to be
    // compiled before the run and no separate tier 1 report follows.
    auto single_cold = ppc_run(one);
    EXPECT_EQ(single_cold.output.rfind(expected, 0), 0u) << single_cold.output;
    EXPECT_NE(single_cold.output.find(" ms (tier 1)\n"), std::string::npos) << single_cold.output;
    EXPECT_EQ(single_cold.output.find("tier 1: "), std::string::npos) << single_cold.output;
    // The entry comes back under the same path, so the number of tiers is not part of what names
    // it.
    EXPECT_EQ(only_folder(root), folder);

    // One below the range, one above it and one that is no number all get the same message.
    for (const char* bad : {"0", "3", "x"}) {
        std::vector<std::string> refused = args;
        refused.insert(refused.end(), {"--tiers", bad});
        auto r = ppc_run(refused);
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_NE(r.output.find("--tiers takes 1 or 2"), std::string::npos) << r.output;
    }
}

// A quit while tier 1 compiles leaves the parts inside LLVM's code generator rather than waiting
// for them, writes nothing of tier 1 into the cache, and the next start loads the fast tier and
// compiles tier 1 again.
TEST(PpcRun, AQuitDuringTierOneLeavesItsPartsAndTheNextStartResumesIt) {
    fs::path root = testsupport::fresh_folder("ppc-tier-quit");
    const std::vector<std::string> args = {fixture("generated_calls"), "--base", "ff800000", "--entry", "ff800000",
                                           "--cache", root.string(), "--threads", "2", "--time"};
    std::vector<std::string> quit = args;
    quit.insert(quit.end(), {"--quit-in-tier-1", "1"});
    testsupport::RunOptions bounded;
    bounded.timeout_seconds = 600;  // a hang bound, not a measure
    auto left = ppc_run_with(quit, bounded);
    ASSERT_FALSE(left.timed_out) << left.output;
    ASSERT_EQ(left.exit_code, 0) << left.output;
    const std::size_t r3 = left.output.find("r3: ");
    ASSERT_NE(r3, std::string::npos) << left.output;
    // 13 characters are "r3: ", eight digits and the newline, so the later runs are compared on
    // the whole line.
    const std::string result = left.output.substr(r3, 13);
    unsigned done = 0, taken = 0, total = 0;
    const std::size_t said = left.output.find("tier 1: left running with ");
    ASSERT_NE(said, std::string::npos) << left.output;
    // The text gives the counts as done, total, taken, and the arguments follow that order. A
    // return of 3 means all three were read, so the zeros they start with are never judged.
    ASSERT_EQ(std::sscanf(left.output.c_str() + said, "tier 1: left running with %u of %u parts compiled and %u taken",
                          &done, &total, &taken),
              3)
        << left.output;
    EXPECT_EQ(total, 49u);
    EXPECT_GE(done, 1u);
    // At the exit, parts were still in the workers' hands: nothing waited for them.
    EXPECT_LT(done, taken) << left.output;
    // Some parts had not even been started, so the quit came in the middle of the work and not at
    // its end. With 2 threads, 1 compiled and 3 taken of 49 would pass both checks.
    EXPECT_LT(taken, total) << left.output;
    // Only the fast tier's entry, whole.
    ASSERT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << left.output;
    const fs::path fast = only_folder(root);
    EXPECT_TRUE(jit::load_cache(fast, 49)) << fast;
    // 49 parts and the "complete" marker make 50 files, so no leftover of the interrupted tier
    // lies beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(fast), fs::directory_iterator()), 50);

    // The same arguments without the quit option, so this start is free to finish tier 1.
    auto resumed = ppc_run_with(args, bounded);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.output;
    EXPECT_NE(resumed.output.find(result), std::string::npos) << resumed.output;
    EXPECT_NE(resumed.output.find("(tier 0, from the cache)\ntier 1: compiled in "), std::string::npos)
        << resumed.output;
    auto warm = ppc_run_with(args, bounded);
    EXPECT_NE(warm.output.find(result), std::string::npos) << warm.output;
    EXPECT_NE(warm.output.find("(tier 1, from the cache)\n"), std::string::npos) << warm.output;
    // The fast tier's folder stays until the full-speed entry is complete, and is then removed.
    // The path was noted after the first run because by now it can't be found by listing the root.
    EXPECT_FALSE(fs::exists(fast));
}

// The IR dumps of QUARREND_JIT_DUMP, checked with LLVM's FileCheck: the full-speed level's, whose
// IR carries the weights (the fast tier's has none).
TEST(PpcRun, TheIrDumpHasTheLayoutItShould) {
    fs::path dumps = testsupport::fresh_folder("ir-dump");
    testsupport::RunOptions options;
    // The variable is set for the child process only, so the other tests write no dumps.
    options.env["QUARREND_JIT_DUMP"] = dumps.string();
    auto run = testsupport::run_program({testsupport::built_program("qdev"), "ppc-run", fixture("ir_shape"), "--base",
                                         "ff800000", "--entry", "ff800000", "--opt", "1"},
                                        options);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.rfind("stop: returned\nr3: 00000001\n", 0), 0u) << run.output;
    fs::path found;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dumps)) {
        ++files;
        std::string name = e.path().filename().string();
        // Files are counted before this skip, so both kinds enter the total, but only the IR
        // dumped under the plain name is searched.
        if (name.find("-opt") != std::string::npos) continue;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // Which part a function lands in is not assumed. "define" and the opening bracket pick the
        // part that holds the body, not one that only declares or calls it.
        if (text.find("define dso_local void @boot_rom_f_ff800000(") != std::string::npos) found = e.path();
    }
    // Two files for each of the 49 parts.
    EXPECT_EQ(files, 98u) << "part0.ll, part0-opt.ll ... part48-opt.ll";
    // Without a match FileCheck would be given an empty path and fail with a message that hides
    // the cause.
    ASSERT_FALSE(found.empty());
    std::string check = testsupport::source_dir() + "/src/jit/tests/filecheck/ir_shape.check";
    auto result = testsupport::run_program({"/usr/bin/FileCheck-16", check, "--input-file", found.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace
