// libFuzzer target for the inflater on raw streams (M3_ARCHIVE_TARGET 0), the zip reader (1) or
// the inflater on damaged zlib streams (2). Built and run by
// scripts/fuzz-zip.sh, never by the normal build.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "m3/rom/fuzz/archives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (M3_ARCHIVE_TARGET == 0)
      m3::fuzz::check_inflate(data, size);
    else if (M3_ARCHIVE_TARGET == 1)
      m3::fuzz::check_zip(data, size);
    else
      m3::fuzz::check_damaged_deflate(data, size);
  } catch (const std::logic_error& e) {
    static const char* const names[] = {"inflate", "zip", "deflated"};
    std::fprintf(stderr, "%s: %s\n", names[M3_ARCHIVE_TARGET], e.what());
    std::abort();
  }
  return 0;
}
