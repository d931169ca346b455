// The problem saver: on its own thread it turns each accepted problem into a bundle (a zip of the
// problem's text, the log's last lines, the stacks, the memory image, the game history, the
// network events and the newest recording), seals it to the project's key and leaves it in
// "saves/" as "problem-<stamp>-<kind>.zip.locked". The plain zip never reaches the disk.
//
// A run keeps at most 14 bundles from reports (7 of minor kinds; 3 a serious kind, 2 a minor one
// or a "watching" one; a kind once a minute). A minute after a hang, stall, desync or comm-error a
// "-after" bundle follows with what the game recorded since.
#pragma once

#include "tools/reports/problem.hpp"
#include "tools/reports/zip.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tools::problems {

// The board state this PC joined a network game from (compressed), kept for bundles; empty bytes
// clear it. One per process.
void keep_join_state(uint64_t frame, std::span<const uint8_t> bytes);
struct KeptJoinState {
    uint64_t frame = 0;
    std::vector<uint8_t> bytes;
};
KeptJoinState kept_join_state();

// A bundle's members beyond this estimate lose the middle of their recording's events.
inline constexpr uint64_t kBundleEstimateLimit = 24903680;

// Cuts the middle out of the ".events" members when the bundle's estimate is past the limit.
void shorten_events(std::vector<tools::report::ZipMember>& members);

// How the saver keeps time and waits; tests give a clock of their own.
struct SaverPace {
    std::function<int64_t()> now;  // steady nanoseconds; empty: the steady clock
    int pause_ms = 200;            // before each save, so the log has taken the lines just printed
};

class BundleSaver final : public Saver {
public:
    BundleSaver() = default;
    explicit BundleSaver(SaverPace pace) : pace_(std::move(pace)) {}
    // Saves what is queued and every pending follow-up before it returns.
    ~BundleSaver() override;
    BundleSaver(const BundleSaver&) = delete;
    BundleSaver& operator=(const BundleSaver&) = delete;

    // Starts the thread. data_folder ends with "/"; header is "Quarrend <version>\n" and the
    // computer's description; status (may be empty) gives the game's state in a line or two.
    void start(const std::string& data_folder, std::string header, std::function<std::string()> status);
    // The game history's text for bundles (empty: no member); set before start.
    void set_history(std::function<std::string()> history);
    void report(Problem problem) override;
    void save_follow_ups_now() override;
    // Saves nothing more, once the queue and the follow-ups are on disk; the thread then ends.
    void stop();

    struct KindCount {
        uint32_t reported = 0;  // reports of the kind, kept or not
        uint32_t not_kept = 0;  // refused by the limits (or a kind that can't name a file)
    };
    // For the game's numbers: every kind reported so far.
    std::map<std::string, KindCount> kind_counts() const;
    // Bundles written so far (tests).
    uint32_t saved() const;
    // Looks at the follow-ups' deadlines again (a test's clock moved).
    void wake();

    // The problem text of problem.txt, as the saver writes it.
    std::string problem_text(const Problem& problem) const;
    // The member list of a bundle (before the size cut).
    std::vector<tools::report::ZipMember> members(const Problem& problem) const;

private:
    struct Counts {
        int64_t last = 0;
        uint32_t accepted = 0;
    };
    struct FollowUp {
        int64_t deadline = 0;
        Problem problem;
    };
    int64_t now() const;
    void run();
    void save(const Problem& problem);
    bool accept(const std::string& kind, int64_t now);

    SaverPace pace_;
    std::string data_folder_;
    std::string header_;
    std::function<std::string()> status_;
    std::function<std::string()> history_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Problem> queue_;
    std::vector<FollowUp> follow_ups_;
    std::map<std::string, Counts> counts_;
    std::map<std::string, KindCount> reported_;
    uint32_t accepted_ = 0;
    uint32_t minor_accepted_ = 0;
    uint32_t saved_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tools::problems
