// The Update page while a download runs: at each whole percent the main loop's watch builds the
// page again in place (written whole, laid out and drawn); beside it, an open, write and unlink of
// a small file, the cost of one step of the download's own work, in the same run.
#include "ui/bench/null_render.hpp"
#include "ui/pages/tests/update_fake.hpp"
#include "ui/pages/update_page.hpp"
#include "tools/settings.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

struct UpdatePage {
    ui::Menu menu;
    tools::Settings settings;
    ui::PadList pads;
    std::atomic<bool> running{true};
    int request = 0;
    ui::test::RecordingUpdates updates;
    ui::UpdatePageInputs in{menu, updates, running, request, settings, pads, "0.2.1"};
    ui::NoticeBoard notices;
    ui::DownloadWatch watch;
    UpdatePage() {
        menu.start_menu_ui(std::make_unique<ui::bench::NullRender>(), nullptr, 1920, 1080);
        net::Release r;
        r.version = "0.2.2";
        r.asset_name = "quarrend-0.2.2-linux-x64.tar.gz";
        r.size = 100u << 20;
        updates.found = r;
        updates.status = {ui::DownloadStatus::downloading, 0, r.size, ""};
        menu.open(ui::build_update_page(in));
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
};

void BM_UpdatePageEachPercent(benchmark::State& state) {
    UpdatePage p;
    for (auto _ : state) {
        auto& s = p.updates.status;
        s.done = (s.done + s.total / 100) % s.total;
        ui::watch_download(p.watch, p.in, p.notices);
        p.menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
    state.counters["rows_written"] = double(p.menu.rows_written);
}
BENCHMARK(BM_UpdatePageEachPercent)->Unit(benchmark::kMicrosecond);

void BM_OpenWriteUnlink(benchmark::State& state) {
    const std::string path = "/tmp/quarrend-bench-update-page-" + std::to_string(getpid());
    const char bytes[64] = {};
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(write(fd, bytes, sizeof bytes));
        close(fd);
        unlink(path.c_str());
    }
}
BENCHMARK(BM_OpenWriteUnlink)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
