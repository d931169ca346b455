// qdev recording-info: what a network game's recording (its ".inputs" file) holds: the boards, the
// frames and the frames with check values; with --words A-B each of those frames' input words and
// check values too. Exit 1 when the file doesn't read as a recording.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/net_recordings.hpp"

namespace {

struct Options {
    std::string file;
    bool words = false;
    uint64_t from = 0, to = 0;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the recording's .inputs file", o.file).required("no recording");
    t.value("--words", "A-B", "also the input words and check values of frames A to B", [&o](const std::string& v) {
        const size_t dash = v.find('-');
        const auto a = dash == std::string::npos ? std::nullopt : qdev::parse_count(std::string_view(v).substr(0, dash));
        const auto b = dash == std::string::npos ? std::nullopt : qdev::parse_count(std::string_view(v).substr(dash + 1));
        if (!a || !b || *a > *b) throw qdev::refusal("expected frames A-B with A at most B, not {}", v);
        o.words = true;
        o.from = *a;
        o.to = *b;
    });
}

int recording_info(Options& o) {
    tools::NetRecording r;
    if (const std::string error = tools::read_recording(o.file, r); !error.empty()) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    const unsigned long long first = r.first_frame, frames = r.frames(), checked = r.check_values.size();
    std::string line = o.file + ": " + std::to_string(r.boards) + " boards, ";
    line += frames ? "frames " + std::to_string(first) + " to " + std::to_string(first + frames - 1)
                   : "no frames from " + std::to_string(first);
    line += ", check values of " + std::to_string(checked) + " frames";
    if (checked)
        line += " (" + std::to_string(r.check_values.begin()->first) + " to " +
                std::to_string(r.check_values.rbegin()->first) + ")";
    std::printf("%s\n", line.c_str());
    if (!o.words) return 0;
    // Frame by frame: its words, then the check values taken at it (also those of frames before
    // the first recorded one, which the first blocks hold).
    const auto print_checks = [](uint64_t f, const std::vector<uint64_t>& values) {
        std::printf("frame %llu check values:", static_cast<unsigned long long>(f));
        for (uint64_t v : values) std::printf(" %016llx", static_cast<unsigned long long>(v));
        std::printf("\n");
    };
    auto check = r.check_values.lower_bound(o.from);
    const auto checks_end = r.check_values.upper_bound(o.to);
    for (uint64_t f = std::max<uint64_t>(o.from, first); f <= o.to && f < first + frames; ++f) {
        for (; check != checks_end && check->first < f; ++check) print_checks(check->first, check->second);
        std::printf("frame %llu:", static_cast<unsigned long long>(f));
        for (uint64_t b = 0; b < r.boards; ++b) std::printf(" %08x", r.inputs[(f - first) * r.boards + b]);
        std::printf("\n");
    }
    for (; check != checks_end; ++check) print_checks(check->first, check->second);
    return 0;
}

QDEV_COMMAND("recording-info", "what a network game's recording holds: its boards, frames and check values",
             Options, table, recording_info);

}  // namespace
