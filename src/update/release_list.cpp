// The update check's answer body: see release_list.hpp.
#include "update/release_list.hpp"

#include <cstdint>

namespace net {

std::size_t append_release_list(char* data, std::size_t size, std::size_t count, void* response) {
    std::string& text = *static_cast<std::string*>(response);
    if (text.size() > kMaxReleaseList) return 0;
    if (count != 0 && size > SIZE_MAX / count) return 0;
    text.append(data, size * count);
    return size * count;
}

}  // namespace net
