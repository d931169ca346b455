// The Saves page's build over a folder of 30 saves with their pictures: cold (every header read,
// the cache empty) and warm (the cache holds every file's facts: only the folder is listed).
#include <benchmark/benchmark.h>

#include "saves/save_file.hpp"
#include "ui/pages/saves_page.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/quarrend-saves-page-bench-XXXXXX";
        path = std::string(mkdtemp(tmpl)) + "/";
        // Every save gets the same 4096 bytes, so one checksum fits all 30 and only the number in
        // the name and header differs, 1000 to 1029.
        std::vector<uint8_t> payload(4096, 0x5A);
        for (int i = 0; i < 30; ++i) {
            const std::string name = path + "quarrend-" + std::to_string(1000 + i);
            auto h = saves::make_save_header(7, 1000 + i, saves::save_checksum(payload), {1, 3, 3});
            std::FILE* f = std::fopen((name + ".state").c_str(), "wb");
            std::fwrite(h.data(), 1, h.size(), f);
            std::fwrite(payload.data(), 1, payload.size(), f);
            std::fclose(f);
            // Opening for writing and closing at once leaves an empty picture, so the file is
            // there but has no image data.
            std::fclose(std::fopen((name + ".png").c_str(), "wb"));
        }
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void build(benchmark::State& state, bool warm) {
    // Static, so both benchmarks and every repeat of them use one folder, written on the first
    // call and removed at program exit.
    static Folder folder;
    ui::Menu menu;
    ui::NoticeBoard notices;
    saves::SaveInfoCache cache;
    ui::SavesPageInputs in{menu, notices, cache};
    in.saves_folder = folder.path;
    // Has to equal the first argument given to make_save_header in Folder, or the saves would
    // carry another fingerprint than the page asks for.
    in.fingerprint = 7;
    in.save_key_text = "F9";
    // One untimed build fills the cache, so the loop measures warm passes from its first
    // iteration.
    if (warm) ui::build_saves_page(in);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            // Dropping the old cache happens with the clock stopped, so its cost stays out of the
            // cold figure.
            cache = saves::SaveInfoCache();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(ui::build_saves_page(in).items.size());
    }
    state.counters["headers_read"] = double(cache.files_read());
}

void BM_SavesPageCold(benchmark::State& state) { build(state, false); }
void BM_SavesPageWarm(benchmark::State& state) { build(state, true); }
BENCHMARK(BM_SavesPageCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavesPageWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
