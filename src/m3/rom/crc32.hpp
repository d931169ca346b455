// CRC-32 as zip, zlib and PNG use it (ISO-HDLC: reflected polynomial 0xEDB88320, all ones in, result
// complemented).
#pragma once

#include <cstddef>
#include <cstdint>

namespace m3 {

std::uint32_t crc32(const void* bytes, std::size_t length);

// Continues a CRC over more bytes: crc32_update(crc32(a), b) == crc32(a then b); start from 0.
std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t length);

}  // namespace m3
