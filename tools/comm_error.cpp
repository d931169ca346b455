// The communication error's problem with the boards' state: see comm_error.hpp.
#include "tools/comm_error.hpp"

#include "net/formats/pack.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tools {

namespace {

// The filing threads still under way, so that shutdown can wait for them before the saver goes.
struct Filing {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
    bool closed = false;  // past shutdown's wait: a late thread drops its problem
};
Filing& filing() {
    static Filing* f = new Filing;  // never destroyed: a late thread may still look
    return *f;
}

}  // namespace

std::function<void(std::string, std::vector<uint8_t>)> report_comm_error_state(problems::Saver* saver,
                                                                                std::string text, uint64_t frame) {
    return [saver, text = std::move(text), frame](std::string name, std::vector<uint8_t> state) {
        {
            std::lock_guard<std::mutex> g(filing().lock);
            if (filing().closed) return;
            filing().running += 1;
        }
        // Packing the whole state at level 3 takes a while: never on the thread that saved it.
        std::thread([saver, text, frame, name = std::move(name), state = std::move(state)]() mutable {
            file_comm_error_problem(saver, text, frame, std::move(name), state, {}, true);
            Filing& f = filing();
            std::lock_guard<std::mutex> g(f.lock);
            f.running -= 1;
            f.done.notify_all();
        }).detach();
    };
}

void file_comm_error_problem(problems::Saver* saver, const std::string& text, uint64_t frame, std::string name,
                             const std::vector<uint8_t>& state, const StatePacker& pack, bool until_shutdown) {
    if (!saver) return;
    problems::Problem problem;
    problem.kind = "comm-error";
    problem.text = text;
    problem.frame = frame;
    problem.attachments.push_back({std::move(name), pack ? pack(state) : net::compress(state, 3)});
    if (!until_shutdown) {
        saver->report(std::move(problem));
        return;
    }
    // Filed under the lock that shutdown closes with: after it the saver may be gone.
    std::lock_guard<std::mutex> g(filing().lock);
    if (!filing().closed) saver->report(std::move(problem));
}

bool close_comm_error_filing(std::chrono::milliseconds limit) {
    Filing& f = filing();
    std::unique_lock<std::mutex> g(f.lock);
    const bool all = f.done.wait_for(g, limit, [&] { return f.running == 0; });
    f.closed = true;
    return all;
}

}  // namespace tools
