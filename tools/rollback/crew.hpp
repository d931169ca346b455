// The rollback's crew: a few threads that put boards back from their snapshots side by side. One
// job at a time; a job is a function of a part number, the caller runs part 0 and crew thread k
// part k + 1, and the call returns once every part has, passing on the first error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tools::rollback {

class Crew {
public:
    using Job = std::function<void(unsigned long long)>;

    explicit Crew(unsigned long long count);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs job(0) .. job(parts - 1); parts is at most the thread count + 1 (more is refused with
    // std::invalid_argument). The caller's own exception wins over a crew thread's; of the
    // crew's, the first stored.
    void run(unsigned long long parts, const Job& job);
    unsigned long long size() const { return threads.size(); }

    // The crew a rollback of `boards` boards makes: (the smaller of the boards and the hardware
    // threads, at least 1) - 1 threads; none (0) then, or when ROLLBACK_SERIAL is set.
    static unsigned long long count_for(size_t boards);
    static unsigned long long count_for(size_t boards, unsigned hardware_threads, bool serial);

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    const Job* job = nullptr;
    uint64_t parts = 0;
    uint64_t left = 0;
    uint64_t generation = 0;
    bool stop = false;
    std::exception_ptr error;

private:
    void crew_thread(uint64_t part);
};

}  // namespace tools::rollback
