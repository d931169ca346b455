// Network play's state worker: every board's state taken at a frame is handed here from the game
// (a save's taker), and cut and packed on this thread, off the game thread, for whoever needs it:
// in chunks for the joiners' plan when the host asked for the state at that frame, in chunks
// offered for the host's plan when another player asked us to keep that frame, and packed whole
// otherwise (a joiner that asked for it itself, a player put back in step, the spectators).
// It takes the bytes as they are: reading them is the receiver's business.
#pragma once

#include "net/session/state_chunks.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools {

// What the worker asks of the network session and hands to it.
class StateTarget {
public:
    virtual ~StateTarget() = default;
    virtual std::uint64_t joiner_frame() = 0;  // 0: no joiner's state asked for
    virtual std::uint64_t share_frame() = 0;   // 0: no share asked of us
    virtual bool hosting() = 0;
    virtual bool anyone_wants_state() = 0;
    virtual void send_every_board(std::uint64_t frame, std::uint32_t total_size, std::vector<net::StateChunk> chunks) = 0;
    virtual void offer_chunks(std::uint64_t frame, std::vector<net::StateChunk> chunks) = 0;
    virtual void send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed) = 0;
};

enum class StatePath { joiners_plan, our_offer, whole };

StatePath choose_state_path(std::uint64_t frame, std::uint64_t joiner_frame, std::uint64_t share_frame, bool hosting);

class StateWorker {
public:
    using Printer = std::function<void(const std::string& line)>;  // null: standard output

    // QUARREND_SHARE_DUMP is read here: a folder that gets each state handed, raw, before its cut;
    // and the test switch QUARREND_TEST_SHARE_DAMAGE (our offered chunks differ from the host's).
    explicit StateWorker(StateTarget& target, Printer print = {});
    // Finishes the states handed.
    ~StateWorker();
    StateWorker(const StateWorker&) = delete;
    StateWorker& operator=(const StateWorker&) = delete;

    // From any thread; the state is moved in and the call returns at once.
    void hand(std::uint64_t frame, std::vector<std::uint8_t> state);
    // Waits until every state handed is done.
    void drain();

private:
    void run();
    void work(std::uint64_t frame, std::vector<std::uint8_t> state);
    void whole(std::uint64_t frame, const std::vector<std::uint8_t>& state);
    void say(const std::string& line);

    StateTarget& target_;
    Printer print_;
    std::string dump_folder_;
    std::uint64_t dumped_ = 0;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> jobs_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

}  // namespace tools
