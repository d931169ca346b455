#include "start/problem_saver.hpp"

#include "helpers.hpp"
#include "platform/files.hpp"
#include "tools/comm_error.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/lock.hpp"
#include "tools/system_text.hpp"
#include "tools/watchdog.hpp"

#include <cstdio>

namespace {

// A crash's files go into its bundle whole; the image is at most 16 MiB, its text far less.
constexpr uint64_t kCrashFileBytes = 20u << 20;

std::string game_state_line() {
    // Frame 0 stands for a game that isn't set up.
    const uint64_t frame = tools::current_frame();
    return frame ? "the shown board at frame " + std::to_string(frame) + "\n" : "(the game not set up yet)\n";
}

}  // namespace

void ProblemSaver::LogSaver::report(tools::problems::Problem p) {
    std::printf("reports: %s: %s (not kept: this build has no key to seal problem reports to)\n", p.kind.c_str(),
                p.text.c_str());
    if (!p.stacks.empty()) std::printf("%s", p.stacks.c_str());
    for (const tools::problems::Attachment& a : p.attachments)
        std::printf("reports: with %s, %zu bytes\n", a.name.c_str(), a.content.size());
    std::fflush(stdout);
}

ProblemSaver::ProblemSaver(const std::string& data_folder, const std::string& key_setting) : data_(data_folder) {
    tools::report::set_report_key_setting(key_setting);
    const tools::report::ReportKeySource key = tools::report::report_key_source();
    if (std::string(key.from) == "QUARREND_TEST_REPORT_KEY")
        std::printf("reports: the key to seal reports to comes from QUARREND_TEST_REPORT_KEY\n");
    // A missing key passes without a word here; only text that is there but malformed gets a log
    // line.
    if (!tools::report::report_sealing_key()) {
        if (!key.text.empty())
            std::printf("reports: the report key from %s isn't 64 hexadecimal digits: problems are only logged\n",
                        key.from);
        return;
    }
    bundles_ = std::make_unique<tools::problems::BundleSaver>();
    // A network game's timeline goes into each bundle as "history.txt".
    bundles_->set_history([] { return tools::history::History::instance().history_text(); });
    bundles_->start(data_folder, std::string("Quarrend ") + program_version + "\n" + tools::report::describe_system(),
                    game_state_line);
}

ProblemSaver::~ProblemSaver() { drain(); }

tools::problems::Saver& ProblemSaver::saver() {
    if (bundles_) return *bundles_;
    return log_saver_;
}

void ProblemSaver::file_last_crash(const std::string& stem) {
    tools::problems::Problem p;
    p.kind = "crash";
    p.text = "the run before crashed: " + stem;
    for (const char* ext : {".txt", ".dmp"}) {
        std::vector<uint8_t> bytes;
        // A file that is missing or can't be read is left out, and the crash is still reported, if
        // need be with no attachment.
        if (platform::read_regular_file(data_ + stem + ext, kCrashFileBytes, bytes))
            p.attachments.push_back({stem + ext, std::move(bytes)});
    }
    saver().report(std::move(p));
}

void ProblemSaver::drain() {
    // The destructor calls this again after an explicit drain(); the flag makes the second call do
    // nothing.
    if (drained_) return;
    drained_ = true;
    // The filing is closed before the bundle saver stops, so that a report finished within the
    // wait still finds it running.
    if (!tools::close_comm_error_filing(std::chrono::seconds(5)))
        std::printf("reports: the communication error's report was still being made: left out\n");
    if (bundles_) bundles_->stop();
}
