// Start-up's time from a warm translation cache: runs build/bin/quarrend on a ROM set several times
// (the first run fills a cache of its own, the others load it), each through the start screen, and
// prints the time to each step note and each step's share, from the log's stamps, for the GPU path
// (on the display of $DISPLAY) and for --no-gpu side by side.
// usage: bench_app_warm_start SET [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Note {
    std::string step;
    double at;  // seconds after the log started
};

// The "start: " notes of a log, with their stamps ("[   1.234] start: ...").
std::vector<Note> read_notes(const std::string& log_path) {
    std::vector<Note> out;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find("] ");
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        const std::string text = line.substr(close + 2);
        if (text.rfind("start: ", 0) == 0) out.push_back({text.substr(7), std::atof(line.c_str() + 1)});
    }
    return out;
}

int run_once(const std::string& program, const std::string& home, const std::string& set, bool gpu) {
    std::string cmd = "XDG_DATA_HOME='" + home + "' '" + program + "' " + (gpu ? "" : "--no-gpu ") + "--frames 2 '" + set +
                      "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

void measure(const std::string& program, const std::string& set, int runs, bool gpu) {
    const std::string home = (fs::temp_directory_path() / ("quarrend-warm-start-" + std::to_string(getpid()) +
                                                           (gpu ? "-gpu/" : "-2d/")))
                                 .string();
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string log = home + "quarrend-recomp/Quarrend/quarrend.log";
    if (run_once(program, home, set, gpu) != 0) {  // fills the cache
        std::printf("%s: the first run failed; see %s\n", gpu ? "GPU" : "no GPU", log.c_str());
        return;
    }
    std::map<std::string, std::vector<double>> at;
    std::vector<std::string> order;
    for (int r = 0; r < runs; ++r) {
        if (run_once(program, home, set, gpu) != 0) {
            std::printf("%s: run %d failed; see %s\n", gpu ? "GPU" : "no GPU", r + 1, log.c_str());
            return;
        }
        for (const Note& n : read_notes(log)) {
            if (!at.count(n.step)) order.push_back(n.step);
            at[n.step].push_back(n.at);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("%s, %d warm starts (median seconds after the log opened, then the step's own time):\n",
                gpu ? "with the GPU" : "with --no-gpu", runs);
    for (size_t i = 0; i < order.size(); ++i) {
        const double t = median(at[order[i]]);
        if (i + 1 < order.size())
            std::printf("  %6.3f s  %6.3f s  %s\n", t, median(at[order[i + 1]]) - t, order[i].c_str());
        else
            std::printf("  %6.3f s            %s\n", t, order[i].c_str());
    }
    fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SET [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string program = (fs::path(argv[0]).parent_path().parent_path() / "bin" / "quarrend").string();
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        measure(program, argv[1], runs, true);
    else
        std::printf("with the GPU: skipped (no DISPLAY)\n");
    measure(program, argv[1], runs, false);
    return 0;
}
