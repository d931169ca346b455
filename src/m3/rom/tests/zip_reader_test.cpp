/*
 * Checks the zip reader from the outside: archives are made on disk by other programs, opened
 * through m3::ZipReader, and their members compared with the source files or with exact error
 * texts. Two fixtures build their archives once per suite in folders under the test home, and
 * their tests share them through a static path. A refusal is tested by running the call in a
 * lambda and comparing the caught message, so the reader's wording and these strings have to
 * change together. The last test needs no archive and feeds names straight to
 * ZipEntry::relative_name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "m3/rom/zip_reader.hpp"
#include "support/build_paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp"); }

// An empty result means that nothing was thrown, so a comparison with a message also fails when a
// bad archive is accepted. Exceptions of other types, such as std::bad_alloc from a huge size, are
// not caught here and fail the test themselves.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before zip is started on it.
    std::ofstream(p, std::ios::binary) << s;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Zips made by Info-ZIP from real files.
class InfoZip : public testing::Test {
protected:
    // The archives are built through the shell from inside src, so that member names are stored
    // relative to it, as in "Sub/Data.Bin". A failed ASSERT leaves the function at once, and later
    // archives are then not made.
    static void SetUpTestSuite() {
        dir = home() / "infozip";
        fs::create_directories(dir / "src" / "Sub");
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "a line of text number " + std::to_string(i) + "\n";
        write_file(dir / "src" / "TEXT.TXT", text);
        std::string bin;
        // The byte depends on i * 7919 modulo 2048, so the data repeats every 2048 bytes. That is
        // within DEFLATE's window, so the file shrinks and best.zip holds it with method 8, as the
        // test below expects. The largest product, 99999 * 7919 = 791892081, still fits an int.
        for (int i = 0; i < 100000; ++i) bin += char((i * 7919) >> 3);
        write_file(dir / "src" / "Sub" / "Data.Bin", bin);
        write_file(dir / "src" / "secret.txt", "nobody reads this");
        const std::string cd = "cd '" + (dir / "src").string() + "' && ";
        ASSERT_EQ(std::system((cd + "zip -q -0 ../stored.zip TEXT.TXT Sub/Data.Bin").c_str()), 0);
        // Adding "." recursively also stores an entry for the folder Sub, which gives the check
        // for left-out folders something to catch.
        ASSERT_EQ(std::system((cd + "zip -q -9 -r ../best.zip .").c_str()), 0);
        // Two runs on the same archive: the first adds an encrypted member, the second a plain one
        // beside it.
        ASSERT_EQ(std::system((cd + "zip -q -P pw ../crypt.zip secret.txt && zip -q ../crypt.zip TEXT.TXT").c_str()), 0);
        ASSERT_EQ(std::system((cd + "zip -q -fz ../z64.zip TEXT.TXT").c_str()), 0);
        // Needs a zip built with bzip2 support; without it the command fails and so does the
        // suite's setup.
        ASSERT_EQ(std::system((cd + "zip -q -Z bzip2 ../bz.zip TEXT.TXT").c_str()), 0);
    }
    static std::string file(const char* name) {
        std::ifstream f(dir / "src" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static inline fs::path dir;
};

TEST_F(InfoZip, StoredAndDeflatedMembersReadBack) {
    for (const char* zip : {"stored.zip", "best.zip"}) {
        m3::ZipReader z(dir / zip);
        ASSERT_TRUE(z.by_name().count("text.txt")) << zip;
        ASSERT_TRUE(z.by_name().count("data.bin")) << zip;  // found by its lower-cased base name
        const auto& data = z.by_name().at("data.bin");
        EXPECT_EQ(data.full_name, "Sub/Data.Bin");
        EXPECT_EQ(data.base_name, "Data.Bin");
        EXPECT_EQ(data.method, std::string(zip) == "stored.zip" ? 0 : 8);
        EXPECT_EQ(data.mode & 0170000, 0100000u) << "a regular file made on Unix";
        EXPECT_EQ(text_of(z.read(z.by_name().at("text.txt"))), file("TEXT.TXT")) << zip;
        EXPECT_EQ(text_of(z.read(data)), file("Sub/Data.Bin")) << zip;
        for (const auto& e : z.entries()) EXPECT_NE(e.full_name.back(), '/') << "folders are left out";
    }
}

TEST_F(InfoZip, EncryptedMembersAreSkipped) {
    m3::ZipReader z(dir / "crypt.zip");
    // One entry, not two: the encrypted member is dropped while the directory is read, yet the
    // archive still opens because dropped records count towards its total.
    ASSERT_EQ(z.entries().size(), 1u);
    EXPECT_EQ(z.entries()[0].base_name, "TEXT.TXT");
    EXPECT_FALSE(z.by_name().count("secret.txt"));
}

TEST_F(InfoZip, Zip64AndBzip2AreRefused) {
    const std::string z64 = (dir / "z64.zip").string();
    // Its end record is read; its member, whose sizes sit in a zip64 field, is refused.
    m3::ZipReader z(z64);
    ASSERT_EQ(z.entries().size(), 1u);
    EXPECT_EQ(error_of([&] { z.read(z.entries().at(0)); }), "TEXT.TXT: zip64 in the zip");
    m3::ZipReader bz(dir / "bz.zip");
    // The method is looked at only in read(), so an archive with an unsupported one still opens
    // and lists its members.
    EXPECT_EQ(error_of([&] { bz.read(bz.entries().at(0)); }),
              "TEXT.TXT: packed in a way this reader can't unpack (method 12)");
}

// Zips from python's zipfile, most of them damaged on purpose.
class PyZip : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = home() / "pyzip";
        // The script gets the output folder as its argument, and p() below turns a case name into
        // the path of an archive in that folder.
        const std::string cmd = std::string("/usr/bin/python3 ") + testsupport::source_dir() + "/src/m3/rom/tests/tools/zip_cases.py '" +
                                dir.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static std::string p(const char* name) { return (dir / (std::string(name) + ".zip")).string(); }
    static inline fs::path dir;
};

TEST_F(PyZip, OpeningRefusals) {
    struct Case {
        const char* zip;
        const char* tail;  // after the path
    } cases[] = {
        {"tiny", " is not a zip file"},
        {"no-end-record", " is not a zip file"},
        {"cut", " is not a zip file"},
        {"dir-offset-zip64", ": a zip this reader can't read (zip64)"},
        {"dir-size-past-end", ": a zip this reader can't read (zip64)"},
        {"bad-central-signature", ": a damaged directory"},
        {"oversized-extra", ": a damaged directory"},
        {"oversized-comment", ": a damaged directory"},
        {"oversized-name", ": a damaged directory"},
        {"count-too-high", ": a damaged directory"},
    };
    // The constructor does the throwing here, and its message starts with the path as it was
    // given, which is why p() returns a string that can be put before the tail.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { m3::ZipReader z(p(c.zip)); }), p(c.zip) + c.tail) << c.zip;
    // This text comes from the failed open, so a missing path has to pass the regular-file check
    // that runs before it.
    EXPECT_EQ(error_of([&] { m3::ZipReader z(p("not-there")); }), "cannot open " + p("not-there"));
    // Refused before it is opened: a FIFO's open would wait for a writer for ever.
    const std::string fifo = p("fifo");
    // mkfifo fails when the path exists, so the folder must not still hold a FIFO from an earlier
    // run.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { m3::ZipReader z(fifo); }), fifo + " isn't a regular file (a FIFO)");
    EXPECT_EQ(error_of([&] { m3::ZipReader z(dir); }), dir.string() + " isn't a regular file (a folder)");
}

// Past 65,535 members the plain count can't say how many there are: the zip64 end record does, and
// a count that wrapped still matches the directory's records.
TEST_F(PyZip, MoreMembersThanTheCountHolds) {
    for (const char* name : {"many-zip64", "many-wrapped"}) {
        m3::ZipReader z(p(name));
        // In 16 bits 70000 wraps to 70000 - 65536 = 4464, so a reader that stopped at the plain
        // count would list 4464 members.
        ASSERT_EQ(z.entries().size(), 70000u) << name;
        EXPECT_EQ(z.by_name().size(), 70000u) << name;
        EXPECT_EQ(z.entries().back().full_name, "m69999") << name;
        EXPECT_EQ(text_of(z.read(z.entries().back())), "69999") << name;
    }
}

TEST_F(PyZip, ReadingRefusals) {
    struct Case {
        const char* zip;
        const char* error;
    } cases[] = {
        {"lzma", "a.txt: packed in a way this reader can't unpack (method 14)"},
        {"bzip2", "a.txt: packed in a way this reader can't unpack (method 12)"},
        {"bad-local-signature", "a.txt: damaged in the zip"},
        {"oversized-local-extra", "a.txt: cut short in the zip"},
        {"compressed-past-end", "a.txt: cut short in the zip"},
        {"local-offset-past-end", "a.txt: damaged in the zip"},
        {"impossible-ratio", "a.txt: damaged in the zip"},
        {"member-zip64", "a.txt: zip64 in the zip"},
        {"stored-sizes-differ", "s.bin: damaged in the zip"},
        {"stored-altered", "s.bin: damaged in the zip (its CRC differs)"},
        {"deflate-altered", "d.txt: damaged in the zip"},
    };
    for (const auto& c : cases) {
        // These archives must open without an error: the damage lies in what only read() looks at,
        // the local header, the sizes or the data.
        m3::ZipReader z(p(c.zip));
        ASSERT_FALSE(z.entries().empty()) << c.zip;
        EXPECT_EQ(error_of([&] { z.read(z.entries()[0]); }), c.error) << c.zip;
        // The reader stays usable after a failed read.
        if (z.entries().size() > 1) {
            // A failed read can leave the stream at end of file or in a failed state; read_at()
            // clears that before it seeks, and this later read depends on it.
            EXPECT_EQ(text_of(z.read(z.entries().back())), "third") << c.zip;
        }
    }
}

TEST_F(PyZip, IndexAndLimits) {
    m3::ZipReader empty(p("empty"));
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_TRUE(empty.by_name().empty());

    m3::ZipReader twins(p("twins"));
    ASSERT_EQ(twins.entries().size(), 2u);  // the folder entry is left out
    // Both members have the same base name once lower-cased. The map keeps the first in directory
    // order, so the second is reached only through entries().
    EXPECT_EQ(twins.by_name().size(), 1u);
    EXPECT_EQ(twins.by_name().at("epr-1.bin").full_name, "a/EPR-1.BIN");
    EXPECT_EQ(text_of(twins.read(twins.entries()[1])), "second");

    m3::ZipReader good(p("good"));
    const auto& b = good.by_name().at("b.bin");
    // The limit is inclusive: 2560 bytes pass a limit of 2560 and are refused at 2559.
    EXPECT_EQ(good.read(b, 2560).size(), 2560u);
    EXPECT_EQ(error_of([&] { good.read(b, 2559); }), "b.bin: too big to unpack (over 2559 bytes)");
}

TEST(ZipEntry, RelativeNames) {
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {
        {"quarrend", true},
        {"assets/menu/page.html", true},
        {"a..b/c", true},
        {"./x", true},
        {"", false},
        {"/etc/passwd", false},
        {"../up", false},
        {"a/../../up", false},
        {"a/..", false},
        {"..", false},
        {"a\\b", false},
        {"C:evil", false},
        {std::string("a\0b", 3), false},
    };
    // Only a part that is exactly ".." is refused, so "a..b/c" is kept, and a kept name comes back
    // unchanged, "./x" included. relative_name() reads nothing but full_name, so the other fields
    // can stay zero.
    for (const auto& c : cases) {
        m3::ZipEntry e{};
        e.full_name = c.name;
        const auto r = e.relative_name();
        EXPECT_EQ(r.has_value(), c.kept) << c.name;
        if (r) {
            EXPECT_EQ(*r, c.name);
        }
    }
}

}  // namespace
