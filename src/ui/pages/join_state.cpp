// The kept join state: see join_state.hpp.
#include "ui/pages/join_state.hpp"

#include <mutex>

namespace ui {

namespace {

struct Kept {
    std::mutex lock;
    KeptJoinState state;
};

// Made on first use (a thread-safe static) and never destroyed, so a thread still running at exit
// finds it whole.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

}  // namespace

void keep_join_state(uint64_t frame, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());  // copied outside the lock
    Kept& k = kept();
    std::lock_guard<std::mutex> g(k.lock);
    k.state.frame = frame;
    k.state.bytes.swap(copy);
}

KeptJoinState kept_join_state() {
    Kept& k = kept();
    std::lock_guard<std::mutex> g(k.lock);
    return k.state;
}

}  // namespace ui
