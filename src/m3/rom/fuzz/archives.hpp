// Checks of the inflater and the zip reader on untrusted bytes, for the fuzz targets
// (scripts/fuzz-zip.sh) and for the kept inputs in the normal suite. Both throw std::logic_error
// when the code under test did something it must not; any other outcome is fine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m3::fuzz {

// The first two bytes (little-endian) are a size to ask for, the rest a raw DEFLATE stream.
// zlib is the oracle: where it decodes the stream, ours must give the same bytes and refuse any
// other size; where ours decodes one, zlib must agree, or refuse only the code that ours takes on
// purpose (an incomplete code of one symbol longer than a bit), having written a prefix of ours.
void check_inflate(const std::uint8_t* data, std::size_t size);

// The same checks on a damaged zlib stream: the first byte picks zlib's level and strategy, the
// second how many bits to flip (0 to 3), then three bytes per flip (position, bit); the rest is
// the data, deflated raw by zlib before the flips.
void check_damaged_deflate(const std::uint8_t* data, std::size_t size);

// The bytes as a zip file: opening either indexes it or fails with one of the reader's sentences,
// and every member then reads back with its directory size and CRC, or fails with one of the
// member sentences; a failed read changes nothing for the reads after it.
void check_zip(const std::uint8_t* data, std::size_t size);

}  // namespace m3::fuzz
