/*
 * Scans the system's text files line by line for one key, and adds uname's fields to the
 * distribution's name. A file that can't be opened yields no lines, so a look-up then falls
 * through to its next source or its default.
 */
#include "platform/system_info.hpp"

#include <fstream>

#include <sys/utsname.h>

namespace platform {

static std::string os_release_pretty_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            // 12 is the length of "PRETTY_NAME=". Quotes come off only as a matching pair, so 'A
            // B' becomes A B.
            std::string v = line.substr(12);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            // An empty value doesn't end the search; the second file still gets its turn.
            if (!v.empty()) return v;
        }
    }
    return "Linux";
}

std::string os_description() {
    std::string text = os_release_pretty_name();
    struct utsname u {};
    if (uname(&u) == 0)
        text += std::string(" (") + u.sysname + " " + u.release + " " + u.machine + ")";
    return text;
}

std::string cpu_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(" \t", colon + 1);
        // The first such line answers, even when more processors follow.
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

}  // namespace platform
