// The game's communication error with every cabinet's state: the save that the error asks for ends
// by handing its bytes to the completion made here, which packs them and files a "comm-error"
// problem off the saving thread.
#pragma once

#include "tools/watchdog.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tools {

// The save's completion for an error seen at frame: called once with the save's name and the
// state's bytes, it starts a detached thread that files the problem and returns at once. The saver
// must outlive that thread, or close_comm_error_filing be called before the saver goes.
std::function<void(std::string name, std::vector<uint8_t> state)> report_comm_error_state(
    problems::Saver* saver, std::string text, uint64_t frame);

// Packs a state; empty when it can't.
using StatePacker = std::function<std::vector<uint8_t>(std::span<const uint8_t> state)>;

// The filing thread's work: the state packed (by default with net::compress at level 3) and
// attached under the save's name, filed with the error's text and frame. A state that can't be
// packed still files the problem, with an empty attachment.
// until_shutdown: the problem is dropped once close_comm_error_filing was called.
void file_comm_error_problem(problems::Saver* saver, const std::string& text, uint64_t frame, std::string name,
                             const std::vector<uint8_t>& state, const StatePacker& pack = {},
                             bool until_shutdown = false);

// At shutdown, before the saver goes: waits up to limit for the filing threads under way, then lets
// none file any more (a late one drops its problem). False when one was still running.
bool close_comm_error_filing(std::chrono::milliseconds limit);

}  // namespace tools
