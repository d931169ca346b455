// Writes one valid record per loader into <folder>/<target>/sample, the fuzzers' first corpus.
#include <cstdio>
#include <filesystem>

#include "m3/state/fuzz/loaders.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <folder>\n");
    return 2;
  }
  for (int t = 0; t < m3::fuzz::target_count; ++t) {
    auto dir = std::filesystem::path(argv[1]) / m3::fuzz::target_names[t];
    std::filesystem::create_directories(dir);
    auto bytes = m3::fuzz::sample(m3::fuzz::Target(t));
    FILE* f = std::fopen((dir / "sample").c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "write_seeds: couldn't write %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
