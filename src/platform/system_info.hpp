// What the system says about itself, read from /etc/os-release, uname and /proc.
#pragma once

#include <string>

namespace platform {

// os-release's PRETTY_NAME (or "Linux"), then " (" + kernel name, release and machine + ")".
std::string os_description();

// /proc/cpuinfo's first "model name", or empty.
std::string cpu_name();

}  // namespace platform
