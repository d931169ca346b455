// The checkout and build folder that the tests and benchmarks were configured in. Only the one file
// behind these is compiled with the two paths, so that no other object names the checkout's folder
// and a clone elsewhere reuses the compiler cache's objects.
#pragma once

#include <string>

namespace testsupport {

const std::string& source_dir();  // the checkout's root
const std::string& binary_dir();  // the build folder (build/)

// A path or word as one argument of a shell command: in single quotes, a quote within as '\''
// (the checkout may sit in a folder whose name has blanks).
std::string shell_quoted(const std::string& word);

}  // namespace testsupport
