// libFuzzer target for one state loader, chosen at build time with M3_FUZZ_TARGET (an
// m3::fuzz::Target). Built and run by scripts/fuzz-m3.sh, never by the normal build.
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "m3/state/fuzz/loaders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    m3::fuzz::load(m3::fuzz::Target(M3_FUZZ_TARGET), data, size);
  } catch (const std::logic_error& e) {
    std::fprintf(stderr, "%s: %s\n", m3::fuzz::target_names[M3_FUZZ_TARGET], e.what());
    std::abort();
  }
  return 0;
}
