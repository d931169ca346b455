// Bundle names, the pruning that keeps 12 and the newest bundles for the sender, over folders of
// empty files named as the saver names them.
#include "tools/reports/bundles.hpp"

#include "report_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace reports_test;
namespace fs = std::filesystem;
using namespace tools::problems;

namespace {

// The number is padded to six digits so that names sort as numbers do: bundle(7, "crash") is
// "problem-20270103-000007-crash.zip.locked". A higher n therefore stands for a newer bundle.
std::string bundle(int n, const std::string& kind, const char* ext = ".zip.locked") {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20270103-%06d", n);
    return std::string("problem-") + stamp + "-" + kind + ext;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before being compared.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// bundle_kind drops a trailing "-after", so a follow-up takes the kind of the problem it follows.
// Names without a full stamp and kind give an empty string.
TEST(Bundles, KindFromTheName) {
    const std::pair<std::string, std::string> cases[] = {
        {bundle(1, "desync-after"), "desync"},
        {bundle(1, "comm-error"), "comm-error"},
        {bundle(1, "watching-stuck-after"), "watching-stuck"},
        {bundle(1, "stall", ".zip"), "stall"},
        {"problem-word.zip.locked", ""},
        {"problem-a-b-.zip.locked", ""},
        {"problem-a-b-after.zip.locked", "after"},  // not longer than 5: the kind itself
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(bundle_kind(name), kind) << name;
    EXPECT_TRUE(is_serious_kind(bundle_kind(bundle(1, "watching-stuck-after"))));
    // "hang-after" is not serious as it stands; callers have to pass it through bundle_kind first.
    // Case matters as well, as "Hang" shows.
    for (const char* k : {"stall", "slow", "join", "hang-after", "Hang"}) EXPECT_FALSE(is_serious_kind(k)) << k;
    for (const char* k : {"hang", "a", "comm-error-room", "x0-9"}) EXPECT_TRUE(kind_form(k)) << k;
    // Refused are an empty kind, one of 33 letters, and capitals, spaces, slashes, dots or bytes
    // outside ASCII.
    for (const std::string k : {std::string(), std::string(33, 'a'), std::string("../x"), std::string("Hang"),
                                std::string("a b"), std::string("a/b"), std::string("\xc3\xa9")})
        EXPECT_FALSE(kind_form(k)) << k;
}

// Each case fills a folder, prunes it and expects exactly the listed files minus the ones in gone.
TEST(Bundles, PruningKeepsTwelve) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string sent;
        std::vector<std::string> gone;
    };
    // Twelve is exactly the number kept, so each file a case adds pushes one out.
    std::vector<std::string> crashes;
    for (int i = 1; i <= 12; ++i) crashes.push_back(bundle(i, "crash"));
    std::vector<Case> cases;
    {
        // The stall has the highest number, so it is the newest, yet it goes before any of the
        // older crashes.
        Case c{"a minor kind goes whatever its age", crashes, "", {bundle(99, "stall")}};
        c.files.push_back(bundle(99, "stall"));
        cases.push_back(c);
    }
    {
        // Fourteen files, two too many: both sent crashes go, although a stall that wasn't sent is
        // there and is of a minor kind.
        Case c{"the sent ones go first", crashes, bundle(7, "crash") + "\n" + bundle(3, "crash") + "\n",
               {bundle(3, "crash"), bundle(7, "crash")}};
        c.files.push_back(bundle(50, "stall"));
        c.files.push_back(bundle(51, "hang"));
        cases.push_back(c);
    }
    {
        Case c{"equal ranks: the oldest", crashes, "", {bundle(1, "crash")}};
        c.files.push_back(bundle(13, "crash"));
        cases.push_back(c);
    }
    {
        Case c{"an unsealed file is pruned like the others", crashes, "", {bundle(0, "join", ".zip")}};
        c.files.push_back(bundle(0, "join", ".zip"));
        cases.push_back(c);
    }
    cases.push_back({"twelve stay", crashes, "", {}});
    for (const Case& c : cases) {
        const std::string data = testsupport::fresh_folder("prune");
        for (const std::string& f : c.files) write_file(data + "saves/" + f, "");
        write_file(data + "saves/sent.txt", c.sent);
        // Not a bundle's name, so it has to survive and must not count towards the twelve.
        write_file(data + "saves/other.txt", "");
        prune_bundles(data);
        std::vector<std::string> want = c.files;
        // A name in gone must also be in files; otherwise find returns the end, which can't be
        // erased.
        for (const std::string& g : c.gone) want.erase(std::find(want.begin(), want.end(), g));
        want.push_back("other.txt");
        want.push_back("sent.txt");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in(data + "saves/"), want) << c.what;
    }
}

TEST(Bundles, NewestSealedOnesFirst) {
    const std::string data = testsupport::fresh_folder("newest");
    std::vector<std::string> want;
    // Odd numbers are hangs and even ones stalls, which shows that the order goes by stamp and not
    // by how serious the kind is.
    for (int i = 1; i <= 15; ++i) write_file(data + "saves/" + bundle(i, i % 2 ? "hang" : "stall"), "x");
    // It has the highest number of all but isn't sealed, so it must not appear in the list.
    write_file(data + "saves/" + bundle(16, "crash", ".zip"), "x");
    write_file(data + "saves/problem-.zip.locked", "x");  // 11 characters only
    // 15 down to 4 makes twelve names; 3, 2 and 1 fall outside the limit.
    for (int i = 15; i >= 4; --i) want.push_back(data + "saves/" + bundle(i, i % 2 ? "hang" : "stall"));
    EXPECT_EQ(newest_bundles(data, 12), want);
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(newest_bundles(data + "nowhere/", 12).empty());
}
