// The central directory is authoritative: local headers give only the length of their name and
// extra field, and data descriptors are never read.
#include "m3/rom/zip_reader.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "m3/rom/crc32.hpp"
#include "m3/rom/inflate.hpp"
#include "platform/files.hpp"

namespace m3 {

namespace {

// Signatures as le32() returns them: the file holds the end record's as the bytes 50 4B 05 06,
// lowest byte first.
constexpr std::uint32_t end_signature = 0x06054B50, central_signature = 0x02014B50,
                        local_signature = 0x04034B50, zip64_end_signature = 0x06064B50,
                        zip64_locator_signature = 0x07064B50;
// The fixed part of each record, without its variable fields. longest_tail is the 22-byte end
// record plus the longest comment a 16-bit length allows, 22 + 65535 = 65557.
constexpr std::size_t end_size = 22, central_size = 46, local_size = 30, longest_tail = 65557, zip64_end_size = 56,
                      zip64_locator_size = 20;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a plain byte becomes an int, and shifting
    // it by 24 could reach the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

std::string lower(std::string s) {
    // tolower is undefined for negative values, which bytes above 0x7F would be where char is
    // signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool read_at(std::ifstream& f, std::uint64_t offset, void* into, std::size_t n) {
    // An earlier short read leaves the end and fail bits set, and with those seekg would fail, so
    // one bad member would block every later read.
    f.clear();
    f.seekg(std::streamoff(offset));
    if (!f) return false;
    f.read(static_cast<char*>(into), std::streamsize(n));
    return f.gcount() == std::streamsize(n);
}

}  // namespace

std::optional<std::string> ZipEntry::relative_name() const {
    const std::string& n = full_name;
    // The length 3 is needed to make the NUL part of the set; without it the string would end at
    // the backslash and colon.
    if (n.empty() || n[0] == '/' || n.find_first_of(std::string("\\:\0", 3)) != std::string::npos)
        return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = n.find('/', start);
        const std::size_t end = slash == std::string::npos ? n.size() : slash;
        // Compares one whole part between slashes. For "a/../../up" the second pass starts at 2
        // and finds "..". The last part is compared before the loop ends, so "a/.." is refused
        // too.
        if (n.compare(start, end - start, "..") == 0) return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return n;
}

// Finds the end record from the back of the file, takes the directory's place from it or from the
// zip64 record, then turns directory records into entries. Each failure throws, so a caller never
// holds a half-filled reader.
ZipReader::ZipReader(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    const std::string shown(u8.begin(), u8.end());
    // A FIFO would hold the open up for ever, and a device has no end to seek to.
    if (std::string why = platform::not_a_regular_file(shown); !why.empty()) fail(why);
    file_.open(path, std::ios::binary);
    if (!file_) fail("cannot open " + shown);
    file_.seekg(0, std::ios::end);
    const std::streamoff length = file_.tellg();
    if (length < std::streamoff(end_size)) fail(shown + " is not a zip file");
    file_size_ = std::uint64_t(length);

    const std::size_t tail_size = std::size_t(std::min<std::uint64_t>(file_size_, longest_tail));
    std::vector<std::uint8_t> tail(tail_size);
    if (!read_at(file_, file_size_ - tail_size, tail.data(), tail_size)) fail(shown + " is not a zip file");
    // Starts one past the last place an end record fits, because the loop lowers it before use: a
    // 22-byte file gives 1 and tests position 0. Every tested position has 22 bytes after it, so
    // the fields read below lie inside the tail.
    std::size_t at = tail_size - end_size + 1;
    bool found = false;
    while (at-- > 0)
        if (le32(&tail[at]) == end_signature) {
            found = true;
            break;
        }
    if (!found) fail(shown + " is not a zip file");

    // The member count is the low 16 bits of the real one when a writer let it wrap; the zip64 end
    // record, when the archive has one, holds all of it and the directory's place.
    std::uint64_t count = le16(&tail[at + 10]);
    std::uint64_t dir_size = le32(&tail[at + 12]);
    std::uint64_t dir_offset = le32(&tail[at + 16]);
    bool whole_count = false;
    const std::uint64_t end_at = file_size_ - tail_size + at;
    std::uint8_t locator[zip64_locator_size];
    // The zip64 locator, if there is one, sits directly before the end record.
    if (end_at >= zip64_locator_size && read_at(file_, end_at - zip64_locator_size, locator, sizeof locator) &&
        le32(locator) == zip64_locator_signature) {
        const std::uint64_t record_at = le64(locator + 8);
        std::uint8_t record[zip64_end_size];
        // The record must fit wholly before the locator. The first test keeps the subtraction in
        // the second from wrapping below zero.
        if (record_at > end_at - zip64_locator_size || end_at - zip64_locator_size - record_at < zip64_end_size ||
            !read_at(file_, record_at, record, sizeof record) || le32(record) != zip64_end_signature)
            fail(shown + ": a damaged directory");
        count = le64(record + 32);
        dir_size = le64(record + 40);
        dir_offset = le64(record + 48);
        whole_count = true;
        // The directory has to end at or before the zip64 record. This also bounds dir_size by the
        // file's size before a buffer of that size is made, and comparing a difference avoids a
        // 64-bit sum that could overflow.
        if (dir_offset > record_at || record_at - dir_offset < dir_size) fail(shown + ": a damaged directory");
    } else if (dir_offset == 0xFFFFFFFFu || dir_offset + dir_size > file_size_) {
        fail(shown + ": a zip this reader can't read (zip64)");
    }
    std::vector<std::uint8_t> dir(dir_size);
    if (dir_size && !read_at(file_, dir_offset, dir.data(), dir_size)) fail(shown + ": its directory can't be read");
    // An empty archive. A count of 0 with a directory goes on, since 65536 members wrap to 0.
    if (count == 0 && dir_size == 0) return;
    if (dir_size < central_size) fail(shown + ": a damaged directory");

    // Every record the directory holds is read: a count that says fewer (it wrapped) must not hide
    // members, nor one that says more invent them.
    std::uint64_t pos = 0, records = 0;
    while (pos < dir_size) {
        if (dir_size - pos < central_size) fail(shown + ": a damaged directory");
        const std::uint8_t* h = &dir[pos];
        if (le32(h) != central_signature) fail(shown + ": a damaged directory");
        const std::uint16_t n = le16(h + 28), e = le16(h + 30), c = le16(h + 32);
        if (dir_size - pos - central_size < n) fail(shown + ": a damaged directory");
        const std::uint8_t made_on = h[5];
        const std::uint16_t flags = le16(h + 8);
        std::string name(reinterpret_cast<const char*>(h + central_size), n);
        pos += central_size + std::uint64_t(n) + e + c;
        // Counted before the skip below, because the stored count includes folders and encrypted
        // members.
        ++records;

        // Testing for an empty name first is what makes back() valid. Bit 0 of the flags marks an
        // encrypted member.
        if (name.empty() || name.back() == '/' || (flags & 1)) continue;
        ZipEntry entry;
        const std::size_t cut = name.find_last_of("/\\");
        entry.base_name = cut == std::string::npos ? name : name.substr(cut + 1);
        entry.method = le16(h + 10);
        entry.crc = le32(h + 16);
        entry.compressed_size = le32(h + 20);
        entry.uncompressed_size = le32(h + 24);
        // The Unix mode is the upper half of the external attributes, and has that meaning only
        // when the host byte is 3, Unix.
        entry.mode = made_on == 3 ? le16(h + 40) : 0;
        entry.local_header_offset = le32(h + 42);
        entry.full_name = std::move(name);
        // try_emplace leaves an existing name alone, so the first member wins. The map takes a
        // copy here, before the entry is moved into the list.
        by_name_.try_emplace(lower(entry.base_name), entry);
        entries_.push_back(std::move(entry));
    }
    if (whole_count ? records != count : records % 65536 != count) fail(shown + ": a damaged directory");
}

// The entry must come from this same reader, since its offset and sizes are applied to this file.
// The sizes and CRC are the directory's.
std::vector<std::uint8_t> ZipReader::read(const ZipEntry& entry, std::uint64_t max_size) {
    const std::string& name = entry.base_name;
    if (entry.uncompressed_size == 0xFFFFFFFFu || entry.compressed_size == 0xFFFFFFFFu)
        fail(name + ": zip64 in the zip");
    if (max_size && entry.uncompressed_size > max_size)
        fail(name + ": too big to unpack (over " + std::to_string(max_size) + " bytes)");
    std::uint8_t local[local_size];
    if (entry.local_header_offset > file_size_ || file_size_ - entry.local_header_offset < local_size ||
        !read_at(file_, entry.local_header_offset, local, local_size) || le32(local) != local_signature)
        fail(name + ": damaged in the zip");
    // The local header's name and extra field can differ in length from the directory's, so the
    // data can be located only from the lengths stored here.
    const std::uint64_t data_at = entry.local_header_offset + local_size + le16(local + 26) + le16(local + 28);
    // Sizes are checked against the file before a byte is allocated for them.
    if (data_at > file_size_ || file_size_ - data_at < entry.compressed_size) fail(name + ": cut short in the zip");

    std::vector<std::uint8_t> contents;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size) fail(name + ": damaged in the zip");
        contents.resize(entry.compressed_size);
        if (!read_at(file_, data_at, contents.data(), contents.size())) fail(name + ": cut short in the zip");
    } else if (entry.method == 8) {
        // DEFLATE expands at most 1032 to 1 (a 258-byte match in two bits).
        if (entry.uncompressed_size > entry.compressed_size * 1032 + 258) fail(name + ": damaged in the zip");
        // This size was checked against the file above. By the expansion limit, 100 packed bytes
        // may claim at most 100 * 1032 + 258 = 103458.
        std::vector<std::uint8_t> packed(entry.compressed_size);
        if (!read_at(file_, data_at, packed.data(), packed.size())) fail(name + ": cut short in the zip");
        if (!inflate(packed.data(), packed.size(), contents, entry.uncompressed_size))
            fail(name + ": damaged in the zip");
    } else {
        fail(name + ": packed in a way this reader can't unpack (method " + std::to_string(entry.method) + ")");
    }
    // Stored and inflated members both pass through here, so altered stored bytes are caught
    // although their sizes agree.
    if (crc32(contents.data(), contents.size()) != entry.crc) fail(name + ": damaged in the zip (its CRC differs)");
    return contents;
}

}  // namespace m3
