// qdev releases: the release that the update check would offer over a release list.
#include <cstdio>

#include "net/formats/json.hpp"
#include "net/formats/releases.hpp"
#include "platform/files.hpp"
#include "qdev/qdev.hpp"

namespace {

// Reads a saved release list, lets pick_release choose from it for the running version, and prints
// the choice field by field. A file that can't be read or parsed gives exit 1, while finding
// nothing newer is a proper answer with exit 0.
struct Options {
    std::string file, running;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the release list, as the code host answers it", o.file).required();
    t.value("--running", "VERSION", "the version that asks", o.running).required();
}

int releases(Options& o) {
    const std::string &file = o.file, &running = o.running;
    std::string text;
    if (const auto read = platform::read_regular_file(file, std::uint64_t(256) << 20, text); !read) {
        std::fprintf(stderr, "qdev releases: %s\n", read.error.c_str());
        return 1;
    }
    const auto list = net::parse_json(text);
    if (!list) {
        std::fprintf(stderr, "qdev releases: %s isn't JSON that the reader takes\n", file.c_str());
        return 1;
    }
    const auto r = net::pick_release(*list, running);
    if (!r) {
        std::printf("no newer release\n");
        return 0;
    }
    // An empty field is spelled out, so it can't be taken for a printing slip; the names are
    // padded to 14 columns to line the values up.
    auto field = [](const char* name, const std::string& v) {
        std::printf("%-14s%s\n", name, v.empty() ? "(empty)" : v.c_str());
    };
    field("version", r->version);
    field("page_url", r->page_url);
    field("asset_name", r->asset_name);
    field("download_url", r->download_url);
    std::printf("%-14s%llu\n", "size", (unsigned long long)r->size);
    field("digest", r->digest);
    field("signature_url", r->signature_url);
    // A release can be picked without an archive for this platform. Its asset name is then empty,
    // and the exit is still 0.
    if (r->asset_name.empty()) std::printf("(nothing to install on %s)\n", std::string(net::platform_name()).c_str());
    return 0;
}

QDEV_COMMAND("releases", "the release the update check would offer, every field", Options, table, releases);

}  // namespace
