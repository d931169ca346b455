// The sealed problem bundles in "saves/": "problem-<stamp>-<kind>[-after].zip.locked". Their kind
// read back from the name, which kinds are serious, the pruning that keeps 12 on disk (sent ones
// first, then minor kinds, serious ones last) and the newest ones for the sender.
#pragma once

#include <string>
#include <vector>

namespace tools::problems {

inline constexpr size_t kBundlesKept = 12;

std::string bundle_kind(const std::string& file_name);
bool is_serious_kind(const std::string& kind);
// Whether a kind may name a bundle file: 1 to 32 of a-z, 0-9 and "-".
bool kind_form(const std::string& kind);

// Whether a goes before b when pruning, given sent.txt's text.
bool bundle_order(const std::string& sent, const std::string& a, const std::string& b);
void prune_bundles(const std::string& data_folder);
// The newest sealed bundles' paths, newest first.
std::vector<std::string> newest_bundles(const std::string& data_folder, size_t max_count);

// Whether a bundle's file name is in sent.txt's text.
bool bundle_sent(const std::string& sent, const std::string& file_name);

// The newest network game recording's ".inputs" file in saves/ ("net-game-<stamp>.inputs", the
// greatest name), or empty.
std::string newest_recording(const std::string& data_folder);

// This run's log file name ("quarrend.log" unless the log had to take another).
std::string this_run_log_name();

// The files directly in folder (data folder + sub) whose names begin with prefix: full paths.
std::vector<std::string> folder_entries(const std::string& folder, const std::string& prefix);

}  // namespace tools::problems
