// The rfi's way back to the exception entry that is waiting for it, across translated frames.
// Private to the run-time; not a std::exception, so no guest-error handler in between can stop it.
#pragma once

#include <cstdint>

namespace recomp {

struct ExceptionReturn {
    std::uint64_t position;  // 1-based place in the context's exception returns
};

}  // namespace recomp
