// The update check's answer body: the bound at each side of 4 MiB as a table of writes, then real
// libcurl transfers from the fake code host on loopback: an answer of exactly 4 MiB is taken
// whole, a larger one ends with libcurl's write error after at most one write beyond the bound.
#include "update/release_list.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "fake_host.hpp"

using net::append_release_list;
using net::kMaxReleaseList;

TEST(ReleaseList, WritesAreTakenUntilTheTextHoldsMoreThan4MiB) {
    struct Case {
        std::size_t held, size, count;
        std::size_t result;
    };
    const Case cases[] = {
        {0, 1, 100, 100},
        {kMaxReleaseList - 1, 1, 16384, 16384},  // crosses the bound: still taken
        {kMaxReleaseList, 1, 16384, 16384},      // exactly 4 MiB held: the next write is appended
        {kMaxReleaseList + 1, 1, 1, 0},          // beyond it: refused
        {kMaxReleaseList + 16384, 1, 0, 0},
        {0, SIZE_MAX / 2, 3, 0},                // a size that can't be counted
    };
    for (const Case& c : cases) {
        std::string text(c.held, 'x');
        std::vector<char> data(c.size * c.count < (1u << 20) ? c.size * c.count : 0, 'y');
        EXPECT_EQ(append_release_list(data.data(), c.size, c.count, &text), c.result) << c.held << " + " << c.count;
        EXPECT_EQ(text.size(), c.held + c.result);
    }
}

namespace {

struct Fetched {
    CURLcode result = CURLE_OK;
    std::string body;
};

Fetched fetch(const std::string& url) {
    Fetched f;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_release_list);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CAINFO, updatetest::FakeHost::ca_file().c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    f.result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return f;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(random());
    return s;
}

}  // namespace

TEST(ReleaseList, RealTransfersFromPythonsHttpServer) {
    const std::string folder =
        std::filesystem::temp_directory_path().string() + "/update-body-test-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string exact = random_bytes(kMaxReleaseList, 1), larger = random_bytes(kMaxReleaseList * 2, 2);
    std::ofstream(folder + "/exact") << exact;
    std::ofstream(folder + "/larger") << larger;
    {
        updatetest::FakeHost server("{}", folder);
        ASSERT_GT(server.port(), 0) << "the fake code host didn't start";
        const std::string base = server.base() + "/";

        const Fetched whole = fetch(base + "exact");
        EXPECT_EQ(whole.result, CURLE_OK) << curl_easy_strerror(whole.result);
        EXPECT_TRUE(whole.body == exact) << whole.body.size();

        const Fetched cut = fetch(base + "larger");
        EXPECT_EQ(cut.result, CURLE_WRITE_ERROR) << curl_easy_strerror(cut.result);
        // Taken past the bound by at most one write (libcurl's are at most CURL_MAX_WRITE_SIZE).
        EXPECT_GT(cut.body.size(), kMaxReleaseList);
        EXPECT_LE(cut.body.size(), kMaxReleaseList + CURL_MAX_WRITE_SIZE);
        EXPECT_TRUE(larger.compare(0, cut.body.size(), cut.body) == 0);
    }
    std::filesystem::remove_all(folder);
}
