// The recordings' reader and their pruning: see net_recordings.hpp.
#include "tools/net_recordings.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tools {

namespace {

std::uint64_t little(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::string read_recording(const std::string& path, NetRecording& out) {
    std::vector<std::uint8_t> bytes;
    // A FIFO, a folder or a file past the bound is as unreadable as a missing one.
    if (!platform::read_regular_file(path, kMaxRecordingBytes, bytes)) return "can't read " + path;
    return read_recording_bytes(path, bytes.data(), bytes.size(), out);
}

std::string read_recording_bytes(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                 NetRecording& out) {
    if (size < 24 || std::memcmp(bytes, "QRDNETIN", 8) != 0) return path + " isn't a network game's recording";
    const std::uint64_t version = little(bytes + 8, 4);
    if (version != 1 && version != 2) return path + ": a recording of another version";
    const std::uint64_t boards = little(bytes + 12, 4);
    if (boards == 0 || boards > 4) return path + ": " + std::to_string(boards) + " boards?";
    out.boards = boards;
    out.first_frame = little(bytes + 16, 8);
    out.inputs.clear();
    out.check_values.clear();
    const std::size_t words = 4 * boards, checks = 8 * boards;
    // Each record's own size counts, so the walk stops at a cut record without any reserve guess.
    out.inputs.reserve((size - 24) / words * boards);
    std::size_t at = 24;
    for (std::uint64_t f = out.first_frame; size - at >= words; ++f) {
        const bool block = version == 2 && f > 0 && f % 120 == 0;
        if (block && size - at < words + checks) break;
        for (std::size_t b = 0; b < boards; ++b)
            out.inputs.push_back(static_cast<std::uint32_t>(little(bytes + at + 4 * b, 4)));
        at += words;
        if (!block) continue;
        std::vector<std::uint64_t> values(boards);
        bool any = false;
        for (std::size_t b = 0; b < boards; ++b) any |= (values[b] = little(bytes + at + 8 * b, 8)) != 0;
        at += checks;
        if (any) out.check_values[f - 120] = std::move(values);
    }
    return {};
}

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
