// Files and folders as the system gives them: the running program's own file, writing a file
// whole so that a failure leaves the old one, and local time for names and stamps.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// The running program's own file (from /proc/self/exe), or empty when the system won't say.
std::string program_file();

// The folder that holds the program, ending with "/", or empty.
std::string program_folder();

// Writes bytes to path so that the file is either the old one or the new one whole: a temporary
// file in the same folder, flushed to disk, then renamed over the old. Returns an error sentence,
// empty on success; on failure the old file is untouched and no temporary file is left behind.
std::string replace_file(const std::string& path, std::string_view bytes);

// Local time written with strftime's format (e.g. "%Y%m%d-%H%M%S").
std::string local_time_text(const char* format, std::time_t when);
std::string local_time_text(const char* format);

// Seconds east of UTC for the local time zone at the given moment.
long utc_offset_seconds(std::time_t when);

}  // namespace platform
