// Bounded random input for every state loader (the fuzz targets run the same loaders for longer,
// see scripts/fuzz-m3.sh): damaged and random records never crash a loader, never make it hold
// more than its bytes could describe, and whatever loads saves and loads again.
#include <gtest/gtest.h>

#include <random>

#include "m3/state/fuzz/loaders.hpp"

namespace {

using namespace m3::fuzz;

TEST(StateLoaders, SamplesLoad) {
  for (int t = 0; t < target_count; ++t) {
    auto s = sample(Target(t));
    EXPECT_TRUE(load(Target(t), s.data(), s.size())) << target_names[t];
  }
}

TEST(StateLoaders, SurviveDamagedAndRandomRecords) {
  std::mt19937_64 rng(2026);
  for (int t = 0; t < target_count; ++t) {
    const std::vector<uint8_t> good = sample(Target(t));
    int rounds = good.size() > 100'000 ? 150 : 3000;
    int loaded = 0;
    for (int i = 0; i < rounds; ++i) {
      std::vector<uint8_t> b = good;
      switch (rng() % 4) {
        case 0:  // a few bytes changed, often in the counts and small fields
          for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) {
            size_t at = rng() % 3 ? rng() % std::min<size_t>(b.size(), 600) : rng() % b.size();
            b[at] = uint8_t(rng() % 3 ? rng() : (rng() % 2 ? 0xFF : 0x00));
          }
          break;
        case 1:  // cut short
          b.resize(rng() % b.size());
          break;
        case 2: {  // random bytes after a valid beginning
          size_t keep = rng() % std::min<size_t>(b.size(), 64);
          b.resize(keep + rng() % 400);
          for (size_t k = keep; k < b.size(); ++k) b[k] = uint8_t(rng());
          break;
        }
        default:  // a large count written over any 8 aligned bytes
          if (b.size() >= 8) {
            size_t at = rng() % (std::min<size_t>(b.size(), 600) - 7);
            uint64_t v = rng() >> (rng() % 64);
            for (int k = 0; k < 8; ++k) b[at + k] = uint8_t(v >> (8 * k));
          }
          break;
      }
      try {
        loaded += load(Target(t), b.data(), b.size());
      } catch (const std::logic_error& e) {
        FAIL() << target_names[t] << ": " << e.what();
      }
    }
    EXPECT_GT(loaded, 0) << target_names[t] << ": some damage is harmless";
  }
}

}  // namespace
