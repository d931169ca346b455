// A read-only zip reader for the ROM set and the updater's releases: members stored or deflated, no
// zip64 members (a zip64 end record is read for the member count and the directory's place), no
// encryption. Only a regular file is opened. Every directory record is read, and a member count
// that doesn't match them is refused. Every size the directory claims is checked against the file and against
// what DEFLATE can produce before anything is allocated, so a hostile file gets a sentence, never
// a huge allocation. Failures are std::runtime_error whose text is a path or member name followed
// by a fixed text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace m3 {

struct ZipEntry {
    std::string base_name;  // after the last "/" or "\"
    std::uint64_t uncompressed_size;
    std::uint64_t compressed_size;
    std::uint32_t crc;
    std::uint16_t method;  // 0 stored, 8 deflated; others are refused when read
    std::uint64_t local_header_offset;
    std::string full_name;  // as stored, with its folders
    std::uint32_t mode;     // the Unix file mode when made on Unix, else 0

    // The stored name when it is a plain relative path: refused (never normalised) when it is
    // empty, starts with "/", holds a backslash, a colon or a NUL, or has a ".." part.
    std::optional<std::string> relative_name() const;
};

class ZipReader {
public:
    explicit ZipReader(const std::filesystem::path& path);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // Lower-cased base name -> the first member in directory order with that base name.
    const std::map<std::string, ZipEntry>& by_name() const { return by_name_; }

    // The member's contents, checked against its CRC-32. max_size (0: none) refuses a member whose
    // directory size is larger, before reading it.
    std::vector<std::uint8_t> read(const ZipEntry& entry, std::uint64_t max_size = 0);

private:
    std::ifstream file_;
    std::uint64_t file_size_ = 0;
    std::map<std::string, ZipEntry> by_name_;
    std::vector<ZipEntry> entries_;
};

}  // namespace m3
