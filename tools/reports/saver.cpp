/*
 * Takes problems from any thread into a queue and turns them into sealed files on one thread of
 * its own. report() checks the limits and queues under lock_; run() takes one problem at a time,
 * plans its follow-up and calls save() with the lock released, so a slow disk never holds up a
 * reporter. save() builds the members, shortens them if needed, zips, seals, writes and prunes.
 * start() must come before report(), which drops what arrives while the saver isn't running.
 * stop() lets the thread empty the queue and the follow-ups before it joins it.
 */
#include "tools/reports/saver.hpp"

#include "net/event_log.hpp"
#include "platform/files.hpp"
#include "tools/crash.hpp"
#include "tools/files.hpp"
#include "tools/log.hpp"
#include "tools/privacy.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/reports/lock.hpp"
#include "tools/system_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using tools::report::ZipMember;

namespace tools::problems {

namespace {

constexpr int64_t kKindGapNs = 60'000'000'000;  // one bundle of a kind a minute at most
// Counted from the moment the thread takes the first problem off the queue, not from its report.
constexpr int64_t kFollowUpNs = 60'000'000'000;
// Only what comes through report() counts against this; follow-ups go straight to the queue.
constexpr uint32_t kMostBundles = 14;
constexpr uint32_t kMostMinor = 7;

// One lock covers frame and bytes together, so a reader never gets the frame of one state with the
// bytes of another.
struct Kept {
    std::mutex lock;
    KeptJoinState state;
};
// Never destroyed, so a thread still running at exit finds it whole.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

// The "-after" kinds are not listed, so a follow-up never leads to another follow-up.
bool has_follow_up(const std::string& kind) {
    return kind == "hang" || kind == "hang-alone" || kind == "stall" || kind == "desync" || kind == "comm-error";
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The newest recording's files in saves/ (".inputs", ".state", ".events"), each that is there.
void add_latest_recording(const std::string& data_folder, std::vector<ZipMember>& out) {
    const std::string newest = newest_recording(data_folder);
    if (newest.empty()) return;
    // Flushes every open output stream, so a recording still being written through stdio is read
    // with its latest lines.
    std::fflush(nullptr);
    for (const char* ext : {".inputs", ".state", ".events"}) {
        const fs::path path = fs::path(newest).replace_extension(ext);
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        out.push_back({path.filename().string(), read_whole_file(path)});
    }
}

}  // namespace

// The swap leaves the old bytes in copy, which is freed after the lock is released, since g is
// destroyed first. The lock is thus held only for a few assignments, however large the state is.
void keep_join_state(uint64_t frame, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());  // copied outside the lock
    Kept& k = kept();
    std::lock_guard<std::mutex> g(k.lock);
    k.state.frame = frame;
    k.state.bytes.swap(copy);
}

KeptJoinState kept_join_state() {
    Kept& k = kept();
    std::lock_guard<std::mutex> g(k.lock);
    return k.state;
}

// Cuts whole lines only: the head ends at a newline, the tail starts after one, and a note line
// stands between them. Example: with an estimate of 30,000,000 the excess is 5,620,808, so an
// ".events" member of 20,000,000 bytes keeps at most 524,289 at the head and its last 14,379,192.
// That brings the estimate to about 24,903,500, just under the limit.
void shorten_events(std::vector<ZipMember>& members) {
    uint64_t estimate = 0;
    // Names count twice and each member adds 128, an allowance for what the zip stores besides the
    // data.
    for (const ZipMember& m : members) estimate += m.data.size() + 2 * m.name.size() + 128;
    if (estimate <= kBundleEstimateLimit) return;
    // Measured from 524,488 below the limit, not from the limit itself, which leaves room for the
    // head that is kept (up to 524,289 bytes) and the note line.
    const uint64_t excess = estimate - 24379192;
    for (ZipMember& m : members) {
        const uint64_t size = m.data.size();
        // 2,621,440 is the head's 524,288 plus the smallest tail of 2,097,152, so in a member
        // longer than this the two can't overlap.
        if (!ends_with(m.name, ".events") || size <= 2621440) continue;
        const uint64_t tail = excess < size ? std::max<uint64_t>(2097152, size - excess) : 2097152;
        // The last newline at or before that offset. A member with none there is left whole, as no
        // line could be kept intact.
        const size_t head_end = m.data.rfind('\n', 524288);
        if (head_end == std::string::npos) continue;
        const size_t tail_start = m.data.find('\n', size - tail);
        if (tail_start == std::string::npos || tail_start <= head_end) continue;
        m.data = m.data.substr(0, head_end + 1) + "# (the middle left out: too long to send)\n" +
                 m.data.substr(tail_start + 1);
    }
}

// The thread uses this object's fields, so it has to end before they are destroyed.
BundleSaver::~BundleSaver() { stop(); }

int64_t BundleSaver::now() const {
    if (pace_.now) return pace_.now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes no lock, and the saver thread reads history_ without one, so a call after start() would
// race with a save.
void BundleSaver::set_history(std::function<std::string()> history) { history_ = std::move(history); }

void BundleSaver::start(const std::string& data_folder, std::string header, std::function<std::string()> status) {
    std::lock_guard<std::mutex> g(lock_);
    // A second start changes nothing: the first folder, header and status stay.
    if (running_ || thread_.joinable()) return;
    data_folder_ = data_folder;
    header_ = std::move(header);
    status_ = std::move(status);
    // Set while lock_ is held. The new thread's run() first waits for that lock, so it sees all
    // the fields above in place.
    running_ = true;
    thread_ = std::thread([this] {
        tools::report::name_thread("the problem saver");
        run();
    });
}

// The lock is given up before the join because run() needs it to finish; holding it here would
// hang both threads. A later call finds nothing to join and only sets the flags again.
void BundleSaver::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

void BundleSaver::wake() { wake_.notify_all(); }

void BundleSaver::save_follow_ups_now() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // They go behind what is already queued. The list is then cleared, as its problems have
        // been moved from and must not be queued a second time.
        for (FollowUp& f : follow_ups_) queue_.push_back(std::move(f.problem));
        follow_ups_.clear();
    }
    wake_.notify_all();
}

// Called with lock_ held. The counters move only after every check has passed, so a refusal uses
// up nothing and doesn't lengthen the gap. Example for "hang": accepted at 0 s, refused at 30 s,
// accepted at 60 s and 120 s, refused from then on because three are taken.
bool BundleSaver::accept(const std::string& kind, int64_t t) {
    const bool serious = is_serious_kind(kind);
    Counts& c = counts_[kind];
    // The first of a kind skips the gap test, as last is still 0 and says nothing about time.
    if (c.accepted > 0) {
        if (t - c.last < kKindGapNs) return false;
        const uint32_t most = serious ? (kind.compare(0, 8, "watching") == 0 ? 2 : 3) : 2;
        if (c.accepted >= most) return false;
    }
    if (accepted_ >= kMostBundles) return false;
    // Minor kinds share half of the 14 places, so a flood of them still leaves seven for serious
    // ones.
    if (!serious && minor_accepted_ >= kMostMinor) return false;
    c.accepted += 1;
    c.last = t;
    accepted_ += 1;
    if (!serious) minor_accepted_ += 1;
    return true;
}

void BundleSaver::report(Problem problem) {
    const int64_t t = now();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        // Counted before the checks, so refused reports show in kind_counts() too.
        KindCount& r = reported_[problem.kind];
        r.reported += 1;
        // The kind names a file: one from the environment or a peer must not reach outside saves/.
        if (!kind_form(problem.kind) || !accept(problem.kind, t)) {
            r.not_kept += 1;
            return;
        }
        queue_.push_back(std::move(problem));
    }
    // Notified after the lock is released, so the woken thread doesn't run straight into it.
    wake_.notify_all();
}

std::map<std::string, BundleSaver::KindCount> BundleSaver::kind_counts() const {
    std::lock_guard<std::mutex> g(lock_);
    return reported_;
}

uint32_t BundleSaver::saved() const {
    std::lock_guard<std::mutex> g(lock_);
    return saved_;
}

// Holds lock_ throughout except while saving and waiting. Each pass moves due follow-ups to the
// queue, then either waits or saves one problem. Every wait is followed by a fresh look at all the
// state, so a wake-up without cause does no harm.
void BundleSaver::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // Repeated on each pass: a hang saved during the stop plans a follow-up of its own, and
        // the next pass sends that out as well.
        if (stopping_) {
            for (FollowUp& f : follow_ups_) queue_.push_back(std::move(f.problem));
            follow_ups_.clear();
        }
        const int64_t t = now();
        for (auto it = follow_ups_.begin(); it != follow_ups_.end();) {
            if (it->deadline <= t) {
                queue_.push_back(std::move(it->problem));
                it = follow_ups_.erase(it);
            } else {
                ++it;
            }
        }
        if (queue_.empty()) {
            if (stopping_) {
                running_ = false;  // decided under the lock: a later report is dropped, not left queued
                return;
            }
            if (follow_ups_.empty()) {
                wake_.wait(g);
            } else {
                int64_t earliest = follow_ups_.front().deadline;
                // The follow-ups are not kept sorted, so the nearest deadline is searched for each
                // time.
                for (const FollowUp& f : follow_ups_) earliest = std::min(earliest, f.deadline);
                // A test's clock doesn't move with the real one: it wakes us when it moves.
                wake_.wait_for(g, std::chrono::nanoseconds(std::max<int64_t>(earliest - t, 1'000'000)));
            }
            continue;
        }
        Problem p = std::move(queue_.front());
        queue_.pop_front();
        const std::string after = p.kind + "-after";
        // At most one follow-up of a kind waits at a time; a second hang before the deadline
        // shares the one already planned.
        if (has_follow_up(p.kind) &&
            std::none_of(follow_ups_.begin(), follow_ups_.end(),
                         [&](const FollowUp& f) { return f.problem.kind == after; })) {
            FollowUp f;
            f.deadline = now() + kFollowUpNs;
            f.problem.kind = after;
            f.problem.text = "the " + p.kind + " at frame " + std::to_string(p.frame) +
                             ": the game's recording and timeline since (" + p.text + ")";
            f.problem.frame = p.frame;
            follow_ups_.push_back(std::move(f));
        }
        // save() takes lock_ itself to count the bundle, so it can't be called with the lock held.
        g.unlock();
        save(p);
        // Frees the memory image and attachments now; otherwise they would stay in memory through
        // the next wait.
        p = Problem{};
        g.lock();
    }
}

// Calls status_ on the calling thread and without lock_. During a save that is the saver's thread,
// so the callback must work from there.
std::string BundleSaver::problem_text(const Problem& p) const {
    std::string text = "Quarrend problem: " + p.kind + "\n" + p.text + "\nframe " + std::to_string(p.frame) + "\nat " +
                       platform::local_time_text("%Y-%m-%d %H:%M:%S") + "\n\n" + header_;
    // The GPU line is added only when the header doesn't already carry one.
    if (header_.find("system: GPU ") == std::string::npos) text += tools::report::gpu_line();
    if (status_) text += "\n" + status_();
    return text;
}

// problem.txt and log-last-lines.txt are in every bundle; the other members appear only when there
// is something to put in them. Stacks, memory image, attachments, recording and join state keep
// their bytes unchanged, while the other texts are scrubbed.
std::vector<ZipMember> BundleSaver::members(const Problem& p) const {
    using tools::report::scrub_private;
    std::vector<ZipMember> m;
    m.push_back({"problem.txt", scrub_private(problem_text(p))});
    std::string last;
    {
        tools::report::LogState& log = tools::report::log_state();
        // The log's lock covers just the copying of its lines, so logging threads aren't held up
        // by the scrubbing.
        std::lock_guard<std::mutex> g(log.lock);
        for (const std::string& line : log.last_lines) last += line + "\n";
    }
    m.push_back({"log-last-lines.txt", scrub_private(last)});
    if (!p.stacks.empty()) m.push_back({"hang-stacks.txt", p.stacks});
    if (history_) {
        const std::string history = history_();
        if (!history.empty()) m.push_back({"history.txt", scrub_private(history)});
    }
    const std::string events = net::events::recent(300.0);
    if (!events.empty()) m.push_back({"net-events.txt", scrub_private(events)});
    if (!p.dump.empty()) m.push_back({"hang.dmp", as_text(p.dump)});
    for (const Attachment& a : p.attachments) m.push_back({a.name, as_text(a.content)});
    add_latest_recording(data_folder_, m);
    const KeptJoinState join = kept_join_state();
    // The frame is part of the name: a state joined at frame 1200 becomes "join-state-1200.state".
    if (!join.bytes.empty()) m.push_back({"join-state-" + std::to_string(join.frame) + ".state", as_text(join.bytes)});
    return m;
}

void BundleSaver::save(const Problem& p) {
    std::fflush(stdout);
    if (pace_.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_.pause_ms));
    std::vector<ZipMember> list = members(p);
    shorten_events(list);
    const std::string name = "problem-" + time_stamp() + "-" + p.kind;
    std::string zip;
    const auto key = tools::report::report_sealing_key();
    // Zipped and sealed in memory: no unsealed bundle is ever on disk, even if the program dies here.
    if (!key || !tools::report::zip_bytes(list, zip)) return;
    // Drops the unzipped members before sealing, so they aren't in memory together with both the
    // zip and its sealed copy.
    list.clear();
    const std::string sealed = tools::report::seal(zip, *key);
    if (sealed.empty()) return;
    std::error_code ec;
    fs::create_directories(data_folder_ + "saves/", ec);
    const std::string error = platform::replace_file(data_folder_ + "saves/" + name + ".zip.locked", sealed);
    if (error.empty()) {
        std::printf("problem: %s saved (%s; %zu KB, locked: Report a problem takes it in)\n", name.c_str(),
                    p.text.c_str(), sealed.size() / 1024);
        std::fflush(stdout);
        // saved() reads the count from other threads.
        std::lock_guard<std::mutex> g(lock_);
        saved_ += 1;
    } else {
        std::printf("reports: the problem bundle %s couldn't be saved: %s\n", name.c_str(), error.c_str());
    }
    // Runs after a failed write too, so the folder is brought back to its limit either way.
    prune_bundles(data_folder_);
}

}  // namespace tools::problems
