// The release download from the fake code host: a signed release staged and checked, and each way
// an attempt fails or is stopped, with the state and text it leaves.
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_host.hpp"
#include "net/formats/sha256.hpp"
#include "update/signature.hpp"
#include "update_test_files.hpp"

using namespace net::install;
namespace fs = std::filesystem;

namespace {

// 64 hexadecimal digits, as key_from_hex needs, giving 32 bytes of 0x55. As the seed is fixed,
// each release made here has the same public key.
const std::string kSeed(64, '5');

// A release of the stand-in saying it is version, as a signed tar.gz in root.
struct Made {
    // digest has the form "sha256:" and hexadecimal digits, and key is the public key as
    // hexadecimal text, as Download::start takes it.
    std::string name, digest, key;
    std::uint64_t size = 0;
};

// version goes into the archive's name and says is the version the packed program reports. They
// are separate so that a properly signed release can lie about its version.
Made make_release(const fs::path& root, const std::string& version, const std::string& says) {
    const auto tree = root / ("tree-" + version + "-" + says);
    updatetest::make_stand_in(tree / "quarrend", says, "good");
    updatetest::write_file(tree / "README", "read me");
    Made m;
    m.name = "quarrend-" + version + "-linux-x64.tar.gz";
    // With -C and "." the tree's contents are packed without the tree folder itself, so quarrend
    // sits at the archive's top level.
    auto r = testsupport::run_program({"/bin/tar", "-czf", (root / m.name).string(), "-C", tree.string(), "."});
    if (r.exit_code != 0) throw std::runtime_error(r.output);
    const auto seed = key_from_hex(kSeed);
    // The signed message holds the name as well as the hash, so the signature fits this archive
    // under this name only. The .sig file is the 64 raw bytes, not text.
    const auto signature = sign_message(*seed, signed_message(m.name, *hash_archive(root / m.name)));
    updatetest::write_file(root / (m.name + ".sig"), std::string(reinterpret_cast<const char*>(signature.data()), 64));
    const auto key = public_key_of(*seed);
    m.key = hex_of(key.data(), 32);
    const std::string bytes = updatetest::read_file(root / m.name);
    m.size = bytes.size();
    std::uint8_t digest[32];
    net::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, digest);
    m.digest = "sha256:" + net::sha256_hex(digest);
    return m;
}

// Returns at the first state that is neither Downloading nor Checking. After 60 seconds it returns
// the state as it is, so the caller's comparison fails instead of the test hanging.
DownloadState wait_done(Download& d) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const auto s = d.state.load();
        if (s != DownloadState::Downloading && s != DownloadState::Checking) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return d.state.load();
}

// Each test gets two signed releases, one honest and one whose program reports another version, a
// host that serves them and an update folder of its own. release() turns a Made into what the
// update check would hand over, and the tests then change single fields of it.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        root = updatetest::fresh("download-root");
        good = make_release(root, "0.3.1", "0.3.1");
        liar = make_release(root, "0.3.2", "0.3.0");
        // Far more than the 64 bytes of a signature, for the case that must be refused by size.
        updatetest::write_file(root / "long.sig", std::string(1025, 's'));
        // The good archive and one byte more: everything up to the stated size is right, so the
        // extra byte alone must cause the failure.
        std::string longer = updatetest::read_file(root / good.name) + "x";
        updatetest::write_file(root / "longer.tar.gz", longer);
        host = std::make_unique<updatetest::FakeHost>(
            R"({"/stall": {"status": 200, "body": ")" + std::string(400000, 'z') + R"(", "stall": 30},
                "/missing": {"status": 404, "json": {"message": "Not Found"}}})",
            root.string());
        ASSERT_GT(host->port(), 0);
        folder = updatetest::fresh("update-folder");
    }
    net::Release release(const Made& m) const {
        net::Release r;
        // "quarrend-" is 9 characters and "0.3.1" is 5, so this cuts the version out of the name.
        // A version such as 0.10.1 would be cut short.
        r.version = m.name.substr(9, 5);
        r.asset_name = m.name;
        r.download_url = host->base() + "/" + m.name;
        r.signature_url = host->base() + "/" + m.name + ".sig";
        r.size = m.size;
        r.digest = m.digest;
        return r;
    }
    fs::path root, folder;
    Made good, liar;
    std::unique_ptr<updatetest::FakeHost> host;
};

}  // namespace

TEST_F(Downloads, ASignedReleaseIsStagedAndChecked) {
    Download d;
    d.start(release(good), folder, good.key);
    ASSERT_EQ(wait_done(d), DownloadState::Ready) << d.failure();
    // Counts the archive alone: the signature's 64 bytes aren't in it.
    EXPECT_EQ(d.received.load(), good.size);
    EXPECT_TRUE(fs::exists(folder / "download" / "staged" / "quarrend"));
    EXPECT_TRUE(fs::exists(folder / "download" / "staged" / "README"));
    // After unpacking, the archive is gone and its signature file stays.
    EXPECT_FALSE(fs::exists(folder / "download" / good.name));
    EXPECT_TRUE(fs::exists(folder / "download" / (good.name + ".sig")));
    // Stopping a finished download keeps Ready, whereas a failed one goes back to Idle, as
    // EachFailureItsText shows.
    d.stop();
    EXPECT_EQ(d.state.load(), DownloadState::Ready);

    // A release without a digest can still become Ready. This also starts the same Download a
    // second time, in a folder that already holds a staged version.
    auto no_digest = release(good);
    no_digest.digest.clear();
    d.start(no_digest, folder, good.key);
    EXPECT_EQ(wait_done(d), DownloadState::Ready) << d.failure();
}

// Each case takes the good release and spoils one thing, so the text can be put down to that
// change.
TEST_F(Downloads, EachFailureItsText) {
    struct Case {
        const char* what;
        std::function<void(net::Release&, std::string&)> change;
        std::string failure;
    };
    // The wrong values are well formed, so they fail at the comparison they are meant for: the
    // other key has 63 + 1 = 64 digits and the digest 64. In "short" the host sends good.size
    // bytes while the release promises 10 more, and the text names both numbers.
    const Case cases[] = {
        {"no asset", [](net::Release& r, std::string&) { r.asset_name.clear(); },
         "the release has no download for this computer"},
        {"too big", [](net::Release& r, std::string&) { r.size = kMaxDownload + 1; }, "the download is too big"},
        {"long signature", [&](net::Release& r, std::string&) { r.signature_url = host->base() + "/long.sig"; },
         "the download is bigger than GitHub said"},
        {"a byte past size", [&](net::Release& r, std::string&) { r.download_url = host->base() + "/longer.tar.gz"; },
         "the download is bigger than GitHub said"},
        {"short", [&](net::Release& r, std::string&) { r.size += 10; },
         "the download has " + std::to_string(good.size) + " bytes, not " + std::to_string(good.size + 10)},
        {"404", [&](net::Release& r, std::string&) { r.download_url = host->base() + "/missing"; }, "GitHub answered 404"},
        {"http", [&](net::Release& r, std::string&) { r.signature_url = "http://127.0.0.1:1/x.sig"; }, "not an https address"},
        {"digest", [](net::Release& r, std::string&) { r.digest = "sha256:" + std::string(64, '0'); },
         "the download is damaged (its SHA-256 differs from GitHub's)"},
        {"other key", [](net::Release&, std::string& key) { key = std::string(63, '0') + "1"; },
         "the download's signature is wrong (not the project's)"},
        {"no key", [](net::Release&, std::string& key) { key.clear(); }, "this build has no key to check downloads with"},
    };
    for (const Case& c : cases) {
        auto r = release(good);
        std::string key = good.key;
        c.change(r, key);
        Download d;
        // Every case has a folder named after it, so nothing left by one attempt can affect the
        // next.
        d.start(r, folder / c.what, key);
        EXPECT_EQ(wait_done(d), DownloadState::Failed) << c.what;
        EXPECT_EQ(d.failure(), c.failure) << c.what;
        d.stop();
        EXPECT_EQ(d.state.load(), DownloadState::Idle) << c.what;
    }
    // A release without an asset is refused before its folder is made.
    EXPECT_FALSE(fs::exists(folder / "no asset"));

    Download d;
    // Signature, size and digest are all right here, so what fails is the version the unpacked
    // program reports.
    d.start(release(liar), folder, liar.key);
    EXPECT_EQ(wait_done(d), DownloadState::Failed);
    EXPECT_EQ(d.failure(), "the download says it is \"quarrend 0.3.0\", not version 0.3.2");
}

// A file-system error the unpacker meets (a file where its folder must go) fails the attempt with
// the library's text rather than ending the thread.
TEST_F(Downloads, AFileSystemErrorFailsTheAttempt) {
    const auto script = root / "clash.py";
    // The entries are written straight into the archive because no folder on disk could hold both
    // a file a and a file a/b for tar to pack.
    updatetest::write_file(script, "import io, sys, tarfile\n"
                                   "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
                                   "    for name, data in (('quarrend', b'p'), ('a', b'file'), ('a/b', b'under it')):\n"
                                   "        info = tarfile.TarInfo(name)\n"
                                   "        info.size = len(data)\n"
                                   "        t.addfile(info, io.BytesIO(data))\n");
    Made clash;
    clash.name = "quarrend-0.3.3-linux-x64.tar.gz";
    ASSERT_EQ(testsupport::run_program({updatetest::kPython, script.string(), (root / clash.name).string()}).exit_code, 0);
    const auto seed = key_from_hex(kSeed);
    const auto signature = sign_message(*seed, signed_message(clash.name, *hash_archive(root / clash.name)));
    updatetest::write_file(root / (clash.name + ".sig"), std::string(reinterpret_cast<const char*>(signature.data()), 64));
    clash.size = fs::file_size(root / clash.name);
    // Signed with the same seed as good, so its key fits. The digest stays empty, and the attempt
    // gets as far as unpacking.
    clash.key = good.key;
    Download d;
    d.start(release(clash), folder, clash.key);
    EXPECT_EQ(wait_done(d), DownloadState::Failed);
    EXPECT_NE(d.failure().find("filesystem error"), std::string::npos) << d.failure();
}

TEST_F(Downloads, StoppingMidTransferLeavesIdleAndNoText) {
    // The size equals the 400000 bytes of the stalling answer, so the transfer can't fail for
    // being too big; the signature address is still the good one.
    auto r = release(good);
    r.download_url = host->base() + "/stall";
    r.size = 400000;
    Download d;
    d.start(r, folder, good.key);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the first bytes, so that stop() meets a transfer under way and not one about to
    // begin.
    while (d.received.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before = std::chrono::steady_clock::now();
    d.stop();
    // Far below the 30 given as the host's stall, so stop() can't have waited for the answer to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(d.state.load(), DownloadState::Idle);
    EXPECT_EQ(d.failure(), "");
    // The file is named after asset_name, not after the address, which ends in /stall here.
    EXPECT_TRUE(fs::exists(folder / "download" / good.name)) << "the partial archive stays";
}
