// qdev pc-sample: the PC condition sampler's figures, one line a second, as the game history takes
// them ("cpu 23 own 4 clock -1 saving -1"; -1 is no reading).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/pc_watch.hpp"

namespace {

struct Options {
    unsigned seconds = 5;
    std::string root;
};

void table(qdev::OptionTable& t, Options& o) {
    // At one line a second, 86400 is a full day.
    t.value("--seconds", "N", "how many lines, one a second (5 without it)", qdev::whole("--seconds", o.seconds, 1, 86400));
    t.value("--root", "DIR", "read the kernel's files under this folder instead of /", [&o](const std::string& text) {
        std::error_code error;
        // With the error code argument, a path that can't be looked up gives false instead of a
        // filesystem exception, so it ends as the same refusal as a plain file.
        if (!std::filesystem::is_directory(text, error)) throw qdev::refusal("--root takes a folder: {}", text);
        o.root = text;
    });
}

int pc_sample(Options& o) {
    auto sample = tools::make_pc_sampler({.root = o.root, .now_ns = {}});
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1; i <= o.seconds; ++i) {
        // Each wait is counted from the start, so the time taken by sampling and printing doesn't
        // add up: the fifth line is due 5 seconds after the start. The first line comes after one
        // second.
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        const tools::PcCondition c = sample();
        std::printf("cpu %" PRId32 " own %" PRId32 " clock %" PRId32 " saving %d\n", c.cpu, c.own, c.clock, int(c.saving));
        // Sends each line at once even when the output is a pipe.
        std::fflush(stdout);
    }
    return 0;
}

QDEV_COMMAND("pc-sample", "the PC's load, this program's share, the clock and the power saver, once a second", Options,
             table, pc_sample);

}  // namespace
