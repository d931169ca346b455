// Version texts, their order, and the release chosen from fixture lists as the code host sends them.
#include "net/formats/releases.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using net::Json;

// One leading v or V is skipped, then up to three numbers are read, with 0 for each that is
// missing. A '-' or '+' starts the suffix, and only '-' makes a pre-release. The suffix is
// lowercased and ends at its first digit, where its number begins.
TEST(Versions, ReadAsTheirTextSays) {
    struct Case {
        const char* text;
        std::uint32_t major, minor, patch;
        const char* suffix;
        std::uint32_t number;
        bool pre;
    };
    // "1-beta2x9" gives major 1, suffix "beta" and number 2, and the "x9" is dropped. In "rc.3"
    // the dot stays in the suffix. 4294967297 is 2^32 + 1, so it wraps to 1. A second v or a space
    // ends the reading, and what was read so far stands.
    const Case cases[] = {
        {"v1.4.2-rc.3", 1, 4, 2, "rc.", 3, true},
        {"2.0", 2, 0, 0, "", 0, false},
        {"1.5+build7", 1, 5, 0, "build", 7, false},
        {"1.2.3.4", 1, 2, 3, "", 0, false},  // the 4 is neither '-' nor '+'
        {"1.2.3.-x", 1, 2, 3, "x", 0, true},
        {"V3", 3, 0, 0, "", 0, false},
        {"vv1", 0, 0, 0, "", 0, false},
        {"", 0, 0, 0, "", 0, false},
        {"1.", 1, 0, 0, "", 0, false},
        {"1..2", 1, 0, 2, "", 0, false},
        {"0.2.1-DEV", 0, 2, 1, "dev", 0, true},
        {"1-beta2x9", 1, 0, 0, "beta", 2, true},
        {"4294967297.1", 1, 1, 0, "", 0, false},  // 32 bits, wrapping
        {"1.2 -rc", 1, 2, 0, "", 0, false},
    };
    for (const auto& c : cases) {
        const net::Version v = net::parse_version(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.suffix, c.suffix) << c.text;
        EXPECT_EQ(v.suffix_number, c.number) << c.text;
        EXPECT_EQ(v.pre_release, c.pre) << c.text;
        // The shortcut that takes a text must agree with the parsed flag.
        EXPECT_EQ(net::is_pre_release(c.text), c.pre) << c.text;
    }
    // A development version has exactly the suffix "dev", in either case, after '-' or '+', with
    // or without a number. "devel" is another word.
    EXPECT_TRUE(net::is_dev_version("0.2.1-dev"));
    EXPECT_TRUE(net::is_dev_version("0.2.1+Dev4"));
    EXPECT_FALSE(net::is_dev_version("0.2.1-devel"));
    EXPECT_FALSE(net::is_dev_version("0.2.1"));
}

// The three numbers decide first, then a pre-release stands below the plain version. Suffix texts
// compare by bytes, and their numbers only when the texts are equal.
TEST(Versions, Order) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // "rc.10" beats "rc.9" because both have the suffix "rc." and 10 is greater than 9; as plain
    // text the order would be reversed. "1.2.3+1" has an empty suffix and the number 1, which
    // beats the 0 of "1.2.3". The byte 0xE9 is 233 and sorts above 'z' at 122, but as a signed
    // char it would be negative.
    const Case cases[] = {
        {"1.2.3", "1.2.3-rc.9", 1},
        {"1.2.3-rc.10", "1.2.3-rc.9", 1},
        {"1.2.3-beta", "1.2.3-rc", -1},
        {"1.2.3+1", "1.2.3", 1},
        {"1.10.0", "1.9.9", 1},
        {"v2.0", "2.0.0", 0},
        {"1.2.3-rc", "1.2.3-rc.1", -1},  // a prefix of the other suffix is older
        {"1.2.3-RC1", "1.2.3-rc1", 0},
        {"1.2.3.4", "1.2.3", 0},
        {"0.2.1", "0.2.1-dev", 1},
        {"", "0.0.0", 0},
        {"1.2.3-\xE9", "1.2.3-z", 1},  // unsigned bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the two must flip the sign, and the results are exactly -1, 0 and 1.
        EXPECT_EQ(net::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Versions, AssetNames) {
    // These names hold for a build on 64-bit Linux.
    EXPECT_EQ(net::platform_name(), "linux-x64");
    EXPECT_EQ(net::release_asset_name("1.4.2"), "quarrend-1.4.2-linux-x64.tar.gz");
    // Without a version there is no name, rather than one with a gap in it. The tag "v" below
    // depends on this.
    EXPECT_EQ(net::release_asset_name(""), "");
}

// A release as the code host lists it, with this platform's asset and its signature.
struct Rel {
    // The tag comes first so that {"1.2.0"} in a table is a complete release with the defaults for
    // the rest.
    std::string tag;
    bool draft = false;
    bool pre = false;
    // The tag is appended to this to make the page's address.
    std::string page = "https://code.example/quarrend/releases/";
    std::vector<Json> assets{};
    // When true, a matching archive and its signature are added after the assets given above.
    bool standard_assets = true;
};

Json asset(const std::string& name, const std::string& url, double size = 1234, const char* state = "uploaded") {
    Json a;
    a.set("name", Json::of_text(name));
    a.set("browser_download_url", Json::of_text(url));
    a.set("size", Json::of_number(size));
    a.set("digest", Json::of_text("sha256:" + std::string(64, 'a')));
    // A null state leaves the member out altogether, which the reader treats differently from a
    // state other than "uploaded".
    if (state) a.set("state", Json::of_text(state));
    return a;
}

Json list(const std::vector<Rel>& rels) {
    Json l = Json::empty_array();
    for (const Rel& r : rels) {
        Json j;
        j.set("tag_name", Json::of_text(r.tag));
        j.set("html_url", Json::of_text(r.page + r.tag));
        j.set("draft", Json::of_bool(r.draft));
        j.set("prerelease", Json::of_bool(r.pre));
        Json assets = Json::empty_array();
        assets.items = r.assets;
        if (r.standard_assets) {
            // Asset names carry the version without its v. Reading the first character of an empty
            // tag is allowed and gives a zero, so substr isn't reached. Both "" and "v" give an
            // empty name, and the assets are then called "" and ".sig".
            const std::string name = net::release_asset_name(r.tag[0] == 'v' ? r.tag.substr(1) : r.tag);
            assets.items.push_back(asset(name, "https://dl.example/" + name));
            assets.items.push_back(asset(name + ".sig", "https://dl.example/" + name + ".sig", 64));
        }
        j.set("assets", std::move(assets));
        l.items.push_back(std::move(j));
    }
    // Read back from its text, as the update check gets it.
    return *net::parse_json(l.write());
}

// The release has just these assets, so a case can leave out or spoil a single one.
Rel bare(std::string tag, std::vector<Json> assets) {
    Rel r{std::move(tag)};
    r.assets = std::move(assets);
    r.standard_assets = false;
    return r;
}

TEST(Releases, TheOneToOffer) {
    const std::string n = "quarrend-1.3.0-linux-x64.tar.gz";
    const std::string url = "https://dl.example/" + n;
    struct Case {
        const char* what;
        std::vector<Rel> releases;
        const char* running;
        // An empty text isn't the same as none: the tag "v" is offered with the version "".
        std::optional<std::string> version;  // none: nothing offered
        // False means that the release is still offered, but with nothing to download.
        bool installable = true;
    };
    // These need more than a tag, so they are built before the table.
    Rel draft{"1.3.0"};
    draft.draft = true;
    Rel pre{"1.2.0-beta.2"};
    pre.pre = true;
    Rel first{"v1.3.0"};
    first.page = "https://first.example/";
    // The newest acceptable release is chosen first and its assets are looked at afterwards, so
    // 1.3.0 without files still wins over a complete 1.2.0. A tag with forbidden characters or
    // over 64 bytes is passed over, and the search goes on to 1.2.0. The accepted long tag is 2 +
    // 62 bytes, and its major number 9 makes it newer whatever its minor wraps to. "v0.2.1+0"
    // equals 0.2.1 and so stays below the running 0.2.1+1.
    const Case cases[] = {
        {"an empty list", {}, "0.2.1", std::nullopt},
        {"only drafts", {draft}, "0.2.1", std::nullopt},
        {"nothing newer", {{"0.2.1"}, {"0.1.0"}, {"v0.2.1+0"}}, "0.2.1+1", std::nullopt},
        {"a pre-release to a normal version", {pre}, "1.1.0", std::nullopt},
        {"a pre-release to a pre-release", {pre}, "1.2.0-beta.1", "1.2.0-beta.2"},
        {"the newest wherever it stands", {{"1.2.0"}, {"1.10.0"}, {"1.9.9"}}, "0.2.1", "1.10.0"},
        {"the first of two equal", {first, {"1.3.0"}}, "0.2.1", "1.3.0"},
        {"a tag of only v, over 0.0.0", {{"v"}}, "0.0.0", std::nullopt},
        {"a tag of only v, over a 0.0.0 pre-release", {{"v"}}, "0.0.0-a", "", false},
        {"no tag", {{""}}, "0.0.0-a", std::nullopt},
        {"no signature", {bare("1.3.0", {asset(n, url)})}, "0.2.1", "1.3.0", false},
        {"still uploading", {bare("1.3.0", {asset(n, url, 5, "starting"), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0", false},
        {"no state", {bare("1.3.0", {asset(n, url, 5, nullptr), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0"},
        {"size 0", {bare("1.3.0", {asset(n, url, 0), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0", false},
        {"a negative size", {bare("1.3.0", {asset(n, url, -5), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0", false},
        {"a size past 64 bits", {bare("1.3.0", {asset(n, url, 1e30), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0", false},
        {"no address", {bare("1.3.0", {asset(n, ""), asset(n + ".sig", url + ".sig")})}, "0.2.1", "1.3.0", false},
        {"another platform's asset", {bare("1.3.0", {asset("quarrend-1.3.0-windows-x64.zip", url), asset(n + ".sig", url)})},
         "0.2.1", "1.3.0", false},
        {"a newer one without asset hides an older one", {{"1.2.0"}, bare("1.3.0", {})}, "0.2.1", "1.3.0", false},
        // Tags name a file that the download writes, and addresses are opened or downloaded.
        {"a tag that climbs folders", {{"9.0/../../x"}, {"1.2.0"}}, "0.2.1", "1.2.0"},
        {"a tag of 65 bytes", {{"9." + std::string(63, '1')}, {"1.2.0"}}, "0.2.1", "1.2.0"},
        {"a tag of 64 bytes", {{"9." + std::string(62, '1')}}, "0.2.1", ("9." + std::string(62, '1'))},
        {"a tag with a space", {{"2.0 x"}, {"1.2.0"}}, "0.2.1", "1.2.0"},
        {"a plain http asset", {bare("1.3.0", {asset(n, "http://dl.example/" + n), asset(n + ".sig", url + ".sig")})},
         "0.2.1", "1.3.0", false},
        {"a file: asset", {bare("1.3.0", {asset(n, "file:///etc/passwd"), asset(n + ".sig", url + ".sig")})},
         "0.2.1", "1.3.0", false},
        {"a quoted signature address", {bare("1.3.0", {asset(n, url), asset(n + ".sig", url + "\"';x")})},
         "0.2.1", "1.3.0", false},
    };
    for (const auto& c : cases) {
        const auto r = net::pick_release(list(c.releases), c.running);
        if (!c.version) {
            EXPECT_FALSE(r) << c.what << ": offered " << r->version;
            // There is no release to look into, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->version, *c.version) << c.what;
        if (c.installable) {
            // The name is built from the version, so a tag with a v and one without lead to the
            // same file.
            EXPECT_EQ(r->asset_name, net::release_asset_name(r->version)) << c.what;
            EXPECT_FALSE(r->download_url.empty()) << c.what;
            EXPECT_FALSE(r->signature_url.empty()) << c.what;
            EXPECT_NE(r->size, 0u) << c.what;
        } else {
            // An empty asset name is the sign that the release can't be installed.
            EXPECT_EQ(r->asset_name, "") << c.what;
        }
    }
}

TEST(Releases, TheFieldsOfTheChosenRelease) {
    Rel first{"v1.3.0"};
    first.page = "https://first.example/";
    Rel unsafe{"v1.4.0"};
    unsafe.page = "http://code.example/";
    auto r = net::pick_release(list({first, {"1.3.0"}}), "0.2.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "1.3.0");
    // The page's address keeps the tag's v. It also shows which of the two equal releases won, as
    // the second has the default page.
    EXPECT_EQ(r->page_url, "https://first.example/v1.3.0");
    EXPECT_EQ(r->asset_name, "quarrend-1.3.0-linux-x64.tar.gz");
    EXPECT_EQ(r->download_url, "https://dl.example/quarrend-1.3.0-linux-x64.tar.gz");
    EXPECT_EQ(r->size, 1234u);
    EXPECT_EQ(r->digest, "sha256:" + std::string(64, 'a'));
    EXPECT_EQ(r->signature_url, "https://dl.example/quarrend-1.3.0-linux-x64.tar.gz.sig");

    // A page address without https is dropped alone; the release and its asset remain.
    r = net::pick_release(list({unsafe}), "0.2.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->page_url, "");  // not opened in the browser
    EXPECT_EQ(r->asset_name, "quarrend-1.4.0-linux-x64.tar.gz");

    // A later asset of the same name replaces an earlier one.
    const std::string n = "quarrend-1.5.0-linux-x64.tar.gz";
    // The signature stands between the two archives, so the match doesn't depend on neighbours.
    // Address and size must both come from the later entry.
    r = net::pick_release(list({bare("1.5.0", {asset(n, "https://a.example/1"), asset(n + ".sig", "https://a.example/s"),
                                                 asset(n, "https://a.example/2", 99)})}),
                            "0.2.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->download_url, "https://a.example/2");
    EXPECT_EQ(r->size, 99u);
}

TEST(Releases, RepliesOfOtherShapes) {
    // Each text is valid JSON, so the dereference holds, but none is a list with a usable release.
    // A tag that is a number reads as empty text, and a release outside an array isn't looked at.
    for (const char* text : {"{}", "null", "\"x\"", "[1,null,\"v9\",[]]", "[{\"tag_name\":9}]", "[{\"draft\":1}]",
                             "{\"tag_name\":\"9.0\"}"})
        EXPECT_FALSE(net::pick_release(*net::parse_json(text), "0.2.1")) << text;
    // Only a boolean true is a draft or a pre-release.
    const auto r = net::pick_release(*net::parse_json("[{\"tag_name\":\"9.0\",\"draft\":1,\"prerelease\":\"true\"}]"), "0.2.1");
    // Had the 1 counted as a draft, or the text "true" as a pre-release, nothing would be offered
    // to 0.2.1.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "9.0");
    // This release has no list of assets at all, which leaves the name empty and doesn't stop the
    // offer.
    EXPECT_EQ(r->asset_name, "");
}

}  // namespace
