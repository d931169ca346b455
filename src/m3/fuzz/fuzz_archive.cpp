// libFuzzer target for the inflater (M3_ARCHIVE_TARGET 0) or the zip reader (1). Built and run by
// scripts/fuzz-zip.sh, never by the normal build.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "m3/fuzz/archives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (M3_ARCHIVE_TARGET == 0)
      m3::fuzz::check_inflate(data, size);
    else
      m3::fuzz::check_zip(data, size);
  } catch (const std::logic_error& e) {
    std::fprintf(stderr, "%s: %s\n", M3_ARCHIVE_TARGET == 0 ? "inflate" : "zip", e.what());
    std::abort();
  }
  return 0;
}
