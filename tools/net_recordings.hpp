// The data folder's network game recordings: "net-game-<time>.inputs" with its ".state" and
// ".events" beside it.
//
// The inputs file, little-endian: "QRDNETIN", version (u32, 1 or 2), boards B (u32, 1 to 4), first
// frame D (u64); then per frame f from D, B input words (u32), and in version 2 when f is a positive
// multiple of 120, B check values (u64) of frame f - 120 (0: none known). A record cut short at the
// end is not part of the recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// A recording may come from another PC's report: never more than this is read.
inline constexpr std::uint64_t kMaxRecordingBytes = std::uint64_t(256) << 20;

// Makes a resize leave the new words as they come, for the reader to fill (an hour's recording
// holds megabytes of them: zeros written first would cost as much as the copy).
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct NetRecording {
    std::uint64_t boards = 0;
    std::uint64_t first_frame = 0;
    std::vector<std::uint32_t, UnfilledAllocator<std::uint32_t>> inputs;  // boards words a frame, frame after frame
    // Each board's check value by the frame it was taken at; only frames with a value not 0.
    std::map<std::uint64_t, std::vector<std::uint64_t>> check_values;

    std::uint64_t frames() const { return boards ? inputs.size() / boards : 0; }
    // One past the last frame held.
    std::uint64_t end_frame() const { return first_frame + frames(); }
};

// Reads the inputs file at path into out (replaced whole): empty on success, else "can't read
// PATH", "PATH isn't a network game's recording", "PATH: a recording of another version" or
// "PATH: N boards?".
std::string read_recording(const std::string& path, NetRecording& out);
// The same over the file's bytes, named path in the texts.
std::string read_recording_bytes(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                 NetRecording& out);

// Deletes the oldest recordings (by name, whose time stamp sorts them) so that at most `keep`
// remain, each with its ".state" and ".events" files. A missing folder has none; errors are ignored.
void prune_recordings(const std::string& folder, size_t keep);

}  // namespace tools
