// The update check's answer as libcurl hands it over: collected into the response text, bounded so
// that whatever answers at the address can't make the check hold more than about 4 MiB.
#pragma once

#include <cstddef>
#include <string>

namespace update {

inline constexpr std::size_t kMaxUpdateBody = 4u << 20;

// libcurl's write function, with the response text (a std::string) as its data: appends the
// bytes and returns their count, or refuses them (0, which libcurl ends as a write error) once the
// text already holds more than kMaxUpdateBody. The test comes before the append, so the text may
// end up to one write beyond the bound.
std::size_t collect_update_body(char* data, std::size_t size, std::size_t count, void* response);

}  // namespace update
