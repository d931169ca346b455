// A decoder of raw DEFLATE data (RFC 1951) for results whose size is known beforehand, as zip
// members' are. It never reads or writes outside the given ranges, whatever the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace m3 {

// Resizes output to expected_size zero bytes, then decodes into it. True when the stream decodes
// without defect and its final block ends with exactly expected_size bytes written. Raises only
// std::length_error or std::bad_alloc for a size that can't be allocated, before decoding.
bool inflate(const std::uint8_t* input, std::size_t input_length, std::vector<std::uint8_t>& output,
             std::size_t expected_size);

}  // namespace m3
