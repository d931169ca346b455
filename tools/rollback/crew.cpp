/*
 * Runs one job at a time in numbered parts on the calling thread and a fixed set of waiting
 * threads. `run` publishes the job under the mutex and raises `generation`, which wakes the
 * threads; each runs its own part and counts `left` down, and the caller waits for 0. The job is
 * held by pointer, so it has to outlive every part.
 */
#include "tools/rollback/crew.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/thread.hpp"

namespace tools::rollback {

Crew::Crew(unsigned long long count) {
    threads.reserve(count);
    // The threads start in the body, when the mutex and condition variables declared after
    // `threads` already exist.
    for (unsigned long long k = 0; k < count; ++k) threads.emplace_back([this, k] { crew_thread(k + 1); });
}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> g(mutex);
        stop = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
}

unsigned long long Crew::count_for(size_t boards, unsigned hardware_threads, bool serial) {
    if (serial) return 0;
    const unsigned long long n = std::max<unsigned long long>(1, std::min<unsigned long long>(boards, hardware_threads));
    return n - 1;
}

unsigned long long Crew::count_for(size_t boards) {
    return count_for(boards, std::thread::hardware_concurrency(), std::getenv("ROLLBACK_SERIAL") != nullptr);
}

void Crew::run(unsigned long long count, const Job& given) {
    if (count == 0) return;
    // A part no thread runs would never be waited out.
    if (count > threads.size() + 1)
        throw std::invalid_argument("rollback crew: " + std::to_string(count) + " parts for " +
                                    std::to_string(threads.size()) + " threads");
    {
        std::lock_guard<std::mutex> g(mutex);
        error = nullptr;
        parts = count;
        job = &given;
        left = count - 1;
        ++generation;
    }
    if (count > 1) work.notify_all();
    std::exception_ptr own;
    try {
        given(0);
    } catch (...) {
        // The caller's error is held back until the other parts are done, because they may still
        // be using the job and whatever it refers to.
        own = std::current_exception();
    }
    std::exception_ptr theirs;
    {
        std::unique_lock<std::mutex> g(mutex);
        done.wait(g, [&] { return left == 0; });
        job = nullptr;
        theirs = std::move(error);
        error = nullptr;
    }
    if (own) std::rethrow_exception(own);
    if (theirs) std::rethrow_exception(theirs);
}

void Crew::crew_thread(uint64_t part) {
    platform::name_this_thread("rollback crew", "the rollback crew");
    uint64_t seen = 0;
    std::unique_lock<std::mutex> g(mutex);
    for (;;) {
        work.wait(g, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        // A thread without a part in this job isn't counted in `left`, so it goes back to waiting
        // without touching it.
        if (part >= parts) continue;
        const Job* current = job;
        g.unlock();
        std::exception_ptr caught;
        try {
            (*current)(part);
        } catch (...) {
            caught = std::current_exception();
        }
        g.lock();
        if (caught && !error) error = caught;
        // The job runs unlocked, but the error and the count are updated under the mutex, so the
        // caller sees both together.
        if (--left == 0) done.notify_one();
    }
}

}  // namespace tools::rollback
