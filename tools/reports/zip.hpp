// Reports leave the computer as plain zip archives: stored members, UTF-8 names, the date fixed at
// 1 January 1980 and no time of day, so the same members always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools::report {

struct ZipMember {
    std::string name;
    std::string data;
};

// The zip format's CRC-32 (reflected 0xEDB88320).
uint32_t crc32(std::string_view bytes);

// The archive's bytes, or false when it can't be a plain zip: more than 65,535 members, a name of
// 65,536 bytes or more, or 4 GiB or more in all. Nothing is wrapped round.
bool zip_bytes(const std::vector<ZipMember>& members, std::string& out);

// Writes the archive at path (created or truncated); false when it can't be made or written, or
// when zip_bytes refuses the members (then no file is made).
bool write_zip(const std::string& path, const std::vector<ZipMember>& members);

}  // namespace tools::report
