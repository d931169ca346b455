// The save of every cabinet on this PC (network play): each board, at the safe point of the frame
// the save was asked for, puts its whole state into its slot; after the last one the link ring's
// state is taken, and the worker assembles the linked state off the frame and writes it to the
// save path, or hands it to the save's taker when one is set (the recording, a problem's report).
// A network game's boards run at once between their meetings, so there the ring is cut at the
// next meeting, from every board's save mark; elsewhere (boards taking turns) at the last save.
#pragma once

#include "run/shared.hpp"
#include "run/start_data.hpp"
#include "saves/linked_state.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace m3 {
class LinkRing;
}

class NetSaveJob final : public SaveJob {
public:
    // ring: the boards' link ring now (null: one board, no ring).
    NetSaveJob(size_t boards, std::function<m3::LinkRing*()> ring, LinePrinter print = {});
    ~NetSaveJob() override;

    void save(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus, const m3::StateSection& sound,
              Shared& shared) override;
    void at_meeting() override;
    // Waits for the first saves' memory readied and the linked states being assembled.
    void wait();
    // Readies each board's first save off the frame, for a save soon after the boards start (the
    // recording's): into fresh memory a board's 28 MB fault in at about 10 ms, inside the frame.
    void prepare_first_saves();

private:
    struct Cut {
        std::string path;
        std::function<void(std::string, std::vector<uint8_t>)> taker;
        std::vector<std::vector<uint8_t>> boards;
        bool keep_marks = false;  // a rollback's cut reads them too
    };
    void say(const std::string& line);
    // The ring's state from the boards' save marks, and the linked state queued.
    void finish(Cut cut, m3::LinkRing* ring);

    std::mutex cut_lock_;
    std::optional<Cut> cut_;  // the boards saved, the ring not cut yet
    std::atomic<bool> cut_due_{false};

    size_t boards_;
    std::function<m3::LinkRing*()> ring_;
    LinePrinter print_;
    saves::BoardSlots slots_;
    saves::LinkedStateWorker worker_;

    std::mutex spare_lock_;
    std::vector<std::vector<uint8_t>> spare_;  // written to once, emptied
    std::thread preparing_;
};
