// The run's problem saver: the bundle saver when the build, settings.ini or the test switch gives a
// well-formed report key (bundles are sealed to it), else a stand-in that only logs each problem.
// It takes the last run's crash as its first problem, and at shutdown, once the watchdog has
// stopped, waits for the communication error's filing and then saves what is still queued.
#pragma once

#include "tools/reports/saver.hpp"

#include <memory>
#include <string>

class ProblemSaver {
public:
    // key_setting: settings.ini's report_key (may be empty).
    ProblemSaver(const std::string& data_folder, const std::string& key_setting);
    ~ProblemSaver();  // drain()
    ProblemSaver(const ProblemSaver&) = delete;
    ProblemSaver& operator=(const ProblemSaver&) = delete;

    tools::problems::Saver& saver();
    // Null without a key.
    tools::problems::BundleSaver* bundles() { return bundles_.get(); }

    // "the run before crashed: <stem>", with the stem's text and memory image.
    void file_last_crash(const std::string& stem);
    // Waits up to 5 s for the communication error's filing, then saves what is queued and pending.
    void drain();

private:
    class LogSaver final : public tools::problems::Saver {
    public:
        void report(tools::problems::Problem p) override;
    };
    std::string data_;
    LogSaver log_saver_;
    std::unique_ptr<tools::problems::BundleSaver> bundles_;
    bool drained_ = false;
};
