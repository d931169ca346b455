// SHA-256 over 256 MiB in memory, beside coreutils' sha256sum on the same bytes (from the page
// cache) in the same run.
#include "net/formats/bench/bench_support.hpp"
#include "net/formats/sha256.hpp"

#include <cstring>
#include <random>
#include <vector>

// Hashes one seeded random buffer with our SHA-256 and, through a file, with sha256sum, whose time
// includes starting the process. The exit status is 0 only when both digests agree.
int main() {
    const std::size_t size = std::size_t(256) << 20;
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 rng(256);
    // The size is a multiple of 8, so the last copy ends exactly at the buffer's end.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    const std::string path = bench::temp_file("sha256.bin");
    bench::write_file(path, bytes.data(), size);

    std::uint8_t digest[32];
    const double ours = bench::best_of(3, [&] { net::sha256(bytes, digest); });
    std::string theirs_digest;
    const double theirs = bench::best_of(3, [&] { theirs_digest = bench::run_capture("sha256sum " + path); });
    std::remove(path.c_str());

    // The digest is the first 64 characters; shorter output just compares unequal.
    const bool same = theirs_digest.substr(0, 64) == net::sha256_hex(digest);
    std::printf("sha256 of 256 MiB: ours %.0f MB/s, sha256sum %.0f MB/s (same digest: %s)\n",
                bench::mb_per_s(double(size), ours), bench::mb_per_s(double(size), theirs), same ? "yes" : "NO");
    return same ? 0 : 1;
}
