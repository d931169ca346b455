// A copy's intake of backup messages from the other seats: any bytes, as an unpacked message packed
// here (so that the fuzzer works on the layout rather than on zstd's) or as a packed frame that came
// as it is, must leave the copy whole: no crash, no sanitizer report, no allocation past the
// fuzzer's bound, and a refused message changes nothing. The first byte picks the form; the copy
// starts at frame 10 with a whole page, a short page and a state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/formats/pack.hpp"
#include "tools/backup/copies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tools::backup::Copy copy;
    copy.frame = 10;
    copy.taken = 3;
    copy.buffers = {std::vector<std::uint8_t>(4096, 1), std::vector<std::uint8_t>(4106, 2)};
    copy.state = {9, 9};
    const tools::backup::Copy before = copy;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const bool ok = data[0] & 1 ? copy.apply(body) : copy.apply(net::compress(body, 1));
    if (!ok && (copy.frame != before.frame || copy.taken != before.taken || copy.sent != before.sent ||
                copy.buffers != before.buffers || copy.state != before.state))
        std::abort();  // a refused message changed the copy
    return 0;
}
