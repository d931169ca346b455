// The ROM set page built over a translation folder of 2,000 files (and a few subfolders, which it
// must skip), beside the least any build must do: one readdir pass with an fstatat of each entry.
// Then the report desk at 1920x1080: the answers page with 100 answers of 700 bytes built and
// drawn, beside the menu's page of 200 decorated rows written and drawn, and the report page's
// rebuild when the record changes. Each pair is timed in alternating rounds of the same run; the
// figures are the medians.
#include "tools/settings.hpp"
#include "ui/bench/decorated_page.hpp"
#include "ui/bench/null_render.hpp"
#include "ui/pages/report_script.hpp"
#include "ui/pages/rom_set_page.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/quarrend-rom-set-bench-XXXXXX";
        path = std::string(mkdtemp(tmpl)) + "/";
        std::vector<char> bytes(9000, 'x');
        for (int i = 0; i < 2000; ++i) {
            std::FILE* f = std::fopen((path + "part-" + std::to_string(i) + ".o").c_str(), "wb");
            std::fwrite(bytes.data(), 1, size_t(1000 + (i * 37) % 8000), f);
            std::fclose(f);
        }
        for (int i = 0; i < 4; ++i) std::filesystem::create_directory(path + "old-" + std::to_string(i));
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

uint64_t bare_loop(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    uint64_t bytes = 0;
    while (const dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) bytes += uint64_t(st.st_size);
    }
    closedir(d);
    return bytes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

double time_us(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The report desk on a menu that draws into nothing, at 1920x1080.
void report_pages() {
    ui::Menu menu;
    menu.start_menu_ui(std::make_unique<ui::bench::NullRender>(), nullptr, 1920, 1080);
    menu.ui.dp_ratio = 1.5f;
    menu.ui.context->set_density_independent_pixel_ratio(1.5f);
    ui::NoticeBoard notices;
    tools::Settings settings;
    bool changed = false;
    auto state = std::make_shared<ui::ReportState>();
    auto fake = std::make_shared<ui::ScriptedReports>(ui::ReportScript{});
    const ui::ReportPagesInputs in{menu, settings, changed, state, fake,
                                   ui::ReportAction{state, fake, nullptr, notices, menu}};
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->login = "ada";
        state->what_happened = "It froze at the bridge\nafter the second jump";
        state->issue_number = 12;
        state->last_report = "Issue #12";
        state->last_report_address = "https://github.com/quarrend/quarrend/issues/12";
        state->issue_read = true;
        state->issue_title = "It froze at the bridge after the second jump, every time";
        state->issue_state = "open";
        for (int i = 0; i < 100; ++i) {
            std::string text;
            while (text.size() < 700)
                text += "Thanks for the report. Which stage, and which pad? " + std::to_string(i) + " ";
            text.resize(700);
            state->answers.emplace_back("dev" + std::to_string(i), text);
        }
        state->log_comments = 2;
    }
    // One menu a process: the two pages take turns on it, each put in place whole and drawn.
    int level = 150;
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    menu.open(ui::report_problem_page(in));
    menu.push(ui::issue_answers_page(in));
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    std::vector<double> answers, rows, rebuild;
    for (int round = 0; round < 200; ++round) {
        answers.push_back(time_us([&] {
            menu.replace(ui::issue_answers_page(in));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
        rows.push_back(time_us([&] {
            menu.replace(ui::bench::decorated_page(200, level));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
    }
    menu.back();
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    for (int round = 0; round < 200; ++round) {
        state->changed = true;
        rebuild.push_back(time_us([&] { ui::refresh_report_pages(in); }));
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
    std::printf("the answers page, 100 answers of 700 bytes, built and drawn at 1920x1080: %.0f us "
                "(goal: under 2000)\n",
                median(answers));
    std::printf("beside it, the page of 200 decorated rows built and drawn: %.0f us\n", median(rows));
    std::printf("the report page rebuilt on a change: %.0f us (goal: under 500)\n", median(rebuild));
}

int main() {
    Folder folder;
    ui::Menu menu;
    ui::RomSetChoices choices;
    ui::NoticeBoard notices;
    const ui::RomSetPageInputs in{menu, choices, notices, "/games/tolvenix.zip", folder.path};
    std::vector<double> page, bare;
    uint64_t sink = 0;
    std::string shown;
    for (int round = 0; round < 200; ++round) {
        page.push_back(time_us([&] { shown = ui::build_rom_set_page(in).items[2].value(); }));
        bare.push_back(time_us([&] { sink += bare_loop(folder.path); }));
    }
    const double p = median(page), b = median(bare);
    std::printf("the ROM set page over 2000 files: %.1f us (shows \"%s\")\n", p, shown.c_str());
    std::printf("a bare readdir + fstatat loop over them: %.1f us (%llu bytes)\n", b,
                static_cast<unsigned long long>(sink / 200));
    std::printf("ratio %.2f (goal: at most 1.5)\n", p / b);
    report_pages();
    return 0;
}
