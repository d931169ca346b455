// The communication error's problem with the boards' state: see comm_error.hpp.
#include "tools/comm_error.hpp"

#include "net/formats/pack.hpp"

#include <thread>

namespace tools {

std::function<void(std::string, std::vector<uint8_t>)> report_comm_error_state(problems::Saver* saver,
                                                                                std::string text, uint64_t frame) {
    return [saver, text = std::move(text), frame](std::string name, std::vector<uint8_t> state) {
        // Packing the whole state at level 3 takes a while: never on the thread that saved it.
        std::thread([saver, text, frame, name = std::move(name), state = std::move(state)]() mutable {
            file_comm_error_problem(saver, text, frame, std::move(name), state);
        }).detach();
    };
}

void file_comm_error_problem(problems::Saver* saver, const std::string& text, uint64_t frame, std::string name,
                             const std::vector<uint8_t>& state, const StatePacker& pack) {
    if (!saver) return;
    problems::Problem problem;
    problem.kind = "comm-error";
    problem.text = text;
    problem.frame = frame;
    problem.attachments.push_back({std::move(name), pack ? pack(state) : net::compress(state, 3)});
    saver->report(std::move(problem));
}

}  // namespace tools
