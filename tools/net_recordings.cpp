// The recordings' pruning: see net_recordings.hpp.
#include "tools/net_recordings.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tools {

void prune_recordings(const std::string& folder, size_t keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> inputs;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.starts_with("net-game-") && it->path().extension() == ".inputs")
            inputs.push_back(it->path());
    }
    if (inputs.size() <= keep) return;
    std::sort(inputs.begin(), inputs.end());
    for (size_t i = 0; i + keep < inputs.size(); ++i) {
        fs::path p = inputs[i];
        fs::remove(p, ec);
        fs::remove(p.replace_extension(".state"), ec);
        fs::remove(p.replace_extension(".events"), ec);
    }
}

}  // namespace tools
