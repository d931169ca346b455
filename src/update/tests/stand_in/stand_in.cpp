// A stand-in for the program in the update tests: it starts as the program does (recovery, the
// update folder's cleaning, the start health check), then behaves as its mode says. The version
// and mode sit in a marker that a test patches in its copy ("QRDSTANDIN:" then "VERSION MODE"),
// so that one build gives every version. Each start appends a line to QUARREND_STAND_IN_LOG.
//
// Modes: good (window, first picture), no-window (ends before its window), crash-after-window,
// hang (never opens its window), install (good, then installs QUARREND_STAND_IN_STAGED as
// QUARREND_STAND_IN_TO and restarts as it, unless it was itself started after an update) and
// go-back (good, then goes back and restarts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "update/go_back.hpp"
#include "update/start_health.hpp"

namespace {

volatile const char kMarker[64] = "QRDSTANDIN:0.0.0 good";

void note(const std::string& line) {
    if (const char* log = std::getenv("QUARREND_STAND_IN_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    char marker[64];
    for (std::size_t i = 0; i < sizeof marker; ++i) marker[i] = kMarker[i];
    marker[63] = 0;
    const std::string text = marker + 11;
    const std::string version = text.substr(0, text.find(' ')), mode = text.substr(text.find(' ') + 1);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quarrend %s\n", version.c_str());
        return 0;
    }
    std::vector<std::string> args;
    std::string handed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--updated-from" || a == "--update-failed" || a == "--update-why" || a == "--went-back-from") &&
            i + 1 < argc) {
            handed += " " + a + "=" + argv[++i];
            continue;
        }
        args.push_back(a);
    }
    std::string line = version + " started";
    for (const auto& a : args) line += " [" + a + "]";
    note(line + handed);

    using namespace net::install;
    const auto folders = find_program_folders();
    if (!folders) return 2;
    if (recover_update(*folders, args)) return 0;
    clean_update_folder(*folders);
    if (check_start_health(*folders, args)) return 0;
    if (mode == "no-window") return 3;
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    record_start_progress(*folders, StartProgress::WindowOpen);
    if (mode == "crash-after-window") std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    record_start_progress(*folders, StartProgress::FirstPicture);
    note(version + " first picture");
    if (mode == "install" && handed.empty()) {
        const char* staged = std::getenv("QUARREND_STAND_IN_STAGED");
        const char* to = std::getenv("QUARREND_STAND_IN_TO");
        if (!staged || !to) return 4;
        const std::string failure = install_and_restart(*folders, staged, version, to, args);
        note(version + (failure.empty() ? " saw it start" : " saw it fail: " + failure));
        std::printf("quarrend: version %s %s\n", to, failure.empty() ? "started" : "didn't start");
    } else if (mode == "go-back") {
        const std::string failure = go_back_and_restart(*folders, args);
        note(version + (failure.empty() ? " went back" : " couldn't go back: " + failure));
    }
    return 0;
}
