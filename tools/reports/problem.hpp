// A problem noticed while the program runs (a hang, a desync, a crash the run before...) and the
// interface of whoever keeps it. The one real keeper is the bundle saver (saver.hpp); the stand-in
// here keeps the last report for tests and for builds that can't seal bundles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tools::problems {

// A file that goes with a problem: its name in the bundle and its bytes.
struct Attachment {
    std::string name;
    std::vector<uint8_t> content;
};

// One problem: its kind ("startup", "hang", "desync"...; it becomes part of a file name), its text,
// the game's frame (0 unknown), the threads' stacks, a stacks-only memory image and further files.
struct Problem {
    std::string kind;
    std::string text;
    uint64_t frame = 0;
    std::string stacks;
    std::vector<uint8_t> dump;
    std::vector<Attachment> attachments;
};

class Saver {
public:
    virtual ~Saver() = default;
    // From any thread; never blocks on a save.
    virtual void report(Problem problem) = 0;
    // A network game left: what follows a problem of it is saved now, not a minute later.
    virtual void save_follow_ups_now() {}
};

// Keeps the last report and counts them; says nothing.
class StandInSaver final : public Saver {
public:
    void report(Problem problem) override;
    size_t count() const;
    Problem last() const;  // empty before the first report

private:
    mutable std::mutex lock_;
    size_t count_ = 0;
    Problem last_;
};

// Reports a problem of this kind, text and frame (no stacks or files); a null saver is no saver.
void report_to_saver(Saver* saver, std::string kind, std::string text, uint64_t frame);

}  // namespace tools::problems
