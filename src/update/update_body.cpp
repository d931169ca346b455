// The update check's answer body: see update_body.hpp.
#include "update/update_body.hpp"

#include <cstdint>

namespace update {

std::size_t collect_update_body(char* data, std::size_t size, std::size_t count, void* response) {
    std::string& text = *static_cast<std::string*>(response);
    if (text.size() > kMaxUpdateBody) return 0;
    if (count != 0 && size > SIZE_MAX / count) return 0;
    text.append(data, size * count);
    return size * count;
}

}  // namespace update
