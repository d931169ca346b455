// The data folder's network game recordings: "net-game-<time>.inputs" with its ".state" and
// ".events" beside it.
#pragma once

#include <cstddef>
#include <string>

namespace tools {

// Deletes the oldest recordings (by name, whose time stamp sorts them) so that at most `keep`
// remain, each with its ".state" and ".events" files. A missing folder has none; errors are ignored.
void prune_recordings(const std::string& folder, size_t keep);

}  // namespace tools
