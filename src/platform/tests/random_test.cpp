// The kernel's random bytes: every byte of the span is written, and draws don't repeat.
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

TEST(RandomBytes, FillsEveryByteAndNeverRepeats) {
    // A large draw touches its last bytes too (each of 256 values turns up in 1 MiB).
    std::vector<unsigned char> big(1 << 20, 0);
    platform::random_bytes(big.data(), big.size());
    std::set<unsigned char> seen(big.end() - 4096, big.end());
    EXPECT_EQ(seen.size(), 256u);

    std::set<std::array<unsigned char, 12>> ids;
    for (int i = 0; i < 10000; ++i) {
        std::array<unsigned char, 14> guarded{};
        platform::random_bytes(guarded.data() + 1, 12);
        EXPECT_EQ(guarded[0], 0);
        EXPECT_EQ(guarded[13], 0);
        std::array<unsigned char, 12> id;
        std::copy(guarded.begin() + 1, guarded.begin() + 13, id.begin());
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000u);
    platform::random_bytes(nullptr, 0);
}
