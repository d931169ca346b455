// Unpredictable bytes from the kernel, for what an outsider must not guess: transaction ids,
// room ids, key material.
#pragma once

#include <cstddef>

namespace platform {

// Fills the n bytes at out. Never fails: it waits for the kernel's pool at early boot, and without
// getrandom(2) it reads /dev/urandom; when neither gives bytes the process ends with a line on
// standard error, since a guessable value would be worse than stopping.
void random_bytes(void* out, std::size_t n);

}  // namespace platform
