// The network status block of a problem report and the status views: the input delay, whether
// every board runs here, the shown board's frame and the room, and the input table's latest wait
// for inputs when it is at most 15 s old.
#pragma once

#include <chrono>
#include <string>
#include <utility>

struct Shared;

// Null: the run is not set up yet.
std::string network_status(const Shared* shared);
// The same over a given latest wait (its text and when it was written) and time now.
std::string network_status(const Shared* shared,
                           const std::pair<std::string, std::chrono::steady_clock::time_point>& last_wait,
                           std::chrono::steady_clock::time_point now);
