// The report sender: once a run, on its own thread, sends what waits for the project: first the
// outbox (games' numbers and inputs, controller reports; each file deleted once delivered), then
// the newest sealed problem bundles not sent before (serious kinds first; each name then added to
// "saves/sent.txt"). The caller's upload function delivers each item; the allowed check may stop
// it between two items.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tools::problems {

// (collection name, body, content type) -> delivered.
using Upload = std::function<bool(const std::string&, const std::string&, const std::string&)>;

inline constexpr uint64_t kMostBundleBytes = 25165824;  // 24 MiB: a larger bundle is never sent
inline constexpr uint64_t kMostOutboxBytes = 25165824;  // an outbox file past this is left where it is

class Sender {
public:
    Sender() = default;
    ~Sender();  // waits for the thread
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The first call of a run starts the thread; later calls do nothing. allowed may be empty;
    // without all, bundles of a standing-still start or a lone hang stay.
    void send(const std::string& data_folder, Upload upload, std::function<bool()> allowed, bool all);
    // Waits for the thread when one was started.
    void wait();
    bool started() const { return started_.load(); }

    // The thread's work, on the calling thread (qdev send-reports, tests).
    static void run(const std::string& data_folder, const Upload& upload, const std::function<bool()>& allowed,
                    bool all);

private:
    std::atomic<bool> started_{false};
    std::thread thread_;
};

}  // namespace tools::problems
