// The recordings' reader and their pruning: see net_recordings.hpp.
#include "tools/net_recordings.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <bit>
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

void copy_words(std::uint32_t* into, const std::uint8_t* from, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        if (count) std::memcpy(into, from, 4 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<std::uint32_t>(little(from + 4 * i, 4));
    }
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
    // Sized for every whole record first, cut to what was read at the end; between two blocks the
    // words lie end to end, and go in one copy.
    out.inputs.resize((size - 24) / words * boards);
    std::uint32_t* into = out.inputs.data();
    std::size_t at = 24;
    std::uint64_t f = out.first_frame;
    for (;;) {
        // The frames up to the next one with a block (a positive multiple of 120) are words only.
        std::uint64_t run = (size - at) / words;
        if (version == 2) run = std::min<std::uint64_t>(run, f == 0 ? 120 : (120 - f % 120) % 120);
        copy_words(into, bytes + at, run * boards);
        into += run * boards;
        at += run * words;
        f += run;
        if (size - at < words + (version == 2 ? checks : 0)) break;
        copy_words(into, bytes + at, boards);
        into += boards;
        at += words;
        std::vector<std::uint64_t> values(boards);
        bool any = false;
        for (std::size_t b = 0; b < boards; ++b) any |= (values[b] = little(bytes + at + 8 * b, 8)) != 0;
        at += checks;
        // Frames come in order: each entry goes at the map's end.
        if (any) out.check_values.insert_or_assign(out.check_values.end(), f - 120, std::move(values));
        ++f;
    }
    out.inputs.resize(static_cast<std::size_t>(into - out.inputs.data()));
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
