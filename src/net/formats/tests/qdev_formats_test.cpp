// qdev's json, pack, unpack, releases and sha256 as a developer runs them, against zstd and sha256sum.
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include "support/build_paths.hpp"

namespace {

using testsupport::run_program;

// Both constants are set before any test runs. The folder ends in a slash, so file names are
// appended directly.
const std::string qdev = testsupport::built_program("qdev");
const std::string fixtures = testsupport::source_dir() + "/src/net/formats/tests/fixtures/";

void write_random(const std::string& path, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // One random byte, then a jump of 1 to 64 places: about one byte in 32 is set, and the file
    // packs well without being uniform.
    for (std::size_t i = 0; i < n; i += 1 + rng() % 64) s[i] = char(rng());  // mostly zeros
    std::ofstream(path, std::ios::binary) << s;
}

TEST(QdevFormats, Sha256PrintsWhatSha256sumPrints) {
    const std::string folder = testsupport::fresh_folder("qdev_sha256");
    write_random(folder + "a.bin", 1 << 20, 1);
    // For such a name sha256sum begins the line with a backslash and doubles the one in the name;
    // qdev has to do the same.
    write_random(folder + "b\\name", 5, 2);  // sha256sum escapes the backslash
    std::ofstream(folder + "empty");
    // Both programs get the same paths in the same order, because the paths are part of the output
    // that is compared.
    const std::vector<std::string> files = {folder + "a.bin", folder + "b\\name", folder + "empty"};
    std::vector<std::string> ours = {qdev, "sha256"}, theirs = {"/usr/bin/sha256sum"};
    ours.insert(ours.end(), files.begin(), files.end());
    theirs.insert(theirs.end(), files.begin(), files.end());
    const auto a = run_program(ours), b = run_program(theirs);
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(a.output, b.output);

    // The unreadable file comes first: it makes the exit code 1, but the digest of the empty file
    // after it must still be printed.
    const auto missing = run_program({qdev, "sha256", folder + "none", folder + "empty"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.output.find("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  "), std::string::npos);
}

TEST(QdevFormats, PackUnpackAndTheZstdProgram) {
    const std::string f = testsupport::fresh_folder("qdev_pack");
    write_random(f + "state", 3 << 20, 3);
    write_random(f + "ref", 1 << 20, 4);
    struct Step {
        std::vector<std::string> args;
        int exit_code;
    };
    // The order matters, as later steps read what earlier ones wrote: state.zst, theirs.zst,
    // theirs, ref.zst and back. Exit code 1 means the files or their contents failed, 2 that the
    // command line was wrong. The short limit is 3145727, one byte under the state's 3145728.
    const Step steps[] = {
        {{qdev, "pack", f + "state", f + "state.zst"}, 0},
        {{"/bin/sh", "-c", "zstd -q -d -c " + f + "state.zst | cmp - " + f + "state"}, 0},
        {{"/bin/sh", "-c", "zstd -q -3 --long=27 -c " + f + "state > " + f + "theirs.zst"}, 0},
        {{qdev, "unpack", f + "theirs.zst", f + "theirs"}, 0},
        {{"/usr/bin/cmp", f + "theirs", f + "state"}, 0},
        {{qdev, "unpack", f + "state.zst", f + "short", "--limit", std::to_string((3 << 20) - 1)}, 1},
        {{qdev, "pack", f + "state", f + "ref.zst", "--ref", f + "ref"}, 0},
        {{qdev, "unpack", f + "ref.zst", f + "back", "--ref", f + "ref"}, 0},
        {{"/usr/bin/cmp", f + "back", f + "state"}, 0},
        {{qdev, "unpack", f + "state", f + "x"}, 1},  // no frame
        {{qdev, "pack", f + "missing", f + "x"}, 1},
        {{qdev, "pack", f + "state"}, 2},
        {{qdev, "unpack", f + "a", f + "b", "--limit", "lots"}, 2},
    };
    for (const auto& s : steps) {
        const auto r = run_program(s.args);
        // The message prints the second and third arguments, so a step needs at least three
        // entries, the program included.
        EXPECT_EQ(r.exit_code, s.exit_code) << s.args[1] << " " << s.args[2] << "\n" << r.output;
    }
}

TEST(QdevFormats, ReleasesNamesTheNewestWithItsAsset) {
    const auto r = run_program({qdev, "releases", fixtures + "releases.json", "--running", "0.2.1"});
    EXPECT_EQ(r.exit_code, 0);
    // The tag carries a v, as the address below shows, but the version is printed without it. The
    // labels are padded to fourteen columns, which these texts match exactly.
    EXPECT_NE(r.output.find("version       0.2.2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("asset_name    quarrend-0.2.2-linux-x64.tar.gz\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("signature_url https://code.example/quarrend/quarrend/releases/download/v0.2.2/"
                            "quarrend-0.2.2-linux-x64.tar.gz.sig\n"),
              std::string::npos)
        << r.output;

    // A running pre-release may be offered another one, and "beta" sorts before "rc.".
    const auto pre = run_program({qdev, "releases", fixtures + "releases.json", "--running", "0.3.0-beta"});
    EXPECT_NE(pre.output.find("version       0.3.0-rc.1\n"), std::string::npos) << pre.output;
    // The final 0.3.0 is newer than its own release candidate, so nothing is left to offer. The
    // option also works before the file name.
    const auto none = run_program({qdev, "releases", "--running", "0.3.0", fixtures + "releases.json"});
    EXPECT_EQ(none.output, "no newer release\n");
    // The running version is required; leaving it out is a usage error.
    EXPECT_EQ(run_program({qdev, "releases", fixtures + "releases.json"}).exit_code, 2);
}

TEST(QdevFormats, JsonPrintsCompactlyOrRefuses) {
    const std::string f = testsupport::fresh_folder("qdev_json");
    std::ofstream(f + "good.json") << "{ \"a\" : [1, 2.5, \"x\", null, true, {}] }\n";
    std::ofstream(f + "bad.json") << "[1,]";
    const auto good = run_program({qdev, "json", f + "good.json"});
    EXPECT_EQ(good.exit_code, 0);
    // The second line counts values by kind. The two objects are the outer one and the empty one
    // in the array; the key "a" isn't counted as a string.
    EXPECT_EQ(good.output, "{\"a\":[1,2.5,\"x\",null,true,{}]}\nnull 1, boolean 1, number 2, string 1, array 1, object 2\n");
    const auto bad = run_program({qdev, "json", f + "bad.json"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.output.find("isn't JSON"), std::string::npos);
    // A path that can't be read as a file fails like bad contents, with 1, not like a wrong
    // command line, with 2.
    EXPECT_EQ(run_program({qdev, "json", f}).exit_code, 1);  // a folder
}

}  // namespace
