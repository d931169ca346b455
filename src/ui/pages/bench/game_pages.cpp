// The ROM set page built over a translation folder of 2,000 files (and a few subfolders, which it
// must skip), beside the least any build must do: one readdir pass with an fstatat of each entry.
// The two are timed in alternating rounds of the same run; the figures are the medians.
#include "ui/pages/rom_set_page.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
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

int main() {
    Folder folder;
    ui::Menu menu;
    ui::RomSetChoices choices;
    ui::NoticeBoard notices;
    const ui::RomSetPageInputs in{menu, choices, notices, "/games/tolvenix.zip", folder.path};
    const auto time_us = [](auto&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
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
    return 0;
}
