// The release tools as a new user runs them: qdev release-key, release-make (its signature checked
// by the python3 oracle apart from our code), the fake code host serving the release, and qdev
// update-check and update-download finding, fetching, checking and staging it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_host.hpp"
#include "update_test_files.hpp"

namespace fs = std::filesystem;
using testsupport::built_program;
using testsupport::run_program;

// qdev github-login over the fake code host: the code, the address and the login; never the token.
TEST(QdevRelease, GithubLogin) {
    updatetest::FakeHost host(R"({
        "/login/device/code": {"json": {"device_code": "dc", "user_code": "QRST-2345",
                               "verification_uri": "https://127.0.0.1/device", "interval": 5}},
        "/login/oauth/access_token": {"json": {"access_token": "gho_printed_never"}},
        "/user": {"json": {"login": "kit"}}})");
    ASSERT_GT(host.port(), 0);
    testsupport::RunOptions options;
    // These go to the child process alone. It needs the certificate named in QUARREND_TEST_CA to
    // accept the fake host's https.
    options.env = {{"QUARREND_TEST_CA", host.ca_file()}, {"QUARREND_GITHUB_WEB", host.base()},
                   {"QUARREND_GITHUB_API", host.base()}, {"QUARREND_GITHUB_CLIENT_ID", "Iv1.0123456789abcdef"}};
    const auto r = run_program({built_program("qdev"), "github-login"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("code QRST-2345 at https://127.0.0.1/device"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("logged in as kit"), std::string::npos) << r.output;
    // The token did pass through the program, as the login above needed it, so this shows that it
    // was kept out of all the output.
    EXPECT_EQ(r.output.find("gho_printed_never"), std::string::npos) << r.output;
}

TEST(QdevRelease, KeyMakeCheckAndDownload) {
    const auto folder = updatetest::fresh("qdev-release");
    const std::string qdev = built_program("qdev");
    auto key = run_program({qdev, "release-key", (folder / "k").string()});
    ASSERT_EQ(key.exit_code, 0) << key.output;
    // The public key is the first 64 characters that release-key prints, and the oracle below has
    // to work out the same text from the seed.
    const std::string public_key = key.output.substr(0, 64);
    struct stat st {};
    stat((folder / "k").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(run_program({qdev, "release-key", (folder / "k").string()}).exit_code, 1) << "never over a file";
    // The seed is read after the refused second run. Its match with the first run's public key
    // therefore also shows that the key file wasn't replaced.
    const std::string seed = updatetest::read_file(folder / "k").substr(0, 64);
    EXPECT_EQ(updatetest::python("eddsa_oracle.py", {"public", seed}).output, public_key + "\n");

    // The host starts before there is a release, because release-make needs its address for --base
    // and the port is known only now. The served folder is filled afterwards.
    updatetest::FakeHost host("{}", (folder / "rel").string());
    ASSERT_GT(host.port(), 0);
    updatetest::make_stand_in(folder / "program", "0.2.1", "good");
    updatetest::write_file(folder / "notes.txt", "what changed");
    auto make = run_program({qdev, "release-make", (folder / "program").string(), (folder / "notes.txt").string(),
                             "--version", "0.2.1", "--key", (folder / "k").string(), "--out", (folder / "rel").string(),
                             "--base", host.base()});
    ASSERT_EQ(make.exit_code, 0) << make.output;
    const std::string asset = "quarrend-0.2.1-linux-x64.tar.gz";
    // The asset's name is passed beside its path because the check takes the name in as well as
    // the bytes.
    auto oracle = updatetest::python("eddsa_oracle.py", {"check", public_key, asset, (folder / "rel" / asset).string(),
                                                         (folder / "rel" / (asset + ".sig")).string()});
    EXPECT_EQ(oracle.output, "good\n");
    auto listed = run_program({"/bin/tar", "-tvzf", (folder / "rel" / asset).string()});
    // The program must be packed as executable, or the unpacked update couldn't be started.
    EXPECT_NE(listed.output.find("-rwxr-xr-x"), std::string::npos) << listed.output;
    // The space before and the line break after make this match the whole name. The file was given
    // as "program", so it is renamed as it is packed.
    EXPECT_NE(listed.output.find(" quarrend\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(" notes.txt\n"), std::string::npos) << listed.output;
    updatetest::write_file(folder / "other.tar.gz", "any bytes");
    ASSERT_EQ(run_program({qdev, "release-sign", (folder / "k").string(), (folder / "other.tar.gz").string()}).exit_code, 0);
    EXPECT_EQ(updatetest::python("eddsa_oracle.py", {"check", public_key, "other.tar.gz", (folder / "other.tar.gz").string(),
                                                     (folder / "other.tar.gz.sig").string()})
                  .output,
              "good\n");
    // portable.txt is what marks a folder as a portable copy, and release-make refuses to pack a
    // file of that name.
    updatetest::write_file(folder / "portable.txt", "");
    EXPECT_EQ(run_program({qdev, "release-make", (folder / "program").string(), (folder / "portable.txt").string(),
                           "--version", "0.2.1", "--key", (folder / "k").string(), "--out", (folder / "other").string(),
                           "--base", host.base()})
                  .exit_code,
              1);

    testsupport::RunOptions with_ca;
    with_ca.env["QUARREND_TEST_CA"] = host.ca_file();
    auto check = run_program({qdev, "update-check", host.base() + "/releases.json", "--running", "0.2.0"}, with_ca);
    EXPECT_NE(check.output.find("version 0.2.1 is out"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("asset " + asset), std::string::npos) << check.output;
    // The running version equals the released one here, and equal doesn't count as newer.
    auto none = run_program({qdev, "update-check", host.base() + "/releases.json", "--running", "0.2.1"}, with_ca);
    EXPECT_NE(none.output.find("no newer release"), std::string::npos) << none.output;

    // The relative folder "u" is taken from this working folder, which is why the output names
    // u/download/staged without a full path.
    with_ca.folder = folder.string();
    auto download = run_program({qdev, "update-download", host.base() + "/releases.json", "--folder", "u", "--key",
                                 public_key, "--running", "0.2.0"},
                                with_ca);
    EXPECT_EQ(download.exit_code, 0) << download.output;
    EXPECT_NE(download.output.find("downloading\n"), std::string::npos) << download.output;
    EXPECT_NE(download.output.find("ready: u/download/staged\n"), std::string::npos) << download.output;
    EXPECT_TRUE(fs::exists(folder / "u" / "download" / "staged" / "notes.txt"));

    std::string other_key = public_key;
    // Changing one digit, to b if it was a and otherwise to a, always gives a different key of the
    // same length. The separate folder u2 keeps the download staged above from being found and
    // used.
    other_key[0] = other_key[0] == 'a' ? 'b' : 'a';
    auto refused = run_program({qdev, "update-download", host.base() + "/releases.json", "--folder", "u2", "--key",
                                other_key, "--running", "0.2.0"},
                               with_ca);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.output.find("failed: "), std::string::npos) << refused.output;
}
