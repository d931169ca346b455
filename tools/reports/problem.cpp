/*
 * Passes a problem on to the given saver; StandInSaver just counts what it gets and keeps the
 * newest, under one lock.
 */
#include "tools/reports/problem.hpp"

namespace tools::problems {

void StandInSaver::report(Problem problem) {
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
    last_ = std::move(problem);
}

size_t StandInSaver::count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

Problem StandInSaver::last() const {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
}

void report_to_saver(Saver* saver, std::string kind, std::string text, uint64_t frame) {
    // Without a saver the problem is dropped.
    if (!saver) return;
    Problem p;
    p.kind = std::move(kind);
    p.text = std::move(text);
    p.frame = frame;
    saver->report(std::move(p));
}

}  // namespace tools::problems
