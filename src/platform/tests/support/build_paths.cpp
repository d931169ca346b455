/*
 * Hands out two compile-time paths as strings built on first use, and quotes words for a shell:
 * a'b becomes 'a'\''b'.
 */
#include "support/build_paths.hpp"

namespace testsupport {

const std::string& source_dir() {
    static const std::string dir = QUARREND_SOURCE_DIR;
    return dir;
}

const std::string& binary_dir() {
    static const std::string dir = QUARREND_BINARY_DIR;
    return dir;
}

std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testsupport
