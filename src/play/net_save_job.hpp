// The save of every cabinet on this PC (network play): each board, at the safe point of the frame
// the save was asked for, puts its whole state into its slot; the last one takes the link ring's
// state, and the worker assembles the linked state off the frame and writes it to the save path,
// or hands it to the save's taker when one is set (the recording, a problem's report).
#pragma once

#include "run/shared.hpp"
#include "run/start_data.hpp"
#include "saves/linked_state.hpp"

#include <cstddef>
#include <functional>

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
    // Waits for the linked states being assembled.
    void wait() { worker_.drain(); }

private:
    void say(const std::string& line);

    size_t boards_;
    std::function<m3::LinkRing*()> ring_;
    LinePrinter print_;
    saves::BoardSlots slots_;
    saves::LinkedStateWorker worker_;
};
