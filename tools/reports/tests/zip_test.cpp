// The zip writer against python3's zipfile, Info-ZIP's unzip and 7z, and its own layout's offsets.
#include "tools/reports/zip.hpp"

#include "report_files.hpp"

#include <gtest/gtest.h>

using namespace reports_test;
using tools::report::ZipMember;

namespace {

// Each byte goes through uint8_t before it is widened, because char may be signed: a stored 0xFF
// would otherwise become 0xFFFFFFFF and overwrite the bytes beside it.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

// python3 lists every member as name, size, CRC, date, flags, method and bytes, after testzip() has
// checked every CRC with zlib.
const char* kZipLister = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None: print('bad', bad); sys.exit(1)
for i in z.infolist():
    print('%s|%d|%08x|%s|%x|%d|%s' % (i.filename, i.file_size, i.CRC, i.date_time, i.flag_bits, i.compress_type,
                                       z.read(i).hex()))
)";

}  // namespace

TEST(Zip, ReadByThreeOutsideReaders) {
    const std::string folder = testsupport::fresh_folder("zip");
    // The cases are plain text, no data at all, a non-ASCII name with bytes that aren't text, and
    // a large member. The three bytes need their explicit length, since a string built from the
    // bare literal would end at its leading zero.
    const std::vector<ZipMember> members = {
        {"problem.txt", "Quarrend problem: hang\n"},
        {"empty.txt", ""},
        {"Grüße/ß.bin", std::string("\0\xff\x01", 3)},
        {"big.bin", std::string(300000, 'z')},
    };
    const std::string path = folder + "a.zip";
    ASSERT_TRUE(tools::report::write_zip(path, members));
    const testsupport::RunResult listed = python({"-c", kZipLister, path});
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    std::string want;
    for (const ZipMember& m : members) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", tools::report::crc32(m.data));
        std::string hex;
        for (unsigned char c : m.data) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        // 800 is the UTF-8 name flag as the lister's %x prints it, and the 0 after it is the
        // stored method. The lister prints in directory order, so the comparison below checks the
        // members' order too.
        want += m.name + "|" + std::to_string(m.data.size()) + "|" + crc + "|(1980, 1, 1, 0, 0, 0)|800|0|" + hex + "\n";
    }
    EXPECT_EQ(listed.output, want);
    const testsupport::RunResult unzip = testsupport::run_program({"/usr/bin/unzip", "-t", path});
    EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
    const testsupport::RunResult seven = testsupport::run_program({"/usr/bin/7z", "t", path});
    EXPECT_EQ(seven.exit_code, 0) << seven.output;
    EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
}

TEST(Zip, Layout) {
    std::string bytes;
    ASSERT_TRUE(tools::report::zip_bytes({}, bytes));
    // With no members only the end record is left: its signature and 18 bytes of zero counts,
    // sizes and offsets.
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(le32(bytes, 0), 0x06054B50u);
    for (size_t at = 4; at < 22; ++at) EXPECT_EQ(bytes[at], 0) << at;

    ASSERT_TRUE(tools::report::zip_bytes({{"aaaaa", "abc"}, {"bbbbb", ""}}, bytes));
    // The first member takes 30 bytes of header, 5 of name and 3 of data, so the second starts at
    // 38.
    EXPECT_EQ(le32(bytes, 38), 0x04034B50u);  // the second local header
    EXPECT_EQ(le32(bytes, 38 + 14), 0u);      // empty data: CRC 0 and sizes 0
    EXPECT_EQ(le32(bytes, 38 + 18), 0u);
    // The second member adds 30 + 5 + 0 bytes to 38, which puts the central directory at 73.
    EXPECT_EQ(le32(bytes, 73), 0x02014B50u);
    const size_t end = bytes.size() - 22;
    // Each central entry is 46 + 5 bytes, 102 for the two.
    EXPECT_EQ(end, 73u + 102u);
    EXPECT_EQ(le16(bytes, end + 8), 2u);
    EXPECT_EQ(le32(bytes, end + 12), 102u);
    EXPECT_EQ(le32(bytes, end + 16), 73u);
    // The second central entry starts 51 bytes into the directory, and its local header offset is
    // 42 bytes into the entry.
    EXPECT_EQ(le32(bytes, 73 + 51 + 42), 38u);  // the second central header points at its local one
}

TEST(Zip, PastTheFormatsLimitsNothingIsWritten) {
    const std::string folder = testsupport::fresh_folder("zip-limits");
    std::string bytes;
    // 65,535 is the most a 16-bit member count can hold; one more has to be refused, not wrapped
    // to 0.
    const std::vector<ZipMember> most(65535, ZipMember{"a", ""});
    EXPECT_TRUE(tools::report::zip_bytes(most, bytes));
    std::vector<ZipMember> too_many = most;
    too_many.push_back({"a", ""});
    EXPECT_FALSE(tools::report::zip_bytes(too_many, bytes));
    EXPECT_FALSE(tools::report::write_zip(folder + "many.zip", too_many));
    // write_zip checks the size before it opens the path, so a refusal leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(folder + "many.zip"));
    EXPECT_TRUE(tools::report::zip_bytes({{std::string(65535, 'n'), "x"}}, bytes));
    EXPECT_FALSE(tools::report::zip_bytes({{std::string(65536, 'n'), "x"}}, bytes));
    // An empty list is a valid archive, so this failure comes from opening a file in a folder that
    // doesn't exist.
    EXPECT_FALSE(tools::report::write_zip(folder + "no-folder/x.zip", {}));
}
