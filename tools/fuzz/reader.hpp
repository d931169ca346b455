// A fuzz target's input read in order; past the end every read gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    size_t left() const { return n; }
};

}  // namespace fuzz
