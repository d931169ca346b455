// The update check's answer as libcurl hands it over: collected into the response text, bounded so
// that whatever answers at the address can't make the check hold more than about 4 MiB.
#pragma once

#include <cstddef>
#include <string>

namespace net {

inline constexpr std::size_t kMaxReleaseList = 4u << 20;

// libcurl's write function, with the response text (a std::string) as its data: appends the
// bytes and returns their count, or refuses them (0, which libcurl ends as a write error) once the
// text already holds more than kMaxReleaseList. The test comes before the append, so the text may
// end up to one write beyond the bound.
std::size_t append_release_list(char* data, std::size_t size, std::size_t count, void* response);

}  // namespace net
