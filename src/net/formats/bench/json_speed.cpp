// Reading and writing a release list of 2,600 releases with four assets each (about 4.5 MB of
// compact text), beside python3's json.loads and compact json.dumps on the same text, same run.
#include "net/formats/bench/bench_support.hpp"
#include "net/formats/json.hpp"

#include <random>

namespace {

using net::Json;

// Times our JSON reader and writer against python3's on one generated text. release_list builds
// the value from a fixed seed and main writes it once; that text is then the input of both sides,
// from memory for ours and through a temporary file for python3. Each side reports its best of
// seven runs. The exit status rests only on our own results: every read must succeed and every
// write must give the same text back.
Json release_list(int releases) {
    std::mt19937_64 rng(2600);
    Json list = Json::empty_array();
    for (int r = 0; r < releases; ++r) {
        char tag_text[32];
        // One digit each for the last two parts, so tags don't repeat: r = 137 gives v1.3.7, and
        // the last, r = 2599, gives v25.9.9.
        std::snprintf(tag_text, sizeof tag_text, "v%d.%d.%d", r / 100, r / 10 % 10, r % 10);
        const std::string tag = tag_text;
        const std::string base = "https://code.example/quarrend/quarrend/releases/download/" + tag + "/";
        // Starts as null; the first set turns it into an object.
        Json rel;
        rel.set("url", Json::of_text("https://api.code.example/repos/quarrend/quarrend/releases/" + std::to_string(rng() % 100000000)));
        rel.set("html_url", Json::of_text("https://code.example/quarrend/quarrend/releases/tag/" + tag));
        rel.set("id", Json::of_number(double(rng() % 1000000000)));
        rel.set("tag_name", Json::of_text(tag));
        rel.set("name", Json::of_text("Quarrend " + tag.substr(1)));
        rel.set("draft", Json::of_bool(false));
        rel.set("prerelease", Json::of_bool(rng() % 8 == 0));
        rel.set("published_at", Json::of_text("2026-12-01T10:05:00Z"));
        Json assets = Json::empty_array();
        for (const char* platform : {"linux-x64.tar.gz", "linux-x64.tar.gz.sig", "windows-x64.zip", "windows-x64.zip.sig"}) {
            const std::string name = "quarrend-" + tag.substr(1) + "-" + platform;
            Json a;
            a.set("id", Json::of_number(double(rng() % 1000000000)));
            a.set("name", Json::of_text(name));
            a.set("content_type", Json::of_text("application/octet-stream"));
            a.set("state", Json::of_text("uploaded"));
            a.set("size", Json::of_number(double(rng() % 40000000)));
            a.set("download_count", Json::of_number(double(rng() % 5000)));
            char digest[80];
            // Four words of 16 digits make 64, and with the 7 characters of the prefix 71, which
            // fits the buffer with its end mark.
            std::snprintf(digest, sizeof digest, "sha256:%016llx%016llx%016llx%016llx", (unsigned long long)rng(),
                          (unsigned long long)rng(), (unsigned long long)rng(), (unsigned long long)rng());
            a.set("digest", Json::of_text(digest));
            a.set("browser_download_url", Json::of_text(base + name));
            // Pushed straight into items, because set would replace the array with an object.
            assets.items.push_back(std::move(a));
        }
        rel.set("assets", std::move(assets));
        // Line ends, quotes and a backslash take the writer through its escapes, while the two
        // bytes of the accented letter are copied as they are.
        rel.set("body", Json::of_text("What's new in " + tag + ":\r\n- faster \"packing\"\r\n- fixes \xC3\xA9\\"));
        list.items.push_back(std::move(rel));
    }
    return list;
}

}  // namespace

int main() {
    const std::string text = release_list(2600).write();
    const std::string path = bench::temp_file("releases.json");
    bench::write_file(path, text.data(), text.size());

    bool read_ok = true;
    // The parsed value is also destroyed inside the timed call, so the figure includes freeing it.
    const double read = bench::best_of(7, [&] { read_ok = read_ok && net::parse_json(text).has_value(); });
    const Json value = *net::parse_json(text);
    bool same = true;
    // Comparing texts works because members keep their order; the comparison is timed too.
    const double write = bench::best_of(7, [&] { same = same && value.write() == text; });

    // The file is read before python3's clock starts. ensure_ascii=False leaves non-ASCII
    // characters unescaped, as our writer does.
    const std::string python = bench::run_capture(
        "/usr/bin/python3 -c \"import json,sys,time\n"
        "t=open(sys.argv[1],encoding='utf-8').read()\n"
        "def best(f):\n"
        "  b=1e9\n"
        "  for _ in range(7):\n"
        "    s=time.perf_counter(); f(); b=min(b,time.perf_counter()-s)\n"
        "  return b\n"
        "v=json.loads(t)\n"
        "print(best(lambda: json.loads(t)), best(lambda: json.dumps(v,separators=(',',':'),ensure_ascii=False)))\" " +
        path);
    std::remove(path.c_str());
    // These stay 0 when the output doesn't start with two numbers, as with a shell error.
    double ploads = 0, pdumps = 0;
    std::sscanf(python.c_str(), "%lf %lf", &ploads, &pdumps);
    const double n = double(text.size());
    std::printf("JSON release list of %.1f MB: read ours %.0f MB/s, python3 json.loads %.0f MB/s\n", n / 1e6,
                bench::mb_per_s(n, read), bench::mb_per_s(n, ploads));
    std::printf("write ours %.0f MB/s, python3 compact json.dumps %.0f MB/s (our text written back the same: %s)\n",
                bench::mb_per_s(n, write), bench::mb_per_s(n, pdumps), same && read_ok ? "yes" : "NO");
    return same && read_ok ? 0 : 1;
}
