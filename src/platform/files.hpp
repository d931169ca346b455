// Files and folders as the system gives them: the running program's own file, reading a file whole
// within a bound, writing a file whole so that a failure leaves the old one, and local time for
// names and stamps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The running program's own file (from /proc/self/exe), or empty when the system won't say.
std::string program_file();

// The folder that holds the program, ending with "/", or empty.
std::string program_folder();

// How a whole-file read ended: an error sentence naming the path (empty when the file was read),
// and whether the error is that nothing is there, or that what is there isn't a regular file.
struct FileRead {
    std::string error;
    bool missing = false;
    bool not_regular = false;
    explicit operator bool() const { return error.empty(); }
};

// Reads the whole file at path into bytes, when it is a regular file of at most max_bytes. Anything
// else (a folder, a device, a FIFO, a socket, also behind a symlink) is refused without a byte read
// ("<path> isn't a regular file (a FIFO)"), and so is a larger file ("<path> is larger than N
// bytes"), also one that grows past the bound while it is read. The open never waits.
FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& bytes);
FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes);

// Opens a regular file for reading ("rb"), refusing anything else as read_regular_file does; null
// with the sentence in error when it can't.
std::FILE* open_regular_file(const std::string& path, std::string& error);

// For readers that open a file themselves: the sentence refusing what is at path when it exists and
// isn't a regular file, else empty (a missing file is the caller's own open's to report).
std::string not_a_regular_file(const std::string& path);

// The bytes of the regular files directly in a folder (its subfolders and what they hold left out,
// a symbolic link counted as what it names); 0 for a folder that can't be listed.
std::uint64_t regular_files_size(const std::string& folder);

// Writes bytes to path so that the file is either the old one or the new one whole: a temporary
// file in the same folder, flushed to disk, then renamed over the old. Returns an error sentence,
// empty on success; on failure the old file is untouched and no temporary file is left behind.
std::string replace_file(const std::string& path, std::string_view bytes);

// How a write ended: the sentence (empty when written) and the system's error number behind it (0
// when there is none), for callers whose own texts name the system's reason.
struct FileWrite {
    std::string error;
    int error_number = 0;
    explicit operator bool() const { return error.empty(); }
};
// The same for a file made of two pieces (a header and a large body), written without joining
// them first.
FileWrite replace_file(const std::string& path, std::string_view head, std::string_view body);

// Maps every page of the memory for reading now (pages never touched still map to nothing), so
// that a later pass over it doesn't take those faults where time counts.
void prefault_for_reading(const void* data, std::uint64_t size);

// Local time written with strftime's format (e.g. "%Y%m%d-%H%M%S").
std::string local_time_text(const char* format, std::time_t when);
std::string local_time_text(const char* format);

// Seconds east of UTC for the local time zone at the given moment.
long utc_offset_seconds(std::time_t when);

}  // namespace platform
