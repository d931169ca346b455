#include "tools/reports/zip.hpp"

#include "tools/files.hpp"

#include <array>
#include <cstdio>

namespace tools::report {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

constexpr uint32_t kVersion = 20;
constexpr uint32_t kUtf8Names = 0x0800;
constexpr uint32_t kDate1980 = 0x0021;  // 1 January 1980; the time field stays 0

// The fields a local header and a central header share, from "version needed" to the extra length.
void put_common(std::string& out, const ZipMember& m, uint32_t crc) {
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, 0);  // 00:00:00
    put16(out, kDate1980);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(m.data.size()));
    put32(out, static_cast<uint32_t>(m.data.size()));
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
}

}  // namespace

uint32_t crc32(std::string_view bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace {

// The archive's size, or 0 when it can't be a plain zip.
uint64_t archive_size(const std::vector<ZipMember>& members) {
    if (members.size() > 0xFFFF) return 0;
    uint64_t total = 22;
    for (const ZipMember& m : members) {
        if (m.name.size() > 0xFFFF) return 0;
        total += 30 + 46 + 2 * uint64_t(m.name.size()) + m.data.size();
    }
    // Every offset and size field is 32 bits, the end record's directory offset included.
    return total > 0xFFFFFFFFu ? 0 : total;
}

// Hands the archive to put piece by piece: each member's header, then its data as it is (not
// copied), then the central directory and the end record.
template <typename Put>
void emit(const std::vector<ZipMember>& members, Put&& put) {
    std::string central;
    central.reserve(members.size() * 46);
    uint32_t offset = 0;
    std::string head;
    for (const ZipMember& m : members) {
        const uint32_t crc = crc32(m.data);
        head.clear();
        put32(head, 0x04034B50);
        put_common(head, m, crc);
        head += m.name;
        put(std::string_view(head));
        put(std::string_view(m.data));
        put32(central, 0x02014B50);
        put16(central, kVersion);  // made by
        put_common(central, m, crc);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += m.name;
        offset += static_cast<uint32_t>(head.size() + m.data.size());
    }
    const uint32_t directory_size = static_cast<uint32_t>(central.size());
    put32(central, 0x06054B50);
    put16(central, 0);
    put16(central, 0);
    put16(central, static_cast<uint32_t>(members.size()));
    put16(central, static_cast<uint32_t>(members.size()));
    put32(central, directory_size);
    put32(central, offset);
    put16(central, 0);
    put(std::string_view(central));
}

}  // namespace

bool zip_bytes(const std::vector<ZipMember>& members, std::string& out) {
    out.clear();
    const uint64_t size = archive_size(members);
    if (size == 0) return false;
    out.reserve(static_cast<size_t>(size));
    emit(members, [&](std::string_view piece) { out += piece; });
    return true;
}

bool write_zip(const std::string& path, const std::vector<ZipMember>& members) {
    if (archive_size(members) == 0) return false;
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) return false;
    bool written = true;
    emit(members, [&](std::string_view piece) {
        if (written && !piece.empty()) written = std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
    });
    return std::fclose(f) == 0 && written;
}

}  // namespace tools::report
