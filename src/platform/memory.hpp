// Hints to the system about memory the program holds.
#pragma once

#include <cstddef>

namespace platform {

// Asks for large pages under the whole pages of [data, data + size): a big buffer filled once then
// faults in a few hundred times instead of once per 4 KiB. A hint only; nothing happens where the
// system has no such pages.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace platform
